#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/library_init.h"

namespace {

// Each test program reads the shared data from the configured folder and keeps its registry
// file beside itself, unless the environment says otherwise.
void SetTestEnvironment() {
  setenv("QERLINUI_SHARED_DATA", QERLINUI_TEST_SHARED_DATA, 0);
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  const auto registry = self.parent_path() / ("registry-" + self.filename().string() + ".ini");
  setenv("QERLINUI_REGISTRY", registry.c_str(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  SetTestEnvironment();
  testing::InitGoogleTest(&argc, argv);
  qerlin::platform::EnsureLibrariesInitialised();
  return RUN_ALL_TESTS();
}
