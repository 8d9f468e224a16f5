// The proxy that the environment names for the user's programs: http_proxy, https_proxy and
// no_proxy, each in lower or upper case (lower case first).
#pragma once

#include <string>

namespace qerlin::platform {

// One proxy as named by a variable.
struct ProxyEndpoint {
  std::string host;  // "" when absent; an IPv6 address keeps its brackets
  std::string port;
  std::string scheme;  // libcurl's proxy scheme in lower case: http, https, socks4(a), socks5(h)
  std::string user;    // from the address, percent-decoding undone
  std::string password;
  // Why the named proxy cannot be used (a scheme libcurl does not speak); host is then empty.
  std::string refusal;
  bool empty() const { return host.empty(); }
  bool named() const { return !host.empty() || !refusal.empty(); }
};

struct EnvironmentProxy {
  ProxyEndpoint http;   // http_proxy
  ProxyEndpoint https;  // https_proxy
};

// Reads the variables now. A value is taken as [scheme://][user[:password]@]host[:port][/...]
// with the schemes libcurl speaks to a proxy (http when none is given); another scheme gives a
// refusal naming the variable. HTTP_PROXY in upper case is ignored inside a CGI request
// (REQUEST_METHOD set), where a client's "Proxy:" header arrives under that name.
EnvironmentProxy ReadEnvironmentProxy();

// The hosts that bypass a proxy (no_proxy), in libcurl's syntax; empty when unset.
std::string EnvironmentNoProxy();

}  // namespace qerlin::platform
