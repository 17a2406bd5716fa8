// The request manager: duplicates, the limit of ten active requests, the
// pending queue, failures, stop, clear, uploads, TLS and what reaches the log.
#include <stdlib.h>
#include <unistd.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "SDKManager.h"
#include "sdk_fixture.h"
#include "TempFiles.h"
#include "Wait.h"

using namespace orbocast;
using sdktest::LogCapture;
using zavo_peer::Reply;

namespace {

// Drives the request manager through its public interface against a scripted local server and
// checks what a listener receives. A test sets the server's replies first, then starts the
// manager, then calls builder methods, which return 0 when a request is accepted. Before
// asserting, it waits on the server's request count or the listener's releases, since replies
// arrive on another thread. Both counts add up over the whole test, so a later wait names the
// total and not the increase. The TLS tests build their own server and manager, and the settings
// and factory tests need no server.
class ManagerTest : public sdktest::SdkTest {
 protected:
  // The counts and the engine are reached through the concrete class. static_cast checks nothing
  // at run time, so orbo must really point to a CSDKManager.
  CSDKManager& manager() { return *static_cast<CSDKManager*>(orbo.get()); }
  IOrboMethod& method() { return *orbo->getMethod(); }
  // A silenced request still reaches the server and is counted there, but keeps its slot until a
  // time-out, a clear or a stop ends it.
  void silence(const char* path) {
    Reply r;
    r.silent = true;
    server.setReply(path, r);
  }
  // Twelve requests to a server that never answers: ten reach it, two wait.
  void queueTwelveSilentRequests() {
    silence("/c/dosub.action");
    startManager();
    // The index goes into the request as well as the task name, so no two requests are equal and
    // the duplicate check has nothing to refuse.
    for (int i = 0; i < 12; ++i) {
      UserTaskInfo t = sdktest::task(("sub" + std::to_string(i)).c_str());
      ASSERT_EQ(0, method().OnAddFollowMaster("u1", i, &t));
    }
    // Waiting for twelve would run out here, as the last two are not sent while ten are active. A
    // failed ASSERT_ leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end
    // the test too.
    ASSERT_TRUE(server.waitForRequests(10, sdktest::kWatchdogMs));
  }
  // Starts the manager, sends a heartbeat and expects it to end in one
  // transport time-out.
  void expectHeartbeatTimesOut() {
    // Callers set the reply and shorten the time-outs before this point, so that they hold for the
    // request sent here.
    startManager();
    ASSERT_EQ(0, method().OnKeepHeart("u1", nullptr));
    // The release is a request's last event, so the list of errors is complete once it has come.
    ASSERT_TRUE(listener->waitReleases(1, 10000));
    std::vector<sdktest::Delivered> errs = listener->of("errored");
    ASSERT_EQ(1u, errs.size());
    EXPECT_EQ(ORBO_CODE_TRANSPORT, errs[0].code);
    // The code gives the kind of failure and subCode carries libcurl's own result. A silent and a
    // trickling server both end in this pair.
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, errs[0].subCode);
  }
};

TEST_F(ManagerTest, DuplicateFormRequestsAreRefusedExceptTheExemptOnes) {
  for (const char* p : {"/c/masterInfo.action", "/c/sendgift.action", "/c/balance.action",
                        "/c/flyScreen.action", "/lg_login.action"})
    silence(p);
  startManager();
  // The silent server keeps this request active, so the identical call below meets a living twin.
  // The one for u2 differs in its user and passes.
  EXPECT_EQ(0, method().OnGetMyselfInfo("u1", nullptr));
  EXPECT_EQ(ORBO_ERR_TASK_EXISTS, method().OnGetMyselfInfo("u1", nullptr));
  EXPECT_TRUE(LogCapture::instance().contains("Task is exist : ["));
  EXPECT_EQ(0, method().OnGetMyselfInfo("u2", nullptr));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(0, method().OnSendGift("u1", 1, 2, 3, 4, true, nullptr));
    EXPECT_EQ(0, method().OnGetMyBalance("u1", nullptr));
    EXPECT_EQ(0, method().OnSendFlyScreen("u1", 1, 2, "m", 3, "n", nullptr));
    // GET requests are never compared.
    EXPECT_EQ(0, method().OnLoginGetToken("p", "w", nullptr));
  }
  // Two accepted profile requests and two rounds of four make 2 + 2 * 4 = 10, which just fills the
  // active limit. The refused duplicate never reaches the server.
  ASSERT_TRUE(server.waitForRequests(10, sdktest::kWatchdogMs));
  orbo->clearRequests();
  ASSERT_TRUE(listener->waitReleases(10));
  // Released: the same request may be sent again.
  EXPECT_EQ(0, method().OnGetMyselfInfo("u1", nullptr));
}

