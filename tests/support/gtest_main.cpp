#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/library_init.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("QERLINUI_SHARED_DATA", QERLINUI_TEST_SHARED_DATA, 0);
  // Each test process keeps a registry file to itself, away from the user's (tests run in
  // parallel, one process per case).
  const std::string registry = "/tmp/qerlin-test-registry-" + std::to_string(getpid()) + ".ini";
  setenv("QERLINUI_REGISTRY", registry.c_str(), 0);
  // Nor does a test see the user's or the machine's certificate stores: the user's root does not
  // exist unless a test makes it, and the machine has none.
  const std::string certStore = "/tmp/qerlin-test-certstore-" + std::to_string(getpid());
  setenv("QERLINUI_CERTSTORE", certStore.c_str(), 0);
  setenv("QERLINUI_CERTSTORE_SYSTEM", "", 0);
  qerlin::platform::EnsureLibrariesInitialised();
  int result = RUN_ALL_TESTS();
  unlink(registry.c_str());
  return result;
}
