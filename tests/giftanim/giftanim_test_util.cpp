/*
 * Fixture writers and a picture comparison for tests. The writers first create the missing folders
 * of their target path, then write a text, PNG or GIF file and return whether that worked. The
 * comparison either rewrites a stored reference picture or checks a cairo image against it pixel
 * by pixel, leaving the differing image in the temporary folder when the check fails.
 */
#include "giftanim_test_util.h"

#include "ProcessFolders.h"

#include <cairo.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <windows.h>

// Fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace gifttest {

namespace {

// Creates every folder above the last slash, outermost first: "/a/b/c.png" makes "/a", then
// "/a/b". The results of mkdir are ignored because existing folders are normal; a real failure
// shows up when the caller opens its file.
void MakeParents(const std::string& path) {
  for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
    mkdir(path.substr(0, p).c_str(), 0700);
}

}  // namespace

// The process's own folders (the test main makes them): HOME, the runtime
// folder with the window registry and the machine folder all lie below.
std::string TempDir() { return zavo_test::ProcessRoot(); }

// Widens byte by byte, so only ASCII survives; a two-byte UTF-8 character would become two wide
// characters.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool WriteFile(const std::string& path, const std::string& bytes) {
  MakeParents(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

bool WritePng(const std::string& path, int w, int h, uint32_t argb1, uint32_t argb2) {
  MakeParents(path);
  // Cairo wants channels from 0 to 1: for 0xFF203050, shift 16 gives 0x20, so 32 / 255 or about
  // 0.125.
  auto ch = [](uint32_t c, int shift) { return ((c >> shift) & 0xFF) / 255.0; };
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgba(g, 0, ch(argb1, 16), ch(argb1, 8), ch(argb1, 0), ch(argb1, 24));
  cairo_pattern_add_color_stop_rgba(g, 1, ch(argb2, 16), ch(argb2, 8), ch(argb2, 0), ch(argb2, 24));
  // The corner radius is a sixth of the shorter side, 50 for 400 x 300. Outside the rounded
  // corners the new surface stays transparent.
  const double r = std::min(w, h) / 6.0;
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source(cr, g);
  // Keeps the path, which the stroke below needs for the frame.
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  cairo_pattern_destroy(g);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

bool WriteGif(const std::string& path, int w, int h, const std::vector<uint32_t>& frames) {
  MakeParents(path);
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
  if (!gif) return false;
  // Frame f is painted with palette index f, so eight entries serve at most eight frames; unused
  // ones stay black.
  std::vector<GifColorType> colors(8, GifColorType{0, 0, 0});
  for (size_t i = 0; i < frames.size() && i < colors.size(); ++i)
    colors[i] =
        GifColorType{static_cast<GifByteType>(frames[i] >> 16),
                     static_cast<GifByteType>(frames[i] >> 8), static_cast<GifByteType>(frames[i])};
  ColorMapObject* map = GifMakeMapObject(8, colors.data());
  // Graphics control blocks need GIF89a, and the version must be set before the screen descriptor
  // writes the header.
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, w, h, 3, 0, map) == GIF_OK;
  for (size_t f = 0; ok && f < frames.size(); ++f) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    // Counted in hundredths of a second, so each frame lasts 100 ms.
    gcb.DelayTime = 10;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    size_t n = EGifGCBToExtension(&gcb, ext);
    // The control block applies to the image that follows, so it goes before the image descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    ok = EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(w, static_cast<GifPixelType>(f));
    for (int y = 0; ok && y < h; ++y) ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
  }
  GifFreeMapObject(map);
  // Closing runs after an earlier failure too, as it releases the file.
  if (EGifCloseFile(gif, &err) != GIF_OK) ok = false;
  return ok;
}

bool MatchesSnapshot(cairo_surface_t* image, const std::string& name) {
  const std::string reference =
      std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/giftanim/snapshots/" + name + ".png";
  const char* update = getenv("ZAVO_UPDATE_SNAPSHOTS");
  if (update && *update == '1') {
    MakeParents(reference);
    return cairo_surface_write_to_png(image, reference.c_str()) == CAIRO_STATUS_SUCCESS;
  }
  cairo_surface_t* want = cairo_image_surface_create_from_png(reference.c_str());
  // Cairo reports a load failure through the surface status, not a null pointer.
  if (cairo_surface_status(want) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(want);
    ADD_FAILURE() << "missing snapshot " << reference;
    return false;
  }
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  // With different sizes no pixel is compared, and the failure message reports 0 pixels.
  bool same = w == cairo_image_surface_get_width(want) && h == cairo_image_surface_get_height(want);
  int bad = 0;
  if (same) {
    // A small tolerance absorbs anti-aliasing differences.
    auto at = [](cairo_surface_t* s, int x, int y) {
      return *reinterpret_cast<const uint32_t*>(
          cairo_image_surface_get_data(s) +
          static_cast<size_t>(y) * cairo_image_surface_get_stride(s) + x * 4);
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t p = at(image, x, y), q = at(want, x, y);
        for (int shift = 0; shift < 32; shift += 8) {
          const int d =
              static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF);
          // A channel may differ by 24; the break counts a pixel once however many channels are
          // off.
          if (d > 24 || d < -24) {
            ++bad;
            break;
          }
        }
      }
    // Half a percent may differ: 600 pixels of 400 x 300, none below 200 pixels in total.
    same = bad <= w * h / 200;
  }
  cairo_surface_destroy(want);
  if (!same) {
    const std::string actual = TempDir() + "/" + name + ".png";
    cairo_surface_write_to_png(image, actual.c_str());
    ADD_FAILURE() << "picture differs from " << reference << " in " << bad << " pixels";
  }
  return same;
}

}  // namespace gifttest
