#include "credentials/last_error.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/immortal.h"
#include "platform/thread_cache.h"

namespace qerlin {

struct LastErrorSlot {
  std::mutex mutex;  // a leaf lock: a worker writes the slot of the thread it reports to
  TLastErrorRec error;
  uint64_t load = 0;  // the load of the module the error belongs to
};

namespace {

// Counts the module's fresh loads: an error of an earlier load reads as none.
std::atomic<uint64_t> g_load{0};

using OwnSlot = platform::ThreadCache<LastErrorTarget>;
thread_local const LastErrorTarget* t_route = nullptr;

// The slot of a thread past its thread-local destructors (the exit path).
const LastErrorTarget& LateSlot() {
  static platform::Immortal<LastErrorTarget> slot(std::make_shared<LastErrorSlot>());
  return *slot;
}

}  // namespace

LastErrorTarget CurrentLastErrorTarget() {
  if (t_route != nullptr) return *t_route;
  LastErrorTarget* own = OwnSlot::Get();
  if (own == nullptr) return LateSlot();
  if (!*own) *own = std::make_shared<LastErrorSlot>();
  return *own;
}

void JPKSetLastError(int32_t code, const std::string& text) {
  JPKSetLastError(TLastErrorRec{code, text});
}

void JPKSetLastError(const TLastErrorRec& error) {
  const LastErrorTarget slot = CurrentLastErrorTarget();
  std::lock_guard guard(slot->mutex);
  slot->error = error;
  slot->load = g_load.load();
}

TLastErrorRec TakeLastError() {
  const LastErrorTarget slot = CurrentLastErrorTarget();
  std::lock_guard guard(slot->mutex);
  TLastErrorRec error = std::exchange(slot->error, TLastErrorRec{});
  if (slot->load != g_load.load()) return {};
  return error;
}

void ForgetLastErrors() { g_load.fetch_add(1); }

LastErrorRoute::LastErrorRoute(LastErrorTarget target)
    : target_(std::move(target)), previous_(std::exchange(t_route, &target_)) {}

LastErrorRoute::~LastErrorRoute() { t_route = previous_; }

}  // namespace qerlin
