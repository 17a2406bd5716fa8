// GDI+ on Cairo. Pictures are decoded by the UI kit's decoder (PNG through
// Cairo, GIF frames with giflib); text goes through the kit's text engine.
#include "gdi/gdiplus.h"

#include <pango/pangocairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "gdi_internal.h"

namespace DuiLib {
// The kit's picture decoder (PNG and GIF frames with their delays).
std::unique_ptr<TImageInfo> UiDecodeImage(const std::string& bytes, DWORD mask);
}  // namespace DuiLib

namespace Gdiplus {

// An image answers to one of these two identifiers: the time one if its file began as a GIF, the
// page one otherwise. Callers get it from GetFrameDimensionsList and pass it back to count or
// select frames.
const GUID FrameDimensionTime = {
    0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
const GUID FrameDimensionPage = {
    0x7462dc86, 0x6180, 0x4c7e, {0x8e, 0x3f, 0xee, 0x73, 0x33, 0xa7, 0xa4, 0x83}};

namespace {

// Startups not yet matched by a shutdown. Loading a picture from a file and creating a Graphics
// both fail while this is zero; fonts and blank images do not look at it.
std::atomic<int> g_startups{0};
// Starts at 1 because GdiplusShutdown takes a zero token to mean that there was no startup.
std::atomic<ULONG_PTR> g_nextToken{1};

// Pictures larger than this are refused before they are read.
const size_t kMaxImageFileBytes = 64u * 1024u * 1024u;

// Turns a Windows-style name into a UTF-8 path for stat and ifstream, so skin\a.png becomes
// skin/a.png.
std::string PathOf(const WCHAR* name) {
  std::string path = DuiLib::WideToUtf8(name ? name : L"");
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

// These names skip the installed-family lookup, and Font::Init does not pass them on to the text
// engine by name. The comparison ignores case.
bool IsGeneric(const std::wstring& name) {
  std::wstring l = Lower(name);
  return l == L"sans-serif" || l == L"sans serif" || l == L"microsoft sans serif" ||
         l == L"serif" || l == L"times new roman";
}

// Installed font families, read once.
bool FamilyInstalled(const std::wstring& name) {
  // The mutex covers both the first fill and the later lookups. A font installed after the first
  // call is not seen until the process restarts.
  static std::mutex lock;
  static std::set<std::wstring>* families = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (!families) {
    families = new std::set<std::wstring>;
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoFontFamily** list = nullptr;
    int n = 0;
    pango_font_map_list_families(map, &list, &n);
    // Names are stored in lower case, and the lookup below lowers its argument too, so case does
    // not matter.
    for (int i = 0; i < n; ++i)
      families->insert(Lower(DuiLib::Utf8ToWide(pango_font_family_get_name(list[i]))));
    // Frees only the array; the families in it belong to the font map.
    g_free(list);
  }
  return families->count(Lower(name)) > 0;
}

// One laid-out line with its measured width, which DrawString needs to centre or right-align it.
struct TLine {
  std::wstring text;
  int width;
};

// Breaks text into lines no wider than maxWidth (<= 0: no wrapping): at
// spaces where possible, else between characters (CJK text has no spaces).
std::vector<TLine> LayoutLines(const DuiLib::TFontInfo& font, const std::wstring& text,
                               int maxWidth) {
  DuiLib::ITextEngine* engine = DuiLib::GetTextEngine();
  std::vector<TLine> lines;
  size_t start = 0;
  // The test is <= so that text ending in a line break gets one more pass for the paragraph after
  // it. With wrapping off, "a\n" gives two lines, the second without characters.
  while (start <= text.size()) {
    size_t nl = text.find(L'\n', start);
    std::wstring para =
        text.substr(start, nl == std::wstring::npos ? std::wstring::npos : nl - start);
    // Drops the carriage return of a "\r\n" break so it is neither measured nor drawn.
    if (!para.empty() && para.back() == L'\r') para.pop_back();
    if (maxWidth <= 0) {
      lines.push_back({para, engine->MeasureRun(font, para)});
    } else {
      while (!para.empty()) {
        size_t fit = 0;
        // Measures each prefix as a whole instead of adding up character widths, since shaping and
        // kerning can make the two differ. It stops at the first prefix that is too wide.
        for (size_t n = 1; n <= para.size(); ++n) {
          if (engine->MeasureRun(font, para.substr(0, n)) > maxWidth) break;
          fit = n;
        }
        // Without this nothing would be erased from para and the loop would never end.
        if (fit == 0) fit = 1;  // a character wider than the box still takes a line
        if (fit < para.size()) {
          // The search starts at the first character that did not fit, so a space just after the
          // fitted text counts as a break. For "ab cd" with two characters fitting, the space is
          // at 2 and fit becomes 3: the line is "ab" once trimmed, and "cd" remains. A space at
          // index 0 is ignored because breaking there would give a line with no text.
          size_t space = para.rfind(L' ', fit);
          if (space != std::wstring::npos && space > 0) fit = space + 1;
        }
        std::wstring line = para.substr(0, fit);
        // The space at the break is removed along with the line, so the next line does not start
        // with it.
        para.erase(0, fit);
        while (!line.empty() && line.back() == L' ') line.pop_back();
        // Measured again because the break and the trimming changed the text since the fitting
        // loop.
        lines.push_back({line, engine->MeasureRun(font, line)});
      }
    }
    if (nl == std::wstring::npos) break;
    start = nl + 1;
  }
  return lines;
}

// A negative length means the text ends at its terminator. Otherwise exactly that many characters
// are read, so the caller's buffer must hold them.
std::wstring TextOf(const WCHAR* text, INT length) {
  if (!text) return std::wstring();
  return length < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(length));
}

// Splits 0xAARRGGBB into channels from 0 to 1; 0x80FF0000 becomes full red with alpha 128/255,
// about 0.5. Cairo expects the colour here not yet multiplied by alpha.
void SetSource(cairo_t* cr, ARGB argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

}  // namespace

// The pixels behind an Image. The const protects the record but not the surfaces its pointers lead
// to, so code that draws must check the shared flag first, as OwnFrames does.
struct TImageData {
  std::shared_ptr<const DuiLib::TImageInfo> info;
  bool gif = false;
  // The kit's decoded outside picture, drawn by others too: copied before
  // anything draws into it.
  bool shared = false;
};

// Each successful call adds one to the startup count and hands out a new token; on failure neither
// the count nor the token changes.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  g_startups++;
  *token = g_nextToken++;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  if (token == 0) return;
  int n = g_startups.load();
  // Lowers the count only while it is above zero, so surplus shutdowns cannot make it negative. A
  // failed exchange reloads n, and the test runs again with the current value.
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {}
}

// ------------------------------------------------------------------ fonts --

FontFamily::FontFamily() : m_status(InvalidParameter) {}

// The name is kept even when no such family is found, so the Font constructor can still pass it to
// Init before reporting the failure.
FontFamily::FontFamily(const WCHAR* name, const FontCollection*) : m_name(name ? name : L"") {
  m_status =
      (!m_name.empty() && (IsGeneric(m_name) || FamilyInstalled(m_name))) ? Ok : FontFamilyNotFound;
}

// The buffer must hold LF_FACESIZE characters, because wcsncpy pads short names with zeros. It
// adds no terminator to a name it cuts, hence the explicit one at the end.
Status FontFamily::GetFamilyName(WCHAR* name, LANGID) const {
  if (!name) return InvalidParameter;
  wcsncpy(name, m_name.c_str(), LF_FACESIZE - 1);
  name[LF_FACESIZE - 1] = 0;
  return Ok;
}

// Built on the first call and kept for the life of the process, so callers must not delete it.
const FontFamily* FontFamily::GenericSansSerif() {
  static const FontFamily* family = new FontFamily(L"Sans-Serif");
  return family;
}

const FontFamily* FontFamily::GenericSerif() {
  static const FontFamily* family = new FontFamily(L"Serif");
  return family;
}

// Init runs first, so a bad size is reported as InvalidParameter even if the family is missing
// too. The missing family is recorded only over an Ok status.
Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit, const FontCollection*) {
  FontFamily family(familyName);
  Init(family.Name(), emSize, style, unit);
  if (m_status == Ok && !family.IsAvailable()) m_status = FontFamilyNotFound;
}

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit) {
  if (!family || !family->IsAvailable()) {
    m_status = InvalidParameter;
    return;
  }
  Init(family->Name(), emSize, style, unit);
}

