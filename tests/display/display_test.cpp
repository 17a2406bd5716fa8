// The display under a real X server (Xvfb started here on a free display):
// a kit window shown as a real window, its screen picture matching the
// kit's own, clicks and typing from xdotool reaching it, the loss of the X
// server ending the program as a quit, and headless runs loading no
// display library.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TempFiles.h"
#include "XTest.h"

namespace {

using namespace zavo_xtest;

TEST_F(DisplayTest, WindowShowsTheKitPictureAndTakesMouseAndKeys) {
  m_probe = Spawn({kProbe}, ProbeEnv());
  const std::string kitPng = m_dump + "/ZavoDisplayProbe.png";
  ASSERT_TRUE(WaitFor([&] { return HasEvent("shown") && Exists(kitPng); })) << ReadAll(m_out);
  ASSERT_EQ(
      RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Probe$"}, ToolEnv()), 0);

  // The screen shows what the kit drew, where the window says it is.
  cairo_surface_t* screen = nullptr;
  cairo_surface_t* kit = nullptr;
  double mismatch = 1;
  ASSERT_TRUE(WaitFor([&] {
    if (screen) cairo_surface_destroy(screen);
    if (kit) cairo_surface_destroy(kit);
    screen = Screenshot("screen");
    kit = cairo_image_surface_create_from_png(kitPng.c_str());
    if (!screen || cairo_surface_status(kit) != CAIRO_STATUS_SUCCESS) return false;
    if (cairo_image_surface_get_width(kit) != kWinW || cairo_image_surface_get_height(kit) != kWinH)
      return false;
    mismatch = Mismatch(screen, kit, kWinX, kWinY);
    return mismatch < 0.01;
  })) << "share of differing pixels: "
      << mismatch;
  const uint32_t before = Pixel(screen, kWinX + 160, kWinY + 60);
  cairo_surface_destroy(screen);
  cairo_surface_destroy(kit);

  // A click on the button changes what the window shows.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160),
                     std::to_string(kWinY + 60), "click", "1"},
                    ToolEnv()),
            0);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("click"); })) << ReadAll(m_out);
  uint32_t after = before;
  EXPECT_TRUE(WaitForPixel("clicked", kWinX + 160, kWinY + 60, 0xE04020, 24, &after))
      << std::hex << before << " -> " << after;

  // Typing into the edit goes through the input method as characters.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160),
                     std::to_string(kWinY + 105), "click", "1"},
                    ToolEnv()),
            0);
  ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "30", "ab"}, ToolEnv()), 0);
  EXPECT_TRUE(WaitFor([&] { return HasEvent("text:ab"); })) << ReadAll(m_out);

  // Alt+F4 closes it like any window; the program then ends on its own.
  ASSERT_EQ(RunTool({"xdotool", "key", "alt+F4"}, ToolEnv()), 0);
  EXPECT_EQ(WaitExit(m_probe, std::chrono::seconds(15)), 0) << ReadAll(m_out);
  m_probe = -1;
  EXPECT_TRUE(HasEvent("closed"));
}

