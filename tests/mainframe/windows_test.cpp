// The windows: message box, login window, hall window (title bar, rooms,
// login reasons, logout, closing, tray, hit test) and the hall page bridge.
#include <cmath>
#include <functional>
#include <limits>

#include "Wait.h"
#include "ModalBoxes.h"
#include "CoreFixture.h"
#include "IOrboReqCore.h"
#include "windows/LoginWindow.h"
#include "windows/MessageBox.h"
#include "OrboReqRecords.h"
#include "stores/Settings.h"
#include "UIWebBrowser.h"
#include "stores/WebAddress.h"
#include "web/PageHost.h"
#include "win32/process.h"

using namespace mftest;
using namespace mainframe;

namespace {

// Common ground for the login and hall tests: lookups for the windows under test and a way to
// drive windows that block. A modal call does not return until its window closes, so the user's
// part has to be queued before the call is made.
class WindowsTest : public CoreFixture {
 protected:
  // The base comes first because it prepares the environment the recording works in. From then on
  // web addresses the client opens can be read from g_opened instead of reaching a browser.
  void SetUp() override {
    CoreFixture::SetUp();
    RecordBrowserOpens();
  }
  // The reverse order of SetUp: the opener is taken out while the base fixture is still standing,
  // so no recording carries over into the next test.
  void TearDown() override {
    win32::SetBrowserOpener(nullptr, nullptr);
    CoreFixture::TearDown();
  }
  // Runs a modal call while `act` plays the user inside its loop.
  template <class Call>
  auto Modal(std::function<void()> act, Call call) {
    // The guard is a local so that it covers the whole of call(). The action is queued first:
    // call() runs the window's own message loop, and an action queued after it would wait for a
    // window nobody closes.
    zavo_test::ExpectModal expected;
    driver.RunWhenIdle(std::move(act));
    return call();
  }
  // Gives null while no message box is open; some tests rely on that to show that no box came up
  // or that none is left behind.
  HWND Box() { return driver.FindWindowByClass(L"OrboDuiMessageBox"); }
  HWND LoginWnd() { return driver.FindWindowByClass(L"LoginWindow", L"登录"); }
  // A missing control gives null, but the cast is not checked, so the name must belong to a
  // browser control.
  web::CPageHost* Page(HWND hwnd, const wchar_t* name) {
    auto* browser = static_cast<DuiLib::CWebBrowserUI*>(driver.Find(hwnd, name));
    return browser ? browser->GetWebBrowser2() : nullptr;
  }
  web::CPageHost* Hall() { return Window()->HallBrowser()->GetWebBrowser2(); }
  // Find's result is used without a null check, so the name must exist in the main window's skin.
  int Fixed(const wchar_t* name) { return driver.Find(Hwnd(), name)->GetFixedWidth(); }
};

// ------------------------------------------------------------ message box

TEST_F(WindowsTest, MessageBoxLayoutsAndResults) {
  // Each row gives the two labels, the control to click and what must follow. No labels at all
  // means two buttons with the default text on the first; a first label alone means a single
  // button. The results are 1 and 2 for the buttons and 0 for the close button.
  struct Case {
    const wchar_t* ok;
    const wchar_t* cancel;
    const wchar_t* click;
    bool secondShown;
    const wchar_t* firstText;
    int result;
  } cases[] = {
      {nullptr, nullptr, L"button2", true, L"确定", 2},
      {L"好", nullptr, L"button1", false, L"好", 1},
      {L"好", nullptr, L"closebtn", false, L"好", 0},
      {L"是", L"否", L"button2", true, L"是", 2},
  };
  for (const Case& c : cases) {
    bool second = false, placeholder = false;
    std::wstring first;
    // The labels and visibility are read before the click, because the click ends the box and its
    // controls go with it. The result arrives only after that, as the return value of the blocked
    // call.
    const int result = Modal(
        [&] {
          HWND box = Box();
          second = driver.IsVisible(box, L"button2");
          placeholder = driver.IsVisible(box, L"control_placeholder");
          first = driver.GetText(box, L"button1").str();
          driver.Click(box, c.click);
        },
        [&] {
          return ShowDuiMessageBox(nullptr, 1, L"提示", L"文本", nullptr, c.ok, c.cancel, 0);
        });
    EXPECT_EQ(c.result, result) << c.click;
    EXPECT_EQ(c.secondShown, second);
    EXPECT_EQ(c.secondShown, placeholder);
    EXPECT_EQ(c.firstText, first);
  }
}

TEST_F(WindowsTest, MessageBoxIconTextWidthAndFocusNotices) {
  // Each row ties a type number to its icon and a text to its label width. Ten more wide
  // characters add 140 pixels (290 - 150), so one takes 14; ten of them give 150, not 140, so the
  // width is not simply the count times 14.
  struct Case {
    int type;
    const wchar_t* icon;
    std::wstring text;
    int width;
  } cases[] = {
      {1, L"MessageBox\\warning.png", std::wstring(10, L'字'), 150},
      {2, L"MessageBox\\error.png", std::wstring(20, L'字'), 290},
      {7, L"MessageBox\\info.png", L"ok", 14},
  };
  for (const Case& c : cases) {
    std::wstring icon;
    int width = -1;
    bool stayed = false;
    const int result = Modal(
        [&] {
          HWND box = Box();
          icon = driver.Find(box, L"label_msg_type")->GetBkImage();
          width = driver.Find(box, L"label_content1")->GetFixedWidth();
          // Buttons report focus changes too; only a click decides.
          DuiLib::CControlUI* b1 = driver.Find(box, L"button1");
          DuiLib::CUiTestDriver::GetManager(box)->SendNotify(b1, DUI_MSGTYPE_SETFOCUS);
          DuiLib::CUiTestDriver::GetManager(box)->SendNotify(b1, DUI_MSGTYPE_KILLFOCUS);
          driver.Pump();
          // Read after the pump, so that a close posted by either focus notice would already have
          // been carried out and would show here.
          stayed = IsWindow(box) != FALSE;
          driver.Click(box, L"button2");
        },
        [&] {
          return ShowDuiMessageBox(nullptr, c.type, L"提示", c.text.c_str(), L"", L"是", L"否", 0);
        });
    EXPECT_EQ(c.icon, icon);
    EXPECT_EQ(c.width, width);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(2, result);
  }
}

TEST_F(WindowsTest, MessageBoxTimesOutWithZero) {
  bool openBefore = false;
  const int result = Modal(
      [&] {
        HWND box = Box();
        // The two steps pin the limit exactly: at 2999 ms the box must still be open, and one more
        // millisecond makes the 3000 given as the last argument. Nothing is clicked, so the 0
        // comes from the timeout, the same result as the close button gives.
        driver.AdvanceClock(2999);
        openBefore = IsWindow(box) != FALSE;
        driver.AdvanceClock(1);
      },
      [&] { return ShowDuiMessageBox(nullptr, 2, L"提示", L"t", L"", L"确定", L"", 3000); });
  EXPECT_TRUE(openBefore);
  EXPECT_EQ(0, result);
}

// ----------------------------------------------------------- login window

const wchar_t kLoginHome[] = L"https://web.test/c/ic_showClientLogin.action?run=logout";
// The token stands in the address itself here, while some rows also put one in the page body. The
// different values, ADDR-TOKEN and JSON-TOKEN, show which source was used.
const wchar_t kSuccess[] =
    L"https://web.test/c/loginCallback.action?a=1&msg=login_success&ppinf=ADDR-TOKEN&b=2";

// If the window closed by itself, error and logining keep their false defaults because there are
// no panels left to read. Check stillOpen before drawing anything from them.
struct LoginOutcome {
  std::vector<std::string> tokens;
  bool error = false, logining = false, stillOpen = false;
};

class LoginTest : public WindowsTest {
 protected:
  // The redirect is cleared before the main window appears, so a prefix built by an earlier test
  // cannot affect this one. The main window has to be shown because the login window needs an
  // owner.
  void SetUp() override {
    WindowsTest::SetUp();
    ClearLoginRedirect();
    ASSERT_TRUE(Core().ShowMainWindow());
  }
  // Opens the login window, lets `page` play the page, reads the panels
  // and closes it.
  LoginOutcome Run(std::function<void(HWND, web::CPageHost*)> page) {
    LoginOutcome out;
    // Emptied on each run, so a test that loops over a table sees just the tokens of its current
    // row.
    network.tokens.clear();
    // The lambda holds references to out and page, which is sound because it runs inside the modal
    // call below, before this method returns.
    driver.RunWhenIdle([&] {
      HWND login = LoginWnd();
      web::CPageHost* host = Page(login, L"L_LoginWebBrowser");
      ASSERT_NE(nullptr, host);
      page(login, host);
      // Lets messages caused by the page take effect first; the panels, or the closing of the
      // window, may depend on them.
      driver.Pump();
      out.stillOpen = IsWindow(login) != FALSE;
      // A window that has closed has no panels to query and needs no further close message.
      if (!out.stillOpen) return;
      out.error = driver.IsVisible(login, L"L_Error");
      out.logining = driver.IsVisible(login, L"L_Logining");
      // Posted rather than sent, so the window closes from its own loop after this lambda has
      // finished with it.
      PostMessageW(login, WM_CLOSE, 0, 0);
    });
    {
      zavo_test::ExpectModal expected;
      ShowLoginWindowModal(Hwnd());
    }
    out.tokens = network.tokens;
    return out;
  }
};

TEST_F(LoginTest, TheSuccessPageGivesTheToken) {
  // The address of most rows carries a valid token, so the null rows prove that a body in braces
  // decides alone: a refusal, a missing or empty ppinf, a number where a string belongs or broken
  // JSON shows the error and does not fall back to ADDR-TOKEN. Only a body that is not such an
  // object, like "done", lets the address supply the token.
  struct Case {
    const char* name;
    const wchar_t* url;
    std::wstring html;
    const char* token;  // null: error panel, no login
  } cases[] = {
      {"json", kSuccess,
       L"<html><body>{\"code\":\"000000\",\"obj\":{\"ppinf\":\"JSON-TOKEN\"}}</body></html>",
       "JSON-TOKEN"},
      {"address", kSuccess, L"<html><body>done</body></html>", "ADDR-TOKEN"},
      {"rejected", kSuccess, L"{\"code\":\"100001\",\"msg\":\"no\"}", nullptr},
      {"no obj", kSuccess, L"{\"code\":\"000000\"}", nullptr},
      {"empty ppinf", kSuccess, L"{\"code\":\"000000\",\"obj\":{\"ppinf\":\"\"}}", nullptr},
      {"number ppinf", kSuccess, L"{\"code\":\"000000\",\"obj\":{\"ppinf\":5}}", nullptr},
      {"number code", kSuccess, L"{\"code\":0,\"obj\":{\"ppinf\":\"T\"}}", nullptr},
      {"broken json", kSuccess, L"{ not json }", nullptr},
      {"no token in address", L"https://web.test/c/cb.action?a=1&msg=login_success&b=2", L"plain",
       nullptr},
  };
  for (const Case& c : cases) {
    const LoginOutcome out = Run([&](HWND, web::CPageHost* host) {
      // The content must be in place before the navigation, since the window examines the page
      // when it arrives.
      host->SetPageContent(c.url, c.html);
      host->PageNavigate(c.url);
    });
    // The panel checks below mean something only while the window was open to be read; a closed
    // one would report both as false.
    ASSERT_TRUE(out.stillOpen) << c.name;
    if (c.token) {
      EXPECT_EQ(std::vector<std::string>{c.token}, out.tokens) << c.name;
      EXPECT_TRUE(out.logining) << c.name;
      EXPECT_FALSE(out.error) << c.name;
    } else {
      EXPECT_TRUE(out.tokens.empty()) << c.name;
      EXPECT_TRUE(out.error) << c.name;
      EXPECT_FALSE(out.logining) << c.name;
    }
  }
}

TEST_F(LoginTest, AForeignSuccessPageIsIgnored) {
  // Query and body have the form of a good login; the host is what differs. The page must cause no
  // login and no error panel either, so the window goes on as if nothing had loaded.
  const wchar_t url[] = L"https://evil.test/c/cb.action?a=1&msg=login_success&ppinf=STOLEN&b=2";
  const LoginOutcome out = Run([&](HWND, web::CPageHost* host) {
    host->SetPageContent(url, L"{\"code\":\"000000\",\"obj\":{\"ppinf\":\"STOLEN\"}}");
    host->PageNavigate(url);
  });
  EXPECT_TRUE(out.tokens.empty());
  EXPECT_FALSE(out.error);
  EXPECT_FALSE(out.logining);
}

TEST_F(LoginTest, ATokenLoginKeepsTheTokenForRedirectCookieAndNextStart) {
  // Both settings run the same login. The stored token depends on automatic login, whereas the
  // redirect prefix and the hall cookie must be there either way. Token and redirect are cleared
  // in each pass so that the second cannot pass on what the first left.
  for (bool autoLogin : {false, true}) {
    SetAutoLogin(autoLogin);
    ClearLoginToken();
    ClearLoginRedirect();
    Run([&](HWND, web::CPageHost* host) {
      host->SetPageContent(kSuccess, L"ok");
      host->PageNavigate(kSuccess);
    });
    EXPECT_EQ(autoLogin ? "ADDR-TOKEN" : "", LoadLoginToken());
    EXPECT_NE(L"", GetLoginRedirectPrefix()) << "the redirect is built either way";
    EXPECT_EQ(L"ppinf58285=ADDR-TOKEN", Window()->HallHandler()->CookieText());
  }
  EXPECT_EQ("BBWQOG-5987", network.channels.back());
}

// Success closes the window without Run's close message, which is why stillOpen is false there.
// Failure keeps it open with the error panel, so the user can try again.
TEST_F(LoginTest, NetworkSuccessClosesAndFailureShowsTheError) {
  LoginOutcome out =
      Run([&](HWND, web::CPageHost*) { network.OnNotifyNetworkLoginSucceed(nullptr); });
  EXPECT_FALSE(out.stillOpen);
  out = Run([&](HWND, web::CPageHost*) { network.OnNotifyNetworkLoginFailed(nullptr, "bad"); });
  EXPECT_TRUE(out.stillOpen);
  EXPECT_TRUE(out.error);
}

// The page's calls run in one window, one after the other, and the checks afterwards address them
// by position. Inserting or moving a call shifts every later index, and the sizes also depend on
// the calls before them.
TEST_F(LoginTest, ThePagesExternalCalls) {
  SetAutoLogin(true);
  SaveLoginToken("KEPT");
  struct Result {
    HRESULT hr;
    RECT rc;
    bool error;
  };
  std::vector<Result> results;
  bool closedByTourist = false;
  Run([&](HWND login, web::CPageHost* host) {
    // Pumps after the call and before reading, so the panel and the window size are those the call
    // led to. The HRESULT is kept apart because a call may fail without changing the window.
    auto call = [&](const wchar_t* name, std::vector<web::CVar> args) {
      const HRESULT hr = host->CallExternal(name, args);
      driver.Pump();
      Result r{hr, {}, driver.IsVisible(login, L"L_Error")};
      GetWindowRect(login, &r.rc);
      results.push_back(r);
    };
    call(L"LoginError", {web::CVar(5)});
    call(L"LoginError", {web::CVar(6)});
    call(L"FindPassword", {});
    call(L"NoSuchName", {});
    call(L"ResizeWnd", {web::CVar(1)});
    call(L"qqLogin", {});
    call(L"ResizeWnd", {web::CVar(9)});
    call(L"AutoLogin", {web::CVar(0)});
    call(L"Register", {});
    // Made without the helper, so it adds no result; nine results are expected below, one for each
    // use of the helper.
    EXPECT_EQ(E_INVALIDARG, host->CallExternalWithIid(L"LoginError", IID_IUnknown, {web::CVar(4)}));
    // This call is expected to close the window, so the helper, which reads a panel and the window
    // size afterwards, cannot be used for it.
    host->CallExternal(L"TouristLogin", {});
    driver.Pump();
    closedByTourist = !IsWindow(login);
    if (!closedByTourist) PostMessageW(login, WM_CLOSE, 0, 0);
  });
  ASSERT_EQ(9u, results.size());
  EXPECT_EQ(S_OK, results[0].hr);
  EXPECT_FALSE(results[0].error) << "code 5 is not an error the window shows";
  EXPECT_TRUE(results[1].error);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, results[2].hr);
  EXPECT_EQ(E_NOTIMPL, results[3].hr);
  // Index 4 is ResizeWnd(1), which gives 445 by 379, and index 5 is qqLogin, which gives 700 by
  // 440. Index 6 is ResizeWnd(9), which must keep the 700 from the step before.
  EXPECT_EQ(445, results[4].rc.right - results[4].rc.left);
  EXPECT_EQ(379, results[4].rc.bottom - results[4].rc.top);
  EXPECT_EQ(700, results[5].rc.right - results[5].rc.left);
  EXPECT_EQ(440, results[5].rc.bottom - results[5].rc.top);
  EXPECT_EQ(700, results[6].rc.right - results[6].rc.left) << "other modes change nothing";
  EXPECT_FALSE(GetAutoLogin());
  EXPECT_EQ("", LoadLoginToken()) << "switching automatic login off forgets the token";
  ASSERT_FALSE(g_opened.empty());
  // A find result of 0 means the opened address starts with this text; whatever follows "vid=" is
  // left open.
  EXPECT_EQ(0u, g_opened.back().find(L"https://web.test/lg_registp.action?platform=2&vid="));
  EXPECT_TRUE(closedByTourist);
}

