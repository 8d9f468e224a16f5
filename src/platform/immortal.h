// Storage for state that lives as long as the process: made on first use and never destroyed by
// the C runtime. A function-local static with a destructor is torn down by the exit handlers in
// an order of their own, while the module's exit path, or a thread still at work, may need it;
// the module resets what it must reset itself (FinalizeDLL, the next load) instead.
//
//   State& TheState() {
//     static platform::Immortal<State> state;
//     return *state;
//   }
#pragma once

#include <new>
#include <utility>

namespace qerlin::platform {

template <typename T>
class Immortal {
 public:
  template <typename... Args>
  explicit Immortal(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  // Trivially destructible on purpose: no exit handler is registered for it.
  ~Immortal() = default;
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T& operator*() { return *get(); }
  T* operator->() { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace qerlin::platform
