// Text engines: Pango for the product, fixed metrics for tests.
#include "ui/UIManager.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_map>
#include <mutex>

namespace DuiLib {

namespace {

// Windows font names of the skins have no file here; Pango falls back to the
// CJK-capable font for any name it does not know.
const char kFallbackFamilies[] = "WenQuanYi Zen Hei,DejaVu Sans,sans-serif";

thread_local uint64_t g_runsLaidOut = 0;

class CPangoTextEngine : public ITextEngine {
 public:
  CPangoTextEngine() {
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    m_cr = cairo_create(m_surface);
    m_layout = pango_cairo_create_layout(m_cr);
  }
  ~CPangoTextEngine() override {
    g_object_unref(m_layout);
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
  }

  // Layout passes measure the same runs again and again (every line of a
  // list on every pass); a run's width depends only on the font and the
  // text, so widths are kept, within a bound.
  int MeasureRun(const TFontInfo& font, const std::wstring& text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    const bool keep = text.size() <= kMaxKeptRun;
    std::wstring key;
    if (keep) {
      key = Key(font);
      key += L'\x1';
      key += text;
      auto it = m_widths.find(key);
      if (it != m_widths.end()) return it->second;
    }
    Setup(m_layout, font, text);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(m_layout, &w, &h);
    if (keep) {
      // Wrapping measures every prefix of a long word: rather than track
      // use, the whole table goes when it is full.
      if (m_widths.size() >= kMaxKeptWidths) m_widths.clear();
      m_widths.emplace(std::move(key), w);
    }
    return w;
  }

  int LineHeight(const TFontInfo& font) override {
    std::lock_guard<std::mutex> lock(m_lock);
    std::wstring key = Key(font);
    auto it = m_lineHeights.find(key);
    if (it != m_lineHeights.end()) return it->second;
    Setup(m_layout, font, L"Ag\x4E2D");
    int w = 0, h = 0;
    pango_layout_get_pixel_size(m_layout, &w, &h);
    m_lineHeights[key] = h;
    return h;
  }

