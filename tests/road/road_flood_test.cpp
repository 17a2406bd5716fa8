// The real client in the road's room under a chat flood (20,000 presents
// and 80,000 chat lines, as fast as the chat server writes them): a SIGTERM
// during the backlog ends it promptly, through its normal shut-down.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RoadData.h"
#include "RoadHarness.h"

namespace {

std::string Tail(const std::string& s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

TEST(RoadFlood, TerminatingDuringAFloodEndsTheClientPromptly) {
  road::RoadRunOptions options;
  options.audience = false;
  road::RoadRun run(options);
  std::string error;
  ASSERT_TRUE(run.Prepare(&error)) << error;
  ASSERT_TRUE(run.StartClient(&error)) << error;
  ASSERT_TRUE(road::EnterRoadRoom(run, &error)) << error;
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  zavo_road::RoadContext context;
  context.records = rec;
  context.self = road::ClientEnvValue(run.Platform(), "ZAVO_API_HOST");
  // A few bodies, sent over and over: what matters is their number.
  std::vector<std::string> lines, presents;
  for (int i = 0; i < 8; ++i) {
    const int64_t uid = 300000 + i;
    const std::string nick = "fan" + std::to_string(i);
    lines.push_back(zavo_road::ChatLineBody(context, uid, nick, "line" + std::to_string(i)));
    const auto& gift = zavo_road::GiftTable()[static_cast<size_t>(i) % zavo_road::GiftTable().size()];
    presents.push_back(zavo_road::PresentBody(context, gift, 1, uid, nick, rec.hostUid, rec.hostNick));
  }
  for (int i = 0; i < 100000; ++i) {
    if (i % 5 == 0)
      run.Platform().Chat().SendBody(1, 3, presents[static_cast<size_t>(i / 5) % presents.size()]);
    else
      run.Platform().Chat().SendBody(2, 0, lines[static_cast<size_t>(i) % lines.size()]);
  }
  // The client is in the middle of it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(run.ClientRunning());
  ASSERT_EQ(0, kill(run.ClientPid(), SIGTERM));
  // The client ends on its own within the bound (killed after it: -1).
  EXPECT_EQ(0, run.WaitClientExit(10000)) << "the client's output:\n"
                                          << run.ClientStderr() << "\nits log (end):\n"
                                          << Tail(run.ClientLog(), 4000);
}

}  // namespace
