// What the tests ask the window manager and the X server through Xlib; kept
// apart from the tests, as Xlib's macros (None, Bool, Status) clash with
// GoogleTest's names.
#include "XWm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace zavo_xtest {
namespace {

// Windows come and go while they are looked at: an error about one that
// went is no reason to end the test (Xlib's own handler exits).
int IgnoreError(::Display*, XErrorEvent*) { return 0; }

struct Conn {
  explicit Conn(const std::string& display) : x(XOpenDisplay(display.c_str())) {
    XSetErrorHandler(&IgnoreError);
  }
  ~Conn() {
    if (x) XCloseDisplay(x);
  }
  ::Display* x;
};

// The window's WM_NAME; "" when it has none.
std::string FetchedName(::Display* x, Window w) {
  char* name = nullptr;
  if (!XFetchName(x, w, &name) || !name) return "";
  std::string out = name;
  XFree(name);
  return out;
}

// The viewable window below `w` whose name, as `read` reads it, is `name`
// (window managers put the client in a frame).
Window FindViewable(::Display* x, Window w, const std::string& name, int depth,
                    std::string (*read)(::Display*, Window)) {
  XWindowAttributes a{};
  if (!name.empty() && read(x, w) == name && XGetWindowAttributes(x, w, &a) &&
      a.map_state == IsViewable)
    return w;
  if (depth > 4) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x, w, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = count; i-- > 0 && !found;)
    found = FindViewable(x, children[i], name, depth + 1, read);
  if (children) XFree(children);
  return found;
}

// The client window named `name` (WM_NAME) below `w`.
Window FindNamed(::Display* x, Window w, const std::string& name, int depth) {
  return FindViewable(x, w, name, depth, &FetchedName);
}

// The window's title as the desktop shows it: _NET_WM_NAME (UTF-8), else
// WM_NAME; "" when it has neither.
std::string Title(::Display* x, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(x, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out.empty() ? FetchedName(x, w) : out;
}

// The viewable window titled `title` below `w`.
Window FindTitled(::Display* x, Window w, const std::string& title, int depth) {
  return FindViewable(x, w, title, depth, &Title);
}

// A property's values of 32 bits (atoms, windows, cardinals).
std::vector<unsigned long> AtomList(::Display* x, Window w, const char* property) {
  std::vector<unsigned long> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, w, XInternAtom(x, property, False), 0, 64, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    if (format == 32)
      for (unsigned long i = 0; i < count; ++i)
        out.push_back(reinterpret_cast<unsigned long*>(data)[i]);
    XFree(data);
  }
  return out;
}

}  // namespace

bool WindowManagerRuns(const std::string& display) {
  Conn c(display);
  if (!c.x) return false;
  const std::vector<unsigned long> check =
      AtomList(c.x, DefaultRootWindow(c.x), "_NET_SUPPORTING_WM_CHECK");
  return !check.empty() && check[0] != 0;
}

unsigned long VisibleWindowNamed(const std::string& display, const std::string& name) {
  Conn c(display);
  return c.x ? FindNamed(c.x, DefaultRootWindow(c.x), name, 0) : 0;
}

unsigned long VisibleWindowTitled(const std::string& display, const std::string& title) {
  Conn c(display);
  return c.x ? FindTitled(c.x, DefaultRootWindow(c.x), title, 0) : 0;
}

bool AskWmState(const std::string& display, unsigned long window, bool add, const char* state1,
                const char* state2) {
  Conn c(display);
  if (!c.x) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(c.x, "_NET_WM_STATE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = add ? 1 : 0;
  ev.xclient.data.l[1] = static_cast<long>(XInternAtom(c.x, state1, False));
  ev.xclient.data.l[2] = state2 ? static_cast<long>(XInternAtom(c.x, state2, False)) : 0;
  ev.xclient.data.l[3] = 2;  // a pager's or a person's request
  XSendEvent(c.x, DefaultRootWindow(c.x), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  XSync(c.x, False);
  return true;
}

bool HasWmState(const std::string& display, unsigned long window, const char* state) {
  Conn c(display);
  if (!c.x) return false;
  const Atom wanted = XInternAtom(c.x, state, False);
  for (unsigned long a : AtomList(c.x, window, "_NET_WM_STATE"))
    if (a == wanted) return true;
  return false;
}

bool Iconic(const std::string& display, unsigned long window) {
  Conn c(display);
  if (!c.x) return false;
  const std::vector<unsigned long> state = AtomList(c.x, window, "WM_STATE");
  return !state.empty() && state[0] == IconicState;
}

bool Geometry(const std::string& display, unsigned long window, WinGeometry* g) {
  Conn c(display);
  if (!c.x) return false;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(c.x, window, &a)) return false;
  Window child = 0;
  int rx = 0, ry = 0;
  if (!XTranslateCoordinates(c.x, window, DefaultRootWindow(c.x), 0, 0, &rx, &ry, &child))
    return false;
  g->x = rx;
  g->y = ry;
  g->w = a.width;
  g->h = a.height;
  g->viewable = a.map_state == IsViewable;
  return true;
}

bool MinSizeHint(const std::string& display, unsigned long window, int* w, int* h) {
  Conn c(display);
  if (!c.x) return false;
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(c.x, window, &hints, &supplied)) return false;
  *w = (hints.flags & PMinSize) ? hints.min_width : 0;
  *h = (hints.flags & PMinSize) ? hints.min_height : 0;
  return true;
}

