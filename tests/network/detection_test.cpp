// Address-change detection and the controller's reading of it.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "NetTestUtil.h"
#include "util/UtilVersion.h"

namespace {

using nettest::FakeEnvironment;

TEST(AddressFilterTest, KeepsOnlyIpv4OfInterfacesThatAreUpAndNotLoopback) {
  const unsigned lowerUp = 0x10000;  // IFF_LOWER_UP
  const unsigned up = IFF_UP | IFF_RUNNING | lowerUp;
  const std::vector<IfAddrEntry> entries = {
      {"lo", up | IFF_LOOPBACK, AF_INET, "127.0.0.1"},
      {"eth0", up, AF_INET, "192.168.1.20"},
      {"eth0", up, AF_INET6, ""},
      {"eth1", IFF_RUNNING | lowerUp, AF_INET, "10.0.0.9"},  // down
      {"eth2", IFF_UP, AF_INET, "10.0.0.10"},                // no carrier: cable pulled
      {"eth3", IFF_UP | lowerUp, AF_INET, "10.0.0.11"},      // carrier, not yet running
      {"odd0", up, AF_INET, "127.0.1.1"},                    // loopback range on another interface
      {"wlan0", up, AF_INET, "10.1.2.3"},
      {"bad0", up, AF_INET, "not an address"},
  };
  EXPECT_EQ((std::vector<std::string>{"192.168.1.20", "10.1.2.3"}), FilterUsableAddresses(entries));
}

TEST(AddressFilterTest, RealListHasNoLoopbackAddress) {
  CNetlinkAddressSource source;
  EXPECT_EQ(0, source.setupError());
  for (const std::string& a : source.getAddresses()) EXPECT_NE(0u, a.find("127.")) << a;
}

TEST(AddressFilterTest, WakeEndsTheRealWaitPromptly) {
  CNetlinkAddressSource source;
  ASSERT_EQ(0, source.setupError());
  std::thread waker([&source] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.wake();
  });
  const auto start = std::chrono::steady_clock::now();
  IAddressSource::WaitResult r = source.waitChange();
  // An unrelated change on the host may come first; the wake must follow.
  while (r == IAddressSource::en_WaitChanged) r = source.waitChange();
  waker.join();
  EXPECT_EQ(IAddressSource::en_WaitWoken, r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

class RecordingNotifier : public INetworkDetectionNotifier {
 public:
  void onNotifierConnectState(int state) override {
    std::lock_guard<std::mutex> lock(m_lock);
    states.push_back(state);
  }
  void onNotifierNetworkPing(int) override {}
  std::vector<int> get() {
    std::lock_guard<std::mutex> lock(m_lock);
    return states;
  }

 private:
  std::mutex m_lock;
  std::vector<int> states;
};

TEST(AddrDetectionTest, ReportsUnconnectedForAnEmptyListAndChangedOtherwise) {
  FakeEnvironment fakes;
  fakes.source->setInitial({"10.0.0.5"});
  RecordingNotifier notifier;
  NetworkAddrDetection detection(&notifier, fakes.source, 0);
  detection.openDetection();
  ASSERT_TRUE(fakes.source->waitUntilWaiting(5000));
  fakes.source->change({});
  fakes.source->change({"10.0.0.6"});  // one address swapped for another
  fakes.source->change({"10.0.0.6", "192.168.0.2"});
  ASSERT_TRUE(nettest::WaitFor([&] { return notifier.get().size() == 3; }));
  EXPECT_EQ((std::vector<int>{ics_Unconnected, ics_Changed, ics_Changed}), notifier.get());
  detection.shutdownDetection();
  EXPECT_FALSE(detection.isRunning());
}

TEST(AddrDetectionTest, ShutdownEndsTheSettleWait) {
  FakeEnvironment fakes;
  RecordingNotifier notifier;
  NetworkAddrDetection detection(&notifier, fakes.source, 60000);
  detection.openDetection();
  ASSERT_TRUE(fakes.source->waitUntilWaiting(5000));
  fakes.source->change({});
  ASSERT_TRUE(nettest::WaitFor([&] { return fakes.source->taken() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  detection.shutdownDetection();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(notifier.get().empty());
}

// The controller's reading of a connect state, by the connectivity check.
class ControllerDetectionTest : public ::testing::Test {
 protected:
  ControllerDetectionTest() : controller(fakes.env()) {}
  ~ControllerDetectionTest() override { Util::UtilVersion::SetShellTypeOverride(0); }

  // Runs one pass and reports the state the machine ends in.
  std::string stepState() {
    controller.process();
    return controller.machine()->getCurrentState()->getName();
  }

  nettest::ScopedManualClock clock;
  FakeEnvironment fakes;
  NetworkController controller;
};

TEST_F(ControllerDetectionTest, UnconnectedIsALoss) {
  controller.onNotifierConnectState(ics_Unconnected);
  EXPECT_TRUE(controller.networkLost());
  EXPECT_EQ("broken", stepState());
}

// A working network must not look lost, whatever the host name resolves to:
// a change that leaves addresses and a default route is a recovery.
TEST_F(ControllerDetectionTest, ChangeWithConnectivityIsARecovery) {
  controller.onNotifierConnectState(ics_Unconnected);
  EXPECT_EQ("broken", stepState());
  fakes.connectivity->alive = true;
  controller.onNotifierConnectState(ics_Changed);
  EXPECT_EQ("retryLogin", stepState());
}

TEST_F(ControllerDetectionTest, ChangeWithoutConnectivityIsALoss) {
  fakes.connectivity->alive = false;
  controller.onNotifierConnectState(ics_Changed);
  EXPECT_TRUE(controller.networkLost());
  EXPECT_EQ("broken", stepState());
}

TEST_F(ControllerDetectionTest, NoChangeDoesNothing) {
  controller.onNotifierConnectState(ics_noChange);
  EXPECT_EQ(0u, controller.machineSet()->getPendingCount());
  EXPECT_EQ(0, fakes.connectivity->calls);
}

// Through the detection thread: a fake source feeds the changes.
TEST_F(ControllerDetectionTest, DetectionThreadFeedsTheMachine) {
  fakes.source->setInitial({"10.0.0.5"});
  controller.startDetection();
  ASSERT_TRUE(fakes.source->waitUntilWaiting(5000));
  fakes.source->change({});
  ASSERT_TRUE(nettest::WaitFor([&] { return controller.networkLost(); }));
  EXPECT_EQ("broken", stepState());
  controller.shutdown();
}

// Shut down and started again (as the plug-in's Shutdown and Startup do): the
// detection runs again and a change after the restart reaches the machine.
TEST_F(ControllerDetectionTest, DetectionRunsAgainAfterARestart) {
  fakes.source->setInitial({"10.0.0.5"});
  controller.startDetection();
  ASSERT_TRUE(fakes.source->waitUntilWaiting(5000));
  controller.shutdown();
  controller.startDetection();
  ASSERT_TRUE(fakes.source->waitUntilWaiting(5000));
  fakes.source->change({});
  ASSERT_TRUE(nettest::WaitFor([&] { return controller.networkLost(); }));
  EXPECT_EQ(1, fakes.source->taken());
  controller.shutdown();
}

// On an older system a change is taken as a loss first and the ping decides.
TEST_F(ControllerDetectionTest, OldSystemChangeStartsThePing) {
  Util::UtilVersion::SetShellTypeOverride(6);
  fakes.probe->icmpResult = StatusPing::en_PingReplied;
  controller.startDetection();
  controller.onNotifierConnectState(ics_Changed);
  EXPECT_TRUE(controller.networkLost());
  ASSERT_TRUE(nettest::WaitFor([&] { return controller.machineSet()->getPendingCount() >= 2; }));
  EXPECT_EQ("retryLogin", stepState());            // lost, then recovered by the ping
  controller.onNotifierConnectState(ics_Changed);  // the flag is set: no second loss
  ASSERT_TRUE(nettest::WaitFor([&] { return controller.machineSet()->getPendingCount() >= 1; }));
  controller.shutdown();
}

TEST(AddressFilterTest, NetlinkNoticesAreClassified) {
  struct Message {
    uint16_t type;
    unsigned char dstLen;
  };
  struct Case {
    std::vector<Message> messages;
    NetlinkNotice expected;
  };
  const Case cases[] = {
      {{{RTM_NEWADDR, 0}}, en_NoticeAddress},
      {{{RTM_NEWLINK, 0}}, en_NoticeLink},
      {{{RTM_DELROUTE, 0}}, en_NoticeLink},   // a default route
      {{{RTM_NEWROUTE, 24}}, en_NoticeNone},  // any other route
      {{{RTM_NEWLINK, 0}, {RTM_DELADDR, 0}}, en_NoticeAddress},
      {{{NLMSG_DONE, 0}}, en_NoticeNone},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer;
    for (const Message& m : c.messages) {
      const size_t length = NLMSG_LENGTH(sizeof(rtmsg));
      std::vector<char> one(NLMSG_ALIGN(length), 0);
      nlmsghdr* h = reinterpret_cast<nlmsghdr*>(one.data());
      h->nlmsg_len = static_cast<uint32_t>(length);
      h->nlmsg_type = m.type;
      static_cast<rtmsg*>(NLMSG_DATA(h))->rtm_dst_len = m.dstLen;
      buffer.insert(buffer.end(), one.begin(), one.end());
    }
    EXPECT_EQ(c.expected, ClassifyNetlink(buffer.data(), buffer.size())) << c.messages.size();
  }
}

// The real source in a network namespace of its own, with a veth pair whose
// far end plays the switch: taking it down is a pulled cable.
TEST(LinkDetectionTest, PulledCableInterfaceDownAndRouteRemovalAreNoticed) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: making a network namespace needs root";
  if (std::system("ip -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "skipped: iproute2 ('ip') is not installed";
  std::string skipped;
  // Namespaces belong to threads: the test runs on one of its own, and the
  // detection thread it starts inherits the namespace.
  std::thread body([&skipped] {
    if (unshare(CLONE_NEWNET) != 0) {
      skipped = std::string("skipped: no network namespace here: ") + strerror(errno);
      return;
    }
    auto ip = [](const std::string& args) {
      return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0;
    };
    if (!ip("link add zv0 type veth peer name zv1")) {
      skipped = "skipped: veth interfaces cannot be made here";
      return;
    }
    ASSERT_TRUE(ip("addr add 10.77.0.1/24 dev zv0"));
    ASSERT_TRUE(ip("link set zv1 up"));
    ASSERT_TRUE(ip("link set zv0 up"));
    struct Report {
      int state;
      bool route;
    };
    struct Recorder : INetworkDetectionNotifier {
      std::shared_ptr<CNetlinkAddressSource> source;
      std::mutex lock;
      std::vector<Report> reports;
      void onNotifierConnectState(int state) override {
        const bool route = source->hasDefaultRoute();  // on the detection thread, in the namespace
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back({state, route});
      }
      void onNotifierNetworkPing(int) override {}
      size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return reports.size();
      }
      // A report from index from on matching state (and the route when asked).
      bool seen(size_t from, int state, int route = -1) {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t i = from; i < reports.size(); ++i)
          if (reports[i].state == state && (route < 0 || reports[i].route == (route == 1)))
            return true;
        return false;
      }
      int last() {
        std::lock_guard<std::mutex> guard(lock);
        return reports.empty() ? -1 : reports.back().state;
      }
    } recorder;
    recorder.source = std::make_shared<CNetlinkAddressSource>();
    ASSERT_EQ(0, recorder.source->setupError());
    NetworkAddrDetection detection(&recorder, recorder.source, 0);
    detection.openDetection();
    // Carrier comes up with some delay: wait until the address is usable,
    // then an address change shows the thread is watching.
    ASSERT_TRUE(nettest::WaitFor([&] { return !recorder.source->getAddresses().empty(); }, 5000));
    ASSERT_TRUE(ip("addr add 10.77.1.1/24 dev zv0"));
    ASSERT_TRUE(nettest::WaitFor([&] { return recorder.seen(0, ics_Changed); }, 5000));

    size_t from = recorder.count();
    ASSERT_TRUE(ip("link set zv1 down"));  // the cable is pulled
    EXPECT_TRUE(nettest::WaitFor([&] { return recorder.seen(from, ics_Unconnected); }, 5000))
        << "carrier loss was not noticed";
    EXPECT_TRUE(recorder.source->getAddresses().empty());

    from = recorder.count();
    ASSERT_TRUE(ip("link set zv1 up"));  // and plugged in again
    EXPECT_TRUE(nettest::WaitFor([&] { return recorder.last() == ics_Changed; }, 5000));

    from = recorder.count();
    ASSERT_TRUE(ip("link set zv0 down"));
    EXPECT_TRUE(nettest::WaitFor([&] { return recorder.seen(from, ics_Unconnected); }, 5000))
        << "an interface taken down was not noticed";

    ASSERT_TRUE(ip("link set zv0 up"));
    ASSERT_TRUE(nettest::WaitFor([&] { return !recorder.source->getAddresses().empty(); }, 5000));
    from = recorder.count();
    ASSERT_TRUE(ip("route add default via 10.77.0.2"));
    EXPECT_TRUE(nettest::WaitFor([&] { return recorder.seen(from, ics_Changed, 1); }, 5000));
    from = recorder.count();
    ASSERT_TRUE(ip("route del default"));
    EXPECT_TRUE(nettest::WaitFor([&] { return recorder.seen(from, ics_Changed, 0); }, 5000))
        << "the default route's removal was not noticed";
    detection.shutdownDetection();
  });
  body.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(DefaultRouteTest, ReadsTheRouteTables) {
  const std::string header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  EXPECT_TRUE(CDefaultRouteCheck::HasIpv4DefaultRoute(
      header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"));
  EXPECT_FALSE(CDefaultRouteCheck::HasIpv4DefaultRoute(
      header + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"));
  EXPECT_FALSE(CDefaultRouteCheck::HasIpv4DefaultRoute(
      header + "eth0\t00000000\t0101A8C0\t0000\t0\t0\t100\t00000000\t0\t0\t0\n"));  // not up
  EXPECT_FALSE(CDefaultRouteCheck::HasIpv4DefaultRoute(header));
  const std::string zero = "00000000000000000000000000000000";
  EXPECT_TRUE(CDefaultRouteCheck::HasIpv6DefaultRoute(zero + " 00 " + zero + " 00 " +
                                                      "fe800000000000000000000000000001 00000400 "
                                                      "00000001 00000000 00000003 eth0\n"));
  // The kernel's "unreachable" default on lo does not count.
  EXPECT_FALSE(CDefaultRouteCheck::HasIpv6DefaultRoute(
      zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200 lo\n"));
  EXPECT_FALSE(CDefaultRouteCheck("/nonexistent/a", "/nonexistent/b").isNetworkAlive());
}

}  // namespace
