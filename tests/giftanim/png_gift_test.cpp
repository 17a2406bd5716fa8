// The special-present window: layouts of the digit presents and the lucky
// win, name cuts, GIF frames, the fade and its end message, placement.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <GiftAnimation.h>
#include <UIlib.h>
#include <gdi/gdi.h>
#include <ui/UITestDriver.h>
#include <wingdi.h>

#include "TestWindowClass.h"
#include "giftanim_test_util.h"

namespace {

using _gift2014::CPngGift;

// Holds the lParam of each WM_GIFT_PRESENT_END that RoomProc receives, in order of arrival. SetUp
// empties it so no test sees another's messages; the fade loops run until it is non-empty, and the
// tests then compare its entry with the address of the SpecialPresent they showed.
std::vector<LPARAM> g_ends;

// Window procedure for every window of class PngTestRoom: the room itself and the two extra
// windows of the focus test. It keeps the end message for the tests and leaves the rest, focus and
// painting included, to the default handling.
LRESULT CALLBACK RoomProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_GIFT_PRESENT_END) {
    g_ends.push_back(lParam);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Colours are 0xAARRGGBB. The text colours, and the green and red of the solid pictures, lie
// further apart than the tolerance in Near, so one probe can tell them from each other and from
// the backgrounds.
const uint32_t kYellow = 0xFFFFF77B;
const uint32_t kWhite = 0xFFFFFFFF;
const uint32_t kGreen = 0xFF00C000;
const uint32_t kRed = 0xFFE00000;

// Text with the tests' fixed metrics: a character is a block, ASCII half as
// wide as others; 12 pt is 16 px, 11 pt 15 px, 10 pt 13 px.
int Width(const std::wstring& s, int px) {
  int w = 0;
  // Halving is an integer division, so an ASCII character is 8 px wide at 16 px, 7 at 15 px and 6
  // at 13 px. "alice" at 16 px is 5 * 8 = 40 px. The cast makes the comparison unsigned, whatever
  // the sign of wchar_t.
  for (wchar_t c : s) w += static_cast<uint32_t>(c) < 0x100 ? px / 2 : px;
  return w;
}

// Compares blue, green and red with a tolerance of 6 each, to allow for blending and rounding. The
// alpha test applies to the first argument only, so the pixel read from the image goes first and
// the expected colour second. The first step's alpha of 254 passes the limit of 200.
bool Near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > 6 || d < -6) return false;
  }
  return (a >> 24) > 200;
}

