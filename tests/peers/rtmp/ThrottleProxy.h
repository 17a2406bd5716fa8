// A loopback TCP proxy in front of an RTMP server that forwards what the
// publisher sends at a set rate, like an uplink slower than the stream. Its
// own buffers are kept small, so the backlog stays with the publisher.
#pragma once

#include <atomic>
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
  bool Start(int upstreamPort, int64_t bytesPerSecond);
  void SetRate(int64_t bytesPerSecond) { m_rate.store(bytesPerSecond); }
  void Stop();
  int Port() const { return m_port; }
  size_t ConnectionCount();
  // What the publisher's connection i had forwarded to the server so far.
  std::string Forwarded(size_t i);
  size_t ForwardedSize(size_t i);

 private:
  struct Conn {
    int client = -1;
    int upstream = -1;
    std::mutex lock;
    std::string forwarded;
    std::thread pump;
  };
  void acceptLoop();
  void pump(Conn* c);

  int m_listen = -1;
  int m_port = 0;
  int m_upstreamPort = 0;
  std::atomic<int64_t> m_rate{0};
  std::atomic<bool> m_stop{false};
  std::thread m_acceptThread;
  std::mutex m_lock;
  std::vector<Conn*> m_conns;
};

}  // namespace enc_test
