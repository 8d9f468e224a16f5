// One status question about one reference number, asked on a thread of its own
// (TGetUpoThread). The starter waits for it while turning its loop. A question ended from outside
// is cancelled (its transfer ends at once, its late answer is dropped, nothing it does afterwards
// reaches the host) and its thread is abandoned by the starter. The thread is a work of the stop
// path, which refuses it once FinalizeDLL or the exit began, waits for it at the stop and joins
// it; it holds nothing but its question.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/module_hooks.h"
#include "packaging/types.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/stop_path.h"

namespace qerlin {

// The query the status threads run (the gateway client's unless a test replaced it).
void SetStatusQuery(StatusQuery query);
StatusQuery CurrentStatusQuery();

// What a status thread, its starter and BreakGetUPO share about one question.
class StatusQuestion {
 public:
  StatusQuestion(bool testMode, TOutputRec output);

  const bool testMode;
  const std::string referenceNumber;
  // Set when the question is ended from outside: the transfer stops at once.
  std::atomic<bool> cancel{false};

  // The thread's answer, unless the question was ended first: the answer and the finished flag
  // change together, under the lock an ending takes too.
  void Publish(int32_t code, TOutputRec answer);
  // Ends the question unless its answer is in (BreakGetUPO with `byBreak`); true when it did.
  bool End(bool byBreak);
  // Wakes `waiter` when the question ends.
  void SetWaiter(std::weak_ptr<platform::EventLoop> waiter);

  bool Ended() const;             // answered, failed or ended from outside
  bool EndedFromOutside() const;  // a break, FinalizeDLL or the exit
  bool IsBreak() const;
  int32_t ExitCode() const;   // the query's result; 0 once ended from outside
  TOutputRec Output() const;  // the question before its answer, then the answer

 private:
  void WakeWaiter();

  mutable std::mutex mutex_;
  bool finished_ = false;
  bool ended_ = false;  // from outside
  bool isBreak_ = false;
  int32_t exitCode_ = 0;
  TOutputRec output_;
  std::weak_ptr<platform::EventLoop> waiter_;
};

// GetUpoThreadList: the questions whose starter still holds them, for BreakGetUPO. Shared by the
// module state of a load and the questions' starters, so a starter that outlives its load's
// state still finds it.
struct StatusQuestionList {
  std::mutex mutex;  // a leaf lock: held for the list only
  std::vector<std::shared_ptr<StatusQuestion>> questions;
};

class TGetUpoThread {
 public:
  // Made suspended: enters the list of questions; `Start` runs the question.
  TGetUpoThread(bool testMode, TOutputRec output);
  // Leaves the list; a thread still running is ended and left to the stop path.
  ~TGetUpoThread();
  TGetUpoThread(const TGetUpoThread&) = delete;
  TGetUpoThread& operator=(const TGetUpoThread&) = delete;

  // Starts the question; `waiter` (the starter's loop) is woken when it ends. Once FinalizeDLL
  // or the exit began, nothing starts: the question is ended from outside at once (false).
  bool Start(std::shared_ptr<platform::EventLoop> waiter);
  // Ends the question at once: cancels its transfer and stops waiting for it.
  void Terminate() { question_->End(false); }

  bool Finished() const { return question_->Ended(); }
  bool EndedFromOutside() const { return question_->EndedFromOutside(); }
  int32_t ExitCode() const { return question_->ExitCode(); }
  TOutputRec OutputRec() const { return question_->Output(); }
  const std::string& ReferenceNumber() const { return question_->referenceNumber; }

 private:
  std::shared_ptr<StatusQuestion> question_;
  std::shared_ptr<StatusQuestionList> list_;
  platform::WorkThread thread_;
};

// BreakGetUPO: ends the listed question of that number (the last one listed, when it still
// runs), or with null every running listed question.
struct StatusBreakResult {
  bool listed = false;   // some question is listed
  bool matched = false;  // a listed question asks about the number
  int ended = 0;         // questions ended
};
StatusBreakResult BreakStatusQuestions(const std::string* referenceNumber);

// Ends every listed status question (FinalizeDLL, process exit); the stop path waits for their
// threads.
void CancelStatusThreads();

}  // namespace qerlin
