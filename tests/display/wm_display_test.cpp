// A kit window on a desktop with a window manager (openbox on the test's own
// Xvfb), as a person uses it: pop-ups and effects shown without activation
// leave the keyboard where it is and stay off the taskbar, a minimised
// window stays minimised while they come and go, the window manager's
// maximise and restore are the window's (its caption button follows) and
// the window's own □ is the window manager's, and no way of sizing makes it
// smaller than its skin's minimum.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "XTest.h"
#include "XWm.h"

namespace {

using namespace zavo_xtest;

const char kWmProbe[] = ZAVO_TEST_BIN_DIR "/wm_probe";
constexpr int kW = 400, kH = 300, kMinW = 300, kMinH = 220;

class WmDisplayTest : public DisplayTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DisplayTest::SetUp());
    ASSERT_TRUE(KeyRepeatOff(m_x.Display()));
    if (!WithWindowManager()) return;
    // openbox as a new user has it: its own configuration, none of ours.
    m_wm = Spawn({"openbox", "--sm-disable"}, {{"DISPLAY", m_x.Display()},
                                               {"HOME", m_tmp.Path()},
                                               {"XDG_CONFIG_HOME", m_tmp.Path() + "/wm-config"}});
    ASSERT_TRUE(WaitFor([&] { return WindowManagerRuns(m_x.Display()); }))
        << "openbox did not start";
  }
  void TearDown() override {
    DisplayTest::TearDown();
    Stop(m_wm);
  }

  virtual bool WithWindowManager() const { return true; }

  void StartProbe(bool effects, bool owned = false, bool flood = false) {
    auto env = ProbeEnv();
    if (effects) env["ZAVO_PROBE_EFFECTS"] = "1";
    if (owned) env["ZAVO_PROBE_OWNED"] = "1";
    if (flood) env["ZAVO_PROBE_FLOOD"] = "1";
    m_probe = Spawn({kWmProbe}, env);
    ASSERT_TRUE(WaitFor([&] {
      return HasEvent("shown") && (m_win = VisibleWindowNamed(m_x.Display(), "WmProbe")) != 0;
    })) << ReadAll(m_out);
  }

  WinGeometry Geo() const {
    WinGeometry g;
    Geometry(m_x.Display(), m_win, &g);
    return g;
  }

  // Whether the window is w x h on the screen and the kit's last size report
  // (after `from`) says the same kind and size.
  bool SizedAs(const std::string& kind, int w, int h, size_t from = 0) const {
    const WinGeometry g = Geo();
    return g.w == w && g.h == h &&
           LastEventAfter("size:", from) ==
               "size:" + kind + " " + std::to_string(w) + "x" + std::to_string(h);
  }

  // The last line starting with `prefix` after the first `from` bytes.
  std::string LastEventAfter(const std::string& prefix, size_t from = 0) const {
    const std::string all = ReadAll(m_out);
    std::string last;
    size_t at = from;
    while (at < all.size()) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) break;
      const std::string line = all.substr(at, end - at);
      if (line.compare(0, prefix.size(), prefix) == 0) last = line;
      at = end + 1;
    }
    return last;
  }

  int Effects() const {
    const std::string last = LastEventAfter("effects:");
    return last.empty() ? 0 : std::stoi(last.substr(8));
  }

  // The probe's own clock (ZAVO_PROBE_OWNED): ticks of its 100 ms timer.
  int Ticks() const {
    const std::string last = LastEventAfter("tick:");
    return last.empty() ? 0 : std::stoi(last.substr(5));
  }

  // Lines of the flood handled so far (ZAVO_PROBE_FLOOD), in 200s.
  long Flood() const {
    const std::string last = LastEventAfter("flood:");
    return last.empty() ? 0 : std::stol(last.substr(6));
  }

  size_t Mark() const { return ReadAll(m_out).size(); }

  bool Click(int x, int y) {
    // No --sync: it would wait forever when the pointer is already there.
    return RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                   ToolEnv()) == 0;
  }
  // Clicks the input (30 pixels, 20 above the bottom) until it has the
  // focus. The window manager may still be busy with a new window (placing
  // it moves it): each click is aimed where the window is now.
  bool FocusInput() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const WinGeometry g = Geo();
      if (!Click(g.x + g.w / 2, g.y + g.h - 35)) return false;
      if (WaitFor([&] { return HasEvent("activate:1") && HasEvent("edit:focus"); },
                  std::chrono::seconds(3)))
        return true;
    }
    return false;
  }

  // The caption buttons from the right: × 15, □ / restore 45, – 75 pixels in.
  bool ClickCaption(int fromRight) {
    const WinGeometry g = Geo();
    return Click(g.x + g.w - fromRight, g.y + 15);
  }

  pid_t m_wm = -1;
  unsigned long m_win = 0;
};

