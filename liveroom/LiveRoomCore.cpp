/*
 * Runs the live room: it opens and leaves the room window, passes the replies of the request core
 * to the parts of the room that asked, and delivers downloaded pictures. Replies enter through
 * OnEvent, are packed into a Reply and offered to four handlers in turn. Modal boxes run message
 * loops inside these handlers, so the room can be left while its code is still on the stack.
 * Objects to delete therefore go through Retire and wait until the last BusyScope has ended.
 * Picture tags belong to m_tags until they are delivered, failed or dropped.
 */
#include "LiveRoomCore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "UI/Room/LiveRoomWnd.h"
#include "UI/Chat/ChatRoomWnd.h"
#include "NetworkEventParams.h"
#include "rc/IRcMgr.h"
#include "util/Log.h"

using DuiLib::CDuiString;

namespace {

// 901 text payloads are the queue's: copy, never free.
std::wstring Text(void* p2) { return p2 ? *static_cast<const std::wstring*>(p2) : std::wstring(); }

// The cast goes through the signed type, so an error code sent as -1 comes back as -1 and tests
// such as code > 0 reject it.
int Code(uintptr_t p3) { return static_cast<int>(static_cast<intptr_t>(p3)); }

}  // namespace

// Created on the first call. BusyScope reaches its counter through here, so code that holds no
// pointer to the core can open a scope too.
CLiveRoomCore& CLiveRoomCore::Instance() {
  static CLiveRoomCore instance;
  return instance;
}

// Marks that room code is on the stack. Scopes nest: an event that shows a box holds two, one from
// OnEvent and one from ShowBox. Closing the box takes the count from 2 to 1, so nothing is freed
// under the event that is still running.
CLiveRoomCore::BusyScope::BusyScope() { ++Instance().m_busy; }

CLiveRoomCore::BusyScope::~BusyScope() {
  CLiveRoomCore& core = Instance();
  // Only the outermost scope frees what was retired, so an object retired under a scope may still
  // be used until that scope ends, but not after it.
  if (--core.m_busy == 0) core.FlushDeferred();
}

// Returns 0 on success and -1 without a core, without an event manager or when the handler is
// refused. The resource manager is set up last, so a failed start leaves it untouched.
int CLiveRoomCore::Init(IAPP_interface::IAppCore* core) {
  LR_LOG(7) << " | 启动程序 Init()";
  if (!core) return -1;
  m_core = core;
  m_self = this;
  // The cookie is kept, so a second Init does not register the component again.
  if (!m_cookie)
    m_cookie = core->RegisterComponent(L"core_OrboLiveRoom", static_cast<IOrboLiveRoom*>(this));
  IAPP_interface::IEvent* events = Query<IAPP_interface::IEvent>(L"core_eventmagr");
  if (!events) return -1;
  if (events->AddHandler(4, static_cast<IAPP_interface::IEventHandler*>(this)) != 0) return -1;
  InitResManager(core);
  return 0;
}

int CLiveRoomCore::Uninit() {
  LR_LOG(7) << " | 退出程序 Uninit()";
  if (m_core) {
    // The handler is removed through the same interface cast that Init used to add it; the core
    // has several bases, and each cast may give a different address.
    if (IAPP_interface::IEvent* events = Query<IAPP_interface::IEvent>(L"core_eventmagr"))
      events->RemoveHandler(static_cast<IAPP_interface::IEventHandler*>(this));
  }
  UnInitResManager();
  // The resource manager is gone with its pending completions.
  for (auto& held : m_tags) FreeTag(held.first);
  // The loop above leaves the keys pointing at freed tags, so they must not outlive it.
  m_tags.clear();
  return 0;
}

IOrboMainFrame* CLiveRoomCore::MainFrame() const {
  return Query<IOrboMainFrame>(L"core_OrboMainFrame");
}

IOrboReqMethod* CLiveRoomCore::ReqMethod() const {
  auto* req = Query<IOrboReqCore>(L"orbo_reqcore");
  return req ? req->GetReqMethod() : nullptr;
}

IAPP_interface::INetwork* CLiveRoomCore::Network() const {
  return Query<IAPP_interface::INetwork>(L"core_network");
}

std::string CLiveRoomCore::Sid() const {
  IAPP_interface::INetwork* net = Network();
  const char* sid = net ? net->GetSid() : nullptr;
  return sid ? sid : "";
}

// Fills both outputs for a request that needs a session. A missing request core or network fails
// without a log line, an empty session id is logged under the caller's name. On false the outputs
// may be partly set and must not be used.
bool CLiveRoomCore::TakeMethodAndSid(const char* where, IOrboReqMethod*& method,
                                     std::string& sid) const {
  auto* net = Network();
  method = ReqMethod();
  if (!method || !net) return false;
  const char* s = net->GetSid();
  sid = s ? s : "";
  if (sid.empty()) {
    LR_LOG(3) << where << " | sid is null.";
    return false;
  }
  return true;
}

bool CLiveRoomCore::IsBoxOpen(const wchar_t* caption) {
  return FindWindowW(L"OrboDuiMessageBox", caption) != nullptr;
}

// Shows a modal box and returns its answer; the callers here take 1 as the OK button. 0 also comes
// back when no box was shown, because one with this caption is open and once is set, or because
// there is no main frame. The room may be gone on return, so callers test that before they go on.
int CLiveRoomCore::ShowBox(HWND owner, int type, const wchar_t* caption, const wchar_t* text,
                           const wchar_t* text2, const wchar_t* ok, const wchar_t* cancel,
                           bool once) {
  if (once && IsBoxOpen(caption)) return 0;
  IOrboMainFrame* mf = MainFrame();
  if (!mf) return 0;
  BusyScope busy;
  // Known while it is open, so that leaving the room can close it.
  m_openBoxes.push_back(caption ? caption : L"");
  const int r = mf->ShowMessageBox(owner, type, caption, text, text2 ? text2 : L"", ok,
                                   cancel ? cancel : L"", 0);
  // Boxes nest: one opened from the message loop of another returns first, so the last caption is
  // the one that belongs to this call.
  m_openBoxes.pop_back();
  return r;
}

