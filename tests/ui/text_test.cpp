// Text measurement, wrapping and the rich-text markup, with fixed metrics
// (characters below U+0100 are size/2 wide, others size; lines size + 2).
#include <gtest/gtest.h>

#include "UIlib.h"
#include "ui_test_util.h"

using namespace DuiLib;

namespace {

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTextEngine(&m_metrics);
    m_pm.AddFont(0, L"Sans", 12, false, false, false, true);
    m_pm.AddFont(1, L"Sans", 20, false, false, false);
    uitest::WriteFile(m_home.Path() + "/pic.png", uitest::MakePng(10, 10, 0xFF00FF00));
    CPaintManagerUI::SetResourceZip(static_cast<const wchar_t*>(nullptr));
    CPaintManagerUI::SetResourcePath(m_home.WPath().c_str());
  }
  void TearDown() override { SetTextEngine(nullptr); }

  uitest::CTempHome m_home;
  CFixedTextEngine m_metrics;
  CPaintManagerUI m_pm;
};

// Draws `text` in black at (2, 2) on a clear w x h picture and counts the
// pixels `match` accepts.
template <class Match>
int DrawnPixels(ITextEngine* engine, const TFontInfo& font, const wchar_t* text, int w, int h,
                Match match) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  engine->DrawRun(cr, font, 2, 2, text, 0xFF000000);
  cairo_destroy(cr);
  int n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (match(uitest::PixelAt(s, x, y))) ++n;
  cairo_surface_destroy(s);
  return n;
}

}  // namespace

TEST_F(TextTest, PlainTextMeasurement) {
  struct Case {
    const wchar_t* text;
    int width;
    UINT style;
    int cx, cy;
  } cases[] = {
      {L"abc", 9999, DT_SINGLELINE, 18, 14},      {L"中文", 9999, DT_SINGLELINE, 24, 14},
      {L"aaaa bbbb", 30, DT_WORDBREAK, 24, 28},    // breaks at the space
      {L"中文字", 25, DT_WORDBREAK, 24, 28},       // two wide characters fit
      {L"abcdefghij", 30, DT_WORDBREAK, 30, 28},   // a long word breaks inside
      {L"one\ntwo", 9999, DT_WORDBREAK, 18, 28},   // explicit line break
      {L"one\ntwo", 9999, DT_SINGLELINE, 42, 14},  // single line ignores it
      {L"", 100, DT_SINGLELINE, 0, 14},
  };
  for (const auto& c : cases) {
    RECT rc{0, 0, c.width, 9999};
    CRenderEngine::DrawText(nullptr, &m_pm, rc, c.text, 0, -1, c.style | DT_CALCRECT);
    EXPECT_EQ(rc.right - rc.left, c.cx) << WideToUtf8(c.text);
    EXPECT_EQ(rc.bottom - rc.top, c.cy) << WideToUtf8(c.text);
  }
}

TEST_F(TextTest, EndEllipsisKeepsWhatFits) {
  auto lines =
      CRenderEngine::WrapText(&m_pm, L"abcdefghij", -1, 40, DT_SINGLELINE | DT_END_ELLIPSIS);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], L"abc...");
  lines = CRenderEngine::WrapText(&m_pm, L"short", -1, 40, DT_SINGLELINE | DT_END_ELLIPSIS);
  EXPECT_EQ(lines[0], L"short");
  // Word-wrapped text cut by the height ends its last line with dots.
  lines =
      CRenderEngine::WrapText(&m_pm, L"aaaa bbbb cccc", -1, 30, DT_WORDBREAK | DT_END_ELLIPSIS, 28);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), L"...");
}

// Fixed metrics that count what is measured.
class CCountingEngine : public CFixedTextEngine {
 public:
  int MeasureRun(const TFontInfo& font, const std::wstring& text) override {
    ++calls;
    return CFixedTextEngine::MeasureRun(font, text);
  }
  size_t calls = 0;
};

