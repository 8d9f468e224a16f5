#include "settings/proxy_address.h"

#include <algorithm>
#include <cctype>

namespace qerlin::settings {

namespace {

constexpr size_t kMaxHostNameLength = 253;
constexpr size_t kMaxLabelLength = 63;

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The part of `text` before the first `separator` (all of it when there is none); `text` keeps
// what follows the separator, or becomes empty.
std::string_view TakeUntil(std::string_view& text, char separator, bool& found) {
  const size_t at = text.find(separator);
  found = at != std::string_view::npos;
  const std::string_view part = text.substr(0, at);
  text = found ? text.substr(at + 1) : std::string_view();
  return part;
}

// Four decimal parts from 0 to 255, without leading zeros (a libc would read "010" as octal).
bool IsIpv4Address(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    bool more = false;
    const std::string_view number = TakeUntil(text, '.', more);
    if (!IsDigits(number) || number.size() > 3 || (number.size() > 1 && number.front() == '0'))
      return false;
    if (std::stoi(std::string(number)) > 255) return false;
    if (more != (part < 3)) return false;
  }
  return true;
}

bool IsHexGroup(std::string_view group) {
  return !group.empty() && group.size() <= 4 &&
         std::all_of(group.begin(), group.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Eight groups of up to four hex digits; one "::" stands for a run of zero groups (at least
// one), and an IPv4 address may take the place of the last two.
bool IsIpv6Address(std::string_view text) {
  const size_t gap = text.find("::");
  const bool compressed = gap != std::string_view::npos;
  if (compressed && text.find("::", gap + 1) != std::string_view::npos) return false;
  int groups = 0;
  auto count = [&groups](std::string_view side, bool lastSide) {
    if (side.empty()) return true;
    for (;;) {
      bool more = false;
      const std::string_view group = TakeUntil(side, ':', more);
      if (!more && lastSide && group.find('.') != std::string_view::npos) {
        if (!IsIpv4Address(group)) return false;
        groups += 2;
        return true;
      }
      if (!IsHexGroup(group)) return false;
      ++groups;
      if (!more) return true;
    }
  };
  if (!compressed) return count(text, true) && groups == 8;
  return count(text.substr(0, gap), false) && count(text.substr(gap + 2), true) && groups < 8;
}

// Labels of letters, digits, '-' and '_' (names on Windows networks have it), separated by
// dots, none empty, longer than 63 or beginning or ending with '-'; a dot may end the name. A
// last label of digits alone is no name: libraries take "10.1" or "3128" for an address.
bool IsHostName(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxHostNameLength) return false;
  std::string_view label;
  for (bool more = true; more;) {
    label = TakeUntil(text, '.', more);
    if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-' ||
        label.back() == '-' || !std::all_of(label.begin(), label.end(), [](unsigned char c) {
          return std::isalnum(c) || c == '-' || c == '_';
        }))
      return false;
  }
  return !IsDigits(label);
}

std::optional<std::string> Bracketed(std::string_view address) {
  std::string bracketed(1, '[');
  bracketed += address;
  bracketed += ']';
  return bracketed;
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
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (IsIpv6Address(inside)) return Bracketed(inside);
    return std::nullopt;
  }
  if (IsIpv6Address(host)) return Bracketed(host);
  if (IsIpv4Address(host)) return std::string(host);
  const bool numeric = std::all_of(host.begin(), host.end(),
                                   [](unsigned char c) { return std::isdigit(c) || c == '.'; });
  if (!numeric && IsHostName(host)) return std::string(host);
  return std::nullopt;
}

bool HasPortInAddress(std::string_view host) {
  host = TrimBlanks(host);
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || !IsDigits(host.substr(colon + 1))) return false;
  const std::string_view address = host.substr(0, colon);
  // An IPv6 address takes a port only in brackets: "::1:3128" is an address of its own.
  if (address.find(':') != std::string_view::npos && address.front() != '[') return false;
  return NormalProxyHost(address).has_value();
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

std::string ProxyHostProblem(std::string_view host) {
  if (NormalProxyHost(host)) return {};
  return HasPortInAddress(host) ? kProxyHostWithPortText : kBadProxyHostText;
}

std::string ProxyProblem(std::string_view user, std::string_view password, std::string_view host,
                         int64_t port) {
  if (HasControlCharacter(user) || HasControlCharacter(password) || HasControlCharacter(host))
    return kProxyControlCharacterText;
  if (TrimBlanks(host).empty()) return {};
  if (std::string problem = ProxyHostProblem(host); !problem.empty()) return problem;
  if (!IsProxyPort(port)) return kBadProxyPortText;
  return {};
}

}  // namespace qerlin::settings