// A pop-up menu closes on Escape although the desktop's keyboard stayed on
// its owner (no window manager here moves it to the menu as it maps), and
// when a click lands elsewhere in its owner.
TEST_F(DisplayTest, APopupMenuClosesOnEscapeAndOnAClickElsewhere) {
  auto env = ProbeEnv();
  env["ZAVO_PROBE_MENU"] = "1";
  m_probe = Spawn({kProbe}, env);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("shown"); })) << ReadAll(m_out);
  ASSERT_EQ(RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Probe$",
                     "windowfocus", "--sync"},
                    ToolEnv()),
            0);
  const std::string button[] = {std::to_string(kWinX + 160), std::to_string(kWinY + 60)};
  struct Case {
    const char* how;
    std::vector<std::string> command;
  } cases[] = {
      {"Escape", {"xdotool", "key", "Escape"}},
      {"a click elsewhere",
       {"xdotool", "mousemove", std::to_string(kWinX + 20), std::to_string(kWinY + 180), "click",
        "1"}},
  };
  for (const Case& c : cases) {
    const size_t mark = ReadAll(m_out).size();
    ASSERT_EQ(RunTool({"xdotool", "mousemove", button[0], button[1], "click", "1"}, ToolEnv()), 0);
    ASSERT_TRUE(WaitFor([&] { return HasEventIn(m_out, "menu-shown", mark); }))
        << c.how << ReadAll(m_out);
    ASSERT_EQ(RunTool(c.command, ToolEnv()), 0);
    EXPECT_TRUE(WaitFor([&] { return HasEventIn(m_out, "menu-closed", mark); }))
        << c.how << ReadAll(m_out);
  }
}

// A person's click reaches a child window although a hidden, disabled
// window lies over it (as a finished effect's host lies over the room's
// store and chat input), and the child hears that the pointer left it.
TEST_F(DisplayTest, ClicksReachAChildWindowUnderAHiddenOne) {
  ASSERT_NO_FATAL_FAILURE(StartProbeShown(kProbe, {{"ZAVO_PROBE_CHILDREN", "1"}}, "^Probe$"));
  // The child's button fills its upper half (x 80..240, y 130..160).
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160),
                     std::to_string(kWinY + 145), "click", "1"},
                    ToolEnv()),
            0);
  EXPECT_TRUE(WaitFor([&] { return HasEvent("inner-click"); })) << ReadAll(m_out);
  if (cairo_surface_t* s = Screenshot("child-clicked")) cairo_surface_destroy(s);
  // On to the probe's own button: the child is left.
  ASSERT_EQ(
      RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160), std::to_string(kWinY + 60)},
              ToolEnv()),
      0);
  EXPECT_TRUE(WaitFor([&] { return HasEvent("inner-leave"); })) << ReadAll(m_out);
  ASSERT_EQ(RunTool({"xdotool", "click", "1"}, ToolEnv()), 0);
  EXPECT_TRUE(WaitFor([&] { return HasEvent("click"); })) << ReadAll(m_out);
}

// The desktop draws only what changed in a window: after rounds of changes
// to its controls, its child window moved, sized, shown and hidden, and
// pop-up children made and destroyed, the screen shows what a whole
// composition of the window shows.
TEST_F(DisplayTest, TheScreenDrawnWhereItChangedIsTheWholeWindowsPicture) {
  const int rounds = 4;
  ASSERT_NO_FATAL_FAILURE(StartProbeShown(
      kProbe, {{"ZAVO_PROBE_CHILDREN", "1"}, {"ZAVO_PROBE_DAMAGE", std::to_string(rounds)}},
      "^Probe$"));
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string whole = m_dump + "/whole-" + std::to_string(round) + ".png";
    ASSERT_TRUE(WaitFor([&] { return HasEvent("round:" + std::to_string(round)); }))
        << ReadAll(m_out);
    cairo_surface_t* kit = cairo_image_surface_create_from_png(whole.c_str());
    ASSERT_EQ(cairo_surface_status(kit), CAIRO_STATUS_SUCCESS);
    double mismatch = 1;
    EXPECT_TRUE(WaitFor([&] {
      cairo_surface_t* screen = Screenshot("damage-" + std::to_string(round));
      if (!screen) return false;
      mismatch = Mismatch(screen, kit, kWinX, kWinY);
      cairo_surface_destroy(screen);
      return mismatch == 0;
    })) << "share of differing pixels: "
        << mismatch;
    cairo_surface_destroy(kit);
    std::ofstream(m_dump + "/go-" + std::to_string(round)).put('\n');
  }
  EXPECT_TRUE(WaitFor([&] { return HasEvent("rounds-done"); })) << ReadAll(m_out);
}

