// The window manager's view of the client's windows, through Xlib (XWm.cpp).
#pragma once

#include <string>
#include <vector>

namespace zavo_xtest {

struct WinGeometry {
  int x = 0, y = 0, w = 0, h = 0;
  bool viewable = false;
};

// Whether a window manager has announced itself on the display.
bool WindowManagerRuns(const std::string& display);
// The viewable client window of that name (WM_NAME); 0 when there is none.
unsigned long VisibleWindowNamed(const std::string& display, const std::string& name);
// The viewable window of that title (_NET_WM_NAME, UTF-8, else WM_NAME); 0
// when there is none. Unlike a search with xdotool, which ends at the first
// error about a window that went while it looked (an effect's), it skips
// such windows.
unsigned long VisibleWindowTitled(const std::string& display, const std::string& title);
// Asks the window manager to add or remove states (e.g.
// "_NET_WM_STATE_MAXIMIZED_VERT"), as a pager or its own keys do.
bool AskWmState(const std::string& display, unsigned long window, bool add, const char* state1,
                const char* state2 = nullptr);
// Whether the window manager says the window has that state.
bool HasWmState(const std::string& display, unsigned long window, const char* state);
// Whether the window is minimised (WM_STATE iconic).
bool Iconic(const std::string& display, unsigned long window);
// The window's place on the screen and size.
bool Geometry(const std::string& display, unsigned long window, WinGeometry* g);
// The least size the window asks the window manager for (WM_NORMAL_HINTS
// minimum; 0 x 0 when it sets none); false when the hints cannot be read.
bool MinSizeHint(const std::string& display, unsigned long window, int* w, int* h);
// The window manager's clients that a taskbar lists (not skip-taskbar).
std::vector<unsigned long> TaskbarWindows(const std::string& display);
std::string WindowName(const std::string& display, unsigned long window);
// The name (WM_NAME) of the window whose top-level window takes a click at
// the pointer, as the server finds it (shapes honoured): a window manager's
// frame is named by the window it frames, also where the pointer is on the
// frame beside that window (a frame follows its window's new shape only a
// while later, and takes the clicks there meanwhile); "" over the root or a
// window without a name.
std::string NameUnderPointer(const std::string& display);
// Where the pointer is on the screen; false without the display.
bool PointerPlace(const std::string& display, int* x, int* y);
// No auto-repeat on the server: on a busy machine a synthetic key's release
// may come late, and a repeat would add letters no person typed.
bool KeyRepeatOff(const std::string& display);
// A frame as a window manager makes one, without being one: the window is
// taken into it at the top left of the screen, the frame's first place, and
// Move then moves the frame with no word to the window (a window manager
// that places its new frame after the window read its place does the
// same). The window goes back to the root when the frame goes.
class SilentFrame {
 public:
  SilentFrame(const std::string& display, unsigned long window);
  ~SilentFrame();
  SilentFrame(const SilentFrame&) = delete;
  SilentFrame& operator=(const SilentFrame&) = delete;
  bool Made() const { return m_frame != 0; }
  void Move(int x, int y);

 private:
  void* m_x = nullptr;  // the connection that owns the frame
  unsigned long m_frame = 0;
  unsigned long m_window = 0;
};
// The client window with the X keyboard focus (the focused window itself
// when it is below no managed window).
unsigned long FocusedWindow(const std::string& display);

}  // namespace zavo_xtest
