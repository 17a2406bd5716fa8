// The session and the manager against the loopback chat server, with the
// session's timings shortened to milliseconds. Every wait is bounded.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <thread>
#include <string>

#include <boost/asio.hpp>

#include "ChatPeerServer.h"
#include "ChatRoomMgr.h"
#include "ChatTestUtil.h"
#include "JsonKinds.h"
#include "LogFile.h"

using chatpeer::CChatPeerServer;
using chattest::CRecorder;

namespace {

// Upper bound for waits on something that should happen much sooner; a test that runs into it has
// usually failed.
const int kWatchdogMs = 10000;

ChatTimings FastTimings() {
  ChatTimings t;
  // Quick heartbeats; acknowledgement waits long enough that a loaded
  // machine never misses one by accident. Tests of the misses shorten them.
  t.enterTimeoutMs = 3000;
  t.heartbeatIntervalMs = 40;
  t.heartbeatAckTimeoutMs = 2000;
  t.connectTimeoutMs = 2000;
  // With three attempts per request there are two waits, here 5 ms and then 10 ms.
  t.retryFirstDelayMs = 5;
  t.retryMaxDelayMs = 10;
  return t;
}

// A chat line whose text is its number, as the server sends it.
std::string ChatLineBody(int n) {
  Json::Value el(Json::objectValue);
  el["msgtype"] = "2";
  el["action"] = "0";
  // Numbered texts, "m0", "m1" and so on, let a test prove order and completeness by comparing
  // each line with its index.
  el["ct"] = "m" + std::to_string(n);
  el["masterId"] = "1001";
  el["masterNick"] = "peer-user";
  Json::Value msg(Json::arrayValue);
  msg.append(el);
  return chatpeer::Envelope(msg);
}

// A listener that keeps the text of every chat line, can be held at its
// first line until released, and takes a fixed time per line.
class CSlowListener : public IChatRoomCallback {
 public:
  // perLineUs is slept after each line has been recorded, in microseconds. The listener starts
  // held, so nothing is recorded until Release is called or the hold's own bound runs out.
  explicit CSlowListener(int perLineUs) : m_perLineUs(perLineUs) {}
  ~CSlowListener() { Release(); }
  bool OnChatRoomMsg(MESSAGE_TYPE type, void* payload) override {
    // Other events pass straight through, so the entry and its user list are not held up.
    if (type != CHAT_MSG) return true;
    std::unique_lock<std::mutex> guard(m_lock);
    m_inside = true;
    m_changed.notify_all();
    // The wait gives up m_lock, which lets WaitInside, Lines and Release in meanwhile. After 20
    // seconds the line is recorded even without a release, so a failed test cannot block the
    // dispatch thread for good.
    m_changed.wait_for(guard, std::chrono::seconds(20), [this] { return m_released; });
    m_lines.push_back(chattest::U8(static_cast<ChatMsgInfo*>(payload)->ct));
    m_changed.notify_all();
    // The sleep happens without the lock; otherwise WaitLines and Lines would be shut out for
    // nearly the whole time a flood is handled.
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(m_perLineUs));
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_released = true;
    m_changed.notify_all();
  }
  // m_inside is never cleared, so this also succeeds at once when the first line arrived before
  // the call.
  bool WaitInside(int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_inside; });
  }
  bool WaitLines(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_lines.size() >= count; });
  }
  // Hands out a copy made under the lock, because the dispatch thread may still be appending.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }

 private:
  int m_perLineUs;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_inside = false;
  // Stays true once set: one Release opens the hold for the current line and for those that
  // follow.
  bool m_released = false;
  std::vector<std::string> m_lines;
};

// Threads of this process with that name.
int ThreadsNamed(const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// The values reappear in the tests' expected text: rid 77 and token tok-1 in the enter message. A
// test that needs another host changes the field afterwards.
EnterChatRoomInfo Target(uint16_t port, int64_t uid = 1001, const std::wstring& token = L"tok-1") {
  EnterChatRoomInfo info;
  info.host = L"127.0.0.1";
  info.port = port;
  info.token = token;
  info.rid = 77;
  info.uid = uid;
  return info;
}

// Each test gets its own server, manager and recorder. The flow is the same throughout: the test
// asks the manager for a room, the server sees frames and answers, and m_rec collects what the
// manager reports. Tests that need other timings call SetTimings again before they enter.
class ChatSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_peer.Start());
    m_mgr.reset(new CChatRoomMgr());
    m_mgr->SetTimings(FastTimings());
    ASSERT_EQ(m_mgr->Init(nullptr), 0);
    ASSERT_TRUE(m_mgr->AddCallback(&m_rec));
  }
  void TearDown() override {
    // The manager goes first, while the server and m_rec, which it calls back, still exist. A test
    // may have reset m_mgr itself, hence the check.
    if (m_mgr) m_mgr->Uninit();
    m_mgr.reset();
    m_peer.Stop();
  }
  // Entered once the automatic first user-list page has come back.
  bool EnterAndWait(uint16_t port, size_t lists = 1) {
    // lists is the total number of USER_LIST events since the test began, not the number of new
    // ones: a second entry in the same test has to ask for 2.
    EnterChatRoomInfo info = Target(port);
    if (!m_mgr->EnterChatRoom(&info)) return false;
    return m_rec.WaitForCount(USER_LIST, lists, kWatchdogMs);
  }
  // Keeps the order of arrival. Type 0 covers both the enter message (action 0) and the heartbeats
  // (action 3), so callers must tell them apart by action.
  std::vector<chatpeer::ReceivedFrame> FramesOf(int msgtype) {
    std::vector<chatpeer::ReceivedFrame> out;
    for (auto& f : m_peer.Received())
      if (f.msgtype == msgtype) out.push_back(f);
    return out;
  }

  CChatPeerServer m_peer;
  std::unique_ptr<CChatRoomMgr> m_mgr;
  CRecorder m_rec;
};

