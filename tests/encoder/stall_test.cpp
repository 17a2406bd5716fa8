// A broadcast whose link stops taking bytes: the queue's memory stays within
// its bound, the stall is logged, the connection is given up and retried,
// and the stream is live again once the link is back. And a server that
// refuses the publish itself.
#include "ProcessFolders.h"
#include "TempFiles.h"
#include "Wait.h"

#include "ObAVQueue.h"
#include "ObLog.h"
#include "ObOption.h"
#include "ObRtmpMuxer.h"
#include "ObRtmpSendThread.h"
#include "RtmpWire.h"
#include "ThrottleProxy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;
using enc_test::RtmpMessage;

namespace {

std::string TempDir() { return zavo_test::ProcessRoot(); }
std::string Log() { return zavo_test::ReadFile(TempDir() + "/encoder.log"); }

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("HOME", TempDir().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (TempDir() + "/config").c_str(), 1);
    ObOption::setFilePath(QString::fromStdString(TempDir() + "/setting.ini"));
    logInstance()->setFilePath(TempDir() + "/encoder.log");
    logInstance()->setLog2File(true);
    logInstance()->setLog2Console(false);
    logInstance()->setLogLevel(MLogLevel::Warn);  // not a line per packet
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(TempDir(), ec);
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// --- the stall rule, on a clock of its own ----------------------------------

// What the socket shows at a moment: room, and the count of bytes the peer
// took so far (-1: the socket cannot tell).
struct Socket {
  bool room;
  int64_t taken;
};

TEST(StallWatchTest, ASocketWithoutRoomIsToldOnceAndGivenUpOnlyWhenNothingIsTaken) {
  struct Case {
    const char* name;
    std::function<Socket(int64_t)> at;
    int64_t toldAt;     // -1: never
    int64_t givenUp;    // -1: never within the minute
    int64_t toldSpell;  // what room() reports when the spell ends (-1: it never ends)
  };
  const Case cases[] = {
      {"dead from the start",
       [](int64_t) {
         return Socket{false, 5000};
       },
       3000, 20000, -1},
      {"a slow link: bytes taken every second",
       [](int64_t t) {
         return Socket{false, 5000 + t / 1000};
       },
       3000, -1, -1},
      {"dies after 5 s",
       [](int64_t t) {
         return Socket{false, 5000 + std::min<int64_t>(t, 5000)};
       },
       3000, 25000, -1},
      {"the socket cannot tell",
       [](int64_t) {
         return Socket{false, -1};
       },
       3000, 20000, -1},
      {"short spells between room",
       [](int64_t t) {
         return Socket{t % 2500 >= 2000, 7};
       },
       -1, -1, -1},
      {"one long spell that ends",
       [](int64_t t) {
         return Socket{t >= 7000, 7};
       },
       3000, -1, 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObStallWatch watch(3000, 20000);
    int64_t told = -1, givenUp = -1, toldSpell = -1;
    int tells = 0;
    for (int64_t t = 0; t <= 60000 && givenUp < 0; t += 50) {
      const Socket s = c.at(t);
      if (s.room) {
        if (const int64_t ms = watch.room(t)) toldSpell = ms;
        continue;
      }
      switch (watch.noRoom(t, s.taken)) {
        case ObStallWatch::en_Tell:
          ++tells;
          if (told < 0) told = t;
          break;
        case ObStallWatch::en_GiveUp:
          givenUp = t;
          break;
        default:
          break;
      }
    }
    EXPECT_EQ(told, c.toldAt);
    EXPECT_LE(tells, 1);
    EXPECT_EQ(givenUp, c.givenUp);
    EXPECT_EQ(toldSpell, c.toldSpell);
  }
}

// --- the queue during a stall -----------------------------------------------

ObPacketPtr Media(uint8_t type, int64_t ts, size_t size, bool key = false, bool ready = true) {
  ObPacketPtr p;
  if (type == ObAVPacket::en_Audio)
    p.reset(new ObAudioPacket());
  else
    p.reset(new ObVideoPacket());
  p->timestamp = ts;
  p->ready = ready;
  if (size > 0) {
    std::string body(size, 'm');
    body[0] = type == ObAVPacket::en_Audio ? '\xaf' : key ? '\x17' : '\x27';
    p->payload.writeString(body.data(), static_cast<int>(body.size()));
  }
  return p;
}

// A video frame the way the encoder makes it: a placeholder reserved in
// order, filled in later, then finished.
void EncodeVideo(ObAVQueue& q, int64_t ts, size_t size, bool key) {
  q.push(Media(ObAVPacket::en_Video, ts, 0, false, false));
  ObAVPacket* p = q.findFirstUnreadyVideo();
  ASSERT_NE(p, nullptr);
  std::string body(size, 'v');
  body[0] = key ? '\x17' : '\x27';
  p->payload.writeString(body.data(), static_cast<int>(body.size()));
  q.markReady(p, ts);
}

// Nobody takes anything out for ten minutes of a 300 kbit/s stream: what
// the queue holds stays within its bound, frames dropped leave nothing behind.
TEST(StallQueueTest, AQueueNobodyEmptiesHoldsNoMoreThanItsBound) {
  const std::pair<const char*, bool> ways[] = {{"frames finished in place", true},
                                               {"frames pushed whole", false}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.first);
    ObAVQueue q;
    q.setMaxBytes(64 * 1024);
    size_t mostVideo = 0, mostAudio = 0;
    const int frames = 15 * 600;
    for (int i = 0; i < frames; ++i) {
      const int64_t ts = i * 1000 / 15;
      const bool key = i % 30 == 0;
      const size_t size = key ? 9000 : 2200;
      if (way.second)
        EncodeVideo(q, ts, size, key);
      else
        q.push(Media(ObAVPacket::en_Video, ts, size, key));
      for (int64_t a = ts; a < ts + 1000 / 15; a += 23) q.push(Media(ObAVPacket::en_Audio, a, 280));
      mostVideo = std::max(mostVideo, q.videoCount());
      mostAudio = std::max(mostAudio, q.audioCount());
      ASSERT_LE(q.bytes(), 64u * 1024);
    }
    // Only what fits in the bound is held: about 64 KiB of 2.2 KB frames and
    // 280-byte audio, not one packet per frame of the ten minutes.
    EXPECT_LE(mostVideo, 64u * 1024 / 2200 + 1);
    EXPECT_LE(mostAudio, 64u * 1024 / 280 + 1);
    const ObAVQueue::Dropped d = q.dropped();
    EXPECT_GT(d.videoPackets, frames - 64 * 1024 / 2200 - 1);
    // What comes out is all there is: each with its payload.
    size_t out = 0, empty = 0;
    for (const ObPacketPtr& p : q.popAll()) {
      empty += p->payload.empty();
      ++out;
    }
    EXPECT_GT(out, 0u);
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(q.videoCount() + q.audioCount(), 0u);
    EXPECT_EQ(q.bytes(), 0u);
  }
}

// A connection given up drops what waited for it, keeping the placeholders
// the encoder still fills in; video comes back with a key frame, asked of
// the encoder.
TEST(StallQueueTest, DroppedBacklogKeepsPendingFramesAndResumesOnAKeyFrame) {
  ObAVQueue q;
  q.push(Media(ObAVPacket::en_Video, 0, 500, true));
  q.push(Media(ObAVPacket::en_Audio, 10, 300));
  q.push(Media(ObAVPacket::en_Video, 66, 400));
  q.push(Media(ObAVPacket::en_Video, 133, 0, false, false));  // being encoded
  q.push(Media(ObAVPacket::en_Audio, 140, 300));
  q.dropBacklog();
  EXPECT_EQ(q.bytes(), 0u);
  EXPECT_EQ(q.audioCount(), 0u);
  EXPECT_EQ(q.videoCount(), 1u);
  const ObAVQueue::Dropped d = q.dropped();
  EXPECT_EQ(d.videoPackets, 2);
  EXPECT_EQ(d.audioPackets, 2);
  EXPECT_EQ(d.bytes, 500 + 300 + 400 + 300);
  EXPECT_TRUE(q.takeKeyFrameRequest());
  // The pending frame is no key frame: it cannot be shown, and goes.
  ObAVPacket* pending = q.findFirstUnreadyVideo();
  ASSERT_NE(pending, nullptr);
  pending->payload.writeString(std::string("\x27xxxx", 5));
  q.markReady(pending, 133);
  q.push(Media(ObAVPacket::en_Audio, 150, 300));
  q.push(Media(ObAVPacket::en_Video, 200, 600, true));
  q.push(Media(ObAVPacket::en_Video, 266, 100));
  std::string out;
  for (const ObPacketPtr& p : q.popAll())
    out += (p->type == ObAVPacket::en_Audio ? "A" : "V") + std::to_string(p->timestamp) + " ";
  EXPECT_EQ(out, "A150 V200 V266 ");
}

// --- an ingest on loopback ---------------------------------------------------

std::string Be(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::string AmfString(const std::string& v) {
  return "\x02" + Be(static_cast<uint32_t>(v.size()), 2) + v;
}

std::string AmfNumber(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return std::string(1, '\0') + Be(static_cast<uint32_t>(bits >> 32), 4) +
         Be(static_cast<uint32_t>(bits), 4);
}

std::string AmfStatus(const char* level, const char* code, const std::string& description) {
  std::string o("\x03", 1);
  for (const auto& kv : {std::make_pair(std::string("level"), std::string(level)),
                         std::make_pair(std::string("code"), std::string(code)),
                         std::make_pair(std::string("description"), description)})
    o += Be(static_cast<uint32_t>(kv.first.size()), 2) + kv.first + AmfString(kv.second);
  return o + std::string("\x00\x00\x09", 3);
}

// A command message in chunks of the default 128 bytes.
std::string Command(int csid, uint32_t streamId, const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size() || at == 0; at += 128) {
    if (at == 0) {
      out += static_cast<char>(csid);
      out += Be(0, 3) + Be(static_cast<uint32_t>(body.size()), 3) + '\x14';
      for (int i = 0; i < 4; ++i) out += static_cast<char>((streamId >> (8 * i)) & 0xff);
    } else {
      out += static_cast<char>(0xc0 | csid);
    }
    out += body.substr(at, 128);
    if (body.empty()) break;
  }
  return out;
}

// The command name and transaction of an invoke body.
bool Invoke(const std::string& b, std::string* name, double* txn) {
  if (b.size() < 3 || b[0] != 0x02) return false;
  const size_t n = (static_cast<uint8_t>(b[1]) << 8) | static_cast<uint8_t>(b[2]);
  if (b.size() < 3 + n + 9 || b[3 + n] != 0x00) return false;
  *name = b.substr(3, n);
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<uint8_t>(b[4 + n + i]);
  std::memcpy(txn, &bits, sizeof(*txn));
  return true;
}

// Answers connect, createStream and publish as an ingest does, then reads
// the stream, each connection on a thread of its own. It can refuse the
// publish, with an _error or (as nginx-rtmp does) an onStatus of level
// "error", and stop reading one connection while keeping it open (its
// kernel still answers the publisher's window probes).
class CIngest {
 public:
  enum RefusalForm { en_ErrorReply, en_StatusError };
  explicit CIngest(std::string refusal = "", RefusalForm form = en_ErrorReply) {
    Refuse(std::move(refusal), form);
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(m_listen, 16);
    socklen_t len = sizeof(a);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_accept = std::thread([this] { acceptLoop(); });
  }
  ~CIngest() {
    m_stop = true;
    m_accept.join();
    std::lock_guard<std::mutex> lk(m_lock);
    for (auto& c : m_conns) {
      c->thread.join();
      ::close(c->fd);
    }
  }
  int Port() const { return m_port; }
  std::string Url() const { return "rtmp://127.0.0.1:" + std::to_string(m_port) + "/live/x"; }
  // The connection that published last (-1: none yet), and how many did.
  int LastPublished() const { return m_lastPublished.load(); }
  int Published() const { return m_published.load(); }
  int Refused() const { return m_refused.load(); }
  // Connection i reads nothing more from now on.
  void StopReading(int i) { m_notReading.store(i); }
  // Publishes from now on are refused with these words ("": taken).
  void Refuse(std::string words, RefusalForm form) {
    std::lock_guard<std::mutex> lk(m_refusalLock);
    m_refusal = std::move(words);
    m_refusalForm = form;
  }
  // All that connection i read so far, handshake included.
  std::string BytesOf(int i) {
    std::lock_guard<std::mutex> lk(m_lock);
    if (i < 0 || static_cast<size_t>(i) >= m_conns.size()) return {};
    std::lock_guard<std::mutex> lk2(m_conns[static_cast<size_t>(i)]->lock);
    return m_conns[static_cast<size_t>(i)]->bytes;
  }
  // Media messages connection i read so far.
  std::vector<RtmpMessage> MediaOf(int i) {
    std::string bytes;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      if (i < 0 || static_cast<size_t>(i) >= m_conns.size()) return {};
      std::lock_guard<std::mutex> lk2(m_conns[static_cast<size_t>(i)]->lock);
      bytes = m_conns[static_cast<size_t>(i)]->bytes;
    }
    std::vector<RtmpMessage> out;
    for (RtmpMessage& m : enc_test::ParseClientStream(bytes).messages)
      if (m.type == 8 || m.type == 9) out.push_back(std::move(m));
    return out;
  }

