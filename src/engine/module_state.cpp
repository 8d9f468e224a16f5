#include "engine/module_state.h"

#include <mutex>
#include <utility>

namespace qerlin {

namespace {

// A leaf lock: held for one access only.
std::mutex& RaportDirMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& RaportDirValue() {
  static std::optional<std::string> dir;
  return dir;
}

}  // namespace

std::optional<std::string> GetRaportDir() {
  std::lock_guard guard(RaportDirMutex());
  return RaportDirValue();
}

void SetRaportDir(std::optional<std::string> dir) {
  std::lock_guard guard(RaportDirMutex());
  RaportDirValue() = std::move(dir);
}

}  // namespace qerlin
