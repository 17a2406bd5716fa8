// GDI on Cairo. Every drawing target is an image with its own lock; device
// contexts and objects are heap objects whose addresses are the handles,
// checked against a registry so that a stale handle fails instead of
// crashing.
#include "gdi_internal.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace gdi {

// ------------------------------------------------------------------ image --

uint64_t NextDrawing() {
  static std::atomic<uint64_t> drawings{0};
  return ++drawings;
}

CImage::CImage(int w, int h) : drawn(NextDrawing()), width(std::max(w, 1)), height(std::max(h, 1)) {
  surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

CImage::CImage(int w, int h, bool bottom_up)
    : drawn(NextDrawing()), width(w), height(h), dib(true), bottomUp(bottom_up) {
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  bits = static_cast<unsigned char*>(calloc(bytes, 1));
  if (!bits) return;
  if (bottomUp) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  } else {
    // Rows from the top: the bits are the image itself.
    surface = cairo_image_surface_create_for_data(bits, CAIRO_FORMAT_ARGB32, w, h, w * 4);
  }
}

CImage::~CImage() {
  if (surface) cairo_surface_destroy(surface);
  free(bits);
}

bool CImage::ok() const { return surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }

void CImage::SyncIn() {
  if (!ok()) return;
  if (dib && bottomUp) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
      memcpy(data + static_cast<size_t>(y) * stride,
             bits + static_cast<size_t>(height - 1 - y) * width * 4,
             static_cast<size_t>(width) * 4);
  }
  cairo_surface_mark_dirty(surface);
}

void CImage::SyncOut() {
  if (!ok()) return;
  cairo_surface_flush(surface);
  if (dib && bottomUp) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
      memcpy(bits + static_cast<size_t>(height - 1 - y) * width * 4,
             data + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4);
  }
}

cairo_surface_t* CImage::CopyLocked() {
  SyncIn();
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(copy);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return copy;
}

// --------------------------------------------------------------- registry --

namespace {

std::mutex g_registryLock;
std::unordered_set<const void*> g_objects;  // live CGdiObject*
std::unordered_set<const void*> g_dcs;      // live CGdiDC*

struct TWindowImage {
  TWindowImage() = default;
  TWindowImage(const TWindowImage&) = delete;
  TWindowImage& operator=(const TWindowImage&) = delete;
  ~TWindowImage() {
    if (layered) cairo_surface_destroy(layered);
  }
  std::shared_ptr<CImage> screen;      // what GetDC draws into
  cairo_surface_t* layered = nullptr;  // what UpdateLayeredWindow left (owned)
  uint64_t layeredDrawing = 0;         // NextDrawing() of its last update
  TLayeredInfo info;
};
std::mutex g_windowLock;
std::map<HWND, TWindowImage> g_windows;
// Windows do not tell this library when they go: the images of destroyed
// ones are dropped once the table has doubled since the last sweep, so a
// room that makes and destroys windows for every gift and effect keeps
// about as many images as it has windows.
const size_t kFirstSweepAt = 32;
size_t g_sweepAt = kFirstSweepAt;  // guarded by g_windowLock

// Called without g_windowLock held: IsWindow takes the window table's lock.
void SweepGoneWindows() {
  std::vector<HWND> kept;
  {
    std::lock_guard<std::mutex> lock(g_windowLock);
    if (g_windows.size() < g_sweepAt) return;
    for (const auto& e : g_windows) kept.push_back(e.first);
  }
  std::vector<HWND> gone;
  for (HWND h : kept)
    if (!IsWindow(h)) gone.push_back(h);
  std::lock_guard<std::mutex> lock(g_windowLock);
  // A handle is never given again, so a gone window's entry stays gone.
  for (HWND h : gone) g_windows.erase(h);
  g_sweepAt = std::max(kFirstSweepAt, 2 * g_windows.size());
}

template <class T>
T* Lookup(const std::unordered_set<const void*>& set, const void* p) {
  std::lock_guard<std::mutex> lock(g_registryLock);
  return set.count(p) ? static_cast<T*>(const_cast<void*>(p)) : nullptr;
}

void SetSourceColor(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                       ((c >> 16) & 0xFF) / 255.0);
}

}  // namespace

