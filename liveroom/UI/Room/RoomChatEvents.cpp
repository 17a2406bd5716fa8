// The room window's chat listener and its room messages: chat events copied
// on the chat thread and handled on the UI thread, timers, and the messages
// of the child windows.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "GiftAnimation.h"
#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "ChatTextCap.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "util/Log.h"
#include "util/StringEncoding.h"
#include "win32/quitfirst.h"

using namespace DuiLib;

namespace {

CLiveRoomCore& Core() { return CLiveRoomCore::Instance(); }

// Takes the next message the filter admits. A quit taken on the way belongs
// to the loop that ends the program: it is posted again, ahead of what
// waits, and ends this loop.
bool TakeMessage(MSG* m, HWND hwnd, UINT lo, UINT hi) {
  // PeekMessageW hands out WM_QUIT whatever range the filter names, so even a narrow drain loop
  // can pull the program's quit off the queue.
  if (!PeekMessageW(m, hwnd, lo, hi, PM_REMOVE)) return false;
  if (m->message != WM_QUIT) return true;
  // wParam of WM_QUIT is the exit code. It is passed on so that the outer loop ends with the code
  // first given.
  win32::PostQuitFirst(win32::CurrentThreadId(), static_cast<int>(m->wParam));
  return false;
}

// Types posted with a copy of their record: (type, record, copy in wParam).
#define ROOM_CHAT_COPIES(X)                                     \
  X(USER_LIST, UserListInfo, false)                             \
  X(ERROR_MSG, ErrorMsgInfo, false)                             \
  X(USER_ENTER, UserEnterInfo, false)                           \
  X(USER_LEAVE, UserLeaveInfo, false)                           \
  X(SYS_PRESENT, PresentInfo, false)                            \
  X(SYS_BROADCAST, BroadcastInfo, false)                        \
  X(SYS_ROOM_NOTICE, RoomNoticeInfo, false)                     \
  X(SYS_LIVE_START, LiveStartInfo, true)                        \
  X(SYS_LIVE_STOP, LiveStopInfo, true)                          \
  X(SYS_ROOM_ADMIN, RoomAdminInfo, false)                       \
  X(SYS_LUCKY_PRESENT_WIN, std::vector<LuckyPresentWin>, false) \
  X(SYS_OFFLINE_VIDEO, OfflineVideoInfo, false)                 \
  X(SYS_TURN_PUBLIC_CHAT, TurnPublicChatInfo, false)            \
  X(SYS_TURN_MIC, TurnMicInfo, false)                           \
  X(SYS_MOVE_VIEWER, MoveViewerInfo, false)                     \
  X(RAW_MSG, RawMsgInfo, false)                                 \
  X(SYS_USER_RENAME, UserRenameInfo, false)                     \
  X(SYS_LUCKY_DRAW, LuckyDrawInfo, false)                       \
  X(SYS_MASTER_EXP, MasterExpInfo, false)                       \
  X(SYS_LUCKY_DRAW_RESULT, LuckyDrawResultInfo, false)          \
  X(SYS_SIGNIN_STATUS, SigninStatusInfo, false)                 \
  X(SYS_SIGNIN_AWARD_GIVE, SigninAwardInfo, false)              \
  X(SYS_MY_GIFTS_NUMBER, MyGiftsNumberInfo, false)              \
  X(SYS_MY_GIFTS_ADD, MyGiftsAddInfo, false)                    \
  X(SYS_RED_PACKET_RESULT, RedPacketResultInfo, false)          \
  X(SYS_OPEN_TREASURE_BOX, TreasureBoxInfo, false)              \
  X(SYS_OPEN_TREASURE_BOX_LUCKY, TreasureBoxLuckyInfo, false)   \
  X(SYS_USER_MEDAL_UPDATE, UserMedalUpdateInfo, false)          \
  X(SYS_GAIN_MEDAL, GainMedalInfo, false)

// What a copy holds, for the hand-off's byte bound: the raw feed of the chat
// page carries whole frame bodies, the other records are small.
template <class T>
size_t CopyBytes(const T&) {
  // Counts the record itself, not heap blocks owned by its strings or vectors. A type whose heap
  // payload should weigh on the bound needs its own specialisation, as RawMsgInfo has below.
  return sizeof(T);
}
template <>
size_t CopyBytes<RawMsgInfo>(const RawMsgInfo& raw) {
  // A frame body of 5000 bytes counts as sizeof(RawMsgInfo) + 5000.
  return sizeof(RawMsgInfo) + raw.text.size();
}

// Percent-encodes a value for a query string.
std::string UrlEncode(const std::string& in) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned because isalnum is undefined for negative values, which the
  // bytes of UTF-8 text would be in a signed char.
  for (unsigned char c : in) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low half: '+' is 0x2B, giving 2 and 11, hence "%2B".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// --- the listener (chat thread) ----------------------------------------------

bool CLiveRoomWnd::HandOff(UINT msg, WPARAM wParam, LPARAM lParam, size_t bytes,
                           CChatHandOff::Kind kind) {
  // The item carries bare numbers. Where wParam or lParam is really a pointer, it is a heap copy
  // that OnRoomMessage frees once the item has been taken and handled.
  CChatHandOff::Item item;
  item.msg = msg;
  item.wParam = wParam;
  item.lParam = lParam;
  item.bytes = bytes;
  return m_handOff.Push(item, kind);
}

// Runs on the chat thread, so it touches no window or control: data is read only during this call,
// and what the UI thread needs travels as a copy or as a plain number. The result is true for
// every type, the ignored ones included.
bool CLiveRoomWnd::OnChatRoomMsg(MESSAGE_TYPE type, void* data) {
  // OnRoomMessage subtracts WM_USER again to get the type back, so both sides must use the same
  // offset.
  const UINT msg = WM_USER + type;
  // Counts: only the newest one waiting matters.
  const auto latest = CChatHandOff::Kind::en_Latest;
  switch (type) {
// Expands to one case per row of the table. release() gives up ownership, and the bare pointer
// then travels in wParam or lParam as the third column says. OnChatEvent and FreeChatCopy must
// look in the same parameter, otherwise the record is misread or leaks. Null data posts nothing,
// so the handlers can dereference their record without a test.
#define X(t, T, inW)                                                          \
  case t:                                                                     \
    if (data) {                                                               \
      T* copy = chattext::CappedCopy<T>(data).release();                      \
      HandOff(msg, inW ? reinterpret_cast<WPARAM>(copy) : 0,                  \
              inW ? 0 : reinterpret_cast<LPARAM>(copy), CopyBytes<T>(*copy)); \
    }                                                                         \
    break;
    ROOM_CHAT_COPIES(X)
#undef X
    case SYS_LIVE_FAIL:
    case SYS_LIVE_BREAK:
      HandOff(msg, 0, 0, 0);
      break;
    case USER_COUNT:
      // The number itself is put into wParam, so there is no record to free, and a newer count can
      // stand in for one still waiting.
      if (data) HandOff(msg, static_cast<WPARAM>(*static_cast<const int*>(data)), 0, 0, latest);
      break;
    case GUEST_COUNT:
      // A negative count is dropped here, so the number shown last stays.
      if (data && *static_cast<const int*>(data) >= 0)
        HandOff(msg, static_cast<WPARAM>(*static_cast<const int*>(data)), 0, 0, latest);
      break;
    case SYS_SIGNIN_UPDATE_USER_COUNT:
      // The 64-bit count is tested for a negative value before it is narrowed. Only its low 32
      // bits travel, which is also how OnChatEvent reads it.
      if (data && *static_cast<const int64_t*>(data) >= 0)
        HandOff(msg, static_cast<WPARAM>(static_cast<uint32_t>(*static_cast<const int64_t*>(data))),
                0, 0, latest);
      break;
    case SYS_GRAD_RED_PACKET:
      if (data) HandOff(msg, static_cast<WPARAM>(*static_cast<const int*>(data)), 0, 0);
      break;
    case CHATROOM_FAILED:
      // The reason code travels in lParam, unlike the counts, and OnChatEvent reads it there as a
      // number, not as a pointer.
      if (data) HandOff(msg, 0, static_cast<LPARAM>(*static_cast<const int*>(data)), 0);
      break;
    case USER_OPERATE: {
      const UserOperateInfo* op = static_cast<const UserOperateInfo*>(data);
      // Only action 0 aimed at the user's own id matters to this window. The id is read with
      // load() from a member of its own because this is the chat thread, while m_room is used by
      // the UI thread's handlers.
      if (op && op->action == 0 && op->toMasterId == m_ownUserId.load())
        HandOff(WM_KICKED_OUT, 0, 0, 0);
      break;
    }
    default:  // handled by other listeners, or by nobody
      break;
  }
  return true;
}

// The counterpart of the copying in OnChatRoomMsg. It is built from the same table, so a new row
// gets its delete with the right type at once. Types outside the table carry plain numbers and
// fall to the default, where nothing is deleted.
void CLiveRoomWnd::FreeChatCopy(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Keeps the subtraction below from turning an unrelated message into a chat type, whose
  // parameter would then be deleted as a record.
  if (msg < WM_USER || msg > WM_USER + SYS_GAIN_MEDAL) return;
  switch (static_cast<MESSAGE_TYPE>(msg - WM_USER)) {
#define X(t, T, inW)                                                   \
  case t:                                                              \
    delete reinterpret_cast<T*>(inW ? static_cast<uintptr_t>(wParam)   \
                                    : static_cast<uintptr_t>(lParam)); \
    break;
    ROOM_CHAT_COPIES(X)
#undef X
    default:
      break;
  }
}

// Copies still queued belong to the room being left.
void CLiveRoomWnd::DrainChatCopies() {
  m_handOff.Close();
  // PeekMessageW with a null handle would take messages of all the thread's windows, so the
  // draining goes ahead only with a live window.
  if (!IsWindow(GetHWND())) return;
  MSG m;
  while (TakeMessage(&m, GetHWND(), WM_USER, WM_USER + SYS_GAIN_MEDAL))
    FreeChatCopy(m.message, m.wParam, m.lParam);
  // Kick messages carry no record and are simply dropped. Left in the queue, one meant for the old
  // room could throw the user out of the next one.
  while (TakeMessage(&m, GetHWND(), WM_KICKED_OUT, WM_KICKED_OUT)) {}
  // A wake-up holds no item itself: OnChatHandOffWake fetches the items from m_handOff.
  while (TakeMessage(&m, GetHWND(), WM_CHAT_HANDOFF, WM_CHAT_HANDOFF)) {}
  // So are the chat page's calls.
  while (TakeMessage(&m, GetHWND(), WM_WEB_INSERUSERINFO, WM_WEB_NEWWINDOW))
    FreeWebCopy(m.message, m.wParam);
}

// --- the UI thread -----------------------------------------------------------

void CLiveRoomWnd::GoBackWithBox(const wchar_t* caption, const wchar_t* text,
                                 const wchar_t* text2) {
  // The box runs its own message loop, during which the user may leave the room or enter another.
  // The mark is taken before it and compared afterwards, so that an old box does not send the user
  // back to the hall from a different room.
  const uintptr_t mark = Mark();
  Core().ShowBox(GetHWND(), 2, caption, text, text2, L"确认", nullptr);
  if (StillIn(mark)) Core().BackToHall();
}

void CLiveRoomWnd::SetSignInImages(bool signedIn) {
  // The skin may lack the button, in which case nothing is changed.
  CControlUI* sign = m_PaintManager.FindControl(L"btnsigin");
  if (!sign) return;
  const wchar_t* pic = signedIn ? L"LiveRoomWnd\\sigin2.png" : L"LiveRoomWnd\\sigin.png";
  // The longest text built here, with sigin2.png and the last source rectangle, has 50 characters,
  // so 128 leaves ample room. A longer picture path must still fit.
  wchar_t buf[128];
  // Each picture file holds three button states side by side, each 43 wide and 40 high: normal at
  // 0 to 43, hot at 43 to 86, pushed at 86 to 129.
  swprintf(buf, 128, L"file='%ls' source='0,0,43,40'", pic);
  sign->SetAttribute(L"normalimage", buf);
  swprintf(buf, 128, L"file='%ls' source='43,0,86,40'", pic);
  sign->SetAttribute(L"hotimage", buf);
  swprintf(buf, 128, L"file='%ls' source='86,0,129,40'", pic);
  sign->SetAttribute(L"pushedimage", buf);
}

// Picks the handler for one chat type on the UI thread. The record is only lent: OnRoomMessage
// frees it as soon as this returns, so a handler must copy whatever it wants to keep. Child
// windows may not exist yet or any more, hence the null tests before they are used.
void CLiveRoomWnd::OnChatEvent(MESSAGE_TYPE type, WPARAM wParam, LPARAM lParam) {
  // Valid only for types whose copy travels in lParam. For the live start and stop records it is
  // null, since they come in wParam, and for CHATROOM_FAILED it is a number that must not be
  // dereferenced.
  const void* rec = reinterpret_cast<const void*>(lParam);
  IOrboMainFrame* mf = Core().MainFrame();
  switch (type) {
    // The audience.
    case USER_LIST:
      return OnUserListEvent(*static_cast<const UserListInfo*>(rec));
    case USER_ENTER:
      return OnUserEnterEvent(*static_cast<const UserEnterInfo*>(rec));
    case USER_LEAVE:
      if (m_pUserList) m_pUserList->RemoveUser(static_cast<const UserLeaveInfo*>(rec)->masterId);
      return;
    case USER_COUNT:
      if (mf) mf->SetViewerCount(static_cast<unsigned>(wParam));
      return;
    case GUEST_COUNT:
      if (m_pUserList) m_pUserList->ShowGuestCount(static_cast<int>(wParam));
      return;
    case SYS_ROOM_ADMIN:
      return OnRoomAdminEvent(*static_cast<const RoomAdminInfo*>(rec));
    case SYS_MOVE_VIEWER:
      return OnMoveViewer(*static_cast<const MoveViewerInfo*>(rec));
    case SYS_USER_RENAME: {
      const auto& r = *static_cast<const UserRenameInfo*>(rec);
      if (m_pUserList) m_pUserList->RenameUser(r.userId, r.name);
      return;
    }
    case SYS_USER_MEDAL_UPDATE:
      if (m_pUserList) m_pUserList->UpdateUserMedals(*static_cast<const UserMedalUpdateInfo*>(rec));
      return;

    // The chat connection and the room's lines.
    case CHATROOM_FAILED:
      return OnChatRoomFailedEvent(static_cast<int>(lParam));
    case ERROR_MSG:
      return OnErrorMsgEvent(*static_cast<const ErrorMsgInfo*>(rec));
    case RAW_MSG:
      return OnRawMsg(*static_cast<const RawMsgInfo*>(rec));
    case SYS_BROADCAST:
      if (m_pBroadcast) m_pBroadcast->AddBroadcast(*static_cast<const BroadcastInfo*>(rec));
      return;
    case SYS_ROOM_NOTICE: {
      const auto& r = *static_cast<const RoomNoticeInfo*>(rec);
      return SetRoomNotice(r.text, r.link);
    }
    case SYS_TURN_PUBLIC_CHAT:
      // The flag is stored even when the panel below the player does not exist.
      m_publicChat = static_cast<const TurnPublicChatInfo*>(rec)->flag != 0;
      if (m_pUnderPlayer) m_pUnderPlayer->SetPublicChatOpen(m_publicChat);
      return;

    // The stream and the host.
    case SYS_LIVE_START:
      return OnLiveStartEvent(*reinterpret_cast<const LiveStartInfo*>(wParam));
    case SYS_LIVE_STOP:
      return OnLiveStopEvent(*reinterpret_cast<const LiveStopInfo*>(wParam));
    case SYS_LIVE_FAIL:
      LR_LOG(7) << " | WM_USER + SYS_LIVE_FAIL";
      if (m_pPlayer) m_pPlayer->NotifyLiveFail();
      return;
    case SYS_LIVE_BREAK:
      LR_LOG(7) << " | WM_USER + SYS_LIVE_BREAK";
      if (m_pPlayer) m_pPlayer->NotifyLiveBreak();
      return;
    case SYS_OFFLINE_VIDEO:
      // The record's text is wide, while the player takes UTF-8.
      if (m_pPlayer)
        m_pPlayer->NotifyOfflineVideo(Util::StringEncoding::unicodeToUtf8(
            static_cast<const OfflineVideoInfo*>(rec)->offline));
      return;
    case SYS_TURN_MIC:
      return OnTurnMicEvent(*static_cast<const TurnMicInfo*>(rec));
    case SYS_MASTER_EXP: {
      const auto& r = *static_cast<const MasterExpInfo*>(rec);
      // Experience of any other host is ignored, as the panel shows only this room's host.
      if (r.masterId == m_room->roomInfo.masterId && m_pUnderPlayer)
        m_pUnderPlayer->SetHostExp(r.masterExp);
      return;
    }

    // Gifts.
    case SYS_PRESENT:
      return OnPresentEvent(*static_cast<const PresentInfo*>(rec));
    case SYS_LUCKY_PRESENT_WIN:
      return OnLuckyPresentWinEvent(*static_cast<const std::vector<LuckyPresentWin>*>(rec));
    case SYS_MY_GIFTS_NUMBER:
      if (m_pGiftStore)
        for (const MyGiftNumber& g : static_cast<const MyGiftsNumberInfo*>(rec)->gifts)
          m_pGiftStore->SetGiftNumber(g.number, g.giftId);
      return;
    case SYS_MY_GIFTS_ADD:
      if (m_pGiftStore)
        for (const GiftItemInfo& g : static_cast<const MyGiftsAddInfo*>(rec)->gifts)
          m_pGiftStore->AddMyGift(g);
      return;

    // The activities (RoomActivities.cpp).
    case SYS_LUCKY_DRAW:
      return OnLuckyDrawEvent(*static_cast<const LuckyDrawInfo*>(rec));
    case SYS_LUCKY_DRAW_RESULT:
      return OnLuckyDrawResultEvent(*static_cast<const LuckyDrawResultInfo*>(rec));
    case SYS_GRAD_RED_PACKET:
      return OnGrabRedPacketEvent();
    case SYS_RED_PACKET_RESULT:
      return OnRedPacketResultEvent(*static_cast<const RedPacketResultInfo*>(rec));
    case SYS_OPEN_TREASURE_BOX:
      return OnTreasureBoxEvent(*static_cast<const TreasureBoxInfo*>(rec));
    case SYS_OPEN_TREASURE_BOX_LUCKY:
      return OnTreasureBoxLuckyEvent(*static_cast<const TreasureBoxLuckyInfo*>(rec));
    case SYS_SIGNIN_UPDATE_USER_COUNT:
      return OnSignInCountEvent(static_cast<uint32_t>(wParam));
    case SYS_SIGNIN_STATUS:
      return OnSignInStatusEvent(*static_cast<const SigninStatusInfo*>(rec));
    case SYS_SIGNIN_AWARD_GIVE:
      return OnSignInAwardEvent(*static_cast<const SigninAwardInfo*>(rec));
    case SYS_GAIN_MEDAL:
      return OnGainMedalEvent(*static_cast<const GainMedalInfo*>(rec));
    default:
      return;
  }
}

bool CLiveRoomWnd::EffectsOff() {
  // The cast yields null both when the control is missing and when it is of another class. Either
  // way the effects count as switched on.
  auto* opt = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"opteffect"));
  return opt && opt->IsSelected();
}

