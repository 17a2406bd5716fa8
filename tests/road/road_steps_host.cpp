// Steps of the road as the room's activities, a host's broadcast and the
// setup programs see it: a lucky draw, a red packet and a treasure box run
// to their results; the user broadcasts from the test camera and the sine
// microphone into nginx and stops; the updater installs a newer version and
// restarts the client, and the uninstaller removes a test installation.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "TempFiles.h"
#include "ChatPeerServer.h"
#include "RoadData.h"
#include "Peers.h"
#include "RoadSteps.h"
#include "stores/Settings.h"

using road::Hwnd;
using road::RoadClient;
using road::RoadRun;

namespace {

// The capture layer's name of the test camera.
const wchar_t kTestCamera[] = L"Zavo Test Camera";

// Window messages and timers the countdowns and the kit answer to.
constexpr unsigned kWmTimer = 0x0113;
constexpr unsigned kTimerLuckyCountdown = 21026;
constexpr unsigned kTimerRedPacketCountdown = 21029;

Json::Value H(Hwnd h) { return Json::Value(static_cast<Json::UInt64>(h)); }

struct Win {
  Hwnd hwnd = 0;
  std::string cls, title;
  bool visible = false;
};

std::vector<Win> TopWindows(RoadClient& c) {
  std::vector<Win> out;
  const Json::Value r = c.Call("windows");
  for (const Json::Value& w : r["windows"]) {
    Win x;
    x.hwnd = w["hwnd"].asUInt64();
    x.cls = w["class"].asString();
    x.title = w["title"].asString();
    x.visible = w["visible"].asBool();
    out.push_back(x);
  }
  return out;
}

std::string WindowList(RoadClient& c) {
  std::string s;
  for (const Win& w : TopWindows(c)) s += w.cls + (w.visible ? "" : " (hidden)") + "; ";
  return s.empty() ? "none" : s;
}

// A visible top-level window of the class, other than `except`; 0 for none.
Hwnd FindVisible(RoadClient& c, const std::string& cls, Hwnd except = 0,
                 const std::string& title = "") {
  for (const Win& w : TopWindows(c))
    if (w.visible && w.cls == cls && w.hwnd != except && (title.empty() || w.title == title))
      return w.hwnd;
  return 0;
}

Hwnd WaitVisible(RoadClient& c, const std::string& cls, int timeoutMs, Hwnd except = 0,
                 const std::string& title = "") {
  Hwnd found = 0;
  RoadRun::WaitUntil([&] { return (found = FindVisible(c, cls, except, title)) != 0; }, timeoutMs);
  return found;
}

bool Exists(RoadClient& c, Hwnd h) {
  for (const Win& w : TopWindows(c))
    if (w.hwnd == h) return true;
  return false;
}

bool Query(RoadClient& c, const char* cmd, Hwnd h, const std::string& name) {
  Json::Value a;
  a["hwnd"] = H(h);
  a["name"] = name;
  return c.Call(cmd, a)["value"].asBool();
}
bool Enabled(RoadClient& c, Hwnd h, const std::string& name) {
  return Query(c, "enabled", h, name);
}

bool Send(RoadClient& c, const char* how, Hwnd h, unsigned msg, uint64_t wparam, int64_t lparam) {
  Json::Value a;
  a["hwnd"] = H(h);
  a["msg"] = msg;
  a["wparam"] = static_cast<Json::UInt64>(wparam);
  a["lparam"] = static_cast<Json::Int64>(lparam);
  return c.Call(how, a)["ok"].asBool();
}

size_t CountPath(zavo_road::RoadPlatform& p, const std::string& path) {
  size_t n = 0;
  for (const auto& r : p.Api().requests())
    if (r.path == path) ++n;
  return n;
}

bool WaitPath(zavo_road::RoadPlatform& p, const std::string& path, size_t above, int timeoutMs) {
  return RoadRun::WaitUntil([&] { return CountPath(p, path) > above; }, timeoutMs);
}

// The fields (query and form) of the last request of a path.
std::map<std::string, std::string> LastFields(zavo_road::RoadPlatform& p, const std::string& path) {
  std::map<std::string, std::string> found;
  for (const auto& r : p.Api().requests())
    if (r.path == path) found = zavo_road::RequestFields(r);
  return found;
}

std::string LastField(zavo_road::RoadPlatform& p, const std::string& path, const std::string& key) {
  const auto f = LastFields(p, path);
  const auto it = f.find(key);
  return it == f.end() ? "" : it->second;
}

// The fields of the last request of a path as text, secrets left out.
std::string Shown(zavo_road::RoadPlatform& p, const std::string& path) {
  std::string s = path + "?";
  for (const auto& kv : LastFields(p, path))
    if (kv.first != "usid" && kv.first != "sid" && kv.first != "key" && kv.first != "pwd")
      s += kv.first + "=" + kv.second + "&";
  return s;
}

using zavo_test::ReadFile;

bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool CopyInto(const std::string& from, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  {
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!out) return false;
  }
  return ::chmod(to.c_str(), mode) == 0;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

void MakeDir(const std::string& path, mode_t mode) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), mode);
}

}  // namespace