// The same request asked again from its result's handler (a login retried
// after an HTTP error) is sent: its twin has ended and only awaits release.
// It was refused as a duplicate, and the retried login was never sent.
TEST_F(ManagerTest, RequestAskedAgainFromItsResultIsNotADuplicate) {
  Reply err;
  err.status = 503;
  err.body = "{}";
  server.setReply("/c/masterInfo.action", err);
  struct Retry {
    IOrboMethod* method = nullptr;
    // The handler runs on the manager's side while the test thread reads the results, hence the
    // atomics.
    std::atomic<int> calls{0};
    // A start value that is not 0 keeps a handler that never ran from looking like an accepted
    // retry.
    std::atomic<int> again{-100};
    void onErrored(unsigned, int, int, ParsingObject*, const UserTaskInfo*,
                   const httpengine::RequestDetails*) {
      // Only the first failure asks again. The retry gets a 503 too, and without this check each
      // failure would send another request.
      if (calls++ == 0) again = method->OnGetMyselfInfo("u1", nullptr);
    }
  } retry;
  startManager();
  // Set before subscribing, because the handler dereferences it.
  retry.method = &method();
  orbo->OnDelegateErrored += std::make_pair(&retry, &Retry::onErrored);
  ASSERT_EQ(0, method().OnGetMyselfInfo("u1", nullptr));
  // The result is kept and asserted after the handler is removed: a failing ASSERT_ here would
  // leave the test with the manager still pointing at retry, a local object.
  const bool released = listener->waitReleases(2);
  orbo->OnDelegateErrored -= std::make_pair(&retry, &Retry::onErrored);
  ASSERT_TRUE(released);
  EXPECT_EQ(0, retry.again.load());
  EXPECT_EQ(2u, server.requestCount());
  // Both are forgotten once released: a third is accepted too.
  EXPECT_EQ(0, method().OnGetMyselfInfo("u1", nullptr));
  // The handler is gone by now, so the third request fails without a retry and the total stays at
  // three releases.
  ASSERT_TRUE(listener->waitReleases(3));
}

TEST_F(ManagerTest, TenActiveTheRestPendingAndClearRefillsFreedSlots) {
  ASSERT_NO_FATAL_FAILURE(queueTwelveSilentRequests());
  EXPECT_EQ(10u, manager().activeCount());
  EXPECT_EQ(2u, manager().pendingCount());
  orbo->clearRequests();
  // These ten are the requests that were active. The two that waited are then sent, which brings
  // the server's count to twelve.
  ASSERT_TRUE(listener->waitReleases(10));
  // The freed slots are refilled at once, also while the clear runs.
  ASSERT_TRUE(server.waitForRequests(12, sdktest::kWatchdogMs));
  EXPECT_EQ(0u, manager().pendingCount());
  orbo->clearRequests();
  ASSERT_TRUE(listener->waitReleases(12));
  std::vector<sdktest::Delivered> released = listener->of("release");
  // Task names are gathered in a set, so a request released twice cannot stand in for one that was
  // missed.
  std::set<std::string> names;
  for (const auto& d : released) names.insert(d.task);
  EXPECT_EQ(12u, names.size());
  // A clear ends requests with a release alone, unlike stop, which also reports each one as
  // errored.
  EXPECT_TRUE(listener->of("complated").empty());
  EXPECT_TRUE(listener->of("errored").empty());
}

