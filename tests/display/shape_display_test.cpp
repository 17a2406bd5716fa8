// Window shapes on a real X server. A kit window with a round-corner region
// shows the (black) root window at its corners and its own colour just
// inside them; a new size brings a new region; removing the region makes it
// square again. A layered window on this server, which has no compositor,
// shows what lies behind its transparent pixels and lets clicks there pass,
// also when it was shown plain before it became layered.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "XRoot.h"
#include "XTest.h"

namespace {

using namespace zavo_xtest;

const char kShapeProbe[] = ZAVO_TEST_BIN_DIR "/shape_probe";
const char kLayeredProbe[] = ZAVO_TEST_BIN_DIR "/layered_probe";
const uint32_t kWindow = 0x20A040, kRoot = 0x000000;

struct Spot {
  int x, y;  // screen point
  uint32_t colour;
};

class ShapeDisplayTest : public DisplayTest {
 protected:
  // Waits until a screenshot shows every spot in its colour; the last
  // screen's colours of the spots for the message.
  bool ScreenShows(const std::vector<Spot>& spots, std::string* seen) {
    return WaitFor([&] {
      cairo_surface_t* s = Screenshot("shape");
      if (!s) return false;
      bool all = true;
      seen->clear();
      for (const Spot& p : spots) {
        const uint32_t c = Pixel(s, p.x, p.y);
        char text[48];
        std::snprintf(text, sizeof text, "(%d,%d)=%06x ", p.x, p.y, c);
        *seen += text;
        all = all && ChannelDistance(c, p.colour) <= 24;
      }
      cairo_surface_destroy(s);
      return all;
    });
  }
  bool Click(int x, int y) {
    return RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                   ToolEnv()) == 0;
  }
};

