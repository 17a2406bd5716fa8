// Per-thread message queues: posting, sending across threads, the message
// wait with its wake-ups, timers, WM_PAINT generation and the idle rule.
#include "internal.h"
#include "win32/queuereport.h"
#include "win32/quitfirst.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <map>
#include <string>

namespace win32 {
namespace user {
namespace {

void OnClockChanged(void*) {
  // A changed clock may make timers due or time-outs expire: every waiting
  // thread wakes and re-checks, and its loop runs the idle pass.
  auto lk = Lock();
  for (auto& q : S().queues) {
    q.second->wake = true;
    q.second->Notify();
  }
}

// Removes the queue when its thread ends; senders still waiting get 0.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    auto lk = Lock();
    queue->alive = false;
    S().queues.erase(queue->tid);
    for (auto& sm : queue->sent) {
      sm->done = true;
      if (sm->sender) sm->sender->cv.notify_all();
    }
    queue->sent.clear();
    queue->timers.Clear();
    std::vector<std::function<void()>> dropped;
    for (auto& m : queue->posted)
      if (m.dropped) dropped.push_back(std::move(m.dropped));
    queue->posted.clear();
    // Windows of an ended thread cannot be served any more: drop them
    // without messages.
    bool topLevelGone = false;
    for (auto it = S().windows.begin(); it != S().windows.end();) {
      if (it->second->tid == queue->tid) {
        HWND h = it->second->hwnd;
        auto& tl = S().topLevel;
        auto pos = std::find(tl.begin(), tl.end(), h);
        if (pos != tl.end()) {
          tl.erase(pos);
          topLevelGone = true;
        }
        if (S().foreground == h) S().foreground = nullptr;
        it = S().windows.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& w : S().windows) {
      auto& c = w.second->children;
      c.erase(std::remove_if(c.begin(), c.end(),
                             [](HWND h) { return S().windows.count(HwndNumber(h)) == 0; }),
              c.end());
    }
    lk.unlock();
    for (auto& d : dropped) d();
    if (topLevelGone) PublishWindows();
  }
};

thread_local QueueHolder t_queue;

bool InRange(UINT msg, UINT lo, UINT hi) {
  if (lo == 0 && hi == 0) return true;
  return msg >= lo && msg <= hi;
}

bool IsDescendant_L(HWND parent, HWND hwnd) {
  auto w = FindWindow_L(hwnd);
  while (w && w->parent) {
    if (w->parent == parent) return true;
    w = FindWindow_L(w->parent);
  }
  return false;
}

// hwnd filter of GetMessage: null = everything of the thread, -1 = thread
// messages only, else that window and its children.
bool MatchesWindow_L(HWND filter, HWND hwnd) {
  if (filter == nullptr) return true;
  if (filter == (HWND)(LONG_PTR)-1) return hwnd == nullptr;
  return hwnd == filter || IsDescendant_L(filter, hwnd);
}

bool VisibleChain_L(const Window& w) {
  const Window* cur = &w;
  std::shared_ptr<Window> hold;
  while (cur) {
    if (!(cur->style & WS_VISIBLE)) return false;
    if (!cur->parent) return true;
    hold = FindWindow_L(cur->parent);
    cur = hold.get();
  }
  return false;
}

// Where keyboard input for a top-level window goes now: the focused window
// when it lies within that window or within the enabled active window (a
// window manager need not give the desktop's keyboard to a pop-up menu as
// it maps, so keys may reach its owner), else the window itself.
HWND KeyboardTarget_L(const ThreadQueue& q, HWND top) {
  if (!q.focus || !FindWindow_L(q.focus)) return top;
  if (q.focus == top || IsDescendant_L(top, q.focus)) return q.focus;
  if (q.active && (q.focus == q.active || IsDescendant_L(q.active, q.focus))) {
    auto active = FindWindow_L(q.active);
    if (active && !(active->style & WS_DISABLED)) return q.focus;
  }
  return top;
}

void UpdateKeyState_L(const MSG& m) {
  bool down;
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      down = true;
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      down = false;
      break;
    default:
      return;
  }
  S().keysDown[(int)(m.wParam & 0xFF)] = down;
}

void ProcessSent(ThreadQueue& q, const std::shared_ptr<SentMessage>& sm) {
  LRESULT r;
  {
    auto lk = Lock();
    ++q.inSendDepth;
  }
  if (sm->call) {
    r = sm->call();
  } else {
    r = CallProc(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
  }
  auto lk = Lock();
  --q.inSendDepth;
  sm->result = r;
  sm->done = true;
  if (sm->sender) sm->sender->cv.notify_all();
}

// Takes the first message sent to q and handles it with the lock released;
// lk is held on entry and again on return.
void ProcessNextSent(ThreadQueue& q, std::unique_lock<std::mutex>& lk) {
  auto sm = q.sent.front();
  q.sent.pop_front();
  lk.unlock();
  ProcessSent(q, sm);
  lk.lock();
}

MSG MakeMsg_L(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = static_cast<DWORD>(NowMs());
  m.pt = S().cursor;
  return m;
}

bool PostToQueue_L(ThreadQueue& q, const MSG& m, std::function<void()> dropped = nullptr) {
  if (!q.alive) return false;
  q.posted.push_back(m);
  q.posted.back().dropped = std::move(dropped);
  q.Notify();
  return true;
}

uint64_t RealMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// When the desktop's events were last taken on this thread, by a wait or
// between messages. The wait counts: the timers it woke for (the frames of
// many copies of a picture, all due at once) are then taken one after the
// other with no desktop step between them, which would compose and draw
// the first frame's picture on its own.
thread_local uint64_t lastDispatch = 0;

// The heart of GetMessageW/PeekMessageW/WaitMessage. Order as on Windows:
// sent messages (handled here), posted messages, WM_QUIT, WM_PAINT, WM_TIMER;
// then the wake message. A quit of PostQuitFirst comes before the posted
// messages. With `wait`, blocks until one is available.
// peekOnly (WaitMessage): returns true when anything is available, without
// taking it.
bool FetchLocked(MSG* out, HWND filter, UINT lo, UINT hi, bool remove, bool wait, bool peekOnly,
                 std::vector<std::function<void()>>* dropped) {
  auto q = CurrentQueue();
  auto lk = Lock();
  uint64_t tickStart = RealMs();
  for (;;) {
    if (!q->sent.empty()) {
      ProcessNextSent(*q, lk);
      continue;
    }
    // As on Windows, the quit goes only to a call whose range includes it (or
    // an unfiltered one) and that does not ask for one window's messages: a
    // loop taking its own kind of message never swallows the program's end.
    const bool quitFits = q->quit && InRange(WM_QUIT, lo, hi) && MatchesWindow_L(filter, nullptr);
    // Posted messages; those for windows destroyed meanwhile are dropped. A
    // quit that must not wait behind them skips them.
    for (auto it = q->posted.begin(); !(quitFits && q->quitFirst) && it != q->posted.end();) {
      if (it->keyboardOf) it->hwnd = KeyboardTarget_L(*q, it->keyboardOf);
      if (it->hwnd && !FindWindow_L(it->hwnd)) {
        if (it->dropped) dropped->push_back(std::move(it->dropped));
        it = q->posted.erase(it);
        continue;
      }
      if (MatchesWindow_L(filter, it->hwnd) && InRange(it->message, lo, hi)) {
        if (peekOnly) return true;
        *out = *it;
        if (remove) {
          q->posted.erase(it);
          UpdateKeyState_L(*out);
          q->lastTime = out->time;
          q->lastPos = out->pt;
        }
        return true;
      }
      ++it;
    }
    if (quitFits) {
      if (peekOnly) return true;
      *out = MakeMsg_L(nullptr, WM_QUIT, (WPARAM)q->quitCode, 0);
      if (remove) q->quit = q->quitFirst = false;
      return true;
    }
    if (InRange(WM_PAINT, lo, hi)) {
      // The windows take turns, from the one after the window painted last:
      // one invalidated again at each paint (a playing stream) must not
      // keep the others' paints back for good.
      auto& windows = S().windows;
      const auto from = windows.upper_bound(q->lastPainted);
      auto pick = [&](auto begin, auto end) -> Window* {
        for (auto it = begin; it != end; ++it) {
          Window& w = *it->second;
          if (w.tid != q->tid || !w.paintPending || w.destroying) continue;
          if (!VisibleChain_L(w) || !MatchesWindow_L(filter, w.hwnd)) continue;
          return &w;
        }
        return nullptr;
      };
      Window* w = pick(from, windows.end());
      if (!w) w = pick(windows.begin(), from);
      if (w) {
        if (peekOnly) return true;
        // The flag stays until the window validates itself (BeginPaint).
        *out = MakeMsg_L(w->hwnd, WM_PAINT, 0, 0);
        if (remove) q->lastPainted = HwndNumber(w->hwnd);
        return true;
      }
    }
    const uint64_t now = NowMs();
    uint64_t nextDue = UINT64_MAX;
    if (InRange(WM_TIMER, lo, hi)) {
      // The earliest timer this call may take is the first of its windows in
      // due order: unfiltered, the very first.
      Timer* best = nullptr;
      for (const auto& entry : q->timers.ByDue()) {
        if (!MatchesWindow_L(filter, std::get<2>(entry))) continue;
        if (std::get<0>(entry) <= now)
          best = q->timers.Find(std::get<2>(entry), std::get<3>(entry));
        else
          nextDue = std::get<0>(entry);
        break;
      }
      if (best) {
        if (peekOnly) return true;
        *out = MakeMsg_L(best->hwnd, WM_TIMER, best->id, (LPARAM)best->proc);
        // One WM_TIMER per period however far the clock jumped.
        if (remove) q->timers.Reschedule(*best, now + best->elapse_ms);
        return true;
      }
    }
    if (q->wake && InRange(WM_NULL, lo, hi) && MatchesWindow_L(filter, nullptr)) {
      if (peekOnly) return true;
      *out = MakeMsg_L(nullptr, WM_NULL, ZAVO_WAKE_WPARAM, 0);
      if (remove) q->wake = false;
      return true;
    }
    if (!wait) return false;

    uint64_t wait_ms = 1000;
    if (nextDue != UINT64_MAX) wait_ms = std::min<uint64_t>(wait_ms, nextDue - now);
    const uint32_t tick = S().wakeTick_ms;
    if (tick) {
      const uint64_t elapsed = RealMs() - tickStart;
      if (elapsed >= tick) {
        // The periodic tick counts as a wake-up; the next one is a full
        // period later (also when this filter cannot take the wake message).
        q->wake = true;
        tickStart = RealMs();
        continue;
      }
      wait_ms = std::min<uint64_t>(wait_ms, tick - elapsed);
    }
    q->waiting = true;
    ++q->waitEpoch;
    if (display::Backend* ext = q->external) {
      // The desktop's events and this queue share the wait; both wake it.
      lk.unlock();
      ext->Wait(static_cast<uint32_t>(std::max<uint64_t>(wait_ms, 1)));
      lastDispatch = RealMs();
      lk.lock();
    } else {
      q->cv.wait_for(lk, std::chrono::milliseconds(std::max<uint64_t>(wait_ms, 1)));
    }
    q->waiting = false;
  }
}

// Payloads of dropped messages are freed with the lock released.
bool Fetch(MSG* out, HWND filter, UINT lo, UINT hi, bool remove, bool wait, bool peekOnly) {
  // A thread that never waits still takes the desktop's input (at most
  // every few milliseconds, so busy peeking stays cheap).
  display::Backend* ext;
  {
    auto q = CurrentQueue();
    auto lk = Lock();
    ext = q->external;
  }
  if (ext) {
    const uint64_t now = RealMs();
    if (now - lastDispatch >= 5) {
      lastDispatch = now;
      ext->DispatchPending();
    }
  }
  std::vector<std::function<void()>> dropped;
  const bool got = FetchLocked(out, filter, lo, hi, remove, wait, peekOnly, &dropped);
  for (auto& d : dropped) d();
  return got;
}

}  // namespace

void TakePostedFor_L(HWND hwnd, std::vector<std::function<void()>>* dropped) {
  for (auto& qe : S().queues) {
    auto& posted = qe.second->posted;
    for (auto it = posted.begin(); it != posted.end();) {
      // Keyboard input goes with its top-level window; a focused window
      // destroyed meanwhile only hands it on to another.
      if ((it->keyboardOf ? it->keyboardOf : it->hwnd) != hwnd) {
        ++it;
        continue;
      }
      if (it->dropped) dropped->push_back(std::move(it->dropped));
      it = posted.erase(it);
    }
  }
}

State& S() {
  // Never destroyed: threads may still post while the process exits.
  static State* s = [] {
    auto* st = new State();
    AddClockListener(&OnClockChanged, nullptr);
    return st;
  }();
  return *s;
}

// Every window look-up asks for it, under the table's lock, and getpid is
// a system call each time (a tenth of a desktop room's window thread while
// viewers enter): kept, and forgotten in a child made with fork(), which
// must not take its parent's windows for its own.
namespace {
std::atomic<DWORD> g_pid{0};
[[maybe_unused]] const int g_pidForgottenInChild =
    pthread_atfork(nullptr, nullptr, [] { g_pid.store(0, std::memory_order_relaxed); });
}  // namespace

DWORD Pid() {
  DWORD pid = g_pid.load(std::memory_order_relaxed);
  if (!pid) {
    pid = static_cast<DWORD>(getpid());
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

uint64_t NowMs() { return GetClock()->NowMs(); }

HWND MakeHwnd(uint32_t pid, uint32_t number) {
  return reinterpret_cast<HWND>((static_cast<uintptr_t>(pid) << 32) | number);
}
uint32_t HwndPid(HWND hwnd) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd) >> 32);
}
uint32_t HwndNumber(HWND hwnd) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd) & 0xFFFFFFFFu);
}
bool IsRemoteHwnd(HWND hwnd) {
  uint32_t pid = HwndPid(hwnd);
  return pid != 0 && pid != Pid() && HwndNumber(hwnd) != 0;
}

