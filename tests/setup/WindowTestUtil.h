// Helpers for the setup programs' window tests: pumping until a condition
// holds (bounded), draining the quit message a closed window posts, and the
// embedded skin archive.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "UIlib.h"
#include "basetool/Misc.h"
#include "ui/UITestDriver.h"

namespace setup_test {

template <class Cond>
bool PumpUntil(DuiLib::CUiTestDriver& driver, Cond cond, int timeoutMs = 20000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    driver.Pump();
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A closed window posts the quit message; the next window needs it gone.
inline void DrainQuit() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

// Where snapshots go: ZAVO_SETUP_SNAPSHOTS when set, else nowhere.
inline std::string SnapshotDir() {
  const char* d = getenv("ZAVO_SETUP_SNAPSHOTS");
  return d && *d ? d : "";
}

}  // namespace setup_test
