/*
 * Runs one TCP connection on an io_context served by a single thread. AsyncConnect arms a timer
 * and passes a literal address to StartConnect, or a host name through a lookup thread to
 * HandleResolve; HandleConnect then builds the queue and parser and starts the read loop. Send
 * queues packets from other threads, and StartNextWrite and HandleWrite drain them in turn. Flags,
 * queue and counters are shared under m_lock, the lookup threads of all clients under
 * g_lookupLock.
 */
#include "TcpClient.h"

#include "LogFile.h"

#include <condition_variable>
#include <list>
#include <thread>

#include "win32/sync.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
std::mutex g_lookupLock;
std::condition_variable g_lookupDone;
// Lookups whose thread has not reached its last step. It can be 0 while ended threads still sit in
// the list, waiting to be joined.
int g_lookups = 0;

// The lookup threads, each joined once its lookup is done (by the next
// lookup started or by the wait before unloading): none is left to end on
// its own while the plug-in or the program goes.
struct LookupThread {
  std::thread thread;
  bool done = false;  // guarded by g_lookupLock; the thread's last step
};
// The list is never deleted: destroying it at exit with a joinable std::thread inside would call
// std::terminate.
std::list<LookupThread>& LookupThreads() {
  static auto* threads = new std::list<LookupThread>();
  return *threads;
}

// Ended entries move to a local list under the lock and are joined after it is released, so other
// lookups are not held up.
void JoinEndedLookups() {
  std::list<LookupThread> ended;
  {
    std::lock_guard<std::mutex> guard(g_lookupLock);
    std::list<LookupThread>& threads = LookupThreads();
    for (auto it = threads.begin(); it != threads.end();) {
      // Taken before the splice, which moves the node into the other list; stepping from it
      // afterwards would walk that one.
      auto next = std::next(it);
      if (it->done) ended.splice(ended.end(), threads, it);
      it = next;
    }
  }
  for (LookupThread& t : ended) t.thread.join();
}
}  // namespace

bool CTcpClient::WaitForLookups(int timeoutMs) {
  bool none;
  {
    std::unique_lock<std::mutex> guard(g_lookupLock);
    none = g_lookupDone.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [] { return g_lookups == 0; });
  }
  // Done after a timeout too: ended threads are joined, running ones stay listed for a later call.
  JoinEndedLookups();
  return none;
}

CTcpClient::CTcpClient(RecvCallback onFrame, int connectTimeoutMs)
    : m_onFrame(std::move(onFrame)),
      m_connectTimeoutMs(connectTimeoutMs),
      m_socket(m_io),
      m_connectTimer(m_io) {}

CTcpClient::~CTcpClient() {
  Close();
  CHATLOG(".\\TcpClient") << "CTcpClient::~CTcpClient"
                          << " end";
}

