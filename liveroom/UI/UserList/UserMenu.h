// The user context menu: which items the viewer is offered for one user,
// the pop-up that shows them and the manager that turns a chosen item into
// one of the nine user-menu commands posted to the window that opened it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IOrboChatRoom.h"
#include "UIlib.h"

// The nine commands, posted to the opener with both parameters 0.
#define WM_USERMENU_INFO 34768
#define WM_USERMENU_SAYTO 34769
#define WM_USERMENU_GIFT 34770
#define WM_USERMENU_KICK 34771
#define WM_USERMENU_NOSAY 34772
#define WM_USERMENU_BLOCKIP 34773
#define WM_USERMENU_RESSAY 34774
#define WM_USERMENU_SETMGR 34775
#define WM_USERMENU_UNSETMGR 34776
#define WM_USER_MENU_COMMAND_FIRST WM_USERMENU_INFO
#define WM_USER_MENU_COMMAND_LAST WM_USERMENU_UNSETMGR

class IDealNotify {
 public:
  virtual bool DealNotify(int kind, HWND target, const wchar_t* itemText) = 0;
  virtual ~IDealNotify() = default;
};

// Kind 0 maps an item text to its command and posts it to the target.
class CMenuManager : public IDealNotify {
 public:
  bool DealNotify(int kind, HWND target, const wchar_t* itemText) override;
};

// The command of an item text; 0 when the text is not a menu item.
UINT UserMenuCommandOf(const wchar_t* itemText);

// The viewer's own role in the room.
struct MenuViewer {
  int64_t userId = 0;
  int masterLevel = 0;
  int userType = 0;
  bool owner = false;  // roomRole digit '1'
  bool admin = false;  // roomRole digit '4'
};

// The item texts offered to the viewer for the target, in menu order.
std::vector<std::wstring> UserMenuItems(const MenuViewer& viewer, const ChatRoomUserInfo& target);

class CMenuWnd : public DuiLib::CPopupMenuWnd {
 public:
  // Creates and shows the menu at (x, y) with the opener as parent, adds the
  // items (each followed by a separator) and sizes it inside the work area.
  // The window deletes itself when destroyed. Null when it could not be
  // created (the object is gone then too).
  static CMenuWnd* Open(IDealNotify* notify, HWND target, int x, int y,
                        const std::vector<std::wstring>& items);

  const wchar_t* GetWindowClassName() const override { return L"MenuWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND hWnd) override;

 private:
  CMenuWnd() : CPopupMenuWnd(L"MenuWnd\\MenuWnd.xml") {}
  ~CMenuWnd() override = default;
  LRESULT OnCreate() override;
  void OnItemClick(const DuiLib::CDuiString& itemName) override;
  void AddItem(const std::wstring& text);
  void PlaceInsidePrimaryWorkArea();
  void SizeToItems();

  IDealNotify* m_notify = nullptr;
  int m_kind = 0;
  HWND m_target = nullptr;
  int m_x = 0;
  int m_y = 0;
  HWND m_focusBefore = nullptr;  // where the keys were when the menu opened
};

// Opens the menu for a user of the current room's user list, with the
// opener as parent and as receiver of the commands. Nothing when there is
// no room window, no user list or no such user. Returns the menu's window.
HWND OpenUserMenu(CMenuManager* manager, HWND owner, int64_t masterId, int x, int y);
