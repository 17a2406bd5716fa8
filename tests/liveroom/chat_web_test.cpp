// The room's chat page: its home page, the feed of raw chat lines, the
// `window.external` bridge as the page calls it, and the host overrides.
#include <atomic>
#include <chrono>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "RoomTestEnv.h"
#include "UIWebBrowser.h"

using namespace roomtest;

namespace {

struct Menu {
  HWND owner;
  int64_t userId;
};

// The user list as far as the chat page reaches it.
class UserListDouble final : public UserListStub {
 public:
  static std::vector<ChatRoomUserInfo>& Stored() {
    static std::vector<ChatRoomUserInfo> users;
    return users;
  }
  static std::vector<Menu>& Menus() {
    static std::vector<Menu> menus;
    return menus;
  }
  void AddUserStoreOnly(const ChatRoomUserInfo& user) override { Stored().push_back(user); }
  void OpenUserMenu(HWND owner, int64_t userId, POINT) override {
    Menus().push_back({owner, userId});
  }
};

}  // namespace

class ChatWebTest : public RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    // The main window names the web host whose pages may use the bridge.
    web::SetDefaultWebHost(web::OriginOf(L"http://web.test"));
    UserListDouble::Stored().clear();
    UserListDouble::Menus().clear();
    CLiveRoomWnd::Makers().userList = [](CLiveRoomWnd*) -> IUserListSlot* {
      return new UserListDouble;
    };
  }
  web::CPageHost* Page() { return room()->ChatWeb()->GetWebBrowser2(); }
  HRESULT External(const wchar_t* name, const std::vector<web::CVar>& args) {
    const HRESULT r = Page()->CallExternal(name, args);
    EXPECT_TRUE(w().PumpUntilIdle());
    return r;
  }
  // A raw chat line as the chat plug-in hands it over, from its own thread.
  void RawLine(int msgtype, int action, const std::string& text) {
    RawMsgInfo raw;
    raw.msgtype = msgtype;
    raw.action = action;
    raw.text = text;
    CLiveRoomWnd* r = room();
    std::thread t([r, &raw] { r->OnChatRoomMsg(RAW_MSG, &raw); });
    t.join();
    ASSERT_TRUE(w().PumpUntilIdle());
  }
};

TEST_F(ChatWebTest, ThePageComesFromTheSiteAndReloadsPerEntry) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(nullptr, room()->ChatWeb());
  EXPECT_EQ(L"http://web.test/act/show/cooperate/clientChat.html",
            room()->ChatWeb()->GetHomePage().str());
  EXPECT_EQ(L"http://web.test/act/show/cooperate/clientChat.html", Page()->GetLocationURL());
  EXPECT_TRUE(room()->IsChatPageLoaded());
  EXPECT_NE(0u, Page()->GetHostFlags() & DOCHOSTUIFLAG_NO3DBORDER);
  // The first entry loads the page with the window; later ones reload it.
  int refreshes = 0;
  for (const web::TNavigation& n : Page()->Navigations()) refreshes += n.kind == web::en_NavRefresh;
  EXPECT_EQ(0, refreshes);
  EXPECT_TRUE(room()->ChatWeb()->IsVisible());
  ASSERT_TRUE(core().ChangeLiveRoom(9002));
  ASSERT_TRUE(w().PumpUntil([&] { return mf().titles.size() == 2; }));
  refreshes = 0;
  for (const web::TNavigation& n : Page()->Navigations()) refreshes += n.kind == web::en_NavRefresh;
  EXPECT_EQ(1, refreshes);
  EXPECT_TRUE(room()->IsChatPageLoaded());
}

