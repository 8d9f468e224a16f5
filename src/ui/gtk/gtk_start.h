// GTK is started lazily, on the host thread, the first time a window is needed. Without a
// display (or called from a thread other than GTK's) every window path takes its headless
// branch, and no widget is ever made.
#pragma once

namespace qerlin::ui::gtk {

// Starts GTK on the calling thread the first time (the locale is left to the host, the X11
// backend preferred, since window handles are X11 ids); true when GTK runs and the calling
// thread is its thread. A failed start is not tried again.
bool EnsureGtk();

}  // namespace qerlin::ui::gtk
