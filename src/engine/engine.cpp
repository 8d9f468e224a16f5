#include "engine/engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "credentials/last_error.h"
#include "engine/module.h"
#include "packaging/document_source.h"
#include "platform/files/paths.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/message_box.h"
#include "platform/loop/stop_path.h"
#include "platform/system_facts.h"
#include "platform/text/text.h"

namespace qerlin {

namespace {

const char* const kEmptyListText = "Lista dokumentów jest pusta. Użyj AddXMLJPK lub AddXMLJPKFile.";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

}  // namespace

// ---- Pending documents ----

namespace {

// A failed add drops the whole queue, so the host's view of it stays all-or-nothing.
int32_t FailAdd(int32_t code, const std::string& text) {
  ClearPending();
  JPKSetLastError(code, text);
  return code;
}

// Why the gateway would refuse the document, read as a submission will read it; nullopt when it
// would take it. FinalizeDLL and the process's exit end a long read as they end any work.
std::optional<std::string> Refusal(const TDataRecInt& document) {
  const platform::RegisteredWork work;
  const auto stopped = [&work] { return work.stopped(); };
  try {
    const FormCodeScan scan = document.InMemory ? ScanFormCode(document.Data, stopped)
                                                : ScanFileFormCode(document.Filename, stopped);
    if (scan.found()) return std::nullopt;
    return RefusalText(document, scan.refusal);
  } catch (const ScanInterrupted&) {
    return "Dodawanie dokumentu zostało przerwane.";
  } catch (const SourceError& e) {
    return e.what();
  }
}

// Runs an add; a failure it throws drops the queue too before it goes on to the caller.
template <typename Add>
int32_t AllOrNothing(Add add) {
  try {
    return add();
  } catch (...) {
    ClearPending();
    throw;
  }
}

}  // namespace

int32_t QueueXMLJPK(const char* xml, TDocumentType docType, const char16_t* fileName) {
  return AllOrNothing([&] {
    if (xml == nullptr) return FailAdd(-1, "Parametr XML jest pusty.");
    std::string data(xml);
    if (data.size() >= 3 && data.compare(0, 3, kUtf8Bom) == 0) data.erase(0, 3);
    TDataRecInt document{platform::Utf16ToUtf8(fileName), static_cast<DocumentType>(docType), true,
                         std::move(data)};
    if (auto refusal = Refusal(document)) return FailAdd(-1, *refusal);
    AddPending(std::move(document));
    return 0;
  });
}

int32_t QueueXMLJPKFile(const char16_t* fileName, std::optional<std::string> utf8Name,
                        TDocumentType docType) {
  return AllOrNothing([&] {
    if (fileName == nullptr && !utf8Name) return FailAdd(-1, "Parametr XMLFileName jest pusty.");
    const std::string name = utf8Name ? *utf8Name : platform::Utf16ToUtf8(fileName);
    if (name.empty()) return FailAdd(-10, "Brak pliku XML");
    // A folder is no file (a link is followed).
    std::error_code ec;
    if (!std::filesystem::exists(name, ec) || platform::IsDirectory(name))
      return FailAdd(-5, "Brak pliku: \"" + name + "\".");
    TDataRecInt document{name, static_cast<DocumentType>(docType), false, {}};
    if (auto refusal = Refusal(document)) return FailAdd(-1, *refusal);
    AddPending(std::move(document));
    return 0;
  });
}

void AddPending(TDataRecInt document) {
  Module& m = TheModule();
  std::lock_guard guard(m.pendingMutex);
  m.pending.push_back(std::move(document));
}

void ClearPending() {
  Module& m = TheModule();
  TDataRecArrayInt dropped;
  std::lock_guard guard(m.pendingMutex);
  dropped.swap(m.pending);
}

bool PendingEmpty() {
  Module& m = TheModule();
  std::lock_guard guard(m.pendingMutex);
  return m.pending.empty();
}

TDataRecArrayInt TakePending() {
  Module& m = TheModule();
  std::lock_guard guard(m.pendingMutex);
  return std::exchange(m.pending, {});
}

// ---- Live sessions ----

TMainObj* AddSession(std::unique_ptr<TMainObj> session) {
  Module& m = TheModule();
  std::lock_guard guard(m.sessionsMutex);
  m.sessions.push_back(std::move(session));
  return m.sessions.back().get();
}

void FreeSession(void* session) {
  FreeSession(session, std::chrono::steady_clock::now() + platform::WorkEndBound());
}

void FreeSession(void* session, std::chrono::steady_clock::time_point deadline) {
  Module& m = TheModule();
  std::unique_ptr<TMainObj> freed;
  {
    std::lock_guard guard(m.sessionsMutex);
    auto& list = m.sessions;
    auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == session; });
    if (it == list.end()) return;
    freed = std::move(*it);
    list.erase(it);
  }
  // Outside the lock. The worker ends before any part of the session goes: it calls into the
  // session (the window-aware one's caption) until it has ended. One that outlives the stop
  // path's bound frees the session itself when it ends.
  TMainThread& worker = freed->Thread();
  if (!worker.StopWorker(deadline)) return worker.HandOverOnEnd(std::move(freed));
  freed.reset();
}

