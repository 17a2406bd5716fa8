#include "UI/Room/LiveRoomWnd.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "GiftAnimation.h"
#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "UI/Chat/ChatRoomWnd.h"
#include "WebHost.h"
#include "util/FilePathUtil.h"
#include "util/Log.h"
#include "util/StringEncoding.h"

using namespace DuiLib;

namespace {

CLiveRoomCore& Core() { return CLiveRoomCore::Instance(); }

}  // namespace

CLiveRoomWnd::SlotMakers& CLiveRoomWnd::Makers() {
  static SlotMakers makers;
  return makers;
}

CLiveRoomWnd::CLiveRoomWnd()
    : m_room(new RespInitRoomInfo()), m_handOff([](const CChatHandOff::Item& item) {
        FreeChatCopy(item.msg, item.wParam, item.lParam);
      }) {
  SlotMakers& mk = Makers();
  CPaintManagerUI* pm = &m_PaintManager;
  m_pUnderPlayer = mk.underPlayer(this, pm);
  m_pRunWay = mk.runWay(this, pm);
  m_pPresentList = mk.presentList(this, pm);
  m_pRanking = mk.ranking(this, pm);
  m_pWeekStar = mk.weekStar(this, pm);
  for (IRoomAreaSlot* area : std::initializer_list<IRoomAreaSlot*>{
           m_pWeekStar, m_pRunWay, m_pPresentList, m_pRanking, m_pUnderPlayer})
    if (area)
      if (CNotifyPump* pump = dynamic_cast<CNotifyPump*>(area))
        AddVirtualWnd(area->GetVirtualWndName(), pump);
}

CLiveRoomWnd::~CLiveRoomWnd() {
  ExitLiveRoom();
  DeleteSlot(m_pPlayer);
  for (IRoomAreaSlot* area : std::initializer_list<IRoomAreaSlot*>{
           m_pWeekStar, m_pRunWay, m_pPresentList, m_pRanking, m_pUnderPlayer})
    if (area) RemoveVirtualWnd(area->GetVirtualWndName());
  DeleteSlot(m_pWeekStar);
  DeleteSlot(m_pRunWay);
  DeleteSlot(m_pPresentList);
  DeleteSlot(m_pRanking);
  DeleteSlot(m_pUnderPlayer);
}

void CLiveRoomWnd::InitWindow() {
  InitChatWeb();
  if (CControlUI* c = m_PaintManager.FindControl(L"hPlayContainer"))
    c->OnSize += MakeDelegate(this, &CLiveRoomWnd::OnPlayContainerSize);
  if (CControlUI* c = m_PaintManager.FindControl(L"vCenterTop"))
    c->OnSize += MakeDelegate(this, &CLiveRoomWnd::OnCenterTopSize);
  if (CControlUI* right = m_PaintManager.FindControl(L"right"))
    right->OnSize += MakeDelegate(this, &CLiveRoomWnd::OnRightSize);
}

// The player follows its place in the layout (a maximised room gets a
// larger video), and the effects follow the player.
bool CLiveRoomWnd::OnPlayContainerSize(void* param) {
  auto* c = static_cast<CControlUI*>(param);
  // Every layout pass reports the size; only a change moves anything (a
  // re-placed effect gives the keyboard to the room, which would take it
  // from the chat input at every repaint).
  if (!c || !PlaceChanged(&m_playContainerAt, c->GetPos())) return true;
  if (m_pPlayer && IsWindow(m_pPlayer->GetHWND())) MovePlayerOntoContainer();
  if (m_pPresentShow) m_pPresentShow->RepositionGiftWindows();
  return true;
}

bool CLiveRoomWnd::PlaceChanged(RECT* last, const RECT& now) {
  if (std::memcmp(last, &now, sizeof now) == 0) return false;
  *last = now;
  return true;
}

// The background behind the player is cut from the middle of its picture
// while the area is narrower than the picture (1212 pixels).
bool CLiveRoomWnd::OnCenterTopSize(void* param) {
  auto* c = static_cast<CControlUI*>(param);
  if (!c) return true;
  const RECT rc = c->GetPos();
  const int width = rc.right - rc.left;
  wchar_t image[128];
  if (width < 1212)
    std::swprintf(image, 128, L"file='LiveRoomWnd/bgplayercontainer.png' source='%d,0,%d,440'",
                  606 - width / 2, 606 + width / 2);
  else
    std::swprintf(image, 128, L"LiveRoomWnd/bgplayercontainer.png");
  const wchar_t* now = c->GetBkImage();
  if (!now || std::wcscmp(now, image) != 0) c->SetBkImage(image);
  return true;
}

void CLiveRoomWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  if (!m_deleteOnFinal) return;
  delete this;
  // The room is gone, its deferred teardown done: what it freed goes back
  // to the system. glibc keeps freed pages in its heaps, so the hall would
  // otherwise hold the room's peak (hundreds of MB after a crowded room).
  malloc_trim(0);
}

