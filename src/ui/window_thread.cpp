#include "ui/window_thread.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/immortal.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/hand_over.h"
#include "platform/loop/stop_path.h"
#include "ui/window_loops.h"

namespace qerlin::ui {

namespace {

// How long the windows' thread has to take a window's work up: a host whose main thread has
// not turned its loop for this long is not running one.
constexpr std::chrono::seconds kWindowThreadBound{5};

struct Backend {
  std::mutex mutex;
  WindowThreadBackend backend;
};

Backend& Installed() {
  static platform::Immortal<Backend> backend;
  return *backend;
}

WindowPlace PlaceOfWindows() {
  std::function<WindowPlace()> place;
  {
    std::lock_guard guard(Installed().mutex);
    place = Installed().backend.place;
  }
  return place ? place() : WindowPlace::Here;
}

}  // namespace

const char* const kWindowThreadNotServedText =
    "Okno nie zostało pokazane: wątek, na którym działają okna biblioteki (główny wątek "
    "programu), nie obsłużył swojej pętli zdarzeń w ciągu 5 s. Program wywołujący okna z innych "
    "wątków musi obsługiwać pętlę zdarzeń głównego wątku (GLib, GTK, Qt).";

void SetWindowThreadBackend(WindowThreadBackend backend) {
  platform::SetDefaultContextServer(backend.servesHere);
  std::lock_guard guard(Installed().mutex);
  Installed().backend = std::move(backend);
}

WindowWorkEnd OnWindowThread(std::function<void()> work, bool keepWhenNotServed) {
  if (PlaceOfWindows() == WindowPlace::Here) {
    work();
    return WindowWorkEnd::Done;
  }
  // The module's stop ends this wait as it ends a window's own loop.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  const std::shared_ptr<platform::EventLoop> loop = platform::CurrentLoop();
  WindowLoopRegistration registration([stopped, loop] {
    stopped->store(true);
    loop->wakeUp();
  });
  // What the work throws comes back to this thread, as if the work had run here.
  auto error = std::make_shared<std::exception_ptr>();
  auto caught = [work = std::move(work), error] {
    try {
      work();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      *error = std::current_exception();
    }
  };
  platform::HandOverWait wait;
  wait.pickup = kWindowThreadBound;
  wait.ended = [&stopped] { return stopped->load() || platform::CurrentWorkStopped(); };
  wait.keepWhenNotServed = keepWhenNotServed;
  const platform::HandOverEnd end = platform::HandOverToDefaultContext(std::move(caught), wait);
  registration.Ended();
  switch (end) {
    case platform::HandOverEnd::Done:
      if (*error) std::rethrow_exception(*error);
      return WindowWorkEnd::Done;
    case platform::HandOverEnd::NotServed:
      return WindowWorkEnd::NotServed;
    case platform::HandOverEnd::Ended:
      break;
  }
  return WindowWorkEnd::Stopped;
}

}  // namespace qerlin::ui
