/*
 * Runs the account area: a row of eight options above child windows, one of which is meant to be
 * on show at a time. Seven options have a page, either a native window or an embedded browser,
 * while the eighth opens an address through CMainWndCore. A click or a call to SelectPage leads to
 * OptionClick, which moves the selection, hides the other pages, shows the chosen one and reloads
 * it where needed. The browser pages share CAcountWebPage and pass it a Kind record; their home
 * addresses carry the current token. Until InitWindow has made the pages and found the options,
 * the other methods have nothing to act on.
 */
#include "pages/AcountNavigatePage.h"

#include <cstdlib>
#include <cwchar>

#include "pages/AttentionPage.h"
#include "core/BridgeArgs.h"
#include "INetwork.h"
#include "core/MainWndCore.h"
#include "TextConvert.h"
#include "pages/ViewHistoryPage.h"
#include "stores/WebAddress.h"
#include "util/StringEncoding.h"

namespace mainframe {

namespace {

const DWORD kChildPageStyle =
    0x56000000;  // WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
// Height kept free for the option row. Page creation, the fallback in OnSize and the move in
// OptionClick all use it, so the pages line up in each case.
const int kPagesTop = 60;

// The position in this array is the page index: InitWindow stores option i in m_options[i] and a
// click on it calls OptionClick(i). The order must therefore match the ACOUNT_ constants that
// PageAt and WebPageAt switch on.
const wchar_t* const kOptionNames[8] = {L"attention_btn",  L"viewhistory_btn", L"exchange_btn",
                                        L"myorder_btn",    L"billinqr_btn",    L"myroom_btn",
                                        L"mypacksack_btn", L"mymedal_btn"};

const CAcountWebPage::Kind kBills = {L"CBillsPage",
                                     L"Acount\\order.xml",
                                     L"orderbrowser",
                                     L"/c/b_exchange.action",
                                     L'?',
                                     true,
                                     false,
                                     false};
const CAcountWebPage::Kind kExchange = {L"CExchangePage",
                                        L"Acount\\exchange.xml",
                                        L"exchangebrowser",
                                        L"/c/b_outlay.action",
                                        L'?',
                                        true,
                                        false,
                                        false};
const CAcountWebPage::Kind kMedal = {L"CMyMedalPage",
                                     L"Acount\\mymedal.xml",
                                     L"mymedalbrowser",
                                     L"/c/b_myMedal.action",
                                     L'?',
                                     true,
                                     true,
                                     false};
// The path already has a query, so the token is joined with '&': "/c/backpack.action?type=8"
// becomes "/c/backpack.action?type=8&ppinf58285=" plus the token. The other kinds have a bare path
// and join with '?'.
const CAcountWebPage::Kind kPacksack = {L"CMyPacksackPage",
                                        L"Acount\\mypacksack.xml",
                                        L"mypacksackbrowser",
                                        L"/c/backpack.action?type=8",
                                        L'&',
                                        true,
                                        true,
                                        false};
const CAcountWebPage::Kind kMyRoom = {L"CMyRoomPage",
                                      L"Acount\\myroom.xml",
                                      L"myroombrowser",
                                      L"/c/flog_roomInfoView.action",
                                      L'?',
                                      false,
                                      false,
                                      true};

}  // namespace

// Gives the token URL-encoded, ready to be appended to an address. The result is empty when there
// is no network object, no token or the encoding fails, and a home address then simply ends in
// "ppinf58285=".
std::wstring CurrentTokenParam() {
  IAPP_interface::INetwork* network = CMainWndCore::Instance().Network();
  if (!network) return std::wstring();
  std::string token, gateway;
  network->GetTokenInfo(token, gateway);
  if (token.empty()) return std::wstring();
  char* out = nullptr;
  std::wstring encoded;
  if (lo_UrlEncodeA(&out, token.c_str(), static_cast<int>(token.size())) > 0 && out) {
    encoded = Util::StringEncoding::utf8ToUnicode(out);
  }
  // The encoder hands over a buffer that the caller releases. This runs after the copy into
  // encoded, and also covers a failed call, since free accepts null.
  free(out);
  return encoded;
}

// ---------------------------------------------------------------- web pages

CBillsPage::CBillsPage() : CAcountWebPage(kBills) {}
CExchangePage::CExchangePage() : CAcountWebPage(kExchange) {}
CMyMedalPage::CMyMedalPage() : CAcountWebPage(kMedal) {}
CMyPacksackPage::CMyPacksackPage() : CAcountWebPage(kPacksack) {}
CMyRoomPage::CMyRoomPage() : CAcountWebPage(kMyRoom) {}

std::wstring CAcountWebPage::HomeAddress() const {
  return WebUrl(m_kind.path) + m_kind.joiner + L"ppinf58285=" + CurrentTokenParam();
}

// A skin without the named browser control leaves m_browser null, and the other methods check for
// that. The home address and the event handler are set before automatic navigation is switched on,
// so they are in place for the first load.
void CAcountWebPage::InitWindow() {
  DuiLib::CControlUI* control = Find(m_kind.browser);
  m_browser =
      control ? static_cast<DuiLib::CWebBrowserUI*>(control->GetInterface(L"WebBrowser")) : nullptr;
  if (!m_browser) return;
  m_token = CurrentTokenParam();
  m_browser->SetHomePage(HomeAddress().c_str());
  m_browser->SetWebBrowserEventHandler(this);
  m_browser->SetAutoNavigation(true);
}

// The address is built again on each call because the token may have changed since the window was
// made. m_token is renewed with it, as a record of the token this page was opened for.
void CAcountWebPage::GoHome() {
  if (!m_browser) return;
  m_token = CurrentTokenParam();
  m_browser->SetHomePage(HomeAddress().c_str());
  m_browser->GoHome();
}

// The size arguments are ignored, so the empty WM_SIZE from SizeEveryPage is enough to refresh a
// page whose kind asks for it. Clearing handled lets the normal size handling go on.
LRESULT CAcountWebPage::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_kind.reloadOnSize && m_browser) m_browser->Refresh();
  handled = FALSE;
  return 0;
}

