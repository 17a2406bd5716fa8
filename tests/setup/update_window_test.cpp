// The updater window in-process with the kit's test driver, against the
// HTTPS platform peer, a fake package and a fake client.
#include <gtest/gtest.h>
#include <signal.h>

#include <climits>

#include <atomic>

#include "MainFrame.h"
#include "UpdateFixture.h"
#include "WindowTestUtil.h"

using namespace setup_test;
using namespace DuiLib;

namespace {

class UpdateWindow : public WindowSuite<UpdateWorld> {
 protected:
  static void SetUpTestSuite() { StartWorld("update-window-"); }
  void SetUp() override {
    RemoveTree(world->orbo);
    unlink((world->root + "/package-ran").c_str());
    DeleteMachineValue(L"SilenceUpdate");
    WindowSuite::SetUp();
  }
  void TearDown() override {
    if (frame && IsWindow(hwnd)) {
      // Leave nothing running: allow the close and wait for it.
      if (CControlUI* p = driver.Find(hwnd, L"label_placeholder")) p->SetVisible(true);
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
      PumpUntil(driver, [&] { return !IsWindow(hwnd); });
    }
    DrainQuit();
    EndClients();
  }

  std::wstring ClientPath() {
    char resolved[PATH_MAX];
    return realpath((world->install + "/Zavo").c_str(), resolved)
               ? basetool::Utf8ToUnicode(resolved)
               : L"";
  }
  bool ClientRunning() { return !basetool::CMisc::FindProcessesByPath(ClientPath()).empty(); }
  // Ends every instance of the installation's client and waits until none
  // is listed: the watch of a window opened next must not find one still
  // dying, whose end it would take for the client's own and so end the
  // updater, which here is the test process.
  void EndClients() {
    for (DWORD pid : basetool::CMisc::FindProcessesByPath(ClientPath()))
      kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(PumpUntil(driver, [&] { return !ClientRunning(); }));
  }
  void StartClient() {
    const std::string before = world->ClientStarts();
    ASSERT_TRUE(
        basetool::CMisc::RunProcess(L"60", basetool::Utf8ToUnicode(world->install + "/Zavo"), 0));
    ASSERT_TRUE(
        PumpUntil(driver, [&] { return ClientRunning() && world->ClientStarts() != before; }));
  }
  // Creates the window as the program does; false when it closed at once.
  bool Open(bool manual) {
    frame = new CMainFrame(manual);
    hwnd = frame->Create(nullptr, L"Zavo互动娱乐升级程序", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0);
    if (!hwnd) return false;
    driver.Pump();
    return IsWindow(hwnd);
  }
  bool Gone() { return !IsWindow(hwnd); }
  std::wstring Page() { return IsWindow(hwnd) ? frame->VisiblePage() : L""; }
  int Progress() {
    auto* p = static_cast<CProgressUI*>(driver.Find(hwnd, L"progress_update"));
    return p ? p->GetValue() : -1;
  }
  using WindowSuite::Snapshot;
  void Snapshot(const char* name) { Snapshot(hwnd, name); }

