// The broadcast core's single worker: runs posted tasks one at a time in the
// order they were posted. The list is guarded by its own lock, never held
// while a task runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

// A task: deleted by the thread after it ran, or unrun when the thread stops.
class FunctorBase {
 public:
  virtual ~FunctorBase() {}
  virtual void Invoke() = 0;
};

// Calls a member function without an argument.
template <class T>
class Functor0 : public FunctorBase {
 public:
  typedef void (T::*Method)();
  Functor0(T* object, Method method) : m_object(object), m_method(method) {}
  void Invoke() override { (m_object->*m_method)(); }

 private:
  T* m_object;
  Method m_method;
};

// Calls a member function with a copy of the argument kept in the task.
template <class T, class A>
class Functor1 : public FunctorBase {
 public:
  typedef void (T::*Method)(A);
  Functor1(T* object, Method method, A argument)
      : m_object(object), m_method(method), m_argument(std::move(argument)) {}
  void Invoke() override { (m_object->*m_method)(m_argument); }

 private:
  T* m_object;
  Method m_method;
  A m_argument;
};

class CTaskThread {
 public:
  CTaskThread() = default;
  ~CTaskThread() { Stop(); }
  CTaskThread(const CTaskThread&) = delete;
  CTaskThread& operator=(const CTaskThread&) = delete;

  // Clears the stop flag and starts the thread (once until Stop).
  void Start();
  // Sets the stop flag, wakes the thread, waits for the task it runs, and
  // deletes every task still queued without running it.
  void Stop();
  // Takes ownership of the task.
  void Post(FunctorBase* task);
  bool IsTaskThread() const { return std::this_thread::get_id() == m_id; }
  size_t Pending();

 private:
  void Run();
  void Signal();

  std::thread m_thread;
  std::thread::id m_id;
  std::mutex m_lock;  // the list, the stop flag and the event
  std::condition_variable m_wake;
  bool m_signalled = false;  // auto-reset event
  bool m_stop = false;
  std::deque<FunctorBase*> m_tasks;
};
