#include "platform/loop/hand_over.h"

#include <glib.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/immortal.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/event_loop_backends.h"

namespace qerlin::platform {

namespace {

enum class JobPhase { Queued, Running, Done, Withdrawn };

struct HandedJob {
  std::function<void()> work;
  std::atomic<JobPhase> phase{JobPhase::Queued};
  std::shared_ptr<EventLoop> waiter;  // woken when the work ends
  // Guarded by the queue's mutex: taken up; kept queued after its bound passed.
  bool taken = false;
  bool overdue = false;
};

struct HandedQueue {
  std::mutex mutex;
  std::deque<std::shared_ptr<HandedJob>> jobs;
  std::function<bool()> servesHere;
  GSource* source = nullptr;  // attached on first use; the module is never unmapped
  // Kept work still queued after its bound passed: the serving thread has not turned since.
  size_t overdue = 0;

  bool ready() {
    std::lock_guard guard(mutex);
    return !jobs.empty() && servesHere && servesHere();
  }
  std::shared_ptr<HandedJob> take() {
    std::lock_guard guard(mutex);
    if (jobs.empty()) return nullptr;
    std::shared_ptr<HandedJob> job = std::move(jobs.front());
    jobs.pop_front();
    job->taken = true;
    if (job->overdue) --overdue;
    return job;
  }
};

HandedQueue& Handed() {
  static Immortal<HandedQueue> queue;
  return *queue;
}

gboolean HandedPrepare(GSource*, gint* timeout) {
  *timeout = -1;
  return Handed().ready();
}

gboolean HandedCheck(GSource*) { return Handed().ready(); }

gboolean HandedDispatch(GSource*, GSourceFunc, gpointer) {
  const std::shared_ptr<HandedJob> job = Handed().take();
  if (!job) return G_SOURCE_CONTINUE;
  JobPhase queued = JobPhase::Queued;
  if (!job->phase.compare_exchange_strong(queued, JobPhase::Running)) return G_SOURCE_CONTINUE;
  RunLoopWork(job->work);
  job->work = nullptr;  // what it holds goes here, on the serving thread
  job->phase.store(JobPhase::Done);
  if (job->waiter) job->waiter->wakeUp();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kHandedFuncs = {HandedPrepare, HandedCheck, HandedDispatch, nullptr, nullptr, nullptr};

// Queues the job; true when it is kept work queued behind overdue kept work, which is overdue
// at once: the serving thread did not turn within the bound, and this work cannot run before
// that (a FinalizeDLL that closes many rows waits for the thread once, not once per row).
bool EnqueueHanded(const std::shared_ptr<HandedJob>& job, bool kept) {
  HandedQueue& queue = Handed();
  bool overdue = false;
  {
    std::lock_guard guard(queue.mutex);
    if (queue.source == nullptr) {
      queue.source = g_source_new(&kHandedFuncs, sizeof(GSource));
      // Work that shows a window turns the context again and must see later work.
      g_source_set_can_recurse(queue.source, TRUE);
      g_source_attach(queue.source, g_main_context_default());
    }
    // Work withdrawn while the serving thread did not turn goes now.
    std::erase_if(queue.jobs,
                  [](const auto& queued) { return queued->phase == JobPhase::Withdrawn; });
    queue.jobs.push_back(job);
    overdue = kept && queue.overdue > 0;
    if (overdue) {
      job->overdue = true;
      ++queue.overdue;
    }
  }
  g_main_context_wakeup(g_main_context_default());
  return overdue;
}

// Kept work whose bound passed before it was taken up; false when it was taken meanwhile.
bool KeepOverdue(const std::shared_ptr<HandedJob>& job) {
  HandedQueue& queue = Handed();
  std::lock_guard guard(queue.mutex);
  if (job->taken) return false;
  job->overdue = true;
  ++queue.overdue;
  return true;
}

}  // namespace

void SetDefaultContextServer(std::function<bool()> servesHere) {
  HandedQueue& queue = Handed();
  std::lock_guard guard(queue.mutex);
  queue.servesHere = std::move(servesHere);
}

HandOverEnd HandOverToDefaultContext(std::function<void()> work, const HandOverWait& wait) {
  const std::shared_ptr<EventLoop> loop = CurrentLoop();
  auto job = std::make_shared<HandedJob>();
  job->work = std::move(work);
  job->waiter = loop;
  if (EnqueueHanded(job, wait.keepWhenNotServed)) return HandOverEnd::NotServed;
  const auto pickupUntil = std::chrono::steady_clock::now() + ClampWait(wait.pickup);
  for (;;) {
    const JobPhase phase = job->phase.load();
    if (phase == JobPhase::Done) return HandOverEnd::Done;
    if (wait.ended && wait.ended()) {
      JobPhase queued = JobPhase::Queued;
      job->phase.compare_exchange_strong(queued, JobPhase::Withdrawn);
      return HandOverEnd::Ended;
    }
    if (phase == JobPhase::Queued && std::chrono::steady_clock::now() >= pickupUntil) {
      if (wait.keepWhenNotServed) {
        if (KeepOverdue(job)) return HandOverEnd::NotServed;
        continue;  // taken up just now
      }
      JobPhase queued = JobPhase::Queued;
      if (job->phase.compare_exchange_strong(queued, JobPhase::Withdrawn))
        return HandOverEnd::NotServed;
      continue;  // taken up just now
    }
    loop->iterateBlocking(std::chrono::milliseconds(20));
  }
}

}  // namespace qerlin::platform
