#include "UserListLogic.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>
#include <new>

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

// Whether the text holds the (upper-case) part anywhere, ignoring case;
// nothing is copied, so a search of every user costs no allocation.
bool ContainsIgnoringCase(const std::wstring& text, const std::wstring& upperPart) {
  const size_t n = upperPart.size();
  if (n == 0) return true;
  for (size_t i = 0; i + n <= text.size(); ++i) {
    size_t k = 0;
    while (k < n && static_cast<wchar_t>(std::towupper(text[i + k])) == upperPart[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

std::wstring Format(const wchar_t* format, const std::wstring& name) {
  std::wstring out = format;
  const size_t at = out.find(L"%s");
  if (at != std::wstring::npos) out.replace(at, 2, name);
  return out;
}

}  // namespace

// The listed users as the list's items: the order answers positions from
// its block sums, so nothing here walks every user.
class CUserListLogic::RowSource : public IVirtualListSource {
 public:
  explicit RowSource(CUserListLogic* model) : m_model(model) {}
  int ItemCount() const override { return static_cast<int>(Order().Count()); }
  int ItemHeight(int index) const override {
    const CUserRowOrder::Entry* e = At(index);
    return e ? e->height : 0;
  }
  uint64_t ItemKey(int index) const override {
    const CUserRowOrder::Entry* e = At(index);
    return e ? static_cast<uint64_t>(e->masterId) : 0;
  }
  int IndexOfKey(uint64_t key) const override { return Order().RankOf(static_cast<int64_t>(key)); }
  CControlUI* MakeRow(int) override {
    return m_model->m_list ? m_model->m_list->MakeUserRow() : nullptr;
  }
  bool FillRow(int index, CControlUI* row) override {
    const CUserRowOrder::Entry* e = At(index);
    return e && m_model->FillRow(*e, row);
  }
  int ItemTop(int index) const override { return Order().YOf(index); }
  int IndexAtY(int y) const override { return Order().RankAt(y); }
  int TotalHeight() const override { return Order().TotalHeight(); }
  void Items(int first, int last, std::vector<TVirtualItem>* out) const override {
    out->clear();
    Order().ForRange(first, last, [out](const CUserRowOrder::Entry& e) {
      out->push_back(TVirtualItem{static_cast<uint64_t>(e.masterId), e.height});
    });
  }

 private:
  const CUserRowOrder& Order() const { return m_model->m_order; }
  const CUserRowOrder::Entry* At(int index) const { return Order().At(index); }
  CUserListLogic* m_model;
};

CUserListLogic::CUserListLogic(CLiveRoomWnd* room, HWND roomHwnd, int64_t roomId)
    : m_roomWnd(room),
      m_room(roomHwnd),
      m_roomId(roomId),
      m_rowSource(std::make_unique<RowSource>(this)) {}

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
  m_order.Clear();  // rows live only with their window
  m_rowMedals.clear();
}

CUserListUI* CUserListLogic::List() const { return m_list ? m_list->List() : nullptr; }

void CUserListLogic::AttachList(CUserListUI* list) {
  if (list) list->SetSource(m_rowSource.get());
}

size_t CUserListLogic::BuiltRowCount() const {
  CUserListUI* list = List();
  return list ? static_cast<size_t>(list->BuiltRowCount()) : 0;
}

int64_t CUserListLogic::SelectedRowUser() const {
  CUserListUI* list = List();
  return list && list->HasSelection() ? static_cast<int64_t>(list->SelectedKey()) : 0;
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
    // Nothing of the window reaches the model's rows any more.
    if (CUserListUI* rows = list->List()) rows->SetSource(nullptr);
    m_list = nullptr;
    list->DetachModel();
    if (::IsWindow(list->GetHWND()))
      ::DestroyWindow(list->GetHWND());  // deletes itself
    else
      delete list;
  }
  m_order.Clear();
  m_rowMedals.clear();
  if (CUserInfoWnd* detail = m_detail) {
    // Only reached when the room goes while the modal window is up: its
    // loop ends with the window, and ShowUserInfoWnd no longer owns it.
    m_detail = nullptr;
    if (::IsWindow(detail->GetHWND())) ::DestroyWindow(detail->GetHWND());
    delete detail;
  }
  DestroyCard();
}

void CUserListLogic::RecordDelete::operator()(ChatRoomUserInfo* record) const {
  record->~ChatRoomUserInfo();
  pool->deallocate(record, sizeof(ChatRoomUserInfo), alignof(ChatRoomUserInfo));
}

const ChatRoomUserInfo* CUserListLogic::FindUser(int64_t masterId) const {
  auto it = m_users.find(masterId);
  return it == m_users.end() ? nullptr : it->second.get();
}

CControlUI* CUserListLogic::FindRow(int64_t masterId) const {
  CUserListUI* list = List();
  return list ? list->RowOf(static_cast<uint64_t>(masterId)) : nullptr;
}

void CUserListLogic::AddUser(const ChatRoomUserInfo& user, bool storeOnly) {
  if (!m_list) return;
  if (m_users.count(user.masterId)) return;  // the first record of a user wins
  void* at = m_userMemory.allocate(sizeof(ChatRoomUserInfo), alignof(ChatRoomUserInfo));
  std::unique_ptr<ChatRoomUserInfo, RecordDelete> copy;
  try {
    copy = {new (at) ChatRoomUserInfo(user), RecordDelete{&m_userMemory}};
  } catch (...) {
    m_userMemory.deallocate(at, sizeof(ChatRoomUserInfo), alignof(ChatRoomUserInfo));
    throw;
  }
  const ChatRoomUserInfo& stored = *copy;
  m_users.emplace(user.masterId, std::move(copy));
  if (!storeOnly) OfferRow(stored);
}

std::vector<int64_t> CUserListLogic::ListedUsers() const {
  std::vector<int64_t> ids;
  ids.reserve(m_order.Count());
  m_order.ForRange(0, static_cast<int>(m_order.Count()),
                   [&ids](const CUserRowOrder::Entry& e) { ids.push_back(e.masterId); });
  return ids;
}

bool CUserListLogic::Listable(const ChatRoomUserInfo& user) const {
  if (user.hidden == 1) {
    const int64_t self = OwnUserId();
    if (self == 0 || self != user.masterId) return false;
  }
  return m_mode != USERLIST_MODE_MANAGERS || user.roomRole4 || user.userType == 10;
}

void CUserListLogic::ShowHost(const ChatRoomUserInfo& host) {
  if (m_list->FillHostArea(host) && !host.masterNoIcon.empty()) {
    ReqTaskContext* tag = NewTag("roomowner_get_prenum_gif");
    Core().GetAvaterPicture(tag, Util::StringEncoding::utf8ToUnicode(host.masterNoIcon));
  }
}

void CUserListLogic::OfferRow(const ChatRoomUserInfo& user) {
  if (user.roomRole1) {
    ShowHost(user);
    return;
  }
  if (Listable(user)) InsertRow(user);
}

CUserRowOrder::Entry CUserListLogic::EntryFor(const ChatRoomUserInfo& user) const {
  CUserRowOrder::Entry e;
  e.masterId = user.masterId;
  e.sortNum = user.sortNum;
  e.nameWidth = static_cast<int16_t>(CUserListWnd::NameWidth(user));
  e.height = static_cast<uint8_t>(CUserListWnd::RowHeight(user));
  return e;
}

void CUserListLogic::InsertRow(const ChatRoomUserInfo& user) {
  CUserListUI* list = List();
  if (!list) return;
  // Before the first row of a smaller sortNum: equal ones keep their order.
  if (!m_order.Insert(EntryFor(user))) return;
  list->ItemsChanged();
}

// The room-number picture is asked for once per user, when his row is
// first built; a row built later plays the path that came.
void CUserListLogic::RequestPrenum(const ChatRoomUserInfo& user) {
  if (user.masterNoIcon.empty() || m_prenumPaths.count(user.masterId) ||
      m_prenumPictures.count(user.masterId))
    return;
  ReqTaskContext* tag = NewTag("get_prenum_gif");
  tag->param1 = static_cast<uintptr_t>(user.masterId);
  const uintptr_t number =
      Core().GetAvaterPicture(tag, Util::StringEncoding::utf8ToUnicode(user.masterNoIcon));
  if (number) m_prenumPictures[user.masterId] = number;
}

// A row is only ever built here, from what the model holds of the user: his
// record, the administrator badge and medals of later updates, and his
// number picture. A change to any of these asks the list for the row again.
bool CUserListLogic::FillRow(const CUserRowOrder::Entry& entry, CControlUI* row) {
  const ChatRoomUserInfo* user = FindUser(entry.masterId);
  if (!user || !m_list || !m_list->FillUserRow(row, *user, entry.nameWidth)) return false;
  if (entry.managerBadge != CUserRowOrder::kBadgeFromRecord)
    CUserListWnd::SetManagerBadge(CUserListWnd::Sub(row, L"manager_ctl"),
                                  entry.managerBadge == CUserRowOrder::kBadgeShown);
  auto medals = m_rowMedals.find(entry.masterId);
  if (medals != m_rowMedals.end()) m_list->SetRowMedals(row, medals->second);
  if (!user->masterNoIcon.empty()) {
    auto path = m_prenumPaths.find(entry.masterId);
    if (path != m_prenumPaths.end())
      m_list->PlayRowPrenum(row, path->second);
    else
      RequestPrenum(*user);
  }
  return true;
}

void CUserListLogic::RefreshRow(int64_t masterId) {
  if (CUserListUI* list = List()) list->RefreshItem(static_cast<uint64_t>(masterId));
}

void CUserListLogic::ForgetRow(int64_t masterId) {
  if (!m_order.Remove(masterId)) return;
  m_rowMedals.erase(masterId);
  if (CUserListUI* list = List()) {
    if (list->HasSelection() && list->SelectedKey() == static_cast<uint64_t>(masterId))
      list->ClearSelection();
    list->ItemsChanged();
  }
}

// A new page, a mode: the list starts again from its top.
void CUserListLogic::EmptyList() {
  if (m_list) m_list->HideHostArea();
  if (CUserListUI* list = List()) list->ResetItems();
  m_order.Clear();
  m_rowMedals.clear();
}

void CUserListLogic::RemoveUser(int64_t userId) {
  ForgetRow(userId);
  // A match of the pop-up keeps the name it was found by.
  auto it = m_users.find(userId);
  if (m_search && it != m_users.end()) m_search->UserLeft(userId, it->second->masterNick);
  m_users.erase(userId);
  m_prenumPictures.erase(userId);
  m_prenumPaths.erase(userId);
}

void CUserListLogic::ClearUsers() {
  // A new page: the pop-up's matches were of the users before it.
  if (m_search) m_search->DropMatches();
  EmptyList();
  m_users.clear();
  m_prenumPictures.clear();
  m_prenumPaths.clear();
}

void CUserListLogic::SetListMode(int mode) {
  m_mode = mode;
  EmptyList();
  if (!m_list) return;
  // Every record offered again in users-map order, each placed before the
  // first of a smaller sortNum: a stable sort of that order.
  std::vector<CUserRowOrder::Entry> ranked;
  for (const auto& user : m_users) {
    if (user.second->roomRole1)
      ShowHost(*user.second);
    else if (Listable(*user.second))
      ranked.push_back(EntryFor(*user.second));
  }
  if (!m_list->List()) return;
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const CUserRowOrder::Entry& a, const CUserRowOrder::Entry& b) {
                     return a.sortNum > b.sortNum;
                   });
  m_order.Assign(ranked);
  if (CUserListUI* list = List()) list->ItemsChanged();
}