bool IsMainObjAlive(const void* session) {
  if (session == nullptr) return false;
  Module& m = TheModule();
  std::lock_guard guard(m.sessionsMutex);
  const auto& list = m.sessions;
  return std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.get() == session; });
}

bool SessionRunning(const void* session) {
  if (session == nullptr) return false;
  Module& m = TheModule();
  std::lock_guard guard(m.sessionsMutex);
  return std::any_of(m.sessions.begin(), m.sessions.end(), [&](const auto& s) {
    // A session the module stopped and whose worker has ended is over, freed or not (the exit
    // leaves it in place).
    return s.get() == session && !(s->Thread().stopRequested() && s->Thread().Finished());
  });
}

std::shared_ptr<const SessionOutcome> OutcomeOfLiveSession(const void* session) {
  if (session == nullptr) return nullptr;
  Module& m = TheModule();
  std::lock_guard guard(m.sessionsMutex);
  for (const auto& s : m.sessions)
    if (s.get() == session) return s->Outcome();
  return nullptr;
}

std::vector<TMainObj*> LiveSessions() {
  Module& m = TheModule();
  std::lock_guard guard(m.sessionsMutex);
  std::vector<TMainObj*> live;
  for (const auto& s : m.sessions) live.push_back(s.get());
  return live;
}

// ---- Break requests ----

void BreakSessions(void* session) {
  Module& m = TheModule();
  std::lock_guard guard(m.sessionsMutex);
  for (const auto& live : m.sessions) {
    if (session != nullptr && live.get() != session) continue;
    AddBreak(live->SessionID());
    // A request in flight ends at once; the worker reads the break from the list.
    live->Thread().RequestBreak();
  }
  if (session != nullptr) AddBreak(session);
}

void AddBreak(void* session) {
  Module& m = TheModule();
  std::lock_guard guard(m.breakMutex);
  auto& list = m.breaks;
  if (std::find(list.begin(), list.end(), session) == list.end()) list.push_back(session);
}

void RemoveBreak(void* session) {
  Module& m = TheModule();
  std::lock_guard guard(m.breakMutex);
  std::erase(m.breaks, session);
}

bool InBreakList(const void* session) {
  Module& m = TheModule();
  std::lock_guard guard(m.breakMutex);
  const auto& list = m.breaks;
  return std::find(list.begin(), list.end(), session) != list.end();
}

// ---- Stored reference numbers ----

void AppendReferenceNumbers(void* session, const std::string& text) {
  Module& m = TheModule();
  std::lock_guard guard(m.referenceMutex);
  if (m.references.size() > m.referenceCap) {
    const auto& oldest = m.references.front();
    auto it = m.referenceIndex.find(oldest.session);
    if (it != m.referenceIndex.end() && it->second == &oldest) m.referenceIndex.erase(it);
    m.references.pop_front();
  }
  m.references.push_back({session, platform::HostText(std::string_view(text))});
  // The first entry of a session answers for it.
  m.referenceIndex.emplace(session, &m.references.back());
}

std::optional<std::u16string> FindReferenceNumbers(const void* session) {
  Module& m = TheModule();
  std::lock_guard guard(m.referenceMutex);
  auto it = m.referenceIndex.find(session);
  if (it == m.referenceIndex.end()) return std::nullopt;
  return std::u16string(it->second->text.c_str());
}

