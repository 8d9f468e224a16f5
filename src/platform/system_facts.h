// Facts about the machine and the process that the engine bases decisions on. Memory and disk
// figures come through a replaceable interface so tests can force each branch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
// use and made again when it has gone. Throws std::runtime_error when none can be made.
std::string PrivateTempDir();

// A new empty file in `folder` whose name begins with `prefix`, made with mkostemp (mode 0600).
// Throws std::runtime_error when it cannot be made.
struct TempFile {
  std::string path;
  int fd = -1;  // open for reading and writing; the owner closes it
};
TempFile CreateTempFile(const std::string& folder, const std::string& prefix);

}  // namespace qerlin::platform
