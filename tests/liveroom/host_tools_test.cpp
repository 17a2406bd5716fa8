// The bar under the player, its operations menu and the host's dialogs, in
// the real room against the loopback platform server.
#include <cstdlib>
#include <thread>

#include "TempFiles.h"
#include "ModalBoxes.h"
#include "RoomTestEnv.h"
#include "UI/HostTools/HostDialogs.h"
#include "UI/HostTools/UnderPlayerArea.h"

using namespace DuiLib;

namespace roomtest {
namespace {

// Undoes one layer of percent-encoding, byte by byte, so UTF-8 sequences reassemble themselves. A
// plus sign is copied as it is, and two characters that are not hex digits after a percent sign
// make std::stoi throw.
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound wants two more characters after the percent sign. In "a%3Cb" the sign is at 1 and
    // 1 + 2 < 5, so "3C" becomes '<', i moves to 3 and the loop goes on at 'b'. In "5%" the sign
    // is copied.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A refusal in these tests is still an HTTP 200: the non-zero "code" in the body is what makes it
// one.
zavo_peer::Reply Json(const std::string& body, int status = 200) {
  zavo_peer::Reply r;
  r.status = status;
  r.body = body;
  return r;
}

// Puts the test in a room whose reply it has edited and reaches the windows from there. Body()
// shapes the init reply, Enter() brings the room to rest, OpenMenu() opens the operations menu,
// and WaitFor() reads back what a click sent to the server. Ctl() sees the room's own controls;
// the menu and the dialogs are windows of their own and are reached through m_driver with their
// handle.
class HostToolsTest : public RoomTest {
 protected:
  // userInfo of the room body: host 5; self 7.
  static std::string Body(int64_t self, int userType, int liveStatus,
                          const std::string& nick = "小明") {
    // 6000000000 is above the 32-bit limit of 4294967295, so a coin count cut to 32 bits anywhere
    // on the way to the label would show.
    std::string body = RoomBody(",\"masterLocation\":\"杭州\",\"masterExp\":6000000000");
    // Replaces the first match. Without a match the body stays as it was and nothing reports it,
    // so these patterns have to follow the exact spelling that RoomBody produces.
    auto replace = [&](const std::string& from, const std::string& to) {
      const size_t at = body.find(from);
      if (at != std::string::npos) body.replace(at, from.size(), to);
    };
    // The id and the type are matched as one piece, which ties the change to the record of user 7
    // and leaves the host's id 5 alone.
    replace("\"userId\":7,\"userType\":0",
            "\"userId\":" + std::to_string(self) + ",\"userType\":" + std::to_string(userType));
    replace("\"liveStatus\":1", "\"liveStatus\":" + std::to_string(liveStatus));
    replace("\"nickName\":\"小明\"", "\"nickName\":\"" + nick + "\"");
    return body;
  }
  // The follower count is asked for on entering, so its reply has to be in place before Enter().
  // The 12 given here is what the follow button shows later.
  void SetUp() override {
    RoomTest::SetUp();
    w().server->setReply(
        "/c/subFans.action",
        Json("{\"code\":0,\"msg\":\"ok\",\"obj\":{\"masterFanNum\":12,\"subStatus\":0}}"));
  }
  // The init reply must be set before the room is entered. A failed ASSERT here returns from
  // Enter() alone; the calling test runs on.
  void Enter(const std::string& body) {
    SetInitReply(body);
    EnterAndWait();
    ASSERT_TRUE(room());
    // Seeing the request at the server does not mean that the reply has reached the bar. The idle
    // wait after it covers that second half, so tests can read the labels at once.
    ASSERT_TRUE(w().PumpUntil([&] { return !w().Requests("/c/subFans.action").empty(); }));
    ASSERT_TRUE(w().PumpUntilIdle());
  }
  // Gives null if the room's area under the player is of another class.
  CUnderPlayerArea* Bar() { return dynamic_cast<CUnderPlayerArea*>(room()->UnderPlayer()); }
  HWND Room() { return room()->GetHWND(); }
  CControlUI* Ctl(const wchar_t* name) { return room()->GetPaintManager()->FindControl(name); }
  // Looks the window up afresh at each call, so a null result is how the tests see that the menu
  // has closed.
  HWND Menu() { return m_driver->FindWindowByClass(L"UIOperatorMenuWnd"); }
  HWND OpenMenu() {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The caller checks the handle.
    EXPECT_TRUE(m_driver->Click(Room(), L"btnUnderPlayOperation"));
    return Menu();
  }
  // Waits for a request to the path; its fields.
  std::map<std::string, std::string> WaitFor(const std::string& path, size_t n = 1) {
    // n counts from 1 over the requests the server still holds. A test that enters several rooms
    // has to clear them, or an old request answers for a new one.
    EXPECT_TRUE(w().PumpUntil([&] { return w().Requests(path).size() >= n; })) << path;
    const auto all = w().Requests(path);
    // After a timeout the map is empty, so a lookup such as f["flag"] gives "" and the comparison
    // fails instead of reading out of range.
    return all.size() >= n ? World::Fields(all[n - 1]) : std::map<std::string, std::string>();
  }
};

// Role and live state together decide what the bar offers. In this table the stop item appears for
// the administrator of a running broadcast; the other rows with a button get the menu without it.
TEST_F(HostToolsTest, OperationsByRoleAndLiveState) {
  struct Row {
    int64_t self;
    int userType, liveStatus;
    bool button, stop;
    const wchar_t* liveTime;
  } rows[] = {
      {7, 0, 1, false, false, L"开播"},    // viewer of a running broadcast
      {7, 10, 1, true, true, L"开播"},     // administrator, broadcast running
      {7, 10, 0, true, false, L"开播"},    // administrator, broadcast paused (state 2)
      {7, 10, 2, true, false, L"准备中"},  // administrator, broadcast being prepared
      {5, 0, 1, true, false, L"未直播"},   // the host before the start (state 0)
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.self << "/" << r.userType << "/" << r.liveStatus);
    Enter(Body(r.self, r.userType, r.liveStatus));
    EXPECT_EQ(r.button, Ctl(L"btnUnderPlayOperation")->IsVisible());
    // The state word is searched for, not compared whole, so other text in the label does not
    // matter.
    EXPECT_NE(std::wstring::npos, Ctl(L"labUnderPlayLiveTime")->GetText().str().find(r.liveTime));
    EXPECT_EQ(L"杭州", Ctl(L"labUnderPlayLiveCity")->GetText().str());
    EXPECT_EQ(L"6000000000", Ctl(L"labcoincount")->GetText().str());
    EXPECT_EQ(L"12", Ctl(L"btnUnderPlayAttention")->GetText().str());
    if (r.button) {
      HWND menu = OpenMenu();
      ASSERT_NE(nullptr, menu);
      EXPECT_EQ(r.stop, m_driver->IsVisible(menu, L"menu_stop_live"));
      EXPECT_EQ(L"关闭麦克风", m_driver->GetText(menu, L"labMicrophoneSwitch").str());
      EXPECT_EQ(L"关闭公聊", m_driver->GetText(menu, L"labCommChatingSwitch").str());
      RECT rc{};
      GetClientRect(menu, &rc);
      // Without the stop item the menu takes its short size, so the client area has to match both
      // constants exactly.
      if (!r.stop) {
        EXPECT_EQ(COperatorMenuWnd::kShortWidth, rc.right);
        EXPECT_EQ(COperatorMenuWnd::kShortHeight, rc.bottom);
      }
      // The close is checked after a pump, which lets the queued messages of the closing window
      // run first.
      m_driver->PressEscape(menu);
      m_driver->Pump();
      EXPECT_EQ(nullptr, Menu());
    }
    core().ExitLiveRoom();
    ASSERT_TRUE(w().PumpUntilIdle());
    // Without this the next Enter() would find the old follower request and stop waiting before
    // its own had been sent.
    w().server->clearRequests();
  }
}

// Checks two ways for the menu to go away: losing the focus and choosing an item.
TEST_F(HostToolsTest, AdministratorEndsTheBroadcastWithCode3AndMenuClosesOnFocusLoss) {
  Enter(Body(7, 10, 1));
  HWND menu = OpenMenu();
  ASSERT_NE(nullptr, menu);
  // A click elsewhere takes the focus: the menu closes.
  m_driver->Click(Room(), L"btnsigin");
  m_driver->Pump();
  EXPECT_EQ(nullptr, Menu());
  // The first menu window is gone, so the test needs a new handle and must not reuse the old one.
  menu = OpenMenu();
  ASSERT_TRUE(m_driver->Click(menu, L"menu_stop_live"));
  auto f = WaitFor("/c/single/endlive.action");
  EXPECT_EQ("3", f["closeCode"]);
  EXPECT_EQ("321", f["liveId"]);
  m_driver->Pump();
  EXPECT_EQ(nullptr, Menu());
}

// The click sends a request, but the label changes with the chat server's event, which the test
// plays itself by calling OnChatRoomMsg.
TEST_F(HostToolsTest, MicrophoneSwitchFollowsTheChatEvent) {
  Enter(Body(5, 0, 1));
  HWND menu = OpenMenu();
  ASSERT_TRUE(m_driver->Click(menu, L"menu_microphone_switch"));
  auto f = WaitFor("/c/single/setmike.action");
  EXPECT_EQ("5", f["masterId"]);
  // The chat server confirms: the next menu offers to open it again.
  TurnMicInfo mic;
  mic.isMute = 1;
  room()->OnChatRoomMsg(SYS_TURN_MIC, &mic);
  // Lets the event take effect before the menu is opened again; its label is read from the newly
  // opened window.
  m_driver->Pump();
  menu = OpenMenu();
  EXPECT_EQ(L"开启麦克风", m_driver->GetText(menu, L"labMicrophoneSwitch").str());
}

TEST_F(HostToolsTest, OpenPublicChatAfterTheChatWasClosed) {
  w().server->setReply("/c/single/setchat.action", Json("{\"code\":0,\"msg\":\"ok\"}"));
  Enter(Body(5, 0, 1));
  // Flag 0 in the event closes public chat. The menu item then offers to open it, and the click
  // sends flag 1.
  TurnPublicChatInfo off;
  off.flag = 0;
  room()->OnChatRoomMsg(SYS_TURN_PUBLIC_CHAT, &off);
  m_driver->Pump();
  HWND menu = OpenMenu();
  EXPECT_EQ(L"开启公聊", m_driver->GetText(menu, L"labCommChatingSwitch").str());
  ASSERT_TRUE(m_driver->Click(menu, L"menu_common_chatting_switch"));
  EXPECT_EQ("1", WaitFor("/c/single/setchat.action")["flag"]);
  ASSERT_TRUE(w().PumpUntil([&] { return !mf().boxes.empty(); }));
  EXPECT_EQ(L"开启公聊成功", mf().boxes[0].text);
  EXPECT_TRUE(Bar()->PublicChat());
  // Without a session id nothing is sent.
  mf().boxes.clear();
  // With an empty session id OpenCommChating has to stop before the request. The total staying at
  // 1, from the click above, shows that it did.
  w().network.sid = "";
  Bar()->OpenCommChating();
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"对不起，开启公聊失败，请先登录!", mf().boxes[0].text);
  EXPECT_EQ(1u, w().Requests("/c/single/setchat.action").size());
}

