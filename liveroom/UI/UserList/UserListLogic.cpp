#include "UserListLogic.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "UserCardWnd.h"
#include "UserListWnd.h"
#include "util/Log.h"
#include "util/StringEncoding.h"

using namespace DuiLib;

namespace {

CLiveRoomCore& Core() { return CLiveRoomCore::Instance(); }

ReqTaskContext* NewTag(const char* name) {
  auto* tag = new ReqTaskContext(MakeReqTaskContext(name));
  return tag;
}

// The hover request's card position lives as long as the request core's
// copy of the context: freed here, whether the reply came, failed or the
// request was refused.
void ReleaseCardPos(ReqTaskContext*, uintptr_t* param1, uintptr_t*) {
  delete reinterpret_cast<UserCardPos*>(*param1);
  *param1 = 0;
}

std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

std::wstring Format(const wchar_t* format, const std::wstring& name) {
  std::wstring out = format;
  const size_t at = out.find(L"%s");
  if (at != std::wstring::npos) out.replace(at, 2, name);
  return out;
}

}  // namespace

CUserListLogic::CUserListLogic(CLiveRoomWnd* room, HWND roomHwnd, int64_t roomId)
    : m_roomWnd(room), m_room(roomHwnd), m_roomId(roomId) {}

CUserListLogic::~CUserListLogic() { DestroyUserWnds(); }

// False once the room dropped this list (left, changed or entered again):
// the object still stands until the stack has unwound, but does nothing more.
bool CUserListLogic::Alive() const {
  if (Core().IsRetired(static_cast<const IUserListSlot*>(this))) return false;
  return !m_roomWnd || !m_roomWnd->IsClosing();
}

int64_t CUserListLogic::OwnUserId() {
  IOrboMainFrame* mf = Core().MainFrame();
  const RespMyInfo* me = mf ? mf->GetUserInfo() : nullptr;
  return me ? me->masterId : 0;
}

int64_t CUserListLogic::HostId() const {
  return m_roomWnd ? m_roomWnd->RoomInfo().roomInfo.masterId : 0;
}

bool CUserListLogic::CreateUserListWnd(HWND parent) {
  if (!parent || m_list) return false;
  m_parent = parent;
  m_list = new CUserListWnd(this);
  if (!m_list->Create(parent, L"", WS_CHILD, 0)) {
    delete m_list;  // a window that fails to be made stays its caller's
    m_list = nullptr;
    return false;
  }
  return true;
}