bool CLiveRoomWnd::IsHost() const {
  return m_room->roomInfo.masterId != 0 && m_room->roomInfo.masterId == m_room->userInfo.userId;
}

void CLiveRoomWnd::SetVisible(const wchar_t* name, bool visible) {
  if (CControlUI* c = m_PaintManager.FindControl(name)) c->SetVisible(visible);
}

// --- entering ----------------------------------------------------------------

bool CLiveRoomWnd::EnterLiveRoom(HWND parent, int64_t roomId, const CDuiString& shareLink) {
  if (!_gift2014::Utils::AdobeFlashPlayerIsInstalled()) {
    Core().ShowBox(parent, 2, L"进入失败", L"您还未安装Adobe flashplayer", L"请先安装", L"确定",
                   nullptr);
    Core().BackToHall();
    return false;
  }
  LR_LOG(7) << " | 大厅操作  进入直播间 begin";
  if (m_enLiveRoomState != en_Exit) {
    LR_LOG(7) << " | 大厅操作  进入直播间 m_enLiveRoomState != en_Exit";
    ExitLiveRoom();
  }
  m_lLiveRoomID = roomId;
  m_shareLink = shareLink;
  m_hParent = parent;
  m_enLiveRoomState = en_Entering;
  LR_LOG(7) << " | 大厅操作  进入直播间 InitLiveRoom, lLiveRoomID=" << roomId;
  if (!RequestInitLiveRoom()) {
    LR_LOG(7) << " | 大厅操作  进入直播间 初始化直播间失败";
    const uintptr_t mark = Mark();
    Core().ShowBox(GetHWND() ? GetHWND() : parent, 2, L"进入失败", L"初始化直播间失败", nullptr,
                   L"确定", L"取消");
    if (StillIn(mark)) Core().BackToHall();
    return false;
  }
  if (!IsWindow(GetHWND())) {
    LR_LOG(7) << " | 大厅操作  进入直播间 Create windows";
    Create(parent, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 0);
  }
  ShowLoadingScreen();
  LR_LOG(7) << " | 大厅操作  进入直播间 end";
  return true;
}

bool CLiveRoomWnd::RequestInitLiveRoom() {
  IOrboReqMethod* method = Core().ReqMethod();
  auto* net = Core().Network();
  // Each entry reloads the chat page; entry lines held for the last one
  // are not this room's.
  m_pageFeed.Clear();
  if (m_pChatWeb) m_pChatWeb->Refresh();
  if (!method || !net) return false;
  // A reply of an earlier entry (before a change or retry) carries an older
  // generation and is dropped by the core.
  ReqTaskContext ctx = MakeReqTaskContext("init_live_room");
  // Process-wide, so that a reply meant for an earlier window object never
  // matches a later one either.
  static uintptr_t s_lastGeneration = 0;
  m_generation = ++s_lastGeneration;
  ctx.param1 = m_generation;
  method->InitLiveRoom(Core().Sid().c_str(), m_lLiveRoomID, &ctx);
  return true;
}

void CLiveRoomWnd::ShowLoadingScreen() {
  Layout();
  SetVisible(L"vLoadFailureScreen", false);
  HideRoomContent();
  SetVisible(L"vLoadScreen", true);
  LR_LOG(7) << " | 大厅操作  进入直播间 ShowLoadingScreen";
}

void CLiveRoomWnd::ReTryEnterLiveRoom() {
  LR_LOG(7) << " | 大厅操作  重试进入直播间 begin";
  LR_LOG(7) << " | 大厅操作  重试进入直播间 lRoomID=" << m_lLiveRoomID;
  const int64_t id = m_lLiveRoomID;
  const CDuiString link = m_shareLink;
  LR_LOG(7) << " | 大厅操作  重试进入直播间 ExitLiveRoom() begin";
  ExitLiveRoom();
  LR_LOG(7) << " | 大厅操作  重试进入直播间 ExitLiveRoom() end";
  m_lLiveRoomID = id;
  m_shareLink = link;
  m_enLiveRoomState = en_Entering;
  LR_LOG(7) << " | 大厅操作  重试进入直播间 en_Entering";
  LR_LOG(7) << " | 大厅操作  重试进入直播间 InitLiveRoom(m_lLiveRoomID)";
  if (!RequestInitLiveRoom()) {
    LR_LOG(7) << " | 大厅操作  重试进入直播间 初始化直播间失败";
    const uintptr_t mark = Mark();
    Core().ShowBox(GetHWND(), 2, L"进入失败", L"初始化直播间失败", nullptr, L"确定", L"取消");
    if (StillIn(mark)) Core().BackToHall();
    return;
  }
  ShowLoadingScreen();
  LR_LOG(7) << " | 大厅操作  重试进入直播间 end";
}