TEST_F(ManagerTest, ManyRequestsAllCompleteWithNoMoreThanTenActive) {
  Reply slowish;
  // The delay makes requests overlap: sixty of them through ten slots take at least six rounds of
  // 20 ms, so later ones have to pass through the queue.
  slowish.delayMs = 20;
  server.setReply("/c/subInfo.action", slowish);
  startManager();
  const int kRequests = 60;
  for (int i = 0; i < kRequests; ++i)
    ASSERT_EQ(0, method().OnGetFollowMasters("u1", i, 10, nullptr));
  // This samples the limit at one moment, right after queueing. It does not watch it during the
  // run.
  EXPECT_LE(manager().activeCount(), 10u);
  ASSERT_TRUE(listener->waitReleases(kRequests, 60000));
  EXPECT_EQ(static_cast<size_t>(kRequests), listener->of("complated").size());
  EXPECT_EQ(static_cast<size_t>(kRequests), server.requestCount());
  EXPECT_EQ(0u, manager().activeCount());
  EXPECT_EQ(0u, manager().pendingCount());
}

TEST_F(ManagerTest, FailuresAreReportedWithTheirCodes) {
  Reply err;
  err.status = 500;
  err.body = "{\"code\":500,\"msg\":\"boom\"}";
  server.setReply("/c/heart.action", err);
  Reply html;
  html.body = "<html>not json</html>";
  html.contentType = "text/html";
  server.setReply("/c/gift.action", html);
  Reply cut;
  // The text stops before its two closing braces, so the parser has a member to keep and an error
  // to report.
  cut.body = "{\"code\":0,\"data\":{\"a\":1";
  server.setReply("/c/prop.action", cut);
  startManager();
  ASSERT_EQ(0, method().OnKeepHeart("u1", nullptr));
  ASSERT_TRUE(listener->waitReleases(1));
  std::vector<sdktest::Delivered> errs = listener->of("errored");
  ASSERT_EQ(1u, errs.size());
  EXPECT_EQ(ORBO_CODE_HTTP_STATUS, errs[0].code);
  EXPECT_EQ(500, errs[0].subCode);
  EXPECT_EQ(19u, errs[0].option);
  // The body is parsed although the status failed, so a handler can still read the server's own
  // code and message.
  EXPECT_TRUE(errs[0].useable);
  EXPECT_TRUE(errs[0].hasDetails);
  // A reply that is not JSON completes with a view that is not useable.
  ASSERT_EQ(0, method().OnGiftInterface(nullptr));
  ASSERT_TRUE(listener->waitReleases(2));
  // Each request here is waited for before the next is sent, so back() is the reply to the latest
  // one.
  sdktest::Delivered html2 = listener->of("complated").back();
  EXPECT_FALSE(html2.useable);
  EXPECT_FALSE(html2.error.empty());
  EXPECT_EQ("<html>not json</html>", html2.body);
  EXPECT_NE(std::string::npos, html2.header.find("Content-Type: text/html"));
  ASSERT_EQ(0, method().OnPropInterface("u1", nullptr));
  ASSERT_TRUE(listener->waitReleases(3));
  sdktest::Delivered partial = listener->of("complated").back();
  // The two answers are independent: what was read before the cut can be used, while the error
  // text tells that the reply is incomplete.
  EXPECT_TRUE(partial.useable);
  EXPECT_FALSE(partial.error.empty());
}

TEST_F(ManagerTest, SilentServerDoesNotHoldASlot) {
  silence("/c/heart.action");
  orbocast::OrboSettings::setTimeouts(1000, 1);
  ASSERT_NO_FATAL_FAILURE(expectHeartbeatTimesOut());
  EXPECT_EQ(0u, manager().activeCount());
}