void CUserListLogic::MoveUserListWnd(const RECT& rc) {
  if (!m_list || !::IsWindow(m_list->GetHWND())) return;
  ::MoveWindow(m_list->GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  ::ShowWindow(m_list->GetHWND(), SW_SHOW);
}

void CUserListLogic::DestroySearchWnd() {
  CUserSearchWnd* search = m_search;
  if (!search) return;
  m_search = nullptr;
  search->DetachModel();
  if (::IsWindow(search->GetHWND()))
    ::DestroyWindow(search->GetHWND());  // deletes itself
  else
    delete search;
}

void CUserListLogic::ForgetListWnd(CUserListWnd* wnd) {
  if (m_list != wnd) return;
  m_list = nullptr;
  m_items.clear();
  m_prenumPictures.clear();
}

void CUserListLogic::ForgetSearchWnd(CUserSearchWnd* wnd) {
  if (m_search == wnd) m_search = nullptr;
}

void CUserListLogic::CreateSearchWnd() {
  DestroySearchWnd();
  if (!m_list || !::IsWindow(m_list->GetHWND())) return;
  auto* search = new CUserSearchWnd(this);
  if (!search->Create(m_list->GetHWND(), L"", WS_CHILD, 0)) {
    delete search;  // a window that fails to be made stays its caller's
    return;
  }
  m_search = search;
}

void CUserListLogic::DestroyCard() {
  CUserCardWnd* card = m_card;
  if (!card) return;
  m_card = nullptr;
  card->DetachModel();
  if (::IsWindow(card->GetHWND())) ::DestroyWindow(card->GetHWND());
  delete card;
}

void CUserListLogic::CloseUserWnds() {
  for (HWND h : {m_list ? m_list->GetHWND() : nullptr, m_search ? m_search->GetHWND() : nullptr,
                 m_card ? m_card->GetHWND() : nullptr})
    if (h && ::IsWindow(h)) ::ShowWindow(h, SW_HIDE);
  // The detail window's loop ends with its window; the object stays for
  // DestroyUserWnds.
  if (m_detail && ::IsWindow(m_detail->GetHWND())) ::DestroyWindow(m_detail->GetHWND());
}

void CUserListLogic::DestroyUserWnds() {
  DestroySearchWnd();
  if (CUserListWnd* list = m_list) {
    m_list = nullptr;
    list->DetachModel();
    if (::IsWindow(list->GetHWND()))
      ::DestroyWindow(list->GetHWND());  // deletes itself
    else
      delete list;
  }
  m_items.clear();
  m_prenumPictures.clear();
  if (CUserInfoWnd* detail = m_detail) {
    // Only reached when the room goes while the modal window is up: its
    // loop ends with the window, and ShowUserInfoWnd no longer owns it.
    m_detail = nullptr;
    if (::IsWindow(detail->GetHWND())) ::DestroyWindow(detail->GetHWND());
    delete detail;
  }
  DestroyCard();
}

const ChatRoomUserInfo* CUserListLogic::FindUser(int64_t masterId) const {
  auto it = m_users.find(masterId);
  return it == m_users.end() ? nullptr : it->second.get();
}

CControlUI* CUserListLogic::FindRow(int64_t masterId) const {
  auto it = m_items.find(masterId);
  return it == m_items.end() ? nullptr : it->second;
}

void CUserListLogic::AddUser(const ChatRoomUserInfo& user, bool storeOnly) {
  if (!m_list) return;
  if (m_users.count(user.masterId)) return;  // the first record of a user wins
  auto copy = std::make_unique<ChatRoomUserInfo>(user);
  const ChatRoomUserInfo& stored = *copy;
  m_users[user.masterId] = std::move(copy);
  if (!storeOnly) OfferRow(stored);
}

void CUserListLogic::OfferRow(const ChatRoomUserInfo& user) {
  if (user.roomRole1) {
    if (m_list->FillHostArea(user) && !user.masterNoIcon.empty()) {
      ReqTaskContext* tag = NewTag("roomowner_get_prenum_gif");
      Core().GetAvaterPicture(tag, Util::StringEncoding::utf8ToUnicode(user.masterNoIcon));
    }
    return;
  }
  if (user.hidden == 1) {
    const int64_t self = OwnUserId();
    if (self == 0 || self != user.masterId) return;
  }
  if (m_mode == USERLIST_MODE_MANAGERS && !user.roomRole4 && user.userType != 10) return;
  InsertRow(user);
}

void CUserListLogic::InsertRow(const ChatRoomUserInfo& user) {
  CListUI* list = m_list->List();
  if (!list) return;
  // Before the first row of a smaller sortNum: equal ones keep their order.
  // The rows stand in that order already, so a binary search finds it.
  int lo = 0;
  int hi = list->GetCount();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    ++m_rowsVisited;
    const auto* other = reinterpret_cast<const ChatRoomUserInfo*>(list->GetItemAt(mid)->GetTag());
    if (other && other->sortNum < user.sortNum)
      hi = mid;
    else
      lo = mid + 1;
  }
  const int index = lo < list->GetCount() ? lo : -1;
  CControlUI* row = m_list->BuildUserRow(user, index);
  if (!row) return;
  m_items[user.masterId] = row;
  if (!user.masterNoIcon.empty()) {
    ReqTaskContext* tag = NewTag("get_prenum_gif");
    tag->param1 = static_cast<uintptr_t>(user.masterId);
    const uintptr_t number =
        Core().GetAvaterPicture(tag, Util::StringEncoding::utf8ToUnicode(user.masterNoIcon));
    if (number) m_prenumPictures[user.masterId] = number;
  }
}

void CUserListLogic::ForgetRow(int64_t masterId, bool removeFromList) {
  auto it = m_items.find(masterId);
  if (it == m_items.end()) return;
  if (removeFromList && m_list) m_list->RemoveUserRow(it->second);
  m_items.erase(it);
  m_prenumPictures.erase(masterId);
}

void CUserListLogic::EmptyList() {
  if (m_list) {
    // All rows at once: one by one, each would first be looked for.
    m_list->RemoveAllUserRows();
    m_list->HideHostArea();
  }
  m_items.clear();
  m_prenumPictures.clear();
}

void CUserListLogic::RemoveUser(int64_t userId) {
  ForgetRow(userId, true);
  m_users.erase(userId);
}

void CUserListLogic::ClearUsers() {
  EmptyList();
  m_users.clear();
}

void CUserListLogic::SetListMode(int mode) {
  m_mode = mode;
  EmptyList();
  if (!m_list) return;
  for (const auto& user : m_users) OfferRow(*user.second);
}

