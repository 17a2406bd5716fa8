// What the room's chat page is handed: frames of entering viewers are
// coalesced into at most one call an interval with the newest lines (the
// viewer's own kept), everything else goes at once and in order.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "ChatPageFeed.h"

namespace {

const uint64_t kInterval = 250;
const size_t kLines = 5;

std::string Write(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

// A frame of entering viewers `first` .. `first + count - 1` (ids 600000 + i),
// the numbers written as texts as the chat server does.
std::string Entries(int first, int count) {
  Json::Value body;
  body["retcode"] = "000000";
  for (int i = first; i < first + count; ++i) {
    Json::Value e;
    e["msgtype"] = "0";
    e["action"] = "0";
    e["masterId"] = std::to_string(600000 + i);
    e["masterNick"] = "viewer" + std::to_string(i);
    e["timestamp"] = "12:00:03";
    body["msg"].append(e);
  }
  return Write(body);
}

std::string ChatLine(const std::string& text) {
  Json::Value e;
  e["msgtype"] = "2";
  e["action"] = "0";
  e["masterId"] = "300001";
  e["ct"] = text;
  Json::Value body;
  body["msg"].append(e);
  return Write(body);
}

Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return Json::Value();
  return v;
}

// The viewers' numbers (masterId - 600000) in a call's body, in order; a
// chat line shows as -1.
std::vector<int> Viewers(const CChatPageFeed::Call& call) {
  std::vector<int> out;
  const Json::Value v = Parse(call.body);
  for (const Json::Value& e : v["msg"])
    out.push_back(e["msgtype"].asString() == "0" ? std::stoi(e["masterId"].asString()) - 600000
                                                 : -1);
  return out;
}

}  // namespace

// Each step: a frame at a time (or, with no body, the window's timer at that
// time), and the calls the page gets from it: their viewers, in order.
TEST(ChatPageFeed, EntriesAreCoalescedAndTheRestGoesAtOnceInOrder) {
  struct Step {
    const char* what;
    uint64_t at_ms;
    int msgtype;
    std::string body;  // empty: the timer
    std::vector<std::vector<int>> calls;
    int64_t dueIn;  // afterwards
  };
  const Step steps[] = {
      {"the first entry goes at once", 1000, 2, Entries(0, 1), {{0}}, -1},
      {"one within the interval waits", 1100, 2, Entries(1, 1), {}, 150},
      {"a burst joins it, the newest kept", 1200, 2, Entries(2, 10), {}, 50},
      {"the timer early: nothing yet", 1240, 0, "", {}, 10},
      {"the timer hands the newest lines over", 1250, 0, "", {{7, 8, 9, 10, 11}}, -1},
      {"the next burst waits again", 1300, 100, Entries(12, 2), {}, 200},
      {"a chat line first hands over the entries before it",
       1310,
       2,
       ChatLine("hi"),
       {{12, 13}, {-1}},
       -1},
      {"after a quiet interval an entry goes at once", 1600, 2, Entries(77, 1), {{77}}, -1},
      {"a flood waits", 1700, 2, Entries(100, 30), {}, 150},
      {"its newest lines go at the timer", 1850, 0, "", {{125, 126, 127, 128, 129}}, -1},
      {"a frame of another kind goes through as it is", 1900, 1, "{\"msg\":[]}", {{}}, -1},
      {"a frame that is no JSON too", 1901, 2, "not json", {{}}, -1},
  };
  CChatPageFeed feed(kInterval, kLines);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::vector<CChatPageFeed::Call> calls;
    if (s.body.empty())
      feed.Flush(s.at_ms, &calls);
    else
      feed.Take(s.msgtype, 0, s.body, 0, s.at_ms, &calls);
    std::vector<std::vector<int>> seen;
    for (const CChatPageFeed::Call& c : calls) seen.push_back(Viewers(c));
    EXPECT_EQ(seen, s.calls);
    EXPECT_EQ(feed.DueIn(s.at_ms), s.dueIn);
  }
}

