/*
 * Runs the module's event loop on a GLib main context: posted work, timers and bounded turns of
 * that context. Posted work goes into a locked queue that a custom source drains, one item per
 * dispatch; a posting thread wakes the context so the source is checked again. The queue is shared
 * between the loop and its source, so it lives until both are gone. Each thread keeps one loop on
 * its thread-default context, and a private context can be pushed as thread default, with the
 * caller running `leave` to pop it.
 */
#include <glib.h>

#include <deque>
#include <mutex>

#include "platform/event_loop_backends.h"

namespace qerlin::platform {

namespace {

// Shared by the posting threads and the thread that dispatches; every access holds `mutex`.
struct PostQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;

  bool pending() {
    std::lock_guard guard(mutex);
    return !items.empty();
  }
};

// A source that is ready while work is queued and runs one item per dispatch, so that one
// turn of the context handles one posted message.
struct PostSource {
  // GLib allocates sizeof(PostSource) and treats the start of it as the GSource, so this member
  // must come first.
  GSource source;
  // The memory is not built by C++ constructors, so the shared_ptr sits on the heap behind a plain
  // pointer; PostFinalize deletes it.
  std::shared_ptr<PostQueue>* queue;
};

// A timeout of -1 sets no deadline of this source's own; posts are noticed because post() wakes
// the context.
gboolean PostPrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return (*reinterpret_cast<PostSource*>(source)->queue)->pending();
}

gboolean PostCheck(GSource* source) {
  return (*reinterpret_cast<PostSource*>(source)->queue)->pending();
}

gboolean PostDispatch(GSource* source, GSourceFunc, gpointer) {
  auto& queue = *reinterpret_cast<PostSource*>(source)->queue;
  std::function<void()> work;
  {
    // The lock is released before the work runs, so work may post further items without
    // deadlocking.
    std::lock_guard guard(queue->mutex);
    if (queue->items.empty()) return G_SOURCE_CONTINUE;
    work = std::move(queue->items.front());
    queue->items.pop_front();
  }
  work();
  return G_SOURCE_CONTINUE;
}

// Runs when the last reference to the source goes, which drops the source's share of the queue.
void PostFinalize(GSource* source) { delete reinterpret_cast<PostSource*>(source)->queue; }

GSourceFuncs kPostFuncs = {PostPrepare, PostCheck, PostDispatch, PostFinalize, nullptr, nullptr};

// Each timer source holds its own heap copy of the shared tick, so the tick outlives the GlibTimer
// while the source lives; DeleteTick frees that copy when GLib drops the callback.
gboolean RunTick(gpointer data) {
  (*static_cast<std::shared_ptr<std::function<void()>>*>(data)->get())();
  return G_SOURCE_CONTINUE;
}

void DeleteTick(gpointer data) { delete static_cast<std::shared_ptr<std::function<void()>>*>(data); }

class GlibTimer final : public LoopTimer {
 public:
  GlibTimer(GMainContext* context, std::chrono::milliseconds interval, std::function<void()> tick)
      : context_(g_main_context_ref(context)),
        interval_(interval),
        tick_(std::make_shared<std::function<void()>>(std::move(tick))) {}
  ~GlibTimer() override {
    stop();
    g_main_context_unref(context_);
  }
  void start() override {
    std::lock_guard guard(mutex_);
    // Starting a running timer does nothing; a stopped one gets a new source.
    if (source_) return;
    source_ = g_timeout_source_new(static_cast<guint>(interval_.count()));
    g_source_set_callback(source_, RunTick, new std::shared_ptr<std::function<void()>>(tick_),
                          DeleteTick);
    g_source_attach(source_, context_);
  }
  void stop() override {
    std::lock_guard guard(mutex_);
    if (!source_) return;
    // Destroy detaches it from the context; unref drops the reference kept in `source_`.
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }

 private:
  GMainContext* context_;
  std::chrono::milliseconds interval_;
  std::shared_ptr<std::function<void()>> tick_;
  std::mutex mutex_;
  GSource* source_ = nullptr;
};

class GlibLoop final : public EventLoop {
 public:
  // Takes over one reference to `context`.
  explicit GlibLoop(GMainContext* context) : context_(context), queue_(std::make_shared<PostQueue>()) {
    post_ = g_source_new(&kPostFuncs, sizeof(PostSource));
    // The source's own share of the queue, freed by PostFinalize.
    reinterpret_cast<PostSource*>(post_)->queue = new std::shared_ptr<PostQueue>(queue_);
    g_source_attach(post_, context_);
  }
  ~GlibLoop() override {
    g_source_destroy(post_);
    g_source_unref(post_);
    g_main_context_unref(context_);
  }

  GMainContext* context() const { return context_; }

  bool iterate() override { return g_main_context_iteration(context_, FALSE); }

  bool iterateBlocking(std::chrono::milliseconds timeout) override {
    // A zero or negative timeout makes one turn that does not wait.
    if (timeout.count() <= 0) return iterate();
    // A timeout source bounds the wait; the turn counts only real work.
    bool timedOut = false;
    GSource* limit = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        limit, [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timedOut, nullptr);
    g_source_attach(limit, context_);
    bool handled = g_main_context_iteration(context_, TRUE);
    g_source_destroy(limit);
    g_source_unref(limit);
    // A turn woken only by the timeout source counts as no work: with 50 ms and nothing queued,
    // the limit fires, the iteration returns TRUE, and the result is false.
    return handled && !timedOut;
  }

  void post(std::function<void()> work) override {
    {
      std::lock_guard guard(queue_->mutex);
      queue_->items.push_back(std::move(work));
    }
    // The wakeup follows the push, so the woken context finds the item already queued.
    g_main_context_wakeup(context_);
  }

  void wakeUp() override { g_main_context_wakeup(context_); }

  std::unique_ptr<LoopTimer> createTimer(std::chrono::milliseconds interval,
                                         std::function<void()> tick) override {
    return std::make_unique<GlibTimer>(context_, interval, std::move(tick));
  }

 private:
  GMainContext* context_;
  std::shared_ptr<PostQueue> queue_;
  GSource* post_;
};

// The cached loop of this thread, kept until a different context becomes the thread default.
thread_local std::shared_ptr<GlibLoop> t_threadDefault;

}  // namespace

std::shared_ptr<EventLoop> ThreadDefaultGlibLoop() {
  GMainContext* context = g_main_context_ref_thread_default();
  // ref_thread_default adds a reference; when the cached loop already holds this context, that
  // extra reference is dropped, otherwise the new loop takes it over.
  if (t_threadDefault && t_threadDefault->context() == context) {
    g_main_context_unref(context);
    return t_threadDefault;
  }
  t_threadDefault = std::make_shared<GlibLoop>(context);
  return t_threadDefault;
}

std::shared_ptr<EventLoop> MakePrivateGlibLoop(std::function<void()>& leave) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // `leave` must run on this thread to pop the context from the thread default.
  leave = [context] {
    g_main_context_pop_thread_default(context);
  };
  return std::make_shared<GlibLoop>(context);  // the loop keeps the reference
}

}  // namespace qerlin::platform
