// Checks of what names a proxy, whichever route it comes by (the host's setters, the stored
// settings, the environment, the dialog): a host name or IP address without a user part, path or
// blanks; a port from 1 to 65535; no control characters in a name, password or address. The
// texts never repeat what was refused: an address may carry a user name and password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qerlin::settings {

inline constexpr const char* kBadProxyHostText =
    "Nieprawidłowy adres serwera proxy: oczekiwano nazwy hosta albo adresu IP.";
inline constexpr const char* kProxyHostWithPortText =
    "Nieprawidłowy adres serwera proxy: numer portu podaje się osobno, nie w adresie.";
inline constexpr const char* kBadProxyPortText =
    "Nieprawidłowy port serwera proxy: oczekiwano liczby od 1 do 65535.";
inline constexpr const char* kProxyControlCharacterText =
    "Dane serwera proxy zawierają znaki sterujące.";

// The host as a proxy address: a host name, an IPv4 address or an IPv6 address (in brackets or
// not), blanks around it trimmed, an IPv6 address put in brackets ("[::1]"); nullopt for
// anything else (a user part, a path, a port, blanks inside, control characters, "cafe:babe").
std::optional<std::string> NormalProxyHost(std::string_view host);
// Whether the text is an address followed by a port ("10.0.0.1:3128", "[::1]:3128"): what a
// user types who does not see the port's own field.
bool HasPortInAddress(std::string_view host);
// Why the host names no proxy (kProxyHostWithPortText or kBadProxyHostText), "" when it does.
std::string ProxyHostProblem(std::string_view host);
// A port text (blanks around it trimmed) as a number from 1 to 65535; nullopt otherwise.
std::optional<int32_t> ProxyPortOf(std::string_view text);
bool IsProxyPort(int64_t port);
// A character below 0x20 or DEL.
bool HasControlCharacter(std::string_view text);
std::string_view TrimBlanks(std::string_view text);

// Why a proxy with these parts cannot be used (one of the texts above), or "" when it can. An
// empty host is no proxy and needs no port.
std::string ProxyProblem(std::string_view user, std::string_view password, std::string_view host,
                         int64_t port);

}  // namespace qerlin::settings
