// End to end: the plug-in OrboLiveCore loaded by the real application core,
// a recording observer and a preview window; the platform server plays both
// hosts and names nginx-rtmp as the push address; the private PulseAudio
// sine microphone and the test camera feed the encoder; ffprobe reads the
// stream back from nginx.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <UIlib.h>
#include <windows.h>
#include <wingdi.h>

#include <chrono>
#include <string>
#include <thread>

#include "AppCoreLoader.h"
#include "IAppCore.h"
#include "IOrboLiveCore.h"
#include "IPluginMagr.h"
#include "LiveTestUtil.h"
#include "Peers.h"

using namespace livetest;
using namespace std::chrono;

namespace {

uint64_t ImageSum(HWND wnd) {
  cairo_surface_t* s = gdi::CopyWindowImage(wnd);
  if (!s) return 0;
  uint64_t sum = 0;
  for (int y = 0; y < 360; y += 3)
    for (int x = 0; x < 480; x += 3) sum = sum * 31 + gdi::PixelAt(s, x, y);
  cairo_surface_destroy(s);
  return sum;
}

std::string Probe(const std::string& url, seconds limit, int* rc) {
  std::string out;
  *rc = enc_test::RunCapture({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,width,height,sample_rate", "-of", "compact", url},
                             limit, &out);
  return out;
}

TEST(LiveCoreMedia, PublishesToNginxThroughTheAppCore) {
  const std::string dir = MakeTempDir("livecore-media");
  ASSERT_FALSE(dir.empty());
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv("ZAVO_TEST_CAMERA", "pattern:640x480", 1);
  UseOwnEncoderSettings(dir);
  enc_test::TraceGstPluginLoading(dir);

  enc_test::CPulse pulse;
  ASSERT_TRUE(pulse.Start(dir + "/pulse")) << pulse.Error();
  enc_test::CNginx nginx;
  ASSERT_TRUE(nginx.Start(dir + "/nginx")) << nginx.Error();
  zavo_peer::PlatformServer server;
  ASSERT_TRUE(server.start());
  ServeBroadcast(server);
  server.setReply("/fd_ordersInfo.action", FixtureReply("orders_idle.json"));
  const std::string pushUrl = nginx.Url("e2e_stream");
  server.setReply("/show/push",
                  Body(R"({"code":"000000","key":"K-E2E","data":{"addr":")" + pushUrl + R"("}})"));
  setenv("ZAVO_API_HOST", server.baseUrl().c_str(), 1);
  setenv("ZAVO_DISPATCH_HOST", server.baseUrl().c_str(), 1);

  // The application core and its plug-in manager.
  zavo_test::AppCoreLoader app;
  ASSERT_TRUE(app.Open()) << app.error();
  ASSERT_EQ(0, app.Load("OrboLiveCore"));
  auto* live = app.Query<IOrboLiveCore>(L"core_OrboLiveCore");
  ASSERT_NE(nullptr, live);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"ZavoLiveMediaWnd";
  RegisterClassExW(&wc);
  HWND wnd = CreateWindowExW(0, L"ZavoLiveMediaWnd", L"preview", WS_POPUP, 0, 0, 480, 360, nullptr,
                             nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, wnd);

  Recorder rec;
  live->Attach(&rec, wnd);
  live->SetSessionId("SID-E2E");
  ASSERT_TRUE(live->SetAudioDev(L"sine", -1, 44100, 2, 96));
  ASSERT_TRUE(live->SetCamera(L"test camera", -1, 480, 360, 15, 300));
  ASSERT_EQ(0, live->QueryLiveState(808, true));
  const uint64_t blank = ImageSum(wnd);

  server.clearRequests();
  ASSERT_TRUE(live->StartLive(808, 0, L""));
  ASSERT_TRUE(server.waitForRequests(3, 15000));
  auto reqs = server.requests();
  EXPECT_EQ((std::vector<std::string>{"/c/single/settype.action", "/show/push",
                                      "/c/single/dispart.action"}),
            Paths(reqs));
  EXPECT_EQ("808", Query(reqs[0].query)["roomId"]);
  const std::string name = Query(reqs[1].query)["name"];
  EXPECT_EQ(0u, name.rfind("4242_", 0)) << name;
  EXPECT_EQ(pushUrl, Query(reqs[2].query)["rtmp"]);
  EXPECT_EQ(name, Query(reqs[2].query)["name"]);

  // The stream is on nginx: H.264 480x360 and AAC 44100 Hz.
  int rc = -1;
  // Now and then the first camera of a process has opened only once the
  // push stopped: what each thread waits in, halfway and at the end.
  enc_test::StuckWatch watch(seconds(15));
  std::string probe = Probe(pushUrl, seconds(30), &rc);
  const std::string halfway = watch.Stop();
  if (!halfway.empty())
    std::printf("the stream was not read within 15 s; then:\n%s", halfway.c_str());
  EXPECT_EQ(0, rc) << enc_test::StuckReport();
  EXPECT_NE(std::string::npos, probe.find("codec_name=h264|width=480|height=360")) << probe;
  EXPECT_NE(std::string::npos, probe.find("codec_name=aac")) << probe;
  EXPECT_NE(std::string::npos, probe.find("sample_rate=44100")) << probe;

  // The preview draws frames, and the overlay text shows.
  EXPECT_TRUE(WaitUntil([&] { return ImageSum(wnd) != blank; }, 10000));
  const uint64_t before = ImageSum(wnd);
  live->SetPreviewText(L"00:00:01");
  EXPECT_TRUE(WaitUntil([&] { return ImageSum(wnd) != before; }, 10000));

  // A start over the running push: the new address gets the stream.
  const std::string secondUrl = nginx.Url("e2e_second");
  server.setReply("/show/push", Body(R"({"code":"000000","key":"K-E2E","data":{"addr":")" +
                                     secondUrl + R"("}})"));
  server.clearRequests();
  ASSERT_TRUE(live->StartLive(808, 0, L""));
  ASSERT_TRUE(server.waitForRequests(3, 15000));
  EXPECT_EQ(secondUrl, Query(server.requests()[2].query)["rtmp"]);
  probe = Probe(secondUrl, seconds(30), &rc);
  EXPECT_EQ(0, rc);
  EXPECT_NE(std::string::npos, probe.find("codec_name=h264|width=480|height=360")) << probe;

  server.clearRequests();
  EXPECT_TRUE(live->StopLive(true));
  ASSERT_TRUE(server.waitForRequests(1, 15000));
  reqs = server.requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("/c/single/endlive.action", reqs[0].path);
  EXPECT_EQ("4242", Query(reqs[0].query)["liveId"]);
  // The stream has left nginx: nothing can be read from it.
  Probe(secondUrl, seconds(4), &rc);
  EXPECT_NE(0, rc);
  for (const Report& r : rec.Reports()) ADD_FAILURE() << "unexpected report " << r;

  live->Detach();
  DestroyWindow(wnd);
  EXPECT_EQ(0, app.Unload("OrboLiveCore"));
  // No task thread and no encoder worker outlives the plug-in.
  EXPECT_TRUE(WaitUntil([&] { return !HasWorkerThread(); }, 10000)) << ThreadNames();
  app.Destroy();
  nginx.Stop();
  pulse.Stop();
  if (!::testing::Test::HasFailure()) RemoveTree(dir);
}

}  // namespace
