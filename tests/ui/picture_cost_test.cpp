// What decoding a picture costs: pictures from outside are hostile input, and
// a few kilobytes can ask a decoder for minutes of work inside every size
// bound (text chunks that inflate to megabytes, JPEGs of thousands of scans,
// GIFs of clear codes). Each such kind, made small here, is refused or
// decoded with bounded work (counted by the decoder, never timed), and every
// well-formed picture still decodes to the right pixels: PNGs to exactly
// what Cairo's PNG reader, which decoded them before, gives.
#include <cairo.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "UIlib.h"
#include "picture_craft.h"
#include "ui/UIImageDecode.h"
#include "ui_test_util.h"

using namespace DuiLib;
namespace pc = picturecraft;

namespace {

struct TCursor {
  const std::string* bytes;
  size_t pos;
};

cairo_status_t ReadForCairo(void* closure, unsigned char* out, unsigned int length) {
  auto* c = static_cast<TCursor*>(closure);
  if (length > c->bytes->size() - c->pos) return CAIRO_STATUS_READ_ERROR;
  memcpy(out, c->bytes->data() + c->pos, length);
  c->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// The PNG as Cairo decodes it (how the kit decoded PNGs before), or null.
cairo_surface_t* CairoPng(const std::string& png) {
  TCursor cur{&png, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadForCairo, &cur);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_destroy(s);
  return nullptr;
}

// Same size, format and pixels (for RGB24, the colour bytes only).
::testing::AssertionResult SamePixels(cairo_surface_t* want, cairo_surface_t* got) {
  cairo_surface_flush(want);
  cairo_surface_flush(got);
  const int w = cairo_image_surface_get_width(want), h = cairo_image_surface_get_height(want);
  if (cairo_image_surface_get_width(got) != w || cairo_image_surface_get_height(got) != h)
    return ::testing::AssertionFailure() << "size differs";
  const cairo_format_t format = cairo_image_surface_get_format(want);
  if (cairo_image_surface_get_format(got) != format)
    return ::testing::AssertionFailure()
           << "format " << cairo_image_surface_get_format(got) << " instead of " << format;
  const uint32_t care = format == CAIRO_FORMAT_RGB24 ? 0x00FFFFFFu : 0xFFFFFFFFu;
  for (int y = 0; y < h; ++y) {
    const auto* a = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(want) +
                                                      y * cairo_image_surface_get_stride(want));
    const auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(got) +
                                                      y * cairo_image_surface_get_stride(got));
    for (int x = 0; x < w; ++x)
      if ((a[x] & care) != (b[x] & care))
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                             << b[x] << " instead of " << a[x];
  }
  return ::testing::AssertionSuccess();
}

// Decodes like Cairo would and like the kit does, and compares.
::testing::AssertionResult DecodesAsCairo(const std::string& png) {
  cairo_surface_t* want = CairoPng(png);
  TImageDecodeWork work;
  std::unique_ptr<TImageInfo> got = UiDecodeImage(png, 0, &work);
  if (!want) {
    if (got) return ::testing::AssertionFailure() << "Cairo refuses it, the kit decodes it";
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  if (!got)
    result = ::testing::AssertionFailure()
             << "refused (" << ImageRefusalName(work.refusal) << "); Cairo decodes it";
  else if (got->frames.size() != 1)
    result = ::testing::AssertionFailure() << got->frames.size() << " frames";
  else
    result = SamePixels(want, got->frames[0]);
  cairo_surface_destroy(want);
  return result;
}

uint32_t Pixel(const TImageInfo& info, size_t frame, int x, int y) {
  return uitest::PixelAt(info.frames[frame], x, y);
}

// The kit's JPEG pixels are plain libjpeg's RGB, opaque.
::testing::AssertionResult DecodesAsLibjpeg(const std::string& jpeg, const TImageInfo& info) {
  int w = 0, h = 0;
  const std::vector<unsigned char> rgb = pc::ReferenceJpegRgb(jpeg, &w, &h);
  if (rgb.empty()) return ::testing::AssertionFailure() << "libjpeg refuses it";
  if (info.nX != w || info.nY != h) return ::testing::AssertionFailure() << "size differs";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      const uint32_t want = 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
      if (Pixel(info, 0, x, y) != want)
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ")";
    }
  return ::testing::AssertionSuccess();
}

// The frames giflib decodes (DGifSlurp), each a whole canvas: frames here
// cover the screen and have no transparency, so each canvas pixel is its
// frame's palette colour.
::testing::AssertionResult DecodesAsGiflib(const std::string& gifBytes, const TImageInfo& info) {
  TCursor cur{&gifBytes, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(
      &cur,
      [](GifFileType* g, GifByteType* out, int length) {
        auto* c = static_cast<TCursor*>(g->UserData);
        const size_t n = std::min<size_t>(static_cast<size_t>(length), c->bytes->size() - c->pos);
        memcpy(out, c->bytes->data() + c->pos, n);
        c->pos += n;
        return static_cast<int>(n);
      },
      &err);
  if (!gif) return ::testing::AssertionFailure() << "giflib cannot open it";
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  if (DGifSlurp(gif) != GIF_OK) {
    result = ::testing::AssertionFailure() << "giflib refuses it";
  } else if (static_cast<size_t>(gif->ImageCount) != info.frames.size()) {
    result = ::testing::AssertionFailure()
             << info.frames.size() << " frames, giflib has " << gif->ImageCount;
  } else {
    for (int f = 0; f < gif->ImageCount && result; ++f) {
      const SavedImage& image = gif->SavedImages[f];
      const ColorMapObject* map =
          image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
      const int w = image.ImageDesc.Width;
      for (int y = 0; y < image.ImageDesc.Height && result; ++y)
        for (int x = 0; x < w && result; ++x) {
          const int idx = image.RasterBits[static_cast<size_t>(y) * w + x];
          if (idx >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[idx];
          const uint32_t want = 0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue;
          if (Pixel(info, static_cast<size_t>(f), x, y) != want)
            result = ::testing::AssertionFailure()
                     << "frame " << f << " pixel (" << x << ", " << y << ")";
        }
    }
  }
  DGifCloseFile(gif, &err);
  return result;
}

}  // namespace

// ------------------------------------------------------------------- PNG --

// Every colour type at every depth, plain and interlaced, with and without
// tRNS, gamma and colour chunks and text: the pixels and surface format
// Cairo gave.
TEST(PictureCostTest, PngOfEveryKindDecodesAsCairoDid) {
  const struct {
    int colorType;
    std::vector<int> depths;
  } kinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  int checked = 0;
  for (const auto& kind : kinds)
    for (int depth : kind.depths)
      for (int interlaced = 0; interlaced < 2; ++interlaced)
        for (int extras = 0; extras < 4; ++extras) {
          pc::TPngSpec spec;
          spec.colorType = kind.colorType;
          spec.depth = depth;
          spec.interlaced = interlaced != 0;
          spec.trns = (extras & 1) != 0 && kind.colorType != 4 && kind.colorType != 6;
          spec.gamma = (extras & 2) != 0;
          spec.texts = extras == 3 ? 3 : 0;
          for (const auto& size :
               {std::make_pair(1, 1), std::make_pair(13, 9), std::make_pair(33, 17)}) {
            spec.w = size.first;
            spec.h = size.second;
            spec.seed = static_cast<uint32_t>(++checked);
            SCOPED_TRACE(::testing::Message()
                         << "colour type " << kind.colorType << " depth " << depth
                         << (spec.interlaced ? " interlaced" : "") << (spec.trns ? " tRNS" : "")
                         << (spec.gamma ? " gamma" : "") << " texts " << spec.texts << " " << spec.w
                         << "x" << spec.h);
            const std::string png = pc::WritePng(spec);
            ASSERT_FALSE(png.empty());
            cairo_surface_t* reference = CairoPng(png);
            ASSERT_NE(reference, nullptr) << "Cairo refuses the test's picture";
            cairo_surface_destroy(reference);
            EXPECT_TRUE(DecodesAsCairo(png));
          }
        }
  EXPECT_GT(checked, 200);
}

// The project's own pictures (the skins, the updater's and uninstaller's, the
// test fixtures): every PNG decodes to what Cairo gave.
TEST(PictureCostTest, EveryProjectPngDecodesAsCairoDid) {
  namespace fs = std::filesystem;
  size_t count = 0;
  for (const char* dir : {"skins", "tests/fixtures"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(ZAVO_SOURCE_DIR) / dir)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".png") continue;
      SCOPED_TRACE(entry.path().string());
      const std::string png = uitest::ReadFile(entry.path().string());
      ASSERT_FALSE(png.empty());
      EXPECT_TRUE(DecodesAsCairo(png));
      ++count;
    }
  }
  EXPECT_GT(count, 250u);  // the skins alone have 281
}

