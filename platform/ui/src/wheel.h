// The wheel's rule, shared by every control that scrolls with it.
#pragma once

#include <windows.h>

#include <algorithm>

namespace DuiLib {

// The desktop's lines per wheel notch (a "page" setting counts as a few).
inline int UiWheelLines() {
  UINT lines = 0;
  if (!::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0) || lines == 0) lines = 3;
  return static_cast<int>(std::min<UINT>(lines, 30));
}

// Pixels to scroll down (negative: up) for a wheel event of `delta` when a
// whole notch scrolls `notch` pixels. A part of a notch (a smooth wheel or a
// touchpad) scrolls its share; the part of a pixel left over is kept in
// `rest` and carried to the next event of the same way, so the parts add up
// to whole notches. A turn the other way starts afresh.
inline long long UiWheelPixels(int delta, int notch, int& rest) {
  if (delta == 0) return 0;
  // The rest is in pixels down, in WHEEL_DELTA-ths.
  if (rest != 0 && (rest > 0) == (delta > 0)) rest = 0;
  const long long sum =
      -static_cast<long long>(delta) * std::max(notch, 0) + static_cast<long long>(rest);
  rest = static_cast<int>(sum % WHEEL_DELTA);
  return sum / WHEEL_DELTA;
}

}  // namespace DuiLib
