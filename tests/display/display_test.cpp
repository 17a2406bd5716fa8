// The display under a real X server (Xvfb started here on a free display):
// a kit window shown as a real window, its screen picture matching the
// kit's own, clicks and typing from xdotool reaching it, the loss of the X
// server ending the program as a quit, activation following the desktop's
// focus, the player movie playing a stream from nginx-rtmp, and headless
// runs loading no display library.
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
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "Peers.h"
#include "PlatformServer.h"
#include "TempFiles.h"
#include "flash/StreamModule.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TempDir {
  std::string path = zavo_test::MakeTempDir("zavo-display");
  ~TempDir() { zavo_test::RemoveTree(path); }
  const std::string& Path() const { return path; }
};

const char kProbe[] = ZAVO_TEST_BIN_DIR "/display_probe";
const char kStreamProbe[] = ZAVO_TEST_BIN_DIR "/stream_probe";
constexpr int kWinX = 40, kWinY = 50, kWinW = 320, kWinH = 200;

// Starts argv with the environment changed as given ("" removes a variable).
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int keepFd = -1, bool ownGroup = false) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (ownGroup) setpgid(0, 0);
  for (const auto& e : env) {
    if (e.second.empty()) unsetenv(e.first.c_str());
    else setenv(e.first.c_str(), e.second.c_str(), 1);
  }
  const int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, 0);
    if (!getenv("ZAVO_DISPLAY_TEST_VERBOSE")) dup2(devnull, 1);
  }
  for (int fd = 3; fd < 256; ++fd)
    if (fd != keepFd) close(fd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// Waits for a child at most timeout; -1 when it is still running.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitExit(pid, std::chrono::seconds(5)) < 0) {
    kill(pid, SIGKILL);
    WaitExit(pid, std::chrono::seconds(5));
  }
}

template <typename F>
bool WaitFor(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Runs a tool to its end (bounded by `timeout`); its exit code.
int RunTool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::vector<std::string> bounded{"timeout", "15"};
  bounded.insert(bounded.end(), argv.begin(), argv.end());
  pid_t pid = Spawn(bounded, env);
  const int rc = WaitExit(pid, std::chrono::seconds(20));
  if (rc < 0) Stop(pid);
  return rc;
}

// Xvfb on a display number it picks itself (-displayfd).
class XServer {
 public:
  bool Start(const char* screen = "800x600x24") {
    int fds[2];
    if (pipe(fds) != 0) return false;
    m_pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-br",
                   "-noreset"},
                  {}, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end && number.find('\n') == std::string::npos) {
      if (poll(&p, 1, 200) > 0) {
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
      }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    m_display = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  void Kill() {
    if (m_pid > 0) kill(m_pid, SIGKILL);
    WaitExit(m_pid, std::chrono::seconds(5));
    m_pid = -1;
  }
  ~XServer() { Stop(m_pid); }
  const std::string& Display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

struct RECT4 {
  long l = 0, t = 0, r = 0, b = 0;
};

class DisplayTest : public ::testing::Test {
 protected:
  virtual const char* Screen() const { return "800x600x24"; }
  void SetUp() override {
    ASSERT_TRUE(m_x.Start(Screen())) << "Xvfb did not start";
    m_out = m_tmp.Path() + "/events";
    m_dump = m_tmp.Path() + "/dump";
    mkdir(m_dump.c_str(), 0700);
  }
  void TearDown() override {
    Stop(m_probe);
    m_probe = -1;
  }

  // The window's kit picture and its screen rectangle as the display module
  // last gave them to the desktop.
  bool ReadDump(const std::string& cls, cairo_surface_t** kit, RECT4* rc) const {
    std::ifstream in(m_dump + "/" + cls + ".rect");
    if (!(in >> rc->l >> rc->t >> rc->r >> rc->b)) return false;
    *kit = cairo_image_surface_create_from_png((m_dump + "/" + cls + ".png").c_str());
    if (cairo_surface_status(*kit) == CAIRO_STATUS_SUCCESS) return true;
    cairo_surface_destroy(*kit);
    *kit = nullptr;
    return false;
  }

  std::map<std::string, std::string> ToolEnv() const { return {{"DISPLAY", m_x.Display()}}; }

  std::map<std::string, std::string> ProbeEnv() const {
    return {{"DISPLAY", m_x.Display()},
            {"WAYLAND_DISPLAY", ""},
            {"ZAVO_HEADLESS", ""},
            {"GDK_BACKEND", "x11"},
            {"HOME", m_tmp.Path()},
            {"XDG_CONFIG_HOME", m_tmp.Path() + "/config"},
            {"XDG_DATA_HOME", m_tmp.Path() + "/data"},
            {"XDG_CACHE_HOME", m_tmp.Path() + "/cache"},
            {"XDG_RUNTIME_DIR", m_tmp.Path()},
            {"ZAVO_MACHINE_DIR", m_tmp.Path() + "/machine"},
            {"ZAVO_PROBE_OUT", m_out},
            {"ZAVO_DISPLAY_DUMP_DIR", m_dump},
            {"GTK_IM_MODULE", "gtk-im-context-simple"},
            {"NO_AT_BRIDGE", "1"}};
  }

  bool HasEvent(const std::string& line) const { return HasEventIn(m_out, line); }

  // Whether the file holds the line after its first `from` bytes.
  static bool HasEventIn(const std::string& file, const std::string& line, size_t from = 0) {
    const std::string all = ReadAll(file);
    if (from > all.size()) return false;
    return ("\n" + all.substr(from)).find("\n" + line + "\n") != std::string::npos;
  }

  cairo_surface_t* Screenshot(const std::string& name) {
    const std::string path = m_tmp.Path() + "/" + name + ".png";
    if (RunTool({"import", "-window", "root", "PNG24:" + path}, ToolEnv()) != 0) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return nullptr;
    }
    return s;
  }

  XServer m_x;
  TempDir m_tmp;
  std::string m_out, m_dump;
  pid_t m_probe = -1;
};

