// The idle rule shared by every loop on a thread: WTL's CMessageLoop, the
// layer's MessagePump used by modal loops, nesting, and the wake-ups.
#include "test_util.h"

#include <atomic>
#include <chrono>

using namespace testutil;

namespace {

// Passes counted since SetUp. Atomic because the test's worker reads it while the loop's thread
// runs the hook.
std::atomic<int> g_passes{0};
void CountPass(void*) { ++g_passes; }

class Loop : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    win32::SetWakeTickInterval(0);  // only what the test does causes a pass
    g_passes = 0;
    win32::SetThreadIdleHook(&CountPass, nullptr);
  }
};

// The worker feeds one act at a time to a blocked pump and notes the running total after each, so
// a pass too many or too few shows at the step that caused it.
TEST_F(Loop, IdleMessagesStartNoPassOthersStartExactlyOne) {
  HWND h = MakeWindow(L"", WS_POPUP | WS_VISIBLE);
  struct Case {
    const char* what;
    std::function<void()> act;
    int passesAfter;
  };
  std::vector<int> seen;
  // The totals include the pass before the first message: the first four acts leave it at 1, the
  // key press makes it 2, the timer 3 and the burst 4. A new step that starts a pass raises the
  // numbers after it.
  std::vector<Case> steps = {
      {"mouse move", [&] { PostMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(3, 4)); }, 1},
      {"non-client mouse move", [&] { PostMessageW(h, WM_NCMOUSEMOVE, HTCAPTION, 0); }, 1},
      {"caret timer", [&] { PostMessageW(h, WM_SYSTIMER, 0, 0); }, 1},
      {"paint", [&] { InvalidateRect(h, nullptr, FALSE); }, 1},
      {"key press", [&] { PostMessageW(h, WM_KEYDOWN, 'A', 0); }, 2},
      {"timer message", [&] { PostMessageW(h, WM_TIMER, 1, 0); }, 3},
      // The first message's handler posts two more: the queue empties once.
      {"three in a row", [&] { PostMessageW(h, WM_APP + 20, 0, 0); }, 4},
  };
  Recorder::Get().SetHandler([&](HWND w, UINT msg, WPARAM, LPARAM, LRESULT* r) {
    if (msg != WM_APP + 20) return false;
    // Posted while WM_APP + 20 is still being handled, so the queue is not empty when the pump
    // asks for its next message; the single pass comes after WM_APP + 22.
    PostMessageW(w, WM_APP + 21, 0, 0);
    PostMessageW(w, WM_APP + 22, 0, 0);
    *r = 0;
    return true;
  });
  bool ended = RunWithWorker(
      h,
      [&] {
        ASSERT_TRUE(WaitBlocked(h));
        seen.push_back(g_passes);  // the pass before the first message
        for (auto& s : steps) {
          ASSERT_TRUE(testutil::Step(h, s.act)) << s.what;
          seen.push_back(g_passes);
        }
      },
      [&] {
        win32::MessagePump pump;
        MSG m;
        while (pump.GetMessage(&m) > 0) {
          TranslateMessage(&m);
          DispatchMessageW(&m);
        }
      });
  ASSERT_TRUE(ended);
  // A failed ASSERT in the worker returns from its lambda only, so an early exit shows as a short
  // list: seven steps need eight entries. seen[0] predates the steps, hence the i + 1 below.
  ASSERT_EQ(seen.size(), steps.size() + 1);
  EXPECT_EQ(seen[0], 1);
  for (size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(seen[i + 1], steps[i].passesAfter) << steps[i].what;
}

TEST_F(Loop, WakeThreadMakesABlockedLoopRunItsIdleHookOnce) {
  HWND h = MakeWindow();
  int before = -1, after = -1;
  bool ended = RunWithWorker(
      h,
      [&] {
        // Once the loop is blocked its first pass is over, so the wake alone accounts for the step
        // from 1 to 2.
        ASSERT_TRUE(WaitBlocked(h));
        before = g_passes;
        ASSERT_TRUE(Step(h, [&] { win32::WakeThread(GetWindowThreadProcessId(h, nullptr)); }));
        after = g_passes;
      },
      [&] {
        WTL::CMessageLoop loop;
        loop.Run();
      });
  ASSERT_TRUE(ended);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 2);
}

