// Token login through the network object and the real server API client
// against the loopback platform server: success, every failure kind with its
// word, retries, time-outs, logout, loss and automatic re-login. The machine's
// time-outs run on the manual clock; every wait is bounded.
#include <gtest/gtest.h>

#include "IOrbocast.h"
#include "NetTestUtil.h"
#include "OrboNetwork.h"
#include "PlatformServer.h"

namespace {

using IAPP_interface::LoginFailureCode;
using IAPP_interface::LoginFailureKind;
using IAPP_interface::LoginFailureWordFromPtr;

const char kToken[] = "TOKEN-SECRET-7f3a";
const char kUsid[] = "USID-SECRET-99";
const char kLoginPath[] = "/client/login.action";
const char kMyInfoPath[] = "/c/masterInfo.action";

struct Notices {
  int starts = 0, succeeded = 0, failed = 0, logouts = 0, broken = 0, recovered = 0;
  unsigned kind = 0, code = 0;
  std::string text;
  std::string sidAtLogout = "unset";
  COrboNetwork* net = nullptr;

  int onStart(void*) {
    ++starts;
    return 0;
  }
  int onSucceed(void*) {
    ++succeeded;
    return 0;
  }
  int onFailed(void* word, std::string t) {
    ++failed;
    kind = LoginFailureKind(LoginFailureWordFromPtr(word));
    code = LoginFailureCode(LoginFailureWordFromPtr(word));
    text = t;
    return 0;
  }
  int onLogout(void*) {
    ++logouts;
    sidAtLogout = net->GetSid();
    return 0;
  }
  int onBroken(void*) {
    ++broken;
    return 0;
  }
  int onRecover(void*) {
    ++recovered;
    return 0;
  }
};

zavo_peer::Reply Json(const std::string& body, int status = 200) {
  zavo_peer::Reply r;
  r.status = status;
  r.body = body;
  return r;
}

// 1,001 bytes of '[': deeper than the JSON library allows.
const std::string kDeepString(1001, '[');
const char* const kDeepReply = kDeepString.c_str();

// A 5 MB object that says nothing of the login.
const std::string kHugeString = "{\"pad\":\"" + std::string(5u << 20, 'x') + "\"}";
const char* const kHugeReply = kHugeString.c_str();

std::string GoodLogin() { return std::string("{\"code\":0,\"obj\":{\"usid\":\"") + kUsid + "\"}}"; }

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    orbocast::OrboSettings::setApiBase(server.baseUrl().c_str());
    orbocast::OrboSettings::setTimeouts(2000, 2);
    const NetworkEnvironment env = fakes.env();
    NetworkEnvironment::setOverride(&env);
    net.reset(new COrboNetwork(nullptr, orbocast::OrboFactory::getOrbocast()));
    notices.net = net.get();
    net->OnNotifyNetworkLoginStart += std::make_pair(&notices, &Notices::onStart);
    net->OnNotifyNetworkLoginSucceed += std::make_pair(&notices, &Notices::onSucceed);
    net->OnNotifyNetworkLoginFailed += std::make_pair(&notices, &Notices::onFailed);
    net->OnNotifyNetworkLogout += std::make_pair(&notices, &Notices::onLogout);
    net->OnNotifyNetworkBroken += std::make_pair(&notices, &Notices::onBroken);
    net->OnNotifyNetworkRecover += std::make_pair(&notices, &Notices::onRecover);
    ASSERT_EQ(0, net->Startup());
  }
  void TearDown() override {
    if (net) net->Shutdown();
    net.reset();
    NetworkEnvironment::setOverride(nullptr);
    orbocast::OrboSettings::setApiBase(nullptr);
    orbocast::OrboSettings::setTimeouts(0, 0);
    server.stop();
  }
  // Idle passes until cond holds (bounded).
  template <class F>
  bool runUntil(F cond, int timeoutMs = 10000) {
    return nettest::WaitFor(
        [&] {
          net->CallUpdate();
          return cond();
        },
        timeoutMs);
  }
  size_t requestsTo(const std::string& path) {
    size_t n = 0;
    for (const zavo_peer::RecordedRequest& r : server.requests()) n += r.path == path;
    return n;
  }
  const std::string& state() { return net->controller()->machine()->getCurrentState()->getName(); }
  bool loginOk() {
    server.setReply(kLoginPath, Json(GoodLogin()));
    server.setReply(kMyInfoPath, Json("{\"code\":0,\"obj\":{\"name\":\"n\"}}"));
    EXPECT_EQ(0, net->LoginByToken(kToken, "BBWQOG-5987", nullptr));
    return runUntil([&] { return notices.succeeded > 0 || notices.failed > 0; }) &&
           notices.succeeded == 1;
  }

  nettest::LogCapture logs;
  nettest::ScopedManualClock clock;
  nettest::FakeEnvironment fakes;
  zavo_peer::PlatformServer server;
  std::unique_ptr<COrboNetwork> net;
  Notices notices;
};

