// The real client asked to end (SIGTERM) while it is busy in the road's room:
// under a chat flood (20,000 presents and 80,000 chat lines, as fast as it
// takes them), while a box of the room waits for the user, and both at once.
// Each time it ends promptly, through its normal shut-down.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ChatPeerServer.h"
#include "RoadData.h"
#include "RoadHarness.h"

namespace {

// How long the client may take to end once asked.
const int kExitBoundMs = 10000;

std::string Tail(const std::string& s, size_t n) {
  return s.size() > n ? s.substr(s.size() - n) : s;
}

// SIGTERM now; the client ends on its own within the bound (killed after it: -1).
void TerminateAndExpectPromptExit(road::RoadRun& run) {
  ASSERT_TRUE(run.ClientRunning());
  ASSERT_EQ(0, kill(run.ClientPid(), SIGTERM));
  EXPECT_EQ(0, run.WaitClientExit(kExitBoundMs)) << "the client's output:\n"
                                                 << run.ClientStderr() << "\nits log (end):\n"
                                                 << Tail(run.ClientLog(), 4000);
  // Through the whole shut-down: the launcher's last line is there.
  const std::string log = run.ClientLog();
  EXPECT_NE(std::string::npos, log.find("end Orbo.")) << Tail(log, 4000);
  EXPECT_NE(std::string::npos, log.find("Zavo.exe 程序退出。")) << Tail(log, 4000);
}

// Whether the client's window thread answers the driver; when it does not,
// the driver's error says what waits in its queue, and the client's output
// shows where the thread is.
std::string WindowThreadSays(road::RoadRun& run) {
  const Json::Value list = run.Client().Call("windows");
  if (list["windows"].empty()) return "no window";
  const Json::Value r =
      run.Client().Call("focus", road::Args(list["windows"][0]["hwnd"].asUInt64()), 5000);
  return r["ok"].asBool() ? "it answers" : r["error"].asString();
}

// Floods the client's room with chat and holds the flood in its middle, so
// that the client is asked to end with its own hand-off full and most of the
// flood still to come; then lets it go on and asks the client to end.
void FloodAndTerminate(road::RoadRun& run) {
  const zavo_road::RoadRecords& rec = run.Platform().Records();
  zavo_road::RoadContext context;
  context.records = rec;
  context.self = road::ClientEnvValue(run.Platform(), "ZAVO_API_HOST");
  // A few bodies, each compressed once and sent over and over: what matters
  // is their number. One present in five frames, in a cycle of 40.
  std::vector<std::string> lines, presents;
  for (int i = 0; i < 8; ++i) {
    const int64_t uid = 300000 + i;
    const std::string nick = "fan" + std::to_string(i);
    lines.push_back(chatpeer::FrameBytes(2, 0,
                                         chatpeer::Compress(zavo_road::ChatLineBody(
                                             context, uid, nick, "line" + std::to_string(i)))));
    const auto& gift =
        zavo_road::GiftTable()[static_cast<size_t>(i) % zavo_road::GiftTable().size()];
    presents.push_back(
        chatpeer::FrameBytes(1, 3,
                             chatpeer::Compress(zavo_road::PresentBody(
                                 context, gift, 1, uid, nick, rec.hostUid, rec.hostNick))));
  }
  std::vector<std::string> cycle;
  for (size_t i = 0; i < 40; ++i)
    cycle.push_back(i % 5 == 0 ? presents[(i / 5) % 8] : lines[i % 8]);
  const uint64_t kFrames = 100000;
  chatpeer::CChatPeerServer& chat = run.Platform().Chat();
  // The flood waits after a tenth for the test to look, so that the client
  // is in its middle however late this thread runs; it goes on the moment
  // before the client is asked to end. A tenth is written into the sockets'
  // buffers before the client has read much of it (they hold about 12,000
  // of these frames), so the client is asked to end with its own hand-off
  // full and most of the flood still to come, however slowly it reads (an
  // instrumented client on a busy machine takes some ten to a hundred frames
  // a second). The wait fails once nothing was taken for 30 s (at most 150 s).
  const uint64_t kHoldAt = kFrames / 10;
  chat.Flood(cycle, kFrames, kHoldAt);
  uint64_t taken = 0;
  auto lastTaken = std::chrono::steady_clock::now();
  const auto giveUp = lastTaken + std::chrono::seconds(150);
  bool held = false;
  while (!(held = chat.WaitFor([&] { return chat.FloodFramesWritten() >= kHoldAt; }, 1000))) {
    const auto now = std::chrono::steady_clock::now();
    if (chat.FloodFramesWritten() != taken) {
      taken = chat.FloodFramesWritten();
      lastTaken = now;
    }
    if (now - lastTaken >= std::chrono::seconds(30) || now >= giveUp) break;
  }
  ASSERT_TRUE(held) << chat.FloodFramesWritten() << " frames of the flood taken, the last "
                    << std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - lastTaken)
                           .count()
                    << " s ago; the window thread, asked: " << WindowThreadSays(run)
                    << "\n---- the client's output ----\n"
                    << run.ClientStderr();
  ASSERT_LT(chat.FloodFramesWritten(), kFrames)
      << "the flood was over before the client was asked to end";
  chat.ReleaseFlood();
  TerminateAndExpectPromptExit(run);
}