TEST_F(ChatWebTest, RawLinesFeedThePageExceptTheSignInReply) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  Page()->ClearRecords();
  RawLine(2, 1, "{\"ct\":\"你好\"}");
  RawLine(8, 0, "true");  // the sign-in reply stays with the room
  RespMyInfo me;
  me.masterId = 5000000007LL;
  mf().userInfo = &me;
  RawLine(4, 3, "{}");
  mf().loggedIn = false;  // logged out: no own id even with a record
  RawLine(1, 0, "x");
  mf().userInfo = nullptr;
  ASSERT_EQ(3u, Page()->ScriptCalls().size());
  struct {
    std::vector<std::wstring> args;
  } expected[] = {{{L"2", L"1", L"0", L"{\"ct\":\"你好\"}"}},
                  {{L"4", L"3", L"5000000007", L"{}"}},
                  {{L"1", L"0", L"0", L"x"}}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(L"InsertChatInfo", Page()->ScriptCalls()[i].function);
    EXPECT_EQ(expected[i].args, Page()->ScriptCalls()[i].args) << i;
  }
  EXPECT_TRUE(mf().boxes.empty());
}

// Large chat lines reach the page whole, while what the page host keeps of
// its calls stays bounded in bytes (600 lines of 100 KiB once held hundreds
// of megabytes as wide text).
TEST_F(ChatWebTest, LargeLinesReachThePageWhileTheCallRecordStaysBounded) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  Page()->ClearRecords();
  size_t whole = 0, lines = 0;
  Page()->SetScriptFunction(L"InsertChatInfo",
                            [&](const std::vector<std::wstring>& args, std::wstring*) {
                              ++lines;
                              if (args.size() == 4 && args[3].size() == 100u * 1024u) ++whole;
                              return S_OK;
                            });
  const int kLines = 600;
  CLiveRoomWnd* r = room();
  r->ChatHandOff().SetLimitsForTest(PatientHandOff());
  // The window runs meanwhile: the room's hand-off holds the chat thread
  // back once a few megabytes of lines wait.
  std::atomic<bool> sent{false};
  std::thread chat([r, &sent] {
    for (int i = 0; i < kLines; ++i) {
      RawMsgInfo raw;
      raw.msgtype = 2;
      raw.action = 1;
      raw.text = std::string(100u * 1024u, static_cast<char>('a' + i % 26));
      r->OnChatRoomMsg(RAW_MSG, &raw);
    }
    sent = true;
  });
  const bool all = w().PumpUntil([&] { return sent && lines == static_cast<size_t>(kLines); });
  chat.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(r->ChatHandOff().GetCounters().overflows, 0u);
  EXPECT_EQ(whole, static_cast<size_t>(kLines)) << "the page gets every line whole";
  const std::vector<web::TScriptCall>& calls = Page()->ScriptCalls();
  ASSERT_FALSE(calls.empty());
  size_t kept = 0;
  for (const web::TScriptCall& c : calls)
    for (const std::wstring& a : c.args) kept += a.size() * sizeof(wchar_t);
  EXPECT_LE(kept, web::CPageHost::kMaxRecordBytes);
  // The newest call is recorded, its text cut.
  ASSERT_EQ(calls.back().args.size(), 4u);
  EXPECT_EQ(calls.back().args[0], L"2");
  EXPECT_EQ(calls.back().args[3].size(), web::CPageHost::kMaxRecordedTextChars);
  EXPECT_EQ(calls.back().args[3][0], static_cast<wchar_t>('a' + (kLines - 1) % 26));
}

