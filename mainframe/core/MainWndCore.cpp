/*
 * Ties the main-window plug-in to the application core. Init registers the object and subscribes
 * it to events; ShowMainWindow then creates the window, the tray icon and the online-users thread.
 * Replies arrive in OnEvent, which hands them to OnCommandResult or OnCommandError, and these pass
 * them to the window, its pages or the live room. A login reply starts the heartbeat thread; a
 * logout or exit event ends it. Pictures take a second path, through the resource manager and two
 * completion methods. The heartbeat thread reads the window pointer too, so Uninit stops it before
 * the window is destroyed.
 */
#include "core/MainWndCore.h"

#include <cstring>
#include <limits>

#include "pages/AcountNavigatePage.h"
#include "pages/ActivitiesPage.h"
#include "pages/AttentionPage.h"
#include "INetwork.h"
#include "IOrboLiveRoom.h"
#include "IOrboReqCore.h"
#include "windows/LoginWindow.h"
#include "core/MainFrameLog.h"
#include "windows/MainWindow.h"
#include "windows/MessageBox.h"
#include "OrboReqRecords.h"
#include "stores/Settings.h"
#include "core/Threads.h"
#include "stores/WebAddress.h"
#include "WebHost.h"
#include "rc/IRcMgr.h"
#include "web/PageHost.h"

#define CORE_LOG(level) MF_LOG(level, "MainWndCore")

