// The two probes of a ping: one ICMP echo and, when that gets no reply, a TCP
// connect. Both are bounded by the ping's time-out and end at once when the
// stop signal is raised.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace StatusPing {

// Raised once at shut-down; pollable.
class CStopSignal {
 public:
  CStopSignal();
  ~CStopSignal();
  CStopSignal(const CStopSignal&) = delete;
  CStopSignal& operator=(const CStopSignal&) = delete;
  void raise();
  bool isRaised() const;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// Outcome of the echo.
enum PingResult {
  en_PingFailed = 0,  // name not resolved, not IPv4, no ICMP socket, stopped, other errors
  en_PingTooBig = 1,
  en_PingTimedOut = 2,
  en_PingReplied = 3,
};

class IPingProbe {
 public:
  virtual ~IPingProbe() {}
  // One echo request with dataSize bytes of 'z'.
  virtual PingResult icmpEcho(const std::string& host, size_t dataSize, uint32_t timeoutMs,
                              const CStopSignal& stop, int& lastError) = 0;
  // True when a TCP connection to the host's first IPv4 address was made.
  virtual bool tcpConnect(const std::string& host, uint16_t port, uint32_t timeoutMs,
                          const CStopSignal& stop) = 0;
};

// Turns a host into its first IPv4 address. A lookup gives up at the
// deadline or when the stop signal is raised, so shut-down never waits for
// the system resolver's own time-out.
class IHostResolver {
 public:
  virtual ~IHostResolver() {}
  // True with the address (network byte order) in address.
  virtual bool resolveIpv4(const std::string& host, std::chrono::steady_clock::time_point deadline,
                           const CStopSignal& stop, uint32_t& address) = 0;
};

// The system resolver, asked asynchronously (getaddrinfo_a) and waited for in
// short slices. A numeric address is taken as it is. A lookup that cannot be
// cancelled because it is running is left to finish on a detached helper
// that owns its buffers.
class CAsyncHostResolver : public IHostResolver {
 public:
  bool resolveIpv4(const std::string& host, std::chrono::steady_clock::time_point deadline,
                   const CStopSignal& stop, uint32_t& address) override;
};

// The real probes. The echo uses an unprivileged ICMP datagram socket (allowed
// by net.ipv4.ping_group_range), else a raw socket (root); without either it
// fails and the TCP connect decides.
class CSystemPingProbe : public IPingProbe {
 public:
  // Without a resolver the system one is used.
  explicit CSystemPingProbe(std::shared_ptr<IHostResolver> resolver = nullptr);
  PingResult icmpEcho(const std::string& host, size_t dataSize, uint32_t timeoutMs,
                      const CStopSignal& stop, int& lastError) override;
  bool tcpConnect(const std::string& host, uint16_t port, uint32_t timeoutMs,
                  const CStopSignal& stop) override;

 private:
  bool resolve(const std::string& host, std::chrono::steady_clock::time_point deadline,
               const CStopSignal& stop, uint32_t& address);

  std::shared_ptr<IHostResolver> m_resolver;
};

// The Internet checksum (one's-complement sum of 16-bit big-endian words, an
// odd last byte as the high byte of a word).
uint16_t InternetChecksum(const unsigned char* data, size_t size);

}  // namespace StatusPing
