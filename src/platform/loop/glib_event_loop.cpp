#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/loop/event_loop_backends.h"

namespace qerlin::platform {

namespace {

using Work = std::function<void()>;

struct SourceDeleter {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

// Below every priority in use, so that when the bound of a blocking turn fires nothing else
// was ready in that iteration.
constexpr int kWaitLimitPriority = G_PRIORITY_LOW + 100;

// A GSource whose state is a C++ object owned by the source and freed with it. The state is
// published with release and read with acquire: a source made on one thread may be checked by
// another that turns the same context (GTK on a host's worker while the exit path makes a loop on
// the main thread), and GLib's own locks are invisible to ThreadSanitizer.
template <typename State>
struct StateSource {
  GSource base;
  std::atomic<State*> state;

  static State& Of(GSource* source) {
    return *reinterpret_cast<StateSource*>(source)->state.load(std::memory_order_acquire);
  }
  static void Finalize(GSource* source) {
    auto* self = reinterpret_cast<StateSource*>(source);
    delete self->state.exchange(nullptr, std::memory_order_acq_rel);
  }
  static GSource* New(GSourceFuncs* funcs, State* state) {
    GSource* source = g_source_new(funcs, sizeof(StateSource));
    reinterpret_cast<StateSource*>(source)->state.store(state, std::memory_order_release);
    // Windows-style nesting: work that waits turns the loop again and must see later work.
    g_source_set_can_recurse(source, TRUE);
    return source;
  }
};

bool OnThread(std::thread::id owner) { return std::this_thread::get_id() == owner; }

// ---- posted work: a source that is ready while work is queued and, on the owner's thread
// only, runs one closure per dispatch, so one turn handles one posted message.

struct PostQueue {
  std::mutex mutex;
  std::deque<Work> items;

