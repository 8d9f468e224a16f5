#include "settings/internet_settings_registry.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/files/registry.h"
#include "platform/immortal.h"
#include "platform/net/environment_proxy.h"
#include "platform/text/text.h"
#include "settings/internet_settings.h"
#include "settings/proxy_address.h"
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
// read-only home) still reads.
void CreateVeskorKey(platform::Registry& registry) {
  try {
    registry.createKey(kVeskorKey);
  } catch (const platform::RegistryDamaged&) {
    throw;
  } catch (const std::runtime_error&) {
  }
}

// The stored text, or nothing for a missing or empty value. A file that cannot be read or does
// not parse, or a value that is no text, raises before anything is written to the file.
std::optional<std::string> ReadStoredText(platform::Registry& registry) {
  std::optional<std::string> text = registry.readString(kInternetKey, kSettingsValue);
  CreateVeskorKey(registry);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Whether the system proxy is the environment's (the registry file holds no Internet Settings
// key).
bool SystemProxyComesFromEnvironment() { return !platform::Registry().keyExists(kSystemProxyKey); }

// Whether a hand-over without force could still change a proxy record: the user's own proxy
// stops at an enabled HTTP record, the system's at an enabled HTTPS one.
bool HandOverPossible() {
  bool enabled = true;
  for (bool https : {false, true}) {
    ProxyParams record = GetProxyParams(https);
    enabled = enabled && record.Enabled;
    platform::SecureWipe(record.Password);
  }
  return !enabled;
}

bool SameProxy(const std::string& host, const std::string& port, const std::string& otherHost,
               const std::string& otherPort) {
  return !host.empty() && platform::EqualsIgnoreAsciiCase(host, otherHost) &&
         PortNumber(port) == PortNumber(otherPort);
}

// Whether a proxy takes the port text as it stands: the user's own must name one, a system proxy
// may leave it to the scheme's default.
enum class PortRule { Required, MayBeEmpty };

// A proxy record for one pair with these credentials; a pair that names no usable proxy gives a
// record that refuses every request with the reason. A system proxy without a host is none.
ProxyParams Record(const std::string& host, const std::string& port, const std::string& user,
                   const std::string& password, PortRule rule) {
  ProxyParams record;
  const std::optional<std::string> normal = NormalProxyHost(host);
  const std::optional<int32_t> number = ProxyPortOf(port);
  const bool portOk = number || (rule == PortRule::MayBeEmpty && TrimBlanks(port).empty());
  if (HasControlCharacter(host) || HasControlCharacter(port) || HasControlCharacter(user) ||
      HasControlCharacter(password)) {
    record.Refusal = kProxyControlCharacterText;
  } else if (rule == PortRule::MayBeEmpty && TrimBlanks(host).empty()) {
    return record;
  } else if (!normal) {
    record.Refusal = ProxyHostProblem(host);
  } else if (!portOk) {
    record.Refusal = kBadProxyPortText;
  } else {
    record.Serwer = *normal;
    record.Port = number.value_or(0);
    record.UserName = user;
    record.Password = password;
  }
  return record;
}

void ApplyLocked(const THaldenLIBInternetSettings& s, bool force) {
  std::optional<ProxyChoice> choice = s.FIgnoreProxy ? std::nullopt : ChooseProxy(s);
  if (!choice) {
    // No proxy ("Bez proxy", or the system's while it names none) is a choice too: confirmed in
    // the dialog, what earlier hand-overs set goes and requests go direct; a proxy the host set
    // stays.
    if (force) WithdrawHandedOverProxyParams();
    return;
  }
  HandOverProxyParams(force ? ProxyHandOverGuard::None : choice->guard, choice->http,
                      choice->https);
  platform::SecureWipe(choice->http.Password);
  platform::SecureWipe(choice->https.Password);
}

}  // namespace

