/*
 * Shows the web host's login page in an embedded browser and turns its answer into a token login.
 * The browser handler serves the page's script calls and, when a document finishes, passes a
 * reported success to the window as JSON or, failing that, as the address. Both paths take out the
 * token and meet in LoginWithToken, which the automatic login at start uses as well. The network's
 * two events then close the dialog or show the error panel.
 */
#include "windows/LoginWindow.h"

#include <cstring>

#include <json/json.h>

#include "util/JsonRead.h"

#include "core/BridgeArgs.h"
#include "INetwork.h"
#include "core/MainFrameLog.h"
#include "windows/MainWindow.h"
#include "core/MainWndCore.h"
#include "stores/Settings.h"
#include "stores/WebAddress.h"
#include "util/StringEncoding.h"

#define LOGIN_LOG(level) MF_LOG(level, "LoginWindow")

namespace mainframe {

namespace {

// Script calls come in two steps: GetIDsOfNames finds the id by name in this table, and Invoke
// acts on the id. A new page function therefore needs an entry here and a case there.
const web::DispatchName kLoginNames[] = {
    {L"LoginError", DISPID_LOGIN_ERROR},     {L"Register", DISPID_REGISTER},
    {L"FindPassword", DISPID_FIND_PASSWORD}, {L"AutoLogin", DISPID_AUTO_LOGIN},
    {L"TouristLogin", DISPID_TOURIST_LOGIN}, {L"qqLogin", DISPID_QQ_LOGIN},
    {L"ResizeWnd", DISPID_RESIZE_WND},
};

// The box is looked for first, since a page without it may also lack the jQuery "$" and would
// raise a script error.
std::wstring PersistentCookieScript(bool on) {
  const std::wstring pad(38, L' ');
  return std::wstring(L"if ( document.getElementById(\"persistentcookie\") ) {") + pad +
         L"$(\"#persistentcookie\").prop(\"checked\"," + (on ? L"true" : L"false") + L")" + pad +
         L"}";
}

}  // namespace

// ----------------------------------------------------------- the handler

HRESULT CLoginWebBrowserEventHander::GetHostInfo(DOCHOSTUIINFO* info) {
  if (info) info->dwFlags |= DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO;
  return S_OK;
}

HRESULT CLoginWebBrowserEventHander::GetExternal(IDispatch** dispatch) {
  if (!dispatch) return E_POINTER;
  *dispatch = this;
  return S_OK;
}

void CLoginWebBrowserEventHander::DocumentComplete(DuiLib::CWebBrowserUI* browser,
                                                   const wchar_t* url) {
  if (!m_window || !browser) return;
  browser->ExecScript(PersistentCookieScript(GetAutoLogin()).c_str(), L"javascript");
  m_window->HidePanel(L"L_Loading");
  const std::wstring address = url ? url : L"";
  // Only the web host's own page can report a login.
  if (address.find(L"&msg=login_success&") == std::wstring::npos || !IsWebHostUrl(address)) return;
  DuiLib::CDuiString html;
  browser->GetOuterHTML(&html);
  const std::wstring text = html.str();
  // The JSON is cut from the first "{" to the last "}", which drops the surrounding tags and keeps
  // nested objects whole. Without such a pair the address is used.
  const size_t open = text.find(L'{');
  const size_t close = text.rfind(L'}');
  if (open != std::wstring::npos && close != std::wstring::npos && close > open) {
    m_window->OnLoginJson(text.substr(open, close - open + 1));
  } else {
    m_window->OnLoginUrl(address);
  }
}

HRESULT CLoginWebBrowserEventHander::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                                   DISPID* ids) {
  if (!names || !ids || count < 1 || !names[0]) return E_INVALIDARG;
  return web::FindDispatchId(kLoginNames, names[0], &ids[0]) ? S_OK : E_NOTIMPL;
}