// Fixture with a visible room window and freshly written pictures. A test makes a gift window
// owned by the room, shows a present built by Digit or Lucky, then either takes a single frame
// with Step or lets m_driver move the clock so that the window's own timer draws.
class PngGiftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zavo_test::RegisterTestClass(L"PngTestRoom", RoomProc));
    g_ends.clear();
    // The window class must be registered first. The room is 800 wide from x 100, so it ends at x
    // 900; the focus test puts its foreign window to the right of that.
    m_room = CreateWindowExW(0, L"PngTestRoom", L"room", WS_POPUP | WS_VISIBLE, 100, 100, 800, 600,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_room, nullptr);
    const std::string dir = gifttest::TempDir() + "/pictures/";
    m_digitBk = dir + "99.png";
    m_luckyBk = dir + "Lucky1000.png";
    m_level = dir + "level.png";
    m_levelGif = dir + "level.gif";
    m_giftIcon = dir + "gift.png";
    // The picture sizes matter: 570 x 180 and 302 x 104 are the sizes the layout tests measure in,
    // and SetWindowPosMovesButKeepsTheSize expects the window to take 570 x 180 from this
    // background.
    ASSERT_TRUE(gifttest::WritePng(m_digitBk, 570, 180, 0xFF6A1B4D, 0xFFB0306A));
    ASSERT_TRUE(gifttest::WritePng(m_luckyBk, 302, 104, 0xFF3B1F6E, 0xFF7040A8));
    ASSERT_TRUE(WriteSolidPng(m_level, 20, 20, kRed));
    ASSERT_TRUE(WriteSolidPng(m_giftIcon, 24, 24, kGreen));
    // The three frames are plain red, green and blue in this order, which lets the animation test
    // read the frame number from one pixel.
    ASSERT_TRUE(gifttest::WriteGif(m_levelGif, 16, 16, {0xFF0000, 0x00FF00, 0x0000FF}));
  }
  void TearDown() override {
    // RoomClosedWhileShowing destroys the room itself, so the handle may already be dead here.
    if (IsWindow(m_room)) DestroyWindow(m_room);
    m_driver.Pump();
  }

  // Paints the whole surface in one opaque colour; the alpha byte of argb is not used. Cairo's
  // create calls return an object in an error state instead of null, so a failure there reaches
  // the status of the write and gives false.
  static bool WriteSolidPng(const std::string& path, int w, int h, uint32_t argb) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                         (argb & 0xFF) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
  }

  // The type picks the layout; the names stay fixed so that widths can be worked out in advance.
  // The end message carries the address of the struct given to ShowPresent, so a test keeps the
  // returned value in a local for as long as the present runs.
  SpecialPresent Digit(int type, const wchar_t* to = L"bob") {
    SpecialPresent p;
    p.bkImage = gifttest::Wide(m_digitBk);
    p.userName = L"alice";
    p.toUserName = to;
    p.giftName = L"rose";
    p.presentType = type;
    return p;
  }
  SpecialPresent Lucky(const wchar_t* from, int wealth = 10) {
    SpecialPresent p;
    p.bkImage = gifttest::Wide(m_luckyBk);
    p.userName = from;
    p.giftName = L"rose";
    // Wealth 10 gets the still level.png and wealth 30 the animated level.gif. This choice sets
    // the file only; the level itself is passed on in wealthLevel.
    p.levelIcon = gifttest::Wide(wealth < 26 ? m_level : m_levelGif);
    p.giftIcon = gifttest::Wide(m_giftIcon);
    p.presentType = 1500;
    p.multiple = 500;
    p.wealthLevel = wealth;
    return p;
  }
  // The defaults fit the digit background; lucky tests pass 302 x 104. The given size does not
  // have to match the picture, as the test that starts from 100 x 50 shows.
  HWND Make(CPngGift& gift, unsigned cx = 570, unsigned cy = 180) {
    return gift.CreateGiftWnd(m_room, 120, 400, cx, cy);
  }
  // The window's picture after one step (the clock stays, so only this
  // step draws).
  cairo_surface_t* Step(CPngGift& gift) {
    // Draws directly and not through the timer, so the result is exactly one frame further on. The
    // caller owns the returned surface and must destroy it.
    gift.CustomPaintWindow();
    return gdi::CopyWindowImage(gift.GetHWND());
  }

  DuiLib::CUiTestDriver m_driver;
  HWND m_room = nullptr;
  std::string m_digitBk, m_luckyBk, m_level, m_levelGif, m_giftIcon;
};

// One row per layout: the left edge of the sender's name, its top, and the corner of the receiver
// line. nameShift moves a centred name only and is ignored when nameX is given.
struct TDigitCase {
  int type;
  int nameX;  // -1: centred
  int nameShift;
  int nameY;
  int bx, by;
};

// PngGiftTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DigitLayouts : public PngGiftTest, public ::testing::WithParamInterface<TDigitCase> {};

