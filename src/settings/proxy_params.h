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
  // Hosts reached without the proxy (libcurl's no_proxy syntax); set only with a system proxy
  // taken from the environment, where no_proxy belongs to it.
  std::string NoProxy;
  // How the proxy is spoken to, in libcurl's words ("http", "https", "socks5h", ...); "" is http.
  std::string Scheme;
  // Why the proxy named for this record cannot be used; requests then fail with this text rather
  // than going around the proxy. "" for a usable record.
  std::string Refusal;
};

// Snapshot of the proxy parameters for https (true) or plain http (false) addresses.
ProxyParams GetProxyParams(bool https);
// Stores the four values (the host trimmed, an IPv6 literal bracketed) and sets Enabled for
// good. Values that name no usable proxy (see ProxyProblem) are refused: the record then holds
// only the refusal, which requests report, and its text is returned ("" when stored).
std::string SetProxyParams(bool https, const std::string& user, const std::string& password,
                           const std::string& host, int32_t port);
// Both records empty and not enabled, as a freshly loaded module has them.
void ResetProxyParams();

// Takes back what hand-overs stored, in one step: each record that HandOverProxyParams set is
// empty and not enabled again, as a fresh load has it, so its requests go direct; a record the
// host set with SetProxyParams stays.
void WithdrawHandedOverProxyParams();

// Which record's Enabled flag stops a hand-over of the stored settings.
enum class ProxyHandOverGuard { None, HttpEnabled, HttpsEnabled };

// Stores both records (and sets both Enabled flags) in one step, unless the record that `guard`
// names is already enabled; true when they were stored. The check and the stores happen under
// the records' lock, so a host's setter never falls between them and is never undone.
bool HandOverProxyParams(ProxyHandOverGuard guard, const ProxyParams& http,
                         const ProxyParams& https);

}  // namespace qerlin
