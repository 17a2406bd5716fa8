#include "ChatPeerServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <fstream>
#include <sstream>

#include <boost/asio.hpp>
#include <zlib.h>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace chatpeer {

// Makes a zlib stream. The buffer starts at compressBound, the worst case, and compress then sets
// size to the bytes really used, so the resize cuts off the unused tail.
std::string Compress(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(text.data()),
           static_cast<uLong>(text.size()));
  out.resize(size);
  return out;
}

// The header is two big-endian words: the length, which counts the 8 header bytes too, and a word
// with the action in its top byte and msgtype in the next. FrameBytes(0, 3, "ack") gives 00 00 00
// 0B, 03 00 00 00 and then the three letters.
std::string FrameBytes(int msgtype, int action, const std::string& payload) {
  uint32_t total = static_cast<uint32_t>(payload.size() + 8);
  uint32_t type =
      (static_cast<uint32_t>(action & 0xFF) << 24) | (static_cast<uint32_t>(msgtype & 0xFF) << 16);
  std::string out;
  out.reserve(total);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((total >> shift) & 0xFF);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((type >> shift) & 0xFF);
  out += payload;
  return out;
}

std::string Envelope(const Json::Value& elements) {
  Json::Value env(Json::objectValue);
  env["retcode"] = "000000";
  env["msg"] = elements;
  Json::FastWriter writer;
  return writer.write(env);
}

// Without the build's define the path is relative, so it is found only from a matching working
// directory.
std::string FixtureDir() {
#ifdef ZAVO_CHAT_FIXTURE_DIR
  return ZAVO_CHAT_FIXTURE_DIR;
#else
  return "tests/fixtures/chat";
#endif
}

// Each return of false leaves out as it was; error may be null.
bool LoadFixture(const std::string& path, Fixture& out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errs;
  std::istringstream stream(text.str());
  if (!Json::parseFromStream(builder, stream, &root, &errs) || !root.isObject()) {
    if (error) *error = path + ": " + errs;
    return false;
  }
  out.msgtype = root.get("msgtype", 0).asInt();
  out.action = root.get("action", 0).asInt();
  Json::Value body = root["body"];
  // With ctAsText set, each ct that is an object or array is replaced by its JSON text, so
  // {"ct":{"a":1}} goes out as {"ct":"{\"a\":1}"}. The line feed is left off because it would end
  // up inside that string.
  if (root.get("ctAsText", false).asBool() && body["msg"].isArray()) {
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    for (Json::Value& element : body["msg"]) {
      // A ct that is a string already stays as it is; writing it again would add a second layer of
      // quotes.
      if (element.isObject() && (element["ct"].isObject() || element["ct"].isArray()))
        element["ct"] = writer.write(element["ct"]);
    }
  }
  if (body.isString()) {
    out.body = body.asString();  // a body given verbatim (broken JSON on purpose)
  } else {
    Json::FastWriter writer;
    out.body = writer.write(body);
  }
  return true;
}

namespace {

// "HH:MM" of the local clock, the form the platform's relayed lines carry.
std::string ClockText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

// The casts come before the shifts because a uint8_t would be promoted to a signed int, which a
// top byte of 0x80 or more does not fit when shifted by 24.
uint32_t BE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

// The handlers capture a plain this, so the object has to outlive the I/O thread.
struct CChatPeerServer::Impl : public std::enable_shared_from_this<CChatPeerServer::Impl> {
  // Each pending handler holds a shared_ptr to its connection, which keeps the socket and buffers
  // alive until the handler has run, even after the connection has left the list.
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    uint8_t buffer[4096];
    // Bytes received that do not make a whole frame yet.
    std::string held;
    // Whole frames waiting to go out; while one is being written it stays at the front.
    std::deque<std::string> out;
    // True while an async_write is pending. A second one on the same socket could mix its bytes
    // into the first.
    bool writing = false;
    bool open = true;
    // The flood still to send here: frames[floodNext % size] up to floodCount.
    std::shared_ptr<const std::vector<std::string>> flood;
    // Counts on past the size of the frame list; the modulo picks the frame.
    uint64_t floodNext = 0;
    uint64_t floodCount = 0;
    uint64_t floodHold = 0;     // frames sent before it waits for a release; 0: none
    std::string floodChunk;     // being written
    uint64_t floodInChunk = 0;  // frames in it
  };

