// Drawing helpers of the kit. A device context (HDC) here is a CUiDC: a
// Cairo context on the window's 32-bit image.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ui/UIManager.h"

#include <cairo.h>

namespace DuiLib {

// Every CUiDC registers its address while it lives, so a handle that is no
// device context (a window handle, a freed DC) is told apart instead of
// being drawn through.
class CUiDC {
 public:
  explicit CUiDC(cairo_t* cr, CPaintManagerUI* manager = nullptr);
  CUiDC(const CUiDC& other);
  CUiDC& operator=(const CUiDC& other);
  ~CUiDC();
  cairo_t* GetCairo() const { return m_cr; }
  CPaintManagerUI* GetManager() const { return m_manager; }
  HDC GetHDC() { return reinterpret_cast<HDC>(this); }
  // The live DC behind a handle; for an unknown handle an empty DC (no Cairo
  // context, so every drawing helper does nothing), never a wild pointer.
  static CUiDC* FromHDC(HDC dc);
  // True when the handle is a live DC of the kit or of the GDI library.
  static bool IsLive(HDC dc);

 private:
  cairo_t* m_cr;
  CPaintManagerUI* m_manager;
};

// What a window shows outside the kit (GDI's window image, the layered
// image), for whole-window pictures: the GDI library installs the source.
// Each image returned is a new copy (or null) the caller destroys.
typedef void (*WindowImageSource)(HWND hWnd, cairo_surface_t** screen, cairo_surface_t** layered);
void SetWindowImageSource(WindowImageSource source);
WindowImageSource GetWindowImageSource();
// A number that changes whenever the source's image of the window may have
// changed, or 0 where the window has no such image. Installed by the GDI
// library beside the source.
typedef uint64_t (*WindowImageVersionSource)(HWND hWnd);
void SetWindowImageVersionSource(WindowImageVersionSource source);
uint64_t WindowImageVersion(HWND hWnd);

// The largest side of an image the kit makes. Cairo makes images up to
// 32,767 a side, but one of 32,767 drawn as a source (a window composed
// into its parent) silently draws nothing. A window or picture larger than
// this is drawn clamped to it (its top left part), never as an image in
// Cairo's error state, which would blank everything composed after it.
constexpr int kMaxImageSide = 32766;
// A new ARGB image of at least 1 x 1 and at most kMaxImageSide a side, or
// null when Cairo cannot make it. `whose` names it in the one log line a
// clamp or a failure gives per name.
cairo_surface_t* UiCreateImage(int width, int height, const char* whose);
// Whether an image may be drawn from or into: not null, not in error.
bool UiImageUsable(cairo_surface_t* image);

// One picture of a window's client area: the kit's drawing, what GDI drew,
// its layered image, its child windows at their places and a labelled
// placeholder where a page or movie sits. New image (or null) for the caller.
cairo_surface_t* ComposeWindowImage(HWND hWnd);
void DrawWindowImage(cairo_t* cr, HWND hWnd, int depth);
// Composes the window's picture again within `area` only (client
// coordinates) into `into`, which holds its last picture: the rest of it is
// kept as it is. Only the windows and controls that meet the area are
// drawn.
void ComposeWindowArea(cairo_surface_t* into, HWND hWnd, const cairo_region_t* area);
// The same within the union of `rects`.
void ComposeWindowArea(cairo_surface_t* into, HWND hWnd, const std::vector<RECT>& rects);
// What the compositions on the calling thread drew since the last reset:
// windows composed, kit paints they made, outside images (GDI's, layered)
// copied, controls met and walked into for placeholders, and the pixels of the areas
// composed by ComposeWindowArea. For tests that a small change composes
// little.
struct TComposeCounts {
  uint64_t windows = 0;
  uint64_t kitPaints = 0;
  uint64_t imagesCopied = 0;
  uint64_t controlsWalked = 0;
  uint64_t pixels = 0;
};
const TComposeCounts& ComposeCounts();
void ResetComposeCounts();
// The parts of a top-level window (client coordinates) where the image of
// it or of a shown child window outside the kit (GDI's, a layered image)
// changed since the last call with the same `versions`, which it keeps.
void WindowImageChanges(HWND top, std::map<HWND, uint64_t>* versions, std::vector<RECT>* out);

// One run of laid-out rich text, kept so that tests can check positions.
struct THtmlLayoutItem {
  RECT rc{0, 0, 0, 0};
  std::wstring text;   // empty for pictures
  std::wstring image;  // picture file for pictures
  int linkIndex = -1;
  TFontInfo font;
  DWORD color = 0;  // 0: the caller's colour
};

struct THtmlLayout {
  std::vector<THtmlLayoutItem> items;
  std::vector<std::wstring> links;  // link addresses by index
};

class CRenderEngine {
 public:
  static DWORD AdjustColor(DWORD color, short h, short s, short l);
  // "#AARRGGBB", "#RRGGBB", "0xAARRGGBB" or a decimal value.
  static DWORD ParseColor(const wchar_t* value);

