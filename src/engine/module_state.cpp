#include "engine/module_state.h"

#include <utility>

#include "platform/text.h"

namespace qerlin {

namespace {

// Leaf locks: held for one access only, never across a callback or a request.
std::mutex& LastErrorMutex() {
  static std::mutex m;
  return m;
}
TLastErrorRec& GlobalLastError() {
  static TLastErrorRec e;
  return e;
}

std::mutex& ProxyMutex() {
  static std::mutex m;
  return m;
}
ProxyParams& ProxyRecord(bool https) {
  static ProxyParams http, secure;
  return https ? secure : http;
}

std::mutex& RaportDirMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& RaportDirValue() {
  static std::optional<std::string> dir;
  return dir;
}

std::mutex& SettingsHookMutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& SettingsHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

std::recursive_mutex& EngineLock() {
  static std::recursive_mutex lock;
  return lock;
}

void JPKSetLastError(int32_t code, const std::string& text) {
  JPKSetLastError(TLastErrorRec{code, text});
}

void JPKSetLastError(const TLastErrorRec& error) {
  std::lock_guard guard(LastErrorMutex());
  GlobalLastError() = error;
}

TLastErrorRec TakeGlobalLastError() {
  std::lock_guard guard(LastErrorMutex());
  return std::exchange(GlobalLastError(), TLastErrorRec{});
}

ProxyParams GetProxyParams(bool https) {
  std::lock_guard guard(ProxyMutex());
  return ProxyRecord(https);
}

void SetProxyParams(bool https, const std::string& user, const std::string& password,
                    const std::string& host, int32_t port) {
  std::lock_guard guard(ProxyMutex());
  ProxyParams& record = ProxyRecord(https);
  platform::SecureWipe(record.Password);
  record = ProxyParams{true, user, password, host, port};
}

std::optional<std::string> GetRaportDir() {
  std::lock_guard guard(RaportDirMutex());
  return RaportDirValue();
}

void SetRaportDir(std::optional<std::string> dir) {
  std::lock_guard guard(RaportDirMutex());
  RaportDirValue() = std::move(dir);
}

void SetLoadInternetSettingsProc(std::function<void()> proc) {
  std::lock_guard guard(SettingsHookMutex());
  SettingsHook() = std::move(proc);
}

void CallLoadInternetSettingsProc() {
  std::function<void()> hook;
  {
    std::lock_guard guard(SettingsHookMutex());
    hook = SettingsHook();
  }
  if (hook) hook();
}

std::string AddBackslash(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + '/';
}

}  // namespace qerlin
