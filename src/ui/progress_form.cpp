/*
 * Keeps a process-wide list of live progress windows and, for each window, three row lists under
 * one mutex: rows queued to attach (FFrameToInit), rows shown (FProgressbarFrames) and rows queued
 * to free (FFrameToRemove). NewSession and RemoveSession only move rows between these lists under
 * the lock. WMProgressUpdate then does the view work on the host thread with the lock released.
 * Worker reports arrive through GlobalProgressProc, which keeps the lock held while it finds and
 * calls a row, so the row cannot leave the lists during the report. After each change in rows, the
 * break mode is decided from the count of shown rows, and then the heights are fitted again.
 */
#include "ui/progress_form.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/immortal.h"
#include "platform/text/text.h"

namespace qerlin::ui {

namespace {

// The window lock: guards the list of live windows and every window's row lists.
std::mutex& WindowsLock() {
  // Function-local static, so the mutex is built on first use from any thread; std::mutex is not
  // recursive, so nothing may take it twice on one thread.
  static std::mutex m;
  return m;
}

// MultiProgressbarFormList.
std::vector<TMultiProgressbarForm*>& LiveForms() {
  static platform::Immortal<std::vector<TMultiProgressbarForm*>> forms;
  return *forms;
}

// Rows are named p1, p2, … across all windows of the module's life.
std::atomic<int> g_rowCounter{0};

}  // namespace

// The view's handlers capture this, so they must not outlive the window. The bottom panel starts
// visible because FUseSessionBreak starts false, matching BottomShown.
TMultiProgressbarForm::TMultiProgressbarForm(std::unique_ptr<FormView> view,
                                             std::shared_ptr<platform::EventLoop> hostLoop)
    : view_(std::move(view)), hostLoop_(std::move(hostLoop)) {
  if (view_) {
    view_->OnBreakClick([this] { pBreakClick(); });
    view_->OnCloseQuery([this] { return FormCloseQuery(); });
    view_->SetBottomVisible(true);
  }
  // Joined only after the handlers are set; from here GlobalProgressProc can reach this window.
  std::lock_guard guard(WindowsLock());
  LiveForms().push_back(this);
}

// Rows are gathered from all three lists under the lock, so a queued row is released as well.
TMultiProgressbarForm::~TMultiProgressbarForm() {
  std::vector<std::shared_ptr<TProgressbarFrame>> rows;
  {
    std::lock_guard guard(WindowsLock());
    std::erase(LiveForms(), this);
    rows = std::move(FProgressbarFrames);
    for (auto& queued : FFrameToInit) rows.push_back(std::move(queued.frame));
    for (auto& removed : FFrameToRemove) rows.push_back(std::move(removed));
    FFrameToInit.clear();
    FFrameToRemove.clear();
  }
  // Freed outside the lock: a row's destruction reports to its window, which is going anyway.
  for (auto& row : rows) row->SetOnDestroy(nullptr);
  // Rows are freed here only when these are the last references to them.
  rows.clear();
}

// Returns a copy, so callers walk the rows and call into them without holding the lock.
std::vector<std::shared_ptr<TProgressbarFrame>> TMultiProgressbarForm::Rows() const {
  std::lock_guard guard(WindowsLock());
  return FProgressbarFrames;
}

// Shown rows are searched before queued ones, and the first match wins if a session ID appears
// twice.
TProgressbarFrame* TMultiProgressbarForm::FrameBySessionIDLocked(void* sessionID) const {
  for (const auto& row : FProgressbarFrames)
    if (row->SessionID() == sessionID) return row.get();
  for (const auto& queued : FFrameToInit)
    if (queued.SessionID == sessionID) return queued.frame.get();
  return nullptr;
}

bool TMultiProgressbarForm::SessionExists(void* sessionID) const {
  std::lock_guard guard(WindowsLock());
  return FrameBySessionIDLocked(sessionID) != nullptr;
}

// Counts shown rows only, unlike SessionExists, which also finds queued ones.
int TMultiProgressbarForm::SessionCount() const {
  std::lock_guard guard(WindowsLock());
  return static_cast<int>(FProgressbarFrames.size());
}

void TMultiProgressbarForm::NewSession(void* sessionID, const std::string& caption) {
  auto row = std::make_shared<TProgressbarFrame>(sessionID, hostLoop_,
                                                 view_ ? view_->CreateRowView() : nullptr);
  // The counter is shared by all windows, so the third row made in the module's life is named "p3"
  // whatever window holds it.
  std::string name(1, 'p');
  name += std::to_string(++g_rowCounter);
  {
    std::lock_guard guard(WindowsLock());
    FFrameToInit.push_back({std::move(row), caption, name, sessionID});
  }
  WMProgressUpdate(kFormAttachRows);  // sent: the row is attached before this returns
}

// Looks among shown rows first, then among queued ones. Either way the row moves to
// FFrameToRemove, so its detach and its destruction happen in FreeRemovedRows with the lock
// released.
bool TMultiProgressbarForm::RemoveSession(void* sessionID) {
  {
    std::lock_guard guard(WindowsLock());
    auto shown = std::find_if(FProgressbarFrames.begin(), FProgressbarFrames.end(),
                              [&](const auto& row) { return row->SessionID() == sessionID; });
    if (shown != FProgressbarFrames.end()) {
      FFrameToRemove.push_back(std::move(*shown));
      FProgressbarFrames.erase(shown);
    } else {
      auto queued = std::find_if(FFrameToInit.begin(), FFrameToInit.end(),
                                 [&](const auto& r) { return r.SessionID == sessionID; });
      if (queued == FFrameToInit.end()) return false;
      FFrameToRemove.push_back(std::move(queued->frame));
      FFrameToInit.erase(queued);
    }
  }
  WMProgressUpdate(kFormRemoveRows);
  return true;
}

bool TMultiProgressbarForm::SetSessionCaption(void* sessionID, const std::string& caption) {
  std::shared_ptr<TProgressbarFrame> row;
  {
    std::lock_guard guard(WindowsLock());
    TProgressbarFrame* found = FrameBySessionIDLocked(sessionID);
    if (found == nullptr) return false;
    // Taking a shared reference keeps the row alive after the lock is released, even if
    // RemoveSession frees it meanwhile.
    row = found->shared_from_this();
  }
  row->SetCaption(true, caption);
  UpdateScrollboxHeight();
  UpdateFormHeight();
  return true;
}

void TMultiProgressbarForm::ProgressProc(TProgressbarFrame& row, int64_t filesCount,
                                         int64_t currentFile, int64_t fileSize,
                                         int64_t currentPosition, QBool* userBreak, int32_t err,
                                         const std::string* errMsg) {
  row.ProgressProc(filesCount, currentFile, fileSize, currentPosition, userBreak, err, errMsg);
}

// Unknown codes are ignored. On removal the break mode is decided after the rows are freed. For
// example, going from two rows to one turns per-row breaks off and shows the bottom panel again.
void TMultiProgressbarForm::WMProgressUpdate(int wParam) {
  switch (wParam) {
    case kFormResize:
      UpdateScrollboxHeight();
      UpdateFormHeight();
      return;
    case kFormAttachRows:
      AttachQueuedRows();
      return;
    case kFormRemoveRows:
      FreeRemovedRows();
      SetUseSessionBreak(SessionCount() > 1);
      UpdateScrollboxHeight();
      UpdateFormHeight();
      return;
    default:
      return;
  }
}

// Takes one record per pass and moves it into FProgressbarFrames in the same locked step, so
// GlobalProgressProc finds the session in one list or the other at every moment. The loop runs
// until the queue is empty, so rows queued during a pass are attached too.
void TMultiProgressbarForm::AttachQueuedRows() {
  for (;;) {
    TRFrameToInit record;
    {
      std::lock_guard guard(WindowsLock());
      if (FFrameToInit.empty()) return;
      record = std::move(FFrameToInit.front());
      FFrameToInit.erase(FFrameToInit.begin());
      FProgressbarFrames.push_back(record.frame);
    }
    TProgressbarFrame& row = *record.frame;
    if (view_ && row.View()) view_->AttachRow(*row.View());
    row.Attach(record.Name, RowWidth());
    row.SetUseSessionBreak(FUseSessionBreak);
    // The handler is looked up at click time, so a later OnSessionBreak applies to rows attached
    // earlier.
    row.SetOnBreak([this](void* session) {
      if (breakHandler_) breakHandler_(session);
    });
    row.SetOnDestroy([this](TProgressbarFrame& gone) {
      std::lock_guard guard(WindowsLock());
      std::erase_if(FProgressbarFrames, [&](const auto& r) { return r.get() == &gone; });
    });
    // A caption waiting on the row (or the designed "-") wins over the one asked for.
    const std::string waiting = row.GetCaption(true);
    row.SetCaption(true, waiting.empty() ? record.Caption : waiting);
    // With one shown row this is false; the second attached row turns every row's own break button
    // on.
    SetUseSessionBreak(SessionCount() > 1);
    UpdateScrollboxHeight();
    UpdateFormHeight();
  }
}

void TMultiProgressbarForm::FreeRemovedRows() {
  for (;;) {
    std::shared_ptr<TProgressbarFrame> row;
    {
      std::lock_guard guard(WindowsLock());
      if (FFrameToRemove.empty()) return;
      row = std::move(FFrameToRemove.front());
      FFrameToRemove.erase(FFrameToRemove.begin());
    }
    if (view_ && row->View()) view_->DetachRow(*row->View());
    row.reset();  // the last reference: the row is freed here, outside the lock
  }
}

// The early return avoids walking the rows when the mode is unchanged. The window's bottom panel
// is shown exactly when the rows have no break buttons of their own.
void TMultiProgressbarForm::SetUseSessionBreak(bool value) {
  if (value == FUseSessionBreak) return;
  FUseSessionBreak = value;
  for (const auto& row : Rows()) row->SetUseSessionBreak(value);
  if (view_) view_->SetBottomVisible(!value);
}

// Sums shown rows only; queued rows add no height until they are attached.
void TMultiProgressbarForm::UpdateScrollboxHeight() {
  int sum = 0;
  for (const auto& row : Rows()) sum += row->Height();
  rowsHeight_ = sum;
  UpdateFormHeight();
}

void TMultiProgressbarForm::UpdateFormHeight() {
  // Without a view the work area is empty, so FitProgressForm does not cap the height, and the top
  // from the last fit is kept.
  const WorkArea workArea = view_ ? view_->MonitorWorkArea() : WorkArea{};
  const int frame = view_ ? view_->FrameHeight() : 0;
  const int top = view_ ? view_->Top() : heights_.top;
  heights_ = FitProgressForm(rowsHeight_, BottomShown(), frame, top, workArea);
  ApplyHeights();
}

int TMultiProgressbarForm::RowWidth() const {
  if (!view_) return kFormClientWidth;
  return view_->RowWidth(heights_.scrollBoxHeight, rowsHeight_);
}

void TMultiProgressbarForm::ApplyHeights() {
  if (!view_) return;
  view_->SetHeights(heights_);
  // The width is taken after the new heights, because a scroll bar that appears or goes changes
  // the width left for the rows.
  const int width = RowWidth();
  for (const auto& row : Rows()) row->SetRowWidth(width);
}

void TMultiProgressbarForm::pBreakClick() {
  // The button works once per window; later clicks do nothing.
  if (!breakEnabled_) return;
  breakEnabled_ = false;  // never enabled again for this window
  if (view_) view_->DisableBreak();
  // The rows of this moment only: a session whose row comes later was not what the user saw.
  for (const auto& row : Rows()) row->bBreakClick();
}

// visible_ stands in for the view's state when there is no display.
bool TMultiProgressbarForm::Visible() const { return view_ ? view_->Visible() : visible_; }

void TMultiProgressbarForm::Show() {
  visible_ = true;
  if (view_) view_->Show();
}

void TMultiProgressbarForm::SetOwner(WindowHandle owner) {
  owner_ = owner;
  if (view_) view_->SetOwner(owner);
}

void TMultiProgressbarForm::PlaceOver(WindowHandle parent) {
  owner_ = parent;
  if (view_) view_->PlaceOver(parent);
}

void GlobalProgressProc(void* SessionID, int64_t FilesCount, int64_t CurrentFile, int64_t FileSize,
                        int64_t CurrentPosition, QBool* UserBreak, int32_t Err,
                        const char16_t* ErrMsg) {
  try {
    // Converted before the lock is taken. A null message stays null rather than becoming an empty
    // string.
    const std::string text = ErrMsg != nullptr ? platform::Utf16ToUtf8(ErrMsg) : std::string();
    // The lock stays held through the row's call, so RemoveSession and the destructor wait until
    // the report ends and the row stays valid meanwhile.
    std::lock_guard guard(WindowsLock());
    for (TMultiProgressbarForm* form : LiveForms()) {
      TProgressbarFrame* row = form->FrameBySessionIDLocked(SessionID);
      if (row == nullptr) continue;
      form->ProgressProc(*row, FilesCount, CurrentFile, FileSize, CurrentPosition, UserBreak, Err,
                         ErrMsg != nullptr ? &text : nullptr);
      // Only the first live window holding the session gets the report.
      return;
    }
  } catch (...) {
    // A progress report that cannot be shown is not worth ending the submission for.
  }
}

int MultiProgressbarFormCount() {
  std::lock_guard guard(WindowsLock());
  return static_cast<int>(LiveForms().size());
}

}  // namespace qerlin::ui
