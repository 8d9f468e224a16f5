#include "settings/proxy_address.h"

#include <algorithm>
#include <cctype>

namespace qerlin::settings {

namespace {

bool IsHostNameCharacter(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}

bool IsIpv6Character(unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }

bool IsIpv6Literal(std::string_view text) {
  return text.find(':') != std::string_view::npos &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return IsIpv6Character(c); });
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

std::optional<std::string> NormalProxyHost(std::string_view host) {
  host = TrimBlanks(host);
  if (host.empty()) return std::nullopt;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']' || !IsIpv6Literal(host.substr(1, host.size() - 2)))
      return std::nullopt;
    return std::string(host);
  }
  if (IsIpv6Literal(host)) {
    std::string bracketed(1, '[');
    bracketed += host;
    bracketed += ']';
    return bracketed;
  }
  if (host.front() == '-' || host.front() == '.' ||
      !std::all_of(host.begin(), host.end(),
                   [](unsigned char c) { return IsHostNameCharacter(c); }))
    return std::nullopt;
  return std::string(host);
}

bool IsProxyPort(int64_t port) { return port >= 1 && port <= 65535; }

std::optional<int32_t> ProxyPortOf(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty() || text.size() > 5) return std::nullopt;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (!IsProxyPort(value)) return std::nullopt;
  return value;
}

std::string ProxyProblem(std::string_view user, std::string_view password, std::string_view host,
                         int64_t port) {
  if (HasControlCharacter(user) || HasControlCharacter(password) || HasControlCharacter(host))
    return kProxyControlCharacterText;
  if (TrimBlanks(host).empty()) return {};
  if (!NormalProxyHost(host)) return kBadProxyHostText;
  if (!IsProxyPort(port)) return kBadProxyPortText;
  return {};
}

}  // namespace qerlin::settings
