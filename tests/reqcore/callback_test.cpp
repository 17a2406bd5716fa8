// The server callback: which replies reach which parser, the network
// plug-in's my-information reply, failures, wrapper release, statistics and
// what reaches the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "IOrbocast.h"
#include "OrboCallBack.h"
#include "OrboReqRecords.h"
#include "ReqTestUtil.h"
#include "util/Log.h"
#include "win32/clock.h"

using namespace reqtest;
using orbocast::ParsingObject;
using orbocast::UserTaskInfo;

namespace {

// Log sink that keeps each line the logger hands over, so tests can search what the callback
// wrote. A mutex guards the list, because lines may be added while a test reads.
class CapturedLog : public Util::Log::ExternalLogger {
 public:
  void onLogLine(int, const std::string& line) override {
    std::lock_guard<std::mutex> lk(m_lock);
    m_lines.push_back(line);
  }
  // Returns a copy made under the lock, so callers can loop over it while further lines arrive.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_lines;
  }
  // Plain substring search over the copy from Lines(). It must not take m_lock itself: Lines()
  // locks it, and std::mutex is not recursive.
  bool Contains(const std::string& text) {
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// Wires a callback to a manual clock, a captured log and a recording observer. Tests call the
// delegate methods directly, as the network layer would, then look at the posts, the release
// counts and the log lines.
class CallbackTest : public ::testing::Test {
 protected:
  // The clock and the log must be in place before the callback is built: its running time counts
  // from construction, here 5000 ms, which the duration checks rely on. Debug level lets the log
  // tests see debug lines too.
  void SetUp() override {
    win32::SetClock(&m_clock);
    Util::Log::initialize(0, Util::Log::LOG_DEBUG, "reqcore_test", L"", &m_log);
    m_callback.reset(new OrboCallBack(&m_observer, boost::shared_ptr<orbocast::IOrbocast>()));
  }
  // The order matters. Destroying the callback still writes its statistics to the log, so the
  // logger is shut down later. Posts a test left behind are then released through their own
  // paramFn. The clock pointer is cleared last because m_clock dies with the fixture.
  void TearDown() override {
    m_callback.reset();
    m_observer.ReleaseAll();
    Util::Log::shutdown();
    win32::SetClock(nullptr);
  }

  // A task record of the request core with a wrapper holding a counted context.
  UserTaskInfo OurTask(unsigned taskId, uintptr_t key) {
    UserTaskInfo task;
    orbocast::SetTaskName(task, "request_task");
    // The task holds the wrapper as a raw pointer, so a test has to pass the task to
    // onDelegateWillRelease to get it deleted.
    OrboReqTaskWrap* wrap = new OrboReqTaskWrap(taskId);
    // malloc leaves the memory uninitialised; the assignment below fills the whole struct before
    // anyone reads it.
    wrap->context = static_cast<ReqTaskContext*>(std::malloc(sizeof(ReqTaskContext)));
    *wrap->context = MakeContext("ours", key);
    task.taskWrap = wrap;
    return task;
  }
  // A task with a name but no wrapper, standing for requests the network plug-in started itself.
  // With no wrapper there is no caller context to hand on.
  UserTaskInfo NamedTask(const char* name) {
    UserTaskInfo task;
    orbocast::SetTaskName(task, name);
    return task;
  }

  // Members are destroyed in reverse order, so the callback, declared last, goes before the
  // observer, log and clock it uses.
  win32::ManualClock m_clock{5000};
  CapturedLog m_log;
  RecordingObserver m_observer;
  std::unique_ptr<OrboCallBack> m_callback;
};

const char kMyInfo3Medals[] =
    "{\"code\":0,\"obj\":{\"jinbi\":12,\"medalList\":[{\"medalId\":1},{\"medalId\":2},{\"medalId\":"
    "3}]}}";

// One reply yields two messages: 401 with the single info record, then 403 with the medal array.
// The callback makes a separate context for each, tagged with the task name in lower case, so each
// message can release its own.
TEST_F(CallbackTest, NetworkMyInfoPosts401Then403WithOwnContexts) {
  ParsingObject body(kMyInfo3Medals);
  UserTaskInfo task = NamedTask("GET_MYSELFINFO");  // matched without regard to case
  m_callback->onDelegateComplated(orbocast::ORBOOPT_GET_MYSELF_INFO, "", &body, &task, nullptr);
  ASSERT_EQ(2u, m_observer.posts.size());
  // These references point into the posts vector and are invalid once ReleaseAll clears it.
  const Posted& info = m_observer.posts[0];
  EXPECT_EQ(401u, info.taskId);
  EXPECT_EQ(1u, info.count);
  ASSERT_NE(nullptr, info.context);
  EXPECT_STREQ("get_myselfinfo", info.context->tag);
  EXPECT_EQ(12, static_cast<const RespMyInfo*>(info.payload)->jinbi);
  const Posted& medals = m_observer.posts[1];
  EXPECT_EQ(403u, medals.taskId);
  // For 403 the count is the number of records in the payload array, so three medals make index 2
  // the last valid one.
  EXPECT_EQ(3u, medals.count);
  EXPECT_STREQ("get_myselfinfo_medal", medals.context->tag);
  EXPECT_EQ(3, static_cast<const RespMedalInfo*>(medals.payload)[2].medalId);

  m_observer.ReleaseAll();
  // An empty medal list posts no 403 at all, so only the 401 remains.
  ParsingObject noMedals("{\"code\":0,\"obj\":{\"medalList\":[]}}");
  m_callback->onDelegateComplated(3, "", &noMedals, &task, nullptr);
  EXPECT_EQ(1u, m_observer.posts.size());

  m_observer.ReleaseAll();
  ParsingObject failed("{\"code\":7}");
  m_callback->onDelegateComplated(3, "", &failed, &task, nullptr);
  EXPECT_TRUE(m_observer.posts.empty());
  EXPECT_TRUE(m_log.Contains(" | get my info error:"));
}

// Replies that are not a JSON object with the number 0 as "code" used to read
// as code 0 and post a successful 401 with an all-zero record.
TEST_F(CallbackTest, NetworkMyInfoThatIsNoGoodReplyPostsNothing) {
  const char* replies[] = {
      "<html><body>502 Bad Gateway</body></html>",
      "",
      "{\"obj\":{\"jinbi\":12}}",
      "{\"code\":\"0\",\"obj\":{\"jinbi\":12}}",
      "{\"code\":\"000000\",\"obj\":{}}",
      "{\"code\":false,\"obj\":{}}",
      "[0]",
  };
  UserTaskInfo task = NamedTask("get_myselfinfo");
  for (const char* text : replies) {
    SCOPED_TRACE(text);
    ParsingObject body(text);
    m_callback->onDelegateComplated(orbocast::ORBOOPT_GET_MYSELF_INFO, "", &body, &task, nullptr);
    EXPECT_TRUE(m_observer.posts.empty());
  }
  // The same task with a good reply does post, which shows that the bodies above, not the setup,
  // kept the list empty. Without a medalList there is only the 401.
  ParsingObject good("{\"code\":0,\"obj\":{\"jinbi\":12}}");
  m_callback->onDelegateComplated(orbocast::ORBOOPT_GET_MYSELF_INFO, "", &good, &task, nullptr);
  EXPECT_EQ(1u, m_observer.posts.size());
}

// With a wrapper the parser is chosen by its task id, 401 here, and the caller's context travels
// with the first post only. The second gets null, since a context shared by both messages would be
// released twice. Counting after both the wrapper release and the queue release catches a leak (0)
// as well as a double release (2).
TEST_F(CallbackTest, OurRequestsGoToTheParserOfTheirTask) {
  const uintptr_t key = NextKey();
  UserTaskInfo task = OurTask(401, key);
  ParsingObject body(kMyInfo3Medals);
  m_callback->onDelegateComplated(3, "", &body, &task, nullptr);
  ASSERT_EQ(2u, m_observer.posts.size());
  ASSERT_NE(nullptr, m_observer.posts[0].context);
  EXPECT_STREQ("ours", m_observer.posts[0].context->tag);
  EXPECT_EQ(nullptr, m_observer.posts[1].context);
  m_callback->onDelegateWillRelease(3, &task);
  m_observer.ReleaseAll();
  EXPECT_EQ(1, ReleaseCounter::Get().Count(key));
}

TEST_F(CallbackTest, RepliesWithoutParserOrOwnerPostNothing) {
  const uintptr_t key = NextKey();
  UserTaskInfo report = OurTask(412, key);
  ParsingObject body("{\"code\":0}");
  m_callback->onDelegateComplated(orbocast::ORBOOPT_ACTION_REPORT, "", &body, &report, nullptr);
  EXPECT_TRUE(m_log.Contains(" cmd: 412 not found parsing function!"));

  UserTaskInfo login = NamedTask("login");
  for (unsigned option : {1u, 2u, 5u})
    m_callback->onDelegateComplated(option, "", &body, &login, nullptr);
  m_callback->onDelegateComplated(13, "", &body, &login, nullptr);  // no wrapper
  m_callback->onDelegateComplated(13, "", nullptr, &report, nullptr);
  m_callback->onDelegateComplated(13, "", &body, nullptr, nullptr);
  EXPECT_TRUE(m_observer.posts.empty());
  // None of the dropped replies consumed the context, so the wrapper still owns it.
  EXPECT_EQ(0, ReleaseCounter::Get().Count(key));
  m_callback->onDelegateWillRelease(9, &report);  // deletes the wrapper, releases its context
  EXPECT_EQ(1, ReleaseCounter::Get().Count(key));
}

// Each failure gives one 903 message whose payload and count slots carry two numbers instead of a
// pointer and a length. Task 425 with an empty body passes on the transport codes, so 1 and 7
// arrive as p2 and p3, and -1 arrives converted to uintptr_t. The other rows expect 0 and 0.
TEST_F(CallbackTest, FailuresEndInOne903WithTheCallersContext) {
  struct Case {
    unsigned task;
    const char* body;
    int code, sub;
    uintptr_t p2, p3;
  } cases[] = {
      {425, "", 1, 7, 1, 7},                 // room init keeps the transport codes
      {425, "{\"code\":-4}", 2, 503, 0, 0},  // usable body: resultAsErrorInfo
      {433, "", 1, 28, 0, 0},
      {433, "<html>502</html>", 2, 502, 0, 0},
      {425, "", -1, 0, static_cast<uintptr_t>(-1), 0},
  };
  for (const Case& c : cases) {
    // The release counter is shared by the whole process, so each case needs a fresh key to start
    // from zero.
    const uintptr_t key = NextKey();
    UserTaskInfo task = OurTask(c.task, key);
    ParsingObject body(c.body);
    m_callback->onDelegateErrored(21, c.code, c.sub, &body, &task, nullptr);
    ASSERT_EQ(1u, m_observer.posts.size()) << c.task << c.body;
    const Posted& p = m_observer.posts[0];
    EXPECT_EQ(903u, p.msgId);
    EXPECT_EQ(c.task, p.taskId);
    EXPECT_EQ(c.p2, reinterpret_cast<uintptr_t>(p.payload));
    EXPECT_EQ(c.p3, p.count);
    ASSERT_NE(nullptr, p.context);
    EXPECT_EQ(key, p.context->param1);
    m_callback->onDelegateWillRelease(21, &task);
    EXPECT_EQ(0, ReleaseCounter::Get().Count(key));  // the message owns it now
    m_observer.ReleaseAll();
    EXPECT_EQ(1, ReleaseCounter::Get().Count(key));
  }
  // The network plug-in's failures (no wrapper) are only logged.
  UserTaskInfo login = NamedTask("login");
  ParsingObject body("");
  m_callback->onDelegateErrored(1, 1, 6, &body, &login, nullptr);
  m_callback->onDelegateErrored(1, 1, 6, nullptr, &login, nullptr);
  EXPECT_TRUE(m_observer.posts.empty());
}

// The two calls with the fast details add 60 ms each, 1060 - 1000, and the backwards one adds
// nothing, giving 120 ms over 3 successes, hence T:40. The rate is count * 60 / seconds: 4 * 60 /
// 1 = 240, and 4 * 60 / 120 = 2. Requests without a wrapper are counted too.
TEST_F(CallbackTest, StatisticsPerOption) {
  httpengine::RequestDetails fast;
  fast.startTimeMs = 1000;
  fast.firstDataTimeMs = 1060;
  httpengine::RequestDetails backwards;
  backwards.startTimeMs = 2000;
  backwards.firstDataTimeMs = 1990;
  UserTaskInfo login = NamedTask("login");
  ParsingObject body("{}");
  m_callback->onDelegateComplated(13, "", &body, &login, &fast);
  m_callback->onDelegateComplated(13, "", &body, &login, &backwards);  // adds no time
  m_callback->onDelegateErrored(13, 0, 0, &body, &login, &fast);       // code 0 counts as success
  m_callback->onDelegateErrored(20, 2, 500, &body, &login, nullptr);
  const auto& stats = m_callback->statistics();
  EXPECT_EQ(3, stats.at(13).succeeded);
  EXPECT_EQ(0, stats.at(13).failed);
  EXPECT_EQ(120, stats.at(13).firstDataMs);
  EXPECT_EQ(1, stats.at(20).failed);
  // A life shorter than a second counts as one second.
  EXPECT_EQ("M:13 F:0 S:3 T:40\nM:20 F:1 S:0 T:0\nCount:4 Duration:1 240 per minute",
            m_callback->statisticText(5300));
  EXPECT_EQ("M:13 F:0 S:3 T:40\nM:20 F:1 S:0 T:0\nCount:4 Duration:120 2 per minute",
            m_callback->statisticText(5000 + 120000));
  m_clock.Advance(2000);
  m_callback.reset();  // destruction logs the statistics once
  int lines = 0;
  for (const std::string& line : m_log.Lines())
    if (line.find("Statistic:") != std::string::npos) ++lines;
  EXPECT_EQ(1, lines);
}

// Sends planted marker values through the success, failure and parser paths, then searches every
// captured line for them. The code of -2 makes the replies count as errors, which are the ones
// that get logged.
TEST_F(CallbackTest, SecretsInRepliesNeverReachTheLog) {
  const char* kToken = "PLANTEDTOKEN4711";
  const char* kSid = "PLANTEDSID0815";
  const std::string secretBody = std::string("{\"code\":-2,\"msg\":\"x\",\"obj\":{\"token\":\"") +
                                 kToken + "\",\"usid\":\"" + kSid + "\",\"ppinf\":\"" + kToken +
                                 "\",\"liveInfo\":{\"token\":\"" + kToken + "\"}}}";
  ParsingObject body(secretBody.c_str());
  UserTaskInfo login = NamedTask("login");
  UserTaskInfo myInfo = NamedTask("get_myselfinfo");
  for (unsigned option : {1u, 2u, 21u, 13u, 3u}) {
    m_callback->onDelegateComplated(option, "", &body, &login, nullptr);
    m_callback->onDelegateErrored(option, 2, 500, &body, &login, nullptr);
  }
  m_callback->onDelegateComplated(3, "", &body, &myInfo, nullptr);  // "get my info error"
  for (unsigned task : {425u, 433u, 420u}) {
    UserTaskInfo ours = OurTask(task, NextKey());
    m_callback->onDelegateComplated(21, "", &body, &ours, nullptr);  // parser failure path
    m_callback->onDelegateErrored(21, 2, 500, &body, &ours, nullptr);
    m_callback->onDelegateWillRelease(21, &ours);
  }
  // Not JSON, so the markers sit in plain text rather than in named fields.
  ParsingObject broken((std::string("<html>usid=") + kSid + "&token=" + kToken).c_str());
  UserTaskInfo ours = OurTask(433, NextKey());
  m_callback->onDelegateComplated(27, "", &broken, &ours, nullptr);
  m_callback->onDelegateWillRelease(27, &ours);
  // With no lines captured the loop below would pass without checking anything.
  ASSERT_FALSE(m_log.Lines().empty());
  for (const std::string& line : m_log.Lines()) {
    EXPECT_EQ(std::string::npos, line.find(kToken)) << line;
    EXPECT_EQ(std::string::npos, line.find(kSid)) << line;
  }
}

}  // namespace