// The probe's rounds of ZAVO_PROBE_MANY (see probe_main.cpp).
class DisplayRoundsTest : public DisplayTest {
 protected:
  // Starts the probe with those kinds of rounds; after each round the whole
  // composition the probe wrote must show what the round drew (`shows`
  // looks) and the screen must come to show exactly that composition.
  void RunRounds(const std::vector<std::string>& kinds,
                 const std::function<void(int, const std::string&, cairo_surface_t*)>& shows) {
    std::string list;
    for (const std::string& k : kinds) list += (list.empty() ? "" : ",") + k;
    ASSERT_NO_FATAL_FAILURE(StartProbeShown(kProbe, {{"ZAVO_PROBE_MANY", list}}, "^Probe$"));
    for (size_t round = 0; round < kinds.size(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round) + ": " + kinds[round]);
      const std::string n = std::to_string(round);
      ASSERT_TRUE(WaitFor([&] { return HasEvent("round:" + n); })) << ReadAll(m_out);
      cairo_surface_t* kit =
          cairo_image_surface_create_from_png((m_dump + "/whole-" + n + ".png").c_str());
      ASSERT_EQ(cairo_surface_status(kit), CAIRO_STATUS_SUCCESS);
      shows(static_cast<int>(round), kinds[round], kit);
      double mismatch = 1;
      EXPECT_TRUE(WaitFor([&] {
        cairo_surface_t* screen = Screenshot("round-" + n);
        if (!screen) return false;
        mismatch = Mismatch(screen, kit, kWinX, kWinY);
        cairo_surface_destroy(screen);
        return mismatch == 0;
      })) << "share of pixels the screen shows otherwise: "
          << mismatch;
      cairo_surface_destroy(kit);
      std::ofstream(m_dump + "/go-" + n).put('\n');
    }
    EXPECT_TRUE(WaitFor([&] { return HasEvent("rounds-done"); })) << ReadAll(m_out);
  }
};

// Forty small changes in one frame, more than the window table records one
// by one, each its own invalidation, row after row: every one reaches the
// screen, which shows what a whole composition of the window shows.
TEST_F(DisplayRoundsTest, ManySmallChangesInOneFrameAllReachTheScreen) {
  static const uint32_t kColours[] = {0xE04020, 0x20A040, 0x2040E0, 0xF0F020, 0x101010};
  RunRounds({"cells", "cells", "cells"}, [](int round, const std::string&, cairo_surface_t* kit) {
    for (int i = 0; i < 40; ++i) {
      const int x = (i % 8) * 40 + 20, y = 30 + (i / 8) * 32 + 16;
      EXPECT_EQ(kColours[(i + round) % 5], Pixel(kit, x, y)) << "cell " << i;
    }
  });
}

// What GDI draws into a window through its window DC outside any paint
// (a block copied with BitBlt, as the camera preview draws; a line of
// TextOut) reaches the screen, with no invalidation of the window.
TEST_F(DisplayRoundsTest, WhatGdiDrawsThroughAWindowDCReachesTheScreen) {
  RunRounds({"blit", "text", "blit", "text"},
            [](int n, const std::string& kind, cairo_surface_t* kit) {
              if (kind == "blit") {
                const int x = 40 + 60 * (n % 4), y = 70 + 30 * (n % 3);
                EXPECT_EQ(0xFF00FFu, Pixel(kit, x + 12, y + 8)) << "the block copied";
              } else {
                const int x = 20 + 50 * (n % 4), y = 100 + 30 * (n % 3);
                EXPECT_EQ(0xFFFF00u, Pixel(kit, x + 1, y + 1)) << "the line's background";
              }
            });
}

