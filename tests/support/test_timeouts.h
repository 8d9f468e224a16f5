// Time limits of the tests. Every deadline and watchdog of a test goes through Scaled(), so that
// slower builds (sanitizers) and busy machines raise them all with one factor: the build's own
// (QERLINUI_TEST_TIMEOUT_SCALE, set by CMake from the sanitizer) times the environment's
// QERLINUI_TEST_TIMEOUT_SCALE when that is set.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#ifndef QERLINUI_TEST_TIMEOUT_SCALE
#define QERLINUI_TEST_TIMEOUT_SCALE 1
#endif

namespace qerlin::test {

inline double TimeoutScale() {
  double scale = QERLINUI_TEST_TIMEOUT_SCALE;
  if (const char* extra = std::getenv("QERLINUI_TEST_TIMEOUT_SCALE")) {
    const double factor = std::strtod(extra, nullptr);
    if (factor >= 1.0) scale *= factor;
  }
  return scale;
}

template <class Rep, class Period>
std::chrono::milliseconds Scaled(std::chrono::duration<Rep, Period> limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(ms) * TimeoutScale()));
}

// Waits until `done` holds, looking every millisecond, for at most Scaled(limit). Returns
// whether it holds. For conditions no event announces; a wait for an event waits on the event.
template <class Rep, class Period>
bool EventuallyTrue(const std::function<bool()>& done, std::chrono::duration<Rep, Period> limit) {
  const auto deadline = std::chrono::steady_clock::now() + Scaled(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qerlin::test
