/*
 * Shows the room's users in a list window and drives the search pop-up beside it. The window keeps
 * no user records: it draws rows and the host area from records handed to it, and turns mouse,
 * option and menu input into calls on the model. Hovering, right clicks and locating are delayed:
 * the handler stores a user id in a member and starts a timer, and OnTimer does the work from that
 * member. InitWindow has to find the controls first, since the later methods test and compare
 * those pointers. The pop-up holds only the ids of its matches and looks up a name when a row is
 * made.
 */
#include "UserListWnd.h"

#include <algorithm>
#include <climits>
#include <cwchar>

#include "IOrboMainFrame.h"
#include "LiveRoomCore.h"
#include "UserCardWnd.h"
#include "UserListLogic.h"

using namespace DuiLib;

namespace {

const int kRowWidthBase = 244;
const int kBadgeWidth = 24;
const int kTallRow = 46;
const int kRowHeight = 32;
const int kLocateOffset = 80;

// Shared by all list windows; while it is null, CreateControl makes the standard row element.
CUserListWnd::RowMaker g_rowMaker = nullptr;

// A null tip leaves the control's tooltip as it was.
void ShowBadge(CControlUI* c, const std::wstring& picture, const wchar_t* tip) {
  c->SetBkImage(picture.c_str());
  if (tip) c->SetToolTip(tip);
  c->SetVisible(true);
}

// Level(L"artist", 7) gives UserListWnd\artist\7.png. The callers check the level's range before
// they ask for a picture.
std::wstring Level(const wchar_t* folder, int level) {
  wchar_t buf[64];
  swprintf(buf, 64, L"UserListWnd\\%ls\\%d.png", folder, level);
  return buf;
}

}  // namespace

// Searches inside the one row, because all rows come from the same template and repeat its control
// names. A null row, or one not yet attached to a paint manager, gives null, so callers test the
// result.
CControlUI* CUserListWnd::Sub(CControlUI* row, const wchar_t* name) {
  CPaintManagerUI* pm = row ? row->GetManager() : nullptr;
  return pm ? pm->FindSubControlByName(row, name) : nullptr;
}

void CUserListWnd::SetRowMaker(RowMaker maker) { g_rowMaker = maker; }

// --- list window -------------------------------------------------------------

CUserListWnd::CUserListWnd(CUserListLogic* model) : m_model(model) {}

CUserListWnd::~CUserListWnd() = default;

// The model must drop its pointer before the object deletes itself; nothing may touch the window
// after this, and it has to be created with new.
void CUserListWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  if (m_model) m_model->ForgetListWnd(this);
  delete this;
}

LRESULT CUserListWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // A box or the detail window may leave the room from inside a handler:
  // the room is torn down only after this message.
  CLiveRoomCore::BusyScope busy;
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CUserListWnd::ResponseDefaultKeyEvent(WPARAM) {
  return FALSE;  // a child window: Escape closes nothing here
}

// Creates the custom elements named in the layout files; null means the class name is not one of
// ours. What a row maker returns must derive from CUserListContainerElementUI, or MakeUserRow
// throws the control away.
CControlUI* CUserListWnd::CreateControl(const wchar_t* className) {
  if (std::wcscmp(className, L"UserListContainerElement") == 0)
    return g_rowMaker ? g_rowMaker() : new CUserListContainerElementUI;
  if (std::wcscmp(className, L"UserList") == 0) return new CUserListUI;
  return nullptr;
}