DWORD ArgbOf(COLORREF c) {
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

CGdiObject* LookupObject(const void* handle) { return Lookup<CGdiObject>(g_objects, handle); }

CGdiDC* LookupDC(HDC hdc) { return Lookup<CGdiDC>(g_dcs, hdc); }

CBitmapObject* StockBitmap() {
  static CBitmapObject* stock = [] {
    auto* obj = new CBitmapObject;
    obj->image = std::make_shared<CImage>(1, 1);
    obj->stock = true;
    RegisterObject(obj);
    return obj;
  }();
  return stock;
}

CFontObject* StockFont() {
  static CFontObject* stock = [] {
    auto* obj = new CFontObject;
    obj->info.iSize = 12;
    obj->logfont.lfHeight = -12;
    obj->logfont.lfWeight = FW_NORMAL;
    obj->stock = true;
    RegisterObject(obj);
    return obj;
  }();
  return stock;
}

void RegisterObject(CGdiObject* object) {
  std::lock_guard<std::mutex> lock(g_registryLock);
  g_objects.insert(object);
}

// --------------------------------------------------------------------- DC --

CGdiDC::CGdiDC(std::shared_ptr<CImage> target, HWND window)
    : DuiLib::CUiDC(nullptr), m_window(window) {
  SetTarget(std::move(target));
  // Every DC starts with the stock font, so selecting a font gives a
  // handle back that can be selected again.
  m_font = StockFont();
  m_font->selected++;
  std::lock_guard<std::mutex> lock(g_registryLock);
  g_dcs.insert(this);
}

CGdiDC::~CGdiDC() {
  {
    std::lock_guard<std::mutex> lock(g_registryLock);
    g_dcs.erase(this);
  }
  if (GetCairo()) cairo_destroy(GetCairo());
}

void CGdiDC::SetTarget(std::shared_ptr<CImage> target) {
  if (GetCairo()) cairo_destroy(GetCairo());
  m_target = std::move(target);
  // The kit reads the Cairo context straight from the CUiDC part.
  static_cast<DuiLib::CUiDC&>(*this) =
      DuiLib::CUiDC(m_target && m_target->ok() ? cairo_create(m_target->surface) : nullptr);
}

DuiLib::TFontInfo CGdiDC::Font() const {
  if (m_font) return m_font->info;
  DuiLib::TFontInfo f;
  f.iSize = 12;
  return f;
}

// ------------------------------------------------------------- draw scope --

CDrawScope::CDrawScope(HDC hdc) {
  CGdiDC* dc = LookupDC(hdc);
  if (dc) {
    CImage* image = dc->Target();
    if (!image || !image->ok()) return;
    image->lock.lock();
    image->SyncIn();
    m_target = image;
    m_cr = cairo_create(image->surface);
    m_width = image->width;
    m_height = image->height;
    return;
  }
  // A kit DC: draw through its context, saved and restored. Any other
  // handle draws nothing.
  if (DuiLib::CUiDC::IsLive(hdc)) {
    m_cr = DuiLib::CUiDC::FromHDC(hdc)->GetCairo();
    if (m_cr) cairo_save(m_cr);
  }
}

CDrawScope::~CDrawScope() {
  if (m_target) {
    cairo_destroy(m_cr);
    auto* image = static_cast<CImage*>(m_target);
    image->SyncOut();
    image->drawn = NextDrawing();
    image->lock.unlock();
  } else if (m_cr) {
    cairo_restore(m_cr);
  }
}

bool IsGdiDC(HDC hdc) { return LookupDC(hdc) != nullptr; }

// ------------------------------------------------------- window images --

std::shared_ptr<CImage> WindowScreenImage(HWND hwnd) {
  RECT rc{0, 0, 0, 0};
  GetClientRect(hwnd, &rc);
  const int w = std::max<int>(rc.right - rc.left, 1), h = std::max<int>(rc.bottom - rc.top, 1);
  SweepGoneWindows();
  std::lock_guard<std::mutex> lock(g_windowLock);
  TWindowImage& wi = g_windows[hwnd];
  if (!wi.screen || wi.screen->width != w || wi.screen->height != h)
    wi.screen = std::make_shared<CImage>(w, h);
  return wi.screen;
}

bool GetLayeredInfo(HWND hwnd, TLayeredInfo* info) {
  std::lock_guard<std::mutex> lock(g_windowLock);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end() || !it->second.layered) return false;
  if (info) *info = it->second.info;
  return true;
}

