// The adapter: the queue's one consumer, turning queued records and the nine
// delegates of INetwork into application-core events on the UI thread.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "BaseModel.h"  // declares the event parameter enums too; both must agree
#include "FakeCore.h"
#include "IMsgQueue.h"
#include "IOrboReqCore.h"
#include "NetTestUtil.h"
#include "NetworkAdapter.h"

// Checks a NetworkAdapter placed between a real message queue, a fake network and a recording
// core. A test fires a delegate or pushes a record, pump() drains the queue on the test's own
// thread, and core.events() shows what the adapter sent on. Only the results that a logout hands
// over at once arrive without a pump. The fixture registers the queue before it builds and starts
// the adapter, and stops the adapter before destroying it.
static_assert(sizeof(ePARAM0_LogCode) == sizeof(int), "one spelling of the enum");

namespace {

using namespace IAPP_interface;
using nettest::SentEvent;

// An INetwork whose delegates the test fires itself.
class FakeNetwork : public INetwork {
 public:
  int Startup() override {
    ++startups;
    return 0;
  }
  int Shutdown() override {
    ++shutdowns;
    return 0;
  }
  int CallUpdate() override { return 0; }
  int Login(const char*, const char*, void*) override { return 0; }
  int LoginByCode(const char*, const char*, const char*, const char*, void*) override { return 0; }
  int LoginByToken(const char*, const char*, void*) override { return 0; }
  int CancelLogin() override { return 0; }
  int Logout() override { return 0; }
  int ReservedCommand(void*, void*, void*) override { return -1; }
  int ReservedQuery() override { return 0; }
  void Exit() override {}
  const char* GetSid() override { return ""; }
  void GetTokenInfo(std::string&, std::string&) override {}
  int startups = 0;
  int shutdowns = 0;
};

class FakeReqCore : public IOrboReqCore {
 public:
  IOrboReqMethod* GetReqMethod() override { return nullptr; }
  void Reserved() override {}
  bool HandleMsg(const IAPP_msgqueue::TMSGDATA* msg) override {
    ++seen;
    // True consumes the record, so the adapter sends no event for it; false lets it go on to the
    // core.
    return msg->id == consumeId;
  }
  int seen = 0;
  unsigned long consumeId = 0;
};

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cast fixes the IMsgQueue address before the pointer becomes void*, since a void* may
    // only be cast back to the type it came from.
    core.RegisterComponent(L"core_msgqueue", static_cast<IAPP_msgqueue::IMsgQueue*>(&queue));
    network = boost::make_shared<FakeNetwork>();
    adapter.reset(new NetworkAdapter(&core, network));
    adapter->Start();
  }
  void TearDown() override {
    adapter->Stop();
    adapter.reset();
  }
  void pump() {
    // Repeats until the queue returns zero or less, so a test need not know how many records wait.
    while (queue.CallMsgQueue(0) > 0) {}
  }
  // The tag travels as the first parameter and comes out as p1, which lets a test tell its records
  // apart and check their order.
  void push901(uintptr_t tag) {
    queue.Push(E_EVENT_HCODE_ORBO_CMD_RESULT, reinterpret_cast<void*>(tag), nullptr, nullptr,
               nullptr, nullptr, nullptr, EVENT_RANGE_UP_TO_FOUR);
  }

  // Members are destroyed in reverse order, so the core and the queue outlive the adapter, which
  // was given a pointer to the core.
  nettest::FakeCore core;
  IAPP_msgqueue::CMsgQueue queue;
  boost::shared_ptr<FakeNetwork> network;
  std::unique_ptr<NetworkAdapter> adapter;
};

TEST_F(AdapterTest, StartRegistersAndStartsStopUndoesIt) {
  void* p = nullptr;
  ASSERT_EQ(0, core.QueryComponent(L"core_network", &p));
  EXPECT_EQ(static_cast<INetwork*>(network.get()), p);
  EXPECT_EQ(1, network->startups);
  adapter->Stop();
  EXPECT_FALSE(core.has(L"core_network"));
  EXPECT_EQ(1, network->shutdowns);
  // No longer a consumer: a record pushed now reaches nobody through it.
  push901(7);
  pump();
  EXPECT_TRUE(core.events().empty());
  // Nor do its delegates push anything.
  network->OnNotifyNetworkLoginStart(nullptr);
  pump();
  EXPECT_TRUE(core.events().empty());
}

