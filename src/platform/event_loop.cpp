#include "platform/event_loop.h"

#include <atomic>
#include <exception>
#include <iostream>
#include <mutex>
#include <utility>

#include "platform/event_loop_backends.h"

namespace qerlin::platform {

namespace {

std::atomic<LoopBackend> g_backend{LoopBackend::GLib};

// The loop installed by a ThreadLoopScope, or the one made for this thread on first use.
thread_local std::shared_ptr<EventLoop> t_scopedLoop;
thread_local std::shared_ptr<EventLoop> t_defaultLoop;

std::mutex& HostLoopMutex() {
  static std::mutex m;
  return m;
}
std::weak_ptr<EventLoop>& HostLoopRef() {
  static std::weak_ptr<EventLoop> loop;
  return loop;
}

}  // namespace

void RunLoopWork(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    std::cerr << "[QerlinUI] posted work failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[QerlinUI] posted work failed" << std::endl;
  }
}

void SetLoopBackend(LoopBackend backend) { g_backend = backend; }
std::shared_ptr<EventLoop> CurrentLoop() {
  if (t_scopedLoop) return t_scopedLoop;
  if (g_backend == LoopBackend::Std) {
    if (!t_defaultLoop) t_defaultLoop = MakeStdLoop();
    return t_defaultLoop;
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
  std::shared_ptr<EventLoop> previous;
  std::function<void()> leave;
};

ThreadLoopScope::ThreadLoopScope() : impl_(std::make_unique<Impl>()) {
  impl_->loop = g_backend == LoopBackend::Std ? MakeStdLoop() : MakePrivateGlibLoop(impl_->leave);
  impl_->previous = std::exchange(t_scopedLoop, impl_->loop);
}

ThreadLoopScope::~ThreadLoopScope() {
  t_scopedLoop = std::move(impl_->previous);
  if (impl_->leave) impl_->leave();
  // The loop goes with the scope unless another thread still holds it; either way nothing turns
  // it any more, so work still queued in it never runs.
}

EventLoop& ThreadLoopScope::loop() { return *impl_->loop; }

}  // namespace qerlin::platform
