// The cost per viewer of a crowd in a room. The loopback chat server
// announces N viewers entering, 100 to a frame as a busy room does, through
// the real chat plug-in into the room; then the room is left (the main
// window's leave), entered again with N viewers and ended by a quit (the
// message loop ends, the main window's end leaves the room and destroys
// its window). For N = 1,000, 5,000 and 10,000 (or the sizes given) it
// reports, in microseconds per viewer, entering (from the first frame sent
// until all were handled), leaving and quitting, and the longest time one
// burst of 100 took on the window thread. Flat columns mean each viewer
// costs the same at any size. Beside them, the process's resident memory in
// the hall after the leave and the allocator's memory in use then: what the
// room freed and the process still holds is their difference. The leave and
// the quit are also given whole, in ms.
// With the crowd in, the user list's own steps, each with the paint after
// it: the longest of ten wheel notches in the middle of the list, "管理"
// then "全部", back from a search to "全部", and a locate of a viewer in the
// middle; the growth of resident memory per 1,000 viewers; and the window
// thread's CPU over ten seconds of idle clock (animations only), in ms.
// A search keystroke: "v" typed into the empty search edit through the
// window's keys (every viewer's name has it), with the paint of the list
// and the pop-up after it: its time and the growth of resident memory and
// of the allocator's memory in use while the pop-up shows.
// ICONS=1 gives every viewer an animated room number (one shared GIF, or
// ICONS=2 one address per viewer), as tall rows.
//   ZAVO_HEADLESS=1 [ICONS=1] build/bench/bin/bench_room [N...]
// (20000 100000 200000 for the sizes a popular room reaches).
#include <json/json.h>
#include <malloc.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChatPeerRoom.h"
#include "ModalBoxes.h"
#include "ProcessFolders.h"
#include "UI/UserList/UserListLogic.h"
#include "UI/UserList/UserListWnd.h"

using namespace roomtest;
using Clock = std::chrono::steady_clock;

