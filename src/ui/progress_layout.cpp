/*
 * Stateless arithmetic for the progress window. It turns a session's file and byte counts into bar
 * units, lays out a row's caption, bar and break button, and fits the window's height into the
 * monitor's work area. The form and its rows pass in their current sizes and apply the results.
 */
#include "ui/progress_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qerlin::ui {

namespace {

// Each document gets 1000 bar units, so three documents give a bar maximum of 3000.
constexpr int64_t kUnitsPerDocument = 1000;

// On overflow the result is clamped to the int64 limit with the sign of the true product; for
// example INT64_MAX*2 gives INT64_MAX, and -INT64_MAX*2 gives INT64_MIN.
int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
}

// An overflowing sum can only go past the limit toward b's sign, so that limit is returned.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace

// Ties are rounded to the even neighbour: 2.5 gives 2*round(1.25)=2, 3.5 gives 4, and -2.5 gives
// -2. NaN gives 0, and values past the int64 range, infinities included, are clamped.
int64_t RoundHalfEven(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);  // ties away from zero
  if (std::fabs(value - std::trunc(value)) == 0.5) rounded = 2.0 * std::round(value / 2.0);
  // 2^63 is the first double above the range.
  constexpr double kLimit = 9223372036854775808.0;
  if (rounded >= kLimit) return std::numeric_limits<int64_t>::max();
  if (rounded < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(rounded);
}

// For example, 3 files, current file 2, and 100 of 400 bytes give max 3000, part 250 and position
// 1000+250=1250. A current file of 0 or less counts only the part, and the position is not clamped
// to max here.
BarValues ProgressBarValues(int64_t filesCount, int64_t currentFile, int64_t fileSize,
                            int64_t currentPosition) {
  BarValues values;
  values.max = SaturatingMul(filesCount, kUnitsPerDocument);
  if (filesCount <= 0) return values;
  // The division first, in double precision, as the share of the document.
  const int64_t part = fileSize <= 0
                           ? 0
                           : RoundHalfEven(static_cast<double>(currentPosition) /
                                           static_cast<double>(fileSize) * kUnitsPerDocument);
  values.position = currentFile <= 0
                        ? part
                        : SaturatingAdd(SaturatingMul(currentFile - 1, kUnitsPerDocument), part);
  return values;
}

// Clamps to the range 0 to 1; for example, 1250 of 3000 gives about 0.417.
double BarFraction(int64_t max, int64_t position) {
  if (max <= 0 || position <= 0) return 0.0;
  if (position >= max) return 1.0;
  return static_cast<double>(position) / static_cast<double>(max);
}

int BreakButtonLeft(int rowWidth) { return rowWidth - kBreakButtonRightGap - kBreakButtonSize; }

int ColumnWidth(int rowWidth, bool breakShown) {
  // The column stops 2 pixels before the break button's left edge.
  return breakShown ? BreakButtonLeft(rowWidth) - 2 : rowWidth;
}

int BarTop(bool captionShown, int captionHeight, int columnHeight) {
  // With a caption, the bar sits one margin above and two margins below the caption; without one,
  // the bar is centred in the column.
  if (captionShown) return kRowMargin + captionHeight + kRowMargin + kRowMargin;
  return (columnHeight - kBarHeight) / 2;
}

namespace {

// The column's resize: caption and bar follow the column's width (the bar's top too).
void FollowColumn(RowGeometry& g, bool captionShown, int captionHeight) {
  g.captionLeft = kRowMargin;
  g.captionTop = kRowMargin;
  g.captionWidth = g.columnWidth;
  g.barTop = BarTop(captionShown, captionHeight, g.columnHeight);
  g.barWidth = g.columnWidth - kBarLeft - kRowMargin;
}

}  // namespace

// Keeps the row's heights and the button's top, and only follows a new width.
RowGeometry ResizeRow(const RowGeometry& current, int rowWidth, bool breakShown, bool captionShown,
                      int captionHeight) {
  RowGeometry g = current;
  g.buttonLeft = BreakButtonLeft(rowWidth);
  g.columnWidth = ColumnWidth(rowWidth, breakShown);
  FollowColumn(g, captionShown, captionHeight);
  return g;
}

RowGeometry RelayoutRow(const RowGeometry& current, int rowWidth, bool breakShown,
                        bool captionShown, int captionHeight) {
  RowGeometry g = current;
  g.buttonLeft = BreakButtonLeft(rowWidth);
  g.columnWidth = ColumnWidth(rowWidth, breakShown);
  FollowColumn(g, captionShown, captionHeight);
  // Unlike ResizeRow, the heights are rebuilt. The row is the taller of the column stack and the
  // button with its margins, and the button is centred only when it is shown.
  g.columnHeight = g.barTop + kBarHeight + kRowMargin;
  const int column = kColumnTop + g.columnHeight + kRowMargin;
  const int button = breakShown ? kRowMargin + kBreakButtonSize + kRowMargin : 0;
  g.rowHeight = column < button ? button : column;
  if (breakShown) g.buttonTop = (g.rowHeight - kBreakButtonSize) / 2;
  return g;
}

int KeepAboveWorkAreaBottom(int top, int height, const WorkArea& workArea) {
  // A work area of height 0 counts as unknown, so the top is left alone. Otherwise the window is
  // pushed up until its bottom fits, but never above 0; for example, top 700 and height 200 in a
  // 0..800 area become 600.
  if (workArea.height <= 0) return top;
  const int bottom = workArea.top + workArea.height;
  if (top + height > bottom) top = std::max(0, bottom - height);
  return top;
}

// For example, with rows 300 high, no bottom panel, a frame of 30 and a work area 250 high: client
// 301 plus 30 exceeds 250, so client becomes 220. The scroll box gets min(300, 220)=220, smaller
// than the rows, so a scroll bar appears.
FormHeights FitProgressForm(int rowsHeight, bool bottomShown, int frameHeight, int top,
                            const WorkArea& workArea) {
  const int bottom = bottomShown ? kBottomPanelHeight : 0;
  FormHeights fit;
  // One pixel more than the rows, so that no scroll bar appears while they fit.
  int client = rowsHeight + 1 + bottom;
  if (workArea.height > 0 && client + frameHeight > workArea.height)
    client = std::max(0, workArea.height - frameHeight);
  fit.clientHeight = client;
  fit.top = KeepAboveWorkAreaBottom(top, client + frameHeight, workArea);
  fit.scrollBoxHeight = std::min(rowsHeight, std::max(0, client - bottom));
  return fit;
}

int RowWidthInScrollBox(int scrollBoxWidth, int scrollBoxHeight, int rowsHeight,
                        int scrollBarWidth) {
  // Rows taller than the box make a vertical scroll bar, which takes its width from the rows.
  return rowsHeight > scrollBoxHeight ? scrollBoxWidth - scrollBarWidth : scrollBoxWidth;
}

}  // namespace qerlin::ui