bool CLiveRoomWnd::OnChangeLiveRoom(int64_t roomId, const CDuiString& text, bool forced) {
  if (!forced && roomId == m_lLiveRoomID) {
    Core().ShowBox(GetHWND(), 1, L"进入失败", L"您已在该直播间中", nullptr, L"确定", nullptr);
    return false;
  }
  if (roomId == 0) {
    Core().ShowBox(GetHWND(), 1, L"进入失败", L"直播间不存在", nullptr, L"确定", nullptr);
    return false;
  }
  ExitLiveRoom();
  m_lLiveRoomID = roomId;
  m_shareLink = text;
  if (!IsWindow(GetHWND()))
    Create(m_hParent, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0,
           0);
  m_enLiveRoomState = en_Entering;
  if (!RequestInitLiveRoom()) {
    const uintptr_t mark = Mark();
    Core().ShowBox(GetHWND(), 2, L"进入失败", L"初始化直播间失败", nullptr, L"确定", L"取消");
    if (StillIn(mark)) Core().BackToHall();
    return false;
  }
  ShowLoadingScreen();
  return true;
}

void CLiveRoomWnd::OnInitLiveRoomResponse(int code, const CDuiString& text,
                                          const RespInitRoomInfo* record) {
  LR_LOG(7) << " | 大厅操作 初始化直播间 begin";
  const HWND me = GetHWND();
  // Every box below may see the room left, changed or entered again.
  const uintptr_t mark = Mark();
  auto hallAfter = [&](int type, const wchar_t* caption, const wchar_t* t1, const wchar_t* t2) {
    Core().ShowBox(me, type, caption, t1, t2, L"确定", nullptr);
    if (StillIn(mark)) Core().BackToHall();
  };
  if (m_enLiveRoomState != en_Entering) {
    Core().ShowBox(me, 2, L"初始化直播间失败", L"直播间状态出错", nullptr, L"确定", L"取消");
    if (StillIn(mark)) Core().BackToHall();
    LR_LOG(7) << " | 大厅操作 初始化直播间 初始化直播间失败";
    return;
  }
  switch (code) {
    case 0: {
      // A success that lacks what the room stands on (its id, its host, the
      // chat node) would open an empty room: it is a failed entry. A port
      // no connection can use is refused by the chat input instead.
      if (!record || record->roomInfo.roomId == 0 || record->roomInfo.masterId == 0 ||
          record->chatInfo.chatNodeIp[0] == 0) {
        LR_LOG(3) << " | 大厅操作 初始化直播间 incomplete reply";
        ShowLoadFailure();
        return;
      }
      LR_LOG(7) << " | 大厅操作 初始化直播间 success";
      *m_room = *record;
      const int limit = m_room->liveInfo.limit;
      if (limit == 1) {
        IOrboMainFrame* mf = Core().MainFrame();
        if (!(mf && mf->IsLoggedIn())) {
          int r = Core().ShowBox(me, 1, L"提示", L"该房间为付费房间，需要登录才能进入", nullptr,
                                 L"登录", L"返回");
          if (!StillIn(mark)) return;
          if (r == 1) {
            Core().ShowLogin(5);
          } else {
            Core().BackToHall();
          }
          return;
        }
      }
      if (limit == 1 || limit == 2) {
        const int r = ShowEntryDialog(limit);
        // Left, or moved on to another entry, while the dialog was open.
        if (!StillIn(mark) || m_enLiveRoomState != en_Entering) return;
        if (r == ENTRY_RESULT_ENTERED)
          StartLiveRoom();
        else if (r == ENTRY_RESULT_TIMEOUT)
          ShowLoadFailure();
        else
          Core().BackToHall();
        return;
      }
      StartLiveRoom();
      return;
    }
    case 1:
      Core().ShowBox(me, 2, L"进入失败", L"请重新登录", L"您的登录状态失效", L"确定", nullptr);
      if (!StillIn(mark)) return;
      Core().BackToHall();
      if (IOrboMainFrame* mf = Core().MainFrame()) mf->Logout();
      return;
    case 3:
      hallAfter(2, L"禁止进入", L"您被禁止进入任何直播间", L"您可以去官方论坛申诉");
      return;
    case 100015:
      hallAfter(2, L"禁止进入", L"您被禁止进入本直播间", L"请文明发言,尊重他人");
      return;
    case -1:
      ShowLoadFailure();
      return;
    default:
      hallAfter(2, L"进入失败", text, nullptr);
      return;
  }
}

int CLiveRoomWnd::ShowEntryDialog(int limit) {
  CloseEntryDialog();
  // The dialog belongs to this call: leaving the room meanwhile only closes
  // it (CloseEntryDialog), so it is never deleted inside its own loop.
  IEntryDialogSlot* dlg =
      Makers().entryDialog(this, m_lLiveRoomID, limit, m_room->liveInfo.livePrice);
  if (!dlg) return 2;
  m_pEntryDlg = dlg;
  CLiveRoomCore::BusyScope busy;
  const int r = dlg->DoModal(GetHWND());
  if (m_pEntryDlg == dlg) m_pEntryDlg = nullptr;
  delete dlg;
  return r;
}

