/*
 * Backs the windowing tests with a window procedure that records what it receives, plus waits that
 * give up after a bound. RecordingProc logs a message first, then offers it to the test's handler,
 * then answers kQuit and kSync itself and leaves the rest to DefWindowProcW. Log and handler sit
 * in one process-wide Recorder behind a mutex, so windows of several threads can report to it. The
 * fixture clears that state around a test and destroys the windows its thread still has.
 */
#include "test_util.h"
#include "Wait.h"

#include <chrono>

namespace testutil {

const wchar_t* const kClass = L"ZavoTestWindow";

Recorder& Recorder::Get() {
  static Recorder r;
  return r;
}

void Recorder::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_calls.clear();
  m_handler = nullptr;
}

std::vector<Call> Recorder::Calls() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_calls;
}

std::vector<UINT> Recorder::Messages(HWND hwnd) {
  std::vector<UINT> out;
  for (auto& c : Calls())
    if (c.hwnd == hwnd) out.push_back(c.msg);
  return out;
}

std::vector<Call> Recorder::Of(UINT msg) {
  std::vector<Call> out;
  for (auto& c : Calls())
    if (c.msg == msg) out.push_back(c);
  return out;
}

void Recorder::SetHandler(Handler h) {
  std::lock_guard<std::mutex> g(m_lock);
  m_handler = std::move(h);
}

bool Recorder::Handle(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
  // The handler is copied under the lock but called after its release: a handler that sends a
  // message comes back into RecordingProc, whose Log would otherwise block on the same mutex.
  Handler copy;
  {
    std::lock_guard<std::mutex> g(m_lock);
    copy = m_handler;
  }
  return copy && copy(h, m, w, l, r);
}

void Recorder::Log(const Call& c) {
  std::lock_guard<std::mutex> g(m_lock);
  m_calls.push_back(c);
}

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Recorder::Get().Log(Call{hwnd, msg, wParam, lParam, win32::CurrentThreadId()});
  LRESULT r = 0;
  if (Recorder::Get().Handle(hwnd, msg, wParam, lParam, &r)) return r;
  if (msg == kQuit) {
    PostQuitMessage(static_cast<int>(wParam));
    return 0;
  }
  if (msg == kSync) return 1;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void EnsureClass() {
  // The static initialiser runs once even when several threads call at the same time, and a failed
  // registration is remembered, so later calls fail the assertion too.
  static bool done = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = RecordingProc;
    wc.cbWndExtra = 16;
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc) != 0;
  }();
  ASSERT_TRUE(done);
}

HWND MakeWindow(const wchar_t* title, DWORD style, HWND parent, DWORD exStyle, int x, int y, int w,
                int h) {
  EnsureClass();
  return CreateWindowExW(exStyle, kClass, title, style, x, y, w, h, parent, nullptr, nullptr,
                         nullptr);
}

void WindowTest::SetUp() {
  Recorder::Get().Clear();
  win32::SetClock(nullptr);
  win32::SetWakeTickInterval(50);
  // Leftovers of an earlier test must not leak into this one.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {}
}

void WindowTest::TearDown() {
  // A test's manual clock lives on its stack, which is gone by now.
  win32::SetClock(nullptr);
  std::vector<HWND> mine;
  EnumThreadWindows(
      win32::CurrentThreadId(),
      [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&mine));
  // A test's handler may capture locals of the finished test body, so it goes before DestroyWindow
  // sends further messages.
  Recorder::Get().SetHandler(nullptr);
  // Handles are gathered first because destroying changes the list being enumerated. One that
  // already went with its owner just makes DestroyWindow return FALSE.
  for (HWND h : mine) DestroyWindow(h);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {}
  win32::SetClock(nullptr);
  win32::SetWakeTickInterval(200);
  win32::SetThreadIdleHook(nullptr, nullptr);
  Recorder::Get().Clear();
}

namespace {
bool WaitFor(DWORD tid, uint64_t after, uint64_t* epoch) {
  return zavo_test::WaitUntil(
      [&] {
        uint64_t e = 0;
        // The epoch has to pass the one given: with `after` at 5, a thread still in wait 5 does
        // not count, but wait 6 does.
        if (!win32::GetThreadWaitState(tid, &e) || e <= after) return false;
        if (epoch) *epoch = e;
        return true;
      },
      5000);
}
}  // namespace

bool WaitBlocked(HWND hwnd) { return WaitFor(GetWindowThreadProcessId(hwnd, nullptr), 0, nullptr); }

bool Step(HWND hwnd, const std::function<void()>& act) {
  const DWORD tid = GetWindowThreadProcessId(hwnd, nullptr);
  uint64_t epoch = 0;
  if (!WaitFor(tid, 0, &epoch)) return false;
  act();
  return WaitFor(tid, epoch, nullptr);
}

bool RunWithWorker(HWND hwnd, const std::function<void()>& script,
                   const std::function<void()>& loop, int bound_ms) {
  std::atomic<bool> loopEnded{false};
  std::atomic<bool> timedOut{false};
  const DWORD uiThread = win32::CurrentThreadId();
  std::thread worker([&] {
    script();
    PostMessageW(hwnd, kQuit, 0, 0);
    // Watchdog: a loop that missed its quit is ended after the bound.
    if (!zavo_test::WaitUntil([&] { return loopEnded.load(); }, bound_ms)) {
      timedOut = true;
      PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
      win32::WakeThread(uiThread);
    }
  });
  loop();
  // Set before the join; otherwise the worker would sit out its whole bound and report a timeout.
  loopEnded = true;
  worker.join();
  return !timedOut.load();
}

bool PumpUntil(const std::function<bool()>& pred, int bound_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  MSG m;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // WM_QUIT (0) or an error (-1) ends the pumping early, and the predicate then decides the
    // result one last time.
    if (GetMessageW(&m, nullptr, 0, 0) <= 0) return pred();
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return true;
}

}  // namespace testutil