// A crowd entering in frames of 50 (each a script call and 50 rows of the
// page before): the page gets the entry lines in few calls of at most the
// newest 20, the last viewer among them, and a chat line after the crowd
// still comes after its lines.
TEST_F(ChatWebTest, EnteringCrowdReachesThePageInFewCallsOfTheNewestLines) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  // The bodies as the page gets them (the host's record cuts long texts).
  std::vector<std::wstring> bodies;
  Page()->SetScriptFunction(L"InsertChatInfo",
                            [&](const std::vector<std::wstring>& args, std::wstring*) {
                              if (args.size() == 4) bodies.push_back(args[3]);
                              return S_OK;
                            });
  const int kFrames = 20, kPerFrame = 50;
  CLiveRoomWnd* r = room();
  const auto start = std::chrono::steady_clock::now();
  std::thread chat([r] {
    for (int f = 0; f < kFrames; ++f) {
      std::string body = "{\"retcode\":\"000000\",\"msg\":[";
      for (int i = f * kPerFrame; i < (f + 1) * kPerFrame; ++i) {
        if (i > f * kPerFrame) body += ",";
        body += "{\"msgtype\":\"0\",\"action\":\"0\",\"masterId\":\"" + std::to_string(600000 + i) +
                "\",\"masterNick\":\"viewer" + std::to_string(i) + "\"}";
      }
      RawMsgInfo raw;
      raw.msgtype = 2;
      raw.action = 0;
      raw.text = body + "]}";
      r->OnChatRoomMsg(RAW_MSG, &raw);
    }
    RawMsgInfo line;
    line.msgtype = 2;
    line.action = 0;
    line.text = "{\"msg\":[{\"msgtype\":\"2\",\"action\":\"0\",\"ct\":\"after\"}]}";
    r->OnChatRoomMsg(RAW_MSG, &line);
  });
  chat.join();
  ASSERT_TRUE(w().PumpUntil(
      [&] { return !bodies.empty() && bodies.back().find(L"\"after\"") != std::wstring::npos; }));
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  size_t lines = 0;
  for (size_t i = 0; i + 1 < bodies.size(); ++i) {
    size_t inCall = 0;
    for (size_t at = 0; (at = bodies[i].find(L"\"masterNick\"", at)) != std::wstring::npos; ++at)
      ++inCall;
    EXPECT_GE(inCall, 1u) << i;
    EXPECT_LE(inCall, CChatPageFeed::kDefaultMaxLines) << i;
    lines += inCall;
  }
  // One call a quarter second at most, however fast the window ran.
  const size_t entryCalls = bodies.size() - 1;
  EXPECT_LE(entryCalls, 2 + static_cast<size_t>(elapsed_ms / CChatPageFeed::kDefaultInterval_ms));
  EXPECT_LT(entryCalls, static_cast<size_t>(kFrames));
  EXPECT_EQ(lines, r->PageFeed().GetCounters().entryLinesShown);
  EXPECT_EQ(r->PageFeed().GetCounters().entryLinesIn, static_cast<uint64_t>(kFrames * kPerFrame));
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_NE(bodies[bodies.size() - 2].find(L"\"viewer999\""), std::wstring::npos)
      << "the newest viewer is shown, before the line that came after";
}

TEST_F(ChatWebTest, MemberNamesAndInvokeErrors) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  struct {
    const wchar_t* name;
    HRESULT result;
    DISPID id;
  } names[] = {{L"inserUserInfo", S_OK, 3000},        {L"clickUserName", S_OK, 3001},
               {L"enablePrivateChat", S_OK, 3002},    {L"InserUserInfo", E_NOTIMPL, -1},
               {L"enableprivatechat", E_NOTIMPL, -1}, {L"close", E_NOTIMPL, -1}};
  for (auto c : names) {
    LPOLESTR name = const_cast<LPOLESTR>(c.name);
    DISPID id = -1;
    EXPECT_EQ(c.result, room()->GetIDsOfNames(IID_NULL, &name, 1, 0, &id)) << c.name;
    EXPECT_EQ(c.id, id) << c.name;
  }
  web::CVar text(L"12");
  DISPPARAMS params{};
  params.rgvarg = &text.get();
  params.cArgs = 1;
  IID other = IID_NULL;
  other.Data1 = 1;
  EXPECT_EQ(E_INVALIDARG, room()->Invoke(3001, other, 0, 0, &params, nullptr, nullptr, nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            room()->Invoke(3003, IID_NULL, 0, 0, &params, nullptr, nullptr, nullptr));
  // Arguments of the wrong type are ignored.
  web::CVar number(12);
  params.rgvarg = &number.get();
  EXPECT_EQ(S_OK, room()->Invoke(3000, IID_NULL, 0, 0, &params, nullptr, nullptr, nullptr));
  EXPECT_EQ(S_OK, room()->Invoke(3001, IID_NULL, 0, 0, &params, nullptr, nullptr, nullptr));
  params.rgvarg = &text.get();
  EXPECT_EQ(S_OK, room()->Invoke(3002, IID_NULL, 0, 0, &params, nullptr, nullptr, nullptr));
  params.cArgs = 0;
  EXPECT_EQ(S_OK, room()->Invoke(3001, IID_NULL, 0, 0, &params, nullptr, nullptr, nullptr));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(UserListDouble::Stored().empty());
  EXPECT_TRUE(UserListDouble::Menus().empty());
  EXPECT_EQ(0, room()->GetLastClickedUser());
  EXPECT_TRUE(w().Requests("/c/single/toggleprivate.action").empty());
}