TEST_F(WmDisplayTest, NoWayOfSizingMakesTheWindowSmallerThanItsMinimum) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(false));
  ASSERT_TRUE(WaitFor([&] { return SizedAs("restored", kW, kH); })) << ReadAll(m_out);
  struct Case {
    const char* how;
    bool drag;
  };
  for (const Case& c : {Case{"a drag of its corner", true}, Case{"a program's request", false}}) {
    SCOPED_TRACE(c.how);
    const WinGeometry g = Geo();
    if (c.drag) {
      // The corner's size box, dragged far up and left as a person does.
      // On a busy machine the window may hear the press only after the
      // button is up again, too late to hand the drag to the window
      // manager: then, as a person would, the drag is done again.
      const int cx = g.x + g.w - 3, cy = g.y + g.h - 3;
      bool sized = false;
      for (int attempt = 0; attempt < 3 && !sized; ++attempt) {
        const size_t mark = Mark();
        ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", std::to_string(cx), std::to_string(cy),
                           "mousedown", "1"},
                          ToolEnv()),
                  0);
        for (int step = 1; step <= 4; ++step)
          ASSERT_EQ(RunTool({"xdotool", "mousemove", "--sync", std::to_string(cx - step * 70),
                             std::to_string(cy - step * 60)},
                            ToolEnv()),
                    0);
        ASSERT_EQ(RunTool({"xdotool", "mouseup", "1"}, ToolEnv()), 0);
        sized = WaitFor([&] { return HasEventIn(m_out, "size:", mark); }, std::chrono::seconds(5));
      }
    } else {
      ASSERT_EQ(RunTool({"xdotool", "windowsize", std::to_string(m_win), "100", "80"}, ToolEnv()),
                0);
    }
    // It stops at its minimum, and the kit has the size the screen shows.
    EXPECT_TRUE(WaitFor([&] { return SizedAs("restored", kMinW, kMinH); }))
        << Geo().w << "x" << Geo().h << "\n"
        << ReadAll(m_out);
    const WinGeometry now = Geo();
    EXPECT_GE(now.w, kMinW);
    EXPECT_GE(now.h, kMinH);
    // Back to its size for the next case.
    ASSERT_EQ(RunTool({"xdotool", "windowsize", std::to_string(m_win), std::to_string(kW),
                       std::to_string(kH)},
                      ToolEnv()),
              0);
    ASSERT_TRUE(WaitFor([&] { return SizedAs("restored", kW, kH); })) << ReadAll(m_out);
  }
}

