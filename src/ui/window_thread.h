// GTK allows one thread, so every window of the library lives on one: the thread that turns the
// program's global default context (the main thread of GTK, Qt and GLib hosts; in a host without
// a loop, the first thread that needed a window). Every window operation runs there: a call on
// another thread hands it over and waits, turning its own loop meanwhile.
#pragma once

#include <functional>

namespace qerlin::ui {

enum class WindowPlace {
  Here,       // the calling thread is the windows' thread (or windows are headless)
  Elsewhere,  // another thread serves the windows
};

// Where the windows live, as the display backend knows it: `place` for the calling thread,
// `servesHere` for a thread that turns the default context (may it run window work now?).
struct WindowThreadBackend {
  std::function<WindowPlace()> place;
  std::function<bool()> servesHere;
};
// Installs the display backend's answers; without them every window is made where it is asked
// for (headless).
void SetWindowThreadBackend(WindowThreadBackend backend);

enum class WindowWorkEnd {
  Done,       // ran on the windows' thread
  NotServed,  // that thread did not take it up within kWindowThreadBound: it never runs
  Stopped,    // the module's stop ended the wait (the work may still run there)
};

// Runs `work` on the windows' thread: at once when that is the calling thread, else handed over.
// The wait for the thread to take the work up is bounded; once taken, it lasts until the work
// ends (a window's modal run: until the user closes it) or the module stops. With
// `keepWhenNotServed` work not taken in time stays queued and runs whenever the thread serves
// (such work handed while earlier kept work is still overdue does not wait at all).
// The work must own what it uses (it may outlive the wait). No library lock may be held.
WindowWorkEnd OnWindowThread(std::function<void()> work, bool keepWhenNotServed = false);

// The last error of a call whose window fell back to its headless form because the windows'
// thread did not serve.
extern const char* const kWindowThreadNotServedText;

}  // namespace qerlin::ui