TEST_F(Loop, TickRunsThePassRepeatedlyWhileIdle) {
  win32::SetWakeTickInterval(10);
  HWND h = MakeWindow();
  Recorder::Get().SetHandler([](HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; });
  win32::MessagePump pump;
  MSG m;
  // Without any message, the tick alone brings passes (F2: time-outs checked
  // in the pass fire on time).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_passes < 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    ASSERT_GT(pump.GetMessage(&m), 0);
    DispatchMessageW(&m);
  }
  EXPECT_GE(g_passes.load(), 3);
  (void)h;
}

TEST_F(Loop, NestedModalLoopKeepsRunningTheHookAndReturns) {
  HWND h = MakeWindow();
  std::atomic<bool> modalDone{false};
  std::atomic<bool> modalReturned{false};
  // The modal pump dispatches WM_APP + 2 to this same handler, entering it again while the WM_APP
  // + 1 call is still on the stack. The inner call sets modalDone and the outer one then leaves
  // its loop.
  Recorder::Get().SetHandler([&](HWND, UINT msg, WPARAM, LPARAM, LRESULT* r) {
    if (msg == WM_APP + 1) {  // opens a "dialog" with a loop of its own
      win32::MessagePump pump;
      MSG m;
      // modalDone is tested before GetMessage, so after WM_APP + 2 the modal loop ends without
      // another wait or pass of its own.
      while (!modalDone && pump.GetMessage(&m) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      // The modal loop took the WM_QUIT itself; posting it again with the same code lets the outer
      // loop end too.
      if (!modalDone) PostQuitMessage(static_cast<int>(m.wParam));
      modalReturned = true;
      *r = 0;
      return true;
    }
    if (msg == WM_APP + 2) {
      modalDone = true;
      *r = 0;
      return true;
    }
    return false;
  });
  std::vector<int> seen;
  bool ended = RunWithWorker(
      h,
      [&] {
        ASSERT_TRUE(WaitBlocked(h));
        seen.push_back(g_passes);  // main loop's first pass
        ASSERT_TRUE(Step(h, [&] { PostMessageW(h, WM_APP + 1, 0, 0); }));
        seen.push_back(g_passes);  // the modal loop's first pass
        ASSERT_TRUE(Step(h, [&] { win32::WakeThread(GetWindowThreadProcessId(h, nullptr)); }));
        seen.push_back(g_passes);  // a wake inside the modal loop
        ASSERT_TRUE(Step(h, [&] { PostMessageW(h, WM_APP + 2, 0, 0); }));
        seen.push_back(g_passes);  // back in the main loop: one pass
      },
      [&] {
        WTL::CMessageLoop loop;
        loop.Run();
      });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(modalReturned);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

// Logs its id for WM_APP + 7 alone; returning TRUE keeps that message from being dispatched. The
// log is borrowed and must outlive the filter.
class Filter : public WTL::CMessageFilter {
 public:
  Filter(std::vector<int>* log, int id, bool consume) : m_log(log), m_id(id), m_consume(consume) {}
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message != WM_APP + 7) return FALSE;
    m_log->push_back(m_id);
    return m_consume ? TRUE : FALSE;
  }

 private:
  std::vector<int>* m_log;
  int m_id;
  bool m_consume;
};

class Idle : public WTL::CIdleHandler {
 public:
  explicit Idle(std::vector<int>* log, int id) : m_log(log), m_id(id) {}
  BOOL OnIdle() override {
    m_log->push_back(m_id);
    return TRUE;
  }

 private:
  std::vector<int>* m_log;
  int m_id;
};

