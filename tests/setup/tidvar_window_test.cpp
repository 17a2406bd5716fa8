// The uninstaller's windows in-process with the kit's test driver.
#include <gtest/gtest.h>
#include <signal.h>

#include <climits>
#include <mutex>
#include <vector>

#include "MainFrame.h"
#include "ModalBoxes.h"
#include "TidvarFixture.h"
#include "WindowTestUtil.h"

using namespace setup_test;
using namespace DuiLib;

namespace {

// Drives the uninstaller's main window and its "still running" dialog with real messages and
// clicks, against an installation laid down afresh for each test. The main window tests point the
// frame's removal at a path, pump messages, then check both the window and the files. The removal
// works on its own thread, so its results are awaited by pumping, not read right after a click.
class TidvarWindow : public WindowSuite<TidvarWorld> {
 protected:
  static void SetUpTestSuite() { StartWorld("tidvar-window-"); }
  void SetUp() override {
    world->Install();
    WindowSuite::SetUp();
  }
};

// What both setup programs' main windows share: a second instance's
// activation shows the window, maximising is ignored, and closing it ends the
// program's message loop.
TEST_F(TidvarWindow, ActivationMaximiseAndClose) {
  CMainFrame* frame = new CMainFrame(false);
  // Without WS_VISIBLE, unlike in the tests below, so the window can only have become visible
  // through the activation message.
  HWND h = frame->Create(nullptr, L"Zavo互动娱乐卸载程序", WS_OVERLAPPEDWINDOW, 0);
  ASSERT_TRUE(h);
  driver.Pump();
  EXPECT_FALSE(IsWindowVisible(h));
  PostMessageW(h, WM_REMOVE_ACTIVATE, 0, 0);
  driver.Pump();
  EXPECT_TRUE(IsWindowVisible(h));
  SendMessageW(h, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  driver.Pump();
  EXPECT_FALSE(IsZoomed(h));
  // A double click on the caption asks for maximising through another message than the system
  // command, so it is tried separately.
  SendMessageW(h, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
  driver.Pump();
  EXPECT_FALSE(IsZoomed(h));
  PostMessageW(h, WM_CLOSE, 0, 0);
  driver.Pump();
  EXPECT_FALSE(IsWindow(h));
  MSG msg;
  // PM_REMOVE also takes the quit message off this thread's queue, where a later test's message
  // loop could otherwise meet it.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(TidvarWindow, ConfirmProgressFinish) {
  CMainFrame* frame = new CMainFrame(false);
  // The removal judges the installation by the uninstaller's own path, and the test program does
  // not run from there; a path outside is refused, as FailedRemovalLetsTheWindowClose shows.
  frame->GetTidvar()->SetSelfPathForTest(basetool::Utf8ToUnicode(world->install + "/Tidvar"));
  // Steps come from the removal's thread.
  std::mutex lock;
  std::vector<int> percents;
  frame->GetTidvar()->onStep = [&](const std::wstring&, int p) {
    std::lock_guard<std::mutex> g(lock);
    percents.push_back(p);
  };
  auto last = [&] {
    std::lock_guard<std::mutex> g(lock);
    // -1 means no step has arrived yet, which keeps back() off an empty vector.
    return percents.empty() ? -1 : percents.back();
  };
  HWND h = frame->Create(nullptr, L"Zavo互动娱乐卸载程序", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0);
  ASSERT_TRUE(h);
  driver.Pump();
  EXPECT_TRUE(driver.IsVisible(h, L"container_first"));
  Snapshot(h, "tidvar-confirm.png");
  driver.PressEscape(h);
  EXPECT_TRUE(IsWindow(h));
  ASSERT_TRUE(driver.Click(h, L"button_ok"));
  EXPECT_TRUE(driver.IsVisible(h, L"container_second"));
  // Refused while the removal runs.
  PostMessageW(h, WM_CLOSE, 0, 0);
  driver.Pump();
  EXPECT_TRUE(IsWindow(h));
  // The condition below runs many times, so the flag limits it to one picture. If step 20 passes
  // between two polls, no picture is taken and the test still goes on.
  bool snapped = false;
  ASSERT_TRUE(PumpUntil(driver, [&] {
    if (!snapped && last() == 20) {
      Snapshot(h, "tidvar-progress.png");
      snapped = true;
    }
    return driver.IsVisible(h, L"container_third");
  }));
  EXPECT_EQ(last(), 100);
  EXPECT_FALSE(Exists(world->install));
  Snapshot(h, "tidvar-finish.png");
  driver.Click(h, L"button_finish");
  EXPECT_EQ(Opened, L"https://www.zavo.live/bye?x=再见");
  EXPECT_TRUE(PumpUntil(driver, [&] { return !IsWindow(h); }));
}

TEST_F(TidvarWindow, FailedRemovalLetsTheWindowClose) {
  CMainFrame* frame = new CMainFrame(false);
  // An uninstaller outside the installation: the removal stops at once.
  frame->GetTidvar()->SetSelfPathForTest(basetool::Utf8ToUnicode(world->outside + "/Tidvar"));
  frame->GetTidvar()->stepPauseMs = 0;
  HWND h = frame->Create(nullptr, L"Zavo互动娱乐卸载程序", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0);
  ASSERT_TRUE(h);
  driver.Pump();
  ASSERT_TRUE(driver.Click(h, L"button_ok"));
  ASSERT_TRUE(PumpUntil(driver, [&] {
    return std::wstring(driver.GetText(h, L"label_tidvar_step").GetData()) == L"卸载路径无效";
  }));
  // Still 0%: the path was refused before any progress was made.
  EXPECT_EQ(std::wstring(driver.GetText(h, L"label_tidvar_progress").GetData()), L"正在卸载...0%");
  Snapshot(h, "tidvar-invalid.png");
  EXPECT_TRUE(world->Untouched());
  // The removal ended with false: the window may close now.
  ASSERT_TRUE(PumpUntil(driver, [&] { return frame->RemovalEnded(); }));
  PostMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_TRUE(PumpUntil(driver, [&] { return !IsWindow(h); }));
}

TEST_F(TidvarWindow, RunningClientShowsTheDialogOnly) {
  ASSERT_TRUE(
      basetool::CMisc::RunProcess(L"60", basetool::Utf8ToUnicode(world->install + "/Zavo"), 0));
  char resolved[PATH_MAX];
  ASSERT_TRUE(realpath((world->install + "/Zavo").c_str(), resolved));
  const std::wstring client = basetool::Utf8ToUnicode(resolved);
  // A started process may take a moment to become the client; if TidvarMain looked before that, it
  // would find none running and not show the dialog.
  ASSERT_TRUE(
      PumpUntil(driver, [&] { return !basetool::CMisc::FindProcessesByPath(client).empty(); }));
  bool sawMain = false;
  bool sawDialog = false;
  zavo_test::ExpectModal expected;  // the "still running" dialog, answered below
  // Set up before TidvarMain, which holds this thread until the dialog is answered: the click in
  // here lets it return, and the flags carry out what was seen.
  driver.RunWhenIdle([&] {
    HWND dlg = driver.FindWindowByClass(L"MainProcessExist");
    sawMain = driver.FindWindowByClass(L"MainFrame") != nullptr;
    if (dlg) {
      sawDialog = true;
      EXPECT_TRUE(driver.IsVisible(dlg, L"button_ok"));
      Snapshot(dlg, "tidvar-running.png");
      driver.Click(dlg, L"button_ok");
    }
  });
  EXPECT_EQ(TidvarMain(), 0);
  EXPECT_TRUE(sawDialog);
  EXPECT_FALSE(sawMain);
  EXPECT_TRUE(world->Untouched());
  // The client outlives the dialog, so the test ends it itself, finding it by its full path to
  // spare other programs.
  for (DWORD pid : basetool::CMisc::FindProcessesByPath(client))
    kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace
