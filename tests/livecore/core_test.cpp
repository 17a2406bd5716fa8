// The broadcast core against the loopback platform server playing both the
// API host and the stream dispatch host: the start task, the caller-thread
// calls, the task thread and the attachment, the values on the wire, and the
// logs.
#include <gtest/gtest.h>

#include <elf.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>

#include "EncoderLib.h"
#include "LiveTestUtil.h"
#include "VideoLive.h"
#include "util/Log.h"

using namespace livetest;
using zavo_peer::PlatformServer;
using zavo_peer::Reply;

namespace {

// The same routes ServeBroadcast fills, named here so that a test can swap a single reply and
// compare the recorded paths.
const char kSettype[] = "/c/single/settype.action";
const char kPush[] = "/show/push";
const char kDispart[] = "/c/single/dispart.action";
const char kEndlive[] = "/c/single/endlive.action";
const char kOrders[] = "/fd_ordersInfo.action";
const char kPlay[] = "/show/live";

// Captures every written log line.
class LogSink : public Util::Log::ExternalLogger {
 public:
  // The lock lets a task thread append while a test reads. The newline keeps a search from
  // matching across two log lines.
  void onLogLine(int, const std::string& line) override {
    std::lock_guard<std::mutex> lk(m_lock);
    m_all += line + "\n";
  }
  // Returns a copy of everything logged since the process began, as nothing clears the text. A
  // check that some line is absent therefore also covers the tests that ran earlier.
  std::string All() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_all;
  }

 private:
  std::mutex m_lock;
  std::string m_all;
};

// Process-wide setup that googletest runs once before the first test and undoes after the last. It
// moves the home and XDG folders into a temporary folder, so that runs neither read nor change the
// user's own files.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = MakeTempDir("livecore");
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    // No microphone and a small test camera: the encoder runs without peers.
    setenv("PULSE_SERVER", ("unix:" + dir + "/no-pulse").c_str(), 1);
    setenv("ZAVO_TEST_CAMERA", "pattern:160x120", 1);
    // Done here, before a fixture exists, so that no test starts on the settings file beside the
    // program.
    UseOwnEncoderSettings(dir);
    // The logger is handed a pointer to the sink, so the sink has to stay alive until
    // Util::Log::shutdown in TearDown.
    Util::Log::initialize(0, Util::Log::LOG_DEBUG, "livecore-test", L"", &sink);
  }
  void TearDown() override {
    Util::Log::shutdown();
    RemoveTree(dir);
  }
  std::string dir;
  LogSink sink;
};
// Registered during static initialisation, before the tests run. Googletest owns and deletes the
// object; the pointer is kept so that tests can read the log sink.
Environment* g_env =
    static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

// One attached core with its own server and recorder for each test. Googletest builds a new
// fixture per test, so replies set in one test do not reach the next.
class LiveCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    // The address is taken after start(). Both hosts point at the same server, which puts the API
    // and dispatch requests into one list whose order can be compared.
    setenv("ZAVO_API_HOST", server.baseUrl().c_str(), 1);
    setenv("ZAVO_DISPATCH_HOST", server.baseUrl().c_str(), 1);
    ServeBroadcast(server);
    core.reset(new CVideoLive());
    core->Attach(&rec, nullptr);
    core->SetSessionId("SID-1");
  }
  void TearDown() override {
    // Detaching comes first, while the recorder and the server still exist: a running task may
    // need both until Detach returns.
    core->Detach();
    core.reset();
  }
  // Waits for n requests, then for the task making them to finish (tasks
  // hold the core lock for their whole run).
  std::vector<zavo_peer::RecordedRequest> Settle(size_t n) {
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. On a timeout the
    // requests seen so far are still returned, and the caller's comparison shows what is missing.
    EXPECT_TRUE(server.waitForRequests(n, 10000)) << "requests: " << server.requestCount();
    // Called for its wait on the core lock, not for its result. With the task finished, a surplus
    // request is already in the list and makes the comparison fail.
    core->LiveForTest();
    return server.requests();
  }
  // A whole start on the fixtures; returns its requests.
  std::vector<zavo_peer::RecordedRequest> StartLive(int64_t room = 77, int type = 0) {
    server.clearRequests();
    EXPECT_TRUE(core->StartLive(room, type, L""));
    // Three requests make up a start: room type, push address, distribution.
    return Settle(3);
  }

  PlatformServer server;
  Recorder rec{true};
  // Declared last so that it is destroyed first, before the recorder and the server it uses.
  std::unique_ptr<CVideoLive> core;
};

// Joins the general server message and a step's number: "(错误码002)" gives "服务器异常，请稍候重试(错误码002)".
std::string ErrorText(const char* code) { return std::string(kServerError) + code; }

// ---- the start task ---------------------------------------------------------

struct StartCase {
  // One row of the start table: the replies of the three steps, then the paths expected in order,
  // the reports and whether the core counts as live afterwards. The number of paths is also the
  // number of requests waited for.
  const char* name;
  int roomType;
  Reply settype, push, dispart;
  std::vector<std::string> paths;
  std::vector<Report> reports;
  bool live;
};

