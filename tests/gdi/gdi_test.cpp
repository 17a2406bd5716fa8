// GDI and GDI+ on Cairo: what the camera preview, the special-present window
// and the Flash gift window rely on.
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <UIlib.h>
#include <gdiplus.h>
#include <windows.h>
#include <wingdi.h>
#include "TestWindowClass.h"
#include "Pump.h"
#include "TempFiles.h"
#include "TopDownDib.h"

#include <ui/UITestDriver.h>

namespace {

// Windows of this process are published in a folder of its own, and user
// folders point into a temporary tree.
class CIsolation : public ::testing::Environment {
 public:
  // The check for an empty path comes before any variable is set, since an empty folder name would
  // turn "/windows" into a path at the root of the file system.
  void SetUp() override {
    m_dir = zavo_test::MakeTempDir("zavo-gdi-test");
    ASSERT_FALSE(m_dir.empty());
    setenv("HOME", m_dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
    setenv("XDG_CACHE_HOME", m_dir.c_str(), 1);
    win32::SetWindowRegistryFolder(m_dir + "/windows");
  }
  void TearDown() override {
    // The registry folder is given up before its tree is removed, so nothing is left pointing into
    // a deleted folder.
    win32::SetWindowRegistryFolder("");
    zavo_test::RemoveTree(m_dir);
  }
  // Empty until SetUp has run, so it is for test bodies and not for static initialisers.
  static std::string Dir() { return m_dir; }

 private:
  // Static because the tests have no pointer to the environment object; googletest owns that
  // object and deletes it.
  static std::string m_dir;
};
std::string CIsolation::m_dir;
::testing::Environment* const g_isolation = ::testing::AddGlobalTestEnvironment(new CIsolation);

// Makes a popup without WS_VISIBLE, so it stays hidden unless a test shows it. Registration is
// asked for on each call. Since the function returns a value it can only use EXPECT, and callers
// must check for a null handle themselves.
HWND MakeWindow(DWORD exStyle, int x, int y, int w, int h) {
  EXPECT_TRUE(zavo_test::RegisterTestClass(L"ZavoGdiTestWnd"));
  return CreateWindowExW(exStyle, L"ZavoGdiTestWnd", L"gdi test", WS_POPUP, x, y, w, h, nullptr,
                         nullptr, nullptr, nullptr);
}

// A camera-like frame: 24-bit BGR rows padded to 4 bytes.
struct TFrame {
  int w, h;
  // Row order of bits: true when the first row in memory is the top of the picture. It must agree
  // with the sign of biHeight in info.
  bool topDown;
  std::vector<unsigned char> bits;
  // Describes bits to StretchDIBits; a test may alter it to make a header that does not fit the
  // pixels.
  BITMAPINFO info{};
};

// Gives each position its own colour, so a flipped, shifted or swapped picture is noticed. Red is
// x * 6, green y * 12, blue a constant 100: (29, 9) gives 174, 108, 100, or 0xFFAE6C64. A channel
// must stay within a byte, which holds for x up to 42 and y up to 21.
uint32_t FrameColor(int x, int y) { return 0xFF000000u | ((x * 6) << 16) | ((y * 12) << 8) | 100; }

// Builds the pixels and a matching header. Each pixel is written as three bytes, so bpp has to be
// 24 or 32; with 32 the fourth byte stays zero, which means that the frame carries no usable
// alpha.
TFrame MakeFrame(int w, int h, bool topDown, int bpp) {
  TFrame f{w, h, topDown, {}, {}};
  // Rounds a row up to a multiple of four bytes, as DIB rows require: 2 pixels at 24 bits are 6
  // bytes and take 8, 30 pixels are 90 bytes and take 92.
  const int stride = ((w * bpp / 8) + 3) & ~3;
  f.bits.assign(static_cast<size_t>(stride) * h, 0);
  for (int y = 0; y < h; ++y) {
    // Picture row y goes to the mirrored memory row when the frame is bottom-up: with h = 20, row
    // 0 is stored as row 19.
    const int row = topDown ? y : h - 1 - y;
    for (int x = 0; x < w; ++x) {
      uint32_t c = FrameColor(x, y);
      unsigned char* p = &f.bits[static_cast<size_t>(row) * stride + x * (bpp / 8)];
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
    }
  }
  f.info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  f.info.bmiHeader.biWidth = w;
  // A negative height is how a DIB header says that its rows run from the top down.
  f.info.bmiHeader.biHeight = topDown ? -h : h;
  f.info.bmiHeader.biPlanes = 1;
  f.info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
  f.info.bmiHeader.biCompression = BI_RGB;
  return f;
}

// Compares the four bytes, alpha included, one by one, so that a rounding step in one channel
// cannot carry into the next. With a tolerance of 2, 0x80FFFFFF matches 0x7FFFFFFF.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// Replaces the text engine with one of fixed metrics, so glyph boxes can be worked out by hand and
// do not depend on installed fonts. The engine is a member handed over by pointer, so TearDown
// must withdraw it before the fixture is destroyed.
class GdiTest : public ::testing::Test {
 protected:
  void SetUp() override { DuiLib::SetTextEngine(&m_metrics); }
  void TearDown() override { DuiLib::SetTextEngine(nullptr); }
  DuiLib::CFixedTextEngine m_metrics;
};

// One pairing of source and target layout. The row orders of the two are independent of each
// other, so a flip done twice or not at all shows up as a mirrored picture.
struct TPreviewCase {
  const char* name;
  bool srcTopDown;
  int srcBpp;
  bool dstTopDown;
};

// The preview's drawing: a frame with StretchDIBits, white text over it,
// saved as PNG and read back; the text boxes of the fixed metrics are white,
// the rest is the frame.
TEST_F(GdiTest, PreviewFrameAndTextSurviveAPngRoundTrip) {
  const TPreviewCase cases[] = {
      {"bottom-up 24 into top-down", false, 24, true},
      {"top-down 24 into bottom-up", true, 24, false},
      {"top-down 32 into top-down", true, 32, true},
      {"bottom-up 32 into bottom-up", false, 32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int W = 40, H = 20;
    TFrame frame = MakeFrame(W, H, c.srcTopDown, c.srcBpp);
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = W;
    bi.bmiHeader.biHeight = c.dstTopDown ? -H : H;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The DIB owns the memory that bits points to, so px below may be read only until the bitmap
    // is deleted.
    HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    ASSERT_NE(bits, nullptr);
    // The bitmap that was selected before is kept, because dib can be deleted only once something
    // else is selected in its place.
    HGDIOBJ old = SelectObject(dc, dib);
    ASSERT_NE(old, nullptr);

    // Success is reported as the number of source lines, here all H of them, and not as a plain
    // true.
    ASSERT_EQ(StretchDIBits(dc, 0, 0, W, H, 0, 0, W, H, frame.bits.data(), &frame.info,
                            DIB_RGB_COLORS, SRCCOPY),
              H);
    SetTextColor(dc, RGB(255, 255, 255));
    // Without this the text would fill its background, and the frame could not be expected between
    // the glyph boxes.
    SetBkMode(dc, TRANSPARENT);
    HFONT font =
        CreateFontW(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Sans");
    HGDIOBJ oldFont = SelectObject(dc, font);
    ASSERT_NE(oldFont, nullptr);
    ASSERT_TRUE(TextOutW(dc, 2, 2, L"AB", 2));
    EXPECT_FALSE(DeleteObject(font));  // still selected

    // Fixed metrics: 5 pixels a character, glyph boxes from (x+1, y+3), 3 x 7.
    auto expected = [&](int x, int y) -> uint32_t {
      // With the text at (2, 2), "A" covers x 3 to 5 and "B" x 8 to 10, both over y 5 to 11.
      // Elsewhere the colour of the frame must show.
      for (int ch = 0; ch < 2; ++ch) {
        const int bx = 2 + ch * 5 + 1, by = 2 + 3;
        if (x >= bx && x < bx + 3 && y >= by && y < by + 7) return 0xFFFFFFFF;
      }
      return FrameColor(x, y);
    };

    // What the DIB's own bits say (rows as the header orders them).
    const auto* px = static_cast<const uint32_t*>(bits);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // The pointer gives raw memory, so a bottom-up target has to be indexed from its last row:
        // y = 0 is row 19 of 20.
        const int row = c.dstTopDown ? y : H - 1 - y;
        // Alpha is forced to opaque on the actual side, so this compares colour alone; the bits of
        // the DIB are not required to hold an alpha value.
        ASSERT_TRUE(Near(px[row * W + x] | 0xFF000000u, expected(x, y), 2)) << x << "," << y;
      }

    const std::string path = CIsolation::Dir() + "/preview.png";
    // The copy belongs to the test and is destroyed here once written. Unlike the raw bits it is
    // read from the top down whatever the row order of the DIB, so the loop after reading it back
    // needs no row mapping.
    cairo_surface_t* image = gdi::CopyDCImage(dc);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(cairo_surface_write_to_png(image, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(image);
    cairo_surface_t* back = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        ASSERT_TRUE(Near(gdi::PixelAt(back, x, y), expected(x, y), 2)) << x << "," << y;
    cairo_surface_destroy(back);

    // Both old objects go back before the deletes, as a font or bitmap still selected would be
    // refused.
    SelectObject(dc, oldFont);
    EXPECT_TRUE(DeleteObject(font));
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(dib));
    EXPECT_TRUE(DeleteDC(dc));
  }
}

TEST_F(GdiTest, StretchDIBitsScalesAndRejectsWhatItCannotRead) {
  TFrame frame = MakeFrame(2, 2, true, 24);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 8, 8);
  SelectObject(dc, bmp);
  // The result counts lines of the source, so stretching 2 rows over 8 gives 2.
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 8, 0, 0, 2, 2, frame.bits.data(), &frame.info,
                          DIB_RGB_COLORS, SRCCOPY),
            2);
  cairo_surface_t* img = gdi::CopyDCImage(dc);
  // Each source pixel covers a block of 4 x 4, so the outer corners (0, 0) and (7, 7) come from
  // source pixels (0, 0) and (1, 1), away from the edges where scaling might mix colours.
  EXPECT_TRUE(Near(gdi::PixelAt(img, 0, 0), FrameColor(0, 0), 2));
  EXPECT_TRUE(Near(gdi::PixelAt(img, 7, 7), FrameColor(1, 1), 2));
  cairo_surface_destroy(img);

