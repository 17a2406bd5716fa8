// What the display tests share: Xvfb on a display number it picks, child
// processes with a changed environment, bounded waits, screenshots and the
// comparison of the screen with the kit's own pictures.
#pragma once

#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Wait.h"
#include "TempFiles.h"

namespace zavo_xtest {

using Clock = std::chrono::steady_clock;

struct TempDir {
  std::string path = zavo_test::MakeTempDir("zavo-display");
  ~TempDir() { zavo_test::RemoveTree(path); }
  const std::string& Path() const { return path; }
};

inline const char kProbe[] = ZAVO_TEST_BIN_DIR "/display_probe";
constexpr int kWinX = 40, kWinY = 50, kWinW = 320, kWinH = 200;

// Starts argv with the environment changed as given ("" removes a variable).
inline pid_t Spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, int keepFd = -1,
                   bool ownGroup = false) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (ownGroup) setpgid(0, 0);
  for (const auto& e : env) {
    if (e.second.empty())
      unsetenv(e.first.c_str());
    else
      setenv(e.first.c_str(), e.second.c_str(), 1);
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
inline int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  int code = -1;
  zavo_test::WaitUntil(
      [&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return code;
}

inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitExit(pid, std::chrono::seconds(5)) < 0) {
    kill(pid, SIGKILL);
    WaitExit(pid, std::chrono::seconds(5));
  }
}

template <typename F>
bool WaitFor(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return zavo_test::WaitUntil(cond, timeout);
}

inline std::string ReadAll(const std::string& path) { return zavo_test::ReadFile(path); }

inline bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Runs a tool to its end (bounded by `timeout`); its exit code.
inline int RunTool(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env) {
  std::vector<std::string> bounded{"timeout", "15"};
  bounded.insert(bounded.end(), argv.begin(), argv.end());
  pid_t pid = Spawn(bounded, env);
  const int rc = WaitExit(pid, std::chrono::seconds(20));
  if (rc < 0) Stop(pid);
  return rc;
}

// Xvfb on a display number it picks itself (-displayfd), or on
// ZAVO_TEST_DISPLAY (":N") where several people share a machine.
class XServer {
 public:
  bool Start(const char* screen = "800x600x24") {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::vector<std::string> argv{"Xvfb"};
    if (const char* fixed = getenv("ZAVO_TEST_DISPLAY"); fixed && *fixed) argv.push_back(fixed);
    argv.insert(argv.end(), {"-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                             "-nolisten", "tcp", "-br", "-noreset"});
    m_pid = Spawn(argv, {}, fds[1]);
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

  // Starts a probe program with `extra` over ProbeEnv() and waits until it
  // reported its window shown and the window named by `title` (a pattern)
  // is on the screen.
  void StartProbeShown(const char* program, const std::map<std::string, std::string>& extra,
                       const char* title) {
    auto env = ProbeEnv();
    for (const auto& [k, v] : extra) env[k] = v;
    m_probe = Spawn({program}, env);
    ASSERT_TRUE(WaitFor([&] { return HasEvent("shown"); })) << ReadAll(m_out);
    ASSERT_EQ(RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", title}, ToolEnv()),
              0);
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

  // Waits (bounded) until the screen's pixel at (x, y) is within `near` per
  // channel of `colour`; *seen is the last pixel read. With `keep`, the
  // screenshot that showed it is written there.
  bool WaitForPixel(const std::string& name, int x, int y, uint32_t colour, int near,
                    uint32_t* seen, const std::string& keep = "");

  XServer m_x;
  TempDir m_tmp;
  std::string m_out, m_dump;
  pid_t m_probe = -1;
};

inline uint32_t Pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
}

inline int ChannelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8)
    d = std::max(
        d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return d;
}

inline bool DisplayTest::WaitForPixel(const std::string& name, int x, int y, uint32_t colour,
                                      int near, uint32_t* seen, const std::string& keep) {
  return WaitFor([&] {
    cairo_surface_t* s = Screenshot(name);
    if (!s) return false;
    *seen = Pixel(s, x, y);
    const bool shown = ChannelDistance(*seen, colour) <= near;
    if (shown && !keep.empty()) cairo_surface_write_to_png(s, keep.c_str());
    cairo_surface_destroy(s);
    return shown;
  });
}

// Share of pixels of `kit` that differ from the screen at (x, y) by more
// than a small tolerance per channel, leaving out the rectangles in `skip`
// (window coordinates: child views such as web pages, which the kit's
// picture does not show).
inline double Mismatch(cairo_surface_t* screen, cairo_surface_t* kit, int x, int y,
                       const std::vector<RECT4>& skip = {}) {
  const int w = cairo_image_surface_get_width(kit), h = cairo_image_surface_get_height(kit);
  long bad = 0, counted = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      bool covered = false;
      for (const RECT4& r : skip) covered = covered || (i >= r.l && i < r.r && j >= r.t && j < r.b);
      if (covered) continue;
      ++counted;
      if (ChannelDistance(Pixel(screen, x + i, y + j), Pixel(kit, i, j)) > 24) ++bad;
    }
  return counted ? static_cast<double>(bad) / counted : 0.0;
}

// The child views of a window as the display module last placed them.
inline std::vector<RECT4> ReadViews(const std::string& dumpDir, const std::string& cls) {
  std::vector<RECT4> out;
  std::ifstream in(dumpDir + "/" + cls + ".views");
  long x = 0, y = 0, w = 0, h = 0;
  while (in >> x >> y >> w >> h) {
    RECT4 r;
    r.l = x;
    r.t = y;
    r.r = x + w;
    r.b = y + h;
    out.push_back(r);
  }
  return out;
}

}  // namespace zavo_xtest