// The desktop's loop counts over an animation of the probe (see
// ZAVO_PROBE_ANIMATE in probe_main.cpp).
struct TLoopCounts {
  uint64_t frames = 0, waits = 0, syncs = 0, wakes = 0, compositions = 0, ms = 0, quietRounds = 0;
};
class DisplayLoopTest : public DisplayTest {
 protected:
  void Animate(int frames, int spacingMs, TLoopCounts* out) {
    Count({"ZAVO_PROBE_ANIMATE", std::to_string(frames) + ":" + std::to_string(spacingMs)}, frames,
          out);
  }
  void Count(const std::pair<std::string, std::string>& mode, int frames, TLoopCounts* out) {
    ASSERT_NO_FATAL_FAILURE(StartProbeShown(kProbe, {mode}, "^Probe$"));
    std::string line;
    ASSERT_TRUE(WaitFor([&] {
      std::istringstream out(ReadAll(m_out));
      for (std::string l; std::getline(out, l);)
        if (l.rfind("loop ", 0) == 0) line = l;
      return !line.empty();
    })) << ReadAll(m_out);
    std::istringstream in(line.substr(5));
    ASSERT_TRUE(in >> out->frames >> out->waits >> out->syncs >> out->wakes >> out->compositions >>
                out->ms >> out->quietRounds)
        << line;
    ASSERT_EQ(out->frames, static_cast<uint64_t>(frames)) << line;
    m_line = line;
  }
  std::string m_line;
};

// An animated picture's frames (its timer set anew at each, a part of the
// window changed) wake the desktop's loop for nothing else: the thread's own
// timers and invalidations ask for no wake, and a wait looks at the window
// table once, not again as it ends, so a frame costs a few looks, not one
// per wake of the loop twice over.
TEST_F(DisplayLoopTest, AnAnimatedPictureWakesTheLoopOnlyForItsFrames) {
  const int frames = 40;
  TLoopCounts c;
  ASSERT_NO_FATAL_FAILURE(Animate(frames, 50, &c));
  EXPECT_EQ(c.wakes, 0u) << m_line;
  EXPECT_GE(c.compositions, static_cast<uint64_t>(frames / 2)) << m_line;
  EXPECT_LE(c.syncs, c.waits + 4u * frames / 10) << m_line;
  EXPECT_LE(c.syncs, 3u * frames) << m_line;
}

// The desktop's own events after a frame (its draw, the draw's completion)
// give the program nothing to do: the wait takes them and goes on until
// the next frame's timer, and a look at the window table finds it as the
// last look left it and does not follow it again. A frame of an animated
// picture costs one wait and one look at the table, however often the
// desktop woke the loop meanwhile.
TEST_F(DisplayLoopTest, AFrameCostsOneWaitAndOneLookAtTheWindowTable) {
  const int frames = 40;
  TLoopCounts c;
  ASSERT_NO_FATAL_FAILURE(Animate(frames, 50, &c));
  // The desktop's events were taken without ending the wait. (The number
  // of waits says it only on a quiet machine: there 52 for 40 frames, 86
  // with every event ending one; on a busy one a timer's wait ends a moment
  // before the queue's clock says it is due, and waits again: 89.)
  EXPECT_GT(c.quietRounds, 0u) << m_line;
  EXPECT_GE(c.syncs, static_cast<uint64_t>(frames / 2)) << m_line;
  EXPECT_LE(c.syncs, 2u * frames) << m_line;
}

// Messages another thread posts wake the loop, but what they change is no
// window's: the waits they end look at the window table only when its
// summary changed, not once a message.
TEST_F(DisplayLoopTest, MessagesThatChangeNoWindowCostNoLookAtTheWindowTable) {
  const int posts = 100;
  TLoopCounts c;
  ASSERT_NO_FATAL_FAILURE(Count({"ZAVO_PROBE_POSTS", std::to_string(posts + 1)}, posts, &c));
  EXPECT_GE(c.wakes, 1u) << m_line;
  EXPECT_LE(c.syncs, 2 + c.ms / 200) << m_line;
}

