// Views of the progress windows that record what the window asked of its controls, so that the
// windows' behaviour is tested without a display.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/progress_views.h"

namespace qerlin::test {

// Everything a row view was last told. It is kept behind a shared_ptr, so the test can still read
// it after the form under test destroys the FakeRowView. A barMax or barPosition of -1 means
// SetBar was never called.
struct FakeRowState {
  std::string name;
  std::string caption;
  bool captionVisible = false;
  int captionWidth = 0;
  int64_t barMax = -1, barPosition = -1;
  bool breakVisible = false;
  bool breakEnabled = true;
  bool attached = false;
  ui::RowGeometry geometry;
  std::function<void()> click;
};

class FakeRowView final : public ui::RowView {
 public:
  explicit FakeRowView(std::shared_ptr<FakeRowState> state) : s_(std::move(state)) {}
  void SetName(const std::string& name) override { s_->name = name; }
  void SetCaptionText(const std::string& text) override { s_->caption = text; }
  void SetCaptionVisible(bool visible) override { s_->captionVisible = visible; }
  void SetCaptionWidth(int width) override { s_->captionWidth = width; }
  // One line of 13 pixels per 40 characters.
  int CaptionHeightFor(const std::string& text, int) override {
    // A 79-character text gives 13 * (1 + 1) = 26. An empty text still gets one line, 13, and the
    // width argument is ignored.
    return 13 * static_cast<int>(1 + text.size() / 40);
  }
  void SetBar(int64_t max, int64_t position) override {
    s_->barMax = max;
    s_->barPosition = position;
  }
  void SetBreakVisible(bool visible) override { s_->breakVisible = visible; }
  // Only clears breakEnabled; nothing here sets it back.
  void DisableBreak() override { s_->breakEnabled = false; }
  void Place(const ui::RowGeometry& geometry, int) override { s_->geometry = geometry; }
  // A test presses the row's break by calling state().click, which stays empty until this is
  // called.
  void OnBreakClick(std::function<void()> handler) override { s_->click = std::move(handler); }
  FakeRowState& state() { return *s_; }

 private:
  std::shared_ptr<FakeRowState> s_;
};

// Shared by the test and FakeFormView. MonitorWorkArea, FrameHeight and Top report these defaults
// until a test or SetHeights changes them.
struct FakeFormState {
  std::vector<std::shared_ptr<FakeRowState>> rows;  // every row view made, in order
  bool bottomVisible = false;
  bool breakEnabled = true;
  bool visible = false;
  ui::WorkArea workArea{0, 1000};
  int frameHeight = 0;
  int top = 100;
  ui::FormHeights heights;
  std::function<void()> click;
  std::function<bool()> closeQuery;

  // Names of the rows attached now, in creation order rather than attach order. A detached row
  // stays in rows but drops out of this list.
  std::vector<std::string> AttachedNames() const {
    std::vector<std::string> names;
    for (const auto& row : rows)
      if (row->attached) names.push_back(row->name);
    return names;
  }
};

class FakeFormView final : public ui::FormView {
 public:
  explicit FakeFormView(std::shared_ptr<FakeFormState> state) : s_(std::move(state)) {}
  // The new row's state is appended before the view is returned, so a test reaches the rows the
  // form made by their index in rows.
  std::unique_ptr<ui::RowView> CreateRowView() override {
    s_->rows.push_back(std::make_shared<FakeRowState>());
    return std::make_unique<FakeRowView>(s_->rows.back());
  }
  void AttachRow(ui::RowView& row) override {
    // Relies on each row passed here having come from CreateRowView, so that it is a FakeRowView.
    static_cast<FakeRowView&>(row).state().attached = true;
  }
  void DetachRow(ui::RowView& row) override {
    static_cast<FakeRowView&>(row).state().attached = false;
  }
  void SetBottomVisible(bool visible) override { s_->bottomVisible = visible; }
  void DisableBreak() override { s_->breakEnabled = false; }
  // Whatever the arguments, every row gets the form's full client width.
  int RowWidth(int, int) override { return ui::kFormClientWidth; }
  ui::WorkArea MonitorWorkArea() override { return s_->workArea; }
  int FrameHeight() override { return s_->frameHeight; }
  int Top() override { return s_->top; }
  // Also moves top, so a later Top() reports where the form was last put.
  void SetHeights(const ui::FormHeights& heights) override {
    s_->heights = heights;
    s_->top = heights.top;
  }
  bool Visible() override { return s_->visible; }
  void Show() override { s_->visible = true; }
  // SetOwner and PlaceOver record nothing.
  void SetOwner(ui::WindowHandle) override {}
  void PlaceOver(ui::WindowHandle) override {}
  void OnBreakClick(std::function<void()> handler) override { s_->click = std::move(handler); }
  void OnCloseQuery(std::function<bool()> handler) override { s_->closeQuery = std::move(handler); }

 private:
  std::shared_ptr<FakeFormState> s_;
};

}  // namespace qerlin::test