std::wstring Lower(const std::wstring& s) {
  std::wstring r(s);
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(c));
  return r;
}

std::shared_ptr<Window> FindWindow_L(HWND hwnd) {
  if (!hwnd || HwndPid(hwnd) != Pid()) return nullptr;
  auto it = S().windows.find(HwndNumber(hwnd));
  return it == S().windows.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadQueue> QueueOf_L(DWORD tid) {
  auto it = S().queues.find(tid);
  return it == S().queues.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (t_queue.queue) return t_queue.queue;
  auto q = std::make_shared<ThreadQueue>();
  q->tid = CurrentThreadId();
  auto lk = Lock();
  S().queues[q->tid] = q;
  t_queue.queue = q;
  return q;
}

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

namespace {

// Queues `sm` on the target thread and waits for it, handling messages sent
// to this thread meanwhile. timeout_ms 0 = no time-out (woken by the reply
// or by the target thread's end).
// realClock: the bound is a safety net of the layer itself (calls made for
// other processes), measured on the real clock so that a test's manual clock
// cannot stretch it.
bool SendAndWait(const std::shared_ptr<ThreadQueue>& target, std::shared_ptr<SentMessage> sm,
                 uint32_t timeout_ms, bool realClock = false) {
  auto now = [realClock]() { return realClock ? RealMs() : NowMs(); };
  auto self = CurrentQueue();
  sm->sender = self;
  auto lk = Lock();
  if (!target->alive) return false;
  target->sent.push_back(sm);
  target->Notify();
  const uint64_t deadline = timeout_ms ? now() + timeout_ms : 0;
  while (!sm->done) {
    if (!self->sent.empty()) {
      ProcessNextSent(*self, lk);
      continue;
    }
    if (deadline && now() >= deadline) {
      sm->sender = nullptr;  // a late reply goes nowhere
      return false;
    }
    self->cv.wait_for(lk, std::chrono::milliseconds(50));
  }
  return true;
}

// Finds the queue a message sent to hwnd goes to. False when the window is
// gone or its thread has no queue; target stays null when the window belongs
// to this thread (its procedure is then called directly).
bool FindSendTarget(HWND hwnd, std::shared_ptr<ThreadQueue>& target) {
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w) return false;
  if (w->tid != CurrentThreadId()) {
    target = QueueOf_L(w->tid);
    if (!target) return false;
  }
  return true;
}

std::shared_ptr<SentMessage> MakeSent(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = hwnd;
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  return sm;
}

}  // namespace