void CLiveRoomWnd::OnGameListGone(IGameListSlot* list) {
  if (m_pGameList == list) m_pGameList = nullptr;
  // A retired list is freed by the teardown that retired it.
  if (!Core().IsRetired(list)) delete list;
}

void CLiveRoomWnd::OnGameBrowserGone(IGameBrowserSlot* browser) {
  if (m_pGameBrowser == browser) m_pGameBrowser = nullptr;
  if (!Core().IsRetired(browser)) delete browser;
}

void CLiveRoomWnd::CloseDialogs() {
  CloseEntryDialog();
  if (m_pUnderPlayer) m_pUnderPlayer->CloseDialogs();
}

void CLiveRoomWnd::CloseEntryDialog() {
  IEntryDialogSlot* dlg = m_pEntryDlg;
  m_pEntryDlg = nullptr;
  if (dlg) dlg->CloseDialog(2);
}

void CLiveRoomWnd::OnComeIntoRoomResult(int code, const std::wstring& text) {
  if (m_pEntryDlg) m_pEntryDlg->OnEnterResult(code, text);
}

void CLiveRoomWnd::ShowLoadFailure() {
  Layout();
  SetVisible(L"vLoadScreen", false);
  HideRoomContent();
  SetVisible(L"vLoadFailureScreen", true);
}

void CLiveRoomWnd::ShowRoomContent() {
  SetVisible(L"hMainArea", true);
  MovePlayerOntoContainer();
  if (m_pGiftStore && IsWindow(m_pGiftStore->GetHWND()))
    ::ShowWindow(m_pGiftStore->GetHWND(), SW_SHOW);
  if (m_pChatRoomWnd && IsWindow(m_pChatRoomWnd->GetHWND()))
    ::ShowWindow(m_pChatRoomWnd->GetHWND(), SW_SHOWNOACTIVATE);
}

void CLiveRoomWnd::HideRoomContent() {
  SetVisible(L"hMainArea", false);
  if (m_pPlayer && IsWindow(m_pPlayer->GetHWND())) ::ShowWindow(m_pPlayer->GetHWND(), SW_HIDE);
  if (m_pGiftStore && IsWindow(m_pGiftStore->GetHWND()))
    ::ShowWindow(m_pGiftStore->GetHWND(), SW_HIDE);
  if (m_pChatRoomWnd && IsWindow(m_pChatRoomWnd->GetHWND()))
    ::ShowWindow(m_pChatRoomWnd->GetHWND(), SW_HIDE);
  SetVisible(L"chat_web", false);
}

