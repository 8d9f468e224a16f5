// The proxy that the environment names for the user's programs: http_proxy, https_proxy and
// no_proxy, each in lower or upper case (lower case first).
#pragma once

#include <string>

namespace qerlin::platform {

// One proxy as host and port text ("" when absent or not usable).
struct ProxyEndpoint {
  std::string host;  // an IPv6 address keeps its brackets
  std::string port;
  bool empty() const { return host.empty(); }
};

struct EnvironmentProxy {
  ProxyEndpoint http;   // http_proxy
  ProxyEndpoint https;  // https_proxy
};

// Reads the variables now. A value is taken as [http://][user[:password]@]host[:port][/]; one
// with another scheme (a SOCKS or TLS proxy, which the library does not speak) counts as
// absent, and credentials in it are not used. HTTP_PROXY in upper case is ignored inside a CGI
// request (REQUEST_METHOD set), where a client's "Proxy:" header arrives under that name.
EnvironmentProxy ReadEnvironmentProxy();

// The hosts that bypass a proxy (no_proxy), in libcurl's syntax; empty when unset.
std::string EnvironmentNoProxy();

}  // namespace qerlin::platform
