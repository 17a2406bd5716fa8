// The plug-in's core started on fake neighbours, with the kit's test driver
// on the manual clock; every test stops it again.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "Fakes.h"
#include "IOrboReqCore.h"
#include "windows/MainWindow.h"
#include "core/MainWndCore.h"
#include "TestEnv.h"
#include "core/Threads.h"
#include "ui/UITestDriver.h"

namespace mftest {

inline FakeCore& SharedCore() {
  static FakeCore* core = new FakeCore;  // the core keeps its registration for good
  return *core;
}

class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUserFiles();
    mainframe::SetThreadPeriodMs(3600 * 1000);
    FakeCore& core = SharedCore();
    core.Set(L"call_orborccore", static_cast<RcMgr::IRcMgr*>(&rc));
    core.Set(L"core_network", static_cast<IAPP_interface::INetwork*>(&network));
    core.Set(L"core_OrboLiveRoom", static_cast<IOrboLiveRoom*>(&room));
    ASSERT_EQ(0, Core().Init(&core));
  }
  void TearDown() override {
    Core().Uninit();
    mainframe::CMainWindow::SetSettingDialogOpener(nullptr);
    FakeCore& core = SharedCore();
    core.Set(L"call_orborccore", nullptr);
    core.Set(L"core_network", nullptr);
    core.Set(L"core_OrboLiveRoom", nullptr);
    driver.Pump();
    DrainQuit();
  }
  // The main window asks the loop to end when it goes; the next test's
  // loops must not see that.
  static void DrainQuit() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
  }
  static mainframe::CMainWndCore& Core() { return mainframe::CMainWndCore::Instance(); }
  mainframe::CMainWindow* Window() { return Core().MainWindow(); }
  HWND Hwnd() { return Core().GetHWND(); }

  // Event 901 with a context tag.
  void Result(uintptr_t task, void* payload, intptr_t p3, const char* tag = nullptr) {
    ReqTaskContext ctx = MakeReqTaskContext(tag);
    Core().OnEvent(901, reinterpret_cast<void*>(task), payload, reinterpret_cast<void*>(p3),
                   tag ? &ctx : nullptr);
  }
  void Login(const wchar_t* nick = L"小明", int identity = 0, const wchar_t* icon = L"") {
    RespMyInfo info;
    wcsncpy(info.masterNick, nick, 63);
    wcsncpy(info.icon80X80, icon, 511);
    info.identity = identity;
    info.masterId = 777001;
    info.masterNo = 5005;
    info.roomId = 4294967301LL;
    Result(401, &info, 0, "get_myselfinfo");
  }

  DuiLib::CUiTestDriver driver;
  FakeRc rc;
  FakeNetwork network;
  FakeLiveRoom room;
};

}  // namespace mftest
