// Load and unload of the shared module.
#include "engine/engine.h"
#include "engine/window_aware.h"
#include "engine/xml_validation.h"
#include "platform/library_init.h"
#include "ui/display_windows.h"
#include "xml/xml_layer.h"

namespace {

__attribute__((constructor)) void QerlinModuleLoad() {
  qerlin::platform::EnsureLibrariesInitialised();
  qerlin::StartModule();
  qerlin::StartXmlValidateUnit();
  qerlin::StartWindowAwareUnit();
  // The windows go to the host's display when it has one (GTK starts on first need).
  qerlin::ui::InstallDisplayWindows();
}

// With -z nodelete this runs at process exit; FinalizeDLL does its work once.
__attribute__((destructor)) void QerlinModuleUnload() {
  qerlin::FinalizeModule();
  qerlin::ReleaseWindows();
  // The XML layer's own unload: its keep user goes (FinalizeDLL may not have run) and its
  // folders are forgotten.
  qerlin::xml::FinalizeXmlUnit();
}

}  // namespace
