// A submission session (TMainObj, whose address is the host's SessionID) and the worker thread
// it owns (TMainThread). The worker runs the pipeline, reports progress and finish callbacks,
// and at its end arms a 1 ms timer on the host's loop; the tick frees the session on the host
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "certificates/key_data.h"
#include "credentials/last_error.h"
#include "engine/module_hooks.h"
#include "packaging/types.h"
#include "packaging/worker_context.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/stop_path.h"
#include "platform/text/text.h"

namespace qerlin {

class TMainObj;
class TGetUpoThread;

// What the host gave a session.
struct TInputRec {
  TProgressProc FProgressProc = nullptr;
  TFinishProc FFinishProc = nullptr;
  bool FSyncFinish = false;
  TDataRecArrayInt FDataArr;
};

// Parameters of the run, fixed on the host thread before the worker starts.
struct TSignAndSendParams {
  int32_t DataInRecCount = 0;
  IPublicKeyValue PublicKey;
  std::string PublicKeyPass;
  SignatureType SignatureType_ = SignatureType::stEnveloped;
  SignatureMethod SignatureMethod_ = SignatureMethod::smSHA256;
  IElXMLKeyInfoX509Data X509KeyData;  // null when no certificate was chosen
  std::vector<uint8_t>
      AuthDataDocument;  // the authorizing-data document; empty in certificate mode
};

class TMainThread : public WorkerContext {
 public:
  explicit TMainThread(TMainObj& session);
  ~TMainThread() override;
  TMainThread(const TMainThread&) = delete;
  TMainThread& operator=(const TMainThread&) = delete;

  // Host thread: fixes the run's parameters (credentials taken once, here) and starts the
  // thread. True when it started.
  bool SignSend();

  // The pipeline and the end-of-session processing; virtual so the pipeline can be replaced.
  virtual void DoSignAndSend();
  virtual void DoFinishProc();

  // The pipeline's end path: keeps the reference numbers, runs DoFinishProc and arms the timer.
  // Runs once; a second call does nothing.
  void EndSession();

  // WorkerContext
  TProgressRec& progress() override { return FProgressRec; }
  void notifyProgress() override { NotifyProgress(); }
  void reportStep(const std::string& step) override { ReportStep(step); }
  std::string& errorMsg() override { return FOutput.FErrorMsg; }
  void setSessionError(int32_t code, const std::string& text) override {
    SetSessionError(code, text);
  }
  void uploadPosition(int64_t current, int64_t partIndex) override {
    UploadPosition(current, partIndex);
  }
  bool stopRequested() const override { return stop_; }
  bool breakRequested() override;

  void NotifyProgress();
  void ReportStep(const std::string& step);
  void UploadPosition(int64_t current, int64_t partIndex);
  void SetSessionError(int32_t code, const std::string& text);
  // A failure that escaped the pipeline: the session error, unless a step has set one.
  void FailUnexpectedly(const std::string& message);
  // A host callback ended the worker's thread (pthread_exit): the session ends there.
  void EndedInHostCode();

  // Ends the worker cooperatively: no host callback starts any more, the transfer in flight
  // ends at once, and the thread finishes its clean-up. Thread-safe; returns at once.
  void RequestStop();
  // RequestStop, then turns the calling thread's loop until the thread has ended (a callback
  // in flight may be waiting for work it posted to the host thread), and joins it; after
  // `deadline` (the stop path's bound from now by default) it reports the thread and leaves it
  // running. True when nothing of the session runs any more: only then may it be torn down;
  // otherwise HandOverOnEnd gives it to its worker.
  bool StopWorker(std::chrono::steady_clock::time_point deadline);
  bool StopWorker();
  // The session of a worker that StopWorker gave up on: freed by the worker when it ends (at
  // once when it ended meanwhile).
  void HandOverOnEnd(std::unique_ptr<TMainObj> session);
  // SignSendBreak: the transfer in flight ends at once (the break itself is in BreakList).
  void RequestBreak() { endTransfers_ = true; }
  // Takes a pending SignSendBreak into UserBreak (worker thread).
  void TakeBreakRequest();
  bool Started() const { return started_; }
  bool Finished() const { return finished_; }
  // The host thread's tick of the session timer.
  void OnSessionTimer();

  TMainObj& session() { return session_; }
  // Set when the transfers of the session must end at once (a stop or a break).
  const std::atomic<bool>& endTransfersFlag() const { return endTransfers_; }