  bool empty() {
    std::lock_guard guard(mutex);
    return items.empty();
  }
  Work take() {
    std::lock_guard guard(mutex);
    if (items.empty()) return {};
    Work work = std::move(items.front());
    items.pop_front();
    return work;
  }
};

struct PostState {
  std::shared_ptr<PostQueue> queue;  // shared with the loop: the source may outlive it briefly
  std::thread::id owner;
  bool ready() const { return OnThread(owner) && !queue->empty(); }
};
using PostSource = StateSource<PostState>;

gboolean PostPrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return PostSource::Of(source).ready();
}

gboolean PostCheck(GSource* source) { return PostSource::Of(source).ready(); }

gboolean PostDispatch(GSource* source, GSourceFunc, gpointer) {
  // Taken out before it runs: the work may drop the loop and with it this source.
  if (Work work = PostSource::Of(source).queue->take()) RunLoopWork(work);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kPostFuncs = {PostPrepare,          PostCheck, PostDispatch,
                           PostSource::Finalize, nullptr,   nullptr};

// ---- timers: a source of our own (rather than g_timeout_source_new) so that it is ready on the
// owner's thread only and so that stop() and a dispatch agree under one mutex.

struct TimerCore {
  TimerCore(std::thread::id owner, std::chrono::milliseconds interval, Work tick)
      : owner(owner), intervalUs(interval.count() * 1000), tick(std::move(tick)) {}
  const std::thread::id owner;
  const gint64 intervalUs;
  const Work tick;
  std::mutex mutex;           // guards `wanted` and `source`; orders stop() against dispatches
  bool wanted = false;        // started and not stopped since
  GSource* source = nullptr;  // attached while the timer runs
};

struct TimerState {
  std::shared_ptr<TimerCore> core;
  gint64 due;  // monotonic µs; touched by the thread that iterates the context
};
using TimerSource = StateSource<TimerState>;

gboolean TimerPrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  const TimerState& state = TimerSource::Of(source);
  if (!OnThread(state.core->owner)) return FALSE;
  const gint64 left = state.due - g_source_get_time(source);
  if (left <= 0) {
    *timeout = 0;
    return TRUE;
  }
  *timeout = static_cast<gint>(std::min<gint64>((left + 999) / 1000, G_MAXINT));
  return FALSE;
}

gboolean TimerCheck(GSource* source) {
  const TimerState& state = TimerSource::Of(source);
  return OnThread(state.core->owner) && g_source_get_time(source) >= state.due;
}

gboolean TimerDispatch(GSource* source, GSourceFunc, gpointer) {
  TimerState& state = TimerSource::Of(source);
  state.due = g_get_monotonic_time() + state.core->intervalUs;
  std::shared_ptr<TimerCore> core = state.core;  // the tick may destroy the timer
  {
    std::lock_guard guard(core->mutex);
    if (g_source_is_destroyed(source)) return G_SOURCE_REMOVE;  // stopped meanwhile
  }
  RunLoopWork(core->tick);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kTimerFuncs = {TimerPrepare,          TimerCheck, TimerDispatch,
                            TimerSource::Finalize, nullptr,    nullptr};

using ContextPtr = std::shared_ptr<GMainContext>;

ContextPtr Share(GMainContext* context) {
  return ContextPtr(g_main_context_ref(context), g_main_context_unref);
}

class GlibTimer final : public LoopTimer {
 public:
  GlibTimer(GMainContext* context, std::shared_ptr<PostQueue> queue, std::thread::id owner,
            std::chrono::milliseconds interval, Work tick)
      : context_(Share(context)),
        queue_(std::move(queue)),
        core_(std::make_shared<TimerCore>(owner, ClampWait(interval), std::move(tick))) {}
  ~GlibTimer() override { stop(); }

  void start() override {
    {
      std::lock_guard guard(core_->mutex);
      if (core_->wanted) return;
      core_->wanted = true;
    }
    if (OnThread(core_->owner)) return Attach(core_, context_.get());
    // From another thread (a worker arming its session's timer) the owner attaches the source
    // in its next turn: everything its turns read of the source is then made on its own thread.
    {
      std::lock_guard guard(queue_->mutex);
      queue_->items.push_back([core = core_, context = context_] { Attach(core, context.get()); });
    }
    g_main_context_wakeup(context_.get());
  }

  void stop() override {
    std::lock_guard guard(core_->mutex);
    core_->wanted = false;
    if (!core_->source) return;
    SourcePtr(std::exchange(core_->source, nullptr));
  }

 private:
  static void Attach(const std::shared_ptr<TimerCore>& core, GMainContext* context) {
    std::lock_guard guard(core->mutex);
    if (!core->wanted || core->source) return;
    auto* state = new TimerState{core, g_get_monotonic_time() + core->intervalUs};
    core->source = TimerSource::New(&kTimerFuncs, state);
    g_source_attach(core->source, context);  // wakes the owner if it is waiting
  }

  ContextPtr context_;
  std::shared_ptr<PostQueue> queue_;
  std::shared_ptr<TimerCore> core_;
};

// ---- the loop

class GlibLoop final : public EventLoop {
 public:
  // Takes over one reference to `context`; the calling thread becomes the owner.
  explicit GlibLoop(GMainContext* context)
      : context_(context), queue_(std::make_shared<PostQueue>()) {
    post_.reset(PostSource::New(&kPostFuncs, new PostState{queue_, owner_}));
    g_source_attach(post_.get(), context_);
  }

  ~GlibLoop() override {
    post_.reset();  // no dispatch of this loop's work from here on
    // Unrun work is destroyed here, on the thread that lets the loop go, and not wherever GLib
    // happens to drop the source.
    std::deque<Work> dropped;
    {
      std::lock_guard guard(queue_->mutex);
      dropped.swap(queue_->items);
    }
    dropped.clear();
    g_main_context_unref(context_);
  }

  GMainContext* context() const { return context_; }
  bool idle() const { return queue_->empty(); }

  bool iterate() override { return g_main_context_iteration(context_, FALSE); }

  bool iterateBlocking(std::chrono::milliseconds timeout) override {
    timeout = ClampWait(timeout);
    if (timeout.count() == 0) return iterate();
    // A timeout source of the lowest priority bounds the wait; the turn counts only real work.
    bool timedOut = false;
    SourcePtr limit(g_timeout_source_new(static_cast<guint>(timeout.count())));
    g_source_set_priority(limit.get(), kWaitLimitPriority);
    g_source_set_callback(
        limit.get(),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timedOut, nullptr);
    g_source_attach(limit.get(), context_);
    const bool handled = g_main_context_iteration(context_, TRUE);
    return handled && !timedOut;
  }

  void post(Work work) override {
    {
      std::lock_guard guard(queue_->mutex);
      queue_->items.push_back(std::move(work));
    }
    g_main_context_wakeup(context_);
  }

  void wakeUp() override { g_main_context_wakeup(context_); }

  std::unique_ptr<LoopTimer> createTimer(std::chrono::milliseconds interval, Work tick) override {
    return std::make_unique<GlibTimer>(context_, queue_, owner_, interval, std::move(tick));
  }

  bool isLoopThread() const override { return OnThread(owner_); }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  GMainContext* context_;
  std::shared_ptr<PostQueue> queue_;
  SourcePtr post_;
};

// This thread's loops over the thread-default contexts it has seen. The host may push and pop
// contexts of its own; a loop is kept while anything holds it or work waits in it, so work
// posted to the host is not lost when the host turns another context for a while.
using ContextLoops = ThreadCache<std::vector<std::shared_ptr<GlibLoop>>>;

// The loop of a host thread that has no context of its own: a context only this thread turns.
struct OwnContextLoop {
  std::shared_ptr<GlibLoop> loop;
};
using OwnContextLoops = ThreadCache<OwnContextLoop>;

// The global default context is the program's main thread's, and the loop of a thread that is
// turning it now (a host that runs its main loop elsewhere). Any other thread that turned it
// would contend for it with the others: one of them may then block in it with no source of its
// own to end the wait, while the source that would wake another waits for that one.
bool TurnsGlobalDefault() {
  return syscall(SYS_gettid) == getpid() || g_main_context_is_owner(g_main_context_default());
}

std::shared_ptr<EventLoop> ThreadOwnGlibLoop() {
  OwnContextLoop* own = OwnContextLoops::Get();
  if (own == nullptr) return std::make_shared<GlibLoop>(g_main_context_new());
  if (!own->loop) own->loop = std::make_shared<GlibLoop>(g_main_context_new());
  return own->loop;
}

}  // namespace

std::shared_ptr<EventLoop> ThreadDefaultGlibLoop() {
  GMainContext* context = g_main_context_ref_thread_default();
  if (context == g_main_context_default() && !TurnsGlobalDefault()) {
    g_main_context_unref(context);
    return ThreadOwnGlibLoop();
  }
  std::vector<std::shared_ptr<GlibLoop>>* loops = ContextLoops::Get();
  // A thread past its thread-local destructors (the main thread in the exit path) gets a loop
  // of its own for each call.
  if (loops == nullptr) return std::make_shared<GlibLoop>(context);
  for (const auto& loop : *loops) {
    if (loop->context() != context) continue;
    g_main_context_unref(context);
    return loop;
  }
  std::erase_if(*loops, [](const auto& loop) { return loop.use_count() == 1 && loop->idle(); });
  loops->push_back(std::make_shared<GlibLoop>(context));
  return loops->back();
}

std::shared_ptr<EventLoop> MakePrivateGlibLoop(std::function<void()>& leave) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  leave = [context] { g_main_context_pop_thread_default(context); };
  return std::make_shared<GlibLoop>(context);  // the loop keeps the reference
}

}  // namespace qerlin::platform
