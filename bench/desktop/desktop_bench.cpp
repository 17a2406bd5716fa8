// What the room costs on a desktop: the real client on its own X server
// (Xvfb 1400 x 900 with openbox), the road's loopback platform without its
// steady audience, the room entered from the hall page and the main window
// maximised with the chat page shown.
//  1. CPU a second of the client shown against minimised, with 300 viewers
//     in the room, then again with 300 more whose rows show an animated room
//     number (one shared GIF of two frames at 20 frames a second); SECONDS
//     each,
//     ROUNDS times, the CPU time of the process (user + system), not the
//     wall clock, so a busy machine shows in the spread, not in the mean.
//  2. VIEWERS viewers entering at RATE a second (bursts of 100), the chat
//     page shown: the client's CPU a viewer and the growth of its resident
//     memory per 1,000 viewers, for the first 20,000 and for the rest, and
//     the window thread's longest stall; then the same client and crowd
//     headless (ZAVO_HEADLESS), and the desktop's figures against it.
// The machine's load average is printed beside the figures.
// ZAVO_BENCH_DISPLAY=:N keeps the X server to that display number.
//   bench_desktop [SECONDS=10] [ROUNDS=3] [VIEWERS=100000] [RATE=1000]
#include <fcntl.h>
#include <gif_lib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RoadData.h"
#include "DesktopProcess.h"
#include "RoadHarness.h"

namespace {

using bench::ReadAll;
using bench::Spawn;
using bench::StartXvfb;
using bench::Stop;

using road::Args;
using road::Hwnd;
using road::Named;
using road::RoadRun;
using Clock = std::chrono::steady_clock;

const int kBurst = 100;

// The rows' animated number: two frames of 60 x 14 (two colours each) at
// 20 frames a second, looping, as a decorated number is.
int AppendGif(GifFileType* gif, const GifByteType* bytes, int count) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), count);
  return count;
}
std::string AnimatedNumber() {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &err);
  if (!gif) return out;
  const GifColorType colours[4] = {
      {0xC2, 0x18, 0x5B}, {0xFF, 0xD5, 0x4F}, {0x30, 0x60, 0xC0}, {0xFF, 0xFF, 0xFF}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  const int w = 60, h = 14;
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 2, 0, map);
  const unsigned char loop[3] = {1, 0, 0};
  EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
  EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
  EGifPutExtensionBlock(gif, 3, loop);
  EGifPutExtensionTrailer(gif);
  for (int f = 0; f < 2; ++f) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = 5;  // centiseconds
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t len = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    std::vector<GifPixelType> line(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        line[x] = static_cast<GifPixelType>((x / 6 + y / 7 + f) % 2 + 2 * f);
      EGifPutLine(gif, line.data(), w);
    }
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// The process's CPU time (user + system), seconds.
double CpuSeconds(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double RssMb(pid_t pid) {
  const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\nVmRSS:");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 7) / 1024.0;
}

std::string Load() {
  const std::string l = ReadAll("/proc/loadavg");
  return l.substr(0, l.find(' '));
}

std::string EntersBody(int first, int count, const std::string& icon, int sortNum) {
  Json::Value body;
  body["retcode"] = "000000";
  for (int i = first; i < first + count; ++i) {
    const std::string id = std::to_string(600000 + i);
    Json::Value ct;
    ct["masterId"] = id;
    ct["userId"] = id;
    ct["masterNo"] = std::to_string(700000 + i);
    ct["masterNick"] = "viewer" + std::to_string(i);
    ct["roomRole"] = "";
    ct["sortNum"] = sortNum;
    ct["fanLevel"] = i % 7;
    ct["vipType"] = i % 3;
    if (!icon.empty()) ct["masterNoIcon"] = icon;
    Json::Value element;
    element["msgtype"] = "0";
    element["action"] = "0";
    element["ct"] = ct;
    element["masterId"] = id;
    element["masterNick"] = "viewer" + std::to_string(i);
    element["timestamp"] = "12:00:03";
    body["msg"].append(element);
  }
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, body);
}

Json::Value WaitShown(RoadRun& run, const std::string& cls, int timeoutMs) {
  Json::Value a(Json::objectValue);
  a["class"] = cls;
  a["visible"] = true;
  a["timeout_ms"] = timeoutMs;
  return run.Client().Call("wait_window", a, timeoutMs + 2000);
}

