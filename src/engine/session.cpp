#include "engine/session.h"

#include <cxxabi.h>

#include <optional>
#include <string_view>

#include "credentials/last_error.h"
#include "engine/callback_turn.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "engine/status_thread.h"
#include "platform/loop/stop_path.h"

namespace qerlin {

namespace {

const char* const kUserBreakText = "Wysyłanie zostało przerwane na życzenie użytkownika.";
const char* const kUnknownFailureText = "Nieznany błąd.";
const char* const kStoppedText =
    "Wysyłanie zostało przerwane: biblioteka jest zamykana (FinalizeDLL albo koniec programu).";
const char* const kThreadEndedText =
    "Wysyłanie zostało przerwane: program zakończył wątek wysyłania w swojej funkcji zwrotnej.";

}  // namespace

void SetMainObjClass(MainObjFactory factory) {
  Module& m = TheModule();
  std::lock_guard guard(m.classesMutex);
  m.mainObjClass = std::move(factory);
}

void SetMainThreadClass(MainThreadFactory factory) {
  Module& m = TheModule();
  std::lock_guard guard(m.classesMutex);
  m.mainThreadClass = std::move(factory);
}

MainObjFactory MainObjClass() {
  Module& m = TheModule();
  std::lock_guard guard(m.classesMutex);
  if (m.mainObjClass) return m.mainObjClass;
  return [] { return MakeSessionObject(); };
}

MainThreadFactory MainThreadClass() {
  Module& m = TheModule();
  std::lock_guard guard(m.classesMutex);
  if (m.mainThreadClass) return m.mainThreadClass;
  return [](TMainObj& session) { return std::make_unique<TMainThread>(session); };
}

void SetCredentialsProvider(CredentialsProvider provider) {
  Module& m = TheModule();
  std::lock_guard guard(m.classesMutex);
  m.credentialsProvider = std::move(provider);
}

// ---- TMainThread ----------------------------------------------------------------------------

TMainThread::TMainThread(TMainObj& session)
    : session_(session), hostLoop_(platform::CurrentLoop()), hostErrors_(CurrentLastErrorTarget()) {
  platform::SetHostLoop(hostLoop_);
  FTimer = hostLoop_->createTimer(std::chrono::milliseconds(1), [this] { OnSessionTimer(); });
}

TMainThread::~TMainThread() {
  // The thread first: it uses everything below.
  StopWorker();
  FGetUPOThread.reset();
  FTimer.reset();
  platform::SecureWipe(FSignAndSendParams.PublicKeyPass);
}

bool TMainThread::SignSend() {
  FSignAndSendParams.DataInRecCount = static_cast<int32_t>(FInput.FDataArr.size());
  FSignAndSendParams.SignatureType_ = SignatureType::stEnveloped;
  FSignAndSendParams.SignatureMethod_ = SignatureMethod::smSHA256;
  CredentialsProvider provider;
  {
    Module& m = TheModule();
    std::lock_guard guard(m.classesMutex);
    provider = m.credentialsProvider;
  }
  // The key and the certificate are taken once, here; later setter calls do not reach this run.
  // A session that does not start leaves the reason in the last error.
  try {
    if (provider) provider(FTestMode, FSignAndSendParams);
  } catch (const std::exception& e) {
    JPKSetLastError(-1, e.what());
    return false;
  }
  FFunctionID = 1;
  // The worker holds its load's module state: a worker that outlives FinalizeDLL's bound finds
  // it still there. Once FinalizeDLL or the exit began, no worker starts.
  const bool started = thread_.start(
      nullptr, [this] { RequestStop(); },
      [this, module = ThisLoadsModule()] {
        const ModuleHold hold(module);
        Execute();
      });
  if (!started) {
    JPKSetLastError(
        -1, platform::StopPathClosed() ? kStoppedText : "Nie można uruchomić wątku wysyłania.");
    return false;
  }
  started_ = true;
  return true;
}

// The worker's end, however it ends: the session is finished for its waiters, its last error
// reaches its starter (unless the module gave up waiting for it: the starter may be in the next
// load by now), and a session handed over to the worker goes with it. A host callback that ends
// the thread (pthread_exit, as an interpreter ends its threads at its own end) unwinds through
// here too.
class TMainThread::WorkerEnd {
 public:
  explicit WorkerEnd(TMainThread& worker) : worker_(worker) {}
  ~WorkerEnd() {
    // The stop path must not reach into a session this thread may free now.
    platform::DropStopHandlerOfCurrentWork();
    std::unique_ptr<TMainObj> handedOver;
    {
      std::lock_guard guard(worker_.threadEndMutex_);
      if (!worker_.abandoned_ && worker_.FLastError.ErrCode != 0)
        JPKSetLastError(worker_.FLastError);
      worker_.finished_ = true;
      // A host thread waiting in StopWorker stops waiting.
      worker_.hostLoop_->wakeUp();
      worker_.threadEnded_ = true;
      handedOver = std::move(worker_.handedOver_);
    }
    // The last touch of the session: one the module gave up waiting for is this thread's to
    // free (which frees this object too).
  }
  WorkerEnd(const WorkerEnd&) = delete;
  WorkerEnd& operator=(const WorkerEnd&) = delete;

