// Threads and locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Util {

// A plain, non-recursive lock. No caller takes one twice.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool tryLock() { return m_mutex.try_lock(); }

 private:
  std::mutex m_mutex;
};

// Holds a Mutex for a scope.
class Lock {
 public:
  explicit Lock(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~Lock() { m_mutex.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Mutex& m_mutex;
};

// A thread object: derive, implement thread(), call run().
//
// The body should loop while !isShutdown() and wait with sleep(), which
// returns early when shutdown() is called. A derived class whose body uses
// its own members must shutdown() and join() in its own destructor; the base
// destructor does so too, as a last resort for classes without data.
//
// With autoDelete the object deletes itself when the body returns; it must
// then be created with new, and must not be joined or deleted by others.
class ThreadIf {
 public:
  explicit ThreadIf(bool autoDelete = false, const char* name = nullptr);
  virtual ~ThreadIf();
  ThreadIf(const ThreadIf&) = delete;
  ThreadIf& operator=(const ThreadIf&) = delete;

  // Starts the thread (again, once an earlier body has ended). Returns 0, or
  // -1 when it runs already or cannot be started.
  int run();
  // Asks the body to end and wakes sleep(). Does not wait.
  virtual void shutdown();
  bool isShutdown() const;
  // True from run() until the body has returned.
  bool isRunning() const;
  // Waits for the body to return. Harmless when not started; must not be
  // called from the thread itself (it then returns at once).
  void join();
  // Waits up to ms milliseconds (real time); returns false when woken early
  // by shutdown(), true when the time passed.
  bool sleep(unsigned int ms);

  // The thread's name as the system shows it (at most 15 characters are
  // kept). Takes effect at the next run(). Without a name the thread is named
  // after the derived class.
  void setName(const std::string& name);
  const std::string& getName() const { return m_name; }

 protected:
  // The thread body.
  virtual void thread() = 0;

 private:
  static void entry(ThreadIf* self);

  const bool m_autoDelete;
  std::string m_name;
  std::thread m_thread;
  std::atomic<bool> m_shutdown;
  std::atomic<bool> m_running;
  mutable std::mutex m_waitLock;
  std::condition_variable m_wake;
};

}  // namespace Util
