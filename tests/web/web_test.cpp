// The page host and the kit's web-browser control: the bridge's dispatch and
// its one trust rule, navigation events and cancellation, script calls with
// values, and the login-token cookie rule.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include <UIWebBrowser.h>
#include <ui/UITestDriver.h>

namespace {

using DuiLib::CWebBrowserUI;
using web::CVar;

// Given to SetWebHost as the one origin whose pages may reach the bridge. It names no port, so the
// https default of 443 applies, and the "explicit default port" case matches it.
const wchar_t kHost[] = L"https://web.zavo.test";

// A page bridge shaped like the client's: two named members with fixed
// dispatch ids; it records what reached it.
class CBridge : public DuiLib::CWebBrowserEventHandler {
 public:
  // These ids are private to the bridge: GetIDsOfNames hands them out and Invoke switches on them,
  // so the two must change together. Positive values stay clear of the ids COM reserves, which are
  // zero and below.
  enum { DISPID_NOTICE = 1000, DISPID_INTO_ROOM = 1001 };
  HRESULT GetExternal(IDispatch** dispatch) override {
    *dispatch = this;
    return S_OK;
  }
  // The flags are OR-ed in, so whatever the host has already put there survives.
  // HostFlagsComeFromTheHandler expects exactly these two bits, which holds because the host
  // starts from zero.
  HRESULT GetHostInfo(DOCHOSTUIINFO* info) override {
    info->dwFlags |= DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO;
    return S_OK;
  }
  // Resolves names[0] alone, with a case-sensitive compare: "intoRoom" gets 1001, while "intoroom"
  // falls through to E_NOTIMPL. The dispatch table expects that very code to come back to the
  // caller.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (count < 1 || !names || !ids) return E_INVALIDARG;
    if (wcscmp(names[0], L"shownotice") == 0)
      ids[0] = DISPID_NOTICE;
    else if (wcscmp(names[0], L"intoRoom") == 0)
      ids[0] = DISPID_INTO_ROOM;
    else
      return E_NOTIMPL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    // IDispatch reserves this parameter and requires IID_NULL, so another id is refused before a
    // member is looked at.
    if (iid != IID_NULL) return E_INVALIDARG;
    if (id == DISPID_NOTICE) {
      // DISPPARAMS stores arguments last first. web::Argument takes the index in call order, so 0
      // is the first argument the page wrote, and a missing one comes back as null.
      const VARIANT* text = web::Argument(params, 0);
      // An argument of the wrong type is ignored, yet the call still succeeds. CVar(7) is no
      // string, so that case expects S_OK and no notice.
      if (text && text->vt == VT_BSTR) notices.push_back(text->bstrVal);
      return S_OK;
    }
    if (id == DISPID_INTO_ROOM) {
      const VARIANT* room = web::Argument(params, 0);
      const VARIANT* name = web::Argument(params, 1);
      // The room number arrives as a double, as script numbers do. 4294967297 is 2^32 + 1: a
      // double holds it exactly and the 64-bit cast keeps it, where a 32-bit one could not.
      if (room && name && room->vt == VT_R8 && name->vt == VT_BSTR)
        rooms.push_back(std::to_wstring(static_cast<long long>(room->dblVal)) + L":" +
                        name->bstrVal);
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  std::vector<std::wstring> notices, rooms;
};

class WebTest : public ::testing::Test {
 protected:
  // The order matters. The handler is set before the browser is created, and the web host can be
  // set only afterwards, because GetWebBrowser2 returns null until CreateBrowser has run.
  void SetUp() override {
    m_browser.SetWebBrowserEventHandler(&m_bridge);
    m_browser.CreateBrowser();
    host()->SetWebHost(kHost);
  }
  web::CPageHost* host() { return m_browser.GetWebBrowser2(); }
  // Declared before m_browser so that it is destroyed after it: the browser holds a plain pointer
  // to this bridge and must not outlive it.
  CBridge m_bridge;
  CWebBrowserUI m_browser;
};

// One row of the dispatch table: the page to load, the call made from it, and what must come of
// it. The two counts say how many records the bridge holds after that single call.
struct TDispatchCase {
  const char* name;
  const wchar_t* page;
  const wchar_t* member;
  std::vector<CVar> args;
  // Makes the call carry IID_IDispatch, which stands for any id other than IID_NULL.
  bool wrongIid;
  HRESULT result;
  size_t notices;
  size_t rooms;
};

TEST_F(WebTest, BridgeDispatchServesOurPagesOnly) {
  const std::vector<TDispatchCase> cases = {
      {"known member",
       L"https://web.zavo.test/c/hall",
       L"shownotice",
       {CVar(L"hi")},
       false,
       S_OK,
       1,
       0},
      {"two arguments in call order",
       L"https://web.zavo.test/",
       L"intoRoom",
       {CVar(4294967297.0), CVar(L"r")},
       false,
       S_OK,
       0,
       1},
      {"unknown member", L"https://web.zavo.test/", L"intoroom", {}, false, E_NOTIMPL, 0, 0},
      {"interface id not null",
       L"https://web.zavo.test/",
       L"shownotice",
       {CVar(L"x")},
       true,
       E_INVALIDARG,
       0,
       0},
      {"too few arguments", L"https://web.zavo.test/", L"intoRoom", {CVar(1.0)}, false, S_OK, 0, 0},
      {"wrong argument type",
       L"https://web.zavo.test/",
       L"shownotice",
       {CVar(7)},
       false,
       S_OK,
       0,
       0},
      {"other host",
       L"https://evil.test/",
       L"shownotice",
       {CVar(L"x")},
       false,
       E_ACCESSDENIED,
       0,
       0},
      {"look-alike host",
       L"https://web.zavo.test.evil.test/",
       L"shownotice",
       {CVar(L"x")},
       false,
       E_ACCESSDENIED,
       0,
       0},
      {"user part naming another host",
       L"https://web.zavo.test@evil.test/",
       L"shownotice",
       {CVar(L"x")},
       false,
       E_ACCESSDENIED,
       0,
       0},
      {"plain http of our host",
       L"http://web.zavo.test/",
       L"shownotice",
       {CVar(L"x")},
       false,
       E_ACCESSDENIED,
       0,
       0},
      {"explicit default port",
       L"HTTPS://WEB.zavo.test:443/x",
       L"shownotice",
       {CVar(L"x")},
       false,
       S_OK,
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bridge is shared by the rows, so it is emptied first. Otherwise the counts would add up
    // from one row to the next.
    m_bridge.notices.clear();
    m_bridge.rooms.clear();
    // Loading another host's page succeeds too. The refusal comes later, when that page calls the
    // bridge.
    ASSERT_EQ(m_browser.Navigate2(c.page), S_OK);
    HRESULT hr = c.wrongIid ? host()->CallExternalWithIid(c.member, IID_IDispatch, c.args)
                            : host()->CallExternal(c.member, c.args);
    EXPECT_EQ(hr, c.result);
    EXPECT_EQ(m_bridge.notices.size(), c.notices);
    EXPECT_EQ(m_bridge.rooms.size(), c.rooms);
    // The refused mark belongs to the origin rule alone. An unknown member or a wrong interface id
    // also fails, but is recorded as not refused.
    EXPECT_EQ(host()->ExternalCalls().back().refused, c.result == E_ACCESSDENIED);
  }
  // The table only counts records, so the contents are checked here: number and name in call
  // order, with the number above 32 bits intact.
  ASSERT_EQ(m_browser.Navigate2(L"https://web.zavo.test/"), S_OK);
  host()->CallExternal(L"intoRoom", {CVar(4294967297.0), CVar(L"room")});
  EXPECT_EQ(m_bridge.rooms.back(), L"4294967297:room");
}

TEST_F(WebTest, NoBridgeBeforeAPageOrWithoutAnExternalObject) {
  // The handler is set but nothing has been loaded, so there is no page origin to match and the
  // call is refused like one from a foreign page.
  EXPECT_EQ(host()->CallExternal(L"shownotice", {CVar(L"x")}), E_ACCESSDENIED);
  CWebBrowserUI plain;  // no handler: no external object
  plain.CreateBrowser();
  plain.GetWebBrowser2()->SetWebHost(kHost);
  plain.Navigate2(L"https://web.zavo.test/");
  // The page passes the origin rule here, so the failure is a different one: there is no object to
  // call. The two codes keep "not allowed" apart from "nothing there".
  EXPECT_EQ(plain.GetWebBrowser2()->CallExternal(L"shownotice", {CVar(L"x")}), E_NOINTERFACE);
  EXPECT_EQ(m_bridge.notices.size(), 0u);
}

// Records the order of events and cancels like the client's pages do.
class CEventLog : public DuiLib::CWebBrowserEventHandler {
 public:
  void BeforeNavigate2(CWebBrowserUI*, const wchar_t* url, bool* cancel) override {
    log.push_back(std::wstring(L"before ") + url);
    if (wcsstr(url, L"javascript:;")) *cancel = true;
  }
  void NavigateComplete2(CWebBrowserUI*, const wchar_t* url) override {
    log.push_back(std::wstring(L"navigated ") + url);
  }
  // Only the /fail address triggers GoHome. The home page's own DocumentComplete does not match
  // it, so the chain ends after one step.
  void DocumentComplete(CWebBrowserUI* browser, const wchar_t* url) override {
    log.push_back(std::wstring(L"document ") + url);
    // A handler that moves on from inside the event (the login window's
    // error path) must not be re-entered.
    if (wcscmp(url, L"https://web.zavo.test/fail") == 0) browser->GoHome();
  }
  // With cancelNewWindows set, the popup is refused and its address loaded in this browser
  // instead. Otherwise the flag is left alone and the host opens the window.
  void NewWindow3(CWebBrowserUI* browser, const wchar_t* url, bool* cancel) override {
    log.push_back(std::wstring(L"newwindow ") + url);
    if (cancelNewWindows) {
      *cancel = true;
      browser->Navigate2(url);
    }
  }
  // S_OK tells the host the key has been dealt with, S_FALSE leaves it to the browser. Only an F5
  // key press is claimed, and only while swallowF5 is set.
  HRESULT TranslateAccelerator(const MSG* msg) override {
    return (swallowF5 && msg->message == WM_KEYDOWN && msg->wParam == VK_F5) ? S_OK : S_FALSE;
  }
  std::vector<std::wstring> log;
  bool cancelNewWindows = true;
  bool swallowF5 = true;
};

// One browser goes through the whole sequence, so each part starts from the location and settings
// left by the one before. The log is cleared in between to keep the expected lists short.
TEST(WebBrowserTest, NavigationEventsAndCancellation) {
  CEventLog events;
  CWebBrowserUI browser;
  browser.SetHomePage(L"https://web.zavo.test/home");
  browser.SetWebBrowserEventHandler(&events);
  EXPECT_EQ(browser.Navigate2(L"https://web.zavo.test/x"), E_FAIL);  // no browser object yet
  EXPECT_EQ(browser.GetWebBrowser2(), nullptr);
  // Must be set before CreateBrowser, which reads it to decide whether to load the home page.
  browser.SetAutoNavigation(true);
  browser.CreateBrowser();  // loads its home page by itself
  web::CPageHost* host = browser.GetWebBrowser2();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetHostFlags(), 0u);  // the default handler adds nothing
  std::vector<std::wstring> expected = {L"before https://web.zavo.test/home",
                                        L"navigated https://web.zavo.test/home",
                                        L"document https://web.zavo.test/home"};
  EXPECT_EQ(events.log, expected);

  events.log.clear();
  browser.Navigate2(L"https://web.zavo.test/javascript:;");
  // A cancelled navigation stops after its first event. It is still recorded, marked cancelled,
  // and the shown address stays the home page.
  EXPECT_EQ(events.log, std::vector<std::wstring>{L"before https://web.zavo.test/javascript:;"});
  EXPECT_TRUE(host->Navigations().back().cancelled);
  EXPECT_EQ(browser.GetLocationURL(), L"https://web.zavo.test/home");

  events.log.clear();
  browser.Navigate2(L"https://web.zavo.test/fail");
  // Six entries in two runs of three: DocumentComplete logs /fail before it calls GoHome, so the
  // events of the home page follow those of /fail in full.
  expected = {L"before https://web.zavo.test/fail",    L"navigated https://web.zavo.test/fail",
              L"document https://web.zavo.test/fail",  L"before https://web.zavo.test/home",
              L"navigated https://web.zavo.test/home", L"document https://web.zavo.test/home"};
  EXPECT_EQ(events.log, expected);

  // A new window: cancelled and shown in the same browser, address reported.
  events.log.clear();
  // False means no window was opened. The handler sent this browser to the address instead, which
  // adds navigation entries to the log, so only its front is compared.
  EXPECT_FALSE(host->PageOpenNewWindow(L"https://web.zavo.test/popup"));
  EXPECT_EQ(events.log.front(), L"newwindow https://web.zavo.test/popup");
  EXPECT_EQ(browser.GetLocationURL(), L"https://web.zavo.test/popup");
  EXPECT_TRUE(host->OpenedWindows().empty());
  events.cancelNewWindows = false;
  EXPECT_TRUE(host->PageOpenNewWindow(L"https://web.zavo.test/other"));
  EXPECT_EQ(host->OpenedWindows(), std::vector<std::wstring>{L"https://web.zavo.test/other"});

  // Keys: a swallowed F5 reloads nothing; a free one reloads the page.
  const size_t before = host->Navigations().size();
  // True means the handler swallowed the key, so the number of navigations must not move. The free
  // F5 below returns false and adds exactly one, of the refresh kind.
  EXPECT_TRUE(host->PressKey(VK_F5));
  EXPECT_EQ(host->Navigations().size(), before);
  events.swallowF5 = false;
  EXPECT_FALSE(host->PressKey(VK_F5));
  ASSERT_EQ(host->Navigations().size(), before + 1);
  EXPECT_EQ(host->Navigations().back().kind, web::en_NavRefresh);

  // The context menu is suppressed by default.
  EXPECT_FALSE(host->RightClick(POINT{5, 5}));
  EXPECT_EQ(host->ContextMenusShown(), 0);
}

TEST_F(WebTest, HostFlagsComeFromTheHandler) {
  EXPECT_EQ(host()->GetHostFlags(),
            static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO));
}

TEST_F(WebTest, ScriptArgumentsStayValues) {
  // A call needs a loaded document, so before the first navigation it fails rather than waiting
  // for one.
  EXPECT_EQ(m_browser.CallJScript(L"InsertChatInfo", L"1", L"2"), E_FAIL);  // no document yet
  m_browser.Navigate2(L"https://web.zavo.test/act/show/cooperate/clientChat.html");
  std::vector<std::vector<std::wstring>> seen;
  // The lambda holds seen by reference, so the page function must not be called once this test
  // body has returned.
  host()->SetScriptFunction(L"InsertChatInfo",
                            [&](const std::vector<std::wstring>& args, std::wstring* result) {
                              seen.push_back(args);
                              *result = L"ok";
                              return S_OK;
                            });
  // Quotes, a closing bracket and a script end tag would break out of a call pasted together as
  // text. Passed as a value, the string must arrive unchanged.
  const wchar_t* hostile = L"\"); alert('x'); (\"</script>";
  ASSERT_EQ(m_browser.CallJScript(L"InsertChatInfo", L"3", L"0", L"12345", hostile), S_OK);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::vector<std::wstring>{L"3", L"0", L"12345", hostile}));
  const web::TScriptCall& call = host()->ScriptCalls().back();
  EXPECT_EQ(call.function, L"InsertChatInfo");
  EXPECT_EQ(call.args.back(), hostile);
  EXPECT_TRUE(host()->ScriptRuns().empty());  // nothing was run as script text
  // The page has no function of this name registered, which gives a different error from having no
  // document.
  EXPECT_EQ(m_browser.CallJScript(L"NoSuchFunction", L"a"), DISP_E_UNKNOWNNAME);

  ASSERT_EQ(m_browser.ExecScript(L"if (document.getElementById(\"persistentcookie\")) {}"), S_OK);
  // ExecScript is called with no language here, so the record shows the default.
  EXPECT_EQ(host()->ScriptRuns().back().language, L"javascript");
}

