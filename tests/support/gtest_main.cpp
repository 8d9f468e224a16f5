#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/library_init.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A test program started by hand still keeps away from the user's own registry file.
  const std::string registry = std::string(QERLINUI_TEST_BINARY_DIR) + "/tests/registry-" +
                               program_invocation_short_name + ".ini";
  setenv("QERLINUI_REGISTRY", registry.c_str(), 0);
  qerlin::platform::EnsureLibrariesInitialised();
  return RUN_ALL_TESTS();
}