LRESULT RunOnOwnerThread(HWND hwnd, std::function<LRESULT()> call, uint32_t timeout_ms, bool* ok) {
  std::shared_ptr<ThreadQueue> target;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) {
      if (ok) *ok = false;
      return 0;
    }
    if (w->tid == CurrentThreadId()) {
      lk.unlock();
      if (ok) *ok = true;
      return call();
    }
    target = QueueOf_L(w->tid);
  }
  if (!target) {
    if (ok) *ok = false;
    return 0;
  }
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = hwnd;
  sm->call = std::move(call);
  bool done = SendAndWait(target, sm, timeout_ms, true);
  if (ok) *ok = done;
  return done ? sm->result : 0;
}

Timer* TimerTable::Find(HWND hwnd, UINT_PTR id) {
  auto it = m_byKey.find(Key(hwnd, id));
  return it == m_byKey.end() ? nullptr : &it->second;
}

void TimerTable::Set(const Timer& t) {
  auto it = m_byKey.find(Key(t.hwnd, t.id));
  if (it == m_byKey.end()) {
    it = m_byKey.emplace(Key(t.hwnd, t.id), t).first;
    it->second.order = m_nextOrder++;
  } else {
    m_byDue.erase(DueOf(it->second));
    const uint64_t order = it->second.order;
    it->second = t;
    it->second.order = order;
  }
  m_byDue.insert(DueOf(it->second));
}

