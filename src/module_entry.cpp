// Load and unload of the shared module.
#include "platform/library_init.h"

namespace {

__attribute__((constructor)) void QerlinModuleLoad() {
  qerlin::platform::EnsureLibrariesInitialised();
}

}  // namespace