// A 1 x 1 PNG with 300 zTXt and 300 iTXt chunks, each inflating to 4 MB: a
// 2.4 GB inflate for a reader that inflates text (Cairo did). The kit skips
// them unread: the pixel is right and libpng allocated nothing for them.
TEST(PictureCostTest, PngTextChunksAreNotInflated) {
  pc::TPngSpec spec;
  spec.w = spec.h = 1;
  const std::string plain = pc::WritePng(spec);
  const std::string bombs = pc::TextBombChunks(300, 4u << 20);
  // Each chunk is a few kilobytes that really inflate to 4 MB.
  {
    const size_t dataAt = 8 + 9;  // length, type, "Comment\0\0"
    const uint32_t length = (static_cast<unsigned char>(bombs[0]) << 24) |
                            (static_cast<unsigned char>(bombs[1]) << 16) |
                            (static_cast<unsigned char>(bombs[2]) << 8) |
                            static_cast<unsigned char>(bombs[3]);
    ASSERT_LT(length, 8192u);
    std::vector<unsigned char> text(4u << 20);
    uLongf size = text.size();
    ASSERT_EQ(uncompress(text.data(), &size, reinterpret_cast<const Bytef*>(bombs.data() + dataAt),
                         length - 9),
              Z_OK);
    EXPECT_EQ(size, 4u << 20);
  }
  const std::string png = pc::InsertAfterIhdr(plain, bombs);
  ASSERT_LT(png.size(), 4u << 20);
  TImageDecodeWork plainWork, work;
  ASSERT_NE(UiDecodeImage(plain, 0, &plainWork), nullptr);
  std::unique_ptr<TImageInfo> info = UiDecodeImage(png, 0, &work);
  ASSERT_NE(info, nullptr) << ImageRefusalName(work.refusal);
  std::unique_ptr<TImageInfo> want = UiDecodeImage(plain, 0);
  EXPECT_EQ(Pixel(*info, 0, 0, 0), Pixel(*want, 0, 0, 0));
  // What libpng allocated is what it allocates for the plain picture: no
  // buffer for any text.
  EXPECT_EQ(work.decoderAllocated, plainWork.decoderAllocated);
  EXPECT_LT(work.decoderAllocated, 256u * 1024u);
  EXPECT_EQ(work.warnings, 0u);
  // Its bytes, its one pixel and libpng's reads: of the order of its bytes.
  EXPECT_EQ(work.spent, png.size() + 1 + work.calls * kDecoderCallUnits);
  EXPECT_LT(work.spent, 2 * png.size());

  // Text after the pixels (read by png_read_end) is skipped too.
  const size_t iend = plain.size() - 12;
  const std::string trailing = plain.substr(0, iend) + bombs + plain.substr(iend);
  TImageDecodeWork trailingWork;
  ASSERT_NE(UiDecodeImage(trailing, 0, &trailingWork), nullptr);
  EXPECT_EQ(trailingWork.decoderAllocated, plainWork.decoderAllocated);
}

// Ancillary chunks that are odd but harmless still decode: a 2 MB tEXt
// (over the chunk limit the kit sets), text with bad CRCs, thousands of small
// chunks, unknown chunks.
TEST(PictureCostTest, PngOddAncillaryChunksStillDecode) {
  pc::TPngSpec spec;
  spec.w = 7;
  spec.h = 5;
  const std::string plain = pc::WritePng(spec);
  std::string badCrc = pc::PngChunk("tEXt", std::string("Comment\0x", 9));
  badCrc[badCrc.size() - 1] ^= 1;
  std::string many;
  for (int i = 0; i < 5000; ++i)
    many += pc::PngChunk(i % 2 ? "tEXt" : "prVt", std::string("k\0v", 3));
  const std::string cases[] = {
      pc::InsertAfterIhdr(plain, pc::PngChunk("tEXt", "Comment" + std::string(1, '\0') +
                                                          std::string(2u << 20, 'x'))),
      pc::InsertAfterIhdr(plain, badCrc + badCrc),
      pc::InsertAfterIhdr(plain, many),
  };
  for (const std::string& png : cases) {
    EXPECT_TRUE(DecodesAsCairo(png));
    TImageDecodeWork work;
    EXPECT_NE(UiDecodeImage(png, 0, &work), nullptr);
    EXPECT_LT(work.decoderAllocated, 256u * 1024u);
  }
}