TEST_F(ChatSession, EntersAndKeepsHeartbeatsAcknowledged) {
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));
  auto enters = FramesOf(0);
  ASSERT_FALSE(enters.empty());
  // As heartbeats are of type 0 too, action 0 in the first frame shows that the enter message went
  // out before any of them.
  EXPECT_EQ(enters[0].action, 0);
  EXPECT_EQ(enters[0].payload,
            "{\"_method_\":\"Enter\",\"type\":\"0\",\"majorType\":\"0\",\"rid\":\"77\",\"token\":"
            "\"tok-1\",\"md5\":\"\"}");
  auto lists = FramesOf(6);
  ASSERT_EQ(lists.size(), 1u);
  // The test never asked for this page; the session requests it by itself after entering, which is
  // why EnterAndWait can use USER_LIST as its sign of success.
  EXPECT_EQ(lists[0].payload, "{\"pno\":1,\"rpp\":100}\n");
  EXPECT_EQ(m_rec.First(USER_LIST),
            "ucount=1 next=0 pno=1 users={id=1001 uid=1001 no=0 nick=peer-user lvl=1 agent=0 "
            "roles=00000 vo=0 fx=0: medals=}");
  ASSERT_TRUE(
      m_peer.WaitFor([&] { return m_mgr->GetSessionCounters().heartbeatAcks >= 3; }, kWatchdogMs));
  EXPECT_EQ(m_rec.Count(CHATROOM_FAILED), 0u);
  EXPECT_EQ(m_mgr->GetSessionCounters().heartbeatMisses, 0u);
  EXPECT_EQ(m_mgr->GetCounters().sessionsStarted, 1u);
}

TEST_F(ChatSession, FourthMissedHeartbeatFailsAndRetriesThreeTimes) {
  ChatTimings t = FastTimings();
  // No answer will come, so the wait for each one is cut from 2000 ms to 30 ms to bring on the
  // misses quickly.
  t.heartbeatAckTimeoutMs = 30;
  m_mgr->SetTimings(t);
  m_peer.SetAckHeartbeats(false);
  EnterChatRoomInfo info = Target(m_peer.Port());
  ASSERT_TRUE(m_mgr->EnterChatRoom(&info));
  ASSERT_TRUE(m_rec.WaitForCount(CHATROOM_FAILED, 1, kWatchdogMs));
  EXPECT_EQ(m_rec.First(CHATROOM_FAILED), std::to_string(FAIL_HEARTBEAT_TIMEOUT));
  EXPECT_EQ(m_peer.EntersSeen(), 3);
  // Four unanswered heartbeats per session, then the session gives up.
  EXPECT_EQ(m_peer.HeartbeatsSeen(), 12);
  EXPECT_EQ(m_mgr->GetCounters().sessionsStarted, 3u);
  // The listener hears of the request's failure once, not once for each of the three sessions.
  EXPECT_EQ(m_rec.Count(CHATROOM_FAILED), 1u);
}

TEST_F(ChatSession, OneAnswerInBetweenStartsTheMissCountAgain) {
  ChatTimings t = FastTimings();
  t.heartbeatAckTimeoutMs = 150;
  m_mgr->SetTimings(t);
  // Heartbeats 1 to 3 are missed, 4 is answered and 5 is missed again. Without a restart of the
  // count, number 5 would be the fourth miss and would end the session.
  m_peer.SetAckEveryNthHeartbeat(4);  // three misses, then an answer, again and again
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));
  ASSERT_TRUE(m_peer.WaitFor([&] { return m_peer.HeartbeatsSeen() >= 16; }, kWatchdogMs));
  EXPECT_EQ(m_rec.Count(CHATROOM_FAILED), 0u);
  EXPECT_EQ(m_mgr->GetCounters().sessionsStarted, 1u);
  // Sixteen heartbeats hold four rounds of three misses, 12 in all; 9 asks for only three full
  // rounds and so leaves room for timing.
  EXPECT_GE(m_mgr->GetSessionCounters().heartbeatMisses, 9u);
}

TEST_F(ChatSession, MissingEnterAcknowledgementTimesOutWithoutHeartbeats) {
  ChatTimings t = FastTimings();
  t.enterTimeoutMs = 100;
  m_mgr->SetTimings(t);
  m_peer.SetAckEnter(false);
  EnterChatRoomInfo info = Target(m_peer.Port());
  ASSERT_TRUE(m_mgr->EnterChatRoom(&info));
  ASSERT_TRUE(m_rec.WaitForCount(CHATROOM_FAILED, 1, kWatchdogMs));
  EXPECT_EQ(m_rec.First(CHATROOM_FAILED), std::to_string(FAIL_ENTER_TIMEOUT));
  EXPECT_EQ(m_peer.EntersSeen(), 3);
  // Heartbeats start only after the enter message has been acknowledged, so none of the three
  // sessions sent one.
  EXPECT_EQ(m_peer.HeartbeatsSeen(), 0);
}

TEST_F(ChatSession, DroppedConnectionsUseUpTheRetries) {
  // Each of these sessions enters successfully before it is cut off, yet the third cut ends the
  // request: a successful entry does not give the attempts back. Only the first session is asked
  // for here; the manager starts the other two itself.
  for (size_t session = 1; session <= 3; ++session) {
    if (session == 1) {
      EnterChatRoomInfo info = Target(m_peer.Port());
      ASSERT_TRUE(m_mgr->EnterChatRoom(&info));
    }
    ASSERT_TRUE(m_rec.WaitForCount(USER_LIST, session, kWatchdogMs)) << session;
    // Makes sure that the drop hits the current session's connection and that the previous one is
    // no longer counted.
    ASSERT_TRUE(m_peer.WaitFor([&] { return m_peer.OpenConnections() == 1; }, kWatchdogMs));
    m_peer.DropConnections();
    if (session < 3) {
      // Replaced at once by a new session that enters again.
      ASSERT_TRUE(m_peer.WaitFor(
          [&] { return m_peer.EntersSeen() == static_cast<int>(session) + 1; }, kWatchdogMs));
      EXPECT_EQ(m_rec.Count(CHATROOM_FAILED), 0u);
    }
  }
  ASSERT_TRUE(m_rec.WaitForCount(CHATROOM_FAILED, 1, kWatchdogMs));
  // The server's close shows up as a heartbeat that cannot be sent, so this is the reason reported
  // and not a missed answer.
  EXPECT_EQ(m_rec.First(CHATROOM_FAILED), std::to_string(FAIL_SEND_HEARTBEAT));
  EXPECT_EQ(m_peer.Accepted(), 3);
  // The last failed session was closed before the listeners heard of it.
  EXPECT_EQ(m_mgr->GetSessionCounters().heartbeatsSent, 0u);
}

