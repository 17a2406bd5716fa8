/*
 * Two test tools for RTMP traffic: a parser that rebuilds messages from the client's half of a
 * session, and a loopback proxy that captures that half. The proxy runs one accept thread plus one
 * pump thread per connection. Each pump appends client bytes to its connection's buffer, and
 * ClientBytes returns a copy that ParseClientStream can read even while the session is still
 * running. m_lock guards the connection list and each connection's own lock guards its buffer.
 * Threads notice m_stop between polls, and Stop joins them before closing sockets.
 */
#include "RtmpWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>

namespace enc_test {

namespace {

// Reads n bytes, at most 4, as a big-endian number, so 0x12 0x34 gives 0x1234. There is no bounds
// check here: callers make sure that at + n lies within b.
uint32_t be(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

// What one chunk stream carries over from chunk to chunk. Shorter headers leave out fields, which
// then keep their values from the chunk before; open is true while a message still lacks bytes.
struct ChunkState {
  uint32_t timestamp = 0;
  uint32_t length = 0;
  uint8_t type = 0;
  uint32_t streamId = 0;
  int fmt = 0;
  std::string partial;
  bool open = false;
  int chunks = 0;
  bool laterFmt3 = true;
};

}  // namespace

RtmpParse ParseClientStream(const std::string& b) {
  RtmpParse r;
  const size_t hs = 1 + 1536 + 1536;
  if (b.size() < hs || b[0] != 3) {
    r.error = "no handshake";
    return r;
  }
  r.handshakeOk = true;
  size_t p = hs;
  uint32_t chunkSize = 128;
  std::map<int, ChunkState> st;
  // A recording may end in the middle of a chunk. Each break below then drops the unfinished
  // message and returns the complete ones, with error left empty.
  while (p < b.size()) {
    uint8_t first = static_cast<uint8_t>(b[p]);
    int fmt = first >> 6;
    int csid = first & 0x3f;
    size_t h = 1;
    if (csid == 0) {
      if (p + 2 > b.size()) break;
      csid = 64 + static_cast<uint8_t>(b[p + 1]);
      h = 2;
    } else if (csid == 1) {
      if (p + 3 > b.size()) break;
      // The low byte comes first here: bytes 1 and 2 give 64 + 1 + 512 = 577.
      csid = 64 + static_cast<uint8_t>(b[p + 1]) + 256 * static_cast<uint8_t>(b[p + 2]);
      h = 3;
    }
    // Chunks of different streams may interleave, so each id needs its own partial message.
    ChunkState& c = st[csid];
    size_t mh = fmt == 0 ? 11 : fmt == 1 ? 7 : fmt == 2 ? 3 : 0;
    if (p + h + mh > b.size()) break;
    size_t q = p + h;
    uint32_t ts = mh ? be(b, q, 3) : 0;
    bool newMessage = !c.open;
    if (fmt == 0) {
      c.length = be(b, q + 3, 3);
      c.type = static_cast<uint8_t>(b[q + 6]);
      // The stream id is little-endian, unlike the other header fields, so be() cannot read it.
      c.streamId = static_cast<uint32_t>(static_cast<uint8_t>(b[q + 7])) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(b[q + 8])) << 8) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(b[q + 9])) << 16) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(b[q + 10])) << 24);
    } else if (fmt == 1) {
      c.length = be(b, q + 3, 3);
      c.type = static_cast<uint8_t>(b[q + 6]);
    }
    q += mh;
    // 0xffffff in the 3-byte field means that the real value follows the header in 4 more bytes.
    if (mh && ts == 0xffffff) {
      if (q + 4 > b.size()) break;
      ts = be(b, q, 4);
      q += 4;
    }
    // Only a message's first chunk sets its time. Form 0 is absolute, forms 1 and 2 add a delta:
    // 1000 followed by a delta of 23 gives 1023.
    if (newMessage) {
      if (fmt == 0)
        c.timestamp = ts;
      else if (fmt == 1 || fmt == 2)
        c.timestamp += ts;
      c.fmt = fmt;
      c.partial.clear();
      c.open = true;
      c.chunks = 0;
      c.laterFmt3 = true;
    } else if (fmt != 3) {
      c.laterFmt3 = false;
    }
    ++c.chunks;
    // With a chunk size of 128, a 300-byte body arrives as 128, 128 and 44 bytes, so chunks ends
    // at 3.
    size_t want = c.length - c.partial.size();
    if (want > chunkSize) want = chunkSize;
    if (q + want > b.size()) break;
    c.partial.append(b, q, want);
    p = q + want;
    if (c.partial.size() >= c.length) {
      RtmpMessage m;
      m.csid = csid;
      m.type = c.type;
      m.timestamp = c.timestamp;
      m.streamId = c.streamId;
      m.fmt = c.fmt;
      m.chunks = c.chunks;
      m.laterChunksFmt3 = c.laterFmt3;
      m.body = c.partial;
      m.end = p;
      c.open = false;
      // A type 1 message changes the chunk size for the chunks after it, so it must be applied
      // before the loop goes on. Body 00 00 10 00 gives 4096.
      if (m.type == 1 && m.body.size() >= 4) chunkSize = be(m.body, 0, 4) & 0x7fffffff;
      r.messages.push_back(std::move(m));
    }
  }
  return r;
}

