/*
 * Serves tick counts from a replaceable clock; while no clock is set, GetClock falls back to the
 * process's steady clock. SetClock and the manual clock's setters change the time source first and
 * call the listeners afterwards, so a listener already reads the new time.
 */
#include "win32/clock.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace win32 {
namespace {

class SteadyClock : public IClock {
 public:
  uint64_t NowMs() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
};

SteadyClock g_steady;
std::atomic<IClock*> g_clock{nullptr};

struct Listeners {
  std::mutex lock;
  std::map<int, std::pair<ClockListener, void*>> entries;
  int next_id = 1;
};

Listeners& listeners() {
  static Listeners l;
  return l;
}

// Calls a copy taken under the lock, so a listener may add or remove listeners without deadlock.
// One removed during the round can still be called.
void NotifyListeners() {
  std::map<int, std::pair<ClockListener, void*>> copy;
  {
    std::lock_guard<std::mutex> g(listeners().lock);
    copy = listeners().entries;
  }
  for (auto& e : copy) e.second.first(e.second.second);
}

std::mutex g_manual_lock;

}  // namespace

void SetClock(IClock* clock) {
  g_clock.store(clock);
  NotifyListeners();
}

IClock* GetClock() {
  IClock* c = g_clock.load();
  return c ? c : &g_steady;
}

uint64_t ManualClock::NowMs() {
  std::lock_guard<std::mutex> g(g_manual_lock);
  return now_ms_;
}

void ManualClock::Advance(uint64_t delta_ms) {
  {
    std::lock_guard<std::mutex> g(g_manual_lock);
    now_ms_ += delta_ms;
  }
  NotifyListeners();
}

void ManualClock::Set(uint64_t now_ms) {
  {
    std::lock_guard<std::mutex> g(g_manual_lock);
    now_ms_ = now_ms;
  }
  NotifyListeners();
}

int AddClockListener(ClockListener listener, void* context) {
  std::lock_guard<std::mutex> g(listeners().lock);
  int id = listeners().next_id++;
  listeners().entries[id] = {listener, context};
  return id;
}

void RemoveClockListener(int id) {
  std::lock_guard<std::mutex> g(listeners().lock);
  listeners().entries.erase(id);
}

}  // namespace win32

// Keeps the low 32 bits, so the count wraps to 0 after 4294967296 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(win32::GetClock()->NowMs()); }
ULONGLONG GetTickCount64() { return win32::GetClock()->NowMs(); }