TEST_F(ChatSession, UnreachableServerGivesThreeConnectFailures) {
  uint16_t closedPort;
  {
    // Port 0 lets the system choose a free port. The acceptor closes at the end of the block,
    // which leaves a number that nobody listens on, so connecting is refused at once.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closedPort = a.local_endpoint().port();
  }
  EnterChatRoomInfo info = Target(closedPort);
  ASSERT_TRUE(m_mgr->EnterChatRoom(&info));
  ASSERT_TRUE(m_rec.WaitForCount(CHATROOM_FAILED, 1, kWatchdogMs));
  EXPECT_EQ(m_rec.First(CHATROOM_FAILED), std::to_string(FAIL_CONNECT));
  EXPECT_EQ(m_mgr->GetCounters().sessionsStarted, 3u);
  EXPECT_EQ(m_rec.Count(CHATROOM_FAILED), 1u);
}

TEST_F(ChatSession, UnresolvableHostIsAConnectFailure) {
  EnterChatRoomInfo info = Target(m_peer.Port());
  // The top-level name "invalid" is reserved and never resolves, so the failure comes from the
  // lookup and not from a connection.
  info.host = L"no-such-host.invalid";
  ASSERT_TRUE(m_mgr->EnterChatRoom(&info));
  ASSERT_TRUE(m_rec.WaitForCount(CHATROOM_FAILED, 1, kWatchdogMs));
  EXPECT_EQ(m_rec.First(CHATROOM_FAILED), std::to_string(FAIL_CONNECT));
  // Once unloading may go on, no thread of a lookup is left (not even one
  // still ending).
  m_mgr->Uninit();
  // The manager is destroyed before the threads are counted; TearDown copes with the empty
  // pointer.
  m_mgr.reset();
  EXPECT_EQ(0, ThreadsNamed("chat-resolve"));
}

TEST_F(ChatSession, LeaveAtEveryStageIsQuickAndSilent) {
  // The four moments at which a leave can arrive: right after the request, while the enter message
  // is unanswered, inside the room, and after the failure was reported. en_Queued waits for
  // nothing, so a session may or may not exist by then and the result of its leave is not checked.
  enum Stage { en_Queued, en_EnterWait, en_InRoom, en_Failed };
  for (Stage stage : {en_Queued, en_EnterWait, en_InRoom, en_Failed}) {
    CChatPeerServer peer;
    ASSERT_TRUE(peer.Start());
    CChatRoomMgr mgr;
    ChatTimings t = FastTimings();
    if (stage == en_EnterWait) t.enterTimeoutMs = 60000;  // a leave must not wait for it
    if (stage == en_Failed) t.enterTimeoutMs = 100;
    // With both heartbeat times at a minute, the leave can be quick only if it interrupts a
    // running wait.
    if (stage == en_InRoom) t.heartbeatIntervalMs = t.heartbeatAckTimeoutMs = 60000;
    mgr.SetTimings(t);
    mgr.Init(nullptr);
    CRecorder rec;
    mgr.AddCallback(&rec);
    if (stage == en_EnterWait) peer.SetAckEnter(false);
    if (stage == en_Failed) peer.SetAckEnter(false);
    EnterChatRoomInfo info = Target(peer.Port());
    ASSERT_TRUE(mgr.EnterChatRoom(&info));
    if (stage == en_EnterWait) {
      ASSERT_TRUE(peer.WaitFor([&] { return peer.EntersSeen() == 1; }, kWatchdogMs));
    }
    if (stage == en_InRoom) {
      ASSERT_TRUE(rec.WaitForCount(USER_LIST, 1, kWatchdogMs));
    }
    if (stage == en_Failed) {
      ASSERT_TRUE(rec.WaitForCount(CHATROOM_FAILED, 1, kWatchdogMs));
    }
    // Events that arrived before the leave are allowed; the check further down looks only for more
    // than these.
    size_t before = rec.Events().size();
    auto start = std::chrono::steady_clock::now();
    bool hadSession = mgr.LeaveChatRoom();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2)) << stage;
    if (stage == en_EnterWait || stage == en_InRoom) {
      EXPECT_TRUE(hadSession) << stage;
    }
    if (stage == en_Failed) {
      EXPECT_FALSE(hadSession) << stage;  // closed before the report
    }
    EXPECT_TRUE(peer.WaitFor([&] { return peer.OpenConnections() == 0; }, kWatchdogMs)) << stage;
    // Nothing reaches a listener once the leave has begun.
    mgr.AddCallback(&rec);
    // The leave empties the listener list, so the recorder was added again to be able to see a
    // late event. Success means that the full 300 ms pass without one.
    EXPECT_FALSE(
        rec.WaitFor([&](const std::vector<chattest::Event>& e) { return e.size() > before; }, 300))
        << stage;
    mgr.Uninit();
    peer.Stop();
  }
}

