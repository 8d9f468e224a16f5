/*
 * Runs one status query per TGetUpoThread on a work thread and shares its outcome through a
 * StatusQuestion. Its mutex makes answer and ending exclusive: whichever of Publish or End locks
 * first wins. The constructor lists the question in the module's shared list, Start runs it and
 * wakes the starter's loop on any end, and the destructor ends and unlists it.
 * BreakStatusQuestions and CancelStatusThreads end listed questions under the list's own mutex.
 */
#include "engine/status_thread.h"

#include <cxxabi.h>

#include <algorithm>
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
    // An answer after an outside end is dropped, leaving the exit code End set to 0.
    if (ended_) return;
    output_ = std::move(answer);
    exitCode_ = code;
    finished_ = true;
  }
  // Called outside the scope: WakeWaiter locks mutex_ itself, and std::mutex is not recursive.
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
    // The loop is copied out so wakeUp runs without mutex_ held; an expired loop wakes nothing.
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

// ---- TGetUpoThread --------------------------------------------------------------------------

TGetUpoThread::TGetUpoThread(bool testMode, TOutputRec output)
    : question_(std::make_shared<StatusQuestion>(testMode, std::move(output))),
      list_(TheModule().statusQuestions) {
  std::lock_guard guard(list_->mutex);
  list_->questions.push_back(question_);
}

TGetUpoThread::~TGetUpoThread() {
  question_->End(false);
  std::lock_guard guard(list_->mutex);
  std::erase(list_->questions, question_);
}

bool TGetUpoThread::Start(std::shared_ptr<platform::EventLoop> waiter) {
  question_->SetWaiter(waiter);
  StatusQuery query = CurrentStatusQuery();
  const bool started = thread_.start(
      &question_->cancel, [question = question_] { question->End(false); },
      [question = question_, query = std::move(query)] {
        const platform::ThreadLoopScope loop;
        TOutputRec output = question->Output();
        // This code stands when no query is set or the query throws; QueryUPO reads any code of 0
        // or less as no answer.
        int32_t code = -20000;
        try {
          code =
              query ? query(question->testMode, output, question->referenceNumber, question->cancel)
                    : -20000;
        } catch (const abi::__forced_unwind&) {
          throw;
        } catch (...) {
          code = -20000;
        }
        question->Publish(code, std::move(output));
      });
  // A refused start ends the question at once, so a starter polling Finished does not wait
  // forever.
  if (!started) question_->End(false);
  return started;
}

// ---- Ending questions -----------------------------------------------------------------------

StatusBreakResult BreakStatusQuestions(const std::string* referenceNumber) {
  StatusQuestionList& list = *TheModule().statusQuestions;
  std::lock_guard guard(list.mutex);
  StatusBreakResult result;
  // Newest first: with a number, only the last-listed question of it is tried, and matched is set
  // even when it had already finished.
  for (auto it = list.questions.rbegin(); it != list.questions.rend(); ++it) {
    result.listed = true;
    StatusQuestion& question = **it;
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
  StatusQuestionList& list = *TheModule().statusQuestions;
  std::lock_guard guard(list.mutex);
  for (auto& question : list.questions) question->End(false);
}

}  // namespace qerlin