// A chat view gets a script call per line for as long as the room is open:
// the records keep only the recent ones, the newest last.
TEST_F(WebTest, RecordsOfALongFedPageStayBounded) {
  m_browser.Navigate2(L"https://web.zavo.test/act/show/cooperate/clientChat.html");
  host()->SetScriptFunction(L"InsertChatInfo",
                            [](const std::vector<std::wstring>&, std::wstring* result) {
                              *result = L"ok";
                              return S_OK;
                            });
  // Far more than the bound, and the extra 7 keeps the count off a multiple of it. If the bound
  // were 100, this would be 507 lines.
  const size_t lines = web::CPageHost::kMaxRecords * 5 + 7;
  for (size_t i = 0; i < lines; ++i) {
    ASSERT_EQ(m_browser.CallJScript(L"InsertChatInfo", std::to_wstring(i).c_str()), S_OK);
    ASSERT_EQ(m_browser.ExecScript(L"void 0;"), S_OK);
  }
  for (size_t size : {host()->ScriptCalls().size(), host()->ScriptRuns().size()}) {
    EXPECT_LE(size, web::CPageHost::kMaxRecords);
    // The lower limit is half the bound, which leaves room to drop old records in blocks instead
    // of one by one, but not to throw nearly everything away.
    EXPECT_GE(size, web::CPageHost::kMaxRecords / 2);
  }
  // The newest records, in order, none lost between them.
  const auto& calls = host()->ScriptCalls();
  // The number of the oldest line still kept. With 10 lines and 4 records it is 6, and the records
  // must then read 6, 7, 8, 9.
  const size_t first = lines - calls.size();
  for (size_t i = 0; i < calls.size(); ++i)
    ASSERT_EQ(calls[i].args, std::vector<std::wstring>{std::to_wstring(first + i)});
  // What the page does is unchanged: the call still reaches it.
  EXPECT_EQ(m_browser.CallJScript(L"InsertChatInfo", L"last"), S_OK);
  EXPECT_EQ(host()->ScriptCalls().back().args, std::vector<std::wstring>{L"last"});
}

