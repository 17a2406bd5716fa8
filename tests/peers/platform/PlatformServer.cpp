/*
 * Runs an HTTP or HTTPS server on loopback that records each parsed request and answers it from
 * replies set by the test. One thread accepts connections, and each connection gets its own
 * thread, which reads a request, picks the reply, records the request and then writes the answer,
 * possibly after a gate or a delay. The request log, replies, gates, in-flight counts and
 * connection states are shared under m_lock, and m_changed wakes waiters when requests, counts,
 * gates or the stop flag change. stop() must end all these threads before the object goes, so the
 * destructor calls it.
 */
#include "PlatformServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <type_traits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zavo_peer {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may be,
  // hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A header parameter such as name="x" out of a Content-Disposition line.
std::string headerParam(const std::string& line, const std::string& key) {
  std::string l = lower(line);
  size_t pos = 0;
  // Searches the lowercased copy but cuts the value from the original line, which works because
  // both have the same length. A hit counts only at the start, or after a space or ';', so "name"
  // is not found inside "filename=". The key itself must be given in lower case.
  while ((pos = l.find(key + "=", pos)) != std::string::npos) {
    if (pos == 0 || l[pos - 1] == ' ' || l[pos - 1] == ';') break;
    ++pos;
  }
  if (pos == std::string::npos) return std::string();
  pos += key.size() + 1;
  if (pos < line.size() && line[pos] == '"') {
    size_t end = line.find('"', pos + 1);
    return line.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
  }
  size_t end = line.find(';', pos);
  return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// Without a boundary the result is empty. A part whose headers or closing delimiter are missing is
// dropped, while the parts before it are kept.
std::vector<FormPart> parseMultipart(const std::string& contentType, const std::string& body) {
  std::vector<FormPart> parts;
  std::string boundary = headerParam(contentType, "boundary");
  if (boundary.empty()) return parts;
  const std::string delim = "--" + boundary;
  size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) break;  // closing delimiter
    if (body.compare(pos, 2, "\r\n") == 0) pos += 2;
    size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string::npos) break;
    FormPart part;
    std::string headers = body.substr(pos, headersEnd - pos);
    size_t lineStart = 0;
    while (lineStart <= headers.size()) {
      size_t lineEnd = headers.find("\r\n", lineStart);
      std::string line = headers.substr(
          lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
      std::string l = lower(line);
      // 20 and 13 are the lengths of the two lowercased prefixes, colon included.
      if (l.compare(0, 20, "content-disposition:") == 0) {
        part.name = headerParam(line, "name");
        part.fileName = headerParam(line, "filename");
      } else if (l.compare(0, 13, "content-type:") == 0) {
        size_t v = line.find_first_not_of(' ', 13);
        part.contentType = v == std::string::npos ? "" : line.substr(v);
      }
      if (lineEnd == std::string::npos) break;
      lineStart = lineEnd + 2;
    }
    size_t dataStart = headersEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so it is searched for together
    // with it and stays out of the data. Line breaks within the data are kept.
    size_t next = body.find("\r\n" + delim, dataStart);
    if (next == std::string::npos) break;
    part.data = body.substr(dataStart, next - dataStart);
    parts.push_back(std::move(part));
    // Skips only the line break, so that pos stands on the delimiter the top of the loop steps
    // over.
    pos = next + 2;
  }
  return parts;
}

}  // namespace

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both give an empty string.
std::string RecordedRequest::header(const std::string& name) const {
  std::string n = lower(name);
  for (const auto& h : headers)
    if (lower(h.first) == n) return h.second;
  return std::string();
}