void Font::Init(const std::wstring& family, REAL emSize, INT style, Unit unit) {
  // Written as !(emSize > 0) so that NaN is refused as well. The upper limit applies to the size
  // in the caller's unit, before conversion to pixels.
  if (!(emSize > 0) || emSize > 2000) {
    m_status = InvalidParameter;
    return;
  }
  switch (unit) {
    case UnitPoint:
      // Lengths are converted at a fixed 96 pixels per inch: 12 points give 16 pixels, 25.4
      // millimetres give 96, and 300 document units also give 96.
      m_px = emSize * 96.0f / 72.0f;
      break;
    case UnitInch:
      m_px = emSize * 96.0f;
      break;
    case UnitMillimeter:
      m_px = emSize * 96.0f / 25.4f;
      break;
    case UnitDocument:
      m_px = emSize * 96.0f / 300.0f;
      break;
    default:
      m_px = emSize;
      break;  // world, display and pixel units are pixels here
  }
  m_style = style;
  m_info.sFontName = IsGeneric(family) ? L"" : family.c_str();
  // The text engine gets whole pixels, at least 1. Ten points are 13.33 pixels and become 13,
  // while m_px keeps the fraction.
  m_info.iSize = std::max(1, static_cast<int>(std::lround(m_px)));
  m_info.bBold = (style & FontStyleBold) != 0;
  m_info.bItalic = (style & FontStyleItalic) != 0;
  m_info.bUnderline = (style & FontStyleUnderline) != 0;
}

