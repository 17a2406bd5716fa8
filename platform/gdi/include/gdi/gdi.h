// The GDI subset the client calls: memory device contexts, bitmaps and DIB
// sections, StretchDIBits/BitBlt, text output, fonts, device capabilities
// and layered-window images, drawn with Cairo.
//
// A device context handle (HDC) points at a DuiLib::CUiDC, so the UI kit's
// drawing helpers accept every HDC made here, and every function here
// accepts the HDC the kit hands to DoPaint (it then draws with default
// state into the kit's image).
//
// Threads: each DC keeps its own state; drawing locks the target image, so
// one thread may draw into a window's image while another draws elsewhere.
// A single DC must not be used by two threads at once (as on Windows).
#pragma once

#include <win32/types.h>

#include <string>

#include <cairo.h>

// ---------------------------------------------------------------- records --

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative: rows from the top
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER, *PBITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO, *PBITMAPINFO;

typedef struct tagBLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
} BLENDFUNCTION, *PBLENDFUNCTION;

#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW, *LPLOGFONTW;

// --------------------------------------------------------------- constants --

#define BI_RGB 0L
#define DIB_RGB_COLORS 0
#define SRCCOPY ((DWORD)0x00CC0020)
#define TRANSPARENT 1
#define OPAQUE 2
#define CLR_INVALID 0xFFFFFFFF
#define GDI_ERROR 0xFFFFFFFFL
#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)

#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
#define ULW_COLORKEY 0x00000001
#define ULW_ALPHA 0x00000002
#define ULW_OPAQUE 0x00000004

// GetDeviceCaps indexes.
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90

#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define GB2312_CHARSET 134
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FF_DONTCARE (0 << 4)

#define OBJ_BITMAP 7
#define OBJ_FONT 6
#define OBJ_DC 3
#define OBJ_MEMDC 10

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

// -------------------------------------------------------------- functions --

HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
int GetDeviceCaps(HDC hdc, int index);

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// 32 bits per pixel, BI_RGB; the bits are zeroed and stay valid until the
// bitmap is deleted. A section handle and offset are not supported.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
DWORD GetObjectType(HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
BOOL GdiFlush();

// Source DIBs of 24 or 32 bits per pixel, BI_RGB, top-down or bottom-up;
// rop SRCCOPY. Returns the number of scan lines copied, 0 on failure.
int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop);

int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
HFONT CreateFontIndirectW(const LOGFONTW* font);
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int length);
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int length, LPSIZE size);

// Per-pixel alpha: the source image is premultiplied (as Cairo's); the
// window keeps a copy of it, scaled by the constant alpha.
BOOL UpdateLayeredWindow(HWND hwnd, HDC hdcDst, POINT* pptDst, SIZE* psize, HDC hdcSrc,
                         POINT* pptSrc, COLORREF crKey, BLENDFUNCTION* pblend, DWORD flags);

#define CreateFont CreateFontW
#define CreateFontIndirect CreateFontIndirectW
#define TextOut TextOutW
#define GetObject GetObjectW
#define GetTextExtentPoint32 GetTextExtentPoint32W
#define LOGFONT LOGFONTW

// ------------------------------------------------- our own: drawing seam --

namespace gdi {

// Locks the image behind a DC and gives a Cairo context on it, with the
// pixels in sync (DIB-section bits are read before and written after). Used
// by GDI+ and the Flash stand-in; works on kit DCs too.
class CDrawScope {
 public:
  explicit CDrawScope(HDC hdc);
  ~CDrawScope();
  CDrawScope(const CDrawScope&) = delete;
  CDrawScope& operator=(const CDrawScope&) = delete;
  cairo_t* cr() const { return m_cr; }
  // Size of the image behind the DC; 0 x 0 for a kit DC.
  int width() const { return m_width; }
  int height() const { return m_height; }

 private:
  void* m_target = nullptr;
  cairo_t* m_cr = nullptr;
  int m_width = 0;
  int m_height = 0;
};

// True when the handle is a DC made by this library.
bool IsGdiDC(HDC hdc);

// ------------------------------------------------ our own: test read-outs --

// What UpdateLayeredWindow and GetDC left for a window.
struct TLayeredInfo {
  POINT pos{0, 0};
  SIZE size{0, 0};
  BYTE constantAlpha = 0;
  int updates = 0;  // successful UpdateLayeredWindow calls
};
bool GetLayeredInfo(HWND hwnd, TLayeredInfo* info);
// A copy of the window's image (premultiplied ARGB32); null when the window
// has none. The caller destroys it.
cairo_surface_t* CopyWindowImage(HWND hwnd);
bool SaveWindowImagePng(HWND hwnd, const std::string& path);
// Drops a window's image (windows that are destroyed; those are also
// dropped on their own as new windows get images).
void ForgetWindowImage(HWND hwnd);
// Windows with an image kept, gone ones not yet dropped included.
size_t WindowImageCount();
// A copy of a bitmap's pixels, or of the bitmap selected into a DC.
cairo_surface_t* CopyBitmapImage(HBITMAP bitmap);
cairo_surface_t* CopyDCImage(HDC hdc);
// Unpremultiplied 0xAARRGGBB of one pixel; 0 outside.
uint32_t PixelAt(cairo_surface_t* image, int x, int y);
// Live GDI objects and device contexts made by this library (stock objects
// not counted), for leak tests.
size_t LiveObjectCount();

}  // namespace gdi
