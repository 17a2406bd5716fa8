/*
 * Decides which actions a viewer may take on one user, offers them in a pop-up and turns the
 * chosen one into a window message. OpenUserMenu reads the viewer's roles from the room and the
 * target's record from the user list, UserMenuItems turns both into item texts, and CMenuWnd::Open
 * shows them. A click comes back through OnItemClick to the manager, which looks the text up and
 * posts its command to the opener. The item text is thus the only link between what is offered and
 * what is done.
 */
#include "UserMenu.h"

#include <cwchar>

#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "UserListLogic.h"

using namespace DuiLib;

namespace {

struct MenuCommand {
  const wchar_t* text;
  UINT command;
};

// These texts are lookup keys as well as captions. UserMenuItems must push exactly the same
// strings: a text changed in one place only finds no command, and the click then posts nothing.
const MenuCommand kCommands[] = {
    {L"个人信息", WM_USERMENU_INFO},     {L"对TA说", WM_USERMENU_SAYTO},
    {L"送TA礼物", WM_USERMENU_GIFT},     {L"踢出1小时", WM_USERMENU_KICK},
    {L"禁言5分钟", WM_USERMENU_NOSAY},   {L"封IP", WM_USERMENU_BLOCKIP},
    {L"恢复发言", WM_USERMENU_RESSAY},   {L"设置管理", WM_USERMENU_SETMGR},
    {L"撤销管理", WM_USERMENU_UNSETMGR},
};

const int kMenuWidth = 118;
const int kItemHeight = 32;
// One item with its separator.
const int kItemPairHeight = 33;

// The viewer's strongest role decides, so userType 10 is tested before owner and owner before
// admin.
bool CanKick(const MenuViewer& v, const ChatRoomUserInfo& t, bool self) {
  if (v.userType == 10) return !self && t.userType != 10;
  // A target of vipType 1 fails the first half, so for an owner the level alone decides: at
  // masterLevel 14 the item is missing, at 15 it is offered.
  if (v.owner)
    return (!self && !t.roomRole1 && t.vipType != 1 && t.userType != 10) ||
           (t.vipType == 1 && v.masterLevel >= 15);
  if (v.admin)
    return !self && !t.roomRole1 && !t.roomRole2 && !t.roomRole3 && !t.roomRole4 &&
           t.vipType != 1 && t.vipType != 2 && t.userType != 10;
  return false;
}

// Mute and restore share one rule.
bool CanMute(const MenuViewer& v, const ChatRoomUserInfo& t, bool self) {
  // Unlike a kick, vipType plays no part here, and an admin may also mute targets with roomRole2
  // or roomRole3.
  if (v.userType == 10 || v.owner) return !self && t.userType != 10;
  if (v.admin) return !self && !t.roomRole1 && !t.roomRole4 && t.userType != 10;
  return false;
}

}  // namespace

UINT UserMenuCommandOf(const wchar_t* itemText) {
  if (!itemText) return 0;
  for (const MenuCommand& c : kCommands)
    if (std::wcscmp(c.text, itemText) == 0) return c.command;
  return 0;
}

bool CMenuManager::DealNotify(int kind, HWND target, const wchar_t* itemText) {
  if (kind != 0) return false;
  const UINT command = UserMenuCommandOf(itemText);
  // An unknown or null text gives 0 and nothing is posted. The post does not wait, so the opener
  // handles the command after the click has been dealt with.
  if (command == 0) return false;
  ::PostMessageW(target, command, 0, 0);
  return true;
}

std::vector<std::wstring> UserMenuItems(const MenuViewer& v, const ChatRoomUserInfo& t) {
  // A viewer without any role who opens the menu on himself gets two items, the first and the
  // third below.
  const bool self = t.masterId == v.userId;
  std::vector<std::wstring> items;
  if (t.userType != 20) items.push_back(L"个人信息");
  if (!self && t.userType != 20) items.push_back(L"对TA说");
  if (t.userType != 20) items.push_back(L"送TA礼物");
  if (CanKick(v, t, self)) items.push_back(L"踢出1小时");
  if (CanMute(v, t, self)) items.push_back(L"禁言5分钟");
  if (v.userType == 10 && !self && t.userType != 10) items.push_back(L"封IP");
  // Mute and restore are offered together, since nothing here looks at whether the target is muted
  // now.
  if (CanMute(v, t, self)) items.push_back(L"恢复发言");
  // Both texts sit in the same place in the menu: a target who has roomRole4 can lose it, another
  // can be given it.
  if ((v.owner || v.userType == 10) && !self && !t.roomRole1 && !t.roomRole2 && t.userType != 10 &&
      t.userType != 20)
    items.push_back(t.roomRole4 ? L"撤销管理" : L"设置管理");
  return items;
}