TEST_F(HostToolsTest, FollowNeedsLoginAndFollowsTheReply) {
  // Set before entering, so the room starts without a login and the first click on follow has to
  // ask for one.
  mf().loggedIn = false;
  Enter(Body(7, 0, 1));
  ASSERT_TRUE(m_driver->Click(Room(), L"btnUnderPlayAttention"));
  EXPECT_EQ(std::vector<int>{6}, mf().logins);
  // An empty request list proves something only once the queue has drained; checked earlier, a
  // late request would be missed.
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(w().Requests("/c/dosub.action").empty());

  mf().loggedIn = true;
  ASSERT_TRUE(m_driver->Click(Room(), L"btnUnderPlayAttention"));
  EXPECT_EQ("5", WaitFor("/c/dosub.action")["subid"]);
  // The main window routes the follow results back to the room.
  core().OnAddFollowMasterResult(0, L"");
  // The button becomes "followed" through the routed result with code 0. Until then the request
  // alone has been checked.
  EXPECT_TRUE(Bar()->Followed());
  EXPECT_NE(std::wstring::npos,
            std::wstring(static_cast<CButtonUI*>(Ctl(L"btnUnderPlayAttention"))->GetNormalImage())
                .find(L"btnCancelAttention.png"));
  // A refused unfollow keeps the state and shows the server's text.
  ASSERT_TRUE(m_driver->Click(Room(), L"btnUnderPlayAttention"));
  EXPECT_EQ("5", WaitFor("/c/unsub.action")["subid"]);
  // The first argument is the result code, and 5 is a refusal. The bar stays followed, and this is
  // the first box of the test, so the successful follow showed none.
  core().OnDeleteFollowMasterResult(5, L"稍后再试");
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"取消关注失败", mf().boxes[0].caption);
  EXPECT_EQ(L"稍后再试", mf().boxes[0].text);
  EXPECT_TRUE(Bar()->Followed());
}

