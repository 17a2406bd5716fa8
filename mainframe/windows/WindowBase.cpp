/*
 * Routes window messages for the frameless windows and implements two small pop-ups on top of
 * that. CWindowBase offers each message to its virtual hooks before the paint manager and the
 * default handling. The pop-ups build their skin in OnCreate, and their MessageHook passes what
 * they don't handle themselves through SmallWindowHook to HandleFramelessMessage. Button clicks
 * come back from the paint manager through Notify, because BuildSkin registers the window as its
 * receiver.
 */
#include "windows/WindowBase.h"

#include <cstring>

#include "IOrboMainFrame.h"
#include "core/MainWndCore.h"
#include "stores/WebAddress.h"

namespace mainframe {

LRESULT CWindowBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_CREATE) {
    BOOL handled = TRUE;
    LRESULT r = OnCreate(uMsg, wParam, lParam, handled);
    // Handled starts as TRUE here, so an override that leaves it alone ends WM_CREATE; the base
    // OnCreate clears it and lets the message run on below.
    if (handled) return r;
  }
  BOOL handled = FALSE;
  LRESULT r = MessageHook(uMsg, wParam, lParam, handled);
  if (handled) return r;
  LRESULT res = 0;
  // The paint manager has no window until BuildSkin calls Init, so messages that arrive earlier
  // skip it.
  if (m_pm.GetPaintWindow() && m_pm.MessageHandler(uMsg, wParam, lParam, res)) return res;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CWindowBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

void CWindowBase::PaintContent(HDC dc, const RECT& rc) {
  if (DuiLib::CControlUI* root = m_pm.GetRoot()) root->DoPaint(dc, rc);
}

LRESULT CWindowBase::MessageHook(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

void SetRoundCornerRegion(HWND hwnd, DuiLib::CPaintManagerUI& pm) {
  const SIZE corner = pm.GetRoundCorner();
  if (IsIconic(hwnd) || (corner.cx == 0 && corner.cy == 0)) return;
  RECT rc{};
  GetWindowRect(hwnd, &rc);
  HRGN region = CreateRoundRectRgn(0, 0, rc.right - rc.left + 1, rc.bottom - rc.top + 1, corner.cx,
                                   corner.cy);
  // The system owns the region from here on, so it must not be deleted or used again.
  SetWindowRgn(hwnd, region, TRUE);
}

void FitMaximizedToWorkArea(HWND hwnd, MINMAXINFO* info) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  // Takes the monitor the window is on; the primary one is only the fallback when it is on none.
  // With a 40 pixel bar on top of a 1920 x 1080 screen the position is (0, 40) and the size 1920 x
  // 1040.
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  info->ptMaxPosition.x = mi.rcWork.left;
  info->ptMaxPosition.y = mi.rcWork.top;
  info->ptMaxSize.x = mi.rcWork.right - mi.rcWork.left;
  info->ptMaxSize.y = mi.rcWork.bottom - mi.rcWork.top;
}

void FitTrackSizeToSkin(const DuiLib::CPaintManagerUI& pm, MINMAXINFO* info) {
  const SIZE least = pm.GetMinInfo();
  const SIZE most = pm.GetMaxInfo();
  // Zero means the skin sets no limit, and the system's own value stays.
  if (least.cx > 0) info->ptMinTrackSize.x = least.cx;
  if (least.cy > 0) info->ptMinTrackSize.y = least.cy;
  if (most.cx > 0) info->ptMaxTrackSize.x = most.cx;
  if (most.cy > 0) info->ptMaxTrackSize.y = most.cy;
}

LRESULT HandleFramelessMessage(HWND hwnd, DuiLib::CPaintManagerUI& pm, UINT uMsg, WPARAM wParam,
                               LPARAM lParam, bool& handled) {
  handled = true;
  switch (uMsg) {
    case WM_NCACTIVATE:
      if (IsIconic(hwnd)) {
        handled = false;
        return 0;
      }
      // Answered without the default handling, which would draw a standard caption. TRUE on
      // deactivation lets the change happen; FALSE there would block it.
      return wParam == 0 ? TRUE : FALSE;
    // Leaving the proposed rectangle untouched makes the client area cover the whole window, so
    // there is no frame left to paint.
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
      return 0;
    case WM_NCHITTEST: {
      // The macros keep the sign: on a monitor left of or above the primary one, screen
      // coordinates are negative.
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(hwnd, &pt);
      return DuiLib::FramelessHitTest(hwnd, pm, pt);
    }
    case WM_GETMINMAXINFO:
      FitMaximizedToWorkArea(hwnd, reinterpret_cast<MINMAXINFO*>(lParam));
      // The skin's least size is what the window manager lets a person size
      // the window down to: below it the caption loses its buttons.
      FitTrackSizeToSkin(pm, reinterpret_cast<MINMAXINFO*>(lParam));
      // The limits are already written into the structure; the message still goes on to the later
      // handlers.
      handled = false;
      return 0;
    case WM_SIZE:
      SetRoundCornerRegion(hwnd, pm);
      handled = false;
      return 0;
    default:
      handled = false;
      return 0;
  }
}

