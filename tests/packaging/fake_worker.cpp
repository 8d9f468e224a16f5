/*
 * Keeps a copy of the progress record at each notification, sets the user break at the chosen
 * 1-based notification, then calls the test's hook.
 */
#include "fake_worker.h"

namespace qerlin::test {

void FakeWorker::notifyProgress() {
  notifications.push_back(rec);
  if (static_cast<int>(notifications.size()) == breakOnNotify) rec.UserBreak = true;
  if (onNotify) onNotify(*this);
}

void FakeWorker::reportStep(const std::string& step) {
  steps.push_back(step);
  rec.ErrMsg = step;
  notifyProgress();
}

}  // namespace qerlin::test
