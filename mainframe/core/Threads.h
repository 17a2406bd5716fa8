// The two periodic request threads: the online-users count and the
// logged-in user's keep-alive. Each sends its request and pauses; stopping
// (destruction) ends the pause at once and waits for the body.
#pragma once

#include <functional>

#include "util/Thread.h"

namespace mainframe {

// The pause between two requests (30 000 ms; tests shorten it).
void SetThreadPeriodMs(unsigned ms);
unsigned GetThreadPeriodMs();

// Sends "get_online_users" through the request core, when there is one.
void RequestOnlineUsers();

class COnlineUsersThread : public Util::ThreadIf {
 public:
  COnlineUsersThread();
  ~COnlineUsersThread() override;

 protected:
  void thread() override;
};

class CHeartbeatThread : public Util::ThreadIf {
 public:
  // beat runs once per cycle on this thread (the main window's keep-alive).
  explicit CHeartbeatThread(std::function<void()> beat);
  ~CHeartbeatThread() override;

 protected:
  void thread() override;

 private:
  std::function<void()> m_beat;
};

}  // namespace mainframe
