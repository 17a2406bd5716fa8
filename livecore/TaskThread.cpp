/*
 * Runs posted tasks on one thread, which sleeps on an auto-reset flag while the queue is empty and
 * drops the lock around each task, so a running task may itself post.
 */
#include "TaskThread.h"

#include "win32/sync.h"

void CTaskThread::Start() {
  if (m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_stop = false;
    m_signalled = false;
  }
  m_thread = std::thread(&CTaskThread::Run, this);
  m_id = m_thread.get_id();
}

void CTaskThread::Stop() {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_stop = true;
    // Set together with the stop flag because the wait tests only this one; a sleeping worker
    // would not wake otherwise.
    m_signalled = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
    m_thread.join();
  else if (m_thread.joinable())
    m_thread.detach();  // never joins itself
  m_id = std::thread::id();
  std::deque<FunctorBase*> left;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    left.swap(m_tasks);
  }
  for (FunctorBase* task : left) delete task;
}

void CTaskThread::Post(FunctorBase* task) {
  if (!task) return;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_tasks.push_back(task);
    m_signalled = true;
  }
  m_wake.notify_one();
}

size_t CTaskThread::Pending() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_tasks.size();
}

void CTaskThread::Run() {
  win32::SetCurrentThreadName("LiveCoreTask");
  std::unique_lock<std::mutex> lk(m_lock);
  while (!m_stop) {
    if (!m_tasks.empty()) {
      FunctorBase* task = m_tasks.front();
      m_tasks.pop_front();
      lk.unlock();
      task->Invoke();
      delete task;
      lk.lock();
      continue;
    }
    m_wake.wait(lk, [this] { return m_signalled; });
    // A post made while a task ran leaves the flag set, so the wait can return with an empty
    // queue; the loop then simply waits again.
    m_signalled = false;
  }
}