 private:
  struct Conn {
    int fd = -1;
    std::mutex lock;
    std::string bytes;  // all the publisher sent, handshake included
    std::thread thread;
  };
  void acceptLoop() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lk(m_lock);
      m_conns.push_back(std::make_unique<Conn>());
      Conn* c = m_conns.back().get();
      c->fd = fd;
      const int index = static_cast<int>(m_conns.size()) - 1;
      c->thread = std::thread([this, c, index] { serve(c, index); });
    }
  }
  // Reads what is there (waiting up to 50 ms); false once the publisher is gone.
  bool readSome(Conn* c) {
    pollfd p{c->fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) return true;
    char b[16384];
    ssize_t n = ::recv(c->fd, b, sizeof(b), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n > 0) {
      std::lock_guard<std::mutex> lk(c->lock);
      c->bytes.append(b, static_cast<size_t>(n));
    }
    return true;
  }
  size_t have(Conn* c) {
    std::lock_guard<std::mutex> lk(c->lock);
    return c->bytes.size();
  }
  bool sendAll(Conn* c, const std::string& s) {
    return ::send(c->fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  void serve(Conn* c, int index) {
    while (!m_stop && have(c) < 1537)
      if (!readSome(c)) return;
    std::string c1;
    {
      std::lock_guard<std::mutex> lk(c->lock);
      c1 = c->bytes.substr(1, 1536);
    }
    // S0, S1 (version zero: the plain handshake), S2 = C1.
    if (!sendAll(c, std::string(1, '\x03') + std::string(1536, '\0') + c1)) return;
    size_t answered = 0;
    bool publishing = false;
    while (!m_stop) {
      if (publishing && m_notReading.load() == index) {
        ::poll(nullptr, 0, 20);
        continue;
      }
      if (!readSome(c)) return;
      if (publishing) continue;
      std::string bytes;
      {
        std::lock_guard<std::mutex> lk(c->lock);
        bytes = c->bytes;
      }
      const std::vector<RtmpMessage> messages = enc_test::ParseClientStream(bytes).messages;
      for (; answered < messages.size(); ++answered) {
        const RtmpMessage& m = messages[answered];
        RefusalForm form = en_ErrorReply;
        std::string words;
        std::string name;
        double txn = 0;
        if (m.type != 20 || !Invoke(m.body, &name, &txn)) continue;
        std::string reply;
        if (name == "connect") {
          reply = Command(3, 0,
                          AmfString("_result") + AmfNumber(txn) + std::string("\x05", 1) +
                              AmfStatus("status", "NetConnection.Connect.Success", "Connected."));
        } else if (name == "createStream") {
          reply = Command(
              3, 0, AmfString("_result") + AmfNumber(txn) + std::string("\x05", 1) + AmfNumber(1));
        } else if (name == "publish" && refusal(&form, &words)) {
          ++m_refused;
          if (form == en_ErrorReply)
            reply = Command(3, 0,
                            AmfString("_error") + AmfNumber(txn) + std::string("\x05", 1) +
                                AmfStatus("error", "NetStream.Publish.BadName", words));
          else
            reply = Command(5, 1,
                            AmfString("onStatus") + AmfNumber(0) + std::string("\x05", 1) +
                                AmfStatus("error", "NetStream.Publish.BadName", words));
        } else if (name == "publish") {
          reply = Command(5, 1,
                          AmfString("onStatus") + AmfNumber(0) + std::string("\x05", 1) +
                              AmfStatus("status", "NetStream.Publish.Start", "Publishing."));
          publishing = true;
          m_lastPublished.store(index);
          ++m_published;
        }
        if (!reply.empty() && !sendAll(c, reply)) return;
      }
    }
  }

  bool refusal(RefusalForm* form, std::string* words) {
    std::lock_guard<std::mutex> lk(m_refusalLock);
    *form = m_refusalForm;
    *words = m_refusal;
    return !words->empty();
  }

  std::mutex m_refusalLock;
  std::string m_refusal;
  RefusalForm m_refusalForm = en_ErrorReply;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_notReading{-1};
  std::atomic<int> m_lastPublished{-1};
  std::atomic<int> m_published{0};
  std::atomic<int> m_refused{0};
  std::mutex m_lock;
  std::vector<std::unique_ptr<Conn>> m_conns;
  std::thread m_accept;
};

// A 300 kbit/s stream made the way the encoders make it, at the wall
// clock's pace, stamped with the milliseconds since it began: video at 15
// frames a second (a key frame every 30, or when the sender asks for one)
// through placeholders, and audio every 23 ms. Like the encoder, it takes
// in nothing while the sender is not connected.
class CFeeder {
 public:
  explicit CFeeder(std::shared_ptr<ObAVQueue> q) : m_queue(std::move(q)) {
    m_thread = std::thread([this] { run(); });
  }
  ~CFeeder() {
    m_stop = true;
    m_thread.join();
  }
  int64_t Newest() const { return m_newest.load(); }

 private:
  void run() {
    const auto start = steady_clock::now();
    int64_t nextVideo = 0, nextAudio = 0, frame = 0;
    while (!m_stop) {
      const int64_t now = duration_cast<milliseconds>(steady_clock::now() - start).count();
      const bool taken = !ObAVSharedState::instance()->notConnected();
      for (; nextAudio <= now; nextAudio += 23)
        if (taken) m_queue->push(Media(ObAVPacket::en_Audio, nextAudio, 280));
      for (; nextVideo <= now; nextVideo = ++frame * 1000 / 15) {
        if (!taken) continue;
        const bool key = frame % 30 == 0 || m_queue->takeKeyFrameRequest();
        EncodeVideo(*m_queue, nextVideo, key ? 8000 : 2200, key);
      }
      m_newest.store(now);
      std::this_thread::sleep_for(milliseconds(10));  // the source's pace, not a wait for an event
    }
  }
  std::shared_ptr<ObAVQueue> m_queue;
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_newest{0};
  std::thread m_thread;
};

// The kinds and stamps of the first and last few messages, for a failure's message.
std::string Summary(const std::vector<RtmpMessage>& media) {
  std::string s = std::to_string(media.size()) + " messages:";
  for (size_t i = 0; i < media.size(); ++i) {
    if (i == 8 && media.size() > 16) {
      s += " ...";
      i = media.size() - 8;
    }
    const RtmpMessage& m = media[i];
    s += std::string(" ") + (m.type == 8 ? "A" : "V") + std::to_string(m.timestamp);
    if (m.type == 9 && !m.body.empty()) s += static_cast<uint8_t>(m.body[0]) == 0x17 ? "k" : "";
  }
  return s;
}

// Sockets to port that are closed on our side and still hold bytes for the
// peer (an orphan the kernel keeps retrying for minutes).
int ClosedSocketsHoldingBytes(int port) {
  std::istringstream lines(zavo_test::ReadFile("/proc/net/tcp"));
  std::string line;
  std::getline(lines, line);  // the header
  int n = 0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues;
    f >> slot >> local >> remote >> state >> queues;
    const size_t colon = remote.find(':');
    if (colon == std::string::npos || std::stoi(remote.substr(colon + 1), nullptr, 16) != port)
      continue;
    const bool established = state == "01";
    const unsigned long held = std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
    if (!established && held > 0) ++n;
  }
  return n;
}

