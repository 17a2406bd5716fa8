// The room's activities against the platform server and the chat server:
// lucky draw, red packet, treasure box, the notices and their arrangement,
// the sign-in record and the notice line. Windows run on the manual clock.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TempFiles.h"
#include "ChatPeerRoom.h"
#include "IPluginMagr.h"
#include "RoomTestEnv.h"
#include "UI/Activities/ActivityWnds.h"
#include "UI/Chat/ChatRoomWnd.h"

using namespace roomtest;
using DuiLib::CControlUI;

namespace {

// The chat road of one test: the chat server, the real chat plug-in lent to
// the world as "core_OrboChatRoom", and a session entered on the server.
class ChatRoad {
 public:
  // Lends the plug-in's chat component to the core under the name the room looks up, then starts
  // the server. The tests call it before EnterAndWait, so the component is registered when the
  // room starts. Any step may fail and return false; the destructor then undoes only what was
  // done, because chat and m_cookie stay null until their step has succeeded.
  bool Load() {
    void* found = ChatPlugin::Get().Chat();
    if (!found) return false;
    chat = static_cast<IOrboChatRoom*>(found);
    m_cookie = World::Get().core->RegisterComponent(L"core_OrboChatRoom", found);
    return m_cookie != nullptr && peer.Start();
  }
  // Needs a successful Load, since both chat and the peer's port come from there. The plug-in
  // accepting the call is not taken as proof of a session: the wait, up to 5000 ms, ends when the
  // server itself has counted an enter. Without it a fixture sent right afterwards could find no
  // session to go to.
  bool Enter() {
    EnterChatRoomInfo info;
    info.host = L"127.0.0.1";
    info.port = peer.Port();
    info.token = L"T";
    info.rid = 9001;
    info.uid = 1001;
    if (!chat->EnterChatRoom(&info)) return false;
    return peer.WaitFor([&] { return peer.EntersSeen() >= 1; }, 5000);
  }
  // The fixture is named without folder or extension. True means that the peer sent it, not that
  // the room has handled it, so callers go on to wait for a visible effect.
  bool Send(const std::string& fixture) {
    return peer.SendFixture(chatpeer::FixtureDir() + "/" + fixture + ".json");
  }
  // Undoes Load and Enter in reverse: the session is left while the server still runs, then the
  // component is withdrawn, then the server stops. As the road is a local of the test body, all
  // this happens before the fixture's TearDown.
  ~ChatRoad() {
    if (chat) chat->LeaveChatRoom();
    if (m_cookie) World::Get().core->UnregisterComponent(m_cookie);
    peer.Stop();
  }

  chatpeer::CChatPeerServer peer;
  IOrboChatRoom* chat = nullptr;

 private:
  void* m_cookie = nullptr;
};

// Recording windows in the sign-in slots.
class RecordingWnd : public DuiLib::CWindowWnd {
 public:
  const wchar_t* GetWindowClassName() const override { return L"ZavoTestRecordingWnd"; }
};

// What the sign-in doubles note for the tests. There is one instance for the whole process,
// reached through Signins(), so SetUp assigns a fresh one before each test; otherwise counts and
// awards would add up over the suite.
struct SignInRecord {
  int made = 0;
  // Tells a null record from one that holds only defaults. When the maker gets null, record keeps
  // its earlier content, so a test checks this flag before it reads record.
  bool hadRecord = false;
  RespSigninInfo record;
  std::vector<std::wstring> awards;
};
SignInRecord& Signins() {
  static SignInRecord r;
  return r;
}

class SignInDouble final : public ISignInSlot {
 public:
  // The popup is created without WS_VISIBLE, so a later Shown() on it proves that the room showed
  // it. Its owner is the room window, as for a real pop-up.
  explicit SignInDouble(HWND owner) { m_wnd.Create(owner, L"signin", WS_POPUP, 0, 0, 0, 300, 200); }
  // Windows destroys owned windows together with their owner. If the room window went first, this
  // handle is already dead, and the IsWindow check keeps DestroyWindow from being called on it.
  ~SignInDouble() override {
    if (IsWindow(m_wnd.GetHWND())) DestroyWindow(m_wnd.GetHWND());
  }
  HWND GetHWND() override { return m_wnd.GetHWND(); }

 private:
  RecordingWnd m_wnd;
};

class SignInAwardDouble final : public ISignInResSlot {
 public:
  explicit SignInAwardDouble(HWND owner) {
    m_wnd.Create(owner, L"award", WS_POPUP, 0, 0, 0, 200, 40);
  }
  ~SignInAwardDouble() override {
    if (IsWindow(m_wnd.GetHWND())) DestroyWindow(m_wnd.GetHWND());
  }
  HWND GetHWND() override { return m_wnd.GetHWND(); }
  // Joins the three values into one string so that a test compares the whole result at once: name
  // "Gold", coin "100" and rank "3" are kept as "Gold/100/3".
  void SetSignInResult(const std::wstring& name, const std::wstring& coin,
                       const std::wstring& rank) override {
    Signins().awards.push_back(name + L"/" + coin + L"/" + rank);
  }

 private:
  RecordingWnd m_wnd;
};

// Counts each creation and copies the record instead of keeping the pointer, so the tests can read
// it whatever the room later does with its own. The count also shows that a window was replaced,
// which a non-null slot alone cannot.
ISignInSlot* MakeSignIn(CLiveRoomWnd* room, const RespSigninInfo* kept) {
  ++Signins().made;
  Signins().hadRecord = kept != nullptr;
  if (kept) Signins().record = *kept;
  return new SignInDouble(room->GetHWND());
}

ISignInResSlot* MakeSignInAward(CLiveRoomWnd* room) {
  return new SignInAwardDouble(room->GetHWND());
}

// Rectangles handed to the user list, in order of arrival. The vector outlives a test and SetUp
// does not clear it, so a test that uses it has to clear it itself.
std::vector<RECT>& UserListMoves() {
  static std::vector<RECT> moves;
  return moves;
}
class UserListDouble final : public UserListStub {
 public:
  void MoveUserListWnd(const RECT& rc) override { UserListMoves().push_back(rc); }
};
IUserListSlot* MakeUserList(CLiveRoomWnd*) { return new UserListDouble; }

// Number of broadcast strips made since SetUp. The double has no window and ignores what it is
// given, so this count is the only trace it leaves.
int g_broadcasts = 0;
class BroadcastDouble final : public IBroadcastSlot {
 public:
  HWND GetHWND() override { return nullptr; }
  bool HasComposer() override { return false; }
  void OnSendResult(int, const std::wstring&) override {}
  void HideComposer() override {}
  void AddBroadcast(const BroadcastInfo&) override {}
};
IBroadcastSlot* MakeBroadcast(CLiveRoomWnd*, HWND) {
  ++g_broadcasts;
  return new BroadcastDouble;
}

// Screen coordinates. If the handle is dead, GetWindowRect leaves the zeroed rectangle alone, and
// Width and Height then give 0 instead of garbage.
RECT Rect(HWND h) {
  RECT rc{};
  GetWindowRect(h, &rc);
  return rc;
}
int Width(HWND h) { return Rect(h).right - Rect(h).left; }
int Height(HWND h) { return Rect(h).bottom - Rect(h).top; }
// Takes null and already destroyed handles and counts both as not shown, so a test may pass a
// handle it kept from before the window went.
bool Shown(HWND h) { return h && IsWindow(h) && IsWindowVisible(h); }
// The comparisons are strict, so rectangles that merely touch do not overlap: one ending at x =
// 100 and one starting at x = 100 give 100 < 100, which is false.
bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A null window gives a null control, so a lookup can be written straight on a pop-up pointer that
// may be empty. Callers that go on to use the control still need it to exist.
template <class W>
CControlUI* Ctl(W* w, const wchar_t* name) {
  return w ? w->GetPaintManager()->FindControl(name) : nullptr;
}
template <class W>
std::wstring Text(W* w, const wchar_t* name) {
  CControlUI* c = Ctl(w, name);
  return c ? c->GetText().str() : L"<none>";
}

zavo_peer::Reply JsonReply(const std::string& body) {
  zavo_peer::Reply r;
  r.body = body;
  return r;
}

}  // namespace

