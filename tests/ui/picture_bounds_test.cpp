// Pictures from outside: a few kilobytes can declare gigabytes of pixels or
// thousands of frames. The kit refuses them by their declared size before
// decoding, remembers a picture that failed so that paints do not decode it
// again, and still loads every picture of a sane size.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "UIlib.h"
#include "ui_test_util.h"

using namespace DuiLib;

namespace {

void PutBigEndian32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

std::string PngChunk(const char* type, const std::string& data) {
  std::string out;
  PutBigEndian32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBigEndian32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
  return out;
}

// A greyscale PNG of w x h declared, of which `rows` rows of black are
// written (compressed as they go: a huge picture stays a small file).
std::string MakeGreyPng(uint32_t w, uint32_t h, uint32_t rows, int depth) {
  std::string ihdr;
  PutBigEndian32(ihdr, w);
  PutBigEndian32(ihdr, h);
  ihdr += static_cast<char>(depth);
  ihdr += std::string(4, '\0');  // grey, deflate, no filter method, not interlaced
  const std::vector<unsigned char> row(1 + (static_cast<size_t>(w) * depth + 7) / 8, 0);
  z_stream z{};
  deflateInit(&z, Z_DEFAULT_COMPRESSION);
  std::string idat;
  unsigned char buffer[16384];
  for (uint32_t y = 0; y <= rows; ++y) {
    const bool last = y == rows;
    z.next_in = const_cast<unsigned char*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", idat) +
         PngChunk("IEND", "");
}

int AppendGif(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

// A GIF of `frames` frames of frameW x frameH on a screenW x screenH screen;
// only the first row of each frame is written when `whole` is false (the
// declaration is what matters).
std::string MakeFramesGif(int screenW, int screenH, int frames, int frameW, int frameH,
                          bool whole = true) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &err);
  if (!gif) return out;
  ColorMapObject* map = GifMakeMapObject(2, nullptr);
  map->Colors[1].Red = 0xFF;
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screenW, screenH, 1, 0, map);
  std::vector<GifPixelType> line(static_cast<size_t>(frameW), 1);
  for (int f = 0; f < frames; ++f) {
    EGifPutImageDesc(gif, 0, 0, frameW, frameH, false, nullptr);
    for (int y = 0; y < (whole ? frameH : 1); ++y) EGifPutLine(gif, line.data(), frameW);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// A JPEG whose frame header declares w x h (the data is of a small one).
std::string JpegDeclaring(int w, int h) {
  std::string jpeg = uitest::MakeJpeg(16, 16, 0x336699);
  const size_t sof = jpeg.find("\xFF\xC0", 0, 2);
  if (sof == std::string::npos) return std::string();
  jpeg[sof + 5] = static_cast<char>(h >> 8);
  jpeg[sof + 6] = static_cast<char>(h);
  jpeg[sof + 7] = static_cast<char>(w >> 8);
  jpeg[sof + 8] = static_cast<char>(w);
  return jpeg;
}

class PictureBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CPaintManagerUI::SetResourceZip(static_cast<const wchar_t*>(nullptr));
    CPaintManagerUI::SetResourcePath(m_home.WPath().c_str());
  }
  void TearDown() override {
    CPaintManagerUI::SetResourceZip(static_cast<const wchar_t*>(nullptr));
  }
  uitest::CTempHome m_home;
};

}  // namespace

TEST_F(PictureBoundsTest, HostilePicturesAreRefusedOnceAndRemembered) {
  const std::string small = uitest::MakeGif(8, 8, {0xFF0000, 0x00FF00}, 5);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"huge.png", MakeGreyPng(8000, 8000, 8000, 1)},
      {"wide.png", MakeGreyPng(9000, 1, 1, 8)},            // one side too long
      {"over.png", MakeGreyPng(1025, 1024, 1024, 8)},      // just over the pixels of a frame
      {"screen.gif", MakeFramesGif(8192, 8192, 1, 1, 1)},  // a huge screen
      {"frame.gif", MakeFramesGif(100, 100, 1, 40000, 40000, false)},  // a frame beyond its screen
      {"frames.gif", MakeFramesGif(16, 16, 2000, 1, 1)},               // too many frames
      {"pixels.gif", MakeFramesGif(1024, 1024, 9, 1, 1)},              // too many pixels in all
      {"huge.jpg", JpegDeclaring(12000, 12000)},
      {"short.png", MakeGreyPng(40, 40, 39, 8)},  // one row short
      // Cut inside its first frame's descriptor: no frame to show.
      {"cut.gif", small.substr(0, small.find(',') + 5)},
  };
  CPaintManagerUI pm;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.bytes.size(), 20u);
    ASSERT_LT(c.bytes.size(), 64u * 1024u);
    ASSERT_TRUE(uitest::WriteFile(m_home.Path() + "/" + c.name, c.bytes));
    const std::wstring name = Utf8ToWide(c.name);
    const size_t before = CPaintManagerUI::ImageDecodeCount();
    EXPECT_EQ(pm.GetImage(name.c_str()), nullptr);
    EXPECT_EQ(CPaintManagerUI::ImageDecodeCount(), before + 1);
    // Paints after the refusal do not decode the file again.
    for (int paint = 0; paint < 3; ++paint) EXPECT_EQ(pm.GetImage(name.c_str()), nullptr);
    EXPECT_EQ(CPaintManagerUI::ImageDecodeCount(), before + 1);
  }
  // A file written again is decoded again; a good one now loads.
  ASSERT_TRUE(uitest::WriteFile(m_home.Path() + "/short.png", MakeGreyPng(40, 40, 40, 8)));
  const TImageInfo* fixed = pm.GetImage(L"short.png");
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->nY, 40);
  // Dropping a picture forgets its refusal as well.
  const size_t before = CPaintManagerUI::ImageDecodeCount();
  pm.RemoveImage(L"cut.gif");
  EXPECT_EQ(pm.GetImage(L"cut.gif"), nullptr);
  EXPECT_EQ(CPaintManagerUI::ImageDecodeCount(), before + 1);
}

