/*
 * Checks PlaceFormOverParent against a table of cases. The form is centred over its parent using
 * integer division. It is then pulled back so that its right and bottom edges stay inside the work
 * area, while its left and top may go off the screen.
 */
#include "ui/geometry.h"

#include <gtest/gtest.h>

namespace qerlin::ui {
namespace {

TEST(PlaceFormOverParent, CentresOverTheParentAndKeepsInsideRightAndBottomOnly) {
  const Rect monitor{0, 0, 1920, 1080};
  const Rect workArea{0, 0, 1920, 1040};  // a task bar of 40 pixels at the bottom
  struct Case {
    const char* what;
    Rect parent;
    Rect form;
    int left, top;
  } cases[] = {
      {"centred", {100, 100, 800, 600}, {0, 0, 400, 200}, 300, 300},
      {"odd difference truncates", {0, 0, 401, 201}, {0, 0, 100, 100}, 150, 50},
      {"negative difference truncates toward zero", {0, 0, 100, 100}, {0, 0, 301, 301}, -100, -100},
      {"pulled back from the right edge", {1700, 100, 400, 300}, {0, 0, 600, 200}, 1320, 150},
      {"pulled back above the work area's bottom",
       {100, 900, 400, 300},
       {0, 0, 200, 300},
       200,
       740},
      {"left and top are not kept inside", {-500, -400, 200, 200}, {0, 0, 400, 400}, -600, -500},
  };
  // For example, in the right-edge case centring gives 1700 + (400 - 600) / 2 = 1600. Since 1600 +
  // 600 passes 1920, left becomes 1920 - 600 = 1320.
  for (const auto& c : cases) {
    Rect placed = PlaceFormOverParent(c.form, c.parent, monitor, workArea);
    EXPECT_EQ(placed.left, c.left) << c.what;
    EXPECT_EQ(placed.top, c.top) << c.what;
    EXPECT_EQ(placed.width, c.form.width) << c.what;
  }
}

TEST(PlaceFormOverParent, UsesTheMonitorsOriginWithTheWorkAreasSize) {
  // Second monitor to the right, its work area shifted by a left-hand panel.
  const Rect monitor{1920, 0, 1280, 1024};
  const Rect workArea{1980, 0, 1220, 1024};
  // The right limit is the monitor's left plus the work area's width, 3140, not the work area's
  // own right edge at 3200. Centring gives 2900, which is pulled back to 3140 - 300 = 2840.
  Rect placed = PlaceFormOverParent({0, 0, 300, 100}, {2900, 100, 300, 100}, monitor, workArea);
  EXPECT_EQ(placed.left, 1920 + 1220 - 300);
}

}  // namespace
}  // namespace qerlin::ui
