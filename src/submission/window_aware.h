// The window-aware session and worker: a session without a progress callback of the host's
// own shows a row in the progress window, captioned by SetProgressCaption, and the row closes
// when the session's worker is destroyed.
#pragma once

#include <mutex>
#include <string>

#include "submission/session.h"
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

// Opens the session's row; the progress callback to use (the progress window's
// GlobalProgressProc), or null when the session is gone.
TProgressProc OpenProgressSession(TMainObj& session);
void CloseProgressSession(void* session);

// SignSendJPK: the certificate window when no key data is at hand, then a new session.
TMainObj* SignSendJPKSession(bool testMode, TProgressProc progress, TFinishProc finishProc,
                             bool syncFinish);
// Frees the module's windows (unload).
void ReleaseWindows();

// For tests: the progress window of the module, or null.
ui::ProgressWindow* MultiProgressbarFormForTesting();

}  // namespace qerlin