// Common ground of the tests below. A test enters the room, feeds it events through Chat or
// through a ChatRoad, moves the manual clock with Tick, and reads the outcome from P() and from
// the requests the platform server recorded. Drain runs only what is already queued; whatever
// depends on a server's answer needs PumpUntil, PumpUntilIdle or WaitRequests.
class ActivityTest : public RoomTest {
 protected:
  // The base class builds the world first. The doubles' notes are statics that outlive a test, so
  // they are reset here, before anything can enter a room.
  void SetUp() override {
    RoomTest::SetUp();
    Signins() = SignInRecord();
    g_broadcasts = 0;
  }
  // Runs what is queued: the application queue and the thread's windows.
  void Drain() {
    // Queued tasks may post window messages and messages may queue tasks, so one pass over each is
    // not enough. Each round empties the queue and then pumps the windows; the fixed four rounds
    // keep work that renews itself from holding the test here for ever.
    for (int round = 0; round < 4; ++round) {
      while (w().queue->CallMsgQueue(16) > 0) {}
      m_driver->Pump();
    }
  }
  // Hands the room a chat event as the chat plug-in would (the listener
  // copies and posts) and runs it.
  void Chat(MESSAGE_TYPE type, void* data) {
    // The data is untyped, so its real type has to match the event: a LuckyDrawInfo for
    // SYS_LUCKY_DRAW, a plain int for SYS_GRAD_RED_PACKET. The address of a local is fine, because
    // the listener has copied it before the call returns.
    room()->OnChatRoomMsg(type, data);
    Drain();
  }
  // Moves the clock in one jump and then runs what became due. Where each timer step matters, the
  // tests tick in that timer's own period, such as 1000 ms for the countdown, instead of making
  // one long jump.
  void Tick(int ms) {
    m_driver->AdvanceClock(ms);
    Drain();
  }
  // The arrangement step after a creation.
  void Arrange() { Tick(100); }
  // Read this again after every step instead of keeping a window pointer, since events replace and
  // destroy pop-ups. It goes through room() unchecked, so it must not be called once the room has
  // been left.
  const RoomPopups& P() { return room()->Popups(); }
  RECT RoomRect() { return Rect(room()->GetHWND()); }
  // Compares midpoints and allows one pixel for integer halving: in a room from 0 to 1200 the
  // middle is 600, while a 253 wide window at 473 to 726 gives 1199 / 2 = 599. A positive dy
  // expects the window that many pixels below the middle, as y grows downwards.
  bool Centred(HWND h, int dy = 0) {
    const RECT r = RoomRect(), p = Rect(h);
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    return std::abs((p.left + p.right) / 2 - cx) <= 1 &&
           std::abs((p.top + p.bottom) / 2 - (cy + dy)) <= 1;
  }
  // Opens the countdown as a draw event with status 1. The Arrange at the end uses up 100 ms of
  // the countdown's time, so after OpenCountdown(5) and two ticks of a second 2100 ms have passed
  // and the label reads 3.
  void OpenCountdown(int seconds) {
    LuckyDrawInfo info;
    info.status = 1;
    info.remainTime = seconds;
    Chat(SYS_LUCKY_DRAW, &info);
    Arrange();
  }
  // Counts what was recorded at the path since the last clearRequests, so n is a running total and
  // not a number of new requests. It tells that the request arrived, not that the room has handled
  // the reply.
  bool WaitRequests(const std::string& path, size_t n) {
    return w().PumpUntil([&] { return w().Requests(path).size() >= n; });
  }
  // Enters the room with replies for the activity requests of its start.
  void EnterWith(const std::map<std::string, std::string>& replies) {
    // The replies have to be in place before the room is entered, because the room asks for them
    // while it starts; set later, they would miss the first request.
    for (auto& r : replies) w().server->setReply(r.first, JsonReply(r.second));
    EnterAndWait();
    ASSERT_NE(nullptr, room());
  }
};

// --- lucky draw ------------------------------------------------------------------

TEST_F(ActivityTest, DrawOpensOnlyOnStatusOneAndANewDrawRestartsIt) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  LuckyDrawInfo closed;
  // Status alone decides: the event carries nine seconds left and still opens nothing.
  closed.status = 0;
  closed.remainTime = 9;
  Chat(SYS_LUCKY_DRAW, &closed);
  EXPECT_EQ(nullptr, P().luckyDraw);

  OpenCountdown(5);
  ASSERT_NE(nullptr, P().luckyDraw);
  const HWND first = P().luckyDraw->GetHWND();
  EXPECT_TRUE(Shown(first));
  EXPECT_TRUE(Centred(first));
  Tick(1000);
  Tick(1000);
  EXPECT_EQ(L"3", Text(P().luckyDraw, L"time_lab"));
  // A status other than 1 leaves the running countdown alone.
  Chat(SYS_LUCKY_DRAW, &closed);
  EXPECT_EQ(first, P().luckyDraw->GetHWND());

  // A new draw replaces the running one instead of changing its label. The old handle must be
  // dead, and the new window counts from its own 8 seconds and not from the 3 that were left.
  OpenCountdown(8);
  ASSERT_NE(nullptr, P().luckyDraw);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(L"8", Text(P().luckyDraw, L"time_lab"));
  // A viewer gets the join button.
  EXPECT_TRUE(Ctl(P().luckyDraw, L"join_btn")->IsVisible());
}

TEST_F(ActivityTest, CountdownShowsEachSecondAndClosesOneSecondAfterZero) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  OpenCountdown(3);
  std::vector<std::wstring> shown{Text(P().luckyDraw, L"time_lab")};
  for (int i = 0; i < 3; ++i) {
    Tick(1000);
    ASSERT_NE(nullptr, P().luckyDraw);
    shown.push_back(Text(P().luckyDraw, L"time_lab"));
  }
  EXPECT_EQ((std::vector<std::wstring>{L"3", L"2", L"1", L"0"}), shown);
  // Three ticks brought the label from 3 to 0 with the window still open. The fourth ends the
  // second during which 0 stays on show, and only then does the window go.
  Tick(1000);
  EXPECT_EQ(nullptr, P().luckyDraw);
  // Its close message after it is gone changes nothing.
  PostMessageW(room()->GetHWND(), WM_CLOSE_LUCKY_DRAW, 0, 0);
  Drain();
}

TEST_F(ActivityTest, TheHostSeesTheCountdownWithoutJoinButton) {
  std::string body = RoomBody();
  // Makes the viewer the host by giving it user id 5, the same id the join request sends as
  // masterId in the next test. The 10 is the length of the text being replaced; if the room body
  // no longer holds it, find gives npos and replace throws.
  body.replace(body.find("\"userId\":7"), 10, "\"userId\":5");
  SetInitReply(body);
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  OpenCountdown(5);
  ASSERT_NE(nullptr, P().luckyDraw);
  EXPECT_FALSE(Ctl(P().luckyDraw, L"join_btn")->IsVisible());
}

TEST_F(ActivityTest, JoiningNeedsASignedInUserAndASession) {
  // The login is checked before the session. The guest has a session id but is sent to the login
  // window and the countdown hides; a signed-in user without a session id gets neither a login nor
  // a request, and the window stays.
  struct Case {
    const char* name;
    bool loggedIn;
    std::string sid;
    bool sent, hidden;
    std::vector<int> logins;
  } cases[] = {
      {"guest", false, "sid-1", false, true, {5}},
      {"no session", true, "", false, false, {}},
      {"signed in", true, "sid-1", true, false, {}},
  };
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts clean: recorded requests and logins are dropped, and OpenCountdown below
    // replaces the window, so the one hidden in the guest case does not carry over.
    w().server->clearRequests();
    mf().logins.clear();
    mf().loggedIn = c.loggedIn;
    w().network.sid = c.sid;
    OpenCountdown(20);
    ASSERT_NE(nullptr, P().luckyDraw);
    ASSERT_TRUE(m_driver->Click(P().luckyDraw->GetHWND(), L"join_btn"));
    Drain();
    EXPECT_EQ(c.logins, mf().logins);
    EXPECT_EQ(c.hidden, !Shown(P().luckyDraw->GetHWND()));
    if (c.sent) {
      ASSERT_TRUE(WaitRequests("/c/joinQueue.action", 1));
      auto f = World::Fields(w().Requests("/c/joinQueue.action")[0]);
      EXPECT_EQ("5", f["masterId"]);
      EXPECT_EQ("sid-1", f["usid"]);
    } else {
      // That nothing was sent can only be checked once all work has settled; asked too early, the
      // list would be empty in any case.
      ASSERT_TRUE(w().PumpUntilIdle());
      EXPECT_TRUE(w().Requests("/c/joinQueue.action").empty());
    }
  }
}

TEST_F(ActivityTest, JoinReplyDisablesOrReEnablesTheButton) {
  struct Case {
    const char* reply;
    bool enabled;
    std::vector<std::wstring> captions;
    std::wstring text;
  } cases[] = {
      {"{\"code\":0,\"msg\":\"ok\"}", false, {}, L""},
      {"{\"code\":5,\"msg\":\"抢礼已结束\"}", true, {L"加入抢礼失败"}, L"抢礼已结束"},
  };
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    mf().boxes.clear();
    w().server->setReply("/c/joinQueue.action", JsonReply(c.reply));
    OpenCountdown(20);
    CControlUI* join = Ctl(P().luckyDraw, L"join_btn");
    ASSERT_TRUE(m_driver->Click(P().luckyDraw->GetHWND(), L"join_btn"));
    // The button goes back on only after a refusal's box.
    ASSERT_TRUE(w().PumpUntil([&] { return !join->IsEnabled() || !mf().boxes.empty(); }));
    // The wait above can end while work from the reply is still pending. Letting everything settle
    // first makes the button state checked next the final one.
    ASSERT_TRUE(w().PumpUntilIdle());
    EXPECT_EQ(c.enabled, Ctl(P().luckyDraw, L"join_btn")->IsEnabled());
    EXPECT_EQ(c.captions, mf().Captions());
    if (!c.captions.empty()) {
      EXPECT_EQ(c.text, mf().boxes[0].text);
    }
  }
}

TEST_F(ActivityTest, AResultDuringTheCountdownWaitsUntilItHasClosed) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  // The times add up like this: 100 ms for the arrangement, 1000 ms in two half ticks leave the
  // label at 1, the next second brings it to 0, and one more closes the window at 3100 ms. The
  // result then appears within the next 500 ms check.
  OpenCountdown(2);
  LuckyDrawResultInfo result;
  result.result.push_back({11, L"W1", L"手机"});
  Chat(SYS_LUCKY_DRAW_RESULT, &result);
  EXPECT_EQ(nullptr, P().luckyResult);
  ASSERT_NE(nullptr, P().luckyDraw);
  // Checked every 500 ms: still counting.
  Tick(500);
  Tick(500);
  EXPECT_EQ(nullptr, P().luckyResult);
  Tick(1000);
  Tick(1000);  // one second after 0 the countdown closes
  EXPECT_EQ(nullptr, P().luckyDraw);
  Tick(500);
  ASSERT_NE(nullptr, P().luckyResult);
  Arrange();
  EXPECT_TRUE(Shown(P().luckyResult->GetHWND()));
}