  // A frame of an animated picture draws the same few runs again (the
  // number over a decorated picture, the labels beside it): their layouts
  // are kept, shaped once, in a context that follows the one drawn into
  // (a change of its font options or scale lays them out anew). Kept per
  // thread, as Pango's font maps are.
  void DrawRun(cairo_t* cr, const TFontInfo& font, double x, double y, const std::wstring& text,
               DWORD argb) override {
    std::lock_guard<std::mutex> lock(m_lock);
    PangoLayout* layout = KeptLayout(cr, font, text);
    cairo_save(cr);
    cairo_set_source_rgb(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                         (argb & 0xFF) / 255.0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
  }

 private:
  static std::wstring Key(const TFontInfo& f) {
    return f.sFontName.str() + L"|" + std::to_wstring(f.iSize) + (f.bBold ? L"b" : L"") +
           (f.bItalic ? L"i" : L"");
  }

  struct TKeptLayouts {
    PangoContext* context = nullptr;
    // What the context was last made to follow: the scale and turn of the
    // context drawn into, and the font options of it and its target.
    double scale[4] = {0, 0, 0, 0};
    cairo_font_options_t* options = nullptr;
    std::unordered_map<std::wstring, PangoLayout*> layouts;  // font key, 0x1, run
    void Clear() {
      for (auto& e : layouts) g_object_unref(e.second);
      layouts.clear();
    }
    ~TKeptLayouts() {
      Clear();
      if (context) g_object_unref(context);
      if (options) cairo_font_options_destroy(options);
    }
  };

  // Pango counts every update of a context as a change, so the context is
  // updated (and the kept layouts dropped) only when what it follows
  // differs; a translation changes nothing of a layout.
  static void FollowContext(TKeptLayouts& kept, cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const double scale[4] = {m.xx, m.yx, m.xy, m.yy};
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_surface_get_font_options(cairo_get_target(cr), options);
    cairo_font_options_t* own = cairo_font_options_create();
    cairo_get_font_options(cr, own);
    cairo_font_options_merge(options, own);
    cairo_font_options_destroy(own);
    if (kept.context && kept.options && cairo_font_options_equal(options, kept.options) &&
        std::equal(scale, scale + 4, kept.scale)) {
      cairo_font_options_destroy(options);
      return;
    }
    if (kept.options) cairo_font_options_destroy(kept.options);
    kept.options = options;
    std::copy(scale, scale + 4, kept.scale);
    kept.Clear();
    if (kept.context)
      pango_cairo_update_context(cr, kept.context);
    else
      kept.context = pango_cairo_create_context(cr);
  }

  static PangoLayout* KeptLayout(cairo_t* cr, const TFontInfo& font, const std::wstring& text) {
    thread_local TKeptLayouts kept;
    FollowContext(kept, cr);
    std::wstring key = Key(font);
    key += font.bUnderline ? L"u\x1" : L"\x1";
    key += text;
    auto it = kept.layouts.find(key);
    if (it != kept.layouts.end()) return it->second;
    // Rather than track use, all go when the table is full.
    if (kept.layouts.size() >= kMaxKeptLayouts) kept.Clear();
    PangoLayout* layout = pango_layout_new(kept.context);
    Setup(layout, font, text);
    ++g_runsLaidOut;
    kept.layouts.emplace(std::move(key), layout);
    return layout;
  }

  static void Setup(PangoLayout* layout, const TFontInfo& font, const std::wstring& text) {
    std::string families = WideToUtf8(font.sFontName.str());
    families += families.empty() ? kFallbackFamilies : std::string(",") + kFallbackFamilies;
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, families.c_str());
    pango_font_description_set_absolute_size(desc,
                                             (font.iSize > 0 ? font.iSize : 12) * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.bBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, font.bItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    PangoAttrList* attrs = pango_attr_list_new();
    if (font.bUnderline)
      pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    std::string utf8 = WideToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  }

  std::mutex m_lock;  // Pango layouts are not shared between threads
  cairo_surface_t* m_surface;
  cairo_t* m_cr;
  PangoLayout* m_layout;
  std::map<std::wstring, int> m_lineHeights;
  static constexpr size_t kMaxKeptRun = 64;        // characters of a run whose width is kept
  static constexpr size_t kMaxKeptWidths = 4096;   // runs kept, at most
  static constexpr size_t kMaxKeptLayouts = 512;   // layouts kept a thread, at most
  std::unordered_map<std::wstring, int> m_widths;  // font key, 0x1, run -> width
};

std::atomic<ITextEngine*> g_engine{nullptr};

}  // namespace

ITextEngine* GetPangoTextEngine() {
  static CPangoTextEngine* engine = new CPangoTextEngine();  // lives for the process
  return engine;
}

uint64_t PangoRunsLaidOut() { return g_runsLaidOut; }

void SetTextEngine(ITextEngine* engine) { g_engine.store(engine); }

ITextEngine* GetTextEngine() {
  ITextEngine* engine = g_engine.load();
  return engine ? engine : GetPangoTextEngine();
}

int CFixedTextEngine::CharWidth(const TFontInfo& font, wchar_t ch) {
  int size = font.iSize > 0 ? font.iSize : 12;
  if (ch == L'\t') return size * 2;
  return static_cast<uint32_t>(ch) < 0x100 ? size / 2 : size;
}

int CFixedTextEngine::MeasureRun(const TFontInfo& font, const std::wstring& text) {
  int w = 0;
  for (wchar_t ch : text) w += CharWidth(font, ch);
  return w;
}

int CFixedTextEngine::LineHeight(const TFontInfo& font) {
  return (font.iSize > 0 ? font.iSize : 12) + 2;
}

void CFixedTextEngine::DrawRun(cairo_t* cr, const TFontInfo& font, double x, double y,
                               const std::wstring& text, DWORD argb) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                       (argb & 0xFF) / 255.0);
  int h = LineHeight(font);
  for (wchar_t ch : text) {
    int w = CharWidth(font, ch);
    if (ch != L' ' && ch != L'\t' && ch != 0x3000 && w > 2) {
      cairo_rectangle(cr, x + 1, y + 3, w - 2, h - 5);
    }
    x += w;
  }
  cairo_fill(cr);
  if (font.bUnderline) {
    cairo_rectangle(cr, x - MeasureRun(font, text), y + h - 1, MeasureRun(font, text), 1);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace DuiLib
