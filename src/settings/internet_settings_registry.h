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

// What the user does about a registry file that tells no stored settings (it follows the file's
// own fault in the texts of failed requests).
inline constexpr const char* kOpenTheSettingsDialogText =
    "Otwórz okno „Ustawienia połączenia internetowego” i zapisz ustawienia przyciskiem "
    "„Zapamiętaj”.";

// The settings hook: reads the stored settings into the module's settings object (made on the
// first call; an empty or missing value keeps what it holds), then ApplyInternetSettings(false).
// Makes the key Software\Veskor when it is missing. A registry file that cannot be read or does
// not parse, or a stored value that is no text, hides which proxy the user chose: while a
// hand-over could still change a proxy record, the hook throws std::runtime_error with a text
// for the user (a damaged file's text ends with kOpenTheSettingsDialogText), so that the request
// fails rather than going around that proxy; once both records are in force it does nothing.
// The file is left as it is. So does a system proxy whose ProxyEnable is no integer.
void LoadInternetSettings();
// The dialog's load: as the hook, but a damaged registry file keeps the module's settings and
// hands nothing over, so that the dialog opens to store new ones over it. A file that cannot be
// read at all throws.
void LoadInternetSettingsForDialog();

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
