// The user list window (a child of the room window): host area, rows of
// users, guest count, filter, locate and search options. It owns no data:
// the list asks its model, CUserListLogic, for the users in rank order and
// builds rows only for those in view, through the operations below.
#pragma once

#include <windows.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "IOrboChatRoom.h"
#include "UIlib.h"
#include "UserMenu.h"

class CUserListLogic;

// Timers of the list window.
enum {
  TIMER_USERLIST_MENU = 10085,    // 40 ms after a right click: the menu
  TIMER_USERLIST_CARD = 10086,    // 1 s after the mouse came: the card
  TIMER_USERLIST_LEAVE = 10087,   // every 400 ms after it left: close the card
  TIMER_USERLIST_LOCATE = 10088,  // 40 ms after a locate: select and scroll
};

// A row of one user. Its double click, right button, mouse enter and leave
// reach the window as the list's notifications of the user (never of the
// row, which may be gone or built anew by the time they arrive).
class CUserListContainerElementUI : public DuiLib::CListContainerElementUI {
 public:
  // The user of the row.
  int64_t MasterId() const { return m_masterId; }
  void SetMasterId(int64_t id) { m_masterId = id; }

 private:
  int64_t m_masterId = 0;
};

// The list of rows: the kit's virtual list, whose items are the listed
// users in rank order, keyed by masterId. It builds rows only for the users
// in view, and keeps the selection, the focus, the keys and the hover by
// user.
class CUserListUI : public DuiLib::CVirtualListUI {
 public:
  const wchar_t* GetClass() const override { return L"UserListUI"; }
};

class CUserListWnd : public DuiLib::WindowImplBase {
 public:
  explicit CUserListWnd(CUserListLogic* model);
  ~CUserListWnd() override;
  // The model is going away: nothing reaches it any more.
  void DetachModel() { m_model = nullptr; }

  // A new row from the row template (parsed once), not yet in the list;
  // null when the template is missing.
  CUserListContainerElementUI* MakeUserRow();
  // Fills a row the list has taken in for the record, with "vertical_name"
  // nameWidth wide; false when a required sub-control is missing.
  bool FillUserRow(DuiLib::CControlUI* row, const ChatRoomUserInfo& user, int nameWidth);
  // The width of "vertical_name" for a record: 244 less 24 for each medal of
  // the record and each badge the row shows.
  static int NameWidth(const ChatRoomUserInfo& user);
  static int RowHeight(const ChatRoomUserInfo& user);
  // The row controls are made here; tests may hand in their own kind.
  using RowMaker = CUserListContainerElementUI* (*)();
  static void SetRowMaker(RowMaker maker);
  static DuiLib::CControlUI* Sub(DuiLib::CControlUI* row, const wchar_t* name);
  bool FillHostArea(const ChatRoomUserInfo& host);
  void HideHostArea();
  void SetGuestCount(int count);
  static void SetManagerBadge(DuiLib::CControlUI* badge, bool show);
  void SetRowMedals(DuiLib::CControlUI* row, const std::list<MedalInfo>& medals);
  void PlayRowPrenum(DuiLib::CControlUI* row, const std::wstring& path);
  void PlayHostPrenum(const std::wstring& path);
  // Selects the user's row 40 ms from now and scrolls it 80 pixels below
  // the top.
  void LocateUser(int64_t masterId);
  CUserListUI* List() const { return m_list; }
  int64_t MenuUser() const { return m_menuUser; }

  void OnFinalMessage(HWND hWnd) override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  void InitWindow() override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"skin\\UserListWnd"; }
  DuiLib::CDuiString GetSkinFile() override { return L"UserListWnd\\UserListWnd.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"UserListWnd"; }
  DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

 private:
  bool OnHostEvent(void* param);
  void OnTimer(UINT id);
  void OnOptionChanged(DuiLib::CControlUI* sender);
  // The list's notifications of a user (sender the list, lParam his id).
  void OnUserNotify(const DuiLib::CDuiString& type, int64_t user);

  CUserListLogic* m_model;
  DuiLib::CDialogBuilder m_rowBuilder;
  bool m_rowTemplateParsed = false;
  CMenuManager m_menuManager;
  int64_t m_pendingUser = 0;  // to select after TIMER_USERLIST_LOCATE
  int64_t m_hoveredUser = 0;
  POINT m_cardPos{0, 0};
  // The pointer when the last row was entered: the same point at the next
  // enter means the rows moved under a resting pointer.
  POINT m_enterCursor{INT_MIN, INT_MIN};
  bool m_hover = false;
  int64_t m_menuUser = 0;

  DuiLib::COptionUI* m_allOpt = nullptr;
  DuiLib::COptionUI* m_mgrOpt = nullptr;
  DuiLib::COptionUI* m_locateOpt = nullptr;
  DuiLib::COptionUI* m_searchOpt = nullptr;
  DuiLib::CEditUI* m_searchEdit = nullptr;
  DuiLib::CControlUI* m_hostArea = nullptr;
  DuiLib::CControlUI* m_hostRow = nullptr;
  DuiLib::CLabelUI* m_hostName = nullptr;
  DuiLib::CButtonGifUI* m_hostPrenum = nullptr;
  DuiLib::CControlUI* m_hostLevel = nullptr;
  DuiLib::CLabelUI* m_guests = nullptr;
  CUserListUI* m_list = nullptr;
};

// The search pop-up: a hidden child of the list window with one 23-pixel
// row per match, built only for the matches in view. Each match is the id
// of its user (the name he was found by is read when his row is built), so
// equal nicks stay apart and a match costs a few bytes.
class CUserSearchWnd : public DuiLib::CWindowWnd,
                       public DuiLib::INotifyUI,
                       private DuiLib::CUniformListSource {
 public:
  static const int kRowHeight = 23;
  explicit CUserSearchWnd(CUserListLogic* model)
      : DuiLib::CUniformListSource(kRowHeight), m_model(model) {}
  void DetachModel() { m_model = nullptr; }

  // A new set of matches (ids; 0 stands for the row "未找到用户").
  // Ids in ascending order, as the model's users map gives them.
  void SetMatches(std::vector<int64_t> ids);
  // A user left: a match of his keeps showing the name it was found by.
  void UserLeft(int64_t id, const std::wstring& name);
  // Every user went (a new page): the matches go, and the pop-up with them.
  void DropMatches();
  void SearchConfirm();
  void SearchSelectNext();
  void SearchSelectPrevious();
  int RowCount() const { return static_cast<int>(m_matches.size()); }
  int64_t MatchAt(int index) const;
  // The row of a match while it is built (in view).
  DuiLib::CControlUI* RowAt(int index) const;
  DuiLib::CVirtualListUI* List() const { return m_list; }

  const wchar_t* GetWindowClassName() const override { return L"UserSearchWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void Choose(int index);
  // The matches as the list's items, keyed by place.
  int ItemCount() const override { return RowCount(); }
  uint64_t ItemKey(int index) const override { return static_cast<uint64_t>(index); }
  int IndexOfKey(uint64_t key) const override {
    return key < m_matches.size() ? static_cast<int>(key) : -1;
  }
  DuiLib::CControlUI* MakeRow(int index) override;

  CUserListLogic* m_model;
  DuiLib::CPaintManagerUI m_pm;
  DuiLib::CWndShadow m_shadow;
  DuiLib::CVirtualListUI* m_list = nullptr;
  std::vector<int64_t> m_matches;
  // Names of matches whose users left since the search.
  std::map<int64_t, std::wstring> m_leftNames;
};