  // Guarded by lock. Handle works on a copy taken for each frame, so a setter takes effect from
  // the next frame handled.
  Options options;
  std::vector<std::pair<std::string, std::string>> fixtureVars;  // guarded by lock
  Json::Value userList;  // guarded by lock; null: the user alone
  asio::io_context io;
  // Keeps io.run() from returning while no handler is pending; Stop lets go of it.
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::vector<std::shared_ptr<Connection>> connections;  // I/O thread only

  std::mutex lock;  // guards what tests read
  std::condition_variable changed;
  std::vector<ReceivedFrame> received;
  int accepted = 0;
  int open = 0;
  int enters = 0;
  int heartbeats = 0;
  uint64_t floodWritten = 0;

  // Runs f with the lock held, so f must not take the lock or call Note again: the mutex is not
  // recursive.
  void Note(const std::function<void()>& f) {
    std::lock_guard<std::mutex> guard(lock);
    f();
    changed.notify_all();
  }

  // Each accepted connection arms the next accept. An error ends the chain, which is how closing
  // the acceptor in Stop finishes it.
  void Accept() {
    auto conn = std::make_shared<Connection>(io);
    acceptor.async_accept(conn->socket, [this, conn](const boost::system::error_code& ec) {
      if (ec) return;
      connections.push_back(conn);
      Note([this] {
        ++accepted;
        ++open;
      });
      Read(conn);
      Accept();
    });
  }

  // May be called again for the same connection, from a failed read, a failed write or Stop; the
  // flag makes the open count drop just once. The connection is not taken out of the list here, so
  // callers can close while they loop over it.
  void Close(const std::shared_ptr<Connection>& conn) {
    if (!conn->open) return;
    conn->open = false;
    boost::system::error_code ignored;
    conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
    conn->socket.close(ignored);
    Note([this] { --open; });
  }

  // TCP keeps no frame borders, so bytes gather in held until a frame is complete. An 11-byte
  // frame that arrives as 5 and 6 bytes is handled after the second read, and two frames in one
  // read are both handled in the loop.
  void Read(const std::shared_ptr<Connection>& conn) {
    conn->socket.async_read_some(
        asio::buffer(conn->buffer), [this, conn](const boost::system::error_code& ec, size_t n) {
          if (ec) {
            Close(conn);
            return;
          }
          conn->held.append(reinterpret_cast<const char*>(conn->buffer), n);
          while (conn->held.size() >= 8) {
            uint32_t total = BE32(reinterpret_cast<const uint8_t*>(conn->held.data()));
            // A length under 8 cannot cover its own header and would make total - 8 wrap around.
            // The upper limit of 1 MiB bounds what held can gather for one frame.
            if (total < 8 || total > 1024 * 1024) {
              Close(conn);
              return;
            }
            if (conn->held.size() < total) break;
            uint32_t type = BE32(reinterpret_cast<const uint8_t*>(conn->held.data()) + 4);
            ReceivedFrame frame;
            frame.msgtype = static_cast<int>((type >> 16) & 0xFF);
            frame.action = static_cast<int>((type >> 24) & 0xFF);
            frame.payload = conn->held.substr(8, total - 8);
            conn->held.erase(0, total);
            Handle(conn, frame);
          }
          // A read that had already completed when the connection was closed can still arrive here
          // without an error; no new read is armed then.
          if (conn->open) Read(conn);
        });
  }