// ----------------------------------------------------------------- images --

Image::Image(const WCHAR* filename, BOOL) {
  if (g_startups.load() <= 0) {
    m_status = GdiplusNotInitialized;
    return;
  }
  if (!filename || !*filename) {
    m_status = InvalidParameter;
    return;
  }
  const std::string path = PathOf(filename);
  struct stat st {};
  // Directories, pipes and devices are refused here too, and report FileNotFound like a missing
  // path.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    m_status = FileNotFound;
    return;
  }
  // Uses the size from stat, so an oversized file is refused without reading any of it. A file of
  // exactly 64 MiB still passes.
  if (static_cast<size_t>(st.st_size) > kMaxImageFileBytes) {
    m_status = OutOfMemory;
    return;
  }
  // Opened before the lookup below because both ways need it: a shared picture reads only the
  // signature, the other reads the whole file.
  std::ifstream in(path, std::ios::binary);
  // A picture from outside the skin the kit's workers decoded already is
  // shared, not decoded again here (on a window thread, it must not be).
  if (std::shared_ptr<const DuiLib::TImageInfo> decoded =
          DuiLib::CPaintManagerUI::FindDecodedPicture(filename)) {
    // The GIF flag comes from the file's first bytes even when the frames are already decoded; it
    // decides the frame dimension and whether delays are reported.
    char head[4] = {};
    in.read(head, sizeof head);
    auto data = std::make_shared<TImageData>();
    data->gif = in.gcount() == 4 && memcmp(head, "GIF8", 4) == 0;
    data->info = std::move(decoded);
    data->shared = true;
    if (!data->info->frames.empty()) {
      m_data = data;
      return;
    }
    // A file shorter than four bytes leaves the stream in a failed state, in which seekg would do
    // nothing. The flags must be cleared before rewinding for the full read.
    in.clear();
    in.seekg(0);
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators above read the buffer directly and do not set the stream's flags, so this mainly
  // catches a file that could not be opened, for instance for lack of permission.
  if (!in.good() && !in.eof()) {
    m_status = Win32Error;
    return;
  }
  auto data = std::make_shared<TImageData>();
  data->gif = bytes.size() >= 6 && memcmp(bytes.data(), "GIF8", 4) == 0;
  data->info = DuiLib::UiDecodeImage(bytes, 0);
  // Leaves m_data unset on failure, which the getters answer with zero and CurrentFrame with null.
  if (!data->info || data->info->frames.empty()) {
    m_status = UnknownImageFormat;
    return;
  }
  m_data = data;
}

