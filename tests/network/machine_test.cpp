// The login and network state machine, driven through the controller on the
// manual clock. The notices are recorded by a stand-in for the response
// handler, which plays the login results as the test wants.
#include <gtest/gtest.h>

#include "NetTestUtil.h"
#include "NetworkController.h"

#include <windows.h>

#include <thread>

namespace {

struct Recorder {
  std::vector<std::string> log;
  std::vector<LoginFailedInfo> failures;
  int nullFailures = 0;
  int exitingResult = 0;

  int doLogin(void*) {
    log.push_back("DoLogin");
    return 0;
  }
  int doLogout(void*) {
    log.push_back("DoLogout");
    return 0;
  }
  int doGetMyInfo(void*) {
    log.push_back("DoGetMyInfo");
    return 0;
  }
  int loginStart(void*) {
    log.push_back("LoginStart");
    return 0;
  }
  int loginSucceed(void*) {
    log.push_back("LoginSucceed");
    return 0;
  }
  int loginFailed(void* p) {
    log.push_back("LoginFailed");
    if (p)
      failures.push_back(*static_cast<LoginFailedInfo*>(p));
    else
      ++nullFailures;
    return 0;
  }
  int broken(void*) {
    log.push_back("Broken");
    return 0;
  }
  int recover(void*) {
    log.push_back("Recover");
    return 0;
  }
  int exiting(void*) {
    log.push_back("Exiting");
    return exitingResult;
  }
  int exited(void*) {
    log.push_back("Exited");
    return 0;
  }

  void bind(NetworkController& c) {
    c.OnDoLogin += std::make_pair(this, &Recorder::doLogin);
    c.OnDoLogout += std::make_pair(this, &Recorder::doLogout);
    c.OnDoGetMyInfo += std::make_pair(this, &Recorder::doGetMyInfo);
    c.OnLoginStart += std::make_pair(this, &Recorder::loginStart);
    c.OnLoginSucceed += std::make_pair(this, &Recorder::loginSucceed);
    c.OnLoginFailed += std::make_pair(this, &Recorder::loginFailed);
    c.OnBroken += std::make_pair(this, &Recorder::broken);
    c.OnRecover += std::make_pair(this, &Recorder::recover);
    c.OnExiting += std::make_pair(this, &Recorder::exiting);
    c.OnExited += std::make_pair(this, &Recorder::exited);
  }
  int count(const std::string& what) const {
    int n = 0;
    for (const std::string& s : log) n += s == what;
    return n;
  }
};

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() : controller(fakes.env()) { recorder.bind(controller); }

  const std::string& state() { return controller.machine()->getCurrentState()->getName(); }
  void step() { controller.process(); }
  void fail(int kind, int code) {
    LoginFailedInfo* info = new LoginFailedInfo();
    info->kind = kind;
    info->code = code;
    info->text = "server text";
    controller.enqueueEvent(EVT_LOGIN_OPTION_FAILED, info);
    step();
  }
  void loginToApiReady() {
    controller.OnLoginApp();
    step();
    controller.enqueueEvent(EVT_APP_AUTHDONE);
    step();
    controller.enqueueEvent(EVT_APIREADY_DONE);
    step();
    ASSERT_EQ("apiReady", state());
    recorder.log.clear();
  }

  nettest::ScopedManualClock clock;
  nettest::FakeEnvironment fakes;
  NetworkController controller;
  Recorder recorder;
};

TEST_F(MachineTest, TokenLoginSucceedsThroughAuthoringAndAuthrized) {
  EXPECT_EQ("loggedOut", state());
  controller.OnLoginApp();
  step();
  EXPECT_EQ("authoring", state());
  controller.enqueueEvent(EVT_APP_AUTHDONE);
  step();
  EXPECT_EQ("authrized", state());
  controller.enqueueEvent(EVT_APIREADY_DONE);
  step();
  EXPECT_EQ("apiReady", state());
  EXPECT_TRUE(controller.machine()->isLoggedInMeta());
  EXPECT_EQ((std::vector<std::string>{"LoginStart", "DoLogin", "DoGetMyInfo", "LoginSucceed"}),
            recorder.log);
}

struct FailureCase {
  int kind;
  int code;
  int expectedAttempts;  // login-start notices
};

class MachineFailureTest : public MachineTest, public ::testing::WithParamInterface<FailureCase> {};

