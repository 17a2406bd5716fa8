/*
 * Builds chat frames with chatframe::Build, feeds their bytes to a CFrame reader in pieces of
 * various sizes and checks what the reader hands on. Frame() makes the bytes and Collector stands
 * for the receiving side, with one Feed call per read from the wire. A frame is a four-byte
 * big-endian total, a four-byte type word and the payload; the callback gets it without the total.
 * The last test turns to the sending side, CPacket and CSendQueue.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Frame.h"

namespace {

std::string Frame(int msgtype, int action, const std::string& payload) {
  std::vector<uint8_t> b =
      chatframe::Build(chatframe::TypeWord(msgtype, action), payload.data(), payload.size());
  return std::string(b.begin(), b.end());
}

// The callback captures this, so a Collector must stay where it was built: a copy's reader would
// still fill the first one's frames.
struct Collector {
  std::vector<std::string> frames;  // type word + payload
  CFrame reader{[this](const uint8_t* p, uint32_t n) {
    frames.emplace_back(reinterpret_cast<const char*>(p), n);
    return true;
  }};
  bool Feed(const std::string& bytes) {
    return reader.Parse(reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<int>(bytes.size()));
  }
};

TEST(ChatFrame, TypeWordLayout) {
  uint32_t t = chatframe::TypeWord(6, 3);
  // Action 3 fills the top byte and message type 6 the next one.
  EXPECT_EQ(t, 0x03060000u);
  EXPECT_EQ(chatframe::MsgType(t | 0xFFFF), 6);  // the low half is ignored
  EXPECT_EQ(chatframe::Action(t), 3);
  std::string f = Frame(2, 1, "xy");
  // The length 10 is given because the literal holds zero bytes; it is also the announced total, 4
  // + 4 + 2.
  EXPECT_EQ(f, std::string("\x00\x00\x00\x0A\x01\x02\x00\x00xy", 10));
}

TEST(ChatFrame, Reassembly) {
  const std::string a = Frame(1, 3, "first"), b = Frame(0, 3, ""),
                    c = Frame(2, 0, std::string(5000, 'z'));
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    size_t frames;
  };
  const std::string all = a + b + c;
  // c is 5008 bytes, so the three reads carry 3, 2000 and 3005, the first ending inside the length
  // field.
  const Case cases[] = {
      {"two frames in one read", {a + b}, 2},
      {"split across three reads", {c.substr(0, 3), c.substr(3, 2000), c.substr(2003)}, 1},
      {"byte by byte", {}, 3},
      {"four bytes wait", {a.substr(0, 4)}, 0},
      {"exactly eight bytes", {b}, 1},
  };
  for (const Case& k : cases) {
    Collector col;
    if (std::string(k.name) == "byte by byte") {
      for (char ch : all) ASSERT_TRUE(col.Feed(std::string(1, ch)));
    } else {
      for (const std::string& r : k.reads) ASSERT_TRUE(col.Feed(r)) << k.name;
    }
    EXPECT_EQ(col.frames.size(), k.frames) << k.name;
  }
  Collector col;
  ASSERT_TRUE(col.Feed(b));
  ASSERT_EQ(col.frames.size(), 1u);
  EXPECT_EQ(col.frames[0].size(), 4u);  // the type word alone
  Collector order;
  ASSERT_TRUE(order.Feed(all));
  ASSERT_EQ(order.frames.size(), 3u);
  EXPECT_EQ(order.frames[0].substr(4), "first");
  EXPECT_EQ(order.frames[2].size(), 5004u);
}

TEST(ChatFrame, BufferSizes) {
  Collector big;
  ASSERT_TRUE(big.Feed(std::string(3000, '\0').replace(0, 4, std::string("\x00\x00\x20\x00", 4))));
  // Twice the 3000 bytes received, not the 8192 (0x2000) announced.
  EXPECT_EQ(big.reader.Capacity(), 6000u);
  Collector small;
  ASSERT_TRUE(small.Feed(std::string("\x00\x00\x01\x00", 4) + std::string(96, 'x')));
  EXPECT_EQ(small.reader.Capacity(), 1024u);
}

TEST(ChatFrame, BrokenStreams) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string oversized("\x00\x04\x00\x09\x00\x01\x00\x00", 8);  // 256 KiB + 9: over the bound
  // The last stream ends inside its type word, so the length alone must be enough to refuse it.
  const Case cases[] = {
      {"total below eight", std::string("\x00\x00\x00\x07\x00\x00\x00\x00", 8)},
      {"total zero", std::string(8, '\0')},
      {"oversized length", oversized},
      {"huge length", std::string("\xFF\xFF\xFF\xFF\x00\x00", 6)},
  };
  for (const Case& k : cases) {
    Collector col;
    EXPECT_FALSE(col.Feed(k.bytes)) << k.name;
    EXPECT_TRUE(col.frames.empty()) << k.name;
    EXPECT_LE(col.reader.Capacity(), 1024u)
        << k.name << ": nothing reserved for the announced size";
  }
  Collector col;
  EXPECT_FALSE(col.reader.Parse(nullptr, 4));
  EXPECT_FALSE(col.reader.Parse(reinterpret_cast<const uint8_t*>("x"), 0));
  // The largest allowed frame passes.
  Collector max;
  EXPECT_TRUE(max.Feed(Frame(1, 3, std::string(chatframe::kMaxBodyBytes, 'm'))));
  EXPECT_EQ(max.frames.size(), 1u);
}

TEST(ChatFrame, CallbackRefusalStopsAtOnce) {
  int calls = 0;
  // The first call already returns false (1 < 1), so the second frame of the same read must not be
  // delivered.
  CFrame reader([&](const uint8_t*, uint32_t) { return ++calls < 1; });
  std::string two = Frame(1, 1, "a") + Frame(1, 1, "b");
  EXPECT_FALSE(
      reader.Parse(reinterpret_cast<const uint8_t*>(two.data()), static_cast<int>(two.size())));
  EXPECT_EQ(calls, 1);
}

TEST(ChatFrame, PacketAndQueue) {
  CPacket p;
  EXPECT_FALSE(p.Build(0, nullptr, 3));
  EXPECT_FALSE(p.Build(0, "x", 0));
  ASSERT_TRUE(p.Build(chatframe::TypeWord(0, 3), "123", 3));
  // Eight header bytes plus the three of "123".
  EXPECT_EQ(p.Remaining(), 11u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Cursor()), 11), Frame(0, 3, "123"));
  CSendQueue q;
  EXPECT_TRUE(q.Push(1, "a", 1));
  EXPECT_TRUE(q.Push(2, "bb", 2));
  EXPECT_FALSE(q.Push(3, nullptr, 1));
  // Sizes 8 + 1 and then 8 + 2 show first in, first out; the refused push left nothing behind.
  EXPECT_EQ(q.Pop()->Remaining(), 9u);
  EXPECT_EQ(q.Pop()->Remaining(), 10u);
  EXPECT_EQ(q.Pop(), nullptr);
}

}  // namespace