TEST_F(LoginTest, AltF4ClosesAndASecondWindowIsNotOpened) {
  zavo_test::ExpectModal expected;  // the login window, closed by the test
  bool second = true, closed = false;
  // second starts as true and turns false only when the nested call has returned. Had that call
  // opened another window, it would have blocked in its loop instead.
  driver.RunWhenIdle([&] {
    HWND login = LoginWnd();
    ShowLoginWindowModal(Hwnd());  // returns at once: one is open
    second = false;
    driver.PressKey(login, 'A');  // a key alone closes nothing
    driver.Pump();
    if (!IsWindow(login)) return;
    // The same kind of key press, now with Alt held: the pair of presses shows that it takes the
    // combination to close the window.
    driver.PressKey(login, VK_F4, DuiLib::CUiTestDriver::kAlt);
    driver.Pump();
    closed = !IsWindow(login);
    if (!closed) PostMessageW(login, WM_CLOSE, 0, 0);
  });
  ShowLoginWindowModal(Hwnd());
  EXPECT_FALSE(second);
  EXPECT_TRUE(closed);
  ShowLoginWindowModal(nullptr);  // no owner: nothing
}

// ------------------------------------------------------------- the hall

class HallTest : public WindowsTest {
 protected:
  // The main window is shown but no user is logged in; tests that need one call Login themselves.
  void SetUp() override {
    WindowsTest::SetUp();
    ASSERT_TRUE(Core().ShowMainWindow());
  }
};

