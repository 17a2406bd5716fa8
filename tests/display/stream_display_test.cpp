// The player movie on a real X server: a stream that ffmpeg publishes to
// nginx-rtmp plays in the control through the stream module (libmpv), its
// end is reported, and addresses the player may not hand on are refused.
// The module itself is also checked without a display.
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "Peers.h"
#include "PlatformServer.h"
#include "XTest.h"
#include "flash/StreamModule.h"

namespace {

using namespace zavo_xtest;

const char kStreamProbe[] = ZAVO_TEST_BIN_DIR "/stream_probe";

// The stream module reports within 20 s of the address whether the stream
// started (its first picture) or failed; the probe passes the report on.
// A wait for the report counts from the address handed over, not from the
// probe's start, and gives the module its whole rule.
const std::chrono::seconds kStartReport(30);

// The player movie in a kit window plays a stream that ffmpeg publishes to
// nginx-rtmp: the movie reports that it plays and a time that moves, and
// the screen shows moving pictures, not black, in the control.
class StreamDisplayTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    m_movie = m_tmp.Path() + "/OrboPlayer.swf";
    std::ofstream(m_movie) << "movie";
  }
  std::map<std::string, std::string> StreamEnv(const std::string& url,
                                               const std::string& out) const {
    auto env = ProbeEnv();
    env["ZAVO_PROBE_OUT"] = out;
    env["ZAVO_PROBE_MOVIE"] = m_movie;
    env["ZAVO_PROBE_URL"] = url;
    env["ZAVO_PROBE_STOP_FILE"] = m_tmp.Path() + "/stop";
    // No sound server: mpv plays the picture alone (and starts no server).
    env["PULSE_SERVER"] = "unix:" + m_tmp.Path() + "/no-pulse";
    return env;
  }
  // ffmpeg publishes a test picture to url for at most 60 seconds (longer
  // than the player's start may take on a busy machine and the checks
  // after it); returns once ffmpeg reports frames sent: it writes them only
  // after nginx accepted the stream, and nginx hands them on to readers.
  void Publish(const std::string& url, enc_test::CChild* ffmpeg) {
    const std::string progress = m_tmp.Path() + "/ffmpeg.progress";
    ASSERT_TRUE(ffmpeg->Start({"ffmpeg",
                               "-hide_banner",
                               "-loglevel",
                               "error",
                               "-progress",
                               progress,
                               "-stats_period",
                               "0.2",
                               "-re",
                               "-f",
                               "lavfi",
                               "-i",
                               "testsrc2=size=320x240:rate=25",
                               "-t",
                               "60",
                               "-c:v",
                               "libx264",
                               "-preset",
                               "ultrafast",
                               "-tune",
                               "zerolatency",
                               "-g",
                               "25",
                               "-pix_fmt",
                               "yuv420p",
                               "-f",
                               "flv",
                               url},
                              m_tmp.Path() + "/ffmpeg.log"));
    ASSERT_TRUE(WaitFor([&] {
      // The last report's frame count.
      const std::string p = ReadAll(progress);
      const size_t at = p.rfind("frame=");
      return at != std::string::npos && std::atol(p.c_str() + at + 6) > 0;
    })) << "ffmpeg sent no frame: "
        << ReadAll(progress) << ReadAll(m_tmp.Path() + "/ffmpeg.log.err");
  }
  // The probe hands the address to the movie, and the movie reports that
  // the stream plays.
  void WaitForStart() {
    ASSERT_TRUE(WaitFor([&] { return HasEvent("play:ok") || HasEvent("play:refused"); }))
        << ReadAll(m_out);
    ASSERT_TRUE(HasEvent("play:ok")) << ReadAll(m_out);
    ASSERT_TRUE(
        WaitFor([&] { return HasEvent("call:FlashPlayOK") || HasEvent("call:FlashPlayFailed"); },
                kStartReport))
        << ReadAll(m_out);
    ASSERT_TRUE(HasEvent("call:FlashPlayOK")) << ReadAll(m_out);
  }
  std::string m_movie;
};

