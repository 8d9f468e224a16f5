/*
 * Routes message boxes either to an installed service or to a headless sink. The sink writes
 * caption and text to std::cerr and keeps the newest kMaxRecordedMessageBoxes records for
 * TakeRecordedMessageBoxes. A posted box holds only a weak pointer to the service, so if the
 * service is replaced or released before the host loop runs the work, nothing is shown.
 */
#include "platform/message_box.h"

#include <deque>
#include <iostream>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/event_loop.h"

namespace qerlin::platform {

namespace {

class HeadlessMessageBoxes final : public MessageBoxService {
 public:
  void show(const MessageBoxRecord& box) override {
    std::lock_guard guard(mutex_);
    // std::endl flushes, so each box reaches stderr as soon as it is shown.
    std::cerr << "[QerlinUI] " << box.caption << ": " << box.text << std::endl;
    // A full record drops its oldest box first. For example, the 101st box evicts the first.
    if (recorded_.size() == kMaxRecordedMessageBoxes) recorded_.pop_front();
    recorded_.push_back(box);
  }
  std::vector<MessageBoxRecord> take() {
    std::lock_guard guard(mutex_);
    // Taking the deque empties the record, so no box is returned twice.
    std::deque<MessageBoxRecord> taken = std::exchange(recorded_, {});
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
  }

 private:
  std::mutex mutex_;
  std::deque<MessageBoxRecord> recorded_;
};

HeadlessMessageBoxes& Headless() {
  static HeadlessMessageBoxes headless;
  return headless;
}

std::mutex& ServiceMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<MessageBoxService>& Installed() {
  static std::shared_ptr<MessageBoxService> service;
  return service;
}

// The copy is made under the lock, so the caller holds its own reference while it uses the
// service, even if another thread replaces it.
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
  host->post([box, weak = std::weak_ptr<MessageBoxService>(service)] {
    if (auto alive = weak.lock()) alive->show(box);
  });
}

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