  TFrame bad = MakeFrame(2, 2, true, 24);
  // Only the header is changed. The refusal has to come from the bit depth, since the same pixels
  // with 24 bits were accepted above.
  bad.info.bmiHeader.biBitCount = 8;
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, bad.bits.data(), &bad.info, DIB_RGB_COLORS,
                          SRCCOPY),
            0);
  EXPECT_EQ(
      StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, nullptr, &frame.info, DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(StretchDIBits(nullptr, 0, 0, 2, 2, 0, 0, 2, 2, frame.bits.data(), &frame.info,
                          DIB_RGB_COLORS, SRCCOPY),
            0);
  // The DC goes first: bmp is still selected into it, and a selected bitmap cannot be deleted.
  DeleteDC(dc);
  DeleteObject(bmp);
}

// The preview copies its memory DC onto the window's DC; the window keeps it.
TEST_F(GdiTest, BitBltToTheWindowDCKeepsTheImageForTheWindow) {
  HWND hwnd = MakeWindow(0, 0, 0, 30, 10);
  ASSERT_NE(hwnd, nullptr);
  HDC wdc = GetDC(hwnd);
  ASSERT_NE(wdc, nullptr);
  HDC mem = CreateCompatibleDC(wdc);
  HBITMAP bmp = CreateCompatibleBitmap(wdc, 30, 10);
  HGDIOBJ prev = SelectObject(mem, bmp);
  // A bottom-up frame, so the corner checked below also proves that the rows were turned the right
  // way round.
  TFrame frame = MakeFrame(30, 10, false, 24);
  StretchDIBits(mem, 0, 0, 30, 10, 0, 0, 30, 10, frame.bits.data(), &frame.info, DIB_RGB_COLORS,
                SRCCOPY);
  ASSERT_TRUE(BitBlt(wdc, 0, 0, 30, 10, mem, 0, 0, SRCCOPY));
  const std::string path = CIsolation::Dir() + "/window.png";
  // Reads the image kept for the window, not the memory DC, so it shows that the copy outlives the
  // drawing call.
  ASSERT_TRUE(gdi::SaveWindowImagePng(hwnd, path));
  cairo_surface_t* back = cairo_image_surface_create_from_png(path.c_str());
  // The last pixel of both axes; it would be missing if the copied area were one short.
  EXPECT_TRUE(Near(gdi::PixelAt(back, 29, 9), FrameColor(29, 9), 2));
  cairo_surface_destroy(back);
  // The old bitmap is selected again first, or the checked DeleteObject would fail.
  SelectObject(mem, prev);
  EXPECT_TRUE(DeleteObject(bmp));
  DeleteDC(mem);
  EXPECT_EQ(ReleaseDC(hwnd, wdc), 1);
  DestroyWindow(hwnd);
  // Drops the stored image by handle, so that a later window given the same handle value does not
  // find it.
  gdi::ForgetWindowImage(hwnd);
}

// The desktop composes a window again where what GetDC drew into it
// changed: its image's version changes with every drawing and with nothing
// else; a window nothing drew into has none.
TEST_F(GdiTest, WhatGetDcDrawsChangesTheWindowImagesVersion) {
  HWND hwnd = MakeWindow(0, 0, 0, 8, 4);
  ASSERT_NE(hwnd, nullptr);
  // Zero stands for "no image"; a window is in that state until a DC is opened on it or a layered
  // image is set.
  EXPECT_EQ(DuiLib::WindowImageVersion(hwnd), 0u);
  HDC dc = GetDC(hwnd);
  ASSERT_NE(dc, nullptr);
  // GetDC alone creates the image, before anything is drawn, so its version is already not zero.
  const uint64_t opened = DuiLib::WindowImageVersion(hwnd);
  EXPECT_NE(opened, 0u) << "the window has an image once a DC draws into it";
  EXPECT_EQ(DuiLib::WindowImageVersion(hwnd), opened) << "unchanged, the same version";
  TFrame frame = MakeFrame(8, 4, false, 24);
  ASSERT_NE(StretchDIBits(dc, 0, 0, 8, 4, 0, 0, 8, 4, frame.bits.data(), &frame.info,
                          DIB_RGB_COLORS, SRCCOPY),
            0);
  const uint64_t drawn = DuiLib::WindowImageVersion(hwnd);
  EXPECT_NE(drawn, opened);
  // Repeats the same pixels on purpose: the version counts drawing calls and does not compare
  // contents.
  ASSERT_NE(StretchDIBits(dc, 0, 0, 8, 4, 0, 0, 8, 4, frame.bits.data(), &frame.info,
                          DIB_RGB_COLORS, SRCCOPY),
            0);
  EXPECT_NE(DuiLib::WindowImageVersion(hwnd), drawn) << "each drawing counts, the same or not";
  EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
  DestroyWindow(hwnd);
  gdi::ForgetWindowImage(hwnd);
}