bool TimerTable::Kill(HWND hwnd, UINT_PTR id) {
  auto it = m_byKey.find(Key(hwnd, id));
  if (it == m_byKey.end()) return false;
  m_byDue.erase(DueOf(it->second));
  m_byKey.erase(it);
  return true;
}

void TimerTable::DropWindow(HWND hwnd) {
  auto it = m_byKey.lower_bound(Key(hwnd, 0));
  while (it != m_byKey.end() && it->first.first == hwnd) {
    m_byDue.erase(DueOf(it->second));
    it = m_byKey.erase(it);
  }
}

void TimerTable::Reschedule(Timer& t, uint64_t due_ms) {
  m_byDue.erase(DueOf(t));
  t.due_ms = due_ms;
  m_byDue.insert(DueOf(t));
}

void TimerTable::Clear() {
  m_byKey.clear();
  m_byDue.clear();
}

}  // namespace user

using namespace user;

DWORD CurrentThreadId() {
  static thread_local DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
  return tid;
}

void EnsureThreadQueue() { CurrentQueue(); }

void SetThreadIdleHook(IdleHook hook, void* context) {
  auto q = CurrentQueue();
  auto lk = Lock();
  q->idleHook = hook;
  q->idleContext = context;
}

bool RunThreadIdleHook() {
  auto q = CurrentQueue();
  IdleHook hook;
  void* ctx;
  {
    auto lk = Lock();
    hook = q->idleHook;
    ctx = q->idleContext;
  }
  if (!hook) return false;
  hook(ctx);
  return true;
}