bool CLiveRoomWnd::MainFrameMinimised() {
  IOrboMainFrame* mf = Core().MainFrame();
  // Without a main frame the answer is false, so gift animations are not held back by it.
  return mf && IsIconic(mf->GetHWND());
}

void CLiveRoomWnd::OnUserListEvent(const UserListInfo& r) {
  // The viewer count comes from the record's own field, not from the length of the list, since
  // some entries are left out of the list below.
  if (IOrboMainFrame* mf = Core().MainFrame()) mf->SetViewerCount(static_cast<unsigned>(r.ucount));
  if (m_pUserList) {
    // The record replaces the whole list. Without the clearing, people who are no longer in it
    // would stay on display.
    m_pUserList->ClearUsers();
    for (const ChatRoomUserInfo& u : r.users)
      if (u.userType != 20) m_pUserList->AddUser(u);
  }
}

void CLiveRoomWnd::OnUserEnterEvent(const UserEnterInfo& r) {
  const bool visible = IsWindowVisible(GetHWND()) != FALSE;
  // The list is kept up to date even while the window is hidden; only the entrance effect depends
  // on visibility and on the effects switch. Users of type 20 are left out here just as in
  // OnUserListEvent, so both ways into the list agree.
  if (m_pUserList && r.user.userType != 20) m_pUserList->AddUser(r.user);
  if (m_pPresentShow && visible && !EffectsOff())
    m_pPresentShow->OnReciveUserEnterLiveRoomMsg(GetHWND(), r);
}