TEST_F(WmDisplayTest, MaximiseIsTheSameForTheWindowManagerAndTheCaptionButton) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(false));
  ASSERT_TRUE(WaitFor([&] { return SizedAs("restored", kW, kH); })) << ReadAll(m_out);
  const WinGeometry before = Geo();
  const std::string& d = m_x.Display();
  auto maximisedForWm = [&] {
    return HasWmState(d, m_win, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           HasWmState(d, m_win, "_NET_WM_STATE_MAXIMIZED_HORZ");
  };
  auto restoredForWm = [&] {
    return !HasWmState(d, m_win, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           !HasWmState(d, m_win, "_NET_WM_STATE_MAXIMIZED_HORZ");
  };
  // The screen has no panel: maximised is the whole screen.
  struct Step {
    const char* what;
    bool byWm;  // else the caption button
    bool maximise;
  };
  for (const Step& s : {Step{"the window manager maximises", true, true},
                        Step{"the window manager restores", true, false},
                        Step{"□ maximises", false, true}, Step{"restore restores", false, false}}) {
    SCOPED_TRACE(s.what);
    const size_t mark = Mark();
    if (s.byWm) {
      ASSERT_TRUE(AskWmState(d, m_win, s.maximise, "_NET_WM_STATE_MAXIMIZED_VERT",
                             "_NET_WM_STATE_MAXIMIZED_HORZ"));
    } else {
      ASSERT_TRUE(ClickCaption(45));
    }
    // The window manager sizes the window and moves its frame in requests
    // of their own: the place is waited for too, or the next step's click,
    // aimed at the caption where the window is now, meets the desktop when
    // the move lands after it.
    WinGeometry g;
    EXPECT_TRUE(WaitFor([&] {
      const bool sized =
          s.maximise ? SizedAs("max", 800, 600, mark) : SizedAs("restored", kW, kH, mark);
      g = Geo();
      // Restored, it is where it was.
      const bool placed = s.maximise ? g.x == 0 && g.y == 0 : g.x == before.x && g.y == before.y;
      return sized && placed && (s.maximise ? maximisedForWm() : restoredForWm()) &&
             LastEventAfter("button:", mark) == (s.maximise ? "button:restore" : "button:max");
    })) << "on the screen "
        << g.w << "x" << g.h << " at " << g.x << "," << g.y << ", was at " << before.x << ","
        << before.y << "\n"
        << ReadAll(m_out).substr(mark);
  }
}

// Maximised and restored by the window manager while another thread keeps
// the window busy with posted work, as a chat flood does: the kit's layout
// has the window's new size as the window hears of it (not at a paint that
// waits behind the work), the caption button follows, and the screen shows
// the new state's caption buttons at the window's new right edge.
TEST_F(WmDisplayTest, TheLayoutFollowsTheWindowManagersSizeWhileTheWindowIsBusy) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(false, false, true));
  ASSERT_TRUE(WaitFor([&] { return SizedAs("restored", kW, kH) && Flood() >= 400; }))
      << ReadAll(m_out);
  const std::string& d = m_x.Display();
  const uint32_t kMaxColour = 0x20A040, kRestoreColour = 0xE04020, kCloseColour = 0xC02020;
  for (const bool maximise : {true, false, true, false}) {
    SCOPED_TRACE(maximise ? "maximised" : "restored");
    const size_t mark = Mark();
    const long flood = Flood();
    ASSERT_TRUE(AskWmState(d, m_win, maximise, "_NET_WM_STATE_MAXIMIZED_VERT",
                           "_NET_WM_STATE_MAXIMIZED_HORZ"));
    const int w = maximise ? 800 : kW, h = maximise ? 600 : kH;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    EXPECT_TRUE(WaitFor([&] {
      return SizedAs(maximise ? "max" : "restored", w, h, mark) &&
             LastEventAfter("button:", mark) == (maximise ? "button:restore" : "button:max");
    })) << "on the screen "
        << Geo().w << "x" << Geo().h << "\n"
        << ReadAll(m_out).substr(mark);
    // Each size the window heard of was laid out as it heard of it.
    EXPECT_EQ(LastEventAfter("layout:", mark), "layout:" + size) << ReadAll(m_out).substr(mark);
    // The screen: the caption's □ or restore and × at the window's right
    // edge (their top left corners, clear of their letters).
    const WinGeometry g = Geo();
    uint32_t middle = 0, close = 0;
    const bool shown = WaitFor([&] {
      cairo_surface_t* s = Screenshot("busy");
      if (!s) return false;
      middle = Pixel(s, g.x + g.w - 57, g.y + 4);
      close = Pixel(s, g.x + g.w - 27, g.y + 4);
      cairo_surface_destroy(s);
      return ChannelDistance(middle, maximise ? kRestoreColour : kMaxColour) <= 24 &&
             ChannelDistance(close, kCloseColour) <= 24;
    });
    EXPECT_TRUE(shown) << std::hex << "the caption shows " << middle << " and " << close;
    // The window was busy throughout.
    EXPECT_TRUE(WaitFor([&] { return Flood() > flood; })) << "the flood stopped";
  }
}