TEST_F(ChatSession, SessionLeftDuringItsConnectLeavesNothingRunning) {
  // Start and leave at once, many times: whatever stage the connect reached,
  // no thread of a deleted session may call back.
  std::atomic<int> lateCalls{0};
  // Uses CChatRoom directly, without the manager, so that the session object is destroyed at the
  // end of each round.
  for (int i = 0; i < 50; ++i) {
    // The flag is shared with the callback and outlives the room. It turns false after the leave
    // but before the room's destructor runs, so a call during destruction counts as late too.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    {
      CChatRoom room(
          [alive, &lateCalls](MESSAGE_TYPE, void*) {
            if (!*alive) ++lateCalls;
            return true;
          },
          FastTimings());
      EnterChatRoomInfo info = Target(m_peer.Port());
      ASSERT_TRUE(room.Start(info));
      // Even rounds leave immediately; odd ones wait 0 to 1200 microseconds, for example 200 in
      // round 1, none in round 7 and 1200 in round 13.
      if (i % 2)
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));  // vary the stage
      EXPECT_TRUE(room.LeaveChatRoom());
      *alive = false;
    }
  }
  EXPECT_TRUE(m_peer.WaitFor([&] { return m_peer.OpenConnections() == 0; }, kWatchdogMs));
  EXPECT_EQ(lateCalls.load(), 0);
}

TEST_F(ChatSession, SendsGoOutInOrderWithTheirWireForms) {
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));
  ChatSendInfo line;
  line.text = L"hi \x4F60!";
  // msgKind chooses the wire form: 0, 1 and 2 become type 2 with that number as the action, where
  // 1 carries pub "1" and 2 carries pub "0". The 7 used below falls outside these and goes out as
  // 0/0 with the text alone.
  line.msgKind = 0;
  EXPECT_TRUE(m_mgr->SendMsg(CHAT_MSG, &line));
  line.msgKind = 1;
  // Larger than 32 bits can hold (4294967295 at most), so an id narrowed on its way would show up
  // in the expected text.
  line.toMasterId = 5000000009LL;
  line.toMasterNick = L"Bob \x4F60";
  EXPECT_TRUE(m_mgr->SendMsg(CHAT_MSG, &line));
  line.msgKind = 2;
  EXPECT_TRUE(m_mgr->SendMsg(CHAT_MSG, &line));
  line.msgKind = 7;
  EXPECT_TRUE(m_mgr->SendMsg(CHAT_MSG, &line));
  UserListRequest page;
  page.pno = 2;
  page.rpp = 50;
  EXPECT_TRUE(m_mgr->SendMsg(USER_LIST, &page));
  SigninRequest sign;
  sign.mid = 1;
  sign.uid = 5000000001LL;
  sign.rid = 77;
  sign.ip = L"10.0.0.2";
  EXPECT_TRUE(m_mgr->SendMsg(SIGNIN, &sign));
  // An event type that only the server produces cannot be sent, and neither can a null payload;
  // both are refused without anything reaching the wire.
  EXPECT_FALSE(m_mgr->SendMsg(SYS_PRESENT, &line));
  EXPECT_FALSE(m_mgr->SendMsg(CHAT_MSG, nullptr));

  // The sign-in was sent last and is the only frame of type 8, so once it has arrived the frames
  // before it have too.
  ASSERT_TRUE(m_peer.WaitFor([&] { return m_peer.ReceivedOf(8) == 1u; }, kWatchdogMs));
  std::vector<std::string> got;
  // Takes out what the session sends by itself: heartbeats, the enter message and the first list
  // page. Their timing varies and would disturb the comparison.
  for (auto& f : m_peer.Received()) {
    if ((f.msgtype == 0 && f.action == 3) ||
        (f.msgtype == 0 && f.payload.find("Enter") != std::string::npos))
      continue;
    if (f.msgtype == 6 && f.payload == "{\"pno\":1,\"rpp\":100}\n") continue;
    got.push_back(std::to_string(f.msgtype) + "/" + std::to_string(f.action) + " " + f.payload);
  }
  const std::vector<std::string> expected = {
      "2/0 {\"_method_\":\"SendPubMsg\",\"ct\":\"hi%20%u4F60%21\"}\n",
      "2/1 "
      "{\"_method_\":\"SendPrvMsg\",\"ct\":\"hi%20%u4F60%21\",\"pub\":\"1\",\"toMasterId\":"
      "\"5000000009\","
      "\"toMasterNick\":\"Bob \\u4f60\"}\n",
      "2/2 "
      "{\"_method_\":\"SendPrvMsg\",\"ct\":\"hi%20%u4F60%21\",\"pub\":\"0\",\"toMasterId\":"
      "\"5000000009\","
      "\"toMasterNick\":\"Bob \\u4f60\"}\n",
      "0/0 {\"ct\":\"hi%20%u4F60%21\"}\n",
      "6/0 {\"pno\":2,\"rpp\":50}\n",
      "8/0 {\"ip\":\"10.0.0.2\",\"mid\":\"1\",\"rid\":\"77\",\"uid\":\"5000000001\"}\n",
  };
  EXPECT_EQ(got, expected);
  // The server echoes chat lines back: the escape survives the round trip.
  ASSERT_TRUE(m_rec.WaitForCount(CHAT_MSG, 3, kWatchdogMs));
  // These three bytes are U+4F60 in UTF-8, the character that went out as %u4F60.
  EXPECT_NE(m_rec.First(CHAT_MSG).find("ct=hi \xE4\xBD\xA0!"), std::string::npos)
      << m_rec.First(CHAT_MSG);
}

TEST_F(ChatSession, ManyFramesArriveWholeAndInOrder) {
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));
  const int kLines = 300;
  ChatSendInfo line;
  for (int i = 0; i < kLines; ++i) {
    // The padding grows from 0 to 1960 characters and starts again every 50 lines, so frame
    // borders fall at ever different places in the server's reads.
    line.text = L"line " + std::to_wstring(i) + std::wstring(i % 50 * 40, L'x');
    ASSERT_TRUE(m_mgr->SendMsg(CHAT_MSG, &line));
  }
  // Counted, not copied, while they arrive: copying every frame at each one
  // held the peer's lock long enough to starve it on a busy machine.
  ASSERT_TRUE(m_peer.WaitFor([&] { return m_peer.ReceivedOf(2) == static_cast<size_t>(kLines); },
                             kWatchdogMs));
  auto frames = FramesOf(2);
  for (int i = 0; i < kLines; ++i) {
    Json::Value v;
    ASSERT_TRUE(chatjson::Parse(frames[i].payload, v)) << i;
    EXPECT_EQ(v["ct"].asString().substr(0, 8 + std::to_string(i).size() - 1),
              "line%20" + std::to_string(i))
        << i;
  }
}

