// Progress callbacks (and synchronous finish callbacks) of different sessions never overlap: one
// session's worker has the turn at a time. A turn is no lock of the library's: nothing but
// another session's callback waits for it, and a worker waits for it only until its session is
// stopped, so a callback that stalls delays no export and no FinalizeDLL.
#pragma once

#include <atomic>

namespace qerlin {

class CallbackTurn {
 public:
  // Waits for the turn until it is free (true) or `stop` is set (false, no turn taken). A stop
  // wakes the wait through WakeTurnWaiters.
  explicit CallbackTurn(const std::atomic<bool>& stop);
  ~CallbackTurn();
  CallbackTurn(const CallbackTurn&) = delete;
  CallbackTurn& operator=(const CallbackTurn&) = delete;

  bool taken() const { return taken_; }

 private:
  bool taken_ = false;
};

// Wakes the workers that wait for the turn, so a stopped one gives up its wait.
void WakeTurnWaiters();

}  // namespace qerlin