// A window sized gets a new image at its next GetDC: drawn into as often
// as the old one was, it still has a version of its own, so the desktop
// composes the window there again.
TEST_F(GdiTest, AWindowsImageMadeAnewAtANewSizeHasANewVersion) {
  // A solid colour drawn over the whole image, as a video frame is.
  auto paint = [](HDC dc, uint32_t colour) {
    // Larger than the window both before and after the resize (8 x 4, then 12 x 6), so one call
    // covers the whole image each time and the excess is clipped.
    const int w = 160, h = 80;
    std::vector<uint32_t> bits(static_cast<size_t>(w) * h, colour);
    BITMAPINFO info = TopDownDib(w, h);
    return StretchDIBits(dc, 0, 0, w, h, 0, 0, w, h, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY) !=
           0;
  };
  HWND hwnd = MakeWindow(0, 0, 0, 8, 4);
  ASSERT_NE(hwnd, nullptr);
  HDC dc = GetDC(hwnd);
  ASSERT_NE(dc, nullptr);
  EXPECT_TRUE(paint(dc, 0xFFC81E1E));
  EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
  const uint64_t before = DuiLib::WindowImageVersion(hwnd);
  ASSERT_NE(before, 0u);
  // The flags leave position, order and activation alone, so the size is the one thing that
  // changes.
  SetWindowPos(hwnd, nullptr, 0, 0, 12, 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  dc = GetDC(hwnd);
  ASSERT_NE(dc, nullptr);
  // The same colour and the same number of drawings as before. A version counted from the start
  // for each image would come out equal here, and the new image would go unnoticed.
  EXPECT_TRUE(paint(dc, 0xFFC81E1E));
  EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
  EXPECT_NE(DuiLib::WindowImageVersion(hwnd), before);
  DestroyWindow(hwnd);
  gdi::ForgetWindowImage(hwnd);
}

TEST_F(GdiTest, UpdateLayeredWindowKeepsPerPixelAlpha) {
  // UpdateLayeredWindow needs the layered style. The plain window beside it serves as the
  // counterexample, for the version and for the refusal.
  HWND hwnd = MakeWindow(WS_EX_LAYERED, 0, 0, 4, 1);
  HWND plain = MakeWindow(0, 0, 0, 4, 1);
  ASSERT_NE(hwnd, nullptr);
  HDC mem = CreateCompatibleDC(nullptr);
  BITMAPINFO bi = TopDownDib(4, 1);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(mem, dib);
  // Premultiplied pixels: empty, half-transparent red, opaque green, opaque white.
  auto* px = static_cast<uint32_t*>(bits);
  px[0] = 0x00000000;
  // Premultiplied means that each colour is already scaled by alpha: full red at alpha 0x80 is
  // stored as red 0x80.
  px[1] = 0x80800000;
  px[2] = 0xFF00FF00;
  px[3] = 0xFFFFFFFF;

  // A constant alpha of 255 changes nothing; AC_SRC_ALPHA asks for the alpha of each pixel to be
  // used.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  POINT dst{100, 50}, src{0, 0};
  SIZE size{4, 1};
  // The display redraws a layered window when the version of its image
  // changed; none is known before its first image, nor for other windows.
  EXPECT_EQ(DuiLib::WindowImageVersion(hwnd), 0u);
  ASSERT_TRUE(UpdateLayeredWindow(hwnd, nullptr, &dst, &size, mem, &src, 0, &blend, ULW_ALPHA));
  const uint64_t firstVersion = DuiLib::WindowImageVersion(hwnd);
  EXPECT_NE(firstVersion, 0u);
  EXPECT_EQ(DuiLib::WindowImageVersion(hwnd), firstVersion) << "unchanged, the same version";
  EXPECT_EQ(DuiLib::WindowImageVersion(plain), 0u);
  cairo_surface_t* img = gdi::CopyWindowImage(hwnd);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(gdi::PixelAt(img, 0, 0) >> 24, 0u);
  // PixelAt gives colour with the premultiplication undone, so the stored 0x80800000 reads as
  // 0x80FF0000. The division may round, hence the tolerance.
  EXPECT_TRUE(Near(gdi::PixelAt(img, 1, 0), 0x80FF0000, 2));
  EXPECT_EQ(gdi::PixelAt(img, 2, 0), 0xFF00FF00u);
  EXPECT_EQ(gdi::PixelAt(img, 3, 0), 0xFFFFFFFFu);
  cairo_surface_destroy(img);
  gdi::TLayeredInfo info;
  ASSERT_TRUE(gdi::GetLayeredInfo(hwnd, &info));
  EXPECT_EQ(info.pos.x, 100);
  EXPECT_EQ(info.size.cx, 4);
  RECT rc{};
  GetWindowRect(hwnd, &rc);
  // The window was made at (0, 0); the call moves it to dst as well as setting its image.
  EXPECT_EQ(rc.left, 100);
  EXPECT_EQ(rc.top, 50);

  // The fade: a constant alpha scales every pixel, per-pixel alpha stays.
  blend.SourceConstantAlpha = 128;
  ASSERT_TRUE(UpdateLayeredWindow(hwnd, nullptr, &dst, &size, mem, &src, 0, &blend, ULW_ALPHA));
  EXPECT_NE(DuiLib::WindowImageVersion(hwnd), firstVersion);
  img = gdi::CopyWindowImage(hwnd);
  EXPECT_TRUE(Near(gdi::PixelAt(img, 3, 0), 0x80FFFFFF, 2));
  // Only alpha is compared here, because undoing the premultiplication at such a low alpha makes
  // the colour less exact.
  EXPECT_TRUE(Near(gdi::PixelAt(img, 1, 0) & 0xFF000000u, 0x40000000, 2));
  EXPECT_EQ(gdi::PixelAt(img, 0, 0) >> 24, 0u);
  cairo_surface_destroy(img);

  // Refusals: no layered style, a size beyond the source, alpha without blend.
  EXPECT_FALSE(UpdateLayeredWindow(plain, nullptr, &dst, &size, mem, &src, 0, &blend, ULW_ALPHA));
  // One pixel wider than the 4 x 1 source bitmap.
  SIZE big{5, 1};
  EXPECT_FALSE(UpdateLayeredWindow(hwnd, nullptr, &dst, &big, mem, &src, 0, &blend, ULW_ALPHA));
  EXPECT_FALSE(UpdateLayeredWindow(hwnd, nullptr, &dst, &size, mem, &src, 0, nullptr, ULW_ALPHA));
  ASSERT_TRUE(gdi::GetLayeredInfo(hwnd, &info));
  // The two accepted calls are counted and the three refused ones are not, so a refusal leaves the
  // layered state as it was.
  EXPECT_EQ(info.updates, 2);

  DeleteDC(mem);
  DeleteObject(dib);
  DestroyWindow(hwnd);
  DestroyWindow(plain);
  gdi::ForgetWindowImage(hwnd);
}

TEST_F(GdiTest, DeviceCapsAnswerThirtyTwoBitsAndNinetySixDots) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  // A null DC must answer like the screen and a memory DC. This differs from a handle that is not
  // a DC, for which GetDeviceCaps gives 0.
  for (HDC dc : {static_cast<HDC>(nullptr), screen, mem}) {
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

// Windows come and go for every gift and effect of a room: the images of
// destroyed windows are dropped without being asked, however each got its
// image, while a window that stays keeps what was drawn into it.
TEST_F(GdiTest, ImagesOfDestroyedWindowsAreNotKept) {
  // One way for a window to come by an image; exStyle is the style that this way needs.
  struct Case {
    const char* how;
    DWORD exStyle;
    std::function<bool(HWND)> draw;
  };
  const Case cases[] = {
      {"a window DC", 0,
       [](HWND h) {
         // Opening the DC is enough to create an image, so nothing needs to be drawn.
         HDC dc = GetDC(h);
         return dc && ReleaseDC(h, dc) == 1;
       }},
      {"UpdateLayeredWindow", WS_EX_LAYERED,
       [](HWND h) {
         HDC mem = CreateCompatibleDC(nullptr);
         HBITMAP bmp = CreateCompatibleBitmap(mem, 200, 100);
         HGDIOBJ prev = SelectObject(mem, bmp);
         BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
         POINT dst{0, 0}, src{0, 0};
         SIZE size{200, 100};
         // The result is kept rather than returned at once, so the DC and the bitmap are freed on
         // failure too.
         const bool ok =
             UpdateLayeredWindow(h, nullptr, &dst, &size, mem, &src, 0, &blend, ULW_ALPHA);
         SelectObject(mem, prev);
         DeleteObject(bmp);
         DeleteDC(mem);
         return ok;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // The window that stays gets eight white pixels through its DC.
    HWND stays = MakeWindow(0, 0, 0, 8, 1);
    HDC mem = CreateCompatibleDC(nullptr);
    BITMAPINFO bi = TopDownDib(8, 1);
    void* bits = nullptr;
    HBITMAP white = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(white, nullptr);
    // Writes straight into the memory of the DIB: eight opaque white pixels, one for each column
    // of the window that stays.
    std::fill_n(static_cast<uint32_t*>(bits), 8, 0xFFFFFFFFu);
    HGDIOBJ prev = SelectObject(mem, white);
    HDC dc = GetDC(stays);
    ASSERT_TRUE(BitBlt(dc, 0, 0, 8, 1, mem, 0, 0, SRCCOPY));
    ReleaseDC(stays, dc);
    SelectObject(mem, prev);
    DeleteObject(white);
    DeleteDC(mem);
    // Taken after the staying window got its image, so it includes that image and whatever earlier
    // windows still have stored.
    const size_t before = gdi::WindowImageCount();
    // Far more than the 64 extra images allowed below: if none were dropped, the count would rise
    // by 500 and the check would fail.
    const int kWindows = 500;
    for (int i = 0; i < kWindows; ++i) {
      HWND h = MakeWindow(c.exStyle, 0, 0, 200, 100);
      // The tests on the handle and on the drawing matter, since windows that never got an image
      // would make the count look right.
      ASSERT_NE(h, nullptr);
      ASSERT_TRUE(c.draw(h));
      ASSERT_TRUE(DestroyWindow(h));
    }
    // Up to twice the live ones, and a few more, may wait for the next sweep.
    EXPECT_LE(gdi::WindowImageCount(), before + 64)
        << "after " << kWindows << " windows came and went";
    cairo_surface_t* image = gdi::CopyWindowImage(stays);
    ASSERT_NE(image, nullptr) << "the window that stays lost its image";
    // A sweep must tell live windows from dead ones; the pixel shows that the image kept is the
    // one drawn and not an empty new one.
    EXPECT_EQ(gdi::PixelAt(image, 4, 0), 0xFFFFFFFFu);
    cairo_surface_destroy(image);
    DestroyWindow(stays);
  }
}

TEST_F(GdiTest, HandlesAreCheckedAndSelectedBitmapsStay) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 4, 4);
  // A new DC already holds a default bitmap. It is kept to take the place of bmp later.
  HGDIOBJ stock = SelectObject(dc, bmp);
  ASSERT_NE(stock, nullptr);
  EXPECT_FALSE(DeleteObject(bmp));  // still selected
  // SelectObject returns what it replaces. Getting bmp back also shows that the refused delete
  // above did not harm it.
  EXPECT_EQ(SelectObject(dc, stock), bmp);
  EXPECT_TRUE(DeleteObject(bmp));
  EXPECT_FALSE(DeleteObject(bmp));  // already gone
  // A deleted handle is recognised as dead and refused, so the DC keeps the bitmap it has.
  EXPECT_EQ(SelectObject(dc, bmp), nullptr);
  // A bitmap with no width is refused with a null handle.
  EXPECT_EQ(CreateCompatibleBitmap(dc, 0, 4), nullptr);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_FALSE(TextOutW(nullptr, 0, 0, L"x", 1));
}

// Kit and GDI share their device contexts: the kit's helpers draw into a
// GDI DC, and GDI and GDI+ draw into the kit's DC.
TEST_F(GdiTest, KitAndGdiDrawThroughEachOthersDCs) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 10, 10);
  SelectObject(dc, bmp);
  // FromHDC finds the kit's view of a DC that GDI made; a cairo context behind it means that the
  // kit can draw there.
  ASSERT_NE(DuiLib::CUiDC::FromHDC(dc)->GetCairo(), nullptr);
  DuiLib::CRenderEngine::DrawColor(dc, RECT{0, 0, 5, 5}, 0xFF102030);
  cairo_surface_t* img = gdi::CopyDCImage(dc);
  EXPECT_EQ(gdi::PixelAt(img, 2, 2), 0xFF102030u);
  // Outside the filled 5 x 5 square the bitmap still holds the transparent black it started with.
  EXPECT_EQ(gdi::PixelAt(img, 7, 7), 0u);
  cairo_surface_destroy(img);
  DeleteDC(dc);
  DeleteObject(bmp);

  cairo_surface_t* kitImage = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
  cairo_t* cr = cairo_create(kitImage);
  DuiLib::CUiDC kitDC(cr);
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  {
    // The inner block destroys the Graphics and the brush before GdiplusShutdown, as GDI+ objects
    // must not outlive the session.
    Gdiplus::Graphics g(kitDC.GetHDC());
    Gdiplus::SolidBrush brush(Gdiplus::Color(255, 0, 0, 255));
    EXPECT_EQ(g.FillRectangle(&brush, 5, 5, 5, 5), Gdiplus::Ok);
  }
  Gdiplus::GdiplusShutdown(token);
  // Cairo may hold drawing back; the surface has to be flushed before its pixels are read
  // directly.
  cairo_surface_flush(kitImage);
  EXPECT_EQ(gdi::PixelAt(kitImage, 7, 7), 0xFF0000FFu);
  EXPECT_EQ(gdi::PixelAt(kitImage, 2, 2), 0u);
  cairo_destroy(cr);
  cairo_surface_destroy(kitImage);
}