// A PNG's work is its bytes and a pass over its rows per interlace pass.
TEST(PictureCostTest, PngWorkIsBytesAndRowsPerPass) {
  pc::TPngSpec spec;
  spec.w = 40;
  spec.h = 30;
  const std::string plain = pc::WritePng(spec);
  spec.interlaced = true;
  const std::string interlaced = pc::WritePng(spec);
  TImageDecodeWork work;
  ASSERT_NE(UiDecodeImage(plain, 0, &work), nullptr);
  EXPECT_EQ(work.spent, plain.size() + 40 * 30 + work.calls * kDecoderCallUnits);
  // A read for each chunk's parts, and for each kilobyte of image data.
  EXPECT_LT(work.calls, 8u + plain.size() / 1024);
  ASSERT_NE(UiDecodeImage(interlaced, 0, &work), nullptr);
  EXPECT_EQ(work.spent, interlaced.size() + 40 * 30 * 7 + work.calls * kDecoderCallUnits);
  // Refused, before any row is read, when the rows do not fit the budget.
  work.budget = interlaced.size() + 40 * 30 * 7 - 1;
  EXPECT_EQ(UiDecodeImage(interlaced, 0, &work), nullptr);
  EXPECT_EQ(work.refusal, EImageRefusal::kWorkBudget);
  EXPECT_EQ(work.budget, interlaced.size() + 40 * 30 * 7 - 1);  // kept
}

// A PNG whose zlib stream goes on after its one row (zeros that inflate to
// 256 MB): the rest is neither inflated nor read, so it costs its bytes and
// the row, and no "too much image data" warning comes of it. Its pixel is
// Cairo's (with a tail Cairo can inflate quickly).
TEST(PictureCostTest, PngImageDataAfterTheLastRowIsNotInflated) {
  const std::string small = pc::TrailingDataPng(0x20, 0x40, 0x60, 0x80, 1 << 20);
  EXPECT_TRUE(DecodesAsCairo(small));
  const std::string png = pc::TrailingDataPng(0x20, 0x40, 0x60, 0x80, 256u << 20);
  ASSERT_GT(png.size(), 200u * 1024u);  // a read of 8 KiB inflates 8 MB
  TImageDecodeWork work;
  std::unique_ptr<TImageInfo> info = UiDecodeImage(png, 0, &work);
  ASSERT_NE(info, nullptr) << ImageRefusalName(work.refusal);
  EXPECT_EQ(Pixel(*info, 0, 0, 0), 0x80102030u);  // premultiplied
  EXPECT_EQ(work.warnings, 0u);
  // The signature, the header, the first data chunk: nothing after the row.
  EXPECT_LT(work.calls, 8u);
  EXPECT_EQ(work.spent, png.size() + 1 + work.calls * kDecoderCallUnits);
}

// A decode nobody waits for any more stops at its next charge, in every
// decoder: at once when given up on before it starts, mid-way when given up
// on as it goes (here when it turns long); one put off when long stops there.
TEST(PictureCostTest, ADecodeGivenUpOnStopsAtItsNextCharge) {
  pc::TPngSpec png;
  png.w = png.h = 300;
  pc::TJpegSpec jpeg;
  jpeg.w = jpeg.h = 300;
  jpeg.progressive = true;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"png", pc::WritePng(png)},
      {"jpeg", pc::WriteJpeg(jpeg)},
      {"gif", pc::FramesGif(300, 300, 4, 300, 300, 16, DISPOSE_DO_NOT, false, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TImageDecodeWork whole;
    ASSERT_NE(UiDecodeImage(c.bytes, 0, &whole), nullptr);
    const unsigned long long half = whole.spent / 2;

    std::atomic<bool> cancel{true};
    TImageDecodeWork work;
    work.cancel = &cancel;
    EXPECT_EQ(UiDecodeImage(c.bytes, 0, &work), nullptr);
    EXPECT_EQ(work.refusal, EImageRefusal::kCancelled);
    EXPECT_EQ(work.spent, 0u);

    cancel = false;
    work.longAfter = half;
    work.onLong = [&cancel] {
      cancel = true;
      return true;
    };
    EXPECT_EQ(UiDecodeImage(c.bytes, 0, &work), nullptr);
    EXPECT_EQ(work.refusal, EImageRefusal::kCancelled);
    EXPECT_TRUE(work.wentLong);
    EXPECT_GT(work.spent, half);
    EXPECT_LT(work.spent, whole.spent);

    cancel = false;
    work.onLong = [] { return false; };
    EXPECT_EQ(UiDecodeImage(c.bytes, 0, &work), nullptr);
    EXPECT_EQ(work.refusal, EImageRefusal::kDeferred);
    EXPECT_LT(work.spent, whole.spent);

    // Let through, it decodes whole.
    work.onLong = [] { return true; };
    EXPECT_NE(UiDecodeImage(c.bytes, 0, &work), nullptr);
    EXPECT_EQ(work.spent, whole.spent);
  }
}

// ------------------------------------------------------------------ JPEG --

// Progressive JPEGs of a real encoder's scan script decode as libjpeg
// decodes them, colour and grey; a script of exactly the scans the kit
// accepts, too.
TEST(PictureCostTest, ProgressiveJpegsOfRealScriptsDecode) {
  std::vector<std::pair<std::string, std::string>> cases;
  for (int components : {1, 3}) {
    pc::TJpegSpec spec;
    spec.w = 97;
    spec.h = 61;
    spec.components = components;
    spec.progressive = true;
    cases.emplace_back("simple progression", pc::WriteJpeg(spec));
    spec.restartInterval = 3;
    cases.emplace_back("with restarts", pc::WriteJpeg(spec));
    spec.restartInterval = 0;
    spec.script = pc::LongestScript(components, kMaxJpegScans);
    cases.emplace_back("as many scans as accepted", pc::WriteJpeg(spec));
    spec.progressive = false;
    spec.script.clear();
    cases.emplace_back("baseline", pc::WriteJpeg(spec));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    ASSERT_FALSE(c.second.empty());
    TImageDecodeWork work;
    std::unique_ptr<TImageInfo> info = UiDecodeImage(c.second, 0, &work);
    ASSERT_NE(info, nullptr) << ImageRefusalName(work.refusal);
    EXPECT_TRUE(DecodesAsLibjpeg(c.second, *info));
    EXPECT_LE(work.scans, kMaxJpegScans);
    EXPECT_EQ(work.warnings, 0u);
  }
}

