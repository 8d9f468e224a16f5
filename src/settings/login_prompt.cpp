/*
 * Keeps one prompt factory under a mutex: setting replaces it, and getting copies it and calls the
 * copy, giving null while it is empty.
 */
#include "settings/login_prompt.h"

#include <mutex>

#include "platform/immortal.h"

namespace qerlin::settings {

namespace {

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}
LoginPromptFactory& Factory() {
  static platform::Immortal<LoginPromptFactory> factory;
  return *factory;
}

}  // namespace

void SetLoginPromptFactory(LoginPromptFactory factory) {
  std::lock_guard guard(FactoryMutex());
  Factory() = std::move(factory);
}

std::shared_ptr<ILoginPrompt> GetLoginPrompt() {
  LoginPromptFactory factory;
  {
    std::lock_guard guard(FactoryMutex());
    // Copied so that the factory runs after the lock is released and may itself call
    // SetLoginPromptFactory without deadlock.
    factory = Factory();
  }
  return factory ? factory() : nullptr;
}

}  // namespace qerlin::settings