// A server sending one byte at a time never stalls the transfer; the
// request's overall time limit frees the slot.
TEST_F(ManagerTest, TricklingServerDoesNotHoldASlot) {
  // Pins the default before the test shortens it.
  EXPECT_EQ(60000, orbocast::OrboSettings::getRequestTimeLimitMs());
  Reply trickle;
  // The body is 17 + 300 + 2 = 319 bytes. At 50 ms a byte it takes about 16 s, far beyond the 800
  // ms limit set below and the 10 s the helper waits, so an ending in time can only come from the
  // limit.
  trickle.body = "{\"code\":0,\"msg\":\"" + std::string(300, 'x') + "\"}";
  trickle.trickleMs = 50;
  server.setReply("/c/heart.action", trickle);
  orbocast::OrboSettings::setTimeouts(1000, 1);
  orbocast::OrboSettings::setRequestTimeLimit(800);
  ASSERT_NO_FATAL_FAILURE(expectHeartbeatTimesOut());
  EXPECT_TRUE(listener->of("complated").empty());
  EXPECT_EQ(0u, manager().activeCount());
}

TEST_F(ManagerTest, StopEndsEveryQueuedRequestWithFailureAndReleaseOnce) {
  ASSERT_NO_FATAL_FAILURE(queueTwelveSilentRequests());
  EXPECT_EQ(0, orbo->stop());
  // There is no wait here: stop has to deliver the endings of the ten active and the two pending
  // requests before it returns.
  EXPECT_EQ(12u, listener->releases());
  std::vector<sdktest::Delivered> errs = listener->of("errored");
  ASSERT_EQ(12u, errs.size());
  // Requests ended by stop carry their own code, apart from transport and HTTP status failures.
  for (const auto& e : errs) EXPECT_EQ(ORBO_CODE_OTHER, e.code);
  EXPECT_EQ(0, orbo->stop());
  EXPECT_EQ(12u, listener->releases());
  // Without an engine a builder learns at once that nothing was sent.
  EXPECT_EQ(ORBO_FAILED, method().OnKeepHeart("u1", nullptr));
  EXPECT_EQ(12u, listener->releases());
  // A new start serves again.
  ASSERT_EQ(0, orbo->start());
  ASSERT_EQ(0, method().OnKeepHeart("u1", nullptr));
  // Twelve releases from the stop and one from the new request. Its path was not silenced, so it
  // can end normally.
  ASSERT_TRUE(listener->waitReleases(13));
}

// Holds the driver thread between a request's completion and its release
// (the engine's brief completion event fires right there), runs stop on
// another thread meanwhile, and lets the driver go on only once stop has
// taken the manager's handlers off the engine.
class StopBetweenCompletionAndRelease {
 public:
  // Both objects are kept by reference and must outlive the hook, whose destructor still uses the
  // engine.
  StopBetweenCompletionAndRelease(IOrbocast& orbo, httpengine::IHttpEngine& engine)
      : m_orbo(orbo), m_engine(engine) {
    m_engine.OnRequestComplatedBrief +=
        std::make_pair(this, &StopBetweenCompletionAndRelease::onBrief);
  }
  ~StopBetweenCompletionAndRelease() {
    // Joined first, since destroying a joinable std::thread ends the process. This covers a test
    // that leaves before waitStopped has joined.
    if (m_stopper.joinable()) m_stopper.join();
    m_engine.OnRequestComplatedBrief -=
        std::make_pair(this, &StopBetweenCompletionAndRelease::onBrief);
  }
  // Waits for stop to have returned; false when the hook never fired.
  bool waitStopped(int ms) {
    std::unique_lock<std::mutex> lk(m_lock);
    // The predicate also covers an event that fired before the wait began, whose notification
    // would otherwise be missed.
    if (!m_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return m_fired; })) return false;
    // Given up before the join, because onBrief takes the same lock and would otherwise be blocked
    // for as long as stop runs.
    lk.unlock();
    m_stopper.join();
    return true;
  }
  bool releaseHandlerWasGone() const { return m_releaseGone.load(); }

 private:
  void onBrief(unsigned, int, int, void*) {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      // Later events pass straight through. Assigning a second thread over a joinable m_stopper
      // would end the process.
      if (m_fired) return;
      // stop needs a thread of its own, as this handler is occupying the driver. The thread is
      // stored before m_fired is set, under one lock, so whoever sees m_fired finds a thread to
      // join.
      m_stopper = std::thread([this] { m_orbo.stop(); });
      m_fired = true;
    }
    m_cv.notify_all();
    // Only the manager listens to the engine's release event.
    m_releaseGone = zavo_test::WaitUntil([this] { return m_engine.OnRequestWillRelease.IsEmpty(); },
                                         sdktest::kWatchdogMs);
  }

  IOrbocast& m_orbo;
  httpengine::IHttpEngine& m_engine;
  std::mutex m_lock;
  std::condition_variable m_cv;
  // Guarded by m_lock, as is the assignment of m_stopper. m_releaseGone is atomic instead, being
  // written on the driver thread and read by the test without the lock.
  bool m_fired = false;
  std::thread m_stopper;
  std::atomic<bool> m_releaseGone{false};
};

