/*
 * Runs the client's main window: it builds the skin, hosts the hall, mall and ranking pages as
 * embedded browsers and the activities and personal pages as child windows, and switches between
 * them and a live room. Window messages enter at MessageHook, while clicks and the custom
 * notifications enter at Notify, which tries the button groups in turn. m_currentPage holds the
 * shown tab (0 hall, 1 personal, 2 mall, 3 activities, 4 ranking) and m_inRoom whether a room is
 * open. m_loginReason remembers what the user wanted when a login or fresh user data was needed
 * first, so the action can be finished later. OnCreate has to build the skin before other code
 * looks up controls.
 */
#include "windows/MainWindow.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pages/AcountNavigatePage.h"
#include "pages/ActivitiesPage.h"
#include "pages/AttentionPage.h"
#include "core/BridgeArgs.h"
#include "stores/History.h"
#include "INetwork.h"
#include "IOrboLiveRoom.h"
#include "IOrboReqCore.h"
#include "windows/LoginWindow.h"
#include "core/MainFrameLog.h"
#include "core/MainWndCore.h"
#include "windows/MessageBox.h"
#include "dialogs/SettingDlg.h"
#include "stores/Settings.h"
#include "stores/WebAddress.h"
#include "util/FilePathUtil.h"
#include "util/StringEncoding.h"

#define MAIN_LOG(level) MF_LOG(level, "MainWindow")

namespace mainframe {

namespace {

// These three types travel through the paint manager and are matched in Notify before it looks at
// the sender, because they may come without one.
const wchar_t kShowNotice[] = L"MSGTYPE_SHOW_NOTICE_DLG";
const wchar_t kOpenSetting[] = L"MSGTYPE_OPEN_SETTING_DLG";
const wchar_t kEnterRoom[] = L"MSGTYPE_ENTER_LIVE_ROOM";
// A timer id, not a duration: CopyShareLink starts the timer with an interval of 800 and Notify
// recognises it by this value.
const UINT kCopyTipTimer = 4000;

// The static lives inside the function, so it exists on first use whatever the start-up order of
// other files. Until an opener is set it is empty, and OpenSettingDialog falls back to
// RunSettingDialog.
std::function<void(CMainWindow*, int)>& SettingDialogOpener() {
  static std::function<void(CMainWindow*, int)> opener;
  return opener;
}

// The methods that page script can call on the handler. GetIDsOfNames turns the name into the id,
// and Invoke acts on it; a new method needs an entry here and a branch there.
const web::DispatchName kHallNames[] = {{L"shownotice", DISPID_SHOW_NOTICE},
                                        {L"intoRoom", DISPID_INTO_ROOM}};

// Building a std::string from a null pointer is undefined, so a missing network plug-in and a null
// session id both become an empty string, which callers take as "no session".
std::string SidOf(IAPP_interface::INetwork* network) {
  const char* sid = network ? network->GetSid() : nullptr;
  return sid ? sid : "";
}

// Returning TRUE keeps the enumeration going; FALSE would stop it after the first child. The
// message carries no position, only the fact that the window moved.
BOOL CALLBACK PostMoveToChild(HWND child, LPARAM) {
  ::PostMessageW(child, WM_MOVE, 0, 0);
  return TRUE;
}

}  // namespace

// -------------------------------------------------------- hall handler

CHallBrowserEventHandler::~CHallBrowserEventHandler() {
  if (m_browser) ClearHallCookie();
}

// Only prepares the text. It reaches the browser with the next SetHallCookie, which
// NavigateComplete2 also calls.
void CHallBrowserEventHandler::SetHallCookieText(const std::string& token) {
  m_cookieText = L"ppinf58285=" + Util::StringEncoding::mbcsToUnicode(token);
}

void CHallBrowserEventHandler::SetHallCookie() {
  if (m_browser && !m_cookieText.empty()) m_browser->PutCookie(m_cookieText.c_str());
}

// Overwrites the cookie with an empty value but leaves m_cookieText alone, so the next
// NavigateComplete2 would put the token back. Logout therefore calls ForgetCookieText right after
// this.
void CHallBrowserEventHandler::ClearHallCookie() {
  if (m_browser) m_browser->PutCookie(L"ppinf58285=");
}

// AddBrowser gives this one handler to the hall, mall and ranking browsers, so a navigation in any
// of them lands here. The browser argument is ignored and the cookie is put through m_browser.
void CHallBrowserEventHandler::NavigateComplete2(DuiLib::CWebBrowserUI*, const wchar_t*) {
  SetHallCookie();
}

// The flags are OR-ed in, so those already set by the caller survive.
HRESULT CHallBrowserEventHandler::GetHostInfo(DOCHOSTUIINFO* info) {
  if (info) info->dwFlags |= DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO;
  return S_OK;
}

// Makes this handler the page's external object, which is how script calls arrive at GetIDsOfNames
// and Invoke.
HRESULT CHallBrowserEventHandler::GetExternal(IDispatch** dispatch) {
  if (!dispatch) return E_POINTER;
  *dispatch = this;
  return S_OK;
}

// Looks up the method name alone: names after the first would be argument names, and their ids are
// left unset.
HRESULT CHallBrowserEventHandler::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                                DISPID* ids) {
  if (!names || !ids || count < 1 || !names[0]) return E_INVALIDARG;
  return web::FindDispatchId(kHallNames, names[0], &ids[0]) ? S_OK : E_NOTIMPL;
}