void CLiveRoomWnd::MovePlayerOntoContainer() {
  if (!m_pPlayer || !IsWindow(m_pPlayer->GetHWND())) return;
  CControlUI* c = m_PaintManager.FindControl(L"hPlayContainer");
  if (!c) return;
  RECT rc = c->GetPos();
  if (rc.right <= rc.left || rc.bottom <= rc.top) return;
  ::MoveWindow(m_pPlayer->GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  ::ShowWindow(m_pPlayer->GetHWND(), SW_SHOW);
}

void CLiveRoomWnd::StartLiveRoom() {
  // 1
  SetVisible(L"vLoadScreen", false);
  SetVisible(L"vLoadFailureScreen", false);
  ShowRoomContent();
  // 2: children, in this order, when missing.
  CreateUserListLogic();
  CreateBroadCastWnd();
  if (!m_pGiftStore) m_pGiftStore = Makers().giftStore(this, GetHWND());
  if (!m_pPlayer) m_pPlayer = Makers().player(this, GetHWND());
  if (!m_pChatRoomWnd) {
    m_pChatRoomWnd = new CChatRoomWnd(m_PaintManager.FindControl(L"right"));
    if (!m_pChatRoomWnd->CreateWnd(GetHWND())) {
      m_pChatRoomWnd->Destroy();
      m_pChatRoomWnd = nullptr;
    }
  }
  if (!m_pPresentShow) m_pPresentShow = Makers().presentShow(this, &m_PaintManager);
  // The hand-off takes the listener's copies from the first event on.
  {
    const HWND self = GetHWND();
    m_handOff.Open([self] { return PostMessageW(self, WM_CHAT_HANDOFF, 0, 0) != FALSE; });
  }
  // 4: this window listens to the room's chat before the session starts:
  // the server's first user-list page answers the session's entry, and on a
  // busy machine it can come before this thread gets back from entering.
  m_ownUserId.store(m_room->userInfo.userId);
  if (m_pPresentShow) m_pPresentShow->SetOwnUserId(m_room->userInfo.userId);
  if (auto* chat = Core().Query<IOrboChatRoom>(L"core_OrboChatRoom"))
    m_listening = chat->AddCallback(this);
  // 3: the chat input enters the room's chat session; the notice line.
  if (m_pChatRoomWnd) {
    IOrboMainFrame* mf = Core().MainFrame();
    m_pChatRoomWnd->EnterChatRoom(*m_room, !(mf && mf->IsLoggedIn()));
  }
  SetRoomNotice(m_room->roomInfo.text, m_room->roomInfo.link);
  // 5: the areas.
  m_areasStarted = true;
  if (m_pPresentList) m_pPresentList->Start();
  if (m_pRanking) m_pRanking->Start();
  if (m_pRunWay) m_pRunWay->Start();
  // 6: title bar.
  if (IOrboMainFrame* mf = Core().MainFrame()) {
    if (m_shareLink.IsEmpty())
      m_shareLink = (GetWebHost() + L"/" + std::to_wstring(m_room->roomInfo.masterNo)).c_str();
    std::wstring title = std::wstring(m_room->roomInfo.nickName) + L"的直播间";
    mf->ShowCurRoomInfo(title.c_str(), m_shareLink);
  }
  // 7
  UpdateLiveState();
  // 8: viewing history.
  if (!IsHost()) {
    if (m_room->roomInfo.cover[0] == 0) {
      if (IOrboMainFrame* mf = Core().MainFrame())
        mf->AddViewHistory(m_lLiveRoomID, m_room->roomInfo.name, m_room->roomInfo.link, L"",
                           m_room->roomInfo.nickName, false);
    } else {
      ReqTaskContext* tag = new ReqTaskContext(MakeReqTaskContext("get_liveroom_icon"));
      CoverTagData* room = new CoverTagData;
      room->roomId = m_lLiveRoomID;
      room->name = m_room->roomInfo.name;
      room->link = m_room->roomInfo.link;
      room->nickName = m_room->roomInfo.nickName;
      tag->param1 = reinterpret_cast<uintptr_t>(room);
      Core().GetAvaterPicture(tag, m_room->roomInfo.cover);
    }
  }
  // 9: requests.
  if (IOrboReqMethod* m = Core().ReqMethod()) {
    const std::string sid = Core().Sid();
    m->GetAdvertisement(nullptr);
    m->GiftInterface(nullptr);
    m->MyGifts(sid.c_str(), nullptr);
    m->GetGameURL(nullptr);
    m->GetGradRedpacketInfo(sid.c_str(), m_lLiveRoomID, nullptr);
    m->QueryTreasureBoxList(nullptr);
    ReqTaskContext ctx = MakeReqTaskContext("Query_Treasure_Box_Status_Init");
    m->QueryTreasureBoxStatus(sid.c_str(), &ctx);
  }
  // 10
  Layout();
  SetVisible(L"vLoadScreen", false);
  SetVisible(L"vLoadFailureScreen", false);
  ShowRoomContent();
  SetTimer(GetHWND(), WM_TIMER_MOVE_PLAYER_WINDDOW, 100, nullptr);
  // 11
  const auto& order = m_room->liveInfo.order;
  if (m_pUnderPlayer) {
    int role = IsHost() ? 2 : (m_room->userInfo.userType == 10 ? 1 : 0);
    m_pUnderPlayer->InitHostInfo(m_room->roomInfo.nickName, order.masterLiveTime,
                                 m_room->roomInfo.masterLocation, m_room->roomInfo.masterId, role,
                                 order.isMute == 0, m_room->liveInfo.publicChat == 1);
    m_pUnderPlayer->SetHostExp(m_room->roomInfo.masterExp);
  }
  if (m_pPlayer) {
    if (order.isMute == 1 && IsWindow(m_pPlayer->GetHWND()))
      SendMessageW(m_pPlayer->GetHWND(), WM_CALL_CLOSEMIC_MSG, 1, 0);
    m_pPlayer->SetUserInfo(m_room->roomInfo.icon, Core().Sid(), m_lLiveRoomID, IsHost(),
                           m_room->roomInfo.offline);
  }
  // 12: the sign-in button.
  if (CControlUI* sign = m_PaintManager.FindControl(L"btnsigin"))
    sign->SetText(std::to_wstring(m_room->roomInfo.registCounts).c_str());
  SetSignInImages(m_room->userInfo.registStatus);
  // Every listener of the room is registered: from now on a full hand-off
  // holds the chat back.
  m_handOff.AllowWaiting();
}

void CLiveRoomWnd::UpdateLiveState() {
  const auto& order = m_room->liveInfo.order;
  if (order.masterId == 0 && order.liveId == 0) {
    m_liveState = 0;
    return;
  }
  switch (order.liveStatus) {
    case 0:
      m_liveState = 2;
      break;
    case 1:
      m_liveState = order.masterId == m_room->userInfo.userId ? 0 : 1;
      break;
    case 2:
      m_liveState = 3;
      break;
    default:
      break;
  }
}

// --- leaving -----------------------------------------------------------------

void CLiveRoomWnd::DestroyChatWnd() {
  LR_LOG(7) << " | 退出直播间 DestroyChatWnd begin";
  // Closing the hand-off first frees the backlog and releases a listener
  // waiting for room, so leaving the chat never waits behind a flood.
  m_handOff.Close();
  // No chat event of this room may reach the areas once they stop: leaving
  // the chat drops every listener of the room and closes the connection.
  if (m_pChatRoomWnd) {
    LR_LOG(7) << " | 退出直播间 m_pChatRoomWnd->LeaveChatRoom()";
    m_pChatRoomWnd->LeaveChatRoom();
    m_listening = false;
    LR_LOG(7) << " | 退出直播间 DestroyChatWnd DestroyWindow";
    LR_LOG(7) << " | 退出直播间 DestroyChatWnd delete";
    CChatRoomWnd* chat = m_pChatRoomWnd;
    m_pChatRoomWnd = nullptr;
    LR_LOG(7) << " | 退出直播间 DestroyChatWnd NULL";
    if (IsWindow(chat->GetHWND())) ::ShowWindow(chat->GetHWND(), SW_HIDE);
    Core().Retire(chat, [chat] { chat->Destroy(); });
  }
  if (m_listening) {
    if (auto* chat = Core().Query<IOrboChatRoom>(L"core_OrboChatRoom")) chat->RemoveCallback(this);
    m_listening = false;
  }
  DrainChatCopies();
  LR_LOG(7) << " | 退出直播间 DestroyChatWnd end";
}

// Leaving, changing and re-entering all come here. The room stops at once
// (chat left, modal loops of its dialogs and boxes ended, windows hidden);
// its children are freed by the core's deferred teardown, so a child whose
// modal loop is still on the stack lives until that loop has returned.
void CLiveRoomWnd::ExitLiveRoom() {
  LR_LOG(7) << " | 大厅操作 退出直播间 begin";
  ++m_session;
  // Pictures this room asked for and has not got are wanted by nobody now
  // (a retired window's late second exit leaves the next room's alone).
  if (!Core().GetRoomWnd() || Core().GetRoomWnd() == this) Core().DropRoomPictures();
  DestroyChatWnd();
  m_pageFeed.Clear();
  if (IsWindow(GetHWND())) KillTimer(GetHWND(), TIMER_CHAT_PAGE_FEED);
  LR_LOG(7) << " | 大厅操作 退出直播间 Uninit";
  // Only areas of a started room are stopped: a second exit stops nothing.
  if (m_areasStarted) {
    m_areasStarted = false;
    if (m_pUnderPlayer) m_pUnderPlayer->Clear();
    if (m_pRanking) m_pRanking->Stop();
    if (m_pRunWay) m_pRunWay->Stop();
    if (m_pPresentList) m_pPresentList->Stop();
  }
  if (IWeekRankingPanelSlot* panel = m_pWeekPanel) {
    m_pWeekPanel = nullptr;
    Core().Retire(panel, [panel] {
      panel->Destroy();
      delete panel;
    });
  }
  LR_LOG(7) << " | 大厅操作 退出直播间 ClearCaptionRoomInfo";
  if (m_enLiveRoomState != en_Exit)
    if (IOrboMainFrame* mf = Core().MainFrame()) mf->ResetTitleToHall();
  // The room's boxes and dialogs end their loops now; their callers find
  // the room gone when they return.
  CloseDialogs();
  Core().CloseRoomBoxes();
  LR_LOG(7) << " | 大厅操作 退出直播间 DestroyChatWnd";
  LR_LOG(7) << " | 大厅操作 退出直播间 DestroyPlayerWnd";
  if (m_pPlayer) {
    m_pPlayer->NotifyLiveStop(0);
    if (IsWindow(m_pPlayer->GetHWND())) ::ShowWindow(m_pPlayer->GetHWND(), SW_HIDE);
    RetireSlot(m_pPlayer);
  }
  LR_LOG(7) << " | 大厅操作 退出直播间 delete";
  CloseEntryDialog();
  LR_LOG(7) << " | 大厅操作 退出直播间 DestroyUserListWnd";
  if (IUserListSlot* list = m_pUserList) {
    m_pUserList = nullptr;
    list->CloseUserWnds();
    Core().Retire(list, [list] {
      list->DestroyUserWnds();
      delete list;
    });
  }
  LR_LOG(7) << " | 大厅操作 退出直播间 DestroyBroadCastWnd";
  if (m_pBroadcast) {
    m_pBroadcast->HideComposer();
    if (IsWindow(m_pBroadcast->GetHWND())) ::ShowWindow(m_pBroadcast->GetHWND(), SW_HIDE);
    RetireSlot(m_pBroadcast);
  }
  LR_LOG(7) << " | 大厅操作 退出直播间 DestroyLuckyDrawWnd";
  DestroyLuckyDrawWnd();
  DestroyLuckyResultWnd();
  DestroyGradRedPacketWnd();
  DestroyRedPacketResultWnd();
  LR_LOG(7) << " | 大厅操作 退出直播间 DestroyBroadCastWnd";
  if (m_pGiftStore) {
    if (IsWindow(m_pGiftStore->GetHWND())) ::ShowWindow(m_pGiftStore->GetHWND(), SW_HIDE);
    RetireSlot(m_pGiftStore);
  }
  LR_LOG(7) << " | 大厅操作 退出直播间 DestroyGiftStoreWnd";
  *m_room = RespInitRoomInfo();
  m_lLiveRoomID = 0;
  m_shareLink = L"";
  m_enLiveRoomState = en_Exit;
  m_liveState = 0;
  // The next room's treasure boxes come with its own list.
  for (RespTreasureBoxInfo& box : m_boxes) box = RespTreasureBoxInfo();
  LR_LOG(7) << " | 大厅操作 退出直播间 DestroySparkwellManager";
  if (m_pPresentShow) {
    m_pPresentShow->ShowGiftWindows(false);
    RetireSlot(m_pPresentShow);
  }
  LR_LOG(7) << " | 大厅操作 退出直播间 end";
  if (m_pGameList) {
    m_pGameList->Show(false);
    RetireSlot(m_pGameList);
  }
  if (m_pGameBrowser) {
    m_pGameBrowser->Show(false);
    RetireSlot(m_pGameBrowser);
  }
  DestroyActivityPopups();
}

// --- layout and messages -----------------------------------------------------

void CLiveRoomWnd::Layout() {
  if (!IsWindow(GetHWND())) return;
  IOrboMainFrame* mf = Core().MainFrame();
  if (!mf) return;
  const SIZE client = mf->GetClientSize();
  ::MoveWindow(GetHWND(), 0, 40, client.cx, std::max<int>(0, client.cy - 40), TRUE);
  RECT box = mf->GetSizeBox();
  if (box.left == 0 && box.top == 0 && box.right == 0 && box.bottom == 0) box = RECT{2, 0, 2, 2};
  box.top = 0;
  m_PaintManager.SetSizeBox(box);
  const int w = client.cx;
  if (w >= 1140) {
    const int right = std::min(w - 858, 420);
    if (CControlUI* c = m_PaintManager.FindControl(L"container_right")) c->SetFixedWidth(right);
    if (CControlUI* c = m_PaintManager.FindControl(L"right")) c->SetFixedWidth(right);
  }
  if (m_pPresentList) m_pPresentList->Relayout();
  // Lay the room out now, not at its next paint: a playing room's queue is
  // seldom empty, so the paint (and with it the child windows that follow
  // their controls: player, chat input) came a second or more late.
  m_PaintManager.UpdateLayout();
  SetTimer(GetHWND(), TIMER_ARRANGE_POPUPS, 100, nullptr);
}

void CLiveRoomWnd::ShowPopups(bool show) {
  ShowActivityPopups(show);
  if (m_pPresentShow) m_pPresentShow->ShowGiftWindows(show);
  if (m_pGameList) m_pGameList->Show(show);
  if (m_pGameBrowser) m_pGameBrowser->Show(show);
  if (!show && m_pBroadcast) m_pBroadcast->HideComposer();
}

void CLiveRoomWnd::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  IOrboMainFrame* mf = Core().MainFrame();
  if (name == L"btnRetryEnter") {
    ReTryEnterLiveRoom();
  } else if (name == L"adver_btn") {
    if (mf && m_advert.url[0]) mf->OpenUrl(m_advert.url, true);
  } else if (name == L"btnsigin") {
    if (!mf || !mf->IsLoggedIn()) {
      CLiveRoomCore::Instance().ShowLogin(5);
    } else if (m_room->userInfo.roomRole1) {
      Core().ShowBox(GetHWND(), 2, L"签到失败", L"主播不能为自己签到", nullptr, L"确定", nullptr);
    } else if (m_pChatRoomWnd) {
      m_pChatRoomWnd->SendSignIn(m_room->roomInfo.masterId, m_room->userInfo.userId, m_lLiveRoomID,
                                 m_room->chatInfo.address);
    }
  } else if (name == L"btnopenbox") {
    if (IOrboReqMethod* m = Core().ReqMethod()) {
      ReqTaskContext ctx = MakeReqTaskContext("Query_Treasure_Box_Status_Wnd");
      m->QueryTreasureBoxStatus(Core().Sid().c_str(), &ctx);
    }
  } else if (name == L"game_btn") {
    if (!mf || !mf->IsLoggedIn()) {
      CLiveRoomCore::Instance().ShowLogin(5);
    } else if (!m_pGameList) {
      m_pGameList = Makers().gameList(this);
      if (m_pGameList) m_pGameList->Show(true);
    }
  } else {
    WindowImplBase::OnClick(msg);
  }
}

void CLiveRoomWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_LINK)
    OnLink(msg);
  else
    WindowImplBase::Notify(msg);
}

LRESULT CLiveRoomWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CLiveRoomCore::BusyScope busy;
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CLiveRoomWnd::ResponseDefaultKeyEvent(WPARAM wParam) {
  // Escape must not close the room.
  if (wParam == VK_ESCAPE) return TRUE;
  return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}

LRESULT CLiveRoomWnd::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (uMsg == WM_KEYDOWN && wParam == VK_ESCAPE) {
    bHandled = true;
    return 0;
  }
  if (uMsg == WM_NCLBUTTONDOWN) {
    // Dragging the room drags the main window.
    if (HWND parent = ::GetParent(GetHWND())) ::PostMessageW(parent, uMsg, wParam, lParam);
    bHandled = true;
    return 0;
  }
  return WindowImplBase::MessageHandler(uMsg, wParam, lParam, bHandled);
}

LRESULT CLiveRoomWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == WM_MOVE) {
    // The main window moved (it tells every descendant): the effects and
    // the activity pop-ups are top-level windows and follow the room on the
    // screen themselves.
    if (m_pPresentShow) m_pPresentShow->RepositionGiftWindows();
    SetTimer(GetHWND(), TIMER_ARRANGE_POPUPS, 100, nullptr);
    bHandled = FALSE;
    return 0;
  }
  const LRESULT r = OnRoomMessage(uMsg, wParam, lParam, bHandled);
  if (bHandled) return r;
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

