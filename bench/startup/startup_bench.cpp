// Starts the real launcher against the loopback platform server with a stored
// login token and reports
//  - the time from exec to each milestone of the way to the hall: the token
//    login sent, the user record asked for (the login was accepted and the
//    hall window is up), the avatar asked for (the hall shows the user), the
//    heartbeat started; with the client's CPU time at each;
//  - resident memory after IDLE_SECONDS (default 60) idle in the hall, and
//    where it lies: per mapping group (our libraries, system libraries,
//    heap and anonymous memory, stacks, fonts, other files), largest
//    mappings first;
//  - then, with the road's loopback platform and its driver plug-in (as the
//    road test loads them), the client enters room 20001 and gets three
//    gifts: its CPU while the room then sits idle for IDLE_ROOM_SECONDS
//    (default 20), then ROOM_SECONDS
//    (default 60) of a busy room through the chat server (a chat flood from
//    many users, gifts with 99-gift presents, entries, now and then a
//    site-wide gift): resident memory at each third of the time, the memory
//    by mapping group at the end, and the client's CPU by thread.
//   bench_startup [IDLE_SECONDS] [RUNS] [ROOM_SECONDS] [IDLE_ROOM_SECONDS]
// ROOM_SECONDS and IDLE_ROOM_SECONDS 0 leave the room out. The client runs headless with HOME, the
// XDG folders and the machine folder in a temporary folder below $TMPDIR,
// which is removed afterwards.
#include "PlatformServer.h"
#include "RoadData.h"
#include "RoadHarness.h"
#include "stores/Settings.h"
#include "win32/files.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

zavo_peer::Reply Reply(const std::string& body,
                       const std::string& type = "application/json;charset=UTF-8") {
  zavo_peer::Reply r;
  r.body = body;
  r.contentType = type;
  return r;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// User plus system CPU seconds from a stat file's text.
double StatCpuSeconds(const std::string& stat) {
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// User plus system CPU seconds of a live process.
double CpuSeconds(pid_t pid) {
  return StatCpuSeconds(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
}

// CPU seconds of a live process's threads by thread name (threads of one
// name summed).
std::map<std::string, double> ThreadCpu(pid_t pid) {
  std::map<std::string, double> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string stat = ReadFile(dir + "/" + e->d_name + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const double cpu = StatCpuSeconds(stat);
    if (cpu >= 0) out[stat.substr(open + 1, close - open - 1)] += cpu;
  }
  closedir(d);
  return out;
}

long StatusKb(pid_t pid, const std::string& key) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0)
      return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// Resident kB per mapping, from smaps, grouped. `ours` are the folders our
// own program and plug-ins are mapped from.
void ReportMemory(pid_t pid, const std::vector<std::string>& ours, const char* when) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
  std::string line, name;
  std::map<std::string, long> byName, byGroup;
  auto group = [&](const std::string& n) -> std::string {
    if (n.empty()) return "anonymous (malloc arenas, thread heaps, caches)";
    if (n == "[heap]") return "[heap] (main malloc arena)";
    if (n.compare(0, 6, "[stack") == 0) return "stacks";
    for (const std::string& dir : ours)
      if (n.compare(0, dir.size(), dir) == 0) return "our program folder (code, data, skins)";
    if (n.find("/fonts/") != std::string::npos || n.find("fontconfig") != std::string::npos)
      return "fonts";
    if (n.find(".so") != std::string::npos) return "system libraries";
    if (n[0] == '[') return "kernel mappings";
    return "other files (fonts, locale, caches)";
  };
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // A mapping line starts with "start-end perms".
    size_t dash = line.find('-');
    if (dash != std::string::npos && dash < 17 && line.find(' ') > dash && std::isxdigit(line[0]) &&
        line.compare(0, 4, "Rss:") != 0) {
      std::istringstream l(line);
      std::string range, perms, offset, dev, inode;
      l >> range >> perms >> offset >> dev >> inode;
      std::getline(l, name);
      name.erase(0, name.find_first_not_of(' '));
      continue;
    }
    if (line.compare(0, 4, "Rss:") == 0) {
      long kb = std::atol(line.c_str() + 4);
      byName[name.empty() ? "(anonymous)" : name] += kb;
      byGroup[group(name)] += kb;
    }
  }
  std::printf(
      "memory %s: VmRSS %ld kB, VmHWM %ld kB, RssAnon %ld kB, RssFile %ld kB, threads %ld\n", when,
      StatusKb(pid, "VmRSS"), StatusKb(pid, "VmHWM"), StatusKb(pid, "RssAnon"),
      StatusKb(pid, "RssFile"), StatusKb(pid, "Threads"));
  std::vector<std::pair<long, std::string>> groups, names;
  for (auto& g : byGroup) groups.push_back({g.second, g.first});
  for (auto& n : byName) names.push_back({n.second, n.first});
  std::sort(groups.rbegin(), groups.rend());
  std::sort(names.rbegin(), names.rend());
  for (auto& g : groups) std::printf("  %8ld kB  %s\n", g.first, g.second.c_str());
  std::printf("  largest mappings:\n");
  for (size_t i = 0; i < names.size() && i < 15; ++i)
    std::printf("  %8ld kB  %s\n", names[i].first, names[i].second.c_str());
}

