// Shared inside the GDI library: images, objects and device contexts.
#pragma once

#include <UIlib.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "gdi/gdi.h"

namespace gdi {

// A drawing target: a Cairo image, or a DIB section whose bits the caller
// may also touch directly. `lock` guards the pixels.
// A number no drawing into any image had before (process-wide, from 1).
uint64_t NextDrawing();

struct CImage {
  CImage(int w, int h);                  // plain 32-bit image
  CImage(int w, int h, bool bottom_up);  // DIB section
  ~CImage();
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;
  bool ok() const;
  // Bits -> image before drawing, image -> bits after (bottom-up rows are
  // kept in a separate image because Cairo has no negative strides).
  void SyncIn();
  void SyncOut();
  // A copy of the pixels; the caller holds `lock`.
  cairo_surface_t* CopyLocked();

  std::mutex lock;
  // The process-wide number of its last drawing, or of its making (see
  // NextDrawing): a window's image replaced by one of a new size and drawn
  // as often as the old one still has a number of its own, so the desktop
  // composes the window there again.
  std::atomic<uint64_t> drawn;
  cairo_surface_t* surface = nullptr;
  int width = 0;
  int height = 0;
  bool dib = false;
  bool bottomUp = false;
  unsigned char* bits = nullptr;
};

struct CGdiObject {
  explicit CGdiObject(int t) : type(t) {}
  virtual ~CGdiObject() = default;
  int type;
  bool stock = false;
  // DCs holding it; an object in use is not freed.
  std::atomic<int> selected{0};
};

struct CBitmapObject : CGdiObject {
  CBitmapObject() : CGdiObject(OBJ_BITMAP) {}
  std::shared_ptr<CImage> image;
};

struct CFontObject : CGdiObject {
  CFontObject() : CGdiObject(OBJ_FONT) {}
  LOGFONTW logfont{};
  DuiLib::TFontInfo info;
};

// The DC is a CUiDC first, so the kit's CUiDC::FromHDC works on it.
class CGdiDC : public DuiLib::CUiDC {
 public:
  CGdiDC(std::shared_ptr<CImage> target, HWND window);
  ~CGdiDC();
  CGdiDC(const CGdiDC&) = delete;
  CGdiDC& operator=(const CGdiDC&) = delete;
  void SetTarget(std::shared_ptr<CImage> target);
  CImage* Target() const { return m_target.get(); }
  DuiLib::TFontInfo Font() const;

  bool m_memory = false;
  HWND m_window = nullptr;
  CBitmapObject* m_bitmap = nullptr;
  CFontObject* m_font = nullptr;
  COLORREF m_textColor = 0;
  COLORREF m_bkColor = 0xFFFFFF;
  int m_bkMode = OPAQUE;

 private:
  std::shared_ptr<CImage> m_target;
};

CGdiObject* LookupObject(const void* handle);
CGdiDC* LookupDC(HDC hdc);
void RegisterObject(CGdiObject* object);
CBitmapObject* StockBitmap();
CFontObject* StockFont();
std::shared_ptr<CImage> WindowScreenImage(HWND hwnd);
DWORD ArgbOf(COLORREF color);

}  // namespace gdi
