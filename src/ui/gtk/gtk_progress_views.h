// The progress window's controls on GTK: the rows (caption label, bar, break button) and the
// window around them (scroll box, bottom panel with "Przerwij").
#pragma once

#include <functional>
#include <memory>

#include "ui/gtk/widgets.h"
#include "ui/progress_views.h"

namespace qerlin::ui::gtk {

// One progress row on GTK. panel_ is the whole row and is what the form's scroll box holds;
// column_ stacks the caption over the bar; the break button sits in panel_ beside the column.
class GtkRowView final : public RowView {
 public:
  GtkRowView();
  void SetName(const std::string& name) override { panel_.SetName(name); }
  void SetCaptionText(const std::string& text) override { caption_.SetText(text); }
  void SetCaptionVisible(bool visible) override { caption_.SetVisible(visible); }
  // A height of -1 leaves the label's height natural, so the wrapped text decides it.
  void SetCaptionWidth(int width) override { caption_.SetSize(width, -1); }
  // Measures the wrapped height of any text at the given width without changing the label, so a
  // layout can be worked out before the text is shown.
  int CaptionHeightFor(const std::string& text, int width) override {
    return caption_.TextHeight(text, width);
  }
  void SetBar(int64_t max, int64_t position) override;
  // Showing or hiding the button does not touch onBreak_; a hidden button simply receives no
  // clicks.
  void SetBreakVisible(bool visible) override { breakButton_.SetVisible(visible); }
  void DisableBreak() override { breakButton_.SetEnabled(false); }
  void Place(const RowGeometry& geometry, int rowWidth) override;
  // The handler is stored and called from the button's click lambda. Replacing it takes effect on
  // the next click.
  void OnBreakClick(std::function<void()> handler) override { onBreak_ = std::move(handler); }

  // These accessors give direct access to the inner controls; GtkFormView uses panel() to attach
  // and detach the row.
  Panel& panel() { return panel_; }
  Label& caption() { return caption_; }
  ProgressBar& bar() { return bar_; }
  Button& breakButton() { return breakButton_; }

 private:
  Panel panel_;   // pPanel
  Panel column_;  // pPanelLeft
  Label caption_;
  ProgressBar bar_;
  Button breakButton_;
  std::function<void()> onBreak_;
};

// The progress window itself: the form, a scroll box holding the row panels, and a bottom panel
// with the break button, which Escape also presses.
class GtkFormView final : public FormView {
 public:
  GtkFormView();
  // Every row view made here is a GtkRowView. AttachRow and DetachRow depend on this when they
  // cast.
  std::unique_ptr<RowView> CreateRowView() override { return std::make_unique<GtkRowView>(); }
  void AttachRow(RowView& row) override;
  void DetachRow(RowView& row) override;
  void SetBottomVisible(bool visible) override;
  void DisableBreak() override { break_.SetEnabled(false); }
  int RowWidth(int scrollBoxHeight, int rowsHeight) override;
  WorkArea MonitorWorkArea() override { return form_.MonitorWorkArea(); }
  int FrameHeight() override { return form_.FrameHeight(); }
  // Reads the window's current bounds each time, so it reflects any move made by MoveTo or the
  // user.
  int Top() override { return form_.Bounds().top; }
  void SetHeights(const FormHeights& heights) override;
  bool Visible() override { return form_.Visible(); }
  void Show() override { form_.Show(); }
  void SetOwner(WindowHandle owner) override { form_.SetOwner(owner); }
  // Positioning relative to the parent is left to Form::PlaceOver.
  void PlaceOver(WindowHandle parent) override { form_.PlaceOver(parent); }
  void OnBreakClick(std::function<void()> handler) override { onBreak_ = std::move(handler); }
  // Form::Close consults this handler on a close request; when it returns false the window stays
  // open.
  void OnCloseQuery(std::function<bool()> handler) override {
    form_.OnCloseQuery(std::move(handler));
  }

  Form& form() { return form_; }
  ScrollBox& scrollBox() { return scrollBox_; }
  Panel& bottom() { return bottom_; }
  Button& breakButton() { return break_; }

 private:
  Form form_;
  ScrollBox scrollBox_;  // ScrollBox1
  Panel bottom_;         // pBottom
  Button break_;         // pBreak
  // Set through OnBreakClick and called by break_'s click lambda, whether the press comes from the
  // mouse, Space or Escape.
  std::function<void()> onBreak_;
};

}  // namespace qerlin::ui::gtk