// A control that is missing or of another type leaves its pointer null, and the methods that use
// it then skip their work or report false.
void CUserListWnd::InitWindow() {
  auto find = [this](const wchar_t* name) { return m_PaintManager.FindControl(name); };
  m_allOpt = dynamic_cast<COptionUI*>(find(L"userall_opt"));
  m_mgrOpt = dynamic_cast<COptionUI*>(find(L"usermgr_opt"));
  m_locateOpt = dynamic_cast<COptionUI*>(find(L"locate_opt"));
  m_searchOpt = dynamic_cast<COptionUI*>(find(L"search_opt"));
  m_searchEdit = dynamic_cast<CEditUI*>(find(L"search_edt"));
  m_hostArea = find(L"artiste_layout");
  m_hostRow = find(L"roomowner_layout");
  m_hostName = dynamic_cast<CLabelUI*>(find(L"roomownername_lab"));
  m_hostPrenum = dynamic_cast<CButtonGifUI*>(find(L"roomownerprenum_gif"));
  m_hostLevel = find(L"roomownerartistlev_ctl");
  m_guests = dynamic_cast<CLabelUI*>(find(L"visitornum_lab"));
  m_list = dynamic_cast<CUserListUI*>(find(L"user_list"));
  if (m_list && m_model) m_model->AttachList(m_list);
  // The host's row is no item of the list, so its mouse events come through this delegate and not
  // through Notify.
  if (m_hostRow) m_hostRow->OnEvent += MakeDelegate(this, &CUserListWnd::OnHostEvent);
}

// Width left for the name once the badges have taken theirs. The tests must match those in
// FillUserRow, or names and badges no longer fit together. With vipType 1, fanLevel 12 and two
// medals it is 244 - 24 * (2 + 2) = 148.
int CUserListWnd::NameWidth(const ChatRoomUserInfo& user) {
  int badges = 0;
  if (user.vipType == 1 || user.vipType == 2) ++badges;
  if (user.agent != 0 || user.roomRole5) ++badges;
  if (user.userType == 10 || user.roomRole4) ++badges;
  if (user.roomRole3 && user.masterLevel >= 1 && user.masterLevel <= 35) ++badges;
  if (user.fanLevel >= 1 && user.fanLevel <= 35) ++badges;
  const int medals = static_cast<int>(user.medals.size());
  return kRowWidthBase - kBadgeWidth * (medals + badges);
}

// A user with a masterNoIcon gets 46 pixels instead of 32, by the same test that makes FillUserRow
// show the number control.
int CUserListWnd::RowHeight(const ChatRoomUserInfo& user) {
  return user.masterNoIcon.empty() ? kRowHeight : kTallRow;
}

// The first successful call parses the XML; later ones build from the markup the builder has kept.
// After a failure the flag stays false, so the next call parses again. A root of the wrong class
// is deleted here and the caller gets null.
CUserListContainerElementUI* CUserListWnd::MakeUserRow() {
  CControlUI* root = m_rowTemplateParsed ? m_rowBuilder.Create(this, &m_PaintManager)
                                         : m_rowBuilder.Create(L"UserListWnd\\UserListItem.xml",
                                                               nullptr, this, &m_PaintManager);
  m_rowTemplateParsed = m_rowTemplateParsed || root != nullptr;
  auto* row = dynamic_cast<CUserListContainerElementUI*>(root);
  if (!row) delete root;
  return row;
}

