// The room's model of the people in it: a private copy of every user the
// chat server announced, which of them the list window shows and in which
// order, and what the viewer asks about one user (details, card, chat
// target, gift receiver, administrator actions). UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <list>
#include <string>
#include <vector>

#include "IOrboChatRoom.h"
#include "UI/Room/LiveRoomSlots.h"
#include "OrboReqRecords.h"
#include "UserMenu.h"
#include "UserRowOrder.h"

class CLiveRoomWnd;
class CUserListWnd;
class CUserListUI;
class CUserInfoWnd;
class CUserCardWnd;
class CUserSearchWnd;
namespace DuiLib {
class CControlUI;
}

enum { USERLIST_MODE_ALL = 0, USERLIST_MODE_MANAGERS = 1 };

// The card's screen position, carried by the hover request's context.
struct UserCardPos {
  int x = 0;
  int y = 0;
};

class CUserListLogic : public IUserListSlot {
 public:
  CUserListLogic(CLiveRoomWnd* room, HWND roomHwnd, int64_t roomId);
  ~CUserListLogic() override;

  bool CreateUserListWnd(HWND parent);
  void AddUser(const ChatRoomUserInfo& user, bool storeOnly);
  void SetListMode(int mode);
  int ListMode() const { return m_mode; }
  void LocateUser(int64_t masterId);
  void SearchUsers(const std::wstring& text, int x, int y);
  void SearchSelectPrevious();
  void DealMenuUserInfo(int64_t masterId);
  void ShowUserCard(int64_t masterId, int x, int y);
  bool IsCursorInUserCard();
  void DealMenuSayTo(int64_t masterId);
  void DealMenuSendGift(int64_t masterId);
  void DealMenuKickOneH(int64_t masterId);
  void DealMenuNoSayFiveM(int64_t masterId);
  void DealMenuBlockIP(int64_t masterId);
  void DealMenuResSay(int64_t masterId);
  void DealMenuSetMgr(int64_t masterId, bool set);
  // Runs one of the nine menu commands for a user.
  void RunMenuCommand(UINT command, int64_t masterId);
  static std::wstring ConstellationName(int n);

  const ChatRoomUserInfo* FindUser(int64_t masterId) const;
  // The user's row control while it is built (in view, or near it).
  DuiLib::CControlUI* FindRow(int64_t masterId) const;
  // Whether the user has a row in the list, built or not.
  bool IsListed(int64_t masterId) const { return m_order.Contains(masterId); }
  size_t ListedCount() const { return m_order.Count(); }
  // The listed users, top to bottom (a walk of them all: for tests).
  std::vector<int64_t> ListedUsers() const;
  // Row controls that stand in the list now.
  size_t BuiltRowCount() const;
  // The user whose row is selected, 0 for none.
  int64_t SelectedRowUser() const;
  size_t UserCount() const { return m_users.size(); }
  // Rows looked at to place new rows, over the list's life: placing one is
  // a search of the ordered rows, never a walk of them.
  uint64_t RowsVisited() const { return m_order.Visited(); }
  // The list window's list asks for the listed users here.
  void AttachList(CUserListUI* list);
  // Selects the user's row and scrolls it `offset` pixels below the top of
  // the list window.
  void ScrollToUser(int64_t masterId, int offset);
  int64_t HostId() const;
  // The logged-in user's id, 0 when logged out.
  static int64_t OwnUserId();
  // The name used to address a user: the host's room nick for the host.
  bool NameOf(int64_t masterId, std::wstring* name) const;

  CUserListWnd* ListWnd() const { return m_list; }
  CUserCardWnd* CardWnd() const { return m_card; }
  CUserInfoWnd* DetailWnd() const { return m_detail; }
  CUserSearchWnd* SearchWnd() const { return m_search; }
  HWND RoomHwnd() const { return m_room; }
  CLiveRoomWnd* Room() const { return m_roomWnd; }
  // The list window creates and destroys the search pop-up.
  void CreateSearchWnd();
  void DestroySearchWnd();
  // The list window closes the card when the mouse has left.
  void DestroyCard();
  // A window of the list is gone (destroyed with its parent): forget it.
  void ForgetListWnd(CUserListWnd* wnd);
  void ForgetSearchWnd(CUserSearchWnd* wnd);

