/*
 * Keeps one module-wide store of proxy credentials behind its own mutex, alongside a module
 * singleton guarded by a separate mutex. Every public member takes mutex_, and clearLocked expects
 * it to be held already. OnAuthorization copies the state under the lock, releases the lock while
 * the user is asked, then locks again and stores the answer only if the proxy did not change in
 * the meantime.
 */
#include "settings/http_auth.h"

#include "platform/immortal.h"
#include "platform/text/text.h"
#include "settings/login_prompt.h"

namespace qerlin::settings {

namespace {

std::mutex& ModuleMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<THTTPAuth>& ModuleInstance() {
  static platform::Immortal<std::shared_ptr<THTTPAuth>> instance;
  return *instance;
}

}  // namespace

// Runs when the last shared_ptr owner goes away, so no other thread can hold the lock.
THTTPAuth::~THTTPAuth() { clearLocked(); }

void THTTPAuth::clearLocked() {
  platform::SecureWipe(FLogin);
  platform::SecureWipe(FPassword);
}

std::string THTTPAuth::Serwer() const {
  std::lock_guard guard(mutex_);
  return FSerwer;
}

std::string THTTPAuth::Port() const {
  std::lock_guard guard(mutex_);
  return FPort;
}

void THTTPAuth::SetSerwer(const std::string& serwer) {
  std::lock_guard guard(mutex_);
  // Setting the same server again keeps the credentials.
  if (serwer == FSerwer) return;
  FSerwer = serwer;
  clearLocked();
}

void THTTPAuth::SetPort(const std::string& port) {
  std::lock_guard guard(mutex_);
  if (port == FPort) return;
  FPort = port;
  clearLocked();
}

void THTTPAuth::TakeProxy(const std::string& serwer, const std::string& port, std::string& userName,
                          std::string& password) {
  std::lock_guard guard(mutex_);
  // Credentials are handed out only when both server and port match.
  if (serwer == FSerwer && port == FPort) {
    userName = FLogin;
    password = FPassword;
    return;
  }
  FSerwer = serwer;
  FPort = port;
  clearLocked();
}

void THTTPAuth::OnAuthorization(platform::ProxyAuthentication& auth, bool& handled) {
  const std::shared_ptr<ILoginPrompt> prompt = GetLoginPrompt();
  if (!prompt) return;
  std::string serwer, port, login, password;
  {
    std::lock_guard guard(mutex_);
    serwer = FSerwer;
    port = FPort;
    login = FLogin;
    password = FPassword;
  }
  prompt->SetPromptText("Wpisz dane dostępu do serwera proxy: " + serwer + ":" + port);
  // Execute receives the stored values as defaults and writes the user's answer back into them.
  const bool confirmed = prompt->Execute(login, password);
  std::lock_guard guard(mutex_);
  // A declined prompt clears the store even if it now belongs to another proxy.
  if (!confirmed) {
    clearLocked();
  } else if (serwer == FSerwer && port == FPort) {
    // Stored only while the store still belongs to the proxy that was asked about.
    FLogin = login;
    FPassword = password;
    FAuthTime = std::chrono::system_clock::now();
  }
  // A confirmed answer still goes to this request when it could not be stored.
  if (confirmed) {
    auth.userName = login;
    auth.password = password;
    handled = true;
  }
  // Only the local copies are wiped; the stored ones are kept.
  platform::SecureWipe(login);
  platform::SecureWipe(password);
}

void THTTPAuth::OnStatus(platform::TransferStatus status) {
  if (status != platform::TransferStatus::Aborted) return;
  ClearCredentials();
}

void THTTPAuth::ClearCredentials() {
  std::lock_guard guard(mutex_);
  clearLocked();
}

std::string THTTPAuth::login() const {
  std::lock_guard guard(mutex_);
  return FLogin;
}

std::string THTTPAuth::password() const {
  std::lock_guard guard(mutex_);
  return FPassword;
}

std::chrono::system_clock::time_point THTTPAuth::AuthTime() const {
  std::lock_guard guard(mutex_);
  return FAuthTime;
}

std::shared_ptr<THTTPAuth> ModuleHTTPAuth() {
  std::lock_guard guard(ModuleMutex());
  return ModuleInstance();
}

std::shared_ptr<THTTPAuth> EnsureModuleHTTPAuth() {
  std::lock_guard guard(ModuleMutex());
  if (!ModuleInstance()) ModuleInstance() = std::make_shared<THTTPAuth>();
  return ModuleInstance();
}

void ReleaseModuleHTTPAuth() {
  // `released` is declared before the guard, so it is destroyed after the guard unlocks. The
  // THTTPAuth destructor, if this was the last owner, therefore runs outside ModuleMutex.
  std::shared_ptr<THTTPAuth> released;
  std::lock_guard guard(ModuleMutex());
  released.swap(ModuleInstance());
}

}  // namespace qerlin::settings