void CTcpClient::AsyncConnect(const std::string& host, uint16_t port, ConnectCallback onConnect) {
  std::lock_guard<std::mutex> guard(m_lock);
  CHATLOG(".\\TcpClient") << "CTcpClient::AsyncConnect"
                          << " ip = " << host << " port = " << static_cast<int>(port);
  // Running() stays true after the thread's work has ended, until Close joins it, so a client
  // whose connect failed cannot try again. A refused call returns without calling onConnect.
  if (m_closed || m_connecting || m_ioThread.Running()) return;
  m_host = host;
  m_port = port;
  m_onConnect = std::move(onConnect);
  m_connecting = true;
  // The pending wait also keeps m_io.run() from returning while a lookup, which m_io knows nothing
  // of, is still going.
  m_connectTimer.expires_after(std::chrono::milliseconds(m_connectTimeoutMs));
  m_connectTimer.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    // Resolution and connect together are bounded.
    bool connecting;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // A cancel can come too late to stop a handler already queued with no error; the flag then
      // shows that the attempt is over.
      connecting = m_connecting;
    }
    if (!connecting) return;
    // async_connect opens the socket, so an open one has a connect pending whose handler will
    // report. Otherwise the lookup is still running and the failure must be reported here.
    if (m_socket.is_open()) {
      boost::system::error_code ignored;
      m_socket.close(ignored);  // the pending connect reports the failure
    } else {
      FailConnect("connect timed out");
    }
  });
  boost::system::error_code numeric;
  asio::ip::address address = asio::ip::make_address(host, numeric);
  if (!numeric) {
    tcp::endpoint endpoint(address, port);
    asio::post(m_io, [this, endpoint]() { StartConnect(endpoint); });
  } else {
    m_resolve = std::make_shared<ResolveState>();
    m_resolve->owner = this;
    std::shared_ptr<ResolveState> state = m_resolve;
    std::string service = std::to_string(port);
    bool started = false;
    {
      std::lock_guard<std::mutex> guard(g_lookupLock);
      std::list<LookupThread>& threads = LookupThreads();
      auto entry = threads.emplace(threads.end());
      try {
        // Its last step waits for this lock, so the entry is complete first.
        entry->thread = std::thread([state, host, service, entry]() {
          win32::SetCurrentThreadName("chat-resolve");
          std::string error;
          tcp::endpoint endpoint;
          try {
            asio::io_context io;
            tcp::resolver resolver(io);
            boost::system::error_code ec;
            tcp::resolver::results_type results = resolver.resolve(host, service, ec);
            if (ec)
              error = ec.message();
            else if (results.empty())
              error = "no address";
            else
              endpoint = results.begin()->endpoint();  // only the first one is tried
          } catch (...) {
            error = "resolver failed";
          }
          {
            std::lock_guard<std::mutex> guard(state->lock);
            // Close clears owner under this same lock, so a non-null owner cannot be destroyed
            // before the post is done.
            if (CTcpClient* owner = state->owner)
              asio::post(owner->m_io,
                         [owner, error, endpoint]() { owner->HandleResolve(error, endpoint); });
          }
          std::lock_guard<std::mutex> guard(g_lookupLock);
          // Counted down after a failed lookup or a closed client as well, or WaitForLookups would
          // run to its timeout.
          --g_lookups;
          entry->done = true;
          g_lookupDone.notify_all();
        });
        // Still under the lock the new thread needs for its decrement, so the count cannot drop
        // below 0; a thread that failed to start is not counted.
        ++g_lookups;
        started = true;
      } catch (...) {
        threads.erase(entry);
      }
    }
    JoinEndedLookups();
    // Posted, not called: HandleResolve takes m_lock, which is held here and is not recursive.
    if (!started)
      asio::post(m_io, [this]() { HandleResolve("cannot start the resolver", tcp::endpoint()); });
  }
  m_ioThread.Start(
      [this]() {
        CHATLOG(".\\TcpClient") << "CTcpClient::AsioThread"
                                << " enter";
        boost::system::error_code ec;
        m_io.run(ec);
        CHATLOG(".\\TcpClient") << "CTcpClient::AsioThread"
                                << " leave";
        return true;
      },
      "chat-tcp-io");
}

// Clears m_connecting first, so a late timer or lookup result finds the attempt ended. The
// callback runs without m_lock, and since CloseSocket stops m_io, the I/O thread ends after the
// current handler.
void CTcpClient::FailConnect(const std::string& why) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_connecting = false;
  }
  m_connectTimer.cancel();
  CloseSocket();
  if (m_onConnect) m_onConnect(false);
  CHATLOG(".\\TcpClient") << "CTcpClient::handle_connect"
                          << " " << why;
}

void CTcpClient::HandleResolve(const std::string& error, const tcp::endpoint& endpoint) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_connecting) return;  // timed out already
  }
  if (!error.empty()) {
    FailConnect(error);
    return;
  }
  StartConnect(endpoint);
}

void CTcpClient::StartConnect(const tcp::endpoint& endpoint) {
  m_socket.async_connect(endpoint,
                         [this](const boost::system::error_code& e) { HandleConnect(e); });
}

void CTcpClient::HandleConnect(const boost::system::error_code& ec) {
  if (ec) {
    // The timer's close of the socket shows up here as operation_aborted, hence the wording.
    FailConnect(ec == asio::error::operation_aborted ? std::string("connect timed out")
                                                     : ec.message());
    return;
  }
  m_connectTimer.cancel();
  {
    // Queue and parser appear together with m_open under one lock, and before the first read,
    // which needs m_frame.
    std::lock_guard<std::mutex> guard(m_lock);
    m_connecting = false;
    m_open = true;
    m_sendQueue.reset(new CSendQueue());
    m_frame.reset(new CFrame(m_onFrame));
  }
  StartRead();
  if (m_onConnect) m_onConnect(true);
}

void CTcpClient::StartRead() {
  m_socket.async_read_some(
      asio::buffer(m_readBuffer, READ_BYTES),
      [this](const boost::system::error_code& ec, size_t n) { HandleRead(ec, n); });
}

void CTcpClient::HandleRead(const boost::system::error_code& ec, size_t bytes) {
  if (ec) {
    CHATLOG(".\\TcpClient") << "CTcpClient::handle_read"
                            << " " << ec.message();
    CloseSocket();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_counters.bytesRead += bytes;
  }
  // The frame callback runs without the client's lock: it takes the
  // session's locks, and senders hold those while they take ours.
  if (m_frame->Parse(m_readBuffer, static_cast<int>(bytes))) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Read after Parse, whose callback may have paused. ResumeReading takes the same lock, so it
      // either clears the flag before this test or finds m_readWithheld set; the read is not lost.
      if (m_readPaused) {
        m_readWithheld = true;
        m_pausedWork.reset(new asio::executor_work_guard<asio::io_context::executor_type>(
            asio::make_work_guard(m_io)));
        ++m_counters.readPauses;
        return;
      }
    }
    StartRead();
  } else {
    CHATLOG(".\\TcpClient") << "CTcpClient::handle_read"
                            << " tcp拆包异常";
    CloseSocket();
  }
}

