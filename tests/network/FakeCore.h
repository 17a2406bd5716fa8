// A small application core for the tests: a component registry and an event
// recorder that notes the thread each event was sent on.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IAppCore.h"

namespace nettest {

// Keeps components by name and records each sent event, so that a test can check what reached the
// core, in which order and on which thread. SendEvent appends to one list, which events() copies
// out and clearEvents() empties; posted events are accepted but not recorded. One mutex guards the
// registry and the list, so other threads may send while the test reads.
struct SentEvent {
  unsigned long id;
  uintptr_t p1, p2, p3, p4;
  unsigned long levelRange;
  std::thread::id thread;
};

class FakeCore : public IAPP_interface::IAppCore {
 public:
  void* RegisterComponent(const wchar_t* name, void* component) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_components[name] = component;
    m_cookies.push_back(name);
    // The cookie is the one-based position in m_cookies: the first registration returns 1, the
    // second 2. Null is therefore not a valid cookie.
    return reinterpret_cast<void*>(m_cookies.size());
  }
  int UnregisterComponent(void* cookie) override {
    std::lock_guard<std::mutex> lock(m_lock);
    const size_t i = reinterpret_cast<size_t>(cookie);
    if (i == 0 || i > m_cookies.size()) return -1;
    // The entry stays in m_cookies, because removing it would shift the positions behind later
    // cookies.
    m_components.erase(m_cookies[i - 1]);
    return 0;
  }
  int QueryComponent(const wchar_t* name, void** out) override {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_components.find(name);
    if (it == m_components.end()) return -1;
    *out = it->second;
    return 0;
  }
  int SendEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                unsigned long levelRange) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.push_back(SentEvent{id, reinterpret_cast<uintptr_t>(p1),
                                 reinterpret_cast<uintptr_t>(p2), reinterpret_cast<uintptr_t>(p3),
                                 reinterpret_cast<uintptr_t>(p4), levelRange,
                                 std::this_thread::get_id()});
    return 0;
  }
  int PostEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return 0; }

  std::vector<SentEvent> events() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
  }
  void clearEvents() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_events.clear();
  }
  // Takes no lock itself: QueryComponent does, and one thread must not lock a std::mutex twice.
  bool has(const wchar_t* name) {
    void* p = nullptr;
    return QueryComponent(name, &p) == 0;
  }

 private:
  std::mutex m_lock;
  std::map<std::wstring, void*> m_components;
  std::vector<std::wstring> m_cookies;
  std::vector<SentEvent> m_events;
};

}  // namespace nettest
