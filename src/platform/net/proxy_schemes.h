// What each proxy asked for: the authentication schemes (libcurl's CURLAUTH_ bits) that a
// proxy's 407 named, kept for the process's life (a new load of the module after FinalizeDLL
// keeps them) by the proxy's host, port and user name, so that every later request answers it in
// that scheme directly. Safe to use from any thread; the user name is kept only as its digest.
#pragma once

#include <string>

namespace qerlin::platform {

// The schemes the proxy is known to want; 0 for a proxy that has not asked for any.
unsigned long KnownProxySchemes(const std::string& host, int port, const std::string& userName);
// Remembers `schemes` for the proxy; 0 forgets it.
void RememberProxySchemes(const std::string& host, int port, const std::string& userName,
                          unsigned long schemes);
// Forgets every proxy (tests that reuse a port as another proxy's).
void ForgetProxySchemes();

}  // namespace qerlin::platform