struct DelegateCase {
  const char* name;
  std::function<void(INetwork&)> fire;
  // The thread in it stays empty and is not compared.
  SentEvent expected;
};

TEST_F(AdapterTest, EachDelegateBecomesItsEvent) {
  const DelegateCase cases[] = {
      {"start",
       [](INetwork& n) { n.OnNotifyNetworkLoginStart(nullptr); },
       {E_EVENT_HCODE_LOGIN, 204, 0, 0, 0, 4, {}}},
      {"succeed",
       [](INetwork& n) { n.OnNotifyNetworkLoginSucceed(nullptr); },
       {E_EVENT_HCODE_LOGIN, 205, 0, 0, 0, 4, {}}},
      {"failed 3/100",
       [](INetwork& n) {
         // The word packs two values that the event carries in swapped order: 3 and 100 come out
         // as p2 = 100 and p3 = 3. The text argument shows up in no parameter.
         n.OnNotifyNetworkLoginFailed(LoginFailureWordToPtr(MakeLoginFailureWord(3, 100)), "x");
       },
       {E_EVENT_HCODE_LOGIN, 206, 100, 3, 0, 4, {}}},
      {"failed -1/28",
       [](INetwork& n) {
         // The first value comes back as 16 unsigned bits: -1 arrives as 65535, not sign-extended
         // to the width of p3.
         n.OnNotifyNetworkLoginFailed(LoginFailureWordToPtr(MakeLoginFailureWord(-1, 28)), "");
       },
       {E_EVENT_HCODE_LOGIN, 206, 28, 65535, 0, 4, {}}},
      {"failed 0/1115",
       [](INetwork& n) {
         // 1115 does not fit in one byte, so this case also shows that the second value is not cut
         // to eight bits.
         n.OnNotifyNetworkLoginFailed(LoginFailureWordToPtr(MakeLoginFailureWord(0, 1115)), "");
       },
       {E_EVENT_HCODE_LOGIN, 206, 1115, 0, 0, 4, {}}},
      {"broken",
       [](INetwork& n) { n.OnNotifyNetworkBroken(nullptr); },
       {E_EVENT_HCODE_SYSTEM, 500, 0, 0, 0, 4, {}}},
      {"recover",
       [](INetwork& n) { n.OnNotifyNetworkRecover(nullptr); },
       {E_EVENT_HCODE_SYSTEM, 501, 0, 0, 0, 4, {}}},
      {"retry failed",
       [](INetwork& n) { n.OnNotifyNetworkAppRetryFailed(nullptr); },
       {E_EVENT_HCODE_LOGIN, 208, 0, 0, 0, 4, {}}},
      {"exiting",
       [](INetwork& n) { n.OnNotifyNetworkExiting(nullptr); },
       {E_EVENT_HCODE_PRE_EXIT, 0, 0, 0, 0, 4, {}}},
  };
  for (const DelegateCase& c : cases) {
    core.clearEvents();
    c.fire(*network);
    pump();
    const std::vector<SentEvent> events = core.events();
    ASSERT_EQ(1u, events.size()) << c.name;
    EXPECT_EQ(c.expected.id, events[0].id) << c.name;
    EXPECT_EQ(c.expected.p1, events[0].p1) << c.name;
    EXPECT_EQ(c.expected.p2, events[0].p2) << c.name;
    EXPECT_EQ(c.expected.p3, events[0].p3) << c.name;
    EXPECT_EQ(0u, events[0].p4) << c.name;
    EXPECT_EQ(c.expected.levelRange, events[0].levelRange) << c.name;
  }
}

TEST_F(AdapterTest, ExitedSendsEventHundredToAllLevelsAndStopsTheQueue) {
  network->OnNotifyNetworkExited(nullptr);
  pump();
  const std::vector<SentEvent> events = core.events();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(E_EVENT_HCODE_EXIT, events[0].id);
  EXPECT_EQ(static_cast<unsigned long>(EVENT_RANGE_ALL), events[0].levelRange);
  // Push returns 0 because handling the exit event has stopped the queue.
  EXPECT_EQ(0, queue.Push(901, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4));
  queue.Start();
}