void CUserListLogic::SetManagerFlag(int64_t userId, bool set) {
  auto it = m_users.find(userId);
  if (it == m_users.end()) return;
  ChatRoomUserInfo& user = *it->second;
  user.roomRole4 = set;
  CUserRowOrder::Entry* entry = m_order.Find(userId);
  if (set) {
    if (!entry) {
      if (m_list) InsertRow(user);
    } else if (m_list) {
      entry->managerBadge = CUserRowOrder::kBadgeShown;
      RefreshRow(userId);
    }
    return;
  }
  if (!entry) return;
  if (m_mode == USERLIST_MODE_ALL) {
    entry->managerBadge = CUserRowOrder::kBadgeHidden;
    RefreshRow(userId);
  } else {
    ForgetRow(userId);
  }
}

void CUserListLogic::RenameUser(int64_t userId, const std::wstring& name) {
  auto it = m_users.find(userId);
  if (it == m_users.end()) return;
  it->second->masterNick = name;
  RefreshRow(userId);
}

void CUserListLogic::UpdateUserMedals(const UserMedalUpdateInfo& record) {
  CUserRowOrder::Entry* entry = m_order.Find(record.userId);
  if (!entry || !m_list) return;
  m_rowMedals[record.userId] = record.medalList;
  RefreshRow(record.userId);
}

