// The window-aware session and worker: a session without a progress callback of the host's
// own shows a row in the progress window, captioned by SetProgressCaption, and the row closes
// when the session's worker is destroyed.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "engine/session.h"
#include "ui/windows.h"

namespace qerlin {

class TMainObjUI : public TMainObj {
 public:
  static std::unique_ptr<TMainObj> Create();

  bool SignSend() override;
  std::string GetProgressCaptionOrg() const override;
  void SetProgressCaptionOrg(const std::string& caption);

 private:
  TMainObjUI() = default;
  mutable std::mutex captionMutex_;  // written on the host thread, read by the worker
  std::string FProgressCaptionOrg;
};

class TMainThreadUI : public TMainThread {
 public:
  using TMainThread::TMainThread;
  ~TMainThreadUI() override;
};

// Puts the window-aware classes in place of the engine's and registers their finalisation.
void StartWindowAwareUnit();
// The unit's finalisation procedure (run by FinalizeDLL): the XML layer loses its keep user
// and goes down as soon as nobody else uses it.
void FinalizeQerlinUI();

// Opens the session's row; the progress callback to use (the progress window's
// GlobalProgressProc), or null when the session is gone.
TProgressProc OpenProgressSession(TMainObj& session);
void CloseProgressSession(void* session);

// SignSendJPK: the certificate window when no key data is at hand, then a new session.
TMainObj* SignSendJPKSession(bool testMode, TProgressProc progress, TFinishProc finishProc,
                             bool syncFinish);
// SignSendJPKAndWait: SignSendJPKSession without a finish callback, then WaitForEnd, whose
// reference numbers go to `referenceNumbers`.
bool SubmitAndWait(bool testMode, TProgressProc progress,
                   std::optional<std::u16string>& referenceNumbers);
// OneSignSendJPK: queues the file, submits it without the certificate window and with a
// captioned progress row, and waits for the end.
bool SubmitOneFile(bool testMode, const char16_t* fileName, TDocumentType docType,
                   const char16_t* captionText);
// ShowCertList: the certificate-choice window over `parent`; the chosen index, or -1.
int32_t ChooseCertificateIndex(ui::WindowHandle parent);
// SetProgressCaption: the caption of a session's progress row; false when it has none.
bool SetSessionCaption(void* session, const char16_t* captionText);
// SetParentwindowHandle: the host's window, owner of the library's windows.
void SetParentWindow(ui::WindowHandle handle);
// InternetSettingsForm: the proxy-settings dialog over `parent`, on the windows' thread.
void ShowInternetSettings(ui::WindowHandle parent);
// Frees the module's windows (unload).
void ReleaseWindows();

#ifdef QERLINUI_TEST_HOOKS
// For tests: the progress window of the module, or null.
ui::ProgressWindow* MultiProgressbarFormForTesting();
// For tests: the certificate-choice window of the module once it was needed, or null.
ui::CertificateChoiceWindow* CertListFormForTesting();
#endif  // QERLINUI_TEST_HOOKS

}  // namespace qerlin
