/*
 * Drives the activity pop-ups of a live room: countdowns, draw and red-packet results, treasure
 * boxes and short notices. Close clicks, Escape and the end of a countdown post the pop-up's close
 * message, if it has one, to the room window instead of destroying the pop-up on the spot. Join
 * and open clicks call the room directly and may run a modal loop, so TRoomPopup counts running
 * messages and puts off the delete until the outermost one has returned. Controls are looked up by
 * name and skipped when the skin lacks them.
 */
#include "UI/Activities/ActivityWnds.h"

#include <cstdio>
#include <string>

#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"

using namespace DuiLib;

int MeasureTextWidth(const std::wstring& text, int font, WindowImplBase* window) {
  if (!window || text.empty()) return 0;
  const SIZE sz = window->GetPaintManager()->GetTextSize(text.c_str(), font, DT_SINGLELINE);
  return sz.cx;
}

// --- common ground -------------------------------------------------------------

template <class Base>
void TRoomPopup<Base>::Dispose(TRoomPopup* popup) {
  if (!popup) return;
  const HWND h = popup->GetHWND();
  if (IsWindow(h)) DestroyWindow(h);
  // The messages sent by DestroyWindow have already passed through HandleMessage and left the
  // count balanced. A depth above 0 therefore means Dispose was called from inside one of the
  // pop-up's own messages, and the delete is left to HandleMessage.
  if (popup->m_depth > 0)
    popup->m_orphan = true;
  else
    delete popup;
}

template <class Base>
LRESULT TRoomPopup<Base>::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  // Messages nest: a click handler with a modal box open stands at depth 1, a paint of the same
  // window then goes 1, 2, 1, and only the return to 0 may delete.
  ++m_depth;
  {
    // A room left meanwhile is torn down at the end of this scope, while
    // this window still counts as busy.
    CLiveRoomCore::BusyScope busy;
    r = Base::HandleMessage(uMsg, wParam, lParam);
  }
  // When the room is freed as the scope above ends, Dispose finds depth 1 and only sets m_orphan;
  // this line then takes the depth to 0 and deletes. After that nothing but the local r may be
  // touched.
  if (--m_depth == 0 && m_orphan) delete this;
  return r;
}

// The template bodies are in this file, so other files can link only against the bases
// instantiated here; a pop-up on a new base needs its own line.
template class TRoomPopup<WindowImplBase>;
template class TRoomPopup<CShadowWndBase>;

LRESULT CRoomPopupWnd::ResponseDefaultKeyEvent(WPARAM wParam) {
  if (wParam == VK_ESCAPE) {
    AskRoomToClose();
    return TRUE;
  }
  return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}

// Posted rather than sent, so the click or key handler need not wait for the room to act. With
// m_closeMessage 0, as the notices pass, nothing is posted and Escape has no effect.
void CRoomPopupWnd::AskRoomToClose() {
  if (m_closeMessage && m_room && IsWindow(m_room->GetHWND()))
    PostMessageW(m_room->GetHWND(), m_closeMessage, 0, 0);
}

// Labels of these skins show plain text, so names from the chat server are
// never read as markup.
void CRoomPopupWnd::SetLabel(const wchar_t* name, const std::wstring& text) {
  if (CControlUI* c = m_PaintManager.FindControl(name)) c->SetText(text.c_str());
}

// --- countdowns ----------------------------------------------------------------

void CCountdownWnd::ShowSeconds() { SetLabel(L"time_lab", std::to_wstring(m_seconds)); }

void CCountdownWnd::SetJoinEnabled(bool enabled) {
  if (CControlUI* b = m_PaintManager.FindControl(L"join_btn")) b->SetEnabled(enabled);
}

void CCountdownWnd::InitWindow() {
  ShowSeconds();
  if (m_joinState == 1) SetJoinEnabled(false);
  ::SetTimer(GetHWND(), m_timerId, 1000, nullptr);
}

void CCountdownWnd::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == L"close_btn")
    AskRoomToClose();
  else if (name == L"join_btn")
    OnJoin();
}

