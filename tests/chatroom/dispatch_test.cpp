// Receive dispatch and the message parsers, fed with fixture frames straight
// into a session that is not connected (the decode path is the same one the
// dispatch thread runs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChatRoom.h"
#include "ChatTestUtil.h"
#include "JsonKinds.h"
#include "LogFile.h"

using chattest::Event;

namespace {

// Expected summary of the full user record that several rows share (upgrade, turn mic, chat line,
// enter, operate, user list), so a change to the summary format is mended here once. The id
// 5000000007 is above 4294967295, so a parser that cut ids down to 32 bits would fail these rows.
const std::string kUser =
    "{id=5000000007 uid=5000000007 no=880001 nick=Tom & Jerry lvl=12 agent=7 roles=10010 "
    "vo=1700000000123 fx=2:fx/car.swf medals=9:M<1>;}";
// Expected summary of a user for whom only the id and the roles are known; every other number
// reads 0 and every text is empty. Blank("9", "00001") therefore starts with id=9 but still shows
// uid=0.
std::string Blank(const std::string& id, const std::string& roles) {
  return "{id=" + id + " uid=0 no=0 nick= lvl=0 agent=0 roles=" + roles + " vo=0 fx=0: medals=}";
}

// Runs one session without a socket: Feed hands a frame to the room on the caller's thread, and
// whatever the room reports is in events when Feed returns, so the tests need no waits. The room's
// callback holds a pointer to this object, so an instance must stay where it was built.
struct Direct {
  // Must stay declared above room: members are built in order and destroyed in reverse, so the
  // callback has a live vector for the room's whole life.
  std::vector<Event> events;
  CChatRoom room{[this](MESSAGE_TYPE t, void* p) {
    // The payload is turned into text inside the callback, so nothing here keeps the pointer after
    // the callback returns.
    events.emplace_back(t, chattest::Summary(t, p));
    return true;
  }};
  // The frame starts at the type word, without the length word, which is the form FixtureFrame and
  // BodyFrame produce.
  void Feed(const std::vector<uint8_t>& frame) { room.HandleRecvData(frame.data(), frame.size()); }
  // Returns the routed events in the order of their arrival; Raw counts the copies left out here.
  std::vector<Event> WithoutRaw() const {
    std::vector<Event> out;
    for (auto& e : events)
      if (e.first != RAW_MSG) out.push_back(e);
    return out;
  }
  size_t Raw() const {
    size_t n = 0;
    // The comparison adds 1 for a raw copy and 0 for anything else.
    for (auto& e : events) n += e.first == RAW_MSG;
    return n;
  }
};

// A JSON text of arrays nested the given number of levels deep.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One fixture and what it must produce. An empty expected list with raw 1 means the frame was read
// and copied but no element gave an event; raw 0 goes both with frames that give nothing and with
// kinds that are routed without a copy, such as user_leave.
struct Row {
  const char* fixture;
  std::vector<Event> expected;  // every event but RAW_MSG, in order
  // Counted per frame, not per element: two_presents yields two events but a single copy.
  size_t raw;                   // RAW_MSG copies expected
};

// Feeds each fixture to a fresh session that counts as entered, then compares the exact list of
// events and the number of raw copies. To add a message kind, add its fixture and a row; the loop
// below needs a change only if the kind is itself delivered as RAW_MSG.
TEST(ChatDispatch, EveryMessageKindFromFixtures) {
  const Row rows[] = {
      {"sys_present",
       {{SYS_PRESENT,
         "gift=12x5 room=5000000001 from=5000000002/A & B to=5000000003/Host "
         "name=Rose path=gift/rose.swf flash=1 style=2 action=3 ts=12:00:01"}},
       1},
      {"sys_room_notice", {{SYS_ROOM_NOTICE, "text=welcome link=http://room/1 ts=12:00:01"}}, 1},
      {"sys_turn_public_chat",
       {{SYS_TURN_PUBLIC_CHAT,
         "flag=1 room=5000000001 user=77/Op\xC2\xB7"
         "1 ts=12:00:01"}},
       1},
      {"sys_runway", {{SYS_RUNWAY, "room=5000000001 Room > 1 gift=Carx99 from=From to=To"}}, 1},
      {"sys_room_admin",
       {{SYS_ROOM_ADMIN, "role=4 type=1 op=5000000011/Boss target=5000000012/Guy"}},
       1},
      {"sys_live_start",
       {{SYS_LIVE_START, "master=5000000020 time=2026-12-14 08:00 nick=Star"}},
       1},
      {"sys_live_stop", {{SYS_LIVE_STOP, "code=2 master=5000000020 nick=Star end=09:00"}}, 1},
      {"sys_move_viewer", {{SYS_MOVE_VIEWER, "mno=880003 no=880004 url=http://next/room"}}, 1},
      {"sys_upgrade", {{SYS_UPGRADE, "level=3->4 user=5000000030/Up info=" + kUser}}, 1},
      {"sys_notice", {{SYS_NOTICE, "broad=1 mes=system notice links=http://n"}}, 1},
      {"sys_notice_client0", {}, 1},
      {"sys_turn_mic",
       {{SYS_TURN_MIC,
         "master=5000000040 to=5000000041 mute=1 op=" + kUser + " toUser=" + Blank("9", "00001")}},
       1},
      {"sys_live_break", {{SYS_LIVE_BREAK, "null"}}, 1},
      {"sys_live_fail", {{SYS_LIVE_FAIL, "null"}}, 1},
      {"sys_broadcast",
       {{SYS_BROADCAST,
         "user=5000000050/Caster msg=hello all type=fly game=7000000000 ts=12:00:01"}},
       1},
      {"player2_broadcast_game",
       {{SYS_BROADCAST,
         "user=5000000060/<b>\"Ace\"</b> \xF0\x9F\x8E\xAE msg=\xE6\x9D\xA5\xE7\x8E\xA9 {i "
         "file='x.png'} [\xE6\xB1\x97] \"\xE5\xBF\xAB\" \xF0\x9F\x8E\xB2 type=game game=10 "
         "ts=21:30:05"}},
       1},
      {"player2_broadcast_room",
       {{SYS_BROADCAST,
         "user=5000000061/Fan's \"Club\" msg=[\xE5\x91\xB2\xE7\x89\x99]<a "
         "href='x'>\xE6\x9D\xA5</a> \xF0\x9F\x98\x80 type=broadcast game=0 ts=21:30:05"}},
       1},
      {"sys_offline_video", {{SYS_OFFLINE_VIDEO, "master=5000000060/Off offline=vid-1"}}, 1},
      {"sys_user_rename", {{SYS_USER_RENAME, "user=5000000070 name=New Name"}}, 1},
      {"sys_block_ip", {{SYS_BLOCK_IP, "target=5000000080/Tgt ip=10.1.1.1"}}, 1},
      {"sys_ranking_list",
       {{SYS_RANKING_LIST, "items=5000000090:6000000000:Fan;5000000090:10:Fan2;"}},
       1},
      {"sys_ranking_list_empty_entry", {{SYS_RANKING_LIST, "items="}}, 1},
      {"sys_ranking_list_no_entry", {}, 1},
      {"sys_attention_update", {{SYS_ATTENTION_UPDATE, "count=321 master=5000000100"}}, 1},
      {"sys_lucky_present",
       {{SYS_LUCKY_PRESENT, "user=5000000110/Lucky gift=Clover back=520 hits=1x500;2x10;"}},
       1},
      {"sys_lucky_present_win", {{SYS_LUCKY_PRESENT_WIN, "wins=5000000120:Winner:500;"}}, 1},
      {"sys_fireworks",
       {{SYS_FIREWORKS, "gift=77 icon=fw.png from=5000000130 to=5000000131 income=100"}},
       1},
      {"sys_lucky_draw", {{SYS_LUCKY_DRAW, "status=1 open=2/10 remain=30"}}, 1},
      {"sys_master_exp", {{SYS_MASTER_EXP, "master=5000000140 exp=6000000000"}}, 1},
      {"sys_lucky_draw_result", {{SYS_LUCKY_DRAW_RESULT, "winners=5000000000:W1:Phone;"}}, 1},
      {"sys_signin_user_count", {{SYS_SIGNIN_UPDATE_USER_COUNT, "5000000150"}}, 1},
      {"sys_signin_status", {{SYS_SIGNIN_STATUS, "uid=5000000160 status=1"}}, 1},
      {"sys_signin_award", {{SYS_SIGNIN_AWARD_GIVE, "name=Gold coin=100 rank=3"}}, 1},
      {"sys_my_gifts_number", {{SYS_MY_GIFTS_NUMBER, "gifts=12x3;13x0;"}}, 1},
      {"sys_grad_red_packet", {{SYS_GRAD_RED_PACKET, "45"}}, 1},
      {"sys_red_packet_result",
       {{SYS_RED_PACKET_RESULT, "total=2 players=5000000170:P1:88:1700000000000;"}},
       1},
      {"sys_open_treasure_box", {{SYS_OPEN_TREASURE_BOX, "status=1 next=10:00"}}, 1},
      {"sys_open_treasure_box_lucky",
       {{SYS_OPEN_TREASURE_BOX_LUCKY, "nick=Box type=2 text=won box=3"}},
       1},
      {"sys_user_medal_update",
       {{SYS_USER_MEDAL_UPDATE, "user=5000000180 medals=21:Medal:1,2:1:1700000000000;"}},
       1},
      {"sys_gain_medal",
       {{SYS_GAIN_MEDAL, "user=6000000001/Gainer msg=got <medal> rich=7 fly=112"}},
       1},
      {"sys_my_gifts_add", {{SYS_MY_GIFTS_ADD, "gifts=12:Rose:10:income3;"}}, 1},
      {"sys_my_gifts_add_empty", {{SYS_MY_GIFTS_ADD, "gifts="}}, 1},
      // Kinds and encodings.
      {"sys_present_wrong_kind", {}, 0},
      {"sys_present_empty", {}, 1},
      {"sys_present_not_json", {}, 1},
      {"sys_room_notice_escaped",
       {{SYS_ROOM_NOTICE, "text=\xE4\xBD\xA0\xE5\xA5\xBD link=http://x ts=12:00:01"}},
       1},
      {"sys_room_notice_uescape",
       {{SYS_ROOM_NOTICE, "text=\xE4\xBD\xA0\xF0\x9F\x98\x80 link= ts=12:00:01"}},
       1},
      {"sys_user_rename_quote", {{SYS_USER_RENAME, "user=5000000070 name=say \"hi\""}}, 1},
      {"sys_unknown_action", {}, 1},
      {"sys_ignored_action", {}, 1},
      // Element-level messages.
      {"chat_line",
       {{CHAT_MSG,
         "action=1 ct=\xE4\xBD\xA0\xE5\xA5\xBD <b> from=5000000007/Tom to=8/Jerry no=880001 "
         "ts=12:00:02 first=1 user=" +
             kUser + " toUser=" + Blank("8", "00000")}},
       1},
      {"chat_enter", {{USER_ENTER, "id=5000000007 nick=Tom ts=12:00:03 user=" + kUser}}, 1},
      {"chat_kind_ignored", {}, 1},
      {"user_leave", {{USER_LEAVE, "id=5000000007 nick=Tom ts=12:00:04"}}, 0},
      {"user_leave_wrong_kind", {}, 0},
      {"user_operate", {{USER_OPERATE, "action=5 from=5000000007 to=9/Kicked user=" + kUser}}, 1},
      {"user_list",
       {{USER_LIST, "ucount=5000000000 next=1 pno=1 users=" + kUser + Blank("9", "00000")}},
       0},
      {"user_list_one_entry", {}, 0},
      {"user_count", {{USER_COUNT, "1234"}}, 0},
      {"guest_count", {{GUEST_COUNT, "56"}}, 0},
      {"signin_reply", {{RAW_MSG, "8/0 8 bytes {\"ok\":1}"}}, 0},
      {"error_envelope", {{ERROR_MSG, "retcode=100001 ct=\xE4\xBD\xA0 retmsg=bad & worse"}}, 0},
      {"empty_msg", {}, 0},
      {"unknown_msgtype", {}, 0},
      {"two_presents",
       {{SYS_PRESENT, "gift=1x0 room=0 from=0/ to=0/ name= path= flash=0 style=0 action=3 ts=a"},
        {SYS_PRESENT, "gift=2x0 room=0 from=0/ to=0/ name= path= flash=0 style=0 action=3 ts=b"}},
       1},
      // A wrong kind ends the frame where it is found: the first element
      // went out, the rest and the raw copy do not.
      {"second_element_wrong_kind",
       {{SYS_PRESENT, "gift=1x0 room=0 from=0/ to=0/ name= path= flash=0 style=0 action=3 ts=a"}},
       0},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> frame = chattest::FixtureFrame(row.fixture);
    // A fatal check, so an empty frame ends the test here, naming the fixture, instead of going on
    // to the session.
    ASSERT_FALSE(frame.empty()) << row.fixture;
    // Built anew for each row, so entered state, counters and events can't leak from one fixture
    // to the next.
    Direct d;
    // Without this most rows would give no routed events, since a session that has not entered
    // holds back messages such as sys_present and user_count.
    d.room.SetEnteredForTest(true);
    d.Feed(frame);
    std::vector<Event> got;
    // The sign-in reply has no event type of its own: its RAW_MSG is the expected result, so it is
    // kept for that row and filtered out for the others.
    for (auto& e : d.events)
      if (e.first != RAW_MSG || std::string(row.fixture) == "signin_reply") got.push_back(e);
    EXPECT_EQ(got, row.expected) << row.fixture;
    // The same row has raw 0 although one RAW_MSG arrives, so the count is checked only for the
    // other fixtures.
    if (std::string(row.fixture) != "signin_reply") {
      EXPECT_EQ(d.Raw(), row.raw) << row.fixture;
    }
  }
}

// Checks that the raw copy carries the inflated body unchanged, along with the type and action of
// the frame. The fixture is loaded rather than taken ready-framed because the test needs its plain
// body for the comparison.
TEST(ChatDispatch, RawCopyIsTheWholeBody) {
  chatpeer::Fixture f;
  ASSERT_TRUE(chatpeer::LoadFixture(chattest::FixturePath("sys_present"), f));
  std::vector<RawMsgInfo> raws;
  CChatRoom room([&](MESSAGE_TYPE t, void* p) {
    // The cast holds only for RAW_MSG, so the type is tested first; the struct is copied so it can
    // be examined after the callback has returned.
    if (t == RAW_MSG) raws.push_back(*static_cast<RawMsgInfo*>(p));
    return true;
  });
  room.SetEnteredForTest(true);
  // Rebuilds by hand the frame a peer would send: the body is compressed, then put behind the type
  // word.
  auto frame = chattest::BodyFrame(f.msgtype, f.action, chatpeer::Compress(f.body));
  room.HandleRecvData(frame.data(), frame.size());
  ASSERT_EQ(raws.size(), 1u);
  EXPECT_EQ(raws[0].msgtype, 1);
  EXPECT_EQ(raws[0].action, 3);
  EXPECT_EQ(raws[0].text, f.body);
}

// Walks one session from not entered to entered. The order matters: the user_count frame that is
// ignored at the start is fed again at the end, so the only difference between the two results is
// the entered state.
TEST(ChatDispatch, BeforeEnterOnlyOnlineMessagesAreRouted) {
  Direct d;
  // The id the session compares with masterId in the online reply; it must be set before those
  // replies are fed.
  d.room.SetUidForTest(5000000007);
  d.Feed(chattest::FixtureFrame("sys_present"));
  d.Feed(chattest::FixtureFrame("user_count"));
  EXPECT_TRUE(d.WithoutRaw().empty());
  EXPECT_EQ(d.Raw(), 1u);                        // the system frame's raw copy still goes out
  d.Feed(chattest::FixtureFrame("user_leave"));  // msgtype 0 is routed before entering
  EXPECT_EQ(d.WithoutRaw().size(), 1u);
  EXPECT_FALSE(d.room.Entered());

  // An online reply naming someone else changes nothing; one naming us enters.
  Json::Value el(Json::objectValue);
  el["masterId"] = "42";
  Json::Value msg(Json::arrayValue);
  msg.append(el);
  d.Feed(chattest::BodyFrame(0, 0, chatpeer::Compress(chatpeer::Envelope(msg))));
  EXPECT_FALSE(d.room.Entered());
  // Changes the element inside the array, because append stored a copy of el. The text is now the
  // session's own id, so this reply enters where 42 did not.
  msg[0]["masterId"] = "5000000007";
  d.Feed(chattest::BodyFrame(0, 0, chatpeer::Compress(chatpeer::Envelope(msg))));
  EXPECT_TRUE(d.room.Entered());
  d.Feed(chattest::FixtureFrame("user_count"));
  EXPECT_EQ(d.events.back(), Event(USER_COUNT, "1234"));
}

// Each case gives one frame and the exact events, dropped frames and heartbeat acknowledgements it
// must cause. A body that can't be inflated or read counts as one drop and gives no event, not
// even a raw copy.
TEST(ChatDispatch, BodiesAndAcknowledgements) {
  // Builds a valid chat body of exactly the requested size by putting a filler member in front.
  // The size must be at least the plain body plus 9, or the unsigned subtraction wraps round.
  auto bigBody = [](size_t inflated) {
    Json::Value el(Json::objectValue);
    el["msgtype"] = "2";
    el["action"] = "0";
    el["ct"] = "hi";
    Json::Value msg(Json::arrayValue);
    msg.append(el);
    std::string body = chatpeer::Envelope(msg);
    // The filler adds 10 characters around the p's, and the body loses its opening brace, hence
    // the 9: with a body of 100 and a target of 5000, 4891 + 10 + 99 = 5000.
    std::string pad = "{\"pad\":\"" + std::string(inflated - body.size() - 9, 'p') + "\",";
    body = pad + body.substr(1);
    // An EXPECT rather than an ASSERT, because gtest's fatal checks can't be used in a function
    // that returns a value.
    EXPECT_EQ(body.size(), inflated);
    return body;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    // Includes raw copies, unlike Row::expected: the 200000-byte body gives 2, one routed event
    // and its RAW_MSG.
    size_t events;
    uint64_t dropped;
    // Acknowledgements are counted without reading the payload, so bytes that aren't zlib add one
    // here and nothing to dropped.
    uint64_t acks;
  };
  const Case cases[] = {
      {"inflates to 200000 bytes", chattest::BodyFrame(2, 0, chatpeer::Compress(bigBody(200000))),
       2, 0, 0},
      {"inflates to 300000 bytes", chattest::BodyFrame(2, 0, chatpeer::Compress(bigBody(300000))),
       0, 1, 0},
      {"not zlib", chattest::BodyFrame(2, 0, "plain text body"), 0, 1, 0},
      {"cut-short zlib", chattest::BodyFrame(2, 0, chatpeer::Compress(bigBody(5000)).substr(0, 20)),
       0, 1, 0},
      {"empty payload", chattest::BodyFrame(2, 0, ""), 0, 1, 0},
      {"not JSON", chattest::BodyFrame(2, 0, chatpeer::Compress("{{{")), 0, 1, 0},
      {"msg of a wrong kind",
       chattest::BodyFrame(1, 3, chatpeer::Compress("{\"retcode\":\"000000\",\"msg\":5}")), 0, 1,
       0},
      {"retcode of a wrong kind",
       chattest::BodyFrame(1, 3, chatpeer::Compress("{\"retcode\":0,\"msg\":[]}")), 0, 1, 0},
      {"heartbeat ack, any payload", chattest::BodyFrame(0, 3, "\x01\x02 not zlib"), 0, 0, 1},
      // Deeper than the JSON reader's stack limit: the reader throws.
      {"nested 5000 deep", chattest::BodyFrame(2, 0, chatpeer::Compress(Nested(5000))), 0, 1, 0},
  };
  for (const Case& c : cases) {
    Direct d;
    d.room.SetEnteredForTest(true);
    d.Feed(c.frame);
    EXPECT_EQ(d.events.size(), c.events) << c.name;
    EXPECT_EQ(d.room.GetCounters().framesDropped, c.dropped) << c.name;
    EXPECT_EQ(d.room.GetCounters().heartbeatAcks, c.acks) << c.name;
  }
}

TEST(ChatDispatch, AMemberOfAWrongKindIsNamedInTheLog) {
  // The line says which member it was, also after the log's masking.
  Direct d;
  d.room.SetEnteredForTest(true);
  d.Feed(chattest::BodyFrame(1, 3, chatpeer::Compress("{\"retcode\":\"000000\",\"msg\":5}")));
  EXPECT_EQ(1u, d.room.GetCounters().framesDropped);
  // Read straight after the feed, since the log is shared by the process and a later line would
  // take this one's place.
  const std::string line = CLogFile::Instance().LastLine();
  EXPECT_NE(std::string::npos, line.find("数据类型错误，放弃该条数据，成员 msg")) << line;
}

TEST(ChatJsonKinds, TooDeepTextIsNotJsonAndTheReaderStaysUsable) {
  // Starts as 5 so that the null check below proves a failed parse resets the value, rather than
  // leaving it as it was.
  Json::Value v(5);
  EXPECT_FALSE(chatjson::Parse(Nested(5000), v));
  EXPECT_TRUE(v.isNull());
  EXPECT_FALSE(chatjson::Parse("{\"a\":" + Nested(5000) + "}", v));
  // The same thread's reader parses the next text as before.
  ASSERT_TRUE(chatjson::Parse("{\"a\":" + Nested(20) + "}", v));
  EXPECT_TRUE(v["a"].isArray());
}

TEST(ChatDispatch, TooDeepNestedTextsInsideElementsReadAsNotJson) {
  // Content, extra information and medals carried as JSON texts go through
  // the same parse: one too deep must read like any text that is not JSON.
  auto feed = [](const std::string& bad) {
    // The bad text is placed in every spot under test: as the content of a system message, and as
    // the extra information and medals of a chat line whose own text is good.
    Json::Value sys(Json::objectValue);
    sys["ct"] = bad;
    Json::Value line(Json::objectValue);
    line["msgtype"] = "2";
    line["action"] = "0";
    line["ct"] = "hi";
    line["extraInfo"] = bad;
    line["hdMedals"] = bad;
    Json::Value sysMsg(Json::arrayValue);
    sysMsg.append(sys);
    Json::Value chatMsg(Json::arrayValue);
    chatMsg.append(line);
    Direct d;
    d.room.SetEnteredForTest(true);
    d.Feed(chattest::BodyFrame(1, 3, chatpeer::Compress(chatpeer::Envelope(sysMsg))));
    d.Feed(chattest::BodyFrame(2, 0, chatpeer::Compress(chatpeer::Envelope(chatMsg))));
    // Fed last to the same session, to show that it still routes frames after the bad texts.
    d.Feed(chattest::FixtureFrame("user_count"));
    // Raw copies differ in size only; count them.
    std::string out = "dropped=" + std::to_string(d.room.GetCounters().framesDropped) +
                      " raw=" + std::to_string(d.Raw());
    for (auto& e : d.WithoutRaw()) out += " " + std::to_string(e.first) + ":" + e.second;
    return out;
  };
  // The reference result: plain text that isn't JSON. The deep texts must match it in drops, raw
  // count and events.
  const std::string notJson = feed("{{{");
  // Keeps the comparisons from passing emptily: if no events came out at all, the three results
  // could still be equal.
  EXPECT_NE(notJson.find(std::to_string(USER_COUNT) + ":1234"), std::string::npos) << notJson;
  EXPECT_EQ(feed(Nested(5000)), notJson);
  EXPECT_EQ(feed("{\"x\":" + Nested(5000) + "}"), notJson);
}

// Pins how each reader treats each JSON kind. Missing and null members read as 0, empty text or
// false, while a kind that doesn't fit throws CJsonKindError, which is what drops a frame or ends
// it part-way. The trailing comment in the text shows that Parse accepts comments.
TEST(ChatJsonKinds, Table) {
  Json::Value o;
  ASSERT_TRUE(
      chatjson::Parse("{\"i\":5,\"neg\":-3,\"r\":2.9,\"b\":true,\"s\":\"12abc\",\"big\":5000000000,"
                      "\"huge\":18446744073709551615,"
                      "\"e\":\"\",\"n\":null,\"a\":[1],\"o\":{},\"sp\":\"  -7\"} // comment",
                      o));
  using namespace chatjson;
  EXPECT_EQ(Number32(o, "i"), 5);
  // The fraction is cut off, not rounded: 2.9 gives 2.
  EXPECT_EQ(Number32(o, "r"), 2);
  EXPECT_EQ(Number32(o, "b"), 1);
  EXPECT_EQ(Number32(o, "missing"), 0);
  EXPECT_EQ(Number32(o, "n"), 0);
  EXPECT_EQ(Number64(o, "big"), 5000000000LL);
  EXPECT_EQ(Text(o, "s"), "12abc");
  EXPECT_EQ(Text(o, "b"), "true");
  EXPECT_EQ(Text(o, "n"), "");
  // The Digits readers take numbers carried as text: they skip leading spaces, accept a sign and
  // stop at the first character that isn't a digit, so "12abc" gives 12 and an empty text gives 0.
  EXPECT_EQ(Digits64(o, "s"), 12);
  EXPECT_EQ(Digits32(o, "sp"), -7);
  EXPECT_EQ(Digits32(o, "e"), 0);
  EXPECT_TRUE(Boolean(o, "i"));
  // A text is true when it isn't empty; its content is not read as a number or a word.
  EXPECT_TRUE(Boolean(o, "s"));
  EXPECT_FALSE(Boolean(o, "e"));
  EXPECT_FALSE(Boolean(o, "missing"));
  // Wrong kinds: what jsoncpp would convert silently.
  const char* numberFails[] = {"s", "a", "o", "big" /* beyond 32 bits */};
  for (const char* k : numberFails) EXPECT_THROW(Number32(o, k), CJsonKindError) << k;
  // 18446744073709551615 is above 9223372036854775807, the largest signed 64-bit value, so it
  // throws instead of wrapping to -1.
  EXPECT_THROW(Number64(o, "huge"), CJsonKindError);
  const char* textFails[] = {"i", "r", "a", "o"};
  for (const char* k : textFails) EXPECT_THROW(Text(o, k), CJsonKindError) << k;
  // Digits64 wants text: a real JSON number throws here, just as Text refuses one above.
  EXPECT_THROW(Digits64(o, "i"), CJsonKindError);
  EXPECT_THROW(Boolean(o, "a"), CJsonKindError);
  EXPECT_THROW(Member(o["a"], "x"), CJsonKindError);
  EXPECT_EQ(Number32(Json::Value(), "x"), 0);  // a null object reads as all null
}

}  // namespace