void CLiveRoomWnd::OnRoomAdminEvent(const RoomAdminInfo& r) {
  // Only role 4 is dealt with, and only types 1 (grant) and 2 (withdraw). Any other type must stop
  // here, because the next line would take it for a withdrawal.
  if (!m_pUserList || r.role != 4 || (r.type != 1 && r.type != 2)) return;
  const bool set = r.type == 1;
  // When the change concerns the user, the room's own record of the rights follows too. For
  // example, type 2 with the user's own id sets roomRole4 to false and clears the mark in the
  // list.
  if (r.targetUserId == m_room->userInfo.userId) m_room->userInfo.roomRole4 = set;
  m_pUserList->SetManagerFlag(r.targetUserId, set);
}

void CLiveRoomWnd::OnChatRoomFailedEvent(int reason) {
  // Null means that no box is shown, which is also the outcome for reasons not listed below.
  const wchar_t* text = nullptr;
  switch (reason) {
    case 1:
      // A timeout stays silent while the network is known to be lost, as the connection then could
      // not have answered anyway.
      text = Core().IsNetworkLost() ? nullptr : L"聊天服务器连接超时";
      break;
    case 2:
      text = L"登录服务器超时";
      break;
    case 3:
      text = L"与服务器连接被断开";
      break;
    case 4:
      text = L"服务器未回应心跳消息";
      break;
    default:
      break;
  }
  if (text) Core().ShowBox(GetHWND(), 2, L"聊天室异常", text, nullptr, L"确认", nullptr);
}