TEST_F(Loop, MessageLoopFiltersNewestFirstAndIdleHandlersInOrder) {
  HWND h = MakeWindow();
  std::vector<int> filterLog, idleLog;
  Filter passes(&filterLog, 1, false), consumes(&filterLog, 2, true);
  Idle first(&idleLog, 1), second(&idleLog, 2);
  WTL::CMessageLoop loop;
  ASSERT_TRUE(loop.AddMessageFilter(&passes));
  ASSERT_TRUE(loop.AddMessageFilter(&consumes));
  // A second registration is refused, so one removal below is enough and the next returns FALSE.
  EXPECT_FALSE(loop.AddMessageFilter(&consumes));
  ASSERT_TRUE(loop.AddIdleHandler(&first));
  ASSERT_TRUE(loop.AddIdleHandler(&second));
  // The pass before the first message feeds the loop: a message for the
  // filters, then the quit.
  struct Feed {
    HWND hwnd;
    WPARAM code;
    int passes;
  } feed{h, 5, 0};
  win32::SetThreadIdleHook(
      [](void* p) {
        auto* f = static_cast<Feed*>(p);
        // Posts only on the first pass after passes is zeroed, so each Run gets one filter message
        // and one quit; setting passes back to 0 arms it for the second Run.
        if (f->passes++ == 0) {
          PostMessageW(f->hwnd, WM_APP + 7, 0, 0);
          PostMessageW(f->hwnd, kQuit, f->code, 0);
        }
      },
      &feed);
  EXPECT_EQ(loop.Run(), 5);
  EXPECT_EQ(filterLog, std::vector<int>{2});  // consumed: the older filter never saw it
  EXPECT_TRUE(Recorder::Get().Of(WM_APP + 7).empty());
  // One pass before the first message; the hook runs after the handlers.
  EXPECT_EQ(idleLog, (std::vector<int>{1, 2}));
  EXPECT_EQ(feed.passes, 1);  // WM_QUIT waiting: no pass before it
  EXPECT_TRUE(loop.RemoveMessageFilter(&consumes));
  EXPECT_FALSE(loop.RemoveMessageFilter(&consumes));
  EXPECT_TRUE(loop.RemoveIdleHandler(&first));
  filterLog.clear();
  feed.code = 6;
  feed.passes = 0;
  EXPECT_EQ(loop.Run(), 6);
  // With the consuming filter gone, filter 1 logs the message and returns FALSE, so it also
  // reaches the window. The first run's copy was consumed, so the recorder holds just one.
  EXPECT_EQ(filterLog, std::vector<int>{1});
  EXPECT_EQ(Recorder::Get().Of(WM_APP + 7).size(), 1u);
}

TEST_F(Loop, IdleMessageTable) {
  struct Case {
    UINT msg;
    bool counts;
  } cases[] = {{WM_MOUSEMOVE, false},  {WM_NCMOUSEMOVE, false}, {WM_PAINT, false},
               {0x0118, false},        {WM_TIMER, true},        {WM_KEYDOWN, true},
               {WM_LBUTTONDOWN, true}, {WM_NULL, true}};
  for (const Case& c : cases) {
    MSG m{};
    m.message = c.msg;
    // The rows marked false are the kinds that start no idle pass; comparing with FALSE turns the
    // BOOL into a bool.
    EXPECT_EQ(WTL::CMessageLoop::IsIdleMessage(&m) != FALSE, c.counts) << c.msg;
  }
}

TEST_F(Loop, AppModuleKeepsOneLoopPerThread) {
  WTL::CAppModule module;
  WTL::CMessageLoop a, b;
  ASSERT_EQ(module.Init(nullptr, nullptr), S_OK);
  EXPECT_TRUE(module.AddMessageLoop(&a));
  EXPECT_FALSE(module.AddMessageLoop(&b));
  EXPECT_EQ(module.GetMessageLoop(), &a);
  // Starts as &b so that the nullptr expected below can only come from the lookup on the other
  // thread, which has no loop registered; join finishes that write before it is read.
  WTL::CMessageLoop* fromOther = &b;
  std::thread([&] { fromOther = module.GetMessageLoop(); }).join();
  EXPECT_EQ(fromOther, nullptr);
  EXPECT_TRUE(module.RemoveMessageLoop());
  module.Term();
}

}  // namespace
