/*
 * Checks that a ManualClock installed with SetClock drives the tick functions, and that a listener
 * hears of installing it, advancing it and restoring the default.
 */
#include <gtest/gtest.h>

#include <windows.h>

TEST(Clock, ManualClockReplacesTicksAndNotifiesListeners) {
  win32::ManualClock manual(5000);
  int calls = 0;
  int id = win32::AddClockListener([](void* c) { ++*static_cast<int*>(c); }, &calls);
  win32::SetClock(&manual);
  EXPECT_EQ(GetTickCount64(), 5000u);
  manual.Advance(30000);
  EXPECT_EQ(GetTickCount(), 35000u);
  win32::SetClock(nullptr);
  win32::RemoveClockListener(id);
  EXPECT_EQ(calls, 3);  // install, advance, restore
  EXPECT_NE(GetTickCount64(), 35000u);
}
