// The ping: probes on loopback, the worker and its reports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetTestUtil.h"
#include "Wait.h"

namespace {

using namespace StatusPing;
typedef std::chrono::steady_clock Clock;

// A listening socket on 127.0.0.1 with a free port.
class Listener {
 public:
  explicit Listener(int backlog = 16) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    listen(m_fd, backlog);
  }
  ~Listener() { close(m_fd); }
  uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// A port on 127.0.0.1 that nobody listens on.
uint16_t ClosedPort() {
  Listener l;
  return l.port();  // closed again when l goes
}

TEST(ChecksumTest, MatchesTheInternetChecksum) {
  const unsigned char even[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(0x220d, InternetChecksum(even, sizeof even));
  const unsigned char odd[] = {0x08, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01, 0x7a};
  // An odd last byte is the high byte of a word.
  EXPECT_EQ(static_cast<uint16_t>(~(0x0800 + 0x1234 + 0x0001 + 0x7a00) & 0xFFFF),
            InternetChecksum(odd, sizeof odd));
  // A packet with its checksum filled in sums to zero.
  unsigned char packet[] = {0x08, 0x00, 0x00, 0x00, 0xbe, 0xef, 0x00, 0x02, 'z', 'z', 'z'};
  const uint16_t sum = InternetChecksum(packet, sizeof packet);
  packet[2] = static_cast<unsigned char>(sum >> 8);
  packet[3] = static_cast<unsigned char>(sum & 0xFF);
  EXPECT_EQ(0, InternetChecksum(packet, sizeof packet));
}

TEST(SystemProbeTest, TcpConnectToAListenerSucceedsAndToAClosedPortFails) {
  Listener listener;
  CSystemPingProbe probe;
  CStopSignal stop;
  EXPECT_TRUE(probe.tcpConnect("127.0.0.1", listener.port(), 2000, stop));
  EXPECT_FALSE(probe.tcpConnect("127.0.0.1", ClosedPort(), 2000, stop));
  EXPECT_FALSE(probe.tcpConnect("", listener.port(), 2000, stop));
}

TEST(SystemProbeTest, IcmpEchoOnLoopbackWhenTheSystemAllowsIt) {
  const int dgram = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  const int raw = dgram < 0 ? socket(AF_INET, SOCK_RAW, IPPROTO_ICMP) : -1;
  if (dgram >= 0) close(dgram);
  if (raw >= 0) close(raw);
  if (dgram < 0 && raw < 0) GTEST_SKIP() << "no ICMP socket for this user (ping_group_range)";
  CSystemPingProbe probe;
  CStopSignal stop;
  int lastError = -1;
  EXPECT_EQ(en_PingReplied, probe.icmpEcho("127.0.0.1", 9, 2000, stop, lastError));
  EXPECT_EQ(en_PingFailed, probe.icmpEcho("", 0, 2000, stop, lastError));
}

// Run one worker to its end and return what it reported.
struct Report {
  uint64_t cost = 99;
  std::string host = "unset";
  int count = 0;
  void onResult(uint64_t c, const std::string& h, PingRunner*) {
    cost = c;
    host = h;
    ++count;
  }
};

struct RunnerCase {
  PingResult icmp;
  bool tcp;
  bool success;
  int tcpCalls;
};

TEST(PingRunnerTest, ReportsSuccessJustUnderTheLimitAndFailureAsZero) {
  const RunnerCase cases[] = {
      {en_PingReplied, false, true, 0},
      {en_PingTimedOut, true, true, 1},  // ICMP blocked, the port answers
      {en_PingFailed, false, false, 1},
      {en_PingTooBig, false, false, 1},
  };
  for (const RunnerCase& c : cases) {
    auto probe = std::make_shared<nettest::FakePingProbe>();
    probe->icmpResult = c.icmp;
    probe->tcpResult = c.tcp;
    PingTarget target{"example.invalid", 80};
    PingRunner runner(target, 5000, probe);
    Report report;
    runner.OnResult += std::make_pair(&report, &Report::onResult);
    runner.run();
    ASSERT_TRUE(nettest::WaitFor([&] { return !runner.isRunning(); }));
    runner.join();
    runner.OnResult -= std::make_pair(&report, &Report::onResult);
    EXPECT_EQ(1, report.count);
    EXPECT_EQ(c.success ? 4999u : 0u, report.cost);
    EXPECT_EQ(c.success ? "example.invalid" : "", report.host);
    EXPECT_EQ(c.tcpCalls, probe->tcpCalls.load());
    EXPECT_EQ(target.host.size(), probe->lastDataSize.load());  // as many bytes as the name
  }
}

struct PingCodes {
  std::mutex lock;
  std::vector<int> codes;
  void onCode(int code) {
    std::lock_guard<std::mutex> g(lock);
    codes.push_back(code);
  }
  std::vector<int> get() {
    std::lock_guard<std::mutex> g(lock);
    return codes;
  }
};

TEST(NetworkPingTest, SecondStartStopsTheFirstWorkerAndOnlyItReports) {
  auto probe = std::make_shared<nettest::FakePingProbe>();
  probe->block = true;
  probe->icmpResult = en_PingTimedOut;
  NetworkPing ping(5000, PingTarget{"127.0.0.1", 80}, probe);
  PingCodes codes;
  ping.OnPingResult += std::make_pair(&codes, &PingCodes::onCode);
  ping.start();
  ASSERT_TRUE(nettest::WaitFor([&] { return probe->icmpCalls == 1; }));
  probe->icmpResult = en_PingReplied;
  ping.start();  // stops the blocked first worker (its report is dropped)
  ASSERT_TRUE(nettest::WaitFor([&] { return probe->icmpCalls == 2; }));
  probe->release = true;
  ASSERT_TRUE(nettest::WaitFor([&] { return codes.get().size() == 1; }));
  ping.stop();
  EXPECT_EQ((std::vector<int>{0}), codes.get());
  ping.OnPingResult -= std::make_pair(&codes, &PingCodes::onCode);
}

TEST(NetworkPingTest, StopEndsABlockedWorkerAtOnce) {
  auto probe = std::make_shared<nettest::FakePingProbe>();
  probe->block = true;
  NetworkPing ping(5000, PingTarget{"127.0.0.1", 80}, probe);
  ping.start();
  ASSERT_TRUE(nettest::WaitFor([&] { return probe->icmpCalls == 1; }));
  const auto start = Clock::now();
  ping.stop();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// The real TCP fallback is bounded by the ping's time-out and ends when the
// worker is stopped: a listener whose queue is full leaves the connect
// pending.
TEST(SystemProbeTest, PendingConnectIsBoundedAndInterruptible) {
  Listener full(0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(full.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  CSystemPingProbe probe;
  CStopSignal stop;
  auto start = Clock::now();
  probe.tcpConnect("127.0.0.1", full.port(), 300, stop);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));

  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.raise();
  });
  start = Clock::now();
  probe.tcpConnect("127.0.0.1", full.port(), 60000, stop);
  stopper.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  for (int fd : fillers) close(fd);
}

// A resolver whose lookup never answers: it returns only when the probe gives
// up (stop signal or deadline), bounded by a watchdog of its own.
class HangingResolver : public IHostResolver {
 public:
  bool resolveIpv4(const std::string&, Clock::time_point deadline, const CStopSignal& stop,
                   uint32_t&) override {
    ++calls;
    zavo_test::WaitUntil([&] { return stop.isRaised() || Clock::now() >= deadline; }, 20000);
    return false;
  }
  std::atomic<int> calls{0};
};

// Shut-down while the ping host's lookup hangs: stop returns promptly and the
// ping reports a failure.
TEST(NetworkPingTest, StopEndsAHangingLookupPromptly) {
  auto resolver = std::make_shared<HangingResolver>();
  auto probe = std::make_shared<CSystemPingProbe>(resolver);
  NetworkPing ping(60000, PingTarget{"ping.example.invalid", 80}, probe);
  std::atomic<int> reports{0};
  std::atomic<int> lastCode{-1};
  struct Sink {
    std::atomic<int>* reports;
    std::atomic<int>* lastCode;
    void onCode(int code) {
      *lastCode = code;
      ++*reports;
    }
  } sink{&reports, &lastCode};
  ping.OnPingResult += std::make_pair(&sink, &Sink::onCode);
  ping.start();
  ASSERT_TRUE(nettest::WaitFor([&] { return resolver->calls >= 1; }));
  const auto start = Clock::now();
  ping.stop();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  if (reports > 0) {
    EXPECT_EQ(1, lastCode.load());
  }
  ping.OnPingResult -= std::make_pair(&sink, &Sink::onCode);
}

// The probes fail, not hang, when the lookup is given up.
TEST(SystemProbeTest, GivenUpLookupIsAFailedProbe) {
  auto resolver = std::make_shared<HangingResolver>();
  CSystemPingProbe probe(resolver);
  CStopSignal stop;
  std::thread stopper([&] {
    nettest::WaitFor([&] { return resolver->calls >= 1; });
    stop.raise();
  });
  int lastError = -1;
  EXPECT_EQ(en_PingFailed, probe.icmpEcho("ping.example.invalid", 32, 60000, stop, lastError));
  stopper.join();
  EXPECT_FALSE(probe.tcpConnect("ping.example.invalid", 80, 60000, stop));
  // The deadline bounds the lookup as well.
  CStopSignal quiet;
  const auto start = Clock::now();
  EXPECT_EQ(en_PingFailed, probe.icmpEcho("ping.example.invalid", 32, 100, quiet, lastError));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// The system resolver: numeric addresses as they are, names from the hosts
// file, and nothing asked once the stop signal is up.
TEST(SystemResolverTest, ResolvesNumericAndLocalNamesAndHonoursStop) {
  CAsyncHostResolver resolver;
  CStopSignal stop;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  uint32_t address = 0;
  ASSERT_TRUE(resolver.resolveIpv4("127.0.0.1", deadline, stop, address));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), address);
  address = 0;
  ASSERT_TRUE(resolver.resolveIpv4("localhost", deadline, stop, address));
  EXPECT_EQ(127u, ntohl(address) >> 24);
  EXPECT_FALSE(resolver.resolveIpv4("", deadline, stop, address));
  EXPECT_FALSE(resolver.resolveIpv4("localhost", Clock::now(), stop, address));
  stop.raise();
  EXPECT_FALSE(resolver.resolveIpv4("localhost", deadline, stop, address));
  // A numeric address needs no lookup, so it works even then.
  EXPECT_TRUE(resolver.resolveIpv4("127.0.0.1", deadline, stop, address));
}

TEST(ControllerPingTest, FailedPingAsksTheConnectivityCheck) {
  nettest::ScopedManualClock clock;
  nettest::FakeEnvironment fakes;
  NetworkController controller(fakes.env());
  fakes.connectivity->alive = false;
  controller.onNotifierNetworkPing(1);
  EXPECT_EQ(0u, controller.machineSet()->getPendingCount());
  EXPECT_EQ(1, fakes.connectivity->calls);
  fakes.connectivity->alive = true;
  controller.onNotifierNetworkPing(1);
  EXPECT_EQ(1u, controller.machineSet()->getPendingCount());
  controller.onNotifierNetworkPing(0);
  EXPECT_EQ(2u, controller.machineSet()->getPendingCount());
  EXPECT_EQ(2, fakes.connectivity->calls);
}

}  // namespace
