/*
 * Drives two windows of a live room: a list of up to three games and a browser pop-up for a game's
 * page. A click in the list sends the game's index to the room window and closes the list. The
 * browser window stores an address and opens it from a timer once the web control is ready. Each
 * window reports its end to the room, unless it is already being deleted.
 */
#include "UI/HostTools/GameWnds.h"

#include "UI/Room/LiveRoomWnd.h"

using namespace DuiLib;

// --- list ----------------------------------------------------------------------

CGameListWnd::~CGameListWnd() {
  // Set before DestroyWindow, which leads to OnFinalMessage while this destructor is running;
  // otherwise the room would be told to delete the object a second time.
  m_deleting = true;
  if (IsWindow(GetHWND())) DestroyWindow(GetHWND());
}

void CGameListWnd::InitWindow() {
  const wchar_t* buttons[] = {L"game0_btn", L"game1_btn", L"game2_btn"};
  const wchar_t* labels[] = {L"game0_lab", L"game1_lab", L"game2_lab"};
  for (int i = 0; i < 3; ++i) {
    m_buttons[i] = m_PaintManager.FindControl(buttons[i]);
    m_labels[i] = m_PaintManager.FindControl(labels[i]);
  }
}

// Needs the controls that InitWindow finds, so the window must exist first. Records after the
// third are ignored, and an empty picture address keeps the button's present picture.
void CGameListWnd::Fill() {
  if (!m_room) return;
  const auto& games = m_room->Games();
  for (size_t i = 0; i < games.size() && i < 3; ++i) {
    if (m_labels[i]) m_labels[i]->SetText(games[i].desc);
    if (m_buttons[i] && games[i].add[0]) m_buttons[i]->SetBkImage(games[i].add);
  }
}

void CGameListWnd::Show(bool show) {
  if (!IsWindow(GetHWND())) return;
  if (show) CenterWindow();
  ShowWindow(show, show);
}

void CGameListWnd::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  for (int i = 0; i < 3; ++i) {
    // Spells "game0_btn" to "game2_btn", with the closing zero, so the loop index is also the
    // game's index.
    const wchar_t expected[] = {L'g', L'a', L'm', L'e', static_cast<wchar_t>(L'0' + i),
                                L'_', L'b', L't', L'n', 0};
    if (name == expected) {
      // Sent, not posted: the room has handled the choice before the list starts to close.
      if (m_room) ::SendMessageW(m_room->GetHWND(), WM_OPEN_GAME, static_cast<WPARAM>(i), 0);
      Close(IDOK);
      return;
    }
  }
  CShadowWndBase::OnClick(msg);
}

void CGameListWnd::OnFinalMessage(HWND hWnd) {
  CShadowWndBase::OnFinalMessage(hWnd);
  // The room forgets and deletes the list, so the next click makes a new one.
  if (!m_deleting && m_room) m_room->OnGameListGone(this);
}

// --- browser ---------------------------------------------------------------------

CGameBroswerWnd::~CGameBroswerWnd() {
  m_deleting = true;
  if (IsWindow(GetHWND())) DestroyWindow(GetHWND());
}

void CGameBroswerWnd::InitWindow() {
  m_content = static_cast<CContainerUI*>(m_PaintManager.FindControl(L"content_layout"));
  if (!m_content) return;
  m_web = new CWebBrowserUI();
  m_web->SetWebBrowserEventHandler(this);
  // From here on the container holds the web control; m_web is only used to reach it.
  m_content->Add(m_web);
}

HRESULT CGameBroswerWnd::GetHostInfo(DOCHOSTUIINFO* info) {
  if (info) info->dwFlags |= DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO;
  return S_OK;
}

// Call it once the window exists, because only then is the timer started. A second call before the
// page opens replaces the address, and the later one is opened.
void CGameBroswerWnd::SetUrl(const std::wstring& url) {
  // The address carries the session id: it is never logged.
  m_url = url;
  if (IsWindow(GetHWND())) ::SetTimer(GetHWND(), GAME_NAVIGATE_TIMER, 100, nullptr);
}

void CGameBroswerWnd::Show(bool show) {
  if (!IsWindow(GetHWND())) return;
  if (show) CenterWindow();
  ShowWindow(show, show);
}

LRESULT CGameBroswerWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                             BOOL& bHandled) {
  if (uMsg == WM_TIMER && wParam == GAME_NAVIGATE_TIMER) {
    bHandled = TRUE;
    // Until the browser object exists the timer keeps running and tries again every 100 ms.
    if (m_web && m_web->GetWebBrowser2()) {
      ::KillTimer(GetHWND(), GAME_NAVIGATE_TIMER);
      m_web->Navigate2(m_url.c_str());
    }
    return 0;
  }
  return CShadowWndBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CGameBroswerWnd::OnFinalMessage(HWND hWnd) {
  CShadowWndBase::OnFinalMessage(hWnd);
  if (!m_deleting && m_room) m_room->OnGameBrowserGone(this);
}