// The hall with the stored login, then the room entered from its page; the
// hall (main) window, or 0 with the reason.
Hwnd EnterRoom(RoadRun& run, Hwnd* room, std::string* why) {
  const Json::Value main = WaitShown(run, "MainOrboWindow", 60000);
  if (!main["ok"].asBool()) return *why = "no hall window", 0;
  const Hwnd mainWnd = main["hwnd"].asUInt64();
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  if (!RoadRun::WaitUntil([&] { return run.Client().Text(mainWnd, "nickname_lab") == rec.nick; },
                          60000))
    return *why = "the stored login did not complete", 0;
  Json::Value into = Args(mainWnd);
  into["class"] = "WebBrowserUI";
  into["url"] = "/c/ic_indexClient.action";
  into["method"] = "intoRoom";
  into["args"].append(static_cast<Json::Int64>(rec.roomId));
  into["args"].append(rec.hostNick);
  if (!RoadRun::WaitUntil([&] { return run.Client().Call("external", into, 10000)["ok"].asBool(); },
                          60000))
    return *why = "intoRoom failed", 0;
  const Json::Value r = WaitShown(run, "UILiveRoomWnd", 60000);
  if (!r["ok"].asBool()) return *why = "no room window", 0;
  *room = r["hwnd"].asUInt64();
  return mainWnd;
}

// A window command as the caption's buttons and the taskbar give it.
bool SysCommand(RoadRun& run, Hwnd hwnd, unsigned command) {
  Json::Value a = Args(hwnd);
  a["msg"] = 0x0112;  // WM_SYSCOMMAND
  a["wparam"] = command;
  return run.Client().Call("post", a)["ok"].asBool();
}
const unsigned kMinimize = 0xF020, kMaximize = 0xF030, kRestore = 0xF120;

int Width(RoadRun& run, Hwnd hwnd) {
  const Json::Value r = run.Client().Call("rect", Args(hwnd));
  return r["ok"].asBool() ? r["w"].asInt() : -1;
}

