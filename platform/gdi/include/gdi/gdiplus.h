// The GDI+ subset the gift effects call: start-up, images from files (PNG
// and GIF with their frames and frame delays), graphics on a device
// context, fonts, brushes and string formats; drawn with Cairo, text
// through the UI kit's text engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gdi/gdi.h"
#include <ui/UIManager.h>
#include <win32/com.h>

namespace Gdiplus {

typedef float REAL;
typedef ULONG PROPID;
typedef DWORD ARGB;
typedef WORD LANGID;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};

enum Unit {
  UnitWorld = 0,
  UnitDisplay = 1,
  UnitPixel = 2,
  UnitPoint = 3,
  UnitInch = 4,
  UnitDocument = 5,
  UnitMillimeter = 6
};
enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8
};
enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringFormatFlags { StringFormatFlagsNoWrap = 0x00001000 };

typedef INT PixelFormat;
#define PixelFormat32bppARGB 0x0026200A

struct GdiplusStartupInput {
  UINT32 GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};

// Counted: each start-up needs its shut-down; images and graphics work only
// while at least one start-up is in force.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// Frame dimensions of multi-frame images (GIF frames run in time).
extern const GUID FrameDimensionTime;
extern const GUID FrameDimensionPage;

#define PropertyTagFrameDelay 0x5100
#define PropertyTagLoopCount 0x5101
#define PropertyTagTypeShort 3
#define PropertyTagTypeLong 4

struct PropertyItem {
  PROPID id;
  ULONG length;  // bytes of value
  WORD type;
  void* value;
};

class Color {
 public:
  Color() : m_argb(0xFF000000) {}
  Color(BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(a, r, g, b)) {}
  explicit Color(ARGB argb) : m_argb(argb) {}
  ARGB GetValue() const { return m_argb; }
  BYTE GetA() const { return static_cast<BYTE>(m_argb >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(m_argb >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(m_argb >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(m_argb); }
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) |
           (static_cast<ARGB>(g) << 8) | b;
  }
  enum : ARGB { Black = 0xFF000000, White = 0xFFFFFFFF, Transparent = 0x00FFFFFF };

 private:
  ARGB m_argb;
};

struct PointF {
  PointF() = default;
  PointF(REAL x, REAL y) : X(x), Y(y) {}
  REAL X = 0;
  REAL Y = 0;
};

struct SizeF {
  SizeF() = default;
  SizeF(REAL w, REAL h) : Width(w), Height(h) {}
  REAL Width = 0;
  REAL Height = 0;
};

struct RectF {
  RectF() = default;
  RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
  REAL GetLeft() const { return X; }
  REAL GetTop() const { return Y; }
  REAL GetRight() const { return X + Width; }
  REAL GetBottom() const { return Y + Height; }
  REAL X = 0;
  REAL Y = 0;
  REAL Width = 0;
  REAL Height = 0;
};

class FontCollection;

class FontFamily {
 public:
  FontFamily();
  explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr);
  // Installed in the system (by its exact family name); the generic
  // families always are.
  BOOL IsAvailable() const { return m_status == Ok; }
  Status GetLastStatus() const { return m_status; }
  Status GetFamilyName(WCHAR* name, LANGID language = 0) const;
  const std::wstring& Name() const { return m_name; }
  static const FontFamily* GenericSansSerif();
  static const FontFamily* GenericSerif();

 private:
  std::wstring m_name;
  Status m_status = Ok;
};

class Font {
 public:
  Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
       const FontCollection* collection = nullptr);
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  BOOL IsAvailable() const { return m_status == Ok; }
  Status GetLastStatus() const { return m_status; }
  INT GetStyle() const { return m_style; }
  // Size in pixels (96 dots per inch).
  REAL GetPixelSize() const { return m_px; }
  const DuiLib::TFontInfo& Info() const { return m_info; }

 private:
  void Init(const std::wstring& family, REAL emSize, INT style, Unit unit);
  DuiLib::TFontInfo m_info;
  INT m_style = 0;
  REAL m_px = 0;
  Status m_status = Ok;
};

class Brush {
 public:
  virtual ~Brush() = default;
  Status GetLastStatus() const { return Ok; }
  virtual ARGB ArgbValue() const = 0;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : m_color(color) {}
  Status GetColor(Color* color) const {
    if (!color) return InvalidParameter;
    *color = m_color;
    return Ok;
  }
  Status SetColor(const Color& color) {
    m_color = color;
    return Ok;
  }
  ARGB ArgbValue() const override { return m_color.GetValue(); }