// A window changed at every turn of its loop is composed at most 30 times
// a second of the time its changes took, however often it changes. (Over a
// second and more: where a composition costs long, on a busy machine, the
// window waits twice that cost between two, and 60 changes in 656 ms saw
// none.)
TEST_F(DisplayLoopTest, AWindowChangingAllTheTimeIsComposedAtMostThirtyTimesASecond) {
  const int frames = 120;
  TLoopCounts c;
  ASSERT_NO_FATAL_FAILURE(Animate(frames, 10, &c));
  EXPECT_LE(c.compositions, 2 + c.ms / 33) << m_line;
  EXPECT_GE(c.compositions, 1u) << m_line;
}

// Keys typed at once after a click on another window's edit reach that
// edit however late the program gets to the click: stopped while a person
// clicks and types, it finds the click and the keys waiting together, as
// a busy machine leaves them.
TEST_F(DisplayTest, KeysTypedRightAfterAClickReachTheClickedWindow) {
  ASSERT_NO_FATAL_FAILURE(StartProbeShown(kProbe, {{"ZAVO_PROBE_CHILDREN", "1"}}, "^Probe$"));
  // The probe's own edit has the keyboard first.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160),
                     std::to_string(kWinY + 105), "click", "1"},
                    ToolEnv()),
            0);
  ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "30", "ab"}, ToolEnv()), 0);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("text:ab"); })) << ReadAll(m_out);

  // The child's edit (x 80..240, y 160..190), clicked and typed into while
  // the program is stopped; it goes on before anything is checked.
  ASSERT_EQ(kill(m_probe, SIGSTOP), 0);
  const int clicked = RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160),
                               std::to_string(kWinY + 175), "click", "1"},
                              ToolEnv());
  const int typed = RunTool({"xdotool", "type", "--delay", "30", "cd"}, ToolEnv());
  ASSERT_EQ(kill(m_probe, SIGCONT), 0);
  ASSERT_EQ(clicked, 0);
  ASSERT_EQ(typed, 0);
  EXPECT_TRUE(WaitFor([&] { return HasEvent("inner-text:cd"); })) << ReadAll(m_out);
  EXPECT_FALSE(HasEvent("text:abc"))
      << "keys went to the edit that had the keyboard before the click:\n"
      << ReadAll(m_out);
}

// The wheel scrolls what is under the pointer, as on a person's desktop:
// over a child window that has not been clicked, while the probe's own edit
// has the keyboard, the child gets it; over the probe, the probe.
TEST_F(DisplayTest, TheWheelGoesToTheWindowUnderThePointerNotToTheFocus) {
  ASSERT_NO_FATAL_FAILURE(StartProbeShown(kProbe, {{"ZAVO_PROBE_CHILDREN", "1"}}, "^Probe$"));
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160),
                     std::to_string(kWinY + 105), "click", "1"},
                    ToolEnv()),
            0);
  ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "30", "ab"}, ToolEnv()), 0);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("text:ab"); })) << ReadAll(m_out);
  // Over the child's button (x 80..240, y 130..160), one notch down.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160),
                     std::to_string(kWinY + 145), "click", "5"},
                    ToolEnv()),
            0);
  EXPECT_TRUE(WaitFor([&] { return HasEvent("inner-wheel"); })) << ReadAll(m_out);
  EXPECT_FALSE(HasEvent("wheel")) << "the wheel went to the focused window:\n" << ReadAll(m_out);
  // Over the probe's own button, one notch up.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160),
                     std::to_string(kWinY + 60), "click", "4"},
                    ToolEnv()),
            0);
  EXPECT_TRUE(WaitFor([&] { return HasEvent("wheel"); })) << ReadAll(m_out);
}

