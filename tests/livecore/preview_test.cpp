// The camera preview: frames drawn into the preview window with the overlay
// text, under a lock against a new set-up, and every surface released.
#include <gtest/gtest.h>

#include <UIlib.h>
#include <windows.h>
#include <wingdi.h>

#include <cstring>
#include <vector>

#include "TestWindowClass.h"
#include "LiveTestUtil.h"
#include "VideoLive.h"

using namespace livetest;

namespace {

const int W = 426, H = 240;  // 1278 bytes a row, padded to 1280

HWND MakeWindow(int w, int h) {
  EXPECT_TRUE(zavo_test::RegisterTestClass(L"ZavoPreviewTestWnd"));
  return CreateWindowExW(0, L"ZavoPreviewTestWnd", L"preview", WS_POPUP, 0, 0, w, h, nullptr,
                         nullptr, nullptr, nullptr);
}

// Never white: blue 100, green and red from the position (and a seed).
uint32_t Color(int x, int y, int seed) {
  return 0xFF000000u | (((x + seed) % 200) << 16) | (((y * 3 + seed) % 200) << 8) | 100;
}

std::vector<unsigned char> Frame(int seed) {
  const int stride = (W * 3 + 3) & ~3;
  // Padding bytes hold a value that would show if rows were read unpadded.
  std::vector<unsigned char> bits(static_cast<size_t>(stride) * H, 0xEE);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t c = Color(x, y, seed);
      unsigned char* p = &bits[static_cast<size_t>(y) * stride + x * 3];
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
    }
  return bits;
}

struct Image {
  explicit Image(HWND wnd) : s(gdi::CopyWindowImage(wnd)) {}
  ~Image() {
    if (s) cairo_surface_destroy(s);
  }
  uint32_t At(int x, int y) const { return gdi::PixelAt(s, x, y); }
  cairo_surface_t* s;
};

// Pixels of the frame outside the text corner, exactly.
int FrameMismatches(const Image& img, int seed) {
  int bad = 0;
  for (int y = 0; y < H; y += 7)
    for (int x = 0; x < W; x += 5) {
      if (x >= 395 && y < 30) continue;
      if (img.At(x, y) != Color(x, y, seed)) ++bad;
    }
  for (int y = 0; y < H; ++y)
    if (y >= 30 && img.At(W - 1, y) != Color(W - 1, y, seed)) ++bad;
  return bad;
}

int WhiteInTextCorner(const Image& img) {
  int white = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 395; x < W; ++x)
      if (img.At(x, y) == 0xFFFFFFFFu) ++white;
  return white;
}

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    DuiLib::SetTextEngine(&metrics);
    wnd = MakeWindow(W, H);
    ASSERT_NE(nullptr, wnd);
    baseline = gdi::LiveObjectCount();
    core.Attach(&rec, wnd);
  }
  void TearDown() override {
    core.Detach();
    DestroyWindow(wnd);
    DuiLib::SetTextEngine(nullptr);
  }
  DuiLib::CFixedTextEngine metrics;
  HWND wnd = nullptr;
  size_t baseline = 0;
  Recorder rec{true};
  CVideoLive core;
};

TEST_F(Preview, PaddedFrameIsCopiedExactlyWithWhiteTextAt400And2) {
  ASSERT_TRUE(core.SetCamera(L"cam", 0, W, H, 15, 300));
  ASSERT_TRUE(core.SetPreviewText(L"00:00:01"));
  std::vector<unsigned char> frame = Frame(0);
  CVideoLive::DrawPreview(frame.data(), &core);
  Image img(wnd);
  ASSERT_NE(nullptr, img.s);
  EXPECT_EQ(0, FrameMismatches(img, 0));
  EXPECT_GT(WhiteInTextCorner(img), 0);
  // The text starts at x 400, y 2.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < 400; ++x) ASSERT_NE(0xFFFFFFFFu, img.At(x, y)) << x << "," << y;
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < 2; ++y) ASSERT_NE(0xFFFFFFFFu, img.At(x, y)) << x << "," << y;
}

TEST_F(Preview, EmptyTextDrawsTheFrameAlone) {
  ASSERT_TRUE(core.SetCamera(L"cam", 0, W, H, 15, 300));
  core.SetPreviewText(L"");
  std::vector<unsigned char> frame = Frame(3);
  CVideoLive::DrawPreview(frame.data(), &core);
  Image img(wnd);
  EXPECT_EQ(0, FrameMismatches(img, 3));
  EXPECT_EQ(0, WhiteInTextCorner(img));
}

TEST_F(Preview, StoppingKeepsTheLastFrameAndNoCoreDrawsNothing) {
  ASSERT_TRUE(core.SetCamera(L"cam", 0, W, H, 15, 300));
  std::vector<unsigned char> first = Frame(1), second = Frame(2);
  CVideoLive::DrawPreview(first.data(), &core);
  CVideoLive::DrawPreview(second.data(), nullptr);
  EXPECT_EQ(0, FrameMismatches(Image(wnd), 1));
  EXPECT_FALSE(core.StopLive(false));  // nothing live, yet drawing stops
  CVideoLive::DrawPreview(second.data(), &core);
  EXPECT_EQ(0, FrameMismatches(Image(wnd), 1));
  // A new start resets the state and draws again.
  ASSERT_TRUE(core.GetOfflinePlayAddr(L""));  // resets; reports 1 without a request
  CVideoLive::DrawPreview(second.data(), &core);
  EXPECT_EQ(0, FrameMismatches(Image(wnd), 2));
}

TEST_F(Preview, RepeatedSetUpKeepsTheGdiCountAndDetachReleasesAll) {
  ASSERT_TRUE(core.SetCamera(L"cam", 0, W, H, 15, 300));
  const size_t once = gdi::LiveObjectCount();
  EXPECT_EQ(baseline + 3, once);  // window DC, memory DC, bitmap
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(core.SetCamera(L"cam", 0, W, H, 15, 300));
  EXPECT_EQ(once, gdi::LiveObjectCount());
  std::vector<unsigned char> frame = Frame(0);
  CVideoLive::DrawPreview(frame.data(), &core);
  core.Detach();
  EXPECT_EQ(baseline, gdi::LiveObjectCount());
  CVideoLive::DrawPreview(frame.data(), &core);  // nothing left to draw into
}

}  // namespace