// Results of the old login reach the handlers before the logout does.
TEST_F(AdapterTest, LogoutDeliversQueuedResultsFirst) {
  push901(1);
  push901(2);
  network->OnNotifyNetworkLogout(nullptr);
  // The two results were handed over synchronously, before anything else.
  std::vector<SentEvent> events = core.events();
  // No pump has run yet, so the count is 2. The logout event and the failed login (206 with both
  // values zero) still wait in the queue and raise it to 4 after pumping.
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(1u, events[0].p1);
  EXPECT_EQ(2u, events[1].p1);
  pump();
  events = core.events();
  ASSERT_EQ(4u, events.size());
  EXPECT_EQ(E_EVENT_HCODE_LOGOUT, events[2].id);
  EXPECT_EQ(E_EVENT_HCODE_LOGIN, events[3].id);
  EXPECT_EQ(206u, events[3].p1);
  EXPECT_EQ(0u, events[3].p2);
  EXPECT_EQ(0u, events[3].p3);
}

TEST_F(AdapterTest, RecordsFromOtherThreadsAreSentOnThePumpingThread) {
  std::thread producer([this] {
    for (uintptr_t i = 1; i <= 20; ++i) push901(i);
  });
  // Joining first puts all 20 records in the queue before the pump, so the expected order is
  // exactly 1 to 20.
  producer.join();
  pump();
  const std::vector<SentEvent> events = core.events();
  ASSERT_EQ(20u, events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(i + 1, events[i].p1);
    EXPECT_EQ(std::this_thread::get_id(), events[i].thread);
  }
}

TEST_F(AdapterTest, RequestCoreRegisteredLaterIsAskedFirst) {
  push901(1);
  pump();
  ASSERT_EQ(1u, core.events().size());
  FakeReqCore reqCore;
  reqCore.consumeId = E_EVENT_HCODE_ORBO_CMD_RESULT;
  core.RegisterComponent(L"orbo_reqcore", static_cast<IOrboReqCore*>(&reqCore));
  push901(2);
  queue.Push(E_EVENT_HCODE_ORBO_CMD_ERROR, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4);
  pump();
  // The first 901 was pumped before the registration, so only the second 901 and the 903 are
  // counted. The adapter finds the new component without a restart.
  EXPECT_EQ(2, reqCore.seen);
  const std::vector<SentEvent> events = core.events();
  ASSERT_EQ(2u, events.size());  // the 901 was consumed, the 903 was not
  EXPECT_EQ(E_EVENT_HCODE_ORBO_CMD_ERROR, events[1].id);
}

TEST(AdapterNoQueueTest, WithoutQueueTheDelegatesPushNothing) {
  nettest::FakeCore core;
  boost::shared_ptr<FakeNetwork> network = boost::make_shared<FakeNetwork>();
  NetworkAdapter adapter(&core, network);
  adapter.Start();
  EXPECT_TRUE(core.has(L"core_network"));
  network->OnNotifyNetworkLoginStart(nullptr);
  network->OnNotifyNetworkLogout(nullptr);
  EXPECT_TRUE(core.events().empty());
  adapter.Stop();
}

TEST(AdapterLogPathTest, LogPathEndsWithTheNetworkLogName) {
  // Must exist before BuildLogPath() runs: it points HOME and the XDG folders into a temporary
  // folder, and the last check expects the path to start there.
  nettest::TempHome home;
  const std::string path = NetworkAdapter::BuildLogPath();
  ASSERT_FALSE(path.empty());
  EXPECT_LT(path.size(), 260u);
  const std::string suffix = "(network).log";
  // This has to end the test on failure: with a shorter path the unsigned subtraction below would
  // wrap and substr would throw.
  ASSERT_GE(path.size(), suffix.size());
  EXPECT_EQ(suffix, path.substr(path.size() - suffix.size()));
  EXPECT_EQ(0u, path.find(home.dir()));
}

}  // namespace