Image::Image(int width, int height) {
  // At 4 bytes a pixel, the largest size allowed takes 1 GiB.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    m_status = InvalidParameter;
    return;
  }
  auto info = std::make_shared<DuiLib::TImageInfo>();
  info->nX = width;
  info->nY = height;
  // Cairo clears a new image surface to zero, so a blank image starts fully transparent. It gets a
  // single frame with a delay of 0, keeping the two lists the same length.
  info->frames.push_back(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  info->delays_ms.push_back(0);
  auto data = std::make_shared<TImageData>();
  data->info = std::move(info);
  m_data = data;
}

// Copies on first write: Graphics calls this before drawing into an image. The new data is not
// marked shared, so later calls return at once. Surface pointers obtained earlier still refer to
// the old frames.
void Image::OwnFrames() {
  if (!m_data || !m_data->shared) return;
  const DuiLib::TImageInfo& from = *m_data->info;
  auto info = std::make_shared<DuiLib::TImageInfo>();
  info->nX = from.nX;
  info->nY = from.nY;
  info->delays_ms = from.delays_ms;
  info->bAlpha = from.bAlpha;
  info->dwMask = from.dwMask;
  // Copies every frame, not just the current one, so the selected index and the delays still
  // match.
  for (cairo_surface_t* frame : from.frames) {
    cairo_surface_t* copy =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(frame),
                                   cairo_image_surface_get_height(frame));
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, frame, 0, 0);
    // SOURCE carries over colour and alpha as they are instead of blending them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    info->frames.push_back(copy);
  }
  auto data = std::make_shared<TImageData>();
  data->info = std::move(info);
  data->gif = m_data->gif;
  // Must come last: from refers into the old data, which this assignment may free.
  m_data = data;
}

Image::~Image() = default;

Image* Image::FromFile(const WCHAR* filename, BOOL icm) { return new Image(filename, icm); }

UINT Image::GetWidth() const { return m_data ? static_cast<UINT>(m_data->info->nX) : 0; }
UINT Image::GetHeight() const { return m_data ? static_cast<UINT>(m_data->info->nY) : 0; }

UINT Image::GetFrameDimensionsCount() const { return m_data ? 1 : 0; }

Status Image::GetFrameDimensionsList(GUID* ids, UINT count) const {
  // An image without data reports why it failed to load, or InvalidParameter if no reason was
  // recorded, so the result is never Ok.
  if (!m_data) return m_status == Ok ? InvalidParameter : m_status;
  if (!ids || count < 1) return InvalidParameter;
  ids[0] = m_data->gif ? FrameDimensionTime : FrameDimensionPage;
  return Ok;
}

UINT Image::GetFrameCount(const GUID* dimension) const {
  if (!m_data || !dimension) return 0;
  const GUID& own = m_data->gif ? FrameDimensionTime : FrameDimensionPage;
  if (*dimension != own) return 0;
  return static_cast<UINT>(m_data->info->frames.size());
}

Status Image::SelectActiveFrame(const GUID* dimension, UINT index) {
  if (!m_data) return m_status == Ok ? InvalidParameter : m_status;
  // A wrong or null dimension has a frame count of 0, so this one test refuses it for any index.
  if (index >= GetFrameCount(dimension)) return InvalidParameter;
  m_frame = index;
  return Ok;
}

UINT Image::GetPropertyItemSize(PROPID id) const {
  if (!m_data || id != PropertyTagFrameDelay || !m_data->gif) return 0;
  // Room for the record plus 4 bytes per delay: ten frames need sizeof(PropertyItem) + 40.
  // GetPropertyItem writes one LONG per delay, so the two must stay in step.
  return static_cast<UINT>(sizeof(PropertyItem) + 4 * m_data->info->delays_ms.size());
}

