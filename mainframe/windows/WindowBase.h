// The window base of the hall window and its small frameless pop-ups, and
// the frameless behaviour they share: the skin draws the frame, the region
// is rounded, a maximised window fills the work area and the caption area of
// the skin drags the window.
#pragma once

#include <windows.h>

#include "UIlib.h"

namespace mainframe {

class CWindowBase : public DuiLib::CWindowWnd, public DuiLib::INotifyUI {
 public:
  CWindowBase() = default;
  ~CWindowBase() override = default;

  UINT GetClassStyle() const override { return CS_DBLCLKS; }
  // WM_CREATE goes to OnCreate first; every message then to MessageHook,
  // the paint manager and the kit's default handling, in this order.
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override {}
  virtual void Reserved() {}
  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual void PaintContent(HDC dc, const RECT& rc);
  virtual LRESULT MessageHook(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled);

  DuiLib::CPaintManagerUI* GetPaintManager() { return &m_pm; }

 protected:
  DuiLib::CPaintManagerUI m_pm;
  bool m_layered = false;
};

// Rounded region from (0, 0) to (width + 1, height + 1) with the skin's
// corner, unless minimised or the skin has no corner.
void SetRoundCornerRegion(HWND hwnd, DuiLib::CPaintManagerUI& pm);
// The maximised position and size: the work area of the primary monitor.
void FitMaximizedToWorkArea(HWND hwnd, MINMAXINFO* info);
// The least and largest sizes a person may give the window: the skin's
// mininfo and maxinfo, where it has them.
void FitTrackSizeToSkin(const DuiLib::CPaintManagerUI& pm, MINMAXINFO* info);
// The frameless handling of WM_NCACTIVATE, WM_NCCALCSIZE, WM_NCPAINT,
// WM_NCHITTEST, WM_GETMINMAXINFO and WM_SIZE; handled tells whether the
// message ends here.
LRESULT HandleFramelessMessage(HWND hwnd, DuiLib::CPaintManagerUI& pm, UINT uMsg, WPARAM wParam,
                               LPARAM lParam, bool& handled);
// Builds a skin into a window's paint manager (caption removed, clipping
// added); false when the skin does not build.
bool BuildSkin(HWND hwnd, DuiLib::CPaintManagerUI& pm, const wchar_t* skinFile,
               DuiLib::INotifyUI* receiver, DuiLib::IDialogBuilderCallback* callback = nullptr);

// "Help to become a host": opens the sign-up page, stays open.
class CAnchorHelpWnd : public CWindowBase {
 public:
  static const UINT WM_ANCHOR_SIGN_APPLY = 36616;
  const wchar_t* GetWindowClassName() const override { return L"CloseTipsWnd"; }
  LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT MessageHook(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  DuiLib::CWndShadow m_shadow;
};

// Close or hide, and whether to ask again.
class CCloseTipsWnd : public CWindowBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"CloseTipsWnd"; }
  LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT MessageHook(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  bool HideChoice() const { return m_hideChoice; }
  bool RememberChoice() const { return m_rememberChoice; }

 private:
  void PlaceAtWorkAreaCorner();
  DuiLib::CWndShadow m_shadow;
  bool m_hideChoice = true;
  bool m_rememberChoice = true;
};

}  // namespace mainframe
