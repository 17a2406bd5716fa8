// Bounded waits for tests: poll a condition until it holds or a time-out
// passes, doing something useful between polls (pumping window messages,
// the message queue, a test driver) instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zavo_test {

// How long a wait rests between looks.
constexpr std::chrono::milliseconds kPollInterval{5};

// True as soon as `done` holds, false when it still does not after
// `timeout_ms`. `between` (pumping, say) runs before each look, and the wait
// rests a poll interval after each look that failed. The condition is checked
// once more at the time-out, so a wait never fails on a condition that holds.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms,
                      const std::function<void()>& between = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (between) between();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(kPollInterval);
  }
}

// As WaitUntil, for work whose length follows the machine's load (a
// backlog of thousands of messages): the bound is on a stall. The wait goes
// on while `progress` (a count of work done) grows from one `stall_ms` to
// the next, and ends false once it did not, or after `cap_ms` in all.
inline bool WaitWhileProgressing(const std::function<bool()>& done,
                                 const std::function<long long()>& progress, int stall_ms,
                                 int cap_ms, const std::function<void()>& between = nullptr) {
  const auto cap = std::chrono::steady_clock::now() + std::chrono::milliseconds(cap_ms);
  long long last = progress();
  for (;;) {
    if (WaitUntil(done, stall_ms, between)) return true;
    const long long now = progress();
    if (now == last || std::chrono::steady_clock::now() >= cap) return done();
    last = now;
  }
}

template <class Rep, class Period>
bool WaitUntil(const std::function<bool()>& done, std::chrono::duration<Rep, Period> timeout,
               const std::function<void()>& between = nullptr) {
  return WaitUntil(
      done,
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()),
      between);
}

// How many looks in a row must find nothing to do before a wait calls the
// work settled: one look can fall between a message being handled and the
// one it causes being queued by another thread.
constexpr int kQuietLooks = 3;

// Runs `step` until it finds nothing to do kQuietLooks looks in a row; `step`
// does the work at hand (delivers messages, say) and returns true when it
// found any or knows of work still under way (a request in flight). False
// when there is still work after `timeout_ms`. For a check that something
// does not happen: once everything the test caused has been handled, it
// would have happened.
inline bool WaitUntilIdle(const std::function<bool()>& step, int timeout_ms) {
  int quiet = 0;
  return WaitUntil(
      [&] {
        quiet = step() ? 0 : quiet + 1;
        return quiet >= kQuietLooks;
      },
      timeout_ms);
}

// Runs `pump.Pump()` (a UI test driver, say) between looks.
template <class Pumper>
bool PumpUntil(Pumper& pump, const std::function<bool()>& done, int timeout_ms) {
  return WaitUntil(done, timeout_ms, [&pump] { pump.Pump(); });
}

}  // namespace zavo_test
