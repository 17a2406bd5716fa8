// Message queues across threads, timers on the replaceable clock, wake-ups
// and translation.
#include "test_util.h"
#include "win32/display.h"
#include "win32/queuereport.h"
#include "win32/quitfirst.h"
#include "Wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace testutil;

namespace {

class Queue : public WindowTest {};

TEST_F(Queue, PostFromWorkerWakesBlockedGetMessage) {
  win32::SetWakeTickInterval(0);  // only the post may end the wait
  HWND h = MakeWindow();
  std::atomic<bool> received{false};
  bool ended = RunWithWorker(
      h,
      [&] {
        ASSERT_TRUE(WaitBlocked(h));  // the UI thread now waits in GetMessageW
        PostMessageW(h, WM_APP + 5, 1, 2);
      },
      [&] {
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
          if (m.message == WM_APP + 5 && m.wParam == 1 && m.lParam == 2) received = true;
          DispatchMessageW(&m);
        }
      });
  EXPECT_TRUE(ended);
  EXPECT_TRUE(received);
}

TEST_F(Queue, PostThreadMessageAndFilters) {
  HWND a = MakeWindow();
  HWND b = MakeWindow();
  PostMessageW(a, WM_APP + 1, 0, 0);
  PostMessageW(b, WM_APP + 2, 0, 0);
  PostThreadMessageW(win32::CurrentThreadId(), WM_APP + 3, 0, 0);
  PostMessageW(a, WM_USER + 1, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, b, 0, 0, PM_REMOVE));  // window filter
  EXPECT_EQ(m.message, (UINT)(WM_APP + 2));
  ASSERT_TRUE(PeekMessageW(&m, (HWND)(LONG_PTR)-1, 0, 0, PM_REMOVE));  // thread messages only
  EXPECT_EQ(m.message, (UINT)(WM_APP + 3));
  EXPECT_EQ(m.hwnd, nullptr);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));  // range filter
  EXPECT_EQ(m.message, (UINT)(WM_USER + 1));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, (UINT)(WM_APP + 1));
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  // Messages for a window destroyed meanwhile are dropped.
  PostMessageW(a, WM_APP + 4, 0, 0);
  DestroyWindow(a);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_APP, WM_APP + 10, PM_REMOVE));
  EXPECT_FALSE(PostMessageW(a, WM_APP + 4, 0, 0));
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_APP, 0, 0));
}

TEST_F(Queue, QuitComesAfterPostedMessages) {
  PostQuitMessage(3);
  PostThreadMessageW(win32::CurrentThreadId(), WM_APP, 0, 0);
  MSG m;
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, (UINT)WM_APP);
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

// PostQuitFirst's quit goes before every posted message, whenever posted,
// and leaves them for later loops; a PostQuitMessage meanwhile does not put
// it back behind them. PostQuitMessage alone keeps the Windows order (above).
TEST_F(Queue, QuitFirstGoesBeforePostedMessages) {
  HWND w = MakeWindow();
  const DWORD self = win32::CurrentThreadId();
  struct Case {
    const char* name;
    std::function<void()> quit;  // posts around the quit
    int code;
  } cases[] = {
      {"messages posted before",
       [&] {
         PostMessageW(w, WM_APP + 1, 0, 0);
         PostThreadMessageW(self, WM_APP + 2, 0, 0);
         win32::PostQuitFirst(self, 4);
       },
       4},
      {"messages posted after",
       [&] {
         win32::PostQuitFirst(self, 4);
         PostMessageW(w, WM_APP + 1, 0, 0);
         PostThreadMessageW(self, WM_APP + 2, 0, 0);
       },
       4},
      {"a PostQuitMessage after it",
       [&] {
         PostMessageW(w, WM_APP + 1, 0, 0);
         win32::PostQuitFirst(self, 4);
         PostThreadMessageW(self, WM_APP + 2, 0, 0);
         PostQuitMessage(6);
       },
       6},
      {"a PostQuitMessage before it",
       [&] {
         PostQuitMessage(6);
         PostMessageW(w, WM_APP + 1, 0, 0);
         PostThreadMessageW(self, WM_APP + 2, 0, 0);
         win32::PostQuitFirst(self, 4);
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.quit();
    MSG m{};
    EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, (UINT)WM_QUIT);
    EXPECT_EQ(m.wParam, (WPARAM)c.code);
    // The posted messages stay, in order, and the quit went once.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, (UINT)(WM_APP + 1));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, (UINT)(WM_APP + 2));
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  }
  // Another thread's quit; a thread without a queue has none to take it.
  std::atomic<bool> ended{false};
  std::atomic<bool> ready{false};
  std::atomic<bool> quitSet{false};
  std::atomic<DWORD> tid{0};
  std::thread other([&] {
    win32::EnsureThreadQueue();
    tid = win32::CurrentThreadId();
    PostThreadMessageW(tid, WM_APP + 3, 0, 0);
    ready = true;
    zavo_test::WaitUntil([&] { return quitSet.load(); }, 10000);
    MSG m;
    // Only the quit ends this; the message posted before it stays.
    ended = GetMessageW(&m, nullptr, 0, 0) == FALSE && m.wParam == 9 &&
            PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE) && m.message == WM_APP + 3;
  });
  ASSERT_TRUE(zavo_test::WaitUntil([&] { return ready.load(); }, 10000));
  EXPECT_TRUE(win32::PostQuitFirst(tid, 9));
  quitSet = true;
  other.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(win32::PostQuitFirst(0x7FFFFFF0, 1));
}

