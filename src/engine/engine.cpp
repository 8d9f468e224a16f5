#include "engine/engine.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "credentials/credentials.h"
#include "credentials/last_error.h"
#include "engine/module_state.h"
#include "engine/session_credentials.h"
#include "engine/status_thread.h"
#include "gateway/gateway_client.h"
#include "gateway/tls_trust.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/system_facts.h"
#include "platform/text.h"
#include "settings/internet_settings_registry.h"
#include "settings/settings_hook.h"

namespace qerlin {

namespace {

constexpr size_t kReferenceNumberCap = 10'000'000;
const char* const kEmptyListText = "Lista dokumentów jest pusta. Użyj AddXMLJPK lub AddXMLJPKFile.";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

struct EngineState {
  std::mutex pendingMutex;
  TDataRecArrayInt pending;

  std::mutex sessionsMutex;
  std::vector<std::unique_ptr<TMainObj>> sessions;

  std::mutex breakMutex;
  std::vector<const void*> breaks;

  // Entries live in a deque: dropping the oldest and appending keep the others in place, so
  // the text pointers handed out stay valid while their entry exists.
  struct ReferenceEntry {
    const void* session;
    platform::HostText text;
  };
  std::mutex referenceMutex;
  std::deque<ReferenceEntry> references;
  std::unordered_map<const void*, const ReferenceEntry*> referenceIndex;
  size_t referenceCap = kReferenceNumberCap;

  std::mutex finalizeMutex;
  std::vector<std::function<void()>> finalizers;
  bool finalised = false;
};

EngineState& State() {
  static EngineState state;
  return state;
}

}  // namespace

// ---- Pending documents ----

namespace {

// A failed add drops the whole queue, so the host's view of it stays all-or-nothing.
int32_t FailAdd(int32_t code, const std::string& text) {
  ClearPending();
  JPKSetLastError(code, text);
  return code;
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
    AddPending({platform::Utf16ToUtf8(fileName), static_cast<DocumentType>(docType), true,
                std::move(data)});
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
    AddPending({name, static_cast<DocumentType>(docType), false, {}});
    return 0;
  });
}

void AddPending(TDataRecInt document) {
  std::lock_guard guard(State().pendingMutex);
  State().pending.push_back(std::move(document));
}

void ClearPending() {
  TDataRecArrayInt dropped;
  std::lock_guard guard(State().pendingMutex);
  dropped.swap(State().pending);
}

bool PendingEmpty() {
  std::lock_guard guard(State().pendingMutex);
  return State().pending.empty();
}

TDataRecArrayInt TakePending() {
  std::lock_guard guard(State().pendingMutex);
  return std::exchange(State().pending, {});
}

// ---- Live sessions ----

TMainObj* AddSession(std::unique_ptr<TMainObj> session) {
  std::lock_guard guard(State().sessionsMutex);
  State().sessions.push_back(std::move(session));
  return State().sessions.back().get();
}

void FreeSession(void* session) {
  std::unique_ptr<TMainObj> freed;
  {
    std::lock_guard guard(State().sessionsMutex);
    auto& list = State().sessions;
    auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == session; });
    if (it == list.end()) return;
    freed = std::move(*it);
    list.erase(it);
  }
  freed.reset();  // outside the lock: the destructor joins the worker
}

bool IsMainObjAlive(const void* session) {
  if (session == nullptr) return false;
  std::lock_guard guard(State().sessionsMutex);
  const auto& list = State().sessions;
  return std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.get() == session; });
}

std::vector<TMainObj*> LiveSessions() {
  std::lock_guard guard(State().sessionsMutex);
  std::vector<TMainObj*> live;
  for (const auto& s : State().sessions) live.push_back(s.get());
  return live;
}

// ---- Break requests ----

void BreakSessions(void* session) {
  if (session != nullptr) return AddBreak(session);
  for (TMainObj* live : LiveSessions()) AddBreak(live->SessionID());
}

void AddBreak(void* session) {
  std::lock_guard guard(State().breakMutex);
  auto& list = State().breaks;
  if (std::find(list.begin(), list.end(), session) == list.end()) list.push_back(session);
}

void RemoveBreak(void* session) {
  std::lock_guard guard(State().breakMutex);
  std::erase(State().breaks, session);
}

bool InBreakList(const void* session) {
  std::lock_guard guard(State().breakMutex);
  const auto& list = State().breaks;
  return std::find(list.begin(), list.end(), session) != list.end();
}

// ---- Stored reference numbers ----

void AppendReferenceNumbers(void* session, const std::string& text) {
  EngineState& s = State();
  std::lock_guard guard(s.referenceMutex);
  if (s.references.size() > s.referenceCap) {
    const auto& oldest = s.references.front();
    auto it = s.referenceIndex.find(oldest.session);
    if (it != s.referenceIndex.end() && it->second == &oldest) s.referenceIndex.erase(it);
    s.references.pop_front();
  }
  s.references.push_back({session, platform::HostText(std::string_view(text))});
  // The first entry of a session answers for it.
  s.referenceIndex.emplace(session, &s.references.back());
}

