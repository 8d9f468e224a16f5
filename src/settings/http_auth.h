// The module-wide store of proxy credentials that the clients of CreateHTTP share: the proxy
// they were given for, and the login and password the user gave at the last prompt. Every
// member is safe to use from any thread; no lock is held while the user is asked.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/download_client.h"

namespace qerlin::settings {

class THTTPAuth {
 public:
  ~THTTPAuth();

  std::string Serwer() const;
  std::string Port() const;
  // Storing a value other than the current one forgets the login and password.
  void SetSerwer(const std::string& serwer);
  void SetPort(const std::string& port);

  // In one step: when the stored credentials belong to `serwer` and `port`, copies them into
  // `userName` and `password`; then stores `serwer` and `port` as the setters do. Credentials
  // typed for one proxy are never offered to another.
  void TakeProxy(const std::string& serwer, const std::string& port, std::string& userName,
                 std::string& password);

  // A proxy asked for authentication: asks the installed login prompt (none: nothing happens)
  // with the text "Wpisz dane dostępu do serwera proxy: <serwer>:<port>". Confirmed: the answer
  // is stored, AuthTime set, `auth` filled in and `handled` set. Declined: the stored login and
  // password are forgotten.
  void OnAuthorization(platform::ProxyAuthentication& auth, bool& handled);
  // An aborted transfer forgets the login and password; other states change nothing.
  void OnStatus(platform::TransferStatus status);
  void ClearCredentials();

  std::string login() const;
  std::string password() const;
  // When the user last confirmed a prompt (the epoch: never).
  std::chrono::system_clock::time_point AuthTime() const;

 private:
  void clearLocked();

  mutable std::mutex mutex_;
  std::string FPort;
  std::string FSerwer;
  std::chrono::system_clock::time_point FAuthTime{};
  std::string FLogin;
  std::string FPassword;
};

// The module's instance; null until CreateHTTP first needed it.
std::shared_ptr<THTTPAuth> ModuleHTTPAuth();
// The module's instance, made now when there is none.
std::shared_ptr<THTTPAuth> EnsureModuleHTTPAuth();
// Drops the module's instance (and with it the proxy credentials it kept). Which schemes
// proxies asked for stays known: a new load answers them as the last one did.
void ReleaseModuleHTTPAuth();

}  // namespace qerlin::settings
