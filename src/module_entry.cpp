// Load and exit of the shared module.
//
// A load changes nothing in the host and does nothing that can fail: it only installs the
// module's start-up, which the first export call runs (the boundary turns its failure into that
// call's error, and the next call tries again). The start-up initialises the C libraries, then
// registers the module's exit path as an exit handler, after the C libraries' own: it runs
// before them and before anything the host registered before that call, whether the host
// called FinalizeDLL or not, and whether it leaves by exit(), by returning from main or after
// dlclose.
// The module is never unmapped (-z nodelete): after FinalizeDLL, a dlclose and dlopen give back
// the same image, and its first call starts the module afresh, as a new load.
#include <cstdlib>
#include <mutex>

#include "engine/engine.h"
#include "engine/module_life.h"
#include "engine/window_aware.h"
#include "engine/xml_validation.h"
#include "platform/libraries/library_init.h"
#include "platform/system_facts.h"
#include "ui/display_windows.h"
#include "xml/xml_layer.h"

namespace {

void QerlinModuleExit();

// The ordered start-up of a load, on its first call: the C libraries, the exit path (once per
// process), the engine's state, then the units that build on it.
void StartUnits() {
  qerlin::platform::EnsureLibrariesInitialised();
  static std::once_flag exitPath;
  std::call_once(exitPath, [] { std::atexit(QerlinModuleExit); });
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

__attribute__((constructor)) void QerlinModuleLoad() { qerlin::InstallModule(StartUnits); }

}  // namespace