// The end ellipsis keeps the longest start that fits with the dots, for
// plain, wide and mixed texts alike (font 12: letters 6 wide, CJK 12, dots 18).
TEST_F(TextTest, EndEllipsisCutsWhereTheDotsFit) {
  struct Case {
    std::wstring text;
    int width;
    std::wstring expected;
  } cases[] = {
      {L"abcdefghij", 40, L"abc..."},
      {L"abcdefghij", 60, L"abcdefghij"},   // fits as it is
      {L"abcdefghijk", 60, L"abcdefg..."},  // one letter over
      {L"abcdef", 18, L"..."},              // only the dots fit
      {L"abcdef", 10, L"..."},              // not even they do
      {L"中文字幕测试", 50, L"中文..."},
      {L"a中b文c字", 50, L"a中b..."},
      {L"two words here", 60, L"two wor..."},
      {L"line\nbreak", 51, L"line ..."},  // single line: the break is a space
  };
  for (const Case& c : cases) {
    auto lines =
        CRenderEngine::WrapText(&m_pm, c.text, -1, c.width, DT_SINGLELINE | DT_END_ELLIPSIS);
    ASSERT_EQ(lines.size(), 1u) << WideToUtf8(c.text);
    EXPECT_EQ(lines[0], c.expected) << WideToUtf8(c.text) << " in " << c.width;
  }
}

// A name of 20,000 letters is cut with a number of measurements that grows
// with the logarithm of its length, not with the length.
TEST_F(TextTest, EndEllipsisOfAVeryLongTextMeasuresLogarithmically) {
  CCountingEngine counting;
  SetTextEngine(&counting);
  for (size_t length : {1000u, 20000u}) {
    const std::wstring name(length, L'n');
    counting.calls = 0;
    auto lines = CRenderEngine::WrapText(&m_pm, name, -1, 120, DT_SINGLELINE | DT_END_ELLIPSIS);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::wstring(17, L'n') + L"...") << length;  // 17 x 6 + 18 = 120
    size_t log2 = 0;
    while ((size_t{1} << log2) <= length) ++log2;
    EXPECT_LE(counting.calls, log2 + 3) << length;
  }
  SetTextEngine(&m_metrics);
}

TEST_F(TextTest, MarkupFontsColoursLinksAndBreaks) {
  RECT rc{0, 0, 1000, 500};
  THtmlLayout layout = CRenderEngine::LayoutHtmlText(
      &m_pm, rc, L"{f 1}Big{/f} and {c #d11796}pink{/c}{n}{a room}link{/a}", DT_WORDBREAK);
  ASSERT_EQ(layout.links.size(), 1u);
  EXPECT_EQ(layout.links[0], L"room");
  std::wstring joined;
  for (const auto& it : layout.items) joined += it.text;
  EXPECT_EQ(joined, L"Big and pinklink");
  const THtmlLayoutItem& big = layout.items.front();
  EXPECT_EQ(big.text, L"Big");
  EXPECT_EQ(big.rc.right - big.rc.left, 30);  // font 1 is 20 pixels: 10 per letter
  EXPECT_EQ(big.rc.bottom - big.rc.top, 22);
  const THtmlLayoutItem* pink = nullptr;
  const THtmlLayoutItem* link = nullptr;
  for (const auto& it : layout.items) {
    if (it.text == L"pink") pink = &it;
    if (it.text == L"link") link = &it;
  }
  ASSERT_TRUE(pink && link);
  EXPECT_EQ(pink->color, 0xFFD11796u);
  EXPECT_EQ(pink->rc.bottom, 22);  // runs share the line's bottom
  EXPECT_EQ(link->linkIndex, 0);
  EXPECT_EQ(link->rc.top, 22);  // on the second line
  EXPECT_EQ(link->rc.left, 0);
}

TEST_F(TextTest, EscapedUserTextDrawsLiterally) {
  const wchar_t* user = L"{c #ff0000}red{/c} <a x>&amp; {i file='x'}";
  CDuiString escaped = CRenderEngine::EscapeMarkup(user);
  RECT rc{0, 0, 2000, 500};
  THtmlLayout layout = CRenderEngine::LayoutHtmlText(
      &m_pm, rc, (L"{b}" + escaped + L"{/b}").GetData(), DT_SINGLELINE);
  std::wstring joined;
  for (const auto& it : layout.items) {
    joined += it.text;
    EXPECT_EQ(it.color, 0u);
    EXPECT_EQ(it.linkIndex, -1);
    EXPECT_TRUE(it.image.empty());
  }
  EXPECT_EQ(joined, user);
  EXPECT_TRUE(layout.links.empty());
}