// Share of pixels in the control's rectangle (screen 40,80 .. 360,290)
// that are clearly not black.
double LitShare(cairo_surface_t* screen) {
  long lit = 0, all = 0;
  for (int y = 80; y < 290; y += 2)
    for (int x = 40; x < 360; x += 2, ++all) {
      const uint32_t p = Pixel(screen, x, y);
      if (((p >> 16) & 0xFF) > 48 || ((p >> 8) & 0xFF) > 48 || (p & 0xFF) > 48) ++lit;
    }
  return static_cast<double>(lit) / all;
}

std::vector<double> Times(const std::string& events) {
  std::vector<double> out;
  std::istringstream in(events);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("time:", 0) == 0) out.push_back(std::atof(line.c_str() + 5));
  return out;
}

TEST_F(StreamDisplayTest, PlayerMoviePlaysTheRtmpStream) {
  enc_test::CNginx nginx;
  ASSERT_TRUE(nginx.Start(m_tmp.Path() + "/nginx")) << nginx.Error();
  const std::string url = nginx.Url("room1");
  enc_test::CChild ffmpeg;
  ASSERT_NO_FATAL_FAILURE(Publish(url, &ffmpeg));

  m_probe = Spawn({kStreamProbe}, StreamEnv(url, m_out));
  ASSERT_NO_FATAL_FAILURE(WaitForStart());
  // The time the movie reports moves on.
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<double> t = Times(ReadAll(m_out));
    return t.size() >= 2 && t.back() >= t.front() + 1.0;
  })) << ReadAll(m_out);

  // The control shows the pictures: lit, and changing between two shots.
  double lit = 0;
  uint32_t first = 0, second = 0;
  EXPECT_TRUE(WaitFor([&] {
    cairo_surface_t* a = Screenshot("frame-a");
    if (!a) return false;
    lit = LitShare(a);
    first = Pixel(a, 200, 270);
    cairo_surface_destroy(a);
    return lit > 0.3;
  })) << "share of lit pixels: "
      << lit;
  EXPECT_TRUE(WaitFor([&] {
    cairo_surface_t* b = Screenshot("frame-b");
    if (!b) return false;
    second = Pixel(b, 200, 270);
    const double share = LitShare(b);
    cairo_surface_destroy(b);
    return share > 0.3 && second != first;
  })) << std::hex
      << first << " " << second;

  // The player's "stop": the control goes black and the time stands.
  std::ofstream(m_tmp.Path() + "/stop") << "stop";
  ASSERT_TRUE(WaitFor([&] { return HasEvent("stopped"); })) << ReadAll(m_out);
  EXPECT_TRUE(WaitFor([&] {
    cairo_surface_t* c = Screenshot("stopped");
    if (!c) return false;
    lit = LitShare(c);
    cairo_surface_destroy(c);
    return lit < 0.02;
  })) << "share of lit pixels: "
      << lit;
  // A stopped player reports no time any more; a time still reported would
  // come within the movie's report interval: watched for a second and a half.
  const size_t reports = Times(ReadAll(m_out)).size();
  EXPECT_FALSE(WaitFor([&] { return Times(ReadAll(m_out)).size() != reports; },
                       std::chrono::milliseconds(1500)))
      << ReadAll(m_out);
  EXPECT_EQ(Times(ReadAll(m_out)).size(), reports) << ReadAll(m_out);
  ffmpeg.Stop();
  nginx.Stop();
}

