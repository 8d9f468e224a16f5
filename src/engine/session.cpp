#include "engine/session.h"

#include <string_view>

#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "engine/engine.h"
#include "engine/status_thread.h"

namespace qerlin {

namespace {

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}
MainObjFactory& ObjFactory() {
  static MainObjFactory factory;
  return factory;
}
MainThreadFactory& ThreadFactory() {
  static MainThreadFactory factory;
  return factory;
}
CredentialsProvider& Credentials() {
  static CredentialsProvider provider;
  return provider;
}

const char* const kUserBreakText = "Wysyłanie zostało przerwane na życzenie użytkownika.";

}  // namespace

void SetMainObjClass(MainObjFactory factory) {
  std::lock_guard guard(FactoryMutex());
  ObjFactory() = std::move(factory);
}

void SetMainThreadClass(MainThreadFactory factory) {
  std::lock_guard guard(FactoryMutex());
  ThreadFactory() = std::move(factory);
}

MainObjFactory MainObjClass() {
  std::lock_guard guard(FactoryMutex());
  if (ObjFactory()) return ObjFactory();
  return [] { return MakeSessionObject(); };
}

MainThreadFactory MainThreadClass() {
  std::lock_guard guard(FactoryMutex());
  if (ThreadFactory()) return ThreadFactory();
  return [](TMainObj& session) { return std::make_unique<TMainThread>(session); };
}

void SetCredentialsProvider(CredentialsProvider provider) {
  std::lock_guard guard(FactoryMutex());
  Credentials() = std::move(provider);
}

// ---- TMainThread ----------------------------------------------------------------------------

TMainThread::TMainThread(TMainObj& session)
    : session_(session), hostLoop_(platform::CurrentLoop()) {
  platform::SetHostLoop(hostLoop_);
  FTimer = hostLoop_->createTimer(std::chrono::milliseconds(1), [this] { OnSessionTimer(); });
}

TMainThread::~TMainThread() {
  FTimer.reset();
  platform::SecureWipe(FSignAndSendParams.PublicKeyPass);
  if (FGetUPOThread) {
    FGetUPOThread->Terminate();
    FGetUPOThread.reset();
  }
  StopWorker();
}

bool TMainThread::SignSend() {
  FSignAndSendParams.DataInRecCount = static_cast<int32_t>(FInput.FDataArr.size());
  FSignAndSendParams.SignatureType_ = SignatureType::stEnveloped;
  FSignAndSendParams.SignatureMethod_ = SignatureMethod::smSHA256;
  CredentialsProvider provider;
  {
    std::lock_guard guard(FactoryMutex());
    provider = Credentials();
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
  try {
    thread_ = std::thread([this] { Execute(); });
  } catch (const std::system_error& e) {
    JPKSetLastError(-1, e.what());
    return false;
  }
  started_ = true;
  return true;
}

void TMainThread::Execute() {
  platform::ThreadLoopScope loop;
  try {
    if (FFunctionID == 1) DoSignAndSend();
  } catch (...) {
    // A failure the pipeline did not catch still ends the session the normal way below.
  }
  try {
    EndSession();
  } catch (...) {
  }
  if (FLastError.ErrCode != 0) JPKSetLastError(FLastError);
  finished_ = true;
}

void TMainThread::EndSession() {
  if (ended_) return;
  ended_ = true;
  FOutput.FReferenceNumbers = FReferenceNumberText;
  AppendReferenceNumbers(session_.SessionID(), FOutput.FReferenceNumbers);
  if (stop_) return;  // the module is freeing the session: no callbacks, no timer
  DoFinishProc();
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
  if (FProgressRec.UserBreak) SetSessionError(-101, kUserBreakText);
  if (!FInput.FFinishProc) return;
  const std::string shown =
      FTestMode && !referenceNumber.empty() ? "test:" + referenceNumber : referenceNumber;
  const std::u16string number = platform::Utf8ToUtf16(shown);
  const std::u16string statusText = platform::Utf8ToUtf16(FOutput.FStatusText);
  const std::u16string upo = platform::Utf8ToUtf16(FOutput.FUPO);
  const std::u16string errText = platform::Utf8ToUtf16(FLastError.ErrText);
  std::unique_lock<std::recursive_mutex> engine(EngineLock(), std::defer_lock);
  if (FInput.FSyncFinish) engine.lock();
  std::lock_guard gate(callbackGate_);
  if (stop_) return;
  FInput.FFinishProc(session_.SessionID(), number.c_str(), FOutput.FStatus, statusText.c_str(),
                     upo.c_str(), FProgressRec.UserBreak ? 1 : 0, FLastError.ErrCode,
                     errText.c_str());
}

void TMainThread::NotifyProgress() {
  auto loop = platform::CurrentLoop();
  loop->iterate();
  {
    std::lock_guard engine(EngineLock());
    std::lock_guard gate(callbackGate_);
    if (FInput.FProgressProc && !stop_) {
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
  if (FSignAndSendParams.DataInRecCount > 1) text += "(" + std::to_string(CurrentDocument) + ")";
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

void TMainThread::StopWorker() {
  {
    std::lock_guard gate(callbackGate_);
    stop_ = true;
  }
  Join();
}

void TMainThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TMainThread::OnSessionTimer() {
  FTimer->stop();
  // The worker's remaining work is clean-up that never waits for this thread.
  Join();
  FreeSession(session_.SessionID());  // destroys this object
}

// ---- TMainObj -------------------------------------------------------------------------------

TMainObj::TMainObj() = default;

void TMainObj::CreateThread() { FMainThread = MainThreadClass()(*this); }

std::unique_ptr<TMainObj> MakeSessionObject() {
  std::unique_ptr<TMainObj> session(new TMainObj());
  session->CreateThread();
  return session;
}

TMainObj::~TMainObj() {
  if (FMainThread && FMainThread->Started() && !FMainThread->Finished()) FMainThread->StopWorker();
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