// A word wider than its line (a name of a few hundred letters from the
// chat) is split between characters: every piece is laid out once, fits its
// line, and the pieces read the word in order.
TEST_F(TextTest, LongUnbrokenWordsSplitIntoLinesOnce) {
  const std::wstring word(300, L'w');
  const std::wstring cjk = L"中" + std::wstring(40, L'x') + L"文";
  struct Case {
    std::wstring markup;
    std::wstring visible;
    int width;
  } cases[] = {
      {word, word, 200},
      {L"{c #ff0000}" + word + L"{/c} 送给 {b}" + word + L"{/b}", word + L" 送给 " + word, 200},
      {L"{f 1}" + word + L"{/f}{n}" + word, word + word, 200},
      {L"<a room>" + word + L"</a>" + cjk + word, word + cjk + word, 200},
      {L"{i file='pic.png'}" + word + L"&amp;" + word, word + L"&" + word, 200},
      {std::wstring(5000, L'z'), std::wstring(5000, L'z'), 200},
      {word, word, 3},  // narrower than one letter: one letter per line
  };
  for (const Case& c : cases) {
    RECT rc{0, 0, c.width, 100000};
    THtmlLayout layout = CRenderEngine::LayoutHtmlText(&m_pm, rc, c.markup.c_str(), DT_WORDBREAK);
    std::wstring joined;
    for (const THtmlLayoutItem& it : layout.items) {
      joined += it.text;
      if (it.text.size() > 1) {
        EXPECT_LE(it.rc.right, c.width) << WideToUtf8(it.text);
      }
    }
    EXPECT_EQ(joined, c.visible) << c.width;
    // Pieces on one line never overlap; later lines lie lower.
    for (size_t i = 1; i < layout.items.size(); ++i) {
      const RECT& a = layout.items[i - 1].rc;
      const RECT& b = layout.items[i].rc;
      EXPECT_TRUE(b.top >= a.bottom || (b.bottom == a.bottom && b.left >= a.right)) << i;
    }
    RECT calc{0, 0, c.width, 100000};
    CRenderEngine::LayoutHtmlText(&m_pm, calc, c.markup.c_str(), DT_WORDBREAK | DT_CALCRECT);
    EXPECT_LE(calc.right, std::max(c.width, 12));
  }
}

TEST_F(TextTest, PicturesInMarkupAndCentredBoxes) {
  RECT rc{0, 0, 1000, 500};
  THtmlLayout plain =
      CRenderEngine::LayoutHtmlText(&m_pm, rc, L"a{i file='pic.png'}b", DT_SINGLELINE);
  THtmlLayout boxed =
      CRenderEngine::LayoutHtmlText(&m_pm, rc, L"a{i file='pic.png'}b", DT_SINGLELINE, 40);
  auto image = [](const THtmlLayout& l) {
    for (const auto& it : l.items)
      if (!it.image.empty()) return it.rc;
    return RECT{0, 0, 0, 0};
  };
  EXPECT_EQ(image(plain).right - image(plain).left, 10);
  EXPECT_EQ(image(boxed).right - image(boxed).left, 40);
  EXPECT_EQ(image(boxed).bottom - image(boxed).top, 40);

  // Drawn into an image: the picture's green lands in the middle of its box.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 60);
  cairo_t* cr = cairo_create(s);
  CUiDC dc(cr, &m_pm);
  RECT draw{0, 0, 100, 60};
  int links = 0;
  CRenderEngine::DrawHtmlTextImageCenter(dc.GetHDC(), &m_pm, draw, L"{i file='pic.png'}",
                                         0xFF000000, nullptr, nullptr, links, DT_SINGLELINE);
  cairo_destroy(cr);
  EXPECT_EQ(uitest::PixelAt(s, 20, 20), 0xFF00FF00u);
  EXPECT_EQ(uitest::PixelAt(s, 2, 2), 0u);
  cairo_surface_destroy(s);
}

