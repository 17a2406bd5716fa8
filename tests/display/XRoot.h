// The root window of a test's X server through Xlib (XRoot.cpp).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zavo_xtest {

// The root window of `display` in one colour (24-bit true colour: the pixel
// is the RGB). False when the server cannot be reached.
bool PaintRoot(const std::string& display, uint32_t rgb);

// The whole screen as shown now (24-bit true colour), as an image to be
// destroyed by the caller; null when it cannot be had.
cairo_surface_t* GrabRoot(const std::string& display);

// A window's place on the screen.
struct XRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The viewable windows (mapped, with their parents mapped) whose class
// names `cls`, in screen coordinates.
std::vector<XRect> ViewableWindows(const std::string& display, const std::string& cls);

}  // namespace zavo_xtest