TEST_F(ManagerTest, StopBetweenCompletionAndReleaseEndsTheRequestOnce) {
  // A 200 reply that is not JSON, as the request core turns into its own failure.
  Reply html;
  html.body = "<html>not json</html>";
  html.contentType = "text/html";
  server.setReply("/c/gift.action", html);
  startManager();
  // This extra reference keeps the engine alive through the stop, so the hook can still
  // unsubscribe from it. It is dropped only after the hook's scope has closed.
  boost::shared_ptr<httpengine::IHttpEngine> engine = manager().currentEngine();
  ASSERT_TRUE(engine);
  {
    StopBetweenCompletionAndRelease hook(*orbo, *engine);
    UserTaskInfo t = sdktest::task("gift");
    ASSERT_EQ(0, method().OnGiftInterface(&t));
    ASSERT_TRUE(hook.waitStopped(sdktest::kWatchdogMs));
    ASSERT_TRUE(hook.releaseHandlerWasGone());
  }
  engine.reset();
  // One final event and one release: the completed request is released by
  // stop without a second, failed, ending.
  EXPECT_EQ(1u, listener->of("complated").size());
  EXPECT_EQ(0u, listener->of("errored").size());
  EXPECT_EQ(1u, listener->releases());
  EXPECT_EQ(0u, manager().activeCount());
  // A further stop finds nothing left to end, and the release count stays at one.
  EXPECT_EQ(0, orbo->stop());
  EXPECT_EQ(1u, listener->releases());
}

TEST_F(ManagerTest, AvatarUploadStreamsTheFile) {
  std::string file;
  int fd = zavo_test::MakeTempFile("zavo-avatar", &file);
  ASSERT_GE(fd, 0);
  const char* path = file.c_str();
  std::string data(40000, '\0');
  // As 7 and 256 share no factor, the pattern runs through all 256 byte values, zero and line ends
  // included. For example, byte 37 is 259 mod 256 = 3. Handling the file as text would show in the
  // comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_EQ(static_cast<ssize_t>(data.size()), write(fd, data.data(), data.size()));
  close(fd);
  startManager();
  ASSERT_EQ(0, method().OnLoginVerifyToken("PPINF", "v", nullptr));
  // Waiting here puts the login ahead of the upload, so the last recorded request below is the
  // upload.
  ASSERT_TRUE(listener->waitReleases(1));
  ASSERT_EQ(0, method().OnUploadAvatarFile(path, nullptr));
  ASSERT_TRUE(listener->waitReleases(2));
  // The file stays on disk until the upload's release, after which the request no longer needs it.
  unlink(path);
  zavo_peer::RecordedRequest rec = server.requests().back();
  EXPECT_EQ("/image_upload.action", rec.path);
  ASSERT_EQ(1u, rec.parts.size());
  EXPECT_EQ("file", rec.parts[0].name);
  EXPECT_EQ(file.substr(file.rfind('/') + 1),
            rec.parts[0].fileName);  // the name without its folder
  EXPECT_EQ("image/jpeg", rec.parts[0].contentType);
  EXPECT_EQ(data, rec.parts[0].data);
  EXPECT_EQ(11u, listener->of("complated").back().option);
}