void CLiveRoomCore::BackToHall() {
  if (IOrboMainFrame* mf = MainFrame()) mf->LeaveRoomShowHall();
}

// --- IOrboLiveRoom -----------------------------------------------------------

bool CLiveRoomCore::EnterLiveRoom(HWND parent, int64_t roomId, CDuiString roomName) {
  // The scope covers the whole entry, so a room left from a message loop inside it is not freed
  // before this method returns.
  BusyScope busy;
  LR_LOG(7) << " | 大厅操作  进入直播间 begin";
  if (roomId == 0) {
    ShowBox(parent, 1, L"进入失败", L"直播间不存在", nullptr, L"确定", nullptr);
    BackToHall();
    return false;
  }
  if (!m_pLiveRoomWnd) {
    LR_LOG(7) << " | 大厅操作  进入直播间 new CLiveRoomWnd";
    // The nothrow form gives null instead of an exception, which is what leads to the failure box
    // below. A window that already exists is used again.
    m_pLiveRoomWnd = m_wndFactory ? m_wndFactory() : new (std::nothrow) CLiveRoomWnd();
  }
  if (!m_pLiveRoomWnd) {
    LR_LOG(7) << " | 大厅操作  进入直播间 !m_pLiveRoomWnd";
    ShowBox(parent, 2, L"进入失败", L"创建直播间对象失败", nullptr, L"确定", L"取消");
    LR_LOG(7) << " | 大厅操作  进入直播间 BackToHall()";
    BackToHall();
    return false;
  }
  LR_LOG(7) << " | 大厅操作  进入直播间 m_pLiveRoomWnd->EnterLiveRoom";
  return m_pLiveRoomWnd->EnterLiveRoom(parent, roomId, roomName);
}

void CLiveRoomCore::ResizeLiveRoom() {
  BusyScope busy;
  if (m_pLiveRoomWnd) m_pLiveRoomWnd->Layout();
}

// The pointer is cleared and the window marked as closing before anything is torn down, so code
// that wakes up during the teardown, such as a reply whose box was just closed, no longer finds an
// open room. A second call finds no window and does nothing but log.
void CLiveRoomCore::ExitLiveRoom() {
  LR_LOG(7) << " | 大厅操作  退出直播间 begin";
  if (CLiveRoomWnd* wnd = m_pLiveRoomWnd) {
    m_pLiveRoomWnd = nullptr;
    wnd->MarkClosing();
    // The room stops now (chat left, dialogs and boxes closed, children
    // retired); the window itself goes once no room code is on the stack.
    BusyScope busy;
    if (IsWindow(wnd->GetHWND())) ::ShowWindow(wnd->GetHWND(), SW_HIDE);
    wnd->ExitLiveRoom();
    // Queued behind whatever the line above retired, so those objects are freed first. The open
    // scope keeps Retire from freeing the window here; that happens at the end of this block, or
    // later if the call came from inside another scope.
    Retire(wnd, [this, wnd] { DestroyRoomWnd(wnd); });
  }
  LR_LOG(7) << " | 大厅操作  退出直播间 end";
}

// Takes over the freeing of an object. With no scope open the function runs before Retire returns,
// so the caller must not touch the object afterwards. An empty function is ignored.
void CLiveRoomCore::Retire(const void* object, std::function<void()> free) {
  if (!free) return;
  m_deferred.push_back(Retired{object, std::move(free)});
  if (m_busy == 0) FlushDeferred();
}

// True while the object waits in m_deferred. FlushDeferred removes an entry before it frees the
// object, so false is no proof that a pointer is still valid; ask only under a scope opened before
// the object was retired.
bool CLiveRoomCore::IsRetired(const void* object) const {
  if (!object) return false;
  for (const Retired& r : m_deferred)
    if (r.object == object) return true;
  return false;
}

// For code that goes on after a call that may have left the room: mark is the room's Mark() from
// before that call. A null room skips the room test. StillIn is called on the room itself, so the
// caller needs a scope that was already open when the mark was taken.
bool CLiveRoomCore::Alive(const CLiveRoomWnd* room, uintptr_t mark, const void* object) const {
  if (IsRetired(object)) return false;
  return !room || room->StillIn(mark);
}

void CLiveRoomCore::ShowLogin(int reason) {
  IOrboMainFrame* mf = MainFrame();
  if (!mf) return;
  BusyScope busy;
  mf->ShowLoginWindow(reason);
}

namespace {

struct BoxSearch {
  const std::vector<std::wstring>* captions;
  std::vector<HWND> found;
};

// Boxes of this process whose title is one of the captions.
BOOL CALLBACK CollectRoomBox(HWND h, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  if (std::wcscmp(cls, L"OrboDuiMessageBox") != 0) return TRUE;
  wchar_t title[256] = {};
  GetWindowTextW(h, title, 256);
  for (const std::wstring& caption : *search->captions)
    if (caption == title) {
      search->found.push_back(h);
      break;
    }
  // TRUE keeps the enumeration going, so several open boxes are all collected, also when they
  // share a caption.
  return TRUE;
}

}  // namespace