// A pending quit goes only to a call whose range includes WM_QUIT (or that
// filters no range) and that does not ask for one window's messages; any
// other call leaves it queued for the loop that ends the program. The same
// for the quit flag and for a WM_QUIT posted to the thread.
TEST_F(Queue, QuitGoesOnlyToCallsWhoseFilterIncludesIt) {
  HWND w = MakeWindow();
  const HWND kThreadOnly = (HWND)(LONG_PTR)-1;
  struct Case {
    const char* name;
    HWND hwnd;
    UINT lo, hi;
    bool takesQuit;
  } cases[] = {
      {"unfiltered", nullptr, 0, 0, true},
      {"exactly WM_QUIT", nullptr, WM_QUIT, WM_QUIT, true},
      {"a range around it", nullptr, WM_NULL, WM_USER, true},
      {"thread messages only", kThreadOnly, 0, 0, true},
      {"paint only", nullptr, WM_PAINT, WM_PAINT, false},
      {"timers only", nullptr, WM_TIMER, WM_TIMER, false},
      {"just below it", nullptr, WM_NULL, WM_QUIT - 1, false},
      {"just above it", nullptr, WM_QUIT + 1, WM_APP, false},
      {"a user range", nullptr, WM_USER, WM_USER + 100, false},
      {"one window, unfiltered", w, 0, 0, false},
      {"one window, a user range", w, WM_USER, WM_USER + 100, false},
  };
  enum class Source { en_Flag = 1, en_Posted, en_First };
  for (Source source : {Source::en_Flag, Source::en_Posted, Source::en_First}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (source == Source::en_Posted  ? ", posted WM_QUIT"
                                          : source == Source::en_First ? ", PostQuitFirst"
                                                                       : ", PostQuitMessage"));
      if (source == Source::en_Posted) {
        ASSERT_TRUE(PostThreadMessageW(win32::CurrentThreadId(), WM_QUIT, 7, 0));
      } else if (source == Source::en_First) {
        ASSERT_TRUE(win32::PostQuitFirst(win32::CurrentThreadId(), 7));
      } else {
        PostQuitMessage(7);
      }
      MSG m{};
      const BOOL got = PeekMessageW(&m, c.hwnd, c.lo, c.hi, PM_REMOVE);
      EXPECT_EQ(c.takesQuit, got == TRUE);
      if (got) {
        EXPECT_EQ(m.message, (UINT)WM_QUIT);
        EXPECT_EQ(m.wParam, 7u);
      } else {
        // Still there, for an unfiltered GetMessage.
        EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
        EXPECT_EQ(m.message, (UINT)WM_QUIT);
        EXPECT_EQ(m.wParam, 7u);
      }
      EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    }
  }
}

// A filtered GetMessage with a quit pending takes the messages it asks for
// and leaves the quit.
TEST_F(Queue, FilteredGetMessageLeavesThePendingQuit) {
  HWND w = MakeWindow();
  PostQuitMessage(5);
  PostMessageW(w, WM_USER + 1, 0, 0);
  MSG m{};
  ASSERT_EQ(TRUE, GetMessageW(&m, nullptr, WM_USER, WM_USER + 10));
  EXPECT_EQ(m.message, (UINT)(WM_USER + 1));
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_EQ(m.wParam, 5u);
}

