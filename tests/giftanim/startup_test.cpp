// Loading the library and the Flash-player check of room entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <GiftAnimation.h>
#include <wingdi.h>

#include "giftanim_test_util.h"

namespace {

// The test machine's system folder lives under the temporary folder, so marker files can be made
// and removed without touching a real installation.
std::string SystemFolder() { return gifttest::TempDir() + "/machine/Windows/System32"; }

struct TMarkerCase {
  const char* where;  // relative to the machine folder, or null for none
  bool installed;
};

class FlashPlayerCheck : public ::testing::TestWithParam<TMarkerCase> {
 protected:
  // Removes every file the cases can create, so a marker from one case cannot answer for the next.
  // unlink simply fails for those that were not written, and that result is ignored.
  void TearDown() override {
    for (const char* f :
         {"/machine/Windows/System32/FlashPlayerApp.exe", "/machine/Windows/FlashPlayerApp.exe",
          "/machine/Windows/System32/flashplayerapp.exe.bak"})
      unlink((gifttest::TempDir() + f).c_str());
  }
};

TEST_P(FlashPlayerCheck, AnswersFromTheMarkerInTheSystemFolder) {
  const TMarkerCase& c = GetParam();
  if (c.where) {
    ASSERT_TRUE(gifttest::WriteFile(gifttest::TempDir() + "/machine/" + c.where, ""));
  }
  EXPECT_EQ(_gift2014::Utils::AdobeFlashPlayerIsInstalled(), c.installed)
      << (c.where ? c.where : "no marker");
}

INSTANTIATE_TEST_SUITE_P(
    Markers, FlashPlayerCheck,
    ::testing::Values(TMarkerCase{nullptr, false},
                      TMarkerCase{"Windows/System32/FlashPlayerApp.exe", true},
                      // Beside the system folder, or under another name: not installed.
                      TMarkerCase{"Windows/FlashPlayerApp.exe", false},
                      TMarkerCase{"Windows/System32/flashplayerapp.exe.bak", false}));

TEST(FlashPlayerCheckFollowsTheMachineFolder, MarkerRemovedMeansMissing) {
  const std::string marker = SystemFolder() + "/FlashPlayerApp.exe";
  ASSERT_TRUE(gifttest::WriteFile(marker, ""));
  EXPECT_TRUE(_gift2014::Utils::AdobeFlashPlayerIsInstalled());
  // Asks again in the same process after the file is gone: the answer has to come from the disk
  // each time and not from a remembered result.
  ASSERT_EQ(unlink(marker.c_str()), 0);
  EXPECT_FALSE(_gift2014::Utils::AdobeFlashPlayerIsInstalled());
}

// The test program loaded the library on this (the main) thread.
TEST(LibraryLoad, InitialisesOleForTheLoadingThreadOnly) {
  // S_FALSE means OLE was already initialised on this thread. The call still counts, so it needs
  // its own OleUninitialize to leave the library's initialisation in place.
  EXPECT_EQ(OleInitialize(nullptr), S_FALSE)
      << "the library's load should have initialised OLE here";
  OleUninitialize();
  // Starts as a failure so that S_OK can only come from the new thread. OLE is initialised per
  // thread, hence the fresh result there.
  HRESULT other = E_FAIL;
  std::thread([&] {
    other = OleInitialize(nullptr);
    OleUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK);
}

TEST(LibraryLoad, LeavesDeviceCapabilitiesAlone) {
  // A null device context and a memory one must give the same 32 bits per pixel and 96 dpi.
  EXPECT_EQ(GetDeviceCaps(nullptr, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSX), 96);
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  DeleteDC(dc);
}

}  // namespace