TEST_P(DigitLayouts, NameReceiverAndCountLineSitWhereTheTableSays) {
  const TDigitCase& c = GetParam();
  CPngGift gift;
  ASSERT_NE(Make(gift), nullptr);
  SpecialPresent p = Digit(c.type);
  ASSERT_EQ(gift.ShowPresent(&p), 0);
  cairo_surface_t* image = Step(gift);
  ASSERT_NE(image, nullptr);
  // "alice" is 40 px wide, so a centred name starts at (570 - 40) / 2 = 265. Type 1314 adds its
  // shift of 30 and starts at 295, while type 99 takes 115 from the table.
  const int nameX = c.nameX >= 0 ? c.nameX : (570 - Width(L"alice", 16)) / 2 + c.nameShift;
  // Two probes bracket the left edge: 2 px inside the first block must have the text colour and 2
  // px before it must not. Text shifted a few pixels either way fails one of them. The receiver
  // line is checked likewise.
  EXPECT_TRUE(Near(gdi::PixelAt(image, nameX + 2, c.nameY + 5), kYellow)) << "sender";
  EXPECT_FALSE(Near(gdi::PixelAt(image, nameX - 2, c.nameY + 5), kYellow));
  EXPECT_TRUE(Near(gdi::PixelAt(image, c.bx + 2, c.by + 5), kWhite)) << "receiver line";
  EXPECT_FALSE(Near(gdi::PixelAt(image, c.bx - 2, c.by + 5), kWhite));
  // The count line starts below the receiver box, measured with the 12 pt
  // font (18 px per line).
  EXPECT_TRUE(Near(gdi::PixelAt(image, c.bx + 2, c.by + 18 + 5), kWhite)) << "count line";
  cairo_surface_destroy(image);
}

INSTANTIATE_TEST_SUITE_P(Types, DigitLayouts,
                         ::testing::Values(TDigitCase{99, 115, 0, 40, 185, 78},
                                           TDigitCase{333, -1, 0, 55, 180, 80},
                                           TDigitCase{521, -1, 0, 40, 180, 70},
                                           TDigitCase{999, -1, 0, 75, 190, 100},
                                           TDigitCase{1314, -1, 30, 70, 245, 100}));

// The right end of the white receiver line of a 99 present.
int ReceiverEnd(cairo_surface_t* image) {
  // Keeps the last white pixel and does not stop at the first gap, because the character blocks
  // are separated by background. The widest name here takes 30 + 7 + 9 * 15 = 172 px, which fits
  // the 220 px searched. Without any white pixel the result is -1.
  int end = -1;
  for (int x = 185; x < 185 + 220; ++x)
    if (Near(gdi::PixelAt(image, x, 78 + 5), kWhite)) end = x;
  return end;
}

// The cut starts at ten characters, not after ten: nine are shown whole, while a name of exactly
// ten keeps all ten and still gets the dots. With "abcdefghij..." the line is 30 + 7 + 13 * 7 =
// 128 px wide, so its last white pixel is at 185 + 128 - 2 = 311.
TEST_F(PngGiftTest, ReceiverNamesOfTenCharactersOrMoreAreCut) {
  struct Case {
    std::wstring name;
    std::wstring shown;
  } cases[] = {
      {L"abcdefghi", L"abcdefghi"},
      {L"abcdefghij", L"abcdefghij..."},
      {L"abcdefghijklmn", L"abcdefghij..."},
      {L"九个字的名字好长呀", L"九个字的名字好长呀"},
      // Characters beyond 16 bits count as one each.
      {L"\U0001F339\U0001F339\U0001F339\U0001F339\U0001F339\U0001F339\U0001F339\U0001F339"
       L"\U0001F339",
       L"\U0001F339\U0001F339\U0001F339\U0001F339\U0001F339\U0001F339\U0001F339\U0001F339"
       L"\U0001F339"},
  };
  CPngGift gift;
  ASSERT_NE(Make(gift), nullptr);
  for (const Case& c : cases) {
    SpecialPresent p = Digit(99, c.name.c_str());
    // The same window serves all cases, so each present replaces the one before and must start
    // from a fresh picture; a remnant of a longer name would move the measured end.
    ASSERT_EQ(gift.ShowPresent(&p), 0);
    cairo_surface_t* image = Step(gift);
    // "送给 " and the shown name in the 11 pt font; the last block ends
    // two pixels before its character's advance.
    EXPECT_EQ(ReceiverEnd(image), 185 + Width(L"送给 " + c.shown, 15) - 2)
        << DuiLib::WideToUtf8(c.name);
    cairo_surface_destroy(image);
  }
}

