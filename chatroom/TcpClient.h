// The chat connection: resolves and connects (bounded), reads into a 4096-byte
// buffer and cuts frames, and writes queued frames one at a time in order.
// Every socket operation runs on the client's own I/O thread; other threads
// only queue frames and wake it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio.hpp>

#include "Frame.h"
#include "WorkerThread.h"

class CTcpClient {
 public:
  typedef std::function<bool(const uint8_t*, uint32_t)> RecvCallback;
  typedef std::function<bool(bool)> ConnectCallback;

  struct Counters {
    uint64_t framesQueued = 0;
    uint64_t framesWritten = 0;
    uint64_t bytesWritten = 0;
    uint64_t bytesRead = 0;
    unsigned maxWritesInFlight = 0;
    uint64_t readPauses = 0;  // reads withheld while the owner's queue was full
  };

  explicit CTcpClient(RecvCallback onFrame, int connectTimeoutMs = 20000);
  ~CTcpClient();
  CTcpClient(const CTcpClient&) = delete;
  CTcpClient& operator=(const CTcpClient&) = delete;

  // Resolution and connect run on the I/O thread, so the caller never blocks
  // on the resolver. The connect callback is called once, on the I/O thread,
  // unless the client is closed first.
  void AsyncConnect(const std::string& host, uint16_t port, ConnectCallback onConnect);
  // Queues one frame; false for a null payload, an empty one, or a closed socket.
  bool Send(int length, const void* payload, uint32_t typeWord);
  // Ends the connection and joins the I/O thread. Must not run on it.
  void Close();
  bool IsOpen();
  Counters GetCounters();

  // Flow control: while paused no further read is started once the current
  // one is parsed, so the kernel's buffers fill and TCP holds the server
  // back. Pause is called by the receive callback (I/O thread), resume from
  // any thread.
  void PauseReading();
  void ResumeReading();

  // Waits (bounded) until no name lookup started by any client still runs,
  // so the plug-in is not unloaded under one, and joins the threads of those
  // done. True when none is left.
  static bool WaitForLookups(int timeoutMs);

 private:
  enum { READ_BYTES = 4096 };
  // The outcome of a name lookup, handed back to the I/O thread.
  void HandleResolve(const std::string& error, const boost::asio::ip::tcp::endpoint& endpoint);
  void StartConnect(const boost::asio::ip::tcp::endpoint& endpoint);

  // A name lookup runs on a thread of its own: the system resolver cannot be
  // interrupted, and a leave must not wait for it (the thread is joined
  // once it is done). The thread reaches the client only through this
  // state, which Close() detaches.
  struct ResolveState {
    std::mutex lock;
    CTcpClient* owner = nullptr;
  };
  std::shared_ptr<ResolveState> m_resolve;
  void HandleConnect(const boost::system::error_code& ec);
  void HandleRead(const boost::system::error_code& ec, size_t bytes);
  void StartRead();
  void StartNextWrite();
  void HandleWrite(const boost::system::error_code& ec, size_t bytes);
  void CloseSocket();
  void FailConnect(const std::string& why);

  RecvCallback m_onFrame;
  ConnectCallback m_onConnect;
  int m_connectTimeoutMs;
  std::string m_host;
  uint16_t m_port = 0;

  boost::asio::io_context m_io;
  boost::asio::ip::tcp::socket m_socket;
  boost::asio::steady_timer m_connectTimer;
  CWorkerThread m_ioThread;

  // Guarded by m_lock: the open flag, the queue, the write in flight.
  std::mutex m_lock;
  bool m_open = false;          // connected and not closed: sends are accepted
  bool m_connecting = false;    // between AsyncConnect and the connect result
  bool m_closed = false;        // closed for good
  bool m_writing = false;       // one write in flight at most
  bool m_readPaused = false;    // the owner asked to stop reading
  bool m_readWithheld = false;  // a read was not started because of it
  // Keeps the I/O thread's queue running while no read is outstanding.
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      m_pausedWork;
  std::unique_ptr<CSendQueue> m_sendQueue;
  std::unique_ptr<CPacket> m_current;
  Counters m_counters;

  // Touched only by the I/O thread (and by Close after it has ended).
  std::unique_ptr<CFrame> m_frame;
  uint8_t m_readBuffer[READ_BYTES];
};
