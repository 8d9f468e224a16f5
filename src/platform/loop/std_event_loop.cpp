/*
 * Implements an event loop on the standard library. Posted work goes into a FIFO queue, timers
 * live as shared state in a list, and all of it is guarded by one mutex. A condition variable
 * wakes a waiting turn on post, wakeUp and timer start. Each turn runs at most one item, queued
 * work before the earliest due timer, and only on the thread that constructed the loop. StdTimer
 * handles reach the loop through a weak pointer, so a handle that outlives its loop does nothing,
 * and destroying a handle takes its state out of the list.
 */
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/loop/event_loop_backends.h"

namespace qerlin::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A timer as the loop sees it; `active` and `due` are guarded by the loop's mutex, `tick` never
// changes after creation.
struct StdTimerState {
  std::chrono::milliseconds interval{};
  std::function<void()> tick;
  bool active = false;
  Clock::time_point due;
};

class StdLoop final : public EventLoop, public std::enable_shared_from_this<StdLoop> {
 public:
  bool iterate() override { return turn(std::chrono::milliseconds(0)); }
  bool iterateBlocking(std::chrono::milliseconds timeout) override {
    return turn(ClampWait(timeout));
  }

  void post(std::function<void()> work) override {
    {
      std::lock_guard guard(mutex_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }

  void wakeUp() override {
    {
      std::lock_guard guard(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }

  std::unique_ptr<LoopTimer> createTimer(std::chrono::milliseconds interval,
                                         std::function<void()> tick) override;

  bool isLoopThread() const override { return std::this_thread::get_id() == owner_; }

  void startTimer(const std::shared_ptr<StdTimerState>& timer) {
    {
      std::lock_guard guard(mutex_);
      if (timer->active) return;
      timer->active = true;
      // The due time counts from the start call, so a timer that is stopped and started again
      // waits a full interval before its next tick.
      timer->due = Clock::now() + timer->interval;
      // stopTimer leaves the state listed, so the search stops a restarted timer from being listed
      // twice and ticking twice per turn.
      if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end())
        timers_.push_back(timer);
    }
    cv_.notify_all();
  }

  void stopTimer(const std::shared_ptr<StdTimerState>& timer) {
    std::lock_guard guard(mutex_);
    timer->active = false;
  }

  void removeTimer(const std::shared_ptr<StdTimerState>& timer) {
    std::lock_guard guard(mutex_);
    timer->active = false;
    std::erase(timers_, timer);
  }

 private:
  // The earliest active timer that is due by `now` (null when none), and the earliest due time
  // of all active timers.
  std::shared_ptr<StdTimerState> dueTimer(Clock::time_point now, Clock::time_point& nextDue) const {
    std::shared_ptr<StdTimerState> due;
    nextDue = Clock::time_point::max();
    for (const auto& timer : timers_) {
      if (!timer->active) continue;
      // The strict comparison keeps the earlier-listed timer when two share the same due time.
      if (timer->due <= now && (!due || timer->due < due->due)) due = timer;
      // Timers that are not yet due still count here, so the wait below can end in time for the
      // next tick.
      nextDue = std::min(nextDue, timer->due);
    }
    return due;
  }

  // One turn: the oldest posted work, or else one due timer tick. A turn on another thread
  // than the owner's handles nothing; it only waits.
  bool turn(std::chrono::milliseconds timeout) {
    // Only the owning thread takes work or ticks. A turn on any other thread can only end by
    // wakeUp or by its deadline.
    const bool owner = isLoopThread();
    std::unique_lock lock(mutex_);
    // The deadline is fixed once, so spurious wakeups and repeated passes do not stretch the wait.
    // A timeout of 0 gives a single pass that never sleeps.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (owner && !queue_.empty()) {
        auto work = std::move(queue_.front());
        queue_.pop_front();
        // Unlocking before running lets the work post, wake the loop or start and stop timers, all
        // of which lock mutex_, without deadlocking.
        lock.unlock();
        RunLoopWork(work);
        return true;
      }
      const auto now = Clock::now();
      Clock::time_point nextDue = Clock::time_point::max();
      if (owner) {
        if (auto due = dueTimer(now, nextDue)) {
          // The next due time counts from now, not from the missed due time, so a late tick brings
          // no burst of catch-up ticks. For example, with a 100 ms interval, due at 1000 and run
          // at 1250, the next tick is due at 1350.
          due->due = now + due->interval;
          lock.unlock();
          RunLoopWork(due->tick);  // `due` keeps the tick alive if the timer goes meanwhile
          return true;
        }
      }
      // A wakeUp makes one turn return false early, and the flag is cleared so it ends only that
      // one turn.
      if (woken_) {
        woken_ = false;
        return false;
      }
      if (now >= deadline) return false;
      // The turn sleeps until its deadline or the next timer's due time, whichever comes first,
      // then checks everything again from the top.
      cv_.wait_until(lock, std::min(deadline, nextDue));
    }
  }

  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::shared_ptr<StdTimerState>> timers_;
  bool woken_ = false;
};

class StdTimer final : public LoopTimer {
 public:
  StdTimer(std::weak_ptr<StdLoop> loop, std::shared_ptr<StdTimerState> state)
      : loop_(std::move(loop)), state_(std::move(state)) {}
  // Removing the state here means the loop never ticks a timer whose handle is gone.
  ~StdTimer() override {
    if (auto loop = loop_.lock()) loop->removeTimer(state_);
  }
  void start() override {
    if (auto loop = loop_.lock()) loop->startTimer(state_);
  }
  void stop() override {
    if (auto loop = loop_.lock()) loop->stopTimer(state_);
  }

 private:
  std::weak_ptr<StdLoop> loop_;
  std::shared_ptr<StdTimerState> state_;
};

std::unique_ptr<LoopTimer> StdLoop::createTimer(std::chrono::milliseconds interval,
                                                std::function<void()> tick) {
  auto state = std::make_shared<StdTimerState>();
  state->interval = ClampWait(interval);
  state->tick = std::move(tick);
  // weak_from_this needs the loop to be owned by a shared_ptr, which MakeStdLoop provides through
  // make_shared.
  return std::make_unique<StdTimer>(weak_from_this(), std::move(state));
}

}  // namespace

std::shared_ptr<EventLoop> MakeStdLoop() { return std::make_shared<StdLoop>(); }

}  // namespace qerlin::platform