TEST(RoadFlood, TerminatingDuringAFloodEndsTheClientPromptly) {
  road::RoadRunOptions options;
  options.audience = false;
  road::RoadRun run(options);
  std::string error;
  ASSERT_TRUE(run.Prepare(&error)) << error;
  ASSERT_TRUE(run.StartClient(&error)) << error;
  ASSERT_TRUE(road::EnterRoadRoom(run, &error)) << error;
  FloodAndTerminate(run);
}

// The room of a stream that cannot be played shows the player's box, whose
// loop then takes the flood's messages and the quit: the quit must still
// reach the program's loop while the flood keeps posting.
TEST(RoadFlood, TerminatingDuringAFloodWhileThePlayBoxIsOpenEndsTheClientPromptly) {
  road::RoadRunOptions options;
  options.audience = false;
  road::RoadRun run(options);
  std::string error;
  ASSERT_TRUE(run.Prepare(&error)) << error;
  zavo_peer::Reply noStream;
  noStream.body = "{\"code\":\"100002\",\"msg\":\"没有直播流\"}";
  run.Platform().Api().setReply("/show/live", noStream);
  ASSERT_TRUE(run.StartClient(&error)) << error;
  ASSERT_TRUE(road::EnterRoadRoom(run, &error)) << error;
  ASSERT_NE(0u, run.Client().WaitWindow("OrboDuiMessageBox", "播放提示", 20000))
      << "no play box; asked for:\n"
      << road::RequestedPaths(run.Platform());
  FloodAndTerminate(run);
}

// A box of the room runs its own message loop until the user answers; the
// quit taken there must reach the program's loop.
TEST(RoadFlood, TerminatingWhileTheEntryFailureBoxIsOpenEndsTheClient) {
  road::RoadRunOptions options;
  options.audience = false;
  road::RoadRun run(options);
  std::string error;
  ASSERT_TRUE(run.Prepare(&error)) << error;
  zavo_peer::Reply closed;
  closed.body = "{\"code\":42,\"msg\":\"房间已关闭\"}";
  run.Platform().Api().setReply("/c/single/init.action", closed);
  ASSERT_TRUE(run.StartClient(&error)) << error;
  ASSERT_TRUE(road::AskToEnterRoadRoom(run, &error)) << error;
  ASSERT_NE(0u, run.Client().WaitWindow("OrboDuiMessageBox", "进入失败", 20000))
      << "no entry failure box; asked for:\n"
      << road::RequestedPaths(run.Platform());
  TerminateAndExpectPromptExit(run);
}

TEST(RoadFlood, TerminatingWhileTheChatFailureBoxIsOpenEndsTheClient) {
  road::RoadRunOptions options;
  options.audience = false;
  road::RoadRun run(options);
  std::string error;
  ASSERT_TRUE(run.Prepare(&error)) << error;
  ASSERT_TRUE(run.StartClient(&error)) << error;
  ASSERT_TRUE(road::EnterRoadRoom(run, &error)) << error;
  // The session ends and every new one goes unanswered: once its attempts
  // are used up (a few seconds each), the room tells the user.
  run.Platform().Chat().SetAckEnter(false);
  run.Platform().Chat().DropConnections();
  ASSERT_NE(0u, run.Client().WaitWindow("OrboDuiMessageBox", "聊天室异常", 60000))
      << "no chat failure box; chat frames:\n"
      << road::ChatFramesSeen(run.Platform());
  TerminateAndExpectPromptExit(run);
}

}  // namespace