Status Image::GetPropertyItem(PROPID id, UINT size, PropertyItem* item) const {
  if (!m_data) return m_status == Ok ? InvalidParameter : m_status;
  const UINT need = GetPropertyItemSize(id);
  if (need == 0) return PropertyNotFound;
  if (!item || size < need) return InvalidParameter;
  // The values follow the record inside the caller's buffer.
  auto* values =
      reinterpret_cast<LONG*>(reinterpret_cast<unsigned char*>(item) + sizeof(PropertyItem));
  // Delays are held in milliseconds, while this property uses hundredths of a second: 100 becomes
  // 10, and 45 is cut to 4.
  for (size_t i = 0; i < m_data->info->delays_ms.size(); ++i)
    values[i] = m_data->info->delays_ms[i] / 10;
  item->id = id;
  item->length = static_cast<ULONG>(4 * m_data->info->delays_ms.size());
  item->type = PropertyTagTypeLong;
  // Points into the caller's own buffer, so it is valid only as long as that buffer. Copying just
  // the record does not copy the delays.
  item->value = values;
  return Ok;
}

// The surface still belongs to the image data; callers here use it without destroying it.
cairo_surface_t* Image::CurrentFrame() const {
  if (!m_data) return nullptr;
  return m_data->info->Frame(m_frame);
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) : Image(width, height) {
  // The base constructor makes only 32-bit ARGB surfaces, so other formats are refused.
  if (format != PixelFormat32bppARGB) m_status = InvalidParameter;
}

Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL icm) { return new Bitmap(filename, icm); }

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  if (!color) return InvalidParameter;
  cairo_surface_t* frame = CurrentFrame();
  // The unsigned sizes are cast to signed so that the comparison stays correct for negative
  // coordinates. On failure the caller's colour is left untouched.
  if (!frame || x < 0 || y < 0 || x >= static_cast<INT>(GetWidth()) ||
      y >= static_cast<INT>(GetHeight()))
    return InvalidParameter;
  *color = Color(gdi::PixelAt(frame, x, y));
  return Ok;
}

// --------------------------------------------------------------- graphics --

Graphics::Graphics(HDC hdc) : m_hdc(hdc) {
  // A constructor cannot return an error, so it is stored in m_status and returned by each later
  // Draw.
  if (!hdc || !DuiLib::CUiDC::IsLive(hdc))
    m_status = InvalidParameter;
  else if (g_startups.load() <= 0)
    m_status = GdiplusNotInitialized;
}

Graphics::Graphics(Image* image) : m_image(image) {
  // Has to happen before any drawing, or the strokes would show up in the decoded picture that
  // others use. Draw goes back to the image each time, so the image must outlive this object.
  if (image) image->OwnFrames();
  if (!image || !image->CurrentFrame())
    m_status = InvalidParameter;
  else if (g_startups.load() <= 0)
    m_status = GdiplusNotInitialized;
}

Graphics::~Graphics() = default;

// The common path of the drawing methods: checks the status, obtains a Cairo context for the image
// or the device context, applies the smoothing mode and runs fn, whose status it returns. An image
// gets a fresh context per call, so clips, transforms and operators set by fn end with it.
template <class Fn>
Status Graphics::Draw(Fn fn) {
  if (m_status != Ok) return m_status;
  auto apply = [this, &fn](cairo_t* cr) {
    cairo_set_antialias(
        cr, (m_smoothing == SmoothingModeAntiAlias || m_smoothing == SmoothingModeHighQuality)
                ? CAIRO_ANTIALIAS_DEFAULT
                : CAIRO_ANTIALIAS_NONE);
    return fn(cr);
  };
  if (m_image) {
    cairo_surface_t* frame = m_image->CurrentFrame();
    cairo_surface_flush(frame);
    cairo_t* cr = cairo_create(frame);
    Status st = apply(cr);
    cairo_destroy(cr);
    cairo_surface_mark_dirty(frame);
    return st;
  }
  // Must stay alive until apply returns, since it supplies the context being drawn with.
  gdi::CDrawScope scope(m_hdc);
  if (!scope.cr()) return InvalidParameter;
  return apply(scope.cr());
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  if (mode == SmoothingModeInvalid) return InvalidParameter;
  m_smoothing = mode;
  return Ok;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint hint) {
  m_textHint = hint;
  return Ok;
}

