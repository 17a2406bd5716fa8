#include "ThrottleProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

namespace enc_test {

namespace {

// Small socket buffers on the proxy's side: a slow link holds little in
// flight, and the rest waits at the publisher.
const int kSocketBuffer = 8 * 1024;

int LoopbackSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof(kSocketBuffer));
  return fd;
}

}  // namespace

bool CThrottleProxy::Start(int upstreamPort, int64_t bytesPerSecond, int delayMs) {
  m_upstreamPort = upstreamPort;
  m_delayMs = delayMs;
  m_rate.store(bytesPerSecond);
  m_listen = m_wide ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)
                    : LoopbackSocket();  // accepted sockets inherit the receive buffer
  int one = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(m_wide ? INADDR_ANY : INADDR_LOOPBACK);
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::listen(m_listen, 16) != 0)
    return false;
  socklen_t len = sizeof(a);
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  m_acceptThread = std::thread([this] { acceptLoop(); });
  return true;
}

void CThrottleProxy::acceptLoop() {
  while (!m_stop.load()) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    Conn* conn = new Conn();
    conn->client = c;
    conn->upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(m_upstreamPort));
    if (::connect(conn->upstream, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(conn->upstream);
      conn->upstream = -1;
    }
    std::lock_guard<std::mutex> lk(m_lock);
    m_conns.push_back(conn);
    conn->pump = std::thread([this, conn] { pump(conn); });
  }
}

void CThrottleProxy::pump(Conn* c) {
  using Clock = std::chrono::steady_clock;
  // The link this stands for does not share the publisher's processor: on
  // a busy machine the encoder's threads beside it starved it for a second
  // at a time, a stall of the link no real uplink has. Where the system
  // allows it, this thread runs before them; elsewhere as it is.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
  char buf[16384];
  // A token bucket of at most a tenth of a second while the publisher has
  // nothing waiting: the link's pace, without bursts that would let a
  // backlog through at once. While bytes wait, the tokens of a late turn of
  // this thread (on a busy machine) are kept, up to a second's worth: the
  // link's rate does not depend on how soon the proxy runs.
  double tokens = 0;
  bool backlog = false;
  Clock::time_point last = Clock::now();
  // What each direction holds for the link's delay, with when it is due.
  std::deque<std::pair<Clock::time_point, std::string>> up, down;
  const auto delay = std::chrono::milliseconds(m_delayMs);
  auto toServer = [&](const char* data, size_t n) {
    if (::send(c->upstream, data, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
    std::lock_guard<std::mutex> lk(c->lock);
    c->forwarded.append(data, n);
    c->times.emplace_back(c->forwarded.size(), Clock::now());
    return true;
  };
  auto toClient = [&](const char* data, size_t n) {
    return ::send(c->client, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
  };
  bool open = true;
  while (open && !m_stop.load() && c->upstream >= 0) {
    const int64_t rate = m_rate.load();
    Clock::time_point now = Clock::now();
    if (m_stalled.load()) {
      // Neither side is read: their kernels fill up and then wait.
      tokens = 0;
      last = now;
      ::poll(nullptr, 0, 20);
      continue;
    }
    tokens += std::chrono::duration<double>(now - last).count() * static_cast<double>(rate);
    last = now;
    const double cap = std::max(1.0, static_cast<double>(rate) / (backlog ? 1 : 10));
    if (tokens > cap) tokens = cap;
    while (open && !up.empty() && up.front().first <= now) {
      open = toServer(up.front().second.data(), up.front().second.size());
      up.pop_front();
    }
    while (open && !down.empty() && down.front().first <= now) {
      open = toClient(down.front().second.data(), down.front().second.size());
      down.pop_front();
    }
    if (!open) break;
    size_t allowed = rate > 0 ? static_cast<size_t>(tokens) : sizeof(buf);
    pollfd p[2] = {{c->client, static_cast<short>(allowed > 0 ? POLLIN : 0), 0},
                   {c->upstream, POLLIN, 0}};
    // Without tokens, the wait is until the next byte's worth has come.
    int wait =
        allowed > 0 ? 50 : std::max(1, static_cast<int>(1000.0 / static_cast<double>(rate)) + 1);
    for (const auto* line : {&up, &down})
      if (!line->empty())
        wait = std::min<int>(wait,
                             static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  line->front().first - now)
                                                  .count()) +
                                 1);
    int n = ::poll(p, 2, std::max(0, std::min(wait, 50)));
    if (n <= 0) {
      backlog = backlog && allowed == 0;  // out of tokens: the bytes still wait
      continue;
    }
    now = Clock::now();
    if (!p[0].revents) backlog = allowed == 0 && backlog;
    if (p[0].revents) {
      const size_t want = std::min(allowed, sizeof(buf));
      ssize_t r = ::read(c->client, buf, want);
      if (r <= 0) break;
      backlog = rate > 0 && static_cast<size_t>(r) == want;
      if (rate > 0) tokens -= static_cast<double>(r);
      if (m_delayMs > 0)
        up.emplace_back(now + delay, std::string(buf, static_cast<size_t>(r)));
      else if (!toServer(buf, static_cast<size_t>(r)))
        break;
    }
    if (p[1].revents) {
      ssize_t r = ::read(c->upstream, buf, sizeof(buf));
      if (r <= 0) break;
      if (m_delayMs > 0)
        down.emplace_back(now + delay, std::string(buf, static_cast<size_t>(r)));
      else if (!toClient(buf, static_cast<size_t>(r)))
        break;
    }
  }
  ::shutdown(c->client, SHUT_RDWR);
  if (c->upstream >= 0) ::shutdown(c->upstream, SHUT_RDWR);
}

std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> CThrottleProxy::ForwardTimes(
    size_t i) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (i >= m_conns.size()) return {};
  std::lock_guard<std::mutex> lk2(m_conns[i]->lock);
  return m_conns[i]->times;
}

std::chrono::steady_clock::time_point CThrottleProxy::ArrivalOf(
    const std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>>& times,
    size_t offset) {
  auto it = std::lower_bound(times.begin(), times.end(), offset,
                             [](const std::pair<size_t, std::chrono::steady_clock::time_point>& t,
                                size_t o) { return t.first < o; });
  return it == times.end() ? std::chrono::steady_clock::time_point::max() : it->second;
}

size_t CThrottleProxy::ConnectionCount() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_conns.size();
}

std::string CThrottleProxy::Forwarded(size_t i) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (i >= m_conns.size()) return std::string();
  std::lock_guard<std::mutex> lk2(m_conns[i]->lock);
  return m_conns[i]->forwarded;
}

size_t CThrottleProxy::ForwardedSize(size_t i) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (i >= m_conns.size()) return 0;
  std::lock_guard<std::mutex> lk2(m_conns[i]->lock);
  return m_conns[i]->forwarded.size();
}

void CThrottleProxy::Stop() {
  m_stop.store(true);
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::lock_guard<std::mutex> lk(m_lock);
  for (Conn* c : m_conns) {
    if (c->pump.joinable()) c->pump.join();
    ::close(c->client);
    if (c->upstream >= 0) ::close(c->upstream);
    delete c;
  }
  m_conns.clear();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
}

}  // namespace enc_test
