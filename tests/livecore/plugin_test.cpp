// The plug-in through the real application core: it registers
// "core_OrboLiveCore", works, and unloading it ends a broadcast still live
// and leaves no thread behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "AppCoreLoader.h"
#include "IAppCore.h"
#include "IOrboLiveCore.h"
#include "IPluginMagr.h"
#include "LiveTestUtil.h"

using namespace livetest;

#ifndef LIVECORE_PLUGIN
#define LIVECORE_PLUGIN ZAVO_BIN_DIR "/OrboLiveCore.so"
#endif

namespace {

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

TEST(LiveCorePlugin, LoadStartUnloadEndsTheLiveAndLeavesNoThread) {
  const std::string dir = MakeTempDir("livecore-plugin");
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  // No microphone and a small test camera: the encoder runs without peers.
  setenv("PULSE_SERVER", ("unix:" + dir + "/no-pulse").c_str(), 1);
  setenv("ZAVO_TEST_CAMERA", "pattern:160x120", 1);
  const std::string settingsBefore = UseOwnEncoderSettings(dir);
  zavo_peer::PlatformServer server;
  ASSERT_TRUE(server.start());
  ServeBroadcast(server);
  setenv("ZAVO_API_HOST", server.baseUrl().c_str(), 1);
  setenv("ZAVO_DISPATCH_HOST", server.baseUrl().c_str(), 1);

  zavo_test::AppCoreLoader loader;
  ASSERT_TRUE(loader.Open()) << loader.error();
  IAPP_interface::IAppCore* app = loader.core();
  IAPP_interface::IPluginMagr* plugins = loader.plugins();
  void* found = nullptr;
  const std::string path = LIVECORE_PLUGIN;
  const std::wstring plugin(path.begin(), path.end());

  // The plug-in list names it.
  std::ifstream list(std::string(ZAVO_BIN_DIR) + "/OBPlugin.xml");
  std::stringstream xml;
  xml << list.rdbuf();
  EXPECT_NE(std::string::npos, xml.str().find(">OrboLiveCore.dll</item>")) << xml.str();

  // Twice: the second load registers again, and nothing grows per cycle.
  size_t threadsAfterFirst = 0;
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    server.clearRequests();
    ASSERT_EQ(0, plugins->LoadPlugin(plugin.c_str()));
    found = nullptr;
    ASSERT_EQ(0, app->QueryComponent(L"core_OrboLiveCore", &found));
    auto* live = static_cast<IOrboLiveCore*>(found);
    ASSERT_NE(nullptr, live);

    Recorder rec(true);
    live->Attach(&rec, nullptr);
    live->SetSessionId("SID-P");
    EXPECT_EQ(1, live->QueryLiveState(3, true));
    ASSERT_TRUE(live->StartLive(3, 0, L""));
    ASSERT_TRUE(server.waitForRequests(4, 15000));

    // Unloading while live: the broadcast ends exactly once, on the way out.
    EXPECT_EQ(0, plugins->UnloadPlugin(plugin.c_str()));
    found = nullptr;
    EXPECT_NE(0, app->QueryComponent(L"core_OrboLiveCore", &found));
    auto reqs = server.requests();
    EXPECT_EQ(
        (std::vector<std::string>{"/fd_ordersInfo.action", "/c/single/settype.action", "/show/push",
                                  "/c/single/dispart.action", "/c/single/endlive.action"}),
        Paths(reqs));
    if (reqs.size() == 5) {
      EXPECT_EQ("4242", Query(reqs[4].query)["liveId"]);
    }
    EXPECT_TRUE(rec.Reports().empty());
    // No task thread and no encoder worker is left.
    EXPECT_TRUE(WaitUntil([&] { return !HasWorkerThread(); }, 10000)) << ThreadNames();
    if (cycle == 0) {
      threadsAfterFirst = ThreadCount();
    } else {
      EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsAfterFirst; }, 10000))
          << ThreadCount() << " threads, " << threadsAfterFirst
          << " after the first: " << ThreadNames();
    }
  }
  loader.Destroy();
  UseEncoderSettingsFile(settingsBefore);
  RemoveTree(dir);
}

}  // namespace