TEST_F(ChatSession, EnterTokenIsEscapedAndNeverLogged) {
  // Another test may have pointed the process's one logger elsewhere.
  ASSERT_TRUE(CLogFile::Instance().Open(CChatRoomMgr::DefaultLogPath().c_str()));
  // The quote and the backslash would end or bend the JSON string if the token were pasted in
  // unescaped.
  const std::wstring token = L"s3cret\"tok\\en";
  EnterChatRoomInfo info = Target(m_peer.Port(), 1001, token);
  ASSERT_TRUE(m_mgr->EnterChatRoom(&info));
  ASSERT_TRUE(m_rec.WaitForCount(USER_LIST, 1, kWatchdogMs));
  auto enters = FramesOf(0);
  ASSERT_FALSE(enters.empty());
  Json::Value v;
  ASSERT_TRUE(chatjson::Parse(enters[0].payload, v));
  EXPECT_EQ(v["token"].asString(), "s3cret\"tok\\en");
  EXPECT_EQ(v.size(), 6u);  // the token could not add a member
  // The log lives in the user's data folder, owner-only, without the token.
  std::string folder = std::string(getenv("XDG_DATA_HOME")) + "/Zavo/orbo/log";
  std::string all;
  int files = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    // All matching files are read, including those left by earlier tests, so the token must be
    // missing from each of them.
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.rfind("chatroom_", 0) != 0) continue;
      ++files;
      std::string path = folder + "/" + name;
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
      FILE* f = fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
      fclose(f);
    }
    closedir(dir);
  }
  ASSERT_GE(files, 1);
  // Shows that the enter message was logged at all; without this the missing token would prove
  // nothing.
  EXPECT_NE(all.find("CChatRoom::SendOnlineMsg msg = "), std::string::npos);
  // Searches only for the part before the quote, which reads the same whether the token is escaped
  // or not.
  EXPECT_EQ(all.find("s3cret"), std::string::npos);
}

TEST_F(ChatSession, BrokenServerFramesCloseTheConnectionOrAreDropped) {
  struct Case {
    const char* name;
    std::string bytes;
    bool closes;  // the stream itself is broken
  };
  // Only two of the cases may close the stream. Each closing uses up one of the request's three
  // sessions, so a third would end in CHATROOM_FAILED and break the last check of this test.
  const Case cases[] = {
      {"oversized length", std::string("\x7F\xFF\xFF\xFF\x00\x01\x00\x00", 8), true},
      {"length below eight", std::string("\x00\x00\x00\x05\x00\x01\x00\x00", 8), true},
      {"body that does not inflate", chatpeer::FrameBytes(1, 3, "not zlib at all"), false},
      {"wrong JSON kinds",
       chatpeer::FrameBytes(
           1, 3,
           chatpeer::Compress(
               "{\"retcode\":\"000000\",\"msg\":[{\"ct\":\"{\\\"giftId\\\":\\\"x\\\"}\"}]}")),
       false},
      {"unknown type",
       chatpeer::FrameBytes(77, 9, chatpeer::Compress("{\"retcode\":\"000000\",\"msg\":[{}]}")),
       false},
  };
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));
  for (const Case& c : cases) {
    // The counts go on growing through the cases, so each case compares against its own starting
    // values.
    const int accepted = m_peer.Accepted();
    const size_t lists = m_rec.Count(USER_LIST);
    const size_t counts = m_rec.Count(USER_COUNT);
    m_peer.SendBytes(c.bytes);
    // A valid message right behind it tells whether the connection lived on.
    ASSERT_TRUE(m_peer.SendFixture(chattest::FixturePath("user_count")));
    if (c.closes) {
      // The client closed the stream; the next heartbeat finds it closed and
      // the session is replaced by one that enters again.
      EXPECT_TRUE(m_rec.WaitForCount(USER_LIST, lists + 1, kWatchdogMs)) << c.name;
      EXPECT_EQ(m_peer.Accepted(), accepted + 1) << c.name;
      // The valid message behind a broken length must be lost with the stream: after such a length
      // there is no telling where the next frame begins.
      EXPECT_EQ(m_rec.Count(USER_COUNT), counts) << c.name;
    } else {
      EXPECT_TRUE(m_rec.WaitForCount(USER_COUNT, counts + 1, kWatchdogMs)) << c.name;
      EXPECT_EQ(m_peer.Accepted(), accepted) << c.name;
    }
  }
  EXPECT_EQ(m_rec.Count(CHATROOM_FAILED), 0u);
}

TEST_F(ChatSession, TooDeepBodyIsDroppedAndDispatchGoesOn) {
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));
  const uint64_t dropped = m_mgr->GetSessionCounters().framesDropped;
  // Deeper than the JSON reader's stack limit, which makes the reader throw.
  m_peer.SendBody(2, 0, std::string(5000, '[') + std::string(5000, ']'));
  ASSERT_TRUE(m_peer.SendFixture(chattest::FixturePath("user_count")));
  ASSERT_TRUE(m_rec.WaitForCount(USER_COUNT, 1, kWatchdogMs));
  // The user count was sent after the bad body on the same connection, so when it has arrived the
  // drop has already been counted.
  EXPECT_EQ(m_mgr->GetSessionCounters().framesDropped, dropped + 1);
  // Heartbeat acknowledgements are still handled afterwards.
  const uint64_t acks = m_mgr->GetSessionCounters().heartbeatAcks;
  EXPECT_TRUE(m_peer.WaitFor([&] { return m_mgr->GetSessionCounters().heartbeatAcks >= acks + 3; },
                             kWatchdogMs));
  EXPECT_EQ(m_mgr->GetSessionCounters().heartbeatMisses, 0u);
  EXPECT_EQ(m_rec.Count(CHATROOM_FAILED), 0u);
  // Still the first connection: a body that cannot be read costs one frame, not the session.
  EXPECT_EQ(m_peer.Accepted(), 1);
}