namespace {

std::string HostFixture(const std::string& name) {
  return std::string(ZAVO_SOURCE_DIR) + "/tests/road/fixtures/host/" + name;
}

// Runs a countdown window down to its end as its one-second timer would,
// checking that it counts; returns when the window is gone.
void RunCountdown(RoadClient& c, Hwnd wnd, unsigned timerId, const char* what) {
  const int start = std::atoi(c.Text(wnd, "time_lab").c_str());
  ASSERT_GT(start, 0) << what << ": the countdown shows \"" << c.Text(wnd, "time_lab") << "\"";
  ASSERT_TRUE(Send(c, "send", wnd, kWmTimer, timerId, 0));
  EXPECT_LT(std::atoi(c.Text(wnd, "time_lab").c_str()), start) << what << ": a tick did not count";
  // n-1 more ticks show 0, the next asks the room to close the window.
  for (int i = 0; i < start && Send(c, "send", wnd, kWmTimer, timerId, 0); ++i) {}
  ASSERT_TRUE(RoadRun::WaitUntil([&] { return !Exists(c, wnd); }, 5000))
      << what << ": the countdown window stayed after its end; windows: " << WindowList(c);
}

// The three windows of the class "LuckyDrawWnd" (the draw's countdown, the
// draw's result, the red packet's result), told apart by a control of
// their own; 0 for none visible.
Hwnd FindLuckyDrawWnd(RoadClient& c, const std::string& control, Hwnd except = 0) {
  for (const Win& w : TopWindows(c))
    if (w.visible && w.cls == "LuckyDrawWnd" && w.hwnd != except &&
        Query(c, "exists", w.hwnd, control))
      return w.hwnd;
  return 0;
}

// Ticks every lucky-draw countdown down to its end; false when one stays.
bool EndLuckyCountdowns(RoadClient& c) {
  return RoadRun::WaitUntil(
      [&] {
        const Hwnd d = FindLuckyDrawWnd(c, "time_lab");
        if (!d) return true;
        for (int i = 0; i < 64 && Send(c, "send", d, kWmTimer, kTimerLuckyCountdown, 0); ++i) {}
        return false;
      },
      20000);
}

// The room's audience starts a draw of its own now and then, which replaces
// the windows of the one running: the result is then announced again.
void LuckyDraw(RoadRun& run) {
  RoadClient& c = run.Client();
  zavo_road::RoadPlatform& p = run.Platform();
  // A countdown already open (the audience's) is replaced by the new draw.
  const Hwnd before = FindLuckyDrawWnd(c, "time_lab");
  ASSERT_TRUE(p.Play("lucky-draw"));
  Hwnd draw = 0;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] { return (draw = FindLuckyDrawWnd(c, "time_lab", before)) != 0; }, 10000))
      << "no lucky-draw countdown; chat frames: " << road::ChatFramesSeen(p)
      << "; windows: " << WindowList(c);
  ASSERT_TRUE(c.Visible(draw, "join_btn")) << "the viewer sees no join button";
  const size_t joins = CountPath(p, "/c/joinQueue.action");
  ASSERT_TRUE(c.Click(draw, "join_btn"));
  ASSERT_TRUE(WaitPath(p, "/c/joinQueue.action", joins, 10000))
      << "the join reached no platform; asked: " << road::RequestedPaths(p);
  EXPECT_EQ(std::to_string(p.Records().hostUid), LastField(p, "/c/joinQueue.action", "masterId"))
      << "the join names another host: " << Shown(p, "/c/joinQueue.action");
  // Joined: the platform's answer disables the button.
  EXPECT_TRUE(
      RoadRun::WaitUntil([&] { return !Exists(c, draw) || !Enabled(c, draw, "join_btn"); }, 10000))
      << "the join button stayed enabled after the platform's answer";
  const int shown = std::atoi(c.Text(draw, "time_lab").c_str());
  if (Send(c, "send", draw, kWmTimer, kTimerLuckyCountdown, 0) && Exists(c, draw)) {
    EXPECT_LT(std::atoi(c.Text(draw, "time_lab").c_str()), shown)
        << "a tick of the countdown did not count";
  }

  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(EndLuckyCountdowns(c))
        << "a lucky-draw countdown stayed after its end; windows: " << WindowList(c);
    // The chat server announces the winners, the user among them.
    ASSERT_TRUE(p.Chat().SendFixture(HostFixture("lucky_draw_result.json")));
    Hwnd result = 0;
    RoadRun::WaitUntil([&] { return (result = FindLuckyDrawWnd(c, "usernamelab1")) != 0; }, 5000);
    if (!result && FindLuckyDrawWnd(c, "time_lab")) continue;  // a new draw came first
    ASSERT_NE(0u, result) << "no lucky-draw result; windows: " << WindowList(c);
    const std::string name1 = c.Text(result, "usernamelab1"), prize1 = c.Text(result, "resultlab1");
    const std::string name2 = c.Text(result, "usernamelab2");
    const bool third = c.Visible(result, "userHorizontal3");
    if (!Exists(c, result)) continue;  // replaced while read
    EXPECT_EQ("小航", name1);
    EXPECT_EQ("玫瑰×9", prize1);
    EXPECT_EQ("路人甲", name2);
    EXPECT_FALSE(third) << "a third winner row shows for two winners";
    ASSERT_TRUE(c.Click(result, "close_btn"));
    EXPECT_TRUE(c.WaitGone(result, 5000)) << "the lucky-draw result did not close";
    return;
  }
  FAIL() << "the lucky-draw result was replaced by new draws three times";
}