namespace {

// Walks the first AMF0 object of a data body, calling f(key, marker, pos).
template <typename F>
void walkObject(const std::string& b, F f) {
  size_t p = 0;
  // Skip the leading string ("onMetaData").
  if (p < b.size() && b[p] == 0x02) {
    if (p + 3 > b.size()) return;
    // Marker, 2-byte length and text: 3 + 10 = 13 bytes for "onMetaData".
    p += 3 + be(b, p + 1, 2);
  }
  if (p >= b.size()) return;
  // An object has only its marker. An ECMA array adds a 4-byte count, which is skipped because the
  // empty key ends the walk in both cases.
  if (b[p] == 0x03)
    p += 1;
  else if (b[p] == 0x08)
    p += 5;
  else
    return;
  while (p + 2 <= b.size()) {
    uint32_t klen = be(b, p, 2);
    if (klen == 0) return;
    if (p + 2 + klen + 1 > b.size()) return;
    std::string key = b.substr(p + 2, klen);
    p += 2 + klen;
    uint8_t marker = static_cast<uint8_t>(b[p]);
    // The position passed is just past the marker, and the value may be cut short, so f checks the
    // bounds itself.
    f(key, marker, p + 1);
    // Steps over the marker and its value: 1 + 8 bytes for a number, 1 + 1 for a boolean. Any
    // other type ends the walk, since its size is not known here; its key has been reported, later
    // ones are not.
    if (marker == 0x00)
      p += 9;
    else if (marker == 0x01)
      p += 2;
    else if (marker == 0x02) {
      if (p + 3 > b.size()) return;
      p += 3 + be(b, p + 1, 2);
    } else
      return;
  }
}

}  // namespace

std::vector<std::string> AmfKeys(const std::string& body) {
  std::vector<std::string> keys;
  walkObject(body, [&](const std::string& k, uint8_t, size_t) { keys.push_back(k); });
  return keys;
}

std::string AmfString(const std::string& body, const std::string& key) {
  std::string out;
  walkObject(body, [&](const std::string& k, uint8_t m, size_t at) {
    // If a key occurs twice, the last value wins.
    if (k == key && m == 0x02 && at + 2 <= body.size()) out = body.substr(at + 2, be(body, at, 2));
  });
  return out;
}

double AmfNumber(const std::string& body, const std::string& key) {
  double out = std::nan("");
  walkObject(body, [&](const std::string& k, uint8_t m, size_t at) {
    if (k == key && m == 0x00 && at + 8 <= body.size()) {
      // The double is sent big-endian; joining two halves gives its bits whatever the host's byte
      // order. 480 arrives with a high half of 0x407E0000 and a low half of 0.
      uint64_t bits = (static_cast<uint64_t>(be(body, at, 4)) << 32) | be(body, at + 4, 4);
      std::memcpy(&out, &bits, sizeof(out));
    }
  });
  return out;
}

bool CRecordingProxy::Start(int upstreamPort, bool hangMode) {
  m_upstreamPort = upstreamPort;
  m_hang = hangMode;
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::listen(m_listen, 16) != 0)
    return false;
  // The bind used port 0, so the kernel picked a free one; read it back for Port().
  socklen_t len = sizeof(a);
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  m_acceptThread = std::thread([this] { acceptLoop(); });
  return true;
}

