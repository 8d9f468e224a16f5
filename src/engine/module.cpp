#include "engine/module.h"

#include <atomic>
#include <utility>
#include <vector>

#include "engine/session.h"
#include "engine/status_thread.h"
#include "platform/immortal.h"

namespace qerlin {

namespace {

constexpr size_t kReferenceNumberCap = 10'000'000;

// The state of the current load. Nothing registers an exit handler for it: it is replaced only
// when the next load begins, and at process exit it stays where it is. A session's worker holds
// the state of its load (ModuleHold) for as long as it runs, so a worker that outlives the stop
// path's bound never finds its state gone.
struct CurrentState {
  std::mutex mutex;
  std::shared_ptr<Module> module;
  // States kept for calls of other threads that were still inside when the next load began.
  std::vector<std::shared_ptr<Module>> keptForLateCalls;
};

CurrentState& Current() {
  static platform::Immortal<CurrentState> state;
  return *state;
}

// The fast path of TheModule: the current state, or null before the first.
std::atomic<Module*> g_module{nullptr};
// The state that the calling thread holds (a session's worker): its load's, whichever is current.
thread_local Module* t_heldModule = nullptr;
thread_local const std::shared_ptr<Module>* t_heldShared = nullptr;

}  // namespace

Module::Module()
    : referenceCap(kReferenceNumberCap), statusQuestions(std::make_shared<StatusQuestionList>()) {}
Module::~Module() = default;

Module& TheModule() {
  if (t_heldModule != nullptr) return *t_heldModule;
  if (Module* module = g_module.load(std::memory_order_acquire)) return *module;
  return *CurrentModule();
}

std::shared_ptr<Module> CurrentModule() {
  CurrentState& current = Current();
  std::lock_guard guard(current.mutex);
  if (!current.module) {
    current.module = std::make_shared<Module>();
    g_module.store(current.module.get(), std::memory_order_release);
  }
  return current.module;
}

void RenewModuleState() {
  std::shared_ptr<Module> previous;
  CurrentState& current = Current();
  std::lock_guard guard(current.mutex);
  previous = std::exchange(current.module, std::make_shared<Module>());
  g_module.store(current.module.get(), std::memory_order_release);
  // `previous` goes here unless a late worker still holds it.
}

void KeepModuleStateForLateCalls() {
  CurrentState& current = Current();
  std::lock_guard guard(current.mutex);
  if (current.module) current.keptForLateCalls.push_back(current.module);
}

std::shared_ptr<Module> ThisLoadsModule() {
  if (t_heldShared != nullptr) return *t_heldShared;
  return CurrentModule();
}

ModuleHold::ModuleHold(std::shared_ptr<Module> module)
    : held_(std::move(module)), outer_(t_heldModule), outerShared_(t_heldShared) {
  t_heldModule = held_.get();
  t_heldShared = &held_;
}

ModuleHold::~ModuleHold() {
  t_heldModule = outer_;
  t_heldShared = outerShared_;
}

}  // namespace qerlin
