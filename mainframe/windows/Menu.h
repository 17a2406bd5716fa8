// The hall window's pop-up menus: the system menu under its menu button and
// the tray icon's menu. A click on an item becomes a command message posted
// to the owner (see CMenuManager::DealNotify).
#pragma once

#include <windows.h>

#include "UIlib.h"

namespace mainframe {

enum MenuType { MENU_SYSTEM = 0, MENU_TRAY = 1 };

class IDealNotify {
 public:
  virtual bool DealNotify(int menuType, HWND owner, const wchar_t* itemName) = 0;

 protected:
  ~IDealNotify() = default;
};

// The command of an item of a menu type; 0 when there is none.
UINT MenuCommandOf(int menuType, const wchar_t* itemName);

class CMenuManager : public IDealNotify {
 public:
  // Both return the menu's window, or null when it could not be created.
  HWND ShowSystemMenu(IDealNotify* handler, HWND owner, int x, int y);
  HWND ShowTrayMenu(HWND owner, IDealNotify* handler, int x, int y);
  bool DealNotify(int menuType, HWND owner, const wchar_t* itemName) override;
};

// A menu window; it deletes itself when its window is destroyed.
class CMenuWnd : public DuiLib::CPopupMenuWnd {
 public:
  HWND ShowMenu(HWND owner, IDealNotify* handler, int menuType, int x, int y);
  // A command item (name and text, icon from a strip) or, with no name, a
  // separator.
  void AddItem(const wchar_t* name, const wchar_t* iconStrip, const wchar_t* source);

  const wchar_t* GetWindowClassName() const override { return L"MenuWnd"; }

 private:
  CMenuWnd() : CPopupMenuWnd(L"MenuWnd\\MenuWnd.xml") {}
  ~CMenuWnd() override = default;
  friend class CMenuManager;
  LRESULT OnCreate() override;
  void OnItemClick(const DuiLib::CDuiString& itemName) override;
  void PlaceInsideWorkArea();

  IDealNotify* m_handler = nullptr;
  int m_menuType = MENU_SYSTEM;
  HWND m_owner = nullptr;
  int m_x = 0;
  int m_y = 0;
};

}  // namespace mainframe
