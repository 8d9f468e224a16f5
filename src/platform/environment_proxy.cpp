/*
 * Reads proxy settings from environment variables and reduces each URL to host and port text.
 */
#include "platform/environment_proxy.h"

#include <strings.h>

#include <cstdlib>
#include <string_view>

namespace qerlin::platform {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string FirstSet(const char* lower, const char* upper) {
  std::string value = Variable(lower);
  return value.empty() ? Variable(upper) : value;
}

ProxyEndpoint ParseProxyUrl(std::string_view url) {
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    if (scheme != 4 || strncasecmp(url.data(), "http", 4) != 0) return {};
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find('/'));
  if (const size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  ProxyEndpoint endpoint;
  size_t portColon = std::string_view::npos;
  if (url.starts_with('[')) {
    const size_t close = url.find(']');
    if (close == std::string_view::npos) return {};
    endpoint.host = std::string(url.substr(0, close + 1));
    // Only a colon right after the bracket starts the port: "[::1]:3128" gives host "[::1]" and
    // port "3128".
    if (close + 1 < url.size() && url[close + 1] == ':') portColon = close + 1;
  } else {
    // Without a colon, substr with npos takes the whole rest as the host, and the port stays
    // empty.
    portColon = url.find(':');
    endpoint.host = std::string(url.substr(0, portColon));
  }
  if (portColon != std::string_view::npos) endpoint.port = std::string(url.substr(portColon + 1));
  return endpoint;
}

}  // namespace

EnvironmentProxy ReadEnvironmentProxy() {
  EnvironmentProxy proxy;
  std::string http = Variable("http_proxy");
  if (http.empty() && std::getenv("REQUEST_METHOD") == nullptr) http = Variable("HTTP_PROXY");
  proxy.http = ParseProxyUrl(http);
  proxy.https = ParseProxyUrl(FirstSet("https_proxy", "HTTPS_PROXY"));
  return proxy;
}

std::string EnvironmentNoProxy() { return FirstSet("no_proxy", "NO_PROXY"); }

}  // namespace qerlin::platform