TEST_F(ActivityTest, DrawResultsFromTheChatServer) {
  ChatRoad road;
  ASSERT_TRUE(road.Load());
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_TRUE(road.Enter());
  struct Case {
    const char* fixture;
    int width, height;
    const wchar_t* backdrop;
    int rows;
    bool balance;
  } cases[] = {
      {"activities_lucky_result_none", 356, 253, L"LuckyDrawWnd/regret.png", 0, false},
      {"activities_lucky_result_four", 480, 407, L"LuckyDrawWnd/LuckyResult.png", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    w().server->clearRequests();
    // The last case's window must be gone before the next fixture is sent, or the wait below would
    // end at once on the old window. In the first case there is none, and the call changes
    // nothing.
    room()->DestroyLuckyResultWnd();
    ASSERT_TRUE(road.Send(c.fixture));
    ASSERT_TRUE(w().PumpUntil([&] { return P().luckyResult != nullptr; }));
    const HWND h = P().luckyResult->GetHWND();
    EXPECT_EQ(c.width, Width(h));
    EXPECT_EQ(c.height, Height(h));
    EXPECT_EQ(std::wstring(c.backdrop), Ctl(P().luckyResult, L"result_vertical")->GetBkImage());
    // The window has three user rows. With no winner all are hidden; the larger result fills all
    // three, and the loop checks both the shown and the hidden ones through i <= c.rows.
    for (int i = 1; i <= 3; ++i) {
      const std::wstring row = L"userHorizontal" + std::to_wstring(i);
      EXPECT_EQ(i <= c.rows, Ctl(P().luckyResult, row.c_str())->IsVisible()) << i;
    }
    if (c.balance) {
      EXPECT_TRUE(WaitRequests("/c/balance.action", 1));
    } else {
      EXPECT_TRUE(w().Requests("/c/balance.action").empty());
    }
  }
  // Names from the chat server are text, each label as wide as it.
  CControlUI* name = Ctl(P().luckyResult, L"usernamelab1");
  // The loop leaves its last window open, and the checks from here on read that one. The name
  // holds braces and something that looks like a link tag, and has to arrive unchanged.
  EXPECT_EQ(L"小红{a http://x}", name->GetText().str());
  EXPECT_EQ(MeasureTextWidth(L"小红{a http://x}", 1,
                             static_cast<DuiLib::WindowImplBase*>(P().luckyResult)),
            name->GetFixedWidth());
  // The equality above would also hold if both widths were 0, so this makes sure that a real text
  // was measured.
  EXPECT_GT(name->GetFixedWidth(), 0);
  EXPECT_EQ(L"耳机<b>", Text(P().luckyResult, L"resultlab2"));
  EXPECT_EQ(L"鲜花", Text(P().luckyResult, L"resultlab3"));
  ASSERT_TRUE(m_driver->Click(P().luckyResult->GetHWND(), L"close_btn"));
  Drain();
  EXPECT_EQ(nullptr, P().luckyResult);
}

// --- red packet ------------------------------------------------------------------

TEST_F(ActivityTest, StateReplyAtEntryOpensOnlyShortGrabs) {
  // The two replies sit on both sides of the limit: with 30 seconds left a grab window opens, with
  // 31 it does not. hasJoin is 0 in both, so only the time differs.
  struct Case {
    const char* reply;
    bool window;
  } cases[] = {
      {"{\"code\":0,\"obj\":{\"hasJoin\":0,\"leaveTime\":30}}", true},
      {"{\"code\":0,\"obj\":{\"hasJoin\":0,\"leaveTime\":31}}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    w().server->clearRequests();
    EnterWith({{"/c/redBagRoomInit.action", c.reply}});
    ASSERT_TRUE(WaitRequests("/c/redBagRoomInit.action", 1));
    if (c.window) {
      ASSERT_TRUE(w().PumpUntil([&] { return P().grabRedPacket != nullptr; }));
    }
    ASSERT_TRUE(w().PumpUntilIdle());
    EXPECT_EQ(c.window, P().grabRedPacket != nullptr);
    if (c.window) {
      EXPECT_EQ(L"30", Text(P().grabRedPacket, L"time_lab"));
    }
    // Each case needs an entry of its own, because the state is asked for when the room starts.
    // The next EnterWith then sets its reply before a new room comes up.
    core().ExitLiveRoom();
  }
  // A reply saying the packet was grabbed closes an open grab window.
  w().server->clearRequests();
  EnterWith({{"/c/redBagRoomInit.action", "{\"code\":0,\"obj\":{\"hasJoin\":1,\"leaveTime\":5}}"}});
  // The entry's reply is handled first; on a busy machine it could otherwise
  // come after the event below and close its window.
  ASSERT_TRUE(WaitRequests("/c/redBagRoomInit.action", 1));
  ASSERT_TRUE(w().PumpUntilIdle());
  int announced = 45;
  Chat(SYS_GRAD_RED_PACKET, &announced);
  ASSERT_NE(nullptr, P().grabRedPacket);
  // Always 15 seconds, whatever the event says.
  EXPECT_EQ(L"15", Text(P().grabRedPacket, L"time_lab"));
  // Asks for the state once more. The server still answers hasJoin 1 as it did at entry, but now a
  // grab window is open for that reply to close.
  w().req->GetReqMethod()->GetGradRedpacketInfo("sid-1", 9001, nullptr);
  ASSERT_TRUE(w().PumpUntil([&] { return P().grabRedPacket == nullptr; }));
}

TEST_F(ActivityTest, GrabRepliesKeepOrChangeTheButton) {
  // Code 9 shows the room's own text about the needed level and not the reply's "level", while
  // code 7 shows the message as sent. After both the button can be pressed again; only code 0
  // leaves it disabled, and without a box.
  struct Case {
    const char* reply;
    bool enabledAfter;
    std::wstring caption, text;
  } cases[] = {
      {"{\"code\":9,\"msg\":\"level\"}", true, L"抢红包失败", L"需要财富1级才可领取"},
      {"{\"code\":0,\"msg\":\"ok\"}", false, L"", L""},
      {"{\"code\":7,\"msg\":\"红包已抢完\"}", true, L"抢红包失败", L"红包已抢完"},
  };
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    mf().boxes.clear();
    w().server->setReply("/c/grabRedBag.action", JsonReply(c.reply));
    // The requests are not cleared between the cases, so each one waits for one more than were
    // there before, and back() below reads the request of this case and not of an earlier one.
    const size_t before = w().Requests("/c/grabRedBag.action").size();
    int seconds = 15;
    Chat(SYS_GRAD_RED_PACKET, &seconds);
    Arrange();
    ASSERT_NE(nullptr, P().grabRedPacket);
    ASSERT_TRUE(m_driver->Click(P().grabRedPacket->GetHWND(), L"join_btn"));
    ASSERT_TRUE(WaitRequests("/c/grabRedBag.action", before + 1));
    auto f = World::Fields(w().Requests("/c/grabRedBag.action").back());
    EXPECT_EQ("9001", f["roomId"]);
    // The pointer belongs to the grab window of this case. It stays valid to the end of the loop
    // body because no reply here closes that window; the next event replaces it.
    CControlUI* join = Ctl(P().grabRedPacket, L"join_btn");
    if (c.caption.empty()) {
      ASSERT_TRUE(w().PumpUntil([&] { return !join->IsEnabled(); }));
    } else {
      ASSERT_TRUE(w().PumpUntil([&] { return !mf().boxes.empty(); }));
      EXPECT_EQ(c.caption, mf().boxes[0].caption);
      EXPECT_EQ(c.text, mf().boxes[0].text);
    }
    ASSERT_TRUE(w().PumpUntilIdle());
    EXPECT_EQ(c.enabledAfter, join->IsEnabled());
  }
}

TEST_F(ActivityTest, RedPacketResultsFromTheChatServer) {
  ChatRoad road;
  ASSERT_TRUE(road.Load());
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_TRUE(road.Enter());

  ASSERT_TRUE(road.Send("activities_red_packet_none"));
  ASSERT_TRUE(w().PumpUntil([&] { return P().redPacketResult != nullptr; }));
  CRedPacketResultWnd* small = P().redPacketResult;
  EXPECT_EQ(280, Width(small->GetHWND()));
  EXPECT_EQ(192, Height(small->GetHWND()));
  EXPECT_EQ(std::wstring(L"LuckyDrawWnd/redPacketResult2.png"),
            Ctl(small, L"result_vertical")->GetBkImage());
  EXPECT_TRUE(Ctl(small, L"tip_label")->IsVisible());
  EXPECT_FALSE(Ctl(small, L"count_label")->IsVisible());
  EXPECT_FALSE(Ctl(small, L"userHorizontal1")->IsVisible());

  // Without this, a balance request recorded earlier would satisfy the check further down that is
  // meant for the second result.
  w().server->clearRequests();
  // The new window may reuse the old one's address; a window handle is never
  // given out twice.
  const HWND smallHwnd = small->GetHWND();
  ASSERT_TRUE(road.Send("activities_red_packet_nine"));
  ASSERT_TRUE(w().PumpUntil([&] {
    return P().redPacketResult != nullptr && P().redPacketResult->GetHWND() != smallHwnd;
  }));
  CRedPacketResultWnd* big = P().redPacketResult;
  EXPECT_EQ(318, Width(big->GetHWND()));
  EXPECT_EQ(420, Height(big->GetHWND()));
  EXPECT_EQ(std::wstring(L"LuckyDrawWnd/redPacketResult.png"),
            Ctl(big, L"result_vertical")->GetBkImage());
  // Seven rows are on show although the fixture holds nine players. Names and amounts rise with
  // the row, so a mix-up shows: row 3 must read P3 and 30. The count label still names all nine.
  for (int i = 1; i <= 7; ++i) {
    EXPECT_TRUE(Ctl(big, (L"userHorizontal" + std::to_wstring(i)).c_str())->IsVisible());
    EXPECT_EQ(L"P" + std::to_wstring(i), Text(big, (L"nicke_name" + std::to_wstring(i)).c_str()));
    EXPECT_EQ(std::to_wstring(10 * i), Text(big, (L"money" + std::to_wstring(i)).c_str()));
  }
  EXPECT_FALSE(Ctl(big, L"tip_label")->IsVisible());
  EXPECT_TRUE(Ctl(big, L"count_label")->IsVisible());
  EXPECT_EQ(L"共9人领取红包，恭喜您们", Text(big, L"count_label"));
  // The ninth player, not shown, is the user: the balance is refreshed.
  EXPECT_TRUE(WaitRequests("/c/balance.action", 1));
  ASSERT_TRUE(m_driver->Click(big->GetHWND(), L"ok_btn"));
  Drain();
  EXPECT_EQ(nullptr, P().redPacketResult);
}

TEST_F(ActivityTest, ARedPacketResultWaitsForTheGrabWindow) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  int seconds = 15;
  Chat(SYS_GRAD_RED_PACKET, &seconds);
  Arrange();
  RedPacketResultInfo result;
  result.totalCount = 1;
  RedPacketPlayer p;
  p.playerId = 99;
  p.money = 5;
  p.playerName = L"X";
  result.redBagPlayersList.push_back(p);
  Chat(SYS_RED_PACKET_RESULT, &result);
  // One half-second check passes while the grab window is open, and the result has to stay back.
  // Only the check after the window was closed by its button may show it.
  Tick(500);
  EXPECT_EQ(nullptr, P().redPacketResult);
  ASSERT_TRUE(m_driver->Click(P().grabRedPacket->GetHWND(), L"close_btn"));
  Drain();
  EXPECT_EQ(nullptr, P().grabRedPacket);
  Tick(500);
  ASSERT_NE(nullptr, P().redPacketResult);
  EXPECT_EQ(L"共1人领取红包，恭喜您们", Text(P().redPacketResult, L"count_label"));
}