// A progressive JPEG of 2112 scans, every one valid (each bit of each
// coefficient of each component in a scan of its own, the longest script
// libjpeg writes): refused when its scan 101 begins, after at most 100
// passes over the picture.
TEST(PictureCostTest, JpegOfThousandsOfScansIsRefused) {
  pc::TJpegSpec spec;
  spec.w = 64;
  spec.h = 48;
  spec.script = pc::LongestScript(3, 100000);
  ASSERT_EQ(spec.script.size(), 2112u);
  const std::string jpeg = pc::WriteJpeg(spec);
  ASSERT_FALSE(jpeg.empty());
  ASSERT_LT(jpeg.size(), 256u * 1024u);
  int w = 0, h = 0;
  ASSERT_FALSE(pc::ReferenceJpegRgb(jpeg, &w, &h).empty()) << "a valid JPEG for libjpeg";
  TImageDecodeWork work;
  EXPECT_EQ(UiDecodeImage(jpeg, 0, &work), nullptr);
  EXPECT_EQ(work.refusal, EImageRefusal::kJpegScans);
  EXPECT_EQ(work.scans, kMaxJpegScans + 1);
  // Each scan read costs at most a pass over the (block-padded) picture.
  const unsigned long long pass = 64ull * 48;
  EXPECT_LE(work.spent, jpeg.size() + kMaxJpegScans * pass + work.calls * kDecoderCallUnits);
}

// The first scan of a progressive JPEG repeated: each copy is a whole pass
// that raises no warning. A few copies decode to the same picture; three
// thousand are refused.
TEST(PictureCostTest, JpegOfRepeatedScansIsRefused) {
  pc::TJpegSpec spec;
  spec.w = 80;
  spec.h = 40;
  spec.script = pc::DcFirstScript(3);
  const std::string jpeg = pc::WriteJpeg(spec);
  ASSERT_FALSE(jpeg.empty());
  std::unique_ptr<TImageInfo> want = UiDecodeImage(jpeg, 0);
  ASSERT_NE(want, nullptr);

  const std::string few = pc::RepeatFirstScan(jpeg, 20);
  ASSERT_GT(few.size(), jpeg.size());
  TImageDecodeWork work;
  std::unique_ptr<TImageInfo> got = UiDecodeImage(few, 0, &work);
  ASSERT_NE(got, nullptr) << ImageRefusalName(work.refusal);
  EXPECT_EQ(work.scans, 24u);
  EXPECT_EQ(work.warnings, 0u);
  EXPECT_TRUE(SamePixels(want->frames[0], got->frames[0]));

  const std::string many = pc::RepeatFirstScan(jpeg, 3000);
  EXPECT_EQ(UiDecodeImage(many, 0, &work), nullptr);
  EXPECT_EQ(work.refusal, EImageRefusal::kJpegScans);
  EXPECT_EQ(work.warnings, 0u);
}

// A baseline JPEG cut short, with a restart marker every MCU: every interval
// after the cut raises a warning (thousands), and still the picture shows
// its top part as libjpeg does; its work is its rows, as any picture's. Cut
// without restart markers it raises one and shows what it has too.
TEST(PictureCostTest, ACutJpegShowsItsTopPartAsLibjpegDoes) {
  pc::TJpegSpec spec;
  spec.w = 1024;
  spec.h = 512;  // 2048 MCUs of 16 x 16
  for (int restart : {1, 0}) {
    SCOPED_TRACE(restart ? "a restart marker every MCU" : "no restart markers");
    spec.restartInterval = restart;
    const std::string jpeg = pc::WriteJpeg(spec);
    TImageDecodeWork work;
    ASSERT_NE(UiDecodeImage(jpeg, 0, &work), nullptr);
    EXPECT_EQ(work.warnings, 0u);
    const std::string cut = jpeg.substr(0, jpeg.size() / (restart ? 10 : 2));
    std::unique_ptr<TImageInfo> info = UiDecodeImage(cut, 0, &work);
    ASSERT_NE(info, nullptr) << ImageRefusalName(work.refusal);
    EXPECT_TRUE(DecodesAsLibjpeg(cut, *info));
    if (restart)
      EXPECT_GT(work.warnings, 1000u);
    else
      EXPECT_LE(work.warnings, 3u);
    EXPECT_GE(work.warnings, 1u);
    EXPECT_LT(work.spent, TImageDecodeWork::kDefaultBudget / 8);
  }
}

// Progressive JPEGs of 1024 x 1024 as libjpeg's encoder writes them with a
// scan for each coefficient and each bit of it (65 to 100 scans) decode
// within the default budget, as libjpeg decodes them: a scan of one
// coefficient costs a small part of a whole pass.
TEST(PictureCostTest, JpegsOfAScanForEachCoefficientDecode) {
  for (const auto& c : {std::make_pair(1, 65), std::make_pair(3, 80), std::make_pair(3, 100)}) {
    SCOPED_TRACE(::testing::Message() << c.first << " components, " << c.second << " scans");
    pc::TJpegSpec spec;
    spec.w = spec.h = 1024;
    spec.components = c.first;
    spec.script = pc::LongestScript(c.first, static_cast<size_t>(c.second));
    const std::string jpeg = pc::WriteJpeg(spec);
    ASSERT_FALSE(jpeg.empty());
    TImageDecodeWork work;
    std::unique_ptr<TImageInfo> info = UiDecodeImage(jpeg, 0, &work);
    ASSERT_NE(info, nullptr) << ImageRefusalName(work.refusal);
    EXPECT_EQ(work.scans, static_cast<unsigned>(c.second));
    EXPECT_TRUE(DecodesAsLibjpeg(jpeg, *info));
  }
}

// A 1024 x 1024 JPEG of 100 scans within every other bound, 96 of them the
// whole AC band of the luma again: far more work than any picture an encoder
// writes, refused by the default budget (a few copies decode).
TEST(PictureCostTest, ACostlyJpegWithinTheScanBoundIsRefusedByTheDefaultBudget) {
  pc::TJpegSpec spec;
  spec.w = spec.h = 1024;
  spec.fullChroma = true;
  spec.script = pc::DcFirstScript(3);  // DC, then each component's whole AC band
  const std::string jpeg = pc::WriteJpeg(spec);
  ASSERT_FALSE(jpeg.empty());
  const std::string few = pc::RepeatScan(jpeg, 1, 4);
  TImageDecodeWork work;
  ASSERT_NE(UiDecodeImage(few, 0, &work), nullptr) << ImageRefusalName(work.refusal);
  EXPECT_EQ(work.scans, 8u);
  const std::string costly = pc::RepeatScan(jpeg, 1, 96);
  EXPECT_EQ(UiDecodeImage(costly, 0, &work), nullptr);
  EXPECT_EQ(work.refusal, EImageRefusal::kWorkBudget);
  EXPECT_LE(work.scans, kMaxJpegScans);
  EXPECT_LE(work.spent, TImageDecodeWork::kDefaultBudget + 1024 / 8 * 72);
}

