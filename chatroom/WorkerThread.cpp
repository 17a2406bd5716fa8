/*
 * Wraps std::thread so that a failed start gives false and destruction joins, and builds from a
 * mutex and condition variable an event that stays set until Reset.
 */
#include "WorkerThread.h"

#include <chrono>

#include "win32/sync.h"

CWorkerThread::~CWorkerThread() { Join(); }

bool CWorkerThread::Start(std::function<bool()> fn, const char* name) {
  // Still joinable after fn has returned, so a second Start needs a Join first.
  if (m_thread.joinable()) return false;
  m_finished = false;
  std::string threadName = name ? name : "chat";
  try {
    m_thread = std::thread([this, fn, threadName]() {
      win32::SetCurrentThreadName(threadName.c_str());
      try {
        fn();
      } catch (...) {
        // No exception leaves a thread of the plug-in.
      }
      m_finished = true;
    });
  } catch (...) {
    return false;
  }
  return true;
}

void CWorkerThread::Join() {
  // A thread joining itself would be an error, so that call returns at once.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CManualEvent::Set() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_set = true;
  m_cv.notify_all();
}

void CManualEvent::Reset() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_set = false;
}

bool CManualEvent::IsSet() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_set;
}

bool CManualEvent::Wait(int timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (timeout_ms < 0) timeout_ms = 0;
  // With 0 this only tests the flag.
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return m_set; });
}