// Records of large calls and scripts are bounded in bytes, not only in
// count; the page still gets every text whole.
TEST_F(WebTest, RecordsOfLargeCallsStayBoundedInBytes) {
  m_browser.Navigate2(L"https://web.zavo.test/act/show/cooperate/clientChat.html");
  size_t received = 0;
  host()->SetScriptFunction(L"InsertChatInfo",
                            [&](const std::vector<std::wstring>& args, std::wstring*) {
                              // Counts only the last argument, the large text, as the page
                              // function sees it. This is compared with what was sent, apart from
                              // what the records keep.
                              received += args.empty() ? 0 : args.back().size();
                              return S_OK;
                            });
  // Each text is made once: an instrumented build maps every large block
  // afresh, and what is tested is the records, not copies of the texts.
  // Twenty rounds, kept whole, would be forty times the byte bound.
  const std::wstring big(256 * 1024, L'x');
  // The short arguments come before the large one, so the test can check that they survive in the
  // record next to a text that is too long to keep whole.
  const std::vector<DuiLib::CDuiString> args = {L"2", L"1", L"0", big};
  const std::wstring script = L"var s='" + big + L"';";
  const size_t rounds = 20;
  for (size_t i = 0; i < rounds; ++i) {
    ASSERT_EQ(m_browser.CallJScript(L"InsertChatInfo", args), S_OK);
    ASSERT_EQ(m_browser.ExecScript(script.c_str()), S_OK);
  }
  // 20 rounds of 262144 characters make 5242880. A smaller total would mean that the limit on the
  // records had also cut what the page receives.
  EXPECT_EQ(received, rounds * big.size());
  size_t callBytes = 0, runBytes = 0;
  for (const web::TScriptCall& c : host()->ScriptCalls()) {
    for (const std::wstring& a : c.args) {
      // The limit holds for each recorded text, while the sums checked after the loops hold for
      // the whole list. A list of texts that are each short enough could still be too large
      // together.
      EXPECT_LE(a.size(), web::CPageHost::kMaxRecordedTextChars);
      callBytes += a.size() * sizeof(wchar_t);
    }
  }
  for (const web::TScriptRun& r : host()->ScriptRuns()) {
    EXPECT_LE(r.code.size(), web::CPageHost::kMaxRecordedTextChars);
    runBytes += r.code.size() * sizeof(wchar_t);
  }
  EXPECT_LE(callBytes, web::CPageHost::kMaxRecordBytes);
  EXPECT_LE(runBytes, web::CPageHost::kMaxRecordBytes);
  // An empty list would meet the byte limits as well, so this makes sure that records were really
  // kept. It also guards the back() call that follows.
  ASSERT_FALSE(host()->ScriptCalls().empty());
  EXPECT_EQ(host()->ScriptCalls().back().args[0], L"2");
  // Small texts are recorded as they are.
  EXPECT_EQ(m_browser.CallJScript(L"InsertChatInfo", L"small"), S_OK);
  EXPECT_EQ(host()->ScriptCalls().back().args, std::vector<std::wstring>{L"small"});
}

