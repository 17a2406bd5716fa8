// A loopback TCP proxy in front of an RTMP server that forwards what the
// publisher sends at a set rate, like an uplink slower than the stream. Its
// own buffers are kept small, so the backlog stays with the publisher.
#pragma once

#include <atomic>
#include <chrono>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enc_test {

class CThrottleProxy {
 public:
  CThrottleProxy() = default;
  ~CThrottleProxy() { Stop(); }
  CThrottleProxy(const CThrottleProxy&) = delete;
  CThrottleProxy& operator=(const CThrottleProxy&) = delete;

  // bytesPerSecond 0: forwards as fast as it can.
  // delayMs: each direction holds what it carries that long before passing
  // it on (a link with a round trip of twice that).
  bool Start(int upstreamPort, int64_t bytesPerSecond, int delayMs = 0);
  void SetRate(int64_t bytesPerSecond) { m_rate.store(bytesPerSecond); }
  // Before Start: listen on every address, with the buffers the kernel
  // sizes itself (a wide link on a long round trip, not a slow one).
  void SetWide(bool wide) { m_wide = wide; }
  // A dead link: nothing passes either way (no reset, no close) until it
  // is set back; new connections are accepted and stall alike.
  void SetStalled(bool stalled) { m_stalled.store(stalled); }
  void Stop();
  int Port() const { return m_port; }
  size_t ConnectionCount();
  // What the publisher's connection i had forwarded to the server so far.
  std::string Forwarded(size_t i);
  size_t ForwardedSize(size_t i);
  // When connection i's forwarded bytes reached the server: for each
  // forward, the total forwarded after it and the time.
  std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> ForwardTimes(size_t i);
  // The time the byte at offset reached the server (the forward that carried it).
  static std::chrono::steady_clock::time_point ArrivalOf(
      const std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>>& times,
      size_t offset);

 private:
  struct Conn {
    int client = -1;
    int upstream = -1;
    std::mutex lock;
    std::string forwarded;
    std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> times;
    std::thread pump;
  };
  void acceptLoop();
  void pump(Conn* c);

  int m_listen = -1;
  int m_port = 0;
  int m_upstreamPort = 0;
  std::atomic<int64_t> m_rate{0};
  std::atomic<bool> m_stalled{false};
  int m_delayMs = 0;
  bool m_wide = false;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptThread;
  std::mutex m_lock;
  std::vector<Conn*> m_conns;
};

}  // namespace enc_test
