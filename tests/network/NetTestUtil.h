// Helpers shared by the network tests: fakes of the system services, a
// manual clock, log capture and an isolated home folder.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "TempFiles.h"
#include "Wait.h"
#include "net/AddressSource.h"
#include "net/NetworkAlive.h"
#include "NetworkController.h"
#include "net/PingProbe.h"
#include "util/Log.h"
#include "win32/clock.h"

namespace nettest {

// Installs a manual process clock for the test's lifetime.
class ScopedManualClock {
 public:
  ScopedManualClock() { win32::SetClock(&m_clock); }
  ~ScopedManualClock() { win32::SetClock(nullptr); }
  void advance(uint64_t ms) { m_clock.Advance(ms); }

 private:
  win32::ManualClock m_clock;
};

// Address changes played by the test.
class FakeAddressSource : public IAddressSource {
 public:
  WaitResult waitChange() override {
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_waiting;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_woken || !m_changes.empty(); });
    --m_waiting;
    if (m_woken) {
      m_woken = false;  // like the real source: one wake-up ends one wait
      return en_WaitWoken;
    }
    m_current = m_changes.front();
    m_changes.pop_front();
    ++m_taken;
    return en_WaitChanged;
  }
  void wake() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_woken = true;
    m_cv.notify_all();
  }
  std::vector<std::string> getAddresses() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_current;
  }
  void setInitial(const std::vector<std::string>& list) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_current = list;
  }
  void change(const std::vector<std::string>& list) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_changes.push_back(list);
    m_cv.notify_all();
  }
  int taken() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_taken;
  }
  bool waitUntilWaiting(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this] { return m_waiting > 0 && m_changes.empty(); });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<std::vector<std::string>> m_changes;
  std::vector<std::string> m_current;
  int m_waiting = 0;
  int m_taken = 0;
  bool m_woken = false;
};

class FakeConnectivity : public IConnectivityCheck {
 public:
  bool isNetworkAlive() override {
    ++calls;
    return alive.load();
  }
  std::atomic<bool> alive{true};
  std::atomic<int> calls{0};
};

// Probes whose answers the test sets; a blocking probe waits for the stop
// signal (or its own release) so that a test can overlap two pings.
class FakePingProbe : public StatusPing::IPingProbe {
 public:
  StatusPing::PingResult icmpEcho(const std::string& host, size_t dataSize, uint32_t,
                                  const StatusPing::CStopSignal& stop, int& lastError) override {
    lastError = 0;
    ++icmpCalls;
    lastDataSize = dataSize;
    if (block) {
      while (!stop.isRaised() && !release)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return icmpResult.load();
  }
  bool tcpConnect(const std::string&, uint16_t, uint32_t, const StatusPing::CStopSignal&) override {
    ++tcpCalls;
    return tcpResult.load();
  }
  std::atomic<StatusPing::PingResult> icmpResult{StatusPing::en_PingReplied};
  std::atomic<bool> tcpResult{false};
  std::atomic<bool> block{false};
  std::atomic<bool> release{false};
  std::atomic<int> icmpCalls{0};
  std::atomic<int> tcpCalls{0};
  std::atomic<size_t> lastDataSize{0};
};

// An environment of fakes; the address source is shared so the test plays it.
struct FakeEnvironment {
  std::shared_ptr<FakeAddressSource> source = std::make_shared<FakeAddressSource>();
  std::shared_ptr<FakeConnectivity> connectivity = std::make_shared<FakeConnectivity>();
  std::shared_ptr<FakePingProbe> probe = std::make_shared<FakePingProbe>();

  NetworkEnvironment env(unsigned settleMs = 0) const {
    NetworkEnvironment e;
    std::shared_ptr<FakeAddressSource> s = source;
    e.makeAddressSource = [s] { return s; };
    e.connectivity = connectivity;
    e.pingProbe = probe;
    e.pingTarget.host = "127.0.0.1";
    e.settleMs = settleMs;
    e.pingTimeoutMs = 5000;
    return e;
  }
};

// Collects every log line written while it is installed, at the debug level.
class LogCapture : public Util::Log::ExternalLogger {
 public:
  LogCapture() { Util::Log::initialize(136, 8, "Orbocast", L"", this); }
  ~LogCapture() override { Util::Log::initialize(136, 7, "Orbocast", L"", nullptr); }
  void onLogLine(int, const std::string& line) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.push_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }
  // The lines that contain text.
  std::vector<std::string> find(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : lines())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// HOME and the XDG folders in a fresh temporary folder for one test; the
// process's own folders come back afterwards.
class TempHome {
 public:
  TempHome() {
    for (size_t i = 0; i < kVars.size(); ++i) {
      const char* old = getenv(kVars[i]);
      m_old[i] = old ? old : "";
      setenv(kVars[i], (m_dir.path() + "/" + kVars[i]).c_str(), 1);
    }
    // The system provides the runtime folder; without it the window registry
    // would fall back to one the user's other processes share.
    mkdir((m_dir.path() + "/XDG_RUNTIME_DIR").c_str(), 0700);
  }
  ~TempHome() {
    for (size_t i = 0; i < kVars.size(); ++i) setenv(kVars[i], m_old[i].c_str(), 1);
  }
  const std::string& dir() const { return m_dir.path(); }

 private:
  static constexpr std::array<const char*, 6> kVars{
      "HOME",           "XDG_DATA_HOME",   "XDG_CONFIG_HOME",
      "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "ZAVO_MACHINE_DIR"};
  zavo_test::TempDir m_dir{"net"};
  std::array<std::string, 6> m_old;
};

// Polls cond until it holds or timeoutMs passes.
template <class F>
bool WaitFor(F cond, int timeoutMs = 5000) {
  return zavo_test::WaitUntil(cond, timeoutMs);
}

}  // namespace nettest
