// Test driver for windows of the kit, headless: find windows and controls,
// click, type, press keys, select items, advance the clock, read state and
// save pictures. Every call runs on the thread that owns the windows and
// delivers the messages it causes before it returns.
#pragma once

#include "ui/UIWindow.h"
#include "ui/UIList.h"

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

  // --- input (each pumps the messages it causes) ---------------------------
  bool Click(HWND hWnd, const wchar_t* name);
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
  // Focuses the control and types the characters.
  bool TypeText(HWND hWnd, const wchar_t* name, const wchar_t* text);
  // Posts a key to the focused window, as the keyboard would.
  void PressKey(HWND hWnd, UINT vk);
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

 private:
  bool MouseAt(HWND hWnd, POINT pt, UINT down, UINT up);
  POINT CenterOf(HWND hWnd, const wchar_t* name, bool* found) const;
  static void IdleThunk(void* self);

  std::unique_ptr<win32::ManualClock> m_clock;
  bool m_fixedMetrics;
  std::unique_ptr<CFixedTextEngine> m_metrics;
  std::vector<std::function<void()>> m_idleActions;
};

}  // namespace DuiLib
