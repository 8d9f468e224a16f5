#include "settings/http_address.h"

#include <algorithm>

#include "platform/text/text.h"

namespace qerlin::settings {

namespace {

// An IPv6 literal goes into the text in brackets, so that its colons stay apart from the port's.
std::string HostAndPort(const std::string& host, const std::string& port) {
  const bool bareIpv6 = host.find(':') != std::string::npos && !host.starts_with('[');
  const std::string written = bareIpv6 ? "[" + host + "]" : host;
  return port.empty() ? written : written + ":" + port;
}

// At the first ":" - after the closing bracket of a host that starts with "[".
void SplitHostAndPort(std::string_view text, std::string& host, std::string& port) {
  const size_t close = text.starts_with('[') ? text.find(']') : std::string_view::npos;
  const size_t colon = text.find(':', close == std::string_view::npos ? 0 : close);
  host = std::string(text.substr(0, colon));
  port = colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1));
}

// The value of the first ";"-separated item named `name` (any case); empty when none.
std::string_view ItemValue(std::string_view text, std::string_view name) {
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string_view item = text.substr(start, end - start);
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos && platform::EqualsIgnoreAsciiCase(item.substr(0, eq), name))
      return item.substr(eq + 1);
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string THTTPAddress::AsString() const {
  if (FSameSettings) return HostAndPort(FAddressHTTP, FPortHTTP);
  return "http=" + HostAndPort(FAddressHTTP, FPortHTTP) + ";" +
         "https=" + HostAndPort(FAddressHTTPS, FPortHTTPS);
}

void THTTPAddress::SetAsString(std::string_view text) {
  if (text.find("http=") == std::string_view::npos) {
    SplitHostAndPort(text, FAddressHTTP, FPortHTTP);
    FSameSettings = true;
    return;
  }
  SplitHostAndPort(ItemValue(text, "http"), FAddressHTTP, FPortHTTP);
  SplitHostAndPort(ItemValue(text, "https"), FAddressHTTPS, FPortHTTPS);
  FSameSettings = false;
}

int32_t PortNumber(std::string_view text) {
  if (text.empty()) return 0;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > 65535) return 0;
  }
  return value;
}

}  // namespace qerlin::settings