struct Milestone {
  const char* path;
  const char* meaning;
  double ms = -1;
  double cpu = -1;
};

int RunOnce(int idleSeconds, bool showMemory) {
  const std::string token = "BENCH-TOKEN-4b2e";
  mainframe::SetAutoLogin(true);
  mainframe::SaveLoginToken(token);

  zavo_peer::PlatformServer server;
  server.setDefaultReply(Reply("{\"code\":0,\"msg\":\"ok\"}"));
  if (!server.start()) {
    std::fprintf(stderr, "bench_startup: the platform server did not start\n");
    return 1;
  }
  const std::string base = server.baseUrl();
  server.setReply("/client/login.action", Reply("{\"code\":0,\"obj\":{\"usid\":\"SID-bench\"}}"));
  server.setReply(
      "/c/masterInfo.action",
      Reply("{\"code\":0,\"obj\":{\"masterId\":777001,\"masterNo\":5005,\"masterNick\":\"bench\","
            "\"identity\":2,\"icon80X80\":\"" +
            base + "/pics/face.png\"}}"));
  server.setReply(
      "/pics/face.png",
      Reply(ReadFile(std::string(ZAVO_SOURCE_DIR) + "/skins/MainWindow/logo.png"), "image/png"));
  server.setReply("/c/uonline.action", Reply("{\"code\":0,\"obj\":321}"));
  server.setReply("/pv", Reply("ok", "text/plain"));

  const std::string hostPort = base.substr(base.find("://") + 3);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const std::string& e : {"ZAVO_API_HOST=" + base, "ZAVO_STATS_HOST=" + base,
                               "ZAVO_WEB_HOST=" + base, "ZAVO_PING_HOST=" + hostPort})
    env.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const std::string program = std::string(ZAVO_BIN_DIR) + "/Zavo";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  Milestone milestones[] = {
      {"/client/login.action", "token login sent (hall window being built)"},
      {"/c/masterInfo.action", "user record asked for (login accepted, hall window up)"},
      {"/pics/face.png", "avatar asked for (the hall shows the user)"},
      {"/c/heart.action", "heartbeat started"},
  };
  pid_t pid = -1;
  const auto t0 = Clock::now();
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    std::fprintf(stderr, "bench_startup: cannot start %s\n", program.c_str());
    return 1;
  }
  size_t seen = 0;
  const auto deadline = t0 + std::chrono::seconds(60);
  int status = 0;
  bool exited = false;
  while (seen < std::size(milestones) && Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::vector<zavo_peer::RecordedRequest> requests = server.requests();
    for (Milestone& m : milestones) {
      if (m.ms >= 0) continue;
      for (const auto& r : requests)
        if (r.path == m.path) {
          m.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          m.cpu = CpuSeconds(pid);
          ++seen;
          break;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (const Milestone& m : milestones) {
    if (m.ms < 0)
      std::printf("  %-22s not reached: %s\n", m.path, m.meaning);
    else
      std::printf("  %8.1f ms  cpu %.2f s  %-22s %s\n", m.ms, m.cpu, m.path, m.meaning);
  }
  int rc = seen == std::size(milestones) ? 0 : 1;
  if (!exited && rc == 0 && showMemory) {
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const std::string when = std::to_string(idleSeconds) + " s idle in the hall";
    ReportMemory(pid, {ZAVO_BIN_DIR}, when.c_str());
    std::printf("cpu after %s: %.2f s\n", when.c_str(), CpuSeconds(pid));
  }
  if (!exited) {
    kill(pid, SIGTERM);
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (Clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else {
    std::fprintf(stderr, "bench_startup: the client ended early (status %d)\n", status);
    rc = 1;
  }
  server.stop();
  return rc;
}

// ---- the room ------------------------------------------------------------------

// What the busy room gets each second through the chat server.
constexpr int kChatPerSecond = 300;        // chat lines, from many users
constexpr int kGiftsPerSecond = 6;         // gifts to the host, every third a 99-gift present
constexpr int kEntersPerSecond = 2;        // users entering (rich ones drive in)
constexpr int kSiteGiftEverySeconds = 10;  // a site-wide gift for the runway

int64_t FloodUid(unsigned i) { return 300000 + (i * 7919u) % 2000u; }  // 2000 different users
std::string FloodNick(int64_t uid) { return "观众" + std::to_string(uid); }

// One chat message of the flood: the road audience's message for `event`,
// said by user `uid` instead of one of the road's eight.
std::string AsUser(const zavo_road::RoadContext& c, const std::string& event, unsigned turn,
                   int64_t uid, int* msgtype, int* action) {
  std::string body;
  if (!zavo_road::AudienceMessage(c, event, turn, msgtype, action, &body)) return std::string();
  Json::Value env;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  if (!reader->parse(body.data(), body.data() + body.size(), &env, &errors) ||
      !env["msg"].isArray())
    return body;
  Json::Value& el = env["msg"][0];
  const std::string id = std::to_string(uid), nick = FloodNick(uid);
  el["masterId"] = id;
  el["masterNick"] = nick;
  if (el["ct"].isObject()) {
    el["ct"]["userId"] = id;
    el["ct"]["masterId"] = id;
    el["ct"]["masterNo"] = std::to_string(880000 + uid);
    el["ct"]["masterNick"] = nick;
  }
  return zavo_road::ToJson(env);
}

// Sends the busy room's traffic until `stop`; counts what it sent.
struct Flood {
  std::atomic<bool> stop{false};
  std::atomic<long> chats{0}, gifts{0}, bigGifts{0}, enters{0}, siteGifts{0};

  void Run(zavo_road::RoadPlatform& platform, const zavo_road::RoadContext& c) {
    static const char* const lines[] = {"主播好美", "666",     "这首歌好听", "来了来了",
                                        "晚上好",   "刷起来",  "哈哈哈哈",   "点歌：晚风",
                                        "支持主播", "好热闹啊"};
    const auto t0 = Clock::now();
    const auto& table = zavo_road::GiftTable();
    while (!stop) {
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      while (chats < long(s * kChatPerSecond)) {
        const unsigned i = unsigned(chats.fetch_add(1));
        const int64_t uid = FloodUid(i);
        const std::string text =
            std::string(lines[i % std::size(lines)]) + " #" + std::to_string(i);
        platform.Chat().SendBody(2, 0, zavo_road::ChatLineBody(c, uid, FloodNick(uid), text));
      }
      while (gifts < long(s * kGiftsPerSecond)) {
        const unsigned i = unsigned(gifts.fetch_add(1));
        const int64_t uid = FloodUid(i * 31u + 5u);
        const int count = i % 3 == 2 ? 99 : 1 + int(i % 5);
        if (count == 99) ++bigGifts;
        // The ordinary, lucky and dear gifts (the luxury ones go site-wide).
        const zavo_road::RoadGift& g = table[i % 5];
        platform.Chat().SendBody(1, 3,
                                 zavo_road::PresentBody(c, g, count, uid, FloodNick(uid),
                                                        c.records.hostUid, c.records.hostNick));
      }
      while (enters < long(s * kEntersPerSecond)) {
        const unsigned i = unsigned(enters.fetch_add(1));
        int msgtype = 0, action = 0;
        const std::string body = AsUser(c, "enter", i, FloodUid(i * 13u + 1u), &msgtype, &action);
        if (!body.empty()) platform.Chat().SendBody(msgtype, action, body);
      }
      while (siteGifts < long(s / kSiteGiftEverySeconds) + 1) {
        const unsigned i = unsigned(siteGifts.fetch_add(1));
        int msgtype = 0, action = 0;
        const std::string body =
            AsUser(c, "gift-site", i, FloodUid(i * 17u + 3u), &msgtype, &action);
        if (!body.empty()) platform.Chat().SendBody(msgtype, action, body);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

long RssKb(pid_t pid) { return StatusKb(pid, "VmRSS"); }

void PrintThreadCpu(const std::map<std::string, double>& before,
                    const std::map<std::string, double>& after) {
  std::vector<std::pair<double, std::string>> rows;
  for (const auto& t : after) {
    auto b = before.find(t.first);
    const double used = t.second - (b == before.end() ? 0.0 : b->second);
    if (used >= 0.005) rows.push_back({used, t.first});
  }
  std::sort(rows.rbegin(), rows.rend());
  for (const auto& r : rows) std::printf("  %7.2f s  thread \"%s\"\n", r.first, r.second.c_str());
}

// The hall page's tile for the room names it as its click passes it on.
// Watches a room with nothing sent to it for `seconds`: CPU and memory in
// 10 s slices (to show when it settles), then the whole and by thread.
void WatchQuietRoom(pid_t pid, int seconds, const char* slice, const char* title) {
  const double cpu0 = CpuSeconds(pid);
  const auto threads0 = ThreadCpu(pid);
  double slice0 = cpu0;
  for (int done = 0; done < seconds; done += 10) {
    const int part = std::min(10, seconds - done);
    std::this_thread::sleep_for(std::chrono::seconds(part));
    const double now = CpuSeconds(pid);
    std::printf("  %s %3d-%3d s: cpu %.2f s, VmRSS %ld kB\n", slice, done, done + part,
                now - slice0, RssKb(pid));
    std::fflush(stdout);
    slice0 = now;
  }
  const double used = CpuSeconds(pid) - cpu0;
  std::printf("%s, %d s: cpu %.2f s (%.1f %% of a core), VmRSS %ld kB\n", title, seconds, used,
              100.0 * used / seconds, RssKb(pid));
  PrintThreadCpu(threads0, ThreadCpu(pid));
}

int RoomPhase(int idleRoomSeconds, int busySeconds) {
  // The bench plays the room's traffic itself; the steady audience stays out,
  // so the idle room is idle.
  road::RoadRunOptions options;
  options.audience = false;
  road::RoadRun run(options);
  std::string error;
  if (!run.Prepare(&error) || !run.StartClient(&error)) {
    std::fprintf(stderr, "bench_startup: the road did not start: %s\n", error.c_str());
    return 1;
  }
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  if (!road::EnterRoadRoom(run, &error)) {
    std::fprintf(stderr, "bench_startup: %s\n", error.c_str());
    return 1;
  }
  const pid_t pid = run.ClientPid();
  std::printf("room %lld entered: VmRSS %ld kB\n", static_cast<long long>(rec.roomId), RssKb(pid));
  std::fflush(stdout);
  zavo_road::RoadContext context;
  context.records = rec;
  context.self = road::ClientEnvValue(run.Platform(), "ZAVO_API_HOST");
  // The room as one finds it: a few chat lines and gifts in its records
  // (their movies play 3 s each), then nothing moves but the activity's
  // countdown.
  for (unsigned i = 0; i < 3; ++i) {
    const int64_t uid = FloodUid(i);
    run.Platform().Chat().SendBody(2, 0,
                                   zavo_road::ChatLineBody(context, uid, FloodNick(uid), "来了"));
    run.Platform().Chat().SendBody(
        1, 3,
        zavo_road::PresentBody(context, zavo_road::GiftTable()[i], 1, uid, FloodNick(uid),
                               rec.hostUid, rec.hostNick));
  }
  std::this_thread::sleep_for(std::chrono::seconds(15));

  if (idleRoomSeconds > 0) {
    std::printf("idle room starts: VmRSS %ld kB\n", RssKb(pid));
    WatchQuietRoom(pid, idleRoomSeconds, "idle", "idle room");
  }
  if (busySeconds <= 0) return 0;

  std::printf(
      "busy room, %d s: %d chat lines/s from 2000 users, %d gifts/s (every third 99), %d "
      "entries/s, "
      "a site-wide gift every %d s\n",
      busySeconds, kChatPerSecond, kGiftsPerSecond, kEntersPerSecond, kSiteGiftEverySeconds);
  std::fflush(stdout);
  Flood flood;
  const double cpu0 = CpuSeconds(pid);
  const auto threads0 = ThreadCpu(pid);
  const auto t0 = Clock::now();
  std::thread sender([&] { flood.Run(run.Platform(), context); });
  for (int third = 1; third <= 3; ++third) {
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(busySeconds * 1000 * third / 3));
    std::printf("  after %3d s: VmRSS %ld kB, cpu so far %.2f s\n", busySeconds * third / 3,
                RssKb(pid), CpuSeconds(pid) - cpu0);
    std::fflush(stdout);
  }
  const double used = CpuSeconds(pid) - cpu0;
  const auto threads1 = ThreadCpu(pid);
  flood.stop = true;
  sender.join();
  std::printf("  sent: %ld chat lines, %ld gifts (%ld of 99), %ld entries, %ld site-wide gifts\n",
              flood.chats.load(), flood.gifts.load(), flood.bigGifts.load(), flood.enters.load(),
              flood.siteGifts.load());
  std::printf("busy room cpu: %.2f s in %d s (%.1f %% of a core)\n", used, busySeconds,
              100.0 * used / busySeconds);
  PrintThreadCpu(threads0, threads1);
  const std::string when = std::to_string(busySeconds) + " s in a busy room";
  ReportMemory(pid, {ZAVO_BIN_DIR, run.BinDir(), ZAVO_ROAD_PLUGIN_DIR}, when.c_str());
  // The room calms down: what stays is what it keeps, and a quiet room
  // should cost as little as before the flood.
  const int quietSeconds = std::max(10, idleRoomSeconds);
  WatchQuietRoom(pid, quietSeconds, "quiet", "after the flood");
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int roomSeconds = argc > 3 ? std::atoi(argv[3]) : 60;
  const int idleRoomSeconds = argc > 4 ? std::atoi(argv[4]) : 20;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zavo-startup-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = buf.data();
  const char* names[][2] = {{"HOME", "home"},
                            {"XDG_DATA_HOME", "home/.local/share"},
                            {"XDG_CONFIG_HOME", "home/.config"},
                            {"XDG_CACHE_HOME", "home/.cache"},
                            {"XDG_RUNTIME_DIR", "run"},
                            {"ZAVO_MACHINE_DIR", "machine"}};
  for (auto& n : names) {
    win32::CreateDirectoryChain(root + "/" + n[1], 0700);
    setenv(n[0], (root + "/" + n[1]).c_str(), 1);
  }
  // Room entry checks for the Flash player's marker, as `make run` places it.
  win32::CreateDirectoryChain(root + "/machine/Windows/System32", 0700);
  std::ofstream(root + "/machine/Windows/System32/FlashPlayerApp.exe").put('\n');

  int rc = 0;
  for (int run = 1; run <= runs && rc == 0; ++run) {
    // The first start fills the page cache; every run is a warm start.
    std::printf("run %d: from exec of %s/Zavo\n", run, ZAVO_BIN_DIR);
    std::fflush(stdout);
    rc = RunOnce(idleSeconds, run == runs);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  // The room run makes its own folders (the road harness's) below $TMPDIR.
  if (rc == 0 && (roomSeconds > 0 || idleRoomSeconds > 0)) {
    std::printf("room: the road's loopback platform and driver plug-in\n");
    std::fflush(stdout);
    rc = RoomPhase(idleRoomSeconds, roomSeconds);
  }
  return rc;
}
