#include "settings/proxy_params.h"

#include <mutex>

#include "platform/immortal.h"
#include "platform/text.h"

namespace qerlin {

namespace {

// A leaf lock: held for one access only, never across a callback or a request.
std::mutex& ProxyMutex() {
  static std::mutex m;
  return m;
}
ProxyParams& ProxyRecord(bool https) {
  static platform::Immortal<ProxyParams> http, secure;
  return https ? *secure : *http;
}

}  // namespace

ProxyParams GetProxyParams(bool https) {
  std::lock_guard guard(ProxyMutex());
  return ProxyRecord(https);
}

void SetProxyParams(bool https, const std::string& user, const std::string& password,
                    const std::string& host, int32_t port) {
  std::lock_guard guard(ProxyMutex());
  ProxyParams& record = ProxyRecord(https);
  platform::SecureWipe(record.Password);
  record = ProxyParams{true, user, password, host, port};
}

void ResetProxyParams() {
  std::lock_guard guard(ProxyMutex());
  for (bool https : {false, true}) {
    platform::SecureWipe(ProxyRecord(https).Password);
    ProxyRecord(https) = {};
  }
}

}  // namespace qerlin
