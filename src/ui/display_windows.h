// The library's windows on the host's display: installs the GTK backend of the windows and of
// the message boxes. GTK itself starts only when a window is first needed; without a display
// every window takes its headless branch.
#pragma once

namespace qerlin::ui {

void InstallDisplayWindows();

}  // namespace qerlin::ui