// A frame of the feeder's (no sequence header is set in these tests).
bool IsPicture(const RtmpMessage& m) { return m.type == 9 && m.body.size() > 100; }

// Stops and joins a send thread on every way out of a test.
struct CStopSender {
  ObRtmpSendThread& t;
  ~CStopSender() {
    t.stop();
    t.wait();
  }
};

}  // namespace

// A link that stops taking bytes without a reset: a dead uplink (the proxy
// passes nothing, either way) and a server that accepts the publish and
// then reads nothing. The queue stays within its bound while the sender
// waits, the stall is logged, the connection is given up at the limit and
// retried, and once the link takes bytes again the stream is live at once:
// from a key frame, with nothing of what waited before.
TEST(StalledLinkTest, IsLoggedGivenUpAndRetriedWithMemoryBounded) {
  enum Kind { en_DeadUplink, en_ServerStopsReading };
  const std::pair<Kind, const char*> cases[] = {
      {en_DeadUplink, "a dead uplink"}, {en_ServerStopsReading, "a server that stops reading"}};
  const int limitMs = 8000;
  const size_t bound = 24 * 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    const size_t logFrom = Log().size();
    CIngest ingest;
    enc_test::CThrottleProxy proxy;
    ASSERT_TRUE(proxy.Start(ingest.Port(), 0));
    const std::string url = c.first == en_DeadUplink
                                ? "rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/x"
                                : ingest.Url();
    ObAVQueue::destroy();
    std::shared_ptr<ObAVQueue> q = ObAVQueue::instance();
    q->setMaxBytes(bound);
    ObRtmpSendThread t(q, url, 10);
    t.setStallLimitMs(limitMs);
    t.setConnectDeadlineMs(1500);
    CFeeder feeder(q);
    t.startWithCallerPriority();
    CStopSender stopSender{t};

    // Live first: media reaches the server.
    ASSERT_TRUE(zavo_test::WaitUntil(
        [&] { return ingest.LastPublished() == 0 && ingest.MediaOf(0).size() > 40; }, seconds(30)))
        << Log().substr(logFrom);
    const int64_t stalledAt = feeder.Newest();
    if (c.first == en_DeadUplink)
      proxy.SetStalled(true);
    else
      ingest.StopReading(0);

    // Told once the socket has had no room for a few seconds, long before
    // the limit; meanwhile the queue holds no more than its bound.
    ASSERT_TRUE(zavo_test::WaitUntil(
        [&] {
          return Log().find("rtmp link stalled: no room in the socket for", logFrom) !=
                 std::string::npos;
        },
        seconds(60)))
        << Log().substr(logFrom);
    EXPECT_EQ(t.stalls(), 0) << "given up before the stall was told";
    EXPECT_GT(q->dropped().videoPackets, 0) << "the stall never filled the queue";
    EXPECT_LE(q->bytes(), bound);
    // Only what the bound holds, and the frames being encoded.
    EXPECT_LE(q->videoCount(), bound / 2200 + 3);

    // Given up at the limit, as a failed send, and connected again.
    ASSERT_TRUE(zavo_test::WaitUntil([&] { return t.stalls() == 1; }, seconds(60)))
        << Log().substr(logFrom);
    EXPECT_LE(q->bytes(), bound);
    // The connection was reset, not left to the kernel with its bytes.
    const int peerPort = c.first == en_DeadUplink ? proxy.Port() : ingest.Port();
    EXPECT_TRUE(
        zavo_test::WaitUntil([&] { return ClosedSocketsHoldingBytes(peerPort) == 0; }, seconds(10)))
        << ClosedSocketsHoldingBytes(peerPort) << " closed sockets still hold bytes";
    if (c.first == en_DeadUplink) {
      // The link is still dead: the attempts to connect fail, and the
      // stream waits for it.
      ASSERT_TRUE(zavo_test::WaitUntil(
          [&] { return Log().find("after 3s to retry", logFrom) != std::string::npos; },
          seconds(30)))
          << Log().substr(logFrom);
      EXPECT_EQ(ingest.Published(), 1);
      proxy.SetStalled(false);
    }
    ASSERT_TRUE(zavo_test::WaitUntil([&] { return t.connections() >= 2; }, seconds(30)))
        << Log().substr(logFrom);
    const int live = ingest.LastPublished();
    ASSERT_GT(live, 0);
    // Live again: what the source makes now reaches the server.
    const int64_t now = feeder.Newest();
    ASSERT_TRUE(zavo_test::WaitUntil(
        [&] {
          std::vector<RtmpMessage> m = ingest.MediaOf(live);
          return std::any_of(m.begin(), m.end(), IsPicture) && m.back().timestamp >= now;
        },
        seconds(30)))
        << Log().substr(logFrom) << Summary(ingest.MediaOf(live)) << " now " << now;
    std::vector<RtmpMessage> media = ingest.MediaOf(live);
    // Nothing from before the limit: what waited was dropped with the connection.
    const auto stale = std::count_if(media.begin(), media.end(), [&](const RtmpMessage& m) {
      return m.timestamp < stalledAt + limitMs / 2;
    });
    EXPECT_EQ(stale, 0) << "stalled at " << stalledAt << ": " << Summary(media);
    // Pictures start again from a key frame.
    auto first = std::find_if(media.begin(), media.end(), IsPicture);
    ASSERT_NE(first, media.end());
    EXPECT_EQ(static_cast<uint8_t>(first->body[0]), 0x17);

    const std::string log = Log().substr(logFrom);
    EXPECT_NE(log.find("rtmp link stalled: no byte acknowledged for"), std::string::npos) << log;
    EXPECT_NE(log.find("send rtmp data error."), std::string::npos) << log;
    EXPECT_NE(log.find("rtmp send error, ret = 100"), std::string::npos) << log;
    // Told once for the whole stall.
    size_t tells = 0;
    for (size_t at = log.find("no room in the socket for"); at != std::string::npos;
         at = log.find("no room in the socket for", at + 1))
      ++tells;
    EXPECT_EQ(tells, 1u) << log;
  }
  ObAVQueue::destroy();
}