// --- treasure box ----------------------------------------------------------------

namespace {
// Gold, silver and copper in slot order with three different prices, so a price taken from the
// wrong slot would show.
const char* kBoxList =
    "{\"code\":0,\"obj\":[{\"name\":\"金\",\"id\":1,\"price\":300},"
    "{\"name\":\"银\",\"id\":2,\"price\":200},{\"name\":\"铜\",\"id\":3,\"price\":100}]}";
// The box argument is JSON text put in without quotes, one flag per box in the order gold, silver,
// copper. For a signed-in user 1 means still closed and 0 means opened, so "[1,0,1]" is a user who
// has opened the silver box. The next time is 20:00 for every status.
std::string BoxStatus(int status, const char* box) {
  return "{\"code\":0,\"obj\":{\"status\":" + std::to_string(status) + ",\"box\":" + box +
         ",\"nextTime\":\"20:00\"}}";
}
}  // namespace

TEST_F(ActivityTest, BoxStateAtEntry) {
  // Status 0 disables the button whatever the flags say. With an activity running, the window
  // opens by itself for a user with all boxes closed, and for a guest even though the guest's
  // flags are all 0. One opened box is enough to keep it shut, while the button stays enabled.
  struct Case {
    const char* name;
    int status;
    const char* box;
    bool loggedIn;
    bool enabled;
    std::wstring tooltip;
    bool window;
  } cases[] = {
      {"no activity", 0, "[1,1,1]", true, false, L"下次：20:00", false},
      {"guest", 1, "[0,0,0]", false, true, L"立刻开启", true},
      {"all boxes", 1, "[1,1,1]", true, true, L"立刻开启", true},
      {"one opened", 1, "[1,0,1]", true, true, L"本次已开启，下次：20:00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mf().loggedIn = c.loggedIn;
    w().server->clearRequests();
    EnterWith(
        {{"/c/boxStatus.action", BoxStatus(c.status, c.box)}, {"/c/boxList.action", kBoxList}});
    ASSERT_TRUE(WaitRequests("/c/boxStatus.action", 1));
    // The request has arrived but its reply may not have been handled yet. The button and the
    // absence of a window are only worth checking after the room has settled.
    ASSERT_TRUE(w().PumpUntilIdle());
    CControlUI* button = room()->GetPaintManager()->FindControl(L"btnopenbox");
    EXPECT_EQ(c.enabled, button->IsEnabled());
    EXPECT_EQ(c.tooltip, button->GetToolTip().str());
    ASSERT_EQ(c.window, P().openBox != nullptr);
    if (c.window) {
      EXPECT_TRUE(Shown(P().openBox->GetHWND()));
      EXPECT_TRUE(Centred(P().openBox->GetHWND()));
      for (const wchar_t* b : {L"goldbtn", L"silverbtn", L"copperbtn"})
        EXPECT_TRUE(Ctl(P().openBox, b)->IsEnabled()) << b;
    }
    core().ExitLiveRoom();
  }
}

TEST_F(ActivityTest, AnOpenedBoxShowsOnlyOnAClickAndNothingCanBeOpened) {
  EnterWith({{"/c/boxStatus.action", BoxStatus(1, "[1,0,1]")}, {"/c/boxList.action", kBoxList}});
  ASSERT_TRUE(WaitRequests("/c/boxStatus.action", 1));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(nullptr, P().openBox);
  // FindControl returns the base control type, while the image is a property of the button class,
  // hence the cast; the check after it fails the test if the skin uses another control here.
  auto* boxButton =
      dynamic_cast<DuiLib::CButtonUI*>(room()->GetPaintManager()->FindControl(L"btnopenbox"));
  ASSERT_NE(nullptr, boxButton);
  EXPECT_NE(std::wstring::npos, std::wstring(boxButton->GetNormalImage()).find(L"openbox1.png"));
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"btnopenbox"));
  ASSERT_TRUE(w().PumpUntil([&] { return P().openBox != nullptr; }));
  // Kept to show below that the second click left the same window in place. The other expectations
  // follow from the flags [1,0,1]: the opened silver box shows its second button in place of the
  // first, and none of the three can be pressed.
  COpenBoxWnd* box = P().openBox;
  EXPECT_TRUE(Ctl(box, L"goldbtn")->IsVisible());
  EXPECT_FALSE(Ctl(box, L"silverbtn")->IsVisible());
  EXPECT_TRUE(Ctl(box, L"silverbtn2")->IsVisible());
  EXPECT_FALSE(Ctl(box, L"goldbtn2")->IsVisible());
  for (const wchar_t* b : {L"goldbtn", L"silverbtn", L"copperbtn"})
    EXPECT_FALSE(Ctl(box, b)->IsEnabled()) << b;
  // A second click does not open a second window.
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"btnopenbox"));
  // Three requests in all: one at entry and one for each click. Waiting for the third, and then
  // for idle, makes sure that the second click's answer was handled before the window is compared.
  ASSERT_TRUE(WaitRequests("/c/boxStatus.action", 3));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(box, P().openBox);
  const std::string out = zavo_test::SnapshotDir(w().home);
  EXPECT_TRUE(m_driver->SaveWindowPng(
      box->GetHWND(), DuiLib::Utf8ToWide(out + "/liveroom-openbox-101.png").c_str()));
}