TEST_F(TextTest, LinkRectanglesAreRecordedUpToTheCapacity) {
  RECT rc{0, 0, 1000, 100};
  RECT rects[4];
  CDuiString texts[4];
  int count = 4;
  CRenderEngine::DrawHtmlText(nullptr, &m_pm, rc, L"See {a one}this{/a} or {a two}that{/a}", 0,
                              rects, texts, count, DT_SINGLELINE);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(texts[0], L"one");
  EXPECT_EQ(texts[1], L"two");
  EXPECT_EQ(rects[0].left, 24);  // after "See "
  EXPECT_EQ(rects[0].right, 48);
  count = 1;
  CRenderEngine::DrawHtmlText(nullptr, &m_pm, rc, L"{a one}this{/a} {a two}that{/a}", 0, rects,
                              texts, count, DT_SINGLELINE);
  EXPECT_EQ(count, 1);
}

TEST(TextPango, MeasuresAndDrawsCjk) {
  ITextEngine* pango = GetPangoTextEngine();
  TFontInfo font;
  font.sFontName = L"微软雅黑";  // unknown here: the CJK fallback draws it
  font.iSize = 16;
  EXPECT_GT(pango->MeasureRun(font, L"中文"), pango->MeasureRun(font, L"中"));
  EXPECT_GT(pango->LineHeight(font), 10);
  const int inked =
      DrawnPixels(pango, font, L"中文", 60, 30, [](uint32_t p) { return (p >> 24) != 0; });
  EXPECT_GT(inked, 20);
}

// A run drawn again (the number over each copy of an animated picture, at
// every frame) is not laid out again; another run, font or scale is.
TEST(TextPango, ARunDrawnAgainIsLaidOutOnce) {
  ITextEngine* pango = GetPangoTextEngine();
  TFontInfo font;
  font.iSize = 12;
  TFontInfo bold = font;
  bold.bBold = true;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 80, 40);
  cairo_t* cr = cairo_create(image);
  struct TStep {
    const char* what;
    const TFontInfo* font;
    const wchar_t* text;
    double scale;
    uint64_t laidOut;
  };
  const TStep steps[] = {
      {"first drawn", &font, L"No. 700123", 1, 1},
      {"drawn again", &font, L"No. 700123", 1, 0},
      {"another run", &font, L"viewer12", 1, 1},
      {"the first again", &font, L"No. 700123", 1, 0},
      {"another font", &bold, L"No. 700123", 1, 1},
      {"another scale", &font, L"No. 700123", 2, 1},
      {"that scale again", &font, L"No. 700123", 2, 0},
  };
  // Once, so that the steps start from a context that follows this one.
  pango->DrawRun(cr, font, 2, 2, L"warm-up", 0xFF000000);
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.what);
    cairo_save(cr);
    cairo_scale(cr, step.scale, step.scale);
    const uint64_t before = PangoRunsLaidOut();
    pango->DrawRun(cr, *step.font, 2, 2, step.text, 0xFF000000);
    EXPECT_EQ(PangoRunsLaidOut() - before, step.laidOut);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(image);
}

// Emoji in chat and nicknames draw from the colour emoji fallback font:
// coloured glyph pixels, not a box in the text colour.
TEST(TextPango, EmojiDrawAsColourGlyphs) {
  ITextEngine* pango = GetPangoTextEngine();
  TFontInfo font;
  font.iSize = 20;
  const int coloured = DrawnPixels(pango, font, L"\U0001F600", 60, 40, [](uint32_t p) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return (p >> 24) > 200 && r > 150 && g > 100 && b < 100;  // the yellow face
  });
  EXPECT_GT(coloured, 20);
}

// Digits are emoji bases too: naming the emoji font among the families made
// Pango take them from it, so "42%" drew as "4 2 %". Digits keep the text
// font's narrow glyphs while emoji still come from the fallback.
TEST(TextPango, DigitsKeepTheTextFont) {
  ITextEngine* pango = GetPangoTextEngine();
  TFontInfo font;
  font.iSize = 20;
  EXPECT_LT(pango->MeasureRun(font, L"4242"), 4 * font.iSize * 3 / 4);
  EXPECT_NEAR(pango->MeasureRun(font, L"4242"), pango->MeasureRun(font, L"42") * 2, 2);
}