namespace mainframe {

namespace {

const char kMedalTag[] = "get_medal_pic";

// Travels with a medal picture request and comes back in OnMedalPictureReady. The context must
// stay the first member, because ReqTaskTagIs is given the address of the whole block.
struct MedalTagBlock {
  ReqTaskContext context;
};

// The block and the medal id in param1 are two separate heap objects. Both belong to the request
// from here on, and FreeMedalTag must release them together.
MedalTagBlock* NewMedalTag(int medalId) {
  auto* block = new MedalTagBlock;
  block->context = MakeReqTaskContext(kMedalTag);
  block->context.param1 = reinterpret_cast<uintptr_t>(new int32_t(medalId));
  return block;
}

// Accepts null. Any other pointer must come from NewMedalTag, since param1 is deleted as an
// int32_t without a check of the tag.
void FreeMedalTag(void* user) {
  auto* block = static_cast<MedalTagBlock*>(user);
  if (!block) return;
  delete reinterpret_cast<int32_t*>(block->context.param1);
  delete block;
}

// A copy of a text payload; the payload stays with the queue.
std::wstring TextOf(void* payload) {
  return payload ? *static_cast<const std::wstring*>(payload) : std::wstring();
}

}  // namespace

CMainWndCore& CMainWndCore::Instance() {
  static CMainWndCore instance;
  return instance;
}

CMainWndCore::CMainWndCore() : m_channelId(ReadChannelId()) {}

// The threads are stopped by hand because members are destroyed in reverse order of declaration:
// m_mainWnd would go before m_heartbeat, while a running beat could still read it.
CMainWndCore::~CMainWndCore() {
  m_medals.clear();
  m_heartbeat.reset();
  m_onlineUsers.reset();
}

// Returns -1 when the core is null, the event manager is missing or the handler is refused. Such a
// return skips the steps after it, so the resource manager and the default web host are set up
// only after a successful subscription.
int CMainWndCore::Init(IAPP_interface::IAppCore* core) {
  CORE_LOG(7) << "CMainWndCore::Init"
              << " | init main windows core.";
  m_core = core;
  // Uninit keeps the cookie, so a later Init does not register the object a second time and goes
  // straight on to the event subscription.
  if (!m_cookie) {
    if (!core) return -1;
    m_cookie = core->RegisterComponent(L"core_OrboMainFrame", static_cast<IOrboMainFrame*>(this));
  }
  if (!core) return -1;
  void* p = nullptr;
  if (core->QueryComponent(L"core_eventmagr", &p) != 0 || !p) return -1;
  if (static_cast<IAPP_interface::IEvent*>(p)->AddHandler(4, this) != 0) return -1;
  m_res.InitResManager(core);
  // Pages may use the bridge only from the configured web host.
  web::SetDefaultWebHost(web::OriginOf(GetWebHost()));
  return 0;
}

// Takes down what Init and ShowMainWindow set up, in an order that matters. The event handler goes
// first, so that no login reply can start a new heartbeat while the rest is being torn down.
void CMainWndCore::Uninit() {
  if (m_core) {
    void* p = nullptr;
    if (m_core->QueryComponent(L"core_eventmagr", &p) == 0 && p) {
      static_cast<IAPP_interface::IEvent*>(p)->RemoveHandler(this);
    }
  }
  m_res.UnInitResManager();
  if (m_tray) {
    // The shell finds the icon by the window handle and id in data, so it is removed while that
    // window still exists.
    if (m_tray->added) Shell_NotifyIconW(NIM_DELETE, &m_tray->data);
    m_tray.reset();
  }
  // The room inside the window is left first, as the tray's exit does: the
  // live room must not find its window destroyed under it.
  if (CMainWindow* wnd = m_mainWnd.load())
    if (wnd->IsInRoom()) wnd->ExitRoom();
  // The threads read the window: they stop before it goes.
  m_onlineUsers.reset();
  m_heartbeat.reset();
  // The exchange clears the shared pointer first, so calls made during destruction take their
  // no-window path. The object is deleted last, because DestroyWindow still sends messages to it.
  if (CMainWindow* wnd = m_mainWnd.exchange(nullptr)) {
    if (::IsWindow(wnd->GetHWND())) ::DestroyWindow(wnd->GetHWND());
    delete wnd;
  }
}

// Looks the request core up anew at each call instead of keeping a pointer, so callers must expect
// null, before Init as well as when the component is absent.
IOrboReqMethod* CMainWndCore::ReqMethod() const {
  if (!m_core) return nullptr;
  void* p = nullptr;
  if (m_core->QueryComponent(L"orbo_reqcore", &p) != 0 || !p) return nullptr;
  return static_cast<IOrboReqCore*>(p)->GetReqMethod();
}

IAPP_interface::INetwork* CMainWndCore::Network() const {
  if (!m_core) return nullptr;
  void* p = nullptr;
  if (m_core->QueryComponent(L"core_network", &p) != 0) return nullptr;
  return static_cast<IAPP_interface::INetwork*>(p);
}

IOrboLiveRoom* CMainWndCore::LiveRoom() const {
  if (!m_core) return nullptr;
  void* p = nullptr;
  if (m_core->QueryComponent(L"core_OrboLiveRoom", &p) != 0) return nullptr;
  return static_cast<IOrboLiveRoom*>(p);
}

// ---------------------------------------------------------------- window

bool CMainWndCore::OnCreateMainWnd() {
  // A window that already exists is only shown again. A new one is stored in m_mainWnd after it
  // has been created and centred, so other threads never see a half-made window; one that fails to
  // open is deleted here.
  if (!m_mainWnd.load()) {
    auto* wnd = new CMainWindow(m_channelId);
    if (!wnd->Create(nullptr, L"Zavo互动娱乐", 0x10CF0000, 0)) {
      CORE_LOG(3) << "CMainWndCore::OnCreateMainWnd"
                  << " | m_pMainWnd is null.";
      delete wnd;
      return false;
    }
    wnd->CenterWindow();
    m_mainWnd = wnd;
  }
  m_mainWnd.load()->ShowWindow(true, true);
  return true;
}

// Safe to repeat: it does nothing once the icon is there. If the shell refuses the icon, added
// stays false and the next ShowMainWindow tries again.
void CMainWndCore::AddTrayIcon() {
  if (!m_tray || m_tray->added) return;
  NOTIFYICONDATAW& d = m_tray->data;
  d.cbSize = 956;
  d.hWnd = m_tray->owner;
  d.uID = 0;
  d.uFlags = NIF_MESSAGE | NIF_ICON;
  d.uCallbackMessage = WM_MAIN_TRAY;
  // The null module name means the program's own executable, not this plug-in, so icon 101 has to
  // be among the executable's resources.
  d.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101));
  m_tray->added = Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
}

void CMainWndCore::SetTrayTip() {
  const wchar_t tip[] = L"Zavo互动娱乐";
  if (!m_tray || !m_tray->added) return;
  // With this flag alone the shell changes the tip and leaves the icon and the callback message as
  // they were.
  m_tray->data.uFlags = NIF_TIP;
  // wcsncpy writes no terminator when the text fills all 127 places, so the last of the 128 is set
  // by hand.
  std::wcsncpy(m_tray->data.szTip, tip, 127);
  m_tray->data.szTip[127] = L'\0';
  Shell_NotifyIconW(NIM_MODIFY, &m_tray->data);
}

