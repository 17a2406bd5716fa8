// The cross-thread message queue: producers on any thread push records; the
// UI thread's idle pass pumps them to the registered consumers. The process's
// one queue is registered as "core_msgqueue". Implemented in OrboComm.
#pragma once

#include <cstdint>

#ifndef ORBOCOMM_API
#define ORBOCOMM_API __attribute__((visibility("default")))
#endif

namespace IAPP_msgqueue {

// Parameter routine of a record. Called with construct true once when the
// queue accepts the record (it may copy the parameters and replace them) and
// with construct false once after delivery or discard (it frees them).
typedef void (*MsgParamFn)(unsigned long id, void*& p1, void*& p2, void*& p3, void*& p4,
                           bool construct, void* userData);

// A queued record. Every pointer-carrying field is pointer-sized. A record
// handed over by pointer must come from new: the queue deletes it.
struct TMSGDATA {
  unsigned long id = 0;
  void* p1 = nullptr;
  void* p2 = nullptr;
  void* p3 = nullptr;
  void* p4 = nullptr;
  void* userData = nullptr;      // handed to paramFn only
  unsigned long levelRange = 0;  // EventLevelRange of the resulting event
  MsgParamFn paramFn = nullptr;
};

// A consumer; called on the pumping (UI) thread.
class IMsgCallBack {
 public:
  virtual void OnMsg(const TMSGDATA* msg) = 0;

 protected:
  ~IMsgCallBack() = default;
};

// All operations may be called from any thread, except that callbacks are
// added and removed on the pumping thread.
class IMsgQueue {
 public:
  // 1 accepted, 0 refused (stopped: the record stays the caller's, its
  // routine is not called).
  virtual int Push(TMSGDATA* msg) = 0;
  virtual int Push(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
                   void* userData, unsigned long levelRange) = 0;
  // As Push, but the record is delivered next.
  virtual int Front(TMSGDATA* msg) = 0;
  virtual int Front(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
                    void* userData, unsigned long levelRange) = 0;
  // Takes that very record back (not delivered, not released): 1, else 0.
  virtual int Pop(TMSGDATA* msg) = 0;
  virtual void RemoveAll(bool dispatch) = 0;
  virtual void AddCallBack(IMsgCallBack* callback) = 0;
  virtual void RemoveCallBack(IMsgCallBack* callback) = 0;
  // Delivers up to max(count, 1) records; result: records still queued.
  virtual int CallMsgQueue(int count) = 0;
  virtual void Stop() = 0;
  virtual void Start() = 0;
  // Auto-reset event signalled on every accepted push.
  virtual void* getHandle() = 0;

 protected:
  ~IMsgQueue() = default;
};

// The queue. Not copyable. The thread that constructs it, and later every
// thread that pumps it, is the consumer thread: each accepted push wakes that
// thread's message wait at once.
class ORBOCOMM_API CMsgQueue : public IMsgQueue {
 public:
  CMsgQueue();
  ~CMsgQueue();
  CMsgQueue(const CMsgQueue&) = delete;
  CMsgQueue& operator=(const CMsgQueue&) = delete;

  int Push(TMSGDATA* msg) override;
  int Push(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
           void* userData, unsigned long levelRange) override;
  int Front(TMSGDATA* msg) override;
  int Front(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
            void* userData, unsigned long levelRange) override;
  int Pop(TMSGDATA* msg) override;
  void RemoveAll(bool dispatch) override;
  void AddCallBack(IMsgCallBack* callback) override;
  void RemoveCallBack(IMsgCallBack* callback) override;
  int CallMsgQueue(int count) override;
  void Stop() override;
  void Start() override;
  void* getHandle() override;

 private:
  struct Impl;
  int Insert(TMSGDATA* msg, bool atFront);
  int InsertValue(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
                  void* userData, unsigned long levelRange, bool atFront);
  void OnMsg(const TMSGDATA* msg);
  void Release(TMSGDATA* msg);

  Impl* m_pImpl;
};

// Producer-side companion that can hold records back. Used by one thread.
class ORBOCOMM_API CMsgQueueX {
 public:
  // Records pushed through this class always get levels 0 to 4.
  enum : unsigned long { LEVEL_RANGE = 4 };

  CMsgQueueX();
  ~CMsgQueueX();
  CMsgQueueX(const CMsgQueueX&) = delete;
  CMsgQueueX& operator=(const CMsgQueueX&) = delete;

  void SetMsgQueuePtr(IMsgQueue* queue);
  IMsgQueue* Query() const;

  // 1 accepted; 0 without a queue (nothing called) or refused (the
  // parameters are released through paramFn with construct false).
  int Push(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
           void* userData);
  int Front(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
            void* userData);
  // While holding, keeps the record back (1, or 0 when no memory).
  int PushWait(unsigned long id, void* p1, void* p2, void* p3, void* p4, MsgParamFn paramFn,
               void* userData);
  // Stops holding and pushes the held records in order.
  void SignalQueue();
  // Starts holding and drops the held records, releasing their parameters.
  void ClearQueue();

 private:
  struct Held;
  void DropHeld();

  IMsgQueue* m_pQueue = nullptr;
  Held* m_pHeld = nullptr;
  bool m_bHolding = false;
};

}  // namespace IAPP_msgqueue