// --- results -----------------------------------------------------------------

void CLiveRoomWnd::RequestMyBalance() {
  if (IOrboReqMethod* m = Core().ReqMethod()) {
    ReqTaskContext ctx = MakeReqTaskContext("get_my_balance");
    m->GetMyBalance(Core().Sid().c_str(), &ctx);
  }
}

void CLiveRoomWnd::OnEndLiveResult(int code, const std::wstring& text) {
  if (IsHost()) {
    if (m_pPlayer) m_pPlayer->NotifyLiveStop(0);
    m_liveState = 0;
  } else if (code != 0) {
    Core().ShowBox(GetHWND(), 2, L"提示", L"关闭直播失败", text.c_str(), L"确定", nullptr);
  }
}

int CLiveRoomWnd::EnableMicToServer() {
  IOrboReqMethod* m = nullptr;
  std::string sid;
  if (!Core().TakeMethodAndSid("", m, sid)) return 1;
  m->Single_SetMike(sid.c_str(), m_lLiveRoomID, m_room->roomInfo.masterId, nullptr);
  return 0;
}

int CLiveRoomWnd::StopLiveToServer(int closeCode) {
  IOrboReqMethod* m = nullptr;
  std::string sid;
  if (!Core().TakeMethodAndSid("", m, sid)) return 1;
  m->Single_EndLive(sid.c_str(), m_room->liveInfo.order.liveId, closeCode, nullptr);
  return 0;
}