bool CMainWndCore::ShowMainWindow() {
  // Without the window the client has nothing to show; the tray icon and
  // the threads wait for a window that exists.
  if (!OnCreateMainWnd()) return true;
  // The owner is recorded once, when the tray record is made, and stays the same until Uninit
  // drops the record.
  if (!m_tray) {
    m_tray.reset(new MainTrayIcon);
    m_tray->owner = m_mainWnd.load()->GetHWND();
  }
  AddTrayIcon();
  SetTrayTip();
  // Tested so that showing the window again does not start a second thread.
  if (!m_onlineUsers) m_onlineUsers = std::make_shared<COnlineUsersThread>();
  return true;
}

HWND CMainWndCore::GetHWND() {
  CMainWindow* wnd = m_mainWnd.load();
  return wnd ? wnd->GetHWND() : nullptr;
}

SIZE CMainWndCore::GetClientSize() {
  CMainWindow* wnd = m_mainWnd.load();
  return wnd ? wnd->GetPaintManager()->GetClientSize() : SIZE{0, 0};
}

RECT CMainWndCore::GetSizeBox() {
  CMainWindow* wnd = m_mainWnd.load();
  return wnd ? wnd->GetPaintManager()->GetSizeBox() : RECT{0, 0, 0, 0};
}

RECT CMainWndCore::GetCaptionRect() {
  CMainWindow* wnd = m_mainWnd.load();
  return wnd ? wnd->GetPaintManager()->GetCaptionRect() : RECT{0, 0, 0, 0};
}

void CMainWndCore::ShowCurRoomInfo(DuiLib::CDuiString roomTitle, DuiLib::CDuiString shareLink) {
  if (CMainWindow* wnd = m_mainWnd.load()) wnd->ShowCurRoomInfo(roomTitle, shareLink);
}

void CMainWndCore::ResetTitleToHall() {
  if (CMainWindow* wnd = m_mainWnd.load()) wnd->ResetTitleToHall();
}

void CMainWndCore::AddViewHistory(int64_t roomId, DuiLib::CDuiString roomName,
                                  DuiLib::CDuiString url, DuiLib::CDuiString roomImage,
                                  DuiLib::CDuiString anchorName, bool live) {
  if (CMainWindow* wnd = m_mainWnd.load())
    wnd->AddViewHistory(roomId, roomName, url, roomImage, anchorName, live);
}

void CMainWndCore::SetViewerCount(unsigned count) {
  if (CMainWindow* wnd = m_mainWnd.load()) wnd->SetViewerCount(count);
}

void CMainWndCore::LeaveRoomShowHall() {
  if (CMainWindow* wnd = m_mainWnd.load()) wnd->ShowHall(true, true);
}

int CMainWndCore::ShowMessageBox(HWND parent, int type, const wchar_t* caption, const wchar_t* text,
                                 const wchar_t* text2, const wchar_t* okText,
                                 const wchar_t* cancelText, int timeoutMs) {
  return ShowDuiMessageBox(parent, type, caption, text, text2, okText, cancelText, timeoutMs);
}

bool CMainWndCore::OpenUrl(const wchar_t* url, bool viaLoginRedirect) {
  return OpenUrlInBrowser(url, viaLoginRedirect);
}

bool CMainWndCore::OpenPaymentPage() {
  // The payment page is opened only while there is a main window; otherwise the caller gets false.
  if (!m_mainWnd.load()) return false;
  return OpenUrlInBrowser(BuildPaymentUrl().c_str(), true);
}

bool CMainWndCore::WriteSetting(std::wstring section, std::wstring key, std::wstring value) {
  return WriteSettingValue(section, key, value);
}

bool CMainWndCore::ReadSetting(std::wstring section, std::wstring key, std::wstring* value) {
  return ReadSettingValue(section, key, value);
}

bool CMainWndCore::IsLoggedIn() {
  CMainWindow* wnd = m_mainWnd.load();
  return wnd && wnd->IsLoggedInFlag();
}

