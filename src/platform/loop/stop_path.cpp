#include "platform/loop/stop_path.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/immortal.h"

namespace qerlin::platform {

namespace {

struct StopPath {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<RegisteredWork*> works;
  size_t starting = 0;  // StartingWork not yet released
  bool closed = false;
  bool closedForGood = false;  // the process exits
  // The threads of WorkThread not joined yet.
  std::vector<std::shared_ptr<WorkThread::Record>> threads;
};

StopPath& Path() {
  static Immortal<StopPath> path;
  return *path;
}

thread_local RegisteredWork* t_innermost = nullptr;

// Takes the threads whose body has ended out of the path (called under its lock); the caller
// joins them after unlocking (each join is immediate).
std::vector<std::thread> TakeEndedThreads(StopPath& path);
void JoinAll(std::vector<std::thread> threads);

#ifdef QERLINUI_TEST_HOOKS
// Milliseconds; 0: kWorkEndBound.
std::atomic<long long> g_boundForTesting{0};
#endif  // QERLINUI_TEST_HOOKS

}  // namespace

RegisteredWork::RegisteredWork(const std::atomic<bool>* ownStop, std::function<void()> onStop)
    : ownStop_(ownStop),
      onStop_(std::move(onStop)),
      thread_(std::this_thread::get_id()),
      outer_(t_innermost) {
  StopPath& path = Path();
  {
    std::lock_guard guard(path.mutex);
    path.works.push_back(this);
    if (path.closed) stop();
  }
  t_innermost = this;
}

RegisteredWork::~RegisteredWork() {
  t_innermost = outer_;
  StopPath& path = Path();
  std::lock_guard guard(path.mutex);
  std::erase(path.works, this);
  path.changed.notify_all();
}

bool RegisteredWork::stopped() const {
  return stopped_.load() || (ownStop_ != nullptr && ownStop_->load());
}

// Under the path's lock. The work's own handler runs before its requests can see the stop: a
// session whose transfer ends cancelled then knows it is stopping, and does not report the end
// to its host as a failure of its own.
void RegisteredWork::stop() {
  if (stopped_.load()) return;
  if (onStop_) onStop_();
  stopped_ = true;
}

StartingWork::StartingWork() {
  StopPath& path = Path();
  std::lock_guard guard(path.mutex);
  ++path.starting;
  closed_ = path.closed;
}

void StartingWork::release() {
  if (!held_) return;
  held_ = false;
  StopPath& path = Path();
  std::lock_guard guard(path.mutex);
  --path.starting;
  path.changed.notify_all();
}

// ---- WorkThread -------------------------------------------------------------------------------

struct WorkThread::Record {
  std::thread thread;
  std::thread::id id;
  std::atomic<bool> ended{false};
};

namespace {

std::vector<std::thread> TakeEndedThreads(StopPath& path) {
  std::vector<std::thread> ended;
  const std::thread::id self = std::this_thread::get_id();
  std::erase_if(path.threads, [&](const std::shared_ptr<WorkThread::Record>& record) {
    // A thread not yet handed to its record is taken by a later look.
    if (!record->ended.load() || !record->thread.joinable() || record->id == self) return false;
    ended.push_back(std::move(record->thread));
    return true;
  });
  return ended;
}

void JoinAll(std::vector<std::thread> threads) {
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
}

// Marks the thread's body ended, also when it is unwound (a host callback that ends the thread
// with pthread_exit), so that every wait for it ends.
class EndMark {
 public:
  explicit EndMark(WorkThread::Record& record) : record_(record) {}
  ~EndMark() {
    StopPath& path = Path();
    std::lock_guard guard(path.mutex);
    record_.ended = true;
    path.changed.notify_all();
  }
  EndMark(const EndMark&) = delete;
  EndMark& operator=(const EndMark&) = delete;

