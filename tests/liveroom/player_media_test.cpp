// End to end: the host's wizard in the player window drives the real
// broadcast core (the plug-in, loaded through the application core), which
// settles the broadcast with the loopback platform server and publishes to
// nginx-rtmp from the private PulseAudio sine microphone and the test
// camera; ffprobe reads the stream back.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "IPluginMagr.h"
#include "LiveTestUtil.h"
#include "Peers.h"
#include "RoomTestEnv.h"
#include "UI/PlayerWnd.h"
#include "util/StringEncoding.h"

using namespace DuiLib;

namespace roomtest {
namespace {

std::string Probe(const std::string& url, int seconds, int* rc) {
  std::string out;
  *rc = enc_test::RunCapture({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,width,height,sample_rate", "-of", "compact", url},
                             std::chrono::seconds(seconds), &out);
  return out;
}

class PlayerMediaTest : public RoomTest {};

TEST_F(PlayerMediaTest, WizardPublishesToNginx) {
  const std::string dir = w().home + "/media";
  ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv("ZAVO_TEST_CAMERA", "pattern:640x480", 1);
  livetest::UseOwnEncoderSettings(dir);
  enc_test::TraceGstPluginLoading(dir);
  enc_test::CPulse pulse;
  ASSERT_TRUE(pulse.Start(dir + "/pulse")) << pulse.Error();
  enc_test::CNginx nginx;
  ASSERT_TRUE(nginx.Start(dir + "/nginx")) << nginx.Error();

  zavo_peer::PlatformServer& server = *w().server;
  livetest::ServeBroadcast(server);
  server.setReply("/fd_ordersInfo.action", livetest::FixtureReply("orders_idle.json"));
  const std::string pushUrl = nginx.Url("player_e2e");
  server.setReply(
      "/show/push",
      livetest::Body(R"({"code":"000000","key":"K-E2E","data":{"addr":")" + pushUrl + R"("}})"));
  setenv("ZAVO_API_HOST", server.baseUrl().c_str(), 1);
  setenv("ZAVO_DISPATCH_HOST", server.baseUrl().c_str(), 1);

  void* found = nullptr;
  ASSERT_EQ(0, w().core->QueryComponent(L"core_pluginmagr", &found));
  auto* plugins = static_cast<IAPP_interface::IPluginMagr*>(found);
  const std::string pluginPath = std::string(ZAVO_BIN_DIR) + "/OrboLiveCore.so";
  const std::wstring plugin(pluginPath.begin(), pluginPath.end());
  ASSERT_EQ(0, plugins->LoadPlugin(plugin.c_str()));
  found = nullptr;
  ASSERT_EQ(0, w().core->QueryComponent(L"core_OrboLiveCore", &found));
  auto* live = static_cast<IOrboLiveCore*>(found);

  CPaintManagerUI::SetInstancePath(Util::StringEncoding::utf8ToUnicode(ZAVO_BIN_DIR).c_str());
  auto* player = new CPlayerWnd();
  ASSERT_NE(nullptr,
            player->Create(mf().hwnd, L"PlayerWnd", WS_CHILD | WS_VISIBLE, 0, 0, 0, 640, 480));
  const HWND h = player->GetHWND();
  player->SetUserInfo(L"", "SID-E2E", 808, true, L"");
  m_driver->Pump();

  // Devices, then the live-state question (idle), then a public room.
  ASSERT_TRUE(m_driver->Click(h, L"relive_btn"));
  EXPECT_TRUE(m_driver->IsVisible(h, L"selecte_dev"));
  EXPECT_TRUE(m_driver->IsEnabled(h, L"LiveNext_1")) << "no microphone or camera";
  server.clearRequests();
  ASSERT_TRUE(m_driver->Click(h, L"LiveNext_1"));
  ASSERT_TRUE(m_driver->IsVisible(h, L"set_roomtype"));
  ASSERT_TRUE(m_driver->Click(h, L"RT_PublicBtn"));
  ASSERT_TRUE(m_driver->Click(h, L"LiveNext_2"));
  EXPECT_TRUE(m_driver->IsVisible(h, L"living"));

  ASSERT_TRUE(w().PumpUntil([&] { return server.requests().size() >= 4; }));
  const auto paths = livetest::Paths(server.requests());
  EXPECT_NE(paths.end(), std::find(paths.begin(), paths.end(), "/show/push"));
  EXPECT_NE(paths.end(), std::find(paths.begin(), paths.end(), "/c/single/dispart.action"));

  int rc = -1;
  // Now and then the first camera of a process has opened only once the
  // push stopped: what each thread waits in, halfway and at the end.
  enc_test::StuckWatch watch(std::chrono::seconds(15));
  const std::string probe = Probe(pushUrl, 30, &rc);
  const std::string halfway = watch.Stop();
  if (!halfway.empty())
    std::printf("the stream was not read within 15 s; then:\n%s", halfway.c_str());
  EXPECT_EQ(0, rc) << enc_test::StuckReport();
  EXPECT_NE(std::string::npos, probe.find("codec_name=h264|width=480|height=360")) << probe;
  EXPECT_NE(std::string::npos, probe.find("codec_name=aac")) << probe;
  // The reports came through the player's queue; none was a failure.
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_FALSE(m_driver->IsVisible(h, L"live_failed"));
  EXPECT_TRUE(m_driver->IsVisible(h, L"living"));

  // The host leaves: the stop reaches the server, the player detaches.
  server.clearRequests();
  player->NotifyLiveStop(0);
  live->StopLive(true);
  EXPECT_TRUE(w().PumpUntil([&] {
    const auto p = livetest::Paths(server.requests());
    return std::find(p.begin(), p.end(), "/c/single/endlive.action") != p.end();
  }));
  delete player;
  EXPECT_EQ(0, plugins->UnloadPlugin(plugin.c_str()));
  nginx.Stop();
  pulse.Stop();
}

}  // namespace
}  // namespace roomtest