TEST_F(ChatSession, ServerMessagesOfEveryKindReachTheListener) {
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));
  const char* fixtures[] = {"sys_present", "sys_gain_medal", "chat_line", "user_operate",
                            "user_count"};
  for (const char* f : fixtures) ASSERT_TRUE(m_peer.SendFixture(chattest::FixturePath(f)));
  // Sent last, so its arrival means that the other four have been dispatched as well.
  ASSERT_TRUE(m_rec.WaitForCount(USER_COUNT, 1, kWatchdogMs));
  EXPECT_EQ(m_rec.Count(SYS_PRESENT), 1u);
  EXPECT_EQ(m_rec.Count(SYS_GAIN_MEDAL), 1u);
  EXPECT_EQ(m_rec.Count(CHAT_MSG), 1u);
  EXPECT_EQ(m_rec.Count(USER_OPERATE), 1u);
  // Five messages were sent and a user list came with the entry, yet there are four RAW_MSG
  // events: not every message brings one.
  EXPECT_EQ(m_rec.Count(RAW_MSG), 4u);
  EXPECT_EQ(m_rec.First(SYS_GAIN_MEDAL), "user=6000000001/Gainer msg=got <medal> rich=7 fly=112");
}

TEST_F(ChatSession, ListenersAndTheirList) {
  CRecorder second;
  EXPECT_FALSE(m_mgr->AddCallback(nullptr));
  EXPECT_TRUE(m_mgr->AddCallback(&second));
  EXPECT_TRUE(m_mgr->AddCallback(&second));
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));
  ASSERT_TRUE(second.WaitForCount(USER_LIST, 2, kWatchdogMs));  // added twice: called twice
  // Takes away one of the two registrations, so second still hears each later event once.
  EXPECT_TRUE(m_mgr->RemoveCallback(&second));
  m_peer.SendFixture(chattest::FixturePath("user_count"));
  m_peer.SendFixture(chattest::FixturePath("sys_live_break"));
  // The later event has reached every listener, so the earlier one has too.
  ASSERT_TRUE(second.WaitForCount(SYS_LIVE_BREAK, 1, kWatchdogMs));
  // One call, not two and not none: the single remaining registration.
  EXPECT_EQ(second.Count(USER_COUNT), 1u);
  EXPECT_EQ(m_rec.Count(USER_COUNT), 1u);
  EXPECT_TRUE(m_mgr->LeaveChatRoom());
  EXPECT_FALSE(m_mgr->LeaveChatRoom());  // no session; the list is emptied anyway
  EXPECT_FALSE(m_mgr->SendMsg(USER_LIST, nullptr));
  UserListRequest page;
  // A valid request is refused as well when there is no session to carry it.
  EXPECT_FALSE(m_mgr->SendMsg(USER_LIST, &page));
}

TEST_F(ChatSession, SlowListenerUnderAFloodLosesNothingAndKeepsTheSession) {
  ChatTimings t = FastTimings();
  t.heartbeatIntervalMs = 20;
  t.heartbeatAckTimeoutMs = 1000;
  // A small bound, so that a few hundred short frames are enough to fill the queue and make
  // reading pause.
  t.dispatchQueueFrames = 32;
  m_mgr->SetTimings(t);
  CSlowListener slow(1000);  // 1 ms per line once released
  ASSERT_TRUE(m_mgr->AddCallback(&slow));
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));

  // The listener is held at its first line with a few more queued behind it:
  // acknowledgements still count as they arrive.
  const int kFew = 8;
  for (int i = 0; i < kFew; ++i) m_peer.SendBody(2, 0, ChatLineBody(i));
  ASSERT_TRUE(slow.WaitInside(kWatchdogMs));
  const uint64_t acks = m_mgr->GetSessionCounters().heartbeatAcks;
  EXPECT_TRUE(m_peer.WaitFor([&] { return m_mgr->GetSessionCounters().heartbeatAcks >= acks + 3; },
                             kWatchdogMs));

  // A flood fills the queue: reading pauses, and the acknowledgements held
  // in the socket behind it are not charged as misses.
  const int kFlood = 600;
  for (int i = kFew; i < kFlood; ++i) m_peer.SendBody(2, 0, ChatLineBody(i));
  ASSERT_TRUE(
      m_peer.WaitFor([&] { return m_mgr->GetSessionCounters().readPauses >= 1; }, kWatchdogMs));
  // An acknowledgement wait that runs out while reading is paused is extended and not counted as a
  // miss. The test keeps the listener held until this has happened at least once.
  ASSERT_TRUE(m_peer.WaitFor([&] { return m_mgr->GetSessionCounters().ackWaitsExtended >= 1; },
                             kWatchdogMs));
  slow.Release();

  // 600 lines at 1 ms each take at least 0.6 seconds; the bound is far larger to allow for a
  // loaded machine.
  ASSERT_TRUE(slow.WaitLines(kFlood, 30000)) << slow.Lines().size();
  const std::vector<std::string> lines = slow.Lines();
  for (int i = 0; i < kFlood; ++i) ASSERT_EQ(lines[i], "m" + std::to_string(i)) << i;
  const CChatRoom::Counters c = m_mgr->GetSessionCounters();
  EXPECT_EQ(c.heartbeatMisses, 0u);
  EXPECT_EQ(c.framesDropped, 0u);
  // Bounded: at most the bound plus what one 4096-byte read can carry.
  const size_t smallest = chatpeer::FrameBytes(2, 0, chatpeer::Compress(ChatLineBody(0))).size();
  // The pause takes effect between reads, so one more read can still add its frames. If the
  // smallest frame had 128 bytes, that would be 4096 / 128 = 32 more, plus one whose beginning
  // came with the read before: 65 in all.
  EXPECT_LE(c.framesQueuedMax, 32u + 4096u / smallest + 1) << c.framesQueuedMax;
  EXPECT_EQ(m_rec.Count(CHATROOM_FAILED), 0u);
  EXPECT_EQ(m_mgr->GetCounters().sessionsStarted, 1u);
  EXPECT_EQ(m_peer.Accepted(), 1);
  // Reading went on after the pause: the session still answers.
  const uint64_t later = m_mgr->GetSessionCounters().heartbeatAcks;
  EXPECT_TRUE(m_peer.WaitFor([&] { return m_mgr->GetSessionCounters().heartbeatAcks >= later + 2; },
                             kWatchdogMs));
  // slow is a local object and is destroyed before TearDown ends the manager, so it has to leave
  // the list here.
  m_mgr->RemoveCallback(&slow);
}