// Kinds whose low 16 bits are 3 or 4 are final; every other kind is tried
// three times in all, and the third failure is the one reported.
TEST_P(MachineFailureTest, FailureEndsInLoggedOutWithItsKindAndCode) {
  const FailureCase c = GetParam();
  controller.OnLoginApp();
  step();
  for (int attempt = 0; attempt < c.expectedAttempts; ++attempt) {
    ASSERT_EQ("authoring", state()) << "attempt " << attempt;
    fail(c.kind, c.code + attempt);
  }
  EXPECT_EQ("loggedOut", state());
  EXPECT_EQ(c.expectedAttempts, recorder.count("LoginStart"));
  ASSERT_EQ(1u, recorder.failures.size());
  EXPECT_EQ(c.kind, recorder.failures[0].kind);
  EXPECT_EQ(c.code + c.expectedAttempts - 1, recorder.failures[0].code);
  EXPECT_EQ("server text", recorder.failures[0].text);
  EXPECT_FALSE(controller.machine()->isLoggedInMeta());
}

INSTANTIATE_TEST_SUITE_P(Kinds, MachineFailureTest,
                         ::testing::Values(FailureCase{3, 100, 1}, FailureCase{4, 7, 1},
                                           FailureCase{0x10003, 9, 1}, FailureCase{1, 28, 3},
                                           FailureCase{2, 500, 3}, FailureCase{-1, 6, 3},
                                           FailureCase{7, -1, 3}));

TEST_F(MachineTest, FailureInAuthrizedIsRetriedFromAuthoring) {
  controller.OnLoginApp();
  step();
  controller.enqueueEvent(EVT_APP_AUTHDONE);
  step();
  fail(1, 28);
  EXPECT_EQ("authoring", state());
  EXPECT_EQ(2, recorder.count("LoginStart"));
  EXPECT_EQ(1, controller.retry()->remaining);
}

struct TimeoutCase {
  bool toAuthrized;
  uint64_t timeoutMs;
};

class MachineTimeoutTest : public MachineTest, public ::testing::WithParamInterface<TimeoutCase> {};

// A login step that gets no answer ends by its state's time-out, as a final
// failure of kind 0 and code 1115, without retry.
TEST_P(MachineTimeoutTest, SilentStepFailsAfterItsTimeOut) {
  const TimeoutCase c = GetParam();
  controller.OnLoginApp();
  step();
  if (c.toAuthrized) {
    controller.enqueueEvent(EVT_APP_AUTHDONE);
    step();
  }
  const std::string waiting = state();
  clock.advance(c.timeoutMs - 1);
  step();
  EXPECT_EQ(waiting, state());
  EXPECT_TRUE(recorder.failures.empty());
  clock.advance(2);
  step();
  EXPECT_EQ("loggedOut", state());
  ASSERT_EQ(1u, recorder.failures.size());
  EXPECT_EQ(0, recorder.failures[0].kind);
  EXPECT_EQ(1115, recorder.failures[0].code);
  EXPECT_EQ(1, recorder.count("LoginStart"));
  // A late answer finds the machine logged out and is ignored.
  controller.enqueueEvent(EVT_APP_AUTHDONE);
  step();
  EXPECT_EQ("loggedOut", state());
}

INSTANTIATE_TEST_SUITE_P(Steps, MachineTimeoutTest,
                         ::testing::Values(TimeoutCase{false, 60000}, TimeoutCase{true, 30000}));

TEST_F(MachineTest, LossWhileLoggedInBreaksAndRecoveryLogsInAgain) {
  loginToApiReady();
  controller.enqueueEvent(EVT_NETWORK_LOST);
  step();
  EXPECT_EQ("broken", state());
  EXPECT_FALSE(controller.machine()->isLoggedInMeta());
  EXPECT_EQ((std::vector<std::string>{"Broken"}), recorder.log);

  controller.enqueueEvent(EVT_NETWORK_RECOVER);
  step();
  // Recover notice, then the re-login (one retry of the fresh budget taken).
  EXPECT_EQ("authoring", state());
  EXPECT_EQ((std::vector<std::string>{"Broken", "Recover", "LoginStart", "DoLogin"}), recorder.log);
  EXPECT_EQ(1, controller.retry()->remaining);
}

TEST_F(MachineTest, RecoveryAfterLogoutStartsNoLogin) {
  loginToApiReady();
  controller.OnLogoutApp();
  step();
  EXPECT_EQ("loggedOut", state());
  EXPECT_EQ((std::vector<std::string>{"DoLogout"}), recorder.log);
  controller.enqueueEvent(EVT_NETWORK_LOST);
  step();
  EXPECT_EQ("broken", state());
  controller.enqueueEvent(EVT_NETWORK_RECOVER);
  step();
  EXPECT_EQ("retryLogin", state());
  EXPECT_EQ(0, recorder.count("Recover"));
  EXPECT_EQ(0, recorder.count("LoginStart"));
}