// A stream whose publisher stops ends for the movie: it reports the end (or
// the failure) and the control goes black.
TEST_F(StreamDisplayTest, TheEndOfTheStreamIsReported) {
  enc_test::CNginx nginx;
  ASSERT_TRUE(nginx.Start(m_tmp.Path() + "/nginx")) << nginx.Error();
  const std::string url = nginx.Url("room2");
  enc_test::CChild ffmpeg;
  ASSERT_NO_FATAL_FAILURE(Publish(url, &ffmpeg));
  m_probe = Spawn({kStreamProbe}, StreamEnv(url, m_out));
  ASSERT_NO_FATAL_FAILURE(WaitForStart());
  ffmpeg.Stop();
  EXPECT_TRUE(WaitFor([&] { return HasEvent("call:FlashEnd") || HasEvent("call:FlashPlayFailed"); },
                      std::chrono::seconds(25)))
      << ReadAll(m_out);
  double lit = 1;
  EXPECT_TRUE(WaitFor([&] {
    cairo_surface_t* c = Screenshot("ended");
    if (!c) return false;
    lit = LitShare(c);
    cairo_surface_destroy(c);
    return lit < 0.02;
  })) << "share of lit pixels: "
      << lit;
  nginx.Stop();
}

// Addresses the player may not hand on (a file address, a local path, an
// unknown scheme) are refused and nothing plays.
TEST_F(StreamDisplayTest, LocalAndOtherAddressesAreRefused) {
  // A real video file, so only the refusal keeps it from playing.
  const std::string video = m_tmp.Path() + "/local.flv";
  std::string ignored;
  ASSERT_EQ(
      enc_test::RunCapture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc2=size=160x120:rate=10", "-t", "2", "-c:v", "flv1", video},
                           std::chrono::seconds(20), &ignored),
      0);
  int n = 0;
  for (const std::string& url : {"file://" + video, video, std::string("ftp://127.0.0.1/x.flv")}) {
    SCOPED_TRACE(url);
    const std::string out = m_tmp.Path() + "/refused-" + std::to_string(n++);
    pid_t probe = Spawn({kStreamProbe}, StreamEnv(url, out));
    EXPECT_TRUE(
        WaitFor([&] { return HasEventIn(out, "play:refused") || HasEventIn(out, "play:ok"); }));
    EXPECT_TRUE(HasEventIn(out, "play:refused")) << ReadAll(out);
    // Given time to start, nothing plays: a refused address leaves no event
    // to wait for, so the movie is watched for a second and a half.
    EXPECT_FALSE(
        WaitFor([&] { return HasEventIn(out, "call:FlashPlayOK") || !Times(ReadAll(out)).empty(); },
                std::chrono::milliseconds(1500)))
        << ReadAll(out);
    EXPECT_FALSE(HasEventIn(out, "call:FlashPlayOK")) << ReadAll(out);
    EXPECT_TRUE(Times(ReadAll(out)).empty()) << ReadAll(out);
    Stop(probe);
  }
}

// The stream module itself (it draws into memory, so no X server is needed
// here), playing from the loopback web server: a video plays to its end
// with frames and a moving time; what a fetched playlist names (a local
// file) is never played; local addresses are refused before mpv sees them.
class StreamModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_lib = dlopen(ZAVO_BIN_DIR "/zavo_mpv.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_lib, nullptr) << dlerror();
    auto create = reinterpret_cast<flash::CreateStreamFn>(dlsym(m_lib, "ZavoStreamCreate"));
    ASSERT_NE(create, nullptr);
    m_stream.reset(create());
    ASSERT_NE(m_stream, nullptr);
    // No sound server: the picture plays alone (and no server is started).
    setenv("PULSE_SERVER", ("unix:" + m_tmp.Path() + "/no-pulse").c_str(), 1);
    m_video = m_tmp.Path() + "/clip.flv";
    std::string ignored;
    ASSERT_EQ(
        enc_test::RunCapture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              "testsrc2=size=160x120:rate=10", "-t", "2", "-c:v", "flv1", m_video},
                             std::chrono::seconds(20), &ignored),
        0);
    ASSERT_TRUE(m_server.start());
  }
  void TearDown() override {
    m_stream.reset();
    m_server.stop();
  }

  // Plays until the stream ends (or a bound); what it reported and whether
  // a frame other than black was drawn.
  struct Outcome {
    bool started = false, ended = false, failed = false, litFrame = false;
    std::vector<double> times;
  };
  Outcome Watch(std::chrono::seconds bound) {
    Outcome o;
    std::vector<uint32_t> pixels(64 * 48);
    WaitFor(
        [&] {
          for (const flash::TStreamEvent& e : m_stream->TakeEvents()) {
            if (e.kind == flash::TStreamEvent::kStarted) o.started = true;
            if (e.kind == flash::TStreamEvent::kEnded) o.ended = true;
            if (e.kind == flash::TStreamEvent::kFailed) o.failed = true;
            if (e.kind == flash::TStreamEvent::kTime) o.times.push_back(e.value);
          }
          if (m_stream->RenderFrame(64, 48, 64 * 4, pixels.data(), false))
            for (uint32_t p : pixels)
              if ((p & 0xFFFFFF) != 0) o.litFrame = true;
          return o.ended || o.failed;
        },
        bound);
    return o;
  }

  std::string Contents(const std::string& path) { return ReadAll(path); }

  TempDir m_tmp;
  void* m_lib = nullptr;  // stays loaded: libmpv keeps threads of its own
  std::unique_ptr<flash::IStreamPlayer> m_stream;
  zavo_peer::PlatformServer m_server;
  std::string m_video;
};