TEST_F(LoginTest, TokenLoginSucceedsAndSendsTokenChannelAndUserId) {
  EXPECT_STREQ("", net->GetSid());
  ASSERT_TRUE(loginOk());
  EXPECT_EQ("apiReady", state());
  EXPECT_STREQ(kUsid, net->GetSid());
  std::string token, gateway;
  net->GetTokenInfo(token, gateway);
  EXPECT_EQ(kToken, token);
  EXPECT_EQ("BBWQOG-5987", gateway);
  const std::vector<zavo_peer::RecordedRequest> requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(kLoginPath, requests[0].path);
  ASSERT_NE(nullptr, requests[0].part("ppinf"));
  EXPECT_EQ(kToken, requests[0].part("ppinf")->data);
  ASSERT_NE(nullptr, requests[0].part("vid"));
  EXPECT_EQ("BBWQOG-5987", requests[0].part("vid")->data);
  EXPECT_EQ(kMyInfoPath, requests[1].path);
  ASSERT_NE(nullptr, requests[1].part("usid"));
  EXPECT_EQ(kUsid, requests[1].part("usid")->data);
  // The session id is readable from another thread, as a copy.
  std::string fromOtherThread;
  std::thread([&] { fromOtherThread = net->GetSid(); }).join();
  EXPECT_EQ(kUsid, fromOtherThread);
  // Neither the token nor the session id reached the log.
  EXPECT_TRUE(logs.find(kToken).empty());
  EXPECT_TRUE(logs.find(kUsid).empty());
}

struct FailureCase {
  const char* name;
  int loginStatus;
  const char* loginBody;
  const char* myInfoBody;  // null: the login step fails
  unsigned kind;
  unsigned code;
  const char* text;
  size_t attempts;  // login requests the server sees
};

