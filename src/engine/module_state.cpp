/*
 * Reads and replaces the module's report directory under its mutex, so a reader gets a copy that a
 * concurrent setter never tears.
 */
#include "engine/module_state.h"

#include <utility>

#include "engine/module.h"

namespace qerlin {

std::optional<std::string> GetRaportDir() {
  Module& m = TheModule();
  std::lock_guard guard(m.raportDirMutex);
  return m.raportDir;
}

void SetRaportDir(std::optional<std::string> dir) {
  Module& m = TheModule();
  std::lock_guard guard(m.raportDirMutex);
  m.raportDir = std::move(dir);
}

}  // namespace qerlin