// A plain window procedure painting the usual way: WM_ERASEBKGND fills the
// background through the DC it is given, WM_PAINT copies a memory bitmap into
// BeginPaint's DC. Both land in the window's image.
LRESULT CALLBACK PaintingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // wParam carries the DC to erase into. Returning 1 tells the system that the background is done,
  // so no default erasing follows.
  if (msg == WM_ERASEBKGND) {
    DuiLib::CRenderEngine::DrawColor(reinterpret_cast<HDC>(wParam), RECT{0, 0, 20, 10}, 0xFF0000FF);
    return 1;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    HDC mem = CreateCompatibleDC(hdc);
    // Made to fit the paint DC, filled red, and copied to (2, 2), so it covers x and y from 2 to 6
    // of the window.
    HBITMAP bmp = CreateCompatibleBitmap(hdc, 5, 5);
    HGDIOBJ old = SelectObject(mem, bmp);
    DuiLib::CRenderEngine::DrawColor(mem, RECT{0, 0, 5, 5}, 0xFFFF0000);
    BitBlt(hdc, 2, 2, 5, 5, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    EndPaint(hwnd, &ps);
    // Leaves the handle value for the test, which checks that EndPaint has ended the DC. It is
    // stored as a number and must not be drawn into.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(hdc));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST_F(GdiTest, WindowProcedurePaintsThroughBeginPaintsDC) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = PaintingProc;
  wc.lpszClassName = L"ZavoGdiPaintingWnd";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND hwnd = CreateWindowExW(0, L"ZavoGdiPaintingWnd", L"", WS_POPUP | WS_VISIBLE, 0, 0, 20, 10,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  // TRUE asks for the background to be erased, which is what makes WM_ERASEBKGND come before the
  // painting.
  InvalidateRect(hwnd, nullptr, TRUE);
  // Sends WM_PAINT at once instead of waiting for a message loop, so the user data is set when
  // this returns.
  UpdateWindow(hwnd);
  auto paintDC = reinterpret_cast<HDC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  ASSERT_NE(paintDC, nullptr);
  // The paint DC must be an object of its own and not the window handle under another type.
  EXPECT_NE(paintDC, reinterpret_cast<HDC>(hwnd));
  EXPECT_FALSE(gdi::IsGdiDC(paintDC));  // EndPaint released it
  cairo_surface_t* img = gdi::CopyWindowImage(hwnd);
  ASSERT_NE(img, nullptr);
  // (4, 4) lies inside the copied square, (15, 5) outside it. Both colours in one image show that
  // erasing and painting went to the same place, in that order.
  EXPECT_EQ(gdi::PixelAt(img, 4, 4), 0xFFFF0000u);   // the bitmap
  EXPECT_EQ(gdi::PixelAt(img, 15, 5), 0xFF0000FFu);  // the erased background
  cairo_surface_destroy(img);
  DestroyWindow(hwnd);
  gdi::ForgetWindowImage(hwnd);
  // A class can be unregistered only when no window of it is left, so this follows DestroyWindow.
  UnregisterClassW(L"ZavoGdiPaintingWnd", nullptr);
}

// Anything that is not a live DC (a window handle, a released DC, another
// object's address) is refused with an error result by every call.
TEST_F(GdiTest, HandlesThatAreNoDCAreRefused) {
  HWND hwnd = MakeWindow(0, 0, 0, 10, 10);
  // A valid DC with a bitmap of its own, so that in each two-handle call below only the tested
  // handle can be the cause of a failure.
  HDC src = CreateCompatibleDC(nullptr);
  HBITMAP srcBitmap = CreateCompatibleBitmap(src, 4, 4);
  HGDIOBJ stock = SelectObject(src, srcBitmap);
  // Released last, so no DC made afterwards can take its address.
  HDC released = GetDC(hwnd);
  ReleaseDC(hwnd, released);
  // Readable memory that is no DC. It is checked at the end to see that no call wrote to its first
  // element.
  int notADC[16] = {};
  TFrame frame = MakeFrame(4, 4, true, 32);
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  const struct {
    const char* name;
    HDC hdc;
  } cases[] = {{"window handle", reinterpret_cast<HDC>(hwnd)},
               {"released DC", released},
               {"other memory", reinterpret_cast<HDC>(notADC)},
               {"small number", reinterpret_cast<HDC>(static_cast<intptr_t>(0x1234))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SIZE sz{};
    EXPECT_FALSE(BitBlt(c.hdc, 0, 0, 4, 4, src, 0, 0, SRCCOPY));
    // The bad handle is tried as the source too, since BitBlt has to check both of its DCs.
    EXPECT_FALSE(BitBlt(src, 0, 0, 4, 4, c.hdc, 0, 0, SRCCOPY));
    EXPECT_EQ(StretchDIBits(c.hdc, 0, 0, 4, 4, 0, 0, 4, 4, frame.bits.data(), &frame.info,
                            DIB_RGB_COLORS, SRCCOPY),
              0);
    EXPECT_FALSE(TextOutW(c.hdc, 0, 0, L"x", 1));
    EXPECT_FALSE(GetTextExtentPoint32W(c.hdc, L"x", 1, &sz));
    EXPECT_EQ(SetTextColor(c.hdc, 0), CLR_INVALID);
    // The font offered is a valid one taken from src, so the null result can only come from the
    // DC.
    EXPECT_EQ(SelectObject(c.hdc, GetCurrentObject(src, OBJ_FONT)), nullptr);
    EXPECT_EQ(CreateCompatibleDC(c.hdc), nullptr);
    // Zero, where a null DC would answer 32: null stands for the screen, a dead handle for
    // nothing.
    EXPECT_EQ(GetDeviceCaps(c.hdc, BITSPIXEL), 0);
    EXPECT_FALSE(DeleteDC(c.hdc));
    // FromHDC still returns an object that can be called, with no cairo context in it, so drawing
    // through it has no target.
    EXPECT_EQ(DuiLib::CUiDC::FromHDC(c.hdc)->GetCairo(), nullptr);
    DuiLib::CRenderEngine::DrawColor(c.hdc, RECT{0, 0, 4, 4}, 0xFF00FF00);  // draws nothing
    // The constructor has no result to check, so the bad DC shows up in the status of the first
    // drawing call.
    Gdiplus::Graphics g(c.hdc);
    Gdiplus::SolidBrush brush(Gdiplus::Color(255, 0, 0, 255));
    EXPECT_NE(g.FillRectangle(&brush, 0, 0, 4, 4), Gdiplus::Ok);
  }
  Gdiplus::GdiplusShutdown(token);
  EXPECT_EQ(notADC[0], 0);
  // The default bitmap goes back in, so that srcBitmap is free to be deleted.
  SelectObject(src, stock);
  DeleteObject(srcBitmap);
  DeleteDC(src);
  DestroyWindow(hwnd);
  gdi::ForgetWindowImage(hwnd);
}

// The test driver's whole-window picture holds what GDI drew into a child
// window and a layered child's image, at their places in the parent.
TEST_F(GdiTest, WindowPictureHoldsGdiAndLayeredImagesOfChildWindows) {
  DuiLib::CUiTestDriver driver;
  HWND parent = MakeWindow(0, 0, 0, 40, 20);
  // Shown without being activated, so that the parent and its visible children belong in the
  // picture.
  ShowWindow(parent, SW_SHOWNOACTIVATE);
  HWND drawn = CreateWindowExW(0, L"ZavoGdiTestWnd", L"", WS_CHILD | WS_VISIBLE, 2, 2, 10, 10,
                               parent, nullptr, nullptr, nullptr);
  HWND layered = CreateWindowExW(WS_EX_LAYERED, L"ZavoGdiTestWnd", L"", WS_CHILD | WS_VISIBLE, 20,
                                 2, 10, 10, parent, nullptr, nullptr, nullptr);
  ASSERT_NE(drawn, nullptr);
  ASSERT_NE(layered, nullptr);
  HDC dc = GetDC(drawn);
  // Fills the child in its own coordinates; in the picture of the parent this must appear shifted
  // by (2, 2).
  DuiLib::CRenderEngine::DrawColor(dc, RECT{0, 0, 10, 10}, 0xFFFF0000);
  ReleaseDC(drawn, dc);
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(mem, 10, 10);
  HGDIOBJ old = SelectObject(mem, bmp);
  DuiLib::CRenderEngine::DrawColor(mem, RECT{0, 0, 10, 10}, 0xFF0000FF);
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  POINT src{0, 0};
  SIZE size{10, 10};
  // No target position is passed, so the layered child stays where it was created, at (20, 2).
  ASSERT_TRUE(
      UpdateLayeredWindow(layered, nullptr, nullptr, &size, mem, &src, 0, &blend, ULW_ALPHA));
  cairo_surface_t* picture = driver.ComposeWindow(parent);
  ASSERT_NE(picture, nullptr);
  // (5, 5) lies in the drawn child, which spans 2 to 11 on both axes; (25, 5) lies in the layered
  // one, at x 20 to 29. (35, 15) is in neither, and nothing was drawn into the parent, so it stays
  // transparent.
  EXPECT_EQ(gdi::PixelAt(picture, 5, 5), 0xFFFF0000u);
  EXPECT_EQ(gdi::PixelAt(picture, 25, 5), 0xFF0000FFu);
  EXPECT_EQ(gdi::PixelAt(picture, 35, 15), 0u);
  cairo_surface_destroy(picture);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  // Destroying the parent destroys its children as well, so just the stored images of all three
  // are left to be dropped.
  DestroyWindow(parent);
  for (HWND h : {parent, drawn, layered}) gdi::ForgetWindowImage(h);
}

// A GIF written at test time: three frames of one colour each, with delays
// of 10, 20 and 30 hundredths.
std::string WriteGif(const std::string& path) {
  // Returns an empty string on success and otherwise the name of the step that failed, so that
  // ASSERT_EQ against "" prints where it stopped.
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
  if (!gif) return "open";
  // A GIF colour table has a power of two as its size, so a fourth entry fills up the three
  // colours in use.
  GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  // Delays need the 89a format. The version is chosen before the screen description, because that
  // call writes the file header.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, 4, 3, 2, 0, map) != GIF_OK) return "screen";
  for (int f = 0; f < 3; ++f) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    // Frames 0, 1 and 2 get 10, 20 and 30, so delays returned in the wrong order are noticed.
    gcb.DelayTime = (f + 1) * 10;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    // A graphics control block applies to the image that follows it, so it is written before the
    // image description.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    if (EGifPutImageDesc(gif, 0, 0, 4, 3, false, nullptr) != GIF_OK) return "desc";
    // Pixels are indexes into the colour table, so the frame number itself selects the colour:
    // red, green, blue.
    GifPixelType line[4] = {static_cast<GifPixelType>(f), static_cast<GifPixelType>(f),
                            static_cast<GifPixelType>(f), static_cast<GifPixelType>(f)};
    for (int y = 0; y < 3; ++y)
      if (EGifPutLine(gif, line, 4) != GIF_OK) return "line";
  }
  // The library made its own copy of the table for the screen description, so this one is still
  // the caller's to free.
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &err) != GIF_OK) return "close";
  return "";
}

