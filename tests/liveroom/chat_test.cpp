// The room's chat listener (called on a worker thread as the chat plug-in
// does) and the room messages it and the child windows post.
#include <cwchar>
#include <functional>
#include <thread>
#include <tuple>

#include "RoomTestEnv.h"

using namespace roomtest;

namespace {

// One message as the room's hand-off gave it out. TakePosted frees the copies before it returns,
// so w and l may hold dead pointers: compare them with zero or with a plain number, never
// dereference them.
struct Posted {
  UINT msg;
  WPARAM w;
  LPARAM l;
};

// Takes the room's chat messages waiting in its hand-off out (freeing their
// copies); none may bypass it through the window's queue.
std::vector<Posted> TakePosted(CLiveRoomWnd* room) {
  std::vector<Posted> out;
  MSG m;
  // PM_REMOVE takes each message in this range off the queue, so one skipped by the check below is
  // dropped and its handler never runs.
  while (PeekMessageW(&m, room->GetHWND(), WM_USER, WM_KICKED_OUT, PM_REMOVE)) {
    if (m.message > WM_USER + SYS_GAIN_MEDAL && m.message != WM_KICKED_OUT) continue;
    ADD_FAILURE() << "posted around the hand-off: " << m.message;
    CLiveRoomWnd::FreeChatCopy(m.message, m.wParam, m.lParam);
  }
  CChatHandOff::Item item;
  // Take returns false once nothing is waiting. Each item is recorded first and its copy freed
  // right after, so the caller has nothing to release.
  while (room->ChatHandOff().Take(&item)) {
    out.push_back({item.msg, item.wParam, item.lParam});
    CLiveRoomWnd::FreeChatCopy(item.msg, item.wParam, item.lParam);
  }
  return out;
}

// Stands in for the game browser and records the addresses it is given. The list is static because
// the room creates the object through Makers() and the test holds no pointer to it; it outlives a
// test, so it has to be cleared before use.
class GameBrowserDouble final : public IGameBrowserSlot {
 public:
  static std::vector<std::wstring>& Urls() {
    static std::vector<std::wstring> urls;
    return urls;
  }
  void SetUrl(const std::wstring& url) override { Urls().push_back(url); }
  void Show(bool) override {}
};

}  // namespace

// Publishing room() lets the lambdas in the tests' tables reach it through a plain ChatTest
// pointer.
class ChatTest : public RoomTest {
 public:
  using RoomTest::room;
  // Calls the listener on a thread of its own, as the chat plug-in does.
  void FromChatThread(MESSAGE_TYPE type, void* data) {
    // The room is looked up on the test's thread, before the worker starts. The join lets callers
    // pass addresses of locals and keeps successive calls in order; when it returns, messages may
    // be queued but the window has not yet handled them.
    CLiveRoomWnd* r = room();
    std::thread t([r, type, data] { r->OnChatRoomMsg(type, data); });
    t.join();
  }
};

// Fifteen calls must give nine messages. Six leave nothing in the hand-off: CHAT_MSG, SYS_NOTICE,
// the two negative counts, the kick aimed at viewer 8 and the mute, which names viewer 7 but has
// action 1.
TEST_F(ChatTest, TheListenerCopiesAndPostsPerType) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  // Empties the hand-off of whatever entering left there, so that the indexes below count only
  // this test's calls.
  TakePosted(room());
  ChatMsgInfo chat;
  NoticeInfo notice;
  int users = 123, guestsNone = -1, guests = 4, failure = 2, seconds = 30;
  // The low 32 bits of 0x100000005 are 5, and the message is expected to carry 5: the count is cut
  // to 32 bits on its way.
  int64_t signins = 0x100000005LL, signinsNone = -2;
  LiveStartInfo start;
  start.masterId = 5;
  RoomNoticeInfo roomNotice;
  roomNotice.text = L"欢迎";
  UserOperateInfo kickMe, kickOther, muteMe;
  kickMe.toMasterId = 7;
  kickOther.toMasterId = 8;
  muteMe.action = 1;
  muteMe.toMasterId = 7;
  struct {
    MESSAGE_TYPE type;
    void* data;
  } calls[] = {{CHAT_MSG, &chat},
               {SYS_NOTICE, &notice},
               {USER_COUNT, &users},
               {GUEST_COUNT, &guestsNone},
               {GUEST_COUNT, &guests},
               {SYS_SIGNIN_UPDATE_USER_COUNT, &signins},
               {SYS_SIGNIN_UPDATE_USER_COUNT, &signinsNone},
               {SYS_LIVE_START, &start},
               {SYS_ROOM_NOTICE, &roomNotice},
               {CHATROOM_FAILED, &failure},
               {USER_OPERATE, &kickOther},
               {USER_OPERATE, &muteMe},
               {USER_OPERATE, &kickMe},
               {SYS_LIVE_FAIL, nullptr},
               {SYS_GRAD_RED_PACKET, &seconds}};
  for (auto& c : calls) FromChatThread(c.type, c.data);
  const std::vector<Posted> got = TakePosted(room());
  ASSERT_EQ(9u, got.size());
  EXPECT_EQ(std::make_tuple(WM_USER + USER_COUNT, WPARAM(123), LPARAM(0)),
            std::make_tuple(got[0].msg, got[0].w, got[0].l));
  EXPECT_EQ(std::make_tuple(WM_USER + GUEST_COUNT, WPARAM(4)),
            std::make_tuple(got[1].msg, got[1].w));
  EXPECT_EQ(std::make_tuple(WM_USER + SYS_SIGNIN_UPDATE_USER_COUNT, WPARAM(5)),
            std::make_tuple(got[2].msg, got[2].w));
  EXPECT_EQ(WM_USER + SYS_LIVE_START, got[3].msg);
  EXPECT_NE(0u, got[3].w);  // the copy travels in wParam
  EXPECT_EQ(WM_USER + SYS_ROOM_NOTICE, got[4].msg);
  // Unlike the live start, the room notice's copy travels in lParam. It is already freed here, so
  // only its being non-zero can be checked.
  EXPECT_NE(0, got[4].l);
  EXPECT_EQ(std::make_tuple(WM_USER + CHATROOM_FAILED, LPARAM(2)),
            std::make_tuple(got[5].msg, got[5].l));
  EXPECT_EQ(UINT(WM_KICKED_OUT), got[6].msg);
  EXPECT_EQ(WM_USER + SYS_LIVE_FAIL, got[7].msg);
  EXPECT_EQ(std::make_tuple(WM_USER + SYS_GRAD_RED_PACKET, WPARAM(30)),
            std::make_tuple(got[8].msg, got[8].w));
}

TEST_F(ChatTest, EventsReachTheRoomAndTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  int users = 321;
  int64_t signins = 17;
  RoomNoticeInfo notice;
  TurnPublicChatInfo chatOff;
  FromChatThread(USER_COUNT, &users);
  FromChatThread(SYS_SIGNIN_UPDATE_USER_COUNT, &signins);
  FromChatThread(SYS_TURN_PUBLIC_CHAT, &chatOff);
  FromChatThread(SYS_ROOM_NOTICE, &notice);
  // The calls above only queue; the handlers run on this thread while it pumps, so nothing can be
  // checked earlier.
  ASSERT_TRUE(w().PumpUntilIdle());
  ASSERT_FALSE(mf().viewers.empty());
  EXPECT_EQ(321u, mf().viewers.back());
  EXPECT_EQ(L"17", std::wstring(room()->GetPaintManager()->FindControl(L"btnsigin")->GetText()));
  EXPECT_FALSE(room()->PublicChat());
}

