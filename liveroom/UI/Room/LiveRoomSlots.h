// The room's children that are built elsewhere: each is reached through one
// of these slots and made by its own creation function (UI/RoomSlotMakers.cpp,
// beside the parts it makes: the room folder includes none its slots hold). A
// creation function that gives null leaves the slot empty; the room then
// skips every step that would use it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OrboReqRecords.h"
#include "IOrboReqCore.h"
#include "IOrboChatRoom.h"

class CLiveRoomWnd;
namespace DuiLib {
class CPaintManagerUI;
class CControlUI;
}  // namespace DuiLib

// Makes the window of a new child or pop-up of the room; on failure frees the
// object and gives null, so the caller leaves its slot empty.
template <class W, class... Position>
W* WithWindow(W* wnd, HWND parent, const wchar_t* name, DWORD style, Position... position) {
  if (!wnd->Create(parent, name, style, 0, position...)) {
    delete wnd;
    return nullptr;
  }
  return wnd;
}

// Embedded areas: notify-pump areas of the room window, registered under
// their virtual-window name.
class IRoomAreaSlot {
 public:
  virtual ~IRoomAreaSlot() = default;
  virtual const wchar_t* GetVirtualWndName() const = 0;
  // Starts the area (it registers its own chat listener).
  virtual void Start() = 0;
  // Stops it; the room has left the chat before.
  virtual void Stop() = 0;
};

class IUnderPlayerAreaSlot : public IRoomAreaSlot {
 public:
  virtual void InitHostInfo(const std::wstring& nickName, const std::wstring& liveTime,
                            const std::wstring& location, int64_t hostId, int role, bool micOpen,
                            bool publicChat) = 0;
  virtual void SetHostExp(int64_t exp) = 0;
  virtual void Clear() = 0;
  virtual void OnFollowResult(int code, const std::wstring& message) = 0;
  virtual void OnUnfollowResult(int code, const std::wstring& message) = 0;
  virtual void OnOpenChatResult(int code, const std::wstring& message) = 0;
  virtual void OnCloseChatResult(int code, const std::wstring& message) = 0;
  virtual void OnSetNoticeResult(int code, const std::wstring& message) = 0;
  virtual void OnTransferResult(int code, const std::wstring& message) = 0;
  virtual void OnFansNumberResult(int code, const std::wstring& message, int fans,
                                  bool followed) = 0;
  virtual void SetLiveTime(const std::wstring& startTime) = 0;
  virtual void SetLiveTimeNow() = 0;
  // The room's public-chat and microphone flags after SYS_TURN_PUBLIC_CHAT
  // and SYS_TURN_MIC (the operations menu shows them).
  virtual void SetPublicChatOpen(bool) {}
  virtual void SetMicOpen(bool) {}
  // Ends the loop of an open host dialog (the room is left).
  virtual void CloseDialogs() {}
};

class IRankingAreaSlot : public IRoomAreaSlot {
 public:
  virtual void FillRankingFromNaming(const RespNamingInfo* records, int count) = 0;
  virtual void Clear() = 0;
};

class IRunWayAreaSlot : public IRoomAreaSlot {
 public:
  virtual void OnGiftIconReady(const std::wstring& path, uintptr_t pictureId) = 0;
};

class IGiftPresentListAreaSlot : public IRoomAreaSlot {
 public:
  virtual void OnGiftIconReady(const std::wstring& path, uintptr_t pictureId) = 0;
  virtual void Relayout() = 0;
  virtual void Clear() = 0;
};

class IWeekStarAreaSlot : public IRoomAreaSlot {
 public:
  virtual void OnWeekStarHostIconReady(const std::wstring& path) = 0;
};

// Week-star panel (a window of its own).
class IWeekRankingPanelSlot {
 public:
  virtual ~IWeekRankingPanelSlot() = default;
  virtual void FillWeekStarList(const RespWeekStarInfo* records, int count) = 0;
  virtual void OnWeekStarGiftIconReady(const std::wstring& path, uintptr_t pictureId) = 0;
  virtual void Destroy() = 0;
  // Moves the open panel back beside its button after a layout change.
  virtual void Reposition() {}
};