void CLiveRoomWnd::OnErrorMsgEvent(const ErrorMsgInfo& r) {
  // 409004 forces the user out, since the account has entered this room elsewhere. Code 1 is acted
  // on only together with this exact text; every other error passes without a box.
  if (r.retcode == 409004)
    GoBackWithBox(L"房间提醒", L"您的帐号在另一地点进入该直播间，您被迫退出该直播间", nullptr);
  else if (r.retcode == 1 && r.retmsg == L"IP重复签到次数过多")
    Core().ShowBox(GetHWND(), 2, L"签到失败", L"IP重复签到次数过多", nullptr, L"确认", nullptr);
}

void CLiveRoomWnd::OnLiveStartEvent(const LiveStartInfo& r) {
  LR_LOG(7) << " | WM_USER + SYS_LIVE_START";
  // Without a player neither the state nor the lists change.
  if (!m_pPlayer) return;
  m_pPlayer->NotifyLiveSuccess();
  m_liveState = 1;
  LR_LOG(7) << " | WM_USER + SYS_LIVE_START, uid=" << r.masterId << ",time=" << r.masterLiveTime;
  if (m_pUnderPlayer) m_pUnderPlayer->SetLiveTime(r.masterLiveTime);
  // A new broadcast starts with an empty gift list. The ranking is left alone here and cleared
  // when a broadcast stops.
  if (m_pPresentList) m_pPresentList->Clear();
}

