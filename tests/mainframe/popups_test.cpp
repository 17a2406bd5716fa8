// The hall window's pop-ups: the menus and their command table, the
// forced-offline notice and the followed-host reminders.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "ModalBoxes.h"
#include "CoreFixture.h"
#include "windows/Menu.h"
#include "PlatformServer.h"
#include "RecordingReqCore.h"
#include "dialogs/Remind.h"
#include "urlmon.h"
#include "util/FilePathUtil.h"
#include "util/StringEncoding.h"

using namespace mftest;
using namespace mainframe;

namespace {

// Drives the hall window's pop-ups through the fixture's driver and checks what reaches the
// recorded request, room and network calls. PopupTest registers its request recorder and then
// shows the main window; RemindTest adds a local picture server and a logged-in session on top.
// Clicks and faked replies may leave work in the message queue, so the tests usually pump before
// they look at windows or records. The offline notice is modal and holds its caller, so the code
// that answers it is queued with RunWhenIdle before the notice is raised.
const UINT kTrayMessage = 1947;

// One recorded menu choice. The item is held as a string of its own, so it can still be compared
// after the menu that passed the pointer has deleted itself.
struct Dealt {
  int type;
  HWND owner;
  std::wstring item;
};

// Receiver handed to a menu in place of CMenuManager, so a test sees the raw type, owner and item
// name instead of a posted window message.
class RecordingDeal : public IDealNotify {
 public:
  // A null item is stored as an empty string, because a std::wstring must not be built from a null
  // pointer. The answer is true for whatever comes in, unlike the real manager, which refuses
  // unknown items.
  bool DealNotify(int type, HWND owner, const wchar_t* item) override {
    dealt.push_back({type, owner, item ? item : L""});
    return true;
  }
  std::vector<Dealt> dealt;
};

// Reads without newline translation, so pictures come through byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PopupTest : public CoreFixture {
 protected:
  // The recorder goes into the shared core before the main window is shown, so a lookup made while
  // the window starts up already finds it.
  void SetUp() override {
    CoreFixture::SetUp();
    SharedCore().Set(L"orbo_reqcore", static_cast<IOrboReqCore*>(&reqCore));
    ASSERT_TRUE(Core().ShowMainWindow());
  }
  // The download timeout is set through a free function and would carry over into later tests, so
  // it goes back to 0 here. The shared core holds a bare pointer to reqCore, which dies with the
  // test object, so the entry is cleared as well.
  void TearDown() override {
    win32::SetUrlDownloadTimeoutMs(0);
    SharedCore().Set(L"orbo_reqcore", nullptr);
    CoreFixture::TearDown();
  }
  HWND Menu() { return driver.FindWindowByClass(L"MenuWnd"); }
  HWND LoginWnd() { return driver.FindWindowByClass(L"LoginWindow", L"登录"); }
  HWND Notice() { return driver.FindWindowByClass(L"OfflineTipsWnd"); }
  // The recorded requests of one method (the heartbeat may add its own).
  std::vector<std::string> Calls(const std::string& method) {
    std::vector<std::string> out;
    for (const std::string& c : reqCore.method.calls) {
      // Compares the beginning only, since a record holds the method name followed by its
      // arguments, as in "ReportRemind SID-7 51 report_read_remind". A longer method name with the
      // same beginning would be counted too.
      if (c.compare(0, method.size(), method) == 0) out.push_back(c);
    }
    return out;
  }
  // Read from the system at run time, so the corner and edge checks hold for whatever screen the
  // tests run on.
  static RECT WorkArea() {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
  }
  static RECT WindowRect(HWND hwnd) {
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    return rc;
  }
  // Lists control names, not visible texts. Separators have an empty name and therefore appear as
  // L"" between the items. If the list control is not found the result is empty, which a
  // comparison with the expected names then reports.
  std::vector<std::wstring> ItemNames(HWND menu) {
    std::vector<std::wstring> names;
    auto* list = static_cast<DuiLib::CListUI*>(driver.Find(menu, L"menu_list"));
    for (int i = 0; list && i < list->GetCount(); ++i)
      names.push_back(list->GetItemAt(i)->GetName().str());
    return names;
  }
  // The heartbeat's verdict that this login ended elsewhere.
  void Kick() {
    RespHeartItem item{};
    // The other fields stay zero, so this code alone has to bring up the notice.
    item.code = 100001;
    Result(423, &item, 1, "keep_heart_beat");
  }

