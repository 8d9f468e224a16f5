// Load and exit of the shared module.
//
// The module is never unmapped (-z nodelete): after FinalizeDLL, a dlclose and dlopen give back
// the same image, and its first call starts the module afresh, as a new load. Its exit path is
// an exit handler registered at load, after the C libraries' own: it runs before them and before
// anything the host registered earlier, whether the host called FinalizeDLL or not, and whether
// it leaves by exit(), by returning from main or after dlclose.
#include <cstdlib>

#include "engine/engine.h"
#include "engine/window_aware.h"
#include "engine/xml_validation.h"
#include "platform/libraries/library_init.h"
#include "platform/system_facts.h"
#include "ui/display_windows.h"
#include "xml/xml_layer.h"

namespace {

// The ordered start-up of a load: the engine's state first, then the units that build on it.
void StartUnits() {
  qerlin::StartModule();
  qerlin::StartXmlValidateUnit();
  qerlin::StartWindowAwareUnit();
  // The windows go to the host's display when it has one (GTK starts on first need).
  qerlin::ui::InstallDisplayWindows();
}

// At process exit, FinalizeDLL called or not; then the XML layer's own end: its keep user goes
// and its folders are forgotten (its state is never destroyed, so this is safe this late), and
// a temporary folder made in place of a refused one goes.
void QerlinModuleExit() {
  qerlin::ExitModule();
  qerlin::xml::FinalizeXmlUnit();
  qerlin::platform::RemoveFreshPrivateTempDir();
}

__attribute__((constructor)) void QerlinModuleLoad() {
  qerlin::platform::EnsureLibrariesInitialised();
  qerlin::InstallModule(StartUnits);
  std::atexit(QerlinModuleExit);
}

}  // namespace