// Adds a GDI+ session around each test. The text engine is set first and withdrawn last, so it is
// there for as long as the session is open.
class GdiplusTest : public GdiTest {
 protected:
  void SetUp() override {
    GdiTest::SetUp();
    ASSERT_EQ(Gdiplus::GdiplusStartup(&m_token, &m_input, nullptr), Gdiplus::Ok);
  }
  void TearDown() override {
    Gdiplus::GdiplusShutdown(m_token);
    GdiTest::TearDown();
  }
  Gdiplus::GdiplusStartupInput m_input;
  ULONG_PTR m_token = 0;
};

TEST_F(GdiplusTest, GifFramesAndDelaysAreReadAndDrawn) {
  const std::string path = CIsolation::Dir() + "/three.gif";
  ASSERT_EQ(WriteGif(path), "");
  // Widens byte by byte, which is right only for ASCII paths such as the one built here.
  std::wstring wpath(path.begin(), path.end());
  Gdiplus::Image gif(wpath.c_str());
  ASSERT_EQ(gif.GetLastStatus(), Gdiplus::Ok);
  EXPECT_EQ(gif.GetWidth(), 4u);
  EXPECT_EQ(gif.GetHeight(), 3u);
  ASSERT_EQ(gif.GetFrameDimensionsCount(), 1u);
  GUID dims[1];
  ASSERT_EQ(gif.GetFrameDimensionsList(dims, 1), Gdiplus::Ok);
  EXPECT_TRUE(dims[0] == Gdiplus::FrameDimensionTime);
  ASSERT_EQ(gif.GetFrameCount(&dims[0]), 3u);

  const UINT size = gif.GetPropertyItemSize(PropertyTagFrameDelay);
  // Room for the item itself and three delays of 4 bytes each, 12 in all.
  ASSERT_GE(size, sizeof(Gdiplus::PropertyItem) + 12);
  // One buffer of the size asked for takes the item and its values, so it has to live as long as
  // delays is read.
  std::vector<unsigned char> buffer(size);
  auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
  ASSERT_EQ(gif.GetPropertyItem(PropertyTagFrameDelay, size, item), Gdiplus::Ok);
  EXPECT_EQ(item->type, PropertyTagTypeLong);
  ASSERT_EQ(item->length, 12u);
  const auto* delays = static_cast<const LONG*>(item->value);
  EXPECT_EQ(delays[0], 10);
  EXPECT_EQ(delays[1], 20);
  EXPECT_EQ(delays[2], 30);

  const uint32_t colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 8, 6);
  SelectObject(dc, bmp);
  // Out of order on purpose: going from the last frame back to the first must not leave anything
  // of the frame shown before.
  for (UINT f : {2u, 0u, 1u}) {
    ASSERT_EQ(gif.SelectActiveFrame(&dims[0], f), Gdiplus::Ok);
    Gdiplus::Graphics g(dc);
    // Drawn once at its own size and once into a given 4 x 3 rectangle. They cover opposite
    // quarters of the 8 x 6 bitmap, and one pixel of each is checked.
    ASSERT_EQ(g.DrawImage(&gif, 0, 0), Gdiplus::Ok);
    ASSERT_EQ(g.DrawImage(&gif, 4, 3, 4, 3), Gdiplus::Ok);
    cairo_surface_t* img = gdi::CopyDCImage(dc);
    EXPECT_EQ(gdi::PixelAt(img, 1, 1), colours[f]) << f;
    EXPECT_EQ(gdi::PixelAt(img, 6, 4), colours[f]) << f;
    cairo_surface_destroy(img);
  }
  // Frames 0 to 2 exist, so 3 is the first index past the end. The next call uses a valid index
  // with a dimension that this file does not have.
  EXPECT_NE(gif.SelectActiveFrame(&dims[0], 3), Gdiplus::Ok);
  EXPECT_NE(gif.SelectActiveFrame(&Gdiplus::FrameDimensionPage, 0), Gdiplus::Ok);
  DeleteDC(dc);
  DeleteObject(bmp);
}

