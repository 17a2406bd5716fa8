#include "util/Thread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <typeinfo>

namespace Util {

namespace {

// "httpengine::HEDriver" -> "HEDriver": the class name without namespaces.
std::string shortClassName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : type.name();
  std::free(demangled);
  size_t colon = name.rfind("::");
  if (colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

// The object whose body runs on this thread; cleared when the object is
// destroyed from its own body, so that the thread then leaves it alone.
thread_local ThreadIf* t_current = nullptr;

}  // namespace

ThreadIf::ThreadIf(bool autoDelete, const char* name)
    : m_autoDelete(autoDelete), m_name(name ? name : ""), m_shutdown(false), m_running(false) {}

ThreadIf::~ThreadIf() {
  if (t_current == this) t_current = nullptr;  // destroyed on its own thread
  // A self-deleting thread is deleted by its own thread when the body ends.
  if (m_autoDelete) return;
  shutdown();
  if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
    // Destroyed from its own body (the last reference dropped there): it
    // cannot wait for itself.
    m_thread.detach();
    return;
  }
  join();
}

void ThreadIf::setName(const std::string& name) { m_name = name; }

int ThreadIf::run() {
  if (m_running.load()) return -1;
  // A body that has ended leaves a thread that joins at once.
  if (m_thread.joinable()) m_thread.join();
  // Unnamed threads carry their class name, so a busy process can be read.
  if (m_name.empty()) m_name = shortClassName(typeid(*this));
  m_shutdown.store(false);
  m_running.store(true);
  try {
    if (m_autoDelete) {
      // The object may be gone as soon as the thread starts: touch no member.
      std::thread t(&ThreadIf::entry, this);
      t.detach();
    } else {
      // The body waits for this lock, so m_thread is set before it can run
      // (and possibly destroy the object).
      std::lock_guard<std::mutex> g(m_waitLock);
      m_thread = std::thread(&ThreadIf::entry, this);
    }
  } catch (...) {
    m_running.store(false);
    return -1;
  }
  return 0;
}

void ThreadIf::entry(ThreadIf* self) {
  { std::lock_guard<std::mutex> g(self->m_waitLock); }
  std::string name = self->m_name.substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  const bool autoDelete = self->m_autoDelete;
  t_current = self;
  self->thread();
  if (autoDelete) {
    if (t_current) delete self;
    t_current = nullptr;
    return;
  }
  if (!t_current) return;  // destroyed by its own body
  t_current = nullptr;
  {
    std::lock_guard<std::mutex> g(self->m_waitLock);
    self->m_running.store(false);
  }
  self->m_wake.notify_all();
}

void ThreadIf::shutdown() {
  {
    std::lock_guard<std::mutex> g(m_waitLock);
    m_shutdown.store(true);
  }
  m_wake.notify_all();
}

bool ThreadIf::isShutdown() const { return m_shutdown.load(); }

bool ThreadIf::isRunning() const { return m_running.load(); }

void ThreadIf::join() {
  if (m_autoDelete || !m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id()) return;
  m_thread.join();
}

bool ThreadIf::sleep(unsigned int ms) {
  std::unique_lock<std::mutex> g(m_waitLock);
  bool woken =
      m_wake.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_shutdown.load(); });
  return !woken;
}

}  // namespace Util
