// Objects of one thread: made on its first use, handed on (by default freed) when the thread
// ends.
#pragma once

#include <memory>

namespace qerlin::platform {

// What becomes of a thread's object when the thread ends: it is freed.
template <typename T>
struct FreeAtThreadEnd {
  static void Retire(std::unique_ptr<T>) noexcept {}
};

// A per-thread object made on first use. When its thread ends, `AtThreadEnd::Retire` takes it
// (noexcept; the default frees it, a cache whose objects outlive the thread keeps them). Once
// the thread has run its thread-local destructors, Get gives null for good: the main thread
// still turns loops in the module's exit path, after the C runtime destroyed its thread-local
// objects at exit.
template <typename T, typename AtThreadEnd = FreeAtThreadEnd<T>>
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
      std::unique_ptr<T> object(object_);
      object_ = nullptr;
      reaped_ = true;
      AtThreadEnd::Retire(std::move(object));
    }
  };
  // Plain values: nothing destroys them, so they can be read after the reaper ran.
  static inline thread_local T* object_ = nullptr;
  static inline thread_local bool reaped_ = false;
  static inline thread_local Reaper reaper_;
};

}  // namespace qerlin::platform