void CLiveRoomWnd::OnLiveStopEvent(const LiveStopInfo& r) {
  LR_LOG(7) << " | WM_USER + SYS_LIVE_STOP";
  if (!m_pPlayer) return;
  LR_LOG(7) << " | 直播停止：WM_USER + SYS_LIVE_STOP code=" << r.code;
  m_pPlayer->NotifyLiveStop(r.code);
  // The counterpart of the 1 set in OnLiveStartEvent.
  m_liveState = 0;
  if (m_pUnderPlayer) m_pUnderPlayer->SetLiveTimeNow();
  if (m_pPresentList) m_pPresentList->Clear();
  if (m_pRanking) m_pRanking->Clear();
}

void CLiveRoomWnd::OnTurnMicEvent(const TurnMicInfo& r) {
  // The host's player is told to close the microphone, a viewer's player to mute. SendMessageW
  // returns only after the player has dealt with it, so the panel below changes last. With isMute
  // 1 the player gets 1 and m_micOpen becomes false; with isMute 0 it gets 0 and m_micOpen becomes
  // true.
  if (m_pPlayer && IsWindow(m_pPlayer->GetHWND()))
    SendMessageW(m_pPlayer->GetHWND(), IsHost() ? WM_CALL_CLOSEMIC_MSG : WM_CALL_SETMUTE_MSG,
                 r.isMute == 1 ? 1 : 0, 0);
  m_micOpen = r.isMute == 0;
  if (m_pUnderPlayer) m_pUnderPlayer->SetMicOpen(m_micOpen);
}