// Runs a start against each mix of replies. A failed room type stops after one request and a
// failed push address after two, both leaving the core not live. A failed distribution is reported
// too, but the core stays live. The number in the text tells the step: 002 room type, 003 push
// address, 005 distribution. A refusal passes on the platform's own message instead.
TEST_F(LiveCore, StartTaskTable) {
  Reply notFound = Body("nope", 404);
  Reply garbage = Body("<html>busy</html>");
  Reply refused = FixtureReply("refused.json");
  const std::string msg = "房间类型设置失败";
  const std::vector<std::string> three = {kSettype, kPush, kDispart};
  const std::vector<std::string> two = {kSettype, kPush};
  const std::vector<StartCase> cases = {
      {"type 0 accepted",
       0,
       FixtureReply("settype.json"),
       FixtureReply("push.json"),
       FixtureReply("ok.json"),
       three,
       {},
       true},
      {"type 1 accepted",
       1,
       FixtureReply("settype.json"),
       FixtureReply("push.json"),
       FixtureReply("ok.json"),
       three,
       {{5, "pay_ok"}},
       true},
      {"settype refused",
       2,
       refused,
       FixtureReply("push.json"),
       FixtureReply("ok.json"),
       {kSettype},
       {{4, msg}},
       false},
      {"settype 404",
       0,
       notFound,
       FixtureReply("push.json"),
       FixtureReply("ok.json"),
       {kSettype},
       {{4, ErrorText("(错误码002)")}},
       false},
      {"settype unparsable",
       0,
       garbage,
       FixtureReply("push.json"),
       FixtureReply("ok.json"),
       {kSettype},
       {{4, ErrorText("(错误码002)")}},
       false},
      {"push 404",
       0,
       FixtureReply("settype.json"),
       notFound,
       FixtureReply("ok.json"),
       two,
       {{4, ErrorText("(错误码003)")}},
       false},
      {"push unparsable",
       0,
       FixtureReply("settype.json"),
       garbage,
       FixtureReply("ok.json"),
       two,
       {{4, ErrorText("(错误码003)")}},
       false},
      {"push empty addr",
       0,
       FixtureReply("settype.json"),
       FixtureReply("push_noaddr.json"),
       FixtureReply("ok.json"),
       two,
       {{4, ErrorText("(错误码003)")}},
       false},
      {"push refused",
       0,
       FixtureReply("settype.json"),
       refused,
       FixtureReply("ok.json"),
       two,
       {{4, msg}},
       false},
      {"dispart refused",
       0,
       FixtureReply("settype.json"),
       FixtureReply("push.json"),
       refused,
       three,
       {{4, msg}},
       true},
      {"dispart 404",
       0,
       FixtureReply("settype.json"),
       FixtureReply("push.json"),
       notFound,
       three,
       {{4, ErrorText("(错误码005)")}},
       true},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.setReply(kSettype, c.settype);
    server.setReply(kPush, c.push);
    server.setReply(kDispart, c.dispart);
    // Also drops the end-of-live request that the StopLive of the previous case may have sent.
    server.clearRequests();
    rec.Clear();
    ASSERT_TRUE(core->StartLive(77, c.roomType, L"pw12"));
    std::vector<zavo_peer::RecordedRequest> reqs = Settle(c.paths.size());
    EXPECT_EQ(c.paths, Paths(reqs));
    EXPECT_EQ(c.reports, rec.Reports());
    // Settle has already waited for the task, so this reads the final state of the start.
    EXPECT_EQ(c.live, core->LiveForTest());
    // A start that failed must not leave a push address behind, even where an earlier case had set
    // one.
    if (!c.live) {
      EXPECT_EQ("", core->PushUrlForTest());
    }
    // Returns the core to idle for the next case. The synchronous form sends its request before it
    // returns, so nothing arrives late in the next case's list.
    core->StopLive(false);
  }
}

// Follows the values through the three requests: the live id of the first reply becomes part of
// the stream name, and the key and address of the second reply go into the third request.
TEST_F(LiveCore, StartSendsTheRoomTheStreamAndTheAddress) {
  std::vector<zavo_peer::RecordedRequest> reqs;
  server.clearRequests();
  // The room id does not fit in 32 bits, so a narrowed id would fail the roomId check below.
  ASSERT_TRUE(core->StartLive(9876543210LL, 2, L"pw12"));
  reqs = Settle(3);
  ASSERT_EQ(3u, reqs.size());
  // Not const, because operator[] is used below. A parameter that was not sent reads as an empty
  // string and fails its comparison.
  auto settype = Query(reqs[0].query);
  EXPECT_EQ("2", settype["platform"]);
  EXPECT_EQ("SID-1", settype["usid"]);
  EXPECT_EQ("9876543210", settype["roomId"]);
  EXPECT_EQ("2", settype["type"]);
  EXPECT_EQ("pw12", settype["pwd"]);

  auto push = Query(reqs[1].query);
  EXPECT_EQ("liveroom", push["type"]);
  EXPECT_EQ("2.0", push["ver"]);
  const std::string name = push["name"];
  EXPECT_EQ(0u, name.rfind("4242_", 0)) << name;  // the live id from the room-type reply
  EXPECT_FALSE(push["t"].empty());

  auto dispart = Query(reqs[2].query);
  // The distribution must name the same stream that the push address was asked for.
  EXPECT_EQ(name, dispart["name"]);
  EXPECT_EQ("PUSHKEY-1", dispart["key"]);
  EXPECT_EQ("rtmp://127.0.0.1:9/live/first", dispart["hid"]);
  EXPECT_EQ("rtmp://127.0.0.1:9/live/first", dispart["rtmp"]);
  EXPECT_EQ("SID-1", dispart["usid"]);
  EXPECT_EQ("1", dispart["hd"]);
  // Every request asks for anything, as the platform expects.
  for (const auto& r : reqs) EXPECT_EQ("*/*", r.header("Accept"));
  EXPECT_EQ(4242, core->LiveIdForTest());
}

// Sends a session id and a password full of characters that have a meaning in a query, and expects
// the same text after decoding. If "&" or "=" went out bare, the value would be split into other
// parameters.
TEST_F(LiveCore, ValuesArriveUnchangedWhateverTheyHold) {
  const std::string sid = "a&b=c#d%e f+g/中";
  core->SetSessionId(sid.c_str());
  server.clearRequests();
  ASSERT_TRUE(core->StartLive(5, 2, L"p&w=d#1%2中文"));
  std::vector<zavo_peer::RecordedRequest> reqs = Settle(3);
  auto settype = Query(reqs.at(0).query);
  // Query leaves "+" alone, so a space sent as "+" would come back as a plus sign and fail here.
  EXPECT_EQ(sid, settype["usid"]);
  EXPECT_EQ("p&w=d#1%2中文", settype["pwd"]);
  EXPECT_EQ("5", settype["roomId"]);
  // Only unreserved bytes travel as they are.
  EXPECT_EQ(std::string::npos, reqs.at(0).query.find_first_of("#/+ "));
  EXPECT_EQ(sid, Query(reqs.at(2).query)["usid"]);
}

// ---- caller-thread calls ----------------------------------------------------

