// Shared state of the windowing half: the window table, the class table and
// the per-thread queues, all guarded by one mutex (Lock()). Window procedures,
// hooks and callbacks are never called while that mutex is held.
#pragma once

#include <cairo.h>
#include <windows.h>

#include "win32/display.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace win32 {
namespace user {

struct WindowClass {
  std::wstring name;
  WNDCLASSEXW wc{};  // lpszClassName/lpszMenuName not kept
  ATOM atom = 0;
};

struct Window {
  HWND hwnd = nullptr;
  DWORD tid = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  std::vector<unsigned char> extra;
  std::wstring text;
  HWND parent = nullptr;       // child windows only
  HWND owner = nullptr;        // top-level windows only
  std::vector<HWND> children;  // z-order, top first
  RECT rect{};                 // screen coordinates (top-level) or parent-client ones
  RECT normalRect{};           // kept while minimised or maximised
  bool restoreToMaximized = false;
  bool hiddenWithOwner = false;  // hidden by its owner's minimise, shown on its restore
  bool messageOnly = false;
  bool destroying = false;
  bool paintPending = false;
  bool eraseBackground = false;
  RECT updateRect{};
  // Its exact parts while a paint is pending (updateRect bounds them).
  std::unique_ptr<cairo_region_t, void (*)(cairo_region_t*)> updateRegion{nullptr,
                                                                          &cairo_region_destroy};
  HRGN region = nullptr;
  uint64_t paintSerial = 0;  // top-level: counts invalidations within it
  // Top-level: what changed within it since the desktop last composed it
  // (client coordinates), so that only that is composed again; the exact
  // union, made when first needed.
  struct RegionFree {
    void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
  };
  std::unique_ptr<cairo_region_t, RegionFree> damage;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse_ms = 0;
  TIMERPROC proc = nullptr;
  uint64_t due_ms = 0;
  uint64_t order = 0;  // creation order: breaks ties of due time, kept when set again
};

// A thread's timers, found by (window, id) and kept in order of due time, so
// that setting, killing or firing one, and dropping a window's, never walks
// the others (a room list may hold a timer per row).
class TimerTable {
 public:
  using Key = std::pair<HWND, UINT_PTR>;
  Timer* Find(HWND hwnd, UINT_PTR id);
  // Adds the timer, or replaces the one of its (window, id) keeping its order.
  void Set(const Timer& t);
  bool Kill(HWND hwnd, UINT_PTR id);
  void DropWindow(HWND hwnd);
  void Reschedule(Timer& t, uint64_t due_ms);
  void Clear();
  size_t Size() const { return m_byKey.size(); }
  // Timers by due time, earliest first: (due, order, window, id).
  using DueEntry = std::tuple<uint64_t, uint64_t, HWND, UINT_PTR>;
  const std::set<DueEntry>& ByDue() const { return m_byDue; }

 private:
  static DueEntry DueOf(const Timer& t) { return DueEntry(t.due_ms, t.order, t.hwnd, t.id); }
  std::map<Key, Timer> m_byKey;
  std::set<DueEntry> m_byDue;
  uint64_t m_nextOrder = 0;
};

struct ThreadQueue;

// A message sent across threads, or a call run on the owner thread.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<LRESULT()> call;  // when set, run instead of the window procedure
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<ThreadQueue> sender;  // null: nobody waits
};

// A posted message, with what frees its payload when it is dropped instead
// of delivered (its window or thread went away first).
struct PostedMessage : MSG {
  PostedMessage(const MSG& m) : MSG(m) {}  // NOLINT: a plain message converts
  std::function<void()> dropped;
  // Keyboard input for this top-level window: hwnd becomes its focused
  // window when the message is taken (display::PostKeyboardInput).
  HWND keyboardOf = nullptr;
};