// Where the gift picture lands tells how wide the congratulation line is.
int GreenLeft(cairo_surface_t* image, int y) {
  // Returns the first green pixel of the row, which is the left edge of the gift picture, or -1 if
  // the row has none. The limit is the width of the lucky background.
  for (int x = 0; x < 302; ++x)
    if (Near(gdi::PixelAt(image, x, y), kGreen)) return x;
  return -1;
}

TEST_F(PngGiftTest, LuckyWinCutsTheSenderAtFiveAndPlacesTheIcon) {
  struct Case {
    std::wstring from;
    std::wstring shown;
  } cases[] = {
      {L"abcd", L"abcd"},
      {L"abcde", L"abcde..."},
      {L"\U0001F339\U0001F339\U0001F339\U0001F339", L"\U0001F339\U0001F339\U0001F339\U0001F339"},
      {L"\U0001F339\U0001F339\U0001F339\U0001F339\U0001F339\U0001F339",
       L"\U0001F339\U0001F339\U0001F339\U0001F339\U0001F339..."},
  };
  CPngGift gift;
  ASSERT_NE(Make(gift, 302, 104), nullptr);
  for (const Case& c : cases) {
    SpecialPresent p = Lucky(c.from.c_str());
    ASSERT_EQ(gift.ShowPresent(&p), 0);
    cairo_surface_t* image = Step(gift);
    // With "abcd" the line is 26 + 6 + 24 + 6 + 26 + 6 + 24 = 118 px, so the picture starts at 60
    // + 118 - 5 = 173. "abcde..." has eight ASCII characters instead of four, adds 24 px and moves
    // it to 197.
    const int lineWidth = Width(L"恭喜," + c.shown + L" 送出 rose", 13);
    const int iconX = 60 + lineWidth - 5;
    // Row 62 crosses the 24 px high picture well below its top edge, and no other part of this
    // layout is green.
    EXPECT_EQ(GreenLeft(image, 42 + 20), iconX) << DuiLib::WideToUtf8(c.from);
    // "获得" beside the icon on the first line, the reward below the line.
    EXPECT_TRUE(Near(gdi::PixelAt(image, iconX + 24 + 2, 42 + 5), kWhite));
    EXPECT_TRUE(Near(gdi::PixelAt(image, 60 + 2, 42 + 15 + 8 + 5), kWhite));
    // The still level picture.
    EXPECT_TRUE(Near(gdi::PixelAt(image, 40, 45), kRed));
    cairo_surface_destroy(image);
  }
}

TEST_F(PngGiftTest, LongLuckyLineWrapsTheIconAndReward) {
  CPngGift gift;
  ASSERT_NE(Make(gift, 302, 104), nullptr);
  SpecialPresent p = Lucky(L"abcd");
  p.giftName = L"一个名字非常非常非常长的超级礼物";  // two lines of text
  ASSERT_EQ(gift.ShowPresent(&p), 0);
  cairo_surface_t* image = Step(gift);
  // Two text lines of 15 px and the gap of 8 put this row at 42 + 30 + 8 = 80. The picture then
  // starts at the text's left edge, x 60, and no longer after the end of the sentence.
  const int secondLine = 42 + 2 * 15 + 8;
  EXPECT_EQ(GreenLeft(image, secondLine + 12), 60);
  EXPECT_TRUE(Near(gdi::PixelAt(image, 60 + 24 + 2, secondLine + 5), kWhite)) << "获得";
  EXPECT_TRUE(Near(gdi::PixelAt(image, 60 + 24 + 32 + 2, secondLine + 5), kWhite)) << "reward";
  cairo_surface_destroy(image);
}

