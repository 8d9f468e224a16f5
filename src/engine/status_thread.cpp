#include "engine/status_thread.h"

#include <algorithm>
#include <thread>

#include "credentials/engine_lock.h"

namespace qerlin {

namespace {

std::mutex& QueryMutex() {
  static std::mutex m;
  return m;
}
StatusQuery& Query() {
  static StatusQuery query;
  return query;
}

// Guarded by EngineLock: BreakGetUPO walks the list holding it, and adds and removes take it too.
std::vector<TGetUpoThread*>& ThreadList() {
  static std::vector<TGetUpoThread*> list;
  return list;
}

}  // namespace

void SetStatusQuery(StatusQuery query) {
  std::lock_guard guard(QueryMutex());
  Query() = std::move(query);
}

StatusQuery CurrentStatusQuery() {
  std::lock_guard guard(QueryMutex());
  return Query();
}

struct TGetUpoThread::State {
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> isBreak{false};
  mutable std::mutex mutex;
  TOutputRec output;
  int32_t exitCode = 0;
  std::weak_ptr<platform::EventLoop> waiter;
};

TGetUpoThread::TGetUpoThread(bool testMode, TOutputRec output)
    : state_(std::make_shared<State>()),
      referenceNumber_(output.FReferenceNumbers),
      testMode_(testMode) {
  state_->output = std::move(output);
  std::lock_guard guard(EngineLock());
  ThreadList().push_back(this);
}

TGetUpoThread::~TGetUpoThread() {
  Terminate();
  std::lock_guard guard(EngineLock());
  std::erase(ThreadList(), this);
}

void TGetUpoThread::Start(std::shared_ptr<platform::EventLoop> waiter) {
  state_->waiter = waiter;
  StatusQuery query = CurrentStatusQuery();
  // The thread owns a share of the state, so abandoning it never leaves it dangling.
  std::thread([state = state_, query = std::move(query), testMode = testMode_,
               number = referenceNumber_] {
    platform::ThreadLoopScope loop;
    TOutputRec output;
    {
      std::lock_guard guard(state->mutex);
      output = state->output;
    }
    int32_t code = -20000;
    try {
      code = query ? query(testMode, output, number, state->cancel) : -20000;
    } catch (...) {
      code = -20000;
    }
    {
      std::lock_guard guard(state->mutex);
      if (!state->cancel) {
        state->output = std::move(output);
        state->exitCode = code;
      }
    }
    state->finished = true;
    if (auto waiting = state->waiter.lock()) waiting->wakeUp();
  }).detach();
}

void TGetUpoThread::Terminate() {
  {
    std::lock_guard guard(state_->mutex);
    if (state_->finished && !state_->cancel) return;
    state_->cancel = true;
    state_->exitCode = 0;
  }
  // The waiter stops waiting in its next turn.
  if (auto waiting = state_->waiter.lock()) waiting->wakeUp();
}

bool TGetUpoThread::Finished() const { return state_->finished || state_->cancel; }
bool TGetUpoThread::TerminateRequested() const { return state_->cancel; }
bool TGetUpoThread::IsBreak() const { return state_->isBreak; }
void TGetUpoThread::SetIsBreak() { state_->isBreak = true; }

int32_t TGetUpoThread::ExitCode() const {
  std::lock_guard guard(state_->mutex);
  return state_->exitCode;
}

TOutputRec TGetUpoThread::OutputRec() const {
  std::lock_guard guard(state_->mutex);
  return state_->output;
}

std::vector<TGetUpoThread*> GetUpoThreadListSnapshot() {
  std::lock_guard guard(EngineLock());
  return ThreadList();
}

}  // namespace qerlin
