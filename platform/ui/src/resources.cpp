// Skin resources: the archive (a file or memory) or loose files, and picture
// decoding (PNG with Cairo, GIF frames with giflib, JPEG with libjpeg).
#include "ui/UIManager.h"

#include <gif_lib.h>
#include <cstdio>  // jpeglib.h needs FILE
// Our Win32 types already define INT32, as basetsd.h does on Windows.
#define _BASETSD_H_
#include <jpeglib.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

namespace DuiLib {

namespace {

struct TResourceState {
  std::mutex lock;  // resources may be read from a drawing thread
  HINSTANCE instance = nullptr;
  std::wstring resourcePath;
  std::wstring zipName;
  bool cached = false;
  std::string memoryZip;
  zip_t* zip = nullptr;
};

TResourceState& State() {
  static TResourceState* state = new TResourceState();
  return *state;
}

std::wstring NormalisePath(const wchar_t* name) {
  std::wstring s = name ? name : L"";
  std::replace(s.begin(), s.end(), L'\\', L'/');
  // Collapse doubled separators left by joined folder names.
  std::wstring out;
  for (wchar_t ch : s) {
    if (ch == L'/' && !out.empty() && out.back() == L'/') continue;
    out += ch;
  }
  return out;
}

void CloseZipLocked(TResourceState& st) {
  if (st.zip) zip_discard(st.zip);
  st.zip = nullptr;
}

bool ReadZipEntryLocked(TResourceState& st, const std::string& name, std::string* bytes) {
  if (!st.zip) return false;
  zip_int64_t index = zip_name_locate(st.zip, name.c_str(), 0);
  if (index < 0) index = zip_name_locate(st.zip, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return false;
  zip_stat_t sb;
  zip_stat_init(&sb);
  if (zip_stat_index(st.zip, index, 0, &sb) != 0 || !(sb.valid & ZIP_STAT_SIZE)) return false;
  if (sb.size > CPaintManagerUI::kMaxResourceBytes) {
    fprintf(stderr, "ui: resource %s is too large (%llu bytes)\n", name.c_str(),
            (unsigned long long)sb.size);
    return false;
  }
  zip_file_t* f = zip_fopen_index(st.zip, index, 0);
  if (!f) return false;
  bytes->resize(static_cast<size_t>(sb.size));
  zip_int64_t got = bytes->empty() ? 0 : zip_fread(f, &(*bytes)[0], sb.size);
  zip_fclose(f);
  if (got < 0 || static_cast<zip_uint64_t>(got) != sb.size) {
    bytes->clear();
    return false;
  }
  return true;
}

}  // namespace

void CPaintManagerUI::SetInstance(HINSTANCE instance) {
  std::lock_guard<std::mutex> lock(State().lock);
  State().instance = instance;
}

HINSTANCE CPaintManagerUI::GetInstance() {
  std::lock_guard<std::mutex> lock(State().lock);
  return State().instance;
}

namespace {
std::mutex g_instancePathLock;
std::wstring g_instancePath;  // set by tests; empty: the program's folder
}  // namespace

void CPaintManagerUI::SetInstancePath(const wchar_t* folder) {
  std::wstring path = folder ? folder : L"";
  for (auto& ch : path)
    if (ch == L'\\') ch = L'/';
  if (!path.empty() && path.back() != L'/') path += L'/';
  std::lock_guard<std::mutex> lock(g_instancePathLock);
  g_instancePath = path;
}

CDuiString CPaintManagerUI::GetInstancePath() {
  {
    std::lock_guard<std::mutex> lock(g_instancePathLock);
    if (!g_instancePath.empty()) return CDuiString(g_instancePath);
  }
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return CDuiString();
  buf[n] = 0;
  std::wstring path = Utf8ToWide(buf);
  size_t slash = path.rfind(L'/');
  return CDuiString(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1));
}

void CPaintManagerUI::SetResourcePath(const wchar_t* path) {
  std::lock_guard<std::mutex> lock(State().lock);
  std::wstring p = NormalisePath(path);
  if (!p.empty() && p.back() != L'/') p += L'/';
  State().resourcePath = p;
}

CDuiString CPaintManagerUI::GetResourcePath() {
  std::lock_guard<std::mutex> lock(State().lock);
  return CDuiString(State().resourcePath);
}

bool CPaintManagerUI::SetResourceZip(const wchar_t* zipName, bool cached) {
  TResourceState& st = State();
  std::lock_guard<std::mutex> lock(st.lock);
  CloseZipLocked(st);
  st.memoryZip.clear();
  st.zipName = zipName ? zipName : L"";
  st.cached = cached;
  if (st.zipName.empty()) return true;
  std::wstring full = NormalisePath(st.zipName.c_str());
  if (full.empty() || full[0] != L'/') full = st.resourcePath + full;
  int err = 0;
  st.zip = zip_open(WideToUtf8(full).c_str(), ZIP_RDONLY, &err);
  if (!st.zip) {
    fprintf(stderr, "ui: cannot open skin archive %s (libzip error %d)\n", WideToUtf8(full).c_str(),
            err);
    return false;
  }
  return true;
}

bool CPaintManagerUI::SetResourceZip(const void* data, unsigned int length) {
  TResourceState& st = State();
  std::lock_guard<std::mutex> lock(st.lock);
  CloseZipLocked(st);
  st.zipName = L"<memory>";
  st.cached = true;
  if (!data || length == 0) return false;
  st.memoryZip.assign(static_cast<const char*>(data), length);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(st.memoryZip.data(), st.memoryZip.size(), 0, &error);
  if (!src) {
    zip_error_fini(&error);
    return false;
  }
  st.zip = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!st.zip) {
    zip_source_free(src);
    fprintf(stderr, "ui: skin archive in memory is not a zip archive\n");
  }
  zip_error_fini(&error);
  return st.zip != nullptr;
}