// Closes the boxes that ShowBox has open. m_openBoxes is not changed here: each ShowBox call
// removes its own caption when its box returns.
void CLiveRoomCore::CloseRoomBoxes() {
  if (m_openBoxes.empty()) return;
  // Destroying a box ends its loop; its caller finds the room gone. A box is
  // known by its window class and its caption (its title).
  BoxSearch search{&m_openBoxes, {}};
  // The boxes are collected first and destroyed afterwards, so the window list does not change
  // during the enumeration. Destroying one box may take another with it, hence the IsWindow test
  // in the loop.
  EnumWindows(&CollectRoomBox, reinterpret_cast<LPARAM>(&search));
  for (HWND box : search.found)
    if (IsWindow(box)) DestroyWindow(box);
}

// Runs as the window's own entry of the retire queue, which has already been taken out, so the
// loop below does not meet it again.
void CLiveRoomCore::DestroyRoomWnd(CLiveRoomWnd* wnd) {
  BusyScope busy;  // what the teardown retires is freed below, before the window
  LR_LOG(7) << " | 大厅操作  退出直播间 ExitLiveRoom";
  // This is the second call for the same window, after the one in CLiveRoomCore::ExitLiveRoom, so
  // the window's method has to bear being repeated.
  wnd->ExitLiveRoom();
  // Nothing of the room is on the stack here: its children go first, while
  // the window they belong to still stands.
  while (!m_deferred.empty()) {
    Retired item = std::move(m_deferred.front());
    m_deferred.pop_front();
    item.free();
  }
  LR_LOG(7) << " | 大厅操作  退出直播间 DestroyWindow";
  LR_LOG(7) << " | 大厅操作  退出直播间 delete";
  // With a window the object goes with its last message, so that a window
  // left from inside one of its own messages is deleted only after it.
  const HWND h = wnd->GetHWND();
  if (IsWindow(h)) {
    // Must come before DestroyWindow, which delivers the window's last messages before it returns.
    // After that call wnd may already be deleted and must not be touched.
    wnd->DeleteOnFinalMessage();
    DestroyWindow(h);
  } else {
    delete wnd;
  }
}

// Frees in the order of retiring. Each entry leaves the queue before its function runs, so that
// function may retire more objects; they go to the back and this same loop reaches them.
void CLiveRoomCore::FlushDeferred() {
  while (!m_deferred.empty()) {
    Retired item = std::move(m_deferred.front());
    m_deferred.pop_front();
    // Keeps the count above zero during the free. A BusyScope opened inside it then ends at 1
    // instead of 0 and does not start a second flush within this one, and Retire only queues.
    ++m_busy;
    item.free();
    --m_busy;
  }
}

void CLiveRoomCore::ShowLiveRoom(bool show) {
  BusyScope busy;
  if (!m_pLiveRoomWnd || !IsWindow(m_pLiveRoomWnd->GetHWND())) return;
  m_pLiveRoomWnd->ShowPopups(show);
  m_pLiveRoomWnd->ShowWindow(show, true);
}

// 0 stands for no open room; EnterLiveRoom refuses it as an id.
int64_t CLiveRoomCore::GetLiveRoomId() { return m_pLiveRoomWnd ? m_pLiveRoomWnd->GetRoomId() : 0; }

// The change is handed to the window as a message, with the record as its payload. True means that
// the message was accepted, not that the room has changed. The record must not be used here after
// the call.
bool CLiveRoomCore::ChangeLiveRoom(int64_t roomId) {
  if (!m_pLiveRoomWnd) return false;
  ChangeRoomRecord* rec = new ChangeRoomRecord;
  rec->roomId = roomId;
  return win32::PostMessageWithPayload(m_pLiveRoomWnd->GetHWND(), WM_CHANGE_LIVE_ROOM,
                                       reinterpret_cast<WPARAM>(rec), 0,
                                       [rec] { delete rec; }) != FALSE;
}

void CLiveRoomCore::OnAddFollowMasterResult(int code, CDuiString message) {
  BusyScope busy;
  if (m_pLiveRoomWnd && m_pLiveRoomWnd->UnderPlayer())
    m_pLiveRoomWnd->UnderPlayer()->OnFollowResult(code, message.str());
}

void CLiveRoomCore::OnDeleteFollowMasterResult(int code, CDuiString message) {
  BusyScope busy;
  if (m_pLiveRoomWnd && m_pLiveRoomWnd->UnderPlayer())
    m_pLiveRoomWnd->UnderPlayer()->OnUnfollowResult(code, message.str());
}

void CLiveRoomCore::OnLoginFinished(int reason) {
  BusyScope busy;
  // Only these two login reasons resume an entry; after any other login the room stays as it is.
  if (m_pLiveRoomWnd && (reason == 5 || reason == 6)) m_pLiveRoomWnd->ReTryEnterLiveRoom();
}

// --- events ------------------------------------------------------------------

int CLiveRoomCore::OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) {
  // Covers the whole event, boxes included. If the user leaves the room while a box is up, the
  // window is only queued, and the pointer kept in Reply can still be tested when the box returns.
  BusyScope busy;
  switch (id) {
    case IAPP_interface::E_EVENT_HCODE_SYSTEM:
      OnNetEvent(reinterpret_cast<uintptr_t>(p1));
      break;
    // The parameters shift between the two kinds: a result has its data in p2 and its code in p3,
    // an error has its code in p2 and the sub code in p3. The task is in p1 and the request's
    // context in p4 for both.
    case IAPP_interface::E_EVENT_HCODE_ORBO_CMD_RESULT:
      OnResult(static_cast<unsigned>(reinterpret_cast<uintptr_t>(p1)), p2,
               reinterpret_cast<uintptr_t>(p3), static_cast<const ReqTaskContext*>(p4));
      break;
    case IAPP_interface::E_EVENT_HCODE_ORBO_CMD_ERROR:
      OnError(static_cast<unsigned>(reinterpret_cast<uintptr_t>(p1)),
              reinterpret_cast<uintptr_t>(p2), reinterpret_cast<uintptr_t>(p3),
              static_cast<const ReqTaskContext*>(p4));
      break;
    default:
      break;
  }
  return 0;
}