 private:
  TMainThread& worker_;
};

void TMainThread::Execute() {
  const platform::ThreadLoopScope loop;
  // The session's errors are the last error of the thread that started it.
  const LastErrorRoute errors(hostErrors_);
  const WorkerEnd end(*this);
  // A failure the pipeline did not catch still ends the session the normal way below, and as a
  // failure: the host must never read it as success.
  try {
    if (FFunctionID == 1) DoSignAndSend();
  } catch (const abi::__forced_unwind&) {
    EndedInHostCode();
    throw;
  } catch (const std::exception& e) {
    FailUnexpectedly(e.what());
  } catch (...) {
    FailUnexpectedly(kUnknownFailureText);
  }
  try {
    EndSession();
  } catch (const abi::__forced_unwind&) {
    EndedInHostCode();
    throw;
  } catch (...) {
  }
  // A session the module stopped reads as such, whatever its steps made of the stop (a
  // cancelled transfer, a break): the host must not take it for the network's fault or the
  // user's, nor for success.
  if (stoppedByModule_) {
    FOutput.FErrorMsg = kStoppedText;
    SetSessionError(-1, kStoppedText);
    ExitCode = -1;
  }
}

void TMainThread::EndedInHostCode() {
  // Its starter learns why the session ended without its numbers, and the session is freed as
  // one that ended, so its waiters stop waiting.
  FOutput.FErrorMsg = stop_ ? kStoppedText : kThreadEndedText;
  SetSessionError(-1, FOutput.FErrorMsg);
  ExitCode = -1;
  if (!ended_) {
    ended_ = true;
    FOutput.FReferenceNumbers = FReferenceNumberText;
    AppendReferenceNumbers(session_.SessionID(), FOutput.FReferenceNumbers);
  }
  if (!stop_) FTimer->start();
}

void TMainThread::FailUnexpectedly(const std::string& message) {
  if (FLastError.ErrCode != 0) return;  // the step that failed has said why
  FOutput.FErrorMsg = message;
  SetSessionError(-1, message);
  if (ExitCode == 0) ExitCode = -1;
}

void TMainThread::EndSession() {
  if (ended_) return;
  ended_ = true;
  FOutput.FReferenceNumbers = FReferenceNumberText;
  const std::string stored = FOutput.FReferenceNumbers;
  AppendReferenceNumbers(session_.SessionID(), stored);
  if (!stop_) DoFinishProc();
  // The module is stopping the session: no callbacks, no timer. Read before the timer starts:
  // the timer's own freeing of the session stops its worker too, once all was reported. A
  // session whose finish callbacks all reached the host ended as they said, stop or not.
  if (stop_) {
    stoppedByModule_ = finishOwed_ == 0 || finishMade_ < finishOwed_;
    if (!stoppedByModule_) session_.Outcome()->Set({stored, FLastError});
    return;
  }
  session_.Outcome()->Set({stored, FLastError});
  FTimer->start();
}

void TMainThread::DoFinishProc() {
  if (FGetUPOThread) {
    FGetUPOThread->Terminate();
    FGetUPOThread.reset();
  }
  const std::vector<std::string> numbers = platform::SplitLines(FOutput.FReferenceNumbers);
  for (const std::string& number : numbers) {
    if (FProgressRec.UserBreak || stop_) {
      FOutput.FStatus = 0;
      FOutput.FStatusText.clear();
      FOutput.FUPO.clear();
    } else {
      AskStatus(number);
    }
    ReportFinish(number);
  }
  if (numbers.empty()) ReportFinish({});
  if (numbers.size() >= 2) {
    std::string text;
    for (const std::string& number : numbers) text += number + "\r\n";
    FOutput.FReferenceNumbers = text;
  }
}

void TMainThread::AskStatus(const std::string& referenceNumber) {
  FOutput.FReferenceNumbers = referenceNumber;
  FOutput.FStatus = 0;
  FOutput.FStatusText.clear();
  FOutput.FUPO.clear();
  auto loop = platform::CurrentLoop();
  FGetUPOThread = std::make_unique<TGetUpoThread>(FTestMode, FOutput);
  FGetUPOThread->Start(loop);
  for (uint64_t turn = 1; !FGetUPOThread->Finished(); ++turn) {
    if (turn % 100 == 0) {
      NotifyProgress();
      if (FProgressRec.UserBreak) FGetUPOThread->Terminate();
    }
    if (stop_) FGetUPOThread->Terminate();
    // One message per turn; the status thread wakes this loop when it ends.
    loop->iterateBlocking(std::chrono::milliseconds(1));
  }
  if (FGetUPOThread->ExitCode() > 0) {
    FOutput = FGetUPOThread->OutputRec();
  } else {
    FOutput.FStatus = 0;
    FOutput.FStatusText.clear();
    FOutput.FUPO.clear();
  }
  FGetUPOThread.reset();
}

void TMainThread::ReportFinish(const std::string& referenceNumber) {
  ++finishOwed_;
  if (FProgressRec.UserBreak) SetSessionError(-101, kUserBreakText);
  if (stop_) return;
  if (!FInput.FFinishProc) {
    ++finishMade_;
    return;
  }
  const std::string shown =
      FTestMode && !referenceNumber.empty() ? "test:" + referenceNumber : referenceNumber;
  const std::u16string number = platform::Utf8ToUtf16(shown);
  const std::u16string statusText = platform::Utf8ToUtf16(FOutput.FStatusText);
  const std::u16string upo = platform::Utf8ToUtf16(FOutput.FUPO);
  const std::u16string errText = platform::Utf8ToUtf16(FLastError.ErrText);
  // A synchronous finish waits for the other sessions' callbacks; no lock of the library is held
  // while it runs.
  std::optional<CallbackTurn> turn;
  if (FInput.FSyncFinish) turn.emplace(stop_);
  if (stop_) return;
  ++finishMade_;
  FInput.FFinishProc(session_.SessionID(), number.c_str(), FOutput.FStatus, statusText.c_str(),
                     upo.c_str(), FProgressRec.UserBreak ? 1 : 0, FLastError.ErrCode,
                     errText.c_str());
}

void TMainThread::NotifyProgress() {
  auto loop = platform::CurrentLoop();
  loop->iterate();
  if (FInput.FProgressProc && !stop_) {
    const CallbackTurn turn(stop_);
    if (turn.taken() && !stop_) {
      QBool userBreak = FProgressRec.UserBreak ? 1 : 0;
      const std::u16string text = platform::Utf8ToUtf16(FProgressRec.ErrMsg);
      FInput.FProgressProc(session_.SessionID(), FProgressRec.FilesCount, FProgressRec.CurrentFile,
                           FProgressRec.FileSize,
                           FProgressRec.FFilePosition + FProgressRec.OffsetPosition, &userBreak,
                           FProgressRec.Err, text.c_str());
      // The flag is never reset during the run.
      if (userBreak) FProgressRec.UserBreak = true;
    }
  }
  loop->iterate();
  if (InBreakList(session_.SessionID()) || stop_) FProgressRec.UserBreak = true;
}

bool TMainThread::breakRequested() {
  return stop_ || FProgressRec.UserBreak || InBreakList(session_.SessionID());
}

void TMainThread::ReportStep(const std::string& step) {
  std::string text = step;
  if (FSignAndSendParams.DataInRecCount > 1) {
    text += '(';
    text += std::to_string(CurrentDocument);
    text += ')';
  }
  const std::string caption = session_.GetProgressCaptionOrg();
  FProgressRec.ErrMsg = caption.empty() ? text : "[" + text + "] " + caption;
  NotifyProgress();
}

void TMainThread::UploadPosition(int64_t current, int64_t partIndex) {
  if (partIndex > FiFileLast) {
    FFilePositionLast = FProgressRec.FFilePosition;
    FiFileLast = partIndex;
  }
  if (FFilePositionLast + current > FProgressRec.FFilePosition)
    FProgressRec.FFilePosition = FFilePositionLast + current;
  NotifyProgress();
}

void TMainThread::SetSessionError(int32_t code, const std::string& text) {
  FLastError.ErrCode = code;
  FLastError.ErrText = text;
}

void TMainThread::TakeBreakRequest() {
  if (InBreakList(session_.SessionID())) FProgressRec.UserBreak = true;
}

void TMainThread::RequestStop() {
  stop_ = true;
  endTransfers_ = true;
  WakeTurnWaiters();
  if (FTimer) FTimer->stop();
}

bool TMainThread::StopWorker(std::chrono::steady_clock::time_point deadline) {
  RequestStop();
  // The worker wakes the host's loop when it ends; a callback in flight may be waiting for work
  // it posted to this thread. A host callback that calls exit() or FinalizeDLL ends the module
  // on the worker itself, which is not waited for.
  const auto loop = platform::CurrentLoop();
  const bool joined =
      thread_.join(deadline, [&loop] { loop->iterateBlocking(std::chrono::milliseconds(10)); });
  std::lock_guard guard(threadEndMutex_);
  if (threadEnded_ || !started_) return true;
  if (!joined && !abandoned_ && std::chrono::steady_clock::now() >= deadline) {
    platform::ReportGivingUp("a session's worker", 1, platform::WorkEndBound());
    // What it reports from now on no longer reaches its starter, who may be past FinalizeDLL.
    abandoned_ = true;
  }
  return false;
}

bool TMainThread::StopWorker() {
  return StopWorker(std::chrono::steady_clock::now() + platform::WorkEndBound());
}

void TMainThread::HandOverOnEnd(std::unique_ptr<TMainObj> session) {
  {
    std::lock_guard guard(threadEndMutex_);
    if (!threadEnded_) {
      handedOver_ = std::move(session);
      return;
    }
  }
  session.reset();  // the worker ended meanwhile; this object goes with it
}

void TMainThread::OnSessionTimer() {
  FTimer->stop();
  // A session that the module is stopping is freed by the module.
  if (stop_) return;
  FreeSession(session_.SessionID());  // the worker's remaining work is clean-up; destroys this
}

// ---- TMainObj -------------------------------------------------------------------------------

void SessionOutcome::Set(Ended ended) {
  std::lock_guard guard(mutex_);
  ended_ = std::move(ended);
}

std::optional<SessionOutcome::Ended> SessionOutcome::Get() const {
  std::lock_guard guard(mutex_);
  return ended_;
}

TMainObj::TMainObj() = default;

void TMainObj::CreateThread() { FMainThread = MainThreadClass()(*this); }

std::unique_ptr<TMainObj> MakeSessionObject() {
  std::unique_ptr<TMainObj> session(new TMainObj());
  session->CreateThread();
  return session;
}

TMainObj::~TMainObj() {
  // FreeSession has stopped the worker before any part of this object went; this covers the
  // sessions that never started one.
  if (FMainThread) FMainThread->StopWorker();
  FMainThread.reset();
}

bool TMainObj::SignSend() {
  RemoveBreak(SessionID());
  return FMainThread->SignSend();
}

int32_t TMainObj::GetReferenceNumbers(const char16_t** referenceNumbers, const char16_t** errMes) {
  if (!FMainThread->Finished()) {
    if (referenceNumbers) *referenceNumbers = nullptr;
    if (errMes) *errMes = nullptr;
    return 0;
  }
  referenceText_ = platform::HostText(std::string_view(FMainThread->FOutput.FReferenceNumbers));
  errorText_ = platform::HostText(std::string_view(FMainThread->FLastError.ErrText));
  if (referenceNumbers) *referenceNumbers = referenceText_.c_str();
  if (errMes) *errMes = errorText_.c_str();
  return FMainThread->ExitCode;
}

}  // namespace qerlin