bool WakeThread(DWORD threadId) {
  auto lk = Lock();
  auto q = QueueOf_L(threadId);
  if (!q) return false;
  q->wake = true;
  q->Notify();
  return true;
}

bool GetThreadWaitState(DWORD threadId, uint64_t* epoch) {
  auto lk = Lock();
  auto q = QueueOf_L(threadId);
  if (!q) return false;
  if (epoch) *epoch = q->waitEpoch;
  return q->waiting;
}

std::string DescribeQueue(DWORD threadId) {
  auto lk = Lock();
  auto q = QueueOf_L(threadId);
  if (!q) return "no message queue";
  const uint64_t now = NowMs();
  std::map<UINT, size_t> kinds;
  for (const PostedMessage& m : q->posted) ++kinds[m.message];
  std::vector<std::pair<size_t, UINT>> most;
  for (const auto& k : kinds) most.emplace_back(k.second, k.first);
  std::sort(most.rbegin(), most.rend());
  std::string out = std::to_string(q->posted.size()) + " posted";
  if (!q->posted.empty()) {
    const DWORD oldest = q->posted.front().time;
    out += " (the oldest " + std::to_string(static_cast<DWORD>(now) - oldest) + " ms old; most:";
    for (size_t i = 0; i < most.size() && i < 5; ++i) {
      char kind[40];
      std::snprintf(kind, sizeof kind, " 0x%x x%zu", most[i].second, most[i].first);
      out += kind;
    }
    out += ")";
  }
  size_t paints = 0, due = 0;
  for (const auto& e : S().windows)
    paints += e.second->tid == threadId && e.second->paintPending && !e.second->destroying;
  for (const auto& entry : q->timers.ByDue()) {
    if (std::get<0>(entry) > now) break;
    ++due;
  }
  out += ", " + std::to_string(q->sent.size()) + " sent, " + std::to_string(paints) +
         " windows to paint, " + std::to_string(due) + " of " + std::to_string(q->timers.Size()) +
         " timers due" + (q->waiting ? ", waiting" : "");
  return out;
}