TEST_F(HostToolsTest, FailedFollowerCountShowsZero) {
  // Replaces the reply from SetUp() before entering, so the very first count request is the one
  // that fails.
  w().server->setReply("/c/subFans.action", Json("{\"code\":9,\"msg\":\"x\"}"));
  SetInitReply(Body(7, 0, 1));
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  // The failure shows as a message box, so the box is what the test waits for before it reads the
  // label.
  ASSERT_TRUE(w().PumpUntil([&] { return !mf().boxes.empty(); }));
  EXPECT_EQ(L"获取关注人数", mf().boxes[0].caption);
  EXPECT_EQ(L"0", Ctl(L"btnUnderPlayAttention")->GetText().str());
  EXPECT_FALSE(Bar()->Followed());
}

TEST_F(HostToolsTest, FollowerUpdatesFromTheChatThread) {
  Enter(Body(7, 0, 1));
  // Runs the handler off the UI thread. It returns true for an update about this room's host, id
  // 5, and false for another host or another kind of message.
  std::thread chat([&] {
    AttentionUpdateInfo other;
    other.masterId = 6;
    other.count = 99;
    EXPECT_FALSE(Bar()->OnChatRoomMsg(SYS_ATTENTION_UPDATE, &other));
    AttentionUpdateInfo mine;
    mine.masterId = 5;
    mine.count = 40;
    EXPECT_TRUE(Bar()->OnChatRoomMsg(SYS_ATTENTION_UPDATE, &mine));
    EXPECT_FALSE(Bar()->OnChatRoomMsg(SYS_BROADCAST, &mine));
  });
  // Joining first ends the life of both info objects. What the UI thread handles after this must
  // not point into them.
  chat.join();
  ASSERT_TRUE(w().PumpUntil([&] { return Ctl(L"btnUnderPlayAttention")->GetText() == L"40"; }));
  // An update still queued when the room is left is freed (ASan).
  AttentionUpdateInfo late;
  late.masterId = 5;
  late.count = 41;
  // No pump follows on purpose: the update has to be still waiting when the room goes.
  Bar()->OnChatRoomMsg(SYS_ATTENTION_UPDATE, &late);
  core().ExitLiveRoom();
}

