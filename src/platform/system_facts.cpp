#include "platform/system_facts.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/immortal.h"
#include "platform/text/text.h"

namespace qerlin::platform {

namespace {

std::optional<uint64_t> ReadMeminfoKb(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  uint64_t value = 0;
  std::string unit;
  while (in >> name >> value) {
    std::getline(in, unit);
    if (name == key + ":") return value * 1024;
  }
  return std::nullopt;
}

std::optional<uint64_t> ReadNumberFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max") return std::nullopt;
  try {
    return std::stoull(text);
  } catch (...) {
    return std::nullopt;
  }
}

// Room left under the cgroup v2 memory limits of this process: the tightest of its own group's
// and its ancestors' limits.
std::optional<uint64_t> CgroupRoom() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("0::")) continue;
    std::optional<uint64_t> room;
    for (std::string group = line.substr(3); !group.empty();) {
      const std::string dir = "/sys/fs/cgroup" + group;
      auto limit = ReadNumberFile(dir + "/memory.max");
      auto used = ReadNumberFile(dir + "/memory.current");
      if (limit && used) {
        const uint64_t left = *limit > *used ? *limit - *used : 0;
        room = room ? std::min(*room, left) : left;
      }
      if (group == "/") break;
      const auto slash = group.rfind('/');
      group = slash == 0 ? "/" : group.substr(0, slash);
    }
    return room;
  }
  return std::nullopt;
}

uint64_t AvailableAddressSpace() {
  uint64_t mapped = 0;
  std::ifstream in("/proc/self/status");
  std::string name;
  while (in >> name) {
    if (name == "VmSize:") {
      in >> mapped;
      mapped *= 1024;
      break;
    }
    std::string rest;
    std::getline(in, rest);
  }
  rlimit limit{};
  uint64_t total = uint64_t{1} << 47;  // the user half of x86-64's address space
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    total = std::min<uint64_t>(total, limit.rlim_cur);
  return total > mapped ? total - mapped : 0;
}

class MachineFacts final : public SystemFacts {
 public:
  MemoryStatus memoryStatus() const override {
    MemoryStatus status;
    status.availablePhysical = ReadMeminfoKb("MemAvailable").value_or(0);
    if (auto room = CgroupRoom())
      status.availablePhysical = std::min(status.availablePhysical, *room);
    status.availableVirtual = AvailableAddressSpace();
    return status;
  }

  std::optional<uint64_t> freeDiskSpace(const std::string& path) const override {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  }

  bool internetConnected() const override {
    GNetworkMonitor* monitor = g_network_monitor_get_default();  // owned by GIO
    return monitor != nullptr && g_network_monitor_get_network_available(monitor);
  }
};

std::mutex& FactsMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const SystemFacts>& Replacement() {
  static Immortal<std::shared_ptr<const SystemFacts>> facts;
  return *facts;
}
// Replacements handed out by reference stay alive until exit, so that a caller still using one
// when a test swaps it is never left with a dangling reference (tests make only a few).
std::vector<std::shared_ptr<const SystemFacts>>& Retired() {
  static Immortal<std::vector<std::shared_ptr<const SystemFacts>>> retired;
  return *retired;
}

}  // namespace

const SystemFacts& CurrentSystemFacts() {
  static Immortal<const MachineFacts> machine;
  std::lock_guard guard(FactsMutex());
  if (const auto& replaced = Replacement()) return *replaced;
  return *machine;
}

std::shared_ptr<const SystemFacts> ReplaceSystemFacts(std::shared_ptr<const SystemFacts> facts) {
  std::lock_guard guard(FactsMutex());
  if (facts) Retired().push_back(facts);
  return std::exchange(Replacement(), std::move(facts));
}

std::string ModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || info.dli_fname == nullptr)
    return ".";
  // A name may come as it was given, relative to the working folder (the main program's
  // always does); links are kept, as the loader saw the file.
  std::error_code ignored;
  std::string path = std::filesystem::absolute(info.dli_fname, ignored).lexically_normal();
  if (path.empty()) path = info.dli_fname;
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> HostCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

namespace {

// Whether `path` is a real folder (not a link) of ours that only we can enter. A folder that
// others can enter or write, or that is not ours, is refused as it stands: what it holds may
// have been planted there, so closing it now would not make it ours alone.
bool IsPrivateFolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
                  (st.st_mode & 077) == 0;
  close(fd);
  return ok;
}

struct PrivateFolder {
  std::mutex mutex;
  std::string dir;
  bool fresh = false;  // made under a random name because the usual one was refused
};

PrivateFolder& ThePrivateFolder() {
  static Immortal<PrivateFolder> folder;
  return *folder;
}

}  // namespace

std::string PrivateTempDir() {
  PrivateFolder& folder = ThePrivateFolder();
  std::lock_guard guard(folder.mutex);
  // Asked afresh when the folder went away (a cleaner may empty the temporary directory).
  if (!folder.dir.empty() && IsPrivateFolder(folder.dir)) return folder.dir;
  const std::string base = g_get_tmp_dir();
  const std::string wanted = base + "/QerlinUI-" + std::to_string(getuid());
  if ((mkdir(wanted.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(wanted)) {
    folder.dir = wanted;
    folder.fresh = false;
    return folder.dir;
  }
  // The usual name is refused: a fresh folder of a random name instead, removed at exit.
  std::string pattern = base + "/QerlinUI-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder in " + base + ": " +
                             ErrnoText(errno));
  folder.dir = pattern;
  folder.fresh = true;
  return folder.dir;
}

void RemoveFreshPrivateTempDir() noexcept {
  PrivateFolder& folder = ThePrivateFolder();
  std::lock_guard guard(folder.mutex);
  if (!folder.fresh) return;
  // Links inside are removed, never followed.
  std::error_code ignored;
  std::filesystem::remove_all(folder.dir, ignored);
  folder.dir.clear();
  folder.fresh = false;
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void TempFile::discard() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
}

void TempFile::keepAs(const std::string& target) {
  if (fd_ >= 0) {
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) throw std::runtime_error(ErrnoText(errno));
  }
  if (rename(path_.c_str(), target.c_str()) != 0) throw std::runtime_error(ErrnoText(errno));
  path_.clear();
}

TempFile CreateTempFile(const std::string& folder, const std::string& prefix) {
  std::string pattern = folder + "/" + prefix + "XXXXXX";
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot create a temporary file in " + folder + ": " +
                             ErrnoText(errno));
  return TempFile(pattern, fd);
}

}  // namespace qerlin::platform
