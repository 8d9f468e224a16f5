#include "engine/status_thread.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "engine/module.h"
#include "platform/loop/stop_path.h"

namespace qerlin {

void SetStatusQuery(StatusQuery query) {
  Module& m = TheModule();
  std::lock_guard guard(m.classesMutex);
  m.statusQuery = std::move(query);
}

StatusQuery CurrentStatusQuery() {
  Module& m = TheModule();
  std::lock_guard guard(m.classesMutex);
  return m.statusQuery;
}

// ---- StatusQuestion -------------------------------------------------------------------------

StatusQuestion::StatusQuestion(bool testMode, TOutputRec output)
    : testMode(testMode), referenceNumber(output.FReferenceNumbers), output_(std::move(output)) {}

void StatusQuestion::Publish(int32_t code, TOutputRec answer) {
  {
    std::lock_guard guard(mutex_);
    if (ended_) return;
    output_ = std::move(answer);
    exitCode_ = code;
    finished_ = true;
  }
  WakeWaiter();
}

bool StatusQuestion::End(bool byBreak) {
  {
    std::lock_guard guard(mutex_);
    if (finished_ || ended_) return false;
    ended_ = true;
    isBreak_ = byBreak;
    exitCode_ = 0;
  }
  cancel = true;
  // The waiter stops waiting in its next turn.
  WakeWaiter();
  return true;
}

void StatusQuestion::SetWaiter(std::weak_ptr<platform::EventLoop> waiter) {
  std::lock_guard guard(mutex_);
  waiter_ = std::move(waiter);
}

void StatusQuestion::WakeWaiter() {
  std::shared_ptr<platform::EventLoop> waiting;
  {
    std::lock_guard guard(mutex_);
    waiting = waiter_.lock();
  }
  if (waiting) waiting->wakeUp();
}

bool StatusQuestion::Ended() const {
  std::lock_guard guard(mutex_);
  return finished_ || ended_;
}

bool StatusQuestion::EndedFromOutside() const {
  std::lock_guard guard(mutex_);
  return ended_;
}

bool StatusQuestion::IsBreak() const {
  std::lock_guard guard(mutex_);
  return isBreak_;
}

int32_t StatusQuestion::ExitCode() const {
  std::lock_guard guard(mutex_);
  return exitCode_;
}

TOutputRec StatusQuestion::Output() const {
  std::lock_guard guard(mutex_);
  return output_;
}

// ---- The registry ---------------------------------------------------------------------------

namespace {

// Joins the threads whose question they have left behind. Called with the registry's lock held;
// the joins are immediate.
void ReapDoneThreads(StatusThreadRegistry& registry) {
  std::erase_if(registry.entries, [](StatusThreadRegistry::Entry& entry) {
    if (entry.listed || !entry.question->threadDone) return false;
    if (entry.thread.joinable()) entry.thread.join();
    return true;
  });
}

StatusThreadRegistry::Entry* EntryOf(StatusThreadRegistry& registry,
                                     const StatusQuestion* question) {
  for (auto& entry : registry.entries)
    if (entry.question.get() == question) return &entry;
  return nullptr;
}

}  // namespace

// ---- TGetUpoThread --------------------------------------------------------------------------

TGetUpoThread::TGetUpoThread(bool testMode, TOutputRec output)
    : question_(std::make_shared<StatusQuestion>(testMode, std::move(output))) {
  StatusThreadRegistry& registry = TheModule().statusThreads;
  std::lock_guard guard(registry.mutex);
  ReapDoneThreads(registry);
  registry.entries.push_back({question_, std::thread(), true});
}

TGetUpoThread::~TGetUpoThread() {
  question_->End(false);
  std::thread finished;
  {
    StatusThreadRegistry& registry = TheModule().statusThreads;
    std::lock_guard guard(registry.mutex);
    StatusThreadRegistry::Entry* entry = EntryOf(registry, question_.get());
    if (entry == nullptr) return;
    entry->listed = false;
    // A thread still in its request is left to the registry (joined later, at the latest by
    // FinalizeDLL); one that is done is joined here.
    if (!question_->threadDone && entry->thread.joinable()) return;
    finished = std::move(entry->thread);
    std::erase_if(registry.entries, [&](const auto& e) { return e.question == question_; });
  }
  if (finished.joinable()) finished.join();
}

void TGetUpoThread::Start(std::shared_ptr<platform::EventLoop> waiter) {
  question_->SetWaiter(waiter);
  StatusQuery query = CurrentStatusQuery();
  std::thread thread([question = question_, query = std::move(query)] {
    {
      platform::ThreadLoopScope loop;
      const platform::RegisteredWork work(&question->cancel, [&question] { question->End(false); });
      TOutputRec output = question->Output();
      int32_t code = -20000;
      try {
        code = query
                   ? query(question->testMode, output, question->referenceNumber, question->cancel)
                   : -20000;
      } catch (...) {
        code = -20000;
      }
      question->Publish(code, std::move(output));
    }
    question->threadDone = true;
  });
  StatusThreadRegistry& registry = TheModule().statusThreads;
  std::lock_guard guard(registry.mutex);
  StatusThreadRegistry::Entry* entry = EntryOf(registry, question_.get());
  entry->thread = std::move(thread);
}

// ---- Ending questions -----------------------------------------------------------------------

StatusBreakResult BreakStatusQuestions(const std::string* referenceNumber) {
  StatusThreadRegistry& registry = TheModule().statusThreads;
  std::lock_guard guard(registry.mutex);
  StatusBreakResult result;
  for (auto it = registry.entries.rbegin(); it != registry.entries.rend(); ++it) {
    if (!it->listed) continue;
    result.listed = true;
    StatusQuestion& question = *it->question;
    if (referenceNumber != nullptr) {
      if (question.referenceNumber != *referenceNumber) continue;
      result.matched = true;
      if (question.End(true)) ++result.ended;
      return result;
    }
    if (question.End(true)) ++result.ended;
  }
  return result;
}

void CancelStatusThreads() {
  StatusThreadRegistry& registry = TheModule().statusThreads;
  std::lock_guard guard(registry.mutex);
  for (auto& entry : registry.entries) entry.question->End(false);
}

void JoinStatusThreads(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::pair<std::shared_ptr<StatusQuestion>, std::thread>> threads;
  {
    StatusThreadRegistry& registry = TheModule().statusThreads;
    std::lock_guard guard(registry.mutex);
    for (auto& entry : registry.entries) {
      entry.question->End(false);
      if (entry.thread.joinable()) threads.emplace_back(entry.question, std::move(entry.thread));
    }
    std::erase_if(registry.entries, [](const auto& entry) { return !entry.listed; });
  }
  // Each one's transfer ends within the poll interval of the HTTP layer once cancelled.
  for (auto& [question, thread] : threads) {
    while (!question->threadDone && thread.get_id() != std::this_thread::get_id() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (question->threadDone && thread.get_id() != std::this_thread::get_id()) {
      thread.join();
      continue;
    }
    if (!question->threadDone)
      platform::ReportGivingUp("a status question", 1, platform::WorkEndBound());
    thread.detach();
  }
}

}  // namespace qerlin