TEST_F(GdiplusTest, ImagesThatCannotBeReadReportWhy) {
  const std::string junk = CIsolation::Dir() + "/junk.png";
  // The name ends in .png but the content is plain text, so the format has to be judged by the
  // content.
  FILE* f = fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("not a picture", f);
  fclose(f);
  // A GIF of a few bytes whose screen is 8192 x 8192: a quarter-gigabyte canvas
  // in the making, refused by its declared size.
  const std::string huge = CIsolation::Dir() + "/huge.gif";
  const unsigned char hugeGif[] = {'G', 'I', 'F', '8', '9',  'a',  0x00, 0x20, 0x00, 0x20, 0x80, 0,
                                   0,   0,   0,   0,   0xFF, 0xFF, 0xFF, ',',  0,    0,    0,    0,
                                   1,   0,   1,   0,   0,    2,    2,    0x44, 0x01, 0,    ';'};
  f = fopen(huge.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(hugeGif, 1, sizeof hugeGif, f);
  fclose(f);
  // Each path with the status it must give. An unreadable file and a missing one have to be told
  // apart.
  const struct {
    std::wstring path;
    Gdiplus::Status status;
  } cases[] = {
      {L"", Gdiplus::InvalidParameter},
      {std::wstring(L"/nonexistent/zavo/pic.png"), Gdiplus::FileNotFound},
      {std::wstring(junk.begin(), junk.end()), Gdiplus::UnknownImageFormat},
      {std::wstring(huge.begin(), huge.end()), Gdiplus::UnknownImageFormat},
  };
  for (const auto& c : cases) {
    Gdiplus::Image img(c.path.c_str());
    EXPECT_EQ(img.GetLastStatus(), c.status);
    // A failed image stays usable for queries and answers zero, so a caller that did not look at
    // the status gets no stale sizes.
    EXPECT_EQ(img.GetWidth(), 0u);
    EXPECT_EQ(img.GetFrameDimensionsCount(), 0u);
  }
  // A PNG has one page and no frame delays.
  const std::string png = CIsolation::Dir() + "/one.png";
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 2);
  cairo_surface_write_to_png(s, png.c_str());
  cairo_surface_destroy(s);
  Gdiplus::Bitmap bmp(std::wstring(png.begin(), png.end()).c_str());
  ASSERT_EQ(bmp.GetLastStatus(), Gdiplus::Ok);
  GUID dim;
  ASSERT_EQ(bmp.GetFrameDimensionsList(&dim, 1), Gdiplus::Ok);
  EXPECT_TRUE(dim == Gdiplus::FrameDimensionPage);
  EXPECT_EQ(bmp.GetFrameCount(&dim), 1u);
  // Zero says that the property is absent, so there is no buffer to make and nothing to fetch.
  EXPECT_EQ(bmp.GetPropertyItemSize(PropertyTagFrameDelay), 0u);
}

