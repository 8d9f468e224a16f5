// X11 calls of the GTK tests, kept apart: the X11 headers' macros (None, Status) clash with
// ordinary names.
#include "gtk_test_support.h"

// The X11 headers come last: their macros must not reach ours.
#include <gdk/gdkx.h>

namespace qerlin::test {

void DestroyXWindowFromOutside(unsigned long id) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XDestroyWindow(display, id);
  XFlush(display);
}

void IconifyXWindowFromOutside(unsigned long id) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // A window manager minimises a window by unmapping it; with none running, the unmap alone
  // tells GTK that the window is minimised.
  XUnmapWindow(display, id);
  XSync(display, False);
}

bool XWindowViewable(unsigned long id) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, id, &attributes) != 0 && attributes.map_state == IsViewable;
}

void PushXErrorTrap() { gdk_x11_display_error_trap_push(gdk_display_get_default()); }
void PopXErrorTrap() { gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default()); }

}  // namespace qerlin::test