  // Records a frame before answering it, so a test may see the count rise before the answer is on
  // the wire.
  void Handle(const std::shared_ptr<Connection>& conn, const ReceivedFrame& frame) {
    Options now;
    {
      std::lock_guard<std::mutex> guard(lock);
      now = options;
    }
    // Enter is found by plain text search, so only this exact spelling without spaces counts. Any
    // other 0/0 frame is just recorded further down.
    if (frame.msgtype == 0 && frame.action == 0 &&
        frame.payload.find("\"_method_\":\"Enter\"") != std::string::npos) {
      Note([&] {
        received.push_back(frame);
        ++enters;
      });
      if (now.ackEnter) {
        Json::Value el(Json::objectValue);
        el["masterId"] = std::to_string(now.uid);
        el["masterNick"] = now.nick;
        Json::Value msg(Json::arrayValue);
        msg.append(el);
        Write(conn, FrameBytes(0, 0, Compress(Envelope(msg))));
      }
      return;
    }
    if (frame.msgtype == 0 && frame.action == 3) {
      int seen = 0;
      Note([&] {
        received.push_back(frame);
        seen = ++heartbeats;
      });
      // Zero or a negative setting means every heartbeat is answered. The count runs over all
      // connections together: with 3, the third, sixth and ninth heartbeats seen get the answer.
      int nth = now.ackEveryNthHeartbeat > 0 ? now.ackEveryNthHeartbeat : 1;
      // This payload goes out uncompressed, unlike the JSON answers.
      if (now.ackHeartbeats && seen % nth == 0) Write(conn, FrameBytes(0, 3, "ack"));
      return;
    }
    Note([&] { received.push_back(frame); });
    // The answer's ct is an array of two objects, first the counts and then the page with ulist. A
    // list that is not an array, as at the start, gives a count of 1 and the user alone.
    if (frame.msgtype == 6 && frame.action == 0 && now.answerUserList) {
      Json::Value list;
      {
        std::lock_guard<std::mutex> guard(lock);
        list = userList;
      }
      Json::Value head(Json::objectValue);
      head["ucount"] = list.isArray() ? list.size() : 1u;
      head["nextflag"] = 0;
      head["pno"] = 1;
      Json::Value user(Json::objectValue);
      user["masterId"] = std::to_string(now.uid);
      user["userId"] = std::to_string(now.uid);
      user["masterNick"] = now.nick;
      user["roomRole"] = "";
      user["masterLevel"] = 1;
      Json::Value page(Json::objectValue);
      if (list.isArray())
        page["ulist"] = list;
      else
        page["ulist"].append(user);
      Json::Value ct(Json::arrayValue);
      ct.append(head);
      ct.append(page);
      Json::Value el(Json::objectValue);
      el["ct"] = ct;
      Json::Value msg(Json::arrayValue);
      msg.append(el);
      Write(conn, FrameBytes(6, 0, Compress(Envelope(msg))));
      return;
    }
    if (frame.msgtype == 2 && now.echoChat) {
      Json::Value sent;
      Json::CharReaderBuilder builder;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      // The payload is read as plain JSON, not inflated. If it does not parse, the frame stays
      // recorded but gets no echo.
      if (!reader->parse(frame.payload.data(), frame.payload.data() + frame.payload.size(), &sent,
                         nullptr))
        return;
      Json::Value el(Json::objectValue);
      // The sender's id and nick come from the options, not from the payload, so SetUid and
      // SetNick decide whose line the echo appears to be.
      el["msgtype"] = "2";
      el["action"] = std::to_string(frame.action);
      el["ct"] = sent.get("ct", "");
      el["masterId"] = std::to_string(now.uid);
      el["masterNick"] = now.nick;
      el["toMasterId"] = sent.get("toMasterId", "0");
      el["toMasterNick"] = sent.get("toMasterNick", "");
      // Stamped with the server's clock, as the platform stamps what it
      // relays, so the sender's own line shows when it was said.
      el["timestamp"] = ClockText();
      Json::Value msg(Json::arrayValue);
      msg.append(el);
      Write(conn, FrameBytes(2, frame.action, Compress(Envelope(msg))));
    }
  }

  // Call it on the I/O thread only. If a write is pending, the bytes just wait in the queue, and
  // that write's handler goes on to them.
  void Write(const std::shared_ptr<Connection>& conn, std::string bytes) {
    if (!conn->open) return;
    conn->out.push_back(std::move(bytes));
    if (!conn->writing) WriteNext(conn);
  }

  // About this much of a flood goes in one write: few system calls per
  // frame, and an answer waits behind one chunk at most.
  static constexpr size_t kFloodChunk = 64 * 1024;

  static bool FloodHeld(const Connection& conn) {
    return conn.floodHold && conn.floodNext >= conn.floodHold;
  }

  // Builds one chunk from the frames, starting over at the end of the list. With 2 frames, a count
  // of 5 and a hold of 3, it sends frames 0, 1, 0 and stops; after the release it sends 1, 0.
  void WriteFloodChunk(const std::shared_ptr<Connection>& conn) {
    const std::vector<std::string>& frames = *conn->flood;
    const uint64_t end =
        conn->floodHold ? std::min(conn->floodHold, conn->floodCount) : conn->floodCount;
    conn->floodChunk.clear();
    conn->floodInChunk = 0;
    // The size is tested before each frame is added, so a chunk holds whole frames and can pass
    // the limit by less than one frame.
    while (conn->floodNext < end && conn->floodChunk.size() < kFloodChunk) {
      conn->floodChunk += frames[conn->floodNext++ % frames.size()];
      ++conn->floodInChunk;
    }
    // The last frames are already copied into floodChunk, so the shared list is no longer needed
    // for this write.
    if (conn->floodNext >= conn->floodCount) conn->flood.reset();
    asio::async_write(conn->socket, asio::buffer(conn->floodChunk),
                      [this, conn](const boost::system::error_code& ec, size_t) {
                        if (ec) {
                          conn->writing = false;
                          conn->flood.reset();
                          Close(conn);
                          return;
                        }
                        // Frames count as written only once the whole chunk has been handed to the
                        // socket; that does not mean the client has read them.
                        const uint64_t n = conn->floodInChunk;
                        Note([this, n] { floodWritten += n; });
                        WriteNext(conn);
                      });
  }