TEST_F(PngGiftTest, AnimatedLevelPictureShowsOneFramePerStep) {
  CPngGift gift;
  ASSERT_NE(Make(gift, 302, 104), nullptr);
  SpecialPresent p = Lucky(L"abcd", 30);
  ASSERT_EQ(gift.ShowPresent(&p), 0);
  const uint32_t frames[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  // The first frame stays for two steps, after which the pictures advance by one per step and wrap
  // from the third to the first. Seven steps cover the doubled start and one full wrap.
  const int expected[] = {0, 0, 1, 2, 0, 1, 2};
  for (int step = 0; step < 7; ++step) {
    cairo_surface_t* image = Step(gift);
    EXPECT_TRUE(Near(gdi::PixelAt(image, 40, 45), frames[expected[step]])) << "step " << step;
    cairo_surface_destroy(image);
  }
}

TEST_F(PngGiftTest, LuckyWinNeedsTheGiftPictureButNotTheLevelPicture) {
  CPngGift gift;
  ASSERT_NE(Make(gift, 302, 104), nullptr);
  SpecialPresent noGift = Lucky(L"abcd");
  noGift.giftIcon.clear();
  // A refused present returns 1 and must leave the window hidden, both by its own flag and by the
  // window style.
  EXPECT_EQ(gift.ShowPresent(&noGift), 1);
  EXPECT_FALSE(gift.GetVisible());
  EXPECT_FALSE(IsWindowVisible(gift.GetHWND()));
  SpecialPresent unreadable = Lucky(L"abcd");
  // SetUp writes no such file, so this covers a path that is set but cannot be loaded, as opposed
  // to the empty path above.
  unreadable.giftIcon = gifttest::Wide(gifttest::TempDir() + "/pictures/none.png");
  EXPECT_EQ(gift.ShowPresent(&unreadable), 1);

  for (int wealth : {10, 30}) {
    SpecialPresent noLevel = Lucky(L"abcd", wealth);
    noLevel.levelIcon.clear();
    ASSERT_EQ(gift.ShowPresent(&noLevel), 0) << wealth;
    cairo_surface_t* image = Step(gift);
    const uint32_t px = gdi::PixelAt(image, 40, 45);
    // Both reds are needed: the still picture's 0xE0 and the first GIF frame's 0xFF differ by 31,
    // beyond the tolerance of Near.
    EXPECT_FALSE(Near(px, kRed) || Near(px, 0xFFFF0000)) << "no level picture is drawn";
    cairo_surface_destroy(image);
  }
  EXPECT_EQ(gift.ShowPresent(nullptr), 1);
  SpecialPresent noBackground = Digit(99);
  noBackground.bkImage.clear();
  EXPECT_EQ(gift.ShowPresent(&noBackground), 1);
}

TEST_F(PngGiftTest, FadeEndsWithNineteenNineZeroAndTheEndMessage) {
  CPngGift gift;
  ASSERT_NE(Make(gift), nullptr);
  SpecialPresent p = Digit(7);  // unknown type: the background alone
  ASSERT_EQ(gift.ShowPresent(&p), 0);
  EXPECT_TRUE(gift.GetVisible());
  EXPECT_TRUE(IsWindowVisible(gift.GetHWND()));
  std::vector<int> alphas;
  // The bound of 80 only keeps a missing end message from looping for ever; the fade itself needs
  // 57 steps.
  for (int step = 0; step < 80 && g_ends.empty(); ++step) {
    m_driver.AdvanceClock(PNG_TIMER_MS);
    gdi::TLayeredInfo info;
    ASSERT_TRUE(gdi::GetLayeredInfo(gift.GetHWND(), &info));
    // Records an alpha only when the window's update count has passed the number already stored,
    // so a tick that draws nothing adds no entry.
    if (info.updates > static_cast<int>(alphas.size())) alphas.push_back(info.constantAlpha);
    if (alphas.size() == 1) {
      // The bare background: no text anywhere.
      cairo_surface_t* image = gdi::CopyWindowImage(gift.GetHWND());
      int light = 0;
      for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 570; ++x)
          if (Near(gdi::PixelAt(image, x, y), kWhite) || Near(gdi::PixelAt(image, x, y), kYellow))
            ++light;
      EXPECT_EQ(light, 0);
      cairo_surface_destroy(image);
    }
  }
  // The sampled values fit a fall that speeds up: by 1 per step from 254 to 229 (steps 0 to 25),
  // by 5 from 224 to 149 (26 to 41), then by 10 down to 9 at step 55. The last step stops at 0
  // instead of going to -1. Steps 0 to 56 make 57 updates.
  ASSERT_EQ(alphas.size(), 57u);
  EXPECT_EQ(alphas.front(), 254);
  EXPECT_EQ(alphas[25], 229);
  EXPECT_EQ(alphas[26], 224);
  EXPECT_EQ(alphas[41], 149);
  EXPECT_EQ(alphas[54], 19);
  EXPECT_EQ(alphas[55], 9);
  EXPECT_EQ(alphas[56], 0);
  ASSERT_EQ(g_ends.size(), 1u) << "posted in the step whose alpha is 0";
  // The message identifies the present by the address the caller passed in, so the receiver can
  // match it to its own struct.
  EXPECT_EQ(g_ends[0], reinterpret_cast<LPARAM>(&p));
  EXPECT_FALSE(gift.GetVisible());
  EXPECT_FALSE(IsWindowVisible(gift.GetHWND()));
  // The timer is gone: nothing more is drawn or posted.
  m_driver.AdvanceClock(1000);
  gdi::TLayeredInfo info;
  gdi::GetLayeredInfo(gift.GetHWND(), &info);
  EXPECT_EQ(info.updates, 57);
  EXPECT_EQ(g_ends.size(), 1u);
}