namespace {

const int kBurst = 100;
std::vector<int> g_sizes = {1000, 5000, 10000};

struct Row {
  int viewers = 0;
  double enterUs = 0, leaveUs = 0, quitUs = 0, burstMs = 0;
  double wheelMs = 0, modesMs = 0, searchBackMs = 0, locateMs = 0, rssMbPerK = 0, idleCpuMs = 0;
  double hallMb = 0, heapMb = 0;                  // after the leave
  double keyMs = 0, keyRssMb = 0, keyHeapMb = 0;  // a search keystroke
};
int g_icons = 0;  // 0 none, 1 one shared picture, 2 one per viewer
std::string g_iconBase;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double HeapMb() {
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<double>(mi.uordblks + mi.hblkhd) / (1024 * 1024);
}

double RssMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
std::vector<Row> g_rows;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string EntersBody(int first, int count) {
  Json::Value body;
  body["retcode"] = "000000";
  for (int i = first; i < first + count; ++i) {
    const std::string id = std::to_string(600000 + i);
    Json::Value ct;
    ct["masterId"] = id;
    ct["userId"] = id;
    ct["masterNo"] = std::to_string(700000 + i);
    ct["masterNick"] = "viewer" + std::to_string(i);
    ct["roomRole"] = i % 50 == 0 ? "4" : "";
    ct["sortNum"] = i % 10 == 0 ? 5 : 0;
    ct["fanLevel"] = i % 7;
    ct["vipType"] = i % 3;
    if (g_icons == 1) ct["masterNoIcon"] = g_iconBase + "/pic/prenum.gif";
    if (g_icons == 2) ct["masterNoIcon"] = g_iconBase + "/pic/prenum.gif?n=" + std::to_string(i);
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

class RoomBench : public ChatPeerRoomTest {
 public:
  explicit RoomBench(int viewers) : m_viewers(viewers) {}
  void TestBody() override;

 protected:
  int m_viewers;
  // The list's own steps with the crowd in, each with the paint after it.
  void ListSteps(Row* row) {
    auto* model = dynamic_cast<CUserListLogic*>(room()->UserList());
    ASSERT_NE(nullptr, model);
    CUserListWnd* wnd = model->ListWnd();
    const HWND h = wnd->GetHWND();
    DuiLib::CPaintManagerUI* pm = wnd->GetPaintManager();
    // The room lays the list out and shows it on its timer, as a person
    // first sees it.
    m_driver->AdvanceClock(100);
    ASSERT_TRUE(IsWindowVisible(h));
    auto timed = [&](const std::function<void()>& step) {
      pm->Paint();
      const Clock::time_point at = Clock::now();
      step();
      pm->Paint();
      return Ms(Clock::now() - at);
    };
    SIZE mid = wnd->List()->GetScrollPos();
    mid.cy = wnd->List()->GetScrollRange().cy / 2;
    wnd->List()->SetScrollPos(mid);
    for (int i = 0; i < 10; ++i)
      row->wheelMs = std::max(row->wheelMs, timed([&] { m_driver->Wheel(h, L"user_list", -1); }));
    row->modesMs = std::max(timed([&] { m_driver->Click(pm->FindControl(L"usermgr_opt")); }),
                            timed([&] { m_driver->Click(pm->FindControl(L"userall_opt")); }));
    // A keystroke of a letter every name has, into the empty edit.
    m_driver->Click(pm->FindControl(L"search_opt"));
    ASSERT_NE(nullptr, model->SearchWnd());
    pm->Paint();
    const double rss = RssMb(), heap = HeapMb();
    const Clock::time_point typed = Clock::now();
    m_driver->TypeText(h, L"search_edt", L"v");
    pm->Paint();
    if (model->SearchWnd()) UpdateWindow(model->SearchWnd()->GetHWND());
    row->keyMs = Ms(Clock::now() - typed);
    row->keyRssMb = RssMb() - rss;
    row->keyHeapMb = HeapMb() - heap;
    m_driver->Click(pm->FindControl(L"userall_opt"));
    m_driver->Click(pm->FindControl(L"search_opt"));
    m_driver->TypeText(h, L"search_edt", L"viewer12");
    row->searchBackMs = timed([&] { m_driver->Click(pm->FindControl(L"userall_opt")); });
    const std::vector<int64_t> ids = model->ListedUsers();
    const int64_t target = ids[ids.size() / 2];
    row->locateMs = timed([&] {
      model->LocateUser(target);
      m_driver->AdvanceClock(40);
    });
    // Ten seconds of an idle room: only timers (animations) run.
    const double cpu = ThreadCpuMs();
    for (int i = 0; i < 100; ++i) {
      m_driver->AdvanceClock(100);
      pm->Paint();
    }
    row->idleCpuMs = ThreadCpuMs() - cpu;
  }

  // Enters and lets `viewers` in; the time per viewer and the longest burst.
  void EnterWithCrowd(int viewers, Row* row) {
    const int enters = m_peer->EntersSeen();
    ASSERT_NO_FATAL_FAILURE(EnterAndWait());
    ASSERT_NE(nullptr, room());
    room()->ChatHandOff().SetLimitsForTest(PatientHandOff());
    auto* model = dynamic_cast<CUserListLogic*>(room()->UserList());
    ASSERT_NE(nullptr, model);
    ASSERT_TRUE(w().PumpUntil(
        [&] { return m_peer->EntersSeen() > enters && model->FindUser(7) != nullptr; }));
    std::vector<std::string> bodies;
    for (int first = 0; first < viewers; first += kBurst)
      bodies.push_back(EntersBody(first, std::min(kBurst, viewers - first)));
    const Clock::time_point start = Clock::now();
    double longest = 0;
    for (const std::string& body : bodies) {
      const Clock::time_point at = Clock::now();
      m_peer->SendBody(2, 0, body);
      ASSERT_TRUE(PumpUntilChatHandled());
      longest = std::max(longest, Us(Clock::now() - at) / 1000);
    }
    row->enterUs = Us(Clock::now() - start) / viewers;
    row->burstMs = longest;
    ASSERT_EQ(static_cast<size_t>(viewers) + 1, model->UserCount());
  }
};

void RoomBench::TestBody() {
  Row row;
  row.viewers = m_viewers;
  if (g_icons) {
    zavo_peer::Reply gif;
    gif.body = ReadFile(std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/ui/skins/anim.gif");
    gif.contentType = "image/gif";
    w().server->setReply("/pic/prenum.gif", gif);
    g_iconBase = w().server->baseUrl();
  }
  const double rssBefore = RssMb();
  ASSERT_NO_FATAL_FAILURE(EnterWithCrowd(row.viewers, &row));
  // The pictures asked for have come.
  ASSERT_TRUE(w().PumpUntil([&] { return core().PendingPictureCount() == 0; }));
  row.rssMbPerK = (RssMb() - rssBefore) * 1000.0 / row.viewers;
  ASSERT_NO_FATAL_FAILURE(ListSteps(&row));
  Clock::time_point start = Clock::now();
  mf().LeaveRoomShowHall();
  ASSERT_TRUE(w().PumpUntilIdle());
  row.leaveUs = Us(Clock::now() - start) / row.viewers;
  ASSERT_EQ(nullptr, room());
  row.hallMb = RssMb();
  row.heapMb = HeapMb();

  Row again;
  ASSERT_NO_FATAL_FAILURE(EnterWithCrowd(row.viewers, &again));
  start = Clock::now();
  PostQuitMessage(0);
  MSG quit;
  ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  core().ExitLiveRoom();
  DestroyWindow(mf().hwnd);
  ASSERT_TRUE(w().PumpUntilIdle());
  row.quitUs = Us(Clock::now() - start) / row.viewers;
  g_rows.push_back(row);
}

class Env final : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(World::Get().Start()); }
  void TearDown() override {
    World::Get().Stop();
    std::printf("\n%9s %16s %16s %16s %18s %12s %12s %9s %9s\n", "viewers", "enter us/viewer",
                "leave us/viewer", "quit us/viewer", "longest burst ms", "hall RSS MB",
                "hall heap MB", "leave ms", "quit ms");
    for (const Row& r : g_rows)
      std::printf("%9d %16.1f %16.1f %16.1f %18.1f %12.1f %12.1f %9.1f %9.1f\n", r.viewers,
                  r.enterUs, r.leaveUs, r.quitUs, r.burstMs, r.hallMb, r.heapMb,
                  r.leaveUs * r.viewers / 1000, r.quitUs * r.viewers / 1000);
    std::printf("\n%9s %9s %9s %14s %10s %12s %14s\n", "viewers", "wheel ms", "modes ms",
                "search back ms", "locate ms", "RSS MB/1000", "idle CPU ms/10s");
    for (const Row& r : g_rows)
      std::printf("%9d %9.1f %9.1f %14.1f %10.1f %12.2f %14.1f\n", r.viewers, r.wheelMs, r.modesMs,
                  r.searchBackMs, r.locateMs, r.rssMbPerK, r.idleCpuMs);
    std::printf("\n%9s %10s %12s %13s\n", "viewers", "search key", "key RSS MB", "key heap MB");
    for (const Row& r : g_rows)
      std::printf("%9d %8.1fms %12.1f %13.1f\n", r.viewers, r.keyMs, r.keyRssMb, r.keyHeapMb);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (zavo_test::SetUpProcessFolders("bench-room").empty()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  if (const char* icons = std::getenv("ICONS")) g_icons = std::atoi(icons);
  if (argc > 1) {
    g_sizes.clear();
    for (int i = 1; i < argc; ++i) g_sizes.push_back(std::atoi(argv[i]));
  }
  for (int n : g_sizes)
    ::testing::RegisterTest("RoomBench", ("EnterLeaveQuit/" + std::to_string(n)).c_str(), nullptr,
                            nullptr, __FILE__, __LINE__,
                            [n]() -> RoomBench* { return new RoomBench(n); });
  zavo_test::FailOnUnexpectedModal();
  ::testing::AddGlobalTestEnvironment(new Env);
  return RUN_ALL_TESTS();
}