  // Picks the next write, with queued answers ahead of the flood. When there is nothing to send,
  // or the flood is held, it clears writing, and Write, Flood or ReleaseFlood must start the chain
  // again.
  void WriteNext(const std::shared_ptr<Connection>& conn) {
    if (!conn->open || (conn->out.empty() && (!conn->flood || FloodHeld(*conn)))) {
      conn->writing = false;
      return;
    }
    conn->writing = true;
    if (conn->out.empty()) {
      WriteFloodChunk(conn);
      return;
    }
    asio::async_write(conn->socket, asio::buffer(conn->out.front()),
                      [this, conn](const boost::system::error_code& ec, size_t) {
                        if (ec) {
                          conn->writing = false;
                          Close(conn);
                          return;
                        }
                        // Removed only now because the write was reading from this string. Frames
                        // added at the back meanwhile do not move it, since a deque keeps
                        // references to its elements valid on push_back.
                        conn->out.pop_front();
                        WriteNext(conn);
                      });
  }

  // The bytes are copied into the posted handler, as the caller may be gone when it runs. A
  // connection accepted after that gets nothing.
  void Broadcast(const std::string& bytes) {
    asio::post(io, [this, bytes] {
      for (auto& c : connections) Write(c, bytes);
    });
  }
};

CChatPeerServer::CChatPeerServer() : CChatPeerServer(Options()) {}

CChatPeerServer::CChatPeerServer(const Options& options) : m_impl(new Impl()) {
  m_impl->options = options;
}

// Joins the I/O thread before m_impl is released.
CChatPeerServer::~CChatPeerServer() { Stop(); }

// Port 0 lets the system choose a free port; the real one is read back into m_port.
bool CChatPeerServer::Start(uint16_t port) {
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  m_impl->acceptor.open(ep.protocol(), ec);
  if (ec) return false;
  // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
  m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  m_impl->acceptor.bind(ep, ec);
  if (ec) return false;
  m_impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return false;
  m_port = m_impl->acceptor.local_endpoint().port();
  // The guard and the first accept are in place before the thread starts, because run() returns at
  // once when it finds no work.
  m_impl->work.reset(new asio::executor_work_guard<asio::io_context::executor_type>(
      asio::make_work_guard(m_impl->io)));
  m_impl->Accept();
  Impl* impl = m_impl.get();
  m_impl->thread = std::thread([impl] { impl->io.run(); });
  return true;
}

// Does nothing if the server never started or has been stopped already, so the destructor may
// follow an explicit Stop.
void CChatPeerServer::Stop() {
  if (!m_impl->thread.joinable()) return;
  Impl* impl = m_impl.get();
  // Closing is posted because the sockets and the list belong to the I/O thread.
  asio::post(impl->io, [impl] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    for (auto& c : impl->connections) impl->Close(c);
    impl->connections.clear();
  });
  // Without the guard, run() ends by itself after the last handler, and stopped() turns true for
  // the loop below.
  m_impl->work.reset();
  // Every handler returns once sockets are closed; stop() bounds it anyway.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!impl->io.stopped() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  impl->io.stop();
  m_impl->thread.join();
}

void CChatPeerServer::SetAckEnter(bool on) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->options.ackEnter = on;
}

void CChatPeerServer::SetAckHeartbeats(bool on) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->options.ackHeartbeats = on;
}

void CChatPeerServer::SetAckEveryNthHeartbeat(int n) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->options.ackEveryNthHeartbeat = n;
}

void CChatPeerServer::SetNick(const std::string& nick) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->options.nick = nick;
}

// Any value that is not an array brings back the answer with the user alone.
void CChatPeerServer::SetUserList(const Json::Value& users) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->userList = users;
}

void CChatPeerServer::SetUid(int64_t uid) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->options.uid = uid;
}

void CChatPeerServer::SendBody(int msgtype, int action, const std::string& jsonBody) {
  m_impl->Broadcast(FrameBytes(msgtype, action, Compress(jsonBody)));
}