bool BuildSkin(HWND hwnd, DuiLib::CPaintManagerUI& pm, const wchar_t* skinFile,
               DuiLib::INotifyUI* receiver, DuiLib::IDialogBuilderCallback* callback) {
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  SetWindowLongW(hwnd, GWL_STYLE, (style & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  // Init must come before the build, since the controls are created against this manager. On
  // failure the manager keeps the window but has no root and no receiver.
  pm.Init(hwnd);
  DuiLib::CDialogBuilder builder;
  DuiLib::CControlUI* root = builder.Create(skinFile, nullptr, callback, &pm);
  if (!root) return false;
  pm.AttachDialog(root);
  pm.AddNotifier(receiver);
  return true;
}

namespace {

LRESULT SmallWindowHook(DuiLib::CWindowWnd* wnd, DuiLib::CPaintManagerUI& pm, UINT uMsg,
                        WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // The system uses the low four bits of wParam itself, so they are masked off: 0xF063 still
  // counts as SC_CLOSE (0xF060).
  if (uMsg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
    wnd->Close(1);
    handled = TRUE;
    return 0;
  }
  bool done = false;
  LRESULT r = HandleFramelessMessage(wnd->GetHWND(), pm, uMsg, wParam, lParam, done);
  handled = done ? TRUE : FALSE;
  return r;
}

bool CreateSmallWindow(HWND hwnd, DuiLib::CPaintManagerUI& pm, const wchar_t* skin,
                       DuiLib::INotifyUI* receiver, DuiLib::CWndShadow& shadow) {
  if (!BuildSkin(hwnd, pm, skin, receiver)) return false;
  // Only top-level windows whose skin asks for a shadow get one.
  if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) && pm.GetShadowSize() > 0) {
    shadow.Create(hwnd, pm.GetShadowSize());
  }
  return true;
}

}  // namespace

LRESULT CAnchorHelpWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  // Returning -1 from WM_CREATE makes the window creation fail, so a window without its skin never
  // appears.
  return CreateSmallWindow(m_hWnd, m_pm, L"AnchorHelpWnd\\AnchorHelpWnd.xml", this, m_shadow) ? 0
                                                                                              : -1;
}

LRESULT CAnchorHelpWnd::MessageHook(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  if (uMsg == WM_ANCHOR_SIGN_APPLY) {
    // Without a main frame no page is opened, but the message still ends here.
    if (IOrboMainFrame* frame = CMainWndCore::Instance().Frame()) {
      frame->OpenUrl(WebUrl(L"/show/sign_apply.action").c_str(), true);
    }
    handled = TRUE;
    return 0;
  }
  return SmallWindowHook(this, m_pm, uMsg, wParam, lParam, handled);
}

void CAnchorHelpWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close_btn") {
    Close(1);
  } else if (name == L"contract_btn") {
    // Posted, so the page is opened after this notification has returned.
    PostMessage(WM_ANCHOR_SIGN_APPLY);
  }
}

LRESULT CCloseTipsWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  if (!CreateSmallWindow(m_hWnd, m_pm, L"CloseTipsWnd\\CloseTipsWnd.xml", this, m_shadow))
    return -1;
  // Needs the built skin, because the placement reads its initial size.
  PlaceAtWorkAreaCorner();
  return 0;
}

void CCloseTipsWnd::PlaceAtWorkAreaCorner() {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT rc{};
  GetWindowRect(m_hWnd, &rc);
  const SIZE init = m_pm.GetInitSize();
  const int w = init.cx > 0 ? init.cx : rc.right - rc.left;
  const int h = init.cy > 0 ? init.cy : rc.bottom - rc.top;
  // Keeps 2 pixels from the right and bottom edges: for a work area of 1920 x 1040 at the origin,
  // a 300 x 200 window goes to (1618, 838). It stays on top but does not take the focus.
  SetWindowPos(m_hWnd, HWND_TOPMOST, (work.right - work.left - 2) - w,
               (work.bottom - work.top - 2) - h, w, h, SWP_NOACTIVATE);
}

LRESULT CCloseTipsWnd::MessageHook(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  return SmallWindowHook(this, m_pm, uMsg, wParam, lParam, handled);
}

// The two closing paths differ by their code: 1 for ok_btn, 2 for close_btn and cancel_btn. The
// options only change the flags, and the window stays open.
void CCloseTipsWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"close_btn" || name == L"cancel_btn") {
    Close(2);
  } else if (name == L"ok_btn") {
    Close(1);
  } else if (name == L"hide_opt") {
    m_hideChoice = true;
  } else if (name == L"close_opt") {
    m_hideChoice = false;
  } else if (name == L"remember_opt") {
    // Starts as true, so the first click turns it off and the second on again.
    m_rememberChoice = !m_rememberChoice;
  }
}

}  // namespace mainframe
