// The plug-in's entry object and the one implementation of IOrboChatRoom: at
// most one session at a time, up to three sessions per entry request, and
// the fan-out of every event to the listeners.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "IAppCore.h"
#include "IOrboChatRoom.h"
#include "ChatRoom.h"
#include "WorkerThread.h"

// The sessions one entry request may use. A small value type so the retry
// rule lives in one place.
class CEntryAttempts {
 public:
  explicit CEntryAttempts(int limit = 3) : m_limit(limit) {}
  void Reset() { m_used = 0; }
  // Takes the next attempt; false when the request has used them all.
  bool Next() {
    if (m_used >= m_limit) return false;
    ++m_used;
    return true;
  }
  int Used() const { return m_used; }
  bool Exhausted() const { return m_used >= m_limit; }

 private:
  int m_limit;
  int m_used = 0;
};

// The waits between the sessions of one entry request: the first, then
// doubling up to the largest. A small value type so tests can inject it.
class CRetryBackoff {
 public:
  explicit CRetryBackoff(int firstMs = 1000, int maxMs = 2000)
      : m_first(firstMs < 0 ? 0 : firstMs),
        m_max(maxMs < m_first ? m_first : maxMs),
        m_next(m_first) {}
  void Reset() { m_next = m_first; }
  // The wait before the next attempt, in milliseconds.
  int Next() {
    const int now = m_next;
    m_next = now > m_max / 2 ? m_max : now * 2;
    return now;
  }

 private:
  int m_first;
  int m_max;
  int m_next;
};

// Final: owners delete it as itself (the interface's destructor is not
// virtual), which is safe only while nothing derives from it.
class CChatRoomMgr final : public IOrboChatRoom {
 public:
  struct Counters {
    uint64_t sessionsStarted = 0;
    uint64_t failuresReported = 0;  // CHATROOM_FAILED given to listeners
    uint64_t staleReportsIgnored = 0;
    uint64_t staleTasksIgnored = 0;
    std::vector<int> retryWaitsMs;  // the waits before each retry, in order
  };

  static CChatRoomMgr& Instance();

  // Tests make their own managers; the plug-in uses Instance().
  CChatRoomMgr();
  ~CChatRoomMgr();
  CChatRoomMgr(const CChatRoomMgr&) = delete;
  CChatRoomMgr& operator=(const CChatRoomMgr&) = delete;

  int Init(IAPP_interface::IAppCore* core);
  int Uninit();
  // Takes effect for the sessions started afterwards.
  void SetTimings(const ChatTimings& timings);
  // This start's log file: Zavo\orbo\log\chatroom_<local time>.log in the
  // user's local data folder.
  static std::wstring DefaultLogPath();

  bool EnterChatRoom(const EnterChatRoomInfo* info) override;
  bool LeaveChatRoom() override;
  bool SendMsg(MESSAGE_TYPE type, void* request) override;
  bool AddCallback(IChatRoomCallback* callback) override;
  bool RemoveCallback(IChatRoomCallback* callback) override;

  Counters GetCounters();
  // The current session's counters (zero without a session).
  CChatRoom::Counters GetSessionCounters();

 private:
  void TryEntryChatRoom(uint64_t generation);
  // After a failed session: the next one after the back-off wait, or at
  // once when the request has no attempt left (the failure is then told).
  void ScheduleRetry(uint64_t generation);
  bool HandleChatRoomMsg(uint64_t serial, MESSAGE_TYPE type, void* payload);
  void NotifyFailed(uint64_t generation);
  bool AsioThread();
  // Takes the current session out (session lock held); it no longer speaks.
  std::unique_ptr<CChatRoom> DetachSession();
  // With the session lock held: whether a task of this generation comes too
  // late (counted as ignored).
  bool IsStaleTask(uint64_t generation);
  // Leaves and deletes a detached session without holding the session lock,
  // so a listener still running on its dispatch thread may call us. Asked on
  // that very thread, the session is told to stop and the manager thread
  // completes the leave.
  void Retire(std::unique_ptr<CChatRoom> session);
  void ReapRetired();
  // Calls the listeners of a snapshot without the listener lock. serial 0:
  // not tied to a session.
  void CallListeners(uint64_t serial, MESSAGE_TYPE type, void* payload);
  // Waits until no call of the listener (null: of any listener) runs on
  // another thread. Listener lock held.
  void WaitForCalls(std::unique_lock<std::mutex>& guard, IChatRoomCallback* listener);

  IAPP_interface::IAppCore* m_core = nullptr;
  void* m_cookie = nullptr;

  boost::asio::io_context m_tasks;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
  CWorkerThread m_thread;
  bool m_started = false;

  // Session lock: the target, the session, the attempts, the generation.
  std::mutex m_sessionLock;
  EnterChatRoomInfo m_target;
  std::unique_ptr<CChatRoom> m_session;
  CEntryAttempts m_attempts;
  CRetryBackoff m_backoff;
  // Sessions left from their own dispatch thread, completed by the manager
  // thread (or by Uninit).
  std::vector<std::unique_ptr<CChatRoom>> m_retired;
  // Every entry request and every leave starts a new generation; a task or a
  // failure report of an older one is void.
  std::atomic<uint64_t> m_generation{0};
  ChatTimings m_timings;

  // Listener lock: the listeners, the calls in progress, the last failure
  // reason, and which session may speak to them. Taken after the session
  // lock, never before it, and never held while a listener runs.
  std::mutex m_listenerLock;
  std::condition_variable m_callsDone;
  std::vector<IChatRoomCallback*> m_listeners;
  struct ActiveCall {
    IChatRoomCallback* listener;
    std::thread::id thread;
  };
  std::vector<ActiveCall> m_activeCalls;
  int m_lastFailReason = 0;
  uint64_t m_currentSerial = 0;
  uint64_t m_currentGeneration = 0;
  uint64_t m_nextSerial = 0;
  Counters m_counters;
};