TEST_F(ChatWebTest, ClickedUsersOpenTheUserMenu) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  EXPECT_EQ(S_OK, External(L"clickUserName", {web::CVar(L"5000000007abc")}));
  EXPECT_EQ(5000000007LL, room()->GetLastClickedUser());
  ASSERT_EQ(1u, UserListDouble::Menus().size());
  EXPECT_EQ(5000000007LL, UserListDouble::Menus()[0].userId);
  EXPECT_EQ(room()->GetHWND(), UserListDouble::Menus()[0].owner);
  // A page from elsewhere reaches nothing.
  Page()->PageNavigate(L"http://evil.test/chat.html");
  EXPECT_EQ(E_ACCESSDENIED, External(L"clickUserName", {web::CVar(L"9")}));
  EXPECT_EQ(5000000007LL, room()->GetLastClickedUser());
}

TEST_F(ChatWebTest, PrivateChatSwitchOnlyForZeroOrOneWithASession) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  struct {
    web::CVar arg;
    const char* sid;
    const char* sentFlag;  // null: nothing sent
  } cases[] = {{web::CVar(1), "sid-1", "1"},
               {web::CVar(0), "sid-1", "0"},
               {web::CVar(2), "sid-1", nullptr},
               {web::CVar(L"1"), "sid-1", nullptr},
               {web::CVar(1), "", nullptr}};
  for (auto& c : cases) {
    w().server->clearRequests();
    w().network.sid = c.sid;
    EXPECT_EQ(S_OK, External(L"enablePrivateChat", {c.arg}));
    if (!c.sentFlag) {
      ASSERT_TRUE(w().PumpUntilIdle());
      EXPECT_TRUE(w().Requests("/c/single/toggleprivate.action").empty());
      continue;
    }
    // The request travels through the request core's thread: wait for it.
    w().PumpUntil([&] { return !w().Requests("/c/single/toggleprivate.action").empty(); });
    auto sent = w().Requests("/c/single/toggleprivate.action");
    ASSERT_EQ(1u, sent.size());
    auto f = World::Fields(sent[0]);
    EXPECT_EQ(c.sentFlag, f["flag"]);
    EXPECT_EQ("sid-1", f["usid"]);
  }
  w().network.sid = "sid-1";
}