TEST_F(WebTest, OuterHtmlOfTheShownDocument) {
  DuiLib::CDuiString html;
  // With no document shown there is nothing to read, and the call fails instead of returning empty
  // text.
  EXPECT_EQ(m_browser.GetOuterHTML(&html), E_FAIL);
  const wchar_t* page = L"https://web.zavo.test/login?a=1&msg=login_success&b=2";
  // The content is stored under the full address, query included, and has to be in place before
  // the same address is loaded.
  host()->SetPageContent(
      page, L"<html><body>{\"code\":\"000000\",\"obj\":{\"ppinf\":\"T\"}}</body></html>");
  m_browser.Navigate2(page);
  ASSERT_EQ(m_browser.GetOuterHTML(&html), S_OK);
  EXPECT_EQ(html, L"<html><body>{\"code\":\"000000\",\"obj\":{\"ppinf\":\"T\"}}</body></html>");
}

struct TCookieCase {
  const char* name;
  const wchar_t* page;
  const wchar_t* cookie;
  bool accepted;
};

// The rule concerns the token's name, whatever its case, when it carries a value: that is accepted
// only from an https page of our host. Clearing it, or setting another cookie, is allowed
// elsewhere. A cookie with no name is refused even on our own page.
TEST_F(WebTest, LoginTokenCookieOnlyOnOurHttpsPages) {
  const TCookieCase cases[] = {
      {"token on our https page", L"https://web.zavo.test/c/ic_indexClient.action",
       L"ppinf58285=TOKEN", true},
      {"token on our host over http", L"http://web.zavo.test/", L"ppinf58285=TOKEN", false},
      {"token on another host", L"https://evil.test/", L"ppinf58285=TOKEN", false},
      {"token name in other case", L"https://evil.test/", L"PPINF58285=TOKEN", false},
      {"clearing the token anywhere", L"https://evil.test/", L"ppinf58285=", true},
      {"other cookie on another host", L"https://evil.test/", L"theme=dark", true},
      {"no name", L"https://web.zavo.test/", L"=x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_browser.Navigate2(c.page);
    EXPECT_EQ(m_browser.PutCookie(c.cookie), c.accepted ? S_OK : E_ACCESSDENIED);
    // Refused writes are recorded too, so the last record belongs to this row in either case.
    EXPECT_EQ(host()->CookieWrites().back().accepted, c.accepted);
  }
  m_browser.Navigate2(L"https://web.zavo.test/");
  // Just the token is left here. The theme cookie was set on another host and does not show, and
  // clearing the token there did not touch ours.
  EXPECT_EQ(host()->GetCookie(), L"ppinf58285=TOKEN");
  m_browser.PutCookie(L"ppinf58285=");
  // Clearing keeps the name with an empty value; the cookie does not vanish from the list.
  EXPECT_EQ(host()->GetCookie(), L"ppinf58285=");
}

TEST(WebBrowserTest, SkinsBuildTheControl) {
  DuiLib::CDialogBuilder builder;
  DuiLib::CControlUI* root = builder.Create(
      L"<VerticalLayout><WebBrowser name=\"chat_web\" homepage=\"https://web.zavo.test/chat\" "
      L"autonavi=\"true\"/>"
      L"</VerticalLayout>");
  ASSERT_NE(root, nullptr) << DuiLib::WideToUtf8(builder.GetLastErrorMessage().str());
  // GetInterface looks the type up by name and the result is cast unchecked, so the name asked for
  // and the type cast to must agree. The same goes for the WebBrowser lookup below.
  auto* container = static_cast<DuiLib::IContainerUI*>(root->GetInterface(L"IContainer"));
  ASSERT_NE(container, nullptr);
  DuiLib::CControlUI* control = container->GetItemAt(0);
  auto* browser = static_cast<CWebBrowserUI*>(control->GetInterface(L"WebBrowser"));
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->GetHomePage(), L"https://web.zavo.test/chat");
  EXPECT_TRUE(browser->IsAutoNavigation());
  // The tree is in no window, so the test calls Init itself. That creates the browser, which then
  // loads its home page because autonavi is set.
  browser->Init();
  ASSERT_NE(browser->GetWebBrowser2(), nullptr);
  EXPECT_EQ(browser->GetLocationURL(), L"https://web.zavo.test/chat");
  // No window has taken over the tree, so the test frees it.
  delete root;
}

