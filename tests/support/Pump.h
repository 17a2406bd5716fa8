// Bounded waits on a window thread: the thread's messages are delivered
// while the test waits, as the product's message loop would.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Wait.h"

namespace zavo_test {

// Delivers the messages waiting for this thread, at most `max` so that a
// window posting to itself cannot hold the caller (a quit message is left in
// the queue for whoever runs the loop); true when there was any.
inline bool PumpMessages(int max = 1000) {
  MSG msg;
  bool any = false;
  for (int i = 0; i < max && PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); ++i) {
    if (msg.message == WM_QUIT) break;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    any = true;
  }
  return any;
}

// Pumps this thread's messages until `done` holds; false after `timeout_ms`.
inline bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  return WaitUntil(done, timeout_ms, [] { PumpMessages(); });
}

// Delivers this thread's messages until its queue stays empty and `busy`
// (work the caller knows to be under way elsewhere: the kit's queued
// notifications, requests in flight) reports none; false after
// `timeout_ms`. A settle that does not rely on some milliseconds being
// enough.
inline bool PumpUntilIdle(int timeout_ms, const std::function<bool()>& busy = nullptr) {
  return WaitUntilIdle(
      [&busy] {
        const bool delivered = PumpMessages();
        return (busy && busy()) || delivered;
      },
      timeout_ms);
}

// Removes quit messages a closed window left for a loop that is not running.
inline void DrainQuit() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
}

}  // namespace zavo_test
