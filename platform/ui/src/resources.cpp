// Skin resources: the archive (a file or memory) or loose files, and picture
// decoding (PNG with libpng, GIF frames with giflib, JPEG with libjpeg), each
// decode bounded in size and in work (ui/UIImageDecode.h).
#include "ui/UIImageDecode.h"
#include "ui/UIManager.h"

#include <gif_lib.h>
#include <png.h>
#include <cstdio>  // jpeglib.h needs FILE
// Our Win32 types already define INT32, as basetsd.h does on Windows.
#define _BASETSD_H_
#include <jpeglib.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

namespace DuiLib {

namespace {

// Resources may be read from any thread. A file is read holding no lock, so
// that the window thread's lookups (the resource path, a file's stamp) never
// wait for another thread's read; libzip's archive is used by one thread at a
// time, under its own lock. zipLock -> lock, never the other way round.
struct TResourceState {
  std::mutex lock;  // guards instance and resourcePath
  HINSTANCE instance = nullptr;
  std::wstring resourcePath;
  std::mutex zipLock;  // guards the archive: the fields below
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
  std::lock_guard<std::mutex> zipLock(st.zipLock);
  CloseZipLocked(st);
  st.memoryZip.clear();
  st.zipName = zipName ? zipName : L"";
  st.cached = cached;
  if (st.zipName.empty()) return true;
  std::wstring full = NormalisePath(st.zipName.c_str());
  if (full.empty() || full[0] != L'/') {
    std::lock_guard<std::mutex> lock(st.lock);
    full = st.resourcePath + full;
  }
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
  std::lock_guard<std::mutex> zipLock(st.zipLock);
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
  std::lock_guard<std::mutex> lock(State().zipLock);
  return CDuiString(State().zipName);
}

bool CPaintManagerUI::IsCachedResourceZip() {
  std::lock_guard<std::mutex> lock(State().zipLock);
  return State().cached;
}

namespace {

// Where a resource name points: the archive's entry (a relative name, looked
// for while an archive is open) and the file on disk, absolute names as they
// are (pictures written at run time), relative ones below the resource path.
struct TResourcePlace {
  std::string entry;  // empty: an absolute name, never in the archive
  std::string path;
};

TResourcePlace PlaceOf(TResourceState& st, const wchar_t* name) {
  TResourcePlace place;
  const std::wstring rel = NormalisePath(name);
  const bool absolute = !rel.empty() && rel[0] == L'/';
  if (absolute) {
    place.path = WideToUtf8(rel);
    return place;
  }
  place.entry = WideToUtf8(rel);
  while (place.entry.size() > 1 && place.entry[0] == '.' && place.entry[1] == '/')
    place.entry.erase(0, 2);
  std::lock_guard<std::mutex> lock(st.lock);
  place.path = WideToUtf8(st.resourcePath + rel);
  return place;
}

}  // namespace

bool CPaintManagerUI::LoadResource(const wchar_t* name, std::string* bytes) {
  if (!name || !*name || !bytes) return false;
  bytes->clear();
  TResourceState& st = State();
  const TResourcePlace place = PlaceOf(st, name);
  if (!place.entry.empty()) {
    std::lock_guard<std::mutex> zipLock(st.zipLock);
    if (ReadZipEntryLocked(st, place.entry, bytes)) return true;
  }
  // No lock held: a long read here holds up nobody else's lookups.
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
  const TResourcePlace place = PlaceOf(st, name);
  if (!place.entry.empty()) {
    std::lock_guard<std::mutex> zipLock(st.zipLock);
    if (st.zip) {
      zip_int64_t index = zip_name_locate(st.zip, place.entry.c_str(), 0);
      if (index < 0) index = zip_name_locate(st.zip, place.entry.c_str(), ZIP_FL_NOCASE);
      if (index >= 0) return "zip:" + WideToUtf8(st.zipName) + ":" + std::to_string(index);
    }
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

const char* ImageRefusalName(EImageRefusal why) {
  switch (why) {
    case EImageRefusal::kNone:
      return "decoded";
    case EImageRefusal::kNotPicture:
      return "not a PNG, GIF or JPEG";
    case EImageRefusal::kCorrupt:
      return "broken or unsupported";
    case EImageRefusal::kTooLarge:
      return "too large";
    case EImageRefusal::kJpegScans:
      return "too many JPEG scans";
    case EImageRefusal::kWorkBudget:
      return "over the work budget of a decode";
    case EImageRefusal::kCancelled:
      return "given up: nobody waits for it";
    case EImageRefusal::kDeferred:
      return "put off: it is long";
  }
  return "refused";
}

namespace {

// Counts the work of one decode against its budget. Every decoder charges a
// step before doing it, so a refused decode stops before the step that would
// go over; a decode nobody waits for any more stops at its next charge.
bool Charge(TImageDecodeWork* work, unsigned long long units) {
  if (work->cancel && work->cancel->load(std::memory_order_relaxed)) {
    if (work->refusal == EImageRefusal::kNone) work->refusal = EImageRefusal::kCancelled;
    return false;
  }
  work->spent += units;
  if (work->longAfter && !work->wentLong && work->spent > work->longAfter) {
    work->wentLong = true;
    if (work->onLong && !work->onLong()) {
      if (work->refusal == EImageRefusal::kNone) work->refusal = EImageRefusal::kDeferred;
      return false;
    }
  }
  if (work->spent <= work->budget) return true;
  if (work->refusal == EImageRefusal::kNone) work->refusal = EImageRefusal::kWorkBudget;
  return false;
}

// The kit's size bounds, with the caller's bound on a frame's pixels.
bool SizeAllowed(const TImageDecodeWork* work, long long w, long long h, long long frames = 1) {
  if (work->maxPixels == CPaintManagerUI::kMaxImagePixels)
    return CPaintManagerUI::ImageSizeAllowed(w, h, frames);
  if (w <= 0 || h <= 0 || frames <= 0 || w > CPaintManagerUI::kMaxImageSide ||
      h > CPaintManagerUI::kMaxImageSide ||
      static_cast<unsigned long long>(frames) > CPaintManagerUI::kMaxImageFrames)
    return false;
  const unsigned long long pixels =
      static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h);
  const unsigned long long bytes =
      std::max<unsigned long long>(CPaintManagerUI::kMaxDecodedImageBytes, work->maxPixels * 4u);
  return pixels <= work->maxPixels &&
         pixels * 4u * static_cast<unsigned long long>(frames) <= bytes;
}

// A decoded picture's pixels of this size or more are mapped from the system
// for the picture alone, and unmapped when it goes. From the heap, glibc
// would serve the frames of later pictures from the decoding threads' own
// heaps (it raises its mmap threshold to the size of the first large block
// freed), and keep them there after the store dropped those pictures: the
// budget would hold in the count but not in the process.
constexpr size_t kMappedPixelsFrom = 128 * 1024;

struct TMappedPixels {
  void* data;
  size_t bytes;
};

void UnmapPixels(void* p) {
  auto* m = static_cast<TMappedPixels*>(p);
  munmap(m->data, m->bytes);
  delete m;
}

// A cleared image surface, as cairo_image_surface_create makes it.
cairo_surface_t* NewPictureSurface(cairo_format_t format, int w, int h) {
  const int stride = cairo_format_stride_for_width(format, w);
  const size_t bytes = stride > 0 && h > 0 ? static_cast<size_t>(stride) * h : 0;
  if (bytes < kMappedPixelsFrom) return cairo_image_surface_create(format, w, h);
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return cairo_image_surface_create(format, w, h);
  static cairo_user_data_key_t key;
  auto* mapped = new TMappedPixels{data, bytes};
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(data), format, w, h, stride);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_set_user_data(s, &key, mapped, UnmapPixels) == CAIRO_STATUS_SUCCESS)
    return s;
  cairo_surface_destroy(s);
  UnmapPixels(mapped);
  return cairo_image_surface_create(format, w, h);
}

// A decoder's call back for input or to report.
bool ChargeCall(TImageDecodeWork* work) {
  ++work->calls;
  return Charge(work, kDecoderCallUnits);
}

void Refuse(TImageDecodeWork* work, EImageRefusal why) {
  if (work->refusal == EImageRefusal::kNone) work->refusal = why;
}

struct TReadCursor {
  const std::string* data;
  size_t pos;
  TImageDecodeWork* work;
};

// A read past the budget reads nothing: giflib fails, and the decode is
// refused for its work.
int GifRead(GifFileType* gif, GifByteType* out, int length) {
  auto* c = static_cast<TReadCursor*>(gif->UserData);
  if (!ChargeCall(c->work)) return 0;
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

// ------------------------------------------------------------------ PNG --
// libpng directly, with the transformations and pixel conversions of Cairo's
// PNG reader (cairo-png.c), which decoded our PNGs before: the same pixels
// and the same surface format. Unlike Cairo, every ancillary chunk but tRNS
// is skipped unread (text chunks are not inflated, profiles not parsed):
// none of them changes the pixels, since no gamma or colour correction is
// asked for (Cairo asks for none either).

struct TPngDecode {
  const std::string* bytes = nullptr;
  size_t pos = 0;
  TImageDecodeWork* work = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  cairo_surface_t* surface = nullptr;
  std::vector<png_bytep> rows;
  png_uint_32 height = 0;  // set once the rows are read
  bool rowsDone = false;   // every row is in the surface
};

// A PNG's chunk: where it starts (its length field) and its data's length.
struct TPngChunk {
  size_t start = 0;
  uint32_t length = 0;
  bool cut = false;  // the file ends inside it
};

// The chunk holding the byte at `at` (past the signature), walking the chunk
// headers from the start; false when there is none.
bool PngChunkAt(const std::string& b, size_t at, TPngChunk* chunk) {
  for (size_t start = 8; start + 8 <= b.size();) {
    const uint32_t length = BigEndian32(b, start);
    const unsigned long long end = static_cast<unsigned long long>(start) + 12 + length;
    if (at < end) {
      chunk->start = start;
      chunk->length = length;
      chunk->cut = end > b.size();
      return at >= start;
    }
    start = static_cast<size_t>(end);
  }
  return false;
}

// A file cut inside an image data chunk (its CRC, the zlib stream's check
// value, or rows missing) as a whole file: that chunk ends where the bytes
// do, with the CRC of what is there, and the end chunk follows. Rows the
// cut took are still missing, and libpng refuses the picture for them; when
// every row is there it shows, as browsers show it. Empty when the file is
// not cut so.
std::string MendCutPng(const std::string& b) {
  static const char kEnd[] = "\0\0\0\0IEND\xae\x42\x60\x82";
  const std::string end(kEnd, 12);
  if (b.size() >= 12 && b.compare(b.size() - 12, 12, end) == 0) return std::string();
  TPngChunk last;
  if (!PngChunkAt(b, b.size() - 1, &last) || !last.cut || b.compare(last.start + 4, 4, "IDAT") != 0)
    return std::string();
  const size_t have = std::min<size_t>(last.length, b.size() - last.start - 8);
  std::string mended = b.substr(0, last.start);
  auto put32 = [&mended](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) mended += static_cast<char>((v >> shift) & 0xff);
  };
  put32(static_cast<uint32_t>(have));
  mended.append(b, last.start + 4, 4 + have);
  put32(static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(b.data() + last.start + 4), 4 + have)));
  return mended + end;
}

