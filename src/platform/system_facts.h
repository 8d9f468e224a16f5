// Facts about the machine and the process that the engine bases decisions on. Memory and disk
// figures come through a replaceable interface so tests can force each branch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qerlin::platform {

struct MemoryStatus {
  uint64_t availablePhysical = 0;  // MemAvailable, bounded by the cgroup's remaining limit
  uint64_t availableVirtual = 0;   // address space the process can still map
};

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  virtual MemoryStatus memoryStatus() const = 0;
  // Free bytes available to the caller on the volume holding `path`.
  virtual std::optional<uint64_t> freeDiskSpace(const std::string& path) const = 0;
  // Whether the machine has a network connection.
  virtual bool internetConnected() const = 0;
};

// The process-wide facts (the real machine unless a test replaced them).
const SystemFacts& CurrentSystemFacts();
// Replaces the facts for tests; null restores the real ones. Returns the previous replacement.
std::shared_ptr<const SystemFacts> ReplaceSystemFacts(std::shared_ptr<const SystemFacts> facts);

// Folder of the loaded library (dladdr), without a trailing '/'.
std::string ModuleFolder();
// The host process's command line, from /proc/self/cmdline; element 0 is the program.
std::vector<std::string> HostCommandLine();

// The library's private temporary folder (mode 0700, ours) under g_get_tmp_dir(), made on first
// use and made again when it has gone. The usual "QerlinUI-<uid>" is used only when it is a real
// folder of ours closed to others; otherwise a fresh "QerlinUI-XXXXXX" is made. Throws
// std::runtime_error when none can be made.
std::string PrivateTempDir();
// Removes a fresh folder that PrivateTempDir made in place of a refused usual one, with all it
// holds (the module's exit path calls it).
void RemoveFreshPrivateTempDir() noexcept;

// The one owner of a temporary file: open for reading and writing, and closed and removed with
// its owner on every path, unless it was kept under a name of its own (keepAs).
class TempFile {
 public:
  TempFile(std::string path, int fd) noexcept : path_(std::move(path)), fd_(fd) {}
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { discard(); }

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it; the file is still removed with its
  // owner.
  int releaseFd() { return std::exchange(fd_, -1); }
  // Closes the file and renames it to `target`, which is then no longer ours. Throws
  // std::runtime_error with the system's reason; the file is then still ours.
  void keepAs(const std::string& target);

 private:
  void discard() noexcept;

  std::string path_;
  int fd_ = -1;
};

// A new empty file in `folder` whose name begins with `prefix`, made with mkostemp (mode 0600).
// Throws std::runtime_error when it cannot be made.
TempFile CreateTempFile(const std::string& folder, const std::string& prefix);

}  // namespace qerlin::platform