// A JPEG's work: its bytes, for each block of each scan 8 units and one
// for each coefficient of the scan's band, and its output rows; over the
// budget it is refused mid-way.
TEST(PictureCostTest, JpegWorkCountsScansAndRows) {
  pc::TJpegSpec spec;
  spec.w = 64;
  spec.h = 64;
  spec.components = 1;  // 64 blocks of 8 x 8
  const std::string baseline = pc::WriteJpeg(spec);
  spec.progressive = true;  // libjpeg's 6 scans for grey
  const std::string progressive = pc::WriteJpeg(spec);
  TImageDecodeWork work;
  ASSERT_NE(UiDecodeImage(baseline, 0, &work), nullptr);
  EXPECT_EQ(work.scans, 1u);
  EXPECT_EQ(work.spent, baseline.size() + 64 * (8 + 64) + 64 * 64 + work.calls * kDecoderCallUnits);
  EXPECT_LT(work.calls, 40u);  // a report for each marker
  ASSERT_NE(UiDecodeImage(progressive, 0, &work), nullptr);
  EXPECT_EQ(work.scans, 6u);
  // The bands: DC, AC 1-5, 6-63, 1-63 refined, DC refined, 1-63 refined.
  const unsigned long long scans =
      64 * ((8 + 1) + (8 + 5) + (8 + 58) + (8 + 63) + (8 + 1) + (8 + 63));
  EXPECT_EQ(work.spent, progressive.size() + scans + 64 * 64 + work.calls * kDecoderCallUnits);
  work.budget = progressive.size() + 64 * (9 + 13) + 100;
  EXPECT_EQ(UiDecodeImage(progressive, 0, &work), nullptr);
  EXPECT_EQ(work.refusal, EImageRefusal::kWorkBudget);
  EXPECT_LE(work.spent, work.budget + 8 * (8 + 63) + kDecoderCallUnits);
}

// ------------------------------------------------------------------- GIF --

// A frame whose LZW stream has a code past the next table entry shows the
// pixels decoded before it, the rest of the frame left as the canvas was;
// the frames after it decode whole.
TEST(PictureCostTest, AGifCodePastTheTableShowsWhatCameBefore) {
  // 4 colours: clear 4, end 5, entries from 6. Five pixels, then code 15
  // while the next entry is 10.
  const std::vector<int> damaged = {4, 1, 2, 3, 0, 1, 15, 5};
  std::vector<int> whole = {4};
  for (int i = 0; i < 16; ++i) whole.push_back(2);
  whole.push_back(5);
  const std::string gif = pc::CodesGif(4, 4, 4, {damaged, whole});
  TImageDecodeWork work;
  std::unique_ptr<TImageInfo> info = UiDecodeImage(gif, 0, &work);
  ASSERT_NE(info, nullptr) << ImageRefusalName(work.refusal);
  ASSERT_EQ(info->frames.size(), 2u);
  // The craft's palette.
  auto colour = [](uint32_t i) {
    return 0xFF000000u | ((i * 85) << 16) | ((255 - i * 85) << 8) | (i * 37);
  };
  const uint32_t before[] = {1, 2, 3, 0, 1};
  for (int k = 0; k < 16; ++k) {
    const uint32_t want = k < 5 ? colour(before[k]) : 0u;
    EXPECT_EQ(Pixel(*info, 0, k % 4, k / 4), want) << "pixel " << k;
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(*info, 1, x, y), colour(2));
}

// A frame whose codes end before its last pixel is refused; cut short
// right after that end code, the file shows the pixels decoded before it,
// as any GIF cut in its pixels does, the rest left as the canvas was.
TEST(PictureCostTest, AGifEndingEarlyIsRefusedAndShownInPartWhenAlsoCut) {
  // 4 colours: clear 4, end 5. Five pixels of sixteen, then the end code.
  const std::string gif = pc::CodesGif(4, 4, 4, {{4, 1, 2, 3, 0, 1, 5}});
  TImageDecodeWork whole;
  EXPECT_EQ(UiDecodeImage(gif, 0, &whole), nullptr);
  EXPECT_EQ(whole.refusal, EImageRefusal::kCorrupt);
  // Without the data's terminator and the trailer.
  TImageDecodeWork work;
  std::unique_ptr<TImageInfo> info = UiDecodeImage(gif.substr(0, gif.size() - 2), 0, &work);
  ASSERT_NE(info, nullptr) << ImageRefusalName(work.refusal);
  ASSERT_EQ(info->frames.size(), 1u);
  auto colour = [](uint32_t i) {  // the craft's palette
    return 0xFF000000u | ((i * 85) << 16) | ((255 - i * 85) << 8) | (i * 37);
  };
  const uint32_t before[] = {1, 2, 3, 0, 1};
  for (int k = 0; k < 16; ++k)
    EXPECT_EQ(Pixel(*info, 0, k % 4, k / 4), k < 5 ? colour(before[k]) : 0u) << "pixel " << k;
}

// The kit's own LZW decoding gives giflib's pixels: every palette size,
// interlaced or not, frames that fill the code table many times over (the
// encoder then clears it), and a stream that never clears a full table.
TEST(PictureCostTest, GifFramesDecodeAsGiflib) {
  uint32_t seed = 7;
  for (int colors : {2, 4, 16, 256})
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << colors << " colours" << (interlaced ? " interlaced" : ""));
      const std::string gif =
          pc::FramesGif(211, 97, 3, 211, 97, colors, DISPOSE_DO_NOT, interlaced, ++seed);
      std::unique_ptr<TImageInfo> info = UiDecodeImage(gif, 0);
      ASSERT_NE(info, nullptr);
      EXPECT_TRUE(DecodesAsGiflib(gif, *info));
    }
  for (int colors : {2, 16, 256}) {
    SCOPED_TRACE(::testing::Message() << colors << " colours, never cleared");
    std::vector<uint8_t> indices(300 * 200);
    for (size_t i = 0; i < indices.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      indices[i] =
          static_cast<uint8_t>(((i / 5) + ((seed >> 16) % 3 == 0 ? seed >> 8 : 0)) % colors);
    }
    const std::string gif = pc::UnclearedGif(300, 200, indices, colors);
    std::unique_ptr<TImageInfo> info = UiDecodeImage(gif, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(DecodesAsGiflib(gif, *info));
  }
}

