// The loopback platform server: answers the platform's HTTP(S) paths with
// canned replies chosen per test (status, body, delay, silence), and records
// every request it receives (method, path, query, headers, body, form parts).
// Listens on 127.0.0.1 only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zavo_peer {

struct Reply {
  int status = 200;
  std::string body = "{\"code\":0,\"msg\":\"ok\",\"data\":{}}";
  std::string contentType = "application/json;charset=UTF-8";
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  int delayMs = 0;  // wait before answering (ends early when the server stops)
  // Not empty: the answer waits until the test opens the gate of this name
  // (or the server stops), for an order that must not depend on timing.
  std::string gate;
  bool silent = false;  // read the request, never answer, keep the connection open
  int trickleMs = 0;    // > 0: a slow sender, the body goes one byte at a time this far apart
  // When not empty, the body is sent as these pieces (Content-Length of them
  // all), with pieceDelayMs between them; `body` is then ignored.
  std::vector<std::string> pieces;
  int pieceDelayMs = 0;
  // Bodies that break the length rules; the connection closes after them.
  long long declaredLength = -1;  // >= 0: Content-Length says this, whatever the body holds
  bool noLength = false;          // no Content-Length: the body ends when the connection does
};

struct FormPart {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::string data;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;  // without the "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<FormPart> parts;  // multipart/form-data parts in order
  bool tls = false;

  // First header with that name (case-insensitive), "" when absent.
  std::string header(const std::string& name) const;
  // First form part with that name, null when absent.
  const FormPart* part(const std::string& name) const;
};

class PlatformServer {
 public:
  struct Options {
    uint16_t port = 0;  // 0: a free port
    bool tls = false;
    std::string certFile;  // PEM chain and key, for tls
    std::string keyFile;
  };

  PlatformServer();
  explicit PlatformServer(const Options& options);
  ~PlatformServer();
  PlatformServer(const PlatformServer&) = delete;
  PlatformServer& operator=(const PlatformServer&) = delete;

  // Listens and serves on its own threads. False when it cannot listen.
  bool start();
  // Closes every connection and joins every thread.
  void stop();

  uint16_t port() const { return m_port; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string baseUrl() const;

  void setReply(const std::string& path, const Reply& reply);
  // Forgets every reply set by path (and by path and count); the default
  // reply stays.
  void clearReplies();
  void setDefaultReply(const Reply& reply);
  // The reply to the n-th request (1-based, counted since start) of a path;
  // it takes precedence over setReply for that request only.
  void setReplyForNth(const std::string& path, size_t n, const Reply& reply);

  // Answers what neither setReplyForNth nor setReply covers, before the
  // default reply: returns true with *reply filled, or false to fall through.
  // Runs on the connection's thread; it must not call back into the server.
  using Handler = std::function<bool(const RecordedRequest& request, Reply* reply)>;
  void setHandler(Handler handler);

  // Lets the answers held at the gate `name` go, and those that reach it later.
  void openGate(const std::string& name);

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  // Waits until at least n requests were recorded; false on time-out.
  bool waitForRequests(size_t n, int timeoutMs) const;
  void clearRequests();
  // Requests read whose answer is not yet fully sent (held at a gate,
  // delayed, trickling, silent), and the most there ever were at once: how
  // many transfers a client runs to this server at the same time.
  size_t inFlight() const;
  size_t maxInFlight() const;
  // True when everything a client has sent so far has been read and
  // recorded: no connection waits to be accepted, and every open one waits
  // for its next request with nothing of it received, or answers (or holds)
  // one already recorded. Once a client has no transfer left, a request it
  // sent is either in requests() or this is false, however late this
  // server's threads run. An open TLS connection counts as not settled
  // while it waits: its stream may hold bytes the socket no longer shows.
  bool settled() const;
  // Connections accepted so far.
  size_t connectionCount() const { return m_connections.load(); }

 private:
  struct Impl;
  void acceptLoop();
  void serveConnection(int fd);
  template <class Stream>
  void serveStream(Stream& stream, int fd);
  Reply replyFor(const std::string& path);
  Reply replyFor(const RecordedRequest& request);
  // Records a request and counts it in flight until answered() is called
  // for it; the connection `fd` is then answering it.
  void record(RecordedRequest&& request, int fd);
  // Blocks until the connection `fd` has bytes (or ends), counted as
  // waiting meanwhile; false when the server stops.
  bool waitForRequest(int fd);
  // What a connection's thread is doing, for settled().
  enum class ConnState { kReading, kWaiting, kAnswering };
  void setState(int fd, ConnState state);
  void answered(size_t count);
  // Waits up to ms; false when the server stops meanwhile.
  bool pause(int ms);
  // Waits until the gate is open; false when the server stops first.
  bool waitGate(const std::string& name);

  Options m_options;
  std::unique_ptr<Impl> m_impl;
  uint16_t m_port = 0;
  int m_listenFd = -1;
  std::atomic<bool> m_stopping{false};
  std::atomic<size_t> m_connections{0};
  std::thread m_acceptThread;

  mutable std::mutex m_lock;  // guards everything below
  mutable std::condition_variable m_changed;
  std::map<std::string, Reply> m_replies;
  Reply m_defaultReply;
  Handler m_handler;
  std::map<std::pair<std::string, size_t>, Reply> m_nthReplies;
  std::map<std::string, size_t> m_pathCounts;
  std::vector<RecordedRequest> m_requests;
  size_t m_inFlight = 0;
  size_t m_maxInFlight = 0;
  std::set<int> m_openFds;
  std::map<int, ConnState> m_connStates;  // of the open connections; absent: reading
  std::set<std::string> m_openGates;
  std::vector<std::thread> m_connThreads;
};

// A CA and a server certificate for 127.0.0.1 (IP address in the subject
// alternative name), made with OpenSSL into a folder: ca.pem, server.pem,
// server.key. Returns false when anything fails.
bool MakeTestPki(const std::string& folder);

// The options of an HTTPS server that shows the certificate MakeTestPki made
// in `folder`.
PlatformServer::Options TlsOptions(const std::string& folder);

// The SHA-256 of `bytes` in lower-case hex, as the platform announces a
// package's checksum.
std::string Sha256Hex(const std::string& bytes);

}  // namespace zavo_peer
