// The root window's colour, set through Xlib; kept apart from the tests, as
// Xlib's macros (None, Bool) clash with GoogleTest's names.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>

namespace zavo_xtest {

// The root window of `display` in one colour (24-bit true colour: the pixel
// is the RGB). False when the server cannot be reached.
bool PaintRoot(const std::string& display, uint32_t rgb) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  const Window root = DefaultRootWindow(x);
  XSetWindowBackground(x, root, rgb);
  XClearWindow(x, root);
  XSync(x, False);
  XCloseDisplay(x);
  return true;
}

}  // namespace zavo_xtest
