/*
 * Draws fills, borders, pictures, plain text and tagged text through cairo for callers that hold
 * an HDC. The HDC is the address of a CUiDC, looked up in a locked, process-wide set of live ones,
 * so a handle outside that set draws nothing. Parsing helpers turn attribute strings into
 * rectangles, colours and name-value pairs for the drawing calls. Plain text is cut into lines by
 * WrapText before DrawText paints it. Tagged text becomes measured runs in THtmlRuns, then lines
 * in THtmlLines, then positioned items that DrawHtml paints. Layout needs no surface, so
 * DT_CALCRECT measures without one.
 */
#include "ui/UIRender.h"

#include "internal.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

namespace DuiLib {

// ------------------------------------------------------------------ CUiDC --

namespace {

std::mutex& DcLock() {
  // Allocated once and never deleted, as is the set below, so a CUiDC destroyed late in process
  // exit still finds both usable.
  static auto* lock = new std::mutex();
  return *lock;
}

std::unordered_set<const void*>& LiveDcs() {
  static auto* set = new std::unordered_set<const void*>();
  return *set;
}

void RegisterDc(const CUiDC* dc) {
  std::lock_guard<std::mutex> lock(DcLock());
  LiveDcs().insert(dc);
}

// Each name is logged once: a window too large is painted again and again.
bool FirstReportOf(const char* whose) {
  // A null name is stored as the empty string, so all unnamed images share one report. Both
  // messages of UiCreateImage use this set, which gives each name at most one line in the log per
  // process.
  static std::mutex* lock = new std::mutex();
  static auto* reported = new std::set<std::string>();
  std::lock_guard<std::mutex> guard(*lock);
  return reported->insert(whose ? whose : "").second;
}

}  // namespace

// Returns a surface the caller must destroy, or null when cairo cannot make one. Sides below 1 are
// raised to 1, so an empty window still gets a valid surface; sides above kMaxImageSide are cut,
// so the result can be smaller than what was asked for.
cairo_surface_t* UiCreateImage(int width, int height, const char* whose) {
  const int w = std::min(std::max(width, 1), kMaxImageSide);
  const int h = std::min(std::max(height, 1), kMaxImageSide);
  // Compared with the size already raised to 1, so a 0x0 request is not reported as too large.
  // FirstReportOf records the name it is given, so it must come last and run only when a side was
  // really cut.
  if ((w != std::max(width, 1) || h != std::max(height, 1)) && FirstReportOf(whose))
    fprintf(stderr, "ui: %s is %dx%d, beyond the drawing limit of %d: drawn as %dx%d\n",
            whose ? whose : "an image", width, height, kMaxImageSide, w, h);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) return image;
  if (FirstReportOf(whose))
    fprintf(stderr, "ui: %s (%dx%d) cannot be made: %s\n", whose ? whose : "an image", w, h,
            cairo_status_to_string(cairo_surface_status(image)));
  // On failure cairo hands back an error surface, not null; it is released here so that callers
  // have only null to test for.
  cairo_surface_destroy(image);
  return nullptr;
}

bool UiImageUsable(cairo_surface_t* image) {
  return image && cairo_surface_status(image) == CAIRO_STATUS_SUCCESS;
}

CUiDC::CUiDC(cairo_t* cr, CPaintManagerUI* manager) : m_cr(cr), m_manager(manager) {
  RegisterDc(this);
}

// The copy has an address of its own and so needs its own entry in the live set; without it
// FromHDC would treat the copy's handle as unknown. Assignment needs no entry, since its target
// was registered when it was constructed.
CUiDC::CUiDC(const CUiDC& other) : m_cr(other.m_cr), m_manager(other.m_manager) {
  RegisterDc(this);
}

CUiDC& CUiDC::operator=(const CUiDC& other) {
  m_cr = other.m_cr;
  m_manager = other.m_manager;
  return *this;
}

CUiDC::~CUiDC() {
  std::lock_guard<std::mutex> lock(DcLock());
  LiveDcs().erase(this);
}

bool CUiDC::IsLive(HDC dc) {
  if (!dc) return false;
  std::lock_guard<std::mutex> lock(DcLock());
  return LiveDcs().count(dc) > 0;
}

// Never returns null: an unknown or null handle gives a shared CUiDC with no cairo context, so
// drawing through it does nothing. That one is built before IsLive takes the lock, which matters
// because its constructor takes the same lock and the mutex is not recursive.
CUiDC* CUiDC::FromHDC(HDC dc) {
  static CUiDC* empty = new CUiDC(nullptr);
  return IsLive(dc) ? reinterpret_cast<CUiDC*>(dc) : empty;
}

namespace {

constexpr double kPi = 3.14159265358979323846;

cairo_t* CairoOf(HDC hDC) {
  CUiDC* dc = CUiDC::FromHDC(hDC);
  return dc ? dc->GetCairo() : nullptr;
}

void SetColor(cairo_t* cr, DWORD argb) { UiSetSourceColor(cr, argb); }

// Falls back in two steps: without a manager a default-built TFontInfo, with a manager that does
// not know the number its default font. The result is a reference to shared data, so callers that
// change a font, as the tags do, work on a copy.
const TFontInfo& FontOf(CPaintManagerUI* manager, int font) {
  static TFontInfo fallback;
  if (!manager) return fallback;
  TFontInfo* info = manager->GetFontInfo(font);
  return info ? *info : *manager->GetDefaultFontInfo();
}

// Starts a pen drawing: saves the state and sets the pen colour, opaque when
// the colour carries no alpha. Null when there is nothing to draw on or with.
cairo_t* BeginPen(HDC hDC, int size, DWORD penColor) {
  // A caller that gets a context back must end with cairo_restore; after a null there is nothing
  // to restore.
  cairo_t* cr = CairoOf(hDC);
  if (!cr || size <= 0) return nullptr;
  cairo_save(cr);
  // A pen colour of 0x00FF0000 becomes 0xFFFF0000. This differs from DrawColor, where a colour
  // without alpha draws nothing.
  SetColor(cr, penColor | (penColor <= 0x00FFFFFF ? 0xFF000000u : 0));
  return cr;
}

// Takes in everything from 0x2E80 up, so Hangul, full-width forms and other high characters may
// also be broken around. The cast makes the comparison unsigned whatever the sign of wchar_t.
bool IsCjk(wchar_t ch) { return static_cast<uint32_t>(ch) >= 0x2E80; }

}  // namespace

// ---------------------------------------------------------------- parsing --