// Text copied in one program is pasted in another through the desktop's
// clipboard.
TEST_F(DisplayTest, ClipboardIsTheDesktops) {
  m_probe = Spawn({kProbe}, ProbeEnv());
  auto env = ProbeEnv();
  const std::string otherOut = m_tmp.Path() + "/other-events";
  env["ZAVO_PROBE_OUT"] = otherOut;
  env["ZAVO_PROBE_X"] = "420";
  env["ZAVO_DISPLAY_DUMP_DIR"] = m_tmp.Path();
  pid_t other = Spawn({kProbe}, env);
  ASSERT_TRUE(WaitFor([&] {
    return HasEvent("shown") && ReadAll(otherOut).find("shown") != std::string::npos &&
           Exists(m_dump + "/ZavoDisplayProbe.png") &&
           Exists(m_tmp.Path() + "/ZavoDisplayProbe.png");
  }));
  // Copy in the first window (its copy button is below the edit).
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160),
                     std::to_string(kWinY + 135), "click", "1"},
                    ToolEnv()),
            0);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("copied"); })) << ReadAll(m_out);
  // Paste into the edit of the second.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "580", std::to_string(kWinY + 105), "click", "1"},
                    ToolEnv()),
            0);
  bool pasted = false;
  for (int attempt = 0; attempt < 5 && !pasted; ++attempt) {
    ASSERT_EQ(RunTool({"xdotool", "key", "ctrl+v"}, ToolEnv()), 0);
    pasted = WaitFor([&] { return ReadAll(otherOut).find("text:zavo-clip") != std::string::npos; },
                     std::chrono::seconds(3));
  }
  EXPECT_TRUE(pasted) << ReadAll(otherOut);
  Stop(other);
}

TEST_F(DisplayTest, LosingTheXServerEndsTheProgramAsAQuit) {
  m_probe = Spawn({kProbe}, ProbeEnv());
  ASSERT_TRUE(
      WaitFor([&] { return HasEvent("shown") && Exists(m_dump + "/ZavoDisplayProbe.png"); }));
  m_x.Kill();
  const int rc = WaitExit(m_probe, std::chrono::seconds(15));
  EXPECT_EQ(rc, 0) << ReadAll(m_out);
  if (rc >= 0) m_probe = -1;
  EXPECT_TRUE(HasEvent("quit")) << ReadAll(m_out);
}

// Lost while the window thread waits inside Xlib for an event, which Xlib
// then waits for on the dead connection for ever: the program still ends,
// within its bound after the loss, and says it ended without its clean-up.
TEST_F(DisplayTest, LosingTheXServerWhileWaitingInXlibStillEndsTheProgram) {
  auto env = ProbeEnv();
  env["ZAVO_PROBE_WAIT_IN_XLIB"] = "1";
  m_probe = Spawn({kProbe}, env);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("in-xlib") || HasEvent("no xlib"); }))
      << ReadAll(m_out);
  ASSERT_FALSE(HasEvent("no xlib"));
  m_x.Kill();
  // 20 s of the program's bound, and as long again for a busy machine.
  const int rc = WaitExit(m_probe, std::chrono::seconds(40));
  if (rc >= 0) m_probe = -1;
  EXPECT_EQ(rc, 1) << ReadAll(m_out);
}

