#include <gtest/gtest.h>

#include "platform/library_init.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qerlin::platform::EnsureLibrariesInitialised();
  return RUN_ALL_TESTS();
}