void RedPacket(RoadRun& run) {
  RoadClient& c = run.Client();
  zavo_road::RoadPlatform& p = run.Platform();
  // The one the room's entry opened, if still counting, is replaced.
  const Hwnd before = FindVisible(c, "GrabRedPacketWnd");
  ASSERT_TRUE(p.Play("red-packet"));
  const Hwnd grab = WaitVisible(c, "GrabRedPacketWnd", 10000, before);
  ASSERT_NE(0u, grab) << "no red-packet window; chat frames: " << road::ChatFramesSeen(p)
                      << "; windows: " << WindowList(c);
  const size_t grabs = CountPath(p, "/c/grabRedBag.action");
  ASSERT_TRUE(c.Click(grab, "join_btn"));
  ASSERT_TRUE(WaitPath(p, "/c/grabRedBag.action", grabs, 10000))
      << "the grab reached no platform; asked: " << road::RequestedPaths(p);
  EXPECT_EQ(std::to_string(p.Records().roomId), LastField(p, "/c/grabRedBag.action", "roomId"))
      << Shown(p, "/c/grabRedBag.action");
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return !Enabled(c, grab, "join_btn"); }, 10000))
      << "the grab button stayed enabled after the platform's answer";
  RunCountdown(c, grab, kTimerRedPacketCountdown, "red packet");
  if (::testing::Test::HasFatalFailure()) return;
  // The result names the user: the balance is asked again.
  const size_t balances = CountPath(p, "/c/balance.action");
  ASSERT_TRUE(p.Chat().SendFixture(HostFixture("red_packet_result.json")));
  Hwnd result = 0;
  ASSERT_TRUE(
      RoadRun::WaitUntil([&] { return (result = FindLuckyDrawWnd(c, "count_label")) != 0; }, 10000))
      << "no red-packet result; windows: " << WindowList(c);
  EXPECT_EQ("共2人领取红包，恭喜您们", c.Text(result, "count_label"));
  EXPECT_EQ("小航", c.Text(result, "nicke_name1"));
  EXPECT_EQ("88", c.Text(result, "money1"));
  EXPECT_EQ("12", c.Text(result, "money2"));
  EXPECT_TRUE(WaitPath(p, "/c/balance.action", balances, 10000))
      << "no balance refresh after the user's win";
  ASSERT_TRUE(c.Click(result, "ok_btn"));
  EXPECT_TRUE(c.WaitGone(result, 5000)) << "the red-packet result did not close";
}