// Minimised by its own – button, the window stays minimised while its
// pop-ups and effects keep coming, and the window manager brings it back.
TEST_F(WmDisplayTest, AMinimisedWindowStaysMinimisedWhileEffectsCome) {
  // With an owned window that stays, as the room's sign-in calendar does:
  // effects shown for 150 ms may come and go before a busy window manager
  // maps them, the owned window is there to be seen.
  ASSERT_NO_FATAL_FAILURE(StartProbe(true, true));
  const std::string& d = m_x.Display();
  {
    ASSERT_TRUE(WaitFor([&] { return VisibleWindowNamed(d, "ProbeOwned") != 0; }))
        << "no owned window shows";
    const size_t mark = Mark();
    ASSERT_TRUE(ClickCaption(75));
    ASSERT_TRUE(WaitFor([&] {
      return Iconic(d, m_win) && LastEventAfter("size:", mark) == "size:min 0x0";
    })) << ReadAll(m_out).substr(mark);
    // Its pop-ups go with it.
    auto popupShown = [&]() -> std::string {
      for (const char* popup : {"ProbeOwned", "ProbeEffect", "ProbeNotice", "ProbeTip"})
        if (VisibleWindowNamed(d, popup)) return popup;
      return "";
    };
    ASSERT_TRUE(WaitFor([&] { return popupShown().empty(); })) << popupShown() << " stays";
    // Ten rounds of pop-ups and effects: the window stays minimised and
    // none of them shows meanwhile.
    const int from = Effects();
    std::string broke;
    WaitFor(
        [&] {
          if (!Iconic(d, m_win)) broke = "the window came back";
          const std::string popup = popupShown();
          if (!popup.empty()) broke = popup + " shows";
          return !broke.empty() || Effects() >= from + 10;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(broke, "");
    EXPECT_GE(Effects(), from + 10) << "the effects stopped";
    EXPECT_EQ(LastEventAfter("size:", mark), "size:min 0x0") << ReadAll(m_out).substr(mark);
    // Brought back by the window manager: shown, at its size, with its pop-ups.
    const size_t back = Mark();
    ASSERT_EQ(RunTool({"xdotool", "windowactivate", std::to_string(m_win)}, ToolEnv()), 0);
    EXPECT_TRUE(WaitFor([&] { return !Iconic(d, m_win) && SizedAs("restored", kW, kH, back); }))
        << ReadAll(m_out).substr(back);
    EXPECT_TRUE(WaitFor([&] { return VisibleWindowNamed(d, "ProbeOwned") != 0; }))
        << "the owned window stays away";
  }
}

// Minimised by the window manager (its keys, a taskbar) and activated again
// as a taskbar click does: the window comes back with the window it owns and
// stays back, with and without effects coming and going meanwhile; while it
// is minimised none of its windows shows.
TEST_F(WmDisplayTest, AWindowTheWindowManagerMinimisedComesBackWhenActivatedAndStays) {
  struct Case {
    const char* what;
    bool effects;
  };
  for (const Case& c :
       {Case{"an owned window shown", false}, Case{"an owned window and effects", true}}) {
    SCOPED_TRACE(c.what);
    // A probe of its own for each case, its events from nothing.
    Stop(m_probe);
    m_probe = -1;
    std::remove(m_out.c_str());
    ASSERT_NO_FATAL_FAILURE(StartProbe(c.effects, true));
    const std::string& d = m_x.Display();
    ASSERT_TRUE(WaitFor([&] {
      return VisibleWindowNamed(d, "ProbeOwned") != 0 && SizedAs("restored", kW, kH);
    })) << ReadAll(m_out);
    if (c.effects) {
      ASSERT_TRUE(WaitFor([&] { return Effects() >= 2; })) << ReadAll(m_out);
    }
    auto ownedShown = [&]() -> std::string {
      for (const char* w : {"ProbeOwned", "ProbeEffect", "ProbeNotice", "ProbeTip"})
        if (VisibleWindowNamed(d, w)) return w;
      return "";
    };

    const size_t mark = Mark();
    ASSERT_EQ(RunTool({"xdotool", "windowminimize", std::to_string(m_win)}, ToolEnv()), 0);
    ASSERT_TRUE(WaitFor([&] {
      return Iconic(d, m_win) && LastEventAfter("size:", mark) == "size:min 0x0";
    })) << ReadAll(m_out).substr(mark);
    ASSERT_TRUE(WaitFor([&] { return ownedShown().empty(); })) << ownedShown() << " stays";
    // A second of the probe's time (and several rounds of effects): it stays
    // minimised, and nothing of it shows.
    std::string broke;
    const int from = Ticks();
    WaitFor(
        [&] {
          if (!Iconic(d, m_win)) broke = "the window came back";
          const std::string shown = ownedShown();
          if (!shown.empty()) broke = shown + " shows";
          return !broke.empty() || Ticks() >= from + 10;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(broke, "");
    EXPECT_GE(Ticks(), from + 10) << "the probe's timer stopped";

    const size_t back = Mark();
    ASSERT_EQ(RunTool({"xdotool", "windowactivate", std::to_string(m_win)}, ToolEnv()), 0);
    EXPECT_TRUE(WaitFor([&] {
      return !Iconic(d, m_win) && SizedAs("restored", kW, kH, back) &&
             VisibleWindowNamed(d, "ProbeOwned") != 0;
    })) << "iconic "
        << Iconic(d, m_win) << "\n"
        << ReadAll(m_out).substr(back);
    // Back for good: a second of the probe's time later it is still shown,
    // with its owned window, and the window was never told it was minimised.
    const int shownAt = Ticks();
    broke.clear();
    WaitFor(
        [&] {
          if (Iconic(d, m_win))
            broke = "minimised again";
          else if (!VisibleWindowNamed(d, "ProbeOwned"))
            broke = "the owned window went";
          return !broke.empty() || Ticks() >= shownAt + 10;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(broke, "") << ReadAll(m_out).substr(back);
    EXPECT_GE(Ticks(), shownAt + 10) << "the probe's timer stopped";
    EXPECT_FALSE(HasEventIn(m_out, "size:min 0x0", back)) << ReadAll(m_out).substr(back);
    EXPECT_EQ(LastEventAfter("size:", back),
              "size:restored " + std::to_string(kW) + "x" + std::to_string(kH))
        << ReadAll(m_out).substr(back);
  }
}

// A person types lines into the window while pop-ups, effects and tips come
// and go over it: every line arrives whole, the window keeps the keyboard,
// and only the window itself is on the taskbar.
TEST_F(WmDisplayTest, TypedLinesArriveWholeWhilePopupsCome) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(true));
  const std::string& d = m_x.Display();
  ASSERT_TRUE(WaitFor([&] { return Effects() >= 2; })) << ReadAll(m_out);
  ASSERT_TRUE(FocusInput()) << ReadAll(m_out);
  const size_t mark = Mark();
  const std::vector<std::string> lines{"the first line", "another one here", "and a third", "four",
                                       "last of five"};
  // Two pop-ups at least come with each line, however fast it is typed.
  for (const std::string& line : lines) {
    const int before = Effects();
    ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "70", line}, ToolEnv()), 0);
    ASSERT_EQ(RunTool({"xdotool", "key", "Return"}, ToolEnv()), 0);
    ASSERT_TRUE(WaitFor([&] { return Effects() >= before + 2; }))
        << "the pop-ups did not come meanwhile\n"
        << ReadAll(m_out).substr(mark);
  }
  for (const std::string& line : lines)
    EXPECT_TRUE(
        WaitFor([&] { return HasEventIn(m_out, "line:" + line, mark); }, std::chrono::seconds(10)))
        << line << "\n"
        << ReadAll(m_out).substr(mark);
  EXPECT_GE(Effects(), 10) << "the pop-ups did not come meanwhile";
  const std::string after = ReadAll(m_out).substr(mark);
  EXPECT_EQ(after.find("activate:0"), std::string::npos) << after;
  EXPECT_EQ(after.find("killfocus"), std::string::npos) << after;
  EXPECT_EQ(after.find("edit:blur"), std::string::npos) << after;

  std::vector<std::string> listed;
  for (unsigned long w : TaskbarWindows(d)) listed.push_back(WindowName(d, w));
  EXPECT_EQ(listed, std::vector<std::string>{"WmProbe"});
}

// Pop-ups shown and hidden in turn under a window manager, each placed
// again while hidden as the card is at the row under the pointer: the window
// table holds each where the program put it (what hit tests and "is the
// pointer over the card" read), whatever the desktop tells of it meanwhile.
TEST_F(WmDisplayTest, PopUpsShownAndHiddenStayWhereTheProgramPutThem) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(true));
  const int from = Effects();
  auto misplaced = [&] { return ReadAll(m_out).find("misplaced:") != std::string::npos; };
  WaitFor([&] { return misplaced() || Effects() >= from + 40; }, std::chrono::seconds(60));
  ASSERT_FALSE(misplaced()) << ReadAll(m_out);
  EXPECT_GE(Effects(), from + 40) << "the pop-ups stopped";
}