  // Owned by the test; the shared core merely points at it between SetUp and TearDown.
  RecordingReqCore reqCore;
};

// ------------------------------------------------------------------ menus

TEST_F(PopupTest, TheCommandTable) {
  // The same name maps to different messages by menu type: "设置" is 34768 for type 0 and 34869 for
  // type 1. A message of 0 means no command, as for "退出" in type 0, an unknown type 2 or an empty
  // name.
  struct Case {
    int type;
    const wchar_t* item;
    UINT message;
  } cases[] = {
      {0, L"设置", 34768}, {0, L"反馈", 34769},       {0, L"检查更新", 34770}, {0, L"帮助", 34771},
      {0, L"关于", 34772}, {1, L"打开主面板", 34868}, {1, L"设置", 34869},     {1, L"退出", 34870},
      {1, L"帮助", 0},     {0, L"退出", 0},           {2, L"设置", 0},         {0, L"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, MenuCommandOf(c.type, c.item)) << c.type;
  // Only known items post, to the owner.
  CMenuManager manager;
  // "退出" is known to type 1 only, so asking with type 0 has to be refused although the name itself
  // exists.
  EXPECT_FALSE(manager.DealNotify(0, Hwnd(), L"退出"));
  EXPECT_TRUE(manager.DealNotify(0, Hwnd(), L"帮助"));
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, Hwnd(), 34771, 34771, PM_REMOVE));
  // The range 34768 to 34870 spans every command in the table. Finding it empty after 34771 was
  // taken out shows that "帮助" was posted once and that the refused item posted nothing.
  EXPECT_FALSE(PeekMessageW(&msg, Hwnd(), 34768, 34870, PM_REMOVE));
}

TEST_F(PopupTest, TheMenuButtonOpensTheSystemMenuBelowIt) {
  ShowWindow(Hwnd(), SW_SHOW);
  driver.Click(Hwnd(), L"menu_btn");
  HWND menu = Menu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(Hwnd(), GetWindow(menu, GW_OWNER));
  const RECT button = driver.GetPos(Hwnd(), L"menu_btn");
  // The button's position is relative to the client area while GetWindowRect reports screen
  // coordinates, so the bottom left corner is converted before the two are compared.
  POINT corner{button.left, button.bottom};
  ClientToScreen(Hwnd(), &corner);
  const RECT rc = WindowRect(menu);
  EXPECT_EQ(corner.x, rc.left);
  EXPECT_EQ(corner.y, rc.top);
  EXPECT_EQ(118, rc.right - rc.left);
  EXPECT_EQ(140, rc.bottom - rc.top);
  // "帮助" is absent here even though the command table knows it for type 0: the table accepts more
  // names than the menu offers.
  EXPECT_EQ((std::vector<std::wstring>{L"设置", L"", L"反馈", L"", L"检查更新", L"", L"关于"}),
            ItemNames(menu));
  // A click elsewhere takes the focus: the menu goes.
  driver.Click(Hwnd(), L"online_lab");
  // Lets the loss of focus be handled and the menu destroy itself before its handle is tested.
  driver.Pump();
  EXPECT_FALSE(IsWindow(menu));
}