LRESULT CAcountWebPage::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // The browser outlives this window's handling; it must not call back.
  if (m_browser) m_browser->SetWebBrowserEventHandler(nullptr);
  // With the pointer cleared, a late OnSize or GoHome does nothing instead of reaching for the
  // control.
  m_browser = nullptr;
  return CAcountPageBase::OnDestroy(uMsg, wParam, lParam, handled);
}

void CAcountWebPage::BeforeNavigate2(DuiLib::CWebBrowserUI*, const wchar_t* url, bool* cancel) {
  if (url && cancel && wcsstr(url, L"javascript:;")) *cancel = true;
}

// A link that asks for a new window is loaded in this same browser, so the user stays inside the
// page. With an empty address the new window is still cancelled and nothing is loaded.
void CAcountWebPage::NewWindow3(DuiLib::CWebBrowserUI* browser, const wchar_t* url, bool* cancel) {
  if (cancel) *cancel = true;
  if (browser && url && *url) browser->Navigate2(url);
}

// S_OK tells the browser that the key has been dealt with, which keeps F5 from reloading the page;
// S_FALSE leaves the key to the browser.
HRESULT CAcountWebPage::TranslateAccelerator(const MSG* msg) {
  if (m_kind.swallowF5 && msg && msg->message == WM_KEYDOWN && msg->wParam == VK_F5) return S_OK;
  return S_FALSE;
}

// Supplies the object that page scripts see as window.external. Only kinds with loginedOpen get
// one; a script call then passes through GetIDsOfNames, which turns the name into an id, and on to
// Invoke.
HRESULT CAcountWebPage::GetExternal(IDispatch** dispatch) {
  if (!dispatch) return E_POINTER;
  if (!m_kind.loginedOpen) {
    *dispatch = nullptr;
    return S_FALSE;
  }
  *dispatch = this;
  return S_OK;
}

HRESULT CAcountWebPage::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids || count < 1 || !names[0]) return E_INVALIDARG;
  if (m_kind.loginedOpen && wcscmp(names[0], L"browserLoginedOpen") == 0) {
    ids[0] = DISPID_LOGINED_OPEN;
    return S_OK;
  }
  return E_NOTIMPL;
}

