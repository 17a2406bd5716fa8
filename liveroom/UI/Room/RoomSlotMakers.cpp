// The makers of the room window's children, one function per slot (declared
// in LiveRoomSlots.h). Each gives null when its child cannot be made; the
// room then leaves that slot empty.
#include "UI/Room/LiveRoomSlots.h"
#include "UI/Room/LiveRoomWnd.h"
#include "UI/EntryDialogs.h"
#include "UI/Gifts/GiftPresentListArea.h"
#include "UI/Gifts/GiftStoreWnd.h"
#include "UI/Gifts/PresentShowManager.h"
#include "UI/Gifts/RunWayArea.h"
#include "UI/HostTools/BroadcastWnd.h"
#include "UI/HostTools/GameWnds.h"
#include "UI/HostTools/UnderPlayerArea.h"
#include "UI/PlayerWnd.h"
#include "UI/Ranks/GiftWeekRanking.h"
#include "UI/Ranks/RankingListsArea.h"
#include "UI/Ranks/SignInWnd.h"
#include "UI/UserList/UserListLogic.h"

// Creation of the bar under the player (host info, follow, operations).
IUnderPlayerAreaSlot* CreateUnderPlayerArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm) {
  return new CUnderPlayerArea(room, pm);
}

// Creation of the contribution ranking area.
IRankingAreaSlot* CreateRankingArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm) {
  return new CRankingListsArea(room, pm);
}

// Creation of the runway banner area.
IRunWayAreaSlot* CreateRunWayArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm) {
  return new CRunWayArea(room, pm);
}

// Creation of the gift record area.
IGiftPresentListAreaSlot* CreateGiftPresentListArea(CLiveRoomWnd*, DuiLib::CPaintManagerUI* pm) {
  return new CGiftPresentListArea(pm);
}

// Creation of the week-star area behind "btnGiftWeekRanking".
IWeekStarAreaSlot* CreateWeekStarArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm) {
  return new CGiftWeekRanking(room, pm);
}

// Creation of the week-star panel: opened at once beside the room's button.
IWeekRankingPanelSlot* CreateWeekRankingPanel(CLiveRoomWnd* room) {
  CGiftWeekRankingWnd* panel = new CGiftWeekRankingWnd(room);
  if (!panel->Open()) {
    delete panel;
    return nullptr;
  }
  return panel;
}

// Creation of the gift store: a child of the room window, kept on the room's
// "GiftStore" placeholder.
IGiftStoreSlot* CreateGiftStore(CLiveRoomWnd* room, HWND parent) {
  auto* store = new CGiftStoreWnd(room);
  if (!store->Create(parent, L"GiftStoreWnd",
                     WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0)) {
    delete store;
    return nullptr;
  }
  if (room) store->FollowPlaceholder(room->GetPaintManager());
  return store;
}

// Creation of the player window, a child of the room window.
IPlayerSlot* CreatePlayer(CLiveRoomWnd*, HWND parent) {
  auto* player = new CPlayerWnd();
  if (!player->Create(parent, L"PlayerWnd", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0)) {
    delete player;
    return nullptr;
  }
  return player;
}

namespace {

// Each size change of the placeholder moves the list 100 ms later.
bool OnPlaceholderSize(void* param) {
  auto* placeholder = static_cast<DuiLib::CControlUI*>(param);
  DuiLib::CPaintManagerUI* pm = placeholder ? placeholder->GetManager() : nullptr;
  if (pm && pm->GetPaintWindow())
    ::SetTimer(pm->GetPaintWindow(), TIMER_USERLIST_LAYOUT, 100, nullptr);
  return true;
}

}  // namespace

// Creation of the user list: the model and its list window inside the room
// window, placed on the room skin's "UserList" placeholder.
IUserListSlot* CreateUserList(CLiveRoomWnd* room) {
  if (!room) return nullptr;
  auto* model = new CUserListLogic(room, room->GetHWND(), room->GetRoomId());
  model->CreateUserListWnd(room->GetHWND());
  if (DuiLib::CControlUI* placeholder = room->GetPaintManager()->FindControl(L"UserList")) {
    placeholder->OnSize += DuiLib::MakeDelegate(&OnPlaceholderSize);
    const RECT rc = placeholder->GetPos();
    if (rc.right > rc.left && rc.bottom > rc.top) model->MoveUserListWnd(rc);
  }
  return model;
}

// Creation of the broadcast strip, a visible child of the room window laid
// over its "broadcast" placeholder.
IBroadcastSlot* CreateBroadcast(CLiveRoomWnd* room, HWND parent) {
  auto* strip = new CBroadCastWnd(room);
  if (!strip->Create(parent, L"BroadCastWnd",
                     WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0)) {
    delete strip;
    return nullptr;
  }
  strip->Attach();
  return strip;
}

// Creation of the paid-room and password dialogs.
IEntryDialogSlot* CreateEntryDialog(CLiveRoomWnd*, int64_t roomId, int limit, int price) {
  if (limit == 1) return new CChargeRoomRemindDlg(roomId, limit, price);
  if (limit == 2) return new CRoomPswInputDlg(roomId, limit);
  return nullptr;
}

// Creation of the gift show manager.
IPresentShowSlot* CreatePresentShow(CLiveRoomWnd*, DuiLib::CPaintManagerUI* pm) {
  CPresentShowManager* manager = new CPresentShowManager;
  manager->SetPaintManager(pm);
  return manager;
}

// Creation of the game list, a pop-up owned by the room window.
IGameListSlot* CreateGameList(CLiveRoomWnd* room) {
  auto* list = new CGameListWnd(room);
  if (!room ||
      !list->Create(room->GetHWND(), L"GameListWnd", WS_POPUP | WS_BORDER | WS_SYSMENU, 0)) {
    delete list;
    return nullptr;
  }
  list->Fill();
  return list;
}

// Creation of the game browser, a pop-up owned by the room window.
IGameBrowserSlot* CreateGameBrowser(CLiveRoomWnd* room) {
  auto* browser = new CGameBroswerWnd(room);
  if (!room ||
      !browser->Create(room->GetHWND(), L"GameBroswerWnd", WS_POPUP | WS_BORDER | WS_SYSMENU, 0)) {
    delete browser;
    return nullptr;
  }
  return browser;
}

// Creation of the sign-in calendar and the sign-in award notice: pop-ups
// owned by the room window, made hidden; the room centres and shows them.
ISignInSlot* CreateSignInWnd(CLiveRoomWnd* room, const RespSigninInfo* kept) {
  if (!room || !IsWindow(room->GetHWND())) return nullptr;
  CSignInWnd* wnd = new CSignInWnd(kept);
  if (!wnd->Create(room->GetHWND(), L"SignInWnd", WS_POPUP | WS_BORDER | WS_SYSMENU, 0, 0, 0, 0,
                   0)) {
    delete wnd;
    return nullptr;
  }
  return wnd;
}

ISignInResSlot* CreateSignInResWnd(CLiveRoomWnd* room) {
  if (!room || !IsWindow(room->GetHWND())) return nullptr;
  CSignInResWnd* wnd = new CSignInResWnd;
  if (!wnd->Create(room->GetHWND(), L"SignInResWnd", WS_POPUP | WS_BORDER | WS_SYSMENU, 0, 0, 0, 0,
                   0)) {
    delete wnd;
    return nullptr;
  }
  return wnd;
}