void SetWakeTickInterval(uint32_t interval_ms) {
  auto lk = Lock();
  S().wakeTick_ms = interval_ms;
  for (auto& q : S().queues) q.second->Notify();
}

uint32_t GetWakeTickInterval() {
  auto lk = Lock();
  return S().wakeTick_ms;
}

bool IsWakeMessage(const MSG& msg) {
  return msg.message == WM_NULL && msg.hwnd == nullptr && msg.wParam == ZAVO_WAKE_WPARAM;
}

bool IsIdleMessage(const MSG& msg) {
  switch (msg.message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    case WM_PAINT:
    case WM_SYSTIMER:
      return false;
    default:
      return true;
  }
}

MessagePump::MessagePump() { CurrentQueue(); }
MessagePump::~MessagePump() = default;

bool MessagePump::RunIdleIfDue() {
  bool ran = false;
  MSG peek;
  while (m_idleDue && !PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE)) {
    bool again = OnLoopIdle(m_idleCount++);
    RunThreadIdleHook();
    ran = true;
    if (!again) m_idleDue = false;
  }
  return ran;
}

BOOL MessagePump::GetMessage(MSG* msg) {
  RunIdleIfDue();
  BOOL r = GetMessageW(msg, nullptr, 0, 0);
  if (r > 0 && IsIdleMessage(*msg)) {
    m_idleDue = true;
    m_idleCount = 0;
  }
  return r;
}

}  // namespace win32

using namespace win32;
using namespace win32::user;

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == nullptr) return PostThreadMessageW(CurrentThreadId(), msg, wParam, lParam);
  if (hwnd == HWND_BROADCAST) {
    auto lk = Lock();
    for (HWND h : S().topLevel) {
      auto w = FindWindow_L(h);
      if (!w || w->messageOnly) continue;
      auto q = QueueOf_L(w->tid);
      if (q) PostToQueue_L(*q, MakeMsg_L(h, msg, wParam, lParam));
    }
    return TRUE;
  }
  if (IsRemoteHwnd(hwnd)) return RemotePost(hwnd, msg, wParam, lParam) ? TRUE : FALSE;
  auto lk = Lock();
  auto w = FindWindow_L(hwnd);
  if (!w) return FALSE;
  auto q = QueueOf_L(w->tid);
  if (!q) return FALSE;
  return PostToQueue_L(*q, MakeMsg_L(hwnd, msg, wParam, lParam)) ? TRUE : FALSE;
}

namespace win32 {

namespace display {

bool PostKeyboardInput(HWND top, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto lk = Lock();
  auto w = FindWindow_L(top);
  if (!w || w->parent) return false;
  auto q = QueueOf_L(w->tid);
  if (!q || !q->alive) return false;
  q->posted.push_back(MakeMsg_L(top, msg, wParam, lParam));
  q->posted.back().keyboardOf = top;
  q->Notify();
  return true;
}

}  // namespace display

BOOL PostMessageWithPayload(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                            std::function<void()> dropped) {
  bool posted = false;
  if (hwnd == nullptr) CurrentQueue();
  if (hwnd != HWND_BROADCAST && !IsRemoteHwnd(hwnd)) {
    auto lk = Lock();
    std::shared_ptr<ThreadQueue> q;
    if (!hwnd) {
      q = QueueOf_L(CurrentThreadId());
    } else if (auto w = FindWindow_L(hwnd)) {
      q = QueueOf_L(w->tid);
    }
    // The deleter moves into the queue only when the message does.
    if (q && q->alive)
      posted = PostToQueue_L(*q, MakeMsg_L(hwnd, msg, wParam, lParam), std::move(dropped));
  }
  if (!posted && dropped) dropped();
  return posted ? TRUE : FALSE;
}

}  // namespace win32

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (threadId == CurrentThreadId()) CurrentQueue();
  auto lk = Lock();
  auto q = QueueOf_L(threadId);
  if (!q) return FALSE;
  return PostToQueue_L(*q, MakeMsg_L(nullptr, msg, wParam, lParam)) ? TRUE : FALSE;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                            UINT timeout_ms, DWORD_PTR* result) {
  if (result) *result = 0;
  if (IsRemoteHwnd(hwnd)) return 0;
  std::shared_ptr<ThreadQueue> target;
  if (!FindSendTarget(hwnd, target)) return 0;
  if (!target) {
    LRESULT r = CallProc(hwnd, msg, wParam, lParam);
    if (result) *result = static_cast<DWORD_PTR>(r);
    return 1;
  }
  auto sm = MakeSent(hwnd, msg, wParam, lParam);
  // A zero time-out would mean "no time-out" below; keep it bounded.
  if (!SendAndWait(target, sm, timeout_ms ? timeout_ms : 1)) return 0;
  if (result) *result = static_cast<DWORD_PTR>(sm->result);
  return 1;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (IsRemoteHwnd(hwnd)) return 0;
  std::shared_ptr<ThreadQueue> target;
  if (!FindSendTarget(hwnd, target)) return 0;
  if (!target) return CallProc(hwnd, msg, wParam, lParam);
  auto sm = MakeSent(hwnd, msg, wParam, lParam);
  SendAndWait(target, sm, 0);
  return sm->result;
}

BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (IsRemoteHwnd(hwnd)) return FALSE;
  std::shared_ptr<ThreadQueue> target;
  {
    auto lk = Lock();
    auto w = FindWindow_L(hwnd);
    if (!w) return FALSE;
    if (w->tid != CurrentThreadId()) {
      target = QueueOf_L(w->tid);
      if (!target || !target->alive) return FALSE;
      target->sent.push_back(MakeSent(hwnd, msg, wParam, lParam));
      target->Notify();
      return TRUE;
    }
  }
  CallProc(hwnd, msg, wParam, lParam);
  return TRUE;
}

BOOL InSendMessage() {
  auto q = CurrentQueue();
  auto lk = Lock();
  return q->inSendDepth > 0 ? TRUE : FALSE;
}

BOOL ReplyMessage(LRESULT) { return FALSE; }

void PostQuitMessage(int exitCode) {
  auto q = CurrentQueue();
  auto lk = Lock();
  // A quit already set to go first stays so.
  q->quit = true;
  q->quitCode = exitCode;
  q->Notify();
}

namespace win32 {

bool PostQuitFirst(DWORD threadId, int exitCode) {
  if (threadId == CurrentThreadId()) CurrentQueue();
  auto lk = Lock();
  auto q = QueueOf_L(threadId);
  if (!q || !q->alive) return false;
  q->quit = true;
  q->quitFirst = true;
  q->quitCode = exitCode;
  q->Notify();
  return true;
}

}  // namespace win32

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) return -1;
  if (hwnd && hwnd != (HWND)(LONG_PTR)-1) {
    auto lk = Lock();
    if (!FindWindow_L(hwnd)) return -1;
  }
  Fetch(msg, hwnd, filterMin, filterMax, true, true, false);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  MSG local{};
  bool got =
      Fetch(&local, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false, false);
  if (got && msg) *msg = local;
  return got ? TRUE : FALSE;
}

