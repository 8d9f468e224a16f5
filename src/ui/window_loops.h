// The window loops the library runs (a modal window turning the host thread's loop until it is
// closed) register here while they run, so that the module's stop (FinalizeDLL, process exit)
// ends each of them as Cancel does and the export that showed the window returns.
#pragma once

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
};

// Ends every window loop that runs now.
void EndWindowLoops();

}  // namespace qerlin::ui