cairo_surface_t* CopyWindowImage(HWND hwnd) {
  std::shared_ptr<CImage> screen;
  {
    std::lock_guard<std::mutex> lock(g_windowLock);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return nullptr;
    if (it->second.layered) {
      // A layered window shows its last image at its constant alpha.
      cairo_surface_t* src = it->second.layered;
      const int w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
      cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
      cairo_t* cr = cairo_create(out);
      cairo_set_source_surface(cr, src, 0, 0);
      cairo_paint_with_alpha(cr, it->second.info.constantAlpha / 255.0);
      cairo_destroy(cr);
      return out;
    }
    screen = it->second.screen;
  }
  if (!screen) return nullptr;
  std::lock_guard<std::mutex> lock(screen->lock);
  return screen->CopyLocked();
}

namespace {

// Whole-window pictures of the kit's test driver take both images.
void WindowImagesForKit(HWND hwnd, cairo_surface_t** screen, cairo_surface_t** layered) {
  *screen = nullptr;
  *layered = nullptr;
  std::shared_ptr<CImage> image;
  {
    std::lock_guard<std::mutex> lock(g_windowLock);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return;
    image = it->second.screen;
  }
  if (GetLayeredInfo(hwnd, nullptr)) {
    *layered = CopyWindowImage(hwnd);
  } else if (image) {
    std::lock_guard<std::mutex> lock(image->lock);
    *screen = image->CopyLocked();
  }
}

// A layered window's image changes only through UpdateLayeredWindow, a
// GetDC image through its drawings; both take a process-wide drawing
// number, so an image replaced (a new size, a window made layered) never
// repeats the number the desktop last saw. 0: no image.
uint64_t WindowImageVersionForKit(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_windowLock);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end()) return 0;
  if (it->second.layered) return it->second.layeredDrawing;
  return it->second.screen ? it->second.screen->drawn.load() : 0;
}

const bool g_kitImagesInstalled = [] {
  DuiLib::SetWindowImageSource(&WindowImagesForKit);
  DuiLib::SetWindowImageVersionSource(&WindowImageVersionForKit);
  return true;
}();

}  // namespace

bool SaveWindowImagePng(HWND hwnd, const std::string& path) {
  cairo_surface_t* image = CopyWindowImage(hwnd);
  if (!image) return false;
  const bool ok = cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return ok;
}

size_t WindowImageCount() {
  std::lock_guard<std::mutex> lock(g_windowLock);
  return g_windows.size();
}

void ForgetWindowImage(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_windowLock);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end()) return;
  g_windows.erase(it);
}

cairo_surface_t* CopyBitmapImage(HBITMAP bitmap) {
  auto* obj = LookupObject(bitmap);
  if (!obj || obj->type != OBJ_BITMAP) return nullptr;
  CImage* image = static_cast<CBitmapObject*>(obj)->image.get();
  std::lock_guard<std::mutex> lock(image->lock);
  return image->CopyLocked();
}

cairo_surface_t* CopyDCImage(HDC hdc) {
  CGdiDC* dc = LookupDC(hdc);
  if (!dc || !dc->Target()) return nullptr;
  std::lock_guard<std::mutex> lock(dc->Target()->lock);
  return dc->Target()->CopyLocked();
}

size_t LiveObjectCount() {
  std::lock_guard<std::mutex> lock(g_registryLock);
  size_t n = g_dcs.size();
  for (const void* p : g_objects)
    if (!static_cast<const CGdiObject*>(p)->stock) ++n;
  return n;
}