void TreasureBox(RoadRun& run, Hwnd room) {
  RoadClient& c = run.Client();
  zavo_road::RoadPlatform& p = run.Platform();
  const Hwnd before = FindVisible(c, "OpenBoxWnd");
  ASSERT_TRUE(p.Play("treasure-box"));
  const Hwnd box = WaitVisible(c, "OpenBoxWnd", 10000, before);
  ASSERT_NE(0u, box) << "no treasure-box window; chat frames: " << road::ChatFramesSeen(p)
                     << "; windows: " << WindowList(c);
  EXPECT_TRUE(Enabled(c, room, "btnopenbox"))
      << "the box button stayed disabled while the boxes are open";
  for (const char* b : {"goldbtn", "silverbtn", "copperbtn"}) EXPECT_TRUE(Enabled(c, box, b)) << b;
  const size_t opens = CountPath(p, "/c/boxDuang.action");
  // Opening asks first, in a modal box: the driver answers the click from
  // inside the box's loop.
  ASSERT_TRUE(c.Click(box, "goldbtn"));
  const Hwnd ask = WaitVisible(c, "OrboDuiMessageBox", 10000, 0, "提示");
  ASSERT_NE(0u, ask) << "no confirmation; windows: " << WindowList(c);
  EXPECT_EQ(0u, CountPath(p, "/c/boxDuang.action") - opens) << "opened before the user confirmed";
  EXPECT_NE(std::string::npos, c.Text(ask, "label_content1").find("晶币打开宝箱"))
      << c.Text(ask, "label_content1");
  ASSERT_TRUE(c.Click(ask, "button1"));
  ASSERT_TRUE(WaitPath(p, "/c/boxDuang.action", opens, 10000))
      << "the opening reached no platform; asked: " << road::RequestedPaths(p);
  EXPECT_EQ(std::to_string(p.Records().roomId), LastField(p, "/c/boxDuang.action", "roomId"))
      << Shown(p, "/c/boxDuang.action");
  EXPECT_EQ("1", LastField(p, "/c/boxDuang.action", "box")) << Shown(p, "/c/boxDuang.action");
  const Hwnd prize = WaitVisible(c, "OpenBoxResultWnd", 10000);
  ASSERT_NE(0u, prize) << "no prize window; windows: " << WindowList(c);
  EXPECT_TRUE(c.WaitGone(box, 5000)) << "the box window stayed after the opening";
  EXPECT_EQ(0u, c.Text(prize, "resulttext").find("恭喜您获得：")) << c.Text(prize, "resulttext");
  EXPECT_GT(c.Text(prize, "resulttext").size(), std::string("恭喜您获得：").size());
  // The prize stays open for the step's picture; leaving the room closes it.
}

}  // namespace

// The activities of the room the hall offered: a lucky draw, a red packet
// and a treasure box, each to its result. Countdowns get their timer ticks
// from the driver instead of waiting out the real seconds.
ROAD_STEP(6, "activities") {
  RoadClient& c = run.Client();
  const Hwnd room = c.WaitWindow("UILiveRoomWnd", "", 10000);
  ASSERT_NE(0u, room) << "no room window; windows: " << WindowList(c);
  LuckyDraw(run);
  if (::testing::Test::HasFatalFailure()) return;
  RedPacket(run);
  if (::testing::Test::HasFatalFailure()) return;
  TreasureBox(run, room);
}

namespace {

// The hall page's tile action, as the page calls it: into the room with its
// id and name. Returns the driver's answer.
Json::Value IntoRoom(RoadClient& c, Hwnd hall, int64_t roomId, const std::string& name) {
  Json::Value a;
  a["hwnd"] = H(hall);
  a["class"] = "WebBrowserUI";  // the hall's browsers carry no name
  a["url"] = "/c/ic_indexClient.action";
  a["method"] = "intoRoom";
  a["args"].append(static_cast<Json::Int64>(roomId));
  a["args"].append(name);
  return c.Call("external", a, 20000);
}

// Waits for the room initialisation of that room; the count of those seen
// before is given.
bool WaitRoomInit(zavo_road::RoadPlatform& p, int64_t roomId, size_t before, int timeoutMs) {
  return RoadRun::WaitUntil(
      [&] {
        size_t n = 0;
        for (const auto& r : p.Api().requests())
          if (r.path == "/c/single/init.action" &&
              zavo_road::RequestFields(r)["roomId"] == std::to_string(roomId))
            ++n;
        return n > before;
      },
      timeoutMs);
}

size_t CountRoomInits(zavo_road::RoadPlatform& p, int64_t roomId) {
  size_t n = 0;
  for (const auto& r : p.Api().requests())
    if (r.path == "/c/single/init.action" &&
        zavo_road::RequestFields(r)["roomId"] == std::to_string(roomId))
      ++n;
  return n;
}

bool IsPublished(zavo_road::RoadPlatform& p, const std::string& name) {
  for (const std::string& n : p.PublishedStreams())
    if (n == name) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s.empty() ? "none" : s;
}

}  // namespace

