// The room's chat page and its bridge: the room window is the page's
// `window.external`, feeds it every raw chat message through
// "InsertChatInfo" once it has loaded, and turns what the page calls into
// posted window messages, so page script never runs room code re-entrantly.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "UI/Chat/ChatRoomWnd.h"
#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "util/Log.h"
#include "util/JsonRead.h"
#include "util/StringEncoding.h"
#include "WebHost.h"
#include "web/PageHost.h"

using namespace DuiLib;

namespace {

CLiveRoomCore& Core() { return CLiveRoomCore::Instance(); }

const wchar_t kChatPagePath[] = L"/act/show/cooperate/clientChat.html";

const web::DispatchName kMembers[] = {{L"inserUserInfo", DISPID_WEB_INSERUSERINFO},
                                      {L"clickUserName", DISPID_WEB_CLICKUSERNAME},
                                      {L"enablePrivateChat", DISPID_WEB_ENABLEPRIVATECHAT}};

// Decimal digits up to the first other character; 0 when there are none.
int64_t LeadingNumber(const std::string& text) {
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

bool PostText(HWND hwnd, UINT msg, const std::string& text) {
  auto* copy = new std::string(text);
  return win32::PostMessageWithPayload(hwnd, msg, reinterpret_cast<WPARAM>(copy), 0,
                                       [copy] { delete copy; }) != FALSE;
}

}  // namespace

// Only web addresses go to the system browser: a page's new window may name
// a file, a program or another scheme. The same rule as every other opener.
bool IsWebAddress(const std::wstring& url) { return web::IsBrowserAddress(url); }

void CLiveRoomWnd::InitChatWeb() {
  m_pChatWeb = dynamic_cast<CWebBrowserUI*>(m_PaintManager.FindControl(L"chat_web"));
  if (!m_pChatWeb) return;
  // The handler first: the home page loads as soon as navigation is on.
  m_pChatWeb->SetWebBrowserEventHandler(this);
  m_pChatWeb->SetHomePage((GetWebHost() + kChatPagePath).c_str());
  m_pChatWeb->SetAutoNavigation(true);
}

// --- host overrides ------------------------------------------------------------

void CLiveRoomWnd::NewWindow3(CWebBrowserUI*, const wchar_t* url, bool* cancel) {
  if (cancel) *cancel = true;
  if (url && *url) PostText(GetHWND(), WM_WEB_NEWWINDOW, Util::StringEncoding::unicodeToMbcs(url));
}

void CLiveRoomWnd::DocumentComplete(CWebBrowserUI*, const wchar_t*) { m_chatPageLoaded = true; }

HRESULT CLiveRoomWnd::ShowContextMenu(DWORD, POINT) { return S_OK; }

HRESULT CLiveRoomWnd::GetHostInfo(DOCHOSTUIINFO* info) {
  if (info) info->dwFlags |= DOCHOSTUIFLAG_NO3DBORDER;
  return S_OK;
}

HRESULT CLiveRoomWnd::TranslateAccelerator(const MSG* msg) {
  // F5 would reload the chat page and lose its lines.
  if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_F5) return S_OK;
  return S_FALSE;
}

HRESULT CLiveRoomWnd::GetExternal(IDispatch** dispatch) {
  if (!dispatch) return E_POINTER;
  *dispatch = static_cast<IDispatch*>(this);
  return S_OK;
}

// --- window.external -----------------------------------------------------------