TEST(WebOriginTest, OriginsAreComparedWhole) {
  // Scheme and host are lower-cased, the default port is written out, and path and query are
  // dropped. Two origins can then be compared as plain text.
  EXPECT_EQ(web::OriginOf(L"https://Web.Zavo.Test/a?b"), L"https://web.zavo.test:443");
  EXPECT_EQ(web::OriginOf(L"http://127.0.0.1:8080/x"), L"http://127.0.0.1:8080");
  EXPECT_EQ(web::OriginOf(L"about:blank"), L"");
  // A port that is not a number leaves the address without an origin; it is not read as port 80.
  EXPECT_EQ(web::OriginOf(L"https://host:80x/"), L"");
  EXPECT_TRUE(web::IsSameOrigin(L"http://127.0.0.1:8080/page", L"http://127.0.0.1:8080"));
  EXPECT_FALSE(web::IsSameOrigin(L"http://127.0.0.1:8081/page", L"http://127.0.0.1:8080"));
  // An address without an origin matches nothing, not even an empty one. Comparing two empty
  // origins as equal would let such pages through.
  EXPECT_FALSE(web::IsSameOrigin(L"file:///etc/passwd", L""));
}

// The one rule for addresses handed to the system browser.
TEST(WebOriginTest, OnlyHttpAndHttpsAddressesGoToTheBrowser) {
  const struct {
    const wchar_t* address;
    bool opened;
  } cases[] = {
      {L"https://web.test/pay.action?platform=2", true},
      {L"HTTP://web.test", true},
      {L"http://127.0.0.1:8080/x", true},
      {L"/tmp/x?platform=2&vid=1", false},
      {L"x.exe", false},
      {L"file:///tmp/x", false},
      {L"javascript:alert(1)", false},
      {L"ftp://web.test/x", false},
      {L"mailto:a@web.test", false},
      {L"http://", false},
      {L"https:///path", false},
      {L" http://web.test", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.opened, web::IsBrowserAddress(c.address)) << c.address;
}

}  // namespace