LRESULT CCountdownWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                           BOOL& bHandled) {
  if (uMsg == WM_TIMER && wParam == m_timerId) {
    // Started with 2, the window shows 2, 1, 0 and asks to close on the third tick, about 3
    // seconds in. A start of 0 or less asks on the first tick.
    if (m_seconds > 0) {
      --m_seconds;
      ShowSeconds();
    } else {
      ::KillTimer(GetHWND(), m_timerId);
      // The timer is stopped first, so the request is posted once and not again each second until
      // the room answers.
      AskRoomToClose();
    }
    bHandled = TRUE;
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

CLuckyDrawWnd::CLuckyDrawWnd(CLiveRoomWnd* room, int seconds, int joinState, bool host)
    : CCountdownWnd(room, WM_CLOSE_LUCKY_DRAW, TIMER_LUCKY_COUNTDOWN, seconds, joinState),
      m_host(host) {}

void CLuckyDrawWnd::InitWindow() {
  CCountdownWnd::InitWindow();
  // The host runs the draw and does not join it.
  if (m_host)
    if (CControlUI* b = m_PaintManager.FindControl(L"join_btn")) b->SetVisible(false);
}

void CLuckyDrawWnd::OnJoin() {
  if (m_room) m_room->OnJoinGrabGiftList();
}

// The grabbed value travels as the join state, so 1 disables the join button when the window
// opens.
CGrabRedPacketWnd::CGrabRedPacketWnd(CLiveRoomWnd* room, int seconds, int grabbed)
    : CCountdownWnd(room, WM_CLOSE_GRAB_RED_PACKET, TIMER_RED_PACKET_COUNTDOWN, seconds, grabbed) {}

void CGrabRedPacketWnd::OnJoin() {
  if (m_room) m_room->OnGradRedPacket();
}

// --- lucky-draw result ---------------------------------------------------------

CLuckyResultWnd::CLuckyResultWnd(CLiveRoomWnd* room) : CRoomPopupWnd(room, WM_CLOSE_LUCKY_RESULT) {}

void CLuckyResultWnd::SetResultCount(int winners) {
  CControlUI* back = m_PaintManager.FindControl(L"result_vertical");
  CControlUI* close = m_PaintManager.FindControl(L"close_btn");
  if (winners <= 0) {
    if (back) back->SetBkImage(L"LuckyDrawWnd/regret.png");
    if (close) close->SetAttribute(L"pos", L"321,53,353,84");
  } else {
    if (back) back->SetBkImage(L"LuckyDrawWnd/LuckyResult.png");
    if (close) close->SetAttribute(L"pos", L"443,142,475,173");
  }
}

// index counts from 0 but the skin's controls from 1: index 0 fills userHorizontal1, usernamelab1
// and resultlab1.
void CLuckyResultWnd::SetWinner(int index, const std::wstring& name, const std::wstring& prize) {
  if (index < 0 || index > 2) return;  // three rows
  wchar_t id[32];
  std::swprintf(id, 32, L"userHorizontal%d", index + 1);
  if (CControlUI* row = m_PaintManager.FindControl(id)) row->SetVisible(true);
  std::swprintf(id, 32, L"usernamelab%d", index + 1);
  if (CControlUI* c = m_PaintManager.FindControl(id)) {
    c->SetText(name.c_str());
    c->SetFixedWidth(MeasureTextWidth(name, 1, this));
  }
  std::swprintf(id, 32, L"resultlab%d", index + 1);
  if (CControlUI* c = m_PaintManager.FindControl(id)) {
    c->SetText(prize.c_str());
    c->SetFixedWidth(MeasureTextWidth(prize, 1, this));
  }
}

void CLuckyResultWnd::OnClick(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == L"close_btn") AskRoomToClose();
}

// --- red-packet result ---------------------------------------------------------

CRedPacketResultWnd::CRedPacketResultWnd(CLiveRoomWnd* room)
    : CRoomPopupWnd(room, WM_CLOSE_RED_PACKET_RESULT) {}

void CRedPacketResultWnd::SetPlayers(const std::list<RedPacketPlayer>& players) {
  int row = 1;
  bool own = false;
  // 0 stands for no room or no user id and is never taken as a match below.
  const int64_t me = m_room ? m_room->RoomInfo().userInfo.userId : 0;
  for (const RedPacketPlayer& p : players) {
    if (me != 0 && p.playerId == me) own = true;
    // This is continue and not break: of nine players, rows 1 to 7 are filled, while the eighth
    // and ninth are still compared with the own id so that the balance gets refreshed.
    if (row > 7) continue;  // seven rows
    wchar_t id[32];
    std::swprintf(id, 32, L"userHorizontal%d", row);
    if (CControlUI* r = m_PaintManager.FindControl(id)) r->SetVisible(true);
    std::swprintf(id, 32, L"nicke_name%d", row);
    SetLabel(id, p.playerName);
    std::swprintf(id, 32, L"money%d", row);
    SetLabel(id, std::to_wstring(p.money));
    ++row;
  }
  // The own share changed the balance.
  if (own && m_room) m_room->RequestMyBalance();
}

void CRedPacketResultWnd::SetTotal(int total) {
  CControlUI* back = m_PaintManager.FindControl(L"result_vertical");
  CControlUI* close = m_PaintManager.FindControl(L"close_btn");
  CControlUI* ok = m_PaintManager.FindControl(L"ok_btn");
  CControlUI* tip = m_PaintManager.FindControl(L"tip_label");
  CControlUI* count = m_PaintManager.FindControl(L"count_label");
  CControlUI* countRow = m_PaintManager.FindControl(L"countHorizontal00");
  if (total < 1) {
    if (back) back->SetBkImage(L"LuckyDrawWnd/redPacketResult2.png");
    if (close) close->SetAttribute(L"pos", L"246,8,272,34");
    if (ok) ok->SetAttribute(L"pos", L"90,140,190,172");
    if (tip) tip->SetVisible(true);
    if (count) count->SetVisible(false);
  } else {
    if (back) back->SetBkImage(L"LuckyDrawWnd/redPacketResult.png");
    if (close) close->SetAttribute(L"pos", L"284,8,310,34");
    if (ok) ok->SetAttribute(L"pos", L"109,368,209,400");
    if (tip) tip->SetVisible(false);
    if (countRow) countRow->SetVisible(true);
    if (count) {
      // total is at least 1 here, so it has at most ten digits; with the eleven fixed characters
      // the text stays well within 64.
      wchar_t text[64];
      std::swprintf(text, 64, L"共%d人领取红包，恭喜您们", total);
      count->SetText(text);
      count->SetVisible(true);
    }
  }
}

void CRedPacketResultWnd::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == L"close_btn" || name == L"ok_btn") AskRoomToClose();
}