// Follows the loss (500) and the return (501) of the network. A loss shows a box over the room and
// leads back to the hall once the user closes it. If the network returns first, the box is closed
// from here and the user stays in the room.
void CLiveRoomCore::OnNetEvent(uintptr_t what) {
  if (what == 500) {
    LR_LOG(7) << " | E_EVENT_HCODE_SYSTEM E_SYSEVENT_PARAM0_NETLOST 网络断开.";
    m_netLost = true;
    CLiveRoomWnd* wnd = m_pLiveRoomWnd;
    if (!wnd) return;
    m_netBoxClosedByRecovery = false;
    if (IsBoxOpen(L"网络异常")) return;
    // Taken before the box, because the same window may have been left and entered again by the
    // time the box returns; comparing pointers alone would not show that.
    const uintptr_t mark = wnd->Mark();
    ShowBox(wnd->GetHWND(), 2, L"网络异常", L"您的网好像断开了，请尽快检查！", nullptr, L"确定",
            nullptr);
    // Not when the room was left, changed or entered again meanwhile.
    if (!m_netBoxClosedByRecovery && wnd == m_pLiveRoomWnd && wnd->StillIn(mark)) BackToHall();
  } else if (what == 501) {
    LR_LOG(7) << " | E_EVENT_HCODE_SYSTEM E_SYSEVENT_PARAM0_NETRECOVER 网络恢复.";
    m_netLost = false;
    if (HWND box = FindWindowW(L"OrboDuiMessageBox", L"网络异常")) {
      // Set before the box is destroyed: that ends the box's loop, and the waiting 500 branch
      // reads the flag to decide about going back to the hall.
      m_netBoxClosedByRecovery = true;
      DestroyWindow(box);
    }
  }
}

void CLiveRoomCore::OnError(unsigned task, uintptr_t code, uintptr_t sub,
                            const ReqTaskContext* ctx) {
  LR_LOG(3) << " | E_EVENT_HCODE_ORBO_CMD_ERROR: cmd = " << task << ", errcode = " << Code(code)
            << ", subErrCode= " << Code(sub);
  // A lost entry reply would leave the entry dialog waiting: it is a
  // failed request (-1) for the open dialog.
  if (task == ORBOCMD_COME_INTO_ROOM) {
    if (m_pLiveRoomWnd) m_pLiveRoomWnd->OnComeIntoRoomResult(-1, L"");
    return;
  }
  if (task != ORBOCMD_INIT_LIVE_ROOM || !m_pLiveRoomWnd) return;
  // An error counts only for the entry that sent the request. One without a context cannot be
  // matched and is dropped as well.
  if (!ctx || ctx->param1 != m_pLiveRoomWnd->Generation()) {
    LR_LOG(7) << " | 大厅操作 初始化直播间 stale reply dropped";
    return;
  }
  m_pLiveRoomWnd->OnInitLiveRoomResponse(-1, L"初始化房间出错", nullptr);
}

void CLiveRoomCore::OnResult(unsigned task, void* p2, uintptr_t p3, const ReqTaskContext* ctx) {
  CLiveRoomWnd* wnd = m_pLiveRoomWnd;
  const Reply r{wnd, wnd ? wnd->GetHWND() : nullptr, Code(p3), p2, ctx};
  // True means that the task belongs to that handler, even if it did nothing with the reply for
  // lack of a room or data. The first true ends the search.
  if (OnRoomReply(task, r) || OnGiftReply(task, r) || OnHostToolReply(task, r) ||
      OnActivityReply(task, r))
    return;
  // 440, 455, 457 and the tasks of other requesters: nothing to do.
}

int CLiveRoomCore::ReplyBox(const Reply& r, const wchar_t* caption, const wchar_t* text,
                            const wchar_t* text2, int type, bool once) {
  if (!r.wnd) return 0;
  return ShowBox(r.owner, type, caption, text, text2, L"确定", nullptr, once);
}

// After a modal box: the reply's room is still the open one.
bool CLiveRoomCore::ReplyAlive(const Reply& r) const {
  // r.wnd is used before it is compared with the open window. That holds because the scope in
  // OnEvent puts off the freeing of a room left meanwhile.
  return r.wnd && !r.wnd->IsClosing() && r.wnd == m_pLiveRoomWnd;
}

void CLiveRoomCore::RefreshBalance(const Reply& r) {
  if (ReplyAlive(r)) r.wnd->RequestMyBalance();
}

// A standard Windows box without an owner. It is not entered in m_openBoxes, so CloseRoomBoxes
// does not close it; the scope holds back retired objects while its loop runs.
void CLiveRoomCore::PlainBox(const std::wstring& text) {
  BusyScope busy;
  MessageBoxW(nullptr, text.c_str(), L"test", MB_OK);
}

// Entering the room, the user card, and what the room shows beside the
// stream (recommended rooms, the advert, the game list).
bool CLiveRoomCore::OnRoomReply(unsigned task, const Reply& r) {
  CLiveRoomWnd* wnd = r.wnd;
  const int code = r.code;
  switch (task) {
    case ORBOCMD_INIT_LIVE_ROOM:
      OnInitRoomReply(r);
      return true;
    case ORBOCMD_COME_INTO_ROOM:
      if (wnd) wnd->OnComeIntoRoomResult(code, Text(r.data));
      return true;
    case ORBOCMD_VIEW_USER_INFO:
      OnUserCardReply(r);
      return true;
    case ORBOCMD_RECOMMEND_HOT_LIVING_ROOM:
      OnHotRoomsReply(r);
      return true;
    case ORBOCMD_GET_ADVERTISEMENT:
      if (code == 0 && r.data && wnd)
        wnd->OnAdvertisement(*static_cast<const RespAdvertInfo*>(r.data));
      return true;
    case ORBOCMD_GET_GAME_URL:
      // Here code is the number of records that data points to, so 0 means an empty list and a
      // negative value an error; neither reaches the window.
      if (code > 0 && r.data && wnd)
        wnd->OnGameList(static_cast<const RespAdvertInfo*>(r.data), code);
      return true;
    default:
      return false;
  }
}

