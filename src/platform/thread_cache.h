// Objects of one thread: made on its first use, freed when the thread ends.
#pragma once

namespace qerlin::platform {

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

}  // namespace qerlin::platform