bool CMainWndCore::ShowLoginWindow(int reason) {
  CMainWindow* wnd = m_mainWnd.load();
  if (!wnd) return false;
  // Set before the login window opens, since a successful login reply calls ActOnLoginReason.
  wnd->SetLoginReason(reason);
  ShowLoginWindowModal(wnd->GetHWND());
  return true;
}

void CMainWndCore::Logout() {
  if (CMainWindow* wnd = m_mainWnd.load()) wnd->Logout();
}

int64_t CMainWndCore::GetUserId() {
  const RespMyInfo* info = GetUserInfo();
  // 0 stands for no user record, so callers can use it as the test for an unknown user.
  return info ? info->masterNo : 0;
}

const RespMyInfo* CMainWndCore::GetUserInfo() {
  CMainWindow* wnd = m_mainWnd.load();
  return wnd ? wnd->GetUserRecord() : nullptr;
}

void CMainWndCore::OpenSettingDialog() {
  if (CMainWindow* wnd = m_mainWnd.load()) wnd->OpenSettingDialog(0);
}

std::wstring CMainWndCore::GetChannelId() { return m_channelId; }

std::wstring CMainWndCore::GetMedalPicturePath(const std::wstring& pictureUrl) {
  std::wstring path;
  // The loop runs on after a match, so the last entry with this address decides. The result is
  // empty when no entry matches or when that entry's picture has not arrived yet.
  for (const MedalPictureEntry& e : m_medals) {
    if (e.pictureUrl == pictureUrl) path = e.localPath;
  }
  return path;
}

// ------------------------------------------------------------ pictures

namespace {

// Logs why a picture cannot be asked for; true when it can.
bool PictureAskable(RcMgr::IRcMgr* rc, const std::wstring& url, const char* method) {
  if (!rc) {
    CORE_LOG(3) << method << " | pIRcMgr is null.";
    return false;
  }
  if (url.empty()) {
    CORE_LOG(3) << method << " | user_avatar_2 is null.";
    return false;
  }
  return true;
}

}  // namespace

// Asks for the picture and returns; the outcome comes through OnNotifyCall. When the request
// cannot be made at all, the window is told here, as that completion will not run.
void CMainWndCore::GetAvatar(const std::wstring& url) {
  RcMgr::IRcMgr* rc = m_res.GetResManager();
  if (PictureAskable(rc, url, "CMainWndCore::GetAvatar")) {
    RcMgr::RcCompletion completion;
    completion += std::make_pair(this, &CMainWndCore::OnNotifyCall);
    rc->RequestResource(url, kAvatarResource, completion, nullptr, 1, 1);
    return;
  }
  // No picture will come: what waited for it goes on without one.
  if (CMainWindow* wnd = m_mainWnd.load()) wnd->OnAvatarUnavailable();
}

void CMainWndCore::OnNotifyCall(boost::shared_ptr<RcMgr::RcInfo> info, void*) {
  CMainWindow* wnd = m_mainWnd.load();
  const RespMyInfo* user = wnd ? wnd->GetUserRecord() : nullptr;
  if (!user) {
    CORE_LOG(3) << "CMainWndCore::OnNotifyCall"
                << " | m_pUserInfo is null.";
    return;
  }
  // The picture may belong to an avatar that has since been replaced, so it counts only if its
  // address is still the one in the user record. Letter case is ignored.
  if (!info || _wcsicmp(info->getUrl().c_str(), user->icon80X80) != 0) return;
  if (info->getState() == RcMgr::RC_STATE_READY) {
    wnd->SetAvatar(info->getLocalPath());
  } else if (info->getState() == RcMgr::RC_STATE_FAILED) {
    wnd->OnAvatarUnavailable();
  }
}

// Takes over tagBlock, whether or not the request can be made. It is freed here when nothing is
// asked for, otherwise by OnMedalPictureReady.
void CMainWndCore::GetMedalPicture(const std::wstring& url, void* tagBlock) {
  RcMgr::IRcMgr* rc = m_res.GetResManager();
  if (PictureAskable(rc, url, "CMainWndCore::GetMedalPicture")) {
    RcMgr::RcCompletion completion;
    completion += std::make_pair(this, &CMainWndCore::OnMedalPictureReady);
    rc->RequestResource(url, kMedalResource, completion, tagBlock, 1, 1);
    return;
  }
  FreeMedalTag(tagBlock);  // nothing will come back for it
}

