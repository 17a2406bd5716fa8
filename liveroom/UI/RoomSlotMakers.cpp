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

namespace {

constexpr DWORD kChildStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr DWORD kPopupStyle = WS_POPUP | WS_BORDER | WS_SYSMENU;

}  // namespace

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
  auto* store =
      WithWindow(new CGiftStoreWnd(room), parent, L"GiftStoreWnd", kChildStyle | WS_VISIBLE);
  if (!store) return nullptr;
  if (room) store->FollowPlaceholder(room->GetPaintManager());
  return store;
}

// Creation of the player window, a child of the room window.
IPlayerSlot* CreatePlayer(CLiveRoomWnd*, HWND parent) {
  return WithWindow(new CPlayerWnd(), parent, L"PlayerWnd", kChildStyle);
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
  auto* strip =
      WithWindow(new CBroadCastWnd(room), parent, L"BroadCastWnd", kChildStyle | WS_VISIBLE);
  if (!strip) return nullptr;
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
  if (!room) return nullptr;
  auto* list = WithWindow(new CGameListWnd(room), room->GetHWND(), L"GameListWnd", kPopupStyle);
  if (!list) return nullptr;
  list->Fill();
  return list;
}

// Creation of the game browser, a pop-up owned by the room window.
IGameBrowserSlot* CreateGameBrowser(CLiveRoomWnd* room) {
  if (!room) return nullptr;
  return WithWindow(new CGameBroswerWnd(room), room->GetHWND(), L"GameBroswerWnd", kPopupStyle);
}

// Creation of the sign-in calendar and the sign-in award notice: pop-ups
// owned by the room window, made hidden; the room centres and shows them.
ISignInSlot* CreateSignInWnd(CLiveRoomWnd* room, const RespSigninInfo* kept) {
  if (!room || !IsWindow(room->GetHWND())) return nullptr;
  return WithWindow(new CSignInWnd(kept), room->GetHWND(), L"SignInWnd", kPopupStyle, 0, 0, 0, 0);
}

ISignInResSlot* CreateSignInResWnd(CLiveRoomWnd* room) {
  if (!room || !IsWindow(room->GetHWND())) return nullptr;
  return WithWindow(new CSignInResWnd, room->GetHWND(), L"SignInResWnd", kPopupStyle, 0, 0, 0, 0);
}
