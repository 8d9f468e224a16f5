// Turning an event loop until a condition holds, for tests whose work ends on the loop's thread.
#pragma once

#include <chrono>

#include "platform/loop/event_loop.h"
#include "support/test_timeouts.h"

namespace qerlin::test {

// Turns `loop` until `done` holds or Scaled(limit) has passed; whether it holds.
template <typename Done, class Rep, class Period>
bool TurnUntil(platform::EventLoop& loop, Done done, std::chrono::duration<Rep, Period> limit) {
  const auto deadline = std::chrono::steady_clock::now() + Scaled(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop.iterateBlocking(std::chrono::milliseconds(10));
  }
  return true;
}
// The same with a bound generous for any wait that should end much sooner.
template <typename Done>
bool TurnUntil(platform::EventLoop& loop, Done done) {
  return TurnUntil(loop, done, std::chrono::seconds(20));
}

}  // namespace qerlin::test