TEST_F(ActivityTest, OpeningABoxAsksForItsSlotsPrice) {
  // A list without copper and without ids. The price therefore comes from the position in the
  // list: gold asks for 300, and copper, which has no entry, asks for 0.
  const char* twoBoxes =
      "{\"code\":0,\"obj\":[{\"name\":\"金\",\"price\":300},{\"name\":\"银\",\"price\":200}]}";
  EnterWith({{"/c/boxStatus.action", BoxStatus(1, "[1,1,1]")}, {"/c/boxList.action", twoBoxes}});
  ASSERT_TRUE(w().PumpUntil([&] { return P().openBox != nullptr; }));
  ASSERT_TRUE(WaitRequests("/c/boxList.action", 1));
  ASSERT_TRUE(w().PumpUntilIdle());
  // The opening's answer shows a box of its own: it waits until the prompt
  // was looked at, however soon it could come. A gate stays open once
  // opened: each run has its own.
  static int runs = 0;
  const std::string gate = "box-opened-" + std::to_string(++runs);
  zavo_peer::Reply opened = JsonReply("{\"code\":0,\"msg\":\"ok\",\"obj\":\"\"}");
  opened.gate = gate;
  // The reply has its gate set before it is handed to the server, so the answer to the opening is
  // held back until openGate is called in the loop.
  w().server->setReply("/c/boxDuang.action", opened);
  struct Case {
    const wchar_t* button;
    const wchar_t* text;
    int answer;
    const char* box;  // sent box, null: nothing sent
  } cases[] = {
      {L"copperbtn", L"是否要花费0晶币打开宝箱？", 2, nullptr},
      {L"goldbtn", L"是否要花费300晶币打开宝箱？", 1, "1"},
  };
  for (const Case& c : cases) {
    mf().boxes.clear();
    w().server->clearRequests();
    // The answer is queued before the click, because the prompt is answered while the click is
    // being handled. As the cases show, 1 confirms and sends the request, while 2 sends nothing.
    mf().answers.push_back(c.answer);
    ASSERT_TRUE(m_driver->Click(P().openBox->GetHWND(), c.button));
    Drain();
    ASSERT_EQ(1u, mf().boxes.size());
    EXPECT_EQ(L"提示", mf().boxes[0].caption);
    EXPECT_EQ(c.text, mf().boxes[0].text);
    EXPECT_EQ(1, mf().boxes[0].type);
    EXPECT_EQ(L"取消", mf().boxes[0].cancel);
    if (c.box) {
      ASSERT_TRUE(WaitRequests("/c/boxDuang.action", 1));
      auto f = World::Fields(w().Requests("/c/boxDuang.action")[0]);
      EXPECT_EQ(c.box, f["box"]);
      EXPECT_EQ("9001", f["roomId"]);
      // Still one box although the request has reached the server: its answer is held at the gate.
      // After the gate opens, the second box can only come from that answer.
      EXPECT_EQ(1u, mf().boxes.size());
      // No prize: the answer's own box follows the prompt.
      w().server->openGate(gate);
      ASSERT_TRUE(w().PumpUntil([&] { return mf().boxes.size() >= 2; }));
      EXPECT_EQ(L"开宝箱失败", mf().boxes[1].caption);
    } else {
      ASSERT_TRUE(w().PumpUntilIdle());
      EXPECT_TRUE(w().Requests("/c/boxDuang.action").empty());
    }
  }
}

TEST_F(ActivityTest, NothingIsSentWhileAnotherPromptIsOpenOrForAGuest) {
  EnterWith({{"/c/boxStatus.action", BoxStatus(1, "[1,1,1]")}});
  ASSERT_TRUE(w().PumpUntil([&] { return P().openBox != nullptr; }));
  // Another "提示" box is open: the click asks nothing.
  DuiLib::CWindowWnd* other = nullptr;
  // A bare window that has just what marks the other prompt: this window class and the caption
  // given to Create.
  struct PromptWnd : DuiLib::CWindowWnd {
    const wchar_t* GetWindowClassName() const override { return L"OrboDuiMessageBox"; }
  } prompt;
  other = &prompt;
  ASSERT_TRUE(other->Create(nullptr, L"提示", WS_POPUP | WS_VISIBLE, 0, 0, 0, 100, 50));
  ASSERT_TRUE(m_driver->Click(P().openBox->GetHWND(), L"goldbtn"));
  Drain();
  EXPECT_TRUE(mf().boxes.empty());
  // Destroyed before the guest part, so that the next click is stopped by the missing login and
  // not by this window, and before the local object behind the window goes out of scope.
  DestroyWindow(other->GetHWND());
  // A guest is sent to the login window and the box window hides.
  mf().loggedIn = false;
  ASSERT_TRUE(m_driver->Click(P().openBox->GetHWND(), L"silverbtn"));
  Drain();
  EXPECT_EQ(std::vector<int>{5}, mf().logins);
  EXPECT_FALSE(Shown(P().openBox->GetHWND()));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(w().Requests("/c/boxDuang.action").empty());
}

TEST_F(ActivityTest, OpeningRepliesShowThePrizeOrRegret) {
  // Two fields decide. Code 0 with an empty obj means opened without a prize and shows a box, code
  // 0 with a text opens the prize window, and code 200000 is a refusal whose box says that the
  // balance is too low instead of showing the reply's "no".
  struct Case {
    const char* reply;
    std::wstring caption, text;  // box; empty: the prize window
    std::wstring prize;
  } cases[] = {
      {"{\"code\":0,\"obj\":\"\"}", L"开宝箱失败", L"很遗憾你没有中奖。", L""},
      {"{\"code\":0,\"obj\":\"x\"}", L"", L"", L"恭喜您获得：x"},
      {"{\"code\":200000,\"msg\":\"no\"}", L"开宝箱失败", L"余额不足", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    mf().boxes.clear();
    w().server->clearRequests();
    EnterWith({{"/c/boxStatus.action", BoxStatus(1, "[1,1,1]")}, {"/c/boxDuang.action", c.reply}});
    ASSERT_TRUE(w().PumpUntil([&] { return P().openBox != nullptr; }));
    ASSERT_TRUE(m_driver->Click(P().openBox->GetHWND(), L"goldbtn"));
    ASSERT_TRUE(WaitRequests("/c/boxDuang.action", 1));
    // The box counts as opened both with a prize and with the regret text. Only then does the box
    // window go, the button take the opened tooltip and the balance get asked for; after the
    // refusal none of this is expected.
    const bool ok = c.prize.size() || c.text == L"很遗憾你没有中奖。";
    ASSERT_TRUE(
        w().PumpUntil([&] { return mf().boxes.size() >= 2 || P().openBoxResult != nullptr; }));
    ASSERT_TRUE(w().PumpUntilIdle());
    if (!c.caption.empty()) {
      // The first box is the confirmation the click brought up, so the outcome is the second one.
      // For the same reason the wait above asks for two boxes or the prize window.
      ASSERT_EQ(2u, mf().boxes.size());
      EXPECT_EQ(c.caption, mf().boxes[1].caption);
      EXPECT_EQ(c.text, mf().boxes[1].text);
    }
    if (ok) {
      // The box was opened: the window goes, the button shows the opened look.
      EXPECT_EQ(nullptr, P().openBox);
      CControlUI* button = room()->GetPaintManager()->FindControl(L"btnopenbox");
      EXPECT_EQ(L"本次已开启，下次：20:00", button->GetToolTip().str());
      EXPECT_TRUE(WaitRequests("/c/balance.action", 1));
    }
    if (!c.prize.empty()) {
      ASSERT_NE(nullptr, P().openBoxResult);
      EXPECT_EQ(c.prize, Text(P().openBoxResult, L"resulttext"));
      Arrange();
      EXPECT_TRUE(Shown(P().openBoxResult->GetHWND()));
      ASSERT_TRUE(m_driver->Click(P().openBoxResult->GetHWND(), L"close_btn"));
      Drain();
      EXPECT_EQ(nullptr, P().openBoxResult);
    }
    core().ExitLiveRoom();
  }
}

// Leaving the room inside the confirmation's loop: nothing is sent and
// nothing freed is touched (the suite runs under AddressSanitizer).
TEST_F(ActivityTest, AKickOutDuringTheConfirmationTouchesNothingFreed) {
  EnterWith({{"/c/boxStatus.action", BoxStatus(1, "[1,1,1]")}});
  ASSERT_TRUE(w().PumpUntil([&] { return P().openBox != nullptr; }));
  const HWND roomWnd = room()->GetHWND();
  // Runs while the confirmation is open. SendMessageW returns only after the room has handled the
  // kick-out, so the room is gone before the box gives its answer to the code that asked. The
  // lambda holds just the window handle, which may outlive the room object.
  mf().inBox = [roomWnd] { SendMessageW(roomWnd, WM_KICKED_OUT, 0, 0); };
  ASSERT_TRUE(m_driver->Click(P().openBox->GetHWND(), L"goldbtn"));
  Drain();
  EXPECT_EQ(nullptr, room());
  EXPECT_EQ(1, mf().hall);
  EXPECT_FALSE(IsWindow(roomWnd));
  // The pop-up can no longer be reached through the room, so it is looked for by its window class.
  EXPECT_EQ(nullptr, FindWindowW(L"OpenBoxWnd", nullptr));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(w().Requests("/c/boxDuang.action").empty());
}

TEST_F(ActivityTest, BoxActivityEvents) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  TreasureBoxInfo on;
  on.status = 1;
  Chat(SYS_OPEN_TREASURE_BOX, &on);
  ASSERT_NE(nullptr, P().openBox);
  // The button belongs to the room window, which stays, so the pointer may be used for both
  // events. The first event opens the box window without any click, the second closes it and puts
  // its own next time into the tooltip.
  CControlUI* button = room()->GetPaintManager()->FindControl(L"btnopenbox");
  EXPECT_TRUE(button->IsEnabled());
  EXPECT_EQ(L"立刻开启", button->GetToolTip().str());
  TreasureBoxInfo off;
  off.status = 0;
  off.nextTime = L"21:00";
  Chat(SYS_OPEN_TREASURE_BOX, &off);
  EXPECT_EQ(nullptr, P().openBox);
  EXPECT_FALSE(button->IsEnabled());
  EXPECT_EQ(L"下次：21:00", button->GetToolTip().str());
}

// --- pop-ups and notices ---------------------------------------------------------

TEST_F(ActivityTest, AMinimisedMainWindowHidesTheCountdownUntilRestored) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  OpenCountdown(30);
  const HWND h = P().luckyDraw->GetHWND();
  ASSERT_TRUE(Shown(h));
  ShowWindow(mf().hwnd, SW_MINIMIZE);
  core().ResizeLiveRoom();  // the room arranges after it resized
  Arrange();
  EXPECT_FALSE(Shown(h));
  ShowWindow(mf().hwnd, SW_RESTORE);
  core().ResizeLiveRoom();
  Arrange();
  EXPECT_TRUE(Shown(h));
  EXPECT_TRUE(Centred(h));
}

