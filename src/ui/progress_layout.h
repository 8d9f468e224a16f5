// The arithmetic of the progress windows: a row's bar values and the placement of its
// controls, and the heights of the window that holds the rows. Pure functions of sizes, so
// that they are the same with or without a display; the windows place their children from them.
#pragma once

#include <cstdint>

namespace qerlin::ui {

// ---- the bar of one row

struct BarValues {
  int64_t max = 0;
  int64_t position = 0;
};

// Each document counts 1000 units and CurrentFile counts from 1; the share of the current
// document is CurrentPosition / FileSize x 1000, rounded half to even. Saturates instead of
// overflowing for absurd inputs.
BarValues ProgressBarValues(int64_t filesCount, int64_t currentFile, int64_t fileSize,
                            int64_t currentPosition);

// Rounds to the nearest integer, ties to the even neighbour; clamps to the 64-bit range.
int64_t RoundHalfEven(double value);

// What a bar of any range shows: position / max within [0, 1] (0 for an empty range), so that
// 64-bit values never have to fit a 32-bit control.
double BarFraction(int64_t max, int64_t position);

// ---- the controls of one row

// Every control keeps a margin of 3 pixels on each side.
inline constexpr int kRowMargin = 3;
inline constexpr int kRowDesignedWidth = 631;
inline constexpr int kRowDesignedHeight = 44;
inline constexpr int kColumnTop = 1;
inline constexpr int kColumnDesignedHeight = 42;
inline constexpr int kBarLeft = 3;
inline constexpr int kBarDesignedTop = 22;
inline constexpr int kBarHeight = 17;
inline constexpr int kBreakButtonSize = 25;
inline constexpr int kBreakButtonRightGap = 2;  // 631 - (604 + 25): anchored to the right

struct RowGeometry {
  int rowHeight = kRowDesignedHeight;  // the row panel's (and the row's) height
  int columnWidth = 0;
  int columnHeight = kColumnDesignedHeight;
  int captionLeft = kRowMargin, captionTop = kRowMargin, captionWidth = 0;
  int barTop = kBarDesignedTop, barWidth = 0;
  int buttonLeft = 0, buttonTop = 2;
};

// The column's width (the row panel was resized, or the break button shown or hidden).
int ColumnWidth(int rowWidth, bool breakShown);
// The bar's top: below a shown caption of `captionHeight`, else centred in the column.
int BarTop(bool captionShown, int captionHeight, int columnHeight);
// Where the break button stands in a row of `rowWidth`.
int BreakButtonLeft(int rowWidth);

// The relayout of a row (after a new caption through SetCaption): caption, bar, column height,
// row height and the button's vertical centre. Without a caption the bar is centred in the
// column's height before the relayout.
RowGeometry RelayoutRow(const RowGeometry& current, int rowWidth, bool breakShown,
                        bool captionShown, int captionHeight);

// The row panel was resized (or the button shown or hidden) without a relayout: the column
// takes the new width, the caption and the bar follow it, the heights stay.
RowGeometry ResizeRow(const RowGeometry& current, int rowWidth, bool breakShown, bool captionShown,
                      int captionHeight);

// ---- the window of rows

inline constexpr int kFormClientWidth = 600;
inline constexpr int kFormDesignedClientHeight = 201;
inline constexpr int kBottomPanelHeight = 41;
inline constexpr int kScrollBoxDesignedHeight = 160;

struct FormHeights {
  int scrollBoxHeight = 0;  // the scroll box as shown
  int clientHeight = 0;     // the window's client area
  int top = 0;              // the window's top edge, in screen coordinates
};

struct WorkArea {
  int top = 0;
  int height = 0;  // 0: unknown (no display), nothing bounds the window
};

// Fits the window to rows of `rowsHeight` pixels in all. The window is made one pixel taller
// than the rows so that the scroll box shows no scroll bar, and is bounded by the work area's
// height (`frameHeight`: what the window's frame adds to its client height); a window whose
// bottom would leave the work area moves up, never above 0. The scroll box takes the rows'
// height, or what the window leaves it when that is less (then it scrolls).
FormHeights FitProgressForm(int rowsHeight, bool bottomShown, int frameHeight, int top,
                            const WorkArea& workArea);

// The window's top after its height changed: moved up when its bottom lies below the work
// area's bottom, but not above 0.
int KeepAboveWorkAreaBottom(int top, int height, const WorkArea& workArea);

// The width the rows get: the scroll box's width, less the vertical scroll bar when the rows
// do not fit.
int RowWidthInScrollBox(int scrollBoxWidth, int scrollBoxHeight, int rowsHeight,
                        int scrollBarWidth);

}  // namespace qerlin::ui