// The user as a host: into the own room through the hall, the wizard's
// devices (test camera, sine microphone), room type and start; nginx gets
// the stream and ffprobe reads H.264 and AAC from it; the host's stop ends
// it and tells the platform. Then back into the room the hall offered, as
// the next step expects.
ROAD_STEP(7, "broadcast") {
  RoadClient& c = run.Client();
  zavo_road::RoadPlatform& p = run.Platform();
  const zavo_road::RoadRecords& rec = p.Records();
  ASSERT_FALSE(p.NginxStatUrl().empty()) << "the road runs without nginx";
  const Hwnd hall = c.WaitWindow("MainOrboWindow", "", 10000);
  ASSERT_NE(0u, hall) << "no hall window; windows: " << WindowList(c);

  const size_t ownInits = CountRoomInits(p, rec.ownRoomId);
  const Json::Value entered = IntoRoom(c, hall, rec.ownRoomId, rec.nick + "的直播间");
  ASSERT_TRUE(entered["ok"].asBool()) << entered.toStyledString();
  ASSERT_TRUE(WaitRoomInit(p, rec.ownRoomId, ownInits, 15000))
      << "room " << rec.ownRoomId << " was not initialised; asked: " << road::RequestedPaths(p);
  // The room's windows are made anew for the own room.
  Hwnd player = 0;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] {
        player = c.WaitWindow("PlayerWnd", "", 1000);
        return player && c.Visible(player, "start");
      },
      15000))
      << "the host's start page did not show; windows: " << WindowList(c);
  const Hwnd room = c.WaitWindow("UILiveRoomWnd", "", 10000);
  ASSERT_NE(0u, room);

  // The sine microphone: a private PulseAudio, which the client reaches
  // through its user configuration (its environment was fixed at start).
  enc_test::CPulse pulse;
  const char* ownPulse = std::getenv("PULSE_SERVER");
  const std::string kept = ownPulse ? ownPulse : "";
  struct Restore {
    std::string value;
    ~Restore() {
      if (value.empty())
        ::unsetenv("PULSE_SERVER");
      else
        ::setenv("PULSE_SERVER", value.c_str(), 1);
    }
  } restore{kept};
  if (kept.empty() && road::ClientEnvValue(p, "PULSE_SERVER").empty()) {
    ASSERT_TRUE(pulse.Start(run.RunDir() + "/pulse")) << pulse.Error();
    MakeDir(run.ConfigDir() + "/pulse", 0700);
    ASSERT_TRUE(WriteText(run.ConfigDir() + "/pulse/client.conf",
                          "default-server = " + pulse.Server() + "\nautospawn = no\n"));
  }

  // Devices: the test camera, chosen as the saved one (a machine's own
  // camera would come first), and the sine microphone.
  ASSERT_TRUE(mainframe::WriteSettingValue(L"Player", L"video_dev", kTestCamera));
  ASSERT_TRUE(c.Click(player, "relive_btn"));
  ASSERT_TRUE(RoadRun::WaitUntil([&] { return c.Visible(player, "selecte_dev"); }, 10000))
      << "the device page did not show";
  ASSERT_TRUE(Enabled(c, player, "LiveNext_1"))
      << "no camera or microphone: audio \"" << c.Text(player, "audio_combo") << "\", video \""
      << c.Text(player, "video_combo") << "\"";
  EXPECT_EQ("Zavo Test Camera", c.Text(player, "video_combo"));
  const size_t orders = CountPath(p, "/fd_ordersInfo.action");
  ASSERT_TRUE(c.Click(player, "LiveNext_1"));
  ASSERT_TRUE(RoadRun::WaitUntil([&] { return c.Visible(player, "set_roomtype"); }, 15000))
      << "the room-type page did not show; asked: " << road::RequestedPaths(p);
  EXPECT_GT(CountPath(p, "/fd_ordersInfo.action"), orders) << "the live state was not asked";

  // A public room; the start settles the broadcast with the platform.
  const size_t dispatches = CountPath(p, "/c/single/dispart.action");
  ASSERT_TRUE(c.Click(player, "RT_PublicBtn"));
  ASSERT_TRUE(c.Click(player, "LiveNext_2"));
  EXPECT_TRUE(c.Visible(player, "living"));
  ASSERT_TRUE(WaitPath(p, "/c/single/dispart.action", dispatches, 20000))
      << "the stream was not distributed; asked: " << road::RequestedPaths(p);
  const std::string pushUrl = LastField(p, "/c/single/dispart.action", "rtmp");
  const std::string stream = LastField(p, "/c/single/dispart.action", "name");
  ASSERT_FALSE(stream.empty()) << Shown(p, "/c/single/dispart.action");
  EXPECT_EQ(0u, stream.find("700002_")) << "stream name " << stream;
  EXPECT_EQ(p.IngestUrl() + "/" + stream, pushUrl);
  EXPECT_EQ("0", LastField(p, "/c/single/settype.action", "type"))
      << Shown(p, "/c/single/settype.action");

  ASSERT_TRUE(RoadRun::WaitUntil([&] { return IsPublished(p, stream); }, 20000))
      << "nginx sees no stream " << stream << "; it publishes: " << Joined(p.PublishedStreams());
  std::string probe;
  const int rc = enc_test::RunCapture(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "compact", pushUrl},
      std::chrono::seconds(30), &probe);
  EXPECT_EQ(0, rc) << "ffprobe: " << probe;
  EXPECT_NE(std::string::npos, probe.find("codec_name=h264")) << probe;
  EXPECT_NE(std::string::npos, probe.find("codec_name=aac")) << probe;
  EXPECT_FALSE(c.Visible(player, "live_failed"))
      << "failure page: " << c.Text(player, "failed_code");
  std::string why;
  EXPECT_TRUE(road::SavePicture(run, road::PicturePath(7, "broadcast-live"), &why)) << why;

  // The chat server announces the broadcast to the room; the host's
  // operations menu then offers the stop.
  ASSERT_TRUE(p.Chat().SendFixture(HostFixture("live_start.json")));
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] { return c.Text(room, "labUnderPlayLiveTime") == "20:17开播"; }, 10000))
      << "the room did not take the broadcast's start: \"" << c.Text(room, "labUnderPlayLiveTime")
      << "\"";
  ASSERT_TRUE(c.Visible(room, "btnUnderPlayOperation")) << "the host has no operations button";
  Hwnd menu = 0;
  ASSERT_TRUE(RoadRun::WaitUntil(
      [&] {
        if (!menu) {
          c.Click(room, "btnUnderPlayOperation");
          menu = WaitVisible(c, "UIOperatorMenuWnd", 3000);
        }
        if (menu && !c.Visible(menu, "menu_stop_live")) {
          // Opened before the room knew it is live: close it and ask again.
          Json::Value escape;
          escape["hwnd"] = H(menu);
          escape["vk"] = 0x1B;
          c.Call("key", escape);
          c.WaitGone(menu, 3000);
          menu = 0;
          return false;
        }
        return menu != 0;
      },
      15000))
      << "the operations menu offers no stop; windows: " << WindowList(c);
  const size_t ends = CountPath(p, "/c/single/endlive.action");
  ASSERT_TRUE(c.Click(menu, "menu_stop_live"));
  // The room's end request, then the core's own once the push stopped.
  ASSERT_TRUE(WaitPath(p, "/c/single/endlive.action", ends + 1, 20000))
      << "the platform was not told of the end; asked: " << road::RequestedPaths(p);
  EXPECT_EQ("2", LastField(p, "/c/single/endlive.action", "closeCode"))
      << Shown(p, "/c/single/endlive.action");
  EXPECT_EQ("700002", LastField(p, "/c/single/endlive.action", "liveId"))
      << Shown(p, "/c/single/endlive.action");
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return !IsPublished(p, stream); }, 20000))
      << "nginx still publishes " << stream;
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return c.Visible(player, "start"); }, 10000))
      << "the start page did not come back after the stop";

  // Back into the room the hall offers.
  const size_t inits = CountRoomInits(p, rec.roomId);
  const int entersBefore = p.Chat().EntersSeen();
  const Json::Value back = IntoRoom(c, hall, rec.roomId, rec.hostNick + "的直播间");
  ASSERT_TRUE(back["ok"].asBool()) << back.toStyledString();
  ASSERT_TRUE(WaitRoomInit(p, rec.roomId, inits, 15000))
      << "room " << rec.roomId << " was not initialised again; asked: " << road::RequestedPaths(p);
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return p.Chat().EntersSeen() > entersBefore; }, 15000))
      << "the chat of room " << rec.roomId << " was not entered again";
  // The viewer's player gets the room's stream again.
  Json::Value flash;
  EXPECT_TRUE(RoadRun::WaitUntil(
      [&] {
        const Hwnd viewer = c.WaitWindow("PlayerWnd", "", 1000);
        Json::Value a;
        a["hwnd"] = H(viewer);
        a["name"] = "flashUI";
        flash = c.Call("flash", a);
        for (const Json::Value& call : flash["calls"])
          for (const Json::Value& part : call)
            if (part.asString().find(p.PlayUrl()) != std::string::npos) return true;
        return false;
      },
      20000))
      << "the player was not given " << p.PlayUrl()
      << " again; its movie was asked: " << flash.toStyledString();
}