// Reading stops after the last row, before libpng would check the CRC of
// the image data chunk that row came from: checked here, so that damage in
// the last chunk refuses the picture as damage in any earlier one does (a
// CRC error in a critical chunk is an error, libpng's default).
bool LastChunkIntact(const TPngDecode* d) {
  TPngChunk chunk;
  if (d->pos <= 8 || !PngChunkAt(*d->bytes, d->pos - 1, &chunk) || chunk.cut) return true;
  const std::string& b = *d->bytes;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(b.data() + chunk.start + 4), 4 + chunk.length));
  return crc == BigEndian32(b, chunk.start + 8 + chunk.length);
}

// libpng's errors jump back to ReadPng; its warnings (a bad CRC on an
// ancillary chunk and the like) are counted and otherwise ignored, as Cairo
// ignored them.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp png, png_const_charp) {
  static_cast<TPngDecode*>(png_get_error_ptr(png))->work->warnings++;
}

png_voidp PngMalloc(png_structp png, png_alloc_size_t size) {
  static_cast<TPngDecode*>(png_get_mem_ptr(png))->work->decoderAllocated += size;
  return malloc(size);
}
void PngFree(png_structp, png_voidp p) { free(p); }

void PngReadData(png_structp png, png_bytep out, size_t length) {
  auto* d = static_cast<TPngDecode*>(png_get_io_ptr(png));
  // libpng asks for more only to inflate the rest of the image data once the
  // last row of the last pass is in (it would inflate all of it, however
  // long, for nothing): the decode ends here instead.
  if (d->height &&
      (png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= d->height)) {
    d->rowsDone = true;
    png_error(png, "rows done");
  }
  if (!ChargeCall(d->work)) png_error(png, "work budget");
  if (length > d->bytes->size() - d->pos) png_error(png, "Read Error");
  memcpy(out, d->bytes->data() + d->pos, length);
  d->pos += length;
}

