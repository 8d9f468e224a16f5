// One status question about one reference number, asked on a thread of its own
// (TGetUpoThread). The starter waits for it while turning its loop; a thread that is ended from
// outside is abandoned: its transfer is cancelled, its late result is dropped, and its state
// lives on until the thread itself is done with it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packaging/types.h"
#include "platform/event_loop.h"

namespace qerlin {

// Asks the gateway once: the HTTP status, -20000 when the question failed, 0 when cancelled.
using StatusQuery =
    std::function<int32_t(bool testMode, TOutputRec& output, const std::string& referenceNumber,
                          const std::atomic<bool>& cancel)>;

// The query the status threads run (the gateway client's unless a test replaced it).
void SetStatusQuery(StatusQuery query);
StatusQuery CurrentStatusQuery();

class TGetUpoThread {
 public:
  // Made suspended: enters the list of status threads; `Start` runs the question.
  TGetUpoThread(bool testMode, TOutputRec output);
  // Leaves the list of status threads; a thread still running is abandoned.
  ~TGetUpoThread();
  TGetUpoThread(const TGetUpoThread&) = delete;
  TGetUpoThread& operator=(const TGetUpoThread&) = delete;

  // Starts the question; `waiter` (the starter's loop) is woken when it ends.
  void Start(std::shared_ptr<platform::EventLoop> waiter);
  // Ends the question at once: cancels its transfer and stops waiting for it.
  void Terminate();

  bool Finished() const;  // the question has ended (answered, failed or terminated)
  bool TerminateRequested() const;
  bool IsBreak() const;  // ended by BreakGetUPO
  void SetIsBreak();
  int32_t ExitCode() const;      // the query's result; 0 once terminated
  TOutputRec OutputRec() const;  // the answer (meaningful when ExitCode() > 0)
  std::string ReferenceNumber() const { return referenceNumber_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::string referenceNumber_;
  bool testMode_;
};

// The status threads that exist now, oldest first. Walk it under EngineLock.
std::vector<TGetUpoThread*> GetUpoThreadListSnapshot();

}  // namespace qerlin
