#include "engine/module.h"

#include <atomic>

namespace qerlin {

namespace {

constexpr size_t kReferenceNumberCap = 10'000'000;

// Plain pointers: nothing registers an exit handler for them. The state of a load is replaced
// only when the next load begins; at process exit it stays where it is.
std::atomic<Module*> g_module{nullptr};
std::mutex g_moduleMutex;

}  // namespace

Module::Module() : referenceCap(kReferenceNumberCap) {}
Module::~Module() = default;

Module& TheModule() {
  if (Module* module = g_module.load(std::memory_order_acquire)) return *module;
  std::lock_guard guard(g_moduleMutex);
  if (Module* module = g_module.load(std::memory_order_acquire)) return *module;
  auto* module = new Module();
  g_module.store(module, std::memory_order_release);
  return *module;
}

void RenewModuleState() {
  std::unique_ptr<Module> previous;
  {
    std::lock_guard guard(g_moduleMutex);
    previous.reset(g_module.exchange(new Module(), std::memory_order_acq_rel));
  }
}

}  // namespace qerlin