namespace {

// The environment of the setup programs: this process's, headless, with the
// run's user and machine folders and the platform's hosts, then `extra`.
std::vector<std::string> SetupEnv(RoadRun& run,
                                  const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::string, std::string>> set = {
      {"HOME", run.HomeDir()},
      {"XDG_CONFIG_HOME", run.ConfigDir()},
      {"XDG_DATA_HOME", run.HomeDir() + "/.local/share"},
      {"XDG_CACHE_HOME", run.HomeDir() + "/.cache"},
      {"XDG_RUNTIME_DIR", run.RunDir() + "/setup-runtime"},
      {"ZAVO_MACHINE_DIR", run.MachineDir()},
      {"ZAVO_HEADLESS", "1"},
  };
  for (const auto& kv : run.Platform().ClientEnv()) set.push_back(kv);
  for (const auto& kv : extra) set.push_back(kv);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string one = *e;
    const std::string name = one.substr(0, one.find('='));
    bool replaced = name == "DISPLAY" || name == "WAYLAND_DISPLAY";
    for (const auto& kv : set) replaced = replaced || kv.first == name;
    if (!replaced) env.push_back(one);
  }
  for (const auto& kv : set) env.push_back(kv.first + "=" + kv.second);
  return env;
}

// Starts a program in a process group of its own; -1 on failure.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// The exit code; -1 when it did not end in time (its group is then killed).
int WaitExit(pid_t pid, int timeoutMs) {
  if (pid <= 0) return -1;
  int status = 0;
  const bool ended =
      RoadRun::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
  if (!ended) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Processes whose program is that file.
std::vector<pid_t> ProcessesOf(const std::string& program) {
  std::vector<pid_t> found;
  char want[PATH_MAX];
  if (!::realpath(program.c_str(), want)) return found;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      char exe[PATH_MAX];
      const ssize_t n =
          ::readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), exe, sizeof exe - 1);
      if (n <= 0) continue;
      exe[n] = 0;
      if (std::string(exe) == want) found.push_back(pid);
    }
    ::closedir(d);
  }
  return found;
}

