// The one rule of the C boundary: no exception crosses into the host. Every export runs its body
// through Boundary; a failure (std::bad_alloc, std::system_error from a thread start, anything
// thrown, std::exception or not) becomes the export's error result, with the last error -1 and
// the failure's text. Boundary also enters the module first: after FinalizeDLL the call meets a
// freshly started module (the next load); while FinalizeDLL runs, or once the process exits, the
// call does nothing and gives the error result, with the calling thread's last error saying so.
// An export writes each of its out-parameters (an empty text at least) before it enters. A
// thread's forced unwinding (pthread_exit in host code that a call runs, as an interpreter ends
// its threads) is no failure but the thread's end: it passes through.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <type_traits>
#include <utility>

#include "QerlinUI.h"

namespace qerlin::exports {

// A Boolean as the boundary's one byte.
inline QBool AsQBool(bool value) { return value ? QBool{1} : QBool{0}; }

// Sets the last error to -1 with `reason` (a fixed text when null); never throws.
void NoteFailure(const char* reason) noexcept;
// Whether a call may run now (see above; the last error says why not); never throws.
bool EnterModule() noexcept;
void LeaveModule() noexcept;

// One export call in the module, from entry to return: the next load's start-up waits for it.
class ModuleCall {
 public:
  ModuleCall() noexcept : entered_(EnterModule()) {}
  ~ModuleCall() {
    if (entered_) LeaveModule();
  }
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

// The rule without entering the module: FinalizeDLL's (a finalised module stays so) and
// JPKGetLastError's (the calling thread's error needs no module). The one place that catches.
template <typename Result, typename Body>
Result FinalizeBoundary(Result failure, Body&& body) {
  try {
    return body();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    NoteFailure(e.what());
  } catch (...) {
    NoteFailure(nullptr);
  }
  return failure;
}

template <typename Body>
void FinalizeBoundary(Body&& body) {
  static_assert(std::is_void_v<decltype(body())>);
  FinalizeBoundary(0, [&] {
    body();
    return 0;
  });
}

// The rule of every other export: the module entered first, then the same catch.
template <typename Result, typename Body>
Result Boundary(Result failure, Body&& body) {
  const ModuleCall call;
  if (!call.entered()) return failure;
  return FinalizeBoundary(failure, std::forward<Body>(body));
}

// For the exports without a result.
template <typename Body>
void Boundary(Body&& body) {
  const ModuleCall call;
  if (!call.entered()) return;
  FinalizeBoundary(std::forward<Body>(body));
}

}  // namespace qerlin::exports