// Another program taking the desktop's focus deactivates the client's
// active window as on Windows; focusing it again activates it.
TEST_F(DisplayTest, ActivationFollowsTheDesktopsFocus) {
  auto envA = ProbeEnv();
  envA["ZAVO_PROBE_TITLE"] = "ProbeA";
  auto envB = ProbeEnv();
  const std::string outB = m_tmp.Path() + "/other-events";
  envB["ZAVO_PROBE_OUT"] = outB;
  envB["ZAVO_PROBE_X"] = "420";
  envB["ZAVO_PROBE_TITLE"] = "ProbeB";
  envB["ZAVO_DISPLAY_DUMP_DIR"] = m_tmp.Path();
  m_probe = Spawn({kProbe}, envA);
  pid_t other = Spawn({kProbe}, envB);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("shown") && HasEventIn(outB, "shown"); }));
  auto focus = [&](const std::string& title) {
    return RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$",
                    "windowfocus", "--sync"},
                   ToolEnv());
  };
  ASSERT_EQ(focus("ProbeA"), 0);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("activate:1"); })) << ReadAll(m_out);

  // The desktop's focus may still be on its way to the first window: give
  // it back and away again a few times.
  size_t mark = 0;
  bool deactivated = false;
  for (int attempt = 0; attempt < 4 && !deactivated; ++attempt) {
    if (attempt) {
      ASSERT_EQ(focus("ProbeA"), 0);
    }
    mark = ReadAll(m_out).size();
    ASSERT_EQ(focus("ProbeB"), 0);
    deactivated = WaitFor(
        [&] {
          return HasEventIn(m_out, "activate:0", mark) &&
                 HasEventIn(m_out, "activateapp:0", mark) && HasEventIn(m_out, "killfocus", mark);
        },
        std::chrono::seconds(4));
  }
  EXPECT_TRUE(deactivated) << ReadAll(m_out);

  mark = ReadAll(m_out).size();
  ASSERT_EQ(focus("ProbeA"), 0);
  EXPECT_TRUE(WaitFor([&] {
    return HasEventIn(m_out, "activateapp:1", mark) && HasEventIn(m_out, "activate:1", mark);
  })) << ReadAll(m_out);
  Stop(other);
}

// Headless (ZAVO_HEADLESS, or no display at all) loads no display library
// (Xlib itself comes with Cairo and is no sign),
// even when the module is there beside the program.
TEST_F(DisplayTest, HeadlessRunsLoadNoDisplayLibrary) {
  for (const bool withDisplay : {true, false}) {
    SCOPED_TRACE(withDisplay ? "ZAVO_HEADLESS set" : "no display");
    unlink(m_out.c_str());
    auto env = ProbeEnv();
    if (withDisplay)
      env["ZAVO_HEADLESS"] = "1";
    else
      env["DISPLAY"] = "";
    m_probe = Spawn({kProbe}, env);
    ASSERT_TRUE(WaitFor([&] { return HasEvent("shown"); })) << ReadAll(m_out);
    const std::string maps = ReadAll("/proc/" + std::to_string(m_probe) + "/maps");
    ASSERT_FALSE(maps.empty());
    for (const char* lib : {"zavo_display", "libgtk-3", "libgdk-3", "zavo_webkit", "libwebkit2gtk",
                            "libjavascriptcoregtk"})
      EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
    EXPECT_FALSE(Exists(m_dump + "/ZavoDisplayProbe.png"));
    Stop(m_probe);
    m_probe = -1;
  }
}

// The client itself, started by the run command against the loopback
// platform, on a screen larger than its hall window.
class ClientDisplayTest : public DisplayTest {
 protected:
  const char* Screen() const override { return "1280x1024x24"; }
  void TearDown() override {
    if (m_client > 0) {
      // The client quits on SIGTERM; the run command then stops its peers.
      kill(-m_client, SIGTERM);
      if (WaitExit(m_client, std::chrono::seconds(20)) < 0) {
        kill(-m_client, SIGKILL);
        WaitExit(m_client, std::chrono::seconds(5));
      }
    }
    DisplayTest::TearDown();
  }
  pid_t m_client = -1;
};

