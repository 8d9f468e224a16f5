// A fixture whose cases start without proxy variables in the environment, without a registry
// file and with the module's proxy records as a fresh load has them (the sanitizer suites run
// many cases in one process), and leave none behind; and the proxy record as the tests compare it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/files/registry.h"
#include "settings/proxy_params.h"

namespace qerlin::test {

class ProxyFreeEnvironment : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(name);
    std::filesystem::remove(registry_.path());
    ResetProxyParams();
  }
  void TearDown() override { ProxyFreeEnvironment::SetUp(); }

  platform::Registry registry_;
};

// What a proxy record holds.
struct ProxyRecord {
  bool enabled = false;
  std::string host;
  int32_t port = 0;
  std::string user;
  std::string password;
  std::string noProxy;
  std::string scheme;
  std::string refusal;
  bool operator==(const ProxyRecord&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const ProxyRecord& r) {
  if (!r.enabled) return out << "(not enabled)";
  if (!r.refusal.empty()) return out << "(refused: " << r.refusal << ")";
  return out << r.scheme << (r.scheme.empty() ? "" : "://") << r.user << ":" << r.password << "@"
             << r.host << ":" << r.port << (r.noProxy.empty() ? "" : " no_proxy=" + r.noProxy);
}
// The record the library holds now for HTTPS or HTTP.
inline ProxyRecord ProxyRecordOf(bool https) {
  const ProxyParams p = GetProxyParams(https);
  return {p.Enabled, p.Serwer, p.Port, p.UserName, p.Password, p.NoProxy, p.Scheme, p.Refusal};
}

}  // namespace qerlin::test
