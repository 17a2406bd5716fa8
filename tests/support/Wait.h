// Bounded waits for tests: poll a condition until it holds or a time-out
// passes, doing something useful between polls (pumping window messages,
// the message queue, a test driver) instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zavo_test {

// How often a wait looks again when there is nothing to run between polls.
constexpr std::chrono::milliseconds kPollInterval{5};

// True as soon as `done` holds, false when it still does not after
// `timeout_ms`. `between` runs before each poll; without it the wait sleeps
// one poll interval between looks. The condition is checked once more after
// the time-out, so a wait never fails on a condition that holds.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms,
                      const std::function<void()>& between = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (between) between();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    if (!between) std::this_thread::sleep_for(kPollInterval);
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

}  // namespace zavo_test
