// Helpers for the setup programs' window tests: pumping until a condition
// holds (bounded), draining the quit message a closed window posts, and the
// embedded skin archive.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

#include "Pump.h"
#include "UIlib.h"
#include "basetool/Misc.h"
#include "ui/UITestDriver.h"

namespace setup_test {

template <class Cond>
bool PumpUntil(DuiLib::CUiTestDriver& driver, Cond cond, int timeoutMs = 20000) {
  return zavo_test::PumpUntil(driver, cond, timeoutMs);
}

// A closed window posts the quit message; the next window needs it gone.
using zavo_test::DrainQuit;

// Where snapshots go: ZAVO_SETUP_SNAPSHOTS when set, else nowhere.
inline std::string SnapshotDir() {
  const char* d = getenv("ZAVO_SETUP_SNAPSHOTS");
  return d && *d ? d : "";
}

}  // namespace setup_test
