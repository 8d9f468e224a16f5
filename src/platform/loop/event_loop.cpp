#include "platform/loop/event_loop.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/immortal.h"
#include "platform/loop/event_loop_backends.h"

namespace qerlin::platform {

namespace {

std::atomic<LoopBackend> g_backend{LoopBackend::GLib};

// The loop installed by a ThreadLoopScope (the scope owns it).
thread_local const std::shared_ptr<EventLoop>* t_scopedLoop = nullptr;
// The std loop of a thread without a scope, made on first use.
using DefaultStdLoop = ThreadCache<std::shared_ptr<EventLoop>>;

std::mutex& HostLoopMutex() {
  static std::mutex m;
  return m;
}
std::weak_ptr<EventLoop>& HostLoopRef() {
  static Immortal<std::weak_ptr<EventLoop>> loop;
  return *loop;
}

}  // namespace

void RunLoopWork(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[QerlinUI] posted work failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[QerlinUI] posted work failed\n");
  }
}

void SetLoopBackend(LoopBackend backend) { g_backend = backend; }
std::shared_ptr<EventLoop> CurrentLoop() {
  if (t_scopedLoop) return *t_scopedLoop;
  if (g_backend == LoopBackend::Std) {
    std::shared_ptr<EventLoop>* cached = DefaultStdLoop::Get();
    if (cached == nullptr) return MakeStdLoop();  // the thread is ending
    if (!*cached) *cached = MakeStdLoop();
    return *cached;
  }
  // The GLib loop follows the thread-default context, which the host may push and pop.
  return ThreadDefaultGlibLoop();
}

void SetHostLoop(std::shared_ptr<EventLoop> loop) {
  std::lock_guard guard(HostLoopMutex());
  HostLoopRef() = loop;
}

std::shared_ptr<EventLoop> HostLoop() {
  std::lock_guard guard(HostLoopMutex());
  return HostLoopRef().lock();
}

struct ThreadLoopScope::Impl {
  std::shared_ptr<EventLoop> loop;
  const std::shared_ptr<EventLoop>* previous = nullptr;
  std::function<void()> leave;
};

ThreadLoopScope::ThreadLoopScope() : impl_(std::make_unique<Impl>()) {
  impl_->loop = g_backend == LoopBackend::Std ? MakeStdLoop() : MakePrivateGlibLoop(impl_->leave);
  impl_->previous = std::exchange(t_scopedLoop, &impl_->loop);
}

ThreadLoopScope::~ThreadLoopScope() {
  t_scopedLoop = impl_->previous;
  if (impl_->leave) impl_->leave();
  // The loop goes with the scope unless another thread still holds it; either way nothing turns
  // it any more, so work still queued in it never runs.
}

EventLoop& ThreadLoopScope::loop() { return *impl_->loop; }

}  // namespace qerlin::platform