TEST_F(PngGiftTest, APresentShownOverAnotherReplacesIt) {
  CPngGift gift;
  ASSERT_NE(Make(gift), nullptr);
  SpecialPresent first = Digit(99), second = Digit(333);
  ASSERT_EQ(gift.ShowPresent(&first), 0);
  // Ten steps put the first present well into its fade. The second must then run its own course,
  // and only one end message may arrive, naming the second.
  for (int i = 0; i < 10; ++i) m_driver.AdvanceClock(PNG_TIMER_MS);
  ASSERT_EQ(gift.ShowPresent(&second), 0);
  for (int step = 0; step < 80 && g_ends.empty(); ++step) m_driver.AdvanceClock(PNG_TIMER_MS);
  ASSERT_EQ(g_ends.size(), 1u);
  EXPECT_EQ(g_ends[0], reinterpret_cast<LPARAM>(&second));
}

TEST_F(PngGiftTest, SetVisibleFalseFreezesTheFade) {
  CPngGift gift;
  ASSERT_NE(Make(gift), nullptr);
  SpecialPresent p = Digit(521);
  ASSERT_EQ(gift.ShowPresent(&p), 0);
  for (int i = 0; i < 3; ++i) m_driver.AdvanceClock(PNG_TIMER_MS);
  // Three steps have brought the alpha to 254, 253 and 252. Hiding must hold it there through
  // twenty timer periods, and showing again must carry on with 251, not restart at 254.
  gift.SetVisible(false);
  EXPECT_FALSE(gift.GetVisible());
  gdi::TLayeredInfo before, after;
  gdi::GetLayeredInfo(gift.GetHWND(), &before);
  m_driver.AdvanceClock(20 * PNG_TIMER_MS);
  gdi::GetLayeredInfo(gift.GetHWND(), &after);
  EXPECT_EQ(after.updates, before.updates);
  EXPECT_EQ(after.constantAlpha, 252);
  gift.SetVisible(true);
  EXPECT_TRUE(gift.GetVisible());
  m_driver.AdvanceClock(PNG_TIMER_MS);
  gdi::GetLayeredInfo(gift.GetHWND(), &after);
  EXPECT_EQ(after.constantAlpha, 251);
}