void CLiveRoomWnd::OnPresentEvent(const PresentInfo& r) {
  const bool effectsOff = EffectsOff();
  const bool visible = IsWindowVisible(GetHWND()) != FALSE;
  // A gift that arrives while one of these conditions fails is skipped, not kept for later, so
  // restoring the window does not set off a backlog of animations.
  if (m_pPresentShow && !MainFrameMinimised() && visible && !effectsOff)
    m_pPresentShow->OnRecvNewNormalGiftMsg(GetHWND(), r);
}

void CLiveRoomWnd::OnLuckyPresentWinEvent(const std::vector<LuckyPresentWin>& wins) {
  const bool visible = IsWindowVisible(GetHWND()) != FALSE;
  // Unlike ordinary gifts, lucky wins do not ask for the effects switch: they are shown even when
  // effects are off.
  if (m_pPresentShow && !MainFrameMinimised() && visible)
    m_pPresentShow->OnRecvLuckyPresentWinMsg(wins, GetHWND());
}

void CLiveRoomWnd::OnRawMsg(const RawMsgInfo& raw) {
  // This pair is the answer to a sign-in and never reaches the chat page. Only the text "false"
  // opens a box; any other answer is swallowed silently.
  if (raw.msgtype == 8 && raw.action == 0) {
    if (raw.text == "false")
      Core().ShowBox(GetHWND(), 2, L"签到失败", L"签到失败", nullptr, L"确认", nullptr);
    return;
  }
  FeedChatPage(raw);
}

void CLiveRoomWnd::OnMoveViewer(const MoveViewerInfo& record) {
  // The host cannot be moved out of the own room.
  if (IsHost()) return;
  const uintptr_t mark = Mark();
  const int r =
      Core().ShowBox(GetHWND(), 2, L"转移观众", L"您将被转移到别的房间", nullptr, L"确定", L"取消");
  // Only the first button, result 1, agrees to the move. The room is tested again because it may
  // have been left while the box was open. The record outlives the box, since OnRoomMessage frees
  // it only after this handler returns.
  if (!StillIn(mark) || r != 1) return;
  // The address comes as UTF-8 from the chat server.
  OnChangeLiveRoom(record.mno, Util::StringEncoding::utf8ToUnicode(record.url).c_str(), false);
}

void CLiveRoomWnd::OpenGame(int index) {
  // The negative test must come first because the index is used on the vector below. With only two
  // games loaded, index 2 passes the limit of 3 but is stopped by the size.
  if (index < 0 || index > 3 || index >= static_cast<int>(m_games.size())) return;
  const std::string sid = Core().Sid();
  // Without a session id the game page could not know the user, so nothing is opened.
  if (sid.empty()) return;
  const std::wstring base = m_games[index].url;
  // Only web addresses are opened; the session id goes percent-encoded and
  // the address is never logged (it carries the session).
  if (!IsWebAddress(base)) {
    LR_LOG(3) << " | game address refused";
    return;
  }
  // The parameters are joined with '&', so the configured address must already carry a query part.
  // A session id "a+b" is sent as usid=a%2Bb; unencoded, the plus could be read as a space.
  const std::wstring url =
      base + L"&platform=2&usid=" + Util::StringEncoding::utf8ToUnicode(UrlEncode(sid));
  // An existing browser window is reused and only gets the new address, so switching games does
  // not pile up windows.
  if (m_pGameBrowser) {
    m_pGameBrowser->SetUrl(url);
  } else {
    m_pGameBrowser = Makers().gameBrowser(this);
    // The maker may return null; the member then stays empty and the next call tries again.
    if (m_pGameBrowser) {
      m_pGameBrowser->SetUrl(url);
      m_pGameBrowser->Show(true);
    }
  }
}

namespace {

// A batch of hand-off items is cut after this many items or this much time,
// whichever comes first, so the window answers within a batch's time.
const int kHandOffBatchItems = 64;
const auto kHandOffBatchTime = std::chrono::milliseconds(8);
// Paint and timer messages let through between two batches, at most.
const int kBetweenBatchMessages = 16;

// Posted messages come before painting and timers; while a flood keeps the
// wake-ups coming, the windows would neither be drawn nor see their timers.
// So between two batches the thread's pending paints and due timers run, as
// they would once the queue ran dry.
void LetPaintAndTimersThrough() {
  MSG m;
  // PeekMessageW does not take a WM_PAINT off the queue while its window still has an area to
  // redraw; the painting itself clears it. A window that leaves its area invalid would be returned
  // again and again, so the count, not the queue, bounds this loop. The null handle covers all
  // windows of the thread, child windows included.
  for (int i = 0; i < kBetweenBatchMessages && TakeMessage(&m, nullptr, WM_PAINT, WM_PAINT); ++i)
    DispatchMessageW(&m);
  for (int i = 0; i < kBetweenBatchMessages && TakeMessage(&m, nullptr, WM_TIMER, WM_TIMER); ++i)
    DispatchMessageW(&m);
}

}  // namespace