void CLiveRoomCore::OnInitRoomReply(const Reply& r) {
  CLiveRoomWnd* wnd = r.wnd;
  if (!wnd) return;
  // The window's generation must equal the one stored in the request. With the window at 4, a
  // reply stamped 3 is from an earlier entry and is dropped, so it cannot fill the room with
  // another entry's data.
  if (!r.ctx || r.ctx->param1 != wnd->Generation()) {
    LR_LOG(7) << " | 大厅操作 初始化直播间 stale reply dropped";
    return;
  }
  if (r.code == 0)
    wnd->OnInitLiveRoomResponse(0, L"success", static_cast<const RespInitRoomInfo*>(r.data));
  else
    wnd->OnInitLiveRoomResponse(r.code, Text(r.data).c_str(), nullptr);
}

void CLiveRoomCore::OnUserCardReply(const Reply& r) {
  const ReqTaskContext* ctx = r.ctx;
  if (!r.wnd || !r.data || !ctx) return;
  const RespUserTabInfo& rec = *static_cast<const RespUserTabInfo*>(r.data);
  // The picture's request carries the card request's tag (cut to fit, the
  // field stays terminated).
  ReqTaskContext* tag = new ReqTaskContext{};
  std::memcpy(tag->tag, ctx->tag, strnlen(ctx->tag, sizeof tag->tag - 1));
  // The tag is given away here, also when the request fails, so the lines below read ctx instead.
  // Its text later leads PictureReady to the same card: a double click to SetDetailAvatar, a hover
  // to SetCardAvatar.
  GetAvaterPicture(tag, rec.icon);
  if (IUserListSlot* users = r.wnd->UserList()) {
    if (ReqTaskTagIs(ctx, "userlist_dbclick_request")) {
      if (!users->HasDetailWnd()) users->ShowUserInfoWnd(rec);
    } else if (ReqTaskTagIs(ctx, "userlist_mouseenter_request")) {
      users->FillUserCard(rec, *ctx);
    }
  }
}

void CLiveRoomCore::OnHotRoomsReply(const Reply& r) {
  CLiveRoomWnd* wnd = r.wnd;
  // The window is tested before the copy is made, since without a receiver nobody would free it.
  // code is the number of rooms: a 3 copies three records.
  if (!r.data || r.code <= 0 || !wnd || !wnd->Player() || !IsWindow(wnd->Player()->GetHWND()))
    return;
  // The player frees its own copy.
  size_t bytes = sizeof(RespHotRoomInfo) * static_cast<size_t>(r.code);
  void* copy = std::malloc(bytes);
  if (!copy) return;
  std::memcpy(copy, r.data, bytes);
  // The block goes to the player with this message and must not be used or freed here afterwards.
  SendMessageW(wnd->Player()->GetHWND(), WM_CALL_RECOMMEND_MSG, static_cast<WPARAM>(r.code),
               reinterpret_cast<LPARAM>(copy));
}

// The gift store, the balance and the paid messages (speaker, fly screen).
bool CLiveRoomCore::OnGiftReply(unsigned task, const Reply& r) {
  CLiveRoomWnd* wnd = r.wnd;
  const int code = r.code;
  switch (task) {
    case ORBOCMD_GIFT_INTERFACE:
      if (code > 0 && r.data && wnd && wnd->GiftStore())
        wnd->GiftStore()->OnGiftListResult(static_cast<const RespGiftInfo*>(r.data), code);
      return true;
    case ORBOCMD_MY_GIFTS:
      if (code > 0 && r.data && wnd && wnd->GiftStore())
        wnd->GiftStore()->OnMyGiftsResult(static_cast<const RespGiftInfo*>(r.data), code);
      return true;
    case ORBOCMD_GET_MY_BALANCE:
      // data is the balance itself and not an address: a pointer value of 1500 means 1500. Null is
      // therefore a balance of 0, and unlike the other cases this one does not test for it.
      if (code == 0 && wnd && wnd->GiftStore())
        wnd->GiftStore()->ShowBalance(
            static_cast<int64_t>(static_cast<int32_t>(reinterpret_cast<intptr_t>(r.data))));
      return true;
    case ORBOCMD_SEND_GIFT:
      OnSendGiftReply(r);
      return true;
    case ORBOCMD_SEND_SPEAKER:
      if (!wnd) return true;
      wnd->RequestMyBalance();
      if (wnd->Broadcast() && wnd->Broadcast()->HasComposer())
        wnd->Broadcast()->OnSendResult(code, Text(r.data));
      return true;
    case ORBOCMD_SEND_FLY_SCREEN:
      OnFlyScreenReply(r);
      return true;
    default:
      return false;
  }
}

