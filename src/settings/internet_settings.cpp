/*
 * Reads the system proxy and stores or restores the connection settings. ReadSystemProxy uses the
 * registry key when it exists and the proxy environment variables otherwise. GetasString writes
 * the fields as CRLF-ended name=value lines and encodes them with EncodeStr as Base64. SetasString
 * reverses this: it decodes, splits into lines and reads each key, wiping every plain copy of the
 * password, and calls FOnChange once all fields are set.
 */
#include "settings/internet_settings.h"

#include <optional>
#include <vector>

#include "platform/files/registry.h"
#include "platform/net/environment_proxy.h"
#include "platform/text/string_codec.h"
#include "platform/text/text.h"

namespace qerlin::settings {

namespace {

THTTPAddress SystemProxyFromEnvironment() {
  const platform::EnvironmentProxy environment = platform::ReadEnvironmentProxy();
  THTTPAddress proxy;
  const platform::ProxyEndpoint& http = environment.http;
  const platform::ProxyEndpoint& https = environment.https;
  if (http.empty() && https.empty()) return proxy;
  proxy.FEnable = true;
  // One address serves both protocols when only one variable is set or both name the same host and
  // port. With only HTTPS set, the HTTPS endpoint fills the HTTP pair.
  const bool one =
      http.empty() || https.empty() || (http.host == https.host && http.port == https.port);
  const platform::ProxyEndpoint& first = http.empty() ? https : http;
  proxy.FAddressHTTP = first.host;
  proxy.FPortHTTP = first.port;
  proxy.FSameSettings = one;
  if (!one) {
    proxy.FAddressHTTPS = https.host;
    proxy.FPortHTTPS = https.port;
  }
  return proxy;
}

// The value of the first "name=value" line whose name is `key` (any case).
std::string ValueOf(const std::vector<std::string>& lines, std::string_view key) {
  // The first matching line wins. A line without '=' is skipped. The value keeps any later '=',
  // because the split is at the first one.
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos &&
        platform::EqualsIgnoreAsciiCase(std::string_view(line).substr(0, eq), key))
      return line.substr(eq + 1);
  }
  return {};
}

void WipeLines(std::vector<std::string>& lines) {
  for (std::string& line : lines) platform::SecureWipe(line);
}

}  // namespace

THTTPAddress ReadSystemProxy() {
  const platform::Registry registry;
  bool stored = false;
  try {
    // A damaged registry is treated as having no key, so the environment is used instead.
    stored = registry.keyExists(kSystemProxyKey);
  } catch (const platform::RegistryDamaged&) {
    // A damaged file holds no key, as the proxy-settings dialog reads it.
  }
  if (!stored) return SystemProxyFromEnvironment();
  THTTPAddress proxy;
  // Any ProxyEnable other than 1 gives an empty HTTP pair with FSameSettings true and FEnable
  // false.
  if (registry.readInteger(kSystemProxyKey, "ProxyEnable") == 1) {
    proxy.SetAsString(registry.readString(kSystemProxyKey, "ProxyServer").value_or(""));
    proxy.FEnable = true;
  } else {
    proxy.SetAsString("");
  }
  return proxy;
}

THaldenLIBInternetSettings::~THaldenLIBInternetSettings() { platform::SecureWipe(FPassword); }

THTTPAddress THaldenLIBInternetSettings::GetProxy() const {
  THTTPAddress proxy = FProxy;
  // FEnable shows whether the user's proxy is used, not the flag stored with the address.
  proxy.FEnable = UseUserProxy();
  return proxy;
}

THTTPAddress THaldenLIBInternetSettings::GetSysProxy() const { return ReadSystemProxy(); }

bool THaldenLIBInternetSettings::IsSysProxy() const {
  // The system proxy is read again on every call.
  return !FIgnoreProxy && !UseUserProxy() && GetSysProxy().FEnable;
}

std::string THaldenLIBInternetSettings::GetasString() const {
  std::string text = "WSDLLocation=" + FWSDLLocation + "\r\n" +  //
                     "WSDLService=" + FWSDLService + "\r\n" +    //
                     "WSDLPort=" + FWSDLPort + "\r\n" +          //
                     "Proxy=" + FProxy.AsString() + "\r\n" +     //
                     "UserName=" + FUserName + "\r\n" +          //
                     "Password=" + FPassword + "\r\n";
  // The flags are written only when they are true; a missing line reads back as false.
  if (FUseUserProxy) text += "UseUserProxy=1\r\n";
  if (FIgnoreProxy) text += "IgnoreProxy=1\r\n";
  std::string encoded = platform::EncodeStr(text, false);
  // The plain text holds the password, so it is wiped once the encoded form exists.
  platform::SecureWipe(text);
  return encoded;
}

void THaldenLIBInternetSettings::SetasString(std::string_view text) {
  std::vector<std::string> lines;
  try {
    // Any failure to decode leaves `lines` empty, so every field below is reset to empty and both
    // flags to false.
    std::string decoded = platform::DecodeStr(text, false);
    lines = platform::SplitLines(decoded);
    platform::SecureWipe(decoded);
  } catch (const std::exception&) {
    lines.clear();  // a damaged stored value reads as empty settings
  }
  FWSDLLocation = ValueOf(lines, "WSDLLocation");
  FWSDLService = ValueOf(lines, "WSDLService");
  FWSDLPort = ValueOf(lines, "WSDLPort");
  FProxy.SetAsString(ValueOf(lines, "Proxy"));
  FUserName = ValueOf(lines, "UserName");
  // The old password is overwritten before the new value replaces it.
  platform::SecureWipe(FPassword);
  FPassword = ValueOf(lines, "Password");
  FUseUserProxy = ValueOf(lines, "UseUserProxy") == "1";
  FIgnoreProxy = ValueOf(lines, "IgnoreProxy") == "1";
  WipeLines(lines);
  // Listeners are called only after every field holds its new value.
  if (FOnChange) FOnChange(*this);
}

}  // namespace qerlin::settings