TEST_F(ChatTest, ChatFailureTexts) {
  // Lost before the room: only the flag is set.
  Event(104, 500, nullptr, 0, nullptr);
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  struct {
    int reason;
    const wchar_t* text;  // null: no box
  } cases[] = {{1, nullptr},
               {2, L"登录服务器超时"},
               {3, L"与服务器连接被断开"},
               {4, L"服务器未回应心跳消息"},
               {9, nullptr}};
  for (auto c : cases) {
    // Boxes pile up in the main window's double, so each case starts from an empty list and can
    // expect exactly one.
    mf().boxes.clear();
    FromChatThread(CHATROOM_FAILED, &c.reason);
    ASSERT_TRUE(w().PumpUntilIdle());
    if (!c.text) {
      EXPECT_TRUE(mf().boxes.empty()) << c.reason;
      continue;
    }
    ASSERT_EQ(1u, mf().boxes.size()) << c.reason;
    EXPECT_EQ(L"聊天室异常", mf().boxes[0].caption);
    EXPECT_EQ(c.text, mf().boxes[0].text);
    EXPECT_EQ(L"确认", mf().boxes[0].ok);
  }
  // Reason 1 gave no box in the table above, where event 500 had come before; after event 501 the
  // same reason shows the timeout text.
  Event(104, 501, nullptr, 0, nullptr);
  mf().boxes.clear();
  int timeout = 1;
  FromChatThread(CHATROOM_FAILED, &timeout);
  ASSERT_TRUE(w().PumpUntilIdle());
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"聊天服务器连接超时", mf().boxes[0].text);
  // None of these failures sends the viewer back to the hall.
  EXPECT_EQ(0, mf().hall);
}

TEST_F(ChatTest, KickedOutAndEnteredElsewhereGoBackToTheHall) {
  struct {
    std::function<void(ChatTest*)> send;
    const wchar_t* caption;
    const wchar_t* text;
  } cases[] = {
      {[](ChatTest* t) {
         UserOperateInfo op;
         op.toMasterId = 7;
         t->FromChatThread(USER_OPERATE, &op);
       },
       L"房间提醒", L"您被管理员移出本直播间"},
      {[](ChatTest* t) {
         ErrorMsgInfo e;
         e.retcode = 409004;
         t->FromChatThread(ERROR_MSG, &e);
       },
       L"房间提醒", L"您的帐号在另一地点进入该直播间，您被迫退出该直播间"},
      {[](ChatTest* t) { PostMessageW(t->room()->GetHWND(), WM_IP_BLOCKED, 0, 0); }, L"封IP提醒",
       L"您被管理员封全站IP"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.caption);
    SCOPED_TRACE(c.text);
    mf().boxes.clear();
    mf().hall = 0;
    // Every case ends with the room gone, so each one has to enter again.
    EnterAndWait();
    ASSERT_NE(nullptr, room());
    c.send(this);
    ASSERT_TRUE(w().PumpUntil([&] { return mf().hall == 1; }));
    ASSERT_EQ(1u, mf().boxes.size());
    EXPECT_EQ(c.caption, mf().boxes[0].caption);
    EXPECT_EQ(c.text, mf().boxes[0].text);
    EXPECT_EQ(nullptr, room());
  }
}

// A kick-out arriving while a box of the room is open: the room is left
// from inside that box's loop and nothing freed is touched afterwards.
TEST_F(ChatTest, KickOutDuringAModalBox) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  // Runs while the failure box below is open, so the kick-out is handled by that box's own message
  // loop. The two boxes counted at the end are the failure's and the kick-out's.
  mf().inBox = [&] {
    UserOperateInfo op;
    op.toMasterId = 7;
    FromChatThread(USER_OPERATE, &op);
    RoomNoticeInfo n;
    FromChatThread(SYS_ROOM_NOTICE, &n);  // a copy queued behind it
  };
  int reason = 3;
  FromChatThread(CHATROOM_FAILED, &reason);
  ASSERT_TRUE(w().PumpUntil([&] { return mf().hall == 1; }));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(nullptr, room());
  EXPECT_EQ(2u, mf().boxes.size());
  // The window itself must be gone, not just the pointer to the room.
  EXPECT_FALSE(FindWindowW(L"UILiveRoomWnd", nullptr));
}

