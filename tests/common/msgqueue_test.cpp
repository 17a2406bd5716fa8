// The cross-thread message queue: delivery order, the parameter routine's
// construct/destruct protocol, stop/start, pop, several producers, waking a
// consumer blocked in GetMessageW, and the holding companion CMsgQueueX.
#include "IMsgQueue.h"
#include "Wait.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using IAPP_msgqueue::CMsgQueue;
using IAPP_msgqueue::CMsgQueueX;
using IAPP_msgqueue::IMsgCallBack;
using IAPP_msgqueue::TMSGDATA;

namespace {

// Counts routine calls per record and the parameters it keeps alive, like a
// leak checker: construct copies p1 into a heap value, destruct frees it.
struct CParamLedger {
  // Guards the two maps and the vector, because producer threads run the construct half while the
  // consuming thread runs the destruct half. The tests read them without the lock, which holds
  // only while no other thread is using the queue.
  std::mutex m;
  std::map<uintptr_t, int> constructs;  // by the original p1
  std::map<uintptr_t, int> destructs;   // by the original p1 kept in the copy
  std::vector<void*> userDatas;
  std::atomic<int> live{0};
};

// Heap value that takes the place of p1 while a record is queued. It carries the original number
// so that both the consumer and the destruct call can tell which record they have.
struct CParamCopy {
  uintptr_t original;
};

// The parameters arrive by reference, so construct can swap the caller's p1 for a heap copy and
// destruct can take it back. Only p1 is copied; p2 to p4 pass through untouched. userData must
// point to a CParamLedger.
void LedgerFn(unsigned long id, void*& p1, void*& p2, void*& p3, void*& p4, bool construct,
              void* userData) {
  CParamLedger* ledger = static_cast<CParamLedger*>(userData);
  std::lock_guard<std::mutex> lk(ledger->m);
  ledger->userDatas.push_back(userData);
  if (construct) {
    // Must come before p1 is replaced: afterwards p1 holds the heap address and no longer the key.
    ++ledger->constructs[reinterpret_cast<uintptr_t>(p1)];
    p1 = new CParamCopy{reinterpret_cast<uintptr_t>(p1)};
    ++ledger->live;
  } else {
    CParamCopy* copy = static_cast<CParamCopy*>(p1);
    // The key lives inside the copy, so it has to be read before the delete.
    ++ledger->destructs[copy->original];
    delete copy;
    p1 = nullptr;
    --ledger->live;
  }
}

// Records what consumers see: the original p1 (through the copy) and p2.
struct CCollector : IMsgCallBack {
  std::vector<uintptr_t> seen;
  std::vector<unsigned long> levels;
  // Runs after the record has been noted, so a test can change the queue from inside a delivery
  // and still find the record in seen.
  std::function<void(const TMSGDATA*)> hook;
  void OnMsg(const TMSGDATA* msg) override {
    // A record with a routine is assumed to have gone through LedgerFn, so p1 is a CParamCopy;
    // without one, p1 is still the raw number. A record with a different routine would be misread
    // here.
    seen.push_back(msg->paramFn ? static_cast<CParamCopy*>(msg->p1)->original
                                : reinterpret_cast<uintptr_t>(msg->p1));
    levels.push_back(msg->levelRange);
    if (hook) hook(msg);
  }
};

// Packs a plain number into a pointer parameter; the pointer is never dereferenced.
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(MsgQueue, DeliversInOrderWithFrontFirstAndCountsRemaining) {
  CMsgQueue q;
  CCollector c;
  q.AddCallBack(&c);
  q.AddCallBack(&c);  // once only
  for (uintptr_t v : {1, 2, 3})
    ASSERT_EQ(1, q.Push(901, P(v), nullptr, nullptr, nullptr, nullptr, nullptr, 4));
  ASSERT_EQ(1, q.Front(903, P(9), nullptr, nullptr, nullptr, nullptr, nullptr, 5));
  // Four records wait as 9, 1, 2, 3. This call takes 9, and the result is what remains, 3.
  EXPECT_EQ(3, q.CallMsgQueue(0));   // 0 takes one
  EXPECT_EQ(2, q.CallMsgQueue(-3));  // so does a negative count
  // Asking for more than the two records left is fine: both are delivered and the call returns.
  EXPECT_EQ(0, q.CallMsgQueue(5));
  EXPECT_EQ(0, q.CallMsgQueue(5));
  // Each value appears once although the collector was added twice.
  EXPECT_EQ((std::vector<uintptr_t>{9, 1, 2, 3}), c.seen);
  EXPECT_EQ((std::vector<unsigned long>{5, 4, 4, 4}), c.levels);
}

// Every way a record enters and leaves the queue calls the routine exactly
// once each way, with the same userData.
TEST(MsgQueue, ParamRoutineRunsOnceEachWayForEveryForm) {
  enum Form { PUSH_VALUE, PUSH_RECORD, FRONT_VALUE, FRONT_RECORD };
  enum Exit { DELIVER, REMOVE_ALL_DISPATCH, REMOVE_ALL_SILENT, DESTROY };
  for (Form form : {PUSH_VALUE, PUSH_RECORD, FRONT_VALUE, FRONT_RECORD}) {
    for (Exit exit : {DELIVER, REMOVE_ALL_DISPATCH, REMOVE_ALL_SILENT, DESTROY}) {
      SCOPED_TRACE(testing::Message() << "form " << form << " exit " << exit);
      // The ledger and the collector are declared outside the inner block so that they outlive the
      // queue, whose destructor may still call the routine.
      CParamLedger ledger;
      CCollector c;
      {
        CMsgQueue q;
        q.AddCallBack(&c);
        for (uintptr_t v = 1; v <= 3; ++v) {
          int r;
          if (form == PUSH_VALUE || form == FRONT_VALUE) {
            r = (form == PUSH_VALUE ? q.Push(7, P(v), P(2), P(3), P(4), LedgerFn, &ledger, 4)
                                    : q.Front(7, P(v), P(2), P(3), P(4), LedgerFn, &ledger, 4));
          } else {
            // Once accepted, the record belongs to the queue, so the test never deletes it. That
            // is why it is allocated with new here.
            TMSGDATA* msg = new TMSGDATA;
            msg->id = 7;
            msg->p1 = P(v);
            msg->paramFn = LedgerFn;
            msg->userData = &ledger;
            msg->levelRange = 4;
            r = form == PUSH_RECORD ? q.Push(msg) : q.Front(msg);
          }
          ASSERT_EQ(1, r);
          // Construct has already run by the time Push or Front returns, not at delivery.
          EXPECT_EQ(1, ledger.constructs[v]);
          EXPECT_EQ(0, ledger.destructs[v]);
        }
        if (exit == DELIVER) {
          EXPECT_EQ(0, q.CallMsgQueue(10));
        }
        // Both forms release the records; only true hands them to the consumers first. DESTROY has
        // no line of its own: the end of this block destroys a queue that is still full.
        if (exit == REMOVE_ALL_DISPATCH) q.RemoveAll(true);
        if (exit == REMOVE_ALL_SILENT) q.RemoveAll(false);
      }
      for (uintptr_t v = 1; v <= 3; ++v) {
        EXPECT_EQ(1, ledger.constructs[v]);
        EXPECT_EQ(1, ledger.destructs[v]);
      }
      EXPECT_EQ(0, ledger.live);
      for (void* u : ledger.userDatas) EXPECT_EQ(&ledger, u);
      const bool delivered = exit == DELIVER || exit == REMOVE_ALL_DISPATCH;
      EXPECT_EQ(delivered ? 3u : 0u, c.seen.size());
      if (delivered) {
        // Each Front goes ahead of the one before, so 1, 2, 3 are queued as 1, then 2 1, then 3 2
        // 1.
        const bool front = form == FRONT_VALUE || form == FRONT_RECORD;
        EXPECT_EQ(front ? std::vector<uintptr_t>({3, 2, 1}) : std::vector<uintptr_t>({1, 2, 3}),
                  c.seen);
      }
    }
  }
}

TEST(MsgQueue, StoppedQueueRefusesWithoutCallingTheRoutineButStillDelivers) {
  CParamLedger ledger;
  CMsgQueue q;
  CCollector c;
  q.AddCallBack(&c);
  ASSERT_EQ(1, q.Push(1, P(1), nullptr, nullptr, nullptr, LedgerFn, &ledger, 4));
  q.Stop();
  EXPECT_EQ(0, q.Push(1, P(2), nullptr, nullptr, nullptr, LedgerFn, &ledger, 4));
  EXPECT_EQ(0, q.Front(1, P(3), nullptr, nullptr, nullptr, LedgerFn, &ledger, 4));
  TMSGDATA refused;
  refused.p1 = P(4);
  refused.paramFn = LedgerFn;
  refused.userData = &ledger;
  EXPECT_EQ(0, q.Push(&refused));  // stays the caller's (on the stack here)
  // The map has one entry per distinct p1, so a size of 1 shows that the refused values 2, 3 and 4
  // never reached construct.
  EXPECT_EQ(1u, ledger.constructs.size());
  EXPECT_EQ(0, q.CallMsgQueue(1));
  EXPECT_EQ((std::vector<uintptr_t>{1}), c.seen);
  q.Start();
  EXPECT_EQ(1, q.Push(1, P(5), nullptr, nullptr, nullptr, LedgerFn, &ledger, 4));
  q.CallMsgQueue(1);
  EXPECT_EQ((std::vector<uintptr_t>{1, 5}), c.seen);
  EXPECT_EQ(0, ledger.live);
}

TEST(MsgQueue, PoppedRecordIsNeitherDeliveredNorReleased) {
  CParamLedger ledger;
  CMsgQueue q;
  CCollector c;
  q.AddCallBack(&c);
  TMSGDATA* a = new TMSGDATA;
  a->p1 = P(1);
  a->paramFn = LedgerFn;
  a->userData = &ledger;
  // This record has no routine, so the collector reads its p1 directly as 2.
  TMSGDATA* b = new TMSGDATA;
  b->p1 = P(2);
  ASSERT_EQ(1, q.Push(a));
  ASSERT_EQ(1, q.Push(b));
  // The record is found by its address: the first Pop takes it out, the second no longer finds it,
  // and a record that was never queued gives 0 as well.
  EXPECT_EQ(1, q.Pop(a));
  EXPECT_EQ(0, q.Pop(a));
  TMSGDATA stranger;
  EXPECT_EQ(0, q.Pop(&stranger));
  EXPECT_EQ(0, q.CallMsgQueue(10));
  EXPECT_EQ((std::vector<uintptr_t>{2}), c.seen);
  EXPECT_EQ(0, ledger.destructs[1]);
  // Back with the caller: it releases the copy its routine made.
  LedgerFn(a->id, a->p1, a->p2, a->p3, a->p4, false, a->userData);
  // Comes after the routine call, which works on the record's own fields.
  delete a;
  EXPECT_EQ(0, ledger.live);
}

TEST(MsgQueue, ConsumersMayPushAndUnregisterWhileDelivering) {
  CMsgQueue q;
  CCollector first, second;
  int pushes = 0;
  first.hook = [&](const TMSGDATA* msg) {
    // Only the first delivery pushes. Without the counter each delivery would add another record
    // and the queue would never run empty.
    if (pushes++ == 0) q.Push(2, P(100), nullptr, nullptr, nullptr, nullptr, nullptr, 4);
  };
  // The consumer removes itself from inside its own OnMsg, while the queue is still delivering to
  // its consumers.
  second.hook = [&](const TMSGDATA*) { q.RemoveCallBack(&second); };
  q.AddCallBack(&first);
  q.AddCallBack(&second);
  q.Push(1, P(1), nullptr, nullptr, nullptr, nullptr, nullptr, 4);
  // The count is taken before delivery; the record pushed meanwhile waits
  // for the next call.
  EXPECT_EQ(0, q.CallMsgQueue(1));
  EXPECT_EQ((std::vector<uintptr_t>{1}), first.seen);
  EXPECT_EQ(0, q.CallMsgQueue(1));
  EXPECT_EQ((std::vector<uintptr_t>{1, 100}), first.seen);
  // The second consumer got record 1, in which it unregistered, and so never saw 100.
  EXPECT_EQ((std::vector<uintptr_t>{1}), second.seen);
}

TEST(MsgQueue, SeveralProducersKeepTheirOrderAndLeakNothing) {
  const int kProducers = 4;
  const int kEach = 2000;
  CParamLedger ledger;
  CMsgQueue q;
  struct CSeq : IMsgCallBack {
    // One slot per producer, so the size must match kProducers. Starting at -1 lets sequence
    // number 0 count as in order.
    std::vector<int> last = std::vector<int>(4, -1);
    int outOfOrder = 0;
    int count = 0;
    void OnMsg(const TMSGDATA* msg) override {
      const uintptr_t v = static_cast<CParamCopy*>(msg->p1)->original;
      // The producer number sits above bit 20 and the sequence number below it. Producer 2 with i
      // = 5 pushes 2097157, which splits back into 2 and 5. kEach must stay below 1048576 or the
      // two would overlap.
      const int producer = static_cast<int>(v >> 20);
      const int seq = static_cast<int>(v & 0xFFFFF);
      if (seq <= last[producer]) ++outOfOrder;
      last[producer] = seq;
      ++count;
    }
  } seq;
  q.AddCallBack(&seq);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        const uintptr_t v = (static_cast<uintptr_t>(p) << 20) | static_cast<uintptr_t>(i);
        // Retries until the record is accepted, so the exact total can be checked at the end. A
        // refused push does not call the routine, so retries do not disturb the ledger.
        while (q.Push(1, P(v), nullptr, nullptr, nullptr, LedgerFn, &ledger, 4) != 1) {}
      }
    });
  zavo_test::WaitUntil([&] { return seq.count >= kProducers * kEach; }, 30000,
                       [&] {
                         while (q.CallMsgQueue(64) > 0) {}
                       });
  for (auto& t : producers) t.join();
  // With the producers joined nothing more can arrive, so one call with a limit far above the 8000
  // records takes whatever is left.
  q.CallMsgQueue(1 << 20);
  EXPECT_EQ(kProducers * kEach, seq.count);
  EXPECT_EQ(0, seq.outOfOrder);
  EXPECT_EQ(0, ledger.live);
  // Each producer and sequence pair gives a different p1, so a count above 1 would mean a repeated
  // call for the same record.
  for (auto& kv : ledger.constructs) ASSERT_EQ(1, kv.second);
  for (auto& kv : ledger.destructs) ASSERT_EQ(1, kv.second);
}