// Both menus show every item whole in their fixed sizes, with no scroll
// bar beside them.
TEST_F(PopupTest, MenusShowEveryItemWholeWithoutAScrollBar) {
  for (int type : {0, 1}) {
    RecordingDeal deal;
    CMenuManager manager;
    // The two calls take the owner and the receiver in opposite order.
    HWND menu = type == 0 ? manager.ShowSystemMenu(&deal, Hwnd(), 100, 100)
                          : manager.ShowTrayMenu(Hwnd(), &deal, 100, 100);
    ASSERT_TRUE(menu);
    driver.Pump();
    auto* list = static_cast<DuiLib::CListUI*>(driver.Find(menu, L"menu_list"));
    ASSERT_NE(list, nullptr);
    DuiLib::CScrollBarUI* bar = list->GetVerticalScrollBar();
    // Having no scroll bar object at all is as good as having a hidden one.
    EXPECT_TRUE(bar == nullptr || !bar->IsVisible()) << "menu type " << type;
    const RECT box = list->GetPos();
    for (int i = 0; i < list->GetCount(); ++i) {
      const RECT item = list->GetItemAt(i)->GetPos();
      EXPECT_GE(item.top, box.top) << type << " item " << i;
      EXPECT_LE(item.bottom, box.bottom) << type << " item " << i;
      EXPECT_LE(item.right, box.right) << type << " item " << i;
    }
    const std::string file = PictureFile(type == 0 ? "system_menu.png" : "tray_menu.png");
    EXPECT_TRUE(driver.SavePng(menu, DuiLib::Utf8ToWide(file).c_str()));
    // The menu was given a pointer to deal, which goes out of scope at the end of this pass, so
    // the menu is closed and the queue emptied first.
    PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    driver.Pump();
  }
}

TEST_F(PopupTest, AnItemClickHandsOverItsNameThenCloses) {
  struct Case {
    int type;
    const wchar_t* item;
  } cases[] = {{0, L"反馈"}, {1, L"退出"}};
  for (const Case& c : cases) {
    // A new recorder for each case, so the count of one below belongs to this click alone.
    RecordingDeal deal;
    CMenuManager manager;
    HWND menu = c.type == 0 ? manager.ShowSystemMenu(&deal, Hwnd(), 100, 100)
                            : manager.ShowTrayMenu(Hwnd(), &deal, 100, 100);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(driver.Click(menu, c.item));
    driver.Pump();
    // Has to stop the test on failure, because the next lines index the first record.
    ASSERT_EQ(1u, deal.dealt.size());
    EXPECT_EQ(c.type, deal.dealt[0].type);
    EXPECT_EQ(Hwnd(), deal.dealt[0].owner);
    EXPECT_EQ(c.item, deal.dealt[0].item);
    EXPECT_FALSE(IsWindow(menu)) << "the menu deletes itself once closed";
  }
}

TEST_F(PopupTest, EscapeClosesWithoutACommandAndTheWheelDoesNothing) {
  RecordingDeal deal;
  CMenuManager manager;
  HWND menu = manager.ShowSystemMenu(&deal, Hwnd(), 100, 100);
  ASSERT_TRUE(menu);
  // Three notches down must neither close the menu nor pick an item; the recorder is checked once
  // at the end for both the wheel and Escape.
  driver.Wheel(menu, L"menu_list", -3);
  driver.Pump();
  EXPECT_TRUE(IsWindow(menu));
  driver.PressEscape(menu);
  driver.Pump();
  EXPECT_FALSE(IsWindow(menu));
  EXPECT_TRUE(deal.dealt.empty());
}