TEST_F(Queue, SendAcrossThreadsReturnsTargetsResult) {
  HWND h = MakeWindow();
  const DWORD ui = win32::CurrentThreadId();
  DWORD handledOn = 0;
  Recorder::Get().SetHandler([&](HWND, UINT msg, WPARAM w, LPARAM l, LRESULT* r) {
    if (msg != WM_APP + 3) return false;
    handledOn = win32::CurrentThreadId();
    *r = static_cast<LRESULT>(w) + l;
    return true;
  });
  LRESULT result = 0;
  BOOL inSendSeen = FALSE;
  Recorder::Get().SetHandler([&](HWND, UINT msg, WPARAM w, LPARAM l, LRESULT* r) {
    if (msg != WM_APP + 3) return false;
    handledOn = win32::CurrentThreadId();
    inSendSeen = InSendMessage();
    *r = static_cast<LRESULT>(w) + l;
    return true;
  });
  bool ended = RunWithWorker(
      h, [&] { result = SendMessageW(h, WM_APP + 3, 20, 22); },
      [&] {
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      });
  EXPECT_TRUE(ended);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(handledOn, ui);
  EXPECT_TRUE(inSendSeen);
  EXPECT_EQ(SendMessageW(h, WM_APP + 3, 1, 1), 2);  // same thread: a direct call
}

// Two UI threads that send to each other, nested and at the same moment.
TEST_F(Queue, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  HWND a = MakeWindow(L"a");
  std::atomic<HWND> b{nullptr};
  std::mutex lock;
  std::condition_variable cv;
  int arrived = 0;
  auto meet = [&] {
    std::unique_lock<std::mutex> g(lock);
    ++arrived;
    cv.notify_all();
    cv.wait_for(g, std::chrono::seconds(5), [&] { return arrived >= 2; });
  };
  Recorder::Get().SetHandler([&](HWND h, UINT msg, WPARAM w, LPARAM, LRESULT* r) {
    if (msg == WM_APP + 10) {  // on b: asks a back before answering
      DWORD_PTR inner = 0;
      SendMessageTimeoutW(a, WM_APP + 11, w, 0, SMTO_NORMAL, 5000, &inner);
      *r = static_cast<LRESULT>(inner) + 1;
      return true;
    }
    if (msg == WM_APP + 11 || msg == WM_APP + 12) {
      *r = static_cast<LRESULT>(w) * 10;
      return true;
    }
    (void)h;
    return false;
  });
  DWORD_PTR nested = 0, fromA = 0, fromB = 0;
  LRESULT okB = 0;
  std::thread other([&] {
    HWND mine = MakeWindow(L"b");
    b = mine;
    meet();
    okB = SendMessageTimeoutW(a, WM_APP + 12, 3, 0, SMTO_NORMAL, 5000, &fromB);
    MSG m;
    // Serve a's requests until a says it is done.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    DestroyWindow(mine);
  });
  {
    std::unique_lock<std::mutex> g(lock);
    cv.wait_for(g, std::chrono::seconds(5), [&] { return b.load() != nullptr; });
  }
  ASSERT_TRUE(b.load());
  meet();
  LRESULT okA = SendMessageTimeoutW(b, WM_APP + 12, 4, 0, SMTO_NORMAL, 5000, &fromA);
  LRESULT okNested = SendMessageTimeoutW(b, WM_APP + 10, 7, 0, SMTO_NORMAL, 5000, &nested);
  PostMessageW(b, kQuit, 0, 0);
  other.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
  EXPECT_TRUE(okNested);
  EXPECT_EQ(fromA, 40u);
  EXPECT_EQ(fromB, 30u);
  EXPECT_EQ(nested, 71u);
}

TEST_F(Queue, SendTimeoutWhenTargetDoesNotPump) {
  HWND h = MakeWindow();
  DWORD_PTR r = 5;
  LRESULT ok = 1;
  std::thread([&] { ok = SendMessageTimeoutW(h, kSync, 0, 0, SMTO_NORMAL, 50, &r); }).join();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(r, 0u);
  // The late message is still delivered, its answer goes nowhere.
  MSG m;
  Recorder::Get().Clear();
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_EQ(Recorder::Get().Of(kSync).size(), 1u);
}