// --- treasure box --------------------------------------------------------------

COpenBoxWnd::COpenBoxWnd(CLiveRoomWnd* room, bool gold, bool silver, bool copper)
    : CRoomPopupWnd(room, WM_CLOSE_OPEN_BOX), m_flags{gold, silver, copper} {}

void COpenBoxWnd::InitWindow() {
  if (m_flags[0] && m_flags[1] && m_flags[2]) return;
  // One box per period: once any was opened, none can be opened until the next.
  static const wchar_t* names[3] = {L"goldbtn", L"silverbtn", L"copperbtn"};
  for (int i = 0; i < 3; ++i) {
    CControlUI* btn = m_PaintManager.FindControl(names[i]);
    // With flags {true, false, true}, silverbtn is hidden and silverbtn2 shown, while goldbtn and
    // copperbtn stay visible but are disabled.
    if (!m_flags[i]) {
      if (btn) btn->SetVisible(false);
      const std::wstring opened = std::wstring(names[i]) + L"2";
      if (CControlUI* b2 = m_PaintManager.FindControl(opened.c_str())) b2->SetVisible(true);
    }
    if (btn) btn->SetEnabled(false);
  }
}

void COpenBoxWnd::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  // The room counts the boxes from 1: gold 1, silver 2, copper 3, one more than their index in
  // m_flags.
  if (name == L"goldbtn")
    m_room->OnOpenBox(1);
  else if (name == L"silverbtn")
    m_room->OnOpenBox(2);
  else if (name == L"copperbtn")
    m_room->OnOpenBox(3);
  else if (name == L"close_btn")
    AskRoomToClose();
}

void COpenBoxResultWnd::InitWindow() {
  if (CControlUI* c = m_PaintManager.FindControl(L"resulttext"))
    c->SetText((L"恭喜您获得：" + m_prize).c_str());
}

void COpenBoxResultWnd::OnClick(TNotifyUI& msg) {
  // This window derives from the shadow base and not from CRoomPopupWnd, so it has no
  // AskRoomToClose and posts its close message itself.
  if (msg.pSender && msg.pSender->GetName() == L"close_btn" && m_room &&
      IsWindow(m_room->GetHWND()))
    PostMessageW(m_room->GetHWND(), WM_CLOSE_OPEN_BOX_RESULT, 0, 0);
}

LRESULT COpenBoxResultWnd::ResponseDefaultKeyEvent(WPARAM wParam) {
  if (wParam == VK_ESCAPE) {
    if (m_room && IsWindow(m_room->GetHWND()))
      PostMessageW(m_room->GetHWND(), WM_CLOSE_OPEN_BOX_RESULT, 0, 0);
    return TRUE;
  }
  return CShadowWndBase::ResponseDefaultKeyEvent(wParam);
}

// --- notices -------------------------------------------------------------------

void CNoticeResWnd::SetMessage(const std::wstring& name, const std::wstring& message) {
  if (CControlUI* c = m_PaintManager.FindControl(L"labName")) {
    c->SetText(name.c_str());
    c->SetFixedWidth(MeasureTextWidth(name, 1, this));
  }
  if (CControlUI* c = m_PaintManager.FindControl(L"labMsgText")) {
    c->SetText(message.c_str());
    // The message can use another font than the name: the medal notice passes 1, the treasure-box
    // notice 2.
    c->SetFixedWidth(MeasureTextWidth(message, m_messageFont, this));
  }
}
