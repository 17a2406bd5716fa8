// Helpers shared by the UI kit's sources; not part of the kit's interface.
#pragma once

#include <cairo.h>

#include "ui/UIBase.h"

namespace DuiLib {

// The rectangle less a padding on each side (text areas inside their control).
inline RECT UiDeflateRect(RECT rc, const RECT& padding) {
  rc.left += padding.left;
  rc.right -= padding.right;
  rc.top += padding.top;
  rc.bottom -= padding.bottom;
  return rc;
}

// Adds a closed rounded-rectangle path (corner radius r) to cr, for stroking
// a border or clipping a control's content.
void UiRoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r);

}  // namespace DuiLib
