// The room's activity operations: lucky draw, red packet, treasure box,
// sign-in, the short notices and their arrangement, and the notice line.
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "UI/Activities/ActivityWnds.h"
#include "util/Log.h"

using namespace DuiLib;

namespace {

CLiveRoomCore& Core() { return CLiveRoomCore::Instance(); }

// The member is cleared before T::Dispose runs, so code reached during the disposal already finds
// the pop-up gone. Several Destroy functions, such as DestroyOpenBoxWnd, come here without testing
// the member, so Dispose is also called with null.
template <class T>
void DisposePopup(T*& popup) {
  T* p = popup;
  popup = nullptr;
  T::Dispose(p);
}

// The null and IsWindow tests let callers pass the handle of a pop-up that was never made or whose
// window has already gone; both count as not shown.
bool IsShown(HWND h) { return h && IsWindow(h) && IsWindowVisible(h); }

// Centres a pop-up over the room window, dy pixels lower.
void CenterOver(HWND popup, HWND room, int dy = 0) {
  if (!IsWindow(popup) || !IsWindow(room)) return;
  RECT rr{}, pr{};
  GetWindowRect(room, &rr);
  GetWindowRect(popup, &pr);
  const int w = pr.right - pr.left, h = pr.bottom - pr.top;
  // With a room from x = 100 to 1100 and a pop-up 356 wide, the centre is 600 and the left edge
  // 600 - 178 = 422.
  const int x = (rr.left + rr.right) / 2 - w / 2;
  const int y = (rr.top + rr.bottom) / 2 - h / 2 + dy;
  // SWP_NOSIZE makes Windows ignore the two zero sizes, and SWP_NOACTIVATE leaves the keyboard
  // with the window that has it.
  SetWindowPos(popup, HWND_NOTOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

// Moves a pop-up so that its centre is at (cx, cy) on the screen.
void CentreAt(HWND popup, int cx, int cy) {
  // Unlike CenterOver, this does not test the handle: PlaceSignInCalendar passes only windows that
  // IsShown has accepted. A new caller has to do the same.
  RECT pr{};
  GetWindowRect(popup, &pr);
  const int w = pr.right - pr.left, h = pr.bottom - pr.top;
  SetWindowPos(popup, HWND_NOTOPMOST, cx - w / 2, cy - h / 2, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

void ShowPopup(HWND h, bool show) {
  if (IsWindow(h)) ShowWindow(h, show ? SW_SHOWNOACTIVATE : SW_HIDE);
}

// A closed pop-up yields a null handle, so the arrays below can list every pop-up without tests:
// IsShown, CenterOver and ShowPopup all ignore null.
template <class T>
HWND HwndOf(T* popup) {
  return popup ? popup->GetHWND() : nullptr;
}

// A link the notice line may carry: a web address without anything that
// could end the kit's link markup or start another.
bool IsPlainWebLink(const std::wstring& link) {
  if (!IsWebAddress(link)) return false;
  for (wchar_t c : link)
    if (std::iswspace(c) || c == L'"' || c == L'\'' || c == L'{' || c == L'}' || c == L'<' ||
        c == L'>')
      return false;
  return true;
}

// While there is no main frame, this counts as nobody being signed in.
bool SignedIn() {
  IOrboMainFrame* mf = Core().MainFrame();
  return mf && mf->IsLoggedIn();
}

void AskLogin() { CLiveRoomCore::Instance().ShowLogin(5); }

// Nobody signed in: hides the pop-up that asked and asks for a login.
bool SignedInOrAsk(HWND popup) {
  // The pop-up is only hidden and its member stays set. A lucky draw or red packet window hidden
  // here is therefore shown again by the next ArrangePopups that finds the room visible.
  if (SignedIn()) return true;
  ShowPopup(popup, false);
  AskLogin();
  return false;
}

constexpr DWORD kNoticeStyle = WS_POPUP | WS_BORDER | WS_SYSMENU;

}  // namespace

// --- lucky draw ----------------------------------------------------------------

void CLiveRoomWnd::CreateLuckyDrawWnd(int remainTime, int joinState) {
  // Countdown and result exclude each other, so both go before a new countdown starts. This
  // happens ahead of the time check: a call with remainTime 0 closes what is open and creates
  // nothing.
  DestroyLuckyResultWnd();
  DestroyLuckyDrawWnd();
  if (remainTime <= 0) return;
  auto* wnd = WithWindow(new CLuckyDrawWnd(this, remainTime, joinState, IsHost()), GetHWND(), L"",
                         WS_POPUP);
  if (!wnd) return;
  m_popups.luckyDraw = wnd;
  LR_LOG(7) << " | 创建抢礼窗口，开始倒计时";
  // The create functions share this timer id. Setting a timer whose id is still pending restarts
  // it, so pop-ups made within 100 ms of each other lead to one tick after the last of them, not
  // one tick each.
  SetTimer(GetHWND(), TIMER_ARRANGE_POPUPS, 100, nullptr);
}

void CLiveRoomWnd::DestroyLuckyDrawWnd() {
  if (!m_popups.luckyDraw) return;
  LR_LOG(7) << " | 关闭抢礼窗口";
  DisposePopup(m_popups.luckyDraw);
}

bool CLiveRoomWnd::IsLuckyDrawWndVisible() { return IsShown(HwndOf(m_popups.luckyDraw)); }

// Code 0 switches the join control off and any other value switches it on. Without a countdown
// window the call does nothing.
void CLiveRoomWnd::SetLuckyJoinState(int code) {
  if (m_popups.luckyDraw) m_popups.luckyDraw->SetJoinEnabled(code != 0);
}

// True means only that the request was handed over, not that the join succeeded. False means
// nothing was sent, because nobody is signed in or no request method and session id could be had.
bool CLiveRoomWnd::OnJoinGrabGiftList() {
  if (!SignedInOrAsk(HwndOf(m_popups.luckyDraw))) return false;
  IOrboReqMethod* method = nullptr;
  std::string sid;
  if (!Core().TakeMethodAndSid("CLiveRoomWnd::OnJoinGrabGiftList", method, sid)) return false;
  method->JoinGrabGiftList(sid.c_str(), m_room->roomInfo.masterId, nullptr);
  return true;
}

void CLiveRoomWnd::CreateLuckyResultWnd() {
  DestroyLuckyResultWnd();
  DestroyLuckyDrawWnd();
  // The winners come from m_luckyResult, not from a parameter, so the caller must store the result
  // first. An empty list gives the 356 x 253 window and no balance request; one winner or more
  // gives 480 x 407 and a request for the balance.
  const int winners = static_cast<int>(m_luckyResult.result.size());
  SIZE size{356, 253};
  if (winners == 0) {
    LR_LOG(7) << " | 创建没人抢礼结果窗口！";
  } else {
    RequestMyBalance();
    LR_LOG(7) << " | 创建开奖结果窗口！";
    size = SIZE{480, 407};
  }
  auto* wnd =
      WithWindow(new CLuckyResultWnd(this), GetHWND(), L"", WS_POPUP, 0, 0, size.cx, size.cy);
  if (!wnd) return;
  m_popups.luckyResult = wnd;
  int index = 0;
  for (const LuckyDrawWinner& winner : m_luckyResult.result)
    wnd->SetWinner(index++, winner.nickName, winner.prizeName);
  wnd->SetResultCount(winners);
  SetTimer(GetHWND(), TIMER_ARRANGE_POPUPS, 100, nullptr);
}

void CLiveRoomWnd::DestroyLuckyResultWnd() {
  if (!m_popups.luckyResult) return;
  LR_LOG(7) << " | 关闭开奖结果窗口";
  DisposePopup(m_popups.luckyResult);
}

// --- red packet ----------------------------------------------------------------

void CLiveRoomWnd::OnSetGradRedPacketInfo(const RespRedpacketInfo& record) {
  // More than 30 seconds left is ignored altogether: a window already open stays as it is. With
  // hasJoin 0, a leaveTime of 12 opens a 12 second countdown, while 0 reaches
  // CreateGradRedPacketWnd, which closes the old windows and opens none.
  if (record.leaveTime > 30) return;
  LR_LOG(7) << " | status= " << record.hasJoin << ", remaintime= " << record.leaveTime;
  if (record.hasJoin != 0)
    DestroyGradRedPacketWnd();
  else
    CreateGradRedPacketWnd(record.leaveTime, 0);
}

void CLiveRoomWnd::CreateGradRedPacketWnd(int seconds, int grabbed) {
  // As with the lucky draw, countdown and result replace each other, and the closing comes before
  // the test of the seconds.
  DestroyRedPacketResultWnd();
  DestroyGradRedPacketWnd();
  if (seconds <= 0) return;
  auto* wnd = WithWindow(new CGrabRedPacketWnd(this, seconds, grabbed), GetHWND(), L"", WS_POPUP);
  if (!wnd) return;
  m_popups.grabRedPacket = wnd;
  LR_LOG(7) << " | 创建抢红包窗口，开始倒计时";
  SetTimer(GetHWND(), TIMER_ARRANGE_POPUPS, 100, nullptr);
}

void CLiveRoomWnd::DestroyGradRedPacketWnd() {
  if (!m_popups.grabRedPacket) return;
  LR_LOG(7) << " | 关抢闭红包窗口";
  DisposePopup(m_popups.grabRedPacket);
}

bool CLiveRoomWnd::IsGradRedPacketWndVisible() { return IsShown(HwndOf(m_popups.grabRedPacket)); }

void CLiveRoomWnd::SetRedPacketJoinState(int code) {
  if (m_popups.grabRedPacket) m_popups.grabRedPacket->SetJoinEnabled(code != 0);
}

bool CLiveRoomWnd::OnGradRedPacket() {
  if (!SignedInOrAsk(HwndOf(m_popups.grabRedPacket))) return false;
  IOrboReqMethod* method = nullptr;
  std::string sid;
  if (!Core().TakeMethodAndSid("CLiveRoomWnd::OnGradRedPacket", method, sid)) return false;
  method->GradRedpacket(sid.c_str(), m_lLiveRoomID, nullptr);
  return true;
}

void CLiveRoomWnd::CreateRedPacketResultWnd() {
  DestroyRedPacketResultWnd();
  DestroyGradRedPacketWnd();
  // This refers to the kept record, which the two Destroy calls above leave alone; they dispose of
  // windows only. OnRedPacketResultEvent must have filled the record before this runs.
  const auto& players = m_redPacketResult.redBagPlayersList;
  SIZE size{280, 192};
  if (players.empty()) {
    LR_LOG(7) << " | 创建没人抢红包结果窗口！";
  } else {
    LR_LOG(7) << " | 创建红包开奖结果窗口！";
    size = SIZE{318, 420};
  }
  auto* wnd =
      WithWindow(new CRedPacketResultWnd(this), GetHWND(), L"", WS_POPUP, 0, 0, size.cx, size.cy);
  if (!wnd) return;
  m_popups.redPacketResult = wnd;
  // The window gets its own copy of the list, so m_redPacketResult keeps its players.
  if (!players.empty()) wnd->SetPlayers(std::list<RedPacketPlayer>(players));
  wnd->SetTotal(m_redPacketResult.totalCount);
  SetTimer(GetHWND(), TIMER_ARRANGE_POPUPS, 100, nullptr);
}

void CLiveRoomWnd::DestroyRedPacketResultWnd() {
  if (!m_popups.redPacketResult) return;
  LR_LOG(7) << " | 关闭红包结果窗口";
  DisposePopup(m_popups.redPacketResult);
}

// --- treasure box --------------------------------------------------------------

void CLiveRoomWnd::SetBoxButton(bool openedLook, const std::wstring& tooltip) {
  CControlUI* box = m_PaintManager.FindControl(L"btnopenbox");
  // If the skin has no such button, the picture and the tooltip are both skipped.
  if (!box) return;
  const wchar_t* pic = openedLook ? L"LiveRoomWnd\\openbox1.png" : L"LiveRoomWnd\\openbox2.png";
  // The picture keeps its own size at the button's left, beside the text.
  wchar_t buf[128];
  // Each state's picture is a 41 pixel wide slice of one image: 1 to 42 for normal and pushed, 41
  // to 82 for hot. The longest string built here has 68 characters, so 128 is enough; a longer
  // file path has to fit as well.
  std::swprintf(buf, 128, L"file='%ls' source='1,0,42,40' dest='0,0,41,40'", pic);
  box->SetAttribute(L"normalimage", buf);
  box->SetAttribute(L"pushedimage", buf);
  std::swprintf(buf, 128, L"file='%ls' source='41,0,82,40' dest='0,0,41,40'", pic);
  box->SetAttribute(L"hotimage", buf);
  box->SetToolTip(tooltip.c_str());
}

void CLiveRoomWnd::OnTreasureBoxStatus(const RespTreasureBoxStatus& record, bool init) {
  // Kept in a member because OnOpenBoxResult needs the time for its tooltip, and the prize it
  // receives does not carry one.
  m_boxNextTime = record.nextTime;
  CControlUI* button = m_PaintManager.FindControl(L"btnopenbox");
  if (record.status == 0) {
    SetBoxButton(false, L"下次：" + m_boxNextTime);
    if (button) button->SetEnabled(false);
    return;
  }
  if (button) button->SetEnabled(true);
  // Without a login the three box flags are not looked at: all boxes are offered, and OnOpenBox
  // asks for the login once one is chosen.
  if (!SignedIn()) {
    SetBoxButton(false, L"立刻开启");
    CreateOpenBoxWnd(true, true, true);
    return;
  }
  const bool gold = record.box[0] != 0, silver = record.box[1] != 0, copper = record.box[2] != 0;
  // The button says "open now" only while all three flags are set. With flags 1, 0, 1 it gets the
  // opened look and the next time, and the window, with silver false, opens only when init is
  // false.
  if (gold && silver && copper) {
    SetBoxButton(false, L"立刻开启");
    CreateOpenBoxWnd(true, true, true);
    return;
  }
  SetBoxButton(true, L"本次已开启，下次：" + m_boxNextTime);
  if (!init) CreateOpenBoxWnd(gold, silver, copper);
}

void CLiveRoomWnd::CreateOpenBoxWnd(bool gold, bool silver, bool copper) {
  // An open window is kept together with the flags it was made with. A caller that needs fresh
  // flags must destroy it first, as OnTreasureBoxEvent does.
  if (m_popups.openBox) return;
  auto* wnd = WithWindow(new COpenBoxWnd(this, gold, silver, copper), GetHWND(), L"", kNoticeStyle);
  if (!wnd) return;
  m_popups.openBox = wnd;
  CenterOver(wnd->GetHWND(), GetHWND());
  // Its reply may come while the person types in the chat: the keys stay
  // there.
  ::ShowWindow(wnd->GetHWND(), SW_SHOWNOACTIVATE);
}

void CLiveRoomWnd::DestroyOpenBoxWnd() { DisposePopup(m_popups.openBox); }

bool CLiveRoomWnd::OnOpenBox(int box) {
  if (!SignedInOrAsk(HwndOf(m_popups.openBox))) return false;
  // Boxes are numbered from 1, the array from 0: box 2 reads m_boxes[1]. The range test keeps
  // other numbers from reading outside the array.
  const int price = box >= 1 && box <= 3 ? m_boxes[box - 1].price : 0;
  // A click made while a box with this caption is open must not put a second question on top of
  // it.
  if (CLiveRoomCore::IsBoxOpen(L"提示")) return false;
  wchar_t text[128];
  std::swprintf(text, 128, L"是否要花费%d晶币打开宝箱？", price);
  // Taken before the modal loop. If the room is re-entered while the question is open, m_session
  // has moved on, say from 7 to 8, and StillIn(7) fails. That also ties m_lLiveRoomID, read only
  // afterwards, to the room in which the question was asked.
  const uintptr_t mark = Mark();
  const int answer = Core().ShowBox(GetHWND(), 1, L"提示", text, nullptr, L"确定", L"取消");
  // The room may have been left, changed or entered again inside the loop.
  if (!StillIn(mark) || answer != 1) return false;
  IOrboReqMethod* method = nullptr;
  std::string sid;
  if (!Core().TakeMethodAndSid("CLiveRoomWnd::OnOpenBox", method, sid)) return false;
  method->OpenTreasureBox(sid.c_str(), box, m_lLiveRoomID, nullptr);
  return true;
}

void CLiveRoomWnd::OnOpenBoxResult(const std::wstring& prize) {
  RequestMyBalance();
  DestroyOpenBoxWnd();
  SetBoxButton(true, L"本次已开启，下次：" + m_boxNextTime);
  // An empty prize means nothing was won. ShowBox waits for the answer, and nothing of the window
  // is used after it returns; code added behind it would need the StillIn check that OnOpenBox
  // makes.
  if (prize.empty())
    Core().ShowBox(GetHWND(), 2, L"开宝箱失败", L"很遗憾你没有中奖。", nullptr, L"确定", nullptr);
  else
    CreateOpenBoxResultWnd(prize);
}

bool CLiveRoomWnd::CreateOpenBoxResultWnd(const std::wstring& prize) {
  DestroyOpenBoxWnd();
  DestroyOpenBoxResultWnd();
  auto* wnd = WithWindow(new COpenBoxResultWnd(this, prize), GetHWND(), L"", WS_POPUP);
  if (!wnd) return false;
  m_popups.openBoxResult = wnd;
  LR_LOG(7) << " | 创建开宝箱结果窗口！";
  SetTimer(GetHWND(), TIMER_ARRANGE_POPUPS, 100, nullptr);
  return true;
}

void CLiveRoomWnd::DestroyOpenBoxResultWnd() { DisposePopup(m_popups.openBoxResult); }

// --- notices and sign-in -------------------------------------------------------

void CLiveRoomWnd::CreateOpenBoxResWnd(const TreasureBoxLuckyInfo& record) {
  // A notice already showing wins over the new one. The event handlers destroy the old notice
  // before calling, which is how the latest message gets through; the medal and sign-in award
  // notices work the same way.
  if (m_popups.openBoxNotice) return;
  auto* wnd = WithWindow(new COpenBoxResWnd(this), GetHWND(), L"", kNoticeStyle);
  if (!wnd) return;
  m_popups.openBoxNotice = wnd;
  wnd->SetMessage(record.nickName, record.msgText);
  SetTimer(GetHWND(), TIMER_ARRANGE_POPUPS, 100, nullptr);
}

void CLiveRoomWnd::DestroyOpenBoxResWnd() { DisposePopup(m_popups.openBoxNotice); }

void CLiveRoomWnd::CreateGainMedalResWnd(const GainMedalInfo& record) {
  if (m_popups.medalNotice) return;
  auto* wnd = WithWindow(new CGainMedalResWnd(this), GetHWND(), L"", kNoticeStyle);
  if (!wnd) return;
  m_popups.medalNotice = wnd;
  wnd->SetMessage(record.userName, record.msg);
  SetTimer(GetHWND(), TIMER_ARRANGE_POPUPS, 100, nullptr);
}

void CLiveRoomWnd::DestroyGainMedalResWnd() { DisposePopup(m_popups.medalNotice); }

void CLiveRoomWnd::CreateSignInResWnd(const SigninAwardInfo& record) {
  if (m_popups.signInAward) return;
  m_popups.signInAward = Makers().signInAward(this);
  // The maker may return null, as it can be replaced through Makers(); then there is no text to
  // set and no arrangement to ask for.
  if (!m_popups.signInAward) return;
  m_popups.signInAward->SetSignInResult(record.name, record.coin, record.rank);
  SetTimer(GetHWND(), TIMER_ARRANGE_POPUPS, 100, nullptr);
}

// The two sign-in pop-ups are slots freed with delete through DeleteSlot, whereas the activity
// windows go through their class's Dispose.
void CLiveRoomWnd::DestroySignInResWnd() { DeleteSlot(m_popups.signInAward); }

void CLiveRoomWnd::OnSigninInfo(const RespSigninInfo& record) {
  // A copy is kept because the calendar is handed a pointer to this record, not to the argument,
  // and KeptSignin returns it later.
  m_signin.reset(new RespSigninInfo(record));
  // Without this, CreateSignInWnd would find a calendar open, return false and leave the old data
  // on screen.
  DeleteSlot(m_popups.signIn);
  CreateSignInWnd();
}

bool CLiveRoomWnd::CreateSignInWnd() {
  if (m_popups.signIn) return false;
  // The record pointer is null when no sign-in reply has been kept yet.
  m_popups.signIn = Makers().signIn(this, m_signin.get());
  if (!m_popups.signIn) return false;
  const HWND h = m_popups.signIn->GetHWND();
  CenterOver(h, GetHWND());
  // The sign-in reply comes by itself, often while the person types in the
  // chat: the calendar shows without taking the keyboard, or the typed
  // characters would land in it and be lost.
  if (IsWindow(h)) ::ShowWindow(h, SW_SHOWNOACTIVATE);
  // This has to follow the showing: PlaceSignInCalendar returns at once for a calendar that is not
  // visible.
  PlaceSignInCalendar();
  return true;
}

// The calendar and the activity windows in the middle of the room (lucky
// draw, red packet, box result) are each centred over the room, so one would
// hide the other: while both show they are put side by side, the pair
// centred, or one above the other, where the room has room for that; else
// both stay centred. Done again on each arrangement, so that both keep
// their place over the room as it is moved, maximised or restored.
void CLiveRoomWnd::PlaceSignInCalendar() {
  const HWND room = GetHWND();
  const HWND calendar = m_popups.signIn ? m_popups.signIn->GetHWND() : nullptr;
  if (!IsShown(calendar) || !IsWindow(room)) return;
  // Centring comes first because it is the fallback, and because the calendar may still stand
  // beside a window that has since closed.
  CenterOver(calendar, room);
  const HWND middle[] = {HwndOf(m_popups.grabRedPacket), HwndOf(m_popups.redPacketResult),
                         HwndOf(m_popups.luckyDraw), HwndOf(m_popups.luckyResult),
                         HwndOf(m_popups.openBoxResult)};
  int mw = 0, mh = 0;  // what the shown ones cover together, all centred
  for (HWND h : middle) {
    if (!IsShown(h)) continue;
    RECT r{};
    GetWindowRect(h, &r);
    // Windows sharing one centre cover the largest width and the largest height among them: 356 x
    // 253 with 280 x 192 gives 356 x 253.
    mw = std::max<int>(mw, r.right - r.left);
    mh = std::max<int>(mh, r.bottom - r.top);
  }
  if (mw == 0) return;
  RECT rr{}, cr{};
  GetWindowRect(room, &rr);
  GetWindowRect(calendar, &cr);
  const int cw = cr.right - cr.left, ch = cr.bottom - cr.top;
  const int cx = (rr.left + rr.right) / 2, cy = (rr.top + rr.bottom) / 2;
  constexpr int kGap = 16;  // leaves the calendar's shadow clear
  POINT calendarAt{}, middleAt{};
  // Take a room from x = 0 to 1200, a calendar 400 wide and a window 480 wide. The pair needs 896,
  // so left is 600 - 448 = 152. The centres are 352 and 808: the calendar covers 152 to 552, the
  // window 568 to 1048, with the 16 pixel gap between.
  if (cw + kGap + mw <= rr.right - rr.left) {
    const int left = cx - (cw + kGap + mw) / 2;
    calendarAt = POINT{left + cw / 2, cy};
    middleAt = POINT{left + cw + kGap + mw / 2, cy};
  } else if (ch + kGap + mh <= rr.bottom - rr.top) {
    const int top = cy - (ch + kGap + mh) / 2;
    calendarAt = POINT{cx, top + ch / 2};
    middleAt = POINT{cx, top + ch + kGap + mh / 2};
  } else {
    return;
  }
  CentreAt(calendar, calendarAt.x, calendarAt.y);
  for (HWND h : middle)
    if (IsShown(h)) CentreAt(h, middleAt.x, middleAt.y);
}

// --- arrangement ---------------------------------------------------------------

void CLiveRoomWnd::ArrangePopups() {
  const HWND room = GetHWND();
  IOrboMainFrame* mf = Core().MainFrame();
  const bool minimised = mf && IsIconic(mf->GetHWND());
  const HWND centred[] = {HwndOf(m_popups.grabRedPacket), HwndOf(m_popups.redPacketResult),
                          HwndOf(m_popups.luckyDraw), HwndOf(m_popups.luckyResult)};
  const HWND notices[] = {HwndOf(m_popups.signInAward), HwndOf(m_popups.openBoxNotice),
                          HwndOf(m_popups.medalNotice)};
  // A minimised main frame needs its own test, since minimising does not clear the visible style
  // that IsWindowVisible looks at. The pop-ups are hidden, not destroyed, so a later arrangement
  // brings them back.
  if (minimised || !IsWindowVisible(room)) {
    for (HWND h : centred) ShowPopup(h, false);
    for (HWND h : notices) ShowPopup(h, false);
    return;
  }
  for (HWND h : centred) {
    CenterOver(h, room);
    ShowPopup(h, true);
  }
  if (m_popups.openBoxResult) {
    CenterOver(m_popups.openBoxResult->GetHWND(), room);
    m_popups.openBoxResult->ShowWindow(true, false);
  }
  for (HWND h : notices) {
    // Notices sit 190 pixels below the centre. With the room's centre at y = 500, a notice 100
    // high has its top at 500 - 50 + 190 = 640.
    CenterOver(h, room, 190);
    ShowPopup(h, true);
  }
  // Must come last: the loops above have just centred the activity windows again, which undoes any
  // side-by-side placing.
  PlaceSignInCalendar();
}

void CLiveRoomWnd::ShowActivityPopups(bool show) {
  const HWND room = GetHWND();
  const HWND withRoom[] = {HwndOf(m_popups.luckyDraw),     HwndOf(m_popups.luckyResult),
                           HwndOf(m_popups.grabRedPacket), HwndOf(m_popups.redPacketResult),
                           HwndOf(m_popups.signInAward),   HwndOf(m_popups.openBoxNotice),
                           HwndOf(m_popups.medalNotice),   HwndOf(m_popups.openBox),
                           HwndOf(m_popups.openBoxResult)};
  for (HWND h : withRoom) {
    // Moved before it is shown, so that it does not appear at its old place first.
    if (show) CenterOver(h, room);
    ShowPopup(h, show);
  }
  // The calendar and the short notices end with the hiding. The draw, red packet and box windows
  // keep their objects and return with the next call that shows them.
  if (!show) {
    DeleteSlot(m_popups.signIn);
    DestroySignInResWnd();
    DestroyOpenBoxResWnd();
    DestroyGainMedalResWnd();
  }
}

void CLiveRoomWnd::DestroyActivityPopups() {
  // Waits and closings of the room left behind must not act on the next one.
  if (IsWindow(GetHWND())) {
    for (UINT_PTR id :
         {WM_TIMER_LUCKY_DRAW_WINDDOW, WM_TIMER_RED_PACKET_WINDDOW, TIMER_ARRANGE_POPUPS,
          TIMER_CLOSE_SIGNIN_AWARD, TIMER_CLOSE_BOX_NOTICE, TIMER_CLOSE_MEDAL_NOTICE})
      KillTimer(GetHWND(), id);
  }
  DestroyLuckyDrawWnd();
  DestroyLuckyResultWnd();
  DestroyGradRedPacketWnd();
  DestroyRedPacketResultWnd();
  DeleteSlot(m_popups.signIn);
  DestroySignInResWnd();
  DestroyOpenBoxWnd();
  DestroyOpenBoxResultWnd();
  DestroyOpenBoxResWnd();
  DestroyGainMedalResWnd();
  // The result windows are built from these records, so clearing them keeps the winners of the
  // room left behind out of the next one.
  m_luckyResult = LuckyDrawResultInfo();
  m_redPacketResult = RedPacketResultInfo();
}

// --- notice line, children made once, pictures --------------------------------

void CLiveRoomWnd::SetRoomNotice(const std::wstring& text, const std::wstring& link) {
  // Copies first: the arguments may be the room record's own fields.
  const std::wstring t = text.substr(0, 2047);
  // The limits leave one element for the closing zero: 511 characters and a zero at index 511, and
  // likewise 2047 for the text.
  const std::wstring l = link.substr(0, 511);
  auto& info = m_room->roomInfo;
  // wcsncpy writes no terminator when the source fills the whole count, which a text cut to 2047
  // characters does; the next line sets it.
  std::wcsncpy(info.text, t.c_str(), 2047);
  info.text[2047] = 0;
  std::wcsncpy(info.link, l.c_str(), 511);
  info.link[511] = 0;
  // The text is the host's: it goes into the markup escaped, and the link
  // only when it is a plain web address.
  const std::wstring shown = CRenderEngine::EscapeMarkup(t.c_str()).str();
  std::wstring line;
  // The literal with "(null)" needs its own test, because parentheses are not among the characters
  // IsPlainWebLink rejects. Without a usable link the notice still appears, as plain text.
  if (!l.empty() && l != L"http://(null)" && IsPlainWebLink(l))
    line = L"公告：<a " + l + L">" + shown + L"</a>";
  else
    line = L"公告：" + shown;
  if (CControlUI* c = m_PaintManager.FindControl(L"notice_txt")) c->SetText(line.c_str());
}

void CLiveRoomWnd::OnLink(TNotifyUI& msg) {
  // The cast gives null for a sender that is not a text control, and the click is then ignored.
  // The link is tested again because it is read from whichever control was clicked, not only from
  // the line SetRoomNotice wrote.
  auto* text = dynamic_cast<CTextUI*>(msg.pSender);
  CDuiString* link = text ? text->GetLinkContent(static_cast<int>(msg.wParam)) : nullptr;
  // Only web addresses go to the browser.
  if (!link || !IsPlainWebLink(link->str())) return;
  if (IOrboMainFrame* mf = Core().MainFrame()) mf->OpenUrl(link->GetData(), false);
}

bool CLiveRoomWnd::CreateBroadCastWnd() {
  // False has two meanings: the window already exists, or its creation failed. Callers who need to
  // tell them apart have to look at Broadcast().
  if (m_pBroadcast) return false;
  m_pBroadcast = Makers().broadcast(this, GetHWND());
  return m_pBroadcast != nullptr;
}

bool CLiveRoomWnd::CreateUserListLogic() {
  if (m_pUserList) return false;
  m_pUserList = Makers().userList(this);
  if (CControlUI* c = m_PaintManager.FindControl(L"UserList")) {
    // Removing the delegate before adding it keeps a single subscription when this runs again
    // after a failed creation; otherwise each size change would call the handler twice.
    c->OnSize -= MakeDelegate(this, &CLiveRoomWnd::OnUserListSize);
    c->OnSize += MakeDelegate(this, &CLiveRoomWnd::OnUserListSize);
  }
  return m_pUserList != nullptr;
}

bool CLiveRoomWnd::OnUserListSize(void*) {
  // Size changes come in bursts while a window is dragged. Each one restarts the 100 ms, so the
  // timer fires only once the sizing pauses.
  SetTimer(GetHWND(), TIMER_USERLIST_LAYOUT, 100, nullptr);
  return true;
}

void CLiveRoomWnd::OnPresentShowPictureReady(const std::wstring& path, uintptr_t pictureId) {
  if (PresentShow()) PresentShow()->OnPictureReady(path, pictureId);
}

// The activities' chat events (dispatched by OnChatEvent).
void CLiveRoomWnd::OnLuckyDrawEvent(const LuckyDrawInfo& r) {
  if (r.status == 1) CreateLuckyDrawWnd(r.remainTime, 0);
}

void CLiveRoomWnd::OnLuckyDrawResultEvent(const LuckyDrawResultInfo& r) {
  // Stored before the choice below, since CreateLuckyResultWnd reads the member, whether now or
  // later.
  m_luckyResult = r;
  // Creating the result destroys the countdown, so while that is still visible a 500 ms timer is
  // set instead. A countdown that exists but is hidden causes no delay.
  if (IsLuckyDrawWndVisible()) {
    LR_LOG(7) << " | SYS_LUCKY_DRAW_RESULT 倒计时窗口还存在！设置time";
    SetTimer(GetHWND(), WM_TIMER_LUCKY_DRAW_WINDDOW, 500, nullptr);
  } else {
    LR_LOG(7) << " | SYS_LUCKY_DRAW_RESULT 创建开奖结果窗口！";
    CreateLuckyResultWnd();
  }
}

void CLiveRoomWnd::OnGrabRedPacketEvent() {
  // The event's own seconds are not used: a packet always runs 15 s.
  CreateGradRedPacketWnd(15, 0);
}

void CLiveRoomWnd::OnRedPacketResultEvent(const RedPacketResultInfo& r) {
  // Same order as for the lucky draw: keep the result first, then either wait for the visible
  // countdown or build the window now. DestroyActivityPopups kills the waiting timer when the room
  // goes.
  m_redPacketResult = r;
  if (IsGradRedPacketWndVisible()) {
    LR_LOG(7) << " | SYS_RED_PACKET_RESULT 倒计时窗口还存在！设置time";
    SetTimer(GetHWND(), WM_TIMER_RED_PACKET_WINDDOW, 500, nullptr);
  } else {
    LR_LOG(7) << " | SYS_RED_PACKET_RESULT 创建开奖结果窗口！";
    CreateRedPacketResultWnd();
  }
}

void CLiveRoomWnd::OnTreasureBoxEvent(const TreasureBoxInfo& r) {
  const bool visible = IsWindowVisible(GetHWND()) != FALSE;
  // Needed before the creation below, which does nothing while a box window exists. It also closes
  // the window when the new status is not 1.
  DestroyOpenBoxWnd();
  SetBoxButton(false, r.status == 1 ? std::wstring(L"立刻开启") : L"下次：" + r.nextTime);
  if (CControlUI* box = m_PaintManager.FindControl(L"btnopenbox")) box->SetEnabled(r.status == 1);
  // In a hidden or minimised room the button still changes, but no window opens.
  if (r.status == 1 && !MainFrameMinimised() && visible) CreateOpenBoxWnd(true, true, true);
}

void CLiveRoomWnd::OnTreasureBoxLuckyEvent(const TreasureBoxLuckyInfo& r) {
  const bool visible = IsWindowVisible(GetHWND()) != FALSE;
  if (r.msgType == 2 && !r.msgText.empty() && visible) {
    DestroyOpenBoxResWnd();
    CreateOpenBoxResWnd(r);
    // A second notice within the 3 seconds restarts this timer, so the newer one gets its full
    // time.
    SetTimer(GetHWND(), TIMER_CLOSE_BOX_NOTICE, 3000, nullptr);
  }
}

void CLiveRoomWnd::OnSignInCountEvent(uint32_t count) {
  // A count of 0 leaves the button's present text alone.
  if (count > 0)
    if (CControlUI* sign = m_PaintManager.FindControl(L"btnsigin"))
      sign->SetText(std::to_wstring(count).c_str());
}

void CLiveRoomWnd::OnSignInStatusEvent(const SigninStatusInfo& r) {
  if (!r.status) return;
  SetSignInImages(true);
  // The calendar is not built here: it needs the full sign-in record, which this event lacks and
  // OnSigninInfo receives.
  if (IOrboReqMethod* m = Core().ReqMethod()) m->QuerySigninInfo(Core().Sid().c_str(), nullptr);
}

void CLiveRoomWnd::OnSignInAwardEvent(const SigninAwardInfo& r) {
  // An award that arrives while the room is hidden is dropped, not kept for later; medals are
  // treated alike.
  if (!IsWindowVisible(GetHWND())) return;
  DestroySignInResWnd();
  CreateSignInResWnd(r);
  SetTimer(GetHWND(), TIMER_CLOSE_SIGNIN_AWARD, 3000, nullptr);
}

void CLiveRoomWnd::OnGainMedalEvent(const GainMedalInfo& r) {
  if (!IsWindowVisible(GetHWND())) return;
  DestroyGainMedalResWnd();
  CreateGainMedalResWnd(r);
  SetTimer(GetHWND(), TIMER_CLOSE_MEDAL_NOTICE, 3000, nullptr);
}
