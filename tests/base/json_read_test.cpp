// The one reader of outside JSON: it never throws, refuses texts nested too
// deep or too large, and keeps a broken-off text's start only when asked.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "util/JsonRead.h"

namespace {

using namespace Util::JsonRead;

std::string Nested(char open, size_t n) { return std::string(n, open); }

TEST(JsonReadTest, DeepNestingIsRefusedWithoutThrowing) {
  // 1,001 bytes of '[' made the JSON library throw out of the caller's thread.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"open arrays", Nested('[', 1001)},
      {"open objects", "{\"a\":" + std::string(2000, '[')},
      {"closed arrays", Nested('[', 5000) + std::string(5000, ']')},
      {"just over the bound",
       Nested('[', kDefaultMaxDepth + 1) + std::string(kDefaultMaxDepth + 1, ']')},
  };
  for (const Case& c : cases) {
    Json::Value out(7);
    std::string error;
    Result r = JR_OK;
    EXPECT_NO_THROW(r = Parse(c.text, out, Options(), &error)) << c.name;
    EXPECT_EQ(JR_TOO_DEEP, r) << c.name;
    EXPECT_TRUE(out.isNull()) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // At the bound it parses; brackets inside strings and comments do not count.
  Json::Value out;
  const std::string atBound = Nested('[', kDefaultMaxDepth) + std::string(kDefaultMaxDepth, ']');
  EXPECT_EQ(JR_OK, Parse(atBound, out, Options()));
  const std::string quoted = "{\"a\":\"" + Nested('[', 3000) + "\\\"" + Nested('{', 10) +
                             "\", /* [[[[[[ */ \"b\":[1] // {{{{\n}";
  ASSERT_EQ(JR_OK, Parse(quoted, out, Options()));
  EXPECT_EQ(1, out["b"][0].asInt());
}

TEST(JsonReadTest, SizeBoundAndEmptyText) {
  Options small;
  small.maxBytes = 16;
  Json::Value out;
  std::string error;
  EXPECT_EQ(JR_TOO_LARGE, Parse("{\"a\":\"0123456789\"}", out, small, &error));
  EXPECT_TRUE(out.isNull());
  EXPECT_EQ("JSON text too large", error);
  EXPECT_EQ(JR_OK, Parse("{\"a\":\"01234\"}", out, small));
  EXPECT_EQ(JR_EMPTY, Parse("", out, Options()));
  EXPECT_EQ(JR_EMPTY, Parse(nullptr, nullptr, out, Options()));
  EXPECT_TRUE(out.isNull());
}

TEST(JsonReadTest, BrokenTextKeepsItsStartOnlyWhenAsked) {
  const std::string cut = "{\"code\":0,\"data\":{\"a\":1";
  Json::Value out;
  std::string error;
  EXPECT_EQ(JR_SYNTAX, Parse(cut, out, Options(), &error));
  EXPECT_TRUE(out.isNull());
  EXPECT_FALSE(error.empty());
  Options keep;
  keep.keepPartial = true;
  EXPECT_EQ(JR_SYNTAX, Parse(cut, out, keep));
  EXPECT_EQ(0, out["code"].asInt());
  EXPECT_EQ(JR_SYNTAX, Parse("<html>gateway</html>", out, keep));
  EXPECT_TRUE(out.isNull());
  // Comments follow the setting.
  Options strict;
  strict.allowComments = false;
  EXPECT_EQ(JR_OK, Parse("/* c */ {\"a\":1}", out, Options()));
  EXPECT_EQ(JR_SYNTAX, Parse("/* c */ {\"a\":1}", out, strict));
}

// Readers are kept per thread: a refusal or failure on one thread leaves the
// next parse there, and parses on other threads, sound.
TEST(JsonReadTest, ReadsAfterARefusalAndOnManyThreads) {
  Json::Value out;
  EXPECT_EQ(JR_TOO_DEEP, Parse(Nested('[', 1001), out, Options()));
  EXPECT_EQ(JR_OK, Parse("[1,2,3]", out, Options()));
  EXPECT_EQ(3u, out.size());
  std::thread others[4];
  int good[4] = {0, 0, 0, 0};
  for (int t = 0; t < 4; ++t)
    others[t] = std::thread([t, &good] {
      for (int i = 0; i < 200; ++i) {
        Json::Value v;
        Options o;
        o.maxDepth = 8 + (i % 3);  // several cached readers in turn
        if (Parse(Nested('[', 20), v, o) == JR_TOO_DEEP &&
            Parse("{\"n\":" + std::to_string(i) + "}", v, o) == JR_OK && v["n"].asInt() == i)
          ++good[t];
      }
    });
  for (std::thread& t : others) t.join();
  for (int g : good) EXPECT_EQ(200, g);
}

}  // namespace
