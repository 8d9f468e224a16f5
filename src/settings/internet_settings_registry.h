// The connection settings kept in the current user's registry (value Settings of the key
// Software\Veskor\Internet, in the settings' text form) and their hand-over to the proxy
// parameters of the gateway and storage clients.
//
// One lock covers the module's settings object, each load and each hand-over, so that the hook
// may run on the host, worker and status threads at once.
#pragma once

#include <optional>
#include <string>

#include "settings/internet_settings.h"
#include "settings/proxy_params.h"

namespace qerlin::settings {

inline constexpr const char* kVeskorKey = "Software\\Veskor";
inline constexpr const char* kInternetKey = "Software\\Veskor\\Internet";
inline constexpr const char* kSettingsValue = "Settings";

// The settings hook: reads the stored settings into the module's settings object (made on the
// first call; an empty or missing value keeps what it holds; a damaged registry file or value
// reads as empty settings and is left as it is), then ApplyInternetSettings(false). Makes the key
// Software\Veskor when it is missing. Throws std::runtime_error when the registry file cannot
// be read at all, or the system proxy's ProxyEnable is no integer.
void LoadInternetSettings();

// The proxy that settings choose for plain-HTTP and HTTPS addresses, the one choice behind
// every request of the library: the gateway's records take it over (ApplyInternetSettings) and
// the download clients are built from it (CreateHTTP). `guard` names the record whose Enabled
// flag stops a hand-over without force.
struct ProxyChoice {
  ProxyParams http;
  ProxyParams https;
  ProxyHandOverGuard guard = ProxyHandOverGuard::None;
};

// The user's own proxy when it is in force; otherwise the system proxy read now, when it is
// enabled; otherwise nothing. The pairs, credentials and refusals follow the rules of
// ApplyInternetSettings below ("no proxy" is for the caller to weigh). Throws what reading the
// system proxy throws.
std::optional<ProxyChoice> ChooseProxy(const THaldenLIBInternetSettings& settings);

// Hands the module's settings to both proxy records in one step. The user's own proxy: unless
// `Force`, only while the HTTP record is not enabled; its HTTP pair, and for HTTPS its HTTPS pair
// unless it has the same settings or no HTTPS address; with the settings' user name and password.
// Otherwise the system proxy read now, when it is enabled: unless `Force`, only while the HTTPS
// record is not enabled; its pairs by the same rule (from the environment: with its scheme and
// the credentials in its address), with the settings' credentials only where a pair is the very
// proxy the user gave them for. Otherwise nothing, and what was handed over stays. A pair that
// names no usable proxy (a bad address or port, an own proxy without a port, a scheme libcurl
// does not speak) goes over as a record that refuses every request with the reason.
void ApplyInternetSettings(bool Force);

// The module's settings in their text form ("" before the first load).
std::string LibInternetSettingsAsString();

// What confirming the settings dialog does: writes `text` (a text form) to the registry, loads it
// into the module's settings object and applies it with force. A damaged registry file is set
// aside (see platform::Registry::setAsideDamaged) and a new one written. Nothing changes when the
// write fails (std::runtime_error).
void StoreInternetSettings(const std::string& text);

// The finaliser: removes the hook and frees the module's settings object.
void FinalizeInternetSettings();

}  // namespace qerlin::settings