TEST(ChatPageFeed, OwnEntryIsKeptThroughAFlood) {
  CChatPageFeed feed(kInterval, kLines);
  std::vector<CChatPageFeed::Call> calls;
  feed.Take(2, 0, Entries(0, 1), 0, 1000, &calls);  // the quiet interval's first
  calls.clear();
  feed.Take(2, 0, Entries(77, 1), 600077, 1010, &calls);
  for (int i = 0; i < 5; ++i) feed.Take(2, 0, Entries(100 + 10 * i, 10), 600077, 1020 + i, &calls);
  EXPECT_TRUE(calls.empty());
  feed.Flush(1250, &calls);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Viewers(calls[0]), (std::vector<int>{77, 146, 147, 148, 149}));
  const CChatPageFeed::Counters c = feed.GetCounters();
  EXPECT_EQ(c.entryLinesIn, 52u);
  EXPECT_EQ(c.entryLinesShown, 6u);
  EXPECT_EQ(c.entryCalls, 2u);
}

// What is not an entry or not plainly one passes through untouched: a
// chat line among entries, an element without its kind, a kind written
// otherwise, an empty list. Each goes at once, byte for byte.
TEST(ChatPageFeed, OnlyFramesOfEntriesAloneAreHeld) {
  Json::Value mixed = Parse(Entries(0, 2));
  mixed["msg"].append(Parse(ChatLine("x"))["msg"][0]);
  Json::Value noKind = Parse(Entries(0, 1));
  noKind["msg"][0].removeMember("msgtype");
  Json::Value otherAction = Parse(Entries(0, 1));
  otherAction["msg"][0]["action"] = "1";
  Json::Value signedKind = Parse(Entries(0, 1));
  signedKind["msg"][0]["msgtype"] = "-0";
  const std::string bodies[] = {Write(mixed),      Write(noKind),  Write(otherAction),
                                Write(signedKind), "{\"msg\":[]}", "{\"msg\":{}}"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    CChatPageFeed feed(kInterval, kLines);
    std::vector<CChatPageFeed::Call> calls;
    feed.Take(2, 0, Entries(0, 1), 0, 1000, &calls);  // entries went just now
    feed.Take(2, 0, body, 0, 1001, &calls);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].body, body);
    EXPECT_EQ(feed.DueIn(1001), -1);
  }
}

TEST(ChatPageFeed, NumbersAsJsonNumbersCountAndClearForgetsHeldLines) {
  CChatPageFeed feed(kInterval, kLines);
  std::vector<CChatPageFeed::Call> calls;
  feed.Take(2, 0, "{\"msg\":[{\"msgtype\":0,\"action\":0,\"masterId\":600001}]}", 0, 1000, &calls);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(feed.GetCounters().entryCalls, 1u);
  feed.Take(2, 0, Entries(2, 3), 0, 1010, &calls);
  EXPECT_EQ(feed.DueIn(1010), 240);
  feed.Clear();
  EXPECT_EQ(feed.DueIn(1010), -1);
  feed.Flush(2000, &calls);
  EXPECT_EQ(calls.size(), 1u);
}

// The room's own feed: a crowd entering at a thousand a second for ten
// seconds reaches the desktop's page in at most a call a second (each call
// costs the page's engine more than its lines), the first at once.
TEST(ChatPageFeed, TheRoomsFeedCallsThePageAtMostOnceASecondInAFlood) {
  CChatPageFeed feed;
  std::vector<CChatPageFeed::Call> calls;
  for (uint64_t t = 0; t < 10000; t += 100) {
    feed.Take(2, 0, Entries(static_cast<int>(t), 100), 0, 5000 + t, &calls);
    feed.Flush(5000 + t + 50, &calls);
  }
  feed.Flush(20000, &calls);
  EXPECT_GE(calls.size(), 10u);
  EXPECT_LE(calls.size(), 11u);
  EXPECT_EQ(feed.GetCounters().entryLinesIn, 10000u);
}
