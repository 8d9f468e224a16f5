#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/libraries/library_init.h"
#include "platform/net/proxy_schemes.h"
#include "support/test_paths.h"

namespace {

// Every test starts with no registry file and no user's certificate store, as in a process of its
// own: the sanitizer builds run many tests in one process. Only the files this program chose go
// (a path given from outside stays as it is).
class FreshStoresForEachTest : public testing::EmptyTestEventListener {
 public:
  FreshStoresForEachTest(std::string registry, std::string certStore)
      : registry_(std::move(registry)), certStore_(std::move(certStore)) {}

  void OnTestStart(const testing::TestInfo&) override {
    // Nor does it know which schemes the proxies of earlier tests asked for (a port may be reused).
    qerlin::platform::ForgetProxySchemes();
    std::error_code ignored;
    if (Chosen("QERLINUI_REGISTRY", registry_)) std::filesystem::remove(registry_, ignored);
    if (Chosen("QERLINUI_CERTSTORE", certStore_)) std::filesystem::remove_all(certStore_, ignored);
  }

 private:
  static bool Chosen(const char* name, const std::string& path) {
    const char* value = std::getenv(name);
    return value != nullptr && value == path;
  }

  std::string registry_;
  std::string certStore_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("QERLINUI_SHARED_DATA", qerlin::test::SharedDataDir().c_str(), 0);
  // Each test process keeps a registry file to itself, away from the user's (tests run in
  // parallel, one process per case).
  const std::string registry = "/tmp/qerlin-test-registry-" + std::to_string(getpid()) + ".ini";
  setenv("QERLINUI_REGISTRY", registry.c_str(), 0);
  // Nor does a test see the user's or the machine's certificate stores: the user's root does not
  // exist unless a test makes it, and the machine has none.
  const std::string certStore = "/tmp/qerlin-test-certstore-" + std::to_string(getpid());
  setenv("QERLINUI_CERTSTORE", certStore.c_str(), 0);
  setenv("QERLINUI_CERTSTORE_SYSTEM", "", 0);
  // Requests go to the test's own servers on loopback, never through a proxy of the machine's
  // (the settings hook takes the system proxy from the environment); tests that need one set it.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  testing::UnitTest::GetInstance()->listeners().Append(
      new FreshStoresForEachTest(registry, certStore));
  qerlin::platform::EnsureLibrariesInitialised();
  int result = RUN_ALL_TESTS();
  unlink(registry.c_str());
  return result;
}
