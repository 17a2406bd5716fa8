// Window regions on a real X server: a kit window with a round-corner
// region shows the (black) root window at its corners and its own colour
// just inside them; a new size brings a new region; removing the region
// makes it square again.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "XTest.h"

namespace {

using namespace zavo_xtest;

const char kShapeProbe[] = ZAVO_TEST_BIN_DIR "/shape_probe";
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
    return RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, ToolEnv()) == 0;
  }
};

TEST_F(ShapeDisplayTest, RoundCornersShowWhatIsBehindUntilTheRegionIsRemoved) {
  m_probe = Spawn({kShapeProbe}, ProbeEnv());
  ASSERT_TRUE(WaitFor([&] { return HasEvent("shown"); })) << ReadAll(m_out);
  ASSERT_EQ(RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Shape$"}, ToolEnv()), 0);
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
  EXPECT_TRUE(ScreenShows({{l, t, kWindow}, {l + 399, t, kWindow}, {l + 399, t + 259, kWindow}}, &seen)) << seen;
}

}  // namespace
