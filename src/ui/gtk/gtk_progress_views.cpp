/*
 * Builds the GTK controls of the progress window and lays them out from geometry that is computed
 * elsewhere. Each GtkRowView is a fixed panel holding a column panel and a stop button on the
 * right; the column holds a wrapping caption above a progress bar, and Place moves and resizes all
 * of them from one RowGeometry. GtkFormView is a fixed-size form with a scroll box at the top,
 * where the row panels are appended and removed, and a bottom panel carrying the break button.
 * Both views pass button clicks to a handler that is set later through OnBreakClick; until then a
 * click does nothing.
 */
#include "ui/gtk/gtk_progress_views.h"

#include <gtk/gtk.h>

#include "ui/progress_form.h"

namespace qerlin::ui::gtk {

namespace {
constexpr int kProgressFontHeight = 11;
}  // namespace

GtkRowView::GtkRowView()
    : panel_(kRowDesignedWidth, kRowDesignedHeight),
      column_(587, kColumnDesignedHeight),
      caption_("-"),
      breakButton_("") {
  // The caption wraps within the width that Place gives it. It starts hidden, so a fresh row shows
  // only its bar until SetCaptionVisible is called.
  caption_.SetWordWrap(true);
  caption_.SetVisible(false);
  column_.Put(caption_, kRowMargin, kRowMargin);
  column_.Put(bar_, kBarLeft, kBarDesignedTop);
  bar_.SetSize(580, kBarHeight);
  // The column sits below the panel's top edge at kColumnTop. Place later resizes it but never
  // moves it within the panel.
  panel_.Put(column_, 0, kColumnTop);
  // Two states: the glyph greys out with the button once pressed.
  breakButton_.SetGlyph("process-stop");
  breakButton_.SetSize(kBreakButtonSize, kBreakButtonSize);
  panel_.Put(breakButton_, BreakButtonLeft(kRowDesignedWidth), 2);
  // onBreak_ is read at click time, so a handler installed after construction is used. With no
  // handler set, the click is ignored.
  breakButton_.OnClick([this] {
    if (onBreak_) onBreak_();
  });
}

// The bar keeps the full 64-bit range and position itself, so values beyond int range reach it
// unchanged.
void GtkRowView::SetBar(int64_t max, int64_t position) {
  bar_.SetRange(0, max);
  bar_.SetPosition(position);
}

// Applies one geometry in a single pass. The caption gets a width only (-1 leaves its height to
// the wrapped text). The bar keeps its fixed left edge and height; only its top and width follow
// the geometry.
void GtkRowView::Place(const RowGeometry& g, int rowWidth) {
  panel_.SetSize(rowWidth, g.rowHeight);
  column_.SetSize(g.columnWidth, g.columnHeight);
  column_.Move(caption_, g.captionLeft, g.captionTop);
  caption_.SetSize(g.captionWidth, -1);
  column_.Move(bar_, kBarLeft, g.barTop);
  bar_.SetSize(g.barWidth, kBarHeight);
  panel_.Move(breakButton_, g.buttonLeft, g.buttonTop);
}

GtkFormView::GtkFormView()
    : form_(kProgressFormCaption, kFormClientWidth, kFormDesignedClientHeight),
      scrollBox_(kFormClientWidth, kScrollBoxDesignedHeight),
      bottom_(kFormClientWidth, kBottomPanelHeight),
      break_(kBreakCaption) {
  // The name is set on the GTK widget, so it can be seen in widget lookups and CSS.
  form_.SetName("MultiProgressbarForm");
  form_.SetFont(kFormFont, kProgressFontHeight);
  form_.SetCloseBox(false);  // only the minimise box
  // The window starts centred on the screen. MoveTo, which SetHeights calls when the top changes,
  // switches it to an explicit position.
  gtk_window_set_position(GTK_WINDOW(form_.widget()), GTK_WIN_POS_CENTER);
  form_.client().Put(scrollBox_, 0, 0);
  // The bottom panel starts at the bottom edge of the designed client area. SetHeights moves it
  // whenever the client height changes.
  form_.client().Put(bottom_, 0, kFormDesignedClientHeight - kBottomPanelHeight);
  break_.SetSize(75, 25);
  // The break button's size and place are fixed pixels within the bottom panel.
  bottom_.Put(break_, 264, 8);
  break_.OnClick([this] {
    if (onBreak_) onBreak_();
  });
  // Escape stops as the button does, while it is shown and not pressed yet.
  form_.SetCancelButton(break_);
}

void GtkFormView::SetBottomVisible(bool visible) {
  // Hiding the bottom panel also hides break_. Form's Escape handling checks that visibility, so
  // Escape then does nothing.
  bottom_.SetVisible(visible);
  // A hanging submission is stopped from the keyboard at once: Space presses the focused button.
  if (visible && break_.Enabled()) break_.SetFocus();
}

void GtkFormView::AttachRow(RowView& row) {
  // Expects a row made by this view's CreateRowView, because only a GtkRowView has the panel that
  // is added to the scroll box.
  scrollBox_.Append(static_cast<GtkRowView&>(row).panel());
}

void GtkFormView::DetachRow(RowView& row) {
  // The scroll box removes the panel only if it is currently its child, so detaching a row twice
  // does nothing.
  scrollBox_.Remove(static_cast<GtkRowView&>(row).panel());
}

int GtkFormView::RowWidth(int scrollBoxHeight, int rowsHeight) {
  // The width left for rows depends on the scroll bar's natural width, which RowWidthInScrollBox
  // receives alongside both heights.
  return RowWidthInScrollBox(kFormClientWidth, scrollBoxHeight, rowsHeight,
                             scrollBox_.ScrollBarWidth());
}

// Resizes the client area and the scroll box, then keeps the bottom panel on the client's bottom
// edge. For example, clientHeight 300 puts the panel at 300 - kBottomPanelHeight.
void GtkFormView::SetHeights(const FormHeights& heights) {
  form_.SetClientSize(kFormClientWidth, heights.clientHeight);
  scrollBox_.SetSize(kFormClientWidth, heights.scrollBoxHeight);
  form_.client().Move(bottom_, 0, heights.clientHeight - kBottomPanelHeight);
  const Rect bounds = form_.Bounds();
  // The window moves only when its top differs, keeping its current left edge, so an unchanged top
  // never repositions it.
  if (bounds.top != heights.top) form_.MoveTo(bounds.left, heights.top);
}

}  // namespace qerlin::ui::gtk
