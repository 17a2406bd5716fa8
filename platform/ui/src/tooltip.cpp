/*
 * Shows a short text in a borderless pop-up that takes neither focus nor mouse input. Show creates
 * the window on first use or for a new owner, then measures the text, sizes and places the window
 * and makes it visible. Hide keeps the window for the next Show, and the destructor destroys it.
 * The label is built in WM_CREATE, so it exists once Create has succeeded.
 */
#include "internal.h"

#include <windows.h>

#include <algorithm>

#include "ui/UIControls.h"
#include "ui/UIWindow.h"

namespace DuiLib {

namespace {

// Looks of the tooltip: a light box with a thin border, text wrapped at a
// width that keeps long tips readable.
constexpr DWORD kTipBack = 0xFFFFFFF0;
constexpr DWORD kTipBorder = 0xFF8E8E96;
constexpr DWORD kTipText = 0xFF2B2B30;
constexpr int kTipPadX = 6;
constexpr int kTipPadY = 3;
constexpr int kTipMaxTextWidth = 320;

}  // namespace

class CToolTipPopup::CWnd : public CWindowWnd {
 public:
  const wchar_t* GetWindowClassName() const override { return L"tooltips_class32"; }

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    switch (uMsg) {
      case WM_CREATE: {
        m_pm.Init(m_hWnd, L"tooltip");
        m_label = new CLabelUI();
        m_label->SetBkColor(kTipBack);
        m_label->SetBorderColor(kTipBorder);
        m_label->SetBorderSize(1);
        m_label->SetTextColor(kTipText);
        m_label->SetTextPadding(RECT{kTipPadX, kTipPadY, kTipPadX, kTipPadY});
        m_label->SetTextStyle(DT_WORDBREAK | DT_LEFT | DT_TOP);
        m_pm.AttachDialog(m_label);
        return 0;
      }
      // The tip lies over other windows without taking their input.
      case WM_NCHITTEST:
        return HTTRANSPARENT;
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      default:
        break;
    }
    LRESULT res = 0;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, res)) return res;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }

  CPaintManagerUI m_pm;
  CLabelUI* m_label = nullptr;
};

CToolTipPopup::CToolTipPopup() = default;

CToolTipPopup::~CToolTipPopup() {
  if (m_wnd) {
    if (IsWindow(m_wnd->GetHWND())) DestroyWindow(m_wnd->GetHWND());
    delete m_wnd;
  }
}

HWND CToolTipPopup::GetHWND() const { return m_wnd ? m_wnd->GetHWND() : nullptr; }

bool CToolTipPopup::IsShown() const {
  HWND h = GetHWND();
  return h && IsWindow(h) && IsWindowVisible(h);
}

void CToolTipPopup::Show(HWND owner, POINT screen, const wchar_t* text, const TFontInfo& font) {
  // Null or empty text changes nothing: a tip already on screen stays until Hide.
  if (!text || !*text) return;
  // A tip belongs to one window: a new owner gets a new pop-up.
  if (m_wnd && (!IsWindow(m_wnd->GetHWND()) || GetWindow(m_wnd->GetHWND(), GW_OWNER) != owner)) {
    // Windows destroys an owned pop-up with its owner, so the handle may already be dead while the
    // object remains. DestroyWindow sends messages to the object, so the delete comes after it.
    if (IsWindow(m_wnd->GetHWND())) DestroyWindow(m_wnd->GetHWND());
    delete m_wnd;
    m_wnd = nullptr;
  }
  if (!m_wnd) {
    m_wnd = new CWnd();
    if (!m_wnd->Create(owner, L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, 0,
                       0, 1, 1)) {
      delete m_wnd;
      m_wnd = nullptr;
      return;
    }
  }
  CPaintManagerUI& pm = m_wnd->m_pm;
  pm.AddFont(0, font.sFontName, font.iSize, font.bBold, font.bUnderline, font.bItalic, true);
  SIZE one = pm.GetTextSize(text, -1, DT_SINGLELINE);
  int textWidth = std::min<int>(one.cx, kTipMaxTextWidth);
  SIZE wrapped = pm.GetTextSize(text, -1, DT_WORDBREAK, textWidth);
  // A 500 pixel line is capped at 320; if it wraps to a height of 32, the window is 320 + 12 + 1 =
  // 333 wide and 32 + 6 + 1 = 39 high. A wrapped width above the cap wins.
  const int w = std::max<int>(textWidth, wrapped.cx) + 2 * kTipPadX + 1;
  const int h = wrapped.cy + 2 * kTipPadY + 1;
  m_wnd->m_label->SetText(text);
  RECT work{0, 0, 0, 0};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) && work.right > work.left) {
    // The left edge wins when the tip is wider than the work area. With a work area of 0 to 1920
    // and w = 333, x = 1800 becomes 1587.
    screen.x = std::max<LONG>(work.left, std::min<LONG>(screen.x, work.right - w));
    screen.y = std::max<LONG>(work.top, std::min<LONG>(screen.y, work.bottom - h));
  }
  SetWindowPos(m_wnd->GetHWND(), HWND_TOPMOST, screen.x, screen.y, w, h,
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  pm.NeedUpdate();
  pm.Invalidate();
}

void CToolTipPopup::Hide() {
  HWND h = GetHWND();
  if (h && IsWindow(h) && IsWindowVisible(h)) ::ShowWindow(h, SW_HIDE);
}

}  // namespace DuiLib