// Needs a row that is already attached to the paint manager, otherwise the child lookups fail and
// the result is false. It switches badges on but never off, so the row should be fresh from the
// template: one filled before for another user would keep that user's badges.
bool CUserListWnd::FillUserRow(CControlUI* control, const ChatRoomUserInfo& user, int nameWidth) {
  auto* row = dynamic_cast<CUserListContainerElementUI*>(control);
  if (!row) return false;
  row->SetMasterId(user.masterId);
  // The tag is the address of the caller's record, not a copy, and is good only while that record
  // stays in place.
  row->SetTag(reinterpret_cast<UINT_PTR>(&user));
  CControlUI* name = Sub(row, L"vertical_name");
  CControlUI* nick = Sub(row, L"nickname_lab");
  CControlUI* prenum = Sub(row, L"prenum_gif");
  CControlUI* medal[3] = {Sub(row, L"medal_ctl1"), Sub(row, L"medal_ctl2"),
                          Sub(row, L"medal_ctl3")};
  CControlUI* vip = Sub(row, L"vip_ctl");
  CControlUI* proxy = Sub(row, L"proxy_ctl");
  CControlUI* manager = Sub(row, L"manager_ctl");
  CControlUI* artist = Sub(row, L"artistlev_ctl");
  CControlUI* wealth = Sub(row, L"wealthlev_ctl");
  if (!name || !nick || !prenum || !medal[0] || !medal[1] || !medal[2] || !vip || !proxy ||
      !manager || !artist || !wealth)
    return false;
  IOrboMainFrame* mf = CLiveRoomCore::Instance().MainFrame();
  // k counts medals, not pictures shown, so each medal keeps its own slot: if the second has no
  // picture, medal_ctl2 is left alone and the third still goes to medal_ctl3.
  int k = 0;
  for (const ChatRoomMedal& m : user.medals) {
    if (k < 3 && mf) {
      const std::wstring path = mf->GetMedalPicturePath(m.clientPic);
      if (!path.empty()) ShowBadge(medal[k], path, (m.medalName + L"：" + m.desc).c_str());
    }
    ++k;
  }
  row->SetFixedHeight(RowHeight(user));
  if (!user.masterNoIcon.empty()) {
    prenum->SetVisible(true);
    prenum->SetText(std::to_wstring(user.masterNo).c_str());
  }
  // An empty nick leaves the text the template gave the label.
  if (!user.masterNick.empty()) nick->SetText(user.masterNick.c_str());
  // Each badge shown here is counted by NameWidth.
  if (user.vipType == 1)
    ShowBadge(vip, L"UserListWnd\\other\\0.png", L"紫色VIP");
  else if (user.vipType == 2)
    ShowBadge(vip, L"UserListWnd\\other\\1.png", L"黄色VIP");
  // Agent and roomRole5 share one control and agent wins, which is why NameWidth counts them as a
  // single badge.
  if (user.agent != 0)
    ShowBadge(proxy, L"UserListWnd\\other\\3.png", L"代理");
  else if (user.roomRole5)
    ShowBadge(proxy, L"UserListWnd\\other\\6.png", L"经纪人");
  // These two share a control as well: userType 10 hides the fact that the user also has
  // roomRole4.
  if (user.userType == 10)
    ShowBadge(manager, L"UserListWnd\\other\\2.png", L"巡管");
  else if (user.roomRole4)
    ShowBadge(manager, L"UserListWnd\\other\\4.png", L"房间管理员");
  if (user.roomRole3 && user.masterLevel >= 1 && user.masterLevel <= 35)
    ShowBadge(artist, Level(L"artist", user.masterLevel), nullptr);
  if (user.fanLevel >= 1 && user.fanLevel <= 35)
    ShowBadge(wealth, Level(L"wealth", user.fanLevel), nullptr);
  name->SetFixedWidth(nameWidth);
  return true;
}

// Changes nothing and returns false when a control is missing. The area is reused from call to
// call, so an empty nick keeps the name already shown.
bool CUserListWnd::FillHostArea(const ChatRoomUserInfo& host) {
  if (!m_hostArea || !m_hostName || !m_hostPrenum || !m_hostLevel) return false;
  if (!host.masterNick.empty()) {
    m_hostName->SetText(host.masterNick.c_str());
    m_hostName->SetToolTip(host.masterNick.c_str());
  }
  if (!host.masterNoIcon.empty()) {
    m_hostPrenum->SetVisible(true);
    m_hostPrenum->SetText(std::to_wstring(host.masterNo).c_str());
  }
  // Level 0 has a badge here, while a list row shows one only from 1 to 35. Any other level hides
  // the badge an earlier call may have shown.
  if (host.masterLevel >= 0 && host.masterLevel <= 35) {
    m_hostLevel->SetBkImage(Level(L"artist", host.masterLevel).c_str());
    m_hostLevel->SetVisible(true);
  } else {
    m_hostLevel->SetVisible(false);
  }
  m_hostArea->SetVisible(true);
  return true;
}

void CUserListWnd::HideHostArea() {
  if (m_hostArea) m_hostArea->SetVisible(false);
}

void CUserListWnd::SetGuestCount(int count) {
  if (!m_guests) return;
  wchar_t buf[64];
  swprintf(buf, 64, L"%d个游客", count);
  m_guests->SetText(buf);
}

// A null badge is ignored, so the result of Sub can be passed straight in.
void CUserListWnd::SetManagerBadge(CControlUI* badge, bool show) {
  if (!badge) return;
  if (show)
    ShowBadge(badge, L"UserListWnd\\other\\4.png", L"房间管理员");
  else
    badge->SetVisible(false);
}