TEST_F(PopupTest, MenusNearTheEdgesStayInsideTheWorkArea) {
  const RECT work = WorkArea();
  // Each case gives the requested corner and the menu's fixed size. In the first, x is 10 short of
  // the right edge and the width is 118, so the left side must move to 118 short of it. In the
  // third, x fits and stays as asked, and only y is pulled up, from 30 to 140 above the bottom.
  struct Case {
    int type;
    int x, y;
    int w, h;
  } cases[] = {
      {0, work.right - 10, work.bottom - 10, 118, 140},
      {1, work.right - 5, work.bottom - 5, 125, 106},
      {0, work.left + 20, work.bottom - 30, 118, 140},
      {1, work.right - 40, work.top + 20, 125, 106},
  };
  for (const Case& c : cases) {
    CMenuManager manager;
    // The manager is its own receiver here; no item is clicked, so nothing is dealt.
    HWND menu = c.type == 0 ? manager.ShowSystemMenu(&manager, Hwnd(), c.x, c.y)
                            : manager.ShowTrayMenu(Hwnd(), &manager, c.x, c.y);
    ASSERT_TRUE(menu);
    const RECT rc = WindowRect(menu);
    EXPECT_EQ(c.w, rc.right - rc.left);
    EXPECT_EQ(c.h, rc.bottom - rc.top);
    EXPECT_LE(rc.right, work.right) << c.x;
    EXPECT_LE(rc.bottom, work.bottom) << c.y;
    // The requested position is kept unless the menu would cross the right or bottom edge. LONG is
    // named explicitly because std::min needs both arguments to have one type.
    EXPECT_EQ(std::min<LONG>(c.x, work.right - c.w), rc.left);
    EXPECT_EQ(std::min<LONG>(c.y, work.bottom - c.h), rc.top);
    // The window is destroyed directly, without a click or Escape, and the pump runs while the
    // manager it was given still exists.
    DestroyWindow(menu);
    driver.Pump();
  }
}