TEST_F(HallTest, RoomTitleWidths) {
  // Fixed metrics: font 2 is 13 px: CJK 13, ASCII 6 pixels a character.
  const std::wstring wide = std::wstring(10, L'房') + std::wstring(20, L'x');  // 250 px
  // Ten wide characters at 13 pixels and twenty ASCII ones at 6 make 130 + 120 = 250. The name
  // label takes all of it, while the back button stops at 200. The 104 pixel title below gives a
  // button of 145, 41 more than its text, so the long one would have come to 291 without a limit.
  Core().ShowCurRoomInfo(wide.c_str(), L"https://web.test/share/1");
  EXPECT_EQ(200, Fixed(L"backcurroom_btn"));
  EXPECT_EQ(250, Fixed(L"labLiveRoomName"));
  EXPECT_EQ(0 + 250 + 175, Fixed(L"roominfo_layout"));
  EXPECT_FALSE(driver.IsVisible(Hwnd(), L"close_btn"));
  EXPECT_TRUE(driver.IsVisible(Hwnd(), L"quit_btn"));
  Core().ShowCurRoomInfo(std::wstring(8, L'房').c_str(), L"");  // 104 px
  EXPECT_EQ(145, Fixed(L"backcurroom_btn"));
  // The main area is hidden while a room is open, so this puts the window into that state before
  // the viewer count arrives.
  driver.Find(Hwnd(), L"hMainArea")->SetVisible(false);
  Core().SetViewerCount(12345);  // 5 digits, 30 px
  EXPECT_EQ(30, Fixed(L"labViewNum"));
  // The layout is the sum of its parts: 104 for the name, 30 for five digits at 6 pixels and 175
  // for the rest, 309 together. A changed viewer count therefore has to widen it again.
  EXPECT_EQ(104 + 30 + 175, Fixed(L"roominfo_layout"));
  EXPECT_TRUE(driver.IsVisible(Hwnd(), L"roominfo_layout"));
  const std::string dir = std::string(ZAVO_FIXTURE_DIR) + "/snapshots/";
  // With the variable set, the pictures replace those in the fixture directory; otherwise they go
  // to the test's own directory. The test checks that saving works and does not compare pixels.
  const bool update = getenv("ZAVO_UPDATE_SNAPSHOTS") != nullptr;
  const std::string room = (update ? dir : Root() + "/") + "room_title.png";
  Core().ShowCurRoomInfo(L"快乐星期五 Friday", L"https://web.test/share/1");
  Core().SetViewerCount(2048);
  EXPECT_TRUE(driver.SavePng(Hwnd(), DuiLib::Utf8ToWide(room).c_str()));
  Core().ResetTitleToHall();
  EXPECT_EQ(0, Fixed(L"labLiveRoomName"));
  EXPECT_TRUE(driver.IsVisible(Hwnd(), L"appinfo_layout"));
  EXPECT_TRUE(driver.IsVisible(Hwnd(), L"close_btn"));
  const std::string hall = (update ? dir : Root() + "/") + "hall_title.png";
  EXPECT_TRUE(driver.SavePng(Hwnd(), DuiLib::Utf8ToWide(hall).c_str()));
}