// Hides all three slots first, so that a shorter list leaves no old medal standing. Without the
// main frame there are no picture paths and the slots stay hidden.
void CUserListWnd::SetRowMedals(CControlUI* row, const std::list<MedalInfo>& medals) {
  CControlUI* c[3] = {Sub(row, L"medal_ctl1"), Sub(row, L"medal_ctl2"), Sub(row, L"medal_ctl3")};
  for (CControlUI* m : c)
    if (m) m->SetVisible(false);
  IOrboMainFrame* mf = CLiveRoomCore::Instance().MainFrame();
  if (!mf) return;
  int k = 0;
  for (const MedalInfo& m : medals) {
    if (k >= 3) break;
    if (c[k]) ShowBadge(c[k], mf->GetMedalPicturePath(m.clientPic), m.desc.c_str());
    ++k;
  }
}

// Does nothing for a null row, so a picture that arrives while the user's row is not built is
// harmless here.
void CUserListWnd::PlayRowPrenum(CControlUI* row, const std::wstring& path) {
  if (CControlUI* gif = Sub(row, L"prenum_gif")) {
    gif->SetAttribute(L"play", L"true");
    gif->SetAttribute(L"normalgiffile", path.c_str());
  }
}

void CUserListWnd::PlayHostPrenum(const std::wstring& path) {
  if (!m_hostPrenum) return;
  m_hostPrenum->SetAttribute(L"play", L"true");
  m_hostPrenum->SetAttribute(L"normalgiffile", path.c_str());
}

// Only notes the user; the scroll follows 40 ms later in OnTimer. A second call before then
// replaces the id and restarts the timer, so the last user asked for wins.
void CUserListWnd::LocateUser(int64_t masterId) {
  m_pendingUser = masterId;
  ::SetTimer(m_hWnd, TIMER_USERLIST_LOCATE, 40, nullptr);
}

// Host id 0 means there is no host, and entering, right-clicking or double-clicking the row then
// does nothing. The result is true in every case, which in DuiLib lets the control go on to handle
// the event itself.
bool CUserListWnd::OnHostEvent(void* param) {
  auto* event = static_cast<TEventUI*>(param);
  if (!event || !m_model || !m_hostRow) return true;
  const int64_t host = m_model->HostId();
  switch (event->Type) {
    case UIEVENT_MOUSELEAVE:
      m_hover = false;
      ::SetTimer(m_hWnd, TIMER_USERLIST_LEAVE, 400, nullptr);
      break;
    case UIEVENT_MOUSEENTER:
      if (host != 0) {
        const RECT pos = m_hostRow->GetPos();
        m_hover = true;
        m_hoveredUser = host;
        // The card's place is worked out in client coordinates, 115 pixels right of the row, then
        // converted, because ShowUserCard takes a screen position.
        m_cardPos = POINT{pos.right + 115, pos.top};
        ::ClientToScreen(m_hWnd, &m_cardPos);
        ::SetTimer(m_hWnd, TIMER_USERLIST_CARD, 1000, nullptr);
      }
      break;
    case UIEVENT_RBUTTONDOWN:
      if (host != 0) {
        // Kept beyond the opening of the menu: the chosen command arrives later as a message that
        // does not name the user.
        m_menuUser = host;
        ::SetTimer(m_hWnd, TIMER_USERLIST_MENU, 40, nullptr);
      }
      break;
    case UIEVENT_DBLCLICK:
      if (host != 0) m_model->DealMenuUserInfo(host);
      break;
    default:
      break;
  }
  return true;
}