// A message written as room comes goes out byte for byte as librtmp writes
// it (several chunks, and a stamp past 24 bits); and a send the socket has
// no room for waits where the caller judges it, which can give it up at
// once, rather than block in send() until the socket's time-out.
TEST(RoomWaitTest, AMessageWaitsForRoomWhereTheCallerJudgesItAndGoesOutAsLibrtmpWritesIt) {
  // As on the send thread: a write to a connection the server ended fails
  // rather than kill the process.
  struct CNoPipeSignal {
    struct sigaction was {};
    CNoPipeSignal() {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGPIPE, &ignore, &was);
    }
    ~CNoPipeSignal() { ::sigaction(SIGPIPE, &was, nullptr); }
  } noPipeSignal;
  [&] {
    CIngest ingest;
    ObRtmpMuxer muxer(ingest.Url());
    muxer.setConnectDeadlineMs(5000);
    ASSERT_EQ(muxer.connect(), 1);
    ASSERT_TRUE(zavo_test::WaitUntil([&] { return ingest.LastPublished() == 0; }, seconds(10)));
    MStream body;
    for (int i = 0; i < 10000; ++i) body.write1Bytes(static_cast<uint8_t>(i * 7));
    const int64_t stamps[] = {1234, 0x1000005};
    for (int64_t stamp : stamps) {
      SCOPED_TRACE(stamp);
      const size_t at = ingest.BytesOf(0).size();
      // librtmp's own write, then the same message written as room comes:
      // the two halves of what arrives are the same bytes.
      ASSERT_EQ(muxer.sendVideo(body, stamp), 1);
      muxer.setRoomWait([] { return true; });
      ASSERT_EQ(muxer.sendVideo(body, stamp), 1);
      muxer.setRoomWait(nullptr);
      const size_t least = at + 2 * static_cast<size_t>(body.size());
      ASSERT_TRUE(
          zavo_test::WaitUntil([&] { return ingest.BytesOf(0).size() >= least; }, seconds(10)));
      std::string both;
      ASSERT_TRUE(zavo_test::WaitUntil(
          [&] {
            both = ingest.BytesOf(0).substr(at);
            return both.size() % 2 == 0 &&
                   both.substr(0, both.size() / 2) == both.substr(both.size() / 2);
          },
          seconds(10)))
          << both.size() << " bytes";
    }
    std::vector<RtmpMessage> media = ingest.MediaOf(0);
    ASSERT_GE(media.size(), 2u);
    EXPECT_EQ(media[1].body, std::string(body.data(), static_cast<size_t>(body.size())));
    EXPECT_EQ(media[1].timestamp, 1234u);

    // The server reads nothing more: sends go on until the socket has no
    // room, and then the caller is asked, and gives the send up.
    ingest.StopReading(0);
    int asked = 0;
    muxer.setRoomWait([&] {
      ++asked;
      return false;
    });
    int sent = 0;
    const auto start = steady_clock::now();
    while (sent < 100000 && muxer.sendVideo(body, 2000 + sent) == 1) ++sent;
    const auto took = steady_clock::now() - start;
    muxer.setRoomWait(nullptr);
    EXPECT_EQ(asked, 1) << "the send was not given up when asked";
    EXPECT_GT(sent, 0);
    // Not the socket's own time-out, which a blocked send() would have waited.
    EXPECT_LT(duration_cast<seconds>(took).count(), ObRtmpMuxer::en_IoTimeoutS) << sent << " sent";
    muxer.abandon();
    muxer.close();
  }();
}