TEST_F(HostToolsTest, LongNickIsCutAndSnapshot) {
  // The name has 16 characters, long enough to reach the width limit of 110 that the label is held
  // to.
  Enter(Body(7, 10, 1, "一个非常非常非常非常长的主播昵称"));
  CControlUI* nick = Ctl(L"labUnderPlayerNickName");
  EXPECT_EQ(110, nick->GetFixedWidth());
  EXPECT_TRUE(nick->IsVisible());
  const std::string out = zavo_test::SnapshotDir(w().home);
  EXPECT_TRUE(
      m_driver->SaveWindowPng(Room(), Utf8ToWide(out + "/liveroom-under-player.png").c_str()));
}

TEST_F(HostToolsTest, MenuStaysInsideTheWorkArea) {
  Enter(Body(7, 10, 1));
  // A 600 high screen with a 40 high taskbar leaves a work area that ends at 560, the bound used
  // below.
  win32::SetScreenSize(800, 600);
  win32::SetTaskbarHeight(40);
  struct Row {
    POINT anchor;
  } rows[] = {{{790, 590}}, {{400, 100}}, {{799, 300}}};
  for (const Row& r : rows) {
    auto* menu = new COperatorMenuWnd(Bar());
    ASSERT_TRUE(menu->ShowAt(r.anchor));
    RECT rc{};
    GetWindowRect(menu->GetHWND(), &rc);
    EXPECT_LE(rc.bottom, 560) << r.anchor.x << "," << r.anchor.y;
    EXPECT_LE(rc.right, 800);
    // The menu stands on its anchor: for (400, 100) its bottom edge is at 100. The anchor at y 590
    // lies below the work area, so there the menu has to move up and just the bounds are checked.
    if (r.anchor.y <= 560) {
      EXPECT_EQ(r.anchor.y, rc.bottom);
    }
    DestroyWindow(menu->GetHWND());
  }
  // These settings belong to no fixture object and would outlast the test, so it puts back a 1920
  // x 1080 screen without a taskbar.
  win32::SetTaskbarHeight(0);
  win32::SetScreenSize(1920, 1080);
}