// Copies still queued when the room changes belong to the room left.
TEST_F(ChatTest, CopiesQueuedAtAChangeAreFreedNotApplied) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  LiveStopInfo stop;
  RoomNoticeInfo notice;
  TurnPublicChatInfo off;
  FromChatThread(SYS_LIVE_STOP, &stop);
  FromChatThread(SYS_ROOM_NOTICE, &notice);
  FromChatThread(SYS_TURN_PUBLIC_CHAT, &off);
  // Called directly, with no pumping since the three messages were queued, so they are all still
  // waiting when the change begins.
  ASSERT_TRUE(room()->OnChangeLiveRoom(9002, L"", false));
  EXPECT_TRUE(TakePosted(room()).empty());
  ASSERT_TRUE(w().PumpUntil([&] { return mf().titles.size() == 2; }));
  // The queued SYS_TURN_PUBLIC_CHAT would have turned this false had it been applied after the
  // change.
  EXPECT_TRUE(room()->PublicChat());
}

// Both replies are sent and one box is expected, so the test also shows that "true" stays silent.
TEST_F(ChatTest, SignInReplyFalseShowsTheFailureBox) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  RawMsgInfo no;
  no.msgtype = 8;
  no.text = "false";
  RawMsgInfo yes = no;
  yes.text = "true";
  FromChatThread(RAW_MSG, &no);
  FromChatThread(RAW_MSG, &yes);
  ASSERT_TRUE(w().PumpUntilIdle());
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"签到失败", mf().boxes[0].caption);
  EXPECT_EQ(L"签到失败", mf().boxes[0].text);
}

TEST_F(ChatTest, MoveViewerTakesTheUtf8Address) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  MoveViewerInfo move;
  move.mno = 9003;
  move.url = "http://web.test/房间";
  FromChatThread(SYS_MOVE_VIEWER, &move);
  ASSERT_TRUE(w().PumpUntil([&] { return mf().titles.size() == 2; }));
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"转移观众", mf().boxes[0].caption);
  // The first title comes from entering, the second from the move. The narrow UTF-8 bytes must
  // arrive as the same wide text.
  EXPECT_EQ(L"http://web.test/房间", mf().titles[1].second);
  EXPECT_EQ("9003", World::Fields(w().Requests("/c/single/init.action").back())["roomId"]);
}

TEST_F(ChatTest, GamesOpenOnlyWebAddressesWithTheSessionEncoded) {
  CLiveRoomWnd::Makers().gameBrowser = [](CLiveRoomWnd*) -> IGameBrowserSlot* {
    return new GameBrowserDouble;
  };
  GameBrowserDouble::Urls().clear();
  w().network.sid = "s+id&x=1";
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  RespAdvertInfo games[2] = {};
  wcscpy(games[0].url, L"http://g.test/play?g=1");
  wcscpy(games[1].url, L"javascript:alert(1)");
  Event(901, 456, games, 2, nullptr);
  struct {
    WPARAM index;
    size_t opened;
  } cases[] = {{1, 0}, {2, 0}, {7, 0}, {0, 1}};
  // The opened counts add up over the cases, so the one that opens comes last. Index 1 is a script
  // address, 2 lies just past the two games and 7 far beyond; only index 0 opens.
  for (auto c : cases) {
    // SendMessageW returns after the handler has run, so the count can be checked without pumping.
    SendMessageW(room()->GetHWND(), WM_OPEN_GAME, c.index, 0);
    EXPECT_EQ(c.opened, GameBrowserDouble::Urls().size()) << c.index;
  }
  ASSERT_EQ(1u, GameBrowserDouble::Urls().size());
  // The address already has a query, so the parameters are joined with "&". Unencoded, the session
  // "s+id&x=1" would break into a shorter usid and a separate x parameter.
  EXPECT_EQ(L"http://g.test/play?g=1&platform=2&usid=s%2Bid%26x%3D1", GameBrowserDouble::Urls()[0]);
  // Type 12 is game 0.
  SendMessageW(room()->GetHWND(), WM_OPEN_GAME_BY_TYPE, 12, 0);
  EXPECT_EQ(2u, GameBrowserDouble::Urls().size());
}