// A link that is slow but moves takes a large message piece by piece, with
// no room in the socket between pieces: each piece that goes ends the spell
// without room, so the link is never told stalled however long the message
// takes as a whole.
TEST(RoomWaitTest, ASlowLinkThatMovesInsideAMessageIsNeverToldStalled) {
  const size_t logFrom = Log().size();
  CIngest ingest;
  enc_test::CThrottleProxy proxy;
  ASSERT_TRUE(proxy.Start(ingest.Port(), 12000));
  ObAVQueue::destroy();
  std::shared_ptr<ObAVQueue> q = ObAVQueue::instance();
  q->setMaxBytes(1 << 20);
  ObRtmpSendThread t(q, "rtmp://127.0.0.1:" + std::to_string(proxy.Port()) + "/live/x", 10);
  t.setConnectDeadlineMs(5000);
  t.startWithCallerPriority();
  CStopSender stopSender{t};
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return ingest.LastPublished() == 0; }, seconds(10)))
      << Log().substr(logFrom);
  // One key frame of six seconds of this link, past the 3 s after which a
  // spell without room is told.
  const size_t at = ingest.BytesOf(0).size();
  q->push(Media(ObAVPacket::en_Video, 0, 72000, true));
  ASSERT_TRUE(
      zavo_test::WaitUntil([&] { return ingest.BytesOf(0).size() >= at + 72000; }, seconds(30)))
      << Log().substr(logFrom);
  EXPECT_EQ(Log().find("rtmp link stalled", logFrom), std::string::npos) << Log().substr(logFrom);
  EXPECT_EQ(t.stalls(), 0);
}

