/*
 * Probes a host with an ICMP echo or a TCP connect, each under one deadline that covers both the
 * name lookup and the wait for an answer. Both probes get the address from the resolver, open a
 * non-blocking socket and sleep in WaitReady, which polls that socket together with the stop
 * signal's eventfd. The lookup itself works on a heap block of its own, because glibc may still
 * write to it after the caller has given up; whoever sees the lookup end frees the block.
 */
#include "net/PingProbe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "win32/sync.h"

namespace StatusPing {

namespace {

typedef std::chrono::steady_clock SteadyClock;

// Never negative, because poll would take a negative time-out as an endless wait. Fractions are
// cut off, so 0.9 ms left already counts as expired.
int RemainingMs(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for fd to become ready (events) or for the stop signal, up to the
// deadline. 1 ready, 0 time-out, -1 stopped or error.
int WaitReady(int fd, short events, const CStopSignal& stop, SteadyClock::time_point deadline) {
  for (;;) {
    // Worked out anew in each round, so a poll interrupted by a signal does not lengthen the wait.
    const int left = RemainingMs(deadline);
    if (left == 0) return 0;
    pollfd fds[2] = {{fd, events, 0}, {stop.fd(), POLLIN, 0}};
    const int n = poll(fds, stop.fd() >= 0 ? 2 : 1, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return 0;
    // Checked before fd, so that shut-down wins over a reply that became readable at the same
    // moment.
    if (stop.fd() >= 0 && fds[1].revents != 0) return -1;
    // Any event counts, POLLERR and POLLHUP included; the caller learns the actual error from recv
    // or SO_ERROR.
    if (fds[0].revents != 0) return 1;
  }
}

// One asynchronous lookup and everything glibc may write while it runs.
struct CLookupBlock {
  gaicb request{};
  addrinfo hints{};
  std::string host;
};

// Call this only when the lookup has ended, was cancelled or never started: it frees the memory
// that a running one writes to.
void ReleaseBlock(CLookupBlock* block) {
  if (block->request.ar_result != nullptr) freeaddrinfo(block->request.ar_result);
  delete block;
}

// A running lookup cannot be cancelled; a detached helper waits for it and
// then frees the block. Should it never end, the block is kept rather than
// freed under a lookup that may still write it.
void FinishInBackground(CLookupBlock* block) {
  try {
    std::thread([block] {
      win32::SetCurrentThreadName("PingLookup");
      const gaicb* list[1] = {&block->request};
      const auto giveUp = SteadyClock::now() + std::chrono::minutes(10);
      // gai_suspend can return early, for instance on a signal, so only gai_error decides whether
      // the lookup has ended.
      while (gai_error(&block->request) == EAI_INPROGRESS) {
        if (SteadyClock::now() >= giveUp) return;
        const timespec slice{1, 0};
        gai_suspend(list, 1, &slice);
      }
      ReleaseBlock(block);
    }).detach();
  } catch (const std::system_error&) {
    // No helper: the block is kept for the same reason.
  }
}

const int kLookupSliceMs = 50;

}  // namespace

bool CAsyncHostResolver::resolveIpv4(const std::string& host, SteadyClock::time_point deadline,
                                     const CStopSignal& stop, uint32_t& address) {
  if (host.empty()) return false;
  in_addr numeric{};
  if (inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
    address = numeric.s_addr;
    return true;
  }
  if (stop.isRaised() || RemainingMs(deadline) == 0) return false;
  CLookupBlock* block = new CLookupBlock;
  block->host = host;
  block->hints.ai_family = AF_INET;
  block->hints.ai_socktype = SOCK_STREAM;
  // Points into the block's own copy of the name, because the caller's string may be gone while
  // the lookup still runs.
  block->request.ar_name = block->host.c_str();
  block->request.ar_request = &block->hints;
  gaicb* start[1] = {&block->request};
  if (getaddrinfo_a(GAI_NOWAIT, start, 1, nullptr) != 0) {
    ReleaseBlock(block);
    return false;
  }
  const gaicb* wait[1] = {&block->request};
  int status;
  while ((status = gai_error(&block->request)) == EAI_INPROGRESS) {
    if (stop.isRaised()) break;
    const int left = RemainingMs(deadline);
    if (left == 0) break;
    // gai_suspend cannot watch the stop signal's descriptor, so the wait is cut into slices and
    // the signal checked between them. With 120 ms left the slices are at most 50, 50 and 20 ms.
    const int ms = std::min(left, kLookupSliceMs);
    const timespec slice{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    gai_suspend(wait, 1, &slice);
  }
  if (status == EAI_INPROGRESS) {
    // Stopped or out of time: a failed lookup either way.
    if (gai_cancel(&block->request) == EAI_NOTCANCELED)
      FinishInBackground(block);
    else
      ReleaseBlock(block);  // cancelled before it ran, or just done
    return false;
  }
  bool found = false;
  if (status == 0) {
    for (const addrinfo* ai = block->request.ar_result; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
      address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
      found = address != INADDR_NONE;
      break;
    }
  }
  ReleaseBlock(block);
  return found;
}

CSystemPingProbe::CSystemPingProbe(std::shared_ptr<IHostResolver> resolver)
    : m_resolver(resolver ? std::move(resolver) : std::make_shared<CAsyncHostResolver>()) {}

bool CSystemPingProbe::resolve(const std::string& host, SteadyClock::time_point deadline,
                               const CStopSignal& stop, uint32_t& address) {
  return m_resolver->resolveIpv4(host, deadline, stop, address);
}

CStopSignal::CStopSignal() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CStopSignal::~CStopSignal() {
  if (m_fd >= 0) close(m_fd);
}

void CStopSignal::raise() {
  if (m_fd < 0) return;
  const uint64_t one = 1;
  ssize_t ignored = write(m_fd, &one, sizeof one);
  (void)ignored;
}

bool CStopSignal::isRaised() const {
  if (m_fd < 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  // A zero time-out makes this a mere look. poll does not consume the eventfd's counter, so a
  // raised signal stays raised for every thread that checks it.
  return poll(&p, 1, 0) > 0;
}

// Carries gather in the upper half of the 32-bit sum and are folded back in before the complement.
// The bytes FF FF 00 02 add up to 0x10001, fold to 0x0002 and give 0xFFFD.
uint16_t InternetChecksum(const unsigned char* data, size_t size) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < size; i += 2) sum += (static_cast<uint32_t>(data[i]) << 8) | data[i + 1];
  if (i < size) sum += static_cast<uint32_t>(data[i]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

PingResult CSystemPingProbe::icmpEcho(const std::string& host, size_t dataSize, uint32_t timeoutMs,
                                      const CStopSignal& stop, int& lastError) {
  lastError = 0;
  // The time-out covers the lookup too.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  in_addr address{};
  if (!resolve(host, deadline, stop, address.s_addr)) return en_PingFailed;
  bool raw = false;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0) {
    lastError = errno;
    return en_PingFailed;
  }
  // The field has 16 bits, so a larger process number is cut: 70000 becomes 4464.
  const uint16_t identifier = static_cast<uint16_t>(getpid() & 0xFFFF);
  const uint16_t sequence = 1;
  // Eight header bytes come before the data, so a dataSize of 32 makes a packet of 40 bytes. The
  // header is written over the filler.
  std::vector<unsigned char> packet(8 + dataSize, 'z');
  packet[0] = ICMP_ECHO;
  packet[1] = 0;
  // The checksum is computed over the whole packet, this field included, so it must be zero until
  // the sum is known.
  packet[2] = packet[3] = 0;
  packet[4] = static_cast<unsigned char>(identifier >> 8);
  packet[5] = static_cast<unsigned char>(identifier & 0xFF);
  packet[6] = static_cast<unsigned char>(sequence >> 8);
  packet[7] = static_cast<unsigned char>(sequence & 0xFF);
  const uint16_t sum = InternetChecksum(packet.data(), packet.size());
  packet[2] = static_cast<unsigned char>(sum >> 8);
  packet[3] = static_cast<unsigned char>(sum & 0xFF);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = address;
  if (sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <
      0) {
    // Kept before close can change errno; the choice of result below depends on it.
    lastError = errno;
    close(fd);
    return lastError == EMSGSIZE ? en_PingTooBig : en_PingFailed;
  }
  // Stays the answer if the deadline passes, however many unrelated packets were read and skipped
  // meanwhile.
  PingResult result = en_PingTimedOut;
  unsigned char buffer[65536];
  for (;;) {
    const int ready = WaitReady(fd, POLLIN, stop, deadline);
    if (ready == 0) break;
    if (ready < 0) {
      result = en_PingFailed;
      break;
    }
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0) {
      // Readiness does not guarantee a packet. Going round again is bounded, since WaitReady keeps
      // to the same deadline.
      if (errno == EAGAIN || errno == EINTR) continue;
      lastError = errno;
      result = en_PingFailed;
      break;
    }
    size_t offset = 0;
    if (raw) {
      // A raw IPv4 socket delivers the IP header too. Its first byte holds the version and the
      // header length in 4-byte words: 0x45 is version 4 and 5 * 4 = 20 bytes, so the ICMP part
      // starts at offset 20.
      if (got < 20 || (buffer[0] >> 4) != 4) continue;
      offset = static_cast<size_t>(buffer[0] & 0x0F) * 4;
      if (offset < 20) continue;
    }
    // Ensures that the eight ICMP header bytes read below were really received.
    if (static_cast<size_t>(got) < offset + 8) continue;
    const unsigned char* icmp = buffer + offset;
    // A raw socket also sees other ICMP traffic, such as the request itself when the machine pings
    // its own address.
    if (icmp[0] != ICMP_ECHOREPLY) continue;
    const uint16_t seq = static_cast<uint16_t>((icmp[6] << 8) | icmp[7]);
    const uint16_t id = static_cast<uint16_t>((icmp[4] << 8) | icmp[5]);
    // A datagram socket's identifier is chosen by the kernel, which also
    // filters replies by it; a raw socket sees every reply.
    if (seq != sequence || (raw && id != identifier)) continue;
    result = en_PingReplied;
    break;
  }
  close(fd);
  return result;
}

bool CSystemPingProbe::tcpConnect(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                  const CStopSignal& stop) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  in_addr address{};
  if (!resolve(host, deadline, stop, address.s_addr)) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = address;
  bool connected = false;
  // On a non-blocking socket connect usually fails with EINPROGRESS while the handshake runs on;
  // other errors leave connected false.
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    // Bounded by the ping's time-out and ended by the stop signal.
    if (WaitReady(fd, POLLOUT, stop, deadline) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      // Writable only means that the attempt is over. SO_ERROR tells how it ended: 0 for a
      // connection, ECONNREFUSED for a closed port.
      connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  // No data is exchanged; that the connection came about is the whole answer.
  close(fd);
  return connected;
}

}  // namespace StatusPing
