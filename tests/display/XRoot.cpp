// The root window through Xlib: its colour, its picture and the windows on
// it; kept apart from the tests, as Xlib's macros (None, Bool) clash with
// GoogleTest's names. In process, so a test looks at the screen in
// milliseconds, not in the time a busy machine takes to start a tool.
#include "XRoot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>

#include <cstring>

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

cairo_surface_t* GrabRoot(const std::string& display) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (!x) return nullptr;
  const Window root = DefaultRootWindow(x);
  XWindowAttributes a{};
  cairo_surface_t* out = nullptr;
  if (XGetWindowAttributes(x, root, &a) && a.depth == 24) {
    XImage* image = XGetImage(x, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image && image->bits_per_pixel == 32) {
      out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
      if (cairo_surface_status(out) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(out);
        unsigned char* data = cairo_image_surface_get_data(out);
        const int stride = cairo_image_surface_get_stride(out);
        // Read straight from the image where its pixels are the host's
        // words (XGetPixel per pixel takes most of a second on a busy
        // machine, as long as a short effect shows).
        const bool direct = image->byte_order == (htonl(1) == 1 ? MSBFirst : LSBFirst);
        for (int y = 0; y < a.height; ++y)
          for (int col = 0; col < a.width; ++col) {
            uint32_t p;
            if (direct)
              std::memcpy(&p, image->data + y * image->bytes_per_line + col * 4, 4);
            else
              p = static_cast<uint32_t>(XGetPixel(image, col, y));
            p &= 0xFFFFFF;
            std::memcpy(data + y * stride + col * 4, &p, 4);
          }
        cairo_surface_mark_dirty(out);
      } else {
        cairo_surface_destroy(out);
        out = nullptr;
      }
    }
    if (image) XDestroyImage(image);
  }
  XCloseDisplay(x);
  return out;
}

namespace {

void Collect(::Display* x, Window root, Window w, const std::string& cls, std::vector<XRect>* out) {
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x, w, &rootReturn, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    const Window c = children[i];
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x, c, &a)) continue;
    XClassHint hint{};
    if (XGetClassHint(x, c, &hint)) {
      const bool named = hint.res_class && std::strstr(hint.res_class, cls.c_str());
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      int rx = 0, ry = 0;
      Window ignored = 0;
      if (named && a.map_state == IsViewable &&
          XTranslateCoordinates(x, c, root, 0, 0, &rx, &ry, &ignored))
        out->push_back(XRect{rx, ry, a.width, a.height});
    }
    if (a.map_state == IsViewable) Collect(x, root, c, cls, out);
  }
  if (children) XFree(children);
}

}  // namespace

std::vector<XRect> ViewableWindows(const std::string& display, const std::string& cls) {
  std::vector<XRect> out;
  ::Display* x = XOpenDisplay(display.c_str());
  if (!x) return out;
  const Window root = DefaultRootWindow(x);
  Collect(x, root, root, cls, &out);
  XCloseDisplay(x);
  return out;
}

}  // namespace zavo_xtest