// What a listener may do from inside its callback, on the dispatch thread.
TEST_F(ChatSession, ListenersMayCallThePluginFromTheirCallback) {
  enum Action { en_Send, en_AddAndRemove, en_Leave };
  for (Action action : {en_Send, en_AddAndRemove, en_Leave}) {
    SCOPED_TRACE(action);
    CChatPeerServer peer;
    ASSERT_TRUE(peer.Start());
    CChatRoomMgr mgr;
    mgr.SetTimings(FastTimings());
    mgr.Init(nullptr);
    CRecorder other;
    // Acts on the first USER_COUNT only and stores the outcome for the test thread. Its plain
    // pointers are set before AddCallback, since the dispatch thread reads them afterwards.
    struct Caller : IChatRoomCallback {
      CChatRoomMgr* mgr;
      Action action;
      IChatRoomCallback* other;
      std::atomic<int> done{0};
      std::atomic<bool> result{false};
      bool OnChatRoomMsg(MESSAGE_TYPE type, void*) override {
        if (type != USER_COUNT || done.load() != 0) return true;
        if (action == en_Send) {
          ChatSendInfo line;
          line.text = L"from a callback";
          result = mgr->SendMsg(CHAT_MSG, &line);
        } else if (action == en_AddAndRemove) {
          // Removal waits for calls running on other threads; here the running call is its own, so
          // waiting for it would never end.
          result = mgr->AddCallback(other) && mgr->RemoveCallback(this);
        } else {
          result = mgr->LeaveChatRoom();
        }
        // Set after result, so a test that sees done equal to 1 reads the finished outcome.
        done = 1;
        return true;
      }
    } caller;
    caller.mgr = &mgr;
    caller.action = action;
    caller.other = &other;
    ASSERT_TRUE(mgr.AddCallback(&caller));
    EnterChatRoomInfo info = Target(peer.Port());
    ASSERT_TRUE(mgr.EnterChatRoom(&info));
    // The session must be connected and have given its first event before the fixture is sent, so
    // that the USER_COUNT has a listener to reach.
    ASSERT_TRUE(peer.WaitFor(
        [&] { return peer.OpenConnections() == 1 && mgr.GetSessionCounters().eventsGiven >= 1; },
        kWatchdogMs));
    ASSERT_TRUE(peer.SendFixture(chattest::FixturePath("user_count")));
    ASSERT_TRUE(peer.WaitFor([&] { return caller.done.load() == 1; }, kWatchdogMs));
    EXPECT_TRUE(caller.result.load());
    if (action == en_Send) {
      EXPECT_TRUE(peer.WaitFor(
          [&] {
            for (auto& f : peer.Received())
              if (f.msgtype == 2 && f.payload.find("from%20a%20callback") != std::string::npos)
                return true;
            return false;
          },
          kWatchdogMs));
    }
    if (action == en_AddAndRemove) {
      // The added listener hears the next event; the removed one does not.
      ASSERT_TRUE(peer.SendFixture(chattest::FixturePath("sys_live_break")));
      EXPECT_TRUE(other.WaitForCount(SYS_LIVE_BREAK, 1, kWatchdogMs));
    }
    if (action == en_Leave) {
      // The manager thread completes the leave; the plug-in stays usable.
      EXPECT_TRUE(peer.WaitFor([&] { return peer.OpenConnections() == 0; }, kWatchdogMs));
      // The leave emptied the list, caller included, so a listener has to be added before the next
      // entry can be observed.
      ASSERT_TRUE(mgr.AddCallback(&other));
      ASSERT_TRUE(mgr.EnterChatRoom(&info));
      EXPECT_TRUE(other.WaitForCount(USER_LIST, 1, kWatchdogMs));
    }
    // Whatever the callback did, ending the session and the manager must not hang; five seconds is
    // a generous limit for that.
    const auto start = std::chrono::steady_clock::now();
    mgr.LeaveChatRoom();
    mgr.Uninit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    peer.Stop();
  }
}

TEST_F(ChatSession, LeaveWhileAListenerCallsThePluginDoesNotHang) {
  // The listener is inside its callback when the UI thread starts to leave;
  // it then sends and removes itself, which takes the plug-in's locks.
  struct Blocking : IChatRoomCallback {
    CChatRoomMgr* mgr = nullptr;
    // inside tells the test that the callback is running; go lets it continue.
    CManualEvent inside, go;
    bool OnChatRoomMsg(MESSAGE_TYPE type, void*) override {
      if (type != USER_COUNT) return true;
      inside.Set();
      go.Wait(kWatchdogMs);
      UserListRequest page;
      page.pno = 2;
      // The result is ignored: a leave is already under way, so the send may be refused. What
      // matters is that the call returns.
      mgr->SendMsg(USER_LIST, &page);
      mgr->RemoveCallback(this);
      return true;
    }
  } blocking;
  blocking.mgr = m_mgr.get();
  ASSERT_TRUE(m_mgr->AddCallback(&blocking));
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));
  ASSERT_TRUE(m_peer.SendFixture(chattest::FixturePath("user_count")));
  ASSERT_TRUE(blocking.inside.Wait(kWatchdogMs));
  std::atomic<bool> left{false};
  // The leave runs on a thread of its own because it blocks until the callback returns, and the
  // test thread is the one that must let the callback go on.
  std::thread ui([&] {
    m_mgr->LeaveChatRoom();
    left = true;
  });
  // Give the leave time to take its locks (it must still be waiting after it,
  // so this waits the whole time on purpose); any order must end.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(left.load()) << "the leave waits for the listener running on the dispatch thread";
  blocking.go.Set();
  ASSERT_TRUE(m_peer.WaitFor([&] { return left.load(); }, kWatchdogMs));
  ui.join();
  EXPECT_TRUE(m_peer.WaitFor([&] { return m_peer.OpenConnections() == 0; }, kWatchdogMs));
}

