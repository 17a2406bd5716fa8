// Choosing between headless and the desktop, loading the display module and
// what it reads of the window table.
#include <atomic>
#include <cstdlib>
#include <tuple>

#include "internal.h"
#include "win32/display.h"
#include "win32/module.h"

namespace win32 {
namespace display {
namespace {

using CreateFn = Backend* (*)();

// Decides whether the process can use a desktop, loads the display module at most once and ties
// its backend to the thread that loaded it. That thread's id in g_thread is the key: the snapshot
// and fingerprint cover just its windows, and other threads get no backend. g_loadMu guards
// loading, while the window table is read under user::Lock(). Call Attach first and Detach at the
// end, as a detached display is not loaded again.
std::mutex g_loadMu;
// Set before the outcome is known, so a failed attempt is not repeated.
bool g_tried = false;
// Atomic so it can be read without g_loadMu; 0 means no thread is attached.
std::atomic<DWORD> g_thread{0};
Backend* g_backend = nullptr;

}  // namespace

bool IsHeadless() {
  const char* forced = std::getenv("ZAVO_HEADLESS");
  // Any value but "0" forces headless mode. Empty or "0" does not force the desktop; it leaves the
  // choice to the display variables below.
  if (forced && *forced && std::string(forced) != "0") return true;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return !((x && *x) || (wl && *wl));
}

bool Attach() {
  const DWORD self = CurrentThreadId();
  {
    std::lock_guard<std::mutex> g(g_loadMu);
    // Later calls succeed only on the attached thread; after Detach the stored id is 0, so they
    // fail there too.
    if (g_tried) return g_thread.load() == self && g_backend;
    g_tried = true;
    if (IsHeadless()) return false;
    // Beside this library (the program folder), else wherever dlopen finds it.
    HMODULE lib =
        win32::LoadSiblingModule(reinterpret_cast<const void*>(&IsHeadless), "zavo_display.so");
    if (!lib) return false;
    auto create = reinterpret_cast<CreateFn>(GetProcAddress(lib, "ZavoDisplayCreate"));
    Backend* backend = create ? create() : nullptr;
    if (!backend) return false;  // no usable display: stay headless
    g_backend = backend;
    // Stored after the backend, so a thread that finds its own id here also finds the backend set.
    g_thread.store(self);
  }
  auto q = user::CurrentQueue();
  auto lk = user::Lock();
  // Done after g_loadMu is released, so the two locks are not nested.
  q->external = g_backend;
  return true;
}

DWORD DisplayThread() { return g_thread.load(); }

Backend* ThreadBackend() {
  if (g_thread.load() != CurrentThreadId()) return nullptr;
  std::lock_guard<std::mutex> g(g_loadMu);
  return g_backend;
}

void Detach() {
  const DWORD tid = g_thread.load();
  if (!tid) return;
  auto lk = user::Lock();
  if (auto q = user::QueueOf_L(tid)) {
    // Wakes the thread if it is waiting on its queue, so that it notices the backend is gone.
    q->external = nullptr;
    q->cv.notify_all();
  }
  g_thread.store(0);
}

// Copies the data out under the lock, so the caller can use the result without holding it.
// Message-only windows and those being destroyed are left out.
std::vector<TopWindow> SnapshotTopLevel() {
  std::vector<TopWindow> out;
  const DWORD tid = g_thread.load();
  auto lk = user::Lock();
  for (HWND h : user::S().topLevel) {
    auto w = user::FindWindow_L(h);
    if (!w || w->tid != tid || w->messageOnly || w->destroying) continue;
    TopWindow t;
    t.hwnd = h;
    t.owner = w->owner;
    t.rect = w->rect;
    t.style = w->style;
    t.exStyle = w->exStyle;
    t.visible = (w->style & WS_VISIBLE) != 0;
    t.enabled = (w->style & WS_DISABLED) == 0;
    t.minimized = (w->style & WS_MINIMIZE) != 0;
    t.maximized = (w->style & WS_MAXIMIZE) != 0;
    t.paintSerial = w->paintSerial;
    t.title = w->text;
    out.push_back(t);
  }
  return out;
}

namespace {
// FNV-1a over 64-bit words.
void Mix(uint64_t* h, uint64_t v) {
  *h ^= v;
  *h *= 0x100000001b3ull;
}
}  // namespace

// Folds what the snapshot shows, plus regions and owner styles, into one number, so a caller can
// detect a change by comparing two values. Window order counts too, since each step depends on the
// one before.
uint64_t TopLevelFingerprint() {
  uint64_t h = 0xcbf29ce484222325ull;
  const DWORD tid = g_thread.load();
  auto lk = user::Lock();
  for (HWND top : user::S().topLevel) {
    auto w = user::FindWindow_L(top);
    if (!w || w->tid != tid || w->messageOnly || w->destroying) continue;
    Mix(&h, reinterpret_cast<uintptr_t>(top));
    Mix(&h, reinterpret_cast<uintptr_t>(w->owner));
    Mix(&h, static_cast<uint32_t>(w->rect.left));
    Mix(&h, static_cast<uint32_t>(w->rect.top));
    Mix(&h, static_cast<uint32_t>(w->rect.right));
    Mix(&h, static_cast<uint32_t>(w->rect.bottom));
    Mix(&h, (static_cast<uint64_t>(w->style) << 32) | w->exStyle);
    Mix(&h, w->paintSerial);
    if (const auto* r = reinterpret_cast<const user::RegionObject*>(w->region)) {
      Mix(&h, (static_cast<uint64_t>(static_cast<uint32_t>(r->rect.left)) << 32) |
                  static_cast<uint32_t>(r->rect.top));
      Mix(&h, (static_cast<uint64_t>(static_cast<uint32_t>(r->rect.right)) << 32) |
                  static_cast<uint32_t>(r->rect.bottom));
      Mix(&h, (static_cast<uint64_t>(static_cast<uint32_t>(r->corner.cx)) << 32) |
                  static_cast<uint32_t>(r->corner.cy));
    } else {
      Mix(&h, 0);
    }
    // The length goes in first, so the end of one title cannot be confused with the values that
    // follow.
    Mix(&h, w->text.size());
    for (wchar_t c : w->text) Mix(&h, static_cast<uint64_t>(c));
    // A disabled owner makes the window modal.
    if (w->owner) {
      auto owner = user::FindWindow_L(w->owner);
      Mix(&h, owner ? owner->style : 0);
    }
  }
  return h;
}

bool ThreadQueueReady(uint32_t within_ms) {
  auto q = user::CurrentQueue();
  auto lk = user::Lock();
  if (!q->posted.empty() || !q->sent.empty() || q->quit || q->wake) return true;
  const auto& due = q->timers.ByDue();
  // The first timer is the earliest, so it alone decides. At time 1000 with within_ms 16, a timer
  // due at 1015 counts and one due at 1016 does not.
  return !due.empty() && std::get<0>(*due.begin()) < user::NowMs() + within_ms;
}

// Reads and clears the damage under one lock, so damage added meanwhile is kept for the next call.
// An unknown window gives an empty list.
std::vector<RECT> TakeDamage(HWND top) {
  auto lk = user::Lock();
  auto w = user::FindWindow_L(top);
  if (!w) return {};
  std::vector<RECT> out;
  if (!w->damage) return out;
  const int n = cairo_region_num_rectangles(w->damage.get());
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(w->damage.get(), i, &r);
    // Converts from position and size to edges: x 10, y 20, width 30, height 40 becomes 10, 20,
    // 40, 60.
    out.push_back(RECT{r.x, r.y, r.x + r.width, r.y + r.height});
  }
  w->damage.reset();
  return out;
}

void SetScreenSize(int width, int height, int workAreaBottomInset) {
  auto lk = user::Lock();
  // Clamped so that the screen is at least one pixel each way and the inset is not negative.
  user::S().screenWidth = std::max(width, 1);
  user::S().screenHeight = std::max(height, 1);
  user::S().taskbarHeight = std::max(workAreaBottomInset, 0);
}

}  // namespace display
}  // namespace win32