HRESULT CAcountWebPage::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                               EXCEPINFO*, UINT*) {
  if (!m_kind.loginedOpen || id != DISPID_LOGINED_OPEN) return DISP_E_MEMBERNOTFOUND;
  const VARIANT* arg = web::Argument(params, 0);
  // The page names the address: a file or a program is never opened.
  if (arg && arg->vt == VT_BSTR && arg->bstrVal && web::IsBrowserAddress(arg->bstrVal))
    CMainWndCore::Instance().OpenUrl(arg->bstrVal, true);
  // An argument that is missing, not a string or not a browser address is ignored, yet the call
  // still reports success, so the script gets no error.
  return S_OK;
}

// --------------------------------------------------------------- navigation

CAcountNavigatePage::CAcountNavigatePage() = default;

CAcountNavigatePage::~CAcountNavigatePage() {
  // The page windows go before the objects that run them.
  for (int i = 0; i < 8; ++i) {
    DuiLib::CWindowWnd* page = PageAt(i);
    // Windows destroys child windows along with their parent, so a page's handle may already be
    // dead here; IsWindow guards against that.
    if (page && ::IsWindow(page->GetHWND())) ::DestroyWindow(page->GetHWND());
  }
}

DuiLib::CWindowWnd* CAcountNavigatePage::PageAt(int index) const {
  switch (index) {
    case ACOUNT_ATTENTION:
      return m_attention.get();
    case ACOUNT_VIEWHISTORY:
      return m_history.get();
    default:
      return WebPageAt(index);
  }
}

// Returns null for the two native pages, for the bill option and for an index out of range. PageAt
// falls back on this, so loops over all eight indexes must expect a null page.
CAcountWebPage* CAcountNavigatePage::WebPageAt(int index) const {
  switch (index) {
    case ACOUNT_BILLS:
      return m_bills.get();
    case ACOUNT_EXCHANGE:
      return m_exchange.get();
    case ACOUNT_MYROOM:
      return m_myRoom.get();
    case ACOUNT_MYPACKSACK:
      return m_packsack.get();
    case ACOUNT_MYMEDAL:
      return m_medal.get();
    default:
      return nullptr;
  }
}

void CAcountNavigatePage::InitWindow() {
  for (int i = 0; i < 8; ++i) {
    DuiLib::CControlUI* c = Find(kOptionNames[i]);
    m_options[i] = c ? static_cast<DuiLib::COptionUI*>(c->GetInterface(L"Option")) : nullptr;
  }
  m_pagesWnd = Find(L"pageswnd");
  RECT rc{};
  ::GetWindowRect(m_hWnd, &rc);
  const int width = rc.right - rc.left;
  const int height = rc.bottom - rc.top - kPagesTop;
  const HWND hall = ::GetParent(m_hWnd);
  // Each page is made once, hidden, below the options.
  auto make = [&](auto& page, const wchar_t* name, auto create) {
    if (page) return;
    page.reset(create());
    // The style includes WS_VISIBLE, so the new window has to be hidden straight away. If creation
    // fails the object is kept without a window, and the IsWindow checks elsewhere pass over it.
    if (page->Create(m_hWnd, name, kChildPageStyle, 0, 0, kPagesTop, width, height)) {
      ::ShowWindow(page->GetHWND(), SW_HIDE);
    }
  };
  make(m_attention, L"AttentionPageWnd", [] { return new CAttentionPage; });
  make(m_history, L"ViewHistoryPageWnd", [&] { return new CViewHistoryPage(hall); });
  make(m_bills, L"BillsPageWnd", [] { return new CBillsPage; });
  make(m_exchange, L"ExchangePageWnd", [] { return new CExchangePage; });
  make(m_myRoom, L"MyRoomPageWnd", [] { return new CMyRoomPage; });
  make(m_packsack, L"MyPacksacdPageWnd", [] { return new CMyPacksackPage; });
  make(m_medal, L"MyMedalPageWnd", [] { return new CMyMedalPage; });
}

LRESULT CAcountNavigatePage::OnSize(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  if (!m_pagesWnd) return 0;
  RECT at = m_pagesWnd->GetPos();
  // Before the first layout the page area has no place yet: it starts
  // below the option row.
  if (at.bottom <= at.top) at = RECT{0, kPagesTop, 0, kPagesTop};
  // The message carries the new client width in the low word and the height in the high word. For
  // 800 by 600 with the page area starting at 60, each page becomes 800 wide and 540 high.
  const int width = LOWORD(lParam);
  const int height = HIWORD(lParam) - at.top;
  for (int i = 0; i < 8; ++i) {
    DuiLib::CWindowWnd* page = PageAt(i);
    if (!page || !::IsWindow(page->GetHWND())) continue;
    ::MoveWindow(page->GetHWND(), at.left, at.top, width, height, TRUE);
    ::UpdateWindow(page->GetHWND());
  }
  return 0;
}