uint32_t Pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
}

int ChannelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8)
    d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return d;
}

// Share of pixels of `kit` that differ from the screen at (x, y) by more
// than a small tolerance per channel.
double Mismatch(cairo_surface_t* screen, cairo_surface_t* kit, int x, int y) {
  const int w = cairo_image_surface_get_width(kit), h = cairo_image_surface_get_height(kit);
  long bad = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      if (ChannelDistance(Pixel(screen, x + i, y + j), Pixel(kit, i, j)) > 24) ++bad;
  return static_cast<double>(bad) / (w * h);
}

TEST_F(DisplayTest, WindowShowsTheKitPictureAndTakesMouseAndKeys) {
  m_probe = Spawn({kProbe}, ProbeEnv());
  const std::string kitPng = m_dump + "/ZavoDisplayProbe.png";
  ASSERT_TRUE(WaitFor([&] { return HasEvent("shown") && Exists(kitPng); })) << ReadAll(m_out);
  ASSERT_EQ(RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Probe$"}, ToolEnv()), 0);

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
    if (cairo_image_surface_get_width(kit) != kWinW || cairo_image_surface_get_height(kit) != kWinH) return false;
    mismatch = Mismatch(screen, kit, kWinX, kWinY);
    return mismatch < 0.01;
  })) << "share of differing pixels: " << mismatch;
  const uint32_t before = Pixel(screen, kWinX + 160, kWinY + 60);
  cairo_surface_destroy(screen);
  cairo_surface_destroy(kit);

  // A click on the button changes what the window shows.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160), std::to_string(kWinY + 60), "click", "1"},
                    ToolEnv()),
            0);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("click"); })) << ReadAll(m_out);
  uint32_t after = before;
  EXPECT_TRUE(WaitFor([&] {
    cairo_surface_t* s = Screenshot("clicked");
    if (!s) return false;
    after = Pixel(s, kWinX + 160, kWinY + 60);
    cairo_surface_destroy(s);
    return ChannelDistance(after, 0xE04020) <= 24;
  })) << std::hex << before << " -> " << after;

  // Typing into the edit goes through the input method as characters.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160), std::to_string(kWinY + 105), "click", "1"},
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
           Exists(m_dump + "/ZavoDisplayProbe.png") && Exists(m_tmp.Path() + "/ZavoDisplayProbe.png");
  }));
  // Copy in the first window (its copy button is below the edit).
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(kWinX + 160), std::to_string(kWinY + 135), "click", "1"},
                    ToolEnv()),
            0);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("copied"); })) << ReadAll(m_out);
  // Paste into the edit of the second.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "580", std::to_string(kWinY + 105), "click", "1"}, ToolEnv()), 0);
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
  ASSERT_TRUE(WaitFor([&] { return HasEvent("shown") && Exists(m_dump + "/ZavoDisplayProbe.png"); }));
  m_x.Kill();
  const int rc = WaitExit(m_probe, std::chrono::seconds(15));
  EXPECT_EQ(rc, 0) << ReadAll(m_out);
  if (rc >= 0) m_probe = -1;
  EXPECT_TRUE(HasEvent("quit")) << ReadAll(m_out);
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
    return RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowfocus",
                    "--sync"},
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
          return HasEventIn(m_out, "activate:0", mark) && HasEventIn(m_out, "activateapp:0", mark) &&
                 HasEventIn(m_out, "killfocus", mark);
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
  std::map<std::string, std::string> StreamEnv(const std::string& url, const std::string& out) const {
    auto env = ProbeEnv();
    env["ZAVO_PROBE_OUT"] = out;
    env["ZAVO_PROBE_MOVIE"] = m_movie;
    env["ZAVO_PROBE_URL"] = url;
    env["ZAVO_PROBE_STOP_FILE"] = m_tmp.Path() + "/stop";
    // No sound server: mpv plays the picture alone (and starts no server).
    env["PULSE_SERVER"] = "unix:" + m_tmp.Path() + "/no-pulse";
    return env;
  }
  // ffmpeg publishes a test picture to url for at most 30 seconds; returns
  // once a reader sees its video.
  void Publish(const std::string& url, enc_test::CChild* ffmpeg) {
    ASSERT_TRUE(ffmpeg->Start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                               "testsrc2=size=320x240:rate=25", "-t", "30", "-c:v", "libx264", "-preset",
                               "ultrafast", "-tune", "zerolatency", "-g", "25", "-pix_fmt", "yuv420p", "-f", "flv",
                               url},
                              m_tmp.Path() + "/ffmpeg.log"));
    std::string probed;
    ASSERT_TRUE(WaitFor(
        [&] {
          return enc_test::RunCapture({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                       "csv", url},
                                      std::chrono::seconds(8), &probed) == 0 &&
                 probed.find("video") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << probed;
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
  ASSERT_TRUE(WaitFor([&] { return HasEvent("play:ok") || HasEvent("play:refused"); })) << ReadAll(m_out);
  ASSERT_TRUE(HasEvent("play:ok")) << ReadAll(m_out);
  EXPECT_TRUE(WaitFor([&] { return HasEvent("call:FlashPlayOK"); })) << ReadAll(m_out);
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
  })) << "share of lit pixels: " << lit;
  EXPECT_TRUE(WaitFor([&] {
    cairo_surface_t* b = Screenshot("frame-b");
    if (!b) return false;
    second = Pixel(b, 200, 270);
    const double share = LitShare(b);
    cairo_surface_destroy(b);
    return share > 0.3 && second != first;
  })) << std::hex << first << " " << second;

  // The player's "stop": the control goes black and the time stands.
  std::ofstream(m_tmp.Path() + "/stop") << "stop";
  ASSERT_TRUE(WaitFor([&] { return HasEvent("stopped"); })) << ReadAll(m_out);
  EXPECT_TRUE(WaitFor([&] {
    cairo_surface_t* c = Screenshot("stopped");
    if (!c) return false;
    lit = LitShare(c);
    cairo_surface_destroy(c);
    return lit < 0.02;
  })) << "share of lit pixels: " << lit;
  const size_t reports = Times(ReadAll(m_out)).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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
  ASSERT_TRUE(WaitFor([&] { return HasEvent("call:FlashPlayOK"); })) << ReadAll(m_out);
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
  })) << "share of lit pixels: " << lit;
  nginx.Stop();
}