const char16_t* FindReferenceNumbers(const void* session) {
  std::lock_guard guard(State().referenceMutex);
  auto it = State().referenceIndex.find(session);
  return it == State().referenceIndex.end() ? nullptr : it->second->text.c_str();
}

bool ReferenceNumbersKeyed(const void* session) { return FindReferenceNumbers(session) != nullptr; }

size_t ReferenceNumberCount() {
  std::lock_guard guard(State().referenceMutex);
  return State().references.size();
}

void SetReferenceNumberCap(size_t cap) {
  std::lock_guard guard(State().referenceMutex);
  State().referenceCap = cap;
}

// ---- Finalisation procedures ----

void AddFinalizeDLL(std::function<void()> procedure) {
  std::lock_guard guard(State().finalizeMutex);
  State().finalizers.push_back(std::move(procedure));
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

TMainObj* CreateMainObj() {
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
  return AddSession(std::move(session));
}

TMainObj* StartSubmission(bool testMode, TProgressProc progress, TFinishProc finishProc,
                          bool syncFinish) {
  if (PendingEmpty()) {
    JPKSetLastError(-10010, kEmptyListText);
    return nullptr;
  }
  TMainObj* session = CreateMainObj();
  TMainThread& worker = session->Thread();
  worker.FTestMode = testMode;
  worker.FInput.FProgressProc = progress;
  worker.FInput.FFinishProc = finishProc;
  worker.FInput.FSyncFinish = syncFinish;
  worker.FInput.FDataArr = TakePending();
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
  return session;
}

const char16_t* WaitForEnd(void* session, const char16_t** referenceNumbers) {
  if (IsMainObjAlive(session)) {
    auto loop = platform::CurrentLoop();
    // One event per turn; the session's timer wakes the loop, so the wait does not spin.
    while (IsMainObjAlive(session)) loop->iterateBlocking(std::chrono::milliseconds(50));
  }
  const char16_t* text = FindReferenceNumbers(session);
  if (referenceNumbers) *referenceNumbers = text;
  return text;
}

// ---- Start-up and FinalizeDLL ----

void StartModule() {
  {
    std::lock_guard guard(State().finalizeMutex);
    State().finalised = false;
    State().finalizers.clear();
  }
  AddFinalizeDLL([] { FinalizeModule(); });
  // The stored connection settings reach the gateway clients through the settings hook.
  SetLoadInternetSettingsProc(settings::LoadInternetSettings);
  AddFinalizeDLL(settings::FinalizeInternetSettings);
  SetStatusQuery([](bool testMode, TOutputRec& output, const std::string& referenceNumber,
                    const std::atomic<bool>& cancel) {
    return GetStatus(GatewayCall{testMode, false, nullptr, &cancel}, output, referenceNumber);
  });
  SetCredentialsProvider([](bool testMode, TSignAndSendParams& params) {
    SessionCredentials credentials = TakeSessionCredentials(testMode);
    params.PublicKey = std::move(credentials.PublicKey);
    params.PublicKeyPass = std::move(credentials.PublicKeyPass);
    params.X509KeyData = std::move(credentials.X509KeyData);
    params.AuthDataDocument = std::move(credentials.AuthDataDocument);
  });
}

void FinalizeModule() {
  EngineState& s = State();
  {
    std::lock_guard guard(s.finalizeMutex);
    if (s.finalised) return;
    s.finalised = true;
  }
  // Last registered first; FinalizeDLL itself is the first entry and returns at once.
  for (;;) {
    std::function<void()> procedure;
    {
      std::lock_guard guard(s.finalizeMutex);
      if (s.finalizers.empty()) break;
      procedure = std::move(s.finalizers.back());
      s.finalizers.pop_back();
    }
    try {
      procedure();
    } catch (...) {
    }
  }
  // Free the live sessions, last first; each running worker is stopped and joined.
  for (;;) {
    void* last = nullptr;
    {
      std::lock_guard guard(s.sessionsMutex);
      if (s.sessions.empty()) break;
      last = s.sessions.back().get();
    }
    FreeSession(last);
  }
  ClearPending();
  {
    std::lock_guard guard(s.breakMutex);
    s.breaks.clear();
  }
  {
    std::lock_guard guard(s.referenceMutex);
    s.referenceIndex.clear();
    s.references.clear();
  }
  FreeCredentialHolders();
  ResetTlsTrust();
  SetRaportDir(std::nullopt);
}

void RestartModuleForTesting() {
  FinalizeModule();
  TakeGlobalLastError();
  SetReferenceNumberCap(kReferenceNumberCap);
  StartModule();
}

}  // namespace qerlin