// The pointer leads into this request's own parts, so it must not outlive the request or a change
// to them. Unlike header names, part names compare exactly.
const FormPart* RecordedRequest::part(const std::string& name) const {
  for (const FormPart& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// The io_context is there only because sockets need one; all calls here are synchronous and
// nothing runs it. A null ssl makes serveConnection speak plain HTTP.
struct PlatformServer::Impl {
  asio::io_context io;
  std::unique_ptr<asio::ssl::context> ssl;
};

PlatformServer::PlatformServer() : PlatformServer(Options()) {}

PlatformServer::PlatformServer(const Options& options) : m_options(options), m_impl(new Impl()) {}

PlatformServer::~PlatformServer() { stop(); }

std::string PlatformServer::baseUrl() const {
  return std::string(m_options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

bool PlatformServer::start() {
  if (m_options.tls) {
    m_impl->ssl.reset(new asio::ssl::context(asio::ssl::context::tls_server));
    boost::system::error_code ec;
    m_impl->ssl->use_certificate_chain_file(m_options.certFile, ec);
    if (ec) return false;
    m_impl->ssl->use_private_key_file(m_options.keyFile, asio::ssl::context::pem, ec);
    if (ec) return false;
  }
  // Non-blocking: the accept loop accepts under the lock only what is there.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(m_options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // With port 0 the system picks the port at bind, and getsockname reads it back for baseUrl().
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return false;
  }
  m_port = ntohs(addr.sin_port);
  m_listenFd = fd;
  // Reset before the thread starts, or a server started again after stop() would leave acceptLoop
  // at once.
  m_stopping = false;
  m_acceptThread = std::thread(&PlatformServer::acceptLoop, this);
  return true;
}

void PlatformServer::stop() {
  // Makes a second stop(), or one without a successful start(), do nothing.
  if (!m_acceptThread.joinable()) return;
  {
    // acceptLoop checks the flag under the same lock, so a new connection is either listed here
    // and shut down, or closed there unserved. The lock also keeps a waiter from missing the flag
    // between its check and its sleep.
    std::lock_guard<std::mutex> lk(m_lock);
    m_stopping = true;
    // Wakes every connection blocked in a read.
    for (int fd : m_openFds) ::shutdown(fd, SHUT_RDWR);
  }
  m_changed.notify_all();
  // Joined first, so that no connection thread can be added after the list is taken.
  m_acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    // The threads are joined without the lock, since each takes it at its end to remove its
    // descriptor; joining under it would deadlock.
    threads.swap(m_connThreads);
  }
  for (std::thread& t : threads) t.join();
  ::close(m_listenFd);
  m_listenFd = -1;
}

void PlatformServer::acceptLoop() {
  while (!m_stopping) {
    pollfd p{m_listenFd, POLLIN, 0};
    // Short polls so that stop() is seen without another wake-up.
    if (::poll(&p, 1, 20) <= 0) continue;
    // Accepted and listed at once: settled() finds a connection either
    // waiting to be accepted or open, never in between.
    std::lock_guard<std::mutex> lk(m_lock);
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // The client may have gone since the poll; the non-blocking listener then returns instead of
    // waiting with the lock held.
    if (fd < 0) continue;
    ++m_connections;
    if (m_stopping) {
      ::close(fd);
      break;
    }
    // Listed before its thread exists, so the thread's own erase can only come afterwards.
    m_openFds.insert(fd);
    m_connThreads.emplace_back(&PlatformServer::serveConnection, this, fd);
  }
}

void PlatformServer::serveConnection(int fd) {
  {
    boost::system::error_code ec;
    tcp::socket socket(m_impl->io);
    socket.assign(tcp::v4(), fd, ec);
    if (!ec) {
      if (m_impl->ssl) {
        asio::ssl::stream<tcp::socket&> stream(socket, *m_impl->ssl);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) serveStream(stream, fd);
      } else {
        serveStream(socket, fd);
      }
    }
    // Unlisted before the descriptor is closed: the system may reuse the number at once, and
    // stop() would then shut down, or this thread unlist, a different connection.
    std::lock_guard<std::mutex> lk(m_lock);
    m_openFds.erase(fd);
    m_connStates.erase(fd);
    // The socket object closes the descriptor when it goes.
  }
}

// Serves requests one after another on a plain or TLS stream. Returning ends the connection, and
// the Unanswered destructor then gives back whatever is still counted.
template <class Stream>
void PlatformServer::serveStream(Stream& stream, int fd) {
  // Requests of this connection still counted in flight: however the
  // connection ends, they stop counting then.
  struct Unanswered {
    PlatformServer* server;
    size_t count = 0;
    ~Unanswered() { server->answered(count); }
    void one() {
      server->answered(1);
      --count;
    }
  } unanswered{this};
  beast::flat_buffer buffer;
  // A plain socket holds nothing the descriptor does not show; a TLS stream
  // may (see settled()).
  constexpr bool plain = std::is_same<Stream, tcp::socket>::value;
  while (!m_stopping) {
    // Bytes of a following request may already sit in the buffer, where a poll on the descriptor
    // would not show them; waiting then could last forever.
    if (plain && buffer.size() == 0) {
      if (!waitForRequest(fd)) return;
    } else {
      setState(fd, ConnState::kReading);
    }
    // A parser handles one message only, so each round makes a new one, while the buffer lives on
    // across rounds.
    http::request_parser<http::string_body> parser;
    parser.body_limit(64u * 1024u * 1024u);
    parser.header_limit(64u * 1024u);
    boost::system::error_code ec;
    http::read(stream, buffer, parser, ec);
    // A closed connection, malformed input, an exceeded limit and the shutdown by stop() all end
    // here, with nothing recorded.
    if (ec) return;
    http::request<http::string_body> req = parser.release();
    RecordedRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    // "/a?x=1" gives path "/a" and query "x=1"; without '?' the path is the whole target. Nothing
    // is percent-decoded.
    size_t q = rec.target.find('?');
    rec.path = rec.target.substr(0, q);
    rec.query = q == std::string::npos ? "" : rec.target.substr(q + 1);
    for (const auto& field : req)
      rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    rec.body = req.body();
    std::string ct = rec.header("Content-Type");
    if (lower(ct).compare(0, 19, "multipart/form-data") == 0)
      rec.parts = parseMultipart(ct, rec.body);
    rec.tls = m_options.tls;
    // Chosen before record(), which moves the request away and makes it visible: a test that sees
    // the request and then changes the replies no longer affects this answer.
    Reply reply = replyFor(rec);
    bool keepAlive = req.keep_alive();
    record(std::move(rec), fd);
    // record() has already raised the server's count; this one remembers how much of it is owed by
    // this connection. It passes 1 only when silent replies leave earlier requests unanswered.
    ++unanswered.count;
    if (reply.silent) continue;  // the next read ends when the client or the server gives up
    // The delay starts only after the gate has opened. Both waits return false when the server
    // stops.
    if (!reply.gate.empty() && !waitGate(reply.gate)) return;
    if (reply.delayMs > 0 && !pause(reply.delayMs)) return;
    // Held no longer: the answer goes out, and the client may send its next
    // request as soon as it has it.
    setState(fd, ConnState::kReading);
    // The header is written by hand so that the declared length can differ from the body or be
    // left out. With 100 declared and 10 bytes sent, the client sees the connection close 90 bytes
    // early.
    if (reply.declaredLength >= 0 || reply.noLength) {
      std::string head =
          "HTTP/1.1 " + std::to_string(reply.status) + " Peer\r\nServer: zavo-platform-peer\r\n";
      head += "Content-Type: " + reply.contentType + "\r\n";
      for (const auto& h : reply.headers) head += h.first + ": " + h.second + "\r\n";
      if (!reply.noLength)
        head += "Content-Length: " + std::to_string(reply.declaredLength) + "\r\n";
      head += "Connection: close\r\n\r\n";
      asio::write(stream, asio::buffer(head), ec);
      if (!ec) asio::write(stream, asio::buffer(reply.body), ec);
      unanswered.one();
      return;
    }
    if (!reply.pieces.empty()) {
      http::response<http::empty_body> head;
      head.version(req.version());
      head.result(static_cast<unsigned>(reply.status));
      head.set(http::field::server, "zavo-platform-peer");
      head.set(http::field::content_type, reply.contentType);
      for (const auto& h : reply.headers) head.set(h.first, h.second);
      head.keep_alive(keepAlive);
      // The length covers all pieces, for example 3 + 5 = 8, so the client knows where the answer
      // ends and the connection can serve another request.
      size_t total = 0;
      for (const std::string& p : reply.pieces) total += p.size();
      head.content_length(total);
      http::response_serializer<http::empty_body> sr(head);
      http::write_header(stream, sr, ec);
      for (size_t i = 0; !ec && i < reply.pieces.size(); ++i) {
        if (i > 0 && reply.pieceDelayMs > 0 && !pause(reply.pieceDelayMs)) return;
        asio::write(stream, asio::buffer(reply.pieces[i]), ec);
      }
      unanswered.one();
      if (ec || !keepAlive) return;
      continue;
    }
    http::response<http::string_body> res;
    res.version(req.version());
    res.result(static_cast<unsigned>(reply.status));
    res.set(http::field::server, "zavo-platform-peer");
    res.set(http::field::content_type, reply.contentType);
    for (const auto& h : reply.headers) res.set(h.first, h.second);
    res.keep_alive(keepAlive);
    res.body() = reply.body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    res.prepare_payload();
    if (reply.trickleMs > 0) {
      // The header at once, then the body byte by byte: never silent long
      // enough for a stall time-out, yet never done.
      http::response_serializer<http::string_body> head(res);
      http::write_header(stream, head, ec);
      for (size_t i = 0; !ec && i < reply.body.size(); ++i) {
        if (i > 0 && !pause(reply.trickleMs)) return;
        asio::write(stream, asio::buffer(reply.body.data() + i, 1), ec);
      }
    } else {
      http::write(stream, res, ec);
    }
    // Lowered after the write, so a client may hold its full answer a moment before inFlight()
    // drops.
    unanswered.one();
    if (ec || !keepAlive) return;
  }
}

bool PlatformServer::waitForRequest(int fd) {
  setState(fd, ConnState::kWaiting);
  pollfd p{fd, POLLIN, 0};
  int n;
  // stop() shuts the socket down, which ends the poll.
  while ((n = ::poll(&p, 1, -1)) < 0 && errno == EINTR) {}
  // Reading from here on: settled() must not see the bytes leave the socket
  // before they are recorded.
  setState(fd, ConnState::kReading);
  // A closed peer also makes the poll return; the read that follows then reports it.
  return n > 0 && !m_stopping;
}

void PlatformServer::setState(int fd, ConnState state) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_connStates[fd] = state;
}