struct ThreadQueue {
  DWORD tid = 0;
  bool alive = true;
  std::condition_variable cv;
  std::deque<PostedMessage> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  // The pending quit goes before posted messages (win32::PostQuitFirst).
  bool quitFirst = false;
  bool wake = false;
  TimerTable timers;
  IdleHook idleHook = nullptr;
  void* idleContext = nullptr;
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  DWORD lastTime = 0;
  POINT lastPos{};
  int inSendDepth = 0;
  bool waiting = false;                  // blocked in the message wait with nothing to do
  uint64_t waitEpoch = 0;                // counts entries into that wait
  display::Backend* external = nullptr;  // the desktop's events share this wait
  uint32_t lastPainted = 0;              // number of the window last given WM_PAINT
  // Wakes the thread's wait, the desktop's part of it included. The
  // thread's own posts and timers wake nothing: it is not waiting, and it
  // looks at its queue before it waits again, while a wake left for the
  // desktop's wait made that wait return at once for nothing (a round of
  // the loop and two looks at the window table for each timer an animated
  // picture set again).
  void Notify() {
    cv.notify_all();
    if (external && tid != CurrentThreadId()) external->Wake();
  }
};

// A window region: a rounded rectangle (rectangle and corner ellipse).
struct RegionObject {
  RECT rect;
  SIZE corner;
};

struct State {
  std::mutex mu;
  std::map<uint32_t, std::shared_ptr<Window>> windows;           // by window number
  std::vector<HWND> topLevel;                                    // z-order, topmost group first
  std::map<std::wstring, std::shared_ptr<WindowClass>> classes;  // by lower-case name
  ATOM nextAtom = 0xC000;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  uint32_t nextWindowNumber = 2;  // 1 is the desktop
  UINT_PTR nextThreadTimerId = 0x7F00;
  HWND foreground = nullptr;
  POINT cursor{};
  int screenWidth = 1920;
  int screenHeight = 1080;
  int taskbarHeight = 40;
  std::map<int, bool> keysDown;
  std::map<std::wstring, UINT> registeredMessages;
  std::map<HWND, int> flashCounts;
  std::set<struct RegionObject*> regions;  // live region objects
  uint32_t wakeTick_ms = 200;
};

State& S();
inline std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(S().mu); }
inline void DeleteRegion_L(HRGN region) {
  auto* r = reinterpret_cast<RegionObject*>(region);
  if (S().regions.erase(r)) delete r;
}

DWORD Pid();
uint64_t NowMs();  // the process clock

// HWND encoding: process id in the high 32 bits, window number in the low.
HWND MakeHwnd(uint32_t pid, uint32_t number);
uint32_t HwndPid(HWND hwnd);
uint32_t HwndNumber(HWND hwnd);
bool IsRemoteHwnd(HWND hwnd);
std::wstring Lower(const std::wstring& s);

// Everything below with the suffix _L expects Lock() to be held.
std::shared_ptr<Window> FindWindow_L(HWND hwnd);
std::shared_ptr<ThreadQueue> QueueOf_L(DWORD tid);
std::shared_ptr<ThreadQueue> CurrentQueue();  // creates it
POINT ScreenOrigin_L(const Window& w);
// Takes every posted message of a window out of the queues, keeping the
// payload deleters of those that have one (run them without the lock).
void TakePostedFor_L(HWND hwnd, std::vector<std::function<void()>>* dropped);

// Calls the window procedure (no lock held). 0 when the window is gone.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs `call` on the thread that owns hwnd and returns its result: directly
// on that thread, else queued like a sent message and waited for at most
// timeout_ms of the real clock. ok=false when it could not run in time.
LRESULT RunOnOwnerThread(HWND hwnd, std::function<LRESULT()> call, uint32_t timeout_ms, bool* ok);

// Cross-process publishing (remote.cpp).
void PublishWindows();  // after a change of this process's top-level windows
HWND RemoteFind(LPCWSTR className, LPCWSTR title, HWND after);
bool RemoteIsWindow(HWND hwnd);
DWORD RemoteThreadId(HWND hwnd);
bool RemoteTexts(HWND hwnd, std::wstring* className, std::wstring* title);
bool RemotePost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL RemoteShow(HWND hwnd, int cmd);
BOOL RemoteForeground(HWND hwnd);

}  // namespace user
}  // namespace win32
