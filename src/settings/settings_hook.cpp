/*
 * Holds one replaceable callback behind a mutex: SetLoadInternetSettingsProc swaps it in, and
 * CallLoadInternetSettingsProc runs it.
 */
#include "settings/settings_hook.h"

#include <mutex>
#include <utility>

#include "platform/immortal.h"

namespace qerlin {

namespace {

std::mutex& SettingsHookMutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& SettingsHook() {
  static platform::Immortal<std::function<void()>> hook;
  return *hook;
}

}  // namespace

void SetLoadInternetSettingsProc(std::function<void()> proc) {
  std::lock_guard guard(SettingsHookMutex());
  SettingsHook() = std::move(proc);
}

void CallLoadInternetSettingsProc() {
  std::function<void()> hook;
  {
    std::lock_guard guard(SettingsHookMutex());
    // The hook is copied under the lock and run after the lock is released, so a hook that sets a
    // new hook does not deadlock on this non-recursive mutex.
    hook = SettingsHook();
  }
  if (hook) hook();
}

}  // namespace qerlin
