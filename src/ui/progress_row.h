// TProgressbarFrame: one row of the progress window (caption line, bar over all the session's
// documents, break button). Its progress routine runs on the session's worker: it changes no
// control, it keeps the new values on the row and posts an update to the host thread, whose
// handler applies them. The posted update holds a weak reference, so one that arrives after the
// row is gone is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "QerlinUI.h"
#include "platform/loop/event_loop.h"
#include "ui/progress_layout.h"
#include "ui/progress_views.h"

namespace qerlin::ui {

// The updates a row posts to its host loop; WMProgressUpdate makes them on the host thread.
enum RowUpdate : int { kRowCaption = 1, kRowBar = 2, kRowRelayout = 3 };

class TProgressbarFrame : public std::enable_shared_from_this<TProgressbarFrame> {
 public:
  // Host thread. `view` is null without a display; `hostLoop` receives the posted updates.
  TProgressbarFrame(void* sessionID, std::shared_ptr<platform::EventLoop> hostLoop,
                    std::unique_ptr<RowView> view);
  ~TProgressbarFrame();
  TProgressbarFrame(const TProgressbarFrame&) = delete;
  TProgressbarFrame& operator=(const TProgressbarFrame&) = delete;

  // Worker thread: keeps the step text (when Err is 0) and the bar values, posts what changed,
  // and reports the row's break on every call after the button (or the window's) was pressed.
  // `errMsg` may be null.
  void ProgressProc(int64_t filesCount, int64_t currentFile, int64_t fileSize,
                    int64_t currentPosition, QBool* userBreak, int32_t err,
                    const std::string* errMsg);

  // Host thread.
  void SetCaption(bool now, const std::string& value);
  std::string GetCaption(bool now = false) const;
  // The row's "Przerwij" (also what the window's does to each shown row): the break is kept
  // for the session's progress calls and handed to the break handler at once.
  void bBreakClick();
  void WMProgressUpdate(int wParam);
  bool UseSessionBreak() const { return breakShown_; }
  void SetUseSessionBreak(bool value);
  // The row was given its place in the window: from now on updates are posted.
  void Attach(const std::string& name, int rowWidth);
  // The scroll box's width changed.
  void SetRowWidth(int rowWidth);
  int Height() const { return geometry_.rowHeight; }
  const std::string& Name() const { return name_; }
  RowView* View() const { return view_.get(); }
  void SetOnDestroy(std::function<void(TProgressbarFrame&)> handler) {
    FOnDestroy = std::move(handler);
  }
  void SetOnBreak(std::function<void(void* session)> handler) { FOnBreak = std::move(handler); }

  // Any thread.
  void* SessionID() const { return FSessionID; }
  bool UserBreakPressed() const { return FUserBreak; }
  // What the controls show now (copies kept for the worker's comparisons).
  std::string ShownCaption() const;
  BarValues ShownBar() const;
  bool CaptionShown() const { return captionShown_; }

 private:
  void Post(int wParam);
  int CaptionHeight(const std::string& text) const;

  void* const FSessionID;
  const std::shared_ptr<platform::EventLoop> hostLoop_;
  const std::unique_ptr<RowView> view_;
  std::function<void(TProgressbarFrame&)> FOnDestroy;
  std::function<void(void*)> FOnBreak;
  std::atomic<bool> FUserBreak{false};

  // Shared with workers, guarded by mutex_ (a leaf lock: nothing is called while it is held).
  mutable std::mutex mutex_;
  std::string FNewCaption;
  bool FIsNewCaption = false;
  int64_t FNewProgressBarMax = 0;
  int64_t FNewProgressbarPosition = 0;
  std::string shownCaption_ = "-";  // the caption label's text; "-" as designed
  BarValues shownBar_;
  bool attached_ = false;        // the row's window exists: posts reach it
  bool captionPending_ = false;  // an update of that kind is posted and not yet handled
  bool barPending_ = false;

  // Host thread only.
  std::string name_;
  bool breakShown_ = true;  // the button is there as designed until the window decides
  bool captionShown_ = false;
  int rowWidth_ = kRowDesignedWidth;
  RowGeometry geometry_;
};

}  // namespace qerlin::ui
