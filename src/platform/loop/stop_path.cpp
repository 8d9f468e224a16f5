#include "platform/loop/stop_path.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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
};

StopPath& Path() {
  static Immortal<StopPath> path;
  return *path;
}

thread_local RegisteredWork* t_innermost = nullptr;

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

void RegisteredWork::stop() {
  if (stopped_.exchange(true)) return;
  if (onStop_) onStop_();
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

bool CurrentWorkStopped() {
  for (const RegisteredWork* work = t_innermost; work != nullptr; work = work->outer_) {
    if (work->stopped()) return true;
  }
  return false;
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
  const auto othersLeft = [&] {
    return path.starting + static_cast<size_t>(std::count_if(
                               path.works.begin(), path.works.end(),
                               [&](const RegisteredWork* work) { return work->thread_ != self; }));
  };
  const auto deadline = std::chrono::steady_clock::now() + bound;
  size_t left = 0;
  for (;;) {
    {
      std::unique_lock guard(path.mutex);
      if (!turn) path.changed.wait_until(guard, deadline, [&] { return othersLeft() == 0; });
      left = othersLeft();
      if (left == 0) return true;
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
  path.closed = false;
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
