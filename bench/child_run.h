// What every benchmark needs to measure a run on its own: each measurement runs in a child
// process, so that its wall time and peak resident memory (wait4's ru_maxrss) are its alone.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace qerlin::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct ChildRun {
  double seconds = 0;
  int64_t maxRssKb = 0;
  int status = -1;  // the exit code; -1 when it did not start or did not exit
};

// Starts `args` (looked up on PATH) with its standard output and error sent to the files named,
// where a name is given; 0 when it cannot start.
inline pid_t Start(const std::vector<std::string>& args, const std::string& stdoutTo = {},
                   const std::string& stderrTo = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdoutTo.empty())
    posix_spawn_file_actions_addopen(&actions, 1, stdoutTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  if (!stderrTo.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderrTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::perror(argv[0]);
    return 0;
  }
  return pid;
}

// Runs `args` to its end: its wall time, peak memory and exit code.
inline ChildRun Spawn(const std::vector<std::string>& args, const std::string& stdoutTo = {},
                      const std::string& stderrTo = {}) {
  ChildRun run;
  const auto start = Clock::now();
  const pid_t pid = Start(args, stdoutTo, stderrTo);
  if (pid == 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) return run;
  run.seconds = Seconds(Clock::now() - start);
  run.maxRssKb = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// This program's own path, for running itself as the measured child.
inline std::string SelfPath(const char* fallback) {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return fallback;
  buffer[n] = '\0';
  return buffer;
}

// Reads the file once so that every measurement starts from the page cache.
inline void Warm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
}

}  // namespace qerlin::bench