  CMainFrame* frame = nullptr;
  HWND hwnd = nullptr;
};

TEST_F(UpdateWindow, AutomaticAskEndsTheClientRefusesCloseAndInstalls) {
  for (int type : {1, 7}) {
    SCOPED_TRACE(type);
    unlink((world->root + "/package-ran").c_str());
    RemoveTree(world->orbo);
    world->Serve(type);
    // Slow pieces, so the page can be seen while it downloads.
    zavo_peer::Reply slow;
    for (size_t i = 0; i < world->package.size(); i += 8)
      slow.pieces.push_back(world->package.substr(i, 8));
    slow.pieceDelayMs = 15;
    world->peer.server->setReply("/pkg/ZavoSetup-1.0.0.10.exe", slow);
    const std::string decoyDir = world->root + "/elsewhere";
    MakeDirs(decoyDir);
    ASSERT_EQ(system(("cp /bin/sleep '" + decoyDir + "/Zavo'").c_str()), 0);
    ASSERT_TRUE(basetool::CMisc::RunProcess(L"60", basetool::Utf8ToUnicode(decoyDir + "/Zavo"), 0));
    StartClient();
    const std::string startsBefore = world->ClientStarts();

    ASSERT_TRUE(Open(false));
    ASSERT_TRUE(PumpUntil(driver, [&] { return Page() == L"container_latest_version"; }));
    EXPECT_EQ(std::wstring(driver.GetText(hwnd, L"label_latest_version").GetData()),
              L"检测到新版本（V1.0.0.10），需要更新");
    EXPECT_EQ(std::wstring(driver.GetText(hwnd, L"label_local_version").GetData()),
              L"当前安装版本：V1.0.0.9");
    EXPECT_FALSE(driver.IsVisible(hwnd, L"button_cancel"));
    // The installation's client was ended; the other "Zavo" lives on.
    EXPECT_FALSE(ClientRunning());
    auto decoys = basetool::CMisc::FindProcessesByPath(basetool::Utf8ToUnicode(decoyDir + "/Zavo"));
    EXPECT_EQ(decoys.size(), 1u);
    for (DWORD pid : decoys) kill(static_cast<pid_t>(pid), SIGKILL);
    // No way out but the update.
    PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    driver.Pump();
    ASSERT_FALSE(Gone());

    ASSERT_TRUE(driver.Click(hwnd, L"button_update"));
    EXPECT_EQ(Page(), L"container_updating");
    EXPECT_EQ(std::wstring(driver.GetText(hwnd, L"richedit_update_content").GetData()),
              L"第一行\r\n第二行\r\n第三行");
    if (type == 1) Snapshot("update-updating.png");
    // The download shows at most 99; the window reaches its end only after
    // the package ran. One message a look: each progress the window shows
    // is seen, however late this thread runs behind the download.
    int highest = 0;
    bool snapped = false;
    ASSERT_TRUE(zavo_test::WaitUntil(
        [&] {
          if (Gone()) return true;
          int p = Progress();
          if (p > highest) highest = p;
          if (type == 1 && !snapped && p >= 40 && p < 99) {
            Snapshot("update-progress.png");
            snapped = true;
          }
          return false;
        },
        20000, [&] { driver.Pump(1); }));
    EXPECT_GT(highest, 0);
    EXPECT_LE(highest, 99);
    EXPECT_EQ(world->PackageArgs(), world->StoredPackage() + "\nupdate_silence\n");
    // The client was started again from the installation.
    EXPECT_TRUE(PumpUntil(driver, [&] {
      return world->ClientStarts() == startsBefore + "started\n";
    })) << world->ClientStarts();
    EndClients();
    DrainQuit();
  }
}

TEST_F(UpdateWindow, ManualCheckShowsCheckingThenUpToDateAndCloses) {
  zavo_peer::Reply same;
  same.body = world->VersionReply(1, world->peer.Url("/pkg/x.exe"), "\"versionNo\":\"1.0.0.9\"");
  same.delayMs = 300;
  world->peer.server->setReply("/c/getCurVersion.action", same);
  ASSERT_TRUE(Open(true));
  EXPECT_EQ(Page(), L"container_check_update");
  ASSERT_TRUE(PumpUntil(driver, [&] { return Page() == L"container_useless_version"; }));
  EXPECT_EQ(std::wstring(driver.GetText(hwnd, L"label_useless_version").GetData()),
            L"当前安装版本：V1.0.0.9");
  driver.Click(hwnd, L"button_ok");
  EXPECT_TRUE(PumpUntil(driver, [&] { return Gone(); }));
}

TEST_F(UpdateWindow, AutomaticWithoutNewerVersionClosesAtOnce) {
  zavo_peer::Reply bad;
  bad.body = "{\"code\":\"999999\"}";
  world->peer.server->setReply("/c/getCurVersion.action", bad);
  Open(false);
  EXPECT_TRUE(PumpUntil(driver, [&] { return Gone(); }));
}

TEST_F(UpdateWindow, FailurePageThenRetrySucceeds) {
  world->Serve(1);
  zavo_peer::Reply missing;
  missing.status = 404;
  world->peer.server->setReply("/pkg/ZavoSetup-1.0.0.10.exe", missing);
  ASSERT_TRUE(Open(true));
  ASSERT_TRUE(PumpUntil(driver, [&] { return Page() == L"container_latest_version"; }));
  EXPECT_TRUE(driver.IsVisible(hwnd, L"button_cancel"));
  EXPECT_EQ(std::wstring(driver.GetText(hwnd, L"label_latest_version").GetData()),
            L"检测到新版本（V1.0.0.10），是否更新？");
  driver.Click(hwnd, L"button_update");
  ASSERT_TRUE(PumpUntil(driver, [&] { return Page() == L"container_update_fail"; }));
  EXPECT_FALSE(world->PackageRan());
  EXPECT_EQ(std::wstring(driver.GetText(hwnd, L"label_fail_reason").GetData()),
            L"http server error, status code 404");
  Snapshot("update-failed.png");
  world->Serve(1);
  driver.Click(hwnd, L"button_retry");
  EXPECT_TRUE(PumpUntil(driver, [&] { return Gone(); }));
  EXPECT_TRUE(world->PackageRan());
  DrainQuit();
}

TEST_F(UpdateWindow, DigestMismatchShowsTheCheckFailure) {
  world->Serve(1, "\"versionSha256\":\"" + std::string(64, '0') + "\"");
  ASSERT_TRUE(Open(true));
  ASSERT_TRUE(PumpUntil(driver, [&] { return Page() == L"container_latest_version"; }));
  driver.Click(hwnd, L"button_update");
  ASSERT_TRUE(PumpUntil(driver, [&] { return Page() == L"container_update_fail"; }));
  EXPECT_EQ(std::wstring(driver.GetText(hwnd, L"label_fail_reason").GetData()), L"更新包校验失败");
  EXPECT_FALSE(world->PackageRan());
  EXPECT_FALSE(Exists(world->StoredPackage()));
  // The download page opens in the browser and the window closes.
  driver.Click(hwnd, L"button_website");
  EXPECT_EQ(Opened, basetool::Utf8ToUnicode(world->peer.Url("/c/download.action")));
  EXPECT_TRUE(PumpUntil(driver, [&] { return Gone(); }));
}

TEST_F(UpdateWindow, CloseDuringAStalledDownloadEndsWithoutFailurePage) {
  world->Serve(1);
  zavo_peer::Reply stall;
  stall.pieces = {world->package.substr(0, 20), world->package.substr(20)};
  stall.pieceDelayMs = 60000;
  world->peer.server->setReply("/pkg/ZavoSetup-1.0.0.10.exe", stall);
  ASSERT_TRUE(Open(true));
  ASSERT_TRUE(PumpUntil(driver, [&] { return Page() == L"container_latest_version"; }));
  driver.Click(hwnd, L"button_update");
  ASSERT_TRUE(PumpUntil(driver, [&] { return Progress() > 0; }));
  std::atomic<bool> failed{false};
  // The system close turns into the close button's click.
  PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(PumpUntil(driver, [&] {
    if (!Gone() && Page() == L"container_update_fail") failed = true;
    return Gone();
  }));
  EXPECT_FALSE(failed.load());
  EXPECT_FALSE(world->PackageRan());
  DrainQuit();
}

TEST_F(UpdateWindow, SilentTypeByFlagAndStoredFile) {
  // No flag: fetched silently, flag set, nothing run, no page.
  world->Serve(2);
  Open(false);
  ASSERT_TRUE(PumpUntil(driver, [&] { return Gone(); }));
  DrainQuit();
  EXPECT_TRUE(Exists(world->StoredPackage()));
  CUpdate probe;
  EXPECT_TRUE(probe.HasSilenceUpdate());
  EXPECT_FALSE(world->PackageRan());

  // Flag and a matching file: run at once, client started once, no page.
  const std::string startsBefore = world->ClientStarts();
  Open(false);
  ASSERT_TRUE(PumpUntil(driver, [&] { return Gone(); }));
  DrainQuit();
  EXPECT_EQ(world->PackageArgs(), world->StoredPackage() + "\nupdate_silence\n");
  EXPECT_TRUE(PumpUntil(driver, [&] {
    return world->ClientStarts() == startsBefore + "started\n";
  })) << world->ClientStarts();
  EndClients();

  // Flag and a stale file: it never runs; a fresh copy is fetched.
  unlink((world->root + "/package-ran").c_str());
  WriteFile(world->StoredPackage(), "#!/bin/sh\ntouch '" + world->root + "/stale-ran'\n", 0700);
  size_t before = world->peer.server->requestCount();
  Open(false);
  ASSERT_TRUE(PumpUntil(driver, [&] { return Gone(); }));
  DrainQuit();
  EXPECT_FALSE(Exists(world->root + "/stale-ran"));
  EXPECT_FALSE(world->PackageRan());
  EXPECT_EQ(ReadFile(world->StoredPackage()), world->package);
  EXPECT_EQ(world->peer.server->requestCount(), before + 2);  // the check and the package
}

}  // namespace
