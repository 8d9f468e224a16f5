// The parts of the window layer that speak X11: window ids, owners, placement and work areas.
// (Kept apart: the X11 headers define macros such as None that clash with ordinary names.)
// clang-format off
// The X11 headers come last: their macros must not reach ours.
#include <algorithm>

#include "ui/gtk/gtk_start.h"
#include "ui/gtk/widgets.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
// clang-format on

namespace qerlin::ui::gtk {

namespace {

// The X11 connection of GTK's display, or null when GTK does not run here or not on X11.
Display* XDisplayOfGtk() {
  if (!EnsureGtk()) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

// Errors of requests about foreign windows (an id that is gone) are caught, not fatal.
class X11ErrorTrap {
 public:
  X11ErrorTrap() : display_(gdk_display_get_default()) {
    gdk_x11_display_error_trap_push(display_);
  }
  ~X11ErrorTrap() {
    if (!popped_) gdk_x11_display_error_trap_pop_ignored(display_);
  }
  // Waits for the answers to the requests made; true when one of them failed.
  bool Failed() {
    popped_ = true;
    return gdk_x11_display_error_trap_pop(display_) != 0;
  }

 private:
  GdkDisplay* display_;
  bool popped_ = false;
};

Rect ToRect(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

WindowHandle SetWindowOwner(WindowHandle window, WindowHandle owner) {
  Display* x = XDisplayOfGtk();
  if (x == nullptr || window == 0) return 0;
  X11ErrorTrap trap;
  Window previous = 0;
  if (!XGetTransientForHint(x, window, &previous)) previous = 0;
  if (owner != 0) {
    XSetTransientForHint(x, window, owner);
  } else {
    XDeleteProperty(x, window, XInternAtom(x, "WM_TRANSIENT_FOR", False));
  }
  if (trap.Failed()) return 0;
  return previous;
}

WindowHandle GetWindowOwner(WindowHandle window) {
  Display* x = XDisplayOfGtk();
  if (x == nullptr || window == 0) return 0;
  X11ErrorTrap trap;
  Window owner = 0;
  if (!XGetTransientForHint(x, window, &owner)) owner = 0;
  if (trap.Failed()) return 0;
  return owner;
}

Rect WindowRect(WindowHandle window) {
  Display* x = XDisplayOfGtk();
  if (x == nullptr || window == 0) return {};
  X11ErrorTrap trap;
  XWindowAttributes attributes{};
  int left = 0, top = 0;
  Window child = 0;
  if (!XGetWindowAttributes(x, window, &attributes) ||
      !XTranslateCoordinates(x, window, attributes.root, 0, 0, &left, &top, &child))
    return {};
  if (trap.Failed()) return {};
  return {left, top, attributes.width, attributes.height};
}

void MonitorAt(int x, int y, Rect& monitor, Rect& workArea) {
  monitor = workArea = {};
  if (!EnsureGtk()) return;
  GdkMonitor* found = gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y);
  if (found == nullptr) return;
  GdkRectangle r;
  gdk_monitor_get_geometry(found, &r);
  monitor = ToRect(r);
  gdk_monitor_get_workarea(found, &r);
  workArea = ToRect(r);
}

WindowHandle Form::Handle() {
  gtk_widget_realize(widget());
  GdkWindow* window = gtk_widget_get_window(widget());
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return 0;
  return gdk_x11_window_get_xid(window);
}

void Form::SetOwner(WindowHandle owner) {
  owner_ = owner;
  if (const WindowHandle self = Handle()) SetWindowOwner(self, owner);
}

Rect Form::Bounds() {
  GdkWindow* window = gtk_widget_get_window(widget());
  if (window != nullptr && gtk_widget_get_mapped(widget())) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(window, &frame);
    return ToRect(frame);
  }
  int left = left_, top = top_;
  if (left < 0 && top < 0) gtk_window_get_position(GTK_WINDOW(widget()), &left, &top);
  int width = 0, height = 0;
  gtk_widget_get_preferred_width(widget(), nullptr, &width);
  gtk_widget_get_preferred_height(widget(), nullptr, &height);
  return {left, top, width, height + FrameHeight()};
}

int Form::FrameHeight() {
  GdkWindow* window = gtk_widget_get_window(widget());
  if (window == nullptr || !gtk_widget_get_mapped(widget())) return 0;
  GdkRectangle frame;
  gdk_window_get_frame_extents(window, &frame);
  return std::max(0, frame.height - gdk_window_get_height(window));
}

WorkArea Form::MonitorWorkArea() {
  GdkDisplay* display = gtk_widget_get_display(widget());
  GdkWindow* window = gtk_widget_get_window(widget());
  GdkMonitor* monitor = window != nullptr ? gdk_display_get_monitor_at_window(display, window)
                                          : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  return {r.y, r.height};
}

void Form::PlaceOver(WindowHandle parent) {
  SetOwner(parent);
  const Rect owner = WindowRect(parent);
  if (owner.width <= 0 || owner.height <= 0) return;
  Rect monitor, workArea;
  MonitorAt(owner.left + owner.width / 2, owner.top + owner.height / 2, monitor, workArea);
  const Rect placed = PlaceFormOverParent(Bounds(), owner, monitor, workArea);
  MoveTo(placed.left, placed.top);
  SetOwner(parent);
}

}  // namespace qerlin::ui::gtk
