// The loopback chat server's flood, seen from a plain socket: every frame
// whole and in turn, exactly as many as asked, and the server's answers
// between two chunks of it rather than after the whole flood; a held flood
// waits for its release.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ChatPeerServer.h"

namespace {

// Each byte goes through uint8_t first, because a plain char may be signed and a byte such as 0xFF
// would then spread ones over the upper bits. The caller must make sure that four bytes follow at.
uint32_t BE32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

// One raw client socket connected to one server per test. Tests start the flood through m_server
// and take it off the wire with ReadFrame, which keeps surplus bytes for its next call.
class PeerFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.Start());
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(m_fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_server.Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // connect can return before the server has accepted, so the test goes on only when the server
    // itself counts the connection.
    ASSERT_TRUE(m_server.WaitFor([&] { return m_server.OpenConnections() == 1; }, 10000));
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, where m_fd may still be -1.
    if (m_fd >= 0) close(m_fd);
    m_server.Stop();
  }

  // The next whole frame's bytes; "" when none came within the bound.
  std::string ReadFrame(int timeoutMs = 20000) {
    // One deadline covers the whole call, so bytes that trickle in do not extend it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (m_held.size() - m_at >= 8) {
        const uint32_t total = BE32(m_held, m_at);
        // The total counts its own four bytes and the type word, so a smaller one than 8 is not
        // taken as a frame and the call runs into its deadline.
        if (total >= 8 && m_held.size() - m_at >= total) {
          std::string frame = m_held.substr(m_at, total);
          m_at += total;
          // Read bytes are dropped only once they pass 1 MiB; erasing after each frame would move
          // the rest of the buffer every time.
          if (m_at > (1u << 20)) {
            m_held.erase(0, m_at);
            m_at = 0;
          }
          return frame;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return std::string();
      pollfd p{m_fd, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the time left decides.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[65536];
      const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
      // A closed connection gives "" just as a timeout does.
      if (n <= 0) return std::string();
      m_held.append(chunk, static_cast<size_t>(n));
    }
  }

  chatpeer::CChatPeerServer m_server;
  int m_fd = -1;
  std::string m_held;
  // Start of the first byte in m_held that has not been returned yet.
  size_t m_at = 0;
};

TEST_F(PeerFlood, EveryFrameWholeAndInTurn) {
  // Sizes that do not divide a write chunk.
  const std::vector<std::string> cycle = {chatpeer::FrameBytes(2, 0, std::string(37, 'a')),
                                          chatpeer::FrameBytes(1, 3, std::string(1000, 'b')),
                                          chatpeer::FrameBytes(2, 0, std::string(5, 'c'))};
  // 30001 is 3 * 10000 + 1, so the flood must stop inside a cycle, on its first frame.
  const uint64_t count = 30001;
  m_server.Flood(cycle, count);
  for (uint64_t i = 0; i < count; ++i) {
    const std::string frame = ReadFrame();
    ASSERT_EQ(cycle[i % cycle.size()], frame) << "frame " << i;
  }
  EXPECT_TRUE(m_server.WaitFor([&] { return m_server.FloodFramesWritten() == count; }, 10000))
      << m_server.FloodFramesWritten();
  // Nothing after the last one.
  EXPECT_EQ("", ReadFrame(200));
}

TEST_F(PeerFlood, AHeldFloodWaitsForItsReleaseThenGoesOnInTurn) {
  const std::vector<std::string> cycle = {chatpeer::FrameBytes(2, 0, std::string(37, 'a')),
                                          chatpeer::FrameBytes(1, 3, std::string(1000, 'b'))};
  const uint64_t count = 5001, hold = 1234;
  m_server.Flood(cycle, count, hold);
  // i runs on across the hold, so the second loop expects frame 1234 next and not a new start of
  // the cycle.
  uint64_t i = 0;
  for (; i < hold; ++i) ASSERT_EQ(cycle[i % cycle.size()], ReadFrame()) << "frame " << i;
  ASSERT_TRUE(m_server.WaitFor([&] { return m_server.FloodFramesWritten() == hold; }, 10000))
      << m_server.FloodFramesWritten();
  // Held: a bounded look finds nothing more on the wire.
  EXPECT_EQ("", ReadFrame(200));
  EXPECT_EQ(hold, m_server.FloodFramesWritten());
  m_server.ReleaseFlood();
  for (; i < count; ++i) ASSERT_EQ(cycle[i % cycle.size()], ReadFrame()) << "frame " << i;
  EXPECT_TRUE(m_server.WaitFor([&] { return m_server.FloodFramesWritten() == count; }, 10000))
      << m_server.FloodFramesWritten();
  EXPECT_EQ("", ReadFrame(200));
}

TEST_F(PeerFlood, AnswersGoOutBetweenChunks) {
  // Far more than the socket buffers hold while the client reads nothing.
  const std::vector<std::string> cycle = {chatpeer::FrameBytes(2, 0, std::string(200, 'x'))};
  // 200 payload bytes times 200000 frames make 40 MB.
  const uint64_t count = 200000;
  m_server.Flood(cycle, count);
  const std::string heartbeat = chatpeer::FrameBytes(0, 3, "");
  ASSERT_EQ(static_cast<ssize_t>(heartbeat.size()),
            send(m_fd, heartbeat.data(), heartbeat.size(), MSG_NOSIGNAL));
  // Nothing has been read so far, so the server must take in the heartbeat while its flood is
  // still under way.
  ASSERT_TRUE(m_server.WaitFor([&] { return m_server.HeartbeatsSeen() == 1; }, 10000));
  const std::string ack = chatpeer::FrameBytes(0, 3, "ack");
  uint64_t floodBefore = 0;
  bool acked = false;
  // One round more than the flood has frames: if the answer comes at all, even last, the loop
  // meets it.
  for (uint64_t seen = 0; seen < count + 1; ++seen) {
    const std::string frame = ReadFrame();
    ASSERT_FALSE(frame.empty()) << "after " << seen << " frames";
    if (frame == ack) {
      acked = true;
      break;
    }
    ASSERT_EQ(cycle[0], frame);
    ++floodBefore;
  }
  EXPECT_TRUE(acked);
  EXPECT_LT(floodBefore, count / 2) << "the acknowledgement waited behind the flood";
}

}  // namespace
