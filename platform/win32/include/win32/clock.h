// The process's one millisecond clock. Ticks, timers and time-outs checked
// by the message loop and the state machines read it, so a test can replace
// it with a manual clock and run a 30-second heartbeat in microseconds.
#pragma once

#include "win32/types.h"

namespace win32 {

class IClock {
 public:
  virtual ~IClock() = default;
  // Monotonic milliseconds since an arbitrary origin.
  virtual uint64_t NowMs() = 0;
};

// Replaces the process clock; nullptr restores the real one. The clock must
// outlive its installation.
void SetClock(IClock* clock);
IClock* GetClock();

// A clock that moves only when told. Advancing wakes every thread that waits
// on the process clock (message loops with due timers, for example).
class ManualClock : public IClock {
 public:
  explicit ManualClock(uint64_t start_ms = 1000000) : now_ms_(start_ms) {}
  uint64_t NowMs() override;
  void Advance(uint64_t delta_ms);
  void Set(uint64_t now_ms);

 private:
  uint64_t now_ms_;
};

// Registers a callback run after every change of the manual clock, so that
// waiters recompute their deadlines. Returns an id for RemoveClockListener.
typedef void (*ClockListener)(void* context);
int AddClockListener(ClockListener listener, void* context);
void RemoveClockListener(int id);

}  // namespace win32

DWORD GetTickCount();
ULONGLONG GetTickCount64();