TEST(MsgQueue, PushSignalsItsEvent) {
  CMsgQueue q;
  ASSERT_NE(nullptr, q.getHandle());
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(q.getHandle(), 0));
  q.Push(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(q.getHandle(), 5000));
  // The successful wait just above consumed the signal.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(q.getHandle(), 0));  // auto-reset
}

// A consumer blocked in GetMessageW wakes as soon as a worker pushes.
TEST(MsgQueue, PushFromWorkerWakesTheConsumerBlockedInGetMessage) {
  // Kept so that every way out of the test can put the setting back for the tests that follow.
  const uint32_t oldTick = win32::GetWakeTickInterval();
  win32::SetWakeTickInterval(0);  // only the push may end the wait
  std::promise<int> delivered;
  std::atomic<bool> waiting{false};
  std::atomic<bool> failed{false};
  CMsgQueue* queue = nullptr;
  std::promise<void> ready;
  std::atomic<DWORD> uiThread{0};
  std::thread ui([&] {
    uiThread = GetCurrentThreadId();
    CMsgQueue q;  // the constructing thread is the consumer
    CCollector c;
    q.AddCallBack(&c);
    // Written before ready is set. The main thread waits for ready before it uses the pointer, so
    // a plain pointer is enough.
    queue = &q;
    ready.set_value();
    MSG msg;
    // Set just before the call, so on its own it does not prove that the thread is blocked; the
    // main thread checks the wait state too.
    waiting = true;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 on error, so both count as failure, as does any
    // message other than the wake message.
    if (got <= 0 || !win32::IsWakeMessage(msg)) failed = true;
    q.CallMsgQueue(10);
    // Set on every path, with -1 for no delivery, so the main thread is not left waiting once
    // GetMessageW has returned.
    delivered.set_value(c.seen.empty() ? -1 : static_cast<int>(c.seen[0]));
  });
  ready.get_future().wait();
  // Push only once the consumer is really blocked in its message wait.
  if (!zavo_test::WaitUntil([&] { return waiting && win32::GetThreadWaitState(uiThread, nullptr); },
                            10000)) {
    // WM_QUIT makes GetMessageW return, so the thread can finish and be joined.
    PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
    ui.join();
    win32::SetWakeTickInterval(oldTick);
    FAIL() << "the consumer never blocked in GetMessageW";
  }
  std::thread([&] {
    queue->Push(1, P(42), nullptr, nullptr, nullptr, nullptr, nullptr, 4);
  }).join();
  std::future<int> result = delivered.get_future();
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Watchdog: unblock the thread so the test can fail instead of hanging.
    PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
    ui.detach();
    win32::SetWakeTickInterval(oldTick);
    FAIL() << "the push did not wake the consumer";
  }
  EXPECT_EQ(42, result.get());
  EXPECT_FALSE(failed);
  ui.join();
  win32::SetWakeTickInterval(oldTick);
}

