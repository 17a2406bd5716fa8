// Helpers for the setup programs' window tests: pumping until a condition
// holds (bounded), draining the quit message a closed window posts, and the
// embedded skin archive.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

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

// What the window suites of both programs share: their world (the
// installation the program works on) started once for the suite, the skin
// built into the test, addresses the program opens in the browser recorded in
// Opened instead, and the kit's test driver. A test's SetUp prepares the world
// and then calls this one.
template <class World>
class WindowSuite : public ::testing::Test {
 protected:
  static void StartWorld(const char* prefix) {
    world = new World();
    ASSERT_TRUE(world->Start(prefix));
    ASSERT_TRUE(basetool::UseEmbeddedSkin());
    win32::SetBrowserOpener(RecordOpen, nullptr);
  }
  static void TearDownTestSuite() {
    win32::SetBrowserOpener(nullptr, nullptr);
    delete world;
    world = nullptr;
  }
  void SetUp() override {
    Opened.clear();
    DrainQuit();
  }
  void TearDown() override { DrainQuit(); }
  // Saves the window as `name` in the snapshot folder, when there is one.
  void Snapshot(HWND h, const char* name) {
    const std::string dir = SnapshotDir();
    if (!dir.empty()) {
      EXPECT_TRUE(driver.SavePng(h, basetool::Utf8ToUnicode(dir + "/" + name).c_str()));
    }
  }

  static inline World* world = nullptr;
  static inline std::wstring Opened;
  DuiLib::CUiTestDriver driver{true, SnapshotDir().empty()};

 private:
  static bool RecordOpen(const std::wstring& address, void*) {
    Opened = address;
    return true;
  }
};

}  // namespace setup_test