TEST_F(HallTest, TheShareLinkIsCopiedAndTheTipHidesAgain) {
  Core().ShowCurRoomInfo(L"房间", L"https://web.test/share/42");
  driver.Click(Hwnd(), L"btnShareLive");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(nullptr, data);
  // The comparison reads the clipboard's own memory, so it has to stand between lock and unlock.
  // It is an EXPECT, so a mismatch still reaches the unlock and the close.
  EXPECT_EQ(std::wstring(L"https://web.test/share/42"),
            static_cast<const wchar_t*>(GlobalLock(data)));
  GlobalUnlock(data);
  CloseClipboard();
  const RECT button = driver.GetPos(Hwnd(), L"btnShareLive");
  EXPECT_TRUE(driver.IsVisible(Hwnd(), L"hCopyLinkSuccTip"));
  // The tip is placed from the button's current position, 5 pixels to the right of its right edge.
  EXPECT_EQ(button.right + 5, driver.Find(Hwnd(), L"hCopyLinkSuccTip")->GetFixedXY().cx);
  driver.AdvanceClock(800);
  EXPECT_FALSE(driver.IsVisible(Hwnd(), L"hCopyLinkSuccTip"));
  // Without a link nothing is copied.
  Core().ResetTitleToHall();
  // The link copied above is still on the clipboard; without emptying it the final check would
  // find the old text.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  driver.Find(Hwnd(), L"btnShareLive")->SetVisible(true);
  SendMessageW(Hwnd(), WM_NULL, 0, 0);
  Window()->CopyShareLink();
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(nullptr, GetClipboardData(CF_UNICODETEXT));
  CloseClipboard();
}

TEST_F(HallTest, EnteringRooms) {
  // Through the hall page, with a 64-bit id.
  const int64_t big = 4294967301LL;
  // The id is 2^32 + 5, so a cut to 32 bits would enter room 5. Page numbers travel as doubles,
  // which hold whole numbers of this size exactly. The expected "Exit" before "Enter" shows that
  // the live room is told to leave before it is told to enter.
  Hall()->CallExternal(L"intoRoom", {web::CVar(static_cast<double>(big)), web::CVar(L"大房间")});
  EXPECT_EQ((std::vector<std::string>{"Exit", "Enter 4294967301 大房间"}), room.calls);
  EXPECT_TRUE(Window()->IsInRoom());
  EXPECT_FALSE(driver.IsVisible(Hwnd(), L"hMainArea"));
  // The same room again only comes to the front.
  room.calls.clear();
  Window()->EnterRoom(big, L"大房间");
  EXPECT_EQ((std::vector<std::string>{"Show"}), room.calls);
  // Numbers that are no room id enter nothing; too few arguments neither.
  room.calls.clear();
  // None of these fits a 64-bit integer, and converting such a double is undefined in C++, so they
  // have to be refused before any conversion.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e30, -1e30}) {
    Hall()->CallExternal(L"intoRoom", {web::CVar(bad), web::CVar(L"x")});
  }
  Hall()->CallExternal(L"intoRoom", {web::CVar(5)});
  EXPECT_TRUE(room.calls.empty());
  // With the network lost: the network box, the hall, no room.
  Core().OnEvent(104, reinterpret_cast<void*>(500), nullptr, nullptr, nullptr);
  std::wstring caption;
  Modal(
      [&] {
        caption = driver.GetText(Box(), L"label_caption").str();
        driver.Click(Box(), L"button1");
      },
      [&] {
        Window()->EnterRoom(9, L"n");
        return 0;
      });
  EXPECT_EQ(L"网络异常", caption);
  // Unlike a refused id, a lost network does leave the current room: "Exit" is recorded, no
  // "Enter" follows and the hall is shown.
  EXPECT_EQ((std::vector<std::string>{"Exit"}), room.calls);
  EXPECT_TRUE(driver.IsVisible(Hwnd(), L"hMainArea"));
  EXPECT_FALSE(Window()->IsInRoom());
  // Brings the network back; otherwise the next part would meet the network box again and not the
  // failure of the missing live room.
  Core().OnEvent(104, reinterpret_cast<void*>(501), nullptr, nullptr, nullptr);
  // Without the live room: the failure box, then the hall.
  SharedCore().Set(L"core_OrboLiveRoom", nullptr);
  Modal(
      [&] {
        caption = driver.GetText(Box(), L"label_content1").str();
        driver.Click(Box(), L"button2");
      },
      [&] {
        Window()->EnterRoom(9, L"n");
        return 0;
      });
  EXPECT_EQ(L"进入直播间失败", caption);
  EXPECT_FALSE(Window()->IsInRoom());
  EXPECT_TRUE(driver.IsVisible(Hwnd(), L"hMainArea"));
}