TEST_F(PopupTest, TheTrayMenuIsTopmostAndItsSettingsItemOpensTheSettings) {
  ShowWindow(Hwnd(), SW_SHOW);
  // The tray icon's message carries the mouse event in lParam, so a right button release is
  // imitated by passing WM_RBUTTONUP there.
  SendMessageW(Hwnd(), kTrayMessage, 0, WM_RBUTTONUP);
  HWND menu = Menu();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(GetWindowLongW(menu, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ((std::vector<std::wstring>{L"打开主面板", L"", L"设置", L"", L"退出"}),
            ItemNames(menu));
  // Logged in, "设置" asks for the user's record before the dialog opens.
  Login();
  network.sid = "SID-1";
  // Drops whatever was recorded up to now, so the single GetMyselfInfo expected below can only
  // come from the click.
  reqCore.method.calls.clear();
  ASSERT_TRUE(driver.Click(menu, L"设置"));
  driver.Pump();
  EXPECT_FALSE(IsWindow(menu));
  EXPECT_EQ(std::vector<std::string>{"GetMyselfInfo"}, Calls("GetMyselfInfo"));
}

// -------------------------------------------------------- offline notice

TEST_F(PopupTest, AKickShowsTheNoticeAndOnlyReloginOpensTheLoginWindow) {
  zavo_test::ExpectModal
      expected;  // the offline notice (and the login window), answered by the test
  struct Case {
    const wchar_t* click;
    bool loginOpened;
  } cases[] = {{L"O_OKBtn", false}, {L"O_CloseBtn", false}, {L"O_ReloginBtn", true}};
  for (const Case& c : cases) {
    Login();
    // The room id is larger than 32 bits can hold. Being in a room is what makes the "Exit" check
    // at the end meaningful.
    Window()->EnterRoom(9000000000LL, L"r");
    // Entering the room and logging in leave records of their own; without clearing them the first
    // room call would not be the one caused by the kick.
    room.calls.clear();
    network.calls.clear();
    std::wstring title;
    bool loginSeen = false;
    // The login window opens after the notice has gone: look for it at
    // each idle pass (bounded).
    int tries = 0;
    // Held in a std::function so that it can queue itself again by name. Each pass either finds
    // the login window and asks it to close or tries again. After 200 misses it gives up, and the
    // loginSeen check fails instead of the test running forever.
    std::function<void()> closeLogin = [&] {
      if (HWND login = LoginWnd()) {
        loginSeen = true;
        PostMessageW(login, WM_CLOSE, 0, 0);
      } else if (++tries < 200) {
        driver.RunWhenIdle(closeLogin);
      }
    };
    // Queued before the kick because the notice runs its own message loop: the answer has to be
    // waiting when that loop goes idle. A failed ASSERT in here leaves only this lambda, not the
    // test.
    driver.RunWhenIdle([&] {
      HWND notice = Notice();
      ASSERT_TRUE(notice);
      wchar_t text[64] = {};
      GetWindowTextW(notice, text, 64);
      title = text;
      // A modal window disables its owner for as long as it is up.
      EXPECT_FALSE(IsWindowEnabled(Hwnd())) << "modal over the hall window";
      // Queued before the click, since the click ends the notice and the login window may open
      // before control comes back here.
      if (c.loginOpened) driver.RunWhenIdle(closeLogin);
      driver.Click(notice, c.click);
    });
    Kick();
    driver.Pump();
    // Title was filled in by the lambda, so it stays empty and fails here if the notice was never
    // answered.
    EXPECT_EQ(L"下线通知", title);
    EXPECT_EQ(c.loginOpened, loginSeen);
    EXPECT_FALSE(Window()->IsLoggedInFlag());
    EXPECT_FALSE(Window()->IsInRoom());
    ASSERT_FALSE(room.calls.empty());
    EXPECT_EQ("Exit", room.calls[0]) << "the room is left first";
    // Logout may stand anywhere among the network calls; only the room's "Exit" is tied to a
    // position.
    EXPECT_NE(network.calls.end(), std::find(network.calls.begin(), network.calls.end(), "Logout"));
  }
}

TEST_F(PopupTest, TheNoticeDragsAnywhereButItsButtons) {
  zavo_test::ExpectModal
      expected;  // the offline notice (and the login window), answered by the test
  // Both flags start at the failing value, so a lambda that never runs cannot let the test pass.
  bool textDrags = false, buttonDrags = true;
  driver.RunWhenIdle([&] {
    HWND notice = Notice();
    ASSERT_TRUE(notice);
    MSG msg;
    SendMessageW(notice, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(120, 80));  // on the text
    // A drag begins as a caption press posted to the window itself. Taking that message out of the
    // queue proves it was posted and also keeps a real move loop from starting.
    textDrags = PeekMessageW(&msg, notice, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE) &&
                msg.wParam == HTCAPTION;
    const RECT ok = driver.GetPos(notice, L"O_OKBtn");
    SendMessageW(notice, WM_LBUTTONDOWN, MK_LBUTTON,
                 MAKELPARAM((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2));
    // The release completes the click on the OK button, which is what ends the modal call below.
    SendMessageW(notice, WM_LBUTTONUP, 0,
                 MAKELPARAM((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2));
    buttonDrags = PeekMessageW(&msg, notice, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE);
  });
  // Does not return until the lambda queued above has clicked OK.
  EXPECT_EQ(0, ShowOfflineTips(Hwnd())) << "the OK button closed it with 0";
  EXPECT_TRUE(textDrags);
  EXPECT_FALSE(buttonDrags);
  // No answer is queued for this call, so it has to return at once without opening anything.
  EXPECT_EQ(0, ShowOfflineTips(nullptr)) << "no owner, no notice";
}

// ------------------------------------------------------------- reminders

class RemindTest : public PopupTest {
 protected:
  // The server must be running before the first Record, which takes its base address. The session
  // id set here is the one the ReportRemind records show, and the calls made by the login are
  // dropped.
  void SetUp() override {
    PopupTest::SetUp();
    zavo_peer::Reply png;
    png.body = ReadBytes(std::string(ZAVO_FIXTURE_DIR) + "/../../../skins/MainWindow/logo.png");
    png.contentType = "image/png";
    server.setReply("/face.png", png);
    zavo_peer::Reply silent;
    // This path accepts the request and leaves it unanswered, for the timeout test.
    silent.silent = true;
    server.setReply("/silent.png", silent);
    ASSERT_TRUE(server.start());
    Login();
    network.sid = "SID-7";
    reqCore.method.calls.clear();
  }
  void TearDown() override {
    server.stop();
    PopupTest::TearDown();
  }
  RespRemindInfo Record(int64_t roomId, int64_t hostId, const wchar_t* nick,
                        const char* path = "/face.png") {
    RespRemindInfo r;
    r.liveRoomId = roomId;
    r.masterId = hostId;
    wcsncpy(r.nickname, nick, 63);
    // The address is taken from the running server, so the picture is fetched over a real local
    // connection.
    const std::wstring url = Util::StringEncoding::utf8ToUnicode(server.baseUrl() + path);
    wcsncpy(r.userImg, url.c_str(), 511);
    return r;
  }
  void Remind(const std::vector<RespRemindInfo>& records) {
    // Delivers the records as the reply to request 458. The vector outlives the pump that follows,
    // so reminders are made while the records still exist.
    Result(458, const_cast<RespRemindInfo*>(records.data()), static_cast<intptr_t>(records.size()));
    driver.Pump();
  }
  std::wstring Picture(int64_t roomId) {
    // The cache name is built from the room id and ends in .jpg whatever the server sent, here a
    // PNG.
    return Util::FilePathUtil::GetPictureCachePath() + std::to_wstring(roomId) + L".jpg";
  }

  zavo_peer::PlatformServer server;
};

TEST_F(RemindTest, AReminderPopsUpInTheCornerWithItsPictureAndEscapedName) {
  // This is 2 to the power 33 plus 1; cut to 32 bits it would become 1 and the lookup by room
  // would miss.
  const int64_t roomId = 8589934593LL;  // beyond 32 bits
  Remind({Record(roomId, 4242, L"<b>艺人{c #000000}")});
  HWND reminder = Window()->RemindManager().WindowOf(roomId);
  ASSERT_TRUE(reminder);
  const RECT work = WorkArea();
  const RECT rc = WindowRect(reminder);
  // The window is 350 by 203, so 354 and 207 leave a gap of 4 pixels to the right and bottom edges
  // of the work area.
  EXPECT_EQ(work.right - 354, rc.left);
  EXPECT_EQ(work.bottom - 207, rc.top);
  EXPECT_EQ(350, rc.right - rc.left);
  EXPECT_EQ(203, rc.bottom - rc.top);
  EXPECT_TRUE(IsWindowVisible(reminder));
  EXPECT_TRUE(GetWindowLongW(reminder, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_NE(reminder, GetForegroundWindow()) << "not activated";
  // An owned window would be hidden when its owner is minimised; without an owner the reminder
  // stays independent of the hall window.
  EXPECT_EQ(nullptr, GetWindow(reminder, GW_OWNER));
  struct stat st {};
  EXPECT_EQ(0, stat(Util::StringEncoding::unicodeToUtf8(Picture(roomId)).c_str(), &st))
      << "the picture is cached";
  EXPECT_EQ(Picture(roomId), std::wstring(driver.Find(reminder, L"R_Picture")->GetBkImage()));
  const std::wstring text = driver.GetText(reminder, L"R_Remind").str();
  // The nickname comes from outside and contains markup characters, so it must appear escaped. The
  // reminder's own markup, checked next, must stay unescaped at the very start of the text.
  EXPECT_NE(std::wstring::npos,
            text.find(DuiLib::CRenderEngine::EscapeMarkup(L"<b>艺人{c #000000}").GetData()));
  EXPECT_EQ(0u, text.find(L"{f 1}{p}您关注的艺人{c #d11796}"));
  EXPECT_TRUE(Calls("ReportRemind").empty()) << "read is reported when the user answers";

  // Escape leaves it; the same room again only shows it, with no download.
  driver.PressEscape(reminder);
  driver.Pump();
  ASSERT_TRUE(IsWindow(reminder));
  // Counted after the first picture was fetched, so an equal count at the end means the repeated
  // record caused no request.
  const size_t downloads = server.requestCount();
  ShowWindow(reminder, SW_HIDE);
  Remind({Record(roomId, 4242, L"x")});
  EXPECT_EQ(reminder, Window()->RemindManager().WindowOf(roomId));
  EXPECT_TRUE(IsWindowVisible(reminder));
  EXPECT_EQ(downloads, server.requestCount());
}

TEST_F(RemindTest, TheRoomBeingWatchedIsOnlyReportedAndHostlessEntriesAreSkipped) {
  Window()->EnterRoom(9000000001LL, L"r");
  // The first record is for the room just entered: it is reported as read for host 51 but gets no
  // window. The second has host id 0 and is neither shown nor reported. No picture is requested
  // for either.
  Remind({Record(9000000001LL, 51, L"a"), Record(9000000002LL, 0, L"b")});
  EXPECT_EQ(nullptr, Window()->RemindManager().WindowOf(9000000001LL));
  EXPECT_EQ(nullptr, Window()->RemindManager().WindowOf(9000000002LL));
  EXPECT_EQ(std::vector<std::string>{"ReportRemind SID-7 51 report_read_remind"},
            Calls("ReportRemind"));
  EXPECT_EQ(0u, server.requestCount());
  // Once the room is left, its reminders show again.
  Window()->ShowHall(true, true);
  Remind({Record(9000000001LL, 51, L"a")});
  EXPECT_TRUE(Window()->RemindManager().WindowOf(9000000001LL));
}

TEST_F(RemindTest, ClickKindsReportAndOnlyTheButtonsReachTheHallWindow) {
  struct Case {
    const wchar_t* click;
    std::vector<std::string> roomCalls;
  } cases[] = {
      {L"R_CloseBtn", {}},
      {L"R_EnterBtn", {"Enter 9000000005 "}},
      {L"R_MgrBtn", {}},
  };
  for (const Case& c : cases) {
    // The enter case may leave the window in this very room, and a reminder for the watched room
    // is not shown, so each pass starts from the hall.
    Window()->ShowHall(true, true);
    Remind({Record(9000000005LL, 77, L"a")});
    HWND reminder = Window()->RemindManager().WindowOf(9000000005LL);
    ASSERT_TRUE(reminder);
    room.calls.clear();
    reqCore.method.calls.clear();
    ASSERT_TRUE(driver.Click(reminder, c.click));
    driver.Pump();
    EXPECT_FALSE(IsWindow(reminder)) << "any click closes it";
    EXPECT_EQ(nullptr, Window()->RemindManager().WindowOf(9000000005LL));
    EXPECT_EQ(std::vector<std::string>{"ReportRemind SID-7 77 report_read_remind"},
              Calls("ReportRemind"));
    std::vector<std::string> entered;
    for (const std::string& call : room.calls) {
      if (call.compare(0, 5, "Enter") == 0) entered.push_back(call);
    }
    EXPECT_EQ(c.roomCalls, entered);
  }
}

TEST_F(RemindTest, ASilentPictureServerStillShowsTheReminderWithoutPicture) {
  // Keeps the wait short, since the server will not reply; TearDown undoes it.
  win32::SetUrlDownloadTimeoutMs(300);
  Remind({Record(31, 32, L"a", "/silent.png")});
  HWND reminder = Window()->RemindManager().WindowOf(31);
  ASSERT_TRUE(reminder);
  EXPECT_EQ(std::wstring(), driver.Find(reminder, L"R_Picture")->GetBkImage());
  struct stat st {};
  EXPECT_NE(0, stat(Util::StringEncoding::unicodeToUtf8(Picture(31)).c_str(), &st));
  // The part file must be gone too, so an aborted download leaves nothing behind.
  EXPECT_NE(0, stat(Util::StringEncoding::unicodeToUtf8(Picture(31) + L".part").c_str(), &st));
}

TEST_F(RemindTest, LogoutClosesEveryReminder) {
  Remind({Record(41, 1, L"a"), Record(42, 2, L"b")});
  // The handles are taken before the logout, so the windows themselves can be tested afterwards
  // without the manager.
  HWND first = Window()->RemindManager().WindowOf(41);
  HWND second = Window()->RemindManager().WindowOf(42);
  ASSERT_TRUE(first && second);
  Window()->Logout();
  driver.Pump();
  EXPECT_FALSE(IsWindow(first));
  EXPECT_FALSE(IsWindow(second));
}

TEST(UrlDownload, RefusesOtherSchemesAndKeepsTheOldFileOnFailure) {
  const std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  const std::wstring file = Util::StringEncoding::utf8ToUnicode(dir + "/mf-download-test.bin");
  {
    // The inner block closes the stream, so "old" is on disk before any download touches the file.
    std::ofstream out(Util::StringEncoding::unicodeToUtf8(file), std::ios::binary);
    out << "old";
  }
  zavo_peer::PlatformServer server;
  zavo_peer::Reply missing;
  missing.status = 404;
  server.setReply("/missing", missing);
  ASSERT_TRUE(server.start());
  const std::wstring base = Util::StringEncoding::utf8ToUnicode(server.baseUrl());
  EXPECT_EQ(INET_E_INVALID_URL,
            URLDownloadToFileW(nullptr, L"file:///etc/passwd", file.c_str(), 0, nullptr));
  EXPECT_TRUE(
      FAILED(URLDownloadToFileW(nullptr, (base + L"/missing").c_str(), file.c_str(), 0, nullptr)));
  EXPECT_EQ("old", ReadBytes(Util::StringEncoding::unicodeToUtf8(file)));
  // No reply was registered for this path; the server still answers with success, which makes it
  // the case where the old content is replaced.
  EXPECT_EQ(S_OK, URLDownloadToFileW(nullptr, (base + L"/any").c_str(), file.c_str(), 0, nullptr));
  EXPECT_NE("old", ReadBytes(Util::StringEncoding::unicodeToUtf8(file)));
  server.stop();
  unlink(Util::StringEncoding::unicodeToUtf8(file).c_str());
}

// A menu or a reminder whose window cannot be made (its skin is missing) is
// freed once, by the code that made it; nothing shows and nothing crashes.
TEST_F(RemindTest, AMenuOrReminderWithoutItsSkinIsFreedOnce) {
  // The resource path is shared by all windows of the process, so it is remembered here and put
  // back before the menu is tried again.
  const std::wstring skins = DuiLib::CPaintManagerUI::GetResourcePath().str();
  const std::string empty = Root() + "/no-skins/";
  mkdir(empty.c_str(), 0700);
  DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::Utf8ToWide(empty).c_str());
  ShowWindow(Hwnd(), SW_SHOW);
  driver.Click(Hwnd(), L"menu_btn");
  driver.Pump();
  EXPECT_EQ(nullptr, Menu());
  const int64_t roomId = 8589934595LL;
  Remind({Record(roomId, 4243, L"x")});
  EXPECT_EQ(nullptr, Window()->RemindManager().WindowOf(roomId));
  // Searches by class as well, because a window the manager does not know of would escape the
  // lookup by room.
  EXPECT_EQ(nullptr, driver.FindWindowByClass(L"RemindWindow"));
  DuiLib::CPaintManagerUI::SetResourcePath(skins.c_str());
  // With its skin back the menu opens again.
  driver.Click(Hwnd(), L"menu_btn");
  EXPECT_NE(nullptr, Menu());
}

}  // namespace
