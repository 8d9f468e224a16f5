/*
 * Routes message boxes either to an installed service or to a headless sink that prints each box
 * to stderr and keeps the newest kMaxRecordedMessageBoxes of them. Service() copies the installed
 * shared_ptr under ServiceMutex, so a box being shown keeps its service alive even if
 * SetMessageBoxService replaces it meanwhile. A posted box carries a weak reference to the service
 * and the drop count at posting time. When the host loop runs it, the box shows only if both still
 * match.
 */
#include "platform/loop/message_box.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/immortal.h"
#include "platform/loop/event_loop.h"

namespace qerlin::platform {

namespace {

class HeadlessMessageBoxes final : public MessageBoxService {
 public:
  void show(const MessageBoxRecord& box) override {
    std::lock_guard guard(mutex_);
    std::fprintf(stderr, "[QerlinUI] %s: %s\n", box.caption.c_str(), box.text.c_str());
    // When the record is full, the oldest box is dropped before the new one is appended. For
    // example, the 101st box pushes out the first, so the deque never grows past the cap.
    if (recorded_.size() == kMaxRecordedMessageBoxes) recorded_.pop_front();
    recorded_.push_back(box);
  }
  std::vector<MessageBoxRecord> take() {
    std::lock_guard guard(mutex_);
    // Swapping in an empty deque hands each recorded box to exactly one take() call. The next call
    // returns only boxes shown after this one.
    std::deque<MessageBoxRecord> taken = std::exchange(recorded_, {});
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
  }

 private:
  std::mutex mutex_;
  std::deque<MessageBoxRecord> recorded_;
};

HeadlessMessageBoxes& Headless() {
  static Immortal<HeadlessMessageBoxes> headless;
  return *headless;
}

std::mutex& ServiceMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<MessageBoxService>& Installed() {
  static Immortal<std::shared_ptr<MessageBoxService>> service;
  return *service;
}

// Boxes carry the count of drops when they were posted; one posted before a drop is not shown.
std::atomic<uint64_t> g_postedGeneration{0};

std::shared_ptr<MessageBoxService> Service() {
  std::lock_guard guard(ServiceMutex());
  return Installed();
}

}  // namespace

void ShowMessageBox(const MessageBoxRecord& box) {
  if (auto service = Service()) return service->show(box);
  Headless().show(box);
}

void PostMessageBoxToHost(const MessageBoxRecord& box) {
  auto service = Service();
  if (!service) return Headless().show(box);  // no window: nothing to wait for anyway
  auto host = HostLoop();
  if (!host) return Headless().show(box);
  // The weak pointer lets a service that is replaced or released before the host loop runs this
  // work be destroyed rather than kept alive by the queue. The generation is read now, at posting
  // time.
  host->post([box, weak = std::weak_ptr<MessageBoxService>(service),
              generation = g_postedGeneration.load()] {
    // If a drop happened after posting, the box is skipped. For example, a box posted at count 3
    // is not shown once DropPostedMessageBoxes has made the count 4.
    if (generation != g_postedGeneration.load()) return;
    if (auto alive = weak.lock()) alive->show(box);
  });
}

void DropPostedMessageBoxes() { ++g_postedGeneration; }

void Beep() {
  if (auto service = Service()) service->beep();
}

void ShowHeadlessMessageBox(const MessageBoxRecord& box) { Headless().show(box); }

void SetMessageBoxService(std::shared_ptr<MessageBoxService> service) {
  std::lock_guard guard(ServiceMutex());
  Installed() = std::move(service);
}

std::vector<MessageBoxRecord> TakeRecordedMessageBoxes() { return Headless().take(); }

}  // namespace qerlin::platform
