// TMultiProgressbarForm: the progress window with one row per running session that has no
// progress callback of the host's own, and GlobalProgressProc, the progress callback of those
// sessions. With one row the window offers its own break button; with more, each row has one.
//
// Threads: workers call GlobalProgressProc (one session's at a time, in the sessions' callback
// turn); everything else runs on the windows' thread. The list of live windows and each window's
// row lists are guarded by one lock, taken before a row's own lock; nothing waits for a worker
// while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QerlinUI.h"
#include "platform/loop/event_loop.h"
#include "ui/progress_layout.h"
#include "ui/progress_row.h"
#include "ui/progress_views.h"
#include "ui/progress_window.h"

namespace qerlin::ui {

// The updates posted to the window's host loop; WMProgressUpdate makes them on the host thread.
enum FormUpdate : int { kFormResize = 1, kFormAttachRows = 3, kFormRemoveRows = 4 };

inline constexpr char kProgressFormCaption[] = "Postęp działania:";
inline constexpr char kBreakCaption[] = "Przerwij";

class TMultiProgressbarForm final : public ProgressWindow {
 public:
  // FormCreate (host thread): `view` is null without a display; posted row updates go to
  // `hostLoop`. The window joins the list of live windows.
  TMultiProgressbarForm(std::unique_ptr<FormView> view,
                        std::shared_ptr<platform::EventLoop> hostLoop);
  // FormDestroy: leaves the list and frees the rows.
  ~TMultiProgressbarForm() override;
  TMultiProgressbarForm(const TMultiProgressbarForm&) = delete;
  TMultiProgressbarForm& operator=(const TMultiProgressbarForm&) = delete;

  // Host thread.
  void NewSession(void* sessionID, const std::string& caption) override;
  bool RemoveSession(void* sessionID) override;
  bool SessionExists(void* sessionID) const override;
  int SessionCount() const override;
  // SetProgressCaption: the row shows the caption at once and the window fits itself again.
  // False when the session has no row.
  bool SetSessionCaption(void* sessionID, const std::string& caption);
  void SetCaption(void* sessionID, const std::string& caption) override {
    SetSessionCaption(sessionID, caption);
  }
  void UpdateScrollboxHeight();
  void UpdateFormHeight();
  void SetUseSessionBreak(bool value);
  bool UseSessionBreak() const { return FUseSessionBreak; }
  void WMProgressUpdate(int wParam);
  // The window's "Przerwij": every row shown now is broken as by its own button.
  void pBreakClick();
  void OnSessionBreak(std::function<void(void* session)> handler) override {
    breakHandler_ = std::move(handler);
  }
  bool FormCloseQuery() const { return SessionCount() == 0; }

  bool Visible() const override;
  void Show() override;
  WindowHandle Owner() const override { return owner_; }
  // SetWindowOwner: the window becomes transient for `owner` without moving.
  void SetOwner(WindowHandle owner) override;
  // PlaceFormOverParent: owned by `parent`, centred over it inside its monitor's work area.
  void PlaceOver(WindowHandle parent) override;

  const FormHeights& Heights() const { return heights_; }
  bool BottomShown() const { return !FUseSessionBreak; }
  bool BreakEnabled() const { return breakEnabled_; }
  FormView* View() const { return view_.get(); }
  // The shown rows, in the order attached (host thread; for the window's own views and tests).
  std::vector<std::shared_ptr<TProgressbarFrame>> Rows() const;

  // Worker thread, with the window lock held (GlobalProgressProc): the row's progress call.
  void ProgressProc(TProgressbarFrame& row, int64_t filesCount, int64_t currentFile,
                    int64_t fileSize, int64_t currentPosition, QBool* userBreak, int32_t err,
                    const std::string* errMsg);
  // The session's row, shown or still waiting; the window lock must be held.
  TProgressbarFrame* FrameBySessionIDLocked(void* sessionID) const;

 private:
  struct TRFrameToInit {
    std::shared_ptr<TProgressbarFrame> frame;
    std::string Caption;
    std::string Name;
    void* SessionID = nullptr;
  };

  void AttachQueuedRows();
  void FreeRemovedRows();
  void ApplyHeights();
  int RowWidth() const;

  const std::unique_ptr<FormView> view_;
  const std::shared_ptr<platform::EventLoop> hostLoop_;

  // Guarded by the window lock (workers read them).
  std::vector<std::shared_ptr<TProgressbarFrame>> FProgressbarFrames;
  std::vector<TRFrameToInit> FFrameToInit;
  std::vector<std::shared_ptr<TProgressbarFrame>> FFrameToRemove;

  // Host thread only.
  std::function<void(void*)> breakHandler_;
  bool FUseSessionBreak = false;
  bool breakEnabled_ = true;
  bool visible_ = false;
  WindowHandle owner_ = 0;
  int rowsHeight_ = 0;
  FormHeights heights_{kScrollBoxDesignedHeight, kFormDesignedClientHeight, 0};
};

// The progress callback of sessions without one of the host's own (worker thread): the first
// live window that holds the session's row gets the call; without one nothing happens.
void GlobalProgressProc(void* SessionID, int64_t FilesCount, int64_t CurrentFile, int64_t FileSize,
                        int64_t CurrentPosition, QBool* UserBreak, int32_t Err,
                        const char16_t* ErrMsg);

// Number of live progress windows (MultiProgressbarFormList).
int MultiProgressbarFormCount();

}  // namespace qerlin::ui
