/*
 * Gives the UI tests a private home folder, sample pictures and archives built in memory, and
 * access to single pixels. The Make functions return the encoded file as a byte string, which a
 * test can hand to WriteFile to put it on disk. CTempHome redirects process-wide environment
 * variables for as long as it lives, so code that looks up its folders must run within that time.
 * A global test environment also gives the process its own window registry folder before the tests
 * run and removes it after them.
 */
#include "ui_test_util.h"

#include <cstdio>
// Our Win32 types already define INT32, as basetsd.h does on Windows.
#define _BASETSD_H_
#include <jpeglib.h>

#include <gtest/gtest.h>

#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include "TempFiles.h"

namespace uitest {

namespace {

void RemoveTree(const std::string& path) { zavo_test::RemoveTree(path); }

// Cairo calls this repeatedly with successive pieces of the file, so each is appended to the
// string behind closure.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// UserData is the string given to EGifOpen. Returning the full length tells giflib that everything
// was written.
int AppendGif(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

// Windows of this process are published in a folder of its own, so that
// test processes running side by side never find each other's windows.
class CWindowRegistryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_dir = zavo_test::MakeTempDir("zavo-ui-windows");
    if (!m_dir.empty()) win32::SetWindowRegistryFolder(m_dir);
  }
  void TearDown() override {
    // The registry lets go of the folder before the folder is deleted.
    win32::SetWindowRegistryFolder("");
    if (!m_dir.empty()) RemoveTree(m_dir);
  }

 private:
  std::string m_dir;
};

::testing::Environment* const g_windowRegistry =
    ::testing::AddGlobalTestEnvironment(new CWindowRegistryEnvironment);

}  // namespace

// Saves the five variables before changing any, then points them at the new folder and its
// subfolders, which only this user may enter.
CTempHome::CTempHome() {
  m_path = zavo_test::MakeTempDir("zavo-ui-test");
  if (m_path.empty()) {
    ADD_FAILURE() << "no temporary folder below " << zavo_test::TempRoot();
    m_path = zavo_test::TempRoot();  // never removed
  }
  for (const char* var :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* old = getenv(var);
    // The one-character mark stands for a variable that was not set, so the destructor can tell it
    // from one that was set but empty.
    m_saved.emplace_back(var, old ? old : std::string("\x01"));
  }
  setenv("HOME", m_path.c_str(), 1);
  for (const char* sub : {"config", "data", "cache", "run"})
    mkdir((m_path + "/" + sub).c_str(), 0700);
  setenv("XDG_CONFIG_HOME", (m_path + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (m_path + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (m_path + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (m_path + "/run").c_str(), 1);
}

// Puts each variable back, unsetting those that were unset before, and then deletes the folder
// with all the test left in it. Files that a test wants to keep must be copied out earlier.
CTempHome::~CTempHome() {
  for (const auto& kv : m_saved) {
    if (kv.second == "\x01")
      unsetenv(kv.first.c_str());
    else
      setenv(kv.first.c_str(), kv.second.c_str(), 1);
  }
  RemoveTree(m_path);
}

std::string FixtureDir() { return std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/ui"; }
std::string SkinDir() { return FixtureDir() + "/skins"; }

// Takes the colour with straight, not premultiplied, alpha: 0xFF00AA00 becomes alpha 1.0 and green
// 170/255. The new surface starts out transparent, so one paint leaves just that colour in every
// pixel.
std::string MakePng(int w, int h, uint32_t argb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, AppendPng, &out);
  cairo_surface_destroy(s);
  return out;
}

// Encodes one colour at quality 95. JPEG is lossy, so decoded pixels may differ slightly from rgb
// and should be compared with a tolerance.
std::string MakeJpeg(int w, int h, uint32_t rgb) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, as the defaults are derived from it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
  for (int x = 0; x < w; ++x) {
    row[x * 3] = (rgb >> 16) & 0xFF;
    row[x * 3 + 1] = (rgb >> 8) & 0xFF;
    row[x * 3 + 2] = rgb & 0xFF;
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    // Every scanline is the same, so a single row buffer serves the whole picture.
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // buffer and size are final only after jpeg_finish_compress. The library allocated the block
  // with malloc, and it is ours to free.
  std::string out(reinterpret_cast<char*>(buffer), size);
  free(buffer);
  return out;
}

// Makes an animation with one plain colour per frame. Frame f is filled with palette index f and
// the palette has eight entries, so pass at most eight frames. delayCs is in hundredths of a
// second: 10 shows a frame for 100 ms.
std::string MakeGif(int w, int h, const std::vector<uint32_t>& rgbFrames, int delayCs) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &err);
  if (!gif) return out;
  ColorMapObject* map = GifMakeMapObject(8, nullptr);
  for (size_t i = 0; i < rgbFrames.size() && i < 8; ++i) {
    map->Colors[i].Red = (rgbFrames[i] >> 16) & 0xFF;
    map->Colors[i].Green = (rgbFrames[i] >> 8) & 0xFF;
    map->Colors[i].Blue = rgbFrames[i] & 0xFF;
  }
  // Asks for GIF89a, the version that has the graphics control extension carrying the delay.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  for (size_t f = 0; f < rgbFrames.size(); ++f) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = delayCs;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    size_t len = EGifGCBToExtension(&gcb, ext);
    // The extension applies to the image that follows it, so it must be written before that
    // frame's descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    std::vector<GifPixelType> line(static_cast<size_t>(w), static_cast<GifPixelType>(f));
    for (int y = 0; y < h; ++y) EGifPutLine(gif, line.data(), w);
  }
  // Closing writes the trailer, so out is a complete GIF only from here on.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  // The archive takes over our reference to src and drops it in zip_close; this extra one keeps
  // the buffer alive to be read afterwards.
  zip_source_keep(src);
  for (const auto& e : entries) {
    // The bytes must outlive zip_close; copy them into a malloc'ed block.
    void* copy = malloc(e.second.size() ? e.second.size() : 1);
    memcpy(copy, e.second.data(), e.second.size());
    // The last argument hands the block to libzip, which frees it, so it must not be freed here.
    zip_source_t* s = zip_source_buffer(z, copy, e.second.size(), 1);
    zip_file_add(z, e.first.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  // The entries are written into src only now, which is why it is read after this call.
  zip_close(z);
  std::string out;
  zip_stat_t st;
  if (zip_source_stat(src, &st) == 0 && zip_source_open(src) == 0) {
    out.resize(st.size);
    zip_source_read(src, &out[0], st.size);
    zip_source_close(src);
  }
  zip_source_free(src);
  zip_error_fini(&error);
  return out;
}

// Replaces an existing file but creates no folders, so the parent must exist; a file that cannot
// be opened gives false.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Returns the pixel as cairo stores it, with premultiplied alpha. The stride counts bytes and x
// counts pixels: with a stride of 40, pixel (3, 2) starts at byte 2 x 40 + 3 x 4 = 92. Coordinates
// are not checked and must lie inside the picture.
uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride)[x];
}

// Changes static settings of CPaintManagerUI, so the choice outlasts the calling test until
// another one sets its own.
void UseFixtureSkins() {
  DuiLib::CPaintManagerUI::SetResourceZip(static_cast<const wchar_t*>(nullptr));
  DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::Utf8ToWide(SkinDir()).c_str());
}

}  // namespace uitest