bool UiParseRect(const wchar_t* value, RECT* rc) {
  // Reads four decimal numbers separated by commas, with spaces allowed around them: "1, 2 ,3,4"
  // is accepted, "1,2,3" is refused because the third number must be followed by a comma. Text
  // after the fourth number is ignored. The target is written only on success, so a caller's
  // preset value survives bad input.
  if (!value || !rc) return false;
  long v[4] = {0, 0, 0, 0};
  const wchar_t* p = value;
  for (int i = 0; i < 4; ++i) {
    while (*p == L' ') ++p;
    wchar_t* end = nullptr;
    v[i] = wcstol(p, &end, 10);
    if (end == p) return false;
    p = end;
    while (*p == L' ') ++p;
    if (i < 3) {
      if (*p != L',') return false;
      ++p;
    }
  }
  *rc = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[2]),
             static_cast<LONG>(v[3])};
  return true;
}

// The separator may be any single character, so "40,30" and "40x30" both give 40 by 30. A lone
// number is refused and leaves the target as it was.
bool UiParseSize(const wchar_t* value, SIZE* sz) {
  if (!value || !sz) return false;
  wchar_t* end = nullptr;
  long cx = wcstol(value, &end, 10);
  if (end == value || !*end) return false;
  const wchar_t* p = end + 1;  // one separator character
  long cy = wcstol(p, &end, 10);
  if (end == p) return false;
  *sz = SIZE{static_cast<LONG>(cx), static_cast<LONG>(cy)};
  return true;
}

// Only the exact lower-case word counts: "True" and "1" are false, and so is null.
bool UiParseBool(const wchar_t* value) { return value && wcscmp(value, L"true") == 0; }

// Null or text without leading digits gives 0, and what follows the number is ignored: "12px" is
// 12.
int UiToInt(const wchar_t* value) {
  return value ? static_cast<int>(wcstol(value, nullptr, 10)) : 0;
}

// Reads name='value' pairs with either kind of quote; a value may contain the other kind, but
// there is no escape for its own. Parsing stops at the first malformed pair and returns those
// before it. Repeated names are all kept in order, so a caller that assigns in a loop ends up with
// the last one.
std::vector<std::pair<std::wstring, std::wstring>> UiParseQuotedPairs(const wchar_t* text) {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  if (!text) return out;
  const wchar_t* p = text;
  for (;;) {
    while (*p && iswspace(*p)) ++p;
    if (!*p) break;
    std::wstring key;
    while (*p && *p != L'=' && !iswspace(*p)) key += *p++;
    while (*p && iswspace(*p)) ++p;
    if (*p != L'=') break;
    ++p;
    while (*p && iswspace(*p)) ++p;
    wchar_t quote = *p;
    if (quote != L'\'' && quote != L'"') break;
    ++p;
    std::wstring value;
    while (*p && *p != quote) value += *p++;
    if (*p != quote) break;
    ++p;
    out.emplace_back(key, value);
  }
  return out;
}

// Accepts a hash form, a 0x form and plain decimal. Only the hash form adds alpha: "#FF0000"
// becomes 0xFFFF0000 and "#80FF0000" keeps its 0x80. The other two are taken as written, so
// "0xFF0000" has no alpha and DrawColor would draw nothing with it.
DWORD CRenderEngine::ParseColor(const wchar_t* value) {
  if (!value) return 0;
  while (*value == L' ') ++value;
  if (*value == L'#') {
    ++value;
    size_t len = wcslen(value);
    DWORD c = static_cast<DWORD>(wcstoul(value, nullptr, 16));
    if (len <= 6) c |= 0xFF000000u;
    return c;
  }
  if (value[0] == L'0' && (value[1] == L'x' || value[1] == L'X'))
    return static_cast<DWORD>(wcstoul(value + 2, nullptr, 16));
  return static_cast<DWORD>(wcstoul(value, nullptr, 10));
}

DWORD CRenderEngine::AdjustColor(DWORD color, short h, short s, short l) { return color; }

// ---------------------------------------------------------------- shapes --

void CRenderEngine::DrawColor(HDC hDC, const RECT& rc, DWORD color) {
  cairo_t* cr = CairoOf(hDC);
  // A colour without alpha is "no colour", as in the skins.
  if (!cr || color <= 0x00FFFFFF) return;
  cairo_save(cr);
  SetColor(cr, color);
  cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  cairo_fill(cr);
  cairo_restore(cr);
}

void CRenderEngine::DrawGradient(HDC hDC, const RECT& rc, DWORD first, DWORD second, bool vertical,
                                 int) {
  cairo_t* cr = CairoOf(hDC);
  if (!cr) return;
  // The colours run along a line between two opposite edges of the rectangle, so the first lies on
  // the top or left edge and the second on the bottom or right. Alpha is used as given, unlike in
  // DrawColor and the pens: an end colour of 0x00FFFFFF fades out to transparent.
  cairo_pattern_t* pat = vertical ? cairo_pattern_create_linear(0, rc.top, 0, rc.bottom)
                                  : cairo_pattern_create_linear(rc.left, 0, rc.right, 0);
  auto stop = [&](double off, DWORD c) {
    cairo_pattern_add_color_stop_rgba(pat, off, ((c >> 16) & 0xFF) / 255.0,
                                      ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                      ((c >> 24) & 0xFF) / 255.0);
  };
  stop(0, first);
  stop(1, second);
  cairo_save(cr);
  cairo_set_source(cr, pat);
  cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  cairo_fill(cr);
  cairo_restore(cr);
  // The context held its own reference while the pattern was its source, so this releases only the
  // one from creation.
  cairo_pattern_destroy(pat);
}

