#include "engine/window_aware.h"

#include <memory>
#include <optional>
#include <string>

#include "credentials/credentials.h"
#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "platform/text.h"
#include "ui/progress_form.h"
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
  if (!w.progressForm) w.progressForm = ui::CurrentWindowFactory().MakeProgressWindow();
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

// Shows the certificate-choice window (made on first need) over `parent` and returns the choice.
ui::CertificateChoice ChooseCertificate(ui::WindowHandle parent) {
  WindowState& w = Windows();
  if (!w.certListForm) w.certListForm = ui::CurrentWindowFactory().MakeCertificateChoiceWindow();
  return w.certListForm->ShowModal(parent);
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

}  // namespace

TMainObj* SignSendJPKSession(bool testMode, TProgressProc progress, TFinishProc finishProc,
                             bool syncFinish) {
  if (!CurrentX509KeyData()) {
    const ui::CertificateChoice choice = ChooseCertificate(Windows().parentWindow);
    if (!IsChoice(choice)) {
      JPKSetLastError(-1, kCancelledText);
      return nullptr;
    }
    if (RefusedAuthData(choice)) return nullptr;
    std::lock_guard guard(EngineLock());
    TMainCert& cert = MainCert();
    const std::string name = std::to_string(choice.authData.IsEmpty() ? choice.certIndex : -1);
    IElXMLKeyInfoX509Data keyData;
    if (choice.certificate) keyData = cert.OpenChosenCertificate(*choice.certificate);
    if (choice.certificate && !keyData->privateKey()) {
      // A key that does not open is not kept: the index is tried again at use, and signing
      // reports why it fails.
      cert.SetCertFileNameOrIndex(name);
    } else {
      // Build and keep the chosen certificate's key data, then name the choice without
      // dropping it.
      cert.GetX509KeyData(keyData);
      cert.SetCertFileNameOrIndexKeepingKeyData(name);
    }
    cert.SetAuthData(choice.authData);
  }
  return StartSubmission(testMode, progress, finishProc, syncFinish);
}

ui::ProgressWindow* MultiProgressbarFormForTesting() {
  std::lock_guard guard(Windows().mutex);
  return Windows().progressForm.get();
}

ui::CertificateChoiceWindow* CertListFormForTesting() { return Windows().certListForm.get(); }

void ReleaseWindows() {
  std::unique_ptr<ui::ProgressWindow> progress;
  std::unique_ptr<ui::CertificateChoiceWindow> choice;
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
  std::lock_guard guard(EngineLock());
  TMainCert& cert = MainCert();
  if (!choice.authData.IsEmpty()) {
    cert.SetCertFileNameOrIndex("-1");
    cert.SetAuthData(choice.authData);
    return -1;
  }
  if (!choice.certificate) return -1;
  cert.SetCertFileNameOrIndex(std::to_string(choice.certIndex));
  return choice.certIndex;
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
