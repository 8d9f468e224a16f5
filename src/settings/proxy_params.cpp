#include "settings/proxy_params.h"

#include <mutex>
#include <utility>

#include "platform/immortal.h"
#include "platform/text/text.h"
#include "settings/proxy_address.h"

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

void StoreLocked(bool https, ProxyParams params) {
  ProxyParams& record = ProxyRecord(https);
  platform::SecureWipe(record.Password);
  record = std::move(params);
  record.Enabled = true;
}

}  // namespace

ProxyParams GetProxyParams(bool https) {
  std::lock_guard guard(ProxyMutex());
  return ProxyRecord(https);
}

std::string SetProxyParams(bool https, const std::string& user, const std::string& password,
                           const std::string& host, int32_t port) {
  ProxyParams record;
  record.Refusal = settings::ProxyProblem(user, password, host, port);
  if (record.Refusal.empty()) {
    record.UserName = user;
    record.Password = password;
    record.Serwer = settings::NormalProxyHost(host).value_or("");
    record.Port = record.Serwer.empty() ? 0 : port;
  }
  std::lock_guard guard(ProxyMutex());
  StoreLocked(https, record);
  return record.Refusal;
}

bool HandOverProxyParams(ProxyHandOverGuard guard, const ProxyParams& http,
                         const ProxyParams& https) {
  std::lock_guard lock(ProxyMutex());
  if (guard == ProxyHandOverGuard::HttpEnabled && ProxyRecord(false).Enabled) return false;
  if (guard == ProxyHandOverGuard::HttpsEnabled && ProxyRecord(true).Enabled) return false;
  StoreLocked(false, http);
  StoreLocked(true, https);
  return true;
}

void ResetProxyParams() {
  std::lock_guard guard(ProxyMutex());
  for (bool https : {false, true}) {
    platform::SecureWipe(ProxyRecord(https).Password);
    ProxyRecord(https) = {};
  }
}

}  // namespace qerlin