void CRenderEngine::DrawLine(HDC hDC, const RECT& rc, int size, DWORD penColor) {
  cairo_t* cr = BeginPen(hDC, size, penColor);
  if (!cr) return;
  cairo_set_line_width(cr, size);
  // The rectangle serves as two end points here, not as a box. The half pixel moves the line onto
  // pixel centres, so a horizontal line of width 1 fills one row instead of half covering two.
  cairo_move_to(cr, rc.left + 0.5, rc.top + 0.5);
  cairo_line_to(cr, rc.right + 0.5, rc.bottom + 0.5);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void CRenderEngine::DrawRect(HDC hDC, const RECT& rc, int size, DWORD penColor) {
  cairo_t* cr = BeginPen(hDC, size, penColor);
  if (!cr) return;
  // Filled bands inside the rectangle, so a border of n pixels stays inside.
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // The side bands sit between the top and bottom ones. For a 100x50 rectangle and size 2, the top
  // and bottom are 100x2 and the sides 2x46.
  cairo_rectangle(cr, rc.left, rc.top, w, size);
  cairo_rectangle(cr, rc.left, rc.bottom - size, w, size);
  cairo_rectangle(cr, rc.left, rc.top + size, size, h - 2 * size);
  cairo_rectangle(cr, rc.right - size, rc.top + size, size, h - 2 * size);
  cairo_fill(cr);
  cairo_restore(cr);
}

void CRenderEngine::DrawRoundRect(HDC hDC, const RECT& rc, int width, int height, int size,
                                  DWORD penColor) {
  cairo_t* cr = BeginPen(hDC, size, penColor);
  if (!cr) return;
  // The width and height are corner diameters, and the larger one sets a single radius: 8 by 6
  // gives 4. The path is moved in by half the pen because a stroke spreads to both sides of it:
  // with size 2 and a box from 0 to 100 the path runs from 1 to 99 and the ink covers 0 to 100.
  double r = std::max(width, height) / 2.0;
  double x = rc.left + size / 2.0, y = rc.top + size / 2.0;
  double w = rc.right - rc.left - size, h = rc.bottom - rc.top - size;
  cairo_set_line_width(cr, size);
  UiRoundedRectPath(cr, x, y, w, h, r);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void UiSetSourceColor(cairo_t* cr, DWORD argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

// Only adds the outline to the path; the caller strokes or fills it. The four arcs run from the
// top right corner round to the top left, and cairo joins each to the next with a straight edge.
// The new sub-path keeps a line from an earlier current point out of the shape. The radius should
// be at most half the shorter side, or the arcs overlap.
void UiRoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// -------------------------------------------------------------- pictures --

void CRenderEngine::DrawImage(HDC hDC, const TImageInfo* image, const RECT& rcDest,
                              const RECT& rcSourceIn, const RECT& rcCorner, BYTE fade, bool xtiled,
                              bool ytiled, int frame) {
  cairo_t* cr = CairoOf(hDC);
  if (!cr || !image) return;
  // A negative frame number counts as frame 0.
  cairo_surface_t* surface = image->Frame(static_cast<size_t>(std::max(frame, 0)));
  if (!surface) return;
  RECT src = rcSourceIn;
  // An empty source rectangle means the whole picture. A given one is cut at the picture's right
  // and bottom: 0,0,200,50 on a 100x50 picture becomes 0,0,100,50. One that starts beyond the
  // picture is empty after the cut, and nothing is drawn.
  if (src.right <= src.left || src.bottom <= src.top) src = RECT{0, 0, image->nX, image->nY};
  src.right = std::min<LONG>(src.right, image->nX);
  src.bottom = std::min<LONG>(src.bottom, image->nY);
  if (src.right <= src.left || src.bottom <= src.top) return;

  // Draws one piece of the source into one piece of the destination, clipped to it.
  auto blit = [&](double dx, double dy, double dw, double dh, double sx, double sy, double sw,
                  double sh) {
    // Empty slices are normal: a corner inset of 0 gives a slice without width, and a destination
    // narrower than its two corners gives a middle of negative width.
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_clip(cr);
    if (xtiled || ytiled) {
      // A view of just the source piece, so that repeating it repeats this piece and not the whole
      // picture around it.
      cairo_surface_t* sub = cairo_surface_create_for_rectangle(surface, sx, sy, sw, sh);
      cairo_pattern_t* pat = cairo_pattern_create_for_surface(sub);
      cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
      cairo_matrix_t m;
      cairo_matrix_init_translate(&m, -dx, -dy);
      if (!xtiled) cairo_matrix_scale(&m, sw / dw, 1);
      if (!ytiled) cairo_matrix_scale(&m, 1, sh / dh);
      cairo_pattern_set_matrix(pat, &m);
      cairo_set_source(cr, pat);
      cairo_paint_with_alpha(cr, fade / 255.0);
      cairo_pattern_destroy(pat);
      cairo_surface_destroy(sub);
    } else {
      // After these two calls one unit is one source pixel and the origin is the destination
      // corner. For a source 10 wide starting at 30 and a destination 20 wide, the scale is 2 and
      // the offset -30, so source column 30 lands on the left edge and column 40 on the right.
      cairo_translate(cr, dx, dy);
      cairo_scale(cr, dw / sw, dh / sh);
      cairo_set_source_surface(cr, surface, -sx, -sy);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
      // Without padding, bilinear sampling at the picture's border would mix in transparent pixels
      // and leave a stretched picture with soft edges.
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_paint_with_alpha(cr, fade / 255.0);
    }
    cairo_restore(cr);
  };

  // Four insets, not a rectangle: how far each side's fixed border reaches in. With insets of 4, a
  // source 20 wide and a destination 100 wide, the columns are cut at 0, 4, 16, 20 and at 0, 4,
  // 96, 100, so the 12 middle columns stretch over 92 while the corners keep their 4 pixels.
  const RECT& c = rcCorner;
  double dl = rcDest.left, dt = rcDest.top, dr = rcDest.right, db = rcDest.bottom;
  double sl = src.left, st = src.top, sr = src.right, sb = src.bottom;
  if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
    blit(dl, dt, dr - dl, db - dt, sl, st, sr - sl, sb - st);
    return;
  }
  // Nine slices: corners keep their size, edges and middle stretch.
  double dxs[4] = {dl, dl + c.left, dr - c.right, dr};
  double dys[4] = {dt, dt + c.top, db - c.bottom, db};
  double sxs[4] = {sl, sl + c.left, sr - c.right, sr};
  double sys[4] = {st, st + c.top, sb - c.bottom, sb};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      blit(dxs[col], dys[row], dxs[col + 1] - dxs[col], dys[row + 1] - dys[row], sxs[col], sys[row],
           sxs[col + 1] - sxs[col], sys[row + 1] - sys[row]);
}

// Draws a picture described by an attribute string. True means the picture was found, even when
// none of it falls in the area to paint; false means there is no manager, no file name, no picture
// or nothing to draw on.
bool CRenderEngine::DrawImageString(HDC hDC, CPaintManagerUI* manager, const RECT& rcItem,
                                    const RECT& rcPaint, const wchar_t* image,
                                    const wchar_t* modify, int frame) {
  if (!manager || !image || !*image) return false;
  std::wstring file;
  RECT dest{0, 0, 0, 0}, source{0, 0, 0, 0}, corner{0, 0, 0, 0};
  bool hasDest = false;
  BYTE fade = 255;
  bool xtiled = false, ytiled = false;
  DWORD mask = 0;
  // Each call overwrites only the attributes its text names. Text without an equals sign is taken
  // whole as the file name.
  auto apply = [&](const wchar_t* text) {
    if (!text || !*text) return;
    if (!wcschr(text, L'=')) {
      file = text;
      return;
    }
    for (const auto& kv : UiParseQuotedPairs(text)) {
      const std::wstring& k = kv.first;
      const wchar_t* v = kv.second.c_str();
      if (k == L"file" || k == L"res")
        file = kv.second;
      else if (k == L"dest")
        hasDest = UiParseRect(v, &dest);
      else if (k == L"source")
        UiParseRect(v, &source);
      else if (k == L"corner")
        UiParseRect(v, &corner);
      else if (k == L"fade")
        fade = static_cast<BYTE>(std::clamp(UiToInt(v), 0, 255));
      else if (k == L"xtiled")
        xtiled = UiParseBool(v);
      else if (k == L"ytiled")
        ytiled = UiParseBool(v);
      else if (k == L"mask")
        mask = ParseColor(v);
    }
  };
  // The order matters: the second string overrides the first. With "file='a.png'
  // source='0,0,20,20'" and then "source='20,0,40,20'", the file stays and the second part of it
  // is drawn.
  apply(image);
  apply(modify);
  if (file.empty()) return false;
  const TImageInfo* info = manager->GetImageEx(file.c_str(), nullptr, mask);
  if (!info) return false;
  RECT rcDest = rcItem;
  if (hasDest) {
    // The dest attribute is relative to the item: in an item at 100,50 a dest of 10,10,30,30
    // becomes 110,60,130,80. Its right and bottom are then held inside the item. A dest that
    // cannot be parsed leaves the whole item as the target.
    rcDest = RECT{rcItem.left + dest.left, rcItem.top + dest.top, rcItem.left + dest.right,
                  rcItem.top + dest.bottom};
    rcDest.right = std::min(rcDest.right, rcItem.right);
    rcDest.bottom = std::min(rcDest.bottom, rcItem.bottom);
  }
  RECT clip;
  if (!UiIntersectRect(&clip, rcDest, rcPaint)) return true;
  cairo_t* cr = CairoOf(hDC);
  if (!cr) return false;
  cairo_save(cr);
  cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
  cairo_clip(cr);
  DrawImage(hDC, info, rcDest, source, corner, fade, xtiled, ytiled, frame);
  cairo_restore(cr);
  return true;
}

// ------------------------------------------------------------ plain text --

std::vector<std::wstring> CRenderEngine::WrapText(CPaintManagerUI* manager,
                                                  const std::wstring& textIn, int font, int width,
                                                  UINT style, int maxHeight) {
  // Cuts text into the lines to draw, in three steps: paragraphs at line breaks, wrapping to the
  // width, then the height limit and the ellipsis. A negative maxHeight means no height limit. At
  // least one line comes back, an empty one for empty text.
  ITextEngine* engine = GetTextEngine();
  const TFontInfo& fi = FontOf(manager, font);
  std::wstring text;
  text.reserve(textIn.size());
  // Brings the three kinds of line break to one, so "a\r\nb\rc" becomes three paragraphs rather
  // than four.
  for (size_t i = 0; i < textIn.size(); ++i) {
    if (textIn[i] == L'\r') {
      if (i + 1 < textIn.size() && textIn[i + 1] == L'\n') continue;
      text += L'\n';
    } else {
      text += textIn[i];
    }
  }
  std::vector<std::wstring> paragraphs;
  if (style & DT_SINGLELINE) {
    std::replace(text.begin(), text.end(), L'\n', L' ');
    paragraphs.push_back(text);
  } else {
    // Empty paragraphs are kept: "a\n\nb" gives three lines, and a trailing break gives an empty
    // last one.
    size_t start = 0;
    for (;;) {
      size_t nl = text.find(L'\n', start);
      paragraphs.push_back(
          text.substr(start, nl == std::wstring::npos ? std::wstring::npos : nl - start));
      if (nl == std::wstring::npos) break;
      start = nl + 1;
    }
  }

  std::vector<std::wstring> lines;
  const bool wrap = (style & DT_WORDBREAK) && !(style & DT_SINGLELINE) && width > 0;
  for (const auto& para : paragraphs) {
    if (!wrap) {
      lines.push_back(para);
      continue;
    }
    // Break after spaces and around wide characters; a word longer than the
    // line is broken between characters.
    std::vector<std::wstring> tokens;
    // Spaces stay with the word before them: "ab cd " gives "ab " and "cd ". Joining the tokens
    // again gives back the paragraph exactly.
    std::wstring cur;
    for (wchar_t ch : para) {
      if (IsCjk(ch)) {
        if (!cur.empty()) tokens.push_back(cur), cur.clear();
        tokens.push_back(std::wstring(1, ch));
      } else {
        cur += ch;
        if (ch == L' ') tokens.push_back(cur), cur.clear();
      }
    }
    if (!cur.empty()) tokens.push_back(cur);
    std::wstring line;
    for (const auto& tok : tokens) {
      // Measured without its trailing spaces, so a word that fits exactly is not pushed to the
      // next line by the space after it. The line itself keeps the spaces, since another word may
      // follow.
      std::wstring candidate = line + tok;
      std::wstring trimmed = candidate;
      while (!trimmed.empty() && trimmed.back() == L' ') trimmed.pop_back();
      if (engine->MeasureRun(fi, trimmed) <= width) {
        line = candidate;
        continue;
      }
      if (!line.empty()) {
        while (!line.empty() && line.back() == L' ') line.pop_back();
        lines.push_back(line);
        line.clear();
      }
      std::wstring tokTrim = tok;
      while (!tokTrim.empty() && tokTrim.back() == L' ') tokTrim.pop_back();
      if (engine->MeasureRun(fi, tokTrim) <= width) {
        line = tok;
        continue;
      }
      // Here the token is too wide even for a line of its own. The first character of a line is
      // accepted without measuring, so a width smaller than one character still makes progress.
      // What remains stays open, and the next token may join it.
      for (wchar_t ch : tok) {
        std::wstring next = line + ch;
        if (!line.empty() && engine->MeasureRun(fi, next) > width) {
          lines.push_back(line);
          line.assign(1, ch);
        } else {
          line = next;
        }
      }
    }
    while (!line.empty() && line.back() == L' ') line.pop_back();
    lines.push_back(line);
  }

  const int lh = engine->LineHeight(fi);
  bool truncated = false;
  if (maxHeight >= 0 && lh > 0 && !(style & DT_SINGLELINE)) {
    // Whole lines only, but never fewer than one: a height of 50 with lines of 20 keeps 2, and a
    // height of 10 still keeps 1.
    size_t fit = static_cast<size_t>(std::max(1, maxHeight / lh));
    if (lines.size() > fit) {
      lines.resize(fit);
      truncated = true;
    }
  }
  if ((style & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) && width > 0 &&
      !lines.empty()) {
    // With force set the dots are added even to a line that fits, because they then stand for the
    // lines cut off below it.
    auto ellipsize = [&](std::wstring& line, bool force) {
      if (!force && engine->MeasureRun(fi, line) <= width) return;
      // The longest start of the line that fits with the dots, found by
      // halving: cutting one character at a time measures a long text
      // once per character (quadratic, seconds for a long name).
      const std::wstring dots = L"...";
      // The loop keeps a length taken to fit and one taken not to; 0 is assumed to fit, so at
      // worst only the dots remain. Starting at size + 1 allows the whole line to stay. For 10
      // characters of which 7 fit with the dots, the tries are 5, 8, 6 and 7.
      size_t fits = 0, tooLong = line.size() + 1;  // lengths
      while (tooLong - fits > 1) {
        const size_t mid = fits + (tooLong - fits) / 2;
        if (engine->MeasureRun(fi, line.substr(0, mid) + dots) <= width)
          fits = mid;
        else
          tooLong = mid;
      }
      line.resize(fits);
      line += dots;
    };
    // Without wrapping each line can be too wide by itself, so each is shortened on its own.
    // Wrapped lines already keep to the width, and only the last one has to show that text was
    // cut.
    if (style & DT_SINGLELINE || !wrap) {
      for (auto& line : lines) ellipsize(line, false);
    } else {
      ellipsize(lines.back(), truncated);
    }
  }
  return lines;
}

void CRenderEngine::DrawText(HDC hDC, CPaintManagerUI* manager, RECT& rc, const wchar_t* text,
                             DWORD color, int font, UINT style) {
  if (!text) text = L"";
  ITextEngine* engine = GetTextEngine();
  const TFontInfo& fi = FontOf(manager, font);
  const int lh = engine->LineHeight(fi);
  const int width = rc.right - rc.left;
  if (style & DT_CALCRECT) {
    // Measures the full text: the ellipsis styles are removed and the height limit is off, so the
    // result is the room the text needs and not what a small rectangle would leave of it. The
    // incoming width still decides where lines wrap. This branch ends before the HDC is looked at,
    // so a null one will do.
    UINT calcStyle = style & ~(DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS);
    auto lines = WrapText(manager, text, font, width, calcStyle, -1);
    int w = 0;
    for (const auto& l : lines) w = std::max(w, engine->MeasureRun(fi, l));
    rc.right = rc.left + w;
    rc.bottom = rc.top + lh * static_cast<int>(lines.size());
    if (!*text) rc.right = rc.left;
    return;
  }
  cairo_t* cr = CairoOf(hDC);
  if (!cr || !*text) return;
  // Text is drawn only where the picture is drawn again: a frame of an
  // animated picture beside or under a label lays out and draws no more
  // than the lines it meets. A glyph may reach a line's height beyond its
  // box.
  double clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
  cairo_clip_extents(cr, &clipLeft, &clipTop, &clipRight, &clipBottom);
  // Tested before WrapText, because laying out the text is the costly part. With DT_NOCLIP text
  // may leave its rectangle, so the rectangle says nothing about what is visible.
  if (!(style & DT_NOCLIP) && (clipRight <= rc.left || clipLeft >= rc.right ||
                               clipBottom <= rc.top || clipTop >= rc.bottom))
    return;
  auto lines = WrapText(manager, text, font, width, style, rc.bottom - rc.top);
  const int total = lh * static_cast<int>(lines.size());
  int y = rc.top;
  if (style & DT_VCENTER)
    y = rc.top + (rc.bottom - rc.top - total) / 2;
  else if (style & DT_BOTTOM)
    y = rc.bottom - total;
  cairo_save(cr);
  if (!(style & DT_NOCLIP)) {
    cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    cairo_clip(cr);
  }
  for (const auto& line : lines) {
    // Allows one line height of overhang either way: with lines of 20 and a clip starting at 100,
    // a line at 60 is skipped and one at 61 is drawn. A skipped line must still move y on, or the
    // later ones would shift up.
    if (y + 2 * lh <= clipTop || y - lh >= clipBottom) {
      y += lh;
      continue;
    }
    int w = engine->MeasureRun(fi, line);
    int x = rc.left;
    if (style & DT_CENTER)
      x = rc.left + (width - w) / 2;
    else if (style & DT_RIGHT)
      x = rc.right - w;
    if (x + w + lh > clipLeft && x - lh < clipRight) engine->DrawRun(cr, fi, x, y, line, color);
    y += lh;
  }
  cairo_restore(cr);
}

SIZE CRenderEngine::GetTextSize(HDC hDC, CPaintManagerUI* manager, const wchar_t* text, int font,
                                UINT style) {
  RECT rc{0, 0, 9999, 9999};
  // With DT_SINGLELINE nothing wraps, so the 9999 of the rectangle does not limit the result; line
  // breaks in the text count as spaces.
  DrawText(hDC, manager, rc, text, 0, font, (style & ~DT_WORDBREAK) | DT_CALCRECT | DT_SINGLELINE);
  return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

// -------------------------------------------------------------- markup ----

CDuiString CRenderEngine::EscapeMarkup(const wchar_t* text) {
  // Makes any text show as itself in the tagged text functions. Braces are escaped because they
  // open tags just as angle brackets do, and the ampersand because text that already looks like an
  // entity would otherwise be decoded.
  std::wstring out;
  for (const wchar_t* p = text ? text : L""; *p; ++p) {
    switch (*p) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'{':
        out += L"&#123;";
        break;
      case L'}':
        out += L"&#125;";
        break;
      default:
        out += *p;
    }
  }
  return CDuiString(out);
}

namespace {

// Decodes the entities EscapeMarkup writes; anything else stays as it is.
bool DecodeEntity(const wchar_t*& p, wchar_t* out) {
  // On a match the pointer moves past the whole entity; otherwise neither it nor the output is
  // touched, and the caller has to copy the ampersand itself to move on.
  static const struct {
    const wchar_t* name;
    wchar_t ch;
  } kEntities[] = {{L"&amp;", L'&'},  {L"&lt;", L'<'},   {L"&gt;", L'>'},
                   {L"&#123;", L'{'}, {L"&#125;", L'}'}, {L"&quot;", L'"'}};
  for (const auto& e : kEntities) {
    size_t n = wcslen(e.name);
    if (wcsncmp(p, e.name, n) == 0) {
      *out = e.ch;
      p += n;
      return true;
    }
  }
  return false;
}

// Decodes once: what comes out of an entity is not read again, so text escaped twice loses only
// one level.
std::wstring DecodeAll(const std::wstring& s) {
  std::wstring out;
  const wchar_t* p = s.c_str();
  while (*p) {
    wchar_t ch;
    if (*p == L'&' && DecodeEntity(p, &ch))
      out += ch;
    else
      out += *p++;
  }
  return out;
}

// A style as it stands at one point of the text. On the stack, kind names the tag that saved it.
// Colour 0 means that no tag set one, and link is an index into the layout's links, or -1 outside
// a link.
struct TStyle {
  wchar_t kind;  // 'f', 'c', 'b', 'i', 'u', 'a', 'y'
  TFontInfo font;
  DWORD color;
  int link;
  int lineSpace;
};

// The filled fields tell what a run is: breakBefore for a line break, with spacer added for a
// paragraph; spacer alone for a horizontal gap; a non-empty image for a picture; otherwise text.
struct TTextRun {
  std::wstring text;
  std::wstring image;
  TFontInfo font;
  DWORD color = 0;
  int link = -1;
  int width = 0;
  int height = 0;
  bool breakBefore = false;  // {n} or {p}
  bool spacer = false;       // {x n}
  int lineSpace = 0;
};

const wchar_t* FindTagEnd(const wchar_t* p, wchar_t close) {
  // Takes the first closing character, so tags do not nest inside one another's brackets. Null,
  // for a tag that never ends, makes Tokenise keep the opening bracket as text.
  for (const wchar_t* q = p; *q; ++q)
    if (*q == close) return q;
  return nullptr;
}

// The markup as runs, in order: the text between tags measured and cut where
// a line may break, and each tag applied: a style change (kept on a stack so
// that a closing tag restores what its opening tag changed), a picture, a
// break or a space.
class THtmlRuns {
 public:
  THtmlRuns(CPaintManagerUI* manager, ITextEngine* engine, int imageBox,
            std::vector<std::wstring>& links)
      : manager_(manager),
        engine_(engine),
        imageBox_(imageBox),
        links_(links),
        cur_{0, FontOf(manager, -1), 0, -1, 0} {}

  void Tokenise(const wchar_t* p);
  const std::vector<TTextRun>& Runs() const { return runs_; }

 private:
  void AddText(const std::wstring& t);
  void AddWord(std::wstring& word);
  void AddBreak(bool paragraph);
  void AddImage(const std::wstring& arg);
  // An opening tag saves the style it changes; its closing tag restores it.
  void OpenTag(wchar_t kind);
  void CloseTag(const std::wstring& arg);
  void ApplyTag(wchar_t tag, const std::wstring& arg);

  CPaintManagerUI* manager_;
  ITextEngine* engine_;
  int imageBox_;
  // Refers to the caller's list, which must outlive this object; the link numbers in the runs
  // index into it.
  std::vector<std::wstring>& links_;
  std::vector<TStyle> stack_;
  TStyle cur_;
  std::vector<TTextRun> runs_;
};

void THtmlRuns::Tokenise(const wchar_t* p) {
  std::wstring run;
  while (*p) {
    wchar_t open = *p;
    // Entities are decoded before the tag test, so an escaped bracket joins the text and can never
    // open a tag.
    if (open == L'&') {
      wchar_t ch;
      if (DecodeEntity(p, &ch)) {
        run += ch;
        continue;
      }
      run += *p++;
      continue;
    }
    if (open != L'{' && open != L'<') {
      // A newline adds a space to the text before it and then breaks the line; a carriage return
      // becomes just a space.
      run += (*p == L'\n' || *p == L'\r') ? L' ' : *p;
      if (*p == L'\n') {
        AddText(run);
        run.clear();
        AddBreak(false);
      }
      ++p;
      continue;
    }
    wchar_t close = open == L'{' ? L'}' : L'>';
    const wchar_t* end = FindTagEnd(p + 1, close);
    wchar_t tag = p[1];
    bool closing = tag == L'/';
    // A tag is one known letter followed by its closing bracket or a space, so "{b}" and "{c
    // #FF0000}" are tags while "{hello}" stays text. The missing end is tested first on purpose:
    // it rules out the end of the string as the tag letter, which wcschr would otherwise find as
    // its own terminator.
    if (!end || !(closing || wcschr(L"bifcunpyxas", tag)) ||
        (!closing && p[2] != close && p[2] != L' ')) {
      run += *p++;
      continue;
    }
    // The text collected so far must become runs before the tag is applied, or it would take on
    // the style that only starts after it.
    AddText(run);
    run.clear();
    std::wstring arg(p + 2, end);
    while (!arg.empty() && arg.front() == L' ') arg.erase(arg.begin());
    while (!arg.empty() && arg.back() == L' ') arg.pop_back();
    p = end + 1;
    if (closing)
      CloseTag(arg);
    else
      ApplyTag(tag, arg);
  }
  AddText(run);
}

// Splits text into runs where a line may break: after a space and around
// each CJK character.
void THtmlRuns::AddText(const std::wstring& t) {
  if (t.empty()) return;
  std::wstring word;
  for (wchar_t ch : t) {
    if (IsCjk(ch)) {
      AddWord(word);
      word = ch;
      AddWord(word);
    } else {
      word += ch;
      if (ch == L' ') AddWord(word);
    }
  }
  AddWord(word);
}

// One measured run in the current style; empties word.
void THtmlRuns::AddWord(std::wstring& word) {
  if (word.empty()) return;
  TTextRun pc;
  pc.text = word;
  pc.font = cur_.font;
  pc.color = cur_.color;
  pc.link = cur_.link;
  pc.lineSpace = cur_.lineSpace;
  pc.width = engine_->MeasureRun(pc.font, word);
  pc.height = engine_->LineHeight(pc.font);
  runs_.push_back(pc);
  word.clear();
}

void THtmlRuns::AddBreak(bool paragraph) {
  TTextRun br;
  br.breakBefore = true;
  if (paragraph) {
    br.spacer = true;  // a paragraph break only when the line has content
    br.width = -1;
  }
  runs_.push_back(br);
}

// A picture: "file='name'" or a bare name.
void THtmlRuns::AddImage(const std::wstring& arg) {
  std::wstring file = arg;
  if (arg.find(L'=') != std::wstring::npos) {
    file.clear();
    for (const auto& kv : UiParseQuotedPairs(arg.c_str()))
      if (kv.first == L"file") file = kv.second;
  } else {
    size_t sp = file.find(L' ');
    if (sp != std::wstring::npos) file.resize(sp);
  }
  // Decoded only after the attributes were split, so an escaped quote in a name does not end the
  // quoted value.
  file = DecodeAll(file);
  TTextRun img;
  img.image = file;
  img.link = cur_.link;
  // A picture that cannot be had takes no room. With a box size set, its place is the same whether
  // the picture is there or not, so the layout does not depend on it.
  const TImageInfo* info = manager_ ? manager_->GetImage(file.c_str()) : nullptr;
  img.width = info ? info->nX : 0;
  img.height = info ? info->nY : 0;
  if (imageBox_ > 0) img.width = img.height = imageBox_;
  runs_.push_back(img);
}

void THtmlRuns::OpenTag(wchar_t kind) {
  // Saves the style as it was before the tag, so callers must change cur_ only after this call.
  stack_.push_back(cur_);
  stack_.back().kind = kind;
}

// {/x} closes the latest x; {/} the latest of any kind.
void THtmlRuns::CloseTag(const std::wstring& arg) {
  wchar_t kind = arg.empty() ? 0 : arg[0];
  for (int i = static_cast<int>(stack_.size()) - 1; i >= 0; --i) {
    if (kind == 0 || stack_[i].kind == kind) {
      // Going back to the saved style also drops the tags opened since: in "{b}{c #FF0000}x{/b}"
      // the closing b ends the colour too. A closing tag without an open partner changes nothing.
      cur_ = stack_[i];
      cur_.kind = 0;
      stack_.resize(i);
      return;
    }
  }
}

void THtmlRuns::ApplyTag(wchar_t tag, const std::wstring& arg) {
  switch (tag) {
    case L'n':
      AddBreak(false);
      break;
    case L'p':
      AddBreak(true);
      break;
    case L'x': {
      TTextRun sp;
      sp.spacer = true;
      sp.width = UiToInt(arg.c_str());
      runs_.push_back(sp);
      break;
    }
    // Saves nothing on the stack, so no closing tag of its own ends it; the spacing holds until it
    // is set again or a closing tag goes back to a style saved earlier.
    case L'y':
      cur_.lineSpace = UiToInt(arg.c_str());
      break;
    // One letter with two uses: with an argument it is a picture, without one it starts italics.
    case L'i':
      if (!arg.empty()) {
        AddImage(arg);
        break;
      }
      OpenTag(L'i');
      cur_.font.bItalic = true;
      break;
    case L'b':
      OpenTag(L'b');
      cur_.font.bBold = true;
      break;
    case L'u':
      OpenTag(L'u');
      cur_.font.bUnderline = true;
      break;
    case L's':
      OpenTag(L's');
      break;
    case L'f':
      OpenTag(L'f');
      // Replaces the whole font, so bold, italic or underline set by tags around it are lost until
      // this tag is closed.
      cur_.font = FontOf(manager_, UiToInt(arg.c_str()));
      break;
    case L'c':
      OpenTag(L'c');
      cur_.color = CRenderEngine::ParseColor(arg.c_str());
      break;
    case L'a':
      OpenTag(L'a');
      // The index is that of the entry about to be added, so these two lines belong together.
      // Every opening tag adds an entry, even for an address already in the list.
      cur_.link = static_cast<int>(links_.size());
      links_.push_back(DecodeAll(arg));
      break;
  }
}

// The runs flowed into lines. Lines index into placed, a vector of its own: a
// run wider than the line is split into several placed pieces, and the parsed
// runs stay untouched (no reference into a vector that grows, no piece flowed
// twice).
class THtmlLines {
 public:
  struct TLine {
    std::vector<size_t> idx;
    int width = 0;
    int height = 0;
    int space = 0;
  };

  // Starts with one empty line, so lines_.back() is valid from the first run on.
  THtmlLines(ITextEngine* engine, int width, bool wrap, size_t runs)
      : engine_(engine), width_(width), wrap_(wrap), lines_(1) {
    placed_.reserve(runs);
  }

  void Add(const TTextRun& run);
  // Sets each line's place in rc (rc itself to the extent for DT_CALCRECT)
  // and gives the runs' items.
  void Position(int baseHeight, RECT& rc, UINT style, std::vector<THtmlLayoutItem>& items);

 private:
  void Place(TTextRun&& pc);
  void PlaceSplit(const TTextRun& run);

  ITextEngine* engine_;
  int width_;
  bool wrap_;
  std::vector<TTextRun> placed_;
  std::vector<TLine> lines_;
};

void THtmlLines::Add(const TTextRun& run) {
  if (run.breakBefore) {
    // A plain break starts a line every time, so two in a row leave an empty one between. A
    // paragraph break on a line that is still empty does nothing.
    if (!(run.spacer && lines_.back().idx.empty())) lines_.emplace_back();
    return;
  }
  // Only a line that already holds something is left for a new one; otherwise a run wider than the
  // line would leave an empty line before it. A gap does not wrap and may reach past the width.
  if (wrap_ && !lines_.back().idx.empty() && lines_.back().width + run.width > width_ &&
      !run.spacer) {
    lines_.emplace_back();
  }
  // A picture or a single character cannot be divided and is placed whole, even when it is too
  // wide.
  if (wrap_ && run.width > width_ && run.image.empty() && run.text.size() > 1)
    PlaceSplit(run);
  else
    Place(TTextRun(run));
}

void THtmlLines::Place(TTextRun&& pc) {
  TLine& line = lines_.back();
  line.width += pc.width;
  line.height = std::max(line.height, pc.height);
  // A line is as high as its tallest run and takes the largest spacing asked for by a run on it.
  line.space = std::max(line.space, pc.lineSpace);
  placed_.push_back(std::move(pc));
  line.idx.push_back(placed_.size() - 1);
}

// A run wider than the line is split between characters: each piece is the
// longest head that fits what is left of its line (at least one character),
// found by doubling and then halving, so a long word costs a few
// measurements per line instead of one per character.
void THtmlLines::PlaceSplit(const TTextRun& run) {
  size_t from = 0;
  const size_t size = run.text.size();
  while (from < size) {
    const int room = width_ - lines_.back().width;
    auto fits = [&](size_t n) {
      return engine_->MeasureRun(run.font, run.text.substr(from, n)) <= room;
    };
    // A length of 1 is taken without measuring, so each round uses up at least one character. When
    // 11 of 40 characters fit, doubling tries 2, 4, 8 and 16, and halving then tries 12, 10 and
    // 11.
    size_t good = 1, bad = 0;  // bad == 0: no length known not to fit
    for (size_t n = 2; good < size - from; n = std::min(n * 2, size - from)) {
      if (!fits(n)) {
        bad = n;
        break;
      }
      good = n;
      if (n == size - from) break;
    }
    while (bad && bad - good > 1) {
      const size_t mid = good + (bad - good) / 2;
      if (fits(mid))
        good = mid;
      else
        bad = mid;
    }
    TTextRun piece = run;
    piece.text = run.text.substr(from, good);
    piece.width = engine_->MeasureRun(run.font, piece.text);
    Place(std::move(piece));
    from += good;
    // No new line after the last piece: the run that follows continues beside it.
    if (from < size) lines_.emplace_back();
  }
}

void THtmlLines::Position(int baseHeight, RECT& rc, UINT style,
                          std::vector<THtmlLayoutItem>& items) {
  int total = 0, maxWidth = 0;
  for (auto& l : lines_) {
    // A line with no height of its own, such as an empty one, gets that of the default font. This
    // must come before the sum, because both the total and the placing below use it.
    if (l.height == 0) l.height = baseHeight;
    total += l.height;
    maxWidth = std::max(maxWidth, l.width);
  }
  // Spacing counts only between lines, so the last line's is left out of the total.
  for (size_t i = 0; i + 1 < lines_.size(); ++i) total += lines_[i].space;

  if (style & DT_CALCRECT) {
    rc.right = rc.left + maxWidth;
    rc.bottom = rc.top + total;
  }
  int y = rc.top;
  if (!(style & DT_CALCRECT)) {
    // Vertical alignment applies to a single line only; text of several lines starts at the top.
    if ((style & DT_VCENTER) && lines_.size() == 1)
      y = rc.top + (rc.bottom - rc.top - total) / 2;
    else if ((style & DT_BOTTOM) && lines_.size() == 1)
      y = rc.bottom - total;
  }
  for (const auto& l : lines_) {
    int x = rc.left;
    if (style & DT_CENTER)
      x = rc.left + (width_ - l.width) / 2;
    else if (style & DT_RIGHT)
      x = rc.right - l.width;
    for (size_t k : l.idx) {
      const TTextRun& pc = placed_[k];
      // A gap only moves the next run along and gives no item, so the painting code never sees
      // one.
      if (pc.spacer) {
        x += std::max(pc.width, 0);
        continue;
      }
      THtmlLayoutItem it;
      // Runs sit on the line's bottom, so mixed sizes share a base line.
      it.rc = RECT{x, y + l.height - pc.height, x + pc.width, y + l.height};
      it.text = pc.text;
      it.image = pc.image;
      it.linkIndex = pc.link;
      it.font = pc.font;
      it.color = pc.color;
      items.push_back(it);
      x += pc.width;
    }
    y += l.height + l.space;
  }
}

}  // namespace

THtmlLayout CRenderEngine::LayoutHtmlText(CPaintManagerUI* manager, RECT& rc, const wchar_t* text,
                                          UINT style, int imageBox) {
  THtmlLayout layout;
  ITextEngine* engine = GetTextEngine();
  THtmlRuns runs(manager, engine, imageBox, layout.links);
  // Has to finish before the lines are built, since their constructor reserves room by the number
  // of runs. The link texts go straight into the returned layout.
  runs.Tokenise(text ? text : L"");

  const int width = rc.right - rc.left;
  const int baseHeight = engine->LineHeight(FontOf(manager, -1));
  // Tagged text wraps unless DT_SINGLELINE is set or the rectangle has no width; DT_WORDBREAK is
  // not consulted.
  THtmlLines lines(engine, width, !(style & DT_SINGLELINE) && width > 0, runs.Runs().size());
  for (const TTextRun& run : runs.Runs()) lines.Add(run);
  lines.Position(baseHeight, rc, style, layout.items);
  return layout;
}

namespace {

void DrawHtml(HDC hDC, CPaintManagerUI* manager, RECT& rc, const wchar_t* text, DWORD color,
              RECT* links, CDuiString* linkTexts, int& linkCount, UINT style, int imageBox) {
  // Goes in as the room in the caller's arrays and comes out as the number of links stored.
  const int capacity = linkCount;
  linkCount = 0;
  THtmlLayout layout = CRenderEngine::LayoutHtmlText(manager, rc, text, style, imageBox);
  // Link rectangles: one per link run on a line, joined along the line.
  for (const auto& it : layout.items) {
    if (it.linkIndex < 0 || !links) continue;
    // A link of several words is several runs; those that touch on one line become one rectangle,
    // so 10 to 40 and 40 to 75 give 10 to 75. A link that wraps keeps a rectangle per line. This
    // is tested before the capacity, so the last rectangle can still grow when the arrays are
    // full. Without linkTexts nothing is joined.
    if (linkCount > 0 && linkTexts &&
        linkTexts[linkCount - 1] == layout.links[it.linkIndex].c_str() &&
        links[linkCount - 1].top == it.rc.top && links[linkCount - 1].right == it.rc.left) {
      links[linkCount - 1].right = it.rc.right;
      continue;
    }
    if (linkCount >= capacity) continue;
    links[linkCount] = it.rc;
    if (linkTexts) linkTexts[linkCount] = layout.links[it.linkIndex].c_str();
    ++linkCount;
  }
  // The link rectangles are filled in even when only measuring; just the painting is left out.
  if (style & DT_CALCRECT) return;
  cairo_t* cr = CairoOf(hDC);
  if (!cr) return;
  ITextEngine* engine = GetTextEngine();
  cairo_save(cr);
  if (!(style & DT_NOCLIP)) {
    cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    cairo_clip(cr);
  }
  for (const auto& it : layout.items) {
    if (!it.image.empty()) {
      const TImageInfo* info = manager ? manager->GetImage(it.image.c_str()) : nullptr;
      // The picture is looked up again by name, because the layout keeps only its name and place.
      if (!info) continue;
      RECT dest = it.rc;
      if (imageBox > 0) {
        // Centred in its box, shrunk to fit when larger.
        double scale = std::min(1.0, std::min(double(imageBox) / std::max(info->nX, 1),
                                              double(imageBox) / std::max(info->nY, 1)));
        // For a box of 40, a picture of 80x20 gets scale 0.5 and is drawn as 40x10, 15 below the
        // top of the box. A smaller picture keeps its size, since the scale is at most 1.
        int w = static_cast<int>(info->nX * scale), h = static_cast<int>(info->nY * scale);
        dest.left = it.rc.left + (imageBox - w) / 2;
        dest.top = it.rc.top + (imageBox - h) / 2;
        dest.right = dest.left + w;
        dest.bottom = dest.top + h;
      }
      CRenderEngine::DrawImage(hDC, info, dest, RECT{0, 0, 0, 0}, RECT{0, 0, 0, 0}, 255, false,
                               false);
      continue;
    }
    // A colour set by a tag comes first, then the manager's link colour for links, then the
    // caller's colour.
    DWORD c = it.color ? it.color : color;
    if (it.linkIndex >= 0 && !it.color && manager) c = manager->GetDefaultLinkFontColor();
    engine->DrawRun(cr, it.font, it.rc.left, it.rc.top, it.text, c);
  }
  cairo_restore(cr);
}

}  // namespace

void CRenderEngine::DrawHtmlText(HDC hDC, CPaintManagerUI* manager, RECT& rc, const wchar_t* text,
                                 DWORD color, RECT* links, CDuiString* linkTexts, int& linkCount,
                                 UINT style) {
  // A box size of 0 lays pictures out at their own size.
  DrawHtml(hDC, manager, rc, text, color, links, linkTexts, linkCount, style, 0);
}

void CRenderEngine::DrawHtmlTextImageCenter(HDC hDC, CPaintManagerUI* manager, RECT& rc,
                                            const wchar_t* text, DWORD color, RECT* links,
                                            CDuiString* linkTexts, int& linkCount, UINT style) {
  // Each picture takes a square of 40 pixels in the line, whatever its own size.
  DrawHtml(hDC, manager, rc, text, color, links, linkTexts, linkCount, style, 40);
}

}  // namespace DuiLib