// The sign-in calendar and the lucky-draw countdown, both centred by
// themselves, lie beside each other over the room (one above the other in a
// narrow room), and keep that place over the room as the main window is
// maximised, moved, restored and narrowed.
TEST_F(ActivityTest, TheCalendarAndTheCountdownLieApartAndFollowTheRoom) {
  w().server->setReply(
      "/c/query.action",
      JsonReply("{\"code\":0,\"obj\":{\"index\":4,\"continue\":3,\"tasksign\":\"1010\","
                "\"sequence\":\"1111\",\"datetime\":\"2026-12-14\"}}"));
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  // Sixty seconds last through all the steps: each moves the clock by only 100 ms, so the
  // countdown cannot close by itself halfway through.
  OpenCountdown(60);
  SigninStatusInfo status;
  status.status = true;
  Chat(SYS_SIGNIN_STATUS, &status);
  ASSERT_TRUE(w().PumpUntil([&] { return P().signIn != nullptr; }));
  ASSERT_NE(nullptr, P().luckyDraw);
  const HWND calendar = P().signIn->GetHWND(), draw = P().luckyDraw->GetHWND();

  struct Step {
    const char* what;
    int showCmd;  // 0: placed by SetWindowPos
    RECT frame;
    bool sideBySide;
  };
  // The frames give edges and not sizes: 150 to 1350 is the same 1200 width as in the first step,
  // only moved, while 150 to 850 leaves 700, which is too narrow for both windows side by side.
  const Step steps[] = {
      {"as shown", 0, RECT{0, 0, 1200, 800}, true},
      {"maximised", SW_MAXIMIZE, RECT{}, true},
      {"restored", SW_RESTORE, RECT{}, true},
      {"moved", 0, RECT{150, 90, 1350, 890}, true},
      {"narrowed", 0, RECT{150, 90, 850, 890}, false},
      {"widened again", 0, RECT{40, 30, 1240, 830}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const RECT before = RoomRect();
    if (s.showCmd) {
      ShowWindow(mf().hwnd, s.showCmd);
    } else {
      SetWindowPos(mf().hwnd, nullptr, s.frame.left, s.frame.top, s.frame.right - s.frame.left,
                   s.frame.bottom - s.frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // As the main window does: a new size lays the room out again, and a
    // move is told to each of its child windows.
    RECT client{};
    GetClientRect(mf().hwnd, &client);
    // The room takes its size from the main window's client area, so the new size must be stored
    // before ResizeLiveRoom is called.
    mf().client = SIZE{client.right, client.bottom};
    core().ResizeLiveRoom();
    PostMessageW(room()->GetHWND(), WM_MOVE, 0, 0);
    Drain();
    Arrange();
    const RECT r = RoomRect(), c = Rect(calendar), d = Rect(draw);
    // If maximising did not widen the room, this step would repeat the one before and prove
    // nothing.
    if (s.showCmd == SW_MAXIMIZE) {
      ASSERT_GT(r.right - r.left, before.right - before.left);
    }
    ASSERT_TRUE(Shown(calendar));
    ASSERT_TRUE(Shown(draw));
    EXPECT_FALSE(Overlap(c, d)) << "they cover each other";
    for (const RECT& p : {c, d})
      EXPECT_TRUE(p.left >= r.left && p.top >= r.top && p.right <= r.right && p.bottom <= r.bottom)
          << "off the room";
    // The pair is centred over the room, each one on the pair's middle line.
    const int left = std::min(c.left, d.left), right = std::max(c.right, d.right);
    const int top = std::min(c.top, d.top), bottom = std::max(c.bottom, d.bottom);
    // Compares the sums of the edges, which are twice the middles, so no half pixel is lost; a
    // difference of 2 here is one pixel of offset. A pair from 200 to 1001 in a room from 0 to
    // 1200 differs by 1 and passes.
    EXPECT_LE(std::abs((left + right) - (r.left + r.right)), 2);
    EXPECT_LE(std::abs((top + bottom) - (r.top + r.bottom)), 2);
    if (s.sideBySide) {
      EXPECT_LT(c.right, d.left) << "the calendar left of the countdown";
      EXPECT_LE(std::abs((c.top + c.bottom) - (d.top + d.bottom)), 2);
    } else {
      EXPECT_LT(c.bottom, d.top) << "the calendar above the countdown";
      EXPECT_LE(std::abs((c.left + c.right) - (d.left + d.right)), 2);
    }
  }
  // The countdown gone, a new one takes the same place beside the calendar.
  room()->DestroyLuckyDrawWnd();
  OpenCountdown(60);
  ASSERT_NE(nullptr, P().luckyDraw);
  const RECT c = Rect(calendar), d = Rect(P().luckyDraw->GetHWND());
  EXPECT_FALSE(Overlap(c, d));
  EXPECT_LT(c.right, d.left);
}

TEST_F(ActivityTest, NoticesSitBelowTheCentreAndReplaceEachOther) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  GainMedalInfo medal;
  medal.userName = L"Gainer";
  medal.msg = L"获得勋章";
  Chat(SYS_GAIN_MEDAL, &medal);
  Arrange();
  ASSERT_NE(nullptr, P().medalNotice);
  const HWND first = P().medalNotice->GetHWND();
  EXPECT_TRUE(Shown(first));
  EXPECT_TRUE(Centred(first, 190));
  EXPECT_EQ(L"Gainer", Text(P().medalNotice, L"labName"));
  EXPECT_EQ(MeasureTextWidth(L"获得勋章", 1, static_cast<DuiLib::WindowImplBase*>(P().medalNotice)),
            Ctl(P().medalNotice, L"labMsgText")->GetFixedWidth());
  // The first notice is now 1000 ms old, counting the 100 ms of the arrangement. Had its timer
  // stayed in force, the second notice would go 2000 ms from here and fail the check after 2500
  // ms; with a timer of its own it goes at 3000 ms.
  Tick(900);
  medal.userName = L"Second";
  Chat(SYS_GAIN_MEDAL, &medal);
  ASSERT_NE(nullptr, P().medalNotice);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(L"Second", Text(P().medalNotice, L"labName"));
  // Three seconds from its own arrival, not from the first one's.
  Tick(2500);
  EXPECT_NE(nullptr, P().medalNotice);
  Tick(500);
  EXPECT_EQ(nullptr, P().medalNotice);

  // The box win notice uses the message font 2.
  TreasureBoxLuckyInfo win;
  win.nickName = L"Lucky";
  win.msgType = 2;
  win.msgText = L"开出了大奖";
  Chat(SYS_OPEN_TREASURE_BOX_LUCKY, &win);
  ASSERT_NE(nullptr, P().openBoxNotice);
  EXPECT_EQ(
      MeasureTextWidth(L"开出了大奖", 2, static_cast<DuiLib::WindowImplBase*>(P().openBoxNotice)),
      Ctl(P().openBoxNotice, L"labMsgText")->GetFixedWidth());
  Tick(3000);
  EXPECT_EQ(nullptr, P().openBoxNotice);
}

TEST_F(ActivityTest, NoticesFromTheChatServerAndAHiddenRoomDropsThem) {
  // Set before the room is entered, so that the room makes its award notice through the double,
  // which writes down what it was given.
  CLiveRoomWnd::Makers().signInAward = &MakeSignInAward;
  ChatRoad road;
  ASSERT_TRUE(road.Load());
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_TRUE(road.Enter());
  // msgType 1 and an empty text show nothing (the notice line's change
  // after them shows they were handled); the proper one does.
  CControlUI* line = room()->GetPaintManager()->FindControl(L"notice_txt");
  // Emptied so that the text of the last of the three fixtures can be seen arriving. The room gets
  // the fixtures in the order sent, so by then both box messages have been dealt with.
  line->SetText(L"");
  ASSERT_TRUE(road.Send("activities_box_lucky_type1"));
  ASSERT_TRUE(road.Send("activities_box_lucky_empty"));
  ASSERT_TRUE(road.Send("sys_room_notice"));
  ASSERT_TRUE(w().PumpUntil([&] { return !line->GetText().IsEmpty(); }));
  EXPECT_EQ(nullptr, P().openBoxNotice);
  ASSERT_TRUE(road.Send("sys_open_treasure_box_lucky"));
  ASSERT_TRUE(w().PumpUntil([&] { return P().openBoxNotice != nullptr; }));
  EXPECT_EQ(L"won", Text(P().openBoxNotice, L"labMsgText"));
  ASSERT_TRUE(road.Send("sys_signin_award"));
  ASSERT_TRUE(w().PumpUntil([&] { return P().signInAward != nullptr; }));
  EXPECT_EQ((std::vector<std::wstring>{L"Gold/100/3"}), Signins().awards);
  Arrange();
  EXPECT_TRUE(Centred(P().signInAward->GetHWND(), 190));

  // Hiding the room hides what it shows and drops the notices.
  core().ShowLiveRoom(false);
  // Checked right after the call without draining: hiding the room drops the notices at once and
  // not through a posted message.
  EXPECT_EQ(nullptr, P().openBoxNotice);
  EXPECT_EQ(nullptr, P().signInAward);
  ASSERT_TRUE(road.Send("sys_gain_medal"));
  ASSERT_TRUE(road.Send("sys_open_treasure_box_lucky"));
  // A notice that must not appear leaves nothing to wait for, so this waits until the room has
  // handled all that the peer sent.
  ASSERT_TRUE(PumpUntilChatHandled(road.peer));
  EXPECT_EQ(nullptr, P().medalNotice);
  EXPECT_EQ(nullptr, P().openBoxNotice);
  core().ShowLiveRoom(true);
  ASSERT_TRUE(road.Send("sys_gain_medal"));
  ASSERT_TRUE(w().PumpUntil([&] { return P().medalNotice != nullptr; }));
}

TEST_F(ActivityTest, LeavingTheRoomDestroysThePopups) {
  CLiveRoomWnd::Makers().signIn = &MakeSignIn;
  CLiveRoomWnd::Makers().signInAward = &MakeSignInAward;
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  OpenCountdown(30);
  LuckyDrawResultInfo result;
  result.result.push_back({11, L"W1", L"P"});
  // Leaves a result that is still waiting when the room goes, so the exit has to end the repeated
  // check as well as the windows.
  Chat(SYS_LUCKY_DRAW_RESULT, &result);  // waits for the countdown
  int seconds = 15;
  Chat(SYS_GRAD_RED_PACKET, &seconds);
  GainMedalInfo medal;
  Chat(SYS_GAIN_MEDAL, &medal);
  SigninAwardInfo award;
  Chat(SYS_SIGNIN_AWARD_GIVE, &award);
  room()->CreateOpenBoxWnd(true, true, true);
  room()->CreateOpenBoxResultWnd(L"x");
  Arrange();
  const HWND roomWnd = room()->GetHWND();
  std::vector<HWND> popups;
  for (HWND h :
       {(HWND)FindWindowW(L"LuckyDrawWnd", nullptr), FindWindowW(L"GrabRedPacketWnd", nullptr),
        FindWindowW(L"GainMedalResWnd", nullptr), FindWindowW(L"OpenBoxResultWnd", nullptr)})
    popups.push_back(h);
  core().ExitLiveRoom();
  for (HWND h : popups) EXPECT_FALSE(IsWindow(h));
  // Searching by class also finds windows that the list of handles does not hold. The last class
  // is that of the sign-in and award doubles.
  for (const wchar_t* cls : {L"LuckyDrawWnd", L"GrabRedPacketWnd", L"OpenBoxWnd",
                             L"OpenBoxResultWnd", L"GainMedalResWnd", L"ZavoTestRecordingWnd"})
    EXPECT_EQ(nullptr, FindWindowW(cls, nullptr)) << cls;
  // Later close messages and the clock find nothing to act on.
  for (UINT m : {WM_CLOSE_LUCKY_DRAW, WM_CLOSE_LUCKY_RESULT, WM_CLOSE_GRAB_RED_PACKET,
                 WM_CLOSE_RED_PACKET_RESULT, WM_CLOSE_OPEN_BOX, WM_CLOSE_OPEN_BOX_RESULT})
    PostMessageW(roomWnd, m, 0, 0);
  // Long enough for the 500 ms result check and for a notice's three seconds to come due, had any
  // of their timers outlived the room.
  Tick(3000);
  EXPECT_EQ(nullptr, FindWindowW(L"LuckyDrawWnd", nullptr));
}

// A room window left for another room keeps no wait of the old room.
TEST_F(ActivityTest, AChangedRoomShowsNoResultOfTheOldOne) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  OpenCountdown(30);
  LuckyDrawResultInfo result;
  result.result.push_back({11, L"W1", L"P"});
  Chat(SYS_LUCKY_DRAW_RESULT, &result);
  ASSERT_TRUE(core().ChangeLiveRoom(9002));
  // The main window gets a title for each room entered, so the second title means that the change
  // to room 9002 has gone through.
  ASSERT_TRUE(w().PumpUntil([&] { return mf().titles.size() == 2; }));
  ASSERT_NE(nullptr, room());
  EXPECT_EQ(nullptr, P().luckyDraw);
  // The old countdown is gone, which is just what the waiting result was waiting for. If the wait
  // had been kept, one of these two checks would show the result in the new room.
  Tick(500);
  Tick(500);
  EXPECT_EQ(nullptr, P().luckyResult);
}

// --- sign-in, children made once, notice line ------------------------------------

TEST_F(ActivityTest, TheSignInReplyIsKeptAndHandedToTheSignInWindow) {
  CLiveRoomWnd::Makers().signIn = &MakeSignIn;
  w().server->setReply(
      "/c/query.action",
      JsonReply("{\"code\":0,\"obj\":{\"index\":4,\"continue\":3,\"tasksign\":\"1,0,1\","
                "\"sequence\":\"s\",\"datetime\":\"2026-12-14\"}}"));
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  SigninStatusInfo status;
  status.status = true;
  // The event carries only the status; the record comes from the query the room then sends, and
  // the window is made when its reply arrives.
  Chat(SYS_SIGNIN_STATUS, &status);
  ASSERT_TRUE(w().PumpUntil([&] { return P().signIn != nullptr; }));
  EXPECT_EQ(1, Signins().made);
  ASSERT_TRUE(Signins().hadRecord);
  EXPECT_EQ(4, Signins().record.index);
  EXPECT_EQ(3, Signins().record.continue_);
  EXPECT_EQ("1,0,1", Signins().record.tasksign);
  EXPECT_EQ("2026-12-14", Signins().record.datetime);
  // The room keeps the record as well as handing it to the maker, and the two are checked
  // separately.
  ASSERT_NE(nullptr, room()->KeptSignin());
  EXPECT_EQ(4, room()->KeptSignin()->index);
  EXPECT_TRUE(Shown(P().signIn->GetHWND()));
  EXPECT_TRUE(Centred(P().signIn->GetHWND()));
  // The next reply replaces the window.
  const HWND first = P().signIn->GetHWND();
  Chat(SYS_SIGNIN_STATUS, &status);
  // The slot is already filled by the first window, so waiting for a non-null pointer would end at
  // once. The count of windows made shows the replacement.
  ASSERT_TRUE(w().PumpUntil([&] { return Signins().made == 2; }));
  EXPECT_FALSE(IsWindow(first));
}

TEST_F(ActivityTest, TheBroadcastStripIsMadeOncePerRoomWindow) {
  CLiveRoomWnd::Makers().broadcast = &MakeBroadcast;
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  EXPECT_EQ(1, g_broadcasts);
  // False means that nothing was made because the room already has its strip, and the unchanged
  // count confirms it.
  EXPECT_FALSE(room()->CreateBroadCastWnd());
  EXPECT_EQ(1, g_broadcasts);
}

// The user list follows its placeholder: each size change arms the layout
// timer, whose tick hands the placeholder's rectangle over.
TEST_F(ActivityTest, TheUserListFollowsItsPlaceholder) {
  CLiveRoomWnd::Makers().userList = &MakeUserList;
  UserListMoves().clear();
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  // Lets the layout timer armed by the entry run out, so its rectangle is not taken for one caused
  // by the change below.
  Tick(100);
  mf().client.cx = 1400;
  core().ResizeLiveRoom();
  CControlUI* place = room()->GetPaintManager()->FindControl(L"UserList");
  ASSERT_NE(nullptr, place);
  room()->GetPaintManager()->Paint();  // lays the room out
  // Cleared once more after the resize and the paint, since these may hand over rectangles too.
  // From here on only the SetPos below counts.
  UserListMoves().clear();
  place->SetPos(RECT{900, 300, 1300, 500});
  EXPECT_TRUE(UserListMoves().empty());
  // The move was not passed on at once, which the empty list showed. One tick of the timer brings
  // exactly one rectangle.
  Tick(100);
  ASSERT_EQ(1u, UserListMoves().size());
  const RECT rc = UserListMoves().back();
  EXPECT_EQ(900, rc.left);
  EXPECT_EQ(500, rc.bottom);
  // Made once per room window: a second call keeps the controller.
  EXPECT_FALSE(room()->CreateUserListLogic());
}

TEST_F(ActivityTest, NoticeLineFromTheChatServer) {
  ChatRoad road;
  ASSERT_TRUE(road.Load());
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_TRUE(road.Enter());
  CControlUI* line = room()->GetPaintManager()->FindControl(L"notice_txt");
  ASSERT_NE(nullptr, line);
  struct Case {
    const char* fixture;
    bool link;
    const wchar_t* shows;  // what the line must contain
  } cases[] = {
      {"sys_room_notice", true, L"<a http://room/1>welcome</a>"},
      {"activities_notice_null_link", false, L"欢迎来到直播间"},
      {"activities_notice_quote_link", false, L"看这里"},
      {"activities_notice_brace_link", false, L"看这里"},
      {"activities_notice_markup_text", true, L"<a https://room.test/1>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // The line keeps its text until it is replaced, so it is emptied for each case; otherwise the
    // wait below would end on the text of the case before.
    line->SetText(L"");
    ASSERT_TRUE(road.Send(c.fixture));
    ASSERT_TRUE(w().PumpUntil([&] { return !line->GetText().IsEmpty(); }));
    const std::wstring text = line->GetText().str();
    EXPECT_EQ(0u, text.find(L"公告："));
    EXPECT_NE(std::wstring::npos, text.find(c.shows)) << DuiLib::WideToUtf8(text);
    // Exactly the link the line may carry, never one from the text.
    RECT rc{0, 0, 800, 40};
    // Counts the links by laying the line out with the renderer's own parser instead of searching
    // for tags, because escaped markup in the text looks like a tag to a search but makes no link.
    DuiLib::THtmlLayout layout = DuiLib::CRenderEngine::LayoutHtmlText(
        room()->GetPaintManager(), rc, text.c_str(), DT_SINGLELINE);
    EXPECT_EQ(c.link ? 1u : 0u, layout.links.size()) << DuiLib::WideToUtf8(text);
    for (const DuiLib::THtmlLayoutItem& item : layout.items) EXPECT_TRUE(item.image.empty());
  }
}

TEST_F(ActivityTest, NoticeLineCutsAndEscapes) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  CControlUI* line = room()->GetPaintManager()->FindControl(L"notice_txt");
  // Both values go over their limits. The text is cut from 3000 to 2047 characters and the link
  // from 614, which is 14 for the prefix plus 600, to 511. The closing tag must follow straight
  // after the last kept character, so the cut does not break the markup of the line.
  room()->SetRoomNotice(std::wstring(3000, L'字'), L"http://x.test/" + std::wstring(600, L'a'));
  EXPECT_EQ(2047u, std::wcslen(room()->RoomInfo().roomInfo.text));
  EXPECT_EQ(511u, std::wcslen(room()->RoomInfo().roomInfo.link));
  const std::wstring text = line->GetText().str();
  EXPECT_NE(std::wstring::npos, text.find(std::wstring(2047, L'字') + L"</a>"));
  EXPECT_EQ(std::wstring::npos, text.find(std::wstring(2048, L'字')));
  // Link clicks open the link without the login redirect.
  room()->SetRoomNotice(L"点这里", L"https://room.test/7");
  const std::string out = zavo_test::SnapshotDir(w().home);
  room()->GetPaintManager()->NeedUpdate();
  EXPECT_TRUE(m_driver->SaveWindowPng(
      room()->GetHWND(), DuiLib::Utf8ToWide(out + "/liveroom-notice-link.png").c_str()));
  ASSERT_TRUE(m_driver->ClickLink(room()->GetHWND(), L"notice_txt", 0));
  Drain();
  EXPECT_EQ(std::vector<std::wstring>{L"https://room.test/7"}, mf().urls);
}

TEST_F(ActivityTest, Snapshots) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  const std::string out = zavo_test::SnapshotDir(w().home);
  LuckyDrawResultInfo draw;
  draw.result.push_back({11, L"小红", L"手机"});
  draw.result.push_back({12, L"Alice", L"耳机"});
  draw.result.push_back({13, L"阿明", L"鲜花一束"});
  // With no countdown open, the result has nothing to wait for and shows at once. The same holds
  // for the red packet result below, as there is no grab window.
  Chat(SYS_LUCKY_DRAW_RESULT, &draw);
  Arrange();
  ASSERT_NE(nullptr, P().luckyResult);
  EXPECT_TRUE(m_driver->SaveWindowPng(
      P().luckyResult->GetHWND(), DuiLib::Utf8ToWide(out + "/liveroom-lucky-result.png").c_str()));
  RedPacketResultInfo packet;
  packet.totalCount = 7;
  for (int i = 1; i <= 7; ++i) {
    RedPacketPlayer p;
    p.playerId = 100 + i;
    p.money = 12 * i;
    p.playerName = L"玩家" + std::to_wstring(i);
    packet.redBagPlayersList.push_back(p);
  }
  Chat(SYS_RED_PACKET_RESULT, &packet);
  Arrange();
  ASSERT_NE(nullptr, P().redPacketResult);
  EXPECT_TRUE(
      m_driver->SaveWindowPng(P().redPacketResult->GetHWND(),
                              DuiLib::Utf8ToWide(out + "/liveroom-red-packet-result.png").c_str()));
}