CDuiString CPaintManagerUI::GetResourceZip() {
  std::lock_guard<std::mutex> lock(State().lock);
  return CDuiString(State().zipName);
}

bool CPaintManagerUI::IsCachedResourceZip() {
  std::lock_guard<std::mutex> lock(State().lock);
  return State().cached;
}

namespace {

// Where a resource name points: the archive's entry (a relative name while
// an archive is open) and the file on disk, absolute names as they are
// (pictures written at run time), relative ones below the resource path.
struct TResourcePlace {
  std::string entry;  // empty: not looked for in the archive
  std::string path;
};

TResourcePlace PlaceOf_L(const TResourceState& st, const wchar_t* name) {
  TResourcePlace place;
  const std::wstring rel = NormalisePath(name);
  const bool absolute = !rel.empty() && rel[0] == L'/';
  if (st.zip && !absolute) {
    place.entry = WideToUtf8(rel);
    while (place.entry.size() > 1 && place.entry[0] == '.' && place.entry[1] == '/')
      place.entry.erase(0, 2);
  }
  place.path = WideToUtf8(absolute ? rel : st.resourcePath + rel);
  return place;
}

}  // namespace

bool CPaintManagerUI::LoadResource(const wchar_t* name, std::string* bytes) {
  if (!name || !*name || !bytes) return false;
  bytes->clear();
  TResourceState& st = State();
  std::lock_guard<std::mutex> lock(st.lock);
  const TResourcePlace place = PlaceOf_L(st, name);
  if (!place.entry.empty() && ReadZipEntryLocked(st, place.entry, bytes)) return true;
  const std::string& path = place.path;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<size_t>(size) > kMaxResourceBytes) {
    fprintf(stderr, "ui: resource %s is too large or unreadable\n", path.c_str());
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  in.seekg(0);
  if (size > 0 && !in.read(&(*bytes)[0], size)) {
    bytes->clear();
    return false;
  }
  return true;
}

// What identifies the present content of a resource without reading it: the
// archive's entry, or a file's size, change time and inode; empty when missing.
std::string UiResourceStamp(const wchar_t* name) {
  if (!name || !*name) return std::string();
  TResourceState& st = State();
  std::lock_guard<std::mutex> lock(st.lock);
  const TResourcePlace place = PlaceOf_L(st, name);
  if (!place.entry.empty()) {
    zip_int64_t index = zip_name_locate(st.zip, place.entry.c_str(), 0);
    if (index < 0) index = zip_name_locate(st.zip, place.entry.c_str(), ZIP_FL_NOCASE);
    if (index >= 0) return "zip:" + WideToUtf8(st.zipName) + ":" + std::to_string(index);
  }
  struct stat sb {};
  if (stat(place.path.c_str(), &sb) != 0) return std::string();
  return "file:" + std::to_string(sb.st_size) + ":" + std::to_string(sb.st_ctim.tv_sec) + "." +
         std::to_string(sb.st_ctim.tv_nsec) + ":" + std::to_string(sb.st_ino);
}

// ---------------------------------------------------------------- images --

TImageInfo::~TImageInfo() {
  for (auto* s : frames) cairo_surface_destroy(s);
}

