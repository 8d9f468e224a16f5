#include "ui/window_loops.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/immortal.h"

namespace qerlin::ui {

namespace {

struct RunningLoops {
  std::mutex mutex;
  std::vector<std::pair<const WindowLoopRegistration*, std::function<void()>>> loops;
};

RunningLoops& Running() {
  static platform::Immortal<RunningLoops> running;
  return *running;
}

}  // namespace

WindowLoopRegistration::WindowLoopRegistration(std::function<void()> end) {
  RunningLoops& running = Running();
  std::lock_guard guard(running.mutex);
  running.loops.emplace_back(this, std::move(end));
}

WindowLoopRegistration::~WindowLoopRegistration() {
  RunningLoops& running = Running();
  std::lock_guard guard(running.mutex);
  std::erase_if(running.loops, [this](const auto& loop) { return loop.first == this; });
}

void EndWindowLoops() {
  RunningLoops& running = Running();
  std::lock_guard guard(running.mutex);
  for (const auto& loop : running.loops) loop.second();
}

}  // namespace qerlin::ui