std::optional<ProxyChoice> ChooseProxy(const THaldenLIBInternetSettings& s) {
  const THTTPAddress& own = s.FProxy;
  if (s.GetProxy().FEnable) {
    ProxyParams http =
        Record(own.FAddressHTTP, own.FPortHTTP, s.FUserName, s.FPassword, PortRule::Required);
    // An own proxy stored without an HTTPS part serves HTTPS with its HTTP pair, as the dialog
    // shows it ("Tak samo jak dla http"), rather than leaving HTTPS requests direct.
    const bool sameForHttps = own.FSameSettings || TrimBlanks(own.FAddressHTTPS).empty();
    ProxyParams https = sameForHttps ? http
                                     : Record(own.FAddressHTTPS, own.FPortHTTPS, s.FUserName,
                                              s.FPassword, PortRule::Required);
    return ProxyChoice{std::move(http), std::move(https), ProxyHandOverGuard::HttpEnabled};
  }
  // The user name and password were given for the user's own proxy: they go along only to a
  // system proxy that is that very proxy, never to another server.
  const std::string& ownHttpsHost = own.FSameSettings ? own.FAddressHTTP : own.FAddressHTTPS;
  const std::string& ownHttpsPort = own.FSameSettings ? own.FPortHTTP : own.FPortHTTPS;
  auto record = [&](const std::string& host, const std::string& port) {
    const bool forOwnProxy = SameProxy(host, port, own.FAddressHTTP, own.FPortHTTP) ||
                             SameProxy(host, port, ownHttpsHost, ownHttpsPort);
    return forOwnProxy ? Record(host, port, s.FUserName, s.FPassword, PortRule::MayBeEmpty)
                       : Record(host, port, "", "", PortRule::MayBeEmpty);
  };

  if (SystemProxyComesFromEnvironment()) {
    const platform::EnvironmentProxy environment = platform::ReadEnvironmentProxy();
    if (!environment.http.named() && !environment.https.named()) return std::nullopt;
    // One proxy named alone serves both.
    auto endpointRecord = [&](const platform::ProxyEndpoint& endpoint) {
      ProxyParams result;
      if (!endpoint.refusal.empty()) {
        result.Refusal = endpoint.refusal;
        return result;
      }
      // Credentials in the address are the proxy's own; else the user's, for that very proxy.
      result = endpoint.user.empty() ? record(endpoint.host, endpoint.port)
                                     : Record(endpoint.host, endpoint.port, endpoint.user,
                                              endpoint.password, PortRule::MayBeEmpty);
      result.Scheme = endpoint.scheme;
      // Like every other program of the user, the clients bypass that proxy for no_proxy's hosts.
      result.NoProxy = platform::EnvironmentNoProxy();
      return result;
    };
    return ProxyChoice{
        endpointRecord(environment.http.named() ? environment.http : environment.https),
        endpointRecord(environment.https.named() ? environment.https : environment.http),
        ProxyHandOverGuard::HttpsEnabled};
  }

  const THTTPAddress system = ReadSystemProxy();
  if (!system.FEnable) return std::nullopt;
  const std::string& httpsHost = system.FSameSettings ? system.FAddressHTTP : system.FAddressHTTPS;
  const std::string& httpsPort = system.FSameSettings ? system.FPortHTTP : system.FPortHTTPS;
  ProxyParams http = record(system.FAddressHTTP, system.FPortHTTP);
  ProxyParams https = record(httpsHost, httpsPort);
  http.NoProxy = https.NoProxy = platform::EnvironmentNoProxy();
  return ProxyChoice{std::move(http), std::move(https), ProxyHandOverGuard::HttpsEnabled};
}

namespace {

// How a load takes a registry file that does not parse (or a value that is no text).
enum class DamagedFile {
  // The requests that would take the stored settings fail: going around the proxy the user
  // chose is no way out.
  Fails,
  // The dialog opens to mend it: the module's settings stay, nothing is handed over.
  KeepsTheSettings,
};

// Reads the stored settings into the module's settings object, then hands them over. Under the
// module's lock.
void LoadLocked(DamagedFile damaged) {
  THaldenLIBInternetSettings& settings = SettingsLocked();
  platform::Registry registry;
  try {
    if (std::optional<std::string> text = ReadStoredText(registry)) {
      settings.SetasString(*text);
      platform::SecureWipe(*text);
    }
    ApplyLocked(settings, false);
  } catch (const platform::RegistryDamaged& fault) {
    if (damaged == DamagedFile::KeepsTheSettings || !HandOverPossible()) return;
    throw std::runtime_error(std::string(fault.what()) + " " + kOpenTheSettingsDialogText);
  } catch (const std::runtime_error&) {
    // A file that cannot be read at all: the dialog could not store over it either.
    if (damaged == DamagedFile::Fails && !HandOverPossible()) return;
    throw;
  }
}

}  // namespace

void LoadInternetSettings() {
  ModuleSettings& m = Module();
  std::lock_guard guard(m.mutex);
  LoadLocked(DamagedFile::Fails);
}

void LoadInternetSettingsForDialog() {
  ModuleSettings& m = Module();
  std::lock_guard guard(m.mutex);
  LoadLocked(DamagedFile::KeepsTheSettings);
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
