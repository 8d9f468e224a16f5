/*
 * Puts session and worker classes in place of the engine's own, and these send progress into one
 * shared progress window. A session with no progress callback gets GlobalProgressProc when
 * SignSend starts, which opens a row for it. Progress, caption and owner changes all go through
 * the single WindowState under its mutex. The worker's destructor stops the worker, then removes
 * the row, and the window is freed once its last row goes.
 */
#include "submission/window_aware.h"

#include <memory>

#include "platform/text.h"
#include "submission/engine.h"
#include "submission/module_state.h"

namespace qerlin {

namespace {

struct WindowState {
  std::mutex mutex;  // guards the window pointer against progress calls from workers
  ui::WindowHandle parentWindow = 0;
  std::unique_ptr<ui::ProgressWindow> progressForm;
};

WindowState& Windows() {
  static WindowState state;
  return state;
}

}  // namespace

std::unique_ptr<TMainObj> TMainObjUI::Create() {
  std::unique_ptr<TMainObjUI> session(new TMainObjUI());
  session->CreateThread();
  return session;
}

bool TMainObjUI::SignSend() {
  // A callback the host set beforehand is kept. Only a null one is replaced, and replacing it also
  // opens the session's row.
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
  // The worker must be gone before its row goes.
  StopWorker();
  CloseProgressSession(session().SessionID());
}

void GlobalProgressProc(void* session, int64_t filesCount, int64_t currentFile, int64_t fileSize,
                        int64_t position, QBool* userBreak, int32_t err, const char16_t* errMsg) {
  WindowState& w = Windows();
  std::lock_guard guard(w.mutex);
  if (!w.progressForm) return;
  w.progressForm->Progress(session, filesCount, currentFile, fileSize, position, userBreak, err,
                           platform::Utf16ToUtf8(errMsg));
}

TProgressProc OpenProgressSession(TMainObj& session) {
  // A session that is no longer registered gets no row and no callback.
  if (!IsMainObjAlive(session.SessionID())) return nullptr;
  WindowState& w = Windows();
  std::lock_guard guard(w.mutex);
  if (!w.progressForm) w.progressForm = ui::CurrentWindowFactory().MakeProgressWindow();
  // The window is re-placed only when the stored parent differs from its current owner.
  if (w.parentWindow != 0 && w.parentWindow != w.progressForm->Owner())
    w.progressForm->PlaceOver(w.parentWindow);
  w.progressForm->NewSession(session.SessionID(), "");
  if (!w.progressForm->Visible()) w.progressForm->Show();
  return GlobalProgressProc;
}

void CloseProgressSession(void* session) {
  // The emptied window is moved out under the lock and destroyed when this function returns, after
  // the lock is released, so its destructor never runs while the mutex is held.
  std::unique_ptr<ui::ProgressWindow> closed;
  {
    WindowState& w = Windows();
    std::lock_guard guard(w.mutex);
    if (!w.progressForm) return;
    w.progressForm->RemoveSession(session);
    if (w.progressForm->SessionCount() == 0) closed = std::move(w.progressForm);
  }
}

ui::ProgressWindow* MultiProgressbarFormForTesting() {
  std::lock_guard guard(Windows().mutex);
  return Windows().progressForm.get();
}

void StartWindowAwareUnit() {
  SetMainObjClass([] { return TMainObjUI::Create(); });
  SetMainThreadClass([](TMainObj& session) { return std::make_unique<TMainThreadUI>(session); });
}

}  // namespace qerlin

using namespace qerlin;

extern "C" {

QERLINUI_API QBool SetProgressCaption(void* SessionID, const char16_t* CaptionText) {
  WindowState& w = Windows();
  auto* session = static_cast<TMainObj*>(SessionID);
  {
    std::lock_guard guard(w.mutex);
    // A session without a row is refused. The lock is then released for the liveness check and
    // taken again to set the caption, so the window may have closed in between, which is why
    // progressForm is checked again at the end.
    if (!w.progressForm || !w.progressForm->SessionExists(SessionID)) return 0;
  }
  if (!IsMainObjAlive(SessionID)) return 0;
  auto* windowAware = dynamic_cast<TMainObjUI*>(session);
  if (windowAware == nullptr) return 0;
  const std::string caption = platform::Utf16ToUtf8(CaptionText);
  windowAware->SetProgressCaptionOrg(caption);
  std::lock_guard guard(w.mutex);
  if (w.progressForm) w.progressForm->SetCaption(SessionID, caption);
  return 1;
}

QERLINUI_API void SetParentwindowHandle(uintptr_t Handle) {
  WindowState& w = Windows();
  std::lock_guard guard(w.mutex);
  w.parentWindow = Handle;
  // A window that is already open follows the new parent at once; a later one picks it up in
  // OpenProgressSession.
  if (w.progressForm) w.progressForm->SetOwner(Handle);
}

}  // extern "C"
