// The user list window (a child of the room window): host area, rows of
// users, guest count, filter, locate and search options. It owns no data:
// every row belongs to a record of its model, CUserListLogic, which builds,
// inserts and removes rows through the operations below.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <list>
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

// A row: reports double click, right button, mouse enter and leave as
// asynchronous notifications of the list window, with the row as sender.
class CUserListContainerElementUI : public DuiLib::CListContainerElementUI {
 public:
  void DoEvent(DuiLib::TEventUI& event) override;
  // The user of the row.
  int64_t MasterId() const { return m_masterId; }
  void SetMasterId(int64_t id) { m_masterId = id; }

 private:
  int64_t m_masterId = 0;
};

// The list of rows. It holds only the rows in view (and a margin), between
// two gaps that stand for the rows above and below them, so its scroll bar
// has the size and place of the whole list. The selection belongs to a
// user: a row built again for him is marked without scrolling or notifying.
class CUserListUI : public DuiLib::CListUI {
 public:
  void MarkSelected(int index);
  void ClearSelectionMark();
  void DoEvent(DuiLib::TEventUI& event) override;
  // The arrow, Home and End keys move through the whole list, built rows
  // or not: the hook takes them (true when it did).
  void SetKeyHook(std::function<bool(UINT key)> hook) { m_keyHook = std::move(hook); }

 private:
  std::function<bool(UINT key)> m_keyHook;
};

class CUserListWnd : public DuiLib::WindowImplBase {
 public:
  explicit CUserListWnd(CUserListLogic* model);
  ~CUserListWnd() override;
  // The model is going away: nothing reaches it any more.
  void DetachModel() { m_model = nullptr; }

  // Builds a row for the record and inserts it at index among the list's
  // children (-1: last), with "vertical_name" nameWidth wide; null when the
  // template or a required sub-control is missing.
  DuiLib::CControlUI* BuildUserRow(const ChatRoomUserInfo& user, int index, int nameWidth);
  // The width of "vertical_name" for a record: 244 less 24 for each medal of
  // the record and each badge the row shows.
  static int NameWidth(const ChatRoomUserInfo& user);
  static int RowHeight(const ChatRoomUserInfo& user);
  // Heights of the gaps standing for the rows not built above and below.
  void SetGaps(int above, int below);
  // The row controls are made here; tests may hand in their own kind.
  using RowMaker = CUserListContainerElementUI* (*)();
  static void SetRowMaker(RowMaker maker);
  static DuiLib::CControlUI* Sub(DuiLib::CControlUI* row, const wchar_t* name);
  bool FillHostArea(const ChatRoomUserInfo& host);
  void HideHostArea();
  void RemoveUserRow(DuiLib::CControlUI* row);
  void SetGuestCount(int count);
  static void SetManagerBadge(DuiLib::CControlUI* badge, bool show);
  void SetRowMedals(DuiLib::CControlUI* row, const std::list<MedalInfo>& medals);
  void SetRowName(DuiLib::CControlUI* row, const std::wstring& name);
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
  int64_t RowUser(DuiLib::CControlUI* row) const;

  CUserListLogic* m_model;
  DuiLib::CDialogBuilder m_rowBuilder;
  bool m_rowTemplateParsed = false;
  CMenuManager m_menuManager;
  int64_t m_pendingUser = 0;  // to select after TIMER_USERLIST_LOCATE
  int64_t m_hoveredUser = 0;
  POINT m_cardPos{0, 0};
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
  DuiLib::CControlUI* m_gapAbove = nullptr;
  DuiLib::CControlUI* m_gapBelow = nullptr;
};

// The search pop-up: a hidden child of the list window with one row per
// match. Each row carries its user's id, so equal nicks stay apart.
class CUserSearchWnd : public DuiLib::CWindowWnd, public DuiLib::INotifyUI {
 public:
  explicit CUserSearchWnd(CUserListLogic* model) : m_model(model) {}
  void DetachModel() { m_model = nullptr; }

  void AddSearchRow(const std::wstring& name, int64_t masterId);
  void ClearSearchRows();
  void SearchConfirm();
  void SearchSelectNext();
  void SearchSelectPrevious();
  int RowCount() const;
  DuiLib::CListUI* List() const { return m_list; }

  const wchar_t* GetWindowClassName() const override { return L"UserSearchWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void Choose(int index);

  struct Entry {
    int64_t masterId;
    std::wstring name;
  };
  CUserListLogic* m_model;
  DuiLib::CPaintManagerUI m_pm;
  DuiLib::CWndShadow m_shadow;
  DuiLib::CListUI* m_list = nullptr;
  std::vector<Entry> m_entries;
};
