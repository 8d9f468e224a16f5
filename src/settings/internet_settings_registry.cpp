#include "settings/internet_settings_registry.h"

#include <memory>
#include <mutex>
#include <optional>

#include "platform/environment_proxy.h"
#include "platform/immortal.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "settings/internet_settings.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"

namespace qerlin::settings {

namespace {

struct ModuleSettings {
  std::mutex mutex;  // the settings object, each load and each hand-over
  std::unique_ptr<THaldenLIBInternetSettings> LibInternetSettings;
};

ModuleSettings& Module() {
  static platform::Immortal<ModuleSettings> module;
  return *module;
}

THaldenLIBInternetSettings& SettingsLocked() {
  ModuleSettings& m = Module();
  if (!m.LibInternetSettings)
    m.LibInternetSettings = std::make_unique<THaldenLIBInternetSettings>();
  return *m.LibInternetSettings;
}

// Makes the key Software\Veskor when it is missing. A registry that cannot be written (a
// read-only home) still reads; the read that follows reports a file that cannot be read at all.
void CreateVeskorKey(platform::Registry& registry) {
  try {
    registry.createKey(kVeskorKey);
  } catch (const platform::RegistryDamaged&) {
    throw;
  } catch (const std::runtime_error&) {
  }
}

// The stored text, or nothing for a missing or empty value. A damaged file or value reads as
// the empty text, which loads as empty settings.
std::optional<std::string> ReadStoredText(platform::Registry& registry) {
  try {
    CreateVeskorKey(registry);
    std::optional<std::string> text = registry.readString(kInternetKey, kSettingsValue);
    if (!text || text->empty()) return std::nullopt;
    return text;
  } catch (const platform::RegistryDamaged&) {
    return std::string();
  }
}

// The system proxy read now; a damaged registry file tells of none.
THTTPAddress SystemProxyNow() {
  try {
    return ReadSystemProxy();
  } catch (const platform::RegistryDamaged&) {
    return {};
  }
}

bool SameProxy(const std::string& host, const std::string& port, const std::string& otherHost,
               const std::string& otherPort) {
  return !host.empty() && platform::EqualsIgnoreAsciiCase(host, otherHost) &&
         PortNumber(port) == PortNumber(otherPort);
}

// A proxy record for one pair, with the settings' credentials when `withCredentials`.
ProxyParams Record(const THaldenLIBInternetSettings& s, const std::string& host,
                   const std::string& port, bool withCredentials) {
  ProxyParams record;
  record.Serwer = host;
  record.Port = PortNumber(port);
  if (withCredentials) {
    record.UserName = s.FUserName;
    record.Password = s.FPassword;
  }
  return record;
}

void ApplyLocked(const THaldenLIBInternetSettings& s, bool force) {
  if (s.GetProxy().FEnable) {
    const THTTPAddress& own = s.FProxy;
    ProxyParams http = Record(s, own.FAddressHTTP, own.FPortHTTP, true);
    ProxyParams https =
        own.FSameSettings ? http : Record(s, own.FAddressHTTPS, own.FPortHTTPS, true);
    HandOverProxyParams(force ? ProxyHandOverGuard::None : ProxyHandOverGuard::HttpEnabled, http,
                        https);
    platform::SecureWipe(http.Password);
    platform::SecureWipe(https.Password);
    return;
  }
  const THTTPAddress system = SystemProxyNow();
  if (!system.FEnable) return;
  // The user name and password were given for the user's own proxy: they go along only to a
  // system proxy that is that very proxy, never to another server.
  const THTTPAddress& own = s.FProxy;
  const std::string& ownHttpsHost = own.FSameSettings ? own.FAddressHTTP : own.FAddressHTTPS;
  const std::string& ownHttpsPort = own.FSameSettings ? own.FPortHTTP : own.FPortHTTPS;
  auto forOwnProxy = [&](const std::string& host, const std::string& port) {
    return SameProxy(host, port, own.FAddressHTTP, own.FPortHTTP) ||
           SameProxy(host, port, ownHttpsHost, ownHttpsPort);
  };
  const std::string& httpsHost = system.FSameSettings ? system.FAddressHTTP : system.FAddressHTTPS;
  const std::string& httpsPort = system.FSameSettings ? system.FPortHTTP : system.FPortHTTPS;
  ProxyParams http = Record(s, system.FAddressHTTP, system.FPortHTTP,
                            forOwnProxy(system.FAddressHTTP, system.FPortHTTP));
  ProxyParams https = Record(s, httpsHost, httpsPort, forOwnProxy(httpsHost, httpsPort));
  // Like every other program of the user, the clients bypass that proxy for no_proxy's hosts.
  http.NoProxy = https.NoProxy = platform::EnvironmentNoProxy();
  HandOverProxyParams(force ? ProxyHandOverGuard::None : ProxyHandOverGuard::HttpsEnabled, http,
                      https);
  platform::SecureWipe(http.Password);
  platform::SecureWipe(https.Password);
}

}  // namespace

void LoadInternetSettings() {
  ModuleSettings& m = Module();
  std::lock_guard guard(m.mutex);
  THaldenLIBInternetSettings& settings = SettingsLocked();
  platform::Registry registry;
  if (std::optional<std::string> text = ReadStoredText(registry)) {
    settings.SetasString(*text);
    platform::SecureWipe(*text);
  }
  ApplyLocked(settings, false);
}

void ApplyInternetSettings(bool Force) {
  ModuleSettings& m = Module();
  std::lock_guard guard(m.mutex);
  if (m.LibInternetSettings) ApplyLocked(*m.LibInternetSettings, Force);
}

std::string LibInternetSettingsAsString() {
  ModuleSettings& m = Module();
  std::lock_guard guard(m.mutex);
  return m.LibInternetSettings ? m.LibInternetSettings->GetasString() : std::string();
}

void StoreInternetSettings(const std::string& text) {
  ModuleSettings& m = Module();
  std::lock_guard guard(m.mutex);
  platform::Registry registry;
  try {
    registry.writeString(kInternetKey, kSettingsValue, text);
  } catch (const platform::RegistryDamaged&) {
    // The user confirmed new settings: the damaged file makes way, kept beside for a person.
    registry.setAsideDamaged();
    registry.writeString(kInternetKey, kSettingsValue, text);
  }
  THaldenLIBInternetSettings& settings = SettingsLocked();
  settings.SetasString(text);
  ApplyLocked(settings, true);
}

void FinalizeInternetSettings() {
  SetLoadInternetSettingsProc(nullptr);
  ModuleSettings& m = Module();
  std::lock_guard guard(m.mutex);
  m.LibInternetSettings.reset();
}

}  // namespace qerlin::settings
