// Load and unload of the shared module.
#include "platform/library_init.h"
#include "submission/engine.h"

namespace {

__attribute__((constructor)) void QerlinModuleLoad() {
  qerlin::platform::EnsureLibrariesInitialised();
  qerlin::StartModule();
}

// With -z nodelete this runs at process exit; FinalizeDLL does its work once.
__attribute__((destructor)) void QerlinModuleUnload() { qerlin::FinalizeModule(); }

}  // namespace