BOOL WaitMessage() {
  MSG unused{};
  Fetch(&unused, nullptr, 0, 0, false, true, true);
  return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return FALSE;
  const int vk = static_cast<int>(msg->wParam & 0xFF);
  bool shift, ctrl;
  {
    auto lk = Lock();
    auto& k = S().keysDown;
    shift = k[VK_SHIFT] || k[VK_LSHIFT] || k[VK_RSHIFT];
    ctrl = k[VK_CONTROL] || k[VK_LCONTROL] || k[VK_RCONTROL];
  }
  wchar_t ch = 0;
  static const wchar_t kShiftedDigits[] = L")!@#$%^&*(";
  if (vk == VK_PACKET) {
    ch = static_cast<wchar_t>(HIWORD(msg->lParam));
  } else if (vk >= 'A' && vk <= 'Z') {
    if (ctrl)
      ch = static_cast<wchar_t>(vk - 'A' + 1);
    else
      ch = static_cast<wchar_t>(shift ? vk : vk - 'A' + 'a');
  } else if (vk >= '0' && vk <= '9') {
    ch = shift ? kShiftedDigits[vk - '0'] : static_cast<wchar_t>(vk);
  } else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
    ch = static_cast<wchar_t>('0' + vk - VK_NUMPAD0);
  } else {
    switch (vk) {
      case VK_SPACE:
        ch = L' ';
        break;
      case VK_RETURN:
        ch = L'\r';
        break;
      case VK_BACK:
        ch = 8;
        break;
      case VK_TAB:
        ch = L'\t';
        break;
      case VK_ESCAPE:
        ch = 27;
        break;
      case VK_MULTIPLY:
        ch = L'*';
        break;
      case VK_ADD:
        ch = L'+';
        break;
      case VK_SUBTRACT:
        ch = L'-';
        break;
      case VK_DECIMAL:
        ch = L'.';
        break;
      case VK_DIVIDE:
        ch = L'/';
        break;
      default:
        break;
    }
  }
  if (!ch) return TRUE;
  auto q = CurrentQueue();
  auto lk = Lock();
  MSG c = *msg;
  c.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  c.wParam = ch;
  // The character is the next message the thread gets, as on Windows.
  q->posted.push_front(c);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if ((msg->message == WM_TIMER || msg->message == WM_SYSTIMER) && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    // Only call a procedure that is still registered for this timer.
    bool live = false;
    {
      auto q = CurrentQueue();
      auto lk = Lock();
      const Timer* t = q->timers.Find(msg->hwnd, msg->wParam);
      live = t && t->proc == proc;
    }
    if (live) proc(msg->hwnd, msg->message, msg->wParam, static_cast<DWORD>(NowMs()));
    return 0;
  }
  if (!msg->hwnd || IsRemoteHwnd(msg->hwnd)) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) return 0;
  std::wstring key = Lower(name);
  auto lk = Lock();
  auto it = S().registeredMessages.find(key);
  if (it != S().registeredMessages.end()) return it->second;
  // Derived from the name so that other processes get the same number.
  uint32_t h = 2166136261u;
  for (wchar_t c : key) {
    h ^= static_cast<uint32_t>(c);
    h *= 16777619u;
  }
  UINT id = 0xC000 + (h % 0x3FFF);
  auto used = [&](UINT v) {
    for (auto& e : S().registeredMessages)
      if (e.second == v) return true;
    return false;
  };
  while (used(id)) id = id == 0xFFFF ? 0xC000 : id + 1;
  S().registeredMessages[key] = id;
  return id;
}

LONG GetMessageTime() {
  auto q = CurrentQueue();
  auto lk = Lock();
  return static_cast<LONG>(q->lastTime);
}

DWORD GetMessagePos() {
  auto q = CurrentQueue();
  auto lk = Lock();
  return static_cast<DWORD>(MAKELONG(q->lastPos.x, q->lastPos.y));
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  if (elapse_ms < USER_TIMER_MINIMUM) elapse_ms = USER_TIMER_MINIMUM;
  if (elapse_ms > USER_TIMER_MAXIMUM) elapse_ms = USER_TIMER_MAXIMUM;
  std::shared_ptr<ThreadQueue> q;
  if (!hwnd) q = CurrentQueue();
  auto lk = Lock();
  if (hwnd) {
    auto w = FindWindow_L(hwnd);
    if (!w) return 0;
    q = QueueOf_L(w->tid);
    if (!q) return 0;
  }
  UINT_PTR result = id;
  if (!hwnd && (id == 0 || !q->timers.Find(hwnd, id))) result = S().nextThreadTimerId++;
  Timer t;
  t.hwnd = hwnd;
  t.id = result;
  t.elapse_ms = elapse_ms;
  t.proc = proc;
  t.due_ms = NowMs() + elapse_ms;
  q->timers.Set(t);
  q->Notify();
  return hwnd && result == 0 ? 1 : result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> q;
  if (!hwnd) q = CurrentQueue();
  auto lk = Lock();
  if (hwnd) {
    auto w = FindWindow_L(hwnd);
    if (!w) return FALSE;
    q = QueueOf_L(w->tid);
    if (!q) return FALSE;
  }
  return q->timers.Kill(hwnd, id) ? TRUE : FALSE;
}
