#include "LiveRoomCore.h"
#include "BallonMsgWnd.h"

using namespace DuiLib;

HWND ShowBalloonMsg(const std::wstring& text, HWND anchor) {
  if (text.empty()) return nullptr;
  auto* balloon = new CBallonMsgWnd(text, anchor);
  // A window that fails to be made stays its caller's.
  if (!balloon->Create(nullptr, L"聊天", WS_POPUP,
                       WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE)) {
    delete balloon;
    return nullptr;
  }
  const HWND h = balloon->GetHWND();
  // Raised above the others without being activated: the user keeps typing.
  ::SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  balloon->FitToText();
  balloon->ShowWindow(true, false);
  return h;
}

void CBallonMsgWnd::InitWindow() {
  m_pLabel = static_cast<CLabelUI*>(m_PaintManager.FindControl(L"label_msg"));
  ::SetTimer(m_hWnd, BALLOON_TIMER_ID, BALLOON_SHOW_MS, nullptr);
}

void CBallonMsgWnd::FitToText() {
  if (m_pLabel) m_pLabel->SetText(m_text.c_str());
  const SIZE extent = m_PaintManager.GetTextSize(m_text.c_str(), 0, DT_SINGLELINE);
  RECT rc{0, 0, 0, 0};
  ::GetWindowRect(m_hWnd, &rc);
  // The skin's width is the frame around the text; the WM_SIZE this causes
  // places the balloon by its anchor.
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, (rc.right - rc.left) + extent.cx, rc.bottom - rc.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void CBallonMsgWnd::PlaceByAnchor() {
  RECT anchor{0, 0, 0, 0}, self{0, 0, 0, 0};
  if (!::GetWindowRect(m_hAnchor, &anchor)) return;
  ::GetWindowRect(m_hWnd, &self);
  const int w = self.right - self.left, h = self.bottom - self.top;
  ::SetWindowPos(m_hWnd, nullptr, anchor.right - w - 4, anchor.bottom - h - 34, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void CBallonMsgWnd::CloseBalloon() {
  ::KillTimer(m_hWnd, BALLOON_TIMER_ID);
  PostMessage(WM_CLOSE);
  ::PostMessageW(m_hAnchor, WM_BALLOON_CLOSED, 0, 0);
}

LRESULT CBallonMsgWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CLiveRoomCore::BusyScope busy;  // the room outlives this message
  switch (uMsg) {
    case WM_SIZE: {
      const LRESULT r = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
      PlaceByAnchor();
      return r;
    }
    case WM_TIMER:
      if (wParam != BALLOON_TIMER_ID) break;
      CloseBalloon();
      return 0;
    case WM_BALLOON_CLOSE:
      CloseBalloon();
      return 0;
    case WM_KILLFOCUS:
      if (reinterpret_cast<HWND>(wParam) == m_hWnd) break;
      // Closed before the anchor hears of it, so the anchor sees it gone.
      CloseBalloon();
      break;
    default:
      break;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CBallonMsgWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
