/*
 * Reads the proxy variables from the environment and turns each into a ProxyEndpoint. Variable and
 * FirstSet fetch the raw text, where an unset variable and an empty one both give "".
 * ParseProxyUrl splits that text into scheme, credentials, host and port, and PercentDecoded
 * undoes escapes in the credentials. ReadEnvironmentProxy and EnvironmentNoProxy are the entry
 * points, and each call reads the environment anew.
 */
#include "platform/net/environment_proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "platform/text/text.h"

namespace qerlin::platform {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An empty lower-case value counts as unset, so the upper-case variable is then read.
std::string FirstSet(const char* lower, const char* upper) {
  std::string value = Variable(lower);
  return value.empty() ? Variable(upper) : value;
}

constexpr std::string_view kProxySchemes[] = {"http",    "https",  "socks4",
                                              "socks4a", "socks5", "socks5h"};

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

ProxyEndpoint ParseProxyUrl(std::string_view url, const char* variable) {
  ProxyEndpoint endpoint;
  if (url.empty()) return endpoint;
  endpoint.scheme = "http";
  // Without "://" the whole value is the address, and the scheme stays http.
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    std::string name(url.substr(0, scheme));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(std::begin(kProxySchemes), std::end(kProxySchemes), name) ==
        std::end(kProxySchemes)) {
      endpoint.refusal = std::string("Nieobsługiwany rodzaj serwera proxy w zmiennej ") + variable +
                         " (obsługiwane: http, https, socks4, socks4a, socks5, socks5h).";
      return endpoint;
    }
    endpoint.scheme = name;
    url.remove_prefix(scheme + 3);
  }
  // Everything from the first '/' on is dropped.
  url = url.substr(0, url.find('/'));
  if (const size_t at = url.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = url.substr(0, at);
    const size_t colon = userInfo.find(':');
    endpoint.user = PercentDecoded(userInfo.substr(0, colon));
    if (colon != std::string_view::npos)
      endpoint.password = PercentDecoded(userInfo.substr(colon + 1));
    url.remove_prefix(at + 1);
  }
  size_t portColon = std::string_view::npos;
  if (url.starts_with('[')) {
    const size_t close = url.find(']');
    // An unclosed bracket gives an endpoint with no host and no refusal, which named() reports as
    // no proxy.
    if (close == std::string_view::npos) return {};
    endpoint.host = std::string(url.substr(0, close + 1));
    if (close + 1 < url.size() && url[close + 1] == ':') portColon = close + 1;
  } else {
    portColon = url.find(':');
    endpoint.host = std::string(url.substr(0, portColon));
  }
  // The port stays as text and is not checked, so "host:" gives an empty port.
  if (portColon != std::string_view::npos) endpoint.port = std::string(url.substr(portColon + 1));
  return endpoint;
}

}  // namespace

EnvironmentProxy ReadEnvironmentProxy() {
  EnvironmentProxy proxy;
  std::string http = Variable("http_proxy");
  const char* httpName = "http_proxy";
  // Only the http variable has this guard. HTTPS_PROXY is read in upper case in every case.
  if (http.empty() && std::getenv("REQUEST_METHOD") == nullptr) {
    http = Variable("HTTP_PROXY");
    httpName = "HTTP_PROXY";
  }
  proxy.http = ParseProxyUrl(http, httpName);
  std::string https = Variable("https_proxy");
  const char* httpsName = "https_proxy";
  if (https.empty()) {
    https = Variable("HTTPS_PROXY");
    httpsName = "HTTPS_PROXY";
  }
  proxy.https = ParseProxyUrl(https, httpsName);
  return proxy;
}

std::string EnvironmentNoProxy() { return FirstSet("no_proxy", "NO_PROXY"); }

}  // namespace qerlin::platform
