// Shared fixture of the windowing tests: a recording window class, a UI
// thread driven by a worker script, and bounded waits.
#pragma once

#include <windows.h>
#include <atlapp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

extern const wchar_t* const kClass;  // registered once; uses RecordingProc

struct Call {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  DWORD tid;
};

// Every call of RecordingProc is logged here; a test may answer messages
// itself through the handler (return true with a result).
class Recorder {
 public:
  static Recorder& Get();
  void Clear();
  std::vector<Call> Calls();
  std::vector<UINT> Messages(HWND hwnd);  // in order, for one window
  std::vector<Call> Of(UINT msg);
  typedef std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> Handler;
  void SetHandler(Handler h);
  bool Handle(HWND, UINT, WPARAM, LPARAM, LRESULT*);
  void Log(const Call& c);

 private:
  std::mutex m_lock;
  std::vector<Call> m_calls;
  Handler m_handler;
};

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void EnsureClass();
HWND MakeWindow(const wchar_t* title = L"", DWORD style = WS_POPUP, HWND parent = nullptr,
                DWORD exStyle = 0, int x = 10, int y = 20, int w = 300, int h = 200);

// Messages used by the scripts.
const UINT kQuit = WM_APP + 900;  // handler posts WM_QUIT
const UINT kSync = WM_APP + 901;  // sent: returns 1

// Resets clock, wake tick and the recorder around every test.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Runs `script` on a worker while this thread pumps `loop` until WM_QUIT
// arrives (the script's end always posts kQuit to `hwnd`). Returns false when
// the loop did not end within bound_ms of real time.
bool RunWithWorker(HWND hwnd, const std::function<void()>& script,
                   const std::function<void()>& loop, int bound_ms = 10000);

// Waits (bounded) until `hwnd`'s thread is blocked in its message wait.
bool WaitBlocked(HWND hwnd);
// Waits until that thread is blocked, runs `act`, then waits until it is
// blocked again: by then it has handled what the act caused and made its
// idle decision.
bool Step(HWND hwnd, const std::function<void()>& act);

// Pumps this thread (GetMessageW + dispatch; relies on the wake tick) until
// pred() is true or bound_ms of real time have passed.
bool PumpUntil(const std::function<bool()>& pred, int bound_ms = 10000);

}  // namespace testutil
