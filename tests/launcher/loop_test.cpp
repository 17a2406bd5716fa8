// The message loop's idle pass: when it runs, what it runs, and that records
// pushed from another thread reach the UI thread without other input.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "Wait.h"
#include "AppCoreImpl.h"
#include "IMsgQueue.h"
#include "MessageLoop.h"
#include "ModalBoxes.h"
#include "ProcessFolders.h"
#include "rc/IRcMgr.h"

using namespace IAPP_interface;

namespace {

// The process's queue, wrapped to count idle passes: every pass drains the
// queue until a call reports nothing left, so each call that returns 0 ends
// one pass.
class CountingQueue : public IAPP_msgqueue::IMsgQueue {
 public:
  int Push(IAPP_msgqueue::TMSGDATA* m) override { return m_q.Push(m); }
  int Push(unsigned long id, void* p1, void* p2, void* p3, void* p4, IAPP_msgqueue::MsgParamFn fn,
           void* u, unsigned long r) override {
    return m_q.Push(id, p1, p2, p3, p4, fn, u, r);
  }
  int Front(IAPP_msgqueue::TMSGDATA* m) override { return m_q.Front(m); }
  int Front(unsigned long id, void* p1, void* p2, void* p3, void* p4, IAPP_msgqueue::MsgParamFn fn,
            void* u, unsigned long r) override {
    return m_q.Front(id, p1, p2, p3, p4, fn, u, r);
  }
  int Pop(IAPP_msgqueue::TMSGDATA* m) override { return m_q.Pop(m); }
  void RemoveAll(bool d) override { m_q.RemoveAll(d); }
  void AddCallBack(IAPP_msgqueue::IMsgCallBack* c) override { m_q.AddCallBack(c); }
  void RemoveCallBack(IAPP_msgqueue::IMsgCallBack* c) override { m_q.RemoveCallBack(c); }
  int CallMsgQueue(int count) override {
    const int left = m_q.CallMsgQueue(count);
    if (left == 0) ++passes;
    return left;
  }
  void Stop() override { m_q.Stop(); }
  void Start() override { m_q.Start(); }
  void* getHandle() override { return m_q.getHandle(); }

  std::atomic<int> passes{0};

 private:
  IAPP_msgqueue::CMsgQueue m_q;
};

struct Delivery {
  unsigned long id;
  std::thread::id thread;
  int pass;
};

class Consumer : public IAPP_msgqueue::IMsgCallBack {
 public:
  explicit Consumer(CountingQueue* q) : m_q(q) {}
  void OnMsg(const IAPP_msgqueue::TMSGDATA* msg) override {
    std::lock_guard<std::mutex> lock(m);
    got.push_back(Delivery{msg->id, std::this_thread::get_id(), m_q->passes.load()});
  }
  std::mutex m;
  std::vector<Delivery> got;

 private:
  CountingQueue* m_q;
};

const UINT WM_PROBE = WM_APP + 7;
const UINT WM_BUSY = WM_APP + 8;
std::atomic<int> g_probeSeen{-1};
CountingQueue* g_queue = nullptr;
std::function<void()> g_busy;

LRESULT CALLBACK ProbeProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_PROBE) {
    g_probeSeen = g_queue->passes.load();
    return 0;
  }
  if (msg == WM_BUSY) {
    g_busy();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return zavo_test::WaitUntil(pred, timeout);
}

TEST(IdlePass, RunsByTheLoopsRules) {
  // No periodic wake: every pass here comes from a message or a push.
  win32::SetWakeTickInterval(0);
  win32::EnsureThreadQueue();
  const DWORD uiThread = win32::CurrentThreadId();
  const std::thread::id uiThreadId = std::this_thread::get_id();

  CAppCoreImpl core;
  CountingQueue queue;
  g_queue = &queue;
  Consumer consumer(&queue);
  queue.AddCallBack(&consumer);
  core.RegisterComponent(L"core_msgqueue", static_cast<IAPP_msgqueue::IMsgQueue*>(&queue));

  static const ATOM probeClass = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &ProbeProc;
    wc.lpszClassName = L"ZavoIdleProbe";
    return RegisterClassExW(&wc);
  }();
  ASSERT_NE(0, probeClass);
  HWND probe = CreateWindowExW(0, L"ZavoIdleProbe", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(nullptr, probe);

  std::atomic<bool> driverOk{true};
  std::vector<std::string> failures;
  std::mutex failMutex;
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(failMutex);
    failures.push_back(what);
    driverOk = false;
  };
  // Posts a probe and returns the passes counted when it was handled; the
  // probe itself counts as input, so its own pass follows it.
  auto probeNow = [&]() {
    g_probeSeen = -1;
    PostMessageW(probe, WM_PROBE, 0, 0);
    if (!WaitUntil([&] { return g_probeSeen.load() >= 0; })) fail("probe not handled");
    const int seen = g_probeSeen.load();
    if (!WaitUntil([&] { return queue.passes.load() == seen + 1; }))
      fail("no pass after the probe");
    return seen;
  };

  std::thread driver([&] {
    // One pass before the first message.
    if (!WaitUntil([&] { return queue.passes.load() == 1; })) fail("no first pass");
    int passes = probeNow() + 1;
    // Mouse moves, paints and the caret timer start no pass.
    for (UINT msg : {UINT(WM_MOUSEMOVE), UINT(WM_NCMOUSEMOVE), UINT(WM_PAINT), UINT(0x0118)}) {
      PostMessageW(probe, msg, 0, 0);
      const int seen = probeNow();
      if (seen != passes) fail("pass after message " + std::to_string(msg));
      passes = seen + 1;
    }
    // A key press starts exactly one, which is not repeated while idle.
    PostMessageW(probe, WM_KEYDOWN, 'A', 0);
    if (!WaitUntil([&] { return queue.passes.load() == passes + 1; })) fail("no pass after a key");
    if (probeNow() != passes + 1) fail("more than one pass after a key");
    passes = queue.passes.load();

    // A record pushed by a worker while the UI is idle arrives with no other input.
    std::thread([&] {
      queue.Push(500, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4);
    }).join();
    if (!WaitUntil([&] {
          std::lock_guard<std::mutex> lock(consumer.m);
          return consumer.got.size() == 1;
        })) {
      fail("record not delivered without input");
    }
    // Three records pushed while the UI thread is busy arrive in push order
    // in the one pass that follows.
    g_busy = [&] {
      std::thread([&] {
        for (unsigned long id : {501ul, 502ul, 503ul})
          queue.Push(id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4);
      }).join();
    };
    PostMessageW(probe, WM_BUSY, 0, 0);
    if (!WaitUntil([&] {
          std::lock_guard<std::mutex> lock(consumer.m);
          return consumer.got.size() == 4;
        })) {
      fail("records not delivered");
    }
    PostThreadMessageW(uiThread, WM_QUIT, 42, 0);
  });

  const int code = RunMessageLoop(&core);
  driver.join();
  EXPECT_EQ(42, code);
  for (const std::string& f : failures) ADD_FAILURE() << f;
  ASSERT_TRUE(driverOk);

  std::lock_guard<std::mutex> lock(consumer.m);
  ASSERT_EQ(4u, consumer.got.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(500ul + i, consumer.got[i].id);
    EXPECT_EQ(uiThreadId, consumer.got[i].thread);
    if (i > 1) {
      EXPECT_EQ(consumer.got[1].pass, consumer.got[i].pass) << "all three in one pass";
    }
  }
  DestroyWindow(probe);
  queue.RemoveCallBack(&consumer);
}

