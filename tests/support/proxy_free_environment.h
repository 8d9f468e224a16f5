// A fixture whose cases start without proxy variables in the environment and without a
// registry file, and leave none behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/registry.h"

namespace qerlin::test {

class ProxyFreeEnvironment : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(name);
    std::filesystem::remove(registry_.path());
  }
  void TearDown() override { ProxyFreeEnvironment::SetUp(); }

  platform::Registry registry_;
};

}  // namespace qerlin::test