CMenuWnd* CMenuWnd::Open(IDealNotify* notify, HWND target, int x, int y,
                         const std::vector<std::wstring>& items) {
  // The fields are set before Create because OnCreate, which runs inside it, already places the
  // window by m_x and m_y. The notify pointer is not owned and must stay valid while the menu is
  // open.
  auto* menu = new CMenuWnd;
  menu->m_notify = notify;
  menu->m_target = target;
  menu->m_x = x;
  menu->m_y = y;
  // Read before the window exists, as showing the menu moves the focus to it.
  menu->m_focusBefore = ::GetFocus();
  HWND hwnd = menu->Create(target, L"", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                           WS_EX_TOOLWINDOW);
  if (!hwnd) {
    delete menu;
    return nullptr;
  }
  menu->ShowWindow(true, true);
  // The owner's caption stays active while its menu has the focus.
  HWND top = ::GetAncestor(hwnd, GA_ROOTOWNER);
  // This call runs the owner's handlers at once, and they may close the menu, which deletes the
  // object. Hence the next test uses the local handle and not the menu pointer.
  if (top && top != hwnd) ::SendMessageW(top, WM_NCACTIVATE, TRUE, 0);
  if (!::IsWindow(hwnd)) return nullptr;  // closed while activating
  for (const std::wstring& item : items) menu->AddItem(item);
  menu->SizeToItems();
  return menu;
}

void CMenuWnd::AddItem(const std::wstring& text) {
  if (!m_list) return;
  auto* item = new CListLabelElementUI;
  // Name and text are the same string, so the name a click reports is found in kCommands.
  item->SetName(text.c_str());
  item->SetText(text.c_str());
  item->SetFixedHeight(kItemHeight);
  m_list->Add(item);
  // Each item adds exactly two rows, which SizeToItems counts on when it halves the row count.
  auto* separator = new CListLabelElementUI;
  separator->SetFixedHeight(1);
  separator->SetBkImage(L"MenuWnd\\cutline.png");
  separator->SetEnabled(false);
  m_list->Add(separator);
}

LRESULT CMenuWnd::OnCreate() {
  if (CPopupMenuWnd::OnCreate() != 0) return -1;
  if (m_list) {
    m_list->SetItemTextPadding(RECT{0, 0, 0, 0});
    m_list->SetItemTextStyle(DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  PlaceInsidePrimaryWorkArea();
  return 0;
}

void CMenuWnd::PlaceInsidePrimaryWorkArea() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // The point (0, 0) is on the primary monitor by definition.
  if (::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info)) {
    MoveInside(POINT{m_x, m_y}, info.rcWork);
  } else {
    ::SetWindowPos(m_hWnd, nullptr, m_x, m_y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
  }
}

// Starts again from m_x and m_y, so it replaces the place given in OnCreate, when the item count
// was not yet known.
void CMenuWnd::SizeToItems() {
  RECT work{};
  if (!m_list || !::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return;
  const int rows = m_list->GetCount();
  // 32 pixels of item and 1 of separator: five items make ten rows and 165 pixels.
  const int height = (rows / 2) * kItemPairHeight;
  const int workWidth = work.right - work.left;
  const int workHeight = work.bottom - work.top;
  int x = m_x;
  int y = m_y;
  // With a work area of 1920 by 1040 and a click at (1850, 1000), 1968 is too far right, so x
  // becomes 1797. Five items would end at 1165, so y becomes 830 and the menu ends 5 pixels above
  // the click.
  if (x + kMenuWidth > workWidth) x = workWidth - (kMenuWidth + 5);
  if (y + height > workHeight) y = y - height - 5;
  ::SetWindowPos(m_hWnd, nullptr, x, y, kMenuWidth, height, SWP_NOACTIVATE | SWP_NOZORDER);
}

LRESULT CMenuWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CLiveRoomCore::BusyScope busy;  // the room outlives this message
  return CPopupMenuWnd::HandleMessage(uMsg, wParam, lParam);
}

// The menu takes the keys while it shows. When it goes and activation is
// back with the window that had them, they go back to where they were (the
// list, the chat input); a menu closed by a click elsewhere leaves them
// where that click put them.
void CMenuWnd::OnFinalMessage(HWND hWnd) {
  // Copied to a local first, because the member is gone after the base call.
  const HWND back = m_focusBefore;
  CPopupMenuWnd::OnFinalMessage(hWnd);  // deletes this
  if (!back || !::IsWindow(back)) return;
  const HWND root = ::GetAncestor(back, GA_ROOT);
  const HWND now = ::GetFocus();
  if (::GetActiveWindow() == root && (!now || now == root)) ::SetFocus(back);
}

void CMenuWnd::OnItemClick(const CDuiString& itemName) {
  if (m_notify) m_notify->DealNotify(m_kind, m_target, itemName.GetData());
}

HWND OpenUserMenu(CMenuManager* manager, HWND owner, int64_t masterId, int x, int y) {
  CLiveRoomWnd* room = CLiveRoomCore::Instance().GetRoomWnd();
  if (!room || room->IsClosing()) return nullptr;
  auto* model = dynamic_cast<CUserListLogic*>(room->UserList());
  if (!model) return nullptr;
  const ChatRoomUserInfo* target = model->FindUser(masterId);
  if (!target) return nullptr;
  const RespInitRoomInfo::UserInfo& me = room->RoomInfo().userInfo;
  MenuViewer viewer;
  viewer.userId = me.userId;
  viewer.masterLevel = me.masterLevel;
  viewer.userType = me.userType;
  viewer.owner = me.roomRole1;
  viewer.admin = me.roomRole4;
  // The texts are complete before Open starts, so the target's record is not read once the new
  // window's messages run.
  CMenuWnd* menu = CMenuWnd::Open(manager, owner, x, y, UserMenuItems(viewer, *target));
  return menu ? menu->GetHWND() : nullptr;
}