TEST(IdlePass, FinalPassDeliversRecordsQueuedAtTheEnd) {
  win32::SetWakeTickInterval(0);
  win32::EnsureThreadQueue();
  CAppCoreImpl core;
  CountingQueue queue;
  Consumer consumer(&queue);
  queue.AddCallBack(&consumer);
  core.RegisterComponent(L"core_msgqueue", static_cast<IAPP_msgqueue::IMsgQueue*>(&queue));
  // Queued together with the quit message: the loop ends first, the final
  // pass still delivers them.
  PostThreadMessageW(win32::CurrentThreadId(), WM_QUIT, 7, 0);
  queue.Push(601, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4);
  EXPECT_EQ(7, RunMessageLoop(&core));
  ASSERT_EQ(1u, consumer.got.size());
  EXPECT_EQ(601ul, consumer.got[0].id);
  queue.RemoveCallBack(&consumer);
}

// Without a network component the pass still drains the queue, and then
// gives the resource manager its turn.
class FakeRc : public RcMgr::IRcMgr {
 public:
  explicit FakeRc(std::vector<std::string>* order) : m_order(order) {}
  int OnIdle() override {
    m_order->push_back("rc");
    return 0;
  }
  boost::shared_ptr<RcMgr::RcInfo> RequestResource(const std::wstring&, int,
                                                   const RcMgr::RcCompletion&, void*, int,
                                                   int) override {
    return boost::shared_ptr<RcMgr::RcInfo>();
  }
  size_t CancelRequests(const std::function<bool(void*)>&) override { return 0; }

 private:
  std::vector<std::string>* m_order;
};

class OrderConsumer : public IAPP_msgqueue::IMsgCallBack {
 public:
  explicit OrderConsumer(std::vector<std::string>* order) : m_order(order) {}
  void OnMsg(const IAPP_msgqueue::TMSGDATA* msg) override {
    m_order->push_back("msg" + std::to_string(msg->id));
  }

 private:
  std::vector<std::string>* m_order;
};

TEST(IdlePass, DrainsTheQueueThenGivesTheResourceManagerItsTurn) {
  win32::SetWakeTickInterval(0);
  win32::EnsureThreadQueue();
  std::vector<std::string> order;
  CAppCoreImpl core;
  IAPP_msgqueue::CMsgQueue queue;
  OrderConsumer consumer(&order);
  queue.AddCallBack(&consumer);
  FakeRc rc(&order);
  core.RegisterComponent(L"core_msgqueue", static_cast<IAPP_msgqueue::IMsgQueue*>(&queue));
  core.RegisterComponent(L"call_orborccore", static_cast<RcMgr::IRcMgr*>(&rc));
  PostThreadMessageW(win32::CurrentThreadId(), WM_QUIT, 0, 0);
  queue.Push(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4);
  queue.Push(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4);
  EXPECT_EQ(0, RunMessageLoop(&core));
  EXPECT_EQ((std::vector<std::string>{"msg1", "msg2", "rc"}), order);
  queue.RemoveCallBack(&consumer);
}

TEST(IdlePass, WithoutComponentsTheLoopStillRuns) {
  win32::EnsureThreadQueue();
  PostThreadMessageW(win32::CurrentThreadId(), WM_QUIT, 3, 0);
  EXPECT_EQ(3, RunMessageLoop(nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  if (zavo_test::SetUpProcessFolders("launcher-loop").empty()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  zavo_test::FailOnUnexpectedModal();
  return RUN_ALL_TESTS();
}
