// The small thread runner every thread of the plug-in is started with, and
// the manual-reset event the session's threads wait on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CWorkerThread {
 public:
  CWorkerThread() = default;
  ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Runs fn on a new thread named name (at most 15 characters are kept).
  bool Start(std::function<bool()> fn, const char* name);
  // Waits for the thread to end. Callers first wake it (stop its queue or
  // signal its quit event), so the wait is bounded by that wake-up.
  void Join();
  bool Running() const { return m_thread.joinable(); }
  bool Finished() const { return m_finished.load(); }

 private:
  std::thread m_thread;
  std::atomic<bool> m_finished{false};
};

class CManualEvent {
 public:
  void Set();
  void Reset();
  bool IsSet();
  // True when the event was (or became) signalled within timeout_ms.
  bool Wait(int timeout_ms);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set = false;
};
