/*
 * Computes a form's screen rectangle from its parent's, the monitor's and the work area's
 * rectangles.
 */
#include "ui/geometry.h"

namespace qerlin::ui {

Rect PlaceFormOverParent(const Rect& form, const Rect& parent, const Rect& monitor,
                         const Rect& workArea) {
  Rect placed = form;
  placed.left = parent.left + (parent.width - form.width) / 2;
  placed.top = parent.top + (parent.height - form.height) / 2;
  // Parent left 100 and width 800 with form width 300 give left 350; with monitor left 0 and work
  // width 600, 350 + 300 = 650 > 600, so left becomes 300.
  if (placed.left + form.width > monitor.left + workArea.width)
    placed.left = monitor.left + workArea.width - form.width;
  if (placed.top + form.height > monitor.top + workArea.height)
    placed.top = monitor.top + workArea.height - form.height;
  return placed;
}

}  // namespace qerlin::ui