  // Fields (names as the engine's records use them).
  bool FTestMode = false;
  bool FEnableValidateSignInTestMode = false;
  std::string FSavetoFile;
  TLastErrorRec FLastError;
  TInputRec FInput;
  TOutputRec FOutput;
  TProgressRec FProgressRec;
  TSignAndSendParams FSignAndSendParams;
  int64_t FIFile = 0;
  int64_t FiFileLast = 0;
  int64_t FFilePositionLast = 0;
  uint8_t FFunctionID = 0;
  int32_t ExitCode = 0;         // the worker's exit code, read by TMainObj::GetReferenceNumbers
  int32_t CurrentDocument = 0;  // 0-based index of the document in work (step texts)
  std::string FReferenceNumberText;  // numbers gathered so far, CR LF-joined

 protected:
  // Calls the finish callback for the current number .
  void ReportFinish(const std::string& referenceNumber);
  // Asks the status of one number on a status thread, turning this thread's loop meanwhile.
  void AskStatus(const std::string& referenceNumber);

 private:
  class WorkerEnd;
  void Execute();

  TMainObj& session_;
  std::shared_ptr<platform::EventLoop> hostLoop_;
  LastErrorTarget hostErrors_;  // the thread that started the session: its errors go there
  std::unique_ptr<platform::LoopTimer> FTimer;
  std::unique_ptr<TGetUpoThread> FGetUPOThread;
  platform::WorkThread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> stop_{false};          // no host callback starts once it is set
  std::atomic<bool> endTransfers_{false};  // a stop or a break: transfers end at once
  bool ended_ = false;                     // the end path has run
  bool stoppedByModule_ = false;           // FinalizeDLL or the exit stopped it before its end
  int finishOwed_ = 0;                     // finish callbacks the session owes its host
  int finishMade_ = 0;                     // of them, the ones that reached it
  // The worker's last touch of the session, and the session it frees then.
  std::mutex threadEndMutex_;
  bool threadEnded_ = false;
  bool abandoned_ = false;  // the module gave up waiting for the worker
  std::unique_ptr<TMainObj> handedOver_;
};

// What a session that reached its end leaves whoever waits for it: the text of its reference
// numbers and its error, held by the waiter too, so that a FinalizeDLL on another thread that
// forgets the stored numbers and the last errors meanwhile turns neither a finished submission
// into a failure nor a failed one into a success without a reason.
class SessionOutcome {
 public:
  struct Ended {
    std::string numbers;
    TLastErrorRec error;
  };
  void Set(Ended ended);
  std::optional<Ended> Get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Ended> ended_;
};

class TMainObj {
 public:
  virtual ~TMainObj();
  TMainObj(const TMainObj&) = delete;
  TMainObj& operator=(const TMainObj&) = delete;

  // Host thread: drops a stale break request for this address and starts the worker.
  virtual bool SignSend();
  // The caption put after each step text (the window-aware session's); empty here.
  virtual std::string GetProgressCaptionOrg() const { return {}; }

  // 0 and two nulls while the worker runs; afterwards its exit code and texts.
  int32_t GetReferenceNumbers(const char16_t** referenceNumbers, const char16_t** errMes);

  TMainThread& Thread() { return *FMainThread; }
  void* SessionID() { return this; }
  const std::shared_ptr<SessionOutcome>& Outcome() const { return outcome_; }
  // Listed before its start has returned: FinalizeDLL on another thread leaves it to the
  // starting call until then, which frees it itself when the start fails.
  bool Starting() const { return starting_; }
  void SetStarting(bool starting) { starting_ = starting; }

 protected:
  TMainObj();
  friend std::unique_ptr<TMainObj> MakeSessionObject();
  void CreateThread();

 private:
  std::unique_ptr<TMainThread> FMainThread;
  std::atomic<bool> starting_{false};
  const std::shared_ptr<SessionOutcome> outcome_ = std::make_shared<SessionOutcome>();
  platform::HostText referenceText_;
  platform::HostText errorText_;
};

void SetMainObjClass(MainObjFactory factory);
void SetMainThreadClass(MainThreadFactory factory);
MainObjFactory MainObjClass();
MainThreadFactory MainThreadClass();

// The default session object (TMainObj).
std::unique_ptr<TMainObj> MakeSessionObject();

void SetCredentialsProvider(CredentialsProvider provider);

}  // namespace qerlin