TEST_F(Queue, SenderIsReleasedWhenTargetThreadEnds) {
  std::atomic<HWND> h{nullptr};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    h = MakeWindow();
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!h.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
  });
  LRESULT r = SendMessageW(h, kSync, 0, 0);  // owner never pumps, then ends
  owner.join();
  ender.join();
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(Queue, TimerFiresOnManualClockWithoutSleeping) {
  win32::ManualClock clock;
  win32::SetClock(&clock);
  HWND h = MakeWindow();
  ASSERT_EQ(SetTimer(h, 5, 1000, nullptr), 5u);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  clock.Advance(999);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  clock.Advance(1);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.hwnd, h);
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  clock.Advance(10000);  // one WM_TIMER however far the clock jumps
  EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  Recorder::Get().Clear();
  clock.Advance(1000);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  DispatchMessageW(&m);
  EXPECT_EQ(Recorder::Get().Of(WM_TIMER).size(), 1u);
  EXPECT_TRUE(KillTimer(h, 5));
  EXPECT_FALSE(KillTimer(h, 5));
  clock.Advance(5000);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

// Timers due at the same time fire in the order they were made, also one
// set again since (setting keeps its place); a filtered fetch takes its
// window's timer past earlier ones of others; a destroyed window's timers
// go with it and hold back none of the others.
TEST_F(Queue, TimersDueTogetherFireInTheOrderTheyWereMade) {
  win32::ManualClock clock;
  win32::SetClock(&clock);
  HWND a = MakeWindow();
  HWND b = MakeWindow();
  HWND gone = MakeWindow();
  ASSERT_NE(SetTimer(a, 1, 100, nullptr), 0u);
  ASSERT_NE(SetTimer(gone, 9, 50, nullptr), 0u);  // due before all the others
  ASSERT_NE(SetTimer(b, 2, 100, nullptr), 0u);
  ASSERT_NE(SetTimer(a, 3, 100, nullptr), 0u);
  ASSERT_NE(SetTimer(a, 1, 100, nullptr), 0u);  // set again: still before b's
  DestroyWindow(gone);
  clock.Advance(100);
  using Fired = std::vector<std::pair<HWND, UINT_PTR>>;
  auto take = [](HWND filter) {
    Fired fired;
    MSG m;
    while (PeekMessageW(&m, filter, WM_TIMER, WM_TIMER, PM_REMOVE))
      fired.emplace_back(m.hwnd, m.wParam);
    return fired;
  };
  EXPECT_EQ(take(nullptr), (Fired{{a, 1}, {b, 2}, {a, 3}}));
  clock.Advance(100);  // all three due again, in the same order
  EXPECT_EQ(take(b), (Fired{{b, 2}}));
  EXPECT_EQ(take(nullptr), (Fired{{a, 1}, {a, 3}}));
  DestroyWindow(a);
  DestroyWindow(b);
}

// A report on a thread that does not answer says what waits for it: how
// many posted messages and of what kind, how old the oldest is, the windows
// to paint and the timers due.
TEST_F(Queue, DescribeQueueSaysWhatWaits) {
  win32::ManualClock clock;
  win32::SetClock(&clock);
  HWND h = MakeWindow();
  const DWORD tid = win32::CurrentThreadId();
  EXPECT_EQ(win32::DescribeQueue(tid).rfind("0 posted, 0 sent, ", 0), 0u)
      << win32::DescribeQueue(tid);
  EXPECT_EQ(win32::DescribeQueue(tid + 100000), "no message queue");
  PostMessageW(h, WM_APP + 7, 0, 0);
  clock.Advance(250);
  PostMessageW(h, WM_APP + 7, 0, 0);
  PostMessageW(h, WM_APP + 9, 0, 0);
  ASSERT_NE(SetTimer(h, 3, 100, nullptr), 0u);
  ASSERT_NE(SetTimer(h, 4, 5000, nullptr), 0u);
  clock.Advance(100);
  InvalidateRect(h, nullptr, FALSE);
  const std::string said = win32::DescribeQueue(tid);
  EXPECT_EQ(said,
            "3 posted (the oldest 350 ms old; most: 0x8007 x2 0x8009 x1), 0 sent, 1 windows to "
            "paint, 1 of 2 timers due")
      << said;
}

std::vector<UINT_PTR> g_timerCalls;
void CALLBACK OnTimer(HWND, UINT msg, UINT_PTR id, DWORD) {
  if (msg == WM_TIMER) g_timerCalls.push_back(id);
}