HRESULT CHallBrowserEventHandler::Invoke(DISPID id, REFIID iid, LCID, WORD, DISPPARAMS* params,
                                         VARIANT*, EXCEPINFO*, UINT*) {
  // The IDispatch contract reserves this argument and requires IID_NULL.
  if (!IsEqualIID(iid, IID_NULL)) return E_INVALIDARG;
  if (id == DISPID_SHOW_NOTICE) {
    // Too few arguments, or a window already detached, end in S_OK, so the page's script sees no
    // error.
    if (ArgCount(params) < 1 || !m_window) return S_OK;
    // The notification carries a bare pointer to the text, so the text is held in a member rather
    // than a temporary.
    m_notice = ArgText(params, 0).c_str();
    DuiLib::TNotifyUI msg;
    msg.sType = kShowNotice;
    msg.wParam = reinterpret_cast<WPARAM>(m_notice.GetData());
    m_window->GetPaintManager()->SendNotify(msg, false);
    return S_OK;
  }
  if (id == DISPID_INTO_ROOM) {
    double number = 0;
    // Script numbers arrive as doubles, so the room id is read as one and checked before it is
    // converted.
    if (ArgCount(params) < 2 || !m_window || !ArgDouble(params, 0, &number)) return S_OK;
    // Room ids are 64-bit; a number that is no such id enters nothing.
    if (!std::isfinite(number) || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0) {
      return S_OK;
    }
    // Converting a double outside the int64_t range is undefined, hence the test above. Its lower
    // bound is allowed because -2^63 fits, its upper bound is refused because 2^63 does not. A
    // fraction is cut off: 12.9 gives room 12.
    const int64_t roomId = static_cast<int64_t>(std::trunc(number));
    m_roomName = ArgText(params, 1).c_str();
    DuiLib::TNotifyUI msg;
    msg.sType = kEnterRoom;
    msg.wParam = static_cast<WPARAM>(roomId);
    msg.lParam = reinterpret_cast<LPARAM>(m_roomName.GetData());
    // Passing false delivers the notification before the call returns, so the name pointer is read
    // while m_roomName still holds this text.
    m_window->GetPaintManager()->SendNotify(msg, false);
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

// ------------------------------------------------------------ window

CMainWindow::CMainWindow(const std::wstring& channelId) { SetVidValue(channelId); }

// The page windows are destroyed here, while their objects still exist; the members themselves go
// after this body. IsWindow skips windows that are already gone, for example together with their
// parent.
CMainWindow::~CMainWindow() {
  if (m_historyPage && ::IsWindow(m_historyPage->GetHWND()))
    ::DestroyWindow(m_historyPage->GetHWND());
  if (m_navigation && ::IsWindow(m_navigation->GetHWND())) ::DestroyWindow(m_navigation->GetHWND());
  if (m_activities && ::IsWindow(m_activities->GetHWND())) ::DestroyWindow(m_activities->GetHWND());
  if (m_handler) {
    // Detached before deletion. The handler is a plain pointer created in InitWindow, so this
    // destructor has to release it.
    m_handler->Detach();
    delete m_handler;
  }
}

void CMainWindow::SetSettingDialogOpener(std::function<void(CMainWindow*, int)> opener) {
  SettingDialogOpener() = std::move(opener);
}

LRESULT CMainWindow::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  // Every later step finds its controls through the skin, so this comes first. Answering WM_CREATE
  // with -1 makes the window creation fail.
  if (!BuildSkin(m_hWnd, m_pm, L"MainWindow\\MainWindow.xml", this)) return -1;
  m_remind.SetOwner(m_hWnd);
  InitWindow();
  if (IOrboReqMethod* method = CMainWndCore::Instance().ReqMethod()) method->GetMedalList(nullptr);
  StartUpdater(L"update_start", true);
  return 0;
}

// Launches update.exe from one of two places: the folder of the running program for the start-up
// check, or the application's bin directory for the check chosen in the menu.
void CMainWindow::StartUpdater(const wchar_t* parameter, bool fromModuleFolder) {
  std::wstring file;
  if (fromModuleFolder) {
    wchar_t module[260] = {};
    const DWORD n = GetModuleFileNameW(nullptr, module, 259);
    // The buffer has 260 characters but 259 are offered, so the last one stays zero. A result of
    // 259 means the path was cut, and a cut path would point to the wrong folder, so nothing is
    // started.
    if (n == 0 || n >= 259) return;
    file = module;
    const size_t slash = file.find_last_of(L"/\\");
    file =
        (slash == std::wstring::npos ? std::wstring() : file.substr(0, slash + 1)) + L"update.exe";
  } else {
    file = Util::FilePathUtil::GetAppBinDirectory() + L"\\update.exe";
  }
  // Started and never waited for; a missing updater changes nothing here.
  ShellExecuteW(m_hWnd, nullptr, file.c_str(), parameter, nullptr, SW_SHOWNORMAL);
}

// Returns null when the skin has no page container, so m_hall, m_mall and m_rank are tested before
// use.
DuiLib::CWebBrowserUI* CMainWindow::AddBrowser(const wchar_t* path, bool visible) {
  auto* container = static_cast<DuiLib::IContainerUI*>(
      C(L"pagecontainer") ? C(L"pagecontainer")->GetInterface(L"IContainer") : nullptr);
  if (!container) return nullptr;
  auto* browser = new DuiLib::CWebBrowserUI;
  // Address, automatic navigation and handler are set before Add, because adding the control can
  // already start the first load.
  browser->SetHomePage(WebUrl(path).c_str());
  browser->SetAutoNavigation(true);
  browser->SetWebBrowserEventHandler(m_handler);
  browser->SetVisible(visible);
  container->Add(browser);
  return browser;
}

void CMainWindow::InitWindow() {
  if (DuiLib::CControlUI* version = C(L"version_lab")) {
    wchar_t text[256];
    swprintf(text, 256, L"当前版本 : %ls", GetProgramVersionText().c_str());
    version->SetText(text);
  }
  std::string token;
  {
    CLoginWindow autoLogin;  // never shown
    // The token is copied out inside this block, since the login window object is destroyed at its
    // end.
    autoLogin.AutoLoginAtStart();
    token = autoLogin.Token();
  }
  // Created before any browser because AddBrowser passes m_handler on. It has no browser yet, so
  // its cookie calls do nothing until SetBrowser.
  m_handler = new CHallBrowserEventHandler(this, nullptr);
  if (!token.empty()) m_handler->SetHallCookieText(token);
  m_hall = AddBrowser(L"/c/ic_indexClient.action", true);
  // The hall's first load completed before the handler knew its browser.
  m_handler->SetBrowser(m_hall);
  // Put by hand because NavigateComplete2 of the first load found no browser to give the cookie
  // to. Without a token the text is empty and nothing is sent.
  m_handler->SetHallCookie();
  m_activities.reset(new CActivitiesPage);
  // Created at start and kept hidden, so OnTabClick only has to show it. The personal page, by
  // contrast, is created on its first use after login.
  if (m_activities->Create(m_hWnd, L"ActivityPageWnd", 0x56000000, 0, ChildPageRect())) {
    PlaceChildPage(m_activities->GetHWND());
    ::ShowWindow(m_activities->GetHWND(), SW_HIDE);
  }
  m_mall = AddBrowser(L"/mall/mall_home.action", false);
  m_rank = AddBrowser(L"/c/rankingClient.action", false);
}

// Stores the text for later navigations; the cookie already in the browser does not change at this
// point.
void CMainWindow::SetHallCookieText(const std::string& token) {
  if (m_handler) m_handler->SetHallCookieText(token);
}

// ------------------------------------------------------------ user state

void CMainWindow::SetUserInfo(const RespMyInfo& record) {
  // Copied in place: whoever holds the record sees the new values.
  if (m_user)
    *m_user = record;
  else
    m_user.reset(new RespMyInfo(record));
}

void CMainWindow::SetMyMedals(const RespMedalInfo* records, int n) {
  // Cleared before the records are looked at, so a null pointer or a count of zero leaves no
  // medals. Entries are filed by their position in the reply.
  m_ownedMedals.clear();
  for (int i = 0; records && i < n; ++i) m_ownedMedals[i] = records[i];
}

void CMainWindow::SetAvatar(const std::wstring& file) {
  DuiLib::CControlUI* face = C(L"myface_ctrl");
  // An empty path hides the picture but keeps the earlier m_avatarPath and does not continue a
  // pending settings request.
  if (file.empty()) {
    if (face) face->SetVisible(false);
    return;
  }
  m_avatarPath = file;
  // Drops the cached image first. A new picture saved under the same file name would otherwise
  // still be drawn from the old cache entry.
  m_pm.RemoveImage(file.c_str());
  if (face) {
    face->SetBkImage(file.c_str());
    face->Invalidate();
    face->SetVisible(true);
  }
  // Second half of OpenSettingDialog: the reason stored there says which tab was asked for, 1 for
  // tab 0 and 2 for tab 3. The notification is queued, so the dialog opens after this update has
  // finished.
  if (m_loginReason == 1 || m_loginReason == 2) {
    m_pm.SendNotify(nullptr, kOpenSetting, m_loginReason == 1 ? 0 : 3, 0, true);
  }
}

void CMainWindow::OnAvatarUnavailable() {
  if (DuiLib::CControlUI* face = C(L"myface_ctrl")) face->SetVisible(false);
  // The dialog asked for does not wait for a picture that will not come.
  if (m_loginReason == 1 || m_loginReason == 2) {
    m_pm.SendNotify(nullptr, kOpenSetting, m_loginReason == 1 ? 0 : 3, 0, true);
  }
}

void CMainWindow::SetOnlineCount(int n) {
  m_onlineCount = n;
  if (DuiLib::CControlUI* label = C(L"online_lab")) {
    wchar_t text[256];
    swprintf(text, 256, L"在线人数 : %d", n);
    label->SetText(text);
  }
}

// Walks the controls in order and returns at the first one missing from the skin, leaving the
// later steps undone, including the return to the hall.
void CMainWindow::SetLoggedInUi(bool on) {
  DuiLib::CControlUI* logout = C(L"logout_btn");
  if (!logout) return;
  logout->SetVisible(on);
  DuiLib::CControlUI* login = C(L"login_btn");
  if (!login) return;
  login->SetVisible(!on);
  DuiLib::CControlUI* reg = C(L"register_btn");
  if (!reg) return;
  reg->SetVisible(!on);
  DuiLib::CControlUI* front = C(L"facefront_ctrl");
  if (!front) return;
  front->SetVisible(on);
  // The host buttons and nickname depend on the user record, so Logout calls this before it
  // releases m_user; with no record they would keep their old state.
  if (m_user) {
    DuiLib::CControlUI* anchor = C(L"anchor_btn");
    DuiLib::CControlUI* make = C(L"anchormake_btn");
    if (!anchor || !make) return;
    // Tests a single bit of identity: 3 & 2 is 2, a host, while 1 & 2 is 0, not a host. Exactly
    // one of the two buttons is visible, and after logout it is anchormake_btn.
    const bool host = on && (m_user->identity & 2) != 0;
    anchor->SetVisible(host);
    make->SetVisible(!host);
    DuiLib::CControlUI* nick = C(L"nickname_lab");
    if (!nick) return;
    const wchar_t* text = on ? m_user->masterNick : L"";
    nick->SetText(text);
    nick->SetToolTip(text);
  }
  if (!on) {
    if (DuiLib::CControlUI* face = C(L"myface_ctrl")) face->SetVisible(false);
    // Delivered at once, so OnTabClick has switched to the hall and cleared m_loginReason before
    // the test below runs.
    NotifyClick(L"hall_opt", 0, 0, false);
  }
  // Reasons 5 and 6 are the ones ActOnLoginReason passes to the live room. ShowHall(true, true)
  // would leave that room, so for them the page stays as it is.
  if (m_loginReason != 5 && m_loginReason != 6) {
    // Selecting the hall clears the reason; the login that follows still
    // has to act on it.
    const int reason = m_loginReason;
    ShowHall(true, true);
    m_loginReason = reason;
  }
}

void CMainWindow::SetNickname(const wchar_t* text) {
  if (DuiLib::CControlUI* nick = C(L"nickname_lab")) {
    nick->SetText(text);
    nick->SetToolTip(text);
  }
}

// Acts as if the user had clicked the control: an option is marked selected, then a click goes
// through Notify. With async false the click has been handled when this returns.
void CMainWindow::NotifyClick(const wchar_t* name, WPARAM wParam, LPARAM lParam, bool async) {
  DuiLib::CControlUI* control = C(name);
  if (!control) return;
  if (auto* option = static_cast<DuiLib::COptionUI*>(control->GetInterface(L"Option")))
    option->Selected(true, false);
  m_pm.SendNotify(control, DUI_MSGTYPE_CLICK, wParam, lParam, async);
}

// Finishes what the user wanted before logging in. For reasons 3 and 4 the click carries the
// reason in wParam and the page index in lParam, as OnTabClick reads them: 3 opens page 0 of the
// personal centre, 4 opens page 1.
void CMainWindow::ActOnLoginReason() {
  switch (m_loginReason) {
    case 3:
      if (DuiLib::CControlUI* c = C(L"person_opt"))
        m_pm.SendNotify(c, DUI_MSGTYPE_CLICK, 3, 0, true);
      break;
    case 4:
      if (DuiLib::CControlUI* c = C(L"person_opt"))
        m_pm.SendNotify(c, DUI_MSGTYPE_CLICK, 4, 1, true);
      break;
    case 5:
    case 6:
      if (IOrboLiveRoom* room = CMainWndCore::Instance().LiveRoom())
        room->OnLoginFinished(m_loginReason);
      break;
    case 7:
      CMainWndCore::Instance().OpenUrl(WebUrl(L"/mall/mall_home.action").c_str(), true);
      break;
    default:
      // Leaves without clearing the reason: 1 and 2 still have to be there when SetAvatar or
      // OnAvatarUnavailable asks for the settings dialog.
      return;
  }
  // The clicks queued above carry their own values, so clearing the reason now does not affect
  // them.
  m_loginReason = 0;
}

// Works in two passes. The first finds no reason, stores one and asks for fresh user data or a
// login; the second, sent once the avatar is settled, finds the reason and opens the dialog. For
// example, tab 3 stores 2, SetAvatar turns 2 back into tab 3, and the dialog opens there.
void CMainWindow::OpenSettingDialog(int tab) {
  if (m_loginReason != 0) {
    // Cleared before the dialog runs, so an avatar update arriving while it is open does not
    // request another one.
    m_loginReason = 0;
    if (m_user) {
      if (SettingDialogOpener())
        SettingDialogOpener()(this, tab);
      else
        RunSettingDialog(tab);
    }
    return;
  }
  if (tab == 0)
    m_loginReason = 1;
  else if (tab == 3)
    m_loginReason = 2;
  if (m_loggedIn)
    OnUpdateMyselfInfo();
  else
    OpenLoginWindow();
}

void CMainWindow::OnUpdateMyselfInfo() {
  CMainWndCore& core = CMainWndCore::Instance();
  const std::string sid = SidOf(core.Network());
  // The request needs a session id; without one the call is logged and nothing is sent.
  if (sid.empty()) {
    MAIN_LOG(3) << "CMainWindow::OnUpdateMyselfInfo"
                << " | sid is null.";
    return;
  }
  if (IOrboReqMethod* method = core.ReqMethod()) {
    ReqTaskContext context = MakeReqTaskContext("update_myselfinfo");
    method->GetMyselfInfo(sid.c_str(), &context);
  }
}

// True means the request call returned 0. A missing session or request plug-in gives false.
bool CMainWindow::ChangeAvatarUrl(const std::wstring& address) {
  CMainWndCore& core = CMainWndCore::Instance();
  const std::string sid = SidOf(core.Network());
  if (sid.empty()) {
    MAIN_LOG(3) << "CMainWindow::ChangeAvatarUrl"
                << " | sid is null.";
    return false;
  }
  IOrboReqMethod* method = core.ReqMethod();
  return method &&
         method->UpdateAvatarUrl(sid.c_str(), Util::StringEncoding::unicodeToUtf8(address).c_str(),
                                 nullptr) == 0;
}

// Page 2, the mall, has no branch and stays as it is. The personal centre goes back to its first
// page.
void CMainWindow::RefreshCurrentPage() {
  if (m_currentPage == 0 && m_hall) {
    m_hall->Refresh();
    m_hall->SetVisible(true);
  } else if (m_currentPage == 1) {
    ShowPersonalCentre(true, 0);
  } else if (m_currentPage == 3) {
    ShowActivitiesPage(true);
  } else if (m_currentPage == 4 && m_rank) {
    m_rank->Refresh();
    m_rank->SetVisible(true);
  }
}

// The order matters: the session and stored tokens go first, then the display is reset while
// m_user can still be read, and the record is freed last.
void CMainWindow::Logout() {
  if (IAPP_interface::INetwork* network = CMainWndCore::Instance().Network()) network->Logout();
  ClearLoginRedirect();
  if (m_handler) {
    m_handler->ClearHallCookie();
    // Without this the next completed navigation, such as the hall refresh that may follow below,
    // would put the old token back.
    m_handler->ForgetCookieText();
  }
  m_loggedIn = false;
  m_avatarPath.clear();
  ClearLoginToken();
  m_remind.CloseAll();
  if (m_navigation && m_navigation->AttentionPage()) m_navigation->AttentionPage()->ClearList();
  // Needs m_user for the host buttons and the nickname, so it runs before the reset.
  SetLoggedInUi(false);
  if (m_settingDlg) m_settingDlg->ForgetUserRecord();  // it must not read the freed record
  m_user.reset();
}

void CMainWindow::ForceOffline() {
  // A second verdict while the notice is up changes nothing.
  if (m_offlineNoticeOpen) return;
  // Set around the notice because messages are still handled while it is open, and another verdict
  // could come in.
  m_offlineNoticeOpen = true;
  const int relogin = ShowOfflineTips(m_hWnd);
  m_offlineNoticeOpen = false;
  CloseSettingDialog(2);
  ExitRoom();
  Logout();
  // Sent only after Logout, so the login window opens on a cleared state. A result other than 1
  // leaves the user logged out.
  if (relogin == 1) SendMessage(WM_MAIN_SHOW_LOGIN);
}

void CMainWindow::ShowReminds(const RespRemindInfo* records, int n) {
  for (int i = 0; records && i < n; ++i) {
    const RespRemindInfo& r = records[i];
    // The reply's unusable tail is zero-filled: no host, no reminder.
    if (r.masterId == 0) continue;
    m_remind.ShowRemind(r.userImg, r.nickname, r.liveRoomId, r.masterId);
  }
}

void CMainWindow::OnKeepHeartbeat() {
  if (!m_loggedIn) {
    MAIN_LOG(7) << "CMainWindow::OnKeepHeartbeat"
                << " | user is logout.";
    return;
  }
  CMainWndCore& core = CMainWndCore::Instance();
  IOrboReqMethod* method = core.ReqMethod();
  if (!method) return;
  ReqTaskContext context = MakeReqTaskContext("keep_heart_beat");
  const std::string sid = SidOf(core.Network());
  if (sid.empty()) {
    MAIN_LOG(3) << "CMainWindow::OnKeepHeartbeat"
                << " | sid is null.";
    return;
  }
  method->KeepHeart(sid.c_str(), &context);
}

// ---------------------------------------------------------- title bar

int CMainWindow::MeasureText(const wchar_t* text) {
  // A null text is measured as an empty one.
  return m_pm.GetTextSize(text ? text : L"", 2, DT_SINGLELINE | DT_CALCRECT).cx;
}

void CMainWindow::ResetTitleToHall() {
  struct Step {
    const wchar_t* name;
    bool visible;
  };
  const Step steps[] = {{L"appinfo_layout", true},  {L"curroominfo_layout", false},
                        {L"backtohall_btn", false}, {L"roominfo_layout", false},
                        {L"close_btn", true},       {L"quit_btn", false}};
  for (const Step& s : steps) {
    DuiLib::CControlUI* c = C(s.name);
    // Stops at the first missing control, so the steps after it are not carried out.
    if (!c) return;
    c->SetVisible(s.visible);
  }
  for (const wchar_t* name : {L"backcurroom_btn", L"labLiveRoomName", L"labViewNum"}) {
    DuiLib::CControlUI* c = C(name);
    if (!c) return;
    c->SetText(L"");
    // The width is set to zero as well, because a fixed width keeps its space even when the text
    // is empty.
    c->SetFixedWidth(0);
  }
  // An empty link also makes CopyShareLink return before it touches the clipboard.
  if (DuiLib::CControlUI* share = C(L"btnShareLive")) share->SetUserData(L"");
}

void CMainWindow::ShowCurRoomInfo(const DuiLib::CDuiString& title, const DuiLib::CDuiString& link) {
  const int w = MeasureText(title);
  DuiLib::CControlUI* appinfo = C(L"appinfo_layout");
  DuiLib::CControlUI* cur = C(L"curroominfo_layout");
  DuiLib::CControlUI* back = C(L"backcurroom_btn");
  DuiLib::CControlUI* toHall = C(L"backtohall_btn");
  DuiLib::CControlUI* name = C(L"labLiveRoomName");
  DuiLib::CControlUI* info = C(L"roominfo_layout");
  DuiLib::CControlUI* views = C(L"labViewNum");
  DuiLib::CControlUI* share = C(L"btnShareLive");
  DuiLib::CControlUI* close = C(L"close_btn");
  DuiLib::CControlUI* quit = C(L"quit_btn");
  // All controls are checked before the first change, so an incomplete skin leaves the title bar
  // as it was.
  if (!appinfo || !cur || !back || !toHall || !name || !info || !views || !share || !close || !quit)
    return;
  appinfo->SetVisible(false);
  cur->SetVisible(false);
  back->SetText(title);
  // A title 100 wide gets a button of 141; one 300 wide gets 200.
  back->SetFixedWidth(w < 201 ? w + 41 : 200);
  toHall->SetVisible(true);
  name->SetText(title);
  name->SetFixedWidth(w);
  // The panel is the sum of its parts: with a viewer count 30 wide and a title 100 wide it becomes
  // 30 + 100 + 175 = 305. SetViewerCount repeats this sum, so the 175 must match in both.
  info->SetFixedWidth(views->GetFixedWidth() + w + 175);
  info->SetVisible(true);
  share->SetUserData(link);
  close->SetVisible(false);
  quit->SetVisible(true);
}

void CMainWindow::SetViewerCount(unsigned n) {
  DuiLib::CControlUI* views = C(L"labViewNum");
  DuiLib::CControlUI* info = C(L"roominfo_layout");
  DuiLib::CControlUI* name = C(L"labLiveRoomName");
  DuiLib::CControlUI* area = C(L"hMainArea");
  if (!views || !info || !name || !area) return;
  wchar_t text[32];
  swprintf(text, 32, L"%u", n);
  const int v = MeasureText(text);
  views->SetText(text);
  views->SetFixedWidth(v);
  // Takes the title width stored by ShowCurRoomInfo, so only the changed number is measured.
  info->SetFixedWidth(name->GetFixedWidth() + v + 175);
  // The main area is hidden while a room is in front, so the panel appears with the room and stays
  // away in the hall.
  info->SetVisible(!area->IsVisible());
}

// ---------------------------------------------------------------- rooms

void CMainWindow::ExitRoom() {
  // The flag and the reminder's room are reset even without a room plug-in, so callers need not
  // check for an open room first. Room 0 stands for no room.
  if (IOrboLiveRoom* room = CMainWndCore::Instance().LiveRoom()) room->ExitLiveRoom();
  m_inRoom = false;
  m_remind.SetCurrentRoom(0);
}

void CMainWindow::NetworkErrorBox() {
  ShowDuiMessageBox(m_hWnd, 2, L"网络异常", L"您的网好像断开了，请尽快检查！", L"", L"确定", L"",
                    0);
}

void CMainWindow::EnterRoom(int64_t roomId, const DuiLib::CDuiString& name) {
  CMainWndCore& core = CMainWndCore::Instance();
  // No room has id 0 (a page's intoRoom(0), a row whose id is not a number):
  // refused as a room change refuses it, and the hall stays.
  if (roomId == 0) {
    ShowDuiMessageBox(m_hWnd, 1, L"进入失败", L"直播间不存在", L"", L"确定", L"", 0);
    return;
  }
  IOrboLiveRoom* room = core.LiveRoom();
  // Entering the room that is already open would leave and reload it, so it is only brought back
  // to the front.
  if (room && room->GetLiveRoomId() == roomId) {
    BackToRoom();
    return;
  }
  // The old room is left and the hall shown before the network is tested, so with the network lost
  // the user ends up in the hall behind the error box.
  ResetTitleToHall();
  ExitRoom();
  if (DuiLib::CControlUI* area = C(L"hMainArea")) area->SetVisible(true);
  if (core.IsNetworkLost()) {
    NetworkErrorBox();
    return;
  }
  if (DuiLib::CControlUI* area = C(L"hMainArea")) area->SetVisible(false);
  if (room) {
    // The room counts as entered only when the plug-in reports success; reminders learn the room
    // number at the same moment.
    if (room->EnterLiveRoom(m_hWnd, roomId, name)) {
      m_inRoom = true;
      m_remind.SetCurrentRoom(roomId);
    }
  } else {
    ShowDuiMessageBox(m_hWnd, 2, L"进入失败", L"进入直播间失败", L"", L"确定", L"取消", 0);
    ShowHall(true, true);
  }
}

// With leaveRoom false the room is hidden but stays open, and curroominfo_layout offers the way
// back through BackToRoom. With true the room is ended and its title data cleared.
void CMainWindow::ShowHall(bool leaveRoom, bool selectHall) {
  if (leaveRoom) {
    ResetTitleToHall();
    ExitRoom();
  } else {
    const std::pair<const wchar_t*, bool> steps[] = {
        {L"appinfo_layout", false},  {L"curroominfo_layout", true}, {L"backtohall_btn", false},
        {L"roominfo_layout", false}, {L"close_btn", true},          {L"quit_btn", false}};
    for (const auto& s : steps) {
      if (DuiLib::CControlUI* c = C(s.first)) c->SetVisible(s.second);
    }
    if (IOrboLiveRoom* room = CMainWndCore::Instance().LiveRoom()) room->ShowLiveRoom(false);
  }
  if (DuiLib::CControlUI* area = C(L"hMainArea")) area->SetVisible(true);
  // This click is handled by OnTabClick, which also resets m_loginReason; a caller that still
  // needs the reason has to save it, as SetLoggedInUi does.
  if (selectHall) NotifyClick(L"hall_opt", 0, 0, false);
}

// Undoes ShowHall(false, ...): the title bar returns to its room layout and the hidden room is
// shown again.
void CMainWindow::BackToRoom() {
  const std::pair<const wchar_t*, bool> steps[] = {
      {L"appinfo_layout", false}, {L"curroominfo_layout", false}, {L"backtohall_btn", true},
      {L"roominfo_layout", true}, {L"close_btn", false},          {L"quit_btn", true},
      {L"hMainArea", false}};
  for (const auto& s : steps) {
    if (DuiLib::CControlUI* c = C(s.first)) c->SetVisible(s.second);
  }
  if (IOrboLiveRoom* room = CMainWndCore::Instance().LiveRoom()) room->ShowLiveRoom(true);
}

// Stores the room id as decimal text and the live state as "1" or "0", with the current time in
// seconds.
void CMainWindow::AddViewHistory(int64_t roomId, const DuiLib::CDuiString& roomName,
                                 const DuiLib::CDuiString& url, const DuiLib::CDuiString& roomImage,
                                 const DuiLib::CDuiString& anchorName, bool live) {
  ViewHistoryEntry entry;
  wchar_t id[32];
  swprintf(id, 32, L"%lld", static_cast<long long>(roomId));
  entry.roomid = id;
  entry.roomname = roomName.str();
  entry.url = url.str();
  entry.roomimage = roomImage.str();
  entry.name = anchorName.str();
  entry.livestate = live ? L"1" : L"0";
  entry.date = static_cast<int64_t>(std::time(nullptr));
  CHistory().Add(entry);
}

void CMainWindow::CopyShareLink() {
  DuiLib::CControlUI* share = C(L"btnShareLive");
  // The clipboard is opened last, so a missing button or an empty link returns without holding it.
  if (!share || share->GetUserData().IsEmpty() || !::OpenClipboard(m_hWnd)) return;
  ::EmptyClipboard();
  // The clipboard owns the block once it has taken it.
  const std::wstring& link = share->GetUserData().str();
  // Counts the closing zero, which CF_UNICODETEXT requires: 10 characters need 11 * 2 = 22 bytes.
  const size_t bytes = (link.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = ::GlobalLock(memory)) {
      std::memcpy(p, link.c_str(), bytes);
      ::GlobalUnlock(memory);
      // Freed here only when the clipboard refused it; after success the block belongs to the
      // system.
      if (!::SetClipboardData(CF_UNICODETEXT, memory)) ::GlobalFree(memory);
    } else {
      ::GlobalFree(memory);
    }
  }
  ::CloseClipboard();
  if (DuiLib::CControlUI* tip = C(L"hCopyLinkSuccTip")) {
    const RECT rc = share->GetPos();
    wchar_t pos[64];
    // Puts the tip 5 to the right of the button, 158 wide and 28 high: a right edge of 400 gives
    // 405,6,563,34.
    swprintf(pos, 64, L"%d,%d,%d,%d", rc.right + 5, 6, rc.right + 163, 34);
    tip->SetAttribute(L"pos", pos);
    tip->SetVisible(true);
    m_pm.SetTimer(tip, kCopyTipTimer, 800);
  }
}