bool ReferenceNumbersKeyed(const void* session) {
  Module& m = TheModule();
  std::lock_guard guard(m.referenceMutex);
  return m.referenceIndex.contains(session);
}

size_t ReferenceNumberCount() {
  Module& m = TheModule();
  std::lock_guard guard(m.referenceMutex);
  return m.references.size();
}

void SetReferenceNumberCap(size_t cap) {
  Module& m = TheModule();
  std::lock_guard guard(m.referenceMutex);
  m.referenceCap = cap;
}

// ---- Finalisation procedures ----

void AddFinalizeDLL(std::function<void()> procedure) {
  Module& m = TheModule();
  std::lock_guard guard(m.finalizeMutex);
  m.finalizers.push_back(std::move(procedure));
}

int32_t PrintUPONotAvailable() {
  platform::ShowMessageBox(
      {"PrintUPO - Opcja w opracowaniu...", "UWAGA!", platform::MessageBoxIcon::Information});
  return -1;
}

// ---- Sessions ----

namespace {

// The host command line's switches, later ones overriding earlier ones.
void ApplyCommandLineSwitches(TMainThread& worker) {
  const auto args = platform::HostCommandLine();
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (platform::EqualsIgnoreAsciiCase(arg, "/ValidateSign=off")) {
      worker.FEnableValidateSignInTestMode = false;
    } else if (platform::EqualsIgnoreAsciiCase(arg, "/ValidateSign=on")) {
      worker.FEnableValidateSignInTestMode = true;
    } else if (platform::StartsWithIgnoreAsciiCase(arg, "/SaveToFile=")) {
      worker.FSavetoFile = arg.substr(12);
    }
  }
}

}  // namespace

TMainObj* CreateMainObj(bool starting) {
  auto factory = MainObjClass();
  // No new session may take an address that still keys stored reference numbers; the ones set
  // aside are freed once a fresh address is found (they never started a worker).
  std::vector<std::unique_ptr<TMainObj>> setAside;
  std::unique_ptr<TMainObj> session = factory();
  while (ReferenceNumbersKeyed(session.get())) {
    setAside.push_back(std::move(session));
    session = factory();
  }
  setAside.clear();
  ApplyCommandLineSwitches(session->Thread());
  session->SetStarting(starting);
  return AddSession(std::move(session));
}

TMainObj* StartSubmission(bool testMode, TProgressProc progress, TFinishProc finishProc,
                          bool syncFinish) {
  // Taken in one step with the check: a document another thread queues meanwhile waits for the
  // next submission, and no session starts empty.
  TDataRecArrayInt documents = TakePending();
  if (documents.empty()) {
    JPKSetLastError(-10010, kEmptyListText);
    return nullptr;
  }
  TMainObj* session = CreateMainObj(true);
  TMainThread& worker = session->Thread();
  worker.FTestMode = testMode;
  worker.FInput.FProgressProc = progress;
  worker.FInput.FFinishProc = finishProc;
  worker.FInput.FSyncFinish = syncFinish;
  worker.FInput.FDataArr = std::move(documents);
  bool started = false;
  try {
    started = session->SignSend();
  } catch (...) {
    // A start that fails part-way leaves no session behind that never runs.
    FreeSession(session);
    throw;
  }
  if (!started) {
    FreeSession(session);
    return nullptr;
  }
  session->SetStarting(false);
  return session;
}

std::optional<std::u16string> WaitForEnd(void* session) {
  // What the session leaves, taken while it lives: the stored numbers may be forgotten by a
  // FinalizeDLL on another thread before this wait has read them.
  std::shared_ptr<const SessionOutcome> outcome = OutcomeOfLiveSession(session);
  if (SessionRunning(session)) {
    auto loop = platform::CurrentLoop();
    // One event per turn; the session's timer wakes the loop, so the wait does not spin.
    while (SessionRunning(session)) loop->iterateBlocking(std::chrono::milliseconds(50));
  }
  if (outcome) {
    if (std::optional<SessionOutcome::Ended> ended = outcome->Get()) {
      // Its reason too, which the worker gave its starter and the FinalizeDLL may have forgotten.
      if (ended->error.ErrCode != 0) JPKSetLastError(ended->error);
      return platform::Utf8ToUtf16(ended->numbers);
    }
  }
  return FindReferenceNumbers(session);
}

}  // namespace qerlin
