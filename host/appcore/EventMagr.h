// The event manager ("core_eventmagr"): six handler levels, synchronous sends
// and posts that go out after the next send.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "IAppCore.h"

namespace IAPP_interface {

class CEventMagr : public IEvent {
 public:
  explicit CEventMagr(IAppCore* core);
  ~CEventMagr();
  CEventMagr(const CEventMagr&) = delete;
  CEventMagr& operator=(const CEventMagr&) = delete;

  int AddHandler(int level, IEventHandler* handler) override;
  int RemoveHandler(IEventHandler* handler) override;
  int SendEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                unsigned long levelRange) override;
  int PostEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                unsigned long levelRange) override;

  // Every handler of levels 0 to 5 receives event 0, then all lists are emptied.
  void ClearHandlers();

  // Removes every handler for which the predicate holds, without any event.
  // Used when a plug-in is unloaded, so nothing can call into its code.
  // Returns the number of handlers removed.
  int RemoveHandlersIf(bool (*pred)(IEventHandler* handler, void* context), void* context);

  // Number of handlers at a level (tests, diagnostics).
  int HandlerCount(int level);

 private:
  struct PostedEvent {
    unsigned long id;
    void* p1;
    void* p2;
    void* p3;
    void* p4;
    unsigned long levelRange;
  };

  void SendToLevel(int level, unsigned long id, void* p1, void* p2, void* p3, void* p4);
  void SendPostedEvents();
  // Removes the slot at index i of a level: a tombstone while a walk is on,
  // so the indices of the walk stay valid; erased otherwise.
  void DropSlot(std::vector<IEventHandler*>& list, size_t i);
  void CompactIfIdle();

  IAppCore* m_core;
  // Guards the six lists and m_walkDepth; held while handlers run. Recursive,
  // so a handler may add, remove, send or clear from inside OnEvent.
  std::recursive_mutex m_listLock;
  std::vector<IEventHandler*> m_handlers[EVENT_LEVEL_COUNT];
  int m_walkDepth = 0;
  bool m_hasTombstones = false;
  // Guards m_posted only.
  std::mutex m_postLock;
  std::deque<PostedEvent> m_posted;
};

}  // namespace IAPP_interface