  static void DrawColor(HDC hDC, const RECT& rc, DWORD color);
  static void DrawGradient(HDC hDC, const RECT& rc, DWORD first, DWORD second, bool vertical,
                           int steps = 64);
  static void DrawLine(HDC hDC, const RECT& rc, int size, DWORD penColor);
  static void DrawRect(HDC hDC, const RECT& rc, int size, DWORD penColor);
  static void DrawRoundRect(HDC hDC, const RECT& rc, int width, int height, int size,
                            DWORD penColor);

  // Picture description: a file name, or "file='..' source='l,t,r,b'
  // dest='l,t,r,b' corner='l,t,r,b' fade='0-255' xtiled='true'".
  static bool DrawImageString(HDC hDC, CPaintManagerUI* manager, const RECT& rcItem,
                              const RECT& rcPaint, const wchar_t* image,
                              const wchar_t* modify = nullptr, int frame = 0);
  static void DrawImage(HDC hDC, const TImageInfo* image, const RECT& rcDest, const RECT& rcSource,
                        const RECT& rcCorner, BYTE fade, bool xtiled, bool ytiled, int frame = 0);

  // Plain text. DT_CALCRECT changes rc to the text's extent and draws nothing.
  static void DrawText(HDC hDC, CPaintManagerUI* manager, RECT& rc, const wchar_t* text,
                       DWORD color, int font, UINT style);
  static SIZE GetTextSize(HDC hDC, CPaintManagerUI* manager, const wchar_t* text, int font,
                          UINT style);

  // The kit's rich-text markup: {b} {i} {u} {f n} {c #rrggbb} {a url} {n} {p}
  // {y n} {x n} {i file='..'} and closing {/...}; '<' '>' work like '{' '}'.
  // links/linkTexts receive up to linkCount link rectangles; linkCount is
  // changed to the number recorded.
  static void DrawHtmlText(HDC hDC, CPaintManagerUI* manager, RECT& rc, const wchar_t* text,
                           DWORD color, RECT* links, CDuiString* linkTexts, int& linkCount,
                           UINT style);
  // The same with pictures centred in 40 x 40 boxes.
  static void DrawHtmlTextImageCenter(HDC hDC, CPaintManagerUI* manager, RECT& rc,
                                      const wchar_t* text, DWORD color, RECT* links,
                                      CDuiString* linkTexts, int& linkCount, UINT style);
  // Layout only (no drawing); used by the two functions above and by tests.
  static THtmlLayout LayoutHtmlText(CPaintManagerUI* manager, RECT& rc, const wchar_t* text,
                                    UINT style, int imageBox = 0);

  // Escapes text from users or servers before it is spliced into markup:
  // the markup's own characters become entities that draw as themselves.
  static CDuiString EscapeMarkup(const wchar_t* text);

  // Wraps plain text into lines for a width (word wrap, end ellipsis).
  static std::vector<std::wstring> WrapText(CPaintManagerUI* manager, const std::wstring& text,
                                            int font, int width, UINT style, int maxHeight = -1);
};

// Attribute-value helpers shared by controls and the builder.
bool UiParseRect(const wchar_t* value, RECT* rc);
bool UiParseSize(const wchar_t* value, SIZE* sz);
bool UiParseBool(const wchar_t* value);
int UiToInt(const wchar_t* value);
// Splits "key='v' key2=\"w\"" into pairs (the picture description syntax).
std::vector<std::pair<std::wstring, std::wstring>> UiParseQuotedPairs(const wchar_t* text);

}  // namespace DuiLib
