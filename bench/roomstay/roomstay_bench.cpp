// A person staying in a playing room on a display: the real client on its
// own X server (Xvfb with openbox), the road's loopback platform with its
// playing audience (chat, gifts, entrances, activities) and its stream,
// the room entered from the hall page. Then nothing is touched for
// MINUTES minutes, and each minute it reports the client's resident memory
// (VmRSS, its anonymous and file parts, the peak so far) and that of the
// processes it started (the web engine's), with the growth since the last
// minute. At the end: the growth per minute from the first minute on
// (the first minute still fills caches), of the total and of its
// anonymous part, which stays near zero when nothing piles up per chat
// line, gift, frame or paint. Beside each sample, the allocator's own
// account from inside the client (memory in use and kept free, its arenas)
// and the client's threads; at the end, what a trim of the allocator's
// free pages gives back. With RESIZES > 0 the room
// is then maximised and restored that many times, with the peak and the
// resident memory after them.
//   bench_roomstay [MINUTES=3] [RESIZES=0] [SAMPLE_SECONDS=60]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// A field of /proc/PID/status in kB; -1 when absent.
long StatusKb(pid_t pid, const char* field) {
  const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find(std::string("\n") + field + ":");
  if (at == std::string::npos) return -1;
  return std::atol(status.c_str() + at + std::strlen(field) + 2);
}

// The resident memory of every process below pid (the web engine's), kB.
long DescendantsRssKb(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t p = std::atoi(e->d_name);
      if (p <= 0) continue;
      const std::string stat = ReadAll("/proc/" + std::to_string(p) + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream in(stat.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      in >> state >> parent;
      all.emplace_back(p, parent);
    }
    closedir(d);
  }
  std::vector<pid_t> below{pid};
  long kb = 0;
  for (size_t i = 0; i < below.size(); ++i)
    for (const auto& pp : all)
      if (pp.second == below[i]) {
        below.push_back(pp.first);
        const long r = StatusKb(pp.first, "VmRSS");
        if (r > 0) kb += r;
      }
  return kb;
}

struct Sample {
  double minute;
  long rss, anon, file, hwm, children;
  // The allocator's account (kB): memory in use and memory it keeps free,
  // its arenas, and the client's threads.
  long heapUsed, heapFree, arenas, threads;
};

Sample Take(RoadRun& run, double minute) {
  const pid_t pid = run.ClientPid();
  Json::Value a(Json::objectValue);
  const Json::Value heap = run.Client().Call("heap", a);
  const bool ok = heap["ok"].asBool();
  return Sample{minute,
                StatusKb(pid, "VmRSS"),
                StatusKb(pid, "RssAnon"),
                StatusKb(pid, "RssFile"),
                StatusKb(pid, "VmHWM"),
                DescendantsRssKb(pid),
                ok ? static_cast<long>(heap["in_use"].asUInt64() / 1024) : -1,
                ok ? static_cast<long>(heap["free"].asUInt64() / 1024) : -1,
                ok ? heap["arenas"].asInt() : -1,
                StatusKb(pid, "Threads")};
}

void Print(const Sample& s, const Sample* before) {
  std::printf(
      "  %5.1f min  rss %7.1f MB (anon %7.1f, file %6.1f)  peak %7.1f MB  web engine %7.1f MB",
      s.minute, s.rss / 1024.0, s.anon / 1024.0, s.file / 1024.0, s.hwm / 1024.0,
      s.children / 1024.0);
  if (before) std::printf("  %+6.2f MB", (s.rss - before->rss) / 1024.0);
  if (s.heapUsed >= 0)
    std::printf(
        "\n             heap in use %7.1f MB, kept free %6.1f MB, %ld arenas, %ld threads\n",
        s.heapUsed / 1024.0, s.heapFree / 1024.0, s.arenas, s.threads);
  else
    std::printf("\n             (no account of the heap), %ld threads\n", s.threads);
  std::fflush(stdout);
}

Json::Value WaitShown(RoadRun& run, const std::string& cls, int timeoutMs) {
  Json::Value a(Json::objectValue);
  a["class"] = cls;
  a["visible"] = true;
  a["timeout_ms"] = timeoutMs;
  return run.Client().Call("wait_window", a, timeoutMs + 2000);
}

bool Reported(const Json::Value& flash, const std::string& name) {
  for (const Json::Value& e : flash["events"])
    if (e.size() >= 1 && e[0].asString() == name) return true;
  return false;
}

// The room entered from the hall page until its movie plays; the hall
// window, or 0 with the reason.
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
  const Json::Value player = WaitShown(run, "PlayerWnd", 60000);
  if (!player["ok"].asBool()) return *why = "no player window", 0;
  Json::Value flash;
  if (!RoadRun::WaitUntil(
          [&] {
            flash = run.Client().Call("flash", Named(player["hwnd"].asUInt64(), "flashUI"));
            return Reported(flash, "FlashPlayOK") || Reported(flash, "FlashPlayFailed");
          },
          60000) ||
      !Reported(flash, "FlashPlayOK"))
    return *why = "the room's movie did not play", 0;
  return mainWnd;
}