// Sends the payload as given, without the compression of SendBody.
void CChatPeerServer::SendPayload(int msgtype, int action, const std::string& payload) {
  m_impl->Broadcast(FrameBytes(msgtype, action, payload));
}

// Adds no header, so a test can send part of a frame or a wrong length.
void CChatPeerServer::SendBytes(const std::string& bytes) { m_impl->Broadcast(bytes); }

// True means that the fixture was loaded and its sending posted, even if no client is connected.
bool CChatPeerServer::SendFixture(const std::string& path) {
  Fixture f;
  if (!LoadFixture(path, f)) return false;
  std::vector<std::pair<std::string, std::string>> vars;
  {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    vars = m_impl->fixtureVars;
  }
  for (const auto& v : vars) {
    // An empty name would match at every position and the loop would never end.
    if (v.first.empty()) continue;
    // The search goes on behind the inserted value, so replacing "A" with "AA" ends. Pairs apply
    // in order, so a later one also sees text put in by an earlier one.
    for (size_t at = f.body.find(v.first); at != std::string::npos;
         at = f.body.find(v.first, at + v.second.size()))
      f.body.replace(at, v.first.size(), v.second);
  }
  SendBody(f.msgtype, f.action, f.body);
  return true;
}

void CChatPeerServer::SetFixtureVars(const std::vector<std::pair<std::string, std::string>>& vars) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->fixtureVars = vars;
}

// The acceptor stays open, so clients can connect again.
void CChatPeerServer::DropConnections() {
  Impl* impl = m_impl.get();
  asio::post(impl->io, [impl] {
    for (auto& c : impl->connections) impl->Close(c);
    impl->connections.clear();
  });
}

// Each open connection gets count frames, written as they are, so they need their headers already.
// A new flood replaces one still running. The frame list is shared by the connections, not copied
// for each.
void CChatPeerServer::Flood(std::vector<std::string> frames, uint64_t count, uint64_t holdAt) {
  if (frames.empty() || count == 0) return;
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(frames));
  // A hold at or past the end would have nothing left to hold back, so it counts as none.
  if (holdAt >= count) holdAt = 0;
  Impl* impl = m_impl.get();
  asio::post(impl->io, [impl, shared, count, holdAt] {
    for (auto& c : impl->connections) {
      if (!c->open) continue;
      c->flood = shared;
      c->floodNext = 0;
      c->floodCount = count;
      c->floodHold = holdAt;
      // A connection in the middle of a write finds the flood when that write's handler calls
      // WriteNext.
      if (!c->writing) impl->WriteNext(c);
    }
  });
}

void CChatPeerServer::ReleaseFlood() {
  Impl* impl = m_impl.get();
  asio::post(impl->io, [impl] {
    for (auto& c : impl->connections) {
      c->floodHold = 0;
      if (c->open && !c->writing) impl->WriteNext(c);
    }
  });
}

// Adds up all connections and all floods: 1000 frames to each of two clients give 2000.
uint64_t CChatPeerServer::FloodFramesWritten() {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return m_impl->floodWritten;
}

// done runs without the lock because it may call Accepted() or other getters that take it, which
// would deadlock.
bool CChatPeerServer::WaitFor(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> guard(m_impl->lock);
  while (true) {
    guard.unlock();
    bool ok = done();
    guard.lock();
    if (ok) return true;
    // Waits in slices of at most 20 ms, so a change between done() and the wait, or one that Note
    // never announces, is still noticed. After the deadline done gets one last try.
    if (m_impl->changed.wait_until(guard, std::min(deadline, std::chrono::steady_clock::now() +
                                                                 std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      guard.unlock();
      return done();
    }
  }
}

int CChatPeerServer::Accepted() {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return m_impl->accepted;
}

int CChatPeerServer::OpenConnections() {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return m_impl->open;
}

int CChatPeerServer::EntersSeen() {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return m_impl->enters;
}

// Includes the heartbeats that were left unanswered.
int CChatPeerServer::HeartbeatsSeen() {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return m_impl->heartbeats;
}

std::vector<ReceivedFrame> CChatPeerServer::Received() {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return m_impl->received;
}

// Goes by msgtype alone, so for 0 it counts Enter frames and heartbeats together.
size_t CChatPeerServer::ReceivedOf(int msgtype) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return static_cast<size_t>(
      std::count_if(m_impl->received.begin(), m_impl->received.end(),
                    [msgtype](const ReceivedFrame& f) { return f.msgtype == msgtype; }));
}

}  // namespace chatpeer