Status Graphics::SetPageUnit(Unit unit) {
  // Everything here is drawn in pixels; other page units are not needed.
  return unit == UnitPixel || unit == UnitDisplay ? Ok : NotImplemented;
}

Status Graphics::Clear(const Color& color) {
  return Draw([&](cairo_t* cr) {
    SetSource(cr, color.GetValue());
    // SOURCE replaces the pixels, alpha included, so clearing with a transparent colour really
    // empties the target; blending would leave the old picture visible.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return Ok;
  });
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height) {
  // Drawing an image into itself is refused, as its surface would be source and target at once.
  if (!image || !image->CurrentFrame() || image == m_image) return InvalidParameter;
  const double iw = image->GetWidth(), ih = image->GetHeight();
  // A zero scale cannot be inverted and would put the Cairo context into an error state, so
  // nothing is drawn.
  if (width == 0 || height == 0) return Ok;
  return Draw([&](cairo_t* cr) {
    // Moves before scaling, so x and y stay in target pixels. A 100x50 image drawn at (10, 20) as
    // 200x100 is scaled by 2 and covers 10 to 210 across and 20 to 120 down. A negative width or
    // height mirrors it.
    cairo_translate(cr, x, y);
    cairo_scale(cr, width / iw, height / ih);
    cairo_set_source_surface(cr, image->CurrentFrame(), 0, 0);
    // Scaling samples slightly past the edge; repeating the edge pixels keeps the border from
    // fading into transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, iw, ih);
    cairo_fill(cr);
    return Ok;
  });
}

Status Graphics::DrawImage(Image* image, INT x, INT y) {
  // Checked here because the size is read from the image before the main overload can test it.
  if (!image) return InvalidParameter;
  return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y),
                   static_cast<REAL>(image->GetWidth()), static_cast<REAL>(image->GetHeight()));
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
  return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                   static_cast<REAL>(height));
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y) {
  if (!image) return InvalidParameter;
  return DrawImage(image, x, y, static_cast<REAL>(image->GetWidth()),
                   static_cast<REAL>(image->GetHeight()));
}

Status Graphics::DrawImage(Image* image, const RectF& rect) {
  return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height);
}

Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
  if (!brush || width < 0 || height < 0) return InvalidParameter;
  return Draw([&](cairo_t* cr) {
    SetSource(cr, brush->ArgbValue());
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    return Ok;
  });
}

Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
  return FillRectangle(brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                       static_cast<REAL>(height));
}

Status Graphics::FillRectangle(const Brush* brush, const RectF& rect) {
  return FillRectangle(brush, rect.X, rect.Y, rect.Width, rect.Height);
}

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!pen || pen->GetWidth() < 0) return InvalidParameter;
  return Draw([&](cairo_t* cr) {
    SetSource(cr, pen->ArgbValue());
    // A pen of width 0 still draws, as a line one pixel wide.
    cairo_set_line_width(cr, pen->GetWidth() > 0 ? pen->GetWidth() : 1.0);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_stroke(cr);
    return Ok;
  });
}

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
  return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2),
                  static_cast<REAL>(y2));
}

Status Graphics::FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
  if (!brush || width < 0 || height < 0) return InvalidParameter;
  if (width == 0 || height == 0) return Ok;
  return Draw([&](cairo_t* cr) {
    SetSource(cr, brush->ArgbValue());
    cairo_save(cr);
    // Maps a unit circle onto the box: x 10 with width 40 gives centre 30 and radius 20, so it
    // spans 10 to 50.
    cairo_translate(cr, x + width / 2.0, y + height / 2.0);
    cairo_scale(cr, width / 2.0, height / 2.0);
    cairo_arc(cr, 0, 0, 1, 0, 2 * 3.14159265358979323846);
    // Cairo stores path points already transformed and restore does not drop the path, so the
    // ellipse keeps its shape while the fill runs with the normal matrix.
    cairo_restore(cr);
    cairo_fill(cr);
    return Ok;
  });
}