void CRecordingProxy::acceptLoop() {
  while (!m_stop.load()) {
    pollfd p{m_listen, POLLIN, 0};
    // The 50 ms timeout lets the loop see m_stop when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::unique_ptr<Conn> conn(new Conn());
    conn->client = c;
    if (!m_hang) {
      conn->upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(m_upstreamPort));
      if (::connect(conn->upstream, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(conn->upstream);
        // With no upstream the client is still accepted and recorded, but nothing is forwarded.
        conn->upstream = -1;
      }
    }
    // The pointer stays good when the vector grows, because the Conn itself lives on the heap.
    Conn* raw = conn.get();
    std::lock_guard<std::mutex> lk(m_lock);
    m_conns.push_back(std::move(conn));
    raw->pump = std::thread([this, raw] { pump(raw); });
  }
}

void CRecordingProxy::pump(Conn* c) {
  char buf[65536];
  while (!m_stop.load()) {
    pollfd p[2] = {{c->client, POLLIN, 0}, {c->upstream, POLLIN, 0}};
    int n = ::poll(p, c->upstream >= 0 ? 2 : 1, 50);
    if (n <= 0) continue;
    if (p[0].revents) {
      if (m_hang) {
        // Never reads: the publisher's writes stall once buffers fill.
        if (p[0].revents & (POLLHUP | POLLERR)) break;
        ::poll(nullptr, 0, 50);
        // Unread data keeps poll returning at once, so the pause above prevents a busy loop.
        continue;
      }
      ssize_t r = ::read(c->client, buf, sizeof(buf));
      if (r <= 0) break;
      {
        // Held only for the append, so a slow send does not block ClientBytes.
        std::lock_guard<std::mutex> lk(c->lock);
        c->fromClient.append(buf, static_cast<size_t>(r));
      }
      if (c->upstream >= 0 && ::send(c->upstream, buf, static_cast<size_t>(r), MSG_NOSIGNAL) != r)
        break;
    }
    if (c->upstream >= 0 && p[1].revents) {
      ssize_t r = ::read(c->upstream, buf, sizeof(buf));
      if (r <= 0) break;
      if (::send(c->client, buf, static_cast<size_t>(r), MSG_NOSIGNAL) != r) break;
    }
  }
  ::shutdown(c->client, SHUT_RDWR);
  // Shut down but not closed: DropAll and UnreadClientBytes may still use these descriptors, whose
  // numbers could otherwise be reused. Stop closes them.
  if (c->upstream >= 0) ::shutdown(c->upstream, SHUT_RDWR);
}

// The shutdown wakes each pump, which then ends. Entries stay in the list, so recordings remain
// readable and a reconnect gets the next index.
void CRecordingProxy::DropAll() {
  std::lock_guard<std::mutex> lk(m_lock);
  for (auto& c : m_conns) {
    ::shutdown(c->client, SHUT_RDWR);
    if (c->upstream >= 0) ::shutdown(c->upstream, SHUT_RDWR);
  }
}

size_t CRecordingProxy::ConnectionCount() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_conns.size();
}

std::string CRecordingProxy::ClientBytes(size_t i) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (i >= m_conns.size()) return std::string();
  std::lock_guard<std::mutex> lk2(m_conns[i]->lock);
  return m_conns[i]->fromClient;
}

// Useful in hang mode, where the pump leaves the data in the socket; otherwise it is soon drained.
size_t CRecordingProxy::UnreadClientBytes(size_t i) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (i >= m_conns.size()) return 0;
  int n = 0;
  if (::ioctl(m_conns[i]->client, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

void CRecordingProxy::Stop() {
  m_stop.store(true);
  // Joined before m_lock is taken, because acceptLoop takes that lock to add a connection and
  // would deadlock. Pumps never take m_lock, so they can be joined under it.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::lock_guard<std::mutex> lk(m_lock);
  for (auto& c : m_conns) {
    if (c->pump.joinable()) c->pump.join();
    ::close(c->client);
    if (c->upstream >= 0) ::close(c->upstream);
  }
  m_conns.clear();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
}

}  // namespace enc_test