void CMainWndCore::OnMedalPictureReady(boost::shared_ptr<RcMgr::RcInfo> info, void* user) {
  if (!info) return;
  const int state = info->getState();
  // The tag is tested before param1 is read as a medal id. Without a main window the path is not
  // stored, but the block is still freed below.
  if (state == RcMgr::RC_STATE_READY && m_mainWnd.load() && ReqTaskTagIs(user, kMedalTag)) {
    const auto* block = static_cast<const MedalTagBlock*>(user);
    const int32_t medalId = *reinterpret_cast<const int32_t*>(block->context.param1);
    // Goes through the whole list, because the same medal id can stand in it more than once.
    for (MedalPictureEntry& e : m_medals) {
      if (e.medalId == medalId) e.localPath = info->getLocalPath();
    }
  }
  // Ready and failed are final: the block is freed either way.
  if (state == RcMgr::RC_STATE_READY || state == RcMgr::RC_STATE_FAILED) FreeMedalTag(user);
}

// --------------------------------------------------------------- events

void CMainWndCore::StartHeartbeat() {
  // A second login reply finds the thread running and leaves it alone. After a logout or exit
  // event the pointer is empty, so the next login starts a new one.
  if (m_heartbeat) return;
  m_heartbeat = std::make_shared<CHeartbeatThread>([this] {
    // The window is loaded afresh on each beat, because this runs on the heartbeat thread and the
    // pointer can become null.
    if (CMainWindow* wnd = m_mainWnd.load()) wnd->OnKeepHeartbeat();
  });
}

// For command events p1 is the task number and p4 the request's context. A result also carries its
// payload in p2 and a count or result code in p3. The return value is 1 whatever the event was.
int CMainWndCore::OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) {
  switch (id) {
    case IAPP_interface::E_EVENT_HCODE_EXIT:
    case IAPP_interface::E_EVENT_HCODE_LOGOUT:
      // Releasing the thread waits for a beat in progress, so this must not run on the heartbeat
      // thread itself.
      m_heartbeat.reset();
      break;
    case IAPP_interface::E_EVENT_HCODE_PRE_EXIT:
      CORE_LOG(7) << "CMainWndCore::OnEvent"
                  << " | E_EVENT_HCODE_PRE_EXIT.";
      break;
    case IAPP_interface::E_EVENT_HCODE_SYSTEM: {
      // Here p1 is a plain number stored in a pointer, not an address to read from.
      const uintptr_t what = reinterpret_cast<uintptr_t>(p1);
      if (what == 500) {
        CORE_LOG(7) << "CMainWndCore::OnEvent"
                    << " | E_EVENT_HCODE_SYSTEM E_SYSEVENT_PARAM0_NETLOST.";
        m_networkLost = true;
      } else if (what == 501) {
        CORE_LOG(7) << "CMainWndCore::OnEvent"
                    << " | E_EVENT_HCODE_SYSTEM E_SYSEVENT_PARAM0_NETRECOVER.";
        // The page is refreshed before the flag is cleared, so IsNetworkLost still returns true
        // during the refresh.
        if (CMainWindow* wnd = m_mainWnd.load()) wnd->RefreshCurrentPage();
        m_networkLost = false;
      }
      break;
    }
    case IAPP_interface::E_EVENT_HCODE_ORBO_CMD_RESULT:
      OnCommandResult(reinterpret_cast<uintptr_t>(p1), p2, reinterpret_cast<uintptr_t>(p3), p4);
      break;
    case IAPP_interface::E_EVENT_HCODE_ORBO_CMD_ERROR:
      OnCommandError(reinterpret_cast<uintptr_t>(p1), p4);
      break;
    default:
      break;
  }
  return 1;
}