void CLiveRoomCore::OnSendGiftReply(const Reply& r) {
  const std::wstring text = Text(r.data);
  if (r.code == 200000) {
    // When several gifts fail in a row, one box is enough; the later replies are ignored while it
    // is open.
    if (!r.wnd || IsBoxOpen(L"送礼失败")) return;
    if (text == L"对不起，您的库存不足") {
      ReplyBox(r, L"送礼失败", L"对不起，您的库存不足");
      return;
    }
    int answer = ShowBox(r.owner, 2, L"送礼失败", L"赠送失败", L"您的晶币不足", L"充值", nullptr);
    // The box may have been closed by leaving the room, so the answer alone does not open the
    // payment page.
    if (answer == 1 && ReplyAlive(r))
      if (IOrboMainFrame* mf = MainFrame()) mf->OpenPaymentPage();
    RefreshBalance(r);
  } else if (r.code == 2) {
    ReplyBox(r, L"送礼失败", L"对不起，您的库存不足", nullptr, 2, true);
  } else {
    // Success ends up here too: code 0 has no branch of its own and just has the balance read
    // again.
    RefreshBalance(r);
  }
}

void CLiveRoomCore::OnFlyScreenReply(const Reply& r) {
  if (!r.wnd) return;
  if (r.code == 0) {
    if (CChatRoomWnd* chat = r.wnd->ChatRoomWnd()) chat->OnFlyScreenSent();
    RefreshBalance(r);
  } else if (r.code == 200000) {
    if (IsBoxOpen(L"发送飞屏失败")) return;
    int answer =
        ShowBox(r.owner, 2, L"发送飞屏失败", L"发送失败", L"您的晶币不足", L"充值", nullptr);
    if (answer == 1 && ReplyAlive(r))
      if (IOrboMainFrame* mf = MainFrame()) mf->OpenPaymentPage();
  } else if (r.code == 14) {
    ReplyBox(r, L"发送飞屏失败", L"飞屏最多只能发送20个字", nullptr, 2, true);
  } else {
    // The temporary string lives until the whole statement is done, so its pointer holds for as
    // long as the modal box is open.
    ReplyBox(r, L"发送飞屏失败", Text(r.data).c_str());
  }
}

// The host's and the room managers' operations.
bool CLiveRoomCore::OnHostToolReply(unsigned task, const Reply& r) {
  CLiveRoomWnd* wnd = r.wnd;
  const int code = r.code;
  switch (task) {
    case ORBOCMD_SINGLE_SET_TYPE:
    case ORBOCMD_SINGLE_DISPART:
    case ORBOCMD_SINGLE_DO_BAN_CHAT:
    case ORBOCMD_SINGLE_UN_BAN_CHAT:
    case ORBOCMD_SINGLE_DO_BAN_IP:
    case ORBOCMD_SINGLE_DO_KICK:
      // These six tasks report failures only, and the box appears even if the room has been left,
      // because it does not depend on r.wnd.
      if (code != 0) PlainBox(Text(r.data));
      return true;
    case ORBOCMD_SINGLE_SET_CHAT:
      if (!r.ctx || !wnd || !wnd->UnderPlayer()) return true;
      // Opening and closing the public chat share one task, so the request's tag tells which of
      // the two was answered.
      if (ReqTaskTagIs(r.ctx, "open_comm_chating"))
        wnd->UnderPlayer()->OnOpenChatResult(code, Text(r.data));
      else if (ReqTaskTagIs(r.ctx, "close_comm_chating"))
        wnd->UnderPlayer()->OnCloseChatResult(code, Text(r.data));
      return true;
    case ORBOCMD_SINGLE_SET_MIKE:
      if (code != 0)
        ReplyBox(r, L"提示", L"操作失败", Text(r.data).c_str());
      else
        ReplyBox(r, L"提示", L"操作成功", nullptr, 0);
      return true;
    case ORBOCMD_SINGLE_SET_NOTICE:
      if (wnd && wnd->UnderPlayer()) wnd->UnderPlayer()->OnSetNoticeResult(code, Text(r.data));
      return true;
    case ORBOCMD_SINGLE_END_LIVE:
      if (wnd) wnd->OnEndLiveResult(code, Text(r.data));
      return true;
    case ORBOCMD_SINGLE_NAMING:
      if (code >= 0 && wnd && wnd->RankingArea())
        wnd->RankingArea()->FillRankingFromNaming(static_cast<const RespNamingInfo*>(r.data), code);
      return true;
    case ORBOCMD_SINGLE_WEEK_STAR:
      if (code >= 0 && wnd && wnd->WeekRankingPanel())
        wnd->WeekRankingPanel()->FillWeekStarList(static_cast<const RespWeekStarInfo*>(r.data),
                                                  code);
      return true;
    case ORBOCMD_SINGLE_TRANSFER:
      if (wnd && wnd->UnderPlayer()) wnd->UnderPlayer()->OnTransferResult(code, Text(r.data));
      return true;
    case ORBOCMD_GET_FANS_NUMBER:
      if (!wnd || !wnd->UnderPlayer()) return true;
      if (code == 0 && r.data) {
        const RespFansInfo& f = *static_cast<const RespFansInfo*>(r.data);
        wnd->UnderPlayer()->OnFansNumberResult(0, L"", f.masterFanNum, f.subStatus == 1);
      } else {
        // A failure, or a success without data, is still reported, as code 1 with no fans and not
        // followed, so the receiver gets an answer in each case.
        wnd->UnderPlayer()->OnFansNumberResult(1, L"", 0, false);
      }
      return true;
    default:
      return false;
  }
}