TEST_F(ChatSession, RemovalWaitsForACallOnAnotherThread) {
  struct Held : IChatRoomCallback {
    CManualEvent inside, go;
    // Set as the callback's last step, so true means that the listener is done.
    std::atomic<bool> returned{false};
    bool OnChatRoomMsg(MESSAGE_TYPE type, void*) override {
      if (type != USER_COUNT) return true;
      inside.Set();
      go.Wait(kWatchdogMs);
      returned = true;
      return true;
    }
  } held;
  ASSERT_TRUE(m_mgr->AddCallback(&held));
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));
  ASSERT_TRUE(m_peer.SendFixture(chattest::FixturePath("user_count")));
  ASSERT_TRUE(held.inside.Wait(kWatchdogMs));
  std::atomic<bool> returnedFirst{false};
  std::thread remover([&] {
    m_mgr->RemoveCallback(&held);
    // Read directly after the removal. Had RemoveCallback returned during the callback, this could
    // still be false, and a listener deleted at that point would be in use.
    returnedFirst = held.returned.load();
  });
  // Removal may begin before or after the callback ends, as the two threads run freely; the
  // expected result is the same in both orders.
  held.go.Set();
  remover.join();
  EXPECT_TRUE(returnedFirst.load()) << "removal returned while the listener still ran";
  // Other listeners are not held up meanwhile and the removed one hears no more.
  m_peer.SendFixture(chattest::FixturePath("user_count"));
  ASSERT_TRUE(m_rec.WaitForCount(USER_COUNT, 2, kWatchdogMs));
}

TEST(ChatRetryBackoff, WaitsOneThenTwoSecondsAndStartsAgainWhenReset) {
  struct Case {
    int first, max;
    std::vector<int> waits;
  };
  // Each wait is twice the one before, up to the maximum: 5, 10, 20, 40 and then 40 again. A first
  // wait of 0 stays 0.
  const Case cases[] = {
      {1000, 2000, {1000, 2000, 2000}},
      {5, 40, {5, 10, 20, 40, 40}},
      {30, 10, {30, 30}},  // a largest below the first keeps the first
      {0, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    CRetryBackoff backoff(c.first, c.max);
    std::vector<int> got;
    for (size_t i = 0; i < c.waits.size(); ++i) got.push_back(backoff.Next());
    EXPECT_EQ(got, c.waits) << c.first << "/" << c.max;
    // However far the waits have grown, the next one is the first again.
    backoff.Reset();
    EXPECT_EQ(backoff.Next(), c.first);
  }
}

TEST_F(ChatSession, RetriesOfOneRequestWaitBetweenAttempts) {
  ChatTimings t = FastTimings();
  t.retryFirstDelayMs = 60;
  t.retryMaxDelayMs = 120;
  m_mgr->SetTimings(t);
  uint16_t closedPort;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closedPort = a.local_endpoint().port();
  }
  EnterChatRoomInfo info = Target(closedPort);
  for (size_t request = 1; request <= 2; ++request) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_mgr->EnterChatRoom(&info));
    ASSERT_TRUE(m_rec.WaitForCount(CHATROOM_FAILED, request, kWatchdogMs));
    // Three attempts, with the waits between them (a lower bound only).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(180));
    EXPECT_EQ(m_mgr->GetCounters().sessionsStarted, 3 * request);
  }
  // Each request starts the back-off again.
  EXPECT_EQ(m_mgr->GetCounters().retryWaitsMs, (std::vector<int>{60, 120, 60, 120}));
}

TEST_F(ChatSession, LeaveVoidsAPendingRetry) {
  ChatTimings t = FastTimings();
  // A minute is longer than the whole test, so the retry cannot start by itself before the leave.
  t.retryFirstDelayMs = t.retryMaxDelayMs = 60000;
  m_mgr->SetTimings(t);
  EnterChatRoomInfo info = Target(m_peer.Port());
  ASSERT_TRUE(m_mgr->EnterChatRoom(&info));
  ASSERT_TRUE(m_rec.WaitForCount(USER_LIST, 1, kWatchdogMs));
  m_peer.DropConnections();
  // The wait is listed when it begins, so one entry means that the retry is now pending.
  ASSERT_TRUE(
      m_peer.WaitFor([&] { return m_mgr->GetCounters().retryWaitsMs.size() == 1; }, kWatchdogMs));
  const auto start = std::chrono::steady_clock::now();
  m_mgr->LeaveChatRoom();
  m_mgr->Uninit();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Only the first connection was ever made: the pending retry was given up and not carried out
  // early.
  EXPECT_EQ(m_peer.Accepted(), 1);
}

TEST_F(ChatSession, SecondRoomLeavesTheFirstAndResetsAttempts) {
  ASSERT_TRUE(EnterAndWait(m_peer.Port()));
  CChatPeerServer other;
  ASSERT_TRUE(other.Start());
  EnterChatRoomInfo info = Target(other.Port());
  ASSERT_TRUE(m_mgr->EnterChatRoom(&info));
  // The first room's list counts as one, so 2 means the second room answered. m_rec was not added
  // again: entering another room keeps the listeners, unlike LeaveChatRoom.
  ASSERT_TRUE(m_rec.WaitForCount(USER_LIST, 2, kWatchdogMs));
  EXPECT_TRUE(m_peer.WaitFor([&] { return m_peer.OpenConnections() == 0; }, kWatchdogMs));
  EXPECT_EQ(other.OpenConnections(), 1);
  EXPECT_EQ(m_mgr->GetCounters().sessionsStarted, 2u);
  // other is local and stops before the fixture's manager ends, so the session is left first;
  // otherwise the manager would take the stop for a lost connection and retry.
  m_mgr->LeaveChatRoom();
  other.Stop();
}

}  // namespace