void CLiveRoomWnd::OnChatHandOffWake() {
  const auto start = std::chrono::steady_clock::now();
  CChatHandOff::Item item;
  // n counts the item in hand, so the batch is cut right after the 64th. When Take finds nothing
  // more, the loop ends without asking for another wake-up. Each item taken goes through
  // OnRoomMessage, which also frees its copy.
  for (int n = 1; m_handOff.Take(&item); ++n) {
    BOOL handled = TRUE;
    OnRoomMessage(item.msg, item.wParam, item.lParam, handled);
    // The time is looked at only after an item is done, so one slow item can overrun the limit. If
    // the third item ends 9 ms after the start, the batch stops at three. The steady clock keeps a
    // change of the system time from stretching or cutting a batch.
    if (n >= kHandOffBatchItems || std::chrono::steady_clock::now() - start >= kHandOffBatchTime) {
      // The next batch queues behind what arrived meanwhile (input first).
      if (!IsWindow(GetHWND())) return;
      LetPaintAndTimersThrough();
      // Asked for even if the last item has just been taken: the next wake-up then finds nothing
      // and ends at once.
      m_handOff.WakeAgain();
      return;
    }
  }
}

// Serves both messages from the queue and items that OnChatHandOffWake passes in directly. The
// ranges are tested in turn, so a message number inside an earlier range never reaches the later
// ones. bHandled is set to TRUE first, and the paths that let others see the message set it back
// to FALSE.
LRESULT CLiveRoomWnd::OnRoomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  bHandled = TRUE;
  if (uMsg == WM_CHAT_HANDOFF) {
    OnChatHandOffWake();
    return 0;
  }
  if (uMsg >= WM_USER && uMsg <= WM_USER + SYS_GAIN_MEDAL) {
    // The copy is freed whatever the outcome, also when a box's loop leaves
    // the room meanwhile.
    struct Free {
      UINT m;
      WPARAM w;
      LPARAM l;
      ~Free() { CLiveRoomWnd::FreeChatCopy(m, w, l); }
    } free{uMsg, wParam, lParam};
    // A type without a case in OnChatEvent does nothing there, and its copy is still freed by the
    // guard above.
    OnChatEvent(static_cast<MESSAGE_TYPE>(uMsg - WM_USER), wParam, lParam);
    return 0;
  }
  // The nine user-menu commands (34768 to 34776) of a menu the room opened.
  if (uMsg >= 34768 && uMsg <= 34776) {
    if (m_pUserList) m_pUserList->OnRoomMenuCommand(uMsg);
    return 0;
  }
  // The chat page's messages are offered here before the switch; one that is accepted goes no
  // further.
  if (OnWebMessage(uMsg, wParam, lParam)) return 0;
  switch (uMsg) {
    case WM_CHANGE_LIVE_ROOM: {
      // The sender gives up the record with the message. The unique_ptr takes it over, so it is
      // freed on each way out, after OnChangeLiveRoom has used its room name.
      std::unique_ptr<ChangeRoomRecord> rec(reinterpret_cast<ChangeRoomRecord*>(wParam));
      if (rec) OnChangeLiveRoom(rec->roomId, rec->roomName, true);
      return 0;
    }
    case WM_GO_ROOM:
      // The whole 64-bit id travels in wParam.
      OnChangeLiveRoom(static_cast<int64_t>(wParam), L"", false);
      return 0;
    case WM_KICKED_OUT:
      GoBackWithBox(L"房间提醒", L"您被管理员移出本直播间", L"请文明发言，尊重他人");
      return 0;
    case WM_IP_BLOCKED:
      GoBackWithBox(L"封IP提醒", L"您被管理员封全站IP", L"您可以去官方论坛申诉");
      return 0;
    case WM_ASK_LOGIN:
      CLiveRoomCore::Instance().ShowLogin(5);
      return 0;
    case WM_OPEN_GAME_BY_TYPE: {
      const int type = static_cast<int>(wParam);
      // Game types map to positions in m_games: 10 to 1, 11 to 2, 12 to 0. Any other type gives -1
      // and is ignored.
      const int index = type == 10 ? 1 : type == 11 ? 2 : type == 12 ? 0 : -1;
      // Sent to the window itself so that it ends in the WM_OPEN_GAME case, where OpenGame checks
      // the index against the games loaded.
      if (index >= 0) SendMessageW(GetHWND(), WM_OPEN_GAME, static_cast<WPARAM>(index), 0);
      return 0;
    }
    case WM_OPEN_GAME:
      OpenGame(static_cast<int>(wParam));
      return 0;
    case WM_USER_BALANCE_REFRESH:
      RequestMyBalance();
      // The balance is requested here, but the message stays unhandled so that others can react to
      // it as well.
      bHandled = FALSE;
      return 0;
    case WM_CLOSE_LUCKY_RESULT:
      DestroyLuckyResultWnd();
      return 0;
    case WM_CLOSE_LUCKY_DRAW:
      DestroyLuckyDrawWnd();
      return 0;
    case WM_CLOSE_GRAB_RED_PACKET:
      DestroyGradRedPacketWnd();
      return 0;
    case WM_CLOSE_RED_PACKET_RESULT:
      DestroyRedPacketResultWnd();
      return 0;
    case WM_CLOSE_OPEN_BOX:
      DestroyOpenBoxWnd();
      return 0;
    case WM_CLOSE_OPEN_BOX_RESULT:
      DestroyOpenBoxResultWnd();
      return 0;
    case WM_TIMER:
      switch (wParam) {
        case WM_TIMER_MOVE_PLAYER_WINDDOW:
          if (m_pPlayer && IsWindow(m_pPlayer->GetHWND())) {
            CControlUI* c = m_PaintManager.FindControl(L"hPlayContainer");
            // Before the first layout, or without the container, the rectangle is empty. The timer
            // is then left running and tries again at the next tick; it is killed only once there
            // is a real area to put the player on.
            RECT rc = c ? c->GetPos() : RECT{0, 0, 0, 0};
            if (rc.right > rc.left && rc.bottom > rc.top) {
              KillTimer(GetHWND(), WM_TIMER_MOVE_PLAYER_WINDDOW);
              MovePlayerOntoContainer();
            }
          }
          return 0;
        case TIMER_USERLIST_LAYOUT:
          // A window timer repeats until it is killed, so killing it first makes this a single
          // run. The other layout and closing timers below work the same way.
          KillTimer(GetHWND(), TIMER_USERLIST_LAYOUT);
          if (CControlUI* c = m_PaintManager.FindControl(L"UserList"))
            if (m_pUserList) m_pUserList->MoveUserListWnd(c->GetPos());
          return 0;
        case TIMER_ARRANGE_POPUPS:
          KillTimer(GetHWND(), TIMER_ARRANGE_POPUPS);
          ArrangePopups();
          return 0;
        case TIMER_CHAT_PAGE_FEED:
          // This timer is not killed here; whether it goes on is left to the called method.
          OnChatPageFeedTimer();
          return 0;
        case WM_TIMER_LUCKY_DRAW_WINDDOW:
          // The timer polls: while the countdown window is visible nothing but a log line happens,
          // and the result window is created on the first tick after it has gone.
          if (IsLuckyDrawWndVisible()) {
            LR_LOG(7) << " | 倒计时窗口还存在！";
          } else {
            LR_LOG(7) << " | 关闭WM_TIMER_LUCKY_DRAW_WINDDOW time。创建开奖结果窗口！";
            // Killed before the result window is created, so that a tick arriving during the
            // creation cannot create a second one.
            KillTimer(GetHWND(), WM_TIMER_LUCKY_DRAW_WINDDOW);
            CreateLuckyResultWnd();
          }
          return 0;
        case WM_TIMER_RED_PACKET_WINDDOW:
          // The same polling as for the lucky draw, with its own timer and result window.
          if (IsGradRedPacketWndVisible()) {
            LR_LOG(7) << " | 倒计时窗口还存在！";
          } else {
            LR_LOG(7) << " | 关闭WM_TIMER_RED_PACKET_WINDDOW time。创建红包开奖结果窗口！";
            KillTimer(GetHWND(), WM_TIMER_RED_PACKET_WINDDOW);
            CreateRedPacketResultWnd();
          }
          return 0;
        case TIMER_CLOSE_SIGNIN_AWARD:
          KillTimer(GetHWND(), TIMER_CLOSE_SIGNIN_AWARD);
          DestroySignInResWnd();
          return 0;
        case TIMER_CLOSE_BOX_NOTICE:
          KillTimer(GetHWND(), TIMER_CLOSE_BOX_NOTICE);
          DestroyOpenBoxResWnd();
          return 0;
        case TIMER_CLOSE_MEDAL_NOTICE:
          KillTimer(GetHWND(), TIMER_CLOSE_MEDAL_NOTICE);
          DestroyGainMedalResWnd();
          return 0;
        default:
          // An unknown timer id leaves the switch and ends as unhandled, so timers of the base
          // classes still get their tick.
          break;
      }
      break;
    case WM_GIFT_FLASH_END:
    case WM_GIFT_PRESENT_END:
    case WM_GIFT_FLASH_START:
      // The player area is marked for a redraw with its background erased when a gift animation
      // starts or ends. InvalidateRect only marks the area, so the painting comes later, after the
      // gift display has seen the message.
      if (CControlUI* c = m_PaintManager.FindControl(L"tcPlayer")) {
        RECT rc = c->GetPos();
        InvalidateRect(GetHWND(), &rc, TRUE);
      }
      if (m_pPresentShow) m_pPresentShow->OnGiftWindowMessage(uMsg, wParam, lParam);
      // Left unhandled on purpose of the flag's meaning: the message may still be processed by
      // whoever comes next in the chain.
      bHandled = FALSE;
      return 0;
    default:
      break;
  }
  // Reached by whatever no case has claimed, so the window's default processing goes on with it.
  bHandled = FALSE;
  return 0;
}
