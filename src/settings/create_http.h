// HTTP clients configured from the connection settings.
#pragma once

#include <memory>

#include "platform/net/download_client.h"
#include "settings/internet_settings.h"

namespace qerlin::settings {

// A new client for `settings` (may be null). Without settings, or with "no proxy": no proxy.
// Otherwise the proxy that ChooseProxy chooses for the gateway's records from the same settings,
// its HTTP record (its HTTPS record when `forHTTPS`): the user's own proxy with the settings' user
// name and password, or the system proxy read now, in the scheme and with the credentials its
// address names (the settings' only for that very proxy), bypassed for the hosts of no_proxy. A
// proxy that cannot be used (a bad address or port, a scheme the library does not speak) fails
// every request of the client with the reason, never going around it. A proxy without a user name
// takes the credentials the module's THTTPAuth holds for that very proxy, and the client's
// handlers report to that THTTPAuth. A proxy that refuses the credentials makes the module's
// THTTPAuth forget its login and password.
// Throws std::runtime_error when the system proxy cannot be read (see ReadSystemProxy).
std::unique_ptr<platform::TMainIdHTTP> CreateHTTP(const THaldenLIBInternetSettings* settings,
                                                  bool forHTTPS);

}  // namespace qerlin::settings