 private:
  WorkThread::Record& record_;
};

}  // namespace

WorkThread::WorkThread() = default;
WorkThread::~WorkThread() = default;

bool WorkThread::start(const std::atomic<bool>* ownStop, std::function<void()> onStop,
                       std::function<void()> body) {
  if (record_) return false;
  StartingWork starting;
  if (starting.closed()) return false;
  auto record = std::make_shared<Record>();
  StopPath& path = Path();
  std::vector<std::thread> ended;
  {
    // Listed before the thread exists: whatever fails from here on leaves no thread unlisted.
    std::lock_guard guard(path.mutex);
    ended = TakeEndedThreads(path);
    path.threads.push_back(record);
  }
  JoinAll(std::move(ended));
  const auto unlist = [&] {
    std::lock_guard guard(path.mutex);
    std::erase(path.threads, record);
  };
  std::thread thread;
  try {
    thread = std::thread([record, ownStop, onStop = std::move(onStop), body = std::move(body),
                          starting = std::move(starting)]() mutable {
      const EndMark mark(*record);
      const RegisteredWork work(ownStop, std::move(onStop));
      starting.release();
      body();
    });
  } catch (const std::system_error&) {
    unlist();
    return false;
  } catch (...) {
    unlist();
    throw;
  }
  {
    std::lock_guard guard(path.mutex);
    record->id = thread.get_id();
    record->thread = std::move(thread);
    path.changed.notify_all();  // a wait on the thread itself stops counting it from here
  }
  record_ = std::move(record);
  return true;
}

bool WorkThread::started() const { return record_ != nullptr; }

bool WorkThread::ended() const { return record_ && record_->ended.load(); }

bool WorkThread::join(std::chrono::steady_clock::time_point deadline,
                      const std::function<void()>& turn) {
  if (!record_) return true;
  if (record_->id == std::this_thread::get_id()) return false;
  StopPath& path = Path();
  for (;;) {
    {
      std::unique_lock guard(path.mutex);
      if (!turn) path.changed.wait_until(guard, deadline, [&] { return record_->ended.load(); });
      if (record_->ended.load()) break;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    turn();
  }
  std::thread thread;
  {
    std::lock_guard guard(path.mutex);
    thread = std::move(record_->thread);
    std::erase(path.threads, record_);
  }
  if (thread.joinable()) thread.join();
  return true;
}

// ---- Registered work ---------------------------------------------------------------------------

bool CurrentWorkStopped() {
  for (const RegisteredWork* work = t_innermost; work != nullptr; work = work->outer_) {
    if (work->stopped()) return true;
  }
  return false;
}

void DropStopHandlerOfCurrentWork() {
  if (t_innermost == nullptr) return;
  StopPath& path = Path();
  std::lock_guard guard(path.mutex);
  t_innermost->onStop_ = nullptr;
}

bool InsideRegisteredWork() { return t_innermost != nullptr; }

void StopAllWork() {
  StopPath& path = Path();
  std::lock_guard guard(path.mutex);
  path.closed = true;
  for (RegisteredWork* work : path.works) work->stop();
}

bool WaitForWorkOfOtherThreads(const std::function<void()>& turn, std::chrono::milliseconds bound) {
  StopPath& path = Path();
  const std::thread::id self = std::this_thread::get_id();
  // A work thread's registration ends a moment before its body's end mark: the wait covers both,
  // so that the threads it joins include every one it waited for.
  const auto othersLeft = [&] {
    return path.starting +
           static_cast<size_t>(
               std::count_if(path.works.begin(), path.works.end(),
                             [&](const RegisteredWork* work) { return work->thread_ != self; })) +
           static_cast<size_t>(
               std::count_if(path.threads.begin(), path.threads.end(),
                             [&](const std::shared_ptr<WorkThread::Record>& record) {
                               return !record->ended.load() && record->id != self;
                             }));
  };
  const auto deadline = std::chrono::steady_clock::now() + bound;
  size_t left = 0;
  for (;;) {
    {
      std::unique_lock guard(path.mutex);
      if (!turn) path.changed.wait_until(guard, deadline, [&] { return othersLeft() == 0; });
      left = othersLeft();
      if (left == 0) {
        std::vector<std::thread> ended = TakeEndedThreads(path);
        guard.unlock();
        JoinAll(std::move(ended));
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
    turn();
  }
  ReportGivingUp("work of other threads", left, bound);
  return false;
}

std::chrono::milliseconds WorkEndBound() {
#ifdef QERLINUI_TEST_HOOKS
  if (const long long forTesting = g_boundForTesting.load(); forTesting > 0)
    return std::chrono::milliseconds(forTesting);
#endif  // QERLINUI_TEST_HOOKS
  return kWorkEndBound;
}

void ReportGivingUp(const char* what, size_t left, std::chrono::milliseconds bound) {
  std::fprintf(stderr,
               "[QerlinUI] %s did not end within %lld ms of the stop (%zu left); no longer "
               "waiting for it\n",
               what, static_cast<long long>(bound.count()), left);
}

void OpenStopPath() {
  StopPath& path = Path();
  std::lock_guard guard(path.mutex);
  if (!path.closedForGood) path.closed = false;
}

void CloseStopPathForGood() {
  StopPath& path = Path();
  {
    std::lock_guard guard(path.mutex);
    path.closedForGood = true;
  }
  StopAllWork();
}

bool StopPathClosed() {
  StopPath& path = Path();
  std::lock_guard guard(path.mutex);
  return path.closed;
}

size_t RegisteredWorkCount() {
  StopPath& path = Path();
  std::lock_guard guard(path.mutex);
  return path.works.size();
}

#ifdef QERLINUI_TEST_HOOKS
void SetWorkEndBoundForTesting(std::optional<std::chrono::milliseconds> bound) {
  g_boundForTesting = bound ? bound->count() : 0;
}
#endif  // QERLINUI_TEST_HOOKS

}  // namespace qerlin::platform
