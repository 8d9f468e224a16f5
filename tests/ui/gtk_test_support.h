// Driving GTK windows from tests: the host thread's loop is turned until a condition holds (with
// a watchdog, never a sleep), and actions are scheduled to run from inside the loop, e.g. while
// a modal window waits.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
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

// Destroys the X window with that id behind GTK's back, as a session manager may do.
void DestroyXWindowFromOutside(unsigned long id);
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