// Cairo's rounding of a premultiplied colour.
inline int MultiplyAlpha(int alpha, int color) {
  const int temp = alpha * color + 0x80;
  return (temp + (temp >> 8)) >> 8;
}

// RGBA bytes to premultiplied ARGB32 words, in place (as Cairo).
void PngPremultiply(png_structp, png_row_infop row, png_bytep data) {
  for (size_t i = 0; i < row->rowbytes; i += 4) {
    uint8_t* base = &data[i];
    const uint8_t alpha = base[3];
    uint32_t p = 0;
    if (alpha != 0) {
      uint8_t red = base[0], green = base[1], blue = base[2];
      if (alpha != 0xff) {
        red = static_cast<uint8_t>(MultiplyAlpha(alpha, red));
        green = static_cast<uint8_t>(MultiplyAlpha(alpha, green));
        blue = static_cast<uint8_t>(MultiplyAlpha(alpha, blue));
      }
      p = (static_cast<uint32_t>(alpha) << 24) | (static_cast<uint32_t>(red) << 16) |
          (static_cast<uint32_t>(green) << 8) | blue;
    }
    memcpy(base, &p, sizeof p);
  }
}

// RGBx bytes to RGB24 words, in place (as Cairo).
void PngOpaque(png_structp, png_row_infop row, png_bytep data) {
  for (size_t i = 0; i < row->rowbytes; i += 4) {
    uint8_t* base = &data[i];
    const uint32_t p = 0xff000000u | (static_cast<uint32_t>(base[0]) << 16) |
                       (static_cast<uint32_t>(base[1]) << 8) | base[2];
    memcpy(base, &p, sizeof p);
  }
}