// A server that refuses the publish, with an _error (a stream key it does
// not take) or an onStatus of level "error" (nginx-rtmp's "Already
// publishing"), ends the attempt at once, with its own words, and the
// sender tries again later rather than wait out the connect deadline.
TEST(PublishRefusalTest, ARefusedPublishEndsTheAttemptWithTheServersWords) {
  const std::pair<CIngest::RefusalForm, const char*> cases[] = {
      {CIngest::en_ErrorReply, "this stream key is not known"},
      {CIngest::en_StatusError, "Already publishing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    const size_t logFrom = Log().size();
    CIngest ingest(c.second, c.first);
    ObRtmpSendThread t(ObAVQueue::instance(), ingest.Url(), 10);
    // Long: each attempt is ended by what the server said, not by the deadline.
    t.setConnectDeadlineMs(120000);
    t.startWithCallerPriority();
    const bool retried = zavo_test::WaitUntil([&] { return ingest.Refused() >= 2; }, seconds(30));
    t.stop();
    t.wait();
    ObAVQueue::destroy();
    EXPECT_TRUE(retried) << Log().substr(logFrom);
    EXPECT_EQ(t.connections(), 0);
    const std::string log = Log().substr(logFrom);
    EXPECT_NE(log.find(std::string("rtmp server refused the publish: ") + c.second +
                       " (NetStream.Publish.BadName)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("did not complete"), std::string::npos) << log;
    // Not after a connection given up as stalled: nothing more to tell.
    EXPECT_EQ(log.find("still holds"), std::string::npos) << log;
  }
}

// After a connection given up as stalled, the server still holds its
// publish and refuses the next ones ("Already publishing") until it notices
// the loss: the sender says so, and tries again at its usual pace until the
// publish is taken.
TEST(PublishRefusalTest, AfterAStallAPublishStillHeldIsRetriedAtTheUsualPace) {
  const size_t logFrom = Log().size();
  const int retryMs = 300;
  CIngest ingest;
  ObAVQueue::destroy();
  std::shared_ptr<ObAVQueue> q = ObAVQueue::instance();
  q->setMaxBytes(24 * 1024);
  ObRtmpSendThread t(q, ingest.Url(), retryMs);
  t.setStallLimitMs(2000);
  t.setConnectDeadlineMs(120000);
  CFeeder feeder(q);
  t.startWithCallerPriority();
  CStopSender stopSender{t};
  ASSERT_TRUE(zavo_test::WaitUntil(
      [&] { return ingest.LastPublished() == 0 && ingest.MediaOf(0).size() > 40; }, seconds(30)))
      << Log().substr(logFrom);
  // The server stops reading and, like nginx-rtmp that has not noticed the
  // loss yet, refuses the stream's next publishes.
  ingest.Refuse("Already publishing", CIngest::en_StatusError);
  ingest.StopReading(0);
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return t.stalls() == 1; }, seconds(90)))
      << Log().substr(logFrom);
  const auto givenUp = steady_clock::now();
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return ingest.Refused() >= 3; }, seconds(30)))
      << Log().substr(logFrom);
  // Paced by the retry delay, not in a tight loop.
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - givenUp).count(), 2 * retryMs);
  ingest.Refuse("", CIngest::en_StatusError);
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return t.connections() >= 2; }, seconds(30)))
      << Log().substr(logFrom);
  const std::string log = Log().substr(logFrom);
  EXPECT_NE(
      log.find("rtmp server refused the publish: Already publishing (NetStream.Publish.BadName)"),
      std::string::npos)
      << log;
  const std::string told =
      "rtmp server still holds the publish given up as stalled: trying again every 300 ms";
  EXPECT_NE(log.find(told), std::string::npos) << log;
  EXPECT_EQ(log.find(told), log.rfind(told)) << "told more than once: " << log;
  EXPECT_EQ(log.find("did not complete"), std::string::npos) << log;
}