// A 1 x 1 GIF whose pixel comes after a megabyte of clear codes: giflib's
// DGifGetLine spent seconds on it (it empties its 4096-entry table at each of
// the 2.8 million). The kit decodes it with a unit of work a code, and
// refuses it within a budget that the codes do not fit.
TEST(PictureCostTest, GifClearCodesCostACodeEach) {
  const std::string gif = pc::ClearCodeGif(1u << 20);
  ASSERT_LT(gif.size(), 1100u * 1024u);
  TImageDecodeWork work;
  std::unique_ptr<TImageInfo> info = UiDecodeImage(gif, 0, &work);
  ASSERT_NE(info, nullptr) << ImageRefusalName(work.refusal);
  ASSERT_EQ(info->frames.size(), 1u);
  EXPECT_EQ(Pixel(*info, 0, 0, 0), 0xFFFF0025u);  // palette entry 1
  // Its bytes, its codes (clears and the pixel's), the frame's pixel and
  // canvas, and its records and blocks.
  const unsigned long long codes = (1ull << 20) * 8 / 3 + 1;
  EXPECT_EQ(work.spent, gif.size() + codes + 2 + work.calls * kDecoderCallUnits);
  EXPECT_LE(work.calls, 2 * ((1u << 20) / 255 + 1) + 16);  // two reads a block

  work.budget = gif.size() + 1000;
  EXPECT_EQ(UiDecodeImage(gif, 0, &work), nullptr);
  EXPECT_EQ(work.refusal, EImageRefusal::kWorkBudget);
  EXPECT_LE(work.spent, work.budget + 255 * 8 / 3 + kDecoderCallUnits);  // within a block
}

// Many tiny frames on the largest screen the frame bound allows: each frame
// is a whole canvas, charged as such; one frame more is refused by the size
// bound, a smaller budget by the work bound.
TEST(PictureCostTest, GifOfManyTinyFramesCostsItsCanvases) {
  // 1000 frames of 91 x 91 canvases fit in the decoded-bytes bound.
  const std::string gif = pc::FramesGif(91, 91, 1000, 2, 2, 4, DISPOSE_DO_NOT, false, 3);
  TImageDecodeWork work;
  std::unique_ptr<TImageInfo> info = UiDecodeImage(gif, 0, &work);
  ASSERT_NE(info, nullptr) << ImageRefusalName(work.refusal);
  EXPECT_EQ(info->frames.size(), 1000u);
  const unsigned long long canvases = 1000ull * 91 * 91;
  const unsigned long long counted = gif.size() + canvases + work.calls * kDecoderCallUnits;
  EXPECT_GE(work.spent, counted);
  EXPECT_LE(work.spent, counted + 1000 * (4 + 8));  // + the pixels and their codes

  // Restoring the previous canvas copies it once more a frame.
  const std::string restoring = pc::FramesGif(91, 91, 1000, 2, 2, 4, DISPOSE_PREVIOUS, false, 3);
  ASSERT_NE(UiDecodeImage(restoring, 0, &work), nullptr);
  EXPECT_GE(work.spent, restoring.size() + 2 * canvases);

  work.budget = canvases / 2;
  EXPECT_EQ(UiDecodeImage(gif, 0, &work), nullptr);
  EXPECT_EQ(work.refusal, EImageRefusal::kWorkBudget);
  work.budget = TImageDecodeWork::kDefaultBudget;
  EXPECT_EQ(UiDecodeImage(pc::FramesGif(92, 92, 1000, 2, 2, 4, DISPOSE_DO_NOT, false, 3), 0, &work),
            nullptr);
  EXPECT_EQ(work.refusal, EImageRefusal::kTooLarge);
}

// Half a million empty extension records before a 1 x 1 frame: each of
// giflib's reads is charged (three a record).
TEST(PictureCostTest, GifExtensionRecordsAreCharged) {
  const std::string gif = pc::ExtensionFloodGif(500000);
  TImageDecodeWork work;
  std::unique_ptr<TImageInfo> info = UiDecodeImage(gif, 0, &work);
  ASSERT_NE(info, nullptr) << ImageRefusalName(work.refusal);
  EXPECT_GE(work.calls, 3 * 500000u);
  EXPECT_GE(work.spent, gif.size() + 3 * 500000ull * kDecoderCallUnits);
  work.budget = gif.size() + 1000ull * kDecoderCallUnits;
  EXPECT_EQ(UiDecodeImage(gif, 0, &work), nullptr);
  EXPECT_EQ(work.refusal, EImageRefusal::kWorkBudget);
}

// ------------------------------------------------------------------ all --

// The default budget lets every picture the size bounds accept through when
// it is made the usual way: the largest PNG (interlaced, 16-bit RGBA), the
// largest JPEG (progressive), the longest GIF.
TEST(PictureCostTest, LargestWellFormedPicturesFitTheDefaultBudget) {
  pc::TPngSpec png;
  png.w = png.h = 1024;
  png.colorType = 6;
  png.depth = 16;
  png.interlaced = true;
  pc::TJpegSpec jpeg;
  jpeg.w = jpeg.h = 1024;
  jpeg.progressive = true;
  const std::string cases[] = {
      pc::WritePng(png),
      pc::WriteJpeg(jpeg),
      pc::FramesGif(1024, 1024, 8, 1024, 1024, 256, DISPOSE_DO_NOT, false, 5),
      pc::FramesGif(91, 91, 1000, 91, 91, 256, DISPOSE_PREVIOUS, true, 5),
  };
  for (const std::string& bytes : cases) {
    TImageDecodeWork work;
    EXPECT_NE(UiDecodeImage(bytes, 0, &work), nullptr) << ImageRefusalName(work.refusal);
    EXPECT_LE(work.spent, work.budget);
  }
}

// Damaged pictures of every kind (bytes changed, cut, repeated, inserted)
// are decoded or refused, never read out of bounds (the sanitizers watch),
// and never spend past the budget except by the one step that was refused.
TEST(PictureCostTest, DamagedPicturesAreDecodedOrRefused) {
  pc::TPngSpec png;
  png.w = 23;
  png.h = 11;
  png.colorType = 3;
  png.depth = 4;
  png.trns = true;
  png.interlaced = true;
  pc::TJpegSpec jpeg;
  jpeg.w = 40;
  jpeg.h = 24;
  jpeg.progressive = true;
  jpeg.restartInterval = 2;
  std::vector<uint8_t> indices(37 * 29);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>((i * 7 / 3) % 16);
  const std::string seeds[] = {
      pc::WritePng(png),
      pc::WriteJpeg(jpeg),
      pc::FramesGif(31, 17, 3, 31, 17, 16, DISPOSE_PREVIOUS, true, 4),
      pc::UnclearedGif(37, 29, indices, 16),
  };
  uint32_t seed = 1;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  size_t decoded = 0, refused = 0;
  for (const std::string& original : seeds) {
    ASSERT_NE(UiDecodeImage(original, 0), nullptr);
    for (int round = 0; round < 3000; ++round) {
      std::string bytes = original;
      const uint32_t at = next(static_cast<uint32_t>(bytes.size()));
      switch (next(4)) {
        case 0:  // a few bytes changed
          for (uint32_t k = 0, n = 1 + next(8); k < n; ++k)
            bytes[next(static_cast<uint32_t>(bytes.size()))] = static_cast<char>(next(256));
          break;
        case 1:  // cut
          bytes.resize(at);
          break;
        case 2:  // a piece repeated
          bytes.insert(at, bytes.substr(at, 1 + next(64)));
          break;
        default:  // bytes inserted
          for (uint32_t k = 0, n = 1 + next(16); k < n; ++k)
            bytes.insert(bytes.begin() + at, static_cast<char>(next(256)));
      }
      TImageDecodeWork work;
      work.budget = 200000;
      std::unique_ptr<TImageInfo> info = UiDecodeImage(bytes, 0xFF00FF, &work);
      if (info) {
        ++decoded;
        ASSERT_FALSE(info->frames.empty());
        EXPECT_EQ(info->frames.size(), info->delays_ms.size());
        EXPECT_GT(info->nX, 0);
        EXPECT_GT(info->nY, 0);
        EXPECT_EQ(work.refusal, EImageRefusal::kNone);
        EXPECT_LE(work.spent, work.budget);
      } else {
        ++refused;
        EXPECT_NE(work.refusal, EImageRefusal::kNone);
        if (work.refusal != EImageRefusal::kWorkBudget) {
          EXPECT_LE(work.spent, work.budget);
        }
      }
    }
  }
  // Both outcomes are common: the damage is not all caught by one check.
  EXPECT_GT(decoded, 1000u);
  EXPECT_GT(refused, 1000u);
}