// Addresses the player may not hand on (a file address, a local path, an
// unknown scheme) are refused and nothing plays.
TEST_F(StreamDisplayTest, LocalAndOtherAddressesAreRefused) {
  // A real video file, so only the refusal keeps it from playing.
  const std::string video = m_tmp.Path() + "/local.flv";
  std::string ignored;
  ASSERT_EQ(enc_test::RunCapture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=160x120:rate=10", "-t", "2", "-c:v", "flv1", video},
                                 std::chrono::seconds(20), &ignored),
            0);
  int n = 0;
  for (const std::string& url : {"file://" + video, video, std::string("ftp://127.0.0.1/x.flv")}) {
    SCOPED_TRACE(url);
    const std::string out = m_tmp.Path() + "/refused-" + std::to_string(n++);
    pid_t probe = Spawn({kStreamProbe}, StreamEnv(url, out));
    EXPECT_TRUE(WaitFor([&] { return HasEventIn(out, "play:refused") || HasEventIn(out, "play:ok"); }));
    EXPECT_TRUE(HasEventIn(out, "play:refused")) << ReadAll(out);
    // Given time to start, nothing plays.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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
    ASSERT_EQ(enc_test::RunCapture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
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
    const auto end = Clock::now() + bound;
    while (Clock::now() < end && !o.ended && !o.failed) {
      for (const flash::TStreamEvent& e : m_stream->TakeEvents()) {
        if (e.kind == flash::TStreamEvent::kStarted) o.started = true;
        if (e.kind == flash::TStreamEvent::kEnded) o.ended = true;
        if (e.kind == flash::TStreamEvent::kFailed) o.failed = true;
        if (e.kind == flash::TStreamEvent::kTime) o.times.push_back(e.value);
      }
      if (m_stream->RenderFrame(64, 48, 64 * 4, pixels.data(), false))
        for (uint32_t p : pixels)
          if ((p & 0xFFFFFF) != 0) o.litFrame = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
  for (const std::string& url : {"file://" + m_video, m_video, std::string("ftp://127.0.0.1/clip.flv"),
                                 std::string("av://lavfi:testsrc")})
    EXPECT_FALSE(m_stream->Play(url)) << url;

  // A playlist and a live playlist fetched from the web name the local
  // file: mpv fetches them but plays nothing of what they name.
  zavo_peer::Reply list;
  list.body = "#EXTM3U\n#EXTINF:2,clip\nfile://" + m_video + "\n" + m_video + "\n";
  list.contentType = "audio/x-mpegurl";
  m_server.setReply("/list.m3u", list);
  zavo_peer::Reply live;
  live.body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\nfile://" +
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

// Headless (ZAVO_HEADLESS, or no display at all) loads no display library
// (Xlib itself comes with Cairo and is no sign),
// even when the module is there beside the program.
TEST_F(DisplayTest, HeadlessRunsLoadNoDisplayLibrary) {
  for (const bool withDisplay : {true, false}) {
    SCOPED_TRACE(withDisplay ? "ZAVO_HEADLESS set" : "no display");
    unlink(m_out.c_str());
    auto env = ProbeEnv();
    if (withDisplay) env["ZAVO_HEADLESS"] = "1";
    else env["DISPLAY"] = "";
    m_probe = Spawn({kProbe}, env);
    ASSERT_TRUE(WaitFor([&] { return HasEvent("shown"); })) << ReadAll(m_out);
    const std::string maps = ReadAll("/proc/" + std::to_string(m_probe) + "/maps");
    ASSERT_FALSE(maps.empty());
    for (const char* lib : {"zavo_display", "libgtk-3", "libgdk-3"})
      EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
    EXPECT_FALSE(Exists(m_dump + "/ZavoDisplayProbe.png"));
    Stop(m_probe);
    m_probe = -1;
  }
  // Nor does the player movie load the stream module when given a stream:
  // the scripted movie takes the call.
  const std::string movie = m_tmp.Path() + "/OrboPlayer.swf";
  std::ofstream(movie) << "movie";
  auto env = ProbeEnv();
  env["ZAVO_HEADLESS"] = "1";
  env["ZAVO_PROBE_MOVIE"] = movie;
  env["ZAVO_PROBE_URL"] = "rtmp://127.0.0.1:1/live/none";
  unlink(m_out.c_str());
  m_probe = Spawn({kStreamProbe}, env);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("play:ok"); })) << ReadAll(m_out);
  const std::string maps = ReadAll("/proc/" + std::to_string(m_probe) + "/maps");
  ASSERT_FALSE(maps.empty());
  for (const char* lib : {"zavo_mpv", "libmpv", "zavo_display", "libgtk-3"}) EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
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
  ASSERT_TRUE(WaitFor([&] { return ReadDump("MainOrboWindow", &kit, &rc); }, std::chrono::seconds(40)))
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
    if (fits) mismatch = Mismatch(screen, kit, static_cast<int>(rc.l), static_cast<int>(rc.t));
    if (screen) cairo_surface_destroy(screen);
    cairo_surface_destroy(kit);
    return fits && mismatch < 0.02;
  })) << "share of differing pixels: " << mismatch;
  ASSERT_LT(rc.r - rc.l, 1280);

  // The maximise button sits left of the close button at the caption's
  // right end; a click on it fills the screen with the hall.
  const int x = static_cast<int>(rc.r) - 60, y = static_cast<int>(rc.t) + 20;
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, ToolEnv()), 0);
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
  })) << after.l << "," << after.t << " " << after.r << "," << after.b;
}

}  // namespace
