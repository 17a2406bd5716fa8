/*
 * Delivers events to handlers grouped in levels, on the thread that sends, and queues posted
 * events until a later send flushes them. m_walkDepth counts the sends and clears in progress;
 * while it is above zero, removed handlers become null slots, and the outermost walk compacts the
 * lists when it ends. The list lock is held during callbacks, while the post lock is released
 * before an event is delivered.
 */
#include "EventMagr.h"

#include <algorithm>

namespace IAPP_interface {

CEventMagr::CEventMagr(IAppCore* core) : m_core(core) {}

CEventMagr::~CEventMagr() {
  ClearHandlers();
  // Posted events that were never sent are dropped undelivered.
  std::lock_guard<std::mutex> lock(m_postLock);
  m_posted.clear();
}

int CEventMagr::AddHandler(int level, IEventHandler* handler) {
  if (level < 0 || level >= EVENT_LEVEL_COUNT || handler == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  // The other levels are searched too, so that no handler is listed twice. A handler that moves
  // itself from level 1 to 3 during a send over 0 to 5 gets the same event again at level 3.
  for (int l = 0; l < EVENT_LEVEL_COUNT; ++l) {
    std::vector<IEventHandler*>& list = m_handlers[l];
    auto it = std::find(list.begin(), list.end(), handler);
    if (it == list.end()) continue;
    if (l == level) return 0;
    // A handler lives at one level at a time: adding it elsewhere moves it.
    DropSlot(list, static_cast<size_t>(it - list.begin()));
    break;
  }
  std::vector<IEventHandler*>& target = m_handlers[level];
  if (std::find(target.begin(), target.end(), handler) == target.end()) target.push_back(handler);
  return 0;
}

int CEventMagr::RemoveHandler(IEventHandler* handler) {
  if (handler == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  for (int l = 0; l < EVENT_LEVEL_COUNT; ++l) {
    std::vector<IEventHandler*>& list = m_handlers[l];
    auto it = std::find(list.begin(), list.end(), handler);
    if (it != list.end()) {
      DropSlot(list, static_cast<size_t>(it - list.begin()));
      return 0;
    }
  }
  return -1;
}

void CEventMagr::DropSlot(std::vector<IEventHandler*>& list, size_t i) {
  if (m_walkDepth > 0) {
    list[i] = nullptr;
    m_hasTombstones = true;
  } else {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void CEventMagr::CompactIfIdle() {
  if (m_walkDepth != 0 || !m_hasTombstones) return;
  for (auto& list : m_handlers)
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
  m_hasTombstones = false;
}

void CEventMagr::SendToLevel(int level, unsigned long id, void* p1, void* p2, void* p3, void* p4) {
  // Walk by index over the live list: handlers may add (appended, seen by this
  // walk) or remove (tombstoned, skipped) while it runs, and the vector may grow.
  std::vector<IEventHandler*>& list = m_handlers[level];
  for (size_t i = 0; i < list.size(); ++i) {
    IEventHandler* h = list[i];
    if (h != nullptr) h->OnEvent(id, p1, p2, p3, p4);
  }
}

int CEventMagr::SendEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                          unsigned long levelRange) {
  // The high word is the first level, the low word the last, and their order sets the direction:
  // 0x00000005 walks 0 up to 5, 0x00050000 walks 5 down to 0. Equal words, as in 0x00020002, take
  // the second branch and visit level 2 once.
  const int first = static_cast<int>((levelRange >> 16) & 0xFFFF);
  const int last = static_cast<int>(levelRange & 0xFFFF);
  {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    ++m_walkDepth;
    // Levels above 5 do not exist and are skipped.
    if (first < last) {
      for (int l = first; l <= last && l < EVENT_LEVEL_COUNT; ++l)
        SendToLevel(l, id, p1, p2, p3, p4);
    } else {
      for (int l = first; l >= last; --l) {
        if (l < EVENT_LEVEL_COUNT) SendToLevel(l, id, p1, p2, p3, p4);
      }
    }
    --m_walkDepth;
    CompactIfIdle();
  }
  // A send made inside a handler gets here before the outer walk is over, so posted events may
  // overtake the rest of that walk.
  SendPostedEvents();
  return 0;
}

int CEventMagr::PostEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                          unsigned long levelRange) {
  std::lock_guard<std::mutex> lock(m_postLock);
  // Only the pointers are stored; what they point to must stay valid until a later send delivers
  // the event.
  m_posted.push_back(PostedEvent{id, p1, p2, p3, p4, levelRange});
  return 0;
}

void CEventMagr::SendPostedEvents() {
  std::deque<PostedEvent> local;
  {
    std::lock_guard<std::mutex> lock(m_postLock);
    if (m_posted.empty()) return;
    // The swap lets delivery run without the lock; a handler that posts would otherwise block on
    // this non-recursive mutex. Each SendEvent below flushes new posts as well: with A and B
    // queued and C posted while A is handled, the order is A, C, B.
    local.swap(m_posted);
  }
  for (const PostedEvent& e : local) SendEvent(e.id, e.p1, e.p2, e.p3, e.p4, e.levelRange);
}

void CEventMagr::ClearHandlers() {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  // Removals made while event 0 is delivered now leave null slots. If a handler called this, the
  // outer walk skips the nulled slots and does the compaction later.
  ++m_walkDepth;
  for (int l = 0; l < EVENT_LEVEL_COUNT; ++l) {
    SendToLevel(l, E_EVENT_HCODE_HANDLERS_CLEAR, nullptr, nullptr, nullptr, nullptr);
    std::vector<IEventHandler*>& list = m_handlers[l];
    for (size_t i = 0; i < list.size(); ++i) list[i] = nullptr;
    m_hasTombstones = true;
  }
  --m_walkDepth;
  CompactIfIdle();
}

int CEventMagr::RemoveHandlersIf(bool (*pred)(IEventHandler*, void*), void* context) {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  int removed = 0;
  for (auto& list : m_handlers) {
    for (size_t i = 0; i < list.size();) {
      if (list[i] != nullptr && pred(list[i], context)) {
        ++removed;
        const size_t before = list.size();
        DropSlot(list, i);
        if (list.size() < before) continue;  // erased: the next slot moved to i
      }
      ++i;
    }
  }
  return removed;
}

int CEventMagr::HandlerCount(int level) {
  if (level < 0 || level >= EVENT_LEVEL_COUNT) return 0;
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  // Null slots left by removals during a walk are not counted.
  return static_cast<int>(std::count_if(m_handlers[level].begin(), m_handlers[level].end(),
                                        [](IEventHandler* h) { return h != nullptr; }));
}

}  // namespace IAPP_interface
