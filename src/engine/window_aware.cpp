#include "engine/window_aware.h"

#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "certificates/cert_list.h"
#include "credentials/credentials.h"
#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "platform/immortal.h"
#include "platform/loop/event_loop.h"
#include "platform/text/text.h"
#include "ui/internet_settings_form.h"
#include "ui/progress_form.h"
#include "ui/window_loops.h"
#include "ui/window_thread.h"
#include "xml/receipt.h"
#include "xml/xml_layer.h"

namespace qerlin {

namespace {

WindowState& Windows() { return TheModule().windows; }

// Runs `work` with this load's windows on the windows' thread (GTK's), which holds the load's
// module state meanwhile.
ui::WindowWorkEnd WithWindows(std::function<void(WindowState&)> work,
                              bool keepWhenNotServed = false) {
  return ui::OnWindowThread(
      [module = CurrentModule(), work = std::move(work)] {
        const ModuleHold hold(module);
        work(module->windows);
      },
      keepWhenNotServed);
}

// The session's row in the progress window (made on first need); windows' thread.
void ShowProgressRow(WindowState& w, void* session) {
  std::lock_guard guard(w.mutex);
  if (!w.progressForm) {
    w.progressForm = ui::CurrentWindowFactory().MakeProgressWindow();
    // A press breaks as SignSendBreak does, so a request in flight ends at once.
    w.progressForm->OnSessionBreak([](void* broken) {
      if (IsMainObjAlive(broken)) BreakSessions(broken);
    });
  }
  if (w.parentWindow != 0 && w.parentWindow != w.progressForm->Owner())
    w.progressForm->PlaceOver(w.parentWindow);
  w.progressForm->NewSession(session, "");
  if (!w.progressForm->Visible()) w.progressForm->Show();
}

// The session's row goes, and the window with the last row; windows' thread.
void CloseProgressRow(WindowState& w, void* session) {
  std::unique_ptr<ui::ProgressWindow> closed;
  std::lock_guard guard(w.mutex);
  if (!w.progressForm) return;
  w.progressForm->RemoveSession(session);
  if (w.progressForm->SessionCount() == 0) closed = std::move(w.progressForm);
}

}  // namespace

std::unique_ptr<TMainObj> TMainObjUI::Create() {
  std::unique_ptr<TMainObjUI> session(new TMainObjUI());
  session->CreateThread();
  return session;
}

bool TMainObjUI::SignSend() {
  if (!Thread().FInput.FProgressProc) Thread().FInput.FProgressProc = OpenProgressSession(*this);
  return TMainObj::SignSend();
}

std::string TMainObjUI::GetProgressCaptionOrg() const {
  std::lock_guard guard(captionMutex_);
  return FProgressCaptionOrg;
}

void TMainObjUI::SetProgressCaptionOrg(const std::string& caption) {
  std::lock_guard guard(captionMutex_);
  FProgressCaptionOrg = caption;
}

TMainThreadUI::~TMainThreadUI() {
  // The worker must be gone before its row goes (it reports to the row).
  StopWorker();
  CloseProgressSession(session().SessionID());
}

TProgressProc OpenProgressSession(TMainObj& session) {
  if (!IsMainObjAlive(session.SessionID())) return nullptr;
  const ui::WindowWorkEnd end =
      WithWindows([id = session.SessionID()](WindowState& w) { ShowProgressRow(w, id); });
  // The session runs all the same, its row shown nowhere; the host learns why.
  if (end == ui::WindowWorkEnd::NotServed) JPKSetLastError(0, ui::kWindowThreadNotServedText);
  return ui::GlobalProgressProc;
}

void CloseProgressSession(void* session) {
  // Kept when the windows' thread does not serve now: the row goes whenever it does, before any
  // row handed over later.
  WithWindows([session](WindowState& w) { CloseProgressRow(w, session); }, true);
}

namespace {

const char* const kCancelledText = "Operacja przerwana przez użytkownika.";
const char* const kChosenCertificateGoneText =
    "Wybranego certyfikatu nie ma już w magazynie certyfikatów.";

// The showings of the certificate-choice window. A call of another thread that finds the window
// showing takes the choice made there, as the one window cannot show twice at once; a call from
// inside the showing's own modal run (on the windows' thread) gets "not chosen" at once.
struct ChoiceShowings {
  std::mutex mutex;
  uint64_t started = 0;  // showings begun
  uint64_t ended = 0;    // showings ended; the last one's choice is kept
  ui::CertificateChoice last;
};

ChoiceShowings& Showings() {
  static platform::Immortal<ChoiceShowings> showings;
  return *showings;
}

// What a handed-over choice brought back: the choice, or the showing it joined.
struct ChoiceOutcome {
  ui::CertificateChoice choice;
  uint64_t joined = 0;
};

// Windows' thread: shows the window (made on first need, and made again after it was destroyed
// from outside) over `parent`, or joins the showing that runs now.
void ShowChoiceWindow(WindowState& w, ui::WindowHandle parent, std::thread::id caller,
                      ChoiceOutcome& outcome) {
  ChoiceShowings& showings = Showings();
  uint64_t showing = 0;
  {
    std::lock_guard guard(showings.mutex);
    if (showings.started != showings.ended) {
      if (caller != std::this_thread::get_id()) outcome.joined = showings.started;
      return;
    }
    showing = ++showings.started;
  }
  // FinalizeDLL from inside the modal run ends the run and releases the module's window; this
  // showing frees it once the run is over. A window that cannot be made ends the showing too.
  try {
    std::shared_ptr<ui::CertificateChoiceWindow> window;
    {
      std::lock_guard guard(w.mutex);
      if (!w.certListForm || w.certListForm->Destroyed())
        w.certListForm = ui::CurrentWindowFactory().MakeCertificateChoiceWindow();
      window = w.certListForm;
    }
    outcome.choice = window->ShowModal(parent);
  } catch (...) {
    std::lock_guard guard(showings.mutex);
    showings.last = {};
    showings.ended = showing;
    throw;
  }
  std::lock_guard guard(showings.mutex);
  showings.last = outcome.choice;
  showings.ended = showing;
}

// Waits, turning the calling thread's loop, until the showing it joined has ended: its choice.
ui::CertificateChoice JoinedChoice(uint64_t joined) {
  ChoiceShowings& showings = Showings();
  const std::shared_ptr<platform::EventLoop> loop = platform::CurrentLoop();
  std::atomic<bool> stopped{false};
  ui::WindowLoopRegistration registration([&stopped, loop] {
    stopped = true;
    loop->wakeUp();
  });
  for (;;) {
    {
      std::lock_guard guard(showings.mutex);
      if (showings.ended >= joined) {
        registration.Ended();
        return showings.last;
      }
    }
    if (stopped) break;
    loop->iterateBlocking(std::chrono::milliseconds(20));
  }
  registration.Ended();
  return {};
}

// The certificate-choice window over `parent`, on the windows' thread: the choice. Where that
// thread does not serve, nothing is chosen and the last error says why.
std::optional<ui::CertificateChoice> ChooseCertificate(ui::WindowHandle parent) {
  auto outcome = std::make_shared<ChoiceOutcome>();
  const ui::WindowWorkEnd end =
      WithWindows([parent, outcome, caller = std::this_thread::get_id()](WindowState& w) {
        ShowChoiceWindow(w, parent, caller, *outcome);
      });
  if (end == ui::WindowWorkEnd::NotServed) {
    JPKSetLastError(-1, ui::kWindowThreadNotServedText);
    return std::nullopt;
  }
  // The module's stop ended the wait: the window reads as cancelled.
  if (end == ui::WindowWorkEnd::Stopped) return ui::CertificateChoice{};
  if (outcome->joined != 0) return JoinedChoice(outcome->joined);
  return outcome->choice;
}

// Why nothing was chosen: the user's cancel, or, where no window could be shown, why the
// certificate the host gave cannot be used (the window would have offered another).
std::string NoChoiceText(const ui::CertificateChoice& choice) {
  if (choice.shown) return kCancelledText;
  std::lock_guard guard(EngineLock());
  const std::string& reason = MainCert().UnusableReason();
  if (reason.empty()) return kCancelledText;
  return "Nie można użyć podanego certyfikatu: " + reason + ".";
}

bool IsChoice(const ui::CertificateChoice& choice) {
  return choice.confirmed && (choice.certIndex >= 0 || !choice.authData.IsEmpty());
}

// Authorizing data from the window are taken as those of SetCertFile are: a text that could not
// be written into their document is refused with its reason, and nothing is taken.
bool RefusedAuthData(const ui::CertificateChoice& choice) {
  if (choice.authData.IsEmpty()) return false;
  const std::optional<std::string> refusal = AuthDataRefusal(choice.authData);
  if (refusal) JPKSetLastError(-1, *refusal);
  return refusal.has_value();
}

// The index in the module's certificate list of the certificate chosen in the window: the
// window's own index when the module's list holds the same certificate there, else its place in
// the list made afresh (the stores changed since either list was read). Nullopt, with the
// reason, when the stores no longer hold it.
std::optional<int32_t> ModuleIndexOf(const ui::CertificateChoice& choice) {
  auto isChosen = [&](const StoreCertificateRef& listed) {
    return listed && X509_cmp(listed->certificate(), choice.certificate->certificate()) == 0;
  };
  if (isChosen(CertList()->Certificate(choice.certIndex))) return choice.certIndex;
  RefreshCertList();
  const std::shared_ptr<ICertList> list = CertList();
  for (int32_t index = 0; index < list->Count(); ++index)
    if (isChosen(list->Certificate(index))) return index;
  JPKSetLastError(-1, kChosenCertificateGoneText);
  return std::nullopt;
}

// Takes the window's choice into the holder: authorizing data (index -1), or the chosen
// certificate itself with its index in the module's list. Nullopt when nothing was taken.
std::optional<int32_t> TakeChoice(const ui::CertificateChoice& choice) {
  if (!choice.authData.IsEmpty()) {
    std::lock_guard guard(EngineLock());
    MainCert().SetCertFileNameOrIndex("-1");
    MainCert().SetAuthData(choice.authData);
    return -1;
  }
  if (!choice.certificate) return std::nullopt;
  const std::optional<int32_t> index = ModuleIndexOf(choice);
  if (!index) return std::nullopt;
  std::lock_guard guard(EngineLock());
  MainCert().ChooseStoreCertificate(choice.certificate, *index);
  return index;
}

// A key is at hand. A key chosen in the window that did not open is none, so the window is
// shown again; one the host named keeps failing with its reason until the host names another.
bool KeyAtHand() {
  const IElXMLKeyInfoX509Data keyData = CurrentX509KeyData();
  if (!keyData) return false;
  std::lock_guard guard(EngineLock());
  return keyData->privateKey() || !MainCert().ChosenInWindow();
}

}  // namespace

TMainObj* SignSendJPKSession(bool testMode, TProgressProc progress, TFinishProc finishProc,
                             bool syncFinish) {
  if (!KeyAtHand()) {
    ui::WindowHandle parent = 0;
    {
      std::lock_guard guard(Windows().mutex);
      parent = Windows().parentWindow;
    }
    const std::optional<ui::CertificateChoice> shown = ChooseCertificate(parent);
    if (!shown) return nullptr;
    const ui::CertificateChoice& choice = *shown;
    if (!IsChoice(choice)) {
      JPKSetLastError(-1, NoChoiceText(choice));
      return nullptr;
    }
    if (RefusedAuthData(choice)) return nullptr;
    if (!TakeChoice(choice)) {
      if (!choice.certificate) JPKSetLastError(-1, kCancelledText);
      return nullptr;
    }
    // A certificate chosen here replaces authorizing data given before.
    std::lock_guard guard(EngineLock());
    MainCert().SetAuthData(choice.authData);
  }
  return StartSubmission(testMode, progress, finishProc, syncFinish);
}

#ifdef QERLINUI_TEST_HOOKS
ui::ProgressWindow* MultiProgressbarFormForTesting() {
  std::lock_guard guard(Windows().mutex);
  return Windows().progressForm.get();
}

ui::CertificateChoiceWindow* CertListFormForTesting() { return Windows().certListForm.get(); }
#endif  // QERLINUI_TEST_HOOKS

void ReleaseWindows() {
  {
    // No window made: nothing for the windows' thread, and no GTK to start for it.
    std::lock_guard guard(Windows().mutex);
    if (!Windows().progressForm && !Windows().certListForm) {
      Windows().parentWindow = 0;
      return;
    }
  }
  // Freed on the windows' thread, or whenever it serves again.
  WithWindows(
      [](WindowState& w) {
        std::unique_ptr<ui::ProgressWindow> progress;
        std::shared_ptr<ui::CertificateChoiceWindow> choice;
        std::lock_guard guard(w.mutex);
        progress = std::move(w.progressForm);
        choice = std::move(w.certListForm);
        w.parentWindow = 0;
      },
      true);
}

void StartWindowAwareUnit() {
  SetMainObjClass([] { return TMainObjUI::Create(); });
  SetMainThreadClass([](TMainObj& session) { return std::make_unique<TMainThreadUI>(session); });
  // The receipt pages' component holds the XML layer while it lives.
  AddFinalizeDLL(xml::FreeReceiptComponent);
  AddFinalizeDLL(FinalizeQerlinUI);
  // The windows the library shows close as Cancel closes them, so the exports showing them
  // return.
  AddFinalizeDLL(ui::EndWindowLoops);
}

void FinalizeQerlinUI() { xml::XmlLibDone(true); }

bool SubmitAndWait(bool testMode, TProgressProc progress,
                   std::optional<std::u16string>& referenceNumbers) {
  TMainObj* session = SignSendJPKSession(testMode, progress, nullptr, false);
  if (session == nullptr) return false;
  referenceNumbers = WaitForEnd(session);
  return true;
}

bool SubmitOneFile(bool testMode, const char16_t* fileName, TDocumentType docType,
                   const char16_t* captionText) {
  if (QueueXMLJPKFile(fileName, std::nullopt, docType) < 0) return false;
  TMainObj* session = StartSubmission(testMode, nullptr, nullptr, false);
  if (session == nullptr) return false;
  SetSessionCaption(session, captionText);
  // Every session that reached its end leaves a text, so a failed pipeline still gives True;
  // the reason is in the last error.
  return WaitForEnd(session).has_value();
}

int32_t ChooseCertificateIndex(ui::WindowHandle parent) {
  const std::optional<ui::CertificateChoice> shown = ChooseCertificate(parent);
  if (!shown) return -1;
  const ui::CertificateChoice& choice = *shown;
  if (!IsChoice(choice) || RefusedAuthData(choice)) return -1;
  return TakeChoice(choice).value_or(-1);
}

bool SetSessionCaption(void* sessionID, const char16_t* captionText) {
  if (!IsMainObjAlive(sessionID)) return false;
  auto* windowAware = dynamic_cast<TMainObjUI*>(static_cast<TMainObj*>(sessionID));
  if (windowAware == nullptr) return false;
  const std::string caption = platform::Utf16ToUtf8(captionText);
  auto captioned = std::make_shared<bool>(false);
  WithWindows([sessionID, caption, captioned](WindowState& w) {
    std::lock_guard guard(w.mutex);
    if (!w.progressForm || !w.progressForm->SessionExists(sessionID)) return;
    w.progressForm->SetCaption(sessionID, caption);
    *captioned = true;
  });
  if (*captioned) windowAware->SetProgressCaptionOrg(caption);
  return *captioned;
}

void SetParentWindow(ui::WindowHandle handle) {
  {
    std::lock_guard guard(Windows().mutex);
    Windows().parentWindow = handle;
    // The next progress window is placed over it as it is made; none to start GTK for now.
    if (!Windows().progressForm) return;
  }
  WithWindows([handle](WindowState& w) {
    std::lock_guard guard(w.mutex);
    if (w.progressForm) w.progressForm->SetOwner(handle);
  });
}

void ShowInternetSettings(ui::WindowHandle parent) {
  if (WithWindows([parent](WindowState&) { ui::InternetSettingsForm(parent); }) !=
      ui::WindowWorkEnd::NotServed)
    return;
  JPKSetLastError(-1, ui::kWindowThreadNotServedText);
}

}  // namespace qerlin