class IGiftStoreSlot {
 public:
  virtual ~IGiftStoreSlot() = default;
  virtual HWND GetHWND() = 0;
  virtual void OnGiftListResult(const RespGiftInfo* records, int count) = 0;
  virtual void OnMyGiftsResult(const RespGiftInfo* records, int count) = 0;
  virtual void ShowBalance(int64_t balance) = 0;
  virtual void OnGiftIconReady(const std::wstring& path, const std::wstring& url) = 0;
  virtual void SetGiftNumber(int number, int giftId) = 0;
  virtual void AddMyGift(const GiftItemInfo& gift) = 0;
  virtual void AddReceiver(const std::wstring& name, int64_t userId) = 0;
};

class IPlayerSlot {
 public:
  virtual ~IPlayerSlot() = default;
  virtual HWND GetHWND() = 0;
  virtual void SetUserInfo(const std::wstring& hostIcon, const std::string& sid, int64_t roomId,
                           bool isHost, const std::wstring& offline) = 0;
  virtual void NotifyLiveStop(int code) = 0;
  virtual void NotifyLiveSuccess() = 0;
  virtual void NotifyLiveFail() = 0;
  virtual void NotifyLiveBreak() = 0;
  virtual void NotifyOfflineVideo(const std::string& utf8Address) = 0;
};

class IUserListSlot {
 public:
  virtual ~IUserListSlot() = default;
  virtual bool HasDetailWnd() = 0;
  virtual void ShowUserInfoWnd(const RespUserTabInfo& record) = 0;
  virtual void FillUserCard(const RespUserTabInfo& record, const ReqTaskContext& context) = 0;
  virtual void SetDetailAvatar(const std::wstring& path) = 0;
  virtual void SetCardAvatar(const std::wstring& path) = 0;
  virtual void OnPrenumGifReady(int64_t userId, const std::wstring& path) = 0;
  virtual void OnRoomOwnerPrenumGifReady(const std::wstring& path) = 0;
  virtual void DestroyUserWnds() = 0;
  // The room is dropped: hides the windows and ends the detail window's
  // loop; DestroyUserWnds and the delete follow once nothing of the room is
  // on the stack.
  virtual void CloseUserWnds() {}
  virtual void ClearUsers() = 0;
  virtual void AddUser(const ChatRoomUserInfo& user) = 0;
  virtual void RemoveUser(int64_t userId) = 0;
  virtual void RenameUser(int64_t userId, const std::wstring& name) = 0;
  virtual void SetManagerFlag(int64_t userId, bool set) = 0;
  virtual void ShowGuestCount(int count) = 0;
  virtual void MoveUserListWnd(const RECT& rc) = 0;
  virtual void UpdateUserMedals(const UserMedalUpdateInfo& record) = 0;
  // A user the chat page described: kept for the user menu, no row shown.
  virtual void AddUserStoreOnly(const ChatRoomUserInfo& user) {}
  // The user menu for a user clicked in the chat page, at a screen point.
  virtual void OpenUserMenu(HWND owner, int64_t userId, POINT screenPt) {}
  // A user-menu command (34768 to 34776) for the user whose menu the room
  // opened last.
  virtual void OnRoomMenuCommand(UINT command) {}
  // A row's room-number picture: the tag's param1 holds the user id itself,
  // pictureId is the core's number, so late pictures of rows rebuilt or
  // removed meanwhile are told apart.
  virtual void OnPrenumPictureReady(int64_t userId, uintptr_t pictureId, const std::wstring& path) {
  }
};

class IBroadcastSlot {
 public:
  virtual ~IBroadcastSlot() = default;
  virtual HWND GetHWND() = 0;
  virtual bool HasComposer() = 0;
  virtual void OnSendResult(int code, const std::wstring& message) = 0;
  virtual void HideComposer() = 0;
  virtual void AddBroadcast(const BroadcastInfo& record) = 0;
};