TEST_F(GdiplusTest, StringsAreMeasuredAndDrawnWithTheKitsMetrics) {
  EXPECT_TRUE(Gdiplus::FontFamily::GenericSansSerif()->IsAvailable());
  Gdiplus::FontFamily missing(L"No Such Family Zavo");
  EXPECT_FALSE(missing.IsAvailable());
  // Chooses the generic family when the named one is not there. The choice is up to the caller, as
  // the Font made from a missing name below reports an error and does not fall back.
  Gdiplus::Font fallback(missing.IsAvailable() ? &missing : Gdiplus::FontFamily::GenericSansSerif(),
                         12, Gdiplus::FontStyleBold, Gdiplus::UnitPoint);
  ASSERT_TRUE(fallback.IsAvailable());
  // A point is 1/72 inch, so 12 * 96 / 72 = 16 pixels.
  EXPECT_EQ(fallback.Info().iSize, 16);  // 12 points at 96 dots per inch
  EXPECT_TRUE(fallback.Info().bBold);
  Gdiplus::Font bad(L"No Such Family Zavo", 12);
  EXPECT_EQ(bad.GetLastStatus(), Gdiplus::FontFamilyNotFound);

  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 100, 60);
  SelectObject(dc, bmp);
  Gdiplus::Graphics g(dc);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
  Gdiplus::Font font(Gdiplus::FontFamily::GenericSansSerif(), 10, Gdiplus::FontStyleRegular,
                     Gdiplus::UnitPixel);
  Gdiplus::StringFormat format;
  Gdiplus::RectF box;
  // Fixed metrics: 5 pixels a character, 12 a line; "aaaa bbbb" wraps at 30.
  ASSERT_EQ(
      g.MeasureString(L"aaaa bbbb", -1, &font, Gdiplus::RectF(10, 20, 30, 9999), &format, &box),
      Gdiplus::Ok);
  // The nine characters need 45 pixels and only 30 are allowed, so the text breaks at the space.
  // The box keeps the origin (10, 20) and is 4 * 5 = 20 wide and 2 * 12 = 24 high.
  EXPECT_EQ(box.X, 10);
  EXPECT_EQ(box.Y, 20);
  EXPECT_EQ(box.Width, 20);
  EXPECT_EQ(box.Height, 24);
  Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
  // The measured box is used as the layout area, so the text must fit in exactly the size that was
  // reported for it and wrap in the same place.
  ASSERT_EQ(g.DrawString(L"aaaa bbbb", -1, &font, box, &format, &white), Gdiplus::Ok);
  ASSERT_EQ(g.DrawString(L"c", -1, &font, Gdiplus::PointF(60, 2), &white), Gdiplus::Ok);
  EXPECT_EQ(g.DrawString(L"c", -1, &bad, Gdiplus::PointF(60, 2), &white),
            Gdiplus::InvalidParameter);
  cairo_surface_t* img = gdi::CopyDCImage(dc);
  // A glyph box starts 1 right and 3 below its character: from (10, 20) it covers x 11 to 13 and y
  // 23 to 29, and one line lower y 35 to 41. The "c" at (60, 2) covers x 61 to 63 and y 5 to 11.
  EXPECT_EQ(gdi::PixelAt(img, 12, 25), 0xFFFFFFFFu);  // first line, first glyph
  EXPECT_EQ(gdi::PixelAt(img, 12, 37), 0xFFFFFFFFu);  // second line
  EXPECT_EQ(gdi::PixelAt(img, 62, 7), 0xFFFFFFFFu);   // from a point
  EXPECT_EQ(gdi::PixelAt(img, 50, 40), 0u);
  cairo_surface_destroy(img);
  DeleteDC(dc);
  DeleteObject(bmp);
}

