/*
 * Runs two loops on threads of their own, each of which sends its request at once and then pauses
 * for the shared period until it is shut down.
 */
#include "core/Threads.h"

#include <atomic>
#include <cstring>

#include "IOrboReqCore.h"
#include "core/MainWndCore.h"

namespace mainframe {

namespace {
std::atomic<unsigned> g_periodMs{30000};
}  // namespace

void SetThreadPeriodMs(unsigned ms) { g_periodMs = ms; }
unsigned GetThreadPeriodMs() { return g_periodMs; }

void RequestOnlineUsers() {
  IOrboReqMethod* method = CMainWndCore::Instance().ReqMethod();
  if (!method) return;
  ReqTaskContext context = MakeReqTaskContext("get_online_users");
  method->GetOnlineUsers(&context);
}

COnlineUsersThread::COnlineUsersThread() : Util::ThreadIf(false, "OnlineUsers") { run(); }

COnlineUsersThread::~COnlineUsersThread() {
  shutdown();
  join();
}

void COnlineUsersThread::thread() {
  while (!isShutdown()) {
    RequestOnlineUsers();
    sleep(g_periodMs);
  }
}

CHeartbeatThread::CHeartbeatThread(std::function<void()> beat)
    : Util::ThreadIf(false, "Heartbeat"), m_beat(std::move(beat)) {
  // Started in the body, after m_beat is set, because the new thread reads m_beat straight away.
  run();
}

CHeartbeatThread::~CHeartbeatThread() {
  // Stopping here, before the members go, keeps m_beat alive until the loop has ended.
  shutdown();
  join();
}

void CHeartbeatThread::thread() {
  while (!isShutdown()) {
    if (m_beat) m_beat();
    sleep(g_periodMs);
  }
}

}  // namespace mainframe