// A window manager may take a new window into its frame at the frame's first
// place and only then move the frame, telling the window nothing (on a busy
// machine the window reads its place before the move). The window's first
// press shows where it is: the press reaches what lies under it, and the
// window's own idea of its place follows.
class SilentFrameDisplayTest : public WmDisplayTest {
 protected:
  bool WithWindowManager() const override { return false; }
};

TEST_F(SilentFrameDisplayTest, APressReachesTheInputOfAWindowMovedWithoutItsKnowing) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(false));
  const size_t taken = Mark();
  SilentFrame frame(m_x.Display(), m_win);
  ASSERT_TRUE(frame.Made());
  ASSERT_TRUE(WaitFor([&] { return HasEventIn(m_out, "move:0,0", taken); }))
      << ReadAll(m_out).substr(taken);
  // 32 pixels down: where the window thinks it is, a press on the input
  // lands on its bottom edge, where a press starts sizing the window.
  frame.Move(0, 32);
  ASSERT_TRUE(WaitFor([&] {
    const WinGeometry g = Geo();
    return g.viewable && g.x == 0 && g.y == 32;
  })) << "at "
      << Geo().x << "," << Geo().y;
  ASSERT_TRUE(FocusInput()) << ReadAll(m_out).substr(taken);
  EXPECT_EQ(LastEventAfter("move:", taken), "move:0,32") << ReadAll(m_out).substr(taken);
  const size_t mark = Mark();
  ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "70", "framed"}, ToolEnv()), 0);
  ASSERT_EQ(RunTool({"xdotool", "key", "Return"}, ToolEnv()), 0);
  EXPECT_TRUE(WaitFor([&] { return HasEventIn(m_out, "line:framed", mark); }))
      << ReadAll(m_out).substr(mark);
}