// Cancels nothing: a read already outstanding still completes and is parsed.
void CTcpClient::PauseReading() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_readPaused = true;
}

void CTcpClient::ResumeReading() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_readPaused = false;
  if (!m_readWithheld) return;
  m_readWithheld = false;
  // Posted before the work guard is dropped, so m_io does not run out of work in between.
  if (m_open) asio::post(m_io, [this]() { StartRead(); });
  m_pausedWork.reset();
}

bool CTcpClient::Send(int length, const void* payload, uint32_t typeWord) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (payload == nullptr || length <= 0 || !m_open || !m_sendQueue) return false;
  if (!m_sendQueue->Push(typeWord, payload, length)) return false;
  ++m_counters.framesQueued;
  // Only a frame that finds the writer idle posts a start. Of three quick sends the first posts,
  // and the write chain takes the other two.
  if (!m_writing) {
    m_writing = true;
    asio::post(m_io, [this]() { StartNextWrite(); });
  }
  return true;
}

void CTcpClient::StartNextWrite() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_open || !m_sendQueue) {
    m_writing = false;
    return;
  }
  m_current = m_sendQueue->Pop();
  if (!m_current) {
    // Cleared under the lock that covered the empty Pop, so a Send coming right after sees an idle
    // writer and posts a new start.
    m_writing = false;
    return;
  }
  m_counters.maxWritesInFlight = 1;
  // A composed write of the whole packet: no byte of another frame can land
  // inside it, and the next frame starts only when this one is complete.
  asio::async_write(m_socket, asio::buffer(m_current->Cursor(), m_current->Remaining()),
                    [this](const boost::system::error_code& ec, size_t n) { HandleWrite(ec, n); });
}

void CTcpClient::HandleWrite(const boost::system::error_code& ec, size_t bytes) {
  bool failed = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (ec) {
      CHATLOG(".\\TcpClient") << "CTcpClient::handle_write"
                              << " " << ec.message();
      failed = true;
    } else if (!m_current || bytes > m_current->Remaining()) {
      CHATLOG(".\\TcpClient") << "CTcpClient::handle_write"
                              << " 出错，传输的字节数大于已发送的字节数"
                              << " bytes_transferred = " << static_cast<unsigned>(bytes);
      failed = true;
    } else {
      m_current->Advance(bytes);
      m_counters.bytesWritten += bytes;
      if (m_current->Remaining() == 0) ++m_counters.framesWritten;
    }
    if (failed) {
      m_current.reset();
      m_writing = false;
    }
  }
  // Outside the block above because CloseSocket takes m_lock itself.
  if (failed) {
    CloseSocket();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_current && m_current->Remaining() > 0) {
      asio::async_write(
          m_socket, asio::buffer(m_current->Cursor(), m_current->Remaining()),
          [this](const boost::system::error_code& e, size_t n) { HandleWrite(e, n); });
      return;
    }
    // Released only now: async_write reads from the packet's memory until its handler is called.
    m_current.reset();
  }
  StartNextWrite();
}

// Errors are ignored, as the socket may be unconnected or closed already. It neither joins nor
// sets m_closed, so I/O handlers can call it.
void CTcpClient::CloseSocket() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_open = false;
  boost::system::error_code ignored;
  m_socket.shutdown(tcp::socket::shutdown_both, ignored);
  m_socket.close(ignored);
  m_io.stop();
}

// May be repeated, as the destructor does: the thread is then already joined and the pointers
// empty.
void CTcpClient::Close() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = false;
    m_closed = true;
  }
  // A lookup still running can no longer reach us.
  if (m_resolve) {
    // Waits at most for a lookup thread's short post, not for the resolver, which runs without
    // this lock.
    std::lock_guard<std::mutex> guard(m_resolve->lock);
    m_resolve->owner = nullptr;
  }
  // Stopping the queue wakes the I/O thread wherever it waits; join it
  // without our lock, since its handlers take it.
  m_io.stop();
  m_ioThread.Join();
  std::lock_guard<std::mutex> guard(m_lock);
  boost::system::error_code ignored;
  if (m_socket.is_open()) {
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
  }
  // Freed only after the join, when no handler can still be using the packet or the parser.
  m_sendQueue.reset();
  m_current.reset();
  m_frame.reset();
  m_writing = false;
  m_pausedWork.reset();
}

bool CTcpClient::IsOpen() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_open;
}

CTcpClient::Counters CTcpClient::GetCounters() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_counters;
}
