// Driving GTK windows from tests: the host thread's loop is turned until a condition holds (with
// a watchdog, never a sleep), and actions are scheduled to run from inside the loop, e.g. while
// a modal window waits.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "support/test_timeouts.h"
#include "ui/gtk/gtk_start.h"

namespace qerlin::test {

// Skips without a display; a display that is named but unusable is a failure.
#define QERLIN_REQUIRE_DISPLAY()                                                        \
  do {                                                                                  \
    const char* display = std::getenv("DISPLAY");                                       \
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";           \
    ASSERT_TRUE(::qerlin::ui::gtk::EnsureGtk()) << "GTK does not start on " << display; \
  } while (0)

// Turns the default context until `done` holds or Scaled(timeout) passes; true when it holds.
inline bool TurnUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  bool expired = false;
  const guint watchdog = g_timeout_add(
      static_cast<guint>(Scaled(timeout).count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(watchdog);
  return done();
}

// Handles everything that is pending now.
inline void Settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs `action` once from the default context's next turn. The source's id, for removing it
// while it has not run.
inline guint Later(std::function<void()> action) {
  auto* held = new std::function<void()>(std::move(action));
  return g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Queues an event of the default seat's keyboard for GDK, as if it had come from the X server.
inline void PutKeyboardEvent(GdkEvent* event) {
  GdkDisplay* display = gdk_window_get_display(event->any.window);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gdk_display_put_event(display, event);
  gdk_event_free(event);
}

// Presses and releases a key in a shown window as the keyboard does, and turns the loop until the
// window has handled both. The events never pass the X server, whose keyboard focus the tests
// sharing one display take from each other: they go through GDK's queue to the window, which
// hands them to its focused control as any key. A window takes keys as the keyboard's only while
// it is active (Tab moves nothing in one that is not), so one that is not is told first that it
// has the keyboard focus, as the X server tells it when it gets it. False when the keys were not
// handled in time.
inline bool SendKey(GtkWidget* window, guint keyval) {
  GdkWindow* target = gtk_widget_get_window(window);
  if (target == nullptr || !gtk_widget_get_mapped(window)) return false;
  if (!gtk_window_is_active(GTK_WINDOW(window))) {
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    focus->focus_change.window = GDK_WINDOW(g_object_ref(target));
    focus->focus_change.in = TRUE;
    PutKeyboardEvent(focus);
    if (!TurnUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)) != FALSE; })) return false;
  }
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(target)),
                                         keyval, &keys, &count) ||
      count == 0)
    return false;
  int handled = 0;
  // "event" comes first for every event the window gets, before a handler may end its emission.
  const gulong watch = g_signal_connect(
      window, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, int* seen) -> gboolean {
        if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) ++*seen;
        return FALSE;
      }),
      &handled);
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    PutKeyboardEvent(event);
  }
  g_free(keys);
  // The events wait while GDK holds its queue for a frame: the loop turns until they are out.
  const bool delivered = TurnUntil([&] { return handled == 2; });
  g_signal_handler_disconnect(window, watch);
  return delivered;
}

// The functions the window manager is asked to offer (the Motif hints' functions field).
inline std::optional<long> WmFunctions(GtkWidget* window) {
  GdkAtom type;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(gtk_widget_get_window(window), gdk_atom_intern("_MOTIF_WM_HINTS", FALSE),
                        GDK_NONE, 0, 5, FALSE, &type, &format, &length, &data))
    return std::nullopt;
  const long* hints = reinterpret_cast<const long*>(data);
  std::optional<long> functions;
  if (format == 32 && length >= static_cast<gint>(2 * sizeof(long)) && (hints[0] & 1))
    functions = hints[1];
  g_free(data);
  return functions;
}

// Destroys the X window with that id behind GTK's back, as a session manager may do.
void DestroyXWindowFromOutside(unsigned long id);
// Unmaps the top-level X window with that id as a window manager does when it minimises it.
void IconifyXWindowFromOutside(unsigned long id);
// Whether the X window with that id is mapped and viewable now (asked of the X server).
bool XWindowViewable(unsigned long id);
// X errors met between the two are ignored (GTK's requests about a window destroyed from outside
// may still be on their way).
void PushXErrorTrap();
void PopXErrorTrap();

// A top-level window of the process with that widget name, or null.
inline GtkWidget* FindToplevel(const std::string& name) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w; w = w->next)
    if (name == gtk_widget_get_name(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  g_list_free(windows);
  return found;
}

}  // namespace qerlin::test