void CUserListWnd::OnUserNotify(const CDuiString& type, int64_t user) {
  if (type == DUI_MSGTYPE_ITEMDBCLICK) {
    if (user) m_model->DealMenuUserInfo(user);
  } else if (type == DUI_MSGTYPE_ITEMRCLICK) {
    m_menuUser = user;
    ::SetTimer(m_hWnd, TIMER_USERLIST_MENU, 40, nullptr);
  } else if (type == DUI_MSGTYPE_ITEMMOUSEENTER) {
    // The user's place now: the row may have moved since the mouse came.
    const int index = m_list->GetSource() ? m_list->GetSource()->IndexOfKey(user) : -1;
    if (index < 0) return;  // gone meanwhile
    const RECT pos = m_list->ItemRect(index);
    POINT cursor{0, 0};
    ::GetCursorPos(&cursor);
    // Resting means the pointer is exactly where it was at the previous enter event. If it entered
    // A at (300, 200) and B now slides under that same point, A's card is closed at once; if the
    // pointer has moved, the card is left to the leave timer.
    const bool resting = cursor.x == m_enterCursor.x && cursor.y == m_enterCursor.y;
    m_enterCursor = cursor;
    // Rows moved under a resting pointer (entries above, a wheel notch): a
    // card naming another viewer goes now, and comes back for the viewer
    // under the pointer once he has stayed there a second. In a busy room
    // the rows may never rest, and a card left up would name a viewer long
    // gone from under the pointer.
    const CUserCardWnd* card = m_model->CardWnd();
    if (resting && card && card->UserId() != user) m_model->DestroyCard();
    // Each enter restarts the same one-second timer, so a pointer sweeping over several rows
    // brings up a card only for the row it stays on.
    m_hover = true;
    m_hoveredUser = user;
    m_cardPos = POINT{pos.right, pos.top};
    ::ClientToScreen(m_hWnd, &m_cardPos);
    ::SetTimer(m_hWnd, TIMER_USERLIST_CARD, 1000, nullptr);
  } else if (type == DUI_MSGTYPE_ITEMMOUSELEAVE) {
    m_hover = false;
    ::SetTimer(m_hWnd, TIMER_USERLIST_LEAVE, 400, nullptr);
  }
}

// The list reports its items with itself as sender and the item's key, the user id, in lParam. The
// sender is tested for null first, so that a null sender cannot match a control that was not
// found.
void CUserListWnd::Notify(TNotifyUI& msg) {
  if (!m_model) return;
  const CDuiString& type = msg.sType;
  if (msg.pSender && msg.pSender == m_list) {
    OnUserNotify(type, static_cast<int64_t>(msg.lParam));
  } else if (type == DUI_MSGTYPE_SELECTCHANGED) {
    OnOptionChanged(msg.pSender);
  } else if (msg.pSender && msg.pSender == m_searchEdit) {
    if (type == DUI_MSGTYPE_TEXTCHANGED) {
      const CDuiString text = m_searchEdit->GetText();
      // Clearing the edit starts no search. The position passed on is the edit's lower left corner
      // in client coordinates, unlike the card's.
      if (!text.IsEmpty()) {
        const RECT pos = m_searchEdit->GetPos();
        m_model->SearchUsers(text.GetData(), pos.left, pos.bottom);
      }
    } else if (type == DUI_MSGTYPE_RETURN) {
      if (CUserSearchWnd* search = m_model->SearchWnd()) search->SearchConfirm();
    } else if (type == L"up") {
      m_model->SearchSelectPrevious();
    } else if (type == L"down") {
      if (CUserSearchWnd* search = m_model->SearchWnd()) search->SearchSelectNext();
    }
  }
}

// Every switch closes the search pop-up first; choosing the search option then opens a new one
// with an empty edit, and the other options hide the edit.
void CUserListWnd::OnOptionChanged(CControlUI* sender) {
  if (!sender) return;
  // Only the option that became selected acts (a group also reports the one
  // it left).
  auto* option = dynamic_cast<COptionUI*>(sender);
  if (option && !option->IsSelected()) return;
  m_model->DestroySearchWnd();
  if (sender == m_searchOpt) {
    m_model->CreateSearchWnd();
    if (m_searchEdit) {
      m_searchEdit->SetText(L"");
      m_searchEdit->SetVisible(true);
    }
    return;
  }
  if (m_searchEdit) m_searchEdit->SetVisible(false);
  if (sender == m_locateOpt) {
    // The id is 0 when logged out, and then there is nobody to locate.
    if (const int64_t self = CUserListLogic::OwnUserId()) m_model->LocateUser(self);
  } else if (sender == m_allOpt) {
    m_model->SetListMode(USERLIST_MODE_ALL);
  } else if (sender == m_mgrOpt) {
    m_model->SetListMode(USERLIST_MODE_MANAGERS);
  }
}