TEST_F(Queue, ThreadTimerWithProcedure) {
  win32::ManualClock clock;
  win32::SetClock(&clock);
  g_timerCalls.clear();
  UINT_PTR id = SetTimer(nullptr, 0, 100, &OnTimer);
  ASSERT_NE(id, 0u);
  UINT_PTR other = SetTimer(nullptr, 0, 100, &OnTimer);
  EXPECT_NE(other, id);  // thread timers get ids of their own
  KillTimer(nullptr, other);
  clock.Advance(100);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  while (m.message != WM_TIMER) ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  DispatchMessageW(&m);
  EXPECT_EQ(g_timerCalls, std::vector<UINT_PTR>{id});
  KillTimer(nullptr, id);
}

TEST_F(Queue, ClockAdvanceFromWorkerWakesWaitingTimer) {
  win32::SetWakeTickInterval(0);
  win32::ManualClock clock;
  win32::SetClock(&clock);
  HWND h = MakeWindow();
  SetTimer(h, 9, 30000, nullptr);  // a 30-second timer, fired in microseconds
  bool fired = false;
  bool ended = RunWithWorker(
      h, [&] { ASSERT_TRUE(Step(h, [&] { clock.Advance(30000); })); },
      [&] {
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
          if (m.message == WM_TIMER && m.wParam == 9) {
            fired = true;
            KillTimer(h, 9);
          }
          DispatchMessageW(&m);
        }
      });
  EXPECT_TRUE(ended);
  EXPECT_TRUE(fired);
}

TEST_F(Queue, WakeThreadEndsWaitWithWakeMessage) {
  win32::SetWakeTickInterval(0);
  HWND h = MakeWindow();
  int wakes = 0;
  bool ended = RunWithWorker(
      h,
      [&] {
        ASSERT_TRUE(
            Step(h, [&] { EXPECT_TRUE(win32::WakeThread(GetWindowThreadProcessId(h, nullptr))); }));
      },
      [&] {
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
          if (win32::IsWakeMessage(m)) ++wakes;
          DispatchMessageW(&m);
        }
      });
  EXPECT_TRUE(ended);
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(win32::WakeThread(0x7FFFFFF0));  // no such queue
}

TEST_F(Queue, PeriodicTickEndsAnIdleWait) {
  win32::SetWakeTickInterval(20);
  auto start = std::chrono::steady_clock::now();
  MSG m;
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_TRUE(win32::IsWakeMessage(m));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(DispatchMessageW(&m), 0);
}