TEST_F(PictureBoundsTest, PicturesOfSaneSizesLoad) {
  const struct {
    const char* name;
    std::string bytes;
    int w, h;
    size_t frames;
  } cases[] = {
      {"banner.png", uitest::MakePng(1212, 440, 0xFF102030), 1212, 440, 1},
      {"bound.png", MakeGreyPng(1024, 1024, 1024, 8), 1024, 1024, 1},
      {"bound.gif", MakeFramesGif(1024, 1024, 2, 1, 1), 1024, 1024, 2},
      {"tall.png", MakeGreyPng(1, 8192, 8192, 8), 1, 8192, 1},
      {"photo.jpg", uitest::MakeJpeg(640, 480, 0x808080), 640, 480, 1},
      {"spinner.gif", MakeFramesGif(32, 32, 12, 32, 32), 32, 32, 12},
      {"long.gif", MakeFramesGif(64, 64, 1000, 2, 2), 64, 64, 1000},
      {"framed.gif", MakeFramesGif(300, 200, 2, 300, 200), 300, 200, 2},
  };
  CPaintManagerUI pm;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(uitest::WriteFile(m_home.Path() + "/" + c.name, c.bytes));
    const TImageInfo* info = pm.GetImage(Utf8ToWide(c.name).c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->nX, c.w);
    EXPECT_EQ(info->nY, c.h);
    EXPECT_EQ(info->frames.size(), c.frames);
  }
}

// GIFs are read frame by frame: interlaced rows land where they belong, and
// each frame takes the control block written before it (or none).
TEST_F(PictureBoundsTest, GifFramesReadOneByOneKeepRowsAndDelays) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &err);
  ASSERT_NE(gif, nullptr);
  ColorMapObject* map = GifMakeMapObject(8, nullptr);
  for (int i = 0; i < 8; ++i) map->Colors[i].Red = static_cast<GifByteType>(i * 30);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 3, 8, 8, 0, map);
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.DelayTime = 7;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(EGifGCBToExtension(&gcb, ext)),
                   ext);
  // Interlaced: the rows go out in the order 0, 4, 2, 6, 1, 3, 5, 7; each
  // row's colour is its number.
  EGifPutImageDesc(gif, 0, 0, 3, 8, true, nullptr);
  for (int y : {0, 4, 2, 6, 1, 3, 5, 7}) {
    std::vector<GifPixelType> line(3, static_cast<GifPixelType>(y));
    EGifPutLine(gif, line.data(), 3);
  }
  // No control block: the shortest delay, and index 0 is drawn.
  EGifPutImageDesc(gif, 1, 1, 1, 1, false, nullptr);
  GifPixelType zero = 0;
  EGifPutLine(gif, &zero, 1);
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);

  ASSERT_TRUE(uitest::WriteFile(m_home.Path() + "/rows.gif", out));
  CPaintManagerUI pm;
  const TImageInfo* info = pm.GetImage(L"rows.gif");
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->frames.size(), 2u);
  EXPECT_EQ(info->delays_ms, (std::vector<int>{70, 20}));
  for (int y = 0; y < 8; ++y)
    EXPECT_EQ(uitest::PixelAt(info->Frame(0), 2, y),
              0xFF000000u | (static_cast<uint32_t>(y * 30) << 16))
        << y;
  EXPECT_EQ(uitest::PixelAt(info->Frame(1), 1, 1), 0xFF000000u);
  EXPECT_EQ(uitest::PixelAt(info->Frame(1), 1, 4), 0xFF000000u | (120u << 16));
}