// The range test relies on TIMER_USERLIST_MENU being the lowest of the list's timer ids and
// TIMER_USERLIST_LOCATE the highest. A new timer needs an id between them and a case in OnTimer,
// or it falls through to the base class.
LRESULT CUserListWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == WM_TIMER && wParam >= TIMER_USERLIST_MENU && wParam <= TIMER_USERLIST_LOCATE) {
    OnTimer(static_cast<UINT>(wParam));
    bHandled = TRUE;
    return 0;
  }
  if (uMsg >= WM_USER_MENU_COMMAND_FIRST && uMsg <= WM_USER_MENU_COMMAND_LAST) {
    // The message number is itself the command; the user is the one stored by the last right
    // click.
    if (m_model) m_model->RunMenuCommand(uMsg, m_menuUser);
    bHandled = TRUE;
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

// The menu, card and locate timers are stopped before their work starts, so each runs once even if
// that work pumps messages. The leave timer goes on repeating until the card may be closed.
void CUserListWnd::OnTimer(UINT id) {
  if (!m_model) return;
  switch (id) {
    case TIMER_USERLIST_MENU: {
      ::KillTimer(m_hWnd, id);
      POINT pt{};
      ::GetCursorPos(&pt);
      OpenUserMenu(&m_menuManager, m_hWnd, m_menuUser, pt.x, pt.y);
      break;
    }
    case TIMER_USERLIST_CARD:
      ::KillTimer(m_hWnd, id);
      // A pointer that left within the second has cleared m_hover, so no card opens.
      if (m_hover) m_model->ShowUserCard(m_hoveredUser, m_cardPos.x, m_cardPos.y);
      break;
    case TIMER_USERLIST_LEAVE:
      // While the pointer is on the card or over a row the timer is left running and asks again
      // every 400 ms. This lets the user move from the row onto the card without losing it.
      if (m_model->IsCursorInUserCard() || m_hover) break;
      ::KillTimer(m_hWnd, id);
      m_model->DestroyCard();
      break;
    case TIMER_USERLIST_LOCATE: {
      ::KillTimer(m_hWnd, id);
      // Cleared before the call, so a locate request made during the scroll is not wiped out
      // afterwards.
      const int64_t user = m_pendingUser;
      m_pendingUser = 0;
      if (user) m_model->ScrollToUser(user, kLocateOffset);
      break;
    }
    default:
      break;
  }
}

// --- search pop-up -----------------------------------------------------------

LRESULT CUserSearchWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CLiveRoomCore::BusyScope busy;  // the room outlives this message
  // Returning -1 makes the window's creation fail when the layout cannot be built. The list takes
  // its rows from this window, so it is given its source as soon as it has been found.
  if (uMsg == WM_CREATE) {
    m_pm.Init(m_hWnd);
    CDialogBuilder builder;
    CControlUI* root = builder.Create(L"UserListWnd\\UserSearchWnd.xml", nullptr, nullptr, &m_pm);
    if (!root) return -1;
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    // Only a window that is not a child gets a shadow, and only if the layout sets a shadow size.
    if (!(::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_CHILD) && m_pm.GetShadowSize() > 0)
      m_shadow.Create(m_hWnd, m_pm.GetShadowSize());
    m_list = dynamic_cast<CVirtualListUI*>(m_pm.FindControl(L"user_lst"));
    if (m_list) m_list->SetSource(this);
    return 0;
  }
  LRESULT result = 0;
  // The paint manager sees each message first; the base class gets what it leaves unhandled.
  if (m_pm.MessageHandler(uMsg, wParam, lParam, result)) return result;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// The model forgets the pointer before the window deletes itself.
void CUserSearchWnd::OnFinalMessage(HWND) {
  if (m_model) m_model->ForgetSearchWnd(this);
  delete this;
}

// The ids must be in ascending order, because UserLeft finds them by binary search. Names saved
// for the previous matches are dropped with them.
void CUserSearchWnd::SetMatches(std::vector<int64_t> ids) {
  m_matches = std::move(ids);
  m_leftNames.clear();
  if (m_list) m_list->ResetItems();
}

// Saves the name of a match who leaves the room, so that a row made after his record is gone can
// still show it. Users who are not among the matches are ignored, which keeps the map no larger
// than the result.
void CUserSearchWnd::UserLeft(int64_t id, const std::wstring& name) {
  if (id == 0 || !std::binary_search(m_matches.begin(), m_matches.end(), id)) return;
  m_leftNames[id] = name;
}

// Empties and hides the pop-up but does not destroy it; a later SetMatches can fill it again.
void CUserSearchWnd::DropMatches() {
  m_matches.clear();
  m_leftNames.clear();
  if (m_list) m_list->ResetItems();
  ShowWindow(false, false);
}

// Gives 0 for an index out of range. An id of 0 names no user: MakeRow shows the "not found" text
// for it and Choose locates nobody.
int64_t CUserSearchWnd::MatchAt(int index) const {
  return index >= 0 && index < RowCount() ? m_matches[static_cast<size_t>(index)] : 0;
}

CControlUI* CUserSearchWnd::RowAt(int index) const {
  return m_list && index >= 0 && index < RowCount() ? m_list->RowOf(static_cast<uint64_t>(index))
                                                    : nullptr;
}

// The name comes from the user's record while there is one, then from the names saved by UserLeft,
// and is empty if neither has it.
CControlUI* CUserSearchWnd::MakeRow(int index) {
  const int64_t id = MatchAt(index);
  // The name the match was found by: the record's nick (the host's too,
  // whom the rest of the room calls by the room's name).
  std::wstring name = L"未找到用户";
  if (id != 0) {
    const ChatRoomUserInfo* user = m_model ? m_model->FindUser(id) : nullptr;
    auto left = m_leftNames.find(id);
    if (user)
      name = user->masterNick;
    else if (left != m_leftNames.end())
      name = left->second;
    else
      name.clear();
  }
  auto* row = new CListLabelElementUI;
  row->SetName(name.c_str());
  row->SetText(name.c_str());
  row->SetFixedHeight(kRowHeight);
  row->SetTag(static_cast<UINT_PTR>(id));
  return row;
}

void CUserSearchWnd::Choose(int index) {
  if (index < 0 || index >= RowCount()) return;
  // The match of the chosen row itself: two users of one nick stay apart.
  const int64_t id = MatchAt(index);
  // The id and the model are copied before the window is hidden, so the call below reads no member
  // of the pop-up. Choosing the "not found" row just hides it.
  CUserListLogic* model = m_model;
  ShowWindow(false, false);
  if (id != 0 && model) model->LocateUser(id);
}

// With nothing selected the index is -1, which Choose ignores.
void CUserSearchWnd::SearchConfirm() {
  if (m_list) Choose(m_list->GetCurSel());
}

// With nothing selected, -1 + 1 = 0 picks the first row. At the last row the selection stays, with
// no wrap to the top.
void CUserSearchWnd::SearchSelectNext() {
  if (!m_list) return;
  const int next = m_list->GetCurSel() + 1;
  if (next < RowCount()) m_list->SelectItem(next, false);
}

// Stops at the first row, and does nothing when no row is selected.
void CUserSearchWnd::SearchSelectPrevious() {
  if (!m_list) return;
  const int sel = m_list->GetCurSel();
  if (sel > 0) m_list->SelectItem(sel - 1, false);
}

// A key the source no longer knows, or a list without a source, gives a negative index, and Choose
// then leaves the pop-up open.
void CUserSearchWnd::Notify(TNotifyUI& msg) {
  // The list names the clicked match by its key, its place in the matches.
  if (msg.sType == DUI_MSGTYPE_ITEMCLICK && m_list && msg.pSender == m_list)
    Choose(m_list->GetSource() ? m_list->GetSource()->IndexOfKey(static_cast<uint64_t>(msg.lParam))
                               : -1);
}