void CLiveRoomWnd::ShowInitFailure() {
  Core().ShowBox(GetHWND(), 2, L"进入失败", L"初始化直播间失败", nullptr, L"确定", nullptr);
}

void CLiveRoomWnd::OnAdvertisement(const RespAdvertInfo& record) {
  m_advert = record;
  if (record.add[0]) {
    ReqTaskContext* tag = new ReqTaskContext(MakeReqTaskContext("get_advertisement_pic"));
    Core().GetAvaterPicture(tag, record.add);
  }
}

void CLiveRoomWnd::OnAdvertPictureReady(const std::wstring& path) {
  if (CControlUI* c = m_PaintManager.FindControl(L"adver_btn")) c->SetBkImage(path.c_str());
}

void CLiveRoomWnd::OnGameList(const RespAdvertInfo* records, int count) {
  m_games.assign(records, records + count);
  for (int i = 0; i < count && i < 3; ++i) {
    char tagText[32];
    std::snprintf(tagText, sizeof tagText, "get_game_pic_%d", i);
    ReqTaskContext* tag = new ReqTaskContext(MakeReqTaskContext(tagText));
    Core().GetAvaterPicture(tag, records[i].add);
  }
}

void CLiveRoomWnd::OnGamePictureReady(int index, uintptr_t, const std::wstring& path) {
  if (index < 0 || index >= static_cast<int>(m_games.size())) return;
  wchar_t* dst = m_games[index].add;
  const size_t cap = sizeof(m_games[index].add) / sizeof(wchar_t);
  std::wcsncpy(dst, path.c_str(), cap - 1);
  dst[cap - 1] = 0;
}

void CLiveRoomWnd::OnCoverReady(const CoverTagData& room, const std::wstring& path) {
  if (IOrboMainFrame* mf = Core().MainFrame())
    mf->AddViewHistory(room.roomId, room.name.c_str(), room.link.c_str(), path.c_str(),
                       room.nickName.c_str(), false);
}

void CLiveRoomWnd::OnTreasureBoxList(const RespTreasureBoxInfo* records, int count) {
  // A list replaces the last one whole: a box it leaves out costs 0.
  for (RespTreasureBoxInfo& box : m_boxes) box = RespTreasureBoxInfo();
  for (int i = 0; i < count && i < 3; ++i) m_boxes[i] = records[i];
}
