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
// room freed and the process still holds is their difference.
//   ZAVO_HEADLESS=1 build/bench/bin/bench_room [N...]
#include <json/json.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
  double hallMb = 0, heapMb = 0;  // after the leave
};
std::vector<Row> g_rows;

// The process's resident memory (VmRSS) in MB.
double ResidentMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atof(line.c_str() + 6) / 1024;
  return 0;
}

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
  ASSERT_NO_FATAL_FAILURE(EnterWithCrowd(row.viewers, &row));
  Clock::time_point start = Clock::now();
  mf().LeaveRoomShowHall();
  ASSERT_TRUE(w().PumpUntilIdle());
  row.leaveUs = Us(Clock::now() - start) / row.viewers;
  ASSERT_EQ(nullptr, room());
  row.hallMb = ResidentMb();
  const struct mallinfo2 mi = mallinfo2();
  row.heapMb = static_cast<double>(mi.uordblks + mi.hblkhd) / (1024 * 1024);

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
    std::printf("\n%9s %16s %16s %16s %18s %12s %12s\n", "viewers", "enter us/viewer",
                "leave us/viewer", "quit us/viewer", "longest burst ms", "hall RSS MB",
                "hall heap MB");
    for (const Row& r : g_rows)
      std::printf("%9d %16.1f %16.1f %16.1f %18.1f %12.1f %12.1f\n", r.viewers, r.enterUs,
                  r.leaveUs, r.quitUs, r.burstMs, r.hallMb, r.heapMb);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (zavo_test::SetUpProcessFolders("bench-room").empty()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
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