// The preview draws from the capture thread into the window's DC while the
// UI thread draws elsewhere; neither disturbs the other.
TEST_F(GdiTest, CaptureThreadDrawsWhileTheUiThreadDrawsAnotherDC) {
  HWND hwnd = MakeWindow(0, 0, 0, 32, 16);
  // Opened before the thread starts, so the window already has an image when the loop below first
  // copies it.
  HDC wdc = GetDC(hwnd);
  HDC capMem = CreateCompatibleDC(wdc);
  HBITMAP capBmp = CreateCompatibleBitmap(wdc, 32, 16);
  HGDIOBJ capPrev = SelectObject(capMem, capBmp);
  TFrame frame = MakeFrame(32, 16, true, 24);
  // Shared by both threads, so it is atomic. The thread notes a failure here and the test thread
  // reports it after the join.
  std::atomic<bool> failed{false};
  std::atomic<int> frames{0};

  // The lambda holds references to locals of this test, so the thread has to be joined before they
  // are freed.
  std::thread capture([&] {
    SetTextColor(capMem, RGB(255, 255, 255));
    SetBkMode(capMem, TRANSPARENT);
    // The text is placed at x = 400, beyond the 32 pixels of the bitmap. The call is exercised but
    // leaves no pixel, so the plain frame can be expected at the end.
    for (int i = 0; i < 200; ++i) {
      if (StretchDIBits(capMem, 0, 0, 32, 16, 0, 0, 32, 16, frame.bits.data(), &frame.info,
                        DIB_RGB_COLORS, SRCCOPY) != 16 ||
          !TextOutW(capMem, 400, 2, L"00:01", 5) ||
          !BitBlt(wdc, 0, 0, 32, 16, capMem, 0, 0, SRCCOPY))
        failed = true;
      frames++;
    }
  });

  HDC uiMem = CreateCompatibleDC(nullptr);
  HBITMAP uiBmp = CreateCompatibleBitmap(uiMem, 20, 20);
  SelectObject(uiMem, uiBmp);
  // Opaque mode fills the cells behind the glyphs as well, which the black pixel at (0, 0) checks
  // below.
  SetBkMode(uiMem, OPAQUE);
  SetBkColor(uiMem, RGB(0, 0, 0));
  SetTextColor(uiMem, RGB(0, 255, 0));
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(TextOutW(uiMem, 0, 0, L"UI", 2));
    // Copies the image while the other thread may be drawing into it; the handle must be valid
    // each time, whichever frame it holds.
    cairo_surface_t* img = gdi::CopyWindowImage(hwnd);
    ASSERT_NE(img, nullptr);
    cairo_surface_destroy(img);
  }
  // From here on one thread is left, so the counters and the final image no longer change.
  capture.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(frames, 200);
  cairo_surface_t* img = gdi::CopyWindowImage(hwnd);
  EXPECT_TRUE(Near(gdi::PixelAt(img, 31, 15), FrameColor(31, 15), 2));
  cairo_surface_destroy(img);
  img = gdi::CopyDCImage(uiMem);
  // Text at (0, 0) puts the first glyph box at x 1 to 3, y 3 to 9. The two cells together end at x
  // = 10, y = 12, so (15, 15) must be untouched.
  EXPECT_EQ(gdi::PixelAt(img, 3, 6), 0xFF00FF00u);  // glyph box
  EXPECT_EQ(gdi::PixelAt(img, 0, 0), 0xFF000000u);  // opaque background
  EXPECT_EQ(gdi::PixelAt(img, 15, 15), 0u);         // untouched
  cairo_surface_destroy(img);

  SelectObject(capMem, capPrev);
  DeleteObject(capBmp);
  DeleteDC(capMem);
  DeleteDC(uiMem);
  DeleteObject(uiBmp);
  ReleaseDC(hwnd, wdc);
  DestroyWindow(hwnd);
  gdi::ForgetWindowImage(hwnd);
}

// A picture from outside the skin that the kit's workers decoded already is
// shared by a GDI+ image made from its file, not decoded again; drawing into
// that image leaves the kit's picture as it was.
TEST_F(GdiplusTest, AnImageOfAPictureTheKitDecodedSharesIt) {
  // Has a file name of its own, so a picture read by another test cannot answer for it.
  const std::string path = CIsolation::Dir() + "/shared-three.gif";
  ASSERT_EQ(WriteGif(path), "");
  const std::wstring wpath(path.begin(), path.end());
  ASSERT_TRUE(DuiLib::CPaintManagerUI::IsOutsidePicture(wpath.c_str()));
  int answers = 0;
  bool ready = false;
  // The callback writes to answers and ready by reference. The request is declared after them and
  // is therefore destroyed first.
  DuiLib::CPictureRequest request(wpath.c_str(), [&](bool r) {
    ++answers;
    ready = r;
  });
  // Runs the message loop until the answer is in, for at most 30 seconds, so a lost answer fails
  // the test and does not hang it.
  ASSERT_TRUE(zavo_test::PumpUntil([&] { return answers == 1; }, 30000));
  ASSERT_TRUE(ready);
  // Holding this pointer keeps the decoded frames alive for the comparisons below.
  std::shared_ptr<const DuiLib::TImageInfo> decoded =
      DuiLib::CPaintManagerUI::FindDecodedPicture(wpath.c_str());
  ASSERT_NE(decoded, nullptr);

  Gdiplus::Image gif(wpath.c_str());
  ASSERT_EQ(gif.GetLastStatus(), Gdiplus::Ok);
  // Compares surface pointers and not pixels: a second decode would look the same but have another
  // address.
  EXPECT_EQ(gif.CurrentFrame(), decoded->frames[0]) << "the kit's frames, not a decode of its own";
  GUID dim;
  ASSERT_EQ(gif.GetFrameDimensionsList(&dim, 1), Gdiplus::Ok);
  EXPECT_TRUE(dim == Gdiplus::FrameDimensionTime);
  EXPECT_EQ(gif.GetFrameCount(&dim), 3u);
  EXPECT_EQ(gif.GetPropertyItemSize(PropertyTagFrameDelay), sizeof(Gdiplus::PropertyItem) + 12);

  Gdiplus::Graphics g(&gif);
  ASSERT_EQ(g.Clear(Gdiplus::Color(0xFFFFFFFF)), Gdiplus::Ok);
  // The first drawing gives the image a surface of its own. Its pixel turns white, while the
  // shared one keeps the red of the first frame.
  EXPECT_NE(gif.CurrentFrame(), decoded->frames[0]);
  EXPECT_EQ(gdi::PixelAt(gif.CurrentFrame(), 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(gdi::PixelAt(decoded->frames[0], 1, 1), 0xFFFF0000u);
  // Taking its own copy of one frame must not cost the image its other frames.
  EXPECT_EQ(gif.GetFrameCount(&dim), 3u);
}

}  // namespace