// The room's activities: lucky draw, sign-in, treasure boxes, red packets.
bool CLiveRoomCore::OnActivityReply(unsigned task, const Reply& r) {
  CLiveRoomWnd* wnd = r.wnd;
  const int code = r.code;
  switch (task) {
    case ORBOCMD_JOIN_GRAB_GIFT_LIST:
      if (!wnd) return true;
      wnd->SetLuckyJoinState(code);
      // The state is set first, then the box is shown if the room is still open; a box before it
      // would delay the state until the user had closed it.
      if (code != 0 && ReplyAlive(r)) ReplyBox(r, L"加入抢礼失败", Text(r.data).c_str());
      return true;
    case ORBOCMD_QUERY_SIGNIN_INFO:
      if (code == 0 && r.data && wnd)
        wnd->OnSigninInfo(*static_cast<const RespSigninInfo*>(r.data));
      return true;
    case ORBOCMD_OPEN_TREASURE_BOX:
      if (code == 200000)
        ReplyBox(r, L"开宝箱失败", L"余额不足");
      else if (code == 500002)
        ReplyBox(r, L"开宝箱失败", L"宝箱活动还没有开始");
      else if (code == 500003)
        ReplyBox(r, L"开宝箱失败", L"没有这个宝箱");
      else if (code == 0 && wnd)
        wnd->OnOpenBoxResult(Text(r.data));
      return true;
    case ORBOCMD_QUERY_TREASURE_BOX_LIST:
      if (code > 0 && r.data && wnd)
        wnd->OnTreasureBoxList(static_cast<const RespTreasureBoxInfo*>(r.data), code);
      return true;
    case ORBOCMD_QUERY_TREASURE_BOX_STATUS:
      if (!r.data || !wnd) return true;
      if (ReqTaskTagIs(r.ctx, "Query_Treasure_Box_Status_Init"))
        wnd->OnTreasureBoxStatus(*static_cast<const RespTreasureBoxStatus*>(r.data), true);
      else if (ReqTaskTagIs(r.ctx, "Query_Treasure_Box_Status_Wnd"))
        wnd->OnTreasureBoxStatus(*static_cast<const RespTreasureBoxStatus*>(r.data), false);
      return true;
    case ORBOCMD_GET_GRAD_REDPACKET_INFO:
      if (r.data && wnd)
        wnd->OnSetGradRedPacketInfo(*static_cast<const RespRedpacketInfo*>(r.data));
      return true;
    case ORBOCMD_GRAD_REDPACKET:
      // This code has a fixed text and leaves the join state alone; the other codes, 0 included,
      // are passed to the window first.
      if (code == 9) {
        ReplyBox(r, L"抢红包失败", L"需要财富1级才可领取");
      } else if (wnd) {
        wnd->SetRedPacketJoinState(code);
        if (code != 0 && ReplyAlive(r)) ReplyBox(r, L"抢红包失败", Text(r.data).c_str());
      }
      return true;
    default:
      return false;
  }
}

// --- pictures ----------------------------------------------------------------

uintptr_t CLiveRoomCore::GetAvaterPicture(ReqTaskContext* tag, const std::wstring& url) {
  return RequestPicture(tag, url, false);
}

uintptr_t CLiveRoomCore::GetGiftPicture(ReqTaskContext* tag, const std::wstring& url) {
  return RequestPicture(tag, url, true);
}

// Takes ownership of the tag in every case. On failure the tag is freed and 0 returned; otherwise
// the result is a number for this request, which receivers get back with the picture to tell it
// from an older one.
uintptr_t CLiveRoomCore::RequestPicture(ReqTaskContext* tag, const std::wstring& url, bool gift) {
  RcMgr::IRcMgr* rc = GetResManager();
  if (!rc) rc = Query<RcMgr::IRcMgr>(L"call_orborccore");
  if (!rc) {
    LR_LOG(3) << " | pIRcMgr is null.";
    FreeTag(tag);
    return 0;
  }
  if (url.empty()) {
    LR_LOG(3) << " | user_avatar_2 is null.";
    FreeTag(tag);
    return 0;
  }
  if (!tag) return 0;
  const uintptr_t number = ++m_nextPicture;
  tag->param2 = number;
  // Entered before the request is made, because PictureReady ignores a tag it does not find in
  // m_tags, and the completion might come during the call.
  m_tags[tag] = number;
  RcMgr::RcCompletion done;
  if (gift)
    done += std::make_pair(this, &CLiveRoomCore::OnGiftPictureReady);
  else
    done += std::make_pair(this, &CLiveRoomCore::OnAvaterPictureReady);
  rc->RequestResource(url, RcMgr::RC_KIND_PICTURE, done, tag, 1, 1);
  return number;
}

// Gives up the pictures requested for the room, except for covers (get_liveroom_icon) and tags
// being delivered right now, which PictureReady still reads. Without a resource manager nothing is
// freed, since the requests could not be cancelled.
void CLiveRoomCore::DropRoomPictures() {
  RcMgr::IRcMgr* rc = GetResManager();
  if (!rc) rc = Query<RcMgr::IRcMgr>(L"call_orborccore");
  if (!rc || m_tags.empty()) return;
  auto dropped = [this](ReqTaskContext* tag) {
    return !ReqTaskTagIs(tag, "get_liveroom_icon") &&
           std::find(m_delivering.begin(), m_delivering.end(), tag) == m_delivering.end();
  };
  const size_t cancelled = rc->CancelRequests([&](void* user) {
    // The pointer is looked up in m_tags before it is read: other requesters use the same manager,
    // and their user data need not be a ReqTaskContext. The tags are freed only after this call,
    // as the test still reads them.
    auto held = m_tags.find(static_cast<ReqTaskContext*>(user));
    return held != m_tags.end() && dropped(held->first);
  });
  size_t freed = 0;
  for (auto held = m_tags.begin(); held != m_tags.end();) {
    if (!dropped(held->first)) {
      ++held;
      continue;
    }
    FreeTag(held->first);
    held = m_tags.erase(held);
    ++freed;
  }
  LR_LOG(7) << " | pictures dropped: " << freed << ", requests cancelled: " << cancelled;
}