TEST_F(MachineTest, LossInLoggedOutBreaksWithoutLogin) {
  controller.enqueueEvent(EVT_NETWORK_LOST);
  step();
  EXPECT_EQ("broken", state());
  EXPECT_EQ((std::vector<std::string>{"Broken"}), recorder.log);
  // A login call while broken starts at once.
  controller.OnLoginApp();
  step();
  EXPECT_EQ("authoring", state());
}

TEST_F(MachineTest, LogoutOutsideApiReadyIsIgnored) {
  controller.OnLoginApp();
  step();
  controller.OnLogoutApp();
  step();
  EXPECT_EQ("authoring", state());
  EXPECT_EQ(0, recorder.count("DoLogout"));
}

TEST_F(MachineTest, LoginCallInApiReadyIsIgnored) {
  loginToApiReady();
  controller.OnLoginApp();
  step();
  EXPECT_EQ("apiReady", state());
  EXPECT_TRUE(recorder.log.empty());
}

TEST_F(MachineTest, CancelWhileLoggingInReportsFailureWithoutPayload) {
  controller.OnLoginApp();
  step();
  controller.OnCancelLoginApp();
  step();
  EXPECT_EQ("loggedOut", state());
  EXPECT_EQ(1, recorder.nullFailures);
  EXPECT_TRUE(controller.userStopped());
}

// Exit while a login is under way: the exiting notice answers -1 (still
// logged in), so the exit completes by the 5000 ms time-out of exiting.
TEST_F(MachineTest, ExitWhileLoggingInCompletesByTimeOut) {
  controller.OnLoginApp();
  step();
  recorder.exitingResult = -1;
  controller.OnExitApp();
  step();
  EXPECT_EQ("exiting", state());
  EXPECT_EQ(1, recorder.count("Exiting"));
  clock.advance(4999);
  step();
  EXPECT_EQ("exiting", state());
  clock.advance(2);
  step();
  EXPECT_EQ("exited", state());
  EXPECT_EQ(1, recorder.count("Exited"));
}

TEST_F(MachineTest, ExitWithNothingPendingCompletesAtOnce) {
  loginToApiReady();
  controller.OnExitApp();
  step();
  EXPECT_EQ("exited", state());
  EXPECT_EQ((std::vector<std::string>{"Exiting", "Exited"}), recorder.log);
}

TEST_F(MachineTest, ShutdownLeavesTheMachineInert) {
  controller.shutdown();
  controller.OnLoginApp();
  step();
  EXPECT_EQ("loggedOut", state());
  EXPECT_TRUE(recorder.log.empty());
  EXPECT_EQ(0u, controller.machineSet()->getMachineCount());
}

// A failure that finds no transition (here: while logged out) is freed with
// its event; so is one enqueued after shut-down. (Leaks show under ASan.)
TEST_F(MachineTest, FailureNobodyTakesIsFreedWithItsEvent) {
  fail(1, 28);
  EXPECT_EQ("loggedOut", state());
  EXPECT_TRUE(recorder.log.empty());
  controller.shutdown();
  controller.enqueueEvent(EVT_LOGIN_OPTION_FAILED, new LoginFailedInfo());
  step();
  EXPECT_EQ(0u, controller.machineSet()->getPendingCount());
}

TEST(MachineEventTest, TextFormNamesTheType) {
  NetworkMachine machine;
  std::ostringstream a, b;
  a << NetworkMachineEvent(machine, EVT_LOGIN_CANCEL, nullptr);
  b << NetworkMachineEvent(machine, 77, nullptr);
  EXPECT_EQ("NetworkMachineEvent::EVT_LOGIN_CANCEL", a.str());
  EXPECT_EQ("NetworkMachineEvent::", b.str());
}

}  // namespace

// A login reply arrives on the HTTP engine's thread: its event must end the
// UI thread's message wait at once, so the next pass (and the user record
// request of the authorised state) does not wait for the periodic tick.
TEST_F(MachineTest, EventFromAnotherThreadWakesThePassingThread) {
  const uint32_t tick = win32::GetWakeTickInterval();
  win32::SetWakeTickInterval(0);  // no tick: only a wake-up ends the wait
  win32::EnsureThreadQueue();
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
  controller.OnLoginApp();
  step();
  ASSERT_EQ("authoring", state());
  EXPECT_FALSE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  std::thread([&] { controller.enqueueEvent(EVT_APP_AUTHDONE); }).join();
  ASSERT_TRUE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(win32::IsWakeMessage(msg));
  step();
  EXPECT_EQ("authrized", state());
  EXPECT_EQ(1, recorder.count("DoGetMyInfo"));

  // An event of the passing thread itself needs no wake-up.
  controller.enqueueEvent(EVT_APIREADY_DONE);
  EXPECT_FALSE(::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  win32::SetWakeTickInterval(tick);
}
