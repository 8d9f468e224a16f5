// The library's connection settings: no proxy, the system's proxy or a proxy of the user's own,
// with proxy credentials and three web-service location fields, and their stored text form.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "settings/http_address.h"

namespace qerlin::settings {

// Where the system proxy is kept in the registry file (values ProxyEnable and ProxyServer).
inline constexpr const char* kSystemProxyKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The system proxy read now: from the registry file when it holds the Internet Settings key
// (enabled only when ProxyEnable reads as 1; ProxyServer is an address text), else from the
// environment (http_proxy and https_proxy; one proxy named alone, or both the same, serves
// both). Throws std::runtime_error when the registry file cannot be read or ProxyEnable is no
// integer.
THTTPAddress ReadSystemProxy();

class THaldenLIBInternetSettings {
 public:
  THaldenLIBInternetSettings() = default;
  THaldenLIBInternetSettings(const THaldenLIBInternetSettings&) = default;
  THaldenLIBInternetSettings& operator=(const THaldenLIBInternetSettings&) = default;
  ~THaldenLIBInternetSettings();  // overwrites the password in memory

  std::string FWSDLLocation;
  std::string FWSDLService;
  std::string FWSDLPort;
  THTTPAddress FProxy;  // the user's own proxy
  std::string FUserName;
  std::string FPassword;
  bool FUseUserProxy = false;
  bool FIgnoreProxy = false;  // no proxy at all; wins over everything else
  // Called after the text form was loaded.
  std::function<void(THaldenLIBInternetSettings&)> FOnChange;

  // The user's own proxy is in force: chosen and not overruled by "no proxy".
  bool UseUserProxy() const { return FUseUserProxy && !FIgnoreProxy; }
  // A copy of the own proxy with FEnable := UseUserProxy().
  THTTPAddress GetProxy() const;
  // The system proxy read now (ReadSystemProxy).
  THTTPAddress GetSysProxy() const;
  // Neither "no proxy" nor the own proxy, and the system proxy read now is enabled.
  bool IsSysProxy() const;

  // The text form: the lines WSDLLocation, WSDLService, WSDLPort, Proxy (address text),
  // UserName, Password, then UseUserProxy=1 and IgnoreProxy=1 when those fields are set, each
  // ended by CR LF, through EncodeStr as Base64 (UTF-16LE in one zlib stream).
  std::string GetasString() const;
  // Loads the text form; a value that cannot be decoded reads as no lines, which leaves every
  // field empty (the own proxy's HTTPS pair excepted) and both flags false. Calls FOnChange.
  void SetasString(std::string_view text);
};

}  // namespace qerlin::settings