TEST_F(ChatWebTest, UserDescriptionsAreStoredWithoutARow) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  External(L"inserUserInfo",
           {web::CVar(L"{\"userName\":\"小红\",\"masterNo\":\"880001\",\"userId\":\"5000000007\","
                      L"\"ip\":\"10.0.0.1\",\"agent\":\"7\",\"roomRole\":\"1,4\",\"hidden\":1,"
                      L"\"privateChat\":1,\"vipType\":2,\"userType\":10} // a comment")});
  External(L"inserUserInfo", {web::CVar(L"{not json")});
  ASSERT_EQ(1u, UserListDouble::Stored().size());
  const ChatRoomUserInfo& u = UserListDouble::Stored()[0];
  EXPECT_EQ(L"小红", u.masterNick);
  EXPECT_EQ(880001, u.masterNo);
  EXPECT_EQ(5000000007LL, u.userId);
  EXPECT_EQ(5000000007LL, u.masterId);
  EXPECT_EQ("10.0.0.1", u.ip);
  EXPECT_EQ(7, u.agent);
  EXPECT_TRUE(u.roomRole1 && u.roomRole4);
  EXPECT_FALSE(u.roomRole2 || u.roomRole3 || u.roomRole5);
  EXPECT_EQ(1, u.hidden);
  EXPECT_EQ(1, u.privateChat);
  EXPECT_EQ(2, u.vipType);
  EXPECT_EQ(10, u.userType);
}

TEST(ChatUserInfo, ParseKeepsFieldsOfTheWrongType) {
  struct {
    const char* json;
    bool ok;
    int64_t userId;
    int userType;
    std::wstring nick;
  } cases[] = {
      {"{\"userId\":\"42\",\"userType\":20}", true, 42, 20, L""},
      // Numbers where texts are expected and the reverse are left alone.
      {"{\"userId\":42,\"userType\":\"20\",\"userName\":7}", true, 0, 0, L""},
      {"{\"userId\":\"12ab\"}", true, 12, 0, L""},
      {"[]", false, 0, 0, L""},
      {"", false, 0, 0, L""},
      {"{\"userName\":\"a\"", false, 0, 0, L""},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]"
       "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
       false, 0, 0, L""},
  };
  for (auto c : cases) {
    ChatRoomUserInfo user;
    EXPECT_EQ(c.ok, CLiveRoomWnd::ParseChatUserInfo(c.json, user)) << c.json;
    EXPECT_EQ(c.userId, user.userId) << c.json;
    EXPECT_EQ(c.userType, user.userType) << c.json;
    EXPECT_EQ(c.nick, user.masterNick) << c.json;
  }
}

TEST_F(ChatWebTest, NewWindowsOpenInTheBrowserAndF5AndMenusAreKept) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  for (const wchar_t* url : {L"http://web.test/pay.html", L"file:///etc/passwd",
                             L"HTTPS://web.test/a", L"javascript:alert(1)", L"/bin/sh"})
    EXPECT_FALSE(Page()->PageOpenNewWindow(url)) << url;  // the page never opens its own
  ASSERT_TRUE(w().PumpUntilIdle());
  // Only web addresses reach the browser.
  EXPECT_EQ((std::vector<std::wstring>{L"http://web.test/pay.html", L"HTTPS://web.test/a"}),
            mf().urls);
  const size_t navigations = Page()->Navigations().size();
  EXPECT_TRUE(Page()->PressKey(VK_F5));
  EXPECT_EQ(navigations, Page()->Navigations().size());
  EXPECT_FALSE(Page()->PressKey(VK_F1));
  EXPECT_FALSE(Page()->RightClick(POINT{5, 5}));
}

TEST_F(ChatWebTest, BridgeCopiesQueuedAtAChangeAreFreedNotApplied) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  Page()->CallExternal(L"clickUserName", {web::CVar(L"77")});
  Page()->CallExternal(L"inserUserInfo", {web::CVar(L"{\"userId\":\"77\"}")});
  Page()->CallExternal(L"enablePrivateChat", {web::CVar(1)});
  // The change leaves the old room first; its page's calls go with it (LSan
  // checks that their copies are freed).
  ASSERT_TRUE(room()->OnChangeLiveRoom(9002, L"", true));
  ASSERT_TRUE(w().PumpUntil([&] { return mf().titles.size() == 2; }));
  EXPECT_TRUE(UserListDouble::Menus().empty());
  EXPECT_TRUE(UserListDouble::Stored().empty());
  EXPECT_TRUE(w().Requests("/c/single/toggleprivate.action").empty());
}
