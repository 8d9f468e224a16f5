#include "ui/gtk/gtk_start.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace qerlin::ui::gtk {

namespace {

enum class GtkState { NotTried, Running, Unavailable };

struct StartState {
  std::mutex mutex;
  GtkState state = GtkState::NotTried;
  std::thread::id thread;
};

StartState& Start() {
  static StartState start;
  return start;
}

// GTK dispatches on the global default context: only a thread that turns it (its thread-default
// context is the global one) and can own it now (no other thread runs it) may start GTK.
bool MayRunGtkHere() {
  GMainContext* own = g_main_context_get_thread_default();
  return own == nullptr || own == g_main_context_default();
}

// A display named in the environment; without one no window is ever shown.
bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != 0) return true;
  }
  return false;
}

bool InitGtk() {
  if (gdk_display_get_default() != nullptr) return true;  // the host runs GTK already
  gtk_disable_setlocale();  // the host's locale stays as the host set it
  gdk_set_allowed_backends("x11,*");
  return gtk_init_check(nullptr, nullptr);
}

}  // namespace

bool EnsureGtk() {
  StartState& s = Start();
  std::lock_guard guard(s.mutex);
  switch (s.state) {
    case GtkState::Running:
      return s.thread == std::this_thread::get_id();
    case GtkState::Unavailable:
      return false;
    case GtkState::NotTried:
      break;
  }
  if (!MayRunGtkHere()) return false;
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return false;
  const bool running = InitGtk();
  g_main_context_release(context);
  if (!running) {
    s.state = GtkState::Unavailable;
    return false;
  }
  s.state = GtkState::Running;
  s.thread = std::this_thread::get_id();
  return true;
}

namespace {

// GTK's start as it stands, and whether GTK runs on the calling thread.
struct StartSeen {
  GtkState state;
  bool here;
};

StartSeen SeeStart() {
  StartState& s = Start();
  std::lock_guard guard(s.mutex);
  return {s.state, s.state == GtkState::Running && s.thread == std::this_thread::get_id()};
}

}  // namespace

WindowPlace PlaceOfWindows() {
  if (EnsureGtk()) return WindowPlace::Here;
  const GtkState state = SeeStart().state;
  if (state == GtkState::Running) return WindowPlace::Elsewhere;
  if (state == GtkState::Unavailable) return WindowPlace::Here;
  // GTK could not start here; the thread that turns the default context will start it, unless
  // there is no display to start it on.
  return DisplayNamed() ? WindowPlace::Elsewhere : WindowPlace::Here;
}

bool ServesWindowsHere() {
  const StartSeen seen = SeeStart();
  if (seen.state == GtkState::Running) return seen.here;
  return seen.state == GtkState::Unavailable || MayRunGtkHere();
}

}  // namespace qerlin::ui::gtk
