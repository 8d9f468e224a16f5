// The window loops the library runs (a modal window turning the host thread's loop until it is
// closed) register here while they run, so that the module's stop ends each of them: FinalizeDLL
// as Cancel does, and the export that showed the window returns; the process's exit too, except
// on the process's main thread, whose export never returns into a host that is exiting.
#pragma once

#include <chrono>
#include <functional>

namespace qerlin::ui {

// Registered for its lifetime. `end` asks the loop to end; it may run on any thread and must
// return at once (the loop ends on its own thread once its current turn is over).
class WindowLoopRegistration {
 public:
  explicit WindowLoopRegistration(std::function<void()> end);
  ~WindowLoopRegistration();
  WindowLoopRegistration(const WindowLoopRegistration&) = delete;
  WindowLoopRegistration& operator=(const WindowLoopRegistration&) = delete;

  // Called by the loop's thread once the loop has ended, before the window's export goes on.
  // While the process exits it never returns on the process's main thread (see HoldWindowLoops).
  void Ended();
};

// Ends every window loop that runs now (FinalizeDLL); none once HoldWindowLoops was called.
void EndWindowLoops();

// The process exits: every window loop ends its current turn. On the process's main thread it
// then keeps its thread for good (nobody can join main, and main returning would run the exit a
// second time); `resting` runs there before it rests. On any other host thread the window's
// export returns as Cancel does, so a host that joins that thread at exit ends. A loop that
// starts from now on ends at once. Returns once the loops of the other threads rest or are gone,
// or at `until`.
void HoldWindowLoops(std::chrono::steady_clock::time_point until, std::function<void()> resting);

}  // namespace qerlin::ui
