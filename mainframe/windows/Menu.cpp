/*
 * Builds the skinned system and tray popup menus and turns a clicked item into a command message
 * for the owner window. An item's visible text is also its key: OnItemClick hands it to the
 * handler, and CMenuManager::DealNotify looks it up in the command table and posts the result. The
 * show methods create the window, give it its final size, place it again and then add the items.
 */
#include "windows/Menu.h"

#include <cwchar>
#include <string>

#include "windows/MainWindow.h"

namespace mainframe {

namespace {

// The menu type is part of the key because L"设置" stands in both menus: 34768 in the system menu,
// 34869 in the tray menu.
struct Command {
  int menuType;
  const wchar_t* item;
  UINT message;
};

// Help has no item in the system menu; its command is only reachable here.
const Command kCommands[] = {
    {MENU_SYSTEM, L"设置", CMD_SETTING},
    {MENU_SYSTEM, L"反馈", CMD_FEEDBACK},
    {MENU_SYSTEM, L"检查更新", CMD_CHECK_UPDATE},
    {MENU_SYSTEM, L"帮助", CMD_RESERVED},
    {MENU_SYSTEM, L"关于", CMD_ABOUT},
    {MENU_TRAY, L"打开主面板", CMD_TRAY_OPEN},
    {MENU_TRAY, L"设置", CMD_TRAY_SETTING},
    {MENU_TRAY, L"退出", CMD_TRAY_EXIT},
};

const wchar_t kSystemStrip[] = L"MenuWnd\\icon_system.png";
const wchar_t kTrayStrip[] = L"MenuWnd\\icon_tray.png";

}  // namespace

// Returns 0 for a null or unknown name, so no command may be 0. The match is exact: an item's text
// must change here and in its show method together.
UINT MenuCommandOf(int menuType, const wchar_t* itemName) {
  if (!itemName) return 0;
  for (const Command& c : kCommands) {
    if (c.menuType == menuType && std::wcscmp(c.item, itemName) == 0) return c.message;
  }
  return 0;
}

// True means the name was known; the posted command runs later, after the click has returned.
bool CMenuManager::DealNotify(int menuType, HWND owner, const wchar_t* itemName) {
  const UINT message = MenuCommandOf(menuType, itemName);
  if (message == 0) return false;
  ::PostMessageW(owner, message, 0, 0);
  return true;
}

HWND CMenuManager::ShowSystemMenu(IDealNotify* handler, HWND owner, int x, int y) {
  auto* menu = new CMenuWnd;
  HWND hwnd = menu->ShowMenu(owner, handler, MENU_SYSTEM, x, y);
  if (!hwnd) return nullptr;  // the failed window deleted the menu
  ::SetWindowPos(hwnd, nullptr, 0, 0, 118, 140, SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
  menu->PlaceInsideWorkArea();  // again at its final size
  // Four 34-pixel items and three 1-pixel separators take 139 of the 140 pixels, so another item
  // needs a taller window.
  menu->AddItem(L"设置", kSystemStrip, L"0,0,18,18");
  menu->AddItem(nullptr, nullptr, nullptr);
  menu->AddItem(L"反馈", kSystemStrip, L"18,0,36,18");
  menu->AddItem(nullptr, nullptr, nullptr);
  menu->AddItem(L"检查更新", kSystemStrip, L"36,0,54,18");
  menu->AddItem(nullptr, nullptr, nullptr);
  menu->AddItem(L"关于", kSystemStrip, L"72,0,90,18");
  return hwnd;
}

HWND CMenuManager::ShowTrayMenu(HWND owner, IDealNotify* handler, int x, int y) {
  ::SetForegroundWindow(owner);
  auto* menu = new CMenuWnd;
  HWND hwnd = menu->ShowMenu(owner, handler, MENU_TRAY, x, y);
  if (!hwnd) return nullptr;
  ::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 125, 106, SWP_NOMOVE | SWP_NOACTIVATE);
  menu->PlaceInsideWorkArea();
  menu->AddItem(L"打开主面板", kTrayStrip, L"0,0,18,18");
  menu->AddItem(nullptr, nullptr, nullptr);
  menu->AddItem(L"设置", kTrayStrip, L"18,0,36,18");
  menu->AddItem(nullptr, nullptr, nullptr);
  menu->AddItem(L"退出", kTrayStrip, L"36,0,54,18");
  return hwnd;
}

HWND CMenuWnd::ShowMenu(HWND owner, IDealNotify* handler, int menuType, int x, int y) {
  // Set before Create, since OnCreate runs inside it and already reads the position.
  m_owner = owner;
  m_handler = handler;
  m_menuType = menuType;
  m_x = x;
  m_y = y;
  HWND hwnd = Create(owner, L"", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                     WS_EX_TOOLWINDOW);
  if (!hwnd) {
    delete this;
    return nullptr;
  }
  ShowWindow(true, true);
  // Keep the owner's caption active while its menu has the focus.
  HWND top = owner;
  while (top && ::GetWindow(top, GW_OWNER)) top = ::GetWindow(top, GW_OWNER);
  if (top) ::SendMessageW(top, WM_NCACTIVATE, TRUE, 0);
  return hwnd;
}

// A null name adds a separator; a named item needs both other arguments. The 18-pixel icon is
// centred in the row: 8 + 18 + 8 = 34.
void CMenuWnd::AddItem(const wchar_t* name, const wchar_t* iconStrip, const wchar_t* source) {
  if (!m_list) return;
  auto* item = new DuiLib::CListLabelElementUI;
  std::wstring attributes;
  if (name) {
    // The names are this file's own constants: nothing to escape.
    attributes = std::wstring(L"name=\"") + name + L"\" text=\"" + name +
                 L"\" height=\"34\" bkimage=\"file='" + iconStrip + L"' source='" + source +
                 L"' dest='13,8,31,26'\"";
  } else {
    attributes = L"height=\"1\" bkimage=\"MenuWnd\\cutline.png\"";
  }
  item->ApplyAttributeList(attributes.c_str());
  m_list->Add(item);
}

LRESULT CMenuWnd::OnCreate() {
  if (CPopupMenuWnd::OnCreate() != 0) return -1;
  PlaceInsideWorkArea();
  return 0;
}

// Starts from the requested point each time, so repeated calls don't add up.
void CMenuWnd::PlaceInsideWorkArea() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &info);
  MoveInside(POINT{m_x, m_y}, info.rcWork);
}

void CMenuWnd::OnItemClick(const DuiLib::CDuiString& itemName) {
  if (m_handler) m_handler->DealNotify(m_menuType, m_owner, itemName.GetData());
}

}  // namespace mainframe
