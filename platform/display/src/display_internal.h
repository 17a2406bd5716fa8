// Parts of the display module shared between its files.
#pragma once

#include "win32/display.h"

namespace zavo_display {

win32::display::Backend* Create();

}  // namespace zavo_display