// Reads the picture into d->surface; false on any failure, with d's libpng
// structures and surface left for the caller to free. libpng's errors jump to
// the setjmp here: nothing below it keeps state in this frame. Nothing after
// the last row is read: the rest of the image data (which no row needs), the
// chunks after it and the end chunk change no pixel.
bool ReadPng(TPngDecode* d) {
  if (setjmp(png_jmpbuf(d->png))) {
    if (!d->rowsDone || !LastChunkIntact(d)) return false;
    cairo_surface_mark_dirty(d->surface);
    return true;
  }
  png_set_read_fn(d->png, d, PngReadData);
  // Every chunk libpng would otherwise read but IHDR, PLTE, tRNS, IDAT and
  // IEND (bKGD, cHRM, eXIf, gAMA, hIST, iCCP, iTXt, oFFs, pCAL, pHYs, sBIT,
  // sCAL, sPLT, sTER, sRGB, tEXt, tIME, zTXt), and every unknown chunk, is
  // skipped: libpng only runs the CRC over its bytes, it inflates nothing
  // and keeps nothing.
  png_set_keep_unknown_chunks(d->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // Limits in case a skipped chunk were read after all: few chunks kept,
  // none of more than 1 MB (libpng's defaults: 1000 and 8 MB).
  png_set_chunk_cache_max(d->png, 32);
  png_set_chunk_malloc_max(d->png, 1024 * 1024);
  png_set_user_limits(d->png, CPaintManagerUI::kMaxImageSide, CPaintManagerUI::kMaxImageSide);
  // Image data is read 1 KB at a time: what libpng has read but not used
  // when the last row is in (it inflates that much before asking for more)
  // is at most 1 KB, a megabyte inflated (libpng's default: 8 KB, 8 MB).
  png_set_compression_buffer_size(d->png, 1024);
  // The zlib stream's check value is never looked at: every chunk's CRC
  // covers the same bytes, and reading stops before the check value anyway
  // (zlib would otherwise check it only when it happens to be read with the
  // last row). libpng checks it by default; PNG_IGNORE_ADLER32 is its
  // documented switch for decoders that rely on the chunks' CRCs.
  png_set_option(d->png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);

  png_read_info(d->png, d->info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(d->png, d->info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  if (!SizeAllowed(d->work, w, h)) {
    Refuse(d->work, EImageRefusal::kTooLarge);
    return false;
  }
  // Cairo's transformations, in Cairo's order.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d->png);
  if (colorType == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(d->png);
  if (png_get_valid(d->png, d->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(d->png);
  if (depth == 16) png_set_strip_16(d->png);
  if (depth < 8) png_set_packing(d->png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(d->png);
  int passes = 1;
  if (interlace != PNG_INTERLACE_NONE) passes = png_set_interlace_handling(d->png);
  png_set_filler(d->png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(d->png, d->info);
  png_get_IHDR(d->png, d->info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  if (depth != 8 || (colorType != PNG_COLOR_TYPE_RGB && colorType != PNG_COLOR_TYPE_RGB_ALPHA))
    return false;
  const bool alpha = colorType == PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_read_user_transform_fn(d->png, alpha ? PngPremultiply : PngOpaque);
  // The rows' work is known now: each pass goes over every row.
  if (!Charge(d->work, static_cast<unsigned long long>(w) * h * static_cast<unsigned>(passes)))
    return false;
  d->surface = NewPictureSurface(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                 static_cast<int>(w), static_cast<int>(h));
  if (cairo_surface_status(d->surface) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_flush(d->surface);
  unsigned char* data = cairo_image_surface_get_data(d->surface);
  const int stride = cairo_image_surface_get_stride(d->surface);
  d->rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) d->rows[y] = data + static_cast<size_t>(y) * stride;
  d->height = h;
  png_read_image(d->png, d->rows.data());
  d->rowsDone = true;
  if (!LastChunkIntact(d)) return false;
  cairo_surface_mark_dirty(d->surface);
  return true;
}

std::unique_ptr<TImageInfo> DecodePng(const std::string& bytes, TImageDecodeWork* work) {
  // The size comes from the header chunk, which must come first: checked
  // before libpng allocates anything for it.
  if (bytes.size() < 24 || memcmp(bytes.data() + 12, "IHDR", 4) != 0) return nullptr;
  const uint32_t w = BigEndian32(bytes, 16), h = BigEndian32(bytes, 20);
  if (!SizeAllowed(work, w, h)) {
    fprintf(stderr, "ui: PNG of %ux%u is too large to decode\n", w, h);
    Refuse(work, EImageRefusal::kTooLarge);
    return nullptr;
  }
  const std::string mended = MendCutPng(bytes);
  TPngDecode d;
  d.bytes = mended.empty() ? &bytes : &mended;
  d.work = work;
  d.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &d, PngError, PngWarning, &d, PngMalloc,
                                   PngFree);
  if (!d.png) return nullptr;
  d.info = png_create_info_struct(d.png);
  const bool ok = d.info && ReadPng(&d);
  png_destroy_read_struct(&d.png, d.info ? &d.info : nullptr, nullptr);
  if (!ok) {
    if (d.surface) cairo_surface_destroy(d.surface);
    return nullptr;
  }
  auto info = std::make_unique<TImageInfo>();
  info->nX = cairo_image_surface_get_width(d.surface);
  info->nY = cairo_image_surface_get_height(d.surface);
  info->frames.push_back(d.surface);
  info->delays_ms.push_back(0);
  return info;
}

// ----------------------------------------------------------------- JPEG --

// libjpeg reports fatal errors through error_exit: jump back instead of
// letting it end the process.
struct TJpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

struct TJpegDecode {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  jpeg_progress_mgr progress;
  TImageDecodeWork* work = nullptr;
  // The iMCU row of a scan last charged for.
  int chargedScan = -1;
  JDIMENSION chargedRow = 0;
  cairo_surface_t* surface = nullptr;
  std::vector<unsigned char> row;
};

TJpegDecode* JpegDecodeOf(j_common_ptr cinfo) {
  return static_cast<TJpegDecode*>(cinfo->client_data);
}

[[noreturn]] void JpegRefuse(j_common_ptr cinfo, EImageRefusal why) {
  TJpegDecode* d = JpegDecodeOf(cinfo);
  Refuse(d->work, why);
  longjmp(d->err.jump, 1);
}

void JpegErrorExit(j_common_ptr cinfo) { longjmp(JpegDecodeOf(cinfo)->err.jump, 1); }

// libjpeg reports every marker it reads (trace messages, level 1 and up,
// which are not shown) and corrupt data (warnings, level -1): each report is
// a call charged. Warnings are counted, not refused: the work that raises
// them is charged as it is done, and libjpeg shows what it could decode.
void JpegMessage(j_common_ptr cinfo, int level) {
  TJpegDecode* d = JpegDecodeOf(cinfo);
  if (!ChargeCall(d->work)) JpegRefuse(cinfo, d->work->refusal);
  if (level >= 0) return;
  cinfo->err->num_warnings++;
  d->work->warnings++;
}

// What decoding a block of a scan costs besides its coefficients: reading
// the block's codes, however few (a DC scan has one coefficient a block).
constexpr unsigned long long kJpegBlockUnits = 8;

// The work of the iMCU row about to be read in the current scan: each of its
// blocks, and each coefficient of the scan's spectral band in them (a
// sequential scan has all 64; a progressive one from one to 63).
unsigned long long JpegRowUnits(j_decompress_ptr cinfo) {
  const unsigned long long band = cinfo->progressive_mode
                                      ? static_cast<unsigned long long>(cinfo->Se - cinfo->Ss + 1)
                                      : DCTSIZE2;
  const unsigned long long perRow =
      cinfo->comps_in_scan > 1
          ? static_cast<unsigned long long>(cinfo->blocks_in_MCU)
          : static_cast<unsigned long long>(cinfo->cur_comp_info[0]->v_samp_factor);
  return static_cast<unsigned long long>(cinfo->MCUs_per_row) * perRow * (kJpegBlockUnits + band);
}

// libjpeg calls the progress monitor before it reads each iMCU row of every
// scan (a progressive file's scans are all read in jpeg_start_decompress),
// and before each jpeg_read_scanlines: the scan count and the input work are
// checked here, before the row is decoded. A scan is charged for what it
// decodes, so that a file of many scans of one coefficient each (as
// libjpeg's encoder writes them) costs about what a few whole scans do.
void JpegProgress(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  TJpegDecode* d = JpegDecodeOf(common);
  const unsigned scans = cinfo->input_scan_number > 0 ? cinfo->input_scan_number : 0;
  d->work->scans = std::max(d->work->scans, scans);
  if (scans > kMaxJpegScans) JpegRefuse(common, EImageRefusal::kJpegScans);
  if (cinfo->input_scan_number != d->chargedScan || cinfo->input_iMCU_row != d->chargedRow) {
    d->chargedScan = cinfo->input_scan_number;
    d->chargedRow = cinfo->input_iMCU_row;
    if (cinfo->input_iMCU_row < cinfo->total_iMCU_rows && cinfo->comps_in_scan > 0 &&
        !Charge(d->work, JpegRowUnits(cinfo)))
      JpegRefuse(common, d->work->refusal);
  }
}

// Reads the picture into d->surface; false on any failure, with the
// decompressor and the surface left for the caller to free. libjpeg's errors
// jump to the setjmp here: nothing below it keeps state in this frame.
bool ReadJpeg(TJpegDecode* d, const std::string& bytes) {
  if (setjmp(d->err.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->progress.progress_monitor = JpegProgress;
  d->cinfo.progress = &d->progress;
  jpeg_mem_src(&d->cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&d->cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (!SizeAllowed(d->work, d->cinfo.image_width, d->cinfo.image_height)) {
    Refuse(d->work, EImageRefusal::kTooLarge);
    return false;
  }
  if (d->cinfo.jpeg_color_space == JCS_CMYK || d->cinfo.jpeg_color_space == JCS_YCCK) return false;
  d->cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d->cinfo);
  const int W = static_cast<int>(d->cinfo.output_width);
  const int H = static_cast<int>(d->cinfo.output_height);
  d->surface = NewPictureSurface(CAIRO_FORMAT_ARGB32, W, H);
  if (cairo_surface_status(d->surface) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_flush(d->surface);
  unsigned char* data = cairo_image_surface_get_data(d->surface);
  const int stride = cairo_image_surface_get_stride(d->surface);
  const int components = d->cinfo.output_components;
  d->row.resize(static_cast<size_t>(W) * components);
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    const int y = static_cast<int>(d->cinfo.output_scanline);
    if (!Charge(d->work, static_cast<unsigned long long>(W))) return false;
    JSAMPROW rows[1] = {d->row.data()};
    if (jpeg_read_scanlines(&d->cinfo, rows, 1) != 1) break;
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < W; ++x) {
      const unsigned char* p = &d->row[static_cast<size_t>(x) * components];
      out[x] = 0xFF000000u | (static_cast<uint32_t>(p[0]) << 16) |
               (static_cast<uint32_t>(p[1]) << 8) | p[2];
    }
  }
  jpeg_finish_decompress(&d->cinfo);
  cairo_surface_mark_dirty(d->surface);
  return true;
}

// Baseline and progressive JPEG, greyscale or colour (CMYK is refused).
std::unique_ptr<TImageInfo> DecodeJpeg(const std::string& bytes, TImageDecodeWork* work) {
  TJpegDecode d;
  memset(&d.cinfo, 0, sizeof d.cinfo);
  memset(&d.progress, 0, sizeof d.progress);
  d.work = work;
  d.cinfo.err = jpeg_std_error(&d.err.pub);
  d.err.pub.error_exit = JpegErrorExit;
  d.err.pub.emit_message = JpegMessage;
  d.cinfo.client_data = &d;  // kept by jpeg_create_decompress
  const bool ok = ReadJpeg(&d, bytes);
  jpeg_destroy_decompress(&d.cinfo);  // also after a failed create
  if (!ok) {
    if (d.surface) cairo_surface_destroy(d.surface);
    return nullptr;
  }
  auto info = std::make_unique<TImageInfo>();
  info->nX = cairo_image_surface_get_width(d.surface);
  info->nY = cairo_image_surface_get_height(d.surface);
  info->bAlpha = false;
  info->frames.push_back(d.surface);
  info->delays_ms.push_back(0);
  return info;
}

// ------------------------------------------------------------------ GIF --

struct TGifCloser {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

// GIF's LZW, decoded here from giflib's raw code blocks rather than by
// DGifGetLine: giflib empties its whole 4096-entry table at each clear code,
// so that a 1 x 1 GIF of a megabyte of clear codes (three bits each) held it
// for seconds. Here a clear code costs what any code costs, and every code
// is charged. For a well-formed stream the pixels are giflib's. A code that
// is neither in the table nor the next one ends the frame's pixels there:
// what was decoded before it is shown, the rest of the frame is left as it
// was (giflib went on past such a code with garbage, browsers stop at it).
// An end code before the last pixel, or blocks that end before it, refuse
// the picture, as giflib's errors did. On a failure `decoded` tells how many
// pixels came before it (a file cut short shows them).
struct TGifLzw {
  static constexpr int kMaxCodes = 4096;  // 12-bit codes
  uint16_t prefix[kMaxCodes];
  uint16_t length[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t first[kMaxCodes];
};

// Decodes the frame's `count` pixels, in file order, into out; `decoded`
// tells how many of them came before a damaged code (all of them when none)
// or before a failure.
bool ReadGifPixels(GifFileType* gif, TGifLzw& t, GifPixelType* out, size_t count,
                   TImageDecodeWork* work, size_t* decoded) {
  *decoded = 0;
  int minSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &minSize, &block) != GIF_OK) return false;
  if (minSize < 0 || minSize > 8) return false;
  const int clear = 1 << minSize, end = clear + 1;
  for (int c = 0; c < clear; ++c) {
    t.prefix[c] = 0;
    t.length[c] = 1;
    t.suffix[c] = static_cast<uint8_t>(c);
    t.first[c] = static_cast<uint8_t>(c);
  }
  int width = minSize + 1, next = end + 1, prev = -1;
  uint32_t bits = 0;
  int held = 0;
  size_t pos = 0;
  unsigned long long codes = 0;
  bool damaged = false;
  while (block && pos < count && !damaged) {
    const int n = block[0];
    for (int i = 1; i <= n && pos < count && !damaged; ++i) {
      bits |= static_cast<uint32_t>(block[i]) << held;
      held += 8;
      while (held >= width && pos < count) {
        const int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        held -= width;
        ++codes;
        if (code == clear) {
          width = minSize + 1;
          next = end + 1;
          prev = -1;
          continue;
        }
        if (code == end) {  // before the last pixel
          *decoded = pos;
          return false;
        }
        const bool known = code < clear || (code > end && code < next);
        if (!known && !(code == next && prev >= 0)) {
          damaged = true;
          break;
        }
        if (prev >= 0 && next < TGifLzw::kMaxCodes) {
          // The previous string and the first pixel of this one (of the
          // previous one when this is the entry being made).
          t.prefix[next] = static_cast<uint16_t>(prev);
          t.suffix[next] = known ? t.first[code] : t.first[prev];
          t.first[next] = t.first[prev];
          t.length[next] = static_cast<uint16_t>(t.length[prev] + 1);
          ++next;
        }
        // The string goes out back to front; what is past the frame's
        // pixels is dropped.
        const size_t len = t.length[code];
        int c = code;
        for (size_t k = len; k-- > 0;) {
          if (pos + k < count) out[pos + k] = t.suffix[c];
          c = t.prefix[c];
        }
        pos += std::min(len, count - pos);
        prev = code;
        if (next >= (1 << width) && width < 12) ++width;
      }
    }
    *decoded = pos;
    if (!Charge(work, codes)) return false;
    codes = 0;
    if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
  }
  *decoded = pos;
  // The blocks after the last pixel (or the damage) are skipped undecoded.
  while (block) {
    if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
  }
  return damaged || pos == count;
}

// Reads the GIF record by record, so that each frame's declared size is
// checked against the screen and the bounds before its pixels are read.
// Extension blocks and image data that is not needed are skipped block by
// block, each read charged as a call; each frame is charged before it is
// read: its pixels, plus the whole canvas that is
// composed and copied for it (twice when the frame restores the previous
// canvas), so that many tiny frames on a large screen cost what they do.
std::unique_ptr<TImageInfo> DecodeGif(const std::string& bytes, TImageDecodeWork* work) {
  TReadCursor cur{&bytes, 0, work};
  int err = 0;
  std::unique_ptr<GifFileType, TGifCloser> gif(DGifOpen(&cur, GifRead, &err));
  if (!gif) return nullptr;
  const int W = gif->SWidth, H = gif->SHeight;
  if (!SizeAllowed(work, W, H)) {
    fprintf(stderr, "ui: GIF of %dx%d is too large to decode\n", W, H);
    Refuse(work, EImageRefusal::kTooLarge);
    return nullptr;
  }
  auto info = std::make_unique<TImageInfo>();
  info->nX = W;
  info->nY = H;
  const unsigned long long canvasUnits = static_cast<unsigned long long>(W) * H;
  // The canvas is composed frame by frame, following each frame's disposal;
  // every frame becomes a whole canvas.
  std::vector<uint32_t> canvas(static_cast<size_t>(W) * H, 0), saved;
  std::vector<GifPixelType> pixels, interlaced;
  std::vector<size_t> fileRow;
  auto lzw = std::make_unique<TGifLzw>();
  // A file that ends early (a download cut short, the trailer missing)
  // shows the frames decoded before the cut, as browsers show it; a failure
  // of any other kind (or a refusal for work) refuses it whole.
  auto cutShort = [&]() -> std::unique_ptr<TImageInfo> {
    if (work->refusal != EImageRefusal::kNone || cur.pos < bytes.size() || info->frames.empty())
      return nullptr;
    return std::move(info);
  };
  GraphicsControlBlock gcb;
  bool haveGcb = false;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return cutShort();
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) return cutShort();
      // The first control block since the last frame belongs to the next one.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && !haveGcb &&
          DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
        haveGcb = true;
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return cutShort();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return nullptr;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return cutShort();
    const GifImageDesc d = gif->Image;
    const size_t frames = info->frames.size() + 1;
    if (d.Width <= 0 || d.Height <= 0 || d.Width > W || d.Height > H ||
        !SizeAllowed(work, W, H, static_cast<long long>(frames))) {
      fprintf(stderr, "ui: GIF frame %zu of %dx%d (screen %dx%d) is too large to decode\n", frames,
              d.Width, d.Height, W, H);
      Refuse(work, EImageRefusal::kTooLarge);
      return nullptr;
    }
    if (!haveGcb) {
      gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
      gcb.UserInputFlag = false;
      gcb.DelayTime = 0;
      gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    }
    haveGcb = false;
    const unsigned long long frameUnits =
        static_cast<unsigned long long>(d.Width) * d.Height +
        canvasUnits * (gcb.DisposalMode == DISPOSE_PREVIOUS ? 2 : 1);
    if (!Charge(work, frameUnits)) return nullptr;
    const size_t count = static_cast<size_t>(d.Width) * d.Height;
    size_t decoded = 0;
    // Cut short in its pixels: the frame shows those decoded before the cut
    // over the canvas as it was (as browsers draw a frame still arriving),
    // and is the last; one cut before its first pixel is dropped.
    bool cut = false;
    auto readPixels = [&](GifPixelType* out) {
      if (ReadGifPixels(gif.get(), *lzw, out, count, work, &decoded)) return true;
      cut = work->refusal == EImageRefusal::kNone && cur.pos >= bytes.size() && decoded > 0;
      return cut;
    };
    // Where each row of the frame is in file order.
    fileRow.resize(static_cast<size_t>(d.Height));
    if (!d.Interlace) {
      pixels.assign(count, 0);
      if (!readPixels(pixels.data())) return cutShort();
      for (int y = 0; y < d.Height; ++y) fileRow[static_cast<size_t>(y)] = static_cast<size_t>(y);
    } else {
      // Rows come in the order of the four passes.
      interlaced.assign(count, 0);
      if (!readPixels(interlaced.data())) return cutShort();
      pixels.assign(count, 0);
      static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      size_t row = 0;
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < d.Height; y += kStep[pass], ++row) {
          fileRow[static_cast<size_t>(y)] = row;
          memcpy(&pixels[static_cast<size_t>(y) * d.Width],
                 &interlaced[row * static_cast<size_t>(d.Width)], static_cast<size_t>(d.Width));
        }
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
          // Past a damaged code: not decoded, the canvas shows through.
          if (fileRow[static_cast<size_t>(y)] * static_cast<size_t>(d.Width) +
                  static_cast<size_t>(x) >=
              decoded)
            continue;
          const int idx = pixels[static_cast<size_t>(y) * d.Width + x];
          if (idx == gcb.TransparentColor || idx >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[idx];
          canvas[static_cast<size_t>(cy) * W + cx] =
              0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue;
        }
      }
    }
    cairo_surface_t* s = NewPictureSurface(CAIRO_FORMAT_ARGB32, W, H);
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
    if (cut) break;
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

std::unique_ptr<TImageInfo> UiDecodeImage(const std::string& bytes, DWORD mask) {
  return UiDecodeImage(bytes, mask, nullptr);
}

std::unique_ptr<TImageInfo> UiDecodeImage(const std::string& bytes, DWORD mask,
                                          TImageDecodeWork* work) {
  TImageDecodeWork own;
  if (!work) work = &own;
  // The caller's inputs stay; what the decode reports starts anew.
  work->spent = 0;
  work->calls = 0;
  work->refusal = EImageRefusal::kNone;
  work->scans = 0;
  work->warnings = 0;
  work->decoderAllocated = 0;
  work->wentLong = false;
  std::unique_ptr<TImageInfo> info;
  // Every decoder goes over its input at least once (a PNG's skipped chunks
  // through the CRC, a JPEG's markers, a GIF's blocks): its bytes are the
  // first charge.
  if (Charge(work, bytes.size())) {
    if (bytes.size() >= 8 && memcmp(bytes.data(), "\x89PNG", 4) == 0)
      info = DecodePng(bytes, work);
    else if (bytes.size() >= 6 && memcmp(bytes.data(), "GIF8", 4) == 0)
      info = DecodeGif(bytes, work);
    else if (bytes.size() >= 4 && memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0)
      info = DecodeJpeg(bytes, work);
    else
      Refuse(work, EImageRefusal::kNotPicture);
  }
  if (!info) {
    Refuse(work, EImageRefusal::kCorrupt);
    const EImageRefusal why = work->refusal;
    if (why == EImageRefusal::kJpegScans || why == EImageRefusal::kWorkBudget)
      fprintf(stderr, "ui: picture of %zu bytes refused: %s\n", bytes.size(),
              ImageRefusalName(why));
    return nullptr;
  }
  work->refusal = EImageRefusal::kNone;
  if (mask) {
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
