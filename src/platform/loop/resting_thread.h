// The process's main thread must not go back to its host while the process exits on another
// thread: nobody can join it, and a main that returned would run the process's exit a second
// time. It rests here until the exit ends the process, as the platform's process exit leaves
// every thread but the exiting one. Other host threads return from their calls (a host may join
// them in its own exit handlers).
#pragma once

#include <unistd.h>

#include <chrono>
#include <thread>

namespace qerlin::platform {

[[noreturn]] inline void RestUntilTheProcessEnds() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// The thread that runs main: its thread id is the process id.
inline bool OnTheProcessMainThread() { return gettid() == getpid(); }

}  // namespace qerlin::platform