  // IUserListSlot
  bool HasDetailWnd() override { return m_detail != nullptr; }
  void ShowUserInfoWnd(const RespUserTabInfo& record) override;
  void FillUserCard(const RespUserTabInfo& record, const ReqTaskContext& context) override;
  void SetDetailAvatar(const std::wstring& path) override;
  void SetCardAvatar(const std::wstring& path) override;
  void OnPrenumGifReady(int64_t userId, const std::wstring& path) override;
  void OnRoomOwnerPrenumGifReady(const std::wstring& path) override;
  void DestroyUserWnds() override;
  void CloseUserWnds() override;
  void ClearUsers() override;
  void AddUser(const ChatRoomUserInfo& user) override { AddUser(user, false); }
  void RemoveUser(int64_t userId) override;
  void RenameUser(int64_t userId, const std::wstring& name) override;
  void SetManagerFlag(int64_t userId, bool set) override;
  void ShowGuestCount(int count) override;
  void MoveUserListWnd(const RECT& rc) override;
  void UpdateUserMedals(const UserMedalUpdateInfo& record) override;
  void AddUserStoreOnly(const ChatRoomUserInfo& user) override { AddUser(user, true); }
  // The room's menu for a user clicked in the chat page; the menu is owned
  // by the room window, which passes its commands back.
  void OpenUserMenu(HWND owner, int64_t userId, POINT screenPt) override;
  void OpenRoomUserMenu(int64_t userId, int x, int y);
  void OnRoomMenuCommand(UINT command) override;
  void OnPrenumPictureReady(int64_t userId, uintptr_t pictureId, const std::wstring& path) override;

 private:
  // Offers a stored record to the list under the host, hidden and mode rules.
  void OfferRow(const ChatRoomUserInfo& user);
  // Whether the list shows the user's row, in the current mode.
  bool Listable(const ChatRoomUserInfo& user) const;
  void ShowHost(const ChatRoomUserInfo& host);
  CUserRowOrder::Entry EntryFor(const ChatRoomUserInfo& user) const;
  void InsertRow(const ChatRoomUserInfo& user);
  void ForgetRow(int64_t masterId);
  // The user's row, when built, is built again from what the model holds.
  void RefreshRow(int64_t masterId);
  void EmptyList();
  // The listed users as the list's items: key the masterId, in rank order.
  class RowSource;
  friend class RowSource;
  bool FillRow(const CUserRowOrder::Entry& entry, DuiLib::CControlUI* row);
  CUserListUI* List() const;
  void RequestPrenum(const ChatRoomUserInfo& user);
  int64_t MasterNoOf(int64_t masterId) const;
  // Asks the administrator's question; true when the action may be sent,
  // with the session id in *sid.
  bool Confirm(int64_t masterId, const char* action, const wchar_t* caption,
               const wchar_t* questionFormat, std::string* sid, const ChatRoomUserInfo** user);
  bool Alive() const;

  CLiveRoomWnd* m_roomWnd;
  HWND m_room;
  HWND m_parent = nullptr;
  int m_mode = USERLIST_MODE_ALL;
  int64_t m_roomId;
  CUserListWnd* m_list = nullptr;
  CUserInfoWnd* m_detail = nullptr;
  CUserCardWnd* m_card = nullptr;
  CUserSearchWnd* m_search = nullptr;
  // Every user's record and the nodes of the maps kept per user come from
  // one pool: a crowd's hundreds of thousands of small blocks sit in a few
  // hundred large ones, so the room goes without a free and a trim of each.
  struct RecordDelete {
    std::pmr::memory_resource* pool = nullptr;
    void operator()(ChatRoomUserInfo* record) const;
  };
  std::pmr::unsynchronized_pool_resource m_userMemory;
  std::pmr::map<int64_t, std::unique_ptr<ChatRoomUserInfo, RecordDelete>> m_users{&m_userMemory};
  // Every listed user in rank order; rows are built only for some of them.
  CUserRowOrder m_order;
  std::unique_ptr<RowSource> m_rowSource;
  // Medals a row shows since an update (the record keeps its own list).
  std::map<int64_t, std::list<MedalInfo>> m_rowMedals;
  // The core's number of each user's room-number picture still awaited, and
  // the local path of those that came, for rows built later.
  std::pmr::map<int64_t, uintptr_t> m_prenumPictures{&m_userMemory};
  std::pmr::map<int64_t, std::wstring> m_prenumPaths{&m_userMemory};
  int64_t m_selectedUser = 0;  // the room window's selected user
  CMenuManager m_roomMenu;     // the room window's menu manager
};
