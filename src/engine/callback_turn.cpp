#include "engine/callback_turn.h"

#include <condition_variable>
#include <mutex>

#include "platform/immortal.h"

namespace qerlin {

namespace {

struct Turn {
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;
};

Turn& TheTurn() {
  static platform::Immortal<Turn> turn;
  return *turn;
}

}  // namespace

CallbackTurn::CallbackTurn(const std::atomic<bool>& stop) {
  Turn& turn = TheTurn();
  std::unique_lock guard(turn.mutex);
  turn.changed.wait(guard, [&] { return !turn.busy || stop.load(); });
  if (turn.busy) return;
  turn.busy = true;
  taken_ = true;
}

CallbackTurn::~CallbackTurn() {
  if (!taken_) return;
  Turn& turn = TheTurn();
  {
    std::lock_guard guard(turn.mutex);
    turn.busy = false;
  }
  turn.changed.notify_all();
}

void WakeTurnWaiters() {
  Turn& turn = TheTurn();
  {
    // Under the lock: a waiter between its check of the stop and its sleep is not missed.
    std::lock_guard guard(turn.mutex);
  }
  turn.changed.notify_all();
}

}  // namespace qerlin