// --- dialogs --------------------------------------------------------------------

class HostDialogTest : public HostToolsTest {
 protected:
  // The host's dialogs under test are modal windows the tests answer.
  zavo_test::ExpectModal m_expectModal;
  // Opens the menu item's dialog; `inside` runs in its loop.
  void RunFromMenu(const wchar_t* item, std::function<void()> inside) {
    HWND menu = OpenMenu();
    ASSERT_NE(nullptr, menu);
    // Has to be queued before the click. The click runs the dialog's modal loop and does not
    // return until the dialog closes, so `inside` must also close it.
    m_driver->RunWhenIdle(std::move(inside));
    ASSERT_TRUE(m_driver->Click(menu, item));
    m_driver->Pump();
  }
  HWND Dlg(const wchar_t* cls) { return m_driver->FindWindowByClass(cls); }
};

TEST_F(HostDialogTest, NoticeRules) {
  struct Row {
    const char* text;
    const char* link;
    const wchar_t* content;  // typed after clearing, null: leave
    const wchar_t* url;      // typed after clearing, null: leave
    bool enabled;
    const wchar_t* error;
  } rows[] = {
      {"公告", "http://a.test/", nullptr, nullptr, false, L""},  // unchanged
      {"公告", "http://a.test/", L"", L"", true, L""},           // both emptied: clears
      {"公告", "http://a.test/", L"", nullptr, false, L""},      // empty content with link
      {"", "",
       L"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一",
       nullptr, false, L"字数超过限制，最多40个字"},            // 41 characters
      {"公告", "http://(null)", nullptr, nullptr, false, L""},  // the null link is empty
      {"公告", "http://(null)", nullptr, L"x", true, L""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.content ? r.content : L"-");
    std::string body = Body(5, 0, 1);
    const std::string link = "\"link\":\"http://web.test/88\"";
    // Puts the row's notice text and link where the link stood. If RoomBody no longer holds this
    // exact link, find gives npos and replace throws std::out_of_range.
    body.replace(body.find(link), link.size(),
                 std::string("\"text\":\"") + r.text + "\",\"link\":\"" + r.link + "\"");
    Enter(body);
    // Assertions in the callback count only if it ran. The flag turns a dialog that never opened
    // into a failure.
    bool checked = false;
    RunFromMenu(L"menu_alter_notice", [&] {
      HWND d = Dlg(L"UISetNoticeDlg");
      ASSERT_NE(nullptr, d);
      EXPECT_FALSE(m_driver->IsEnabled(d, L"btnSubmit"));
      if (std::string(r.link) == "http://(null)") {
        EXPECT_EQ(L"", m_driver->GetText(d, L"editUrl").str());
      }
      // Clears the field with real key input, so the dialog sees the edits as a user would make
      // them. An empty text stops after the deletion.
      auto retype = [&](const wchar_t* name, const wchar_t* text) {
        CEditUI* edit = static_cast<CEditUI*>(m_driver->Find(d, name));
        m_driver->Click(d, name);
        edit->SetSelAll();
        m_driver->PressKey(d, VK_DELETE);
        m_driver->Pump();
        if (*text) m_driver->TypeText(d, name, text);
        m_driver->Pump();
      };
      if (r.content) retype(L"editNoticeContent", r.content);
      if (r.url) retype(L"editUrl", r.url);
      // Focus alone must not count as a change: an untouched notice keeps the submit button
      // disabled.
      if (!r.content && !r.url) m_driver->Click(d, L"editNoticeContent");
      EXPECT_EQ(r.enabled, m_driver->IsEnabled(d, L"btnSubmit"));
      EXPECT_EQ(r.error, m_driver->GetText(d, L"labErrorText").str());
      checked = true;
      // Ends the modal loop. Without it the click in RunFromMenu would not return.
      m_driver->PressEscape(d);
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(nullptr, Bar()->NoticeDlg());
    core().ExitLiveRoom();
    ASSERT_TRUE(w().PumpUntilIdle());
  }
}

TEST_F(HostDialogTest, NoticeSubmitSendsAndClosesOnSuccess) {
  w().server->setReply("/c/single/setnotice.action", Json("{\"code\":0,\"msg\":\"ok\"}"));
  Enter(Body(5, 0, 1));
  RunFromMenu(L"menu_alter_notice", [&] {
    HWND d = Dlg(L"UISetNoticeDlg");
    ASSERT_NE(nullptr, d);
    // The hint is the edit's own text, so GetText returns it. The same call after typing shows
    // that it did not end up in the notice.
    EXPECT_EQ(L"请设置房间公告，最多40个字", m_driver->GetText(d, L"editNoticeContent").str());
    // Typing replaces the hint.
    m_driver->TypeText(d, L"editNoticeContent", L"今晚<b>八点</b>");
    m_driver->TypeText(d, L"editUrl", L"http://x.test/?a=1&b=2");
    m_driver->Pump();
    EXPECT_EQ(L"今晚<b>八点</b>", m_driver->GetText(d, L"editNoticeContent").str());
    ASSERT_TRUE(m_driver->IsEnabled(d, L"btnSubmit"));
    m_driver->Click(d, L"btnSubmit");
    // The reply closes the dialog after its box.
    EXPECT_TRUE(w().PumpUntil([&] { return !IsWindow(d); }));
    // Reached with the window alive only if the wait ran out. The dialog is then closed by hand so
    // that the modal loop still ends.
    if (IsWindow(d)) m_driver->PressEscape(d);
  });
  ASSERT_TRUE(w().PumpUntil([&] { return Bar()->NoticeDlg() == nullptr; }));
  auto f = WaitFor("/c/single/setnotice.action");
  // The request core encodes the texts once more inside the form.
  EXPECT_EQ("今晚<b>八点</b>", Decode(f["text"]));
  EXPECT_EQ("http://x.test/?a=1&b=2", Decode(f["url"]));
  EXPECT_EQ("2", f["type"]);
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"修改成功", mf().boxes[0].text);
  EXPECT_EQ(0, mf().boxes[0].type);
}

TEST_F(HostDialogTest, MoveViewersTypingAndSubmit) {
  w().server->setReply("/c/single/transfer.action", Json("{\"code\":3,\"msg\":\"没有这个主播\"}"));
  Enter(Body(5, 0, 1));
  RunFromMenu(L"menu_move_viewer", [&] {
    HWND d = Dlg(L"UIMoveViewerDlg");
    ASSERT_NE(nullptr, d);
    EXPECT_FALSE(m_driver->IsEnabled(d, L"btnSubmit"));
    m_driver->Click(d, L"editContent");
    // A letter first is refused outright.
    m_driver->TypeText(d, L"editContent", L"a");
    m_driver->Pump();
    EXPECT_EQ(L"", m_driver->GetText(d, L"editContent").str());
    // Once digits are in the field a letter is no longer checked as refused at the key; what
    // counts is that the submit button stays disabled.
    m_driver->TypeText(d, L"editContent", L"12a");
    m_driver->Pump();
    EXPECT_FALSE(m_driver->IsEnabled(d, L"btnSubmit"));
    // Start again: digits with a space between.
    auto* edit = static_cast<CEditUI*>(m_driver->Find(d, L"editContent"));
    edit->SetText(L"");
    // The space stays visible in the field but is taken out of the request: "12 34" is sent as
    // "1234".
    m_driver->TypeText(d, L"editContent", L"12 34");
    m_driver->Pump();
    EXPECT_EQ(L"12 34", m_driver->GetText(d, L"editContent").str());
    EXPECT_TRUE(m_driver->IsEnabled(d, L"btnSubmit"));
    m_driver->Click(d, L"btnSubmit");
    EXPECT_EQ("1234", WaitFor("/c/single/transfer.action")["tmasterNo"]);
    EXPECT_EQ("9001", World::Fields(w().Requests("/c/single/transfer.action")[0])["roomId"]);
    // Refused: the server's text, the dialog stays.
    ASSERT_TRUE(w().PumpUntil([&] { return !mf().boxes.empty(); }));
    EXPECT_EQ(L"转移观众失败!", mf().boxes[0].text);
    EXPECT_EQ(L"没有这个主播", mf().boxes[0].text2);
    EXPECT_TRUE(IsWindow(d));
    m_driver->PressEscape(d);
  });
  EXPECT_EQ(nullptr, Bar()->MoveViewerDlg());
}

TEST_F(HostDialogTest, MoveViewersHelpTipClosesByItsTimer) {
  Enter(Body(5, 0, 1));
  bool tipSeen = false;
  RunFromMenu(L"menu_move_viewer", [&] {
    HWND d = Dlg(L"UIMoveViewerDlg");
    ASSERT_NE(nullptr, d);
    // A modal loop inside a modal loop. The callback is queued before the help button is clicked,
    // because that click returns only after the tip has closed.
    m_driver->RunWhenIdle([&] {
      HWND tip = Dlg(L"UIViewSurfingTipDlg");
      tipSeen = tip != nullptr;
      RECT rc{};
      GetWindowRect(tip, &rc);
      EXPECT_EQ(128, rc.right - rc.left);
      EXPECT_EQ(58, rc.bottom - rc.top);
      // Moves the test clock by 1300 ms, which fires the tip's timer. Nothing else closes it here.
      m_driver->AdvanceClock(1300);
    });
    m_driver->Click(d, L"btnHowViewSurfing");
    EXPECT_EQ(nullptr, Dlg(L"UIViewSurfingTipDlg"));
    m_driver->PressEscape(d);
  });
  EXPECT_TRUE(tipSeen);
}

TEST_F(HostDialogTest, CloseChatClosesOnBothOutcomes) {
  struct Row {
    const char* reply;
    const wchar_t* text;
    bool publicChat;
  } rows[] = {{"{\"code\":0,\"msg\":\"ok\"}", L"关闭公聊成功!", false},
              {"{\"code\":7,\"msg\":\"不行\"}", L"关闭公聊失败!", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reply);
    w().server->setReply("/c/single/setchat.action", Json(r.reply));
    Enter(Body(5, 0, 1));
    // Leaves out boxes from entering the room and from the row before, so the count of one below
    // belongs to this dialog.
    mf().boxes.clear();
    RunFromMenu(L"menu_common_chatting_switch", [&] {
      HWND d = Dlg(L"UICloseCommChatDlg");
      ASSERT_NE(nullptr, d);
      m_driver->Click(d, L"btnOK");
      EXPECT_EQ("0", WaitFor("/c/single/setchat.action")["flag"]);
      // Either reply closes the dialog after its box.
      EXPECT_TRUE(w().PumpUntil([&] { return !IsWindow(d); }));
      if (IsWindow(d)) m_driver->PressEscape(d);
    });
    ASSERT_TRUE(w().PumpUntil([&] { return Bar()->CloseChatDlg() == nullptr; }));
    ASSERT_EQ(1u, mf().boxes.size());
    EXPECT_EQ(r.text, mf().boxes[0].text);
    // A refused request leaves public chat open, although the dialog closes in that case as well.
    EXPECT_EQ(r.publicChat, Bar()->PublicChat());
    core().ExitLiveRoom();
    ASSERT_TRUE(w().PumpUntilIdle());
    w().server->clearRequests();
  }
}

TEST_F(HostDialogTest, LeavingTheRoomClosesAnOpenDialog) {
  Enter(Body(5, 0, 1));
  RunFromMenu(L"menu_move_viewer", [&] {
    ASSERT_NE(nullptr, Dlg(L"UIMoveViewerDlg"));
    // Leaves the room from inside the dialog's own loop, so the room has to end that loop too; no
    // Escape is sent here.
    mf().LeaveRoomShowHall();
  });
  ASSERT_TRUE(w().PumpUntil([&] { return room() == nullptr && !Dlg(L"UIMoveViewerDlg"); }));
}

}  // namespace
}  // namespace roomtest
