#include "exports/boundary.h"

#include "credentials/last_error.h"
#include "engine/engine.h"
#include "engine/module_life.h"

namespace qerlin::exports {

void NoteFailure(const char* reason) noexcept {
  try {
    JPKSetLastError(-1, reason != nullptr ? reason : "Nieznany błąd.");
  } catch (...) {
    // Not even the text could be kept; the export's result still tells the host.
  }
}

bool EnterModule() noexcept {
  try {
    if (qerlin::EnterModule()) return true;
    NoteFailure("Biblioteka jest zamykana (FinalizeDLL); wywołanie nie zostało wykonane.");
    return false;
  } catch (const std::exception& e) {
    NoteFailure(e.what());
  } catch (...) {
    NoteFailure(nullptr);
  }
  return false;
}

void LeaveModule() noexcept { qerlin::LeaveModule(); }

}  // namespace qerlin::exports