TEST_F(ManagerTest, SecretsNeverReachTheLog) {
  Reply tokenReply;
  // The same reply serves three paths, so the values it returns are tested along with those passed
  // in as arguments.
  tokenReply.body = "{\"code\":0,\"data\":{\"token\":\"TOKENVALUE42\",\"sid\":\"SIDVALUE42\"}}";
  server.setReply("/client/login.action", tokenReply);
  server.setReply("/c/masterInfo.action", tokenReply);
  server.setReply("/lg_login.action", tokenReply);
  startManager();
  ASSERT_EQ(0, method().OnLoginVerifyToken("PPINFSECRET42", "v", nullptr));
  ASSERT_EQ(0, method().OnGetMyselfInfo("USIDSECRET42", nullptr));
  ASSERT_EQ(0, method().OnLoginGetToken("someone", "PASSWORDSECRET42", nullptr));
  ASSERT_EQ(0, method().OnPingSession("PINGSID42", nullptr));
  ASSERT_TRUE(listener->waitReleases(4));
  // Without this check an empty log would pass the search for secrets below.
  ASSERT_FALSE(LogCapture::instance().lines().empty());
  for (const char* secret : {"TOKENVALUE42", "SIDVALUE42", "PPINFSECRET42", "USIDSECRET42",
                             "PASSWORDSECRET42", "PINGSID42"})
    EXPECT_FALSE(LogCapture::instance().contains(secret)) << secret;
  // Addresses are logged without their query.
  EXPECT_TRUE(LogCapture::instance().contains("/lg_login.action] ID : "));
}

TEST_F(ManagerTest, LongReplyIsLoggedCutWithItsLengthAndNoHeadOfASecret) {
  // The cut falls inside the token's value; the reply goes on far beyond it.
  const std::string head = "{\"code\":0,\"pad\":\"";
  const std::string tokenAt = "\",\"token\":\"";
  Reply longReply;
  // The padding makes everything before the token's value kReplyLogBytes - 3 bytes long, so
  // exactly three bytes of it, QQQ, fall inside the part that is kept.
  longReply.body = head +
                   std::string(orbocast::kReplyLogBytes - head.size() - tokenAt.size() - 3, 'p') +
                   tokenAt + "QQQQVALUE77\",\"more\":\"" + std::string(200000, 'm') + "\"}";
  server.setReply("/c/masterInfo.action", longReply);
  startManager();
  // Lines from the start-up are dropped, so the matches below come from this request.
  LogCapture::instance().clear();
  ASSERT_EQ(0, method().OnGetMyselfInfo("USIDSECRET77", nullptr));
  ASSERT_TRUE(listener->waitReleases(1));
  // The length logged is that of the whole reply, not of the part that was kept.
  EXPECT_TRUE(LogCapture::instance().contains("Source :(" + std::to_string(longReply.body.size()) +
                                              " bytes in all) {\"code\":0"));
  // The mask has to work without the value's closing quote, which lies beyond the cut.
  EXPECT_TRUE(LogCapture::instance().contains("\"token\":\"***"));
  EXPECT_FALSE(LogCapture::instance().contains("QQQ"));
  EXPECT_FALSE(LogCapture::instance().contains("mmmm"));
}

class ManagerTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = zavo_test::MakeTempDir("zavo-sdk-pki");
    ASSERT_FALSE(dir.empty());
    // The certificates must exist before the server's TLS options are built from this folder.
    ASSERT_TRUE(zavo_peer::MakeTestPki(dir));
    const zavo_peer::PlatformServer::Options o = zavo_peer::TlsOptions(dir);
    server.reset(new zavo_peer::PlatformServer(o));
    ASSERT_TRUE(server->start());
    OrboSettings::setApiBase(server->baseUrl().c_str());
  }
  void TearDown() override {
    server->stop();
    // These settings are static and outlive the fixture, so they are put back for the tests that
    // follow.
    OrboSettings::setApiBase(nullptr);
    OrboSettings::setCaFile(nullptr);
    zavo_test::RemoveTree(dir);
  }
  std::string dir;
  std::unique_ptr<zavo_peer::PlatformServer> server;
};

TEST_F(ManagerTlsTest, VerifiesThePeerWithTheConfiguredCa) {
  for (bool withCa : {false, true}) {
    SCOPED_TRACE(withCa ? "with CA" : "without CA");
    // The path is a temporary whose characters are valid only until this call ends.
    OrboSettings::setCaFile(withCa ? (dir + "/ca.pem").c_str() : nullptr);
    // The setting comes before the manager is made and started, and each pass lets go of its
    // manager, so both passes begin afresh.
    boost::shared_ptr<IOrbocast> orbo = OrboFactory::getOrbocast();
    sdktest::Listener listener(*orbo);
    ASSERT_EQ(0, orbo->start());
    ASSERT_EQ(0, orbo->getMethod()->OnKeepHeart("u1", nullptr));
    ASSERT_TRUE(listener.waitReleases(1));
    if (withCa) {
      EXPECT_EQ(1u, listener.of("complated").size());
    } else {
      ASSERT_EQ(1u, listener.of("errored").size());
      EXPECT_EQ(ORBO_CODE_TRANSPORT, listener.of("errored")[0].code);
      EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, listener.of("errored")[0].subCode);
    }
    // Stopped before the listener detaches, so the listener is still there for whatever events
    // stop delivers.
    orbo->stop();
    listener.detach();
  }
  // Two heartbeats were asked for but one arrived: without the CA the connection fails during the
  // handshake, before the request is sent.
  EXPECT_EQ(1u, server->requestCount());
}

TEST(SettingsTest, ApiBaseComesFromSetterThenEnvironmentThenDefault) {
  // Both other sources are emptied first, so the next check sees the default. It compares only the
  // scheme's eight characters and leaves the host open.
  OrboSettings::setApiBase(nullptr);
  unsetenv("ZAVO_API_HOST");
  EXPECT_EQ(0u, OrboSettings::getApiBase().compare(0, 8, "https://"));
  setenv("ZAVO_API_HOST", "api.example.test", 1);
  EXPECT_EQ("https://api.example.test", OrboSettings::getApiBase());
  setenv("ZAVO_API_HOST", "http://127.0.0.1:9/", 1);
  EXPECT_EQ("http://127.0.0.1:9", OrboSettings::getApiBase());
  // The environment variable is still set to port 9 here, so reading port 8 back shows that the
  // setter wins.
  OrboSettings::setApiBase("http://127.0.0.1:8/");
  EXPECT_EQ("http://127.0.0.1:8", OrboSettings::getApiBase());
  OrboSettings::setApiBase(nullptr);
  unsetenv("ZAVO_API_HOST");
}

TEST(FactoryTest, OneInstanceWhileHeldAndANewOneAfterwards) {
  boost::shared_ptr<IOrbocast> a = OrboFactory::getOrbocast();
  boost::shared_ptr<IOrbocast> b = OrboFactory::getOrbocast();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(nullptr, a->getMethod());
  EXPECT_EQ(0, a->stop());  // never started: nothing to do
  // A weak pointer watches the instance without holding it. It expires once a and b are gone,
  // which shows that the factory keeps no owning reference of its own.
  boost::weak_ptr<IOrbocast> weak = a;
  a.reset();
  b.reset();
  EXPECT_TRUE(weak.expired());
  boost::shared_ptr<IOrbocast> c = OrboFactory::getOrbocast();
  EXPECT_TRUE(c);
  EXPECT_FALSE(c->reserved1(0, 0));
}

}  // namespace