HRESULT CLoginWebBrowserEventHander::Invoke(DISPID id, REFIID iid, LCID, WORD, DISPPARAMS* params,
                                            VARIANT*, EXCEPINFO*, UINT*) {
  if (!IsEqualIID(iid, IID_NULL)) return E_INVALIDARG;
  // Where a case needs the window and has none, it does nothing and still answers S_OK, so the
  // page's script goes on.
  switch (id) {
    case DISPID_LOGIN_ERROR: {
      const int code = ArgInt(params, 0);
      if (m_window && (code == 4 || code == 6 || code == 7)) {
        m_window->HidePanel(L"L_Login");
        m_window->HidePanel(L"L_Logining");
        m_window->ShowPanel(L"L_Error");
      }
      return S_OK;
    }
    case DISPID_REGISTER:
      if (m_window) CMainWndCore::Instance().OpenUrl(WebUrl(L"/lg_registp.action").c_str(), true);
      return S_OK;
    case DISPID_AUTO_LOGIN:
      if (m_window) {
        const bool on = ArgInt(params, 0) != 0;
        // Switching on stores no token yet; LoginWithToken does that at the next login.
        SetAutoLogin(on);
        // Switching automatic login off also forgets the stored token.
        if (!on) ClearLoginToken();
      }
      return S_OK;
    case DISPID_TOURIST_LOGIN:
      // Posted because the call comes from script in the browser, which must return before the
      // window is destroyed.
      if (m_window) ::PostMessageW(m_window->GetHWND(), WM_CLOSE, 0, 0);
      return S_OK;
    case DISPID_QQ_LOGIN:
      if (m_window) m_window->ShowCentered(700, 440);
      return S_OK;
    case DISPID_RESIZE_WND: {
      const int mode = ArgInt(params, 0);
      if (m_window && mode == 0) m_window->ShowCentered(445, 322);
      if (m_window && mode == 1) m_window->ShowCentered(445, 379);
      return S_OK;
    }
    case DISPID_FIND_PASSWORD:
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// ------------------------------------------------------------ the window

CLoginWindow::CLoginWindow() : m_network(CMainWndCore::Instance().Network()) {
  if (m_network) {
    LOGIN_LOG(7) << "CLoginWindow::CLoginWindow"
                 << " | m_pNetwork initialize notify message.";
    // The destructor must remove the same pairs, or the network would call into a destroyed
    // object.
    m_network->OnNotifyNetworkLoginSucceed += std::make_pair(this, &CLoginWindow::OnLoginSucceed);
    m_network->OnNotifyNetworkLoginFailed += std::make_pair(this, &CLoginWindow::OnLoginFailed);
  } else {
    LOGIN_LOG(3) << "CLoginWindow::CLoginWindow"
                 << " | m_pNetwork is NULL";
  }
}

CLoginWindow::~CLoginWindow() {
  if (m_network) {
    LOGIN_LOG(7) << "CLoginWindow::~CLoginWindow"
                 << " | m_pNetwork uninitialize notify message.";
    m_network->OnNotifyNetworkLoginSucceed -= std::make_pair(this, &CLoginWindow::OnLoginSucceed);
    m_network->OnNotifyNetworkLoginFailed -= std::make_pair(this, &CLoginWindow::OnLoginFailed);
  } else {
    LOGIN_LOG(3) << "CLoginWindow::~CLoginWindow"
                 << " | m_pNetwork is NULL";
  }
  if (m_handler) {
    m_handler->Detach();
    // The control may already be gone with its window, so this is asked before it is touched; the
    // handler is taken off the browser before it is deleted.
    if (m_browser && m_PaintManager.IsAlive(m_browser))
      m_browser->SetWebBrowserEventHandler(nullptr);
    delete m_handler;
  }
}

void CLoginWindow::InitWindow() {
  m_browser = static_cast<DuiLib::CWebBrowserUI*>(m_PaintManager.FindControl(L"L_LoginWebBrowser"));
  // static_cast checks nothing, so the control has to prove its kind here. With m_browser null the
  // dialog has no page, and later code tests for that.
  if (!m_browser || !m_browser->GetInterface(L"WebBrowser")) {
    m_browser = nullptr;
    return;
  }
  m_handler = new CLoginWebBrowserEventHander(this, m_browser);
  m_browser->SetHomePage(WebUrl(L"/c/ic_showClientLogin.action?run=logout").c_str());
  // Set before GoHome so that the first page already reaches it.
  m_browser->SetWebBrowserEventHandler(m_handler);
  m_browser->SetTag(reinterpret_cast<UINT_PTR>(m_handler));
  m_browser->GoHome();
}

void CLoginWindow::SetPanel(const wchar_t* name, bool visible) {
  if (DuiLib::CControlUI* c = m_PaintManager.FindControl(name)) c->SetVisible(visible);
}

// True means that there was a token to pass on; the outcome of the login comes through
// OnLoginSucceed or OnLoginFailed.
bool CLoginWindow::LoginWithTokenText(const std::string& token) {
  if (token.empty()) return false;
  m_token = token;
  LoginWithToken();
  return true;
}

// Expects m_token to be set. The redirect, the cookie and the stored copy follow without a look at
// the request's result, and also when there is no network object.
void CLoginWindow::LoginWithToken() {
  if (m_network) {
    const std::string channel =
        Util::StringEncoding::unicodeToUtf8(CMainWndCore::Instance().GetChannelId());
    m_network->LoginByToken(m_token.c_str(), channel.c_str(), nullptr);
  }
  BuildLoginRedirect(m_token);
  // The hall page's cookie follows every token login, not just the first.
  if (CMainWindow* main = CMainWndCore::Instance().MainWindow()) main->SetHallCookieText(m_token);
  if (GetAutoLogin()) SaveLoginToken(m_token);
}

void CLoginWindow::AutoLoginAtStart() {
  if (!GetAutoLogin()) return;
  const std::string token = LoadLoginToken();
  if (token.empty()) return;
  m_token = token;
  LoginWithToken();
}

void CLoginWindow::OnLoginJson(const std::wstring& text) {
  HidePanel(L"L_Login");
  ShowPanel(L"L_Logining");
  Json::Value root;
  const std::string bytes = Util::StringEncoding::unicodeToUtf8(text);
  if (Util::JsonRead::Parse(bytes, root, Util::JsonRead::Options()) != Util::JsonRead::JR_OK ||
      !root.isObject()) {
    ShowLoginError(true);
    return;
  }
  const Json::Value& code = root["code"];
  if (!code.isNull() && !code.isString()) {
    ShowLoginError(true);
    return;
  }
  const std::string codeText = code.isString() ? code.asString() : std::string();
  // Compared as text: "000000" is equal and passes, "000001" is greater and fails. A missing code
  // gives an empty text, which is smaller and passes too.
  if (codeText.compare("000000") > 0) {
    ShowLoginError(true);
    return;
  }
  const Json::Value& obj = root["obj"];
  // obj is tested first because JsonCpp lets only an object or null be indexed by name. The
  // conditional makes a copy, which the reference keeps alive to the end of the function.
  const Json::Value& ppinf = obj.isObject() ? obj["ppinf"] : Json::Value();
  // A success that carries no token cannot log in: say so rather than wait.
  if (!ppinf.isString() ||
      !LoginWithTokenText(Util::StringEncoding::utf8ToMbcs(ppinf.asString()))) {
    ShowLoginError(true);
  }
}

void CLoginWindow::OnLoginUrl(const std::wstring& address) {
  HidePanel(L"L_Login");
  ShowPanel(L"L_Logining");
  const std::string text = Util::StringEncoding::unicodeToMbcs(address);
  const size_t at = text.find("ppinf=");
  std::string token;
  if (at != std::string::npos) {
    // 6 is the length of "ppinf=". In "a=1&ppinf=xyz&b=2" the token is "xyz"; as the last
    // parameter it runs to the end of the text.
    const size_t start = at + 6;
    const size_t end = text.find('&', start);
    token = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  if (!LoginWithTokenText(token)) ShowLoginError(true);
}

void CLoginWindow::ShowLoginError(bool recenter) {
  HidePanel(L"L_Login");
  HidePanel(L"L_Logining");
  ShowPanel(L"L_Error");
  // Reloads the login page behind the error panel, so that E_OKBtn leads back to a new form.
  if (m_browser) m_browser->GoHome();
  if (recenter) ShowCentered(445, 322);
}

void CLoginWindow::ShowCentered(int width, int height) {
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  RECT area{};
  if (owner) ::GetWindowRect(owner, &area);
  const int x = area.left + ((area.right - area.left) - width) / 2;
  const int y = area.top + ((area.bottom - area.top) - height) / 2;
  ::SetWindowPos(m_hWnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_SHOWWINDOW);
  if (owner) ::EnableWindow(owner, FALSE);
}

int CLoginWindow::OnLoginSucceed(void*) {
  // The subscription starts in the constructor, so an event can come while there is no window
  // handle.
  if (m_hWnd) PostMessage(WM_CLOSE);
  return 0;
}

int CLoginWindow::OnLoginFailed(void*, std::string) {
  if (m_hWnd) ShowLoginError(false);
  return 0;
}

void CLoginWindow::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"Load_CloseBtn" || name == L"L_CloseBtn" || name == L"E_CloseBtn" ||
      name == L"Login_CloseBtn") {
    PostMessage(WM_CLOSE);
  } else if (name == L"E_OKBtn") {
    ShowPanel(L"L_Login");
    HidePanel(L"L_Logining");
    HidePanel(L"L_Error");
  }
}

LRESULT CLoginWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Alt counts as held by the key state or, for WM_SYSKEYDOWN, by bit 29 of lParam, the message's
  // own context flag.
  if (uMsg >= WM_KEYFIRST && uMsg <= 0x109 && wParam == VK_F4 &&
      (::GetKeyState(VK_MENU) < 0 || (uMsg == WM_SYSKEYDOWN && (lParam & (1 << 29))))) {
    PostMessage(WM_CLOSE);
    return 0;
  }
  if (uMsg == WM_LBUTTONDOWN) {
    const wchar_t* names[] = {L"L_CloseBtn", L"E_OKBtn", L"E_CloseBtn", L"Login_CloseBtn"};
    // If the browser or one of these buttons is missing, the press goes on to the base class and
    // starts no drag.
    bool all = m_browser != nullptr;
    for (const wchar_t* n : names) all = all && m_PaintManager.FindControl(n);
    if (all) {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      bool inside = false;
      for (const wchar_t* n : {L"L_CloseBtn", L"L_LoginWebBrowser", L"E_OKBtn", L"E_CloseBtn",
                               L"Login_CloseBtn", L"Load_CloseBtn"}) {
        DuiLib::CControlUI* c = m_PaintManager.FindControl(n);
        if (c && c->IsVisible() && pt.x >= c->GetPos().left && pt.x < c->GetPos().right &&
            pt.y >= c->GetPos().top && pt.y < c->GetPos().bottom)
          inside = true;
      }
      if (!inside) {
        // A press outside the visible controls is passed on as one on the caption, which lets the
        // window be dragged by its background.
        PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, lParam);
        return 0;
      }
    }
  }
  return CShadowWndBase::HandleMessage(uMsg, wParam, lParam);
}

void ShowLoginWindowModal(HWND owner) {
  // FindWindowW looks through the top-level windows of the whole desktop by class and title, so
  // this title must match the one given to Create for a second dialog to be held back.
  if (!::IsWindow(owner) || ::FindWindowW(L"LoginWindow", L"登录")) return;
  CLoginWindow window;
  if (!window.Create(owner, L"登录", 0x96C80000, 0)) return;
  window.CenterWindow();
  window.ShowModal();
  // The window must be gone before the local object is destroyed at the end of the function, since
  // its messages go to that object.
  if (::IsWindow(window.GetHWND())) ::DestroyWindow(window.GetHWND());
}

}  // namespace mainframe