// An index outside 0 to 7 is still stored in m_current, but the page on show and the selected
// option stay as they are.
void CAcountNavigatePage::SelectPage(int index) {
  m_current = index;
  if (index >= 0 && index < 8)
    OptionClick(index);
  else
    SizeEveryPage();
}

void CAcountNavigatePage::Notify(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  // An option selects itself after its click was handled: the bill option,
  // which shows no page, hands the selection back at once.
  DuiLib::COptionUI* bill = m_options[ACOUNT_BILLINQR];
  if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && bill && msg.pSender == bill && bill->IsSelected()) {
    // OptionClick never stores the bill index in m_shown, so this loop deselects the bill option.
    // A further notification would then fail the IsSelected test above, which rules out an endless
    // round.
    for (int i = 0; i < 8; ++i) {
      if (m_options[i]) m_options[i]->Selected(i == m_shown, false);
    }
    return;
  }
  if (msg.sType != DUI_MSGTYPE_CLICK) return;
  for (int i = 0; i < 8; ++i) {
    if (m_options[i] && msg.pSender == m_options[i]) {
      OptionClick(i);
      return;
    }
  }
}

void CAcountNavigatePage::OptionClick(int index) {
  if (index == ACOUNT_BILLINQR) {
    // m_current records the last choice, the bill option included, while m_shown stays on the page
    // that is really visible. The selection is restored from m_shown for that reason.
    m_current = ACOUNT_BILLINQR;
    CMainWndCore::Instance().OpenUrl(WebUrl(L"/l/b_live.action").c_str(), true);
    // Clicking an option selects it: the selection goes back to the page
    // still on show.
    for (int i = 0; i < 8; ++i) {
      if (m_options[i]) m_options[i]->Selected(i == m_shown, false);
    }
    SizeEveryPage();
    return;
  }
  for (int i = 0; i < 8; ++i) {
    if (m_options[i]) m_options[i]->Selected(i == index, false);
  }
  m_current = index;
  m_shown = index;
  for (int i = 0; i < 8; ++i) {
    DuiLib::CWindowWnd* page = PageAt(i);
    if (i != index && page && ::IsWindow(page->GetHWND())) ::ShowWindow(page->GetHWND(), SW_HIDE);
  }
  DuiLib::CWindowWnd* page = PageAt(index);
  if (page && ::IsWindow(page->GetHWND())) {
    // Read before the window is shown, because the answer is needed again below to decide on
    // GoHome. IsWindowVisible also looks at the parents, so a page counts as hidden while the
    // whole account window is hidden.
    const bool hidden = !::IsWindowVisible(page->GetHWND());
    CAcountWebPage* web = WebPageAt(index);
    if (hidden) {
      RECT rc{};
      ::GetWindowRect(m_hWnd, &rc);
      ::MoveWindow(page->GetHWND(), 0, kPagesTop, rc.right - rc.left,
                   rc.bottom - rc.top - kPagesTop, TRUE);
      ::ShowWindow(page->GetHWND(), SW_SHOW);
    }
    // A web page shown again opens its home page, and so does one still
    // showing a page opened for an earlier login.
    if (web && (hidden || web->TokenChanged())) web->GoHome();
  }
  // These two fetch their content again on every selection, even when the page was already on
  // show.
  if (index == ACOUNT_ATTENTION && m_attention) m_attention->Reload();
  if (index == ACOUNT_VIEWHISTORY && m_history) m_history->Refresh();
  SizeEveryPage();
}

// Moves nothing: it only makes each page run its WM_SIZE handling, hidden pages included. Both
// parameters are 0, so a handler cannot read its real size from this message.
void CAcountNavigatePage::SizeEveryPage() {
  for (int i = 0; i < 8; ++i) {
    DuiLib::CWindowWnd* page = PageAt(i);
    if (page && ::IsWindow(page->GetHWND())) ::SendMessageW(page->GetHWND(), WM_SIZE, 0, 0);
  }
}

}  // namespace mainframe