// ------------------------------------------------------------ closing

void CMainWindow::CloseOrHide() {
  if (GetHideWhenClose()) {
    ::ShowWindow(m_hWnd, SW_HIDE);
    return;
  }
  if (m_inRoom) ExitRoom();
  Close();
}

void CMainWindow::ShowFromTray() {
  // A minimised window still counts as visible for IsWindowVisible, so the iconic case needs its
  // own branch.
  if (!::IsWindowVisible(m_hWnd))
    ::ShowWindow(m_hWnd, SW_SHOW);
  else if (::IsIconic(m_hWnd))
    ::PostMessageW(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
}

void CMainWindow::OnTrayNotify(LPARAM lParam) {
  // The low word holds the mouse message from the tray icon.
  switch (LOWORD(lParam)) {
    case WM_RBUTTONUP:
      if (::IsWindowEnabled(m_hWnd)) {
        POINT pt{};
        ::GetCursorPos(&pt);
        // The menu is placed 100 above the cursor.
        m_menu.ShowTrayMenu(m_hWnd, &m_menu, pt.x, pt.y - 100);
      } else {
        // A modal window is open: point at it instead of opening the menu.
        FLASHWINFO info{};
        info.cbSize = sizeof info;
        info.hwnd = m_hWnd;
        info.dwFlags = FLASHW_ALL;
        info.uCount = 1;
        ::FlashWindowEx(&info);
      }
      break;
    case WM_LBUTTONDBLCLK:
      ::ShowWindow(m_hWnd, SW_SHOW);
      ::SetForegroundWindow(m_hWnd);
      break;
    case WM_LBUTTONUP:
      // A single click restores a minimised window and does nothing to a hidden one; the double
      // click above is what shows that.
      if (::IsIconic(m_hWnd)) ::PostMessageW(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
      break;
    default:
      break;
  }
}

void CMainWindow::OnMenuCommand(UINT id) {
  // Checked ahead of the switch, so while the network is lost every menu command ends in the error
  // box, including the ones that need no server.
  if (CMainWndCore::Instance().IsNetworkLost()) {
    NetworkErrorBox();
    return;
  }
  switch (id) {
    case CMD_SETTING:
      OpenSettingDialog(0);
      break;
    case CMD_FEEDBACK:
      OpenFeedbackDialog();
      break;
    case CMD_CHECK_UPDATE:
      StartUpdater(L"update_manual", false);
      break;
    case CMD_ABOUT:
      OpenSettingDialog(3);
      break;
    default:
      break;
  }
}

void CMainWindow::DealTrayMenuMsg(UINT id) {
  if (id == CMD_TRAY_OPEN) {
    ShowFromTray();
  } else if (id == CMD_TRAY_SETTING) {
    // The window is shown first; the settings command is then posted and comes back through
    // MessageHook to OnMenuCommand.
    ShowFromTray();
    ::PostMessageW(m_hWnd, CMD_SETTING, 0, 0);
  } else if (id == CMD_TRAY_EXIT) {
    MAIN_LOG(7) << "CMainWindow::DealTrayMenuMsg"
                << " | 托盘退出菜单";
    // Ends the program even when closing is set to hide the window, because it does not go through
    // CloseOrHide.
    if (m_inRoom) ExitRoom();
    Close();
  }
}

void CMainWindow::ShowHistoryDropDown() {
  if (!m_historyPage) {
    // Held locally until Create succeeds, so a failed attempt frees the page and the next click
    // tries again.
    std::unique_ptr<CHistoryPage> page(new CHistoryPage(m_hWnd));
    if (!page->Create(m_hWnd, L"", 0x81, 0)) return;
    m_historyPage = std::move(page);
  }
  // The page is reused between openings, so its list is loaded anew each time.
  m_historyPage->LoadHistory();
  DuiLib::CControlUI* button = C(L"history_btn");
  if (!button) return;
  const RECT rc = button->GetPos();
  POINT origin{0, 0};
  ::ClientToScreen(m_hWnd, &origin);
  // Below the button, but never reaching outside the main window (the
  // button sits near its right edge).
  RECT own{}, main{};
  ::GetWindowRect(m_historyPage->GetHWND(), &own);
  ::GetWindowRect(m_hWnd, &main);
  // With the client origin at 100,100 and a button at left 700 and 40 high, the wanted spot is
  // 800,140; UiPlaceInside then fits the page's size into the main window.
  const POINT at = DuiLib::UiPlaceInside(POINT{origin.x + rc.left, origin.y + (rc.bottom - rc.top)},
                                         SIZE{own.right - own.left, own.bottom - own.top}, main);
  ::SetWindowPos(m_historyPage->GetHWND(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ::ShowWindow(m_historyPage->GetHWND(), SW_SHOW);
  ::SetFocus(m_historyPage->GetHWND());
}

void CMainWindow::OpenLoginWindow() { ShowLoginWindowModal(m_hWnd); }

// Pages 1 and 3 are separate child windows and are hidden through the system; 0, 2 and 4 are
// controls inside the skin. Another index does nothing.
void CMainWindow::HidePage(int index) {
  if (index == 1) {
    if (m_navigation) ::ShowWindow(m_navigation->GetHWND(), SW_HIDE);
    return;
  }
  if (index == 3) {
    if (m_activities) ::ShowWindow(m_activities->GetHWND(), SW_HIDE);
    return;
  }
  DuiLib::CControlUI* page = index == 0   ? m_hall
                             : index == 2 ? m_mall
                             : index == 4 ? m_rank
                                          : nullptr;
  if (page) page->SetVisible(false);
}

// Child pages sit right of the tabs and below the title bar.
RECT CMainWindow::ChildPageRect() const {
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  // Leaves one pixel free at the right and bottom: a client area of 1000 by 700 gives 200,40 to
  // 999,699.
  return RECT{200, 40, 200 + (rc.right - rc.left - 201), 40 + (rc.bottom - rc.top - 41)};
}

void CMainWindow::PlaceChildPage(HWND page) {
  if (!page || !::IsWindow(page)) return;
  const RECT rc = ChildPageRect();
  ::MoveWindow(page, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

void CMainWindow::ShowActivitiesPage(bool show) {
  if (!m_activities) return;
  PlaceChildPage(m_activities->GetHWND());
  ::ShowWindow(m_activities->GetHWND(), show ? SW_SHOW : SW_HIDE);
}

void CMainWindow::ShowPersonalCentre(bool show, int index) {
  if (!m_navigation) return;
  PlaceChildPage(m_navigation->GetHWND());
  ::ShowWindow(m_navigation->GetHWND(), show ? SW_SHOW : SW_HIDE);
  if (show) m_navigation->SelectPage(index);
}

void CMainWindow::OnSize() {
  // The pages are null until created, and sizing can happen before that.
  if (m_navigation) PlaceChildPage(m_navigation->GetHWND());
  if (m_activities) PlaceChildPage(m_activities->GetHWND());
  SetRoundCornerRegion(m_hWnd, m_pm);
  if (DuiLib::CControlUI* max = C(L"max_btn")) {
    const bool zoomed = ::IsZoomed(m_hWnd) != FALSE;
    const wchar_t* file = zoomed ? L"MainWindow\\res.png" : L"MainWindow\\max.png";
    // Each image file holds three 40 by 40 pictures side by side, one for each button state.
    const wchar_t* states[3][2] = {{L"normalimage", L"0,0,40,40"},
                                   {L"hotimage", L"40,0,80,40"},
                                   {L"pushedimage", L"80,0,120,40"}};
    for (const auto& s : states) {
      wchar_t value[128];
      swprintf(value, 128, L"file='%ls' source='%ls'", file, s[1]);
      max->SetAttribute(s[0], value);
    }
    max->SetToolTip(zoomed ? L"还原" : L"最大化");
  }
  // The room takes up part of this window, so it has to follow a size change, but only while one
  // is open.
  if (m_inRoom) {
    if (IOrboLiveRoom* room = CMainWndCore::Instance().LiveRoom()) room->ResizeLiveRoom();
  }
}

// A case that breaks out of the switch reaches the end, where handled becomes FALSE and normal
// processing goes on. A case that returns has finished the message.
LRESULT CMainWindow::MessageHook(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  handled = TRUE;
  switch (uMsg) {
    case WM_DESTROY:
      ::PostQuitMessage(0);
      break;
    // Windows sends no WM_MOVE to children when their parent moves, so they are told here.
    case WM_MOVE:
      ::EnumChildWindows(m_hWnd, PostMoveToChild, 0);
      break;
    case WM_SIZE:
      OnSize();
      break;
    case WM_GETMINMAXINFO:
    case WM_NCHITTEST:
    case WM_NCACTIVATE:
    case WM_NCCALCSIZE:
    case WM_NCPAINT: {
      bool done = false;
      const LRESULT r = HandleFramelessMessage(m_hWnd, m_pm, uMsg, wParam, lParam, done);
      if (done) return r;
      break;
    }
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wParam for itself, so they are masked off before the
      // comparison.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        if (m_inRoom) ExitRoom();
        Close();
        return 0;
      }
      break;
    case WM_MAIN_FOLLOW_ENTER:
      if (lParam) {
        // The message carries a pointer, so the record must stay alive until the message has been
        // handled.
        const auto* master = reinterpret_cast<const RespMasterInfo*>(lParam);
        EnterRoom(master->liveRoomId, master->liveUrl);
      }
      break;
    case CMD_SETTING:
    case CMD_FEEDBACK:
    case CMD_CHECK_UPDATE:
    case CMD_RESERVED:
    case CMD_ABOUT:
      // The menu's command ids double as window messages, so the message number itself is the
      // command.
      OnMenuCommand(uMsg);
      return 0;
    case CMD_TRAY_OPEN:
    case CMD_TRAY_SETTING:
    case CMD_TRAY_EXIT:
      DealTrayMenuMsg(uMsg);
      return 0;
    case WM_MAIN_TRAY:
      OnTrayNotify(lParam);
      return 0;
    case WM_MAIN_REGISTER:
      CMainWndCore::Instance().OpenUrl(WebUrl(L"/lg_registp.action").c_str(), true);
      return 0;
    case WM_MAIN_PAYMENT:
      OpenUrlInBrowser(BuildPaymentUrl().c_str(), true);
      return 0;
    case WM_MAIN_RESERVED:
      return 0;
    case WM_MAIN_HISTORY:
    case WM_MAIN_VIEWHISTORY:
      // wParam chooses the action: 0 opens page 1 of the personal centre, 1 enters the room whose
      // id is in lParam.
      if (wParam == 0) {
        if (m_inRoom) ShowHall(true, true);
        if (DuiLib::CControlUI* c = C(L"person_opt"))
          m_pm.SendNotify(c, DUI_MSGTYPE_CLICK, 4, 1, true);
      } else if (wParam == 1) {
        EnterRoom(static_cast<int64_t>(lParam), L"");
      }
      ::OutputDebugStringW(L"OnOpenViewHistory\n");
      return 0;
    case WM_MAIN_REMIND:
      // Here the values are shifted: 1 opens page 0 of the personal centre after leaving any room,
      // and 2 enters the room in lParam.
      if (wParam == 1) {
        if (m_inRoom) {
          ResetTitleToHall();
          ExitRoom();
          if (DuiLib::CControlUI* area = C(L"hMainArea")) area->SetVisible(true);
        }
        if (DuiLib::CControlUI* c = C(L"person_opt"))
          m_pm.SendNotify(c, DUI_MSGTYPE_CLICK, 3, 0, true);
      } else if (wParam == 2) {
        EnterRoom(static_cast<int64_t>(lParam), L"");
      }
      return 0;
    case WM_MAIN_SHOW_LOGIN:
      OpenLoginWindow();
      return 0;
    default:
      break;
  }
  handled = FALSE;
  return 0;
}

// -------------------------------------------------------- notifications

bool CMainWindow::OnTabClick(DuiLib::TNotifyUI& msg) {
  const DuiLib::CDuiString name = msg.pSender->GetName();
  const bool tab = name == L"hall_opt" || name == L"person_opt" || name == L"market_opt" ||
                   name == L"activity_opt" || name == L"rank_opt" || name == L"market_btn";
  // False passes the click on to the next handler in Notify; true ends its handling, even when the
  // network error box was all that happened.
  if (!tab) return false;
  // The hall is exempt so that the user can get back to it while the network is lost.
  if (name != L"hall_opt" && CMainWndCore::Instance().IsNetworkLost()) {
    NetworkErrorBox();
    return true;
  }
  if (name == L"hall_opt") {
    // Nothing happens when the hall is already the current page, not even a refresh; quit_btn
    // refreshes it itself for that reason.
    if (m_currentPage != 0) {
      HidePage(m_currentPage);
      if (m_hall) {
        m_hall->Refresh();
        m_hall->SetVisible(true);
      }
      m_currentPage = 0;
    }
  } else if (name == L"person_opt") {
    if (m_loggedIn) {
      if (!m_navigation) {
        std::unique_ptr<CAcountNavigatePage> page(new CAcountNavigatePage);
        if (page->Create(m_hWnd, L"AcounNavigatePageWnd", 0x56000000, 0, ChildPageRect())) {
          PlaceChildPage(page->GetHWND());
          ::ShowWindow(page->GetHWND(), SW_HIDE);
          m_navigation = std::move(page);
        }
      }
      const int index = static_cast<int>(msg.lParam);
      if (m_currentPage == 1) {
        if (m_navigation && m_navigation->CurrentIndex() != 1) ShowPersonalCentre(true, index);
      } else {
        if (auto* option = static_cast<DuiLib::COptionUI*>(msg.pSender->GetInterface(L"Option"))) {
          // A click that arrives as a bare notification, as from ActOnLoginReason, has not
          // selected the tab, so it is done here.
          option->Selected(true, false);
        }
        HidePage(m_currentPage);
        ShowPersonalCentre(true, index);
        m_currentPage = 1;
      }
    } else {
      // A sender may name its own reason in wParam, such as 4 for the history; a plain click
      // carries 0 and becomes 3. ActOnLoginReason uses it after the login.
      m_loginReason = msg.wParam ? static_cast<int>(msg.wParam) : 3;
      OpenLoginWindow();
    }
  } else if (name == L"market_opt") {
    if (m_currentPage != 2) {
      // Must come before m_currentPage changes, since that value tells which page to hide.
      HidePage(m_currentPage);
      if (m_mall) m_mall->SetVisible(true);
      m_currentPage = 2;
    }
  } else if (name == L"activity_opt") {
    if (m_currentPage != 3) {
      if (IOrboReqMethod* method = CMainWndCore::Instance().ReqMethod()) {
        ReqTaskContext context = MakeReqTaskContext("get_recommend_activity");
        method->RecommendActivity(8, &context);
      }
      HidePage(m_currentPage);
      ShowActivitiesPage(true);
      m_currentPage = 3;
    }
  } else if (name == L"rank_opt") {
    if (m_currentPage != 4) {
      HidePage(m_currentPage);
      if (m_rank) {
        m_rank->Refresh();
        m_rank->SetVisible(true);
      }
      m_currentPage = 4;
    }
  } else if (name == L"market_btn") {
    if (m_loggedIn) {
      CMainWndCore::Instance().OpenUrl(WebUrl(L"/mall/mall_home.action").c_str(), true);
    } else {
      m_loginReason = msg.wParam ? static_cast<int>(msg.wParam) : 7;
      OpenLoginWindow();
    }
  }
  if (name == L"hall_opt" || name == L"market_opt" || name == L"activity_opt" ||
      name == L"rank_opt") {
    // Choosing one of these pages drops an action still waiting for a login. person_opt and
    // market_btn are left out because they have just stored a reason.
    m_loginReason = 0;
  }
  return true;
}

bool CMainWindow::OnTitleButtonClick(DuiLib::TNotifyUI& msg) {
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"backtohall_btn") {
    ShowHall(false, true);
  } else if (name == L"backcurroom_btn") {
    BackToRoom();
  } else if (name == L"min_btn") {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == L"max_btn") {
    SendMessage(WM_SYSCOMMAND, ::IsZoomed(m_hWnd) ? SC_RESTORE : SC_MAXIMIZE, 0);
  } else if (name == L"quit_btn") {
    // ShowHall below ends in a click on the hall tab, which does nothing when the hall is already
    // current, so the refresh is done here.
    if (m_currentPage == 0 && m_hall) {
      m_hall->Refresh();
      m_hall->SetVisible(true);
    }
    ShowHall(true, true);
  } else if (name == L"close_btn") {
    if (GetTipsWhenClose()) {
      CCloseTipsWnd tips;
      if (!tips.Create(m_hWnd, L"", 0x90880000, WS_EX_TOPMOST | WS_EX_TOOLWINDOW)) return true;
      const UINT result = tips.ShowModal();
      if (::IsWindow(tips.GetHWND())) ::DestroyWindow(tips.GetHWND());
      // Any other result leaves the window open and both settings unchanged.
      if (result == 1) {
        // Saved before CloseOrHide, which reads this setting to decide between hiding and closing.
        SetHideWhenClose(tips.HideChoice());
        SetTipsWhenClose(!tips.RememberChoice());
        CloseOrHide();
      }
    } else {
      CloseOrHide();
    }
  } else if (name == L"menu_btn") {
    const RECT rc = msg.pSender->GetPos();
    POINT pt{rc.left, rc.bottom};
    ::ClientToScreen(m_hWnd, &pt);
    m_menu.ShowSystemMenu(&m_menu, m_hWnd, pt.x, pt.y);
  } else if (name == L"history_btn") {
    ShowHistoryDropDown();
  } else {
    return false;
  }
  return true;
}

bool CMainWindow::OnAccountButtonClick(DuiLib::TNotifyUI& msg) {
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name != L"logout_btn" && name != L"facefront_ctrl" && name != L"login_btn" &&
      name != L"register_btn") {
    return false;
  }
  // Placed after the name test, so a click meant for another handler does not bring up the error
  // box here.
  if (CMainWndCore::Instance().IsNetworkLost()) {
    NetworkErrorBox();
    return true;
  }
  if (name == L"logout_btn")
    Logout();
  else if (name == L"facefront_ctrl")
    OpenSettingDialog(0);
  else if (name == L"login_btn")
    OpenLoginWindow();
  else
    PostMessage(WM_MAIN_REGISTER);
  return true;
}

bool CMainWindow::OnServiceButtonClick(DuiLib::TNotifyUI& msg) {
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"recharge_btn") {
    if (m_loggedIn)
      PostMessage(WM_MAIN_PAYMENT);
    else
      OpenLoginWindow();
  } else if (name == L"phone_btn") {
    CMainWndCore::Instance().OpenUrl(WebUrl(L"/mm").c_str(), true);
  } else if (name == L"anchormake_btn") {
    if (m_loggedIn) {
      CAnchorHelpWnd help;
      if (help.Create(m_hWnd, L"", 0x90880000, WS_EX_TOOLWINDOW)) {
        help.CenterWindow();
        help.ShowModal();
        if (::IsWindow(help.GetHWND())) ::DestroyWindow(help.GetHWND());
      }
    } else {
      OpenLoginWindow();
    }
  } else if (name == L"anchor_btn") {
    // The host's own room comes from the user record, so without one the click does nothing.
    if (m_user) EnterRoom(m_user->roomId, L"");
  } else {
    return false;
  }
  return true;
}

void CMainWindow::Notify(DuiLib::TNotifyUI& msg) {
  const bool click = msg.sType == DUI_MSGTYPE_CLICK && msg.pSender;
  // The first handler that returns true ends the chain. The two buttons not covered by any of them
  // are dealt with further down.
  if (click && (OnTabClick(msg) || OnTitleButtonClick(msg) || OnAccountButtonClick(msg) ||
                OnServiceButtonClick(msg))) {
    return;
  }
  if (msg.sType == kShowNotice) {
    ShowNoticeDialog(reinterpret_cast<const wchar_t*>(msg.wParam));
    return;
  }
  if (msg.sType == kOpenSetting) {
    OpenSettingDialog(static_cast<int>(msg.wParam));
    return;
  }
  if (msg.sType == kEnterRoom) {
    EnterRoom(static_cast<int64_t>(msg.wParam), reinterpret_cast<const wchar_t*>(msg.lParam));
    return;
  }
  // Comes after the custom types because SetAvatar sends its request with a null sender; testing
  // earlier would drop it.
  if (!msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (click && name == L"btnShareLive") {
    CopyShareLink();
  } else if (msg.sType == DUI_MSGTYPE_TIMER && name == L"hCopyLinkSuccTip" &&
             msg.wParam == kCopyTipTimer) {
    // The timer would go on firing, so it is stopped on its first tick, when the tip is hidden.
    m_pm.KillTimer(msg.pSender, kCopyTipTimer);
    msg.pSender->SetVisible(false);
  } else if (click && name == L"btnDownPhoneApp") {
    CMainWndCore::Instance().OpenUrl(WebUrl(L"/mm").c_str(), true);
  }
}

}  // namespace mainframe