namespace {

struct TReadCursor {
  const std::string* data;
  size_t pos;
};

cairo_status_t PngRead(void* closure, unsigned char* out, unsigned int length) {
  auto* c = static_cast<TReadCursor*>(closure);
  if (c->pos + length > c->data->size()) return CAIRO_STATUS_READ_ERROR;
  memcpy(out, c->data->data() + c->pos, length);
  c->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

int GifRead(GifFileType* gif, GifByteType* out, int length) {
  auto* c = static_cast<TReadCursor*>(gif->UserData);
  size_t n = std::min<size_t>(static_cast<size_t>(length), c->data->size() - c->pos);
  memcpy(out, c->data->data() + c->pos, n);
  c->pos += n;
  return static_cast<int>(n);
}

uint32_t BigEndian32(const std::string& b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

std::unique_ptr<TImageInfo> DecodePng(const std::string& bytes) {
  // The size comes from the header chunk, which must come first; Cairo would
  // allocate and inflate whatever it declares.
  if (bytes.size() < 24 || memcmp(bytes.data() + 12, "IHDR", 4) != 0) return nullptr;
  const uint32_t w = BigEndian32(bytes, 16), h = BigEndian32(bytes, 20);
  if (!CPaintManagerUI::ImageSizeAllowed(w, h)) {
    fprintf(stderr, "ui: PNG of %ux%u is too large to decode\n", w, h);
    return nullptr;
  }
  TReadCursor cur{&bytes, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(PngRead, &cur);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  auto info = std::make_unique<TImageInfo>();
  info->nX = cairo_image_surface_get_width(s);
  info->nY = cairo_image_surface_get_height(s);
  info->frames.push_back(s);
  info->delays_ms.push_back(0);
  return info;
}

// libjpeg reports fatal errors through error_exit: jump back instead of
// letting it end the process.
struct TJpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->jump, 1);
}
void JpegSilent(j_common_ptr, int) {}

// Baseline and progressive JPEG, greyscale or colour (CMYK is refused).
std::unique_ptr<TImageInfo> DecodeJpeg(const std::string& bytes) {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.emit_message = JpegSilent;
  // Declared before the jump point so that longjmp leaves them intact.
  cairo_surface_t* volatile surface = nullptr;
  std::vector<unsigned char> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (surface) cairo_surface_destroy(surface);
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      !CPaintManagerUI::ImageSizeAllowed(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const int W = static_cast<int>(cinfo.output_width), H = static_cast<int>(cinfo.output_height);
  surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    jpeg_destroy_decompress(&cinfo);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  row.resize(static_cast<size_t>(W) * cinfo.output_components);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < W; ++x) {
      const unsigned char* p = &row[static_cast<size_t>(x) * cinfo.output_components];
      out[x] = 0xFF000000u | (static_cast<uint32_t>(p[0]) << 16) |
               (static_cast<uint32_t>(p[1]) << 8) | p[2];
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  cairo_surface_mark_dirty(surface);
  auto info = std::make_unique<TImageInfo>();
  info->nX = W;
  info->nY = H;
  info->bAlpha = false;
  cairo_surface_t* decoded = surface;
  info->frames.push_back(decoded);
  info->delays_ms.push_back(0);
  return info;
}

struct TGifCloser {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

// Reads the GIF record by record, so that each frame's declared size is
// checked against the screen and the bounds before its pixels are read.
std::unique_ptr<TImageInfo> DecodeGif(const std::string& bytes) {
  TReadCursor cur{&bytes, 0};
  int err = 0;
  std::unique_ptr<GifFileType, TGifCloser> gif(DGifOpen(&cur, GifRead, &err));
  if (!gif) return nullptr;
  const int W = gif->SWidth, H = gif->SHeight;
  if (!CPaintManagerUI::ImageSizeAllowed(W, H)) {
    fprintf(stderr, "ui: GIF of %dx%d is too large to decode\n", W, H);
    return nullptr;
  }
  auto info = std::make_unique<TImageInfo>();
  info->nX = W;
  info->nY = H;
  // The canvas is composed frame by frame, following each frame's disposal;
  // every frame becomes a whole canvas.
  std::vector<uint32_t> canvas(static_cast<size_t>(W) * H, 0), saved;
  std::vector<GifPixelType> pixels;
  GraphicsControlBlock gcb;
  bool haveGcb = false;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return nullptr;
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) return nullptr;
      // The first control block since the last frame belongs to the next one.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && !haveGcb &&
          DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
        haveGcb = true;
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return nullptr;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return nullptr;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return nullptr;
    const GifImageDesc d = gif->Image;
    const size_t frames = info->frames.size() + 1;
    if (d.Width <= 0 || d.Height <= 0 || d.Width > W || d.Height > H ||
        !CPaintManagerUI::ImageSizeAllowed(W, H, static_cast<long long>(frames))) {
      fprintf(stderr, "ui: GIF frame %zu of %dx%d (screen %dx%d) is too large to decode\n", frames,
              d.Width, d.Height, W, H);
      return nullptr;
    }
    if (!haveGcb) {
      gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
      gcb.UserInputFlag = false;
      gcb.DelayTime = 0;
      gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    }
    haveGcb = false;
    pixels.assign(static_cast<size_t>(d.Width) * d.Height, 0);
    if (d.Interlace) {
      static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass])
          if (DGifGetLine(gif.get(), &pixels[static_cast<size_t>(y) * d.Width], d.Width) != GIF_OK)
            return nullptr;
    } else {
      for (int y = 0; y < d.Height; ++y)
        if (DGifGetLine(gif.get(), &pixels[static_cast<size_t>(y) * d.Width], d.Width) != GIF_OK)
          return nullptr;
    }
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (map) {
      for (int y = 0; y < d.Height; ++y) {
        const int cy = d.Top + y;
        if (cy < 0 || cy >= H) continue;
        for (int x = 0; x < d.Width; ++x) {
          const int cx = d.Left + x;
          if (cx < 0 || cx >= W) continue;
          const int idx = pixels[static_cast<size_t>(y) * d.Width + x];
          if (idx == gcb.TransparentColor || idx >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[idx];
          canvas[static_cast<size_t>(cy) * W + cx] =
              0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue;
        }
      }
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      fprintf(stderr, "ui: no memory for a %dx%d GIF frame\n", W, H);
      cairo_surface_destroy(s);
      return nullptr;  // the frames made so far go with info
    }
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    cairo_surface_flush(s);
    for (int y = 0; y < H; ++y)
      memcpy(data + static_cast<size_t>(y) * stride, &canvas[static_cast<size_t>(y) * W], W * 4);
    cairo_surface_mark_dirty(s);
    info->frames.push_back(s);
    info->delays_ms.push_back(std::max(gcb.DelayTime, 2) * 10);
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = std::max(0, d.Top); y < std::min(H, d.Top + d.Height); ++y)
        for (int x = std::max(0, d.Left); x < std::min(W, d.Left + d.Width); ++x)
          canvas[static_cast<size_t>(y) * W + x] = 0;
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS && !saved.empty()) {
      canvas = saved;
    }
  }
  if (info->frames.empty()) return nullptr;
  return info;
}

}  // namespace