// CPU seconds a second over `seconds` of the client left alone.
double CpuRate(RoadRun& run, double seconds) {
  const pid_t pid = run.ClientPid();
  const double cpu = CpuSeconds(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return (CpuSeconds(pid) - cpu) / wall;
}

struct Pair {
  std::vector<double> shown, minimized;
};

bool MeasureShownAndMinimized(RoadRun& run, Hwnd mainWnd, Hwnd room, int normalWidth,
                              double seconds, int rounds, Pair* out) {
  for (int i = 0; i < rounds; ++i) {
    if (!SysCommand(run, mainWnd, kMaximize) ||
        !RoadRun::WaitUntil([&] { return Width(run, room) > normalWidth + 40; }, 20000))
      return false;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the new size drawn
    out->shown.push_back(CpuRate(run, seconds));
    // The commands are posted; the settling time covers their handling.
    if (!SysCommand(run, mainWnd, kMinimize)) return false;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    out->minimized.push_back(CpuRate(run, seconds));
    if (!SysCommand(run, mainWnd, kRestore)) return false;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  return true;
}

void PrintPair(const char* what, const Pair& p) {
  auto line = [](const std::vector<double>& v) {
    std::string s;
    double sum = 0;
    for (double x : v) {
      char b[32];
      std::snprintf(b, sizeof b, " %.3f", x);
      s += b;
      sum += x;
    }
    char b[64];
    std::snprintf(b, sizeof b, "  (mean %.3f)", v.empty() ? 0.0 : sum / v.size());
    return s + b;
  };
  std::printf("%s, CPU s a second\n  shown:    %s\n  minimised:%s\n", what, line(p.shown).c_str(),
              line(p.minimized).c_str());
  std::fflush(stdout);
}

// Viewers entering at a steady rate: CPU (µs) and resident growth (MB per
// 1,000) for the first kFirst and for the rest, and the window thread's
// longest stall (the longest a look at a control through the driver, which
// runs on that thread, waited beyond the quiet room's usual answer).
const int kFirst = 20000;
struct Entering {
  int viewers = 0;
  double took = 0, idle = 0;
  double cpu[2] = {0, 0}, net[2] = {0, 0}, mb[2] = {0, 0};
  double longest = 0, usual = 0;
  std::string load;
};

bool MeasureEntering(RoadRun& run, Hwnd mainWnd, int viewers, int rate, Entering* out) {
  const pid_t pid = run.ClientPid();
  chatpeer::CChatPeerServer& chat = run.Platform().Chat();
  auto look = [&] {
    const auto at = Clock::now();
    run.Client().Call("exists", Named(mainWnd, "min_btn"), 20000);
    return std::chrono::duration<double, std::milli>(Clock::now() - at).count();
  };
  std::vector<double> quiet;
  for (int i = 0; i < 50; ++i) {
    quiet.push_back(look());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::sort(quiet.begin(), quiet.end());
  out->usual = quiet[quiet.size() / 2];
  // What the room costs left alone, taken off below.
  out->idle = CpuRate(run, 3);
  std::atomic<bool> entering{true};
  double longest = 0;
  std::thread looker([&] {
    while (entering) {
      longest = std::max(longest, look());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  double cpu[3] = {CpuSeconds(pid), 0, 0}, rss[3] = {RssMb(pid), 0, 0};
  Clock::time_point at[3] = {Clock::now(), {}, {}};
  const auto every = std::chrono::microseconds(1000000LL * kBurst / rate);
  std::printf("entering starts (client %d)\n", static_cast<int>(pid));
  std::fflush(stdout);
  const int first = std::min(kFirst, viewers);
  for (int sent = 0; sent < viewers; sent += kBurst) {
    std::this_thread::sleep_until(at[0] + every * (sent / kBurst));
    if (sent == first) {
      cpu[1] = CpuSeconds(pid), rss[1] = RssMb(pid), at[1] = Clock::now();
    }
    chat.SendBody(2, 0, EntersBody(sent + 10000, std::min(kBurst, viewers - sent), "", 0));
  }
  if (first == viewers) cpu[1] = CpuSeconds(pid), rss[1] = RssMb(pid), at[1] = Clock::now();
  // Until the client is done with them: its CPU grows no faster than the
  // room's own.
  double last = CpuSeconds(pid);
  for (int i = 0; i < 120; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double now = CpuSeconds(pid);
    if (now - last < 0.5 * out->idle + 0.02) break;
    last = now;
  }
  entering = false;
  looker.join();
  cpu[2] = CpuSeconds(pid), rss[2] = RssMb(pid), at[2] = Clock::now();
  const int counts[2] = {first, viewers - first};
  for (int i = 0; i < 2; ++i) {
    if (counts[i] == 0) continue;
    const double spent = cpu[i + 1] - cpu[i];
    const double wall = std::chrono::duration<double>(at[i + 1] - at[i]).count();
    out->cpu[i] = spent * 1e6 / counts[i];
    out->net[i] = (spent - out->idle * wall) * 1e6 / counts[i];
    out->mb[i] = (rss[i + 1] - rss[i]) * 1000 / counts[i];
  }
  out->viewers = viewers;
  out->took = std::chrono::duration<double>(at[2] - at[0]).count();
  out->longest = std::max(0.0, longest - out->usual);
  out->load = Load();
  return run.ClientRunning();
}

void PrintEntering(const char* where, const Entering& e) {
  std::printf(
      "%s: %d viewers entering (%.1f s): CPU %.0f / %.0f us a viewer (first %d / the rest; less "
      "the room's own %.3f s a second: %.0f / %.0f), %.2f / %.2f MB resident per 1,000; longest "
      "stall %.0f ms (usual answer %.1f ms); load %s\n",
      where, e.viewers, e.took, e.cpu[0], e.cpu[1], kFirst, e.idle, e.net[0], e.net[1], e.mb[0],
      e.mb[1], e.longest, e.usual, e.load.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int viewers = argc > 3 ? std::max(kBurst, std::atoi(argv[3])) : 100000;
  const int rate = argc > 4 ? std::max(kBurst, std::atoi(argv[4])) : 1000;
  signal(SIGPIPE, SIG_IGN);
  unsetenv("ZAVO_HEADLESS");

  pid_t xvfb = -1, wm = -1;
  const std::string display = StartXvfb(&xvfb, "1400x900x24");
  if (display.empty()) {
    std::fprintf(stderr, "bench_desktop: Xvfb did not start\n");
    Stop(xvfb);
    return 1;
  }
  wm = Spawn({"openbox"}, {"DISPLAY=" + display});
  int rc = 0;
  Entering shown;
  zavo_peer::Reply gif;
  gif.body = AnimatedNumber();
  gif.contentType = "image/gif";
  {
    road::RoadRunOptions options;
    options.display = display;
    options.audience = false;
    RoadRun run(options);
    std::string why;
    Hwnd room = 0, mainWnd = 0;
    if (!run.Prepare(&why) || !run.StartClient(&why) || !(mainWnd = EnterRoom(run, &room, &why))) {
      std::fprintf(stderr, "bench_desktop: %s\n%s\n", why.c_str(), run.ClientStderr().c_str());
      rc = 1;
    } else {
      const pid_t pid = run.ClientPid();
      chatpeer::CChatPeerServer& chat = run.Platform().Chat();
      run.Platform().Api().setReply("/pic/prenum.gif", gif);
      const std::string icon = run.Platform().Api().baseUrl() + "/pic/prenum.gif";
      std::printf("client %d on %s, load %s at the start\n", static_cast<int>(pid), display.c_str(),
                  Load().c_str());
      for (int first = 0; first < 300; first += kBurst)
        chat.SendBody(2, 0, EntersBody(first, kBurst, "", 0));
      std::this_thread::sleep_for(std::chrono::seconds(3));
      const int normal = Width(run, room);
      Pair plain, animated;
      if (!MeasureShownAndMinimized(run, mainWnd, room, normal, seconds, rounds, &plain)) {
        std::fprintf(stderr, "bench_desktop: the room was not maximised or minimised\n");
        rc = 1;
      } else {
        PrintPair("300 viewers, no pictures", plain);
        // As many again, each with the animated number (one shared picture).
        for (int first = 0; first < 300; first += kBurst)
          chat.SendBody(2, 0, EntersBody(1000000 + first, kBurst, icon, 5));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (!MeasureShownAndMinimized(run, mainWnd, room, normal, seconds, rounds, &animated)) {
          rc = 1;
        } else {
          PrintPair("with an animated number in view", animated);
        }
      }
      std::printf("load %s\n", Load().c_str());
      if (rc == 0 && SysCommand(run, mainWnd, kMaximize) &&
          RoadRun::WaitUntil([&] { return Width(run, room) > normal + 40; }, 20000)) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (MeasureEntering(run, mainWnd, viewers, rate, &shown)) PrintEntering("desktop", shown);
      }
      if (!run.ClientRunning()) {
        std::fprintf(stderr, "bench_desktop: the client ended\n");
        rc = 1;
      }
    }
  }
  Stop(wm);
  Stop(xvfb);
  if (rc != 0 || shown.viewers == 0) return rc;
  // The same client and crowd headless, for the desktop's share.
  {
    road::RoadRunOptions options;
    options.audience = false;
    RoadRun run(options);
    std::string why;
    Hwnd room = 0, mainWnd = 0;
    Entering headless;
    if (!run.Prepare(&why) || !run.StartClient(&why) || !(mainWnd = EnterRoom(run, &room, &why))) {
      std::fprintf(stderr, "bench_desktop: headless: %s\n%s\n", why.c_str(),
                   run.ClientStderr().c_str());
      return 1;
    }
    chatpeer::CChatPeerServer& chat = run.Platform().Chat();
    run.Platform().Api().setReply("/pic/prenum.gif", gif);
    const std::string icon = run.Platform().Api().baseUrl() + "/pic/prenum.gif";
    for (int first = 0; first < 300; first += kBurst)
      chat.SendBody(2, 0, EntersBody(first, kBurst, "", 0));
    for (int first = 0; first < 300; first += kBurst)
      chat.SendBody(2, 0, EntersBody(1000000 + first, kBurst, icon, 5));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (!MeasureEntering(run, mainWnd, viewers, rate, &headless)) return 1;
    PrintEntering("headless", headless);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf(
        "desktop against headless per viewer: CPU %.2fx / %.2fx (first %d / the rest, less the "
        "room's own: %.2fx / %.2fx), memory %.2fx / %.2fx\n",
        ratio(shown.cpu[0], headless.cpu[0]), ratio(shown.cpu[1], headless.cpu[1]), kFirst,
        ratio(shown.net[0], headless.net[0]), ratio(shown.net[1], headless.net[1]),
        ratio(shown.mb[0], headless.mb[0]), ratio(shown.mb[1], headless.mb[1]));
  }
  return 0;
}
