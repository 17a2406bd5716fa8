// The real plug-in, loaded as the launcher loads it, against the loopback
// platform server: token login end to end through the idle pass, events 101
// on the pumping thread, logout, and a silent server.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "FakeCore.h"
#include "IAppCore.h"
#include "IMsgQueue.h"
#include "INetwork.h"
#include "IOrbocast.h"
#include "NetTestUtil.h"
#include "PlatformServer.h"

namespace {

using namespace IAPP_interface;

const char kToken[] = "PLUGIN-TOKEN-SECRET-1";

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    orbocast::OrboSettings::setApiBase(server.baseUrl().c_str());
    orbocast::OrboSettings::setTimeouts(2000, 2);
    module = dlopen(ZAVO_BIN_DIR "/OrboNetwork.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    startup = reinterpret_cast<PFN_Dll_Startup>(dlsym(module, "Dll_Startup"));
    shutdown = reinterpret_cast<PFN_Dll_Shutdown>(dlsym(module, "Dll_Shutdown"));
    ASSERT_TRUE(startup && shutdown);
    core.RegisterComponent(L"core_msgqueue", static_cast<IAPP_msgqueue::IMsgQueue*>(&queue));
    ASSERT_EQ(-1, startup(nullptr));
    ASSERT_EQ(0, startup(&core));
    void* p = nullptr;
    ASSERT_EQ(0, core.QueryComponent(L"core_network", &p));
    network = static_cast<INetwork*>(p);
    // The plug-in opened its own log; capture every line from here on.
    logs.reset(new nettest::LogCapture());
  }
  void TearDown() override {
    if (shutdown) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(0, shutdown());
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      EXPECT_FALSE(core.has(L"core_network"));
    }
    logs.reset();
    orbocast::OrboSettings::setApiBase(nullptr);
    orbocast::OrboSettings::setTimeouts(0, 0);
    server.stop();
    // The module stays loaded: other tests of this process may load it again.
  }
  // The launcher's idle pass.
  void idle() {
    network->CallUpdate();
    while (queue.CallMsgQueue(0) > 0) {}
  }
  // Events 101 seen so far, as their p1 values.
  std::vector<uintptr_t> loginCodes() {
    std::vector<uintptr_t> out;
    for (const nettest::SentEvent& e : core.events())
      if (e.id == E_EVENT_HCODE_LOGIN) out.push_back(e.p1);
    return out;
  }
  bool idleUntilLoginCode(uintptr_t code, int timeoutMs = 10000) {
    return nettest::WaitFor(
        [&] {
          idle();
          for (uintptr_t c : loginCodes())
            if (c == code) return true;
          return false;
        },
        timeoutMs);
  }
  // A token login the server accepts (session "PLUGIN-USID-SECRET"),
  // followed by this my-information reply.
  void serveLogin(const zavo_peer::Reply& myInfo) {
    zavo_peer::Reply login;
    login.body = "{\"code\":0,\"obj\":{\"usid\":\"PLUGIN-USID-SECRET\"}}";
    server.setReply("/client/login.action", login);
    server.setReply("/c/masterInfo.action", myInfo);
  }

  nettest::TempHome home;
  nettest::ScopedManualClock clock;
  zavo_peer::PlatformServer server;
  nettest::FakeCore core;
  IAPP_msgqueue::CMsgQueue queue;
  void* module = nullptr;
  PFN_Dll_Startup startup = nullptr;
  PFN_Dll_Shutdown shutdown = nullptr;
  INetwork* network = nullptr;
  std::unique_ptr<nettest::LogCapture> logs;
};

TEST_F(PluginTest, TokenLoginThenLogoutThroughTheIdlePass) {
  zavo_peer::Reply info;
  info.body = "{\"code\":0,\"obj\":{}}";
  serveLogin(info);

  ASSERT_EQ(0, network->LoginByToken(kToken, "BBWQOG-5987", nullptr));
  ASSERT_TRUE(idleUntilLoginCode(E_LOGCODE_PARAM0_LOGINSUCCEED));
  EXPECT_EQ((std::vector<uintptr_t>{204, 205}), loginCodes());
  EXPECT_STREQ("PLUGIN-USID-SECRET", network->GetSid());
  for (const nettest::SentEvent& e : core.events()) {
    EXPECT_EQ(std::this_thread::get_id(), e.thread);
    EXPECT_EQ(static_cast<unsigned long>(EVENT_RANGE_UP_TO_FOUR), e.levelRange);
  }

  core.clearEvents();
  network->Logout();
  idle();
  const std::vector<nettest::SentEvent> events = core.events();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(E_EVENT_HCODE_LOGOUT, events[0].id);
  EXPECT_EQ(E_EVENT_HCODE_LOGIN, events[1].id);
  EXPECT_EQ(206u, events[1].p1);
  EXPECT_EQ(0u, events[1].p2);
  EXPECT_EQ(0u, events[1].p3);
  EXPECT_STREQ("", network->GetSid());
  EXPECT_TRUE(logs->find(kToken).empty());
  EXPECT_TRUE(logs->find("PLUGIN-USID-SECRET").empty());
}

// A my-information reply that is an HTML page used to read as code 0: the
// plug-in reported 205 and kept the session. It is a failed login.
TEST_F(PluginTest, MyInfoReplyThatIsAPageIsALoginFailure) {
  zavo_peer::Reply page;
  page.body = "<html><body>502 Bad Gateway</body></html>";
  page.contentType = "text/html";
  serveLogin(page);

  ASSERT_EQ(0, network->LoginByToken(kToken, "BBWQOG-5987", nullptr));
  ASSERT_TRUE(idleUntilLoginCode(E_LOGCODE_PARAM0_LOGINFAILED));
  EXPECT_EQ((std::vector<uintptr_t>{204, 206}), loginCodes());
  EXPECT_STREQ("", network->GetSid());
}

TEST_F(PluginTest, SilentServerEndsInLoginFailedWithTheTimeOutWord) {
  zavo_peer::Reply silent;
  silent.silent = true;
  server.setReply("/client/login.action", silent);
  ASSERT_EQ(0, network->LoginByToken(kToken, "BBWQOG-5987", nullptr));
  idle();
  ASSERT_TRUE(server.waitForRequests(1, 10000));
  idle();
  EXPECT_EQ((std::vector<uintptr_t>{204}), loginCodes());
  clock.advance(60001);
  idle();
  const std::vector<nettest::SentEvent> events = core.events();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(206u, events[1].p1);
  EXPECT_EQ(1115u, events[1].p2);
  EXPECT_EQ(0u, events[1].p3);
}

}  // namespace