// The program of a live process ("" for none or a zombie); a removed
// program reads with " (deleted)" after it.
std::string ProgramOf(pid_t pid) {
  char exe[PATH_MAX];
  const ssize_t n =
      ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

bool Running(pid_t pid) { return !ProgramOf(pid).empty(); }

// Ends, when it leaves, every process still running a program of a folder
// (the test installation's client, which the updater started).
struct EndProgramsOf {
  std::string folder;
  ~EndProgramsOf() {
    if (DIR* d = ::opendir("/proc")) {
      while (dirent* e = ::readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid > 0 && ProgramOf(pid).compare(0, folder.size() + 1, folder + "/") == 0)
          ::kill(pid, SIGKILL);
      }
      ::closedir(d);
    }
  }
};

}  // namespace

namespace {

// The client is started once, at the first step, with this process's
// environment: the camera the broadcast uses must be named by then.
const bool g_testCamera = [] {
  ::setenv("ZAVO_TEST_CAMERA", "pattern:640x480", 0);
  return true;
}();

std::string FakeClientPath() { return std::string(ZAVO_TEST_BIN_DIR) + "/setup_fake_client"; }

// The name the updater keeps the package under: the last segment of its
// address, which the platform serves under the package file's own name.
std::string PackageName(zavo_road::RoadPlatform& p) {
  const std::string path = p.PackagePath();
  return path.substr(path.rfind('/') + 1);
}

const wchar_t kInstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zavo";

// The installation key in the run's machine registry (this process's
// machine folder is the run's).
bool SetInstallKey(const std::string& install, const std::string& version) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  const std::pair<std::wstring, std::string> values[] = {{L"InstallPath", install},
                                                         {L"DisplayVersion", version}};
  for (const auto& nv : values) {
    wchar_t text[1024] = {0};
    if (MultiByteToWideChar(CP_UTF8, 0, nv.second.c_str(), -1, text, 1023) <= 0) ok = false;
    const size_t length = std::wcslen(text);
    ok = ok && RegSetValueExW(key, nv.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              static_cast<DWORD>((length + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

bool InstallKeyPresent() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

// The updater and the uninstaller on a test installation in the run folder:
// a fake client that records its starts, the uninstaller beside it, the
// installation key naming it with an older version. The version check
// offers a newer one to install silently: the first run fetches and checks
// the package, the second runs it and starts the client again. Then the
// uninstaller removes the installation and nothing beside it.
ROAD_STEP(9, "update") {
  zavo_road::RoadPlatform& p = run.Platform();
  const std::string apps = run.RunDir() + "/apps";
  const std::string install = apps + "/Zavo";
  const std::string sentinel = apps + "/sentinel.txt";
  const std::string starts = run.RunDir() + "/client-starts";
  MakeDir(install, 0755);
  MakeDir(run.RunDir() + "/setup-runtime", 0700);
  char canonical[PATH_MAX];
  ASSERT_NE(nullptr, ::realpath(install.c_str(), canonical));
  const EndProgramsOf leftovers{canonical};
  ASSERT_TRUE(CopyInto(FakeClientPath(), install + "/Zavo", 0755)) << FakeClientPath();
  ASSERT_TRUE(CopyInto(run.BinDir() + "/Tidvar", install + "/Tidvar", 0755));
  ASSERT_TRUE(WriteText(sentinel, "beside the installation"));
  ASSERT_TRUE(SetInstallKey(install, "1.0.0.1"));
  const std::vector<std::string> env = SetupEnv(run, {{"ZAVO_FAKE_CLIENT_LOG", starts}});
  const std::string updater = run.BinDir() + "/Update";

  // First start: a newer version, fetched and checked, kept for the next.
  const size_t checks = CountPath(p, "/c/getCurVersion.action");
  ASSERT_EQ(0, WaitExit(Spawn(updater, {"update_start"}, env), 60000)) << "the first update run";
  EXPECT_GT(CountPath(p, "/c/getCurVersion.action"), checks)
      << "no version check; asked: " << road::RequestedPaths(p);
  const std::string stored = run.MachineDir() + "/ProgramData/Zavo/orbo/" + PackageName(p);
  EXPECT_EQ(ReadFile(p.PackagePath()), ReadFile(stored))
      << "the package kept is not the one served: " << stored;
  EXPECT_FALSE(FileExists(p.PackageRecordPath())) << "the package ran on the first start";
  EXPECT_EQ("", ReadFile(starts)) << "the client was started without an installation";

  // Second start: the checked package is installed and the client restarted.
  ASSERT_EQ(0, WaitExit(Spawn(updater, {"update_start"}, env), 60000)) << "the second update run";
  const std::string args = ReadFile(p.PackageRecordPath());
  EXPECT_NE(std::string::npos, args.find("update_silence"))
      << "the package's arguments: \"" << args << "\"";
  EXPECT_TRUE(RoadRun::WaitUntil([&] { return ReadFile(starts) == "started\n"; }, 15000))
      << "the client was not started again: \"" << ReadFile(starts) << "\"";

  // The uninstaller, silent, keeping the user's data: the installation goes
  // (its running client with it), the sentinel and the user folders stay.
  const std::string client = install + "/Zavo";
  const std::vector<pid_t> restarted = ProcessesOf(client);
  EXPECT_EQ(1u, restarted.size()) << "instances of the restarted client";
  ASSERT_EQ(0, WaitExit(Spawn(install + "/Tidvar", {"tidvar_silence"}, env), 60000))
      << "the uninstaller";
  EXPECT_FALSE(FileExists(install)) << "the installation is still there";
  EXPECT_FALSE(InstallKeyPresent()) << "the installation key is still there";
  EXPECT_EQ("beside the installation", ReadFile(sentinel));
  EXPECT_TRUE(FileExists(run.HomeDir())) << "the home folder went";
  EXPECT_TRUE(FileExists(run.ConfigDir() + "/Zavo/orbo")) << "the client's user folder went";
  EXPECT_TRUE(FileExists(run.BinDir() + "/Zavo"))
      << "the program folder of the road lost its client";
  for (pid_t pid : restarted)
    EXPECT_TRUE(RoadRun::WaitUntil([&] { return !Running(pid); }, 10000))
        << "the installation's client " << pid << " still runs";
}