bool CPaintManagerUI::ImageSizeAllowed(long long w, long long h, long long frames) {
  if (w <= 0 || h <= 0 || frames <= 0 || w > kMaxImageSide || h > kMaxImageSide) return false;
  const unsigned long long pixels =
      static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h);
  if (pixels > kMaxImagePixels || static_cast<unsigned long long>(frames) > kMaxImageFrames)
    return false;
  return pixels * 4u * static_cast<unsigned long long>(frames) <= kMaxDecodedImageBytes;
}

std::unique_ptr<TImageInfo> UiDecodeImage(const std::string& bytes, DWORD mask);

std::unique_ptr<TImageInfo> UiDecodeImage(const std::string& bytes, DWORD mask) {
  std::unique_ptr<TImageInfo> info;
  if (bytes.size() >= 8 && memcmp(bytes.data(), "\x89PNG", 4) == 0)
    info = DecodePng(bytes);
  else if (bytes.size() >= 6 && memcmp(bytes.data(), "GIF8", 4) == 0)
    info = DecodeGif(bytes);
  else if (bytes.size() >= 4 && memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0)
    info = DecodeJpeg(bytes);
  if (info && mask) {
    // Pixels of the mask colour become transparent.
    for (auto* s : info->frames) {
      cairo_surface_flush(s);
      unsigned char* data = cairo_image_surface_get_data(s);
      int stride = cairo_image_surface_get_stride(s);
      for (int y = 0; y < info->nY; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < info->nX; ++x)
          if ((row[x] & 0x00FFFFFF) == (mask & 0x00FFFFFF)) row[x] = 0;
      }
      cairo_surface_mark_dirty(s);
    }
    info->dwMask = mask;
  }
  return info;
}

}  // namespace DuiLib