void CUserListLogic::ShowGuestCount(int count) {
  if (m_list) m_list->SetGuestCount(count);
}

void CUserListLogic::LocateUser(int64_t masterId) {
  if (!m_list) return;
  if (!IsListed(masterId)) {
    SetListMode(USERLIST_MODE_ALL);
    if (!IsListed(masterId)) return;
  }
  m_list->LocateUser(masterId);
}

void CUserListLogic::ScrollToUser(int64_t masterId, int offset) {
  CUserListUI* list = List();
  const int rank = m_order.RankOf(masterId);
  if (!list || rank < 0) return;
  list->MarkSelected(static_cast<uint64_t>(masterId));
  // The list scrolls by its work area, the offset is the window's.
  list->ScrollItemTo(rank, offset - (list->GetPos().top + list->GetInset().top));
}

void CUserListLogic::SearchUsers(const std::wstring& text, int x, int y) {
  if (!m_search) return;
  // One pass over the users, an id per match: the pop-up builds rows only
  // for the matches in view.
  const std::wstring wanted = Upper(text);
  std::vector<int64_t> ids;
  for (const auto& user : m_users)
    if (ContainsIgnoringCase(user.second->masterNick, wanted)) ids.push_back(user.first);
  if (ids.empty()) ids.push_back(0);  // "未找到用户"
  const int rows = static_cast<int>(ids.size());
  m_search->SetMatches(std::move(ids));
  // A row per match up to the bottom of what shows it (the list window,
  // whose child it is, and the screen); past that the pop-up scrolls, so
  // the row the keys reach is always in sight. A window taller than the
  // screen could not be drawn at all.
  const int kRow = CUserSearchWnd::kRowHeight;
  int height = kRow * std::min(rows, 1 << 20) + 2;
  int room = INT_MAX;
  RECT client{};
  if (m_list && ::GetClientRect(m_list->GetHWND(), &client)) room = client.bottom - y;
  RECT work{};
  POINT top{x, y};
  if (m_list && ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) &&
      ::ClientToScreen(m_list->GetHWND(), &top))
    room = std::min(room, static_cast<int>(work.bottom - top.y));
  height = std::min(height, std::max(room, 3 * kRow + 2));
  ::SetWindowPos(m_search->GetHWND(), HWND_TOP, x, y, 134, height, SWP_NOACTIVATE);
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
  if (!IsListed(userId)) return;
  m_prenumPictures.erase(userId);
  m_prenumPaths[userId] = path;
  RefreshRow(userId);
}

void CUserListLogic::OnPrenumPictureReady(int64_t userId, uintptr_t pictureId,
                                          const std::wstring& path) {
  auto it = m_prenumPictures.find(userId);
  // A user gone since, or asked for another picture, or none.
  if (it == m_prenumPictures.end() || it->second != pictureId) return;
  m_prenumPictures.erase(it);
  m_prenumPaths[userId] = path;
  RefreshRow(userId);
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
