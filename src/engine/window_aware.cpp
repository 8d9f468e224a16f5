#include "engine/window_aware.h"

#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

#include "certificates/cert_list.h"
#include "credentials/credentials.h"
#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "platform/text/text.h"
#include "ui/progress_form.h"
#include "ui/window_loops.h"
#include "xml/receipt.h"
#include "xml/xml_layer.h"

namespace qerlin {

namespace {

WindowState& Windows() { return TheModule().windows; }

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
  WindowState& w = Windows();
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
  w.progressForm->NewSession(session.SessionID(), "");
  if (!w.progressForm->Visible()) w.progressForm->Show();
  return ui::GlobalProgressProc;
}

void CloseProgressSession(void* session) {
  std::unique_ptr<ui::ProgressWindow> closed;
  {
    WindowState& w = Windows();
    std::lock_guard guard(w.mutex);
    if (!w.progressForm) return;
    w.progressForm->RemoveSession(session);
    if (w.progressForm->SessionCount() == 0) closed = std::move(w.progressForm);
  }
}

namespace {

const char* const kCancelledText = "Operacja przerwana przez użytkownika.";
const char* const kChosenCertificateGoneText =
    "Wybranego certyfikatu nie ma już w magazynie certyfikatów.";

// Shows the certificate-choice window (made on first need, and made again after it was destroyed
// from outside) over `parent` and returns the choice.
ui::CertificateChoice ChooseCertificate(ui::WindowHandle parent) {
  WindowState& w = Windows();
  if (!w.certListForm || w.certListForm->Destroyed())
    w.certListForm = ui::CurrentWindowFactory().MakeCertificateChoiceWindow();
  // FinalizeDLL from inside the modal run ends the run and releases the module's window; this
  // showing frees it once the run is over.
  const std::shared_ptr<ui::CertificateChoiceWindow> window = w.certListForm;
  return window->ShowModal(parent);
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
    const ui::CertificateChoice choice = ChooseCertificate(Windows().parentWindow);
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
  std::unique_ptr<ui::ProgressWindow> progress;
  std::shared_ptr<ui::CertificateChoiceWindow> choice;
  WindowState& w = Windows();
  std::lock_guard guard(w.mutex);
  progress = std::move(w.progressForm);
  choice = std::move(w.certListForm);
  w.parentWindow = 0;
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
  const ui::CertificateChoice choice = ChooseCertificate(parent);
  if (!IsChoice(choice) || RefusedAuthData(choice)) return -1;
  return TakeChoice(choice).value_or(-1);
}

bool SetSessionCaption(void* sessionID, const char16_t* captionText) {
  WindowState& w = Windows();
  auto* session = static_cast<TMainObj*>(sessionID);
  {
    std::lock_guard guard(w.mutex);
    if (!w.progressForm || !w.progressForm->SessionExists(sessionID)) return false;
  }
  if (!IsMainObjAlive(sessionID)) return false;
  auto* windowAware = dynamic_cast<TMainObjUI*>(session);
  if (windowAware == nullptr) return false;
  const std::string caption = platform::Utf16ToUtf8(captionText);
  windowAware->SetProgressCaptionOrg(caption);
  std::lock_guard guard(w.mutex);
  if (w.progressForm) w.progressForm->SetCaption(sessionID, caption);
  return true;
}

void SetParentWindow(ui::WindowHandle handle) {
  WindowState& w = Windows();
  std::lock_guard guard(w.mutex);
  w.parentWindow = handle;
  if (w.progressForm) w.progressForm->SetOwner(handle);
}

}  // namespace qerlin