bool XDo(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = Spawn(argv, {"DISPLAY=" + display});
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A left click in the middle of a control, with the X server's pointer.
bool ClickControl(RoadRun& run, const std::string& display, Hwnd hwnd, const std::string& control) {
  const Json::Value r = run.Client().Call("rect", Named(hwnd, control));
  if (!r["ok"].asBool() || !r["visible"].asBool()) return false;
  const int x = r["screen_x"].asInt() + r["w"].asInt() / 2,
            y = r["screen_y"].asInt() + r["h"].asInt() / 2;
  return XDo(display, {"mousemove", "--sync", std::to_string(x), std::to_string(y)}) &&
         XDo(display, {"click", "1"});
}

int RoomWidth(RoadRun& run, Hwnd room) {
  const Json::Value r = run.Client().Call("rect", Args(room));
  return r["ok"].asBool() ? r["w"].asInt() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 3;
  const int resizes = argc > 2 ? std::atoi(argv[2]) : 0;
  const int sampleSeconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 60;
  signal(SIGPIPE, SIG_IGN);
  unsetenv("ZAVO_HEADLESS");

  pid_t xvfb = -1, wm = -1;
  const std::string display = StartXvfb(&xvfb, "1600x1000x24");
  if (display.empty()) {
    std::fprintf(stderr, "bench_roomstay: Xvfb did not start\n");
    Stop(xvfb);
    return 1;
  }
  wm = Spawn({"openbox"}, {"DISPLAY=" + display});
  int rc = 0;
  {
    road::RoadRunOptions options;
    options.display = display;
    options.audience = true;
    RoadRun run(options);
    std::string why;
    Hwnd room = 0, mainWnd = 0;
    if (!run.Prepare(&why) || !run.StartClient(&why) || !(mainWnd = EnterRoom(run, &room, &why))) {
      std::fprintf(stderr, "bench_roomstay: %s\n%s\n", why.c_str(), run.ClientStderr().c_str());
      rc = 1;
    } else {
      const pid_t pid = run.ClientPid();
      std::printf(
          "in the playing room on %s (client %d); resident memory every %d s for %.1f minutes:\n",
          display.c_str(), static_cast<int>(pid), sampleSeconds, minutes);
      const auto start = std::chrono::steady_clock::now();
      auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               60.0;
      };
      std::vector<Sample> samples{Take(run, 0)};
      Print(samples.back(), nullptr);
      for (int i = 1; i * sampleSeconds <= minutes * 60 + 0.5 && run.ClientRunning(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::seconds(i * sampleSeconds));
        samples.push_back(Take(run, elapsed()));
        Print(samples.back(), &samples[samples.size() - 2]);
      }
      // Growth from the first minute on: a least-squares line through the samples.
      std::vector<Sample> steady;
      for (const Sample& s : samples)
        if (s.minute >= 0.99 || samples.back().minute < 2) steady.push_back(s);
      if (steady.size() >= 2) {
        // Samples the client could not answer (a debugger attached) are left out.
        auto slope = [&](long Sample::*field) {
          double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
          for (const Sample& s : steady) {
            if (s.*field < 0) continue;
            const double y = s.*field / 1024.0;
            sx += s.minute, sy += y, sxx += s.minute * s.minute, sxy += s.minute * y, ++n;
          }
          const double den = n * sxx - sx * sx;
          return den ? (n * sxy - sx * sy) / den : 0.0;
        };
        // The anonymous part is the steadiest measure of what the client
        // keeps: the resident total also holds shared memory the X server's
        // pictures come and go in.
        std::printf(
            "growth from %.1f to %.1f min: client %+.2f MB/min (anonymous %+.2f MB/min), "
            "web engine %+.2f MB/min\n"
            "  heap in use %+.2f MB/min, kept free %+.2f MB/min\n",
            steady.front().minute, steady.back().minute, slope(&Sample::rss), slope(&Sample::anon),
            slope(&Sample::children), slope(&Sample::heapUsed), slope(&Sample::heapFree));
      }
      // How much of the anonymous part is memory the allocator keeps free:
      // what it gives back when asked to trim.
      if (run.ClientRunning()) {
        Json::Value trim(Json::objectValue);
        trim["trim"] = true;
        const long anonBefore = StatusKb(pid, "RssAnon");
        run.Client().Call("heap", trim);
        const long anonAfter = StatusKb(pid, "RssAnon");
        std::printf(
            "a trim of the allocator's free pages gives back %.1f MB of the anonymous part\n",
            (anonBefore - anonAfter) / 1024.0);
      }
      if (resizes > 0) {
        const int normal = RoomWidth(run, room);
        int done = 0;
        for (int i = 0; i < resizes; ++i) {
          if (!ClickControl(run, display, mainWnd, "max_btn") ||
              !RoadRun::WaitUntil([&] { return RoomWidth(run, room) > normal + 40; }, 20000))
            break;
          const char* restore =
              run.Client().Call("rect", Named(mainWnd, "restore_btn"))["visible"].asBool()
                  ? "restore_btn"
                  : "max_btn";
          if (!ClickControl(run, display, mainWnd, restore) ||
              !RoadRun::WaitUntil([&] { return RoomWidth(run, room) == normal; }, 20000))
            break;
          ++done;
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::printf("after %d of %d maximise/restore rounds:\n", done, resizes);
        Print(Take(run, elapsed()), &samples.back());
      }
      if (!run.ClientRunning()) {
        std::fprintf(stderr, "bench_roomstay: the client ended during the stay\n");
        rc = 1;
      }
    }
  }
  Stop(wm);
  Stop(xvfb);
  return rc;
}