// True when no connection waits to be accepted and no request is unread or half read. A recorded
// request counts as settled even if its answer is held by a gate, a delay or silence. The lock is
// kept throughout, so no state changes during the walk.
bool PlatformServer::settled() const {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_listenFd < 0) return true;
  pollfd listen{m_listenFd, POLLIN, 0};
  if (::poll(&listen, 1, 0) != 0) return false;
  for (int fd : m_openFds) {
    auto it = m_connStates.find(fd);
    // No state yet means the thread has just started or is still in the TLS handshake, so a
    // request may be on its way.
    const ConnState state = it == m_connStates.end() ? ConnState::kReading : it->second;
    if (state == ConnState::kAnswering) continue;
    if (state == ConnState::kReading) return false;
    // Waiting: its thread takes the lock before it reads what arrived.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) return false;
  }
  return true;
}

// Returns true after the full time and false if stop() cut it short. Other notifications on
// m_changed only repeat the check and do not shorten the pause.
bool PlatformServer::pause(int ms) {
  std::unique_lock<std::mutex> lk(m_lock);
  return !m_changed.wait_for(lk, std::chrono::milliseconds(ms),
                             [this] { return m_stopping.load(); });
}

bool PlatformServer::waitGate(const std::string& name) {
  std::unique_lock<std::mutex> lk(m_lock);
  // A gate opened earlier lets the request through at once, and it stays open for later requests,
  // as names are only ever added.
  m_changed.wait(lk, [&] { return m_stopping.load() || m_openGates.count(name) > 0; });
  return !m_stopping;
}