// Does not touch m_tags; the caller removes the entry. Only cover tags own what param1 points to.
// In other tags it may be a plain number, such as a user id, and must not be deleted.
void CLiveRoomCore::FreeTag(ReqTaskContext* tag) {
  if (!tag) return;
  if (ReqTaskTagIs(tag, "get_liveroom_icon")) delete reinterpret_cast<CoverTagData*>(tag->param1);
  delete tag;
}

void CLiveRoomCore::OnAvaterPictureReady(boost::shared_ptr<RcMgr::RcInfo> info, void* tag) {
  PictureReady(info, tag, false);
}

void CLiveRoomCore::OnGiftPictureReady(boost::shared_ptr<RcMgr::RcInfo> info, void* tag) {
  PictureReady(info, tag, true);
}

// Both completions end here. A picture still loading keeps its tag for a later call, a failed one
// gives it up, and a finished one goes to the receiver named by the tag's text. Avatar and gift
// tags are matched in separate branches, so a tag requested through the wrong method reaches
// nobody.
void CLiveRoomCore::PictureReady(const boost::shared_ptr<RcMgr::RcInfo>& info, void* user,
                                 bool gift) {
  BusyScope busy;
  ReqTaskContext* tag = static_cast<ReqTaskContext*>(user);
  auto held = m_tags.find(tag);
  if (held == m_tags.end() || !info) return;  // not ours, or already freed
  const int state = info->getState();
  if (state != RcMgr::RC_STATE_READY) {
    if (state == RcMgr::RC_STATE_FAILED) {
      m_tags.erase(held);
      FreeTag(tag);
    }
    return;  // still waiting: the same tag comes back later
  }
  const uintptr_t number = held->second;
  const std::wstring path = info->getLocalPath();
  // A receiver may leave the room: the tag stays until it has returned.
  m_delivering.push_back(tag);
  CLiveRoomWnd* wnd = m_pLiveRoomWnd;
  if (wnd && !gift) {
    if (ReqTaskTagIs(tag, "get_liveroom_icon")) {
      if (tag->param1) wnd->OnCoverReady(*reinterpret_cast<CoverTagData*>(tag->param1), path);
    } else if (ReqTaskTagIs(tag, "userlist_dbclick_request")) {
      if (wnd->UserList()) wnd->UserList()->SetDetailAvatar(path);
    } else if (ReqTaskTagIs(tag, "userlist_mouseenter_request")) {
      if (wnd->UserList()) wnd->UserList()->SetCardAvatar(path);
    } else if (ReqTaskTagIs(tag, "get_master_icon_from_cgiftweekrankingwnd")) {
      if (wnd->WeekStarArea()) wnd->WeekStarArea()->OnWeekStarHostIconReady(path);
    } else if (ReqTaskTagIs(tag, "get_advertisement_pic")) {
      wnd->OnAdvertPictureReady(path);
    } else if (ReqTaskTagIs(tag, "get_game_pic_0") || ReqTaskTagIs(tag, "get_game_pic_1") ||
               ReqTaskTagIs(tag, "get_game_pic_2")) {
      // Position 13 is the last character of the tag, its digit: get_game_pic_2 gives '2' - '0' =
      // 2, the index of the game.
      wnd->OnGamePictureReady(tag->tag[13] - '0', number, path);
    } else if (ReqTaskTagIs(tag, "master_head_pic") || ReqTaskTagIs(tag, "get_recommend_1_pic") ||
               ReqTaskTagIs(tag, "get_recommend_2_pic")) {
      if (wnd->Player() && IsWindow(wnd->Player()->GetHWND()))
        SendMessageW(wnd->Player()->GetHWND(), WM_CALL_PICTURE_MSG,
                     reinterpret_cast<WPARAM>(path.c_str()), reinterpret_cast<LPARAM>(tag->tag));
    } else if (ReqTaskTagIs(tag, "get_prenum_gif")) {
      // param1 holds the user id itself; the number tells a row's own
      // picture from a late one of a row rebuilt or removed.
      if (wnd->UserList())
        wnd->UserList()->OnPrenumPictureReady(static_cast<int64_t>(tag->param1), number, path);
    } else if (ReqTaskTagIs(tag, "roomowner_get_prenum_gif")) {
      if (wnd->UserList()) wnd->UserList()->OnRoomOwnerPrenumGifReady(path);
    }
  } else if (wnd && gift) {
    if (ReqTaskTagIs(tag, "get_gift_icon_from_cgiftweekrankingwnd")) {
      if (wnd->WeekRankingPanel()) wnd->WeekRankingPanel()->OnWeekStarGiftIconReady(path, number);
    } else if (ReqTaskTagIs(tag, "get_gift_icon_from_runwayarea")) {
      if (wnd->RunWay()) wnd->RunWay()->OnGiftIconReady(path, number);
    } else if (ReqTaskTagIs(tag, "get_gift_icon_from_giftpresentlist")) {
      if (wnd->PresentList()) wnd->PresentList()->OnGiftIconReady(path, number);
    } else if (ReqTaskTagIs(tag, "get_gift_icon_from_giftpresentshow")) {
      wnd->OnPresentShowPictureReady(path, number);
    } else if (ReqTaskTagIs(tag, "get_gift_icon_from_giftstorewnd")) {
      if (wnd->GiftStore()) wnd->GiftStore()->OnGiftIconReady(path, info->getUrl());
    }
  }
  // From here DropRoomPictures no longer spares the tag, so nothing may read it until it has been
  // found in m_tags again.
  m_delivering.pop_back();
  // A receiver may have asked for more pictures: look the tag up again.
  held = m_tags.find(tag);
  if (held != m_tags.end()) {
    m_tags.erase(held);
    FreeTag(tag);
  }
}