HRESULT STDMETHODCALLTYPE CLiveRoomWnd::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                                      DISPID* ids) {
  if (!names || count == 0 || !ids || !names[0]) return E_NOTIMPL;
  return web::FindDispatchId(kMembers, names[0], &ids[0]) ? S_OK : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CLiveRoomWnd::Invoke(DISPID id, REFIID iid, LCID, WORD,
                                               DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  if (!IsEqualIID(iid, IID_NULL)) return E_INVALIDARG;
  const VARIANT* arg = web::Argument(params, 0);
  switch (id) {
    case DISPID_WEB_INSERUSERINFO:
    case DISPID_WEB_CLICKUSERNAME: {
      // Arguments of another type are ignored.
      if (!arg || arg->vt != VT_BSTR) return S_OK;
      const std::string text =
          Util::StringEncoding::unicodeToMbcs(arg->bstrVal ? arg->bstrVal : L"");
      if (id == DISPID_WEB_CLICKUSERNAME) {
        LR_LOG(7) << " | 聊天右键菜单 用户MasterID:" << LeadingNumber(text);
      }
      PostText(GetHWND(),
               id == DISPID_WEB_INSERUSERINFO ? WM_WEB_INSERUSERINFO : WM_WEB_CLICKUSERNAME, text);
      return S_OK;
    }
    case DISPID_WEB_ENABLEPRIVATECHAT: {
      if (!arg || arg->vt != VT_I4) return S_OK;
      auto* value = new int(static_cast<int>(arg->lVal));
      win32::PostMessageWithPayload(GetHWND(), WM_WEB_ENABLEPRIVATECHAT,
                                    reinterpret_cast<WPARAM>(value), 0, [value] { delete value; });
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void CLiveRoomWnd::FreeWebCopy(UINT msg, WPARAM wParam) {
  if (msg == WM_WEB_ENABLEPRIVATECHAT)
    delete reinterpret_cast<int*>(wParam);
  else
    delete reinterpret_cast<std::string*>(wParam);
}

bool CLiveRoomWnd::OnWebMessage(UINT uMsg, WPARAM wParam, LPARAM) {
  if (uMsg < WM_WEB_INSERUSERINFO || uMsg > WM_WEB_NEWWINDOW) return false;
  // The copy is freed whatever the outcome, also when a menu's loop leaves
  // the room meanwhile.
  struct Free {
    UINT m;
    WPARAM w;
    ~Free() { CLiveRoomWnd::FreeWebCopy(m, w); }
  } free{uMsg, wParam};
  if (!wParam) return true;
  switch (uMsg) {
    case WM_WEB_INSERUSERINFO: {
      ChatRoomUserInfo user;
      if (ParseChatUserInfo(*reinterpret_cast<const std::string*>(wParam), user) && m_pUserList)
        m_pUserList->AddUserStoreOnly(user);
      break;
    }
    case WM_WEB_CLICKUSERNAME: {
      m_lastClickedUser = LeadingNumber(*reinterpret_cast<const std::string*>(wParam));
      POINT pt{0, 0};
      ::GetCursorPos(&pt);
      if (m_pUserList) m_pUserList->OpenUserMenu(GetHWND(), m_lastClickedUser, pt);
      break;
    }
    case WM_WEB_ENABLEPRIVATECHAT: {
      const int value = *reinterpret_cast<const int*>(wParam);
      if (value == 0 || value == 1) SetTogglePrivate(value);
      break;
    }
    case WM_WEB_NEWWINDOW: {
      const std::wstring url =
          Util::StringEncoding::mbcsToUnicode(*reinterpret_cast<const std::string*>(wParam));
      if (!IsWebAddress(url)) {
        LR_LOG(3) << " | chat page window refused";
        break;
      }
      if (IOrboMainFrame* mf = Core().MainFrame()) mf->OpenUrl(url.c_str(), true);
      break;
    }
    default:
      break;
  }
  return true;
}

// --- the user description the page hands over ------------------------------------

bool CLiveRoomWnd::ParseChatUserInfo(const std::string& ansiJson, ChatRoomUserInfo& user) {
  Json::Value root;
  Util::JsonRead::Options options;
  options.allowComments = true;
  if (Util::JsonRead::Parse(ansiJson, root, options) != Util::JsonRead::JR_OK || !root.isObject()) {
    LR_LOG(7) << " | xxx ParseChatUserInfo error";
    return false;
  }
  // Each key is read only when it has its type; others leave the field.
  auto text = [&](const char* key, std::string* out) {
    const Json::Value& v = root[key];
    if (!v.isString()) return false;
    *out = v.asString();
    return true;
  };
  auto integer = [&](const char* key, int* out) {
    const Json::Value& v = root[key];
    if (v.isInt()) *out = v.asInt();
  };
  std::string s;
  if (text("userName", &s)) user.masterNick = Util::StringEncoding::mbcsToUnicode(s);
  if (text("masterNo", &s)) user.masterNo = LeadingNumber(s);
  if (text("userId", &s)) user.userId = user.masterId = LeadingNumber(s);
  if (text("ip", &s)) user.ip = s;
  if (text("agent", &s)) user.agent = static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
  if (text("roomRole", &s)) {
    user.roomRole1 = s.find('1') != std::string::npos;
    user.roomRole2 = s.find('2') != std::string::npos;
    user.roomRole3 = s.find('3') != std::string::npos;
    user.roomRole4 = s.find('4') != std::string::npos;
    user.roomRole5 = s.find('5') != std::string::npos;
  }
  integer("hidden", &user.hidden);
  integer("privateChat", &user.privateChat);
  integer("vipType", &user.vipType);
  integer("userType", &user.userType);
  return true;
}

bool CLiveRoomWnd::SetTogglePrivate(int flag) {
  IOrboReqMethod* method = nullptr;
  std::string sid;
  if (!Core().TakeMethodAndSid("", method, sid)) return false;
  ReqTaskContext ctx = MakeReqTaskContext("set_toggle_private");
  method->SetTogglePrivate(sid.c_str(), flag, &ctx);
  return true;
}

// --- the feed --------------------------------------------------------------------

// The page marks the viewer's own lines by this id (0: not logged in).
int64_t CLiveRoomWnd::PageOwnId() const {
  if (IOrboMainFrame* mf = Core().MainFrame())
    if (mf->IsLoggedIn())
      if (const RespMyInfo* me = mf->GetUserInfo()) return me->masterId;
  return 0;
}

void CLiveRoomWnd::FeedChatPage(const RawMsgInfo& raw) {
  // Lines that arrive before the page has loaded are dropped.
  if (!m_pChatWeb || !m_chatPageLoaded) return;
  const int64_t self = PageOwnId();
  std::vector<CChatPageFeed::Call> calls;
  m_pageFeed.Take(raw.msgtype, raw.action, raw.text, self, GetTickCount64(), &calls);
  CallChatPage(calls, self);
}

void CLiveRoomWnd::OnChatPageFeedTimer() {
  KillTimer(GetHWND(), TIMER_CHAT_PAGE_FEED);
  if (!m_pChatWeb || !m_chatPageLoaded) return m_pageFeed.Clear();
  std::vector<CChatPageFeed::Call> calls;
  m_pageFeed.Flush(GetTickCount64(), &calls);
  CallChatPage(calls, PageOwnId());
}

// Hands the page its due calls, and wakes the window when held entry lines
// are due.
void CLiveRoomWnd::CallChatPage(const std::vector<CChatPageFeed::Call>& calls, int64_t self) {
  const std::wstring own = std::to_wstring(self);
  for (const CChatPageFeed::Call& c : calls)
    m_pChatWeb->CallJScript(L"InsertChatInfo", std::to_wstring(c.msgtype).c_str(),
                            std::to_wstring(c.action).c_str(), own.c_str(),
                            Util::StringEncoding::utf8ToUnicode(c.body).c_str());
  const int64_t due = m_pageFeed.DueIn(GetTickCount64());
  if (due >= 0)
    SetTimer(GetHWND(), TIMER_CHAT_PAGE_FEED, static_cast<UINT>(std::max<int64_t>(due, 1)),
             nullptr);
}

bool CLiveRoomWnd::AddChatTarget(const std::wstring& nickName, int64_t userId) {
  return m_pChatRoomWnd && m_pChatRoomWnd->AddChatTarget(nickName, userId);
}

bool CLiveRoomWnd::OnRightSize(void* param) {
  // The chat window moves with this layout pass, not a message later.
  if (m_pChatRoomWnd && ::IsWindow(m_pChatRoomWnd->GetHWND()))
    ::SendMessageW(m_pChatRoomWnd->GetHWND(), WM_SIZE, 0, 0);
  if (m_pChatWeb && m_enLiveRoomState != en_Exit) m_pChatWeb->SetVisible(true);
  // Only a real change re-places the effects: that gives the keyboard to
  // the room, and every layout pass reports the size.
  auto* c = static_cast<CControlUI*>(param);
  if (m_pPresentShow && c && PlaceChanged(&m_rightAt, c->GetPos()))
    m_pPresentShow->RepositionGiftWindows();
  return true;
}
