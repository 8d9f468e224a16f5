#include "support/tinyproxy.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"
#include "support/test_timeouts.h"

extern char** environ;

namespace qerlin::test {

namespace {

// Returns the first executable of three fixed paths, or empty when none exists.
std::string Program() {
  for (const char* candidate :
       {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy", "/usr/local/bin/tinyproxy"})
    if (access(candidate, X_OK) == 0) return candidate;
  return {};
}

// A single connection attempt, closed at once; it only proves that something accepts connections
// on the port.
bool Listens(int port) {
  const int fd = ConnectToLoopback(port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

}  // namespace

bool TinyProxy::Installed() { return !Program().empty(); }

TinyProxy::TinyProxy(const std::filesystem::path& dir, const std::string& user,
                     const std::string& password)
    : dir_(dir) {
  port_ = FreeLoopbackPort();
  const auto config = dir_ / "tinyproxy.conf";
  std::string text = "Port " + std::to_string(port_) +
                     "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                     "LogFile \"" +
                     (dir_ / "tinyproxy.log").string() +
                     "\"\nLogLevel Info\nDisableViaHeader Yes\n";
  if (!user.empty()) text += "BasicAuth " + user + " " + password + "\n";
  WriteFile(config, text);

  const std::string program = Program();
  if (program.empty()) return;
  const std::string configText = config.string();
  // "-d" keeps tinyproxy in the foreground, so pid_ is the proxy itself and the signals in the
  // destructor reach it.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-d"),
                  const_cast<char*>("-c"), const_cast<char*>(configText.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = (dir_ / "tinyproxy.out").string();
  // Descriptor 1 is opened on tinyproxy.out and descriptor 2 duplicated onto it, so start-up
  // errors from either stream end up in output().
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // A failed spawn sets pid_ back to 0, which makes running() false and the destructor a no-op.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&actions);
  // The result is not checked; a proxy that never starts listening shows up as running() returning
  // false.
  if (pid_ > 0) EventuallyTrue([this] { return Listens(port_); }, std::chrono::seconds(5));
}

TinyProxy::~TinyProxy() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // 200 polls of 10 ms give the proxy two seconds to exit on SIGTERM.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool TinyProxy::running() const { return pid_ > 0 && Listens(port_); }

std::string TinyProxy::log() const { return ReadFile(dir_ / "tinyproxy.log"); }

std::string TinyProxy::output() const { return ReadFile(dir_ / "tinyproxy.out"); }

// Splits the log at '\n', including a final line without one, and counts the lines that are
// request records and also contain `text`.
int TinyProxy::requestsContaining(const std::string& text) const {
  const std::string all = log();
  int count = 0;
  size_t lineStart = 0;
  while (lineStart < all.size()) {
    size_t lineEnd = all.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = all.size();
    const std::string_view line(all.data() + lineStart, lineEnd - lineStart);
    if (line.find("Request (file descriptor") != std::string_view::npos &&
        line.find(text) != std::string_view::npos)
      ++count;
    lineStart = lineEnd + 1;
  }
  return count;
}

}  // namespace qerlin::test