void CUserListLogic::SetManagerFlag(int64_t userId, bool set) {
  auto it = m_users.find(userId);
  if (it == m_users.end()) return;
  ChatRoomUserInfo& user = *it->second;
  user.roomRole4 = set;
  CControlUI* row = FindRow(userId);
  if (set) {
    if (!row) {
      if (m_list) InsertRow(user);
    } else if (m_list) {
      CUserListWnd::SetManagerBadge(row->GetManager()->FindSubControlByName(row, L"manager_ctl"),
                                    true);
    }
    return;
  }
  if (!row) return;
  if (m_mode == USERLIST_MODE_ALL)
    CUserListWnd::SetManagerBadge(row->GetManager()->FindSubControlByName(row, L"manager_ctl"),
                                  false);
  else
    ForgetRow(userId, true);
}

void CUserListLogic::RenameUser(int64_t userId, const std::wstring& name) {
  auto it = m_users.find(userId);
  if (it == m_users.end()) return;
  it->second->masterNick = name;
  if (CControlUI* row = FindRow(userId)) m_list->SetRowName(row, name);
}

void CUserListLogic::UpdateUserMedals(const UserMedalUpdateInfo& record) {
  CControlUI* row = FindRow(record.userId);
  if (row && m_list) m_list->SetRowMedals(row, record.medalList);
}

void CUserListLogic::ShowGuestCount(int count) {
  if (m_list) m_list->SetGuestCount(count);
}

void CUserListLogic::LocateUser(int64_t masterId) {
  if (!m_list) return;
  CControlUI* row = FindRow(masterId);
  if (!row) {
    SetListMode(USERLIST_MODE_ALL);
    row = FindRow(masterId);
    if (!row) return;
  }
  m_list->LocateRow(row);
}

void CUserListLogic::SearchUsers(const std::wstring& text, int x, int y) {
  if (!m_search) return;
  m_search->ClearSearchRows();
  const std::wstring wanted = Upper(text);
  for (const auto& user : m_users)
    if (Upper(user.second->masterNick).find(wanted) != std::wstring::npos)
      m_search->AddSearchRow(user.second->masterNick, user.first);
  if (m_search->RowCount() == 0) m_search->AddSearchRow(L"未找到用户", 0);
  const int rows = m_search->RowCount();
  ::SetWindowPos(m_search->GetHWND(), HWND_TOP, x, y, 134, 23 * rows + 2, SWP_NOACTIVATE);
  m_search->ShowWindow(true, false);
}

void CUserListLogic::SearchSelectPrevious() {
  if (m_search) m_search->SearchSelectPrevious();
}

int64_t CUserListLogic::MasterNoOf(int64_t masterId) const {
  if (m_roomWnd && masterId == HostId()) return m_roomWnd->RoomInfo().roomInfo.masterNo;
  const ChatRoomUserInfo* user = FindUser(masterId);
  return user ? user->masterNo : 0;
}

void CUserListLogic::DealMenuUserInfo(int64_t masterId) {
  const int64_t self = OwnUserId();
  if (self != 0 && masterId == self) {
    if (IOrboMainFrame* mf = Core().MainFrame()) mf->OpenSettingDialog();
    return;
  }
  if (masterId != HostId() && !FindUser(masterId)) return;
  const int64_t masterNo = MasterNoOf(masterId);
  if (masterNo == 0) return;
  IOrboReqMethod* method = Core().ReqMethod();
  if (!method) return;
  ReqTaskContext ctx = MakeReqTaskContext("userlist_dbclick_request");
  method->ViewUserInfo(masterNo, m_roomId, &ctx);
}

void CUserListLogic::ShowUserCard(int64_t masterId, int x, int y) {
  IOrboReqMethod* method = Core().ReqMethod();
  if (!method) return;
  ReqTaskContext ctx = MakeReqTaskContext("userlist_mouseenter_request");
  auto* pos = new UserCardPos{x, y};
  ctx.param1 = reinterpret_cast<uintptr_t>(pos);
  ctx.release = &ReleaseCardPos;
  // The request core copies the context and runs the release routine once
  // its copy goes, also when it refuses the request.
  method->ViewUserInfo(MasterNoOf(masterId), m_roomId, &ctx);
  if (!m_card) {
    m_card = new CUserCardWnd(this);
    if (!m_card->Create(m_room, L"", WS_POPUP | WS_BORDER | WS_SYSMENU, WS_EX_TOOLWINDOW)) {
      delete m_card;  // the card does not delete itself
      m_card = nullptr;
    }
  }
}

