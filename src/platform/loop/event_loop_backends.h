// The two implementations of EventLoop (internal to the platform layer).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/loop/event_loop.h"
#include "platform/thread_cache.h"

namespace qerlin::platform {

// A loop of plain std:: primitives (engine tests under ThreadSanitizer), owned by the calling
// thread.
std::shared_ptr<EventLoop> MakeStdLoop();
// The GLib loop over the calling thread's thread-default main context, owned by the calling
// thread.
std::shared_ptr<EventLoop> ThreadDefaultGlibLoop();
// A new GLib context pushed as the calling thread's thread-default; `leave` pops it again and
// must run on the same thread.
std::shared_ptr<EventLoop> MakePrivateGlibLoop(std::function<void()>& leave);

// Runs posted work or a timer tick; an exception it throws is reported and stops here, so that
// none crosses the C frames of a GLib dispatch or ends a wait in the middle.
void RunLoopWork(const std::function<void()>& work) noexcept;

// Bounds a wait so that adding it to a clock reading cannot overflow (about a year).
inline std::chrono::milliseconds ClampWait(std::chrono::milliseconds wait) {
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365);
  if (wait.count() < 0) return std::chrono::milliseconds(0);
  return wait > kLongest ? kLongest : wait;
}

}  // namespace qerlin::platform