class LoginFailureTest : public LoginTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoginFailureTest, FailsWithItsWord) {
  const FailureCase c = GetParam();
  server.setReply(kLoginPath, Json(c.loginBody, c.loginStatus));
  if (c.myInfoBody) server.setReply(kMyInfoPath, Json(c.myInfoBody));
  ASSERT_EQ(0, net->LoginByToken(kToken, "BBWQOG-5987", nullptr));
  ASSERT_TRUE(runUntil([&] { return notices.failed > 0; })) << c.name;
  EXPECT_EQ(c.kind, notices.kind) << c.name;
  EXPECT_EQ(c.code, notices.code) << c.name;
  EXPECT_EQ(c.text, notices.text) << c.name;
  EXPECT_EQ(c.attempts, requestsTo(kLoginPath)) << c.name;
  EXPECT_EQ(static_cast<int>(c.attempts), notices.starts) << c.name;
  EXPECT_EQ(0, notices.succeeded);
  EXPECT_EQ("loggedOut", state());
  EXPECT_STREQ("", net->GetSid());
  EXPECT_TRUE(logs.find(kToken).empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LoginFailureTest,
    ::testing::Values(
        FailureCase{"info ends at once", 200, "{\"code\":100,\"info\":\"token expired\"}", nullptr,
                    3, 100, "token expired", 1},
        FailureCase{"code without info is retried", 200, "{\"code\":7}", nullptr, 7, 0xFFFF, "", 3},
        FailureCase{"kind 3 without info is final", 200, "{\"code\":3}", nullptr, 3, 0xFFFF, "", 1},
        FailureCase{"unusable reply is final", 200, "this is not json", nullptr, 3, 1, "", 1},
        FailureCase{"my-info 200 with info", 200, "{\"code\":0,\"obj\":{\"usid\":\"U1\"}}",
                    "{\"code\":200,\"info\":\"busy\"}", 3, 0xFFFF, "busy", 1},
        FailureCase{"my-info code with info", 200, "{\"code\":0,\"obj\":{\"usid\":\"U1\"}}",
                    "{\"code\":5,\"info\":\"nope\"}", 3, 5, "nope", 1},
        // A verify reply nested too deep is unusable, not the end of the process.
        FailureCase{"verify reply nested too deep", 200, kDeepReply, nullptr, 3, 1, "", 1},
        // A verify reply without the number 0 as "code", or without a
        // session id, is no success: no user record is asked for.
        FailureCase{"verify empty object", 200, "{}", nullptr, 3, 1, "", 1},
        FailureCase{"verify message only", 200, "{\"msg\":\"ok\"}", nullptr, 3, 1, "", 1},
        FailureCase{"verify text code, empty obj", 200, "{\"code\":\"000000\",\"obj\":{}}", nullptr,
                    3, 1, "", 1},
        FailureCase{"verify word code with usid", 200,
                    "{\"code\":\"ok\",\"obj\":{\"usid\":\"U1\"}}", nullptr, 3, 1, "", 1},
        FailureCase{"verify empty text code with usid", 200,
                    "{\"code\":\"\",\"obj\":{\"usid\":\"U1\"}}", nullptr, 3, 1, "", 1},
        FailureCase{"verify fraction code with usid", 200,
                    "{\"code\":0.5,\"obj\":{\"usid\":\"U1\"}}", nullptr, 3, 1, "", 1},
        FailureCase{"verify text code 0 without obj", 200, "{\"code\":\"0\"}", nullptr, 3, 1, "",
                    1},
        // A code sent as decimal text counts as that number.
        FailureCase{"verify text code without info is retried", 200,
                    "{\"code\":\"7\",\"obj\":{\"usid\":\"U1\"}}", nullptr, 7, 0xFFFF, "", 3},
        FailureCase{"verify code 0 without obj", 200, "{\"code\":0}", nullptr, 3, 1, "", 1},
        FailureCase{"verify code 0, empty usid", 200, "{\"code\":0,\"obj\":{\"usid\":\"\"}}",
                    nullptr, 3, 1, "", 1},
        FailureCase{"verify code 0, obj mistyped", 200, "{\"code\":0,\"obj\":[\"U1\"]}", nullptr, 3,
                    1, "", 1},
        FailureCase{"verify 5 MB object", 200, kHugeReply, nullptr, 3, 1, "", 1},
        // My-information replies that are no JSON object with the number 0
        // as "code" used to read as code 0: API ready and event 205.
        FailureCase{"my-info html", 200, "{\"code\":0,\"obj\":{\"usid\":\"U1\"}}",
                    "<html>502 Bad Gateway</html>", 3, 0xFFFF, "", 1},
        FailureCase{"my-info empty", 200, "{\"code\":0,\"obj\":{\"usid\":\"U1\"}}", "", 3, 0xFFFF,
                    "", 1},
        FailureCase{"my-info without code", 200, "{\"code\":0,\"obj\":{\"usid\":\"U1\"}}",
                    "{\"obj\":{\"name\":\"n\"}}", 3, 0xFFFF, "", 1},
        FailureCase{"my-info word code", 200, "{\"code\":0,\"obj\":{\"usid\":\"U1\"}}",
                    "{\"code\":\"ok\",\"obj\":{\"name\":\"n\"}}", 3, 0xFFFF, "", 1},
        // A my-info code sent as decimal text counts as that number, as in
        // the verify step.
        FailureCase{"my-info text code with info", 200, "{\"code\":0,\"obj\":{\"usid\":\"U1\"}}",
                    "{\"code\":\"5\",\"info\":\"nope\"}", 3, 5, "nope", 1},
        FailureCase{"my-info nested too deep", 200, "{\"code\":0,\"obj\":{\"usid\":\"U1\"}}",
                    kDeepReply, 3, 0xFFFF, "", 1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// A verify reply with code 0, as a number or as text, and a session id, then
// a my-info reply with code 0 read the same way, is a success: the user
// record is asked for and the session id kept.
struct SuccessCase {
  const char* verifyBody;
  const char* myInfoBody;
};

class LoginSuccessTest : public LoginTest, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(LoginSuccessTest, CodeZeroWithSessionIdLogsIn) {
  const SuccessCase c = GetParam();
  const std::string what = std::string(c.verifyBody) + " then " + c.myInfoBody;
  server.setReply(kLoginPath, Json(c.verifyBody));
  server.setReply(kMyInfoPath, Json(c.myInfoBody));
  ASSERT_EQ(0, net->LoginByToken(kToken, "BBWQOG-5987", nullptr));
  ASSERT_TRUE(runUntil([&] { return notices.succeeded > 0 || notices.failed > 0; })) << what;
  EXPECT_EQ(1, notices.succeeded) << what;
  EXPECT_EQ(0, notices.failed) << what;
  EXPECT_EQ("apiReady", state());
  EXPECT_STREQ("U1", net->GetSid());
  EXPECT_EQ(1u, requestsTo(kLoginPath));
  EXPECT_EQ(1u, requestsTo(kMyInfoPath));
}

const char kMyInfoZero[] = "{\"code\":0,\"obj\":{\"name\":\"n\"}}";

INSTANTIATE_TEST_SUITE_P(
    Replies, LoginSuccessTest,
    ::testing::Values(SuccessCase{"{\"code\":0,\"obj\":{\"usid\":\"U1\"}}", kMyInfoZero},
                      SuccessCase{"{\"code\":\"0\",\"obj\":{\"usid\":\"U1\"}}", kMyInfoZero},
                      SuccessCase{"{\"code\":\"000000\",\"obj\":{\"usid\":\"U1\"}}", kMyInfoZero},
                      SuccessCase{"{\"code\":0.0,\"obj\":{\"usid\":\"U1\"}}", kMyInfoZero},
                      SuccessCase{"{\"code\":0,\"obj\":{\"usid\":\"U1\"}}",
                                  "{\"code\":\"0\",\"obj\":{\"name\":\"n\"}}"},
                      SuccessCase{"{\"code\":\"0\",\"obj\":{\"usid\":\"U1\"}}",
                                  "{\"code\":\"+000\",\"obj\":{\"name\":\"n\"}}"}));

// A success without a session id left the machine authorised for its
// time-out, dropping the next login; now it fails, and the next login at once
// goes through to the user record.
TEST_F(LoginTest, LoginRightAfterAnEmptySuccessGoesThrough) {
  server.setReply(kLoginPath, Json("{}"));
  ASSERT_EQ(0, net->LoginByToken(kToken, "BBWQOG-5987", nullptr));
  ASSERT_TRUE(runUntil([&] { return notices.failed > 0; }));
  EXPECT_EQ(0u, requestsTo(kMyInfoPath));
  EXPECT_EQ("loggedOut", state());
  server.clearRequests();
  notices = Notices();
  notices.net = net.get();
  ASSERT_TRUE(loginOk());
  EXPECT_STREQ(kUsid, net->GetSid());
  EXPECT_EQ(1u, requestsTo(kMyInfoPath));
}

// An HTTP error status is retried with kind 2 and the status as code.
TEST_F(LoginTest, HttpErrorIsRetriedWithKindTwo) {
  server.setReply(kLoginPath, Json("{}", 503));
  ASSERT_EQ(0, net->LoginByToken(kToken, "c", nullptr));
  ASSERT_TRUE(runUntil([&] { return notices.failed > 0; }));
  EXPECT_EQ(2u, notices.kind);
  EXPECT_EQ(503u, notices.code);
  EXPECT_EQ(3u, requestsTo(kLoginPath));
}

TEST_F(LoginTest, EmptyTokenFailsAfterTheAuthoringTimeOut) {
  ASSERT_EQ(0, net->LoginByToken(nullptr, nullptr, nullptr));
  net->CallUpdate();
  EXPECT_EQ("authoring", state());
  EXPECT_EQ(1, notices.starts);
  clock.advance(60001);
  net->CallUpdate();
  EXPECT_EQ(1, notices.failed);
  EXPECT_EQ(0u, notices.kind);
  EXPECT_EQ(1115u, notices.code);
  EXPECT_EQ(0u, server.requestCount());
  EXPECT_TRUE(logs.find("failed to login").empty());
}

// A silent server cannot hold the login: authoring gives up after 60 s.
TEST_F(LoginTest, SilentServerFailsAfterTheTimeOutInsteadOfHanging) {
  zavo_peer::Reply silent;
  silent.silent = true;
  server.setReply(kLoginPath, silent);
  ASSERT_EQ(0, net->LoginByToken(kToken, "c", nullptr));
  net->CallUpdate();
  ASSERT_TRUE(server.waitForRequests(1, 10000));
  net->CallUpdate();
  EXPECT_EQ("authoring", state());
  clock.advance(60001);
  net->CallUpdate();
  EXPECT_EQ(1, notices.failed);
  EXPECT_EQ(0u, notices.kind);
  EXPECT_EQ(1115u, notices.code);
  EXPECT_EQ("loggedOut", state());
}

// A good login reply without "obj" leaves no user id: no my-info request is
// sent and authrized gives up after 30 s.
// A success without a user id no longer waits out the authorised state's
// 30 s: it fails at once, without the manual clock moving.
TEST_F(LoginTest, LoginWithoutUserIdFailsAtOnce) {
  server.setReply(kLoginPath, Json("{\"code\":0}"));
  ASSERT_EQ(0, net->LoginByToken(kToken, "c", nullptr));
  ASSERT_TRUE(runUntil([&] { return notices.failed > 0; }));
  EXPECT_EQ(1, notices.failed);
  EXPECT_EQ(3u, notices.kind);
  EXPECT_EQ(1u, notices.code);
  EXPECT_EQ("loggedOut", state());
  EXPECT_EQ(0u, requestsTo(kMyInfoPath));
}

TEST_F(LoginTest, LogoutClearsTheSessionBeforeTheNotice) {
  ASSERT_TRUE(loginOk());
  net->Logout();
  net->CallUpdate();
  EXPECT_EQ(1, notices.logouts);
  EXPECT_EQ("", notices.sidAtLogout);
  EXPECT_EQ("loggedOut", state());
  std::string token, gateway;
  net->GetTokenInfo(token, gateway);
  EXPECT_EQ("", token);
}

// Loss while logged in logs out; the network's return logs in again with the
// stored token.
TEST_F(LoginTest, LossLogsOutAndRecoveryLogsInAgain) {
  ASSERT_TRUE(fakes.source->waitUntilWaiting(5000));
  ASSERT_TRUE(loginOk());
  fakes.source->change({});
  ASSERT_TRUE(runUntil([&] { return notices.broken == 1; }));
  EXPECT_EQ("broken", state());
  EXPECT_STREQ("", net->GetSid());
  fakes.connectivity->alive = true;
  fakes.source->change({"10.9.8.7"});
  ASSERT_TRUE(runUntil([&] { return notices.succeeded == 2; }));
  EXPECT_EQ(1, notices.recovered);
  EXPECT_EQ(2u, requestsTo(kLoginPath));
  EXPECT_STREQ(kUsid, net->GetSid());
}

TEST_F(LoginTest, AccountCallsCheckTheirArguments) {
  EXPECT_EQ(-1, net->Login("user", "", nullptr));
  EXPECT_EQ(-1, net->LoginByCode("user", "pw", nullptr, "S", nullptr));
  EXPECT_EQ(-1, net->ReservedCommand(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, net->ReservedQuery());
  EXPECT_EQ(0, net->Startup());  // a second start is harmless
  // The session id given with a code login never reaches the log.
  EXPECT_EQ(0, net->LoginByCode("user", "pw", "1234", "SID-SECRET-5", nullptr));
  EXPECT_TRUE(logs.find("SID-SECRET-5").empty());
}

}  // namespace