namespace {

// A window with a label above a page, from the skin given.
class CWebWindow : public DuiLib::WindowImplBase {
 public:
  // In the default skin the label takes rows 0 to 19 of the 60, and the page gets the rest. The
  // picture test picks its pixels by this split.
  explicit CWebWindow(const wchar_t* skin =
                          L"<Window size=\"100,60\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
                          L"<Label height=\"20\"/><WebBrowser name=\"page\"/>"
                          L"</VerticalLayout></Window>")
      : m_skin(skin) {}

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  // The skin text itself is returned where a file name could stand.
  DuiLib::CDuiString GetSkinFile() override { return m_skin; }
  const wchar_t* GetWindowClassName() const override { return L"WebPictureTest"; }

 private:
  // The pointer is kept without a copy, so the text must live as long as the window. String
  // literals do.
  const wchar_t* m_skin;
};

}  // namespace

// A window's picture marks where a web page sits with a labelled placeholder.
TEST(WebBrowserTest, WindowPictureShowsAPlaceholderForThePage) {
  DuiLib::CUiTestDriver driver;
  CWebWindow wnd;
  // Created with zero width and height; the size comes from the skin's size attribute.
  HWND h = wnd.Create(nullptr, L"web", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  driver.Pump();
  cairo_surface_t* picture = driver.ComposeWindow(h);
  ASSERT_NE(picture, nullptr);
  // Cairo requires a flush before the pixels are read directly, or drawing still pending could be
  // missed.
  cairo_surface_flush(picture);
  // Rows are found by the stride, which may be larger than width times 4. Each pixel is read as
  // one 32-bit value with alpha in the top byte.
  auto pixel = [picture](int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(picture);
    return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(picture) +
                                              x * 4);
  };
  EXPECT_EQ(pixel(90, 10), 0xFFFFFFFFu);  // the window's own background
  // Row 50 lies below the label, inside the page's area. The checks ask for an opaque pixel in a
  // range of light greys, so the exact shade may change.
  const uint32_t grey = pixel(90, 50);    // the placeholder's grey
  EXPECT_EQ(grey >> 24, 0xFFu);
  EXPECT_EQ(grey & 0xFF, (grey >> 8) & 0xFF);
  EXPECT_GE(grey & 0xFF, 0xD0u);
  EXPECT_LE(grey & 0xFF, 0xE0u);
  cairo_surface_destroy(picture);
  DestroyWindow(h);
}

