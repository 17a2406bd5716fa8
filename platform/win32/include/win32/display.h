// The desktop behind the window table. Headless (no desktop) unless a
// display is present (DISPLAY or WAYLAND_DISPLAY) and ZAVO_HEADLESS is not
// set; then the display module (zavo_display.so beside this library) is
// loaded on the first thread that shows a top-level window and shows that
// thread's top-level windows for real. Nothing above the platform knows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {
namespace display {

// What the display module implements. Every call comes on the display
// thread (the one that loaded it) except Wake, which any thread may call.
class Backend {
 public:
  virtual ~Backend() = default;
  // Waits at most timeout_ms for Wake or for the desktop's events, and
  // dispatches what arrived; events that leave the thread nothing to do
  // (no message, no timer sooner, no window changed) do not end the wait.
  // Called with no lock held.
  virtual void Wait(uint32_t timeout_ms) = 0;
  // Dispatches desktop events that are ready, without waiting.
  virtual void DispatchPending() = 0;
  // Ends a Wait at once (thread-safe).
  virtual void Wake() = 0;
  // Text the program put on the clipboard, for the desktop's clipboard.
  virtual void SetClipboardText(const std::wstring& text) = 0;
  // The toolkit container (a GtkFixed) laid over the top-level window `top`
  // in which child views (web pages) are placed at window coordinates;
  // null while the window is not shown on the desktop.
  virtual void* ChildLayer(HWND /*top*/) { return nullptr; }
  // What the desktop's part of the thread's loop did so far, for tests that
  // count it: waits, looks at the window table, wakes asked for (Wake),
  // windows composed, whole or in part, and the desktop's events a wait
  // took and went on waiting.
  struct Counts {
    uint64_t waits = 0;
    uint64_t syncs = 0;
    uint64_t wakes = 0;
    uint64_t compositions = 0;
    uint64_t quietRounds = 0;
  };
  virtual Counts LoopCounts() const { return Counts{}; }
};

// One top-level window as the display module needs to mirror it.
struct TopWindow {
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  RECT rect{};  // screen coordinates
  DWORD style = 0;
  DWORD exStyle = 0;
  bool visible = false;
  bool enabled = true;
  bool minimized = false;
  bool maximized = false;
  uint64_t paintSerial = 0;  // grows with every invalidation of it or a child
  std::wstring title;
};

// True when windows are only drawn into images (the default for tests).
bool IsHeadless();
// Loads the display module for the calling thread unless headless or
// already loaded (by this or another thread). True when this thread shows
// its windows on the desktop.
bool Attach();
// The display module when the calling thread is the display thread.
Backend* ThreadBackend();
// The thread whose windows are shown, 0 when none.
DWORD DisplayThread();
// The top-level windows of the display thread, top of the z-order first.
std::vector<TopWindow> SnapshotTopLevel();
// A summary of everything SnapshotTopLevel reports (and of each window's
// region and its owner's state), made without copying it: equal summaries
// mean the desktop has nothing new to follow, so a wait that woke for the
// desktop's own events need not look at the window table again.
uint64_t TopLevelFingerprint();
// Whether the calling thread's loop has something to take: a posted or sent
// message, a quit or a wake, or a timer due sooner than `within_ms`. The
// desktop's wait asks it after handling the desktop's events, which may
// have posted input or set a timer on this very thread (which wakes
// nothing).
bool ThreadQueueReady(uint32_t within_ms);
// What changed within the top-level window `top` since the last call
// (client coordinates; invalidations, and child windows moved, shown, hidden
// or destroyed), taken away: the parts of its picture to compose again, as
// the disjoint rectangles whose union is exactly what changed.
// Images drawn outside paints (GetDC, layered images) are not in it.
std::vector<RECT> TakeDamage(HWND top);
// Screen size as the desktop reports it (work area = screen less panels).
void SetScreenSize(int width, int height, int workAreaBottomInset);
// The desktop's clipboard holds new text (put there by another program):
// it becomes the clipboard's CF_UNICODETEXT.
void DesktopClipboardText(const std::wstring& text);
// The display went away: the module posts the quit to the display thread
// and later waits fall back to the thread's own queue.
void Detach();
// Posts the desktop's keyboard input for the top-level window `top` (key
// messages, typed characters). As on Windows, the window it goes to is
// chosen when the message is taken from the queue, not when it is posted:
// the window within `top` that has the focus then, else `top`. A click
// queued before the keys has moved the focus by then, so keys typed at
// once after it reach the clicked window even when the thread is slow to
// handle the click.
bool PostKeyboardInput(HWND top, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace display
}  // namespace win32