// A window that has the keyboard hears no focus when its frame is moved,
// and nothing else tells it: its next press alone shows where it is, also
// when only one of x and y changed. The window's own idea of its place
// follows that press, and a click on its button is the button's click: the
// release goes to the window that took the mouse at the press, placed by
// the window's place on the screen, which must be the real one.
TEST_F(SilentFrameDisplayTest, AClickReachesTheButtonOfAFocusedWindowMovedAlongOneAxis) {
  ASSERT_NO_FATAL_FAILURE(StartProbe(false));
  const size_t taken = Mark();
  SilentFrame frame(m_x.Display(), m_win);
  ASSERT_TRUE(frame.Made());
  ASSERT_TRUE(WaitFor([&] { return HasEventIn(m_out, "move:0,0", taken); }))
      << ReadAll(m_out).substr(taken);
  ASSERT_TRUE(FocusInput()) << ReadAll(m_out).substr(taken);
  const size_t focused = Mark();
  // With no window manager the keyboard follows the pointer (X's
  // PointerRoot): the window keeps it while the pointer stays over it.
  constexpr unsigned long kPointerRoot = 1;
  auto hasKeyboard = [&](const WinGeometry& g) {
    const unsigned long focus = FocusedWindow(m_x.Display());
    int px = -1, py = -1;
    return focus == m_win || (focus == kPointerRoot && PointerPlace(m_x.Display(), &px, &py) &&
                              px >= g.x && px < g.x + g.w && py >= g.y && py < g.y + g.h);
  };
  // Each step moves the frame along one axis only, farther than half the
  // button, so that a release placed by the old place misses it, and keeps
  // the pointer over the window, which would hear of the keyboard again
  // were it to leave and come back.
  struct Step {
    const char* what;
    int x, y;
  };
  for (const Step& s :
       {Step{"right", 100, 0}, Step{"down", 100, 80}, Step{"left", 20, 80}, Step{"up", 20, 0}}) {
    SCOPED_TRACE(s.what);
    frame.Move(s.x, s.y);
    WinGeometry g;
    ASSERT_TRUE(WaitFor([&] {
      g = Geo();
      return g.viewable && g.x == s.x && g.y == s.y;
    })) << "at "
        << g.x << "," << g.y;
    ASSERT_TRUE(hasKeyboard(g)) << "the window lost the keyboard";
    const size_t mark = Mark();
    // The button's middle: half way across, half way between the caption
    // (30 high) and the input with the space below it (50).
    const int bx = g.x + g.w / 2, by = g.y + 30 + (g.h - 80) / 2;
    ASSERT_EQ(
        RunTool({"xdotool", "mousemove", std::to_string(bx), std::to_string(by), "mousedown", "1"},
                ToolEnv()),
        0);
    // The button is released only once the kit took the press: the release
    // then always goes to the window that holds the mouse.
    const bool down = WaitFor([&] { return HasEventIn(m_out, "down", mark); });
    ASSERT_EQ(RunTool({"xdotool", "mouseup", "1"}, ToolEnv()), 0);
    ASSERT_TRUE(down) << ReadAll(m_out).substr(mark);
    ASSERT_TRUE(WaitFor([&] {
      return LastEventAfter("move:", mark) ==
             "move:" + std::to_string(s.x) + "," + std::to_string(s.y);
    })) << ReadAll(m_out).substr(mark);
    EXPECT_TRUE(WaitFor([&] { return HasEventIn(m_out, "click:pressbtn", mark); }))
        << ReadAll(m_out).substr(mark);
  }
  const std::string after = ReadAll(m_out).substr(focused);
  EXPECT_EQ(after.find("activate:"), std::string::npos) << after;
  EXPECT_EQ(after.find("killfocus"), std::string::npos) << after;
}

}  // namespace