 private:
  Color m_color;
};

class Pen {
 public:
  explicit Pen(const Color& color, REAL width = 1.0f) : m_color(color), m_width(width) {}
  Status GetLastStatus() const { return Ok; }
  Status SetColor(const Color& color) {
    m_color = color;
    return Ok;
  }
  Status SetWidth(REAL width) {
    m_width = width;
    return Ok;
  }
  REAL GetWidth() const { return m_width; }
  ARGB ArgbValue() const { return m_color.GetValue(); }

 private:
  Color m_color;
  REAL m_width;
};

class StringFormat {
 public:
  explicit StringFormat(INT flags = 0, LANGID language = 0) : m_flags(flags) {}
  Status SetAlignment(StringAlignment align) {
    m_align = align;
    return Ok;
  }
  Status SetLineAlignment(StringAlignment align) {
    m_lineAlign = align;
    return Ok;
  }
  StringAlignment GetAlignment() const { return m_align; }
  StringAlignment GetLineAlignment() const { return m_lineAlign; }
  Status SetFormatFlags(INT flags) {
    m_flags = flags;
    return Ok;
  }
  INT GetFormatFlags() const { return m_flags; }
  Status GetLastStatus() const { return Ok; }

 private:
  INT m_flags;
  StringAlignment m_align = StringAlignmentNear;
  StringAlignment m_lineAlign = StringAlignmentNear;
};

struct TImageData;

class Image {
 public:
  explicit Image(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);

  Status GetLastStatus() const { return m_status; }
  UINT GetWidth() const;
  UINT GetHeight() const;
  UINT GetFrameDimensionsCount() const;
  Status GetFrameDimensionsList(GUID* ids, UINT count) const;
  UINT GetFrameCount(const GUID* dimension) const;
  Status SelectActiveFrame(const GUID* dimension, UINT index);
  // Frame delays in hundredths of a second, one LONG per frame.
  UINT GetPropertyItemSize(PROPID id) const;
  Status GetPropertyItem(PROPID id, UINT size, PropertyItem* item) const;

  // The selected frame as a premultiplied image (owned by the Image).
  cairo_surface_t* CurrentFrame() const;

 protected:
  Image(int width, int height);
  std::shared_ptr<TImageData> m_data;
  UINT m_frame = 0;
  Status m_status = Ok;

 private:
  friend class Graphics;
  // A picture shared with the UI kit gets frames of its own before it is
  // drawn into.
  void OwnFrames();
};

class Bitmap : public Image {
 public:
  explicit Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE)
      : Image(filename, useEmbeddedColorManagement) {}
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  Status GetPixel(INT x, INT y, Color* color) const;
};

class Graphics {
 public:
  explicit Graphics(HDC hdc);
  explicit Graphics(Image* image);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
  static Graphics* FromImage(Image* image) { return new Graphics(image); }

  Status GetLastStatus() const { return m_status; }
  Status SetSmoothingMode(SmoothingMode mode);
  SmoothingMode GetSmoothingMode() const { return m_smoothing; }
  Status SetTextRenderingHint(TextRenderingHint hint);
  TextRenderingHint GetTextRenderingHint() const { return m_textHint; }
  Status SetPageUnit(Unit unit);
  Status Clear(const Color& color);

  Status DrawImage(Image* image, INT x, INT y);
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
  Status DrawImage(Image* image, REAL x, REAL y);
  Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height);
  Status DrawImage(Image* image, const RectF& rect);

  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
  Status FillRectangle(const Brush* brush, const RectF& rect);

  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  // The ellipse inscribed in the rectangle.
  Status FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height);

  // length -1: up to the terminator. From a point the text is not wrapped;
  // in a rectangle it wraps at the rectangle's width and is clipped to it.
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                    const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                    const StringFormat* format, const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                    const StringFormat* format, const Brush* brush);
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                       const StringFormat* format, RectF* bounds, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                       RectF* bounds) const;

 private:
  template <class Fn>
  Status Draw(Fn fn);
  HDC m_hdc = nullptr;
  Image* m_image = nullptr;
  Status m_status = Ok;
  SmoothingMode m_smoothing = SmoothingModeDefault;
  TextRenderingHint m_textHint = TextRenderingHintSystemDefault;
};

}  // namespace Gdiplus
