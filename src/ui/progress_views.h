// What the progress windows need of their controls. The GTK backend implements these; without a
// display a window has no view at all and keeps only its state. Every call is made on the host
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/geometry.h"
#include "ui/progress_layout.h"
#include "ui/progress_window.h"

namespace qerlin::ui {

// The controls of one row: caption label, bar and break button.
class RowView {
 public:
  virtual ~RowView() = default;
  virtual void SetName(const std::string& name) = 0;
  virtual void SetCaptionText(const std::string& text) = 0;
  virtual void SetCaptionVisible(bool visible) = 0;
  virtual void SetCaptionWidth(int width) = 0;
  // Height of the word-wrapped caption at `width`.
  virtual int CaptionHeightFor(const std::string& text, int width) = 0;
  virtual void SetBar(int64_t max, int64_t position) = 0;
  virtual void SetBreakVisible(bool visible) = 0;
  virtual void DisableBreak() = 0;
  virtual void Place(const RowGeometry& geometry, int rowWidth) = 0;
  // Called with the break button's clicks.
  virtual void OnBreakClick(std::function<void()> handler) = 0;
};

// The window that holds the rows, with its bottom panel and its break button.
class FormView {
 public:
  virtual ~FormView() = default;
  virtual std::unique_ptr<RowView> CreateRowView() = 0;
  // Puts the row's controls at the end of the scroll box, or takes them out again.
  virtual void AttachRow(RowView& row) = 0;
  virtual void DetachRow(RowView& row) = 0;
  virtual void SetBottomVisible(bool visible) = 0;
  virtual void DisableBreak() = 0;
  // The scroll box's width available to rows of `rowsHeight` in a box of `scrollBoxHeight`.
  virtual int RowWidth(int scrollBoxHeight, int rowsHeight) = 0;
  // The work area of the monitor that holds the window (height 0 when unknown).
  virtual WorkArea MonitorWorkArea() = 0;
  // What the window's frame adds to its client height.
  virtual int FrameHeight() = 0;
  virtual int Top() = 0;
  virtual void SetHeights(const FormHeights& heights) = 0;
  virtual bool Visible() = 0;
  virtual void Show() = 0;
  // Owner (an X11 window id; 0: none): made transient for it.
  virtual void SetOwner(WindowHandle owner) = 0;
  virtual void PlaceOver(WindowHandle parent) = 0;
  virtual void OnBreakClick(std::function<void()> handler) = 0;
  // Asked when the user or the window manager wants the window closed; false refuses.
  virtual void OnCloseQuery(std::function<bool()> handler) = 0;
};

}  // namespace qerlin::ui