Status Graphics::FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height) {
  return FillEllipse(brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                     static_cast<REAL>(height));
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                               const StringFormat* format, RectF* bounds, INT* codepointsFitted,
                               INT* linesFilled) const {
  if (!text || !font || !bounds || !font->IsAvailable()) return InvalidParameter;
  const std::wstring s = TextOf(text, length);
  // DrawString uses the same wrapping rule and the same LayoutLines call. Change both together, or
  // measured text will no longer match drawn text.
  const bool wrap =
      layout.Width > 0 && !(format && (format->GetFormatFlags() & StringFormatFlagsNoWrap));
  auto lines = LayoutLines(font->Info(), s, wrap ? static_cast<int>(layout.Width) : 0);
  const int lh = DuiLib::GetTextEngine()->LineHeight(font->Info());
  int w = 0;
  for (const auto& l : lines) w = std::max(w, l.width);
  REAL height = static_cast<REAL>(lh) * static_cast<REAL>(lines.size());
  // Three lines of 20 pixels in a layout 50 high report 50, not 60. A layout height of 0 means no
  // limit.
  if (layout.Height > 0 && height > layout.Height) height = layout.Height;
  *bounds = RectF(layout.X, layout.Y, static_cast<REAL>(w), s.empty() ? 0 : height);
  if (codepointsFitted) *codepointsFitted = static_cast<INT>(s.size());
  if (linesFilled) *linesFilled = static_cast<INT>(lines.size());
  return Ok;
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                               RectF* bounds) const {
  return MeasureString(text, length, font, layout, nullptr, bounds);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                            const StringFormat* format, const Brush* brush) {
  if (!text || !font || !brush || !font->IsAvailable()) return InvalidParameter;
  const std::wstring s = TextOf(text, length);
  const bool wrap =
      layout.Width > 0 && !(format && (format->GetFormatFlags() & StringFormatFlagsNoWrap));
  auto lines = LayoutLines(font->Info(), s, wrap ? static_cast<int>(layout.Width) : 0);
  DuiLib::ITextEngine* engine = DuiLib::GetTextEngine();
  const int lh = engine->LineHeight(font->Info());
  const ARGB argb = brush->ArgbValue();
  const StringAlignment align = format ? format->GetAlignment() : StringAlignmentNear;
  const StringAlignment lineAlign = format ? format->GetLineAlignment() : StringAlignmentNear;
  return Draw([&](cairo_t* cr) {
    // Clips only if both sides are positive; the overloads that take a point pass a zero size and
    // so get no clipping, wrapping or alignment.
    if (layout.Width > 0 && layout.Height > 0) {
      cairo_rectangle(cr, layout.X, layout.Y, layout.Width, layout.Height);
      cairo_clip(cr);
    }
    double y = layout.Y;
    const double total = static_cast<double>(lh) * lines.size();
    // With a height of 100 and two lines of 20, centring adds 30 and far alignment adds 60. Text
    // taller than the box gets a negative offset, so its top is clipped as well.
    if (layout.Height > 0 && lineAlign == StringAlignmentCenter) y += (layout.Height - total) / 2;
    if (layout.Height > 0 && lineAlign == StringAlignmentFar) y += layout.Height - total;
    for (const auto& line : lines) {
      double x = layout.X;
      if (layout.Width > 0 && align == StringAlignmentCenter)
        x += (layout.Width - line.width) / 2.0;
      // Each line is aligned by its own width: in a box of 200, a line of 50 moves right by 150
      // here, or by 75 when centred.
      if (layout.Width > 0 && align == StringAlignmentFar) x += layout.Width - line.width;
      // A blank line draws nothing but still moves y down by one line height.
      if (!line.text.empty()) engine->DrawRun(cr, font->Info(), x, y, line.text, argb);
      y += lh;
    }
    return Ok;
  });
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
  return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, brush);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const Brush* brush) {
  return DrawString(text, length, font, origin, nullptr, brush);
}

}  // namespace Gdiplus
