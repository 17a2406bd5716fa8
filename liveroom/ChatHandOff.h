// The bounded hand-offs between the chat thread and the room's UI thread.
//
// The chat session pauses reading from the server once 256 received frames
// wait for dispatch, but that only helps when its listeners wait too: a
// listener that posts every event to an unbounded window queue lets a flood
// grow memory and buries the window's own input behind it. So the room's
// listeners hand their copies over through these queues instead:
//  - CChatHandOff (the room window): bounded by items and bytes; when full,
//    the listener waits, which holds the chat reader and, over TCP, the
//    server back. Counts replace a count still waiting. The window takes the
//    items in small batches, letting input, painting and timers run between
//    batches.
//  - CLatestHandOff (the areas): never waits; keeps only the newest records,
//    for what a newer record makes worthless (rankings, counts, record lines
//    that would scroll away before they are seen).
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The bounds of the room window's hand-off.
struct ChatHandOffLimits {
  size_t items = 256;
  size_t bytes = 4u << 20;
  // A full queue makes the listener wait this long at most; after that the
  // item is let in anyway, so a window thread that waits on the chat
  // plug-in (its listener lock) cannot lock up with it for good.
  int waitMs = 2000;
};

class CChatHandOff {
 public:
  // One window message with the copy it carries (freed by the free routine).
  struct Item {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    size_t bytes = 0;  // what the copy holds, for the byte bound
  };
  enum class Kind {
    en_Keep = 1,  // every item is delivered, in order
    en_Latest,    // replaces a waiting item of the same message (a count)
  };
  struct Counters {
    uint64_t handed = 0;     // items accepted
    uint64_t coalesced = 0;  // items that replaced a waiting one
    uint64_t waits = 0;      // pushes that waited for room
    uint64_t overflows = 0;  // pushes let in over the bound after a wait timed out
    uint64_t unwaited = 0;   // pushes let in over the bound before waiting was allowed
    uint64_t discarded = 0;  // items freed without delivery (closed, cleared)
    uint64_t taken = 0;      // items taken by the window
    uint64_t wakes = 0;      // wake-ups posted to the window
    size_t depth = 0;        // items waiting now
    size_t maxDepth = 0;     // most items ever waiting
    size_t bytes = 0;        // bytes waiting now
    size_t maxBytes = 0;     // most bytes ever waiting
  };
  typedef std::function<void(const Item&)> FreeFn;
  // Posts the window's wake-up message; false when the window is gone.
  typedef std::function<bool()> WakeFn;

  typedef ChatHandOffLimits Limits;

  explicit CChatHandOff(FreeFn free, const Limits& limits = Limits());
  ~CChatHandOff();
  CChatHandOff(const CChatHandOff&) = delete;
  CChatHandOff& operator=(const CChatHandOff&) = delete;

  // Accepts items from now on, waking the window through `wake`. Until
  // AllowWaiting, a full queue takes items without making the listener
  // wait: the window's thread is still starting the room and registers
  // listeners, which takes the lock the waiting listener would hold.
  void Open(WakeFn wake);
  void AllowWaiting();
  // Frees what waits, releases a waiting listener and refuses (frees) later
  // items, so that leaving the chat never waits behind a backlog.
  void Close();
  bool IsOpen();

  // Chat thread. False when closed (the item was freed).
  bool Push(const Item& item, Kind kind);
  // UI thread: the next item, or false when none waits (the next push then
  // wakes the window again).
  bool Take(Item* out);
  // UI thread: asks for one more wake-up, for a batch cut short.
  bool WakeAgain();

  Counters GetCounters();
  void SetLimitsForTest(const Limits& limits);

 private:
  void FreeAll_L(std::deque<Item>& out);

  FreeFn m_free;
  std::mutex m_lock;  // guards everything below
  std::condition_variable m_room;
  Limits m_limits;
  WakeFn m_wake;
  bool m_open = false;
  bool m_mayWait = false;
  bool m_wakePending = false;  // a wake-up is on its way or the window is taking items
  std::deque<Item> m_items;
  size_t m_bytes = 0;
  Counters m_counters;
};

// Keeps at most `capacity` records for one consumer on the UI thread; an
// older record is dropped when a newer one would exceed the bound. Push
// reports when the consumer must be woken (nothing was waiting before and
// no wake-up is on its way).
template <class T>
class CLatestHandOff {
 public:
  explicit CLatestHandOff(size_t capacity) : m_capacity(capacity ? capacity : 1) {}

  bool Push(std::unique_ptr<T> record) {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_pushed;
    m_records.push_back(std::move(record));
    while (m_records.size() > m_capacity) {
      m_records.pop_front();
      ++m_dropped;
    }
    if (m_records.size() > m_maxDepth) m_maxDepth = m_records.size();
    if (m_wakePending) return false;
    m_wakePending = true;
    return true;
  }
  // Everything waiting, oldest first; the next push wakes again.
  std::deque<std::unique_ptr<T>> TakeAll() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_wakePending = false;
    std::deque<std::unique_ptr<T>> out;
    out.swap(m_records);
    return out;
  }
  // Drops what waits; a wake-up still on its way finds nothing.
  void Clear() {
    std::deque<std::unique_ptr<T>> gone;
    std::lock_guard<std::mutex> lock(m_lock);
    gone.swap(m_records);
    m_wakePending = false;
  }
  size_t Depth() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records.size();
  }
  // Records handed over so far.
  uint64_t Pushed() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pushed;
  }
  uint64_t Dropped() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_dropped;
  }
  size_t MaxDepth() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_maxDepth;
  }

 private:
  const size_t m_capacity;
  std::mutex m_lock;
  std::deque<std::unique_ptr<T>> m_records;
  bool m_wakePending = false;
  uint64_t m_pushed = 0;
  uint64_t m_dropped = 0;
  size_t m_maxDepth = 0;
};