// Sends one reply to whoever waits for it. The meaning of payload and p3 depends on the task: p3
// is a record count for lists and a result code for changes. Each case copies or uses the payload
// before it returns and does not free it.
void CMainWndCore::OnCommandResult(uintptr_t task, void* payload, uintptr_t p3, void* context) {
  CMainWindow* wnd = m_mainWnd.load();
  // Going through the signed type keeps negative codes: a -1 that was stored in p3 comes out as -1
  // again.
  const int code = static_cast<int>(static_cast<intptr_t>(p3));
  switch (task) {
    case ORBOCMD_GET_MYSELF_INFO: {
      m_networkLost = false;
      const auto* record = static_cast<const RespMyInfo*>(payload);
      if (!record || !wnd) break;
      // The tag tells a login from a later refresh of the same record. Both store the record
      // before asking for the avatar, because OnNotifyCall compares the picture's address with it.
      // Only a login changes the logged-in state, acts on the login reason and starts the
      // heartbeat, and it sets the flag before acting on the reason.
      if (ReqTaskTagIs(context, "get_myselfinfo")) {
        wnd->SetUserInfo(*record);
        wnd->SetLoggedInUi(true);
        GetAvatar(record->icon80X80);
        wnd->SetLoggedInFlag(true);
        wnd->ActOnLoginReason();
        StartHeartbeat();
      } else if (ReqTaskTagIs(context, "update_myselfinfo")) {
        wnd->SetUserInfo(*record);
        GetAvatar(record->icon80X80);
      }
      break;
    }
    case ORBOCMD_MY_MEDAL_LIST: {
      if (!wnd) break;
      const int n = static_cast<int>(p3);
      // A null payload is passed on as zero medals, whatever count came with it.
      wnd->SetMyMedals(static_cast<const RespMedalInfo*>(payload), payload ? n : 0);
      break;
    }
    case ORBOCMD_UPLOAD_AVATAR_FILE:
      if (!wnd) break;
      // The upload is the first of two steps. On code 0 the payload holds the new address, which
      // ChangeAvatarUrl sends on, and the dialog hears nothing yet; the reply to
      // ORBOCMD_UPDATE_AVATAR_URL then brings the final result.
      if (code != 0) wnd->NotifyAvatarResult(code);
      // An address that cannot be registered is a failed change, not a wait.
      else if (!wnd->ChangeAvatarUrl(TextOf(payload)))
        wnd->NotifyAvatarResult(-1);
      break;
    case ORBOCMD_UPDATE_AVATAR_URL:
      if (wnd) wnd->NotifyAvatarResult(code);
      break;
    case ORBOCMD_UPDATE_MYSELF_INFO:
      if (wnd) wnd->NotifyUpdateInfoResult(code, TextOf(payload));
      break;
    case ORBOCMD_SET_USER_HIDDEN:
      if (wnd) wnd->NotifyHiddenResult(code, TextOf(payload));
      break;
    case ORBOCMD_USERS_FEEDBACK:
      if (wnd) wnd->NotifyFeedbackResult(code);
      break;
    case ORBOCMD_ADD_FOLLOW_MASTER:
    case ORBOCMD_DELETE_FOLLOW_MASTER: {
      const bool add = task == ORBOCMD_ADD_FOLLOW_MASTER;
      // Follow requests can carry other tags; only those made with the under-player tags are
      // reported to the live room.
      if (!ReqTaskTagIs(context, add ? "add_follow_master_from_underplayerwnd"
                                     : "delete_follow_master_from_underplayerwnd")) {
        break;
      }
      IOrboLiveRoom* room = LiveRoom();
      if (!room) break;
      const DuiLib::CDuiString message(TextOf(payload));
      if (add)
        room->OnAddFollowMasterResult(code, message);
      else
        room->OnDeleteFollowMasterResult(code, message);
      break;
    }
    case ORBOCMD_KEEP_HEART: {
      if (!payload || p3 != 1) break;
      const auto* item = static_cast<const RespHeartItem*>(payload);
      // Code 0 with key 0 counts as kicked, and so do codes 100001 and 100002. For example, code 0
      // with key 7 keeps the user online, code 0 with key 0 forces the window offline, and code 5
      // does nothing whatever its key.
      const bool kicked =
          (item->code == 0 && item->key == 0) || item->code == 100001 || item->code == 100002;
      if (kicked && wnd) {
        CORE_LOG(3) << "CMainWndCore::OnEvent"
                    << " | 用户被踢, lErrorCode=" << item->code;
        wnd->ForceOffline();
      }
      break;
    }
    case ORBOCMD_GET_FOLLOW_MASTERS:
    case ORBOCMD_RECOMMEND_MASTERS: {
      // The follow page copies the records it shows.
      CAcountNavigatePage* centre = wnd ? wnd->NavigationPage() : nullptr;
      CAttentionPage* page = centre ? centre->AttentionPage() : nullptr;
      const int n = static_cast<int>(p3);
      const auto* records = static_cast<const RespMasterInfo*>(payload);
      if (!page) break;
      // An empty follow list is still reported, as 0 and null, so the page learns that there is
      // nothing to show. An empty recommendation list is dropped.
      if (task == ORBOCMD_GET_FOLLOW_MASTERS)
        page->OnResponseAttentionMasterResult(n < 1 ? 0 : n, n < 1 ? nullptr : records);
      else if (n >= 1)
        page->OnRecommendMastersResult(n, records);
      break;
    }
    case ORBOCMD_RECOMMEND_ACTIVITY: {
      CActivitiesPage* page = wnd ? wnd->ActivitiesPage() : nullptr;
      const int n = static_cast<int>(p3);
      if (page)
        page->ShowActivities(n < 1 ? 0 : n,
                             n < 1 ? nullptr : static_cast<const RespActivityInfo*>(payload));
      break;
    }
    case ORBOCMD_REMIND_LIST:
      if (payload && wnd)
        wnd->ShowReminds(static_cast<const RespRemindInfo*>(payload), static_cast<int>(p3));
      break;
    case ORBOCMD_GET_ONLINE_USERS:
      // The count itself is stored in the payload pointer, so it is converted and must not be
      // dereferenced.
      if (code == 0 && wnd)
        wnd->SetOnlineCount(static_cast<int>(reinterpret_cast<intptr_t>(payload)));
      break;
    case ORBOCMD_GET_MEDAL_LIST: {
      const int n = static_cast<int>(p3);
      if (!payload || n < 1) break;
      const auto* medals = static_cast<const RespMedalInfo*>(payload);
      // Entries are appended without a search for the same id, so a repeated reply adds its medals
      // again.
      for (int i = 0; i < n; ++i) {
        MedalPictureEntry entry;
        entry.medalId = medals[i].medalId;
        entry.pictureUrl = medals[i].clientPic;
        // The entry goes into the list before its picture is asked for, because the completion
        // looks it up by id and would otherwise have nowhere to put the path.
        m_medals.push_back(entry);
        GetMedalPicture(entry.pictureUrl, NewMedalTag(entry.medalId));
      }
      break;
    }
    default:
      // Tasks of the pages and dialogs, and 460, need nothing here.
      break;
  }
}

