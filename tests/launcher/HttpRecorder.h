// A loopback HTTP server that records every request it gets and answers
// each with a fixed reply, or never answers (to test time-outs).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Binds a loopback socket in the constructor and serves it from one thread, which takes
// connections one after another: it reads a request up to its declared body length, appends it to
// the shared list under the lock, wakes the waiters, then replies or parks the connection. Test
// threads see the list through Requests and WaitFor, which take the same lock. The destructor
// stops and joins that thread before it closes the descriptors the thread used.
class HttpRecorder {
 public:
  struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string body;
  };

  explicit HttpRecorder(bool answer = true) : m_answer(answer) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;  // a free port
    bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(m_listen, 16);
    socklen_t len = sizeof addr;
    // Binding to port 0 lets the kernel pick the port, so the number has to be read back before
    // Port and Base can report it.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~HttpRecorder() {
    m_stop = true;
    m_thread.join();
    close(m_listen);
    for (int fd : m_held) close(fd);
  }

  int Port() const { return m_port; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
  }
  // Waits (bounded) until at least n requests arrived.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, timeout, [&] { return m_requests.size() >= n; });
  }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      // The 50 ms limit lets the loop notice m_stop; a blocking accept would leave the
      // destructor's join waiting for one more client.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Handle(fd);
    }
  }

  void Handle(int fd) {
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      if (headerEnd == std::string::npos) {
        headerEnd = data.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
          const std::string head = data.substr(0, headerEnd);
          for (const char* key : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
            size_t pos = head.find(key);
            if (pos != std::string::npos) contentLength = std::stoul(head.substr(pos + std::strlen(key)));
          }
        }
      }
      // Complete at the header length plus the 4 bytes of the blank line plus the body: with
      // headerEnd 60 and a Content-Length of 10 that is 74 bytes. Without a length header the
      // request ends at the blank line.
      if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
    }
    Request request;
    const size_t sp1 = data.find(' ');
    // With no space in the data sp1 is npos and sp1 + 1 wraps to 0, so this search fails too and
    // method and target stay empty.
    const size_t sp2 = data.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
      request.method = data.substr(0, sp1);
      request.target = data.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    if (headerEnd != std::string::npos) request.body = data.substr(headerEnd + 4);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_requests.push_back(request);
    }
    m_cv.notify_all();
    if (!m_answer) {
      m_held.push_back(fd);  // keep the connection open and silent
      return;
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(fd);
  }

  bool m_answer;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<Request> m_requests;
  std::vector<int> m_held;
};