// Paid-room (limit 1) and password (limit 2) entry dialogs.
class IEntryDialogSlot {
 public:
  virtual ~IEntryDialogSlot() = default;
  // Runs the dialog modally over the room window; the modal result
  // (6 entered, 32000 timed out, anything else: back to the hall).
  virtual int DoModal(HWND owner) = 0;
  virtual void OnEnterResult(int code, const std::wstring& message) = 0;
  // Ends the modal loop with the result; the dialog is not deleted here.
  virtual void CloseDialog(int result) = 0;
};

class IPresentShowSlot {
 public:
  virtual ~IPresentShowSlot() = default;
  virtual void OnPictureReady(const std::wstring& path, uintptr_t pictureId) = 0;
  virtual void ShowGiftWindows(bool show) = 0;
  virtual void RepositionGiftWindows() = 0;
  virtual void OnReciveUserEnterLiveRoomMsg(HWND room, const UserEnterInfo& record) = 0;
  virtual void OnRecvNewNormalGiftMsg(HWND room, const PresentInfo& record) = 0;
  virtual void OnRecvLuckyPresentWinMsg(const std::vector<LuckyPresentWin>& record, HWND room) = 0;
  virtual void OnGiftWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // The viewer's own user id, whose presents are kept when the queues are full.
  virtual void SetOwnUserId(int64_t) {}
};

// The game list pop-up.
class IGameListSlot {
 public:
  virtual ~IGameListSlot() = default;
  virtual void Show(bool show) = 0;
};

// The game browser window.
class IGameBrowserSlot {
 public:
  virtual ~IGameBrowserSlot() = default;
  virtual void SetUrl(const std::wstring& url) = 0;
  virtual void Show(bool show) = 0;
};

// Creation functions, one per child (UI/RoomSlotMakers.cpp).
IUnderPlayerAreaSlot* CreateUnderPlayerArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm);
IRankingAreaSlot* CreateRankingArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm);
IRunWayAreaSlot* CreateRunWayArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm);
IGiftPresentListAreaSlot* CreateGiftPresentListArea(CLiveRoomWnd* room,
                                                    DuiLib::CPaintManagerUI* pm);
IWeekStarAreaSlot* CreateWeekStarArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm);
IWeekRankingPanelSlot* CreateWeekRankingPanel(CLiveRoomWnd* room);
IGiftStoreSlot* CreateGiftStore(CLiveRoomWnd* room, HWND parent);
IPlayerSlot* CreatePlayer(CLiveRoomWnd* room, HWND parent);
IUserListSlot* CreateUserList(CLiveRoomWnd* room);
IBroadcastSlot* CreateBroadcast(CLiveRoomWnd* room, HWND parent);
// limit 1: paid room (price used); limit 2: password room.
IEntryDialogSlot* CreateEntryDialog(CLiveRoomWnd* room, int64_t roomId, int limit, int price);
IPresentShowSlot* CreatePresentShow(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm);
IGameListSlot* CreateGameList(CLiveRoomWnd* room);
IGameBrowserSlot* CreateGameBrowser(CLiveRoomWnd* room);

// The sign-in window (calendar) and the sign-in award notice, windows owned
// by the room window. Deleting a slot destroys its window.
class ISignInSlot {
 public:
  virtual ~ISignInSlot() = default;
  virtual HWND GetHWND() = 0;
};

class ISignInResSlot {
 public:
  virtual ~ISignInResSlot() = default;
  virtual HWND GetHWND() = 0;
  virtual void SetSignInResult(const std::wstring& name, const std::wstring& coin,
                               const std::wstring& rank) = 0;
};

// Created as pop-ups owned by the room window, not yet shown. The sign-in
// window is handed the room's kept sign-in record (null when none).
ISignInSlot* CreateSignInWnd(CLiveRoomWnd* room, const RespSigninInfo* kept);
ISignInResSlot* CreateSignInResWnd(CLiveRoomWnd* room);