// Handles requests that ended without a usable reply. Tasks not listed here are ignored, and so is
// a failed login request for the user's own record, since only the update tag is tested.
void CMainWndCore::OnCommandError(uintptr_t task, void* context) {
  CMainWindow* wnd = m_mainWnd.load();
  switch (task) {
    case ORBOCMD_GET_MYSELF_INFO:
      // The user is told only when the refresh was made for login reason 1 or 2. The reason is
      // then set back to 0, so a second failure stays silent until a new reason is set.
      if (wnd && ReqTaskTagIs(context, "update_myselfinfo") &&
          (wnd->GetLoginReason() == 1 || wnd->GetLoginReason() == 2)) {
        ShowDuiMessageBox(wnd->GetHWND(), 2, L"操作失败", L"读取用户信息失败", L"", L"确定", L"",
                          0);
        wnd->SetLoginReason(0);
      }
      break;
    // A request that failed before any reply reaches its dialog as a
    // failure (-1), never as the 0 the request core leaves in p2.
    case ORBOCMD_UPDATE_MYSELF_INFO:
      CORE_LOG(3) << "CMainWndCore::OnEvent"
                  << " | update myself info error.";
      if (wnd) wnd->NotifyUpdateInfoResult(-1, L"内部错误");
      break;
    case ORBOCMD_UPLOAD_AVATAR_FILE:
      CORE_LOG(3) << "CMainWndCore::OnEvent"
                  << " | upload avatar error.";
      if (wnd) wnd->NotifyAvatarResult(-1);
      break;
    case ORBOCMD_UPDATE_AVATAR_URL:
      CORE_LOG(3) << "CMainWndCore::OnEvent"
                  << " | update avatar error.";
      if (wnd) wnd->NotifyAvatarResult(-1);
      break;
    case ORBOCMD_USERS_FEEDBACK:
      if (wnd) wnd->NotifyFeedbackResult(-1);
      break;
    case ORBOCMD_SET_USER_HIDDEN:
      if (wnd) wnd->NotifyHiddenResult(-1, L"内部错误");
      break;
    default:
      break;
  }
}

}  // namespace mainframe