// ---------------------------------------------------------------------------

TEST(MsgQueueX, WithoutQueueCallsNothing) {
  CParamLedger ledger;
  CMsgQueueX x;
  EXPECT_EQ(nullptr, x.Query());
  // With no queue set the routine is not called even to release, so the parameters stay with the
  // caller.
  EXPECT_EQ(0, x.Push(1, P(1), nullptr, nullptr, nullptr, LedgerFn, &ledger));
  EXPECT_EQ(0, x.Front(1, P(1), nullptr, nullptr, nullptr, LedgerFn, &ledger));
  EXPECT_TRUE(ledger.userDatas.empty());
}

TEST(MsgQueueX, PushesWithLevelsZeroToFourAndReleasesRefusedParameters) {
  CMsgQueue q;
  CCollector c;
  q.AddCallBack(&c);
  CMsgQueueX x;
  x.SetMsgQueuePtr(&q);
  EXPECT_EQ(&q, x.Query());
  EXPECT_EQ(1, x.Push(1, P(1), nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, x.Front(1, P(2), nullptr, nullptr, nullptr, nullptr, nullptr));
  q.CallMsgQueue(10);
  EXPECT_EQ((std::vector<uintptr_t>{2, 1}), c.seen);
  // CMsgQueueX takes no level argument; its records arrive with levelRange 4.
  EXPECT_EQ((std::vector<unsigned long>{4, 4}), c.levels);

  // Refused: the routine gets construct false with the caller's own values.
  struct CRelease {
    static void Fn(unsigned long, void*& p1, void*&, void*&, void*&, bool construct, void* u) {
      EXPECT_FALSE(construct);
      static_cast<std::vector<uintptr_t>*>(u)->push_back(reinterpret_cast<uintptr_t>(p1));
    }
  };
  std::vector<uintptr_t> released;
  q.Stop();
  // Unlike CMsgQueue::Push, which leaves the routine alone when it refuses, the companion calls it
  // to release the parameters, still returning 0.
  EXPECT_EQ(0, x.Push(1, P(7), nullptr, nullptr, nullptr, CRelease::Fn, &released));
  EXPECT_EQ(0, x.Front(1, P(8), nullptr, nullptr, nullptr, CRelease::Fn, &released));
  EXPECT_EQ((std::vector<uintptr_t>{7, 8}), released);
}

TEST(MsgQueueX, HoldsUntilSignalledAndReleasesDroppedRecords) {
  CParamLedger ledger;
  CMsgQueue q;
  CCollector c;
  q.AddCallBack(&c);
  CMsgQueueX x;
  x.SetMsgQueuePtr(&q);
  // Not holding: PushWait pushes at once.
  EXPECT_EQ(1, x.PushWait(1, P(1), nullptr, nullptr, nullptr, LedgerFn, &ledger));
  x.ClearQueue();  // starts holding
  // Returns 1 although the record is only held and q has not seen it.
  EXPECT_EQ(1, x.PushWait(1, P(2), nullptr, nullptr, nullptr, LedgerFn, &ledger));
  EXPECT_EQ(1, x.PushWait(1, P(3), nullptr, nullptr, nullptr, LedgerFn, &ledger));
  EXPECT_EQ(0, ledger.constructs[2]);  // held records are not constructed yet
  EXPECT_EQ(0, q.CallMsgQueue(10));
  EXPECT_EQ((std::vector<uintptr_t>{1}), c.seen);
  // Passes the held records to q in the order they came, and only now does construct run for them.
  x.SignalQueue();
  EXPECT_EQ(1, ledger.constructs[2]);
  EXPECT_EQ(0, q.CallMsgQueue(10));
  EXPECT_EQ((std::vector<uintptr_t>{1, 2, 3}), c.seen);
  EXPECT_EQ(0, ledger.live);

  // Dropped while held: released with construct false, nothing delivered.
  struct CCount {
    // Tallies calls by the construct flag: calls[true] counts constructs and calls[false]
    // releases.
    static void Fn(unsigned long, void*&, void*&, void*&, void*&, bool construct, void* u) {
      ++(*static_cast<std::map<bool, int>*>(u))[construct];
    }
  };
  std::map<bool, int> calls;
  x.ClearQueue();
  x.PushWait(1, nullptr, nullptr, nullptr, nullptr, CCount::Fn, &calls);
  // Drops the held record and goes on holding: the PushWait further down is held again without
  // another ClearQueue.
  x.ClearQueue();
  EXPECT_EQ(1, calls[false]);
  EXPECT_EQ(0, calls[true]);
  {
    CMsgQueueX holder;
    // This companion never gets a queue, yet it can hold a record, and its destructor has to
    // release it.
    holder.ClearQueue();
    holder.PushWait(1, nullptr, nullptr, nullptr, nullptr, CCount::Fn, &calls);
  }
  EXPECT_EQ(2, calls[false]);
  // A held record the queue refuses is released, not leaked.
  x.PushWait(1, nullptr, nullptr, nullptr, nullptr, CCount::Fn, &calls);
  // Stopped after the record was held, so the refusal happens inside SignalQueue.
  q.Stop();
  x.SignalQueue();
  // One release each from the second ClearQueue, the holder's destructor and the refusal by the
  // stopped queue.
  EXPECT_EQ(3, calls[false]);
  EXPECT_EQ(0, calls[true]);
}

}  // namespace
