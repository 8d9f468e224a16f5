#include "ui/window_loops.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/immortal.h"
#include "platform/loop/resting_thread.h"

namespace qerlin::ui {

namespace {

struct RunningLoop {
  const WindowLoopRegistration* registration;
  std::function<void()> end;
  std::thread::id thread;
};

struct RunningLoops {
  std::mutex mutex;
  std::vector<RunningLoop> loops;
  // Set at process exit: loops keep their threads.
  bool held = false;
  std::function<void()> resting;
  std::vector<std::thread::id> restingThreads;
  std::condition_variable rested;
};

RunningLoops& Running() {
  static platform::Immortal<RunningLoops> running;
  return *running;
}

// Whether every loop of a thread other than the caller's rests (its thread's innermost loop
// rests in its place: the loops below it never get their turn again).
bool OtherThreadsRest(const RunningLoops& running) {
  const std::thread::id self = std::this_thread::get_id();
  return std::all_of(running.loops.begin(), running.loops.end(), [&](const RunningLoop& loop) {
    return loop.thread == self ||
           std::find(running.restingThreads.begin(), running.restingThreads.end(), loop.thread) !=
               running.restingThreads.end();
  });
}

}  // namespace

WindowLoopRegistration::WindowLoopRegistration(std::function<void()> end) {
  RunningLoops& running = Running();
  std::lock_guard guard(running.mutex);
  // A loop that starts while the process exits never turns.
  if (running.held) end();
  running.loops.push_back({this, std::move(end), std::this_thread::get_id()});
}

WindowLoopRegistration::~WindowLoopRegistration() {
  RunningLoops& running = Running();
  std::lock_guard guard(running.mutex);
  std::erase_if(running.loops,
                [this](const RunningLoop& loop) { return loop.registration == this; });
  // The exit waits until the other threads' loops rest or are gone.
  if (running.held) running.rested.notify_all();
}

void WindowLoopRegistration::Ended() {
  RunningLoops& running = Running();
  std::unique_lock guard(running.mutex);
  if (!running.held) return;
  // A host thread other than main goes back to its host with the window's cancel (the host may
  // join it in its own exit handlers); the exit waits for its call to leave the module.
  if (!platform::OnTheProcessMainThread()) return;
  const std::function<void()> resting = running.resting;
  guard.unlock();
  if (resting) resting();
  guard.lock();
  running.restingThreads.push_back(std::this_thread::get_id());
  running.rested.notify_all();
  guard.unlock();
  // The exiting thread ends the process; this thread never goes back to the host.
  platform::RestUntilTheProcessEnds();
}

void EndWindowLoops() {
  RunningLoops& running = Running();
  std::lock_guard guard(running.mutex);
  if (running.held) return;
  for (const RunningLoop& loop : running.loops) loop.end();
}

void HoldWindowLoops(std::chrono::steady_clock::time_point until, std::function<void()> resting) {
  RunningLoops& running = Running();
  std::unique_lock guard(running.mutex);
  if (!running.held) {
    running.held = true;
    running.resting = std::move(resting);
    for (const RunningLoop& loop : running.loops) loop.end();
  }
  running.rested.wait_until(guard, until, [&] { return OtherThreadsRest(running); });
}

}  // namespace qerlin::ui
