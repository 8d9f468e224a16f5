// The proxy parameters of the gateway and storage clients, one record for plain-HTTP and one for
// HTTPS addresses: written by the proxy exports (and the settings' apply step), read when a
// client is built.
#pragma once

#include <cstdint>
#include <string>

namespace qerlin {

struct ProxyParams {
  bool Enabled = false;
  std::string UserName;
  std::string Password;
  std::string Serwer;
  int32_t Port = 0;
};

// Snapshot of the proxy parameters for https (true) or plain http (false) addresses.
ProxyParams GetProxyParams(bool https);
// Stores the four values and sets Enabled for good.
void SetProxyParams(bool https, const std::string& user, const std::string& password,
                    const std::string& host, int32_t port);
// Both records empty and not enabled, as a freshly loaded module has them.
void ResetProxyParams();

}  // namespace qerlin