TEST_F(ClientDisplayTest, HallWindowIsOnScreenAndItsMaximiseButtonWorks) {
  const std::string bin = ZAVO_BIN_DIR;
  const std::string build = bin.substr(0, bin.rfind('/'));
  m_client = Spawn({ZAVO_SOURCE_DIR "/scripts/run-client", build}, ProbeEnv(), -1, true);
  cairo_surface_t* kit = nullptr;
  RECT4 rc;
  ASSERT_TRUE(
      WaitFor([&] { return ReadDump("MainOrboWindow", &kit, &rc); }, std::chrono::seconds(40)))
      << "no hall window was shown";
  cairo_surface_destroy(kit);
  kit = nullptr;

  // The screen shows the kit's picture of the hall where the window is (a
  // few pixels may differ while the hall redraws itself).
  double mismatch = 1;
  ASSERT_TRUE(WaitFor([&] {
    if (!ReadDump("MainOrboWindow", &kit, &rc)) return false;
    cairo_surface_t* screen = Screenshot("hall");
    const bool fits = screen && rc.l >= 0 && rc.t >= 0 && rc.r <= 1280 && rc.b <= 1024 &&
                      cairo_image_surface_get_width(kit) == rc.r - rc.l;
    // The hall's web pages show in web views over the kit's picture.
    if (fits)
      mismatch = Mismatch(screen, kit, static_cast<int>(rc.l), static_cast<int>(rc.t),
                          ReadViews(m_dump, "MainOrboWindow"));
    if (screen) cairo_surface_destroy(screen);
    cairo_surface_destroy(kit);
    return fits && mismatch < 0.02;
  })) << "share of differing pixels: "
      << mismatch;
  ASSERT_LT(rc.r - rc.l, 1280);

  // The maximise button sits left of the close button at the caption's
  // right end; a click on it fills the screen with the hall.
  const int x = static_cast<int>(rc.r) - 60, y = static_cast<int>(rc.t) + 20;
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                    ToolEnv()),
            0);
  RECT4 after;
  EXPECT_TRUE(WaitFor([&] {
    cairo_surface_t* k = nullptr;
    if (!ReadDump("MainOrboWindow", &k, &after)) return false;
    cairo_surface_destroy(k);
    if (after.r - after.l != 1280) return false;
    cairo_surface_t* screen = Screenshot("maximised");
    if (!screen) return false;
    // Where the root window showed before, the hall shows now.
    const uint32_t corner = Pixel(screen, 1270, 1010);
    cairo_surface_destroy(screen);
    return corner != 0;
  })) << after.l
      << "," << after.t << " " << after.r << "," << after.b;
}

}  // namespace

// The kit's tooltip shows on the desktop once the mouse rests on its
// control (below the pointer, over whatever lies there) and goes when the
// mouse moves to another control.
TEST_F(DisplayTest, ToolTipShowsWhenTheMouseRests) {
  m_probe = Spawn({kProbe}, ProbeEnv());
  ASSERT_TRUE(WaitFor([&] { return HasEvent("shown"); })) << ReadAll(m_out);
  ASSERT_EQ(
      RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Probe$"}, ToolEnv()), 0);
  // The "state" label is one line high, 150 pixels down; the tip's top
  // lies 20 pixels below the pointer, over the window's blue bottom.
  const int px = kWinX + 60, py = kWinY + 160;
  const int sx = px + 3, sy = py + 24;
  // A window is listed as visible once mapped, which on a busy machine can
  // be before its first paint: the reference is the window's own blue.
  const uint32_t bare = 0x2060A0;
  uint32_t seen = 0;
  ASSERT_TRUE(WaitForPixel("before-tip", sx, sy, bare, 8, &seen)) << std::hex << seen;

  ASSERT_EQ(
      RunTool({"xdotool", "mousemove", std::to_string(px - 5), std::to_string(py)}, ToolEnv()), 0);
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(px), std::to_string(py)}, ToolEnv()),
            0);
  ASSERT_TRUE(
      WaitForPixel("tip", sx, sy, 0xFFFFF0, 8, &seen, ZAVO_TEST_BIN_DIR "/../display-tooltip.png"))
      << std::hex << seen;

  // On another control the tip goes.
  ASSERT_EQ(
      RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160), std::to_string(kWinY + 60)},
              ToolEnv()),
      0);
  EXPECT_TRUE(WaitForPixel("no-tip", sx, sy, bare, 8, &seen)) << std::hex << seen;
}