bool CUserListLogic::IsCursorInUserCard() {
  if (!m_card || !::IsWindow(m_card->GetHWND())) return false;
  POINT pt{};
  ::GetCursorPos(&pt);
  RECT rc{};
  ::GetWindowRect(m_card->GetHWND(), &rc);
  return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

void CUserListLogic::FillUserCard(const RespUserTabInfo& record, const ReqTaskContext& context) {
  if (!m_card || !::IsWindow(m_card->GetHWND())) return;
  const auto* pos = reinterpret_cast<const UserCardPos*>(context.param1);
  m_card->Fill(record, pos ? pos->x : 0, pos ? pos->y : 0);
}

void CUserListLogic::SetCardAvatar(const std::wstring& path) {
  if (m_card) m_card->SetAvatar(path);
}

void CUserListLogic::SetDetailAvatar(const std::wstring& path) {
  if (m_detail) m_detail->SetAvatar(path);
}

void CUserListLogic::ShowUserInfoWnd(const RespUserTabInfo& record) {
  if (m_detail) return;
  // Nothing of the room is freed before this scope ends, whatever the loop ran.
  CLiveRoomCore::BusyScope busy;
  auto* detail = new CUserInfoWnd;
  if (!detail->Create(m_room, L"", WS_POPUP | WS_BORDER | WS_SYSMENU, WS_EX_TOOLWINDOW)) {
    delete detail;
    return;
  }
  m_detail = detail;
  detail->Fill(record);
  detail->CenterWindow();
  detail->ShowModal();
  // The room may have been left inside the loop: its teardown (which takes
  // the window with it) runs once the stack has unwound.
  if (!Alive()) return;
  if (m_detail == detail) {
    m_detail = nullptr;
    if (::IsWindow(detail->GetHWND())) ::DestroyWindow(detail->GetHWND());
    delete detail;
  }
}

void CUserListLogic::OnPrenumGifReady(int64_t userId, const std::wstring& path) {
  if (CControlUI* row = FindRow(userId)) m_list->PlayRowPrenum(row, path);
}

void CUserListLogic::OnPrenumPictureReady(int64_t userId, uintptr_t pictureId,
                                          const std::wstring& path) {
  auto it = m_prenumPictures.find(userId);
  // A row removed or rebuilt since asked for another picture, or none.
  if (it == m_prenumPictures.end() || it->second != pictureId) return;
  if (CControlUI* row = FindRow(userId)) m_list->PlayRowPrenum(row, path);
}

void CUserListLogic::OnRoomOwnerPrenumGifReady(const std::wstring& path) {
  if (m_list) m_list->PlayHostPrenum(path);
}

bool CUserListLogic::NameOf(int64_t masterId, std::wstring* name) const {
  if (m_roomWnd && masterId == HostId()) {
    *name = m_roomWnd->RoomInfo().roomInfo.nickName;
    return true;
  }
  const ChatRoomUserInfo* user = FindUser(masterId);
  if (!user) return false;
  *name = user->masterNick;
  return true;
}

void CUserListLogic::DealMenuSayTo(int64_t masterId) {
  std::wstring name;
  if (!NameOf(masterId, &name)) return;
  if (m_roomWnd) m_roomWnd->AddChatTarget(name, masterId);
}

void CUserListLogic::DealMenuSendGift(int64_t masterId) {
  std::wstring name;
  if (!NameOf(masterId, &name)) return;
  if (IGiftStoreSlot* store = m_roomWnd ? m_roomWnd->GiftStore() : nullptr)
    store->AddReceiver(name, masterId);
}

bool CUserListLogic::Confirm(int64_t masterId, const char* action, const wchar_t* caption,
                             const wchar_t* questionFormat, std::string* sid,
                             const ChatRoomUserInfo** user) {
  const ChatRoomUserInfo* target = FindUser(masterId);
  if (!target) return false;
  const std::wstring question = Format(questionFormat, target->masterNick);
  // The room is torn down only after this scope, whatever the box's loop ran.
  CLiveRoomCore::BusyScope busy;
  const int answer = Core().ShowBox(m_room, 1, caption, question.c_str(), L"", L"确定", L"取消");
  if (answer != 1 || !Alive()) return false;
  // The loop may have run a page or a leave that replaced the record.
  target = FindUser(masterId);
  if (!target) return false;
  auto* net = Core().Network();
  const char* id = net ? net->GetSid() : nullptr;
  if (!id || !*id) {
    LR_LOG(3) << action << " | sid is null.";
    return false;
  }
  *sid = id;
  *user = target;
  return true;
}

void CUserListLogic::DealMenuKickOneH(int64_t masterId) {
  std::string sid;
  const ChatRoomUserInfo* user = nullptr;
  if (!Confirm(masterId, "CUserListLogic::DealMenuKickOneH", L"踢出房间操作",
               L"是否要将 %s 踢出房间?", &sid, &user))
    return;
  if (IOrboReqMethod* m = Core().ReqMethod())
    m->Single_DoKick(sid.c_str(), m_roomId, masterId, nullptr);
}

void CUserListLogic::DealMenuNoSayFiveM(int64_t masterId) {
  std::string sid;
  const ChatRoomUserInfo* user = nullptr;
  if (!Confirm(masterId, "CUserListLogic::DealMenuNoSayFiveM", L"禁言操作",
               L"是否要将 %s 禁言五分钟?", &sid, &user))
    return;
  if (IOrboReqMethod* m = Core().ReqMethod())
    m->Single_DoBanChat(sid.c_str(), m_roomId, masterId, nullptr);
}

void CUserListLogic::DealMenuBlockIP(int64_t masterId) {
  std::string sid;
  const ChatRoomUserInfo* user = nullptr;
  if (!Confirm(masterId, "CUserListLogic::DealMenuBlockIP", L"禁封IP操作", L"是否要将 %s 禁封IP?",
               &sid, &user))
    return;
  if (IOrboReqMethod* m = Core().ReqMethod())
    m->Single_DoBanIp(sid.c_str(), m_roomId, masterId, user->ip.c_str(), nullptr);
}

void CUserListLogic::DealMenuResSay(int64_t masterId) {
  std::string sid;
  const ChatRoomUserInfo* user = nullptr;
  if (!Confirm(masterId, "CUserListLogic::DealMenuResSay", L"恢复发言操作",
               L"是否要将 %s 恢复发言?", &sid, &user))
    return;
  if (IOrboReqMethod* m = Core().ReqMethod())
    m->Single_UnBanChat(sid.c_str(), m_roomId, masterId, nullptr);
}

void CUserListLogic::DealMenuSetMgr(int64_t masterId, bool set) {
  std::string sid;
  const ChatRoomUserInfo* user = nullptr;
  if (!Confirm(masterId, "CUserListLogic::DealMenuSetMgr", L"管理操作",
               set ? L"是否要将 %s 设置管理?" : L"是否要将 %s 撤销管理?", &sid, &user))
    return;
  if (IOrboReqMethod* m = Core().ReqMethod())
    m->SetRoomAdmin(sid.c_str(), m_roomId, masterId, set ? 1 : 0, nullptr);
}

void CUserListLogic::RunMenuCommand(UINT command, int64_t masterId) {
  switch (command) {
    case WM_USERMENU_INFO:
      DealMenuUserInfo(masterId);
      break;
    case WM_USERMENU_SAYTO:
      DealMenuSayTo(masterId);
      break;
    case WM_USERMENU_GIFT:
      DealMenuSendGift(masterId);
      break;
    case WM_USERMENU_KICK:
      DealMenuKickOneH(masterId);
      break;
    case WM_USERMENU_NOSAY:
      DealMenuNoSayFiveM(masterId);
      break;
    case WM_USERMENU_BLOCKIP:
      DealMenuBlockIP(masterId);
      break;
    case WM_USERMENU_RESSAY:
      DealMenuResSay(masterId);
      break;
    case WM_USERMENU_SETMGR:
      DealMenuSetMgr(masterId, true);
      break;
    case WM_USERMENU_UNSETMGR:
      DealMenuSetMgr(masterId, false);
      break;
    default:
      break;
  }
}

void CUserListLogic::OpenUserMenu(HWND, int64_t userId, POINT screenPt) {
  OpenRoomUserMenu(userId, screenPt.x, screenPt.y);
}

void CUserListLogic::OpenRoomUserMenu(int64_t userId, int x, int y) {
  m_selectedUser = userId;
  if (!FindUser(userId)) return;
  ::OpenUserMenu(&m_roomMenu, m_room, userId, x, y);
}

void CUserListLogic::OnRoomMenuCommand(UINT command) { RunMenuCommand(command, m_selectedUser); }

std::wstring CUserListLogic::ConstellationName(int n) {
  static const wchar_t* const kNames[12] = {L"白羊座", L"金牛座", L"双子座", L"巨蟹座",
                                            L"狮子座", L"处女座", L"天秤座", L"天蝎座",
                                            L"射手座", L"摩羯座", L"水瓶座", L"双鱼座"};
  return n >= 1 && n <= 12 ? kNames[n - 1] : L"";
}