TEST_F(PngGiftTest, SetWindowPosMovesButKeepsTheSize) {
  CPngGift gift;
  HWND hwnd = Make(gift, 100, 50);
  ASSERT_NE(hwnd, nullptr);
  SpecialPresent p = Digit(99);
  ASSERT_EQ(gift.ShowPresent(&p), 0);
  // Only the position is taken from this call. The size stays that of the background, which
  // already replaced the 100 x 50 asked for at creation.
  gift.SetWindowPos(300, 200, 10, 10);
  RECT rc;
  GetWindowRect(hwnd, &rc);
  EXPECT_EQ(rc.left, 300);
  EXPECT_EQ(rc.top, 200);
  EXPECT_EQ(rc.right - rc.left, 570);
  EXPECT_EQ(rc.bottom - rc.top, 180);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetFocus(), m_room);

  // A window with no present moves too, but placing it must not make it appear.
  CPngGift hidden;
  HWND h2 = Make(hidden);
  hidden.SetWindowPos(10, 20, 1, 1);
  EXPECT_FALSE(IsWindowVisible(h2));
  GetWindowRect(h2, &rc);
  EXPECT_EQ(rc.left, 10);
  EXPECT_EQ(rc.right - rc.left, 570);
}

// Re-placing the pop-up keeps the keyboard off it without taking it from
// where the person put it: the room takes the keys only from the pop-up, or
// when nothing in the active room had them.
TEST_F(PngGiftTest, SetWindowPosTakesTheKeysOnlyFromThePopUpOrFromNobody) {
  CPngGift gift;
  HWND hwnd = Make(gift, 100, 50);
  ASSERT_NE(hwnd, nullptr);
  SpecialPresent p = Digit(99);
  ASSERT_EQ(gift.ShowPresent(&p), 0);
  const HWND input = CreateWindowExW(0, L"PngTestRoom", L"input", WS_CHILD | WS_VISIBLE, 10, 10,
                                     100, 20, m_room, nullptr, nullptr, nullptr);
  // A top-level window with no owner, so activating it takes the keyboard away from the room
  // altogether. It lies outside the room's area.
  const HWND other = CreateWindowExW(0, L"PngTestRoom", L"other", WS_POPUP, 950, 100, 100, 100,
                                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(input && other);
  struct Case {
    const char* what;
    std::function<void()> before;
    HWND keys;  // where the keys are after the re-place
  };
  const Case cases[] = {
      {"the pop-up had them", [&] { SetFocus(hwnd); }, m_room},
      {"nothing in the active room had them", [&] { SetFocus(nullptr); }, m_room},
      {"a control of the room has them", [&] { SetFocus(input); }, input},
      {"the room has them", [&] { SetFocus(m_room); }, m_room},
      {"another window has them", [&] { SetForegroundWindow(other); }, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings the room to the front before each case, so a case does not depend on where the
    // previous one left the keyboard.
    SetForegroundWindow(m_room);
    c.before();
    gift.SetWindowPos(300, 200, 10, 10);
    // Focus is read only after pending messages have run, so a change made through the queue
    // counts as well.
    m_driver.Pump();
    EXPECT_EQ(GetFocus(), c.keys);
  }
  // This window has no owner and must be closed by hand; the input window is a child and goes with
  // the room.
  DestroyWindow(other);
}

TEST_F(PngGiftTest, WindowIsAHiddenPopupOwnedByTheRoom) {
  // Held by pointer so that the destructor can run in the middle of the test, while the room and
  // the clock are still there to show a late message or timer.
  auto gift = std::make_unique<CPngGift>();
  HWND hwnd = Make(*gift);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(gift->GetHWND(), hwnd);
  wchar_t text[64];
  GetWindowTextW(hwnd, text, 64);
  EXPECT_STREQ(text, L"PngWnd");
  // For a pop-up window GetParent returns the owner, so this checks ownership and not a child
  // relation.
  EXPECT_EQ(GetParent(hwnd), m_room);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(gift->LoadGift(L"x"), 1);
  SpecialPresent p = Digit(99);
  ASSERT_EQ(gift->ShowPresent(&p), 0);
  // Destruction closes the window whatever the state and posts nothing.
  gift.reset();
  EXPECT_FALSE(IsWindow(hwnd));
  m_driver.AdvanceClock(1000);
  EXPECT_TRUE(g_ends.empty());
  // Without a window nothing can be shown.
  CPngGift bare;
  EXPECT_EQ(bare.ShowPresent(&p), 1);
}

// Shown before its first step has drawn, the window is layered and has no
// picture yet: it shows nothing over the room, not a blank block.
TEST_F(PngGiftTest, ShownBeforeItsFirstStepItShowsNothing) {
  CPngGift gift;
  HWND hwnd = Make(gift);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  SpecialPresent p = Digit(99);
  ASSERT_EQ(gift.ShowPresent(&p), 0);
  ASSERT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  cairo_surface_t* image = m_driver.ComposeWindow(hwnd);
  ASSERT_NE(image, nullptr);
  int shown = 0;
  // Every third pixel in both directions is enough, since a blank block would cover whole areas.
  for (int y = 0; y < cairo_image_surface_get_height(image); y += 3)
    for (int x = 0; x < cairo_image_surface_get_width(image); x += 3)
      if ((gdi::PixelAt(image, x, y) >> 24) != 0) ++shown;
  EXPECT_EQ(shown, 0) << "pixels shown before the first step";
  cairo_surface_destroy(image);
  // The first step gives it its picture.
  cairo_surface_t* first = Step(gift);
  ASSERT_NE(first, nullptr);
  // The centre of the 570 x 180 picture. Its alpha is 254 because that is the fade's first value,
  // not a fully opaque 255.
  EXPECT_EQ(gdi::PixelAt(first, 285, 90) >> 24, 254u);
  cairo_surface_destroy(first);
}

TEST_F(PngGiftTest, RoomClosedWhileShowing) {
  auto gift = std::make_unique<CPngGift>();
  ASSERT_NE(Make(*gift), nullptr);
  SpecialPresent p = Digit(99);
  ASSERT_EQ(gift->ShowPresent(&p), 0);
  m_driver.AdvanceClock(PNG_TIMER_MS);
  // Windows destroys owned windows along with their owner, so the gift window disappears while its
  // object lives on and a present is running. Later ticks, a direct step and the destructor must
  // all cope with the missing window, and no end message may arrive.
  DestroyWindow(m_room);
  for (int i = 0; i < 5; ++i) m_driver.AdvanceClock(PNG_TIMER_MS);
  EXPECT_EQ(gift->CustomPaintWindow(), 0);
  gift.reset();
  EXPECT_TRUE(g_ends.empty());
}

TEST_F(PngGiftTest, SnapshotsOfTheFirstStep) {
  {
    // The block ends the first window's life before the second one is made.
    CPngGift gift;
    ASSERT_NE(Make(gift), nullptr);
    SpecialPresent p = Digit(99, L"小星星");
    p.userName = L"阿狸";
    p.giftName = L"玫瑰";
    ASSERT_EQ(gift.ShowPresent(&p), 0);
    cairo_surface_t* image = Step(gift);
    EXPECT_TRUE(gifttest::MatchesSnapshot(image, "present_99"));
    cairo_surface_destroy(image);
  }
  {
    CPngGift gift;
    ASSERT_NE(Make(gift, 302, 104), nullptr);
    // Seven characters, so the snapshot also covers the cut after five, and level 30 brings in the
    // first GIF frame.
    SpecialPresent p = Lucky(L"幸运的小明同学", 30);
    p.giftName = L"玫瑰";
    ASSERT_EQ(gift.ShowPresent(&p), 0);
    cairo_surface_t* image = Step(gift);
    EXPECT_TRUE(gifttest::MatchesSnapshot(image, "lucky_win"));
    cairo_surface_destroy(image);
  }
}

}  // namespace
