// HTTP clients configured from the connection settings.
#pragma once

#include <memory>

#include "platform/net/download_client.h"
#include "settings/internet_settings.h"

namespace qerlin::settings {

// A new client for `settings` (may be null). Without settings, or with "no proxy": no proxy.
// With the user's own proxy: its HTTP pair (its HTTPS pair when `forHTTPS` and the pair is its
// own) with the settings' user name and password. Otherwise the system proxy read now by the
// same pair rule, without credentials and bypassed for the hosts of no_proxy; failing that,
// no proxy. A proxy without a user name takes the credentials the module's THTTPAuth holds for
// that very proxy, and the client's handlers report to that THTTPAuth. A proxy that refuses
// the credentials makes the module's THTTPAuth forget its login and password.
// Throws std::runtime_error when the system proxy cannot be read (see ReadSystemProxy).
std::unique_ptr<platform::TMainIdHTTP> CreateHTTP(const THaldenLIBInternetSettings* settings,
                                                  bool forHTTPS);

}  // namespace qerlin::settings
