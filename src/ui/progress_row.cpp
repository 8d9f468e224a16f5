/*
 * Keeps one progress row's state between the session's worker and the host thread that owns its
 * controls. ProgressProc stores the newest caption and bar values under mutex_ and posts at most
 * one pending update per kind; WMProgressUpdate later takes the latest values on the host thread
 * and hands them to the view. SetCaption, SetUseSessionBreak and SetRowWidth recompute the
 * geometry through the layout functions. Nothing is posted before Attach, and a row without a view
 * keeps only its state.
 */
#include "ui/progress_row.h"

#include <utility>

namespace qerlin::ui {

TProgressbarFrame::TProgressbarFrame(void* sessionID, std::shared_ptr<platform::EventLoop> hostLoop,
                                     std::unique_ptr<RowView> view)
    : FSessionID(sessionID), hostLoop_(std::move(hostLoop)), view_(std::move(view)) {
  // Computed before the view check, so Height() is meaningful even without a display.
  geometry_ = ResizeRow(RowGeometry{}, rowWidth_, breakShown_, captionShown_, 0);
  if (!view_) return;
  view_->SetCaptionText(shownCaption_);
  view_->SetCaptionVisible(false);
  view_->SetBar(0, 0);
  view_->SetBreakVisible(breakShown_);
  view_->Place(geometry_, rowWidth_);
  view_->OnBreakClick([this] { bBreakClick(); });
}

TProgressbarFrame::~TProgressbarFrame() {
  if (FOnDestroy) FOnDestroy(*this);
}

void TProgressbarFrame::ProgressProc(int64_t filesCount, int64_t currentFile, int64_t fileSize,
                                     int64_t currentPosition, QBool* userBreak, int32_t err,
                                     const std::string* errMsg) {
  const BarValues bar = ProgressBarValues(filesCount, currentFile, fileSize, currentPosition);
  bool postCaption = false;
  bool postBar = false;
  {
    std::lock_guard guard(mutex_);
    // Only messages with err 0 become the caption, and a text equal to the one shown is ignored.
    if (err == 0 && errMsg != nullptr && *errMsg != shownCaption_) {
      FNewCaption = *errMsg;
      FIsNewCaption = true;
      // std::exchange marks the update pending and returns the old flag, so if 100 calls arrive
      // before the host handles one, only the first posts.
      postCaption = attached_ && !std::exchange(captionPending_, true);
    }
    FNewProgressBarMax = bar.max;
    FNewProgressbarPosition = bar.position;
    if (shownBar_.max != bar.max || shownBar_.position != bar.position)
      postBar = attached_ && !std::exchange(barPending_, true);
  }
  // An update already on its way applies the latest values, so one post per kind suffices.
  if (postCaption) Post(kRowCaption);
  if (postBar) Post(kRowBar);
  // The break stays latched, so every later call reports it again, not just the first.
  if (FUserBreak && userBreak != nullptr) *userBreak = 1;
}

void TProgressbarFrame::Post(int wParam) {
  if (!hostLoop_) return;
  // The weak pointer is empty unless a shared_ptr owns the row; then every posted update is
  // dropped.
  hostLoop_->post([weak = weak_from_this(), wParam] {
    if (auto row = weak.lock()) row->WMProgressUpdate(wParam);
  });
}

void TProgressbarFrame::SetCaption(bool now, const std::string& value) {
  bool post = false;
  {
    std::lock_guard guard(mutex_);
    // Returns while still holding the lock, so an unchanged caption posts nothing.
    if (value == shownCaption_) return;
    FNewCaption = value;
    FIsNewCaption = true;
    post = !now && attached_;
  }
  // With `now`, the relayout runs synchronously on the calling thread instead of being posted.
  if (now) return WMProgressUpdate(kRowRelayout);
  if (post) Post(kRowRelayout);
}

std::string TProgressbarFrame::GetCaption(bool) const {
  std::lock_guard guard(mutex_);
  return FIsNewCaption ? FNewCaption : shownCaption_;
}

void TProgressbarFrame::bBreakClick() {
  // The exchange turns repeated clicks into no-ops, so the break handler runs at most once.
  if (FUserBreak.exchange(true)) return;
  if (view_) view_->DisableBreak();
  if (FOnBreak) FOnBreak(FSessionID);
}

int TProgressbarFrame::CaptionHeight(const std::string& text) const {
  if (!view_ || text.empty()) return 0;
  // The wrapped height depends on the current column width, so callers must update the geometry's
  // width first.
  return view_->CaptionHeightFor(text, geometry_.columnWidth);
}

void TProgressbarFrame::WMProgressUpdate(int wParam) {
  switch (wParam) {
    case kRowCaption: {
      std::string text;
      {
        std::lock_guard guard(mutex_);
        // The pending flag is cleared under the lock, so a worker call after this point posts a
        // new update.
        captionPending_ = false;
        text = FNewCaption;
        FIsNewCaption = false;
        shownCaption_ = text;
      }
      // The label's visibility and the row's layout stay as they are.
      if (view_) {
        view_->SetCaptionText(text);
        view_->SetCaptionWidth(geometry_.barWidth);
      }
      return;
    }
    case kRowBar: {
      BarValues bar;
      {
        std::lock_guard guard(mutex_);
        barPending_ = false;
        bar = {FNewProgressBarMax, FNewProgressbarPosition};
        shownBar_ = bar;
      }
      if (view_) view_->SetBar(bar.max, bar.position);
      return;
    }
    case kRowRelayout: {
      std::string text;
      {
        std::lock_guard guard(mutex_);
        text = FNewCaption;
        FIsNewCaption = false;
        shownCaption_ = text;
      }
      // An empty caption hides the label; RelayoutRow then centres the bar in the column.
      captionShown_ = !text.empty();
      geometry_ =
          RelayoutRow(geometry_, rowWidth_, breakShown_, captionShown_, CaptionHeight(text));
      if (view_) {
        view_->SetCaptionText(text);
        view_->SetCaptionVisible(captionShown_);
        view_->Place(geometry_, rowWidth_);
      }
      return;
    }
    default:
      return;
  }
}

void TProgressbarFrame::SetUseSessionBreak(bool value) {
  breakShown_ = value;
  if (view_) view_->SetBreakVisible(value);
  // Showing or hiding the button changes the column width, so the row is resized again.
  SetRowWidth(rowWidth_);
}

void TProgressbarFrame::SetRowWidth(int rowWidth) {
  rowWidth_ = rowWidth;
  const std::string caption = ShownCaption();
  geometry_ = ResizeRow(geometry_, rowWidth_, breakShown_, captionShown_,
                        captionShown_ ? CaptionHeight(caption) : 0);
  if (view_) view_->Place(geometry_, rowWidth_);
}

void TProgressbarFrame::Attach(const std::string& name, int rowWidth) {
  name_ = name;
  if (view_) view_->SetName(name);
  rowWidth_ = rowWidth;
  std::lock_guard guard(mutex_);
  // Without a view the row never counts as attached, so nothing is ever posted.
  attached_ = view_ != nullptr;
}

std::string TProgressbarFrame::ShownCaption() const {
  std::lock_guard guard(mutex_);
  return shownCaption_;
}

BarValues TProgressbarFrame::ShownBar() const {
  std::lock_guard guard(mutex_);
  return shownBar_;
}

}  // namespace qerlin::ui