TEST_F(ShapeDisplayTest, RoundCornersShowWhatIsBehindUntilTheRegionIsRemoved) {
  m_probe = Spawn({kShapeProbe}, ProbeEnv());
  ASSERT_TRUE(WaitFor([&] { return HasEvent("shown"); })) << ReadAll(m_out);
  ASSERT_EQ(
      RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Shape$"}, ToolEnv()), 0);
  const int l = kWinX, t = kWinY;
  std::string seen;

  // 320 x 200 with corners of 40: the corner pixels are the root's, a few
  // pixels in along the diagonal and the middle are the window's.
  EXPECT_TRUE(ScreenShows({{l, t, kRoot},
                           {l + 319, t, kRoot},
                           {l, t + 199, kRoot},
                           {l + 318, t + 198, kRoot},
                           {l + 12, t + 12, kWindow},
                           {l + 306, t + 186, kWindow},
                           {l + 20, t, kWindow},
                           {l, t + 20, kWindow},
                           {l + 160, t + 100, kWindow}},
                          &seen))
      << seen;

  // A click on a corner goes to what is behind; the one in the middle
  // makes it larger, and the region follows the new size.
  ASSERT_TRUE(Click(l + 1, t + 1));
  ASSERT_TRUE(Click(l + 160, t + 100));
  ASSERT_TRUE(WaitFor([&] { return HasEvent("grown"); })) << ReadAll(m_out);
  EXPECT_FALSE(HasEvent("square")) << "the corner took the click";
  EXPECT_TRUE(ScreenShows({{l + 319, t + 199, kWindow},
                           {l + 398, t + 258, kRoot},
                           {l + 386, t + 246, kWindow},
                           {l, t, kRoot},
                           {l + 200, t + 130, kWindow}},
                          &seen))
      << seen;

  // No region: square again, and the corners take clicks.
  ASSERT_TRUE(Click(l + 200, t + 130));
  ASSERT_TRUE(WaitFor([&] { return HasEvent("square"); })) << ReadAll(m_out);
  EXPECT_TRUE(
      ScreenShows({{l, t, kWindow}, {l + 399, t, kWindow}, {l + 399, t + 259, kWindow}}, &seen))
      << seen;
}

TEST_F(ShapeDisplayTest, LayeredWindowWithoutCompositorShowsWhatIsBehindItsTransparentPixels) {
  const uint32_t kBehind = 0x3050C0, kSquare = 0x20A040, kOpaque = 0xC04020;
  ASSERT_TRUE(PaintRoot(m_x.Display(), kBehind));
  m_probe = Spawn({kLayeredProbe}, ProbeEnv());
  ASSERT_TRUE(WaitFor([&] { return HasEvent("shown"); })) << ReadAll(m_out);
  ASSERT_EQ(
      RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Layered$"}, ToolEnv()),
      0);
  const int l = kWinX, t = kWinY;
  std::string seen;

  // 320 x 200, transparent but for the square (120,60)-(200,140).
  EXPECT_TRUE(ScreenShows({{l, t, kBehind},
                           {l + 160, t + 30, kBehind},
                           {l + 119, t + 100, kBehind},
                           {l + 319, t + 199, kBehind},
                           {l + 120, t + 60, kSquare},
                           {l + 199, t + 139, kSquare},
                           {l + 160, t + 100, kSquare}},
                          &seen))
      << seen;

  // A click beside the square passes through; one on it reaches the window,
  // which moves the square to (20,20)-(80,80): the shape follows.
  ASSERT_TRUE(Click(l + 60, t + 100));
  ASSERT_TRUE(Click(l + 160, t + 100));
  ASSERT_TRUE(WaitFor([&] { return HasEvent("moved"); })) << ReadAll(m_out);
  EXPECT_TRUE(HasEvent("click 160 100")) << ReadAll(m_out);
  EXPECT_FALSE(HasEvent("click 60 100")) << "the transparent part took the click";
  EXPECT_TRUE(ScreenShows(
      {{l + 50, t + 50, kSquare}, {l + 160, t + 100, kBehind}, {l + 81, t + 50, kBehind}}, &seen))
      << seen;

  // The old place of the square lets clicks pass now; a larger window gets
  // its square in the new part, (300,180)-(380,240).
  const size_t before = ReadAll(m_out).size();
  ASSERT_TRUE(Click(l + 160, t + 100));
  ASSERT_TRUE(Click(l + 50, t + 50));
  ASSERT_TRUE(WaitFor([&] { return HasEvent("grown"); })) << ReadAll(m_out);
  EXPECT_TRUE(HasEventIn(m_out, "click 50 50", before)) << ReadAll(m_out);
  EXPECT_FALSE(HasEventIn(m_out, "click 160 100", before))
      << "a square no longer there took the click";
  EXPECT_TRUE(ScreenShows(
      {{l + 340, t + 210, kSquare}, {l + 50, t + 50, kBehind}, {l + 390, t + 250, kBehind}}, &seen))
      << seen;

  // Opaque but for a hole (160,100)-(240,160), with round corners: the
  // shape is the region's and the picture's together, so neither the
  // corners nor the hole show the window or take its clicks.
  ASSERT_TRUE(Click(l + 340, t + 210));
  ASSERT_TRUE(WaitFor([&] { return HasEvent("holed"); })) << ReadAll(m_out);
  EXPECT_TRUE(ScreenShows({{l, t, kBehind},
                           {l + 399, t + 259, kBehind},
                           {l + 200, t + 130, kBehind},
                           {l + 20, t + 130, kOpaque},
                           {l + 200, t + 20, kOpaque},
                           {l + 386, t + 246, kOpaque}},
                          &seen))
      << seen;
  const size_t holed = ReadAll(m_out).size();
  ASSERT_TRUE(Click(l + 1, t + 1));
  ASSERT_TRUE(Click(l + 200, t + 130));
  ASSERT_TRUE(Click(l + 20, t + 130));
  ASSERT_TRUE(WaitFor([&] { return HasEvent("opaque"); })) << ReadAll(m_out);
  EXPECT_TRUE(HasEventIn(m_out, "click 20 130", holed)) << ReadAll(m_out);
  EXPECT_FALSE(HasEventIn(m_out, "click 1 1", holed)) << "the cut corner took the click";
  EXPECT_FALSE(HasEventIn(m_out, "click 200 130", holed)) << "the hole took the click";

  // Opaque all over and no region: the whole window shows and takes clicks.
  EXPECT_TRUE(ScreenShows(
      {{l, t, kOpaque}, {l + 399, t + 259, kOpaque}, {l + 160, t + 100, kOpaque}}, &seen))
      << seen;
  ASSERT_TRUE(Click(l + 2, t + 2));
  EXPECT_TRUE(WaitFor([&] { return HasEvent("click 2 2"); })) << ReadAll(m_out);
}

// A window shown plain, with nothing to show, and made layered afterwards
// (as an effect window that gets its first picture late): its transparent
// pixels show what lies behind, never the blank an opaque window is given.
TEST_F(ShapeDisplayTest, WindowMadeLayeredAfterItShowedShowsWhatIsBehindItsTransparentPixels) {
  const uint32_t kBehind = 0x3050C0, kSquare = 0x20A040;
  ASSERT_TRUE(PaintRoot(m_x.Display(), kBehind));
  std::map<std::string, std::string> env = ProbeEnv();
  env["ZAVO_PROBE_LATE"] = "1";
  m_probe = Spawn({kLayeredProbe}, env);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("shown"); })) << ReadAll(m_out);
  ASSERT_EQ(
      RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Layered$"}, ToolEnv()),
      0);
  const int l = kWinX, t = kWinY;
  std::string seen;
  // Plain, it takes the click that makes it layered.
  ASSERT_TRUE(WaitFor([&] {
    Click(l + 160, t + 100);
    return HasEvent("layered");
  })) << ReadAll(m_out);
  EXPECT_TRUE(ScreenShows({{l, t, kBehind},
                           {l + 160, t + 30, kBehind},
                           {l + 119, t + 100, kBehind},
                           {l + 319, t + 199, kBehind},
                           {l + 120, t + 60, kSquare},
                           {l + 160, t + 100, kSquare}},
                          &seen))
      << seen;
}

}  // namespace
