// The one file the build's folders are compiled into: a path in the flags of any other test file
// would keep a clone elsewhere from finding that file in the compiler cache.
#include "support/test_paths.h"

#include <cstdlib>

namespace qerlin::test {

std::filesystem::path SharedDataDir() {
  if (const char* env = std::getenv("QERLINUI_SHARED_DATA"); env && *env) return env;
  return QERLINUI_TEST_SHARED_DATA;
}

std::filesystem::path BuildDir() { return QERLINUI_TEST_BINARY_DIR; }

std::filesystem::path SourceDir() { return QERLINUI_TEST_SOURCE_DIR; }

std::filesystem::path KeyPoolDir() { return BuildDir() / "test-key-pool"; }

std::filesystem::path EmulatorProgram() { return QERLINUI_TEST_EMULATOR_PROGRAM; }

}  // namespace qerlin::test
