// Test driver for windows of the kit, headless: find windows and controls,
// click, type, press keys, select items, advance the clock, read state and
// save pictures. Every call runs on the thread that owns the windows and
// delivers the messages it causes before it returns.
//
// Input behaves like a person's: keys and characters are posted to the
// thread's queue and go through the kit's pre-filters (window
// MessageHandler, PreMessageHandler) and TranslateMessage before the
// window; a click activates the window it lands in and moves the Win32
// focus there (the window that had it gets WM_KILLFOCUS / WM_ACTIVATE).
#pragma once

#include "ui/UIWindow.h"
#include "ui/UIList.h"

#include <cairo.h>

#include <functional>
#include <memory>
#include <vector>

namespace DuiLib {

class CUiTestDriver {
 public:
  // Installs a manual clock (replacing the process clock) and fixed text
  // metrics unless told otherwise; both are restored on destruction.
  explicit CUiTestDriver(bool manualClock = true, bool fixedMetrics = true);
  ~CUiTestDriver();

  // --- finding -------------------------------------------------------------
  HWND FindWindowByClass(const wchar_t* className, const wchar_t* title = nullptr) const;
  HWND FindWindowByTitle(const wchar_t* title) const;
  static CPaintManagerUI* GetManager(HWND hWnd);
  CControlUI* Find(HWND hWnd, const wchar_t* name) const;
  // Child windows of a window (all descendants, top of the z-order first),
  // and the first one of a class (and title, when given).
  std::vector<HWND> GetChildWindows(HWND parent) const;
  HWND FindChildWindow(HWND parent, const wchar_t* className, const wchar_t* title = nullptr) const;

  // --- input (each pumps the messages it causes) ---------------------------
  // The mouse goes where a person's would: a child window lying over the
  // point (of the same top-level window) gets it in its own coordinates,
  // hidden, disabled and HTTRANSPARENT windows let it through, and the
  // window the pointer was over before hears WM_MOUSELEAVE.
  bool Click(HWND hWnd, const wchar_t* name);
  // A control given by pointer, in whichever window it lives (rows built
  // from one template share their names).
  bool Click(CControlUI* control);
  bool DoubleClick(CControlUI* control);
  bool RightClick(CControlUI* control);
  bool ClickAt(HWND hWnd, POINT pt);
  // Clicks at a screen point: the window WindowFromPoint finds there (layered
  // windows that answer HTTRANSPARENT let it through) gets the click in its
  // client coordinates. Returns that window, or null when there is none.
  HWND ClickAtScreen(POINT screenPt);
  bool DoubleClick(HWND hWnd, const wchar_t* name);
  bool RightClick(HWND hWnd, const wchar_t* name);
  bool Hover(HWND hWnd, const wchar_t* name);
  // Clicks a link of a text control by its index.
  bool ClickLink(HWND hWnd, const wchar_t* name, int linkIndex);
  // Focuses the control and types the characters as key presses
  // (WM_KEYDOWN, WM_CHAR from TranslateMessage, WM_KEYUP; Shift for capitals;
  // characters without a key come as VK_PACKET).
  bool TypeText(HWND hWnd, const wchar_t* name, const wchar_t* text);
  // Focuses the control and types the characters as an input method
  // delivers them (WM_IME_CHAR, one per character).
  bool TypeImeText(HWND hWnd, const wchar_t* name, const wchar_t* text);
  // Posts a key to the window, as the keyboard would.
  void PressKey(HWND hWnd, UINT vk);
  // A key with modifiers held (Alt+F4: PressKey(h, VK_F4, kAlt); Ctrl+V:
  // PressKey(h, 'V', kCtrl)). With Alt the keys come as WM_SYSKEYDOWN.
  enum { kShift = 1, kCtrl = 2, kAlt = 4 };
  void PressKey(HWND hWnd, UINT vk, UINT modifiers);
  // Turns the mouse wheel over a control: notches > 0 away from the user.
  bool Wheel(HWND hWnd, const wchar_t* name, int notches);
  void PressEnter(HWND hWnd) { PressKey(hWnd, VK_RETURN); }
  void PressEscape(HWND hWnd) { PressKey(hWnd, VK_ESCAPE); }
  bool SelectItem(HWND hWnd, const wchar_t* name, int index);

  // --- time and loops -------------------------------------------------------
  win32::ManualClock* Clock() { return m_clock.get(); }
  // Advances the manual clock and delivers the timers that became due.
  void AdvanceClock(uint64_t ms);
  // Delivers every message queued for this thread (bounded), as a loop would.
  int Pump(int maxMessages = 10000);
  // Runs the action the next time a loop on this thread is idle (inside a
  // modal loop too); the thread's previous idle hook keeps running.
  void RunWhenIdle(std::function<void()> action);

  // --- reading ------------------------------------------------------------
  CDuiString GetText(HWND hWnd, const wchar_t* name) const;
  bool IsVisible(HWND hWnd, const wchar_t* name) const;
  bool IsEnabled(HWND hWnd, const wchar_t* name) const;
  bool IsSelected(HWND hWnd, const wchar_t* name) const;
  int GetCurSel(HWND hWnd, const wchar_t* name) const;
  RECT GetPos(HWND hWnd, const wchar_t* name) const;
  // Lays out and draws the window, then writes its picture.
  bool SavePng(HWND hWnd, const wchar_t* path);
  // One picture of a window with everything in it: the kit's drawing, what
  // GDI drew into the window and its layered image, its child windows at
  // their places, and a labelled placeholder where a web page or Flash
  // movie sits. The caller destroys the image; null for no window.
  cairo_surface_t* ComposeWindow(HWND hWnd);
  bool SaveWindowPng(HWND hWnd, const wchar_t* path);

 private:
  bool MouseAt(HWND hWnd, POINT pt, UINT down, UINT up);
  void PostKey(HWND hWnd, UINT vk, bool down, bool alt, LPARAM extra = 0);
  bool FocusControl(HWND hWnd, const wchar_t* name);
  void DrawWindowInto(cairo_t* cr, HWND hWnd, int depth);
  POINT CenterOf(HWND hWnd, const wchar_t* name, bool* found) const;
  static void IdleThunk(void* self);

  std::unique_ptr<win32::ManualClock> m_clock;
  bool m_fixedMetrics;
  std::unique_ptr<CFixedTextEngine> m_metrics;
  std::vector<std::function<void()>> m_idleActions;
};

}  // namespace DuiLib
