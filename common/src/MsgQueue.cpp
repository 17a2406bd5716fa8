// The cross-thread message queue and its producer-side companion.
#include "IMsgQueue.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "ConsumerWake.h"

namespace IAPP_msgqueue {

namespace {

// A record owned by the caller, or null when memory is short.
TMSGDATA* NewRecord(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
                    void* userData, unsigned long levelRange) {
  TMSGDATA* msg = new (std::nothrow) TMSGDATA;
  if (!msg) return nullptr;
  msg->id = id;
  msg->p1 = p1;
  msg->p2 = p2;
  msg->p3 = p3;
  msg->p4 = p4;
  msg->userData = userData;
  msg->levelRange = levelRange;
  msg->paramFn = paramFn;
  return msg;
}

}  // namespace

struct CMsgQueue::Impl {
  std::mutex lock;                       // guards everything below
  std::deque<TMSGDATA*> records;         // front = next to deliver
  std::vector<IMsgCallBack*> callbacks;  // each once, ordered by address
  bool stopped = false;
  orbocomm::CConsumerWake wake;  // event + consumer thread wake-up
};

CMsgQueue::CMsgQueue() : m_pImpl(new Impl) {}

CMsgQueue::~CMsgQueue() {
  RemoveAll(false);
  delete m_pImpl;
}

int CMsgQueue::Insert(TMSGDATA* msg, bool atFront) {
  if (!msg) return 0;
  {
    std::lock_guard<std::mutex> lk(m_pImpl->lock);
    if (m_pImpl->stopped) return 0;
    try {
      if (atFront)
        m_pImpl->records.push_front(msg);
      else
        m_pImpl->records.push_back(msg);
    } catch (const std::bad_alloc&) {
      return 0;  // nothing queued, routine not called: the record stays the caller's
    }
    // The routine may replace the parameters in the queued record itself.
    if (msg->paramFn)
      msg->paramFn(msg->id, msg->p1, msg->p2, msg->p3, msg->p4, true, msg->userData);
  }
  m_pImpl->wake.Signal();
  return 1;
}

int CMsgQueue::InsertValue(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                           MsgParamFn paramFn, void* userData, unsigned long levelRange,
                           bool atFront) {
  TMSGDATA* msg = NewRecord(id, p1, p2, p3, p4, paramFn, userData, levelRange);
  if (!msg) return 0;
  // The stopped check happens under the lock in Insert, before the routine.
  if (Insert(msg, atFront)) return 1;
  delete msg;
  return 0;
}

int CMsgQueue::Push(TMSGDATA* msg) { return Insert(msg, false); }

int CMsgQueue::Push(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
                    void* userData, unsigned long levelRange) {
  return InsertValue(id, p1, p2, p3, p4, paramFn, userData, levelRange, false);
}

int CMsgQueue::Front(TMSGDATA* msg) { return Insert(msg, true); }

int CMsgQueue::Front(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
                     void* userData, unsigned long levelRange) {
  return InsertValue(id, p1, p2, p3, p4, paramFn, userData, levelRange, true);
}

int CMsgQueue::Pop(TMSGDATA* msg) {
  std::lock_guard<std::mutex> lk(m_pImpl->lock);
  auto it = std::find(m_pImpl->records.begin(), m_pImpl->records.end(), msg);
  if (it == m_pImpl->records.end()) return 0;
  m_pImpl->records.erase(it);
  return 1;
}

void CMsgQueue::OnMsg(const TMSGDATA* msg) {
  // A consumer may add or remove consumers while it runs, so deliver to the
  // set as it was when this record's turn came.
  std::vector<IMsgCallBack*> callbacks;
  {
    std::lock_guard<std::mutex> lk(m_pImpl->lock);
    callbacks = m_pImpl->callbacks;
  }
  for (IMsgCallBack* cb : callbacks) cb->OnMsg(msg);
}

void CMsgQueue::Release(TMSGDATA* msg) {
  if (msg->paramFn) msg->paramFn(msg->id, msg->p1, msg->p2, msg->p3, msg->p4, false, msg->userData);
  delete msg;
}

void CMsgQueue::RemoveAll(bool dispatch) {
  std::deque<TMSGDATA*> taken;
  {
    std::lock_guard<std::mutex> lk(m_pImpl->lock);
    taken.swap(m_pImpl->records);
  }
  for (TMSGDATA* msg : taken) {
    if (dispatch) OnMsg(msg);
    Release(msg);
  }
}

void CMsgQueue::AddCallBack(IMsgCallBack* callback) {
  if (!callback) return;
  std::lock_guard<std::mutex> lk(m_pImpl->lock);
  auto& set = m_pImpl->callbacks;
  auto it = std::lower_bound(set.begin(), set.end(), callback);
  if (it == set.end() || *it != callback) set.insert(it, callback);
}

void CMsgQueue::RemoveCallBack(IMsgCallBack* callback) {
  std::lock_guard<std::mutex> lk(m_pImpl->lock);
  auto& set = m_pImpl->callbacks;
  auto it = std::lower_bound(set.begin(), set.end(), callback);
  if (it != set.end() && *it == callback) set.erase(it);
}

int CMsgQueue::CallMsgQueue(int count) {
  m_pImpl->wake.SetConsumerToCurrentThread();
  const size_t want = count < 1 ? 1 : static_cast<size_t>(count);
  std::vector<TMSGDATA*> taken;
  int remaining;
  {
    std::lock_guard<std::mutex> lk(m_pImpl->lock);
    const size_t n = std::min(want, m_pImpl->records.size());
    taken.assign(m_pImpl->records.begin(), m_pImpl->records.begin() + n);
    m_pImpl->records.erase(m_pImpl->records.begin(), m_pImpl->records.begin() + n);
    remaining = static_cast<int>(m_pImpl->records.size());
  }
  // Unlocked: consumers may push again; those records wait for the next call.
  for (TMSGDATA* msg : taken) {
    OnMsg(msg);
    Release(msg);
  }
  return remaining;
}

void CMsgQueue::Stop() {
  std::lock_guard<std::mutex> lk(m_pImpl->lock);
  m_pImpl->stopped = true;
}

void CMsgQueue::Start() {
  std::lock_guard<std::mutex> lk(m_pImpl->lock);
  m_pImpl->stopped = false;
}

void* CMsgQueue::getHandle() { return m_pImpl->wake.Handle(); }

// ---------------------------------------------------------------------------

struct CMsgQueueX::Held {
  std::deque<TMSGDATA*> records;
};

CMsgQueueX::CMsgQueueX() : m_pHeld(new Held) {}

CMsgQueueX::~CMsgQueueX() {
  DropHeld();
  delete m_pHeld;
}

void CMsgQueueX::SetMsgQueuePtr(IMsgQueue* queue) { m_pQueue = queue; }

IMsgQueue* CMsgQueueX::Query() const { return m_pQueue; }

namespace {
// The caller handed its parameters over; a refused record gives them back to
// the routine for release.
void ReleaseRefused(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
                    void* userData) {
  if (paramFn) paramFn(id, p1, p2, p3, p4, false, userData);
}
}  // namespace

int CMsgQueueX::Push(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
                     void* userData) {
  if (!m_pQueue) return 0;
  if (m_pQueue->Push(id, p1, p2, p3, p4, paramFn, userData, LEVEL_RANGE)) return 1;
  ReleaseRefused(id, p1, p2, p3, p4, paramFn, userData);
  return 0;
}

int CMsgQueueX::Front(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
                      void* userData) {
  if (!m_pQueue) return 0;
  if (m_pQueue->Front(id, p1, p2, p3, p4, paramFn, userData, LEVEL_RANGE)) return 1;
  ReleaseRefused(id, p1, p2, p3, p4, paramFn, userData);
  return 0;
}

int CMsgQueueX::PushWait(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                         MsgParamFn paramFn, void* userData) {
  if (!m_bHolding) return Push(id, p1, p2, p3, p4, paramFn, userData);
  TMSGDATA* msg = NewRecord(id, p1, p2, p3, p4, paramFn, userData, LEVEL_RANGE);
  if (!msg) return 0;
  try {
    m_pHeld->records.push_back(msg);
  } catch (const std::bad_alloc&) {
    delete msg;
    return 0;
  }
  return 1;
}

void CMsgQueueX::SignalQueue() {
  m_bHolding = false;
  if (!m_pQueue) return;
  std::deque<TMSGDATA*> held;
  held.swap(m_pHeld->records);
  for (TMSGDATA* msg : held) {
    if (!m_pQueue->Push(msg)) {
      // Refused (queue stopped): the record is still ours, release it.
      ReleaseRefused(msg->id, msg->p1, msg->p2, msg->p3, msg->p4, msg->paramFn, msg->userData);
      delete msg;
    }
  }
}

void CMsgQueueX::ClearQueue() {
  m_bHolding = true;
  DropHeld();
}

void CMsgQueueX::DropHeld() {
  // Held records own their parameters just as queued ones do: release them.
  std::deque<TMSGDATA*> held;
  held.swap(m_pHeld->records);
  for (TMSGDATA* msg : held) {
    ReleaseRefused(msg->id, msg->p1, msg->p2, msg->p3, msg->p4, msg->paramFn, msg->userData);
    delete msg;
  }
}

}  // namespace IAPP_msgqueue