void PlatformServer::openGate(const std::string& name) {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_openGates.insert(name);
  }
  m_changed.notify_all();
}

// A reply for exactly this n-th request goes before the one for the path, and that before the
// default. Counting starts at 1 and goes on whichever of them is used.
Reply PlatformServer::replyFor(const std::string& path) {
  std::lock_guard<std::mutex> lk(m_lock);
  const size_t n = ++m_pathCounts[path];
  auto nth = m_nthReplies.find(std::make_pair(path, n));
  if (nth != m_nthReplies.end()) return nth->second;
  std::map<std::string, Reply>::const_iterator it = m_replies.find(path);
  return it == m_replies.end() ? m_defaultReply : it->second;
}

// A handler is asked only if no fixed reply applies. The count is not raised yet, hence the + 1:
// after one request for a path, the lookup is for number 2.
Reply PlatformServer::replyFor(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    const bool fixed =
        m_nthReplies.count(std::make_pair(request.path, m_pathCounts[request.path] + 1)) ||
        m_replies.count(request.path);
    if (!fixed) handler = m_handler;
  }
  Reply reply;
  // Called without the lock, so the handler may itself call this server's methods. If it declines,
  // replyFor(path) does the counting, so a request is counted once either way.
  if (handler && handler(request, &reply)) {
    std::lock_guard<std::mutex> lk(m_lock);
    ++m_pathCounts[request.path];
    return reply;
  }
  return replyFor(request.path);
}

void PlatformServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_handler = std::move(handler);
}

void PlatformServer::record(RecordedRequest&& request, int fd) {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_requests.push_back(std::move(request));
    // Set under the same lock as the log entry, so settled() cannot find the request read but not
    // yet recorded.
    m_connStates[fd] = ConnState::kAnswering;
    m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
  }
  m_changed.notify_all();
}

void PlatformServer::answered(size_t count) {
  if (count == 0) return;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    // Capped because the count is unsigned and would wrap below zero.
    m_inFlight -= std::min(count, m_inFlight);
  }
  m_changed.notify_all();
}

size_t PlatformServer::inFlight() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_inFlight;
}

size_t PlatformServer::maxInFlight() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_maxInFlight;
}

void PlatformServer::setReply(const std::string& path, const Reply& reply) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_replies[path] = reply;
}

// The default reply, the handler and the per-path counts stay. After three requests for a path,
// the next is still number 4 for setReplyForNth.
void PlatformServer::clearReplies() {
  std::lock_guard<std::mutex> lk(m_lock);
  m_replies.clear();
  m_nthReplies.clear();
}

void PlatformServer::setReplyForNth(const std::string& path, size_t n, const Reply& reply) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_nthReplies[std::make_pair(path, n)] = reply;
}

void PlatformServer::setDefaultReply(const Reply& reply) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_defaultReply = reply;
}

// Returns a copy, which the caller can read while connections go on recording.
std::vector<RecordedRequest> PlatformServer::requests() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_requests;
}

size_t PlatformServer::requestCount() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_requests.size();
}

// Counts the requests since the last clearRequests(), and returns false if fewer than n have come
// when the time is up.
bool PlatformServer::waitForRequests(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lk(m_lock);
  return m_changed.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_requests.size() >= n; });
}

// Empties only the log; the in-flight figures and per-path counts carry on.
void PlatformServer::clearRequests() {
  std::lock_guard<std::mutex> lk(m_lock);
  m_requests.clear();
}

}  // namespace zavo_peer