TEST_F(LiveCore, QueryLiveStateTable) {
  // One row per reply to the orders request. The result is 0 for idle, 1 for live, 2 for
  // interrupted and -1 when the query failed. The owner flag does not change the result, just the
  // code of the report: 4 for the owner, 1 for a viewer.
  struct Case {
    const char* name;
    Reply reply;
    bool owner;
    int result;
    std::vector<Report> reports;
  };
  // The raw string keeps the backslash, so the JSON holds "a\q", an escape JSON does not know. The
  // state must be read all the same: liveStatus 1 with breaking 0 gives 1.
  const std::string nickLast =
      R"({"code":"000000","obj":{"order":{"1":{"liveStatus":1,"liveId":8,"breaking":0}}},"nickName":"a\q"})";
  // Here the name comes before the state and holds a control byte, an escaped quote and an unknown
  // escape. A repair that ended the name at the escaped quote would lose what follows; liveStatus
  // 1 with breaking 1 must still give 2.
  const std::string nickMiddle =
      "{\"code\":\"000000\",\"nickName\":\"x\x01\\\"y\\k\",\"obj\":{\"order\":{\"1\":{"
      "\"liveStatus\":1,\"breaking\":1}}}}";
  // Two rows show how strict the types are. A code of 0 as a number is not the string "000000", so
  // the query fails, with an empty text as the reply has no message. A liveStatus of "1" as a
  // string does not count as live, yet the query succeeds with 0.
  const std::vector<Case> cases = {
      {"idle", FixtureReply("orders_idle.json"), true, 0, {}},
      {"live", FixtureReply("orders_live.json"), false, 1, {}},
      {"interrupted", FixtureReply("orders_break.json"), true, 2, {}},
      {"404 owner", Body("", 404), true, -1, {{4, ErrorText("(错误码001)")}}},
      {"404 viewer", Body("", 404), false, -1, {{1, ErrorText("(错误码001)")}}},
      {"empty body", Body(""), false, -1, {{1, ErrorText("(错误码001)")}}},
      {"unparsable owner", Body("{\"code\":"), true, -1, {{4, ErrorText("(错误码001)")}}},
      {"refused viewer", FixtureReply("refused.json"), false, -1, {{1, "房间类型设置失败"}}},
      {"refused owner", FixtureReply("refused.json"), true, -1, {{4, "房间类型设置失败"}}},
      {"numeric code",
       Body(R"({"code":0,"obj":{"order":{"1":{"liveStatus":1}}}})"),
       false,
       -1,
       {{1, ""}}},
      {"nickName last with bad bytes", Body(nickLast), false, 1, {}},
      {"nickName with bad bytes", Body(nickMiddle), false, 2, {}},
      {"mistyped members",
       Body(R"({"code":"000000","obj":{"order":{"1":{"liveStatus":"1","breaking":[]}}}})"),
       false,
       0,
       {}},
      {"order not an object", Body(R"({"code":"000000","obj":{"order":7}})"), false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setReply(kOrders, c.reply);
    rec.Clear();
    server.clearRequests();
    EXPECT_EQ(c.result, core->QueryLiveState(314, c.owner));
    EXPECT_EQ(c.reports, rec.Reports());
    // No wait is needed: the call runs on the test's thread and has its reply before it returns.
    ASSERT_EQ(1u, server.requestCount());
    EXPECT_EQ("roomId=314", server.requests()[0].query);
  }
}

// An accepted reply whose obj has no order says nothing about the state, so the 2 from the first
// query is returned again and is not reset to 0.
TEST_F(LiveCore, EmptyObjKeepsTheEarlierState) {
  server.setReply(kOrders, FixtureReply("orders_break.json"));
  EXPECT_EQ(2, core->QueryLiveState(1, true));
  server.setReply(kOrders, Body(R"({"code":"000000","obj":{}})"));
  EXPECT_EQ(2, core->QueryLiveState(1, true));
}

// Uses a core of its own that was never attached. Calls that would reach the platform return false
// or 0, while the two setters still succeed. Detach without an Attach has to return as well.
TEST_F(LiveCore, NothingActsBeforeAttach) {
  CVideoLive fresh;
  EXPECT_EQ(0, fresh.QueryLiveState(1, true));
  EXPECT_FALSE(fresh.StartLive(1, 0, L""));
  EXPECT_FALSE(fresh.StopLive(true));
  EXPECT_FALSE(fresh.GetPlayUrl(1));
  EXPECT_FALSE(fresh.ContinueLive(1));
  EXPECT_FALSE(fresh.RePushStream());
  EXPECT_TRUE(fresh.SetSessionId("x"));
  EXPECT_TRUE(fresh.SetPreviewText(L"x"));
  fresh.Detach();
  // The count also covers the fixture's own core, whose Attach and SetSessionId send nothing.
  EXPECT_EQ(0u, server.requestCount());
}

// ---- play address -------------------------------------------------------------

TEST_F(LiveCore, PlayAddressTable) {
  // One row per pair of replies: the orders reply gives the stream's details, the play reply its
  // address. An address arrives as code 2, a failure as code 1.
  struct Case {
    const char* name;
    Reply orders, play;
    std::vector<std::string> paths;
    Report report;
  };
  // When the orders request fails, the play request is not sent and the text ends in 001. A play
  // request that fails gives the general message without a number, and so does an accepted reply
  // without an address.
  const std::vector<Case> cases = {
      {"found",
       FixtureReply("orders_live.json"),
       FixtureReply("play.json"),
       {kOrders, kPlay},
       {2, "rtmp://127.0.0.1:1935/live/5151_1700000000"}},
      {"orders 404",
       Body("", 404),
       FixtureReply("play.json"),
       {kOrders},
       {1, ErrorText("(错误码001)")}},
      {"orders unparsable",
       Body("{"),
       FixtureReply("play.json"),
       {kOrders},
       {1, ErrorText("(错误码001)")}},
      {"play refused",
       FixtureReply("orders_live.json"),
       FixtureReply("refused.json"),
       {kOrders, kPlay},
       {1, "房间类型设置失败"}},
      {"play 404",
       FixtureReply("orders_live.json"),
       Body("", 404),
       {kOrders, kPlay},
       {1, kServerError}},
      {"play unparsable",
       FixtureReply("orders_live.json"),
       Body("<"),
       {kOrders, kPlay},
       {1, kServerError}},
      {"play without url",
       FixtureReply("orders_live.json"),
       FixtureReply("ok.json"),
       {kOrders, kPlay},
       {1, kServerError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setReply(kOrders, c.orders);
    server.setReply(kPlay, c.play);
    rec.Clear();
    server.clearRequests();
    ASSERT_TRUE(core->GetPlayUrl(42));
    ASSERT_TRUE(rec.WaitFor(1));
    // The recorder already holds the first report. Waiting for the task as well means that a
    // second, unwanted report would be in the list compared below.
    std::vector<zavo_peer::RecordedRequest> reqs = Settle(c.paths.size());
    EXPECT_EQ(c.paths, Paths(reqs));
    EXPECT_EQ(std::vector<Report>{c.report}, rec.Reports());
    if (c.paths.size() == 2) {
      auto q = Query(reqs[1].query);
      EXPECT_EQ("3", q["cdntype"]);
      // Larger than 32 bits can hold, so the id must not be narrowed on its way into the request.
      EXPECT_EQ("9000000001", q["cid"]);
      EXPECT_EQ("CK-1", q["ckey"]);
      EXPECT_EQ("5151_1700000000", q["name"]);
      EXPECT_EQ("3", q["prot"]);
    }
  }
}

// ---- the task thread and the attachment ---------------------------------------

TEST_F(LiveCore, SecondAttachOnlyReplacesTheObserver) {
  // The core is already attached by SetUp. The refused start that follows reports to the new
  // observer and leaves the first one empty.
  Recorder second{true};
  core->Attach(&second, nullptr);
  server.setReply(kSettype, FixtureReply("refused.json"));
  ASSERT_TRUE(core->StartLive(1, 0, L""));
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(0u, rec.Reports().size());
  // The refusal ends the start after the room type, and the second Attach adds no request of its
  // own.
  EXPECT_EQ(1u, Settle(1).size());
}

// Calls the encoder's callback directly, with the core as its context pointer. A null context is
// ignored, so two calls give one report, and after Detach a further call leaves the count at one.
TEST_F(LiveCore, EncoderDeviceFailuresReportFourUntilDetach) {
  // The fixture's recorder drops this very text, so it could not show the report.
  Recorder all;  // keeps device reports
  core->Attach(&all, nullptr);
  char video[] = "video device error.";
  CVideoLive::OnObEncoder(video, core.get());
  CVideoLive::OnObEncoder(video, nullptr);
  EXPECT_EQ((std::vector<Report>{{4, "video device error."}}), all.Reports());
  core->Detach();
  CVideoLive::OnObEncoder(video, core.get());
  EXPECT_EQ(1u, all.Reports().size());
}

// With no live running, both forms of StopLive return false, and neither they nor Detach send an
// end-of-live request.
TEST_F(LiveCore, StopWhenIdleSendsNothing) {
  EXPECT_FALSE(core->StopLive(false));
  EXPECT_FALSE(core->StopLive(true));
  core->Detach();
  EXPECT_EQ(0u, server.requestCount());
  EXPECT_TRUE(rec.Reports().empty());
}

// Detach must let the queued stop finish and must not end the same live again, so exactly one
// end-of-live request is expected.
TEST_F(LiveCore, AsyncStopThenDetachEndsTheLiveOnce) {
  StartLive();
  ASSERT_TRUE(core->LiveForTest());
  server.clearRequests();
  EXPECT_TRUE(core->StopLive(true));
  core->Detach();
  // Read without waiting: by the time Detach returns, the stop task has done its work.
  std::vector<zavo_peer::RecordedRequest> reqs = server.requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ(kEndlive, reqs[0].path);
  EXPECT_EQ("4242", Query(reqs[0].query)["liveId"]);
  EXPECT_EQ("2", Query(reqs[0].query)["closeCode"]);
  // Nothing runs after Detach.
  EXPECT_FALSE(core->StartLive(1, 0, L""));
  EXPECT_EQ(1u, server.requestCount());
}

TEST_F(LiveCore, DetachDoesNotCutTheStopTasksEndOfLive) {
  StartLive();
  Reply slow = FixtureReply("ok.json");
  // Holds the reply back for 300 ms, so that Detach is called while the stop task is still waiting
  // for it.
  slow.delayMs = 300;
  server.setReply(kEndlive, slow);
  server.clearRequests();
  EXPECT_TRUE(core->StopLive(true));
  // Makes sure that the request is under way before Detach is called; otherwise the test could
  // pass without meeting the case it is meant for.
  ASSERT_TRUE(server.waitForRequests(1, 10000));
  core->Detach();  // waits for the stop task, whose request completes
  EXPECT_EQ(1u, server.requestCount());
  // The recorded request alone would not show a cut, as the server counts it on arrival. The log
  // line would.
  EXPECT_EQ(std::string::npos, g_env->sink.All().find("CloseLive: no reply: cancelled"));
  EXPECT_TRUE(rec.Reports().empty());
}

// Queues a stop and then a start, and expects them to run in that order. The stop must carry the
// id of the live it ends, 4242, and not the id the new start receives.
TEST_F(LiveCore, AsyncStopKeepsItsLiveIdWhenANewStartFollows) {
  StartLive();
  // A live id past 32 bits travels whole.
  server.setReply(kSettype, Body(R"({"code":"000000","obj":9000000005})"));
  server.clearRequests();
  EXPECT_TRUE(core->StopLive(true));
  EXPECT_TRUE(core->StartLive(78, 0, L""));
  // One request from the stop and three from the new start.
  std::vector<zavo_peer::RecordedRequest> reqs = Settle(4);
  ASSERT_EQ(4u, reqs.size());
  EXPECT_EQ(kEndlive, reqs[0].path);
  EXPECT_EQ("4242", Query(reqs[0].query)["liveId"]);
  EXPECT_EQ(kSettype, reqs[1].path);
  EXPECT_EQ(9000000005LL, core->LiveIdForTest());
  EXPECT_TRUE(core->LiveForTest());
  EXPECT_EQ(0u, Query(reqs[2].query)["name"].rfind("9000000005_", 0));
  server.clearRequests();
  EXPECT_TRUE(core->StopLive(false));
  EXPECT_EQ("9000000005", Query(server.requests().at(0).query)["liveId"]);
}

// The synchronous stop sends its request and reports its failure before it returns. A refusal is
// reported, yet the live is over for the core: what the platform answers does not keep it live.
TEST_F(LiveCore, SyncStopEndsTheLiveOnTheCallersThread) {
  StartLive();
  server.clearRequests();
  server.setReply(kEndlive, FixtureReply("refused.json"));
  rec.Clear();
  EXPECT_TRUE(core->StopLive(false));
  ASSERT_EQ(1u, server.requestCount());  // already sent when StopLive returns
  EXPECT_EQ((std::vector<Report>{{4, "房间类型设置失败"}}), rec.Reports());
  EXPECT_FALSE(core->LiveForTest());
  // A reply that cannot be parsed gives the numbered text of this step, 006, in place of the
  // platform's message.
  server.setReply(kEndlive, Body("{"));
  StartLive();
  rec.Clear();
  EXPECT_TRUE(core->StopLive(false));
  EXPECT_EQ((std::vector<Report>{{4, ErrorText("(错误码006)")}}), rec.Reports());
}

// The query finds an interrupted live and the core keeps its id, 6262. ContinueLive builds the
// stream name from that id and goes straight to the push address, so two requests are expected,
// not three.
TEST_F(LiveCore, ContinueAfterAnInterruptionSkipsTheRoomType) {
  server.setReply(kOrders, FixtureReply("orders_break.json"));
  ASSERT_EQ(2, core->QueryLiveState(90, true));
  server.clearRequests();
  ASSERT_TRUE(core->ContinueLive(90));
  std::vector<zavo_peer::RecordedRequest> reqs = Settle(2);
  EXPECT_EQ((std::vector<std::string>{kPush, kDispart}), Paths(reqs));
  EXPECT_EQ(0u, Query(reqs[0].query)["name"].rfind("6262_", 0));
  EXPECT_TRUE(core->LiveForTest());
  EXPECT_TRUE(rec.Reports().empty());
}

// Turning down the offer to continue ends the interrupted live on the platform, using the id the
// earlier query stored, and then resets the stored id to 0.
TEST_F(LiveCore, ContinueCancelEndsTheEarlierLive) {
  server.setReply(kOrders, FixtureReply("orders_break.json"));
  ASSERT_EQ(2, core->QueryLiveState(90, true));
  server.clearRequests();
  ASSERT_TRUE(core->ContinueLiveCancel());
  // Checked straight after the call: the request is sent on the caller's thread.
  ASSERT_EQ(1u, server.requestCount());
  EXPECT_EQ("6262", Query(server.requests()[0].query)["liveId"]);
  EXPECT_EQ(0, core->LiveIdForTest());
}

// Asks for a new push address during a live. The new address must replace the old one in the core
// and in the distribution request, without another room-type request.
TEST_F(LiveCore, RePushTakesTheNextAddressAndStaysLive) {
  // The start takes the first push reply, the re-push the second.
  server.setReplyForNth(kPush, 2, FixtureReply("push2.json"));
  StartLive();
  EXPECT_EQ("rtmp://127.0.0.1:9/live/first", core->PushUrlForTest());
  server.clearRequests();
  ASSERT_TRUE(core->RePushStream());
  std::vector<zavo_peer::RecordedRequest> reqs = Settle(2);
  EXPECT_EQ((std::vector<std::string>{kPush, kDispart}), Paths(reqs));
  EXPECT_EQ("rtmp://127.0.0.1:9/live/second", core->PushUrlForTest());
  EXPECT_EQ("rtmp://127.0.0.1:9/live/second", Query(reqs[1].query)["rtmp"]);
  EXPECT_TRUE(core->LiveForTest());

  // A refused re-push while live is not reported.
  server.setReply(kPush, FixtureReply("refused.json"));
  server.clearRequests();
  rec.Clear();
  ASSERT_TRUE(core->RePushStream());
  // One request is enough: the refusal ends the re-push before the distribution.
  Settle(1);
  EXPECT_TRUE(rec.Reports().empty());
  EXPECT_TRUE(core->LiveForTest());
}

// The opposite of the stop task's case: a start that waits for a reply is cut off by Detach. The
// observer hears nothing of it, since the failure comes from the detaching itself.
TEST_F(LiveCore, DetachCutsASilentTaskRequestShortAndReportsNothing) {
  Reply silent;
  silent.silent = true;
  server.setReply(kSettype, silent);
  ASSERT_TRUE(core->StartLive(1, 0, L""));
  ASSERT_TRUE(server.waitForRequests(1, 10000));
  core->Detach();
  EXPECT_TRUE(rec.Reports().empty());
  EXPECT_EQ(1u, server.requestCount());
}

// No Detach comes to the rescue here, so the call has to give up by its own time limit. It then
// fails like a query that got an error reply, with -1 and the 001 text.
TEST_F(LiveCore, ASilentServerEndsACallersCallInBound) {
  Reply silent;
  silent.silent = true;
  server.setReply(kOrders, silent);
  EXPECT_EQ(-1, core->QueryLiveState(1, false));
  EXPECT_EQ((std::vector<Report>{{1, ErrorText("(错误码001)")}}), rec.Reports());
}

TEST_F(LiveCore, BodyInPiecesAndOversizedBodies) {
  Reply pieces;
  // The pieces break inside the code string and between members, so they can be parsed just after
  // they have been joined.
  pieces.pieces = {R"({"code":"000)", R"(000","obj":{"order":{"1":)",
                   R"({"liveStatus":1,"breaking":0}}}})"};
  pieces.pieceDelayMs = 100;
  server.setReply(kOrders, pieces);
  EXPECT_EQ(1, core->QueryLiveState(1, false));
  // Over 1 MiB: as if nothing came.
  server.setReply(kOrders, Body(R"({"code":"000000","pad":")" + std::string(1100000, 'x') + "\"}"));
  EXPECT_EQ(-1, core->QueryLiveState(1, false));
}

// ---- offline videos ------------------------------------------------------------

std::string Base64(const std::string& in) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size, because size - 2 would wrap around for inputs shorter than two bytes.
  // Three bytes become four characters, so "123456" gives "MTIzNDU2".
  for (; i + 2 < in.size(); i += 3) {
    unsigned v =
        (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  if (i < in.size()) {
    // One or two bytes are left over and the missing ones count as zero. One byte gives two
    // characters and two give three: the "4" of "1234" becomes "NA", the "45" of "12345" becomes
    // "NDU".
    unsigned v =
        (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    if (i + 1 < in.size()) out += k[(v >> 6) & 63];
  }
  return out;  // without padding, as page addresses carry it
}

TEST(OfflineId, PageAddresses) {
  struct Case {
    std::wstring url;
    std::string id;
  };
  // The id is the part after the last "/" and before ".html", decoded from Base64 that may lack
  // its padding. An address without a "/" is taken whole, and an empty last part gives an empty
  // id.
  const std::vector<Case> cases = {
      {L"https://h/v/" + std::wstring(L"MTIzNDU2") + L".html",
       "123456"},  // a multiple of 4: no padding
      {L"https://h/v/MTIzNDU.html", "12345"},
      {L"https://h/v/MTIzNA.html?x=1", "1234"},
      {L"MTIzNA", "1234"},
      {L"https://h/a.html/MTIzNA", "1234"},  // ".html" only after the last "/"
      {L"https://h/v/", ""},
      {L"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.id, CVideoLive::OfflineIdOf(c.url.c_str()))
        << std::string(c.url.begin(), c.url.end());
}

TEST_F(LiveCore, OfflineVideosTable) {
  // One row per video id and reply. The field sent tells whether a request is expected at all, and
  // addresses holds what GetOfflineAddr must hand out afterwards.
  struct Case {
    const char* name;
    std::string id;
    Reply reply;
    bool sent;
    std::vector<Report> reports;
    std::vector<std::string> addresses;
  };
  // Success is code 3 with the number of videos as its text. An empty splitInfo gives no report at
  // all, unlike the fixture that reports "0". The ids ".." and "" are turned down before a request
  // is made, with the same 007 text as a failed one.
  const std::vector<Case> cases = {
      {"two videos",
       "v1/2",
       FixtureReply("offline.json"),
       true,
       {{3, "2"}},
       {"http://127.0.0.1/v/1.flv", "http://127.0.0.1/v/2.flv"}},
      {"none", "v1", FixtureReply("offline_empty.json"), true, {{3, "0"}}, {}},
      {"empty splitInfo", "v1", Body(R"({"success":1,"data":{"splitInfo":[]}})"), true, {}, {}},
      {"not success", "v1", Body(R"({"success":0})"), true, {{1, ""}}, {}},
      {"404", "v1", Body("", 404), true, {{1, ErrorText("(错误码007)")}}, {}},
      {"unparsable", "v1", Body("]"), true, {{1, ErrorText("(错误码007)")}}, {}},
      {"dots", "..", FixtureReply("offline.json"), false, {{1, ErrorText("(错误码007)")}}, {}},
      {"empty id", "", FixtureReply("offline.json"), false, {{1, ErrorText("(错误码007)")}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The slash inside the id must travel as %2F, or the id would turn into two path segments. The
    // comparison uses the request's target for this reason.
    const std::string path = "/api/video/vInfo/id/" + std::string(c.id == "v1/2" ? "v1%2F2" : c.id);
    // The path changes with the id, so the reply is set as the default and not for a fixed route.
    server.setDefaultReply(c.reply);
    server.clearRequests();
    rec.Clear();
    std::string b64 = Base64(c.id);
    std::wstring url = L"https://web/offline/" + std::wstring(b64.begin(), b64.end()) + L".html";
    ASSERT_TRUE(core->GetOfflinePlayAddr(url.c_str()));
    // A row without reports has nothing to wait for here; its request is waited for below.
    if (!c.reports.empty()) {
      ASSERT_TRUE(rec.WaitFor(c.reports.size()));
    }
    if (c.sent) {
      std::vector<zavo_peer::RecordedRequest> reqs = Settle(1);
      ASSERT_EQ(1u, reqs.size());
      EXPECT_EQ(path, reqs[0].target);
    }
    // Waits for the task in the rows that send nothing, so that a request made late would still be
    // counted.
    core->LiveForTest();
    if (!c.sent) {
      EXPECT_EQ(0u, server.requestCount());
    }
    EXPECT_EQ(c.reports, rec.Reports());
    wchar_t buf[LIVECORE_ADDR_CHARS];
    // GetOfflineAddr reads the list left by the latest lookup, by index from 0.
    for (size_t i = 0; i < c.addresses.size(); ++i) {
      ASSERT_TRUE(core->GetOfflineAddr(static_cast<int>(i), buf));
      EXPECT_EQ(std::wstring(c.addresses[i].begin(), c.addresses[i].end()), buf);
    }
    buf[0] = L'#';
    // One past the end. In the rows without addresses this is index 0, which also shows that the
    // two videos of the first row are gone.
    EXPECT_FALSE(core->GetOfflineAddr(static_cast<int>(c.addresses.size()), buf));
    EXPECT_FALSE(core->GetOfflineAddr(-1, buf));
    EXPECT_EQ(L'#', buf[0]);  // untouched
  }
  server.setDefaultReply(Reply());
}

// The address has 2017 characters, 17 for the host part and 2000 for the padding, and must be cut
// to fit the caller's buffer with its terminating zero.
TEST_F(LiveCore, OfflineAddressIsCutTo1023Characters) {
  const std::string longUrl = "http://127.0.0.1/" + std::string(2000, 'a');
  server.setDefaultReply(
      Body(R"({"success":1,"data":{"splitInfo":[{"info":[{"url":[")" + longUrl + R"("]}]}]}})"));
  ASSERT_TRUE(core->GetOfflinePlayAddr(L"https://web/MTIz.html"));
  ASSERT_TRUE(rec.WaitFor(1));
  EXPECT_EQ((Report{3, "1"}), rec.Reports().at(0));
  // Eight characters longer than the callee may assume. The "#" just past LIVECORE_ADDR_CHARS
  // shows that nothing was written there.
  std::vector<wchar_t> buf(LIVECORE_ADDR_CHARS + 8, L'#');
  ASSERT_TRUE(core->GetOfflineAddr(0, buf.data()));
  EXPECT_EQ(1023u, std::wcslen(buf.data()));
  EXPECT_EQ(L'#', buf[LIVECORE_ADDR_CHARS]);
  server.setDefaultReply(Reply());
}

// ---- devices ---------------------------------------------------------------------

TEST_F(LiveCore, DeviceNamesAreBoundedCopies) {
  // The number of devices depends on the machine, so the test uses the reported counts: indexes
  // below the camera count work, while the count itself, -1 and a null buffer give false.
  int cameras = core->GetCameraCount();
  wchar_t name[LIVECORE_NAME_CHARS];
  for (int i = 0; i < cameras; ++i) EXPECT_TRUE(core->GetCameraName(i, name));
  EXPECT_FALSE(core->GetCameraName(cameras, name));
  EXPECT_FALSE(core->GetCameraName(-1, name));
  int mics = core->GetAudioDevCount();
  EXPECT_FALSE(core->GetAudioDevName(mics, name));
  EXPECT_FALSE(core->GetAudioDevName(0, nullptr));
}

// Without the encoder library the device lists are empty and each says why,
// as a failed broadcast step does; with it back they are read quietly again.
TEST_F(LiveCore, WithoutTheEncoderLibraryTheDeviceListsSayWhy) {
  // A destructor puts the normal library back even when an ASSERT leaves the test early; the
  // setting would otherwise carry over into later tests.
  struct Restore {
    ~Restore() { LiveEncoder::UseFileForTest(nullptr); }
  } restore;
  LiveEncoder::UseFileForTest("NoSuchObEncoder.so");
  Recorder all;
  core->Attach(&all, nullptr);
  const Report why{LIVESTATE_LIVE_FAILED, CVideoLive::kNoEncoderText};
  EXPECT_EQ(0, core->GetAudioDevCount());
  EXPECT_EQ((std::vector<Report>{why}), all.Reports());
  // The reason is given again for the second list, so the recorder now holds it twice.
  EXPECT_EQ(0, core->GetCameraCount());
  EXPECT_EQ((std::vector<Report>{why, why}), all.Reports());
  wchar_t name[LIVECORE_NAME_CHARS];
  EXPECT_FALSE(core->GetCameraName(0, name));
  EXPECT_FALSE(core->GetAudioDevName(0, name));
  EXPECT_FALSE(LiveEncoder::Loaded());

  // Back to the normal library. The next device call has to try loading again and not remember the
  // earlier failure.
  LiveEncoder::UseFileForTest(nullptr);
  all.Clear();
  core->GetAudioDevCount();
  core->GetCameraCount();
  EXPECT_TRUE(LiveEncoder::Loaded());
  EXPECT_TRUE(all.Reports().empty());
}

// A broadcast that skips the device step (a start or a continue) without the
// encoder library says why and tells the platform nothing: it used to report
// live and send the stream's distribution with nothing pushed.
TEST_F(LiveCore, WithoutTheEncoderLibraryABroadcastSaysWhyAndSendsNothing) {
  // Restores the normal library on any way out of the test, as the setting outlives the fixture.
  struct Restore {
    ~Restore() { LiveEncoder::UseFileForTest(nullptr); }
  } restore;
  server.setReply(kOrders, FixtureReply("orders_break.json"));
  // Gives the core an interrupted live; ContinueLive below needs one to resume.
  ASSERT_EQ(2, core->QueryLiveState(90, true));
  LiveEncoder::UseFileForTest("NoSuchObEncoder.so");
  const Report why{LIVESTATE_LIVE_FAILED, CVideoLive::kNoEncoderText};
  // The continue goes first, while the state found by the query is still untouched by a new start.
  for (const bool resume : {true, false}) {
    Recorder all;
    core->Attach(&all, nullptr);
    server.clearRequests();
    ASSERT_TRUE(resume ? core->ContinueLive(90) : core->StartLive(90, 2, L""));
    ASSERT_TRUE(all.WaitFor(1)) << resume;
    EXPECT_EQ((std::vector<Report>{why}), all.Reports()) << resume;
    EXPECT_FALSE(core->LiveForTest()) << resume;  // waits for the start task
    EXPECT_EQ(0u, server.requestCount()) << resume;
    // The recorder of this round dies at the end of the loop body, so the core is pointed back at
    // the fixture's one first.
    core->Attach(&rec, nullptr);
  }
}

// The libraries a shared object names as needed (its DT_NEEDED entries).
std::vector<std::string> NeededLibraries(const std::string& path) {
  // Reads the file's section table directly, using the 64-bit ELF layout. A file that is missing,
  // too short or has its section table beyond its end gives an empty list.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return out;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  if (eh->e_shoff + static_cast<size_t>(eh->e_shnum) * sizeof(Elf64_Shdr) > bytes.size())
    return out;
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    // For a dynamic section, sh_link is the index of the string table that its names refer to.
    if (sh[i].sh_type != SHT_DYNAMIC || sh[i].sh_link >= eh->e_shnum) continue;
    const Elf64_Shdr& strtab = sh[sh[i].sh_link];
    const auto* dyn = reinterpret_cast<const Elf64_Dyn*>(bytes.data() + sh[i].sh_offset);
    // The entries end at DT_NULL, which can come before the section's end. The value of a
    // DT_NEEDED entry is an offset into the string table, where the name ends with a zero byte.
    for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Dyn) && dyn[k].d_tag != DT_NULL; ++k)
      if (dyn[k].d_tag == DT_NEEDED)
        out.push_back(bytes.c_str() + strtab.sh_offset + dyn[k].d_un.d_val);
  }
  return out;
}

// A viewer never loads the encoder library (nor OpenCV and the capture and
// encoding stacks behind it); the first device list or broadcast does.
TEST(LiveCorePluginFile, NeedsNeitherTheEncoderNorOpenCv) {
  std::vector<std::string> needed = NeededLibraries(ZAVO_BIN_DIR "/OrboLiveCore.so");
  // An unreadable file gives an empty list, and the loop below would then pass without checking
  // anything.
  ASSERT_FALSE(needed.empty());
  for (const std::string& lib : needed) {
    EXPECT_EQ(std::string::npos, lib.find("ObEncoder")) << lib;
    EXPECT_EQ(std::string::npos, lib.find("opencv")) << lib;
    EXPECT_EQ(std::string::npos, lib.find("capture")) << lib;
  }
}

// Run in a process of its own: other tests load the library for good.
TEST_F(LiveCore, TheEncoderLibraryIsLoadedOnlyForDevicesOrABroadcast) {
  // The variable marks the child. Without it, the test starts its own program again with the
  // variable set, running this one test, and takes over the child's result.
  if (!getenv("LIVECORE_FRESH_PROCESS")) {
    std::string self = "/proc/self/exe";
    // Has to match this test's name exactly; after a rename the child would find nothing to run.
    std::string filter =
        "--gtest_filter=LiveCore.TheEncoderLibraryIsLoadedOnlyForDevicesOrABroadcast";
    char* argv[] = {&self[0], &filter[0], nullptr};
    std::vector<std::string> env{"LIVECORE_FRESH_PROCESS=1"};
    for (char** e = environ; *e; ++e) env.push_back(*e);
    // The pointers are collected once env is complete, because adding strings can move the earlier
    // ones. posix_spawn expects the list to end with a null pointer.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // A child ended by a signal has no exit status, so WIFEXITED is checked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return;
  }
  // Attached (SetUp), then the viewer's calls.
  ASSERT_TRUE(core->GetPlayUrl(55));
  ASSERT_TRUE(rec.WaitFor(1));
  core->QueryLiveState(55, false);
  core->CloseMicroPhone(true);
  EXPECT_FALSE(core->StopLive(false));
  // Attaching, asking for the play address and the state, the microphone call and an idle stop
  // must all leave the library unloaded.
  EXPECT_FALSE(LiveEncoder::Loaded());
  // A device list loads it.
  core->GetCameraCount();
  EXPECT_TRUE(LiveEncoder::Loaded());
}

// ---- logs -------------------------------------------------------------------------

TEST_F(LiveCore, LogsCarryNoSecrets) {
  core->SetSessionId("SECRET-SID");
  server.setReply(
      kPush,
      Body(
          R"({"code":"000000","key":"SECRET-KEY","data":{"addr":"rtmp://127.0.0.1:9/live/SECRET-STREAM"}})"));
  server.setReply(
      kOrders,
      Body(
          R"({"code":"000000","obj":{"order":{"1":{"liveStatus":1,"ckey":"SECRET-CKEY","cId":1}}}})"));
  server.clearRequests();
  ASSERT_TRUE(core->StartLive(1, 2, L"SECRET-PWD"));
  Settle(3);
  ASSERT_TRUE(core->GetPlayUrl(1));
  // The requests were not cleared in between: three from the start plus the orders and play
  // requests make five.
  Settle(5);
  core->StopLive(false);
  const std::string log = g_env->sink.All();
  // These lines must be present, as an empty log would pass the search for the marker as well.
  EXPECT_NE(std::string::npos, log.find("SetRoomType: url=")) << log;
  EXPECT_NE(std::string::npos, log.find("GetPushRtmp: strRes=")) << log;
  EXPECT_NE(std::string::npos, log.find("CloseLive: http")) << log;
  EXPECT_NE(std::string::npos, log.find("DistributeStream: url=")) << log;
  EXPECT_NE(std::string::npos, log.find("[6] [OrboLiveCore]")) << log;
  EXPECT_EQ(std::string::npos, log.find("SECRET")) << log;
}

// ---- over HTTPS ---------------------------------------------------------------

class LiveCoreHttps : public ::testing::Test {
 protected:
  // Creates a test certificate authority, starts the server with TLS and names the authority's
  // file in the environment. The core is a plain member and so is built before this runs; the
  // hosts are therefore set after its construction but before Attach.
  void SetUp() override {
    dir = MakeTempDir("livecore-pki");
    ASSERT_TRUE(zavo_peer::MakeTestPki(dir));
    const PlatformServer::Options o = zavo_peer::TlsOptions(dir);
    server.reset(new PlatformServer(o));
    ASSERT_TRUE(server->start());
    ServeBroadcast(*server);
    setenv("ZAVO_API_HOST", server->baseUrl().c_str(), 1);
    setenv("ZAVO_DISPATCH_HOST", server->baseUrl().c_str(), 1);
    setenv("ZAVO_API_CA_FILE", (dir + "/ca.pem").c_str(), 1);
    core.Attach(&rec, nullptr);
    core.SetSessionId("SID-1");
  }
  void TearDown() override {
    core.Detach();
    // The environment belongs to the whole process, so the variable would otherwise reach the
    // tests that follow.
    unsetenv("ZAVO_API_CA_FILE");
    server.reset();
    RemoveTree(dir);
  }
  std::string dir;
  std::unique_ptr<PlatformServer> server;
  Recorder rec{true};
  CVideoLive core;
};

TEST_F(LiveCoreHttps, TheTestCaIsTrustedForBothHosts) {
  EXPECT_EQ(1, core.QueryLiveState(1, true));
  ASSERT_TRUE(core.StartLive(1, 0, L""));
  // One request from the query and three from the start.
  EXPECT_TRUE(server->waitForRequests(4, 10000));
  core.LiveForTest();
  EXPECT_EQ((std::vector<std::string>{kOrders, kSettype, kPush, kDispart}),
            Paths(server->requests()));
  // Covers the API and the dispatch requests alike, since both hosts are this server.
  for (const auto& r : server->requests()) EXPECT_TRUE(r.tls);
  EXPECT_TRUE(core.LiveForTest());
  EXPECT_TRUE(rec.Reports().empty());
}

TEST_F(LiveCoreHttps, AnUnknownCaFailsWithTheErrorText) {
  // Without the variable, the test authority is unknown and the certificate is turned down. To the
  // user this looks like a failed query, with -1 and the 001 text; the log line checked below
  // records that no reply came.
  unsetenv("ZAVO_API_CA_FILE");
  EXPECT_EQ(-1, core.QueryLiveState(1, true));
  EXPECT_EQ((std::vector<Report>{{4, ErrorText("(错误码001)")}}), rec.Reports());
  const std::string log = g_env->sink.All();
  EXPECT_NE(std::string::npos, log.find("GetOrdersInfo: no reply: ")) << log;
}

}  // namespace