// Room pop-ups come while the person types in the chat: each shows without
// taking the activation or the keyboard from the chat input.
TEST_F(ActivityTest, PopupsShowWithoutTakingTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(nullptr, room()->ChatRoomWnd());
  const HWND chat = room()->ChatRoomWnd()->GetHWND();
  // The person clicked into the chat input to type.
  ASSERT_TRUE(m_driver->Click(chat, L"edit_sendmsg"));
  // The chat window is a child of the main window, so activation and focus are two things to
  // check: the main window stays active while the chat window holds the keyboard.
  ASSERT_EQ(mf().hwnd, GetActiveWindow());
  ASSERT_EQ(chat, GetFocus());
  RespSigninInfo signin;
  signin.datetime = "2026-12-14";
  // Each opener returns the handle found by window class, and the pop-ups stay open from case to
  // case, so the later ones appear over a room that already shows the others.
  const struct {
    const char* what;
    std::function<HWND()> open;
  } cases[] = {
      {"sign-in calendar",
       [&] {
         room()->OnSigninInfo(signin);
         Drain();
         return FindWindowW(L"SignInWnd", nullptr);
       }},
      {"treasure box",
       [&] {
         room()->CreateOpenBoxWnd(true, true, true);
         Drain();
         return FindWindowW(L"OpenBoxWnd", nullptr);
       }},
      {"lucky draw",
       [&] {
         OpenCountdown(30);
         return FindWindowW(L"LuckyDrawWnd", nullptr);
       }},
      {"medal notice",
       [&] {
         GainMedalInfo medal;
         Chat(SYS_GAIN_MEDAL, &medal);
         Arrange();
         return FindWindowW(L"GainMedalResWnd", nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HWND popup = c.open();
    ASSERT_NE(nullptr, popup);
    EXPECT_TRUE(Shown(popup));
    EXPECT_EQ(mf().hwnd, GetActiveWindow());
    EXPECT_EQ(chat, GetFocus());
  }
  // What is typed now still reaches the chat input.
  m_driver->PressKey(chat, 'A');
  Drain();
  // The key was pressed without Shift, so the virtual key 'A' arrives as a small letter.
  EXPECT_EQ(L"a", Text(room()->ChatRoomWnd(), L"edit_sendmsg"));
}

// The sign-in award notice goes after 3 s by its own timer, while a medal
// notice shown a second later still stands until its own time is up.
TEST_F(ActivityTest, TheSignInAwardNoticeClosesAfterThreeSecondsByItsOwnTimer) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  SigninAwardInfo award;
  award.name = L"小红";
  award.coin = L"10";
  award.rank = L"1";
  Chat(SYS_SIGNIN_AWARD_GIVE, &award);
  ASSERT_NE(nullptr, P().signInAward);
  const HWND notice = P().signInAward->GetHWND();
  EXPECT_TRUE(IsWindow(notice));
  Tick(1000);
  GainMedalInfo medal;
  Chat(SYS_GAIN_MEDAL, &medal);
  ASSERT_NE(nullptr, P().medalNotice);
  // The award notice is now 2900 ms old and must still stand; 200 ms more take it past its 3000
  // ms. The medal notice, which came 1000 ms later, is then only 2100 ms old and has to stay.
  Tick(1900);
  EXPECT_NE(nullptr, P().signInAward) << "gone before its time";
  EXPECT_TRUE(IsWindow(notice));
  Tick(200);
  EXPECT_EQ(nullptr, P().signInAward);
  EXPECT_FALSE(IsWindow(notice));
  EXPECT_NE(nullptr, P().medalNotice) << "closed by the award's timer";
}

// A room change resets the treasure boxes' prices: the next room's list is
// the only one asked for, and a box it does not list costs 0.
TEST_F(ActivityTest, TheBoxPricesOfTheLastRoomDoNotStay) {
  const char* threeBoxes =
      "{\"code\":0,\"obj\":[{\"name\":\"金\",\"price\":300},{\"name\":\"银\",\"price\":200},"
      "{\"name\":\"铜\",\"price\":100}]}";
  EnterWith({{"/c/boxList.action", threeBoxes}});
  ASSERT_TRUE(WaitRequests("/c/boxList.action", 1));
  // Waits for the price itself and not just for the request, since the recorded request only shows
  // that the list was asked for.
  ASSERT_TRUE(w().PumpUntil([&] { return room()->TreasureBoxes()[2].price == 100; }));
  // The next room's list does not come (yet): no price of the last room.
  w().server->setReply("/c/boxList.action", JsonReply("{\"code\":1,\"obj\":[]}"));
  ASSERT_TRUE(room()->OnChangeLiveRoom(9002, L"", false));
  // Checked directly after the change, before any reply can be handled, so the zeros come from the
  // reset and not from the next room's answer.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, room()->TreasureBoxes()[i].price) << i;
  ASSERT_TRUE(w().PumpUntil([&] { return Visible(L"hMainArea"); }));
  ASSERT_TRUE(WaitRequests("/c/boxList.action", 2));
  ASSERT_TRUE(w().PumpUntilIdle());
  // Declines the prompt, so OnOpenBox returns false and the test is left with the question's text.
  // With the last room's list it would name a price other than 0.
  mf().answers.push_back(2);
  EXPECT_FALSE(room()->OnOpenBox(1));
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"是否要花费0晶币打开宝箱？", mf().boxes[0].text);
  // A list of two leaves the third box at 0, whatever came before.
  RespTreasureBoxInfo two[2]{};
  two[0].price = 7;
  two[1].price = 8;
  // The third entry is one that the list does not reach, so index 2 has to stay at 0 and must not
  // be read from beyond the two given.
  room()->OnTreasureBoxList(two, 2);
  EXPECT_EQ(7, room()->TreasureBoxes()[0].price);
  EXPECT_EQ(0, room()->TreasureBoxes()[2].price);
}
