// Pictures of sample windows compared with reviewed snapshots. Fixed text
// metrics keep them independent of fonts; a small tolerance absorbs
// anti-aliasing differences. ZAVO_UPDATE_SNAPSHOTS=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "UIlib.h"
#include "ui/UITestDriver.h"
#include "ui_test_util.h"

using namespace DuiLib;

namespace {

// A window that shows whichever skin file the test names. The skin folder is empty because the
// test writes the skins straight into the resource folder, not into a subfolder.
class CSnapshotWindow : public WindowImplBase {
 public:
  explicit CSnapshotWindow(const wchar_t* skin) : m_skin(skin) {}
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override { return m_skin; }
  const wchar_t* GetWindowClassName() const override { return L"UiSnapshotWindow"; }

 private:
  // Only the pointer is kept, so the string must outlive the window; the test parameters are
  // literals and do.
  const wchar_t* m_skin;
};

// Share of pixels whose channels differ by more than 24.
double DiffShare(cairo_surface_t* a, cairo_surface_t* b) {
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  // Pictures of different sizes count as wholly different, which also keeps the loop below from
  // reading outside b.
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return 1.0;
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t p = uitest::PixelAt(a, x, y), q = uitest::PixelAt(b, x, y);
      for (int shift = 0; shift < 32; shift += 8) {
        int d = static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF);
        if (d > 24 || d < -24) {
          ++bad;
          // One channel out of range is enough; leaving the loop counts the pixel once, not once
          // per channel.
          break;
        }
      }
    }
  // In a 100 x 100 picture 49 bad pixels give 0.0049, which passes the test's limit of 0.005, and
  // 50 give 0.005, which does not.
  return double(bad) / (w * h);
}

}  // namespace

class SnapshotTest : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(SnapshotTest, MatchesTheReviewedPicture) {
  uitest::CTempHome home;
  uitest::WriteFile(home.Path() + "/pic.png", uitest::MakePng(10, 10, 0xFF00AA00));
  for (const char* skin : {"layout.xml", "controls.xml", "markup.xml"})
    uitest::WriteFile(home.Path() + "/" + skin, uitest::ReadFile(uitest::SkinDir() + "/" + skin));
  CPaintManagerUI::SetResourceZip(static_cast<const wchar_t*>(nullptr));
  CPaintManagerUI::SetResourcePath(home.WPath().c_str());
  CUiTestDriver driver;
  CSnapshotWindow wnd(GetParam());
  HWND h = wnd.Create(nullptr, L"Snapshot", WS_POPUP | WS_VISIBLE, 0);
  ASSERT_NE(h, nullptr);
  driver.Pump();
  std::string name = WideToUtf8(GetParam());
  // Drops the extension, so layout.xml is compared with snapshots/layout.png.
  name = name.substr(0, name.find('.'));
  std::string reference = uitest::FixtureDir() + "/snapshots/" + name + ".png";
  std::string actual = home.Path() + "/" + name + ".png";
  ASSERT_TRUE(driver.SavePng(h, Utf8ToWide(actual).c_str()));
  // The picture is already saved, so the window can go before the update branch returns early.
  DestroyWindow(h);
  const char* update = getenv("ZAVO_UPDATE_SNAPSHOTS");
  if (update && *update == '1') {
    ASSERT_TRUE(uitest::WriteFile(reference, uitest::ReadFile(actual)));
    return;
  }
  // On failure cairo returns a surface in an error state, not null, so a missing file shows up
  // only in the status checked below.
  cairo_surface_t* want = cairo_image_surface_create_from_png(reference.c_str());
  cairo_surface_t* got = cairo_image_surface_create_from_png(actual.c_str());
  ASSERT_EQ(cairo_surface_status(want), CAIRO_STATUS_SUCCESS) << "missing snapshot " << reference;
  ASSERT_EQ(cairo_surface_status(got), CAIRO_STATUS_SUCCESS);
  EXPECT_LT(DiffShare(want, got), 0.005) << "compare " << actual << " with " << reference;
  cairo_surface_destroy(want);
  cairo_surface_destroy(got);
}

INSTANTIATE_TEST_SUITE_P(SampleWindows, SnapshotTest,
                         ::testing::Values(L"layout.xml", L"controls.xml", L"markup.xml"));
