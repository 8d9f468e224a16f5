// A host thread that must not go back to its host while the process exits on another thread
// rests here until the exit ends the process, as the platform's process exit leaves every thread
// but the exiting one: an export that returned would let the host run on (a main that returns
// runs the process's exit a second time).
#pragma once

#include <chrono>
#include <thread>

namespace qerlin::platform {

[[noreturn]] inline void RestUntilTheProcessEnds() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace qerlin::platform