// ------------------------------------------------------------ cut short --

// Where a GIF's frames' data end: for each frame, the offset of the empty
// block that ends its image data (all its pixels are in the bytes before
// it), found by walking the file's blocks.
std::vector<size_t> GifFrameEnds(const std::string& b) {
  auto u8 = [&b](size_t at) { return static_cast<unsigned char>(b[at]); };
  auto skipBlocks = [&](size_t at) {
    while (at < b.size() && u8(at) != 0) at += 1 + u8(at);
    return at;
  };
  std::vector<size_t> ends;
  size_t at = 13;
  if (u8(10) & 0x80) at += 3u << ((u8(10) & 7) + 1);
  while (at < b.size()) {
    if (u8(at) == 0x21) {
      at = skipBlocks(at + 2) + 1;
    } else if (u8(at) == 0x2C) {
      size_t data = at + 10;
      if (u8(at + 9) & 0x80) data += 3u << ((u8(at + 9) & 7) + 1);
      const size_t end = skipBlocks(data + 1);
      ends.push_back(end);
      at = end + 1;
    } else {
      break;  // the trailer
    }
  }
  return ends;
}

// A GIF cut anywhere (even just its trailer) shows the frames decoded before
// the cut, as browsers show a GIF still arriving: every frame whose data is
// all there, the same as in the whole file, then a frame cut in its pixels
// with the pixels decoded so far over the canvas as it was before it. Cut
// before any pixel of its first frame, it is refused. Every cut of each
// file is tried.
TEST(PictureCostTest, AGifCutShortShowsTheFramesDecodedBeforeTheCut) {
  const struct {
    const char* name;
    std::string gif;
    bool restores;  // each frame goes back to the canvas before it
  } cases[] = {
      {"the kit's test GIF", uitest::MakeGif(8, 8, {0xFF0000, 0x00FF00, 0x0000FF}, 5), false},
      {"noise", pc::FramesGif(40, 24, 3, 40, 24, 256, DISPOSE_DO_NOT, false, 7), false},
      {"interlaced", pc::FramesGif(40, 24, 3, 40, 24, 16, DISPOSE_DO_NOT, true, 8), false},
      {"restoring", pc::FramesGif(40, 24, 3, 40, 24, 64, DISPOSE_PREVIOUS, false, 9), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<TImageInfo> whole = UiDecodeImage(c.gif, 0);
    ASSERT_NE(whole, nullptr);
    const std::vector<size_t> ends = GifFrameEnds(c.gif);
    ASSERT_EQ(ends.size(), whole->frames.size());
    ASSERT_EQ(ends.back() + 2, c.gif.size());  // the last frame's end, the trailer
    size_t partials = 0;
    for (size_t cut = 0; cut < c.gif.size(); ++cut) {
      SCOPED_TRACE(cut);
      const size_t complete = static_cast<size_t>(
          std::count_if(ends.begin(), ends.end(), [cut](size_t end) { return end <= cut; }));
      TImageDecodeWork work;
      const std::unique_ptr<TImageInfo> info = UiDecodeImage(c.gif.substr(0, cut), 0, &work);
      if (!info) {
        ASSERT_EQ(complete, 0u) << ImageRefusalName(work.refusal);
        EXPECT_TRUE(work.refusal == EImageRefusal::kCorrupt ||
                    work.refusal == EImageRefusal::kNotPicture);
        continue;
      }
      const size_t n = info->frames.size();
      ASSERT_GE(n, std::max<size_t>(complete, 1));
      ASSERT_LE(n, complete + 1);
      ASSERT_EQ(info->delays_ms.size(), n);
      for (size_t f = 0; f < complete; ++f) {
        EXPECT_TRUE(SamePixels(whole->frames[f], info->frames[f])) << "frame " << f;
        EXPECT_EQ(info->delays_ms[f], whole->delays_ms[f]);
      }
      if (n == complete) continue;
      // The frame cut in its pixels: each pixel is the whole frame's or the
      // canvas's before it, and its first pixel in the file is decoded. (Its
      // pixels are those of the data blocks read whole before the cut.)
      ++partials;
      const size_t f = complete;
      for (int y = 0; y < whole->nY; ++y)
        for (int x = 0; x < whole->nX; ++x) {
          const uint32_t got = Pixel(*info, f, x, y);
          const uint32_t before = f == 0 || c.restores ? 0u : Pixel(*whole, f - 1, x, y);
          ASSERT_TRUE(got == Pixel(*whole, f, x, y) || got == before)
              << "frame " << f << " pixel (" << x << ", " << y << ")";
        }
      EXPECT_EQ(Pixel(*info, f, 0, 0), Pixel(*whole, f, 0, 0));
    }
    // Frames of many data blocks are cut in their pixels (the kit's test
    // GIF's frames are one block each).
    if (c.gif.size() > 1000) {
      EXPECT_GT(partials, 0u);
    }
  }
}

// A cut GIF whose decode is refused for its work or given up on is refused,
// not shown in part.
TEST(PictureCostTest, ACutGifRefusedForItsWorkShowsNothing) {
  const std::string gif = pc::FramesGif(64, 64, 4, 64, 64, 256, DISPOSE_DO_NOT, false, 3);
  const std::string cut = gif.substr(0, gif.size() * 3 / 4);
  TImageDecodeWork work;
  ASSERT_NE(UiDecodeImage(cut, 0, &work), nullptr);
  const unsigned long long spent = work.spent;
  work.budget = spent - 1;
  EXPECT_EQ(UiDecodeImage(cut, 0, &work), nullptr);
  EXPECT_EQ(work.refusal, EImageRefusal::kWorkBudget);
  std::atomic<bool> cancel{false};
  TImageDecodeWork given;
  given.cancel = &cancel;
  given.longAfter = spent / 2;
  given.onLong = [&cancel] {
    cancel = true;
    return true;
  };
  EXPECT_EQ(UiDecodeImage(cut, 0, &given), nullptr);
  EXPECT_EQ(given.refusal, EImageRefusal::kCancelled);
}

// A PNG's chunk: where it starts and the length of its data.
struct TChunk {
  size_t start;
  uint32_t length;
  std::string type;
};
std::vector<TChunk> PngChunks(const std::string& b) {
  std::vector<TChunk> chunks;
  for (size_t at = 8; at + 12 <= b.size();) {
    const uint32_t length = (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
                            (static_cast<unsigned char>(b[at + 1]) << 16) |
                            (static_cast<unsigned char>(b[at + 2]) << 8) |
                            static_cast<unsigned char>(b[at + 3]);
    chunks.push_back({at, length, b.substr(at + 4, 4)});
    at += 12 + length;
  }
  return chunks;
}
// Writes the CRC of the chunk again, after its bytes were changed.
void FixCrc(std::string& b, const TChunk& c) {
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(b.data() + c.start + 4), 4 + c.length));
  for (int i = 0; i < 4; ++i)
    b[c.start + 8 + c.length + i] = static_cast<char>(crc >> (24 - 8 * i));
}

