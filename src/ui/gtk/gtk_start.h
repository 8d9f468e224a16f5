// GTK is started lazily, on the host thread, the first time a window is needed. Without a
// display (or called from a thread other than GTK's) every window path takes its headless
// branch, and no widget is ever made.
#pragma once

#include "ui/window_thread.h"

namespace qerlin::ui::gtk {

// Starts GTK on the calling thread the first time (the locale is left to the host, the X11
// backend preferred, since window handles are X11 ids); true when GTK runs and the calling
// thread is its thread. A failed start is not tried again.
bool EnsureGtk();

// Where the calling thread's window work runs: here when GTK runs (or starts now) on this
// thread, or when no window can be shown at all (headless); elsewhere when GTK runs on another
// thread, or would start on the thread that turns the default context, which this one cannot.
WindowPlace PlaceOfWindows();
// Whether the calling thread, turning the default context, may run window work now: GTK's
// thread, or before GTK ran, a thread that may start it.
bool ServesWindowsHere();

}  // namespace qerlin::ui::gtk
