// Placing the library's windows over the host's window.
#pragma once

namespace qerlin::ui {

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Where a form of `form`'s size goes over `parent`: centred on it (integer division truncating
// toward zero), then pulled back inside the right and bottom edges given by the monitor's left
// and top plus the work area's width and height. The left and top edges are not kept inside.
Rect PlaceFormOverParent(const Rect& form, const Rect& parent, const Rect& monitor,
                         const Rect& workArea);

}  // namespace qerlin::ui