std::vector<unsigned long> TaskbarWindows(const std::string& display) {
  Conn c(display);
  if (!c.x) return {};
  std::vector<unsigned long> out;
  const Atom skip = XInternAtom(c.x, "_NET_WM_STATE_SKIP_TASKBAR", False);
  auto skipped = [&](unsigned long w) {
    for (unsigned long a : AtomList(c.x, w, "_NET_WM_STATE"))
      if (a == skip) return true;
    return false;
  };
  // The window manager drops a window's state when it is withdrawn: only a
  // window viewable between two reads of its state counts.
  for (unsigned long w : AtomList(c.x, DefaultRootWindow(c.x), "_NET_CLIENT_LIST")) {
    if (skipped(w)) continue;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(c.x, w, &a) || a.map_state != IsViewable) continue;
    if (!skipped(w)) out.push_back(w);
  }
  return out;
}

std::string WindowName(const std::string& display, unsigned long window) {
  Conn c(display);
  return c.x ? FetchedName(c.x, window) : "";
}

namespace {
// The name of the window a top-level window shows: its own, or that of the
// client a window manager framed in it (the child with a WM_STATE).
std::string ClientName(::Display* x, Window top) {
  std::string out = FetchedName(x, top);
  if (!out.empty()) return out;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x, top, &root, &parent, &children, &count)) return "";
  for (unsigned int i = 0; i < count && out.empty(); ++i)
    if (!AtomList(x, children[i], "WM_STATE").empty()) out = FetchedName(x, children[i]);
  if (children) XFree(children);
  return out;
}
}  // namespace

std::string NameUnderPointer(const std::string& display) {
  Conn c(display);
  if (!c.x) return "";
  Window root = 0, top = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(c.x, DefaultRootWindow(c.x), &root, &top, &rx, &ry, &wx, &wy, &mask) || !top)
    return "";
  return ClientName(c.x, top);
}

bool PointerPlace(const std::string& display, int* x, int* y) {
  Conn c(display);
  if (!c.x) return false;
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned int mask = 0;
  return XQueryPointer(c.x, DefaultRootWindow(c.x), &root, &child, x, y, &wx, &wy, &mask);
}

bool KeyRepeatOff(const std::string& display) {
  Conn c(display);
  if (!c.x) return false;
  XAutoRepeatOff(c.x);
  XSync(c.x, False);
  return true;
}

unsigned long FocusedWindow(const std::string& display) {
  Conn c(display);
  if (!c.x) return 0;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(c.x, &focus, &revert);
  // Toolkits focus a child of their window (GTK's focus window): the client
  // window is the one with a WM_STATE above it.
  for (Window w = focus; w > 1;) {
    if (!AtomList(c.x, w, "WM_STATE").empty()) return w;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(c.x, w, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    w = parent;
  }
  return focus;
}

SilentFrame::SilentFrame(const std::string& display, unsigned long window) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  XSetErrorHandler(&IgnoreError);
  m_x = d;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, window, &a)) return;
  XSetWindowAttributes sa{};
  sa.override_redirect = True;
  const Window frame =
      XCreateWindow(d, DefaultRootWindow(d), 0, 0, a.width, a.height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect, &sa);
  // Should this connection end first, the window is not destroyed with
  // the frame but goes back to the root.
  XAddToSaveSet(d, window);
  XMapWindow(d, frame);
  XReparentWindow(d, window, frame, 0, 0);
  XMapWindow(d, window);
  XSync(d, False);
  m_frame = frame;
  m_window = window;
}

void SilentFrame::Move(int x, int y) {
  auto* d = static_cast<::Display*>(m_x);
  if (!d || !m_frame) return;
  XMoveWindow(d, m_frame, x, y);
  XSync(d, False);
}

SilentFrame::~SilentFrame() {
  auto* d = static_cast<::Display*>(m_x);
  if (!d) return;
  if (m_frame) {
    XReparentWindow(d, m_window, DefaultRootWindow(d), 0, 0);
    XDestroyWindow(d, m_frame);
  }
  XCloseDisplay(d);
}

}  // namespace zavo_xtest
