/*
 * Holds the HTTP and HTTPS proxy records under one mutex, each flagged by whether a hand-over or
 * the host's SetProxyParams wrote it last. Every store enables the record and wipes the old
 * password first. A hand-over writes both records at once unless the guard's record is already
 * enabled. Withdrawing resets only the records a hand-over set, so the host's own settings outlive
 * it.
 */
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
// Whether a hand-over, not the host, set the record last.
bool handedOver[2] = {false, false};

void StoreLocked(bool https, ProxyParams params, bool byHandOver) {
  ProxyParams& record = ProxyRecord(https);
  platform::SecureWipe(record.Password);
  record = std::move(params);
  // Set even for a record that carries a refusal, so a refused proxy still counts as in force and
  // blocks later unforced hand-overs.
  record.Enabled = true;
  handedOver[https ? 1 : 0] = byHandOver;
}

void ResetLocked(bool https) {
  platform::SecureWipe(ProxyRecord(https).Password);
  ProxyRecord(https) = {};
  handedOver[https ? 1 : 0] = false;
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
    // An empty host passes ProxyProblem without a port check, so it is stored as an enabled record
    // with no server and port 0.
    record.Port = record.Serwer.empty() ? 0 : port;
  }
  std::lock_guard guard(ProxyMutex());
  StoreLocked(https, record, false);
  return record.Refusal;
}

bool HandOverProxyParams(ProxyHandOverGuard guard, const ProxyParams& http,
                         const ProxyParams& https) {
  std::lock_guard lock(ProxyMutex());
  // Checked before either store, so both records change together or neither does.
  if (guard == ProxyHandOverGuard::HttpEnabled && ProxyRecord(false).Enabled) return false;
  if (guard == ProxyHandOverGuard::HttpsEnabled && ProxyRecord(true).Enabled) return false;
  StoreLocked(false, http, true);
  StoreLocked(true, https, true);
  return true;
}

void WithdrawHandedOverProxyParams() {
  std::lock_guard guard(ProxyMutex());
  for (bool https : {false, true})
    if (handedOver[https ? 1 : 0]) ResetLocked(https);
}

void ResetProxyParams() {
  std::lock_guard guard(ProxyMutex());
  for (bool https : {false, true}) ResetLocked(https);
}

}  // namespace qerlin