// PNGs cut short or damaged after their image data's rows: shown when every
// row is there (cut in the zlib stream's check value, in the last image data
// chunk's CRC, in or before the end chunk), as browsers show them; refused
// when rows are missing. Damage is caught by the CRC of the chunk it is in,
// the last one too (reading stops after the last row, so it is checked
// apart); the zlib check value is never looked at.
TEST(PictureCostTest, APngCutOrDamagedAfterItsRowsIsShownAndDamageInThemRefused) {
  pc::TPngSpec several;  // noise in several image data chunks
  several.w = 64;
  several.h = 48;
  pc::TPngSpec one;  // in one chunk
  one.w = one.h = 12;
  one.colorType = 2;
  pc::TPngSpec interlaced;
  interlaced.w = 40;
  interlaced.h = 30;
  interlaced.colorType = 3;
  interlaced.interlaced = true;
  for (const pc::TPngSpec& spec : {several, one, interlaced}) {
    const std::string png = pc::WritePng(spec);
    SCOPED_TRACE(spec.w);
    const std::unique_ptr<TImageInfo> whole = UiDecodeImage(png, 0);
    ASSERT_NE(whole, nullptr);
    std::vector<TChunk> idat;
    for (const TChunk& c : PngChunks(png))
      if (c.type == "IDAT") idat.push_back(c);
    ASSERT_FALSE(idat.empty());
    if (&spec == &several) {
      ASSERT_GE(idat.size(), 2u);
    }
    const TChunk& first = idat.front();
    const TChunk& last = idat.back();
    const size_t dataEnd = last.start + 8 + last.length;  // the CRC follows
    ASSERT_EQ(dataEnd + 4 + 12, png.size());
    std::vector<std::pair<std::string, std::string>> shown, refused;
    for (size_t k = 1; k <= 4; ++k)
      shown.push_back({"cut in the check value", png.substr(0, dataEnd - k)});
    for (size_t k = 0; k < 4; ++k) shown.push_back({"cut in the CRC", png.substr(0, dataEnd + k)});
    for (size_t k = 0; k < 12; ++k)
      shown.push_back({"cut in or before the end chunk", png.substr(0, dataEnd + 4 + k)});
    std::string adler = png;
    adler[dataEnd - 1] = static_cast<char>(adler[dataEnd - 1] ^ 0x5A);
    FixCrc(adler, last);
    shown.push_back({"a wrong check value in an intact chunk", adler});

    refused.push_back({"cut in the first chunk's rows", png.substr(0, first.start + 8 + 8)});
    refused.push_back(
        {"cut in the last chunk's rows", png.substr(0, last.start + 8 + (last.length - 4) / 2)});
    for (const TChunk* c : {&first, &last}) {
      std::string damaged = png;
      damaged[c->start + 8 + c->length / 2] ^= 0x10;
      refused.push_back(
          {c == &last ? "damaged in the last chunk's rows" : "damaged in the first chunk",
           damaged});
    }
    std::string crc = png;
    crc[dataEnd + 2] ^= 0x01;
    refused.push_back({"a wrong CRC of the last chunk", crc});

    for (const auto& c : shown) {
      SCOPED_TRACE(c.first + " (" + std::to_string(c.second.size()) + " bytes)");
      TImageDecodeWork work;
      const std::unique_ptr<TImageInfo> info = UiDecodeImage(c.second, 0, &work);
      ASSERT_NE(info, nullptr) << ImageRefusalName(work.refusal);
      ASSERT_EQ(info->frames.size(), 1u);
      EXPECT_TRUE(SamePixels(whole->frames[0], info->frames[0]));
    }
    for (const auto& c : refused) {
      SCOPED_TRACE(c.first);
      TImageDecodeWork work;
      EXPECT_EQ(UiDecodeImage(c.second, 0, &work), nullptr);
      EXPECT_EQ(work.refusal, EImageRefusal::kCorrupt);
    }
  }
}

// Decodes on several threads at once give what one thread gives.
TEST(PictureCostTest, DecodesRunOnManyThreadsAtOnce) {
  pc::TPngSpec png;
  png.w = 50;
  png.h = 40;
  png.interlaced = true;
  pc::TJpegSpec jpeg;
  jpeg.progressive = true;
  const std::vector<std::string> inputs = {
      pc::WritePng(png), pc::WriteJpeg(jpeg),
      pc::FramesGif(40, 30, 4, 40, 30, 16, DISPOSE_BACKGROUND, true, 9),
      pc::RepeatFirstScan(pc::WriteJpeg(jpeg), 500),  // refused
  };
  std::vector<std::unique_ptr<TImageInfo>> want;
  for (const auto& bytes : inputs) want.push_back(UiDecodeImage(bytes, 0));
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < inputs.size(); ++i) {
          std::unique_ptr<TImageInfo> got = UiDecodeImage(inputs[i], 0);
          if (!got != !want[i]) {
            ++mismatches[t];
            continue;
          }
          for (size_t f = 0; got && f < got->frames.size(); ++f)
            if (!SamePixels(want[i]->frames[f], got->frames[f])) ++mismatches[t];
        }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(want[3], nullptr);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}