TEST_F(Queue, TranslateKeysToCharacters) {
  HWND h = MakeWindow();
  struct Case {
    WPARAM vk;
    bool shift;
    bool ctrl;
    WPARAM ch;  // 0: none
  } cases[] = {
      {'A', false, false, 'a'},      {'A', true, false, 'A'},
      {'A', false, true, 1},         {'7', false, false, '7'},
      {'7', true, false, '&'},       {VK_NUMPAD3, false, false, '3'},
      {VK_SPACE, false, false, ' '}, {VK_RETURN, false, false, '\r'},
      {VK_BACK, false, false, 8},    {VK_ESCAPE, false, false, 27},
      {VK_F5, false, false, 0},      {VK_LEFT, false, false, 0},
  };
  for (const Case& c : cases) {
    win32::SetVirtualKeyState(VK_SHIFT, c.shift);
    win32::SetVirtualKeyState(VK_CONTROL, c.ctrl);
    PostMessageW(h, WM_KEYDOWN, c.vk, 1);
    PostMessageW(h, WM_APP, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(TranslateMessage(&m));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    if (c.ch) {
      EXPECT_EQ(m.message, (UINT)WM_CHAR) << c.vk;
      EXPECT_EQ(m.wParam, c.ch) << c.vk;
      ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    }
    EXPECT_EQ(m.message, (UINT)WM_APP) << c.vk;
  }
  win32::SetVirtualKeyState(VK_SHIFT, false);
  win32::SetVirtualKeyState(VK_CONTROL, false);
  EXPECT_FALSE(TranslateMessage(nullptr));
}

// The desktop's keys go where the focus is when they are taken from the
// queue: a click queued before them that moves the focus to another child
// window takes them along, as do later focus changes; with the focus
// outside the window (or its focused child destroyed meanwhile) they reach
// the top-level window itself, and they go with that window when it goes.
TEST_F(Queue, KeyboardInputReachesTheFocusAsItIsWhenTaken) {
  HWND top = MakeWindow(L"top");
  HWND first = MakeWindow(L"first", WS_CHILD | WS_VISIBLE, top, 0, 0, 0, 100, 50);
  HWND second = MakeWindow(L"second", WS_CHILD | WS_VISIBLE, top, 0, 0, 60, 100, 50);
  HWND other = MakeWindow(L"other");
  // A click moves the focus to the clicked window when it is handled, as
  // the kit's windows do.
  Recorder::Get().SetHandler([](HWND h, UINT msg, WPARAM, LPARAM, LRESULT* result) {
    if (msg != WM_LBUTTONDOWN) return false;
    SetFocus(h);
    *result = 0;
    return true;
  });
  auto charsOf = [](HWND h) {
    std::string out;
    for (const Call& c : Recorder::Get().Of(WM_CHAR))
      if (c.hwnd == h) out += static_cast<char>(c.wParam);
    return out;
  };
  auto deliver = [] {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  };

  SetFocus(first);
  PostMessageW(second, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  for (char c : std::string("ab"))
    ASSERT_TRUE(win32::display::PostKeyboardInput(top, WM_CHAR, c, 1));
  deliver();
  EXPECT_EQ(GetFocus(), second);
  EXPECT_EQ(charsOf(second), "ab");
  EXPECT_EQ(charsOf(first), "");

  // The focus in another top-level window, the active one: the keys follow
  // the program's focus, as on Windows (a window manager may leave the
  // desktop's keyboard on an owner while its pop-up menu has the focus).
  SetFocus(other);
  ASSERT_TRUE(win32::display::PostKeyboardInput(top, WM_CHAR, 'c', 1));
  deliver();
  EXPECT_EQ(charsOf(top), "");
  EXPECT_EQ(charsOf(other), "c");

  // A message looked at (not taken) before a focus change still follows it.
  SetFocus(first);
  ASSERT_TRUE(win32::display::PostKeyboardInput(top, WM_CHAR, 'd', 1));
  MSG peeked;
  ASSERT_TRUE(PeekMessageW(&peeked, nullptr, WM_CHAR, WM_CHAR, PM_NOREMOVE));
  EXPECT_EQ(peeked.hwnd, first);
  SetFocus(second);
  deliver();
  EXPECT_EQ(charsOf(second), "abd");

  // The focused child destroyed before the keys are taken: they are not
  // lost with it but reach the top-level window.
  SetFocus(first);
  ASSERT_TRUE(win32::display::PostKeyboardInput(top, WM_CHAR, 'e', 1));
  ASSERT_TRUE(PeekMessageW(&peeked, nullptr, WM_CHAR, WM_CHAR, PM_NOREMOVE));
  DestroyWindow(first);
  deliver();
  EXPECT_EQ(charsOf(top), "e");

  // Only top-level windows take keyboard input; that of a window destroyed
  // before its keys were taken is dropped.
  EXPECT_FALSE(win32::display::PostKeyboardInput(second, WM_CHAR, 'f', 1));
  ASSERT_TRUE(win32::display::PostKeyboardInput(top, WM_CHAR, 'g', 1));
  DestroyWindow(top);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_CHAR, WM_CHAR, PM_REMOVE));
  EXPECT_FALSE(win32::display::PostKeyboardInput(top, WM_CHAR, 'h', 1));
  DestroyWindow(other);
}

TEST_F(Queue, RegisteredMessagesAreStable) {
  UINT a = RegisterWindowMessageW(L"ZavoActivate");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(L"zavoactivate"), a);
  EXPECT_NE(RegisterWindowMessageW(L"ZavoOther"), a);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
}

TEST_F(Queue, MessageTimeAndPositionComeWithTheMessage) {
  win32::ManualClock clock(5000);
  win32::SetClock(&clock);
  SetCursorPos(12, 34);
  HWND h = MakeWindow();
  PostMessageW(h, WM_APP, 0, 0);
  clock.Advance(100);
  SetCursorPos(0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(m.time, 5000u);
  EXPECT_EQ(GetMessageTime(), 5000);
  EXPECT_EQ(GetMessagePos(), (DWORD)MAKELONG(12, 34));
}

}  // namespace