TEST_F(StreamModuleTest, AVideoPlaysToItsEnd) {
  zavo_peer::Reply clip;
  clip.body = Contents(m_video);
  clip.contentType = "video/x-flv";
  m_server.setReply("/v/clip.flv", clip);
  ASSERT_TRUE(m_stream->Play(m_server.baseUrl() + "/v/clip.flv"));
  const Outcome o = Watch(std::chrono::seconds(20));
  EXPECT_TRUE(o.started);
  EXPECT_TRUE(o.ended);
  EXPECT_FALSE(o.failed);
  EXPECT_TRUE(o.litFrame);
  ASSERT_FALSE(o.times.empty());
  EXPECT_GE(o.times.back(), 1.0);
}

TEST_F(StreamModuleTest, LocalFilesAreNeverPlayed) {
  // Refused before mpv sees them.
  for (const std::string& url :
       {"file://" + m_video, m_video, std::string("ftp://127.0.0.1/clip.flv"),
        std::string("av://lavfi:testsrc")})
    EXPECT_FALSE(m_stream->Play(url)) << url;

  // A playlist and a live playlist fetched from the web name the local
  // file: mpv fetches them but plays nothing of what they name.
  zavo_peer::Reply list;
  list.body = "#EXTM3U\n#EXTINF:2,clip\nfile://" + m_video + "\n" + m_video + "\n";
  list.contentType = "audio/x-mpegurl";
  m_server.setReply("/list.m3u", list);
  zavo_peer::Reply live;
  live.body =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,"
      "\nfile://" +
      m_video + "\n#EXT-X-ENDLIST\n";
  live.contentType = "application/vnd.apple.mpegurl";
  m_server.setReply("/live.m3u8", live);
  for (const char* path : {"/list.m3u", "/live.m3u8"}) {
    SCOPED_TRACE(path);
    const size_t before = m_server.requestCount();
    ASSERT_TRUE(m_stream->Play(m_server.baseUrl() + path));
    const Outcome o = Watch(std::chrono::seconds(15));
    EXPECT_GT(m_server.requestCount(), before) << "mpv fetched the list";
    EXPECT_FALSE(o.started);
    EXPECT_FALSE(o.litFrame);
    EXPECT_TRUE(o.times.empty());
    EXPECT_TRUE(o.ended || o.failed);
  }
}

// A headless player movie given a stream loads neither the stream module
// nor libmpv: the scripted movie takes the call.
TEST_F(StreamDisplayTest, HeadlessPlayerLoadsNoStreamModule) {
  auto env = StreamEnv("rtmp://127.0.0.1:1/live/none", m_out);
  env["ZAVO_HEADLESS"] = "1";
  m_probe = Spawn({kStreamProbe}, env);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("play:ok"); })) << ReadAll(m_out);
  const std::string maps = ReadAll("/proc/" + std::to_string(m_probe) + "/maps");
  ASSERT_FALSE(maps.empty());
  for (const char* lib : {"zavo_mpv", "libmpv", "zavo_display", "libgtk-3"})
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
}

}  // namespace
