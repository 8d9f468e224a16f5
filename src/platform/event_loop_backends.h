// The two implementations of EventLoop (internal to the platform layer).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/event_loop.h"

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

// A per-thread object made on first use and freed when its thread ends. Once the thread has run
// its thread-local destructors, Get gives null for good: the main thread still turns loops in
// the module's exit path, after the C runtime destroyed its thread-local objects at exit.
template <typename T>
class ThreadCache {
 public:
  static T* Get() {
    if (object_ == nullptr && !reaped_) {
      object_ = new T();
      reaper_.Arm();
    }
    return object_;
  }

 private:
  struct Reaper {
    void Arm() {}
    ~Reaper() {
      delete object_;
      object_ = nullptr;
      reaped_ = true;
    }
  };
  // Plain values: nothing destroys them, so they can be read after the reaper ran.
  static inline thread_local T* object_ = nullptr;
  static inline thread_local bool reaped_ = false;
  static inline thread_local Reaper reaper_;
};

// Bounds a wait so that adding it to a clock reading cannot overflow (about a year).
inline std::chrono::milliseconds ClampWait(std::chrono::milliseconds wait) {
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365);
  if (wait.count() < 0) return std::chrono::milliseconds(0);
  return wait > kLongest ? kLongest : wait;
}

}  // namespace qerlin::platform