// A page reaching the window's edges leaves the size border to the window
// (presses over a page go to the page), except while the window is
// maximised and has no border.
TEST(WebBrowserTest, APageLeavesTheSizeBorderFree) {
  DuiLib::CUiTestDriver driver;
  // The four border widths differ, so a mix-up of sides would show in the numbers below.
  CWebWindow wnd(
      L"<Window size=\"200,100\" sizebox=\"4,3,5,6\"><VerticalLayout><Label height=\"20\"/>"
      L"<WebBrowser name=\"page\"/></VerticalLayout></Window>");
  HWND h = wnd.Create(nullptr, L"web", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  driver.Pump();
  auto* page = static_cast<DuiLib::CWebBrowserUI*>(driver.Find(h, L"page"));
  ASSERT_NE(page, nullptr);
  // Painting brings the layout up to date before the placement is read; the same is done again
  // after maximising.
  wnd.GetPaintManager()->Paint();
  HWND top = nullptr;
  RECT rc{};
  bool visible = false;
  ASSERT_TRUE(page->GetViewPlacement(&top, &rc, &visible));
  EXPECT_EQ(top, h);
  EXPECT_TRUE(visible);
  EXPECT_EQ(rc.left, 4);
  EXPECT_EQ(rc.top, 20) << "below the label, off the border already";
  // The page would reach 200 and 100. Taking off the right border of 5 and the bottom one of 6
  // leaves 195 and 94.
  EXPECT_EQ(rc.right, 200 - 5);
  EXPECT_EQ(rc.bottom, 100 - 6);

  ShowWindow(h, SW_MAXIMIZE);
  driver.Pump();
  wnd.GetPaintManager()->Paint();
  // The maximised size depends on the screen, so the expected edges are read from the window
  // instead of being written as numbers.
  RECT full{};
  GetClientRect(h, &full);
  ASSERT_TRUE(page->GetViewPlacement(&top, &rc, &visible));
  EXPECT_EQ(rc.left, 0);
  EXPECT_EQ(rc.right, full.right);
  EXPECT_EQ(rc.bottom, full.bottom);
  DestroyWindow(h);
}

// The real engine loads web pages only: no files of the machine, no data:
// documents, no script addresses.
TEST(WebEngineTest, OnlyWebAddressesAreLoadable) {
  struct Case {
    const wchar_t* url;
    bool loadable;
  };
  const Case cases[] = {
      {L"http://127.0.0.1:8080/c/ic_indexClient.action", true},
      {L"HTTPS://web.zavo.live/", true},
      {L"file:///etc/passwd", false},
      {L"data:text/html,<p>x</p>", false},
      {L"javascript:alert(1)", false},
      {L"about:blank", false},
      {L"ftp://example.com/", false},
      {L"http:relative", false},
      {L"httpx://example.com/", false},
      {L"", false},
  };
  // The address is narrowed character by character for the failure message, which works because
  // the table holds plain ASCII.
  for (const Case& c : cases)
    EXPECT_EQ(web::IsLoadableAddress(c.url), c.loadable)
        << std::string(c.url, c.url + wcslen(c.url));
}