uint32_t PixelAt(cairo_surface_t* image, int x, int y) {
  if (!image || x < 0 || y < 0 || x >= cairo_image_surface_get_width(image) ||
      y >= cairo_image_surface_get_height(image))
    return 0;
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  uint32_t p = *reinterpret_cast<const uint32_t*>(
      data + static_cast<size_t>(y) * cairo_image_surface_get_stride(image) + x * 4);
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
}

}  // namespace gdi

using gdi::CBitmapObject;
using gdi::CFontObject;
using gdi::CGdiDC;
using gdi::CImage;

// ------------------------------------------------------------------- DCs --

namespace {

// BeginPaint and WM_ERASEBKGND hand out a window DC made here; EndPaint gives
// it back. Installed when this library is loaded.
HDC AcquirePaintDC(HWND hwnd) { return GetDC(hwnd); }
void ReleasePaintDC(HWND hwnd, HDC hdc) { ReleaseDC(hwnd, hdc); }

const bool g_paintDCsInstalled = [] {
  win32::SetPaintDCProvider(&AcquirePaintDC, &ReleasePaintDC);
  return true;
}();

}  // namespace

HDC CreateCompatibleDC(HDC hdc) {
  if (hdc && !DuiLib::CUiDC::IsLive(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A new memory DC holds the stock 1 x 1 bitmap until one is selected.
  CBitmapObject* stock = gdi::StockBitmap();
  auto* dc = new CGdiDC(stock->image, nullptr);
  dc->m_memory = true;
  dc->m_bitmap = stock;
  stock->selected++;
  return dc->GetHDC();
}

BOOL DeleteDC(HDC hdc) {
  CGdiDC* dc = gdi::LookupDC(hdc);
  if (!dc) return FALSE;
  if (dc->m_bitmap) dc->m_bitmap->selected--;
  if (dc->m_font) dc->m_font->selected--;
  delete dc;
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  if (!hwnd) return (new CGdiDC(std::make_shared<CImage>(1, 1), nullptr))->GetHDC();  // the screen
  if (!IsWindow(hwnd)) return nullptr;
  return (new CGdiDC(gdi::WindowScreenImage(hwnd), hwnd))->GetHDC();
}

int ReleaseDC(HWND, HDC hdc) {
  CGdiDC* dc = gdi::LookupDC(hdc);
  if (!dc || dc->m_memory) return 0;
  if (dc->m_font) dc->m_font->selected--;
  delete dc;
  return 1;
}

int GetDeviceCaps(HDC hdc, int index) {
  if (hdc && !DuiLib::CUiDC::IsLive(hdc)) return 0;  // null: the screen
  switch (index) {
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    case HORZRES:
      return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES:
      return GetSystemMetrics(SM_CXSCREEN + 1);
    default:
      return 0;
  }
}

// --------------------------------------------------------------- objects --

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* obj = new CBitmapObject;
  obj->image = std::make_shared<CImage>(width, height);
  if (!obj->image->ok()) {
    delete obj;
    return nullptr;
  }
  gdi::RegisterObject(obj);
  return reinterpret_cast<HBITMAP>(obj);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD) {
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section || info->bmiHeader.biBitCount != 32 ||
      info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biPlanes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const LONG w = info->bmiHeader.biWidth, h = info->bmiHeader.biHeight;
  const LONG ah = h < 0 ? -h : h;
  if (w <= 0 || ah == 0 || w > 16384 || ah > 16384) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* obj = new CBitmapObject;
  obj->image = std::make_shared<CImage>(w, ah, h > 0);
  if (!obj->image->bits || !obj->image->ok()) {
    delete obj;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  gdi::RegisterObject(obj);
  if (bits) *bits = obj->image->bits;
  return reinterpret_cast<HBITMAP>(obj);
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  CGdiDC* dc = gdi::LookupDC(hdc);
  gdi::CGdiObject* obj = gdi::LookupObject(object);
  if (!dc || !obj) return nullptr;
  if (obj->type == OBJ_BITMAP) {
    if (!dc->m_memory) return nullptr;  // only memory DCs take bitmaps
    auto* bmp = static_cast<CBitmapObject*>(obj);
    CBitmapObject* previous = dc->m_bitmap;
    if (previous == bmp) return object;
    if (previous) previous->selected--;
    bmp->selected++;
    dc->m_bitmap = bmp;
    dc->SetTarget(bmp->image);
    return previous;
  }
  if (obj->type == OBJ_FONT) {
    CFontObject* previous = dc->m_font;
    if (previous == obj) return object;
    if (previous) previous->selected--;
    obj->selected++;
    dc->m_font = static_cast<CFontObject*>(obj);
    if (previous) return previous;
    return nullptr;
  }
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  gdi::CGdiObject* obj = gdi::LookupObject(object);
  if (!obj) return FALSE;
  // An object still selected into a DC stays, so the DC never draws with
  // freed memory.
  if (obj->selected > 0) return FALSE;
  if (obj->stock) return TRUE;  // stock objects are never freed
  {
    std::lock_guard<std::mutex> lock(gdi::g_registryLock);
    gdi::g_objects.erase(obj);
  }
  delete obj;
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  gdi::CGdiObject* obj = gdi::LookupObject(object);
  if (!obj) return 0;
  if (obj->type == OBJ_BITMAP) {
    if (!out) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    CImage* image = static_cast<CBitmapObject*>(obj)->image.get();
    BITMAP bm{};
    bm.bmWidth = image->width;
    bm.bmHeight = image->height;
    bm.bmWidthBytes = image->width * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    bm.bmBits = image->bits;
    memcpy(out, &bm, sizeof(bm));
    return sizeof(BITMAP);
  }
  if (obj->type == OBJ_FONT) {
    if (!out) return sizeof(LOGFONTW);
    if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
    memcpy(out, &static_cast<CFontObject*>(obj)->logfont, sizeof(LOGFONTW));
    return sizeof(LOGFONTW);
  }
  return 0;
}

DWORD GetObjectType(HGDIOBJ object) {
  if (CGdiDC* dc = gdi::LookupDC(static_cast<HDC>(object)))
    return dc->m_memory ? OBJ_MEMDC : OBJ_DC;
  gdi::CGdiObject* obj = gdi::LookupObject(object);
  return obj ? static_cast<DWORD>(obj->type) : 0;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  CGdiDC* dc = gdi::LookupDC(hdc);
  if (!dc) return nullptr;
  if (type == OBJ_BITMAP) return dc->m_bitmap;
  if (type == OBJ_FONT) return dc->m_font;
  return nullptr;
}

BOOL GdiFlush() { return TRUE; }

// ---------------------------------------------------------------- drawing --

namespace {

// A source DIB as a top-down Cairo image with opaque pixels (GDI ignores the
// fourth byte of 32-bit pixels).
cairo_surface_t* ImageFromDib(const void* bits, const BITMAPINFO* info) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int bpp = h.biBitCount;
  const int w = h.biWidth;
  const int ah = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if ((bpp != 24 && bpp != 32) || h.biCompression != BI_RGB || w <= 0 || ah <= 0 || w > 16384 ||
      ah > 16384)
    return nullptr;
  const size_t srcStride = ((static_cast<size_t>(w) * bpp / 8) + 3) & ~static_cast<size_t>(3);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, ah);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const auto* src = static_cast<const unsigned char*>(bits);
  for (int y = 0; y < ah; ++y) {
    const int srcRow = h.biHeight < 0 ? y : ah - 1 - y;
    const unsigned char* in = src + srcStride * srcRow;
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = in + static_cast<size_t>(x) * (bpp / 8);
      out[x] = 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[1]) << 8) | p[0];
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop) {
  if (!bits || !info || usage != DIB_RGB_COLORS || rop != SRCCOPY || srcWidth <= 0 ||
      srcHeight <= 0 || destWidth == 0 || destHeight == 0)
    return 0;
  cairo_surface_t* src = ImageFromDib(bits, info);
  if (!src) return 0;
  const int ah = cairo_image_surface_get_height(src);
  // For bottom-up DIBs the source origin is the lower-left corner.
  const int srcTop = info->bmiHeader.biHeight < 0 ? ySrc : ah - ySrc - srcHeight;
  {
    gdi::CDrawScope scope(hdc);
    cairo_t* cr = scope.cr();
    if (!cr) {
      cairo_surface_destroy(src);
      return 0;
    }
    cairo_translate(cr, xDest, yDest);
    cairo_scale(cr, static_cast<double>(destWidth) / srcWidth,
                static_cast<double>(destHeight) / srcHeight);
    cairo_set_source_surface(cr, src, -xSrc, -srcTop);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    if (destWidth == srcWidth && destHeight == srcHeight)
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, 0, 0, srcWidth, srcHeight);
    cairo_fill(cr);
  }
  cairo_surface_destroy(src);
  return srcHeight;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
  if (rop != SRCCOPY || width <= 0 || height <= 0) return FALSE;
  CGdiDC* s = gdi::LookupDC(src);
  if (!s || !s->Target()) return FALSE;
  // Copy the source region first, under its own lock, so that the two
  // images are never locked together (no lock order to keep).
  cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  {
    CImage* image = s->Target();
    std::lock_guard<std::mutex> lock(image->lock);
    image->SyncIn();
    cairo_t* cr = cairo_create(part);
    cairo_set_source_surface(cr, image->surface, -xSrc, -ySrc);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  BOOL ok = FALSE;
  {
    gdi::CDrawScope scope(dest);
    if (cairo_t* cr = scope.cr()) {
      cairo_set_source_surface(cr, part, x, y);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_rectangle(cr, x, y, width, height);
      cairo_fill(cr);
      ok = TRUE;
    }
  }
  cairo_surface_destroy(part);
  return ok;
}

