// The arithmetic of the progress windows, without a display.
#include "ui/progress_layout.h"

#include <gtest/gtest.h>

#include <limits>

namespace qerlin::ui {
namespace {

// Used as the saturation limit in the cases below.
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// Each document counts 1000 units, so max is filesCount * 1000. The position is (currentFile - 1)
// * 1000 plus position / fileSize * 1000. For example, 3, 2, 200, 50 gives 3000 and 1000 + 250 =
// 1250. A file size of 0 adds no share, so 3, 2, 0, 1234 gives 1000. With zero or negative counts
// the position is 0. The 3,000,000-document case goes beyond 32 bits, and absurd values saturate
// at kMax64.
TEST(ProgressBarValues, EachDocumentCountsAThousandUnitsRoundedHalfToEven) {
  struct Case {
    const char* what;
    int64_t filesCount, currentFile, fileSize, position;
    int64_t max, barPosition;
  } cases[] = {
      {"second of three, a quarter in", 3, 2, 200, 50, 3000, 1250},
      {"a third", 1, 1, 3, 1, 1000, 333},
      {"62.5 rounds to the even 62", 1, 1, 16, 1, 1000, 62},
      {"187.5 rounds to the even 188", 1, 1, 16, 3, 1000, 188},
      {"no documents", 0, 2, 100, 50, 0, 0},
      {"negative count", -1, 1, 100, 50, -1000, 0},
      {"current file 0 counts the share alone", 2, 0, 100, 40, 2000, 400},
      {"file size 0: no share", 3, 2, 0, 1234, 3000, 1000},
      {"the last byte of the last document", 2, 2, 7, 7, 2000, 2000},
      {"more documents than a 32-bit bar holds", 3'000'000, 3'000'000, 10, 5, 3'000'000'000,
       2'999'999'500},
      {"absurd counts saturate", kMax64, kMax64, 1, 1, kMax64, kMax64},
  };
  for (const auto& c : cases) {
    const BarValues v = ProgressBarValues(c.filesCount, c.currentFile, c.fileSize, c.position);
    EXPECT_EQ(v.max, c.max) << c.what;
    EXPECT_EQ(v.position, c.barPosition) << c.what;
  }
}

TEST(ProgressBarValues, RoundHalfEvenAndTheBarsFraction) {
  struct Round {
    double value;
    int64_t rounded;
  } rounds[] = {{0.5, 0},        {1.5, 2},
                {2.5, 2},        {-0.5, 0},
                {-1.5, -2},      {2.4, 2},
                {2.6, 3},        {-2.6, -3},
                {1e300, kMax64}, {-1e300, std::numeric_limits<int64_t>::min()}};
  // Exact halves go to the even neighbour and other values to the nearest integer. Values outside
  // int64_t's range clamp to its limits.
  for (const auto& r : rounds) EXPECT_EQ(RoundHalfEven(r.value), r.rounded) << r.value;

  // The fraction is position / max, bounded to 0..1. A max of 0, a negative position and a
  // position past max give 0, 0 and 1.
  EXPECT_DOUBLE_EQ(BarFraction(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(BarFraction(3000, 1250), 1250.0 / 3000.0);
  EXPECT_DOUBLE_EQ(BarFraction(1000, 2000), 1.0);
  EXPECT_DOUBLE_EQ(BarFraction(1000, -5), 0.0);
  // Far beyond a 32-bit control, the fraction still tells the share.
  EXPECT_DOUBLE_EQ(BarFraction(4'000'000'000'000, 1'000'000'000'000), 0.25);
}

// Each case starts from the designed RowGeometry{} in a 600-wide row. Two caption lines of 26 give
// bar 3 + 26 + 6 = 35, column 35 + 17 + 3 = 55 and row 59. The break button is centred in the row,
// at 10 in the 46-high row.
TEST(RowLayout, RelayoutPlacesCaptionBarColumnAndRow) {
  struct Case {
    const char* what;
    bool breakShown, captionShown;
    int captionHeight;
    int barTop, columnHeight, rowHeight, buttonTop;
  } cases[] = {
      // Caption of 13 at 3,3: the bar 3 + 13 + 3 + 3 = 22; column 22 + 17 + 3 = 42; row 1 + 42 + 3.
      {"one line of caption", false, true, 13, 22, 42, 46, 2},
      {"two lines of caption", false, true, 26, 35, 55, 59, 2},
      {"caption and button: the button centred", true, true, 13, 22, 42, 46, 10},
      // Without a caption the bar is centred in the column's old height (42): (42 - 17) / 2.
      {"no caption", false, false, 0, 12, 32, 36, 2},
      {"no caption with button", true, false, 0, 12, 32, 36, 5},
  };
  for (const auto& c : cases) {
    const RowGeometry g =
        RelayoutRow(RowGeometry{}, 600, c.breakShown, c.captionShown, c.captionHeight);
    EXPECT_EQ(g.barTop, c.barTop) << c.what;
    EXPECT_EQ(g.columnHeight, c.columnHeight) << c.what;
    EXPECT_EQ(g.rowHeight, c.rowHeight) << c.what;
    if (c.breakShown) {
      EXPECT_EQ(g.buttonTop, c.buttonTop) << c.what;
    }
    EXPECT_EQ(g.captionLeft, 3) << c.what;
    EXPECT_EQ(g.captionTop, 3) << c.what;
    EXPECT_EQ(g.captionWidth, g.columnWidth) << c.what;
  }
}

TEST(RowLayout, WithoutACaptionTheBarFollowsTheColumnButTheRowKeepsRoomForTheButton) {
  // Each relayout without a caption centres the bar in the column's height before it.
  RowGeometry g;
  // Each value comes from centring the 17-high bar in the previous column height: (42 - 17) / 2 =
  // 12 gives a column of 12 + 20 = 32, then 7 gives 27, 5 gives 25, 4 gives 24, 3 gives 23, and 23
  // then repeats.
  const int columnHeights[] = {32, 27, 25, 24, 23, 23};
  for (int expected : columnHeights) {
    g = RelayoutRow(g, 600, true, false, 0);
    EXPECT_EQ(g.columnHeight, expected);
  }
  // 1 + 23 + 3 = 27 is less than the button's 3 + 25 + 3.
  EXPECT_EQ(g.rowHeight, 31);
  EXPECT_EQ(g.buttonTop, 3);
  EXPECT_EQ(RelayoutRow(g, 600, false, false, 0).rowHeight, 27);
}

// The button stays at rowWidth - 27 (604 or 556) whether it is shown or not. When it is shown, the
// column ends 2 before it (602, 554). The bar is always 6 narrower than the column.
TEST(RowLayout, ResizingFollowsTheButtonAndKeepsTheHeights) {
  const RowGeometry designed = RelayoutRow(RowGeometry{}, 631, false, true, 13);
  struct Case {
    int rowWidth;
    bool breakShown;
    int columnWidth, barWidth, buttonLeft;
  } cases[] = {
      {631, false, 631, 625, 604},
      {631, true, 602, 596, 604},
      {583, true, 554, 548, 556},
      {583, false, 583, 577, 556},
  };
  for (const auto& c : cases) {
    const RowGeometry g = ResizeRow(designed, c.rowWidth, c.breakShown, true, 13);
    EXPECT_EQ(g.columnWidth, c.columnWidth) << c.rowWidth << " " << c.breakShown;
    EXPECT_EQ(g.barWidth, c.barWidth) << c.rowWidth << " " << c.breakShown;
    EXPECT_EQ(g.buttonLeft, c.buttonLeft) << c.rowWidth << " " << c.breakShown;
    EXPECT_EQ(g.rowHeight, designed.rowHeight);
    EXPECT_EQ(g.columnHeight, designed.columnHeight);
  }
}

// The client is the rows plus 1, plus 41 for the bottom panel. The work area is a top and a
// height, so a window at 990 with a 86 client over {40, 1000} moves up to 1040 - 86 = 954. If the
// rows do not fit, the client is the height minus the frame (600 - 30 = 570). A {0, 0} area sets
// no bound.
TEST(FormLayout, TheWindowFitsItsRowsInsideTheWorkArea) {
  struct Case {
    const char* what;
    int rowsHeight;
    bool bottomShown;
    int frameHeight, top;
    WorkArea workArea;
    int scrollBox, client, newTop;
  } cases[] = {
      {"one row of 44: the client is 45 + 41", 44, true, 0, 100, {0, 1000}, 44, 86, 100},
      {"two rows: no bottom panel", 88, false, 0, 100, {0, 1000}, 88, 89, 100},
      {"no rows", 0, true, 0, 100, {0, 1000}, 0, 42, 100},
      {"bottom overflow moves the window up", 88, false, 30, 950, {0, 1000}, 88, 89, 881},
      {"a work area below another panel", 44, true, 0, 990, {40, 1000}, 44, 86, 954},
      {"more rows than the work area holds: the box scrolls",
       44 * 30,
       false,
       30,
       0,
       {0, 600},
       570,
       570,
       0},
      {"with the bottom panel", 44 * 30, true, 30, 200, {0, 600}, 529, 570, 0},
      {"never above 0", 44 * 30, false, 0, 500, {-200, 600}, 600, 600, 0},
      {"no display: nothing bounds it", 44 * 30, false, 0, 500, {0, 0}, 1320, 1321, 500},
  };
  for (const auto& c : cases) {
    const FormHeights h =
        FitProgressForm(c.rowsHeight, c.bottomShown, c.frameHeight, c.top, c.workArea);
    EXPECT_EQ(h.scrollBoxHeight, c.scrollBox) << c.what;
    EXPECT_EQ(h.clientHeight, c.client) << c.what;
    EXPECT_EQ(h.top, c.newTop) << c.what;
  }
}

// When the third value (132) exceeds the second (88), the row gives up the 15 of the scroll bar:
// 600 - 15 = 585.
TEST(FormLayout, RowsLeaveRoomForTheScrollBarOnlyWhenTheyDoNotFit) {
  EXPECT_EQ(RowWidthInScrollBox(600, 88, 88, 15), 600);
  EXPECT_EQ(RowWidthInScrollBox(600, 88, 132, 15), 585);
}

}  // namespace
}  // namespace qerlin::ui