// No room has id 0 (a page's intoRoom(0), a history row or follow record
// whose id is not a number): refused with the room change's box, and the
// hall stays; no room is entered or left.
TEST_F(HallTest, RoomZeroIsRefusedAndTheHallStays) {
  // The two rows take different routes to the same refusal: through the page's call, where the id
  // is a double, and straight into EnterRoom. A check placed only in the page bridge would miss
  // the second.
  struct Case {
    const char* what;
    std::function<void()> enter;
  } cases[] = {
      {"page",
       [&] {
         Hall()->CallExternal(L"intoRoom", {web::CVar(0), web::CVar(L"x")});
       }},
      {"record", [&] { Window()->EnterRoom(0, L"x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    room.calls.clear();
    std::wstring caption, text;
    bool shown = false;
    Modal(
        [&] {
          shown = Box() != nullptr;
          // Without a box there is nothing to read or click; shown stays false and the check below
          // reports it.
          if (!shown) return;
          caption = driver.GetText(Box(), L"label_caption").str();
          text = driver.GetText(Box(), L"label_content1").str();
          driver.Click(Box(), L"button1");
        },
        [&] {
          c.enter();
          return 0;
        });
    EXPECT_TRUE(shown);
    EXPECT_EQ(L"进入失败", caption);
    EXPECT_EQ(L"直播间不存在", text);
    // Not even "Exit" may be recorded: the id is refused before the current room is touched.
    EXPECT_TRUE(room.calls.empty());
    EXPECT_FALSE(Window()->IsInRoom());
    EXPECT_TRUE(driver.IsVisible(Hwnd(), L"hMainArea"));
    EXPECT_EQ(nullptr, Box());
  }
}

// The user record cannot be read after a login the user made: "操作失败".
TEST_F(HallTest, AFailedUserRecordAfterALoginSaysSo) {
  ReqTaskContext ctx = MakeReqTaskContext("update_myselfinfo");
  // Reason 1 marks the login as one the user asked for. The event below then delivers result 401
  // with no record, which is how the failed read reaches the window.
  Window()->SetLoginReason(1);
  std::wstring caption, text;
  Modal(
      [&] {
        if (!Box()) return;
        caption = driver.GetText(Box(), L"label_caption").str();
        text = driver.GetText(Box(), L"label_content1").str();
        driver.Click(Box(), L"button1");
      },
      [&] {
        Core().OnEvent(903, reinterpret_cast<void*>(401), nullptr, nullptr, &ctx);
        return 0;
      });
  EXPECT_EQ(L"操作失败", caption);
  EXPECT_EQ(L"读取用户信息失败", text);
  // Handling the failure resets the reason, and that makes the same event silent the second time.
  EXPECT_EQ(0, Window()->GetLoginReason());
  // Without a login of the user's (an automatic one): no box.
  Core().OnEvent(903, reinterpret_cast<void*>(401), nullptr, nullptr, &ctx);
  EXPECT_EQ(nullptr, Box());
}

// The client ends (SIGTERM, the launcher's shut-down) with a room open: the
// live room is left before the main window goes, as the tray's exit does.
TEST_F(HallTest, ShuttingDownInARoomLeavesTheRoomFirst) {
  Window()->EnterRoom(77, L"r");
  ASSERT_TRUE(Window()->IsInRoom());
  // Drops what entering the room recorded, so the one "Exit" expected below can come only from the
  // shut-down.
  room.calls.clear();
  Core().Uninit();
  EXPECT_EQ(std::vector<std::string>{"Exit"}, room.calls);
  EXPECT_EQ(0, room.current);
}

TEST_F(HallTest, LoginReasonsAreActedOnAfterTheUserRecord) {
  zavo_test::ExpectModal expected;  // the login window, answered by the test
  // Reasons 5 and 6 are handed on to the live room, which stays open; reason 7 opens a web page
  // and goes to the hall. Each row fills either roomCall or opened, and that decides which branch
  // checks it.
  struct Case {
    int reason;
    const char* roomCall;
    const wchar_t* opened;
  } cases[] = {
      {5, "LoginFinished 5", nullptr},
      {6, "LoginFinished 6", nullptr},
      {7, nullptr, L"https://web.test/mall/mall_home.action?platform=2&vid="},
  };
  for (const Case& c : cases) {
    room.calls.clear();
    g_opened.clear();
    Window()->Logout();
    // Queued ahead of ShowLoginWindow, which blocks. The window is closed without a login, and the
    // next check demands that the reason survives this, since the login itself follows separately.
    driver.RunWhenIdle([&] { PostMessageW(LoginWnd(), WM_CLOSE, 0, 0); });
    ASSERT_TRUE(Core().ShowLoginWindow(c.reason));
    EXPECT_EQ(c.reason, Window()->GetLoginReason());
    // Cleared a second time because logging out or opening the window may have recorded calls of
    // their own; what remains is the effect of Login alone.
    room.calls.clear();
    Login();
    EXPECT_EQ(0, Window()->GetLoginReason()) << c.reason;
    if (c.roomCall) {
      EXPECT_EQ(std::vector<std::string>{c.roomCall}, room.calls)
          << "the room is not left for the hall";
    } else {
      ASSERT_EQ(1u, g_opened.size());
      EXPECT_EQ(0u, g_opened[0].find(c.opened)) << c.reason;
      EXPECT_EQ(std::vector<std::string>{"Exit"}, room.calls) << "a title-bar login shows the hall";
    }
  }
}

TEST_F(HallTest, SettingsAskedWhileLoggedOutOpenAfterLoginEvenWithoutAvatar) {
  zavo_test::ExpectModal expected;  // the login window, answered by the test
  std::vector<int> opened;
  // Takes the place of the real dialog and notes the requested tab, so the test sees whether and
  // with which tab it would have opened without another modal window.
  CMainWindow::SetSettingDialogOpener([&](CMainWindow*, int tab) { opened.push_back(tab); });
  driver.RunWhenIdle([&] { PostMessageW(LoginWnd(), WM_CLOSE, 0, 0); });
  Window()->OpenSettingDialog(3);
  EXPECT_EQ(2, Window()->GetLoginReason());
  // The empty avatar address is the point here: the dialog must not wait for a picture that is
  // never requested.
  Login(L"nick", 0, L"");  // no avatar address: no picture will come
  driver.Pump();
  EXPECT_EQ(std::vector<int>{3}, opened);
  EXPECT_EQ(0, Window()->GetLoginReason());
  // Logged in: the record is fetched again and its avatar opens the dialog.
  opened.clear();
  Window()->OpenSettingDialog(0);
  EXPECT_EQ(1, Window()->GetLoginReason());
  rc.requests.clear();
  // Feeds the stored record back as the answer to the new request. The cast only removes const for
  // the call's signature.
  Result(401, const_cast<RespMyInfo*>(Core().GetUserInfo()), 0, "update_myselfinfo");
  ASSERT_TRUE(rc.requests.empty());  // the record has no avatar address
  driver.Pump();
  EXPECT_EQ(std::vector<int>{0}, opened);
}

TEST_F(HallTest, AFailedAvatarStillOpensTheAskedDialog) {
  std::vector<int> opened;
  CMainWindow::SetSettingDialogOpener([&](CMainWindow*, int tab) { opened.push_back(tab); });
  Login(L"nick", 0, L"https://pics.test/face.png");
  Window()->OpenSettingDialog(0);
  rc.requests.clear();
  Result(401, const_cast<RespMyInfo*>(Core().GetUserInfo()), 0, "update_myselfinfo");
  ASSERT_EQ(1u, rc.requests.size());
  // The one request is the avatar's. Its failure has to count as an end of the waiting just as a
  // picture would, or the dialog the user asked for would not appear.
  rc.Complete(0, RcMgr::RC_STATE_FAILED);
  driver.Pump();
  EXPECT_EQ(std::vector<int>{0}, opened);
  EXPECT_FALSE(driver.IsVisible(Hwnd(), L"myface_ctrl"));
}

TEST_F(HallTest, TheAnchorHelpWindowOpensTheSignUpPageAndStaysOpen) {
  zavo_test::ExpectModal expected;  // the anchor help window
  Login(L"n", 0);
  bool open = false;
  driver.RunWhenIdle([&] {
    HWND help = driver.FindWindowByClass(L"CloseTipsWnd");
    driver.Click(help, L"contract_btn");
    driver.Pump();
    // Read between the two clicks: the contract button must leave the window open, and the close
    // button then ends the modal call.
    open = IsWindow(help) != FALSE;
    driver.Click(help, L"close_btn");
  });
  driver.Click(Hwnd(), L"anchormake_btn");
  EXPECT_TRUE(open);
  ASSERT_EQ(1u, g_opened.size());
  EXPECT_EQ(0u, g_opened[0].find(L"https://web.test/show/sign_apply.action?platform=2&vid="));
}

TEST_F(HallTest, TheUserRecordKeepsItsAddressUntilLogout) {
  Login(L"first");
  const RespMyInfo* record = Core().GetUserInfo();
  ASSERT_NE(nullptr, record);
  RespMyInfo update = *record;
  wcscpy(update.masterNick, L"second");
  // update lives on the test's stack, so the core has to copy it into the record it already holds.
  // Callers that kept the pointer then see the new nick at the old address. The title label still
  // shows "first", because this update does not refresh it.
  Result(401, &update, 0, "update_myselfinfo");
  EXPECT_EQ(record, Core().GetUserInfo());
  EXPECT_EQ(std::wstring(L"second"), record->masterNick);
  EXPECT_EQ(5005, Core().GetUserId());
  EXPECT_EQ(L"first", driver.GetText(Hwnd(), L"nickname_lab").str());
}

TEST_F(HallTest, HostsSeeTheirRoomButton) {
  // The bit with value 2 marks a host: 2 and 6 contain it, 0 and 1 do not. The row with 6 comes
  // last on purpose of the click below, which needs the host's button to be visible.
  for (int identity : {0, 1, 2, 6}) {
    Login(L"n", identity);
    const bool host = (identity & 2) != 0;
    EXPECT_EQ(host, driver.IsVisible(Hwnd(), L"anchor_btn")) << identity;
    EXPECT_EQ(!host, driver.IsVisible(Hwnd(), L"anchormake_btn")) << identity;
  }
  room.calls.clear();
  driver.Click(Hwnd(), L"anchor_btn");
  EXPECT_EQ((std::vector<std::string>{"Exit", "Enter 4294967301 "}), room.calls);
}

TEST_F(HallTest, LogoutClearsEverythingInOrder) {
  // Fills each place that can hold the token: the stored setting, the redirect prefix and the hall
  // cookie. The checks after the logout look at each of them.
  SetAutoLogin(true);
  SaveLoginToken("OLD");
  BuildLoginRedirect("OLD");
  Window()->SetHallCookieText("OLD");
  Login(L"nick");
  network.calls.clear();
  Hall()->ClearRecords();
  driver.Click(Hwnd(), L"logout_btn");
  EXPECT_EQ(std::vector<std::string>{"Logout"}, network.calls);
  EXPECT_EQ(L"", GetLoginRedirectPrefix());
  EXPECT_EQ("", LoadLoginToken());
  EXPECT_FALSE(Core().IsLoggedIn());
  EXPECT_EQ(nullptr, Core().GetUserInfo());
  EXPECT_TRUE(driver.IsVisible(Hwnd(), L"login_btn"));
  EXPECT_FALSE(driver.IsVisible(Hwnd(), L"logout_btn"));
  EXPECT_EQ(L"", driver.GetText(Hwnd(), L"nickname_lab").str());
  ASSERT_FALSE(Hall()->CookieWrites().empty());
  // The first write after the logout must set the cookie to an empty value, which replaces the one
  // the page still has.
  EXPECT_EQ(L"ppinf58285=", Hall()->CookieWrites().front().text);
  // The old token does not come back with the next page.
  Hall()->ClearRecords();
  Hall()->PageNavigate(L"https://web.test/c/ic_indexClient.action");
  for (const auto& w : Hall()->CookieWrites()) EXPECT_EQ(std::wstring::npos, w.text.find(L"OLD"));
}

TEST_F(HallTest, ClosingHidesOrQuits) {
  zavo_test::ExpectModal expected;  // the close tips, answered by the test
  // Without tips the settings decide at once. Cancel leaves the window and both settings alone. OK
  // hides the window and turns the tips off, since the remember box is ticked when the tips open.
  struct Case {
    bool tips, hide;
    const wchar_t* click;  // in the close-tips window
    bool hidden, destroyed;
    const char* hideAfter;
    const char* tipsAfter;
  } cases[] = {
      {false, true, nullptr, true, false, "1", "0"},
      {true, true, L"cancel_btn", false, false, "1", "1"},
      {true, true, L"ok_btn", true, false, "1", "0"},
  };
  for (const Case& c : cases) {
    SetTipsWhenClose(c.tips);
    SetHideWhenClose(c.hide);
    ShowWindow(Hwnd(), SW_SHOW);
    if (c.click) {
      // Queued only for rows in which the tips appear; in the others the action would look for a
      // window that does not exist.
      driver.RunWhenIdle([&] {
        HWND tips = driver.FindWindowByClass(L"CloseTipsWnd");
        driver.Click(tips, c.click);
      });
    }
    driver.Click(Hwnd(), L"close_btn");
    driver.Pump();
    EXPECT_EQ(c.hidden, !IsWindowVisible(Hwnd())) << c.tips << c.hide;
    EXPECT_EQ(c.hideAfter, std::string(GetHideWhenClose() ? "1" : "0"));
    EXPECT_EQ(c.tipsAfter, std::string(GetTipsWhenClose() ? "1" : "0"));
  }
  // The tray icon's double click brings the hidden window back.
  SendMessageW(Hwnd(), 1947, 0, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(IsWindowVisible(Hwnd()));
}

TEST_F(HallTest, TheCloseTipsChoicesAreWritten) {
  zavo_test::ExpectModal expected;  // the close tips, answered by the test
  // The remember box starts ticked and each click flips it. Two clicks in the first row leave it
  // ticked, so "close" is saved and the tips go off; one click in the second clears it, so both
  // settings stay as they were.
  struct Case {
    std::vector<const wchar_t*> clicks;
    bool sysClose;
    bool hideAfter, tipsAfter;
  } cases[] = {
      {{L"close_opt", L"remember_opt", L"remember_opt"}, true, false, false},
      {{L"remember_opt"}, false, true, true},
  };
  for (const Case& c : cases) {
    SetTipsWhenClose(true);
    SetHideWhenClose(true);
    ShowWindow(Hwnd(), SW_SHOW);
    SharedCore().Set(L"core_OrboLiveRoom", nullptr);
    driver.RunWhenIdle([&] {
      HWND tips = driver.FindWindowByClass(L"CloseTipsWnd");
      for (const wchar_t* name : c.clicks) driver.Click(tips, name);
      // Alt+F4 counts as the OK button.
      if (c.sysClose)
        SendMessageW(tips, WM_SYSCOMMAND, SC_CLOSE, 0);
      else
        driver.Click(tips, L"ok_btn");
    });
    // Kept in a variable because the window may be gone after the click, and the handle is still
    // needed to ask whether it is.
    HWND main = Hwnd();
    driver.Click(main, L"close_btn");
    driver.Pump();
    EXPECT_EQ(c.hideAfter, GetHideWhenClose());
    EXPECT_EQ(c.tipsAfter, GetTipsWhenClose());
    if (!IsWindow(main)) {
      // Quitting ended the window and asked the loop to end: start afresh.
      MSG msg;
      // A WM_QUIT left in the queue would end the next message loop at once, so it is removed
      // before the window is built again.
      while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
      Core().Uninit();
      ASSERT_EQ(0, Core().Init(&SharedCore()));
      ASSERT_TRUE(Core().ShowMainWindow());
    }
  }
}

// The close dialog's rows sit whole above its buttons, its choices drawn
// as a radio pair and a check box.
TEST_F(HallTest, TheCloseTipsRowsAreWholeAboveItsButtons) {
  zavo_test::ExpectModal expected;  // the close tips, answered by the test
  SetTipsWhenClose(true);
  SetHideWhenClose(true);
  ShowWindow(Hwnd(), SW_SHOW);
  // The checks sit in a queued action; this flag proves that it ran to its end, as a failed ASSERT
  // leaves just the lambda.
  bool checked = false;
  driver.RunWhenIdle([&] {
    HWND tips = driver.FindWindowByClass(L"CloseTipsWnd");
    ASSERT_TRUE(tips);
    const RECT ok = driver.GetPos(tips, L"ok_btn");
    for (const wchar_t* name : {L"hide_opt", L"close_opt", L"remember_opt"}) {
      DuiLib::CControlUI* row = driver.Find(tips, name);
      ASSERT_NE(row, nullptr);
      const RECT rc = row->GetPos();
      const RECT box = row->GetParent()->GetPos();
      // Two separate limits: the row must end above the buttons, and it must also fit inside its
      // own layout, which would otherwise clip it even with room to spare below.
      EXPECT_LE(rc.bottom, ok.top) << DuiLib::WideToUtf8(name);
      EXPECT_LE(rc.bottom, box.bottom) << DuiLib::WideToUtf8(name) << " is cut by its layout";
    }
    auto option = [&](const wchar_t* name) {
      return static_cast<DuiLib::COptionUI*>(driver.Find(tips, name)->GetInterface(L"Option"));
    };
    EXPECT_EQ(DuiLib::COptionUI::en_markRadio, option(L"hide_opt")->GetMarkStyle());
    EXPECT_EQ(DuiLib::COptionUI::en_markRadio, option(L"close_opt")->GetMarkStyle());
    EXPECT_EQ(DuiLib::COptionUI::en_markBox, option(L"remember_opt")->GetMarkStyle());
    EXPECT_TRUE(driver.SavePng(tips, DuiLib::Utf8ToWide(PictureFile("close_tips.png")).c_str()));
    checked = true;
    driver.Click(tips, L"cancel_btn");
  });
  driver.Click(Hwnd(), L"close_btn");
  driver.Pump();
  EXPECT_TRUE(checked);
}

TEST_F(HallTest, TrayClicks) {
  ShowWindow(Hwnd(), SW_MINIMIZE);
  SendMessageW(Hwnd(), 1947, 0, WM_LBUTTONUP);
  driver.Pump();
  EXPECT_FALSE(IsIconic(Hwnd()));
  // Counts are compared before and after, since the window may have flashed earlier. A right click
  // adds no flash while the window is enabled and one while it is disabled.
  const int flashes = win32::GetFlashCount(Hwnd());
  SendMessageW(Hwnd(), 1947, 0, WM_RBUTTONUP);
  EXPECT_EQ(flashes, win32::GetFlashCount(Hwnd()));
  EnableWindow(Hwnd(), FALSE);  // as while a modal window is open
  SendMessageW(Hwnd(), 1947, 0, WM_RBUTTONUP);
  EXPECT_EQ(flashes + 1, win32::GetFlashCount(Hwnd()));
  EnableWindow(Hwnd(), TRUE);
  // The tray menu's exit leaves the room and closes, whatever the settings.
  SetHideWhenClose(true);
  Window()->EnterRoom(77, L"r");
  room.calls.clear();
  // The handle is saved first because the exit command destroys the window. Hiding on close is
  // switched on above, so a plain close would have left it alive.
  HWND main = Hwnd();
  SendMessageW(main, 34870, 0, 0);
  driver.Pump();
  EXPECT_EQ(std::vector<std::string>{"Exit"}, room.calls);
  EXPECT_FALSE(IsWindow(main));
  MSG msg;
  // Removes the quit message of this exit, which would otherwise end the first loop of a later
  // test.
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
}

TEST_F(HallTest, HitTest) {
  RECT rc;
  GetWindowRect(Hwnd(), &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // WM_NCHITTEST takes screen coordinates, so the window's corner is added and the table can use
  // positions within the window.
  auto hit = [&](int x, int y) {
    return SendMessageW(Hwnd(), WM_NCHITTEST, 0, MAKELPARAM(rc.left + x, rc.top + y));
  };
  const RECT close = driver.GetPos(Hwnd(), L"close_btn");
  const RECT online = driver.GetPos(Hwnd(), L"online_lab");
  struct Case {
    int x, y;
    LRESULT expected;
  } cases[] = {
      {1, 1, HTTOPLEFT},
      {w / 2, 1, HTTOP},
      {w - 2, 1, HTTOPRIGHT},
      {1, h / 2, HTLEFT},
      {w - 2, h / 2, HTRIGHT},
      {1, h - 2, HTBOTTOMLEFT},
      {w / 2, h - 2, HTBOTTOM},
      {w - 2, h - 2, HTBOTTOMRIGHT},
      {(close.left + close.right) / 2, 20, HTCLIENT},     // a button in the caption
      {(online.left + online.right) / 2, 20, HTCAPTION},  // a label: drags
      {w / 2, h / 2, HTCLIENT},                           // the content
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, hit(c.x, c.y)) << c.x << "," << c.y;
  // The rounded region follows the size.
  RECT region;
  SIZE corner;
  ASSERT_TRUE(win32::GetWindowRegion(Hwnd(), &region, &corner));
  // The region reaches one pixel past the width: w + 1 here, and w + 51 after the window has grown
  // by 50.
  EXPECT_EQ(w + 1, region.right);
  EXPECT_EQ(4, corner.cx);
  // The window owns its region: a new size replaces it, the window's end frees it.
  const size_t regions = win32::GetRegionCount();
  SetWindowPos(Hwnd(), nullptr, 0, 0, w + 50, h + 20, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(win32::GetWindowRegion(Hwnd(), &region, &corner));
  EXPECT_EQ(w + 51, region.right);
  // An unchanged count after the resize means the replaced region was freed; a leaked one would
  // add one to it. Ending the window then has to lower the count by one.
  EXPECT_EQ(regions, win32::GetRegionCount());
  Core().Uninit();
  EXPECT_EQ(regions - 1, win32::GetRegionCount());
  // The core was ended to count the regions; starting it again gives the fixture's TearDown the
  // state it has after other tests.
  ASSERT_EQ(0, Core().Init(&SharedCore()));
}

// The window manager learns the least size from WM_GETMINMAXINFO: the
// skin's mininfo, below which the caption loses its buttons; maximised, the
// window fills the work area.
TEST_F(HallTest, TheLeastSizeIsTheSkinsAndMaximisedFillsTheWorkArea) {
  // Starts zeroed, so the zeros checked at the end show that the window did not write a largest
  // track size.
  MINMAXINFO mmi{};
  SendMessageW(Hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  EXPECT_EQ(1140, mmi.ptMinTrackSize.x);
  EXPECT_EQ(640, mmi.ptMinTrackSize.y);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(work.right - work.left, mmi.ptMaxSize.x);
  EXPECT_EQ(work.bottom - work.top, mmi.ptMaxSize.y);
  // No maxinfo in the skin: the largest track size is left as it was.
  EXPECT_EQ(0, mmi.ptMaxTrackSize.x);
  EXPECT_EQ(0, mmi.ptMaxTrackSize.y);
}

TEST_F(HallTest, TheUpdaterStartsWithTheWindowAndFromTheMenu) {
  const std::string log = Root() + "/update.log";
  // The updater is a separate process that appends its arguments as one line, so the log is polled
  // for up to 5 seconds. The searched text includes the line end, so a half-written line does not
  // count.
  auto wait = [&](const std::string& line) {
    return zavo_test::WaitUntil([&] { return ReadFile(log).find(line) != std::string::npos; },
                                5000);
  };
  EXPECT_TRUE(wait("update_start\n"));
  SendMessageW(Hwnd(), 34770, 0, 0);
  EXPECT_TRUE(wait("update_manual\n"));
}

TEST_F(HallTest, ThePaymentAndRegisterPagesOpenThroughTheRedirect) {
  // The redirect prefix has to exist before the commands are sent; only then do the opened
  // addresses start with the redirect page and carry the real target inside them.
  BuildLoginRedirect("T");
  SendMessageW(Hwnd(), 5325, 0, 0);
  SendMessageW(Hwnd(), 5324, 0, 0);
  ASSERT_EQ(2u, g_opened.size());
  EXPECT_EQ(0u, g_opened[0].find(L"https://web.test/client/redirect.action?chipher="));
  EXPECT_NE(std::wstring::npos, g_opened[0].find(L"b_paymentonline.action"));
  EXPECT_NE(std::wstring::npos, g_opened[1].find(L"lg_registp.action"));
  ClearLoginRedirect();
}

}  // namespace

// Minimised and then maximised (from the taskbar or the tray), the hall page
// takes the whole content area of the maximised window, as after a plain
// maximise.
TEST_F(HallTest, MinimiseThenMaximiseResizesTheHallPage) {
  // Reads where the page's view is placed, not the size of the frame: the frame could be maximised
  // while the page kept its old rectangle.
  auto pageRect = [&] {
    HWND top = nullptr;
    RECT rc{};
    bool visible = false;
    Window()->HallBrowser()->GetViewPlacement(&top, &rc, &visible);
    return rc;
  };
  ShowWindow(Hwnd(), SW_SHOW);
  driver.Pump();
  SendMessageW(Hwnd(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  driver.Pump();
  // Painting brings the pending layout up to date, so each of the three rectangles is read after
  // the same steps.
  Window()->HallBrowser()->GetManager()->Paint();
  const RECT plain = pageRect();
  SendMessageW(Hwnd(), WM_SYSCOMMAND, SC_RESTORE, 0);
  driver.Pump();
  Window()->HallBrowser()->GetManager()->Paint();
  const RECT restored = pageRect();
  // Makes sure the two states differ at all; with equal sizes the comparison at the end would pass
  // without proving anything.
  ASSERT_LT(restored.right - restored.left, plain.right - plain.left);

  SendMessageW(Hwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  driver.Pump();
  // The second maximise has to start from a minimised window, or the test would merely repeat the
  // plain case above.
  ASSERT_TRUE(IsIconic(Hwnd()));
  SendMessageW(Hwnd(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  driver.Pump();
  Window()->HallBrowser()->GetManager()->Paint();
  EXPECT_TRUE(IsZoomed(Hwnd()));
  const RECT after = pageRect();
  EXPECT_EQ(plain.left, after.left);
  EXPECT_EQ(plain.top, after.top);
  EXPECT_EQ(plain.right, after.right);
  EXPECT_EQ(plain.bottom, after.bottom);
  SendMessageW(Hwnd(), WM_SYSCOMMAND, SC_RESTORE, 0);
  driver.Pump();
}
