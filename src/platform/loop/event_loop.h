// The message pump that the host thread runs and that every wait of the library turns.
//
// Each thread has its own loop: the host thread's loop is the one current where an export is
// called (for the GLib backend: the thread-default main context, the global default on a
// program's main thread or on the thread that turns it now, and on any other host thread a
// context of that thread's own, which the library turns in its waits); a worker or status
// thread installs a private loop of its own with ThreadLoopScope, so its turns never run host
// work.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace qerlin::platform {

class LoopTimer {
 public:
  virtual ~LoopTimer() = default;  // also stops the timer; safe inside its own tick
  // Thread-safe: enables a repeating tick that runs on the loop's thread while it turns; the
  // first tick is one interval away. Starting a running timer changes nothing.
  virtual void start() = 0;
  // Thread-safe: no tick is dispatched after this returns (a tick already running finishes).
  virtual void stop() = 0;
};

// Posted work and timer ticks run only on the loop's own thread (the one that made it) and only
// while that thread turns the loop; a turn on any other thread runs none of them. Turns may
// nest (work that waits turns the loop again). Work and ticks should not throw: an exception
// is reported on stderr and goes no further.
class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // One non-blocking turn: handles at most one posted closure (GLib: one iteration of the
  // context, in which each ready source is dispatched at most once); true when something was
  // handled.
  virtual bool iterate() = 0;
  // One blocking turn: waits until an event is pending or `timeout` has passed, then
  // handles at most one. True when one was handled.
  virtual bool iterateBlocking(std::chrono::milliseconds timeout) = 0;
  // Thread-safe: queues `work` to run on the loop's thread during a later turn, in order.
  // Work still queued when the loop goes is dropped without running.
  virtual void post(std::function<void()> work) = 0;
  // Thread-safe: ends a blocking turn that is waiting now (or the next one) without work.
  virtual void wakeUp() = 0;
  // A timer of this loop, stopped until started. Thread-safe.
  virtual std::unique_ptr<LoopTimer> createTimer(std::chrono::milliseconds interval,
                                                 std::function<void()> tick) = 0;
  // Whether the calling thread is the loop's own thread.
  virtual bool isLoopThread() const = 0;
};

enum class LoopBackend { GLib, Std };

// Chooses the backend for loops made from now on (GLib by default). Tests of the engine pick
// Std so that ThreadSanitizer sees every hand-over.
void SetLoopBackend(LoopBackend backend);

// The calling thread's loop (made on first use). Shared so that posted work and timers can
// keep it alive from other threads.
std::shared_ptr<EventLoop> CurrentLoop();

// The host thread's loop: the loop current where the library was last entered from the host
// (an export that starts or waits for work records it). Workers post to it.
void SetHostLoop(std::shared_ptr<EventLoop> loop);
std::shared_ptr<EventLoop> HostLoop();

// Installs a private loop on the calling thread for its lifetime (worker and status threads).
class ThreadLoopScope {
 public:
  ThreadLoopScope();
  ~ThreadLoopScope();
  ThreadLoopScope(const ThreadLoopScope&) = delete;
  ThreadLoopScope& operator=(const ThreadLoopScope&) = delete;
  EventLoop& loop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qerlin::platform