int SetBkMode(HDC hdc, int mode) {
  CGdiDC* dc = gdi::LookupDC(hdc);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int previous = dc->m_bkMode;
  dc->m_bkMode = mode;
  return previous;
}

int GetBkMode(HDC hdc) {
  CGdiDC* dc = gdi::LookupDC(hdc);
  return dc ? dc->m_bkMode : 0;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  CGdiDC* dc = gdi::LookupDC(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF previous = dc->m_bkColor;
  dc->m_bkColor = color & 0xFFFFFF;
  return previous;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  CGdiDC* dc = gdi::LookupDC(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF previous = dc->m_textColor;
  dc->m_textColor = color & 0xFFFFFF;
  return previous;
}

COLORREF GetTextColor(HDC hdc) {
  CGdiDC* dc = gdi::LookupDC(hdc);
  return dc ? dc->m_textColor : CLR_INVALID;
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  auto* font = new CFontObject;
  font->logfont = *lf;
  font->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
  // Negative heights are character heights, positive ones cell heights;
  // both are pixels at 96 dots per inch.
  LONG h = lf->lfHeight < 0 ? -lf->lfHeight : lf->lfHeight;
  font->info.iSize = h > 0 ? static_cast<int>(h) : 12;
  font->info.sFontName = font->logfont.lfFaceName;
  font->info.bBold = lf->lfWeight >= FW_BOLD;
  font->info.bItalic = lf->lfItalic != 0;
  font->info.bUnderline = lf->lfUnderline != 0;
  gdi::RegisterObject(font);
  return reinterpret_cast<HFONT>(font);
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic != 0);
  lf.lfUnderline = static_cast<BYTE>(underline != 0);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  if (faceName) wcsncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int length, LPSIZE size) {
  if (!size || (!text && length > 0) || length < 0 || !DuiLib::CUiDC::IsLive(hdc)) return FALSE;
  CGdiDC* dc = gdi::LookupDC(hdc);
  DuiLib::TFontInfo font = dc ? dc->Font() : DuiLib::TFontInfo();
  std::wstring s(text ? text : L"", static_cast<size_t>(length));
  DuiLib::ITextEngine* engine = DuiLib::GetTextEngine();
  size->cx = engine->MeasureRun(font, s);
  size->cy = engine->LineHeight(font);
  return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int length) {
  if ((!text && length > 0) || length < 0 || !DuiLib::CUiDC::IsLive(hdc)) return FALSE;
  CGdiDC* dc = gdi::LookupDC(hdc);
  DuiLib::TFontInfo font = dc ? dc->Font() : DuiLib::TFontInfo();
  const COLORREF textColor = dc ? dc->m_textColor : 0;
  const bool opaque = dc ? dc->m_bkMode == OPAQUE : false;
  const COLORREF bk = dc ? dc->m_bkColor : 0xFFFFFF;
  std::wstring s(text ? text : L"", static_cast<size_t>(length));
  if (s.empty()) return TRUE;
  DuiLib::ITextEngine* engine = DuiLib::GetTextEngine();
  gdi::CDrawScope scope(hdc);
  cairo_t* cr = scope.cr();
  if (!cr) return FALSE;
  if (opaque) {
    gdi::SetSourceColor(cr, bk);
    cairo_rectangle(cr, x, y, engine->MeasureRun(font, s), engine->LineHeight(font));
    cairo_fill(cr);
  }
  engine->DrawRun(cr, font, x, y, s, gdi::ArgbOf(textColor));
  return TRUE;
}

// ---------------------------------------------------------- layered windows --

BOOL UpdateLayeredWindow(HWND hwnd, HDC, POINT* pptDst, SIZE* psize, HDC hdcSrc, POINT* pptSrc,
                         COLORREF crKey, BLENDFUNCTION* pblend, DWORD flags) {
  if (!IsWindow(hwnd) || !(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((flags & ULW_ALPHA) && !pblend) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  cairo_surface_t* copy = nullptr;
  if (hdcSrc) {
    CGdiDC* src = gdi::LookupDC(hdcSrc);
    if (!src || !src->Target() || !psize || psize->cx <= 0 || psize->cy <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const POINT origin = pptSrc ? *pptSrc : POINT{0, 0};
    CImage* image = src->Target();
    std::lock_guard<std::mutex> lock(image->lock);
    if (origin.x < 0 || origin.y < 0 || origin.x + psize->cx > image->width ||
        origin.y + psize->cy > image->height) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    image->SyncIn();
    copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, psize->cx, psize->cy);
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, image->surface, -origin.x, -origin.y);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Without per-pixel alpha the source counts as opaque; a colour key
    // makes its pixels transparent.
    const bool perPixel = (flags & ULW_ALPHA) && (pblend->AlphaFormat & AC_SRC_ALPHA);
    if (!perPixel || (flags & ULW_COLORKEY)) {
      cairo_surface_flush(copy);
      unsigned char* data = cairo_image_surface_get_data(copy);
      const int stride = cairo_image_surface_get_stride(copy);
      const uint32_t key =
          0xFF000000u | ((crKey & 0xFF) << 16) | (crKey & 0xFF00) | ((crKey >> 16) & 0xFF);
      for (int y = 0; y < psize->cy; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < psize->cx; ++x) {
          if (!perPixel) row[x] |= 0xFF000000u;
          if ((flags & ULW_COLORKEY) && (row[x] | 0xFF000000u) == key) row[x] = 0;
        }
      }
      cairo_surface_mark_dirty(copy);
    }
  } else if (psize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  gdi::SweepGoneWindows();
  {
    std::lock_guard<std::mutex> lock(gdi::g_windowLock);
    gdi::TWindowImage& wi = gdi::g_windows[hwnd];
    if (copy) {
      if (wi.layered) cairo_surface_destroy(wi.layered);
      wi.layered = copy;
      wi.info.size = *psize;
    } else if (!wi.layered) {
      wi.layered = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
      wi.info.size = SIZE{1, 1};
    }
    if (pptDst) wi.info.pos = *pptDst;
    wi.info.constantAlpha = (flags & ULW_ALPHA) ? pblend->SourceConstantAlpha : 255;
    wi.info.updates++;
    wi.layeredDrawing = gdi::NextDrawing();
  }
  if (pptDst || psize) {
    RECT rc{0, 0, 0, 0};
    GetWindowRect(hwnd, &rc);
    const int x = pptDst ? pptDst->x : rc.left, y = pptDst ? pptDst->y : rc.top;
    const int w = psize ? psize->cx : rc.right - rc.left,
              h = psize ? psize->cy : rc.bottom - rc.top;
    SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return TRUE;
}
