/*
 * Carries window messages and their copies from a producing thread to a consuming one through a
 * queue bounded by items and bytes. Push queues an item and posts a wake-up unless one is already
 * pending; the woken side calls Take until it returns false, or WakeAgain if it stops early. One
 * mutex guards the queue, flags and counters, while the free and wake callbacks run after it is
 * released, so neither can deadlock on it.
 */
#include "ChatHandOff.h"

#include <chrono>
#include <utility>

CChatHandOff::CChatHandOff(FreeFn free, const Limits& limits)
    : m_free(std::move(free)), m_limits(limits) {}

CChatHandOff::~CChatHandOff() { Close(); }

void CChatHandOff::Open(WakeFn wake) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_wake = std::move(wake);
  m_open = true;
  m_mayWait = false;
  m_wakePending = false;
}

void CChatHandOff::AllowWaiting() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_mayWait = true;
}

// Needs m_lock held. Only moves the items out and counts them as discarded; the caller frees them
// once the lock is released.
void CChatHandOff::FreeAll_L(std::deque<Item>& out) {
  out.swap(m_items);
  m_counters.discarded += out.size();
  m_bytes = 0;
  m_counters.depth = 0;
  m_counters.bytes = 0;
}

void CChatHandOff::Close() {
  std::deque<Item> gone;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = false;
    m_wake = nullptr;
    m_wakePending = false;
    FreeAll_L(gone);
  }
  // Every waiting Push wakes, sees m_open false, frees its own item and returns false.
  m_room.notify_all();
  for (const Item& item : gone) m_free(item);
}

bool CChatHandOff::IsOpen() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_open;
}

bool CChatHandOff::Push(const Item& item, Kind kind) {
  WakeFn wake;
  {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_open) {
      lock.unlock();
      m_free(item);
      return false;
    }
    if (kind == Kind::en_Latest) {
      for (Item& waiting : m_items) {
        if (waiting.msg != item.msg) continue;
        // Counts carry their value in the message itself: nothing to free.
        const Item old = waiting;
        waiting = item;
        m_bytes = m_bytes - old.bytes + item.bytes;
        ++m_counters.coalesced;
        lock.unlock();
        m_free(old);
        return true;
      }
    }
    auto full = [&] {
      // One item larger than the byte bound still passes an empty queue.
      return m_items.size() >= m_limits.items ||
             (!m_items.empty() && m_bytes + item.bytes > m_limits.bytes);
    };
    if (full() && !m_mayWait) {
      ++m_counters.unwaited;
    } else if (full()) {
      ++m_counters.waits;
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(m_limits.waitMs);
      // The deadline is fixed before the loop, so spurious wake-ups or losing the room to another
      // push cannot stretch the wait past waitMs in total. m_open is tested again because Close
      // can run while wait_until has the lock released.
      while (m_open && full()) {
        if (m_room.wait_until(lock, until) == std::cv_status::timeout) break;
      }
      if (!m_open) {
        lock.unlock();
        m_free(item);
        return false;
      }
      if (full()) ++m_counters.overflows;
    }
    m_items.push_back(item);
    m_bytes += item.bytes;
    ++m_counters.handed;
    m_counters.depth = m_items.size();
    m_counters.bytes = m_bytes;
    if (m_counters.depth > m_counters.maxDepth) m_counters.maxDepth = m_counters.depth;
    if (m_bytes > m_counters.maxBytes) m_counters.maxBytes = m_bytes;
    if (!m_wakePending && m_wake) {
      m_wakePending = true;
      ++m_counters.wakes;
      wake = m_wake;
    }
  }
  // A failed post must clear the flag, or later pushes would count on a wake-up that never comes
  // and post none.
  if (wake && !wake()) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_wakePending = false;
  }
  return true;
}

bool CChatHandOff::Take(Item* out) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Take ends the pending state only when it finds the queue empty. A consumer that stops sooner
    // gets no wake-up from later pushes, so it must call WakeAgain.
    if (m_items.empty()) {
      m_wakePending = false;
      return false;
    }
    *out = m_items.front();
    m_items.pop_front();
    m_bytes -= out->bytes;
    ++m_counters.taken;
    m_counters.depth = m_items.size();
    m_counters.bytes = m_bytes;
  }
  m_room.notify_one();
  return true;
}

bool CChatHandOff::WakeAgain() {
  WakeFn wake;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_open || !m_wake) return false;
    m_wakePending = true;
    ++m_counters.wakes;
    wake = m_wake;
  }
  if (wake()) return true;
  std::lock_guard<std::mutex> lock(m_lock);
  m_wakePending = false;
  return false;
}

CChatHandOff::Counters CChatHandOff::GetCounters() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_counters;
}

void CChatHandOff::SetLimitsForTest(const Limits& limits) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_limits = limits;
}
