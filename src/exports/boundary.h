// The one rule of the C boundary: no exception crosses into the host. Every export runs its body
// through Boundary; a failure (std::bad_alloc, std::system_error from a thread start, anything
// thrown, std::exception or not) becomes the export's error result, with the last error -1 and
// the failure's text. Boundary also enters the module first: after FinalizeDLL the call meets a
// freshly started module (the next load); while FinalizeDLL runs, or once the process exits, the
// call does nothing and gives the error result.
#pragma once

#include <exception>
#include <type_traits>

#include "QerlinUI.h"

namespace qerlin::exports {

// A Boolean as the boundary's one byte.
inline QBool AsQBool(bool value) { return value ? QBool{1} : QBool{0}; }

// Sets the last error to -1 with `reason` (a fixed text when null); never throws.
void NoteFailure(const char* reason) noexcept;
// Whether a call may run now (see above); never throws.
bool EnterModule() noexcept;

template <typename Result, typename Body>
Result Boundary(Result failure, Body&& body) noexcept {
  if (!EnterModule()) return failure;
  try {
    return body();
  } catch (const std::exception& e) {
    NoteFailure(e.what());
  } catch (...) {
    NoteFailure(nullptr);
  }
  return failure;
}

// For the exports without a result.
template <typename Body>
void Boundary(Body&& body) noexcept {
  static_assert(std::is_void_v<decltype(body())>);
  if (!EnterModule()) return;
  try {
    body();
  } catch (const std::exception& e) {
    NoteFailure(e.what());
  } catch (...) {
    NoteFailure(nullptr);
  }
}

// FinalizeDLL's: the same rule, without entering the module (a finalised module stays so).
template <typename Body>
void FinalizeBoundary(Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    NoteFailure(e.what());
  } catch (...) {
    NoteFailure(nullptr);
  }
}

}  // namespace qerlin::exports
