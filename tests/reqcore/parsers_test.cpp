// The reply parsers, driven with canned replies: which events each reply
// yields, in which order, with which count or value, and who gets the
// caller's context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "OrboParsingInform.h"
#include "OrboReqRecords.h"
#include "ParsingObject.h"
#include "ReqTestUtil.h"

using namespace reqtest;

namespace {

// P_NULL demands a null payload and P_SET a non-null one; P_ANY matches neither check and leaves
// the payload open.
enum PayloadKind { P_NULL, P_SET, P_ANY };
// Lies far from the codes and list lengths the cases expect, so it cannot be mistaken for a real
// count.
const intptr_t kAnyCount = -99999;

// One expected post. The count is a list length for some tasks and the reply's code for others,
// because both travel in the same field.
struct Expect {
  unsigned msgId;
  unsigned taskId;
  intptr_t count;  // kAnyCount: not checked
  PayloadKind payload;
  bool callerContext;  // else null
};

// One reply and the posts it must cause, in posting order. An empty event list is a demand too:
// the parser must stay silent, as for a ping answered with code 0.
struct Case {
  // Becomes part of the test's name, so it must be unique and consist of letters, digits and
  // underscores.
  const char* name;
  unsigned task;
  const char* reply;  // single quotes stand for double quotes
  std::vector<Expect> events;
};

// Takes the first entry with this task id and gives null for a task without one, which Go reports
// as a failure.
ParsingFunc ParserOf(unsigned task) {
  size_t n = 0;
  const ParsingEntry* table = OrboParsingInform::table(&n);
  for (size_t i = 0; i < n; ++i)
    if (table[i].taskId == task) return table[i].parser;
  return nullptr;
}

// Runs one parser like the server callback does and returns the posts; the
// wrapper is deleted afterwards like the release notice does.
struct ParseRun {
  RecordingObserver observer;
  // Identifies this run's context in the global release counter, so parallel expectations of other
  // runs do not mix with it.
  uintptr_t key = NextKey();
  // Returns void because ASSERT_NE leaves the function with a plain return.
  void Go(unsigned task, const std::string& reply) {
    OrboReqTaskWrap* wrap = new OrboReqTaskWrap(task);
    ReqTaskContext ctx = MakeContext("caller_tag", key);
    // The wrapper gets a heap copy, not the address of ctx: a post may take the context over, and
    // it then lives on after Go has returned, until the observer releases it.
    wrap->context = static_cast<ReqTaskContext*>(std::malloc(sizeof ctx));
    *wrap->context = ctx;
    orbocast::ParsingObject body(reply.c_str());
    ParsingFunc parser = ParserOf(task);
    ASSERT_NE(nullptr, parser) << task;
    parser("", &body, wrap, &observer);
    // Releases the context if no post took it. This is what brings the release count to 1 in the
    // cases that expect no post at all.
    delete wrap;
  }
};

// The message ids the table expects: 901 on a post that carries a result, 903 on one that reports
// a failure.
const unsigned R = 901, E = 903;

// Built inside the function at its first call. The test registration below asks for it during
// static initialisation, and a local static is complete by then whatever the order of the globals.
const std::vector<Case>& Cases() {
  // Some rows pin down narrow rules. Codes count by their low 32 bits: 4294967296 is 2^32 and
  // becomes 0, a success, while 4294967295 becomes -1, a failure. A list element that is no object
  // keeps its slot, so [{},7,{}] still gives a count of 3. Where a reply yields several posts, as
  // with three medals under task 401, the first takes the caller's context and the second goes out
  // with a null one.
  static const std::vector<Case> cases = {
      // Message replies: code >= 0 succeeds, p3 the code, p2 the "msg".
      {"msg_positive_code", 433, "{'code':5,'msg':'hello'}", {{R, 433, 5, P_SET, true}}},
      {"msg_no_code", 426, "{'msg':'x'}", {{R, 426, 0, P_SET, true}}},
      {"msg_negative", 433, "{'code':-1,'msg':'no'}", {{E, 433, 0, P_NULL, true}}},
      {"msg_low32_zero", 433, "{'code':4294967296}", {{R, 433, 0, P_SET, true}}},
      {"msg_low32_minus1", 433, "{'code':4294967295}", {{E, 433, 0, P_NULL, true}}},
      {"msg_code_as_text", 422, "{'code':'7'}", {{R, 422, kAnyCount, P_SET, true}}},
      {"not_json", 433, "<html>busy</html>", {{E, 433, 0, P_NULL, true}}},
      {"empty_body", 461, "", {{E, 461, 0, P_NULL, true}}},
      {"json_null", 470, "null", {{E, 470, 0, P_NULL, true}}},
      // code = 0 tasks fail on any other code.
      {"list_code5", 420, "{'code':5,'obj':[]}", {{E, 420, 0, P_NULL, true}}},
      {"update_code0", 408, "{'code':0,'data':{}}", {{E, 408, 0, P_NULL, true}}},
      {"update_no_code", 408, "{'data':{}}", {{E, 408, 0, P_NULL, true}}},
      {"update_no_data", 408, "{'code':1}", {{E, 408, 0, P_NULL, true}}},
      {"update_ok", 408, "{'code':1,'data':{'version':'3.2'}}", {{R, 408, 1, P_SET, true}}},
      {"ping_ok", 404, "{'code':0}", {}},
      {"ping_fail", 404, "{'code':2}", {{E, 404, 0, P_NULL, true}}},
      {"avatar_file", 414, "{'code':0,'obj':'http://pic/1.png'}", {{R, 414, 0, P_SET, true}}},
      {"avatar_url", 415, "{'code':0}", {{R, 415, 0, P_NULL, true}}},
      {"online_users", 424, "{'code':2,'obj':1234}", {{R, 424, 2, P_SET, true}}},
      {"balance", 459, "{'code':0,'obj':{'jinbi':77}}", {{R, 459, 0, P_SET, true}}},
      {"balance_no_obj", 459, "{'code':3}", {{R, 459, 3, P_NULL, true}}},
      {"treasure_open", 466, "{'code':0,'obj':42}", {{R, 466, 0, P_SET, true}}},
      // Room initialisation splits three ways.
      {"init_ok", 425, "{'code':0,'obj':{}}", {{R, 425, 0, P_SET, true}}},
      {"init_no_obj", 425, "{'code':0}", {{E, 425, 0, P_NULL, true}}},
      {"init_positive", 425, "{'code':3,'msg':'closed'}", {{R, 425, 3, P_SET, true}}},
      {"init_negative", 425, "{'code':-3}", {{E, 425, 0, P_NULL, true}}},
      // One record.
      {"user_card_no_obj", 434, "{'code':0}", {{R, 434, 1, P_SET, true}}},
      {"user_card_fail", 434, "{'code':1}", {{E, 434, 0, P_NULL, true}}},
      {"live_status_no_obj", 443, "{'code':4}", {{R, 443, 4, P_SET, true}}},
      {"fans_no_obj", 451, "{'code':6}", {{R, 451, 6, P_NULL, true}}},
      {"fans", 451, "{'code':0,'obj':{'masterFanNum':9}}", {{R, 451, 0, P_SET, true}}},
      {"spread_no_obj", 453, "{'code':0}", {}},
      {"spread", 453, "{'code':0,'obj':{'quit':'q'}}", {{R, 453, 0, P_SET, true}}},
      {"advert_no_obj", 454, "{'code':0}", {}},
      {"lucky_no_obj", 462, "{'code':0}", {{E, 462, 0, P_NULL, true}}},
      {"lucky", 462, "{'code':0,'obj':{'status':1}}", {{R, 462, 1, P_SET, true}}},
      {"signin", 464, "{'code':2,'obj':{'index':1}}", {{R, 464, 2, P_SET, true}}},
      {"signin_no_obj", 464, "{'code':0}", {{E, 464, 0, P_NULL, true}}},
      {"box_status", 468, "{'code':0,'obj':{}}", {{R, 468, 1, P_SET, true}}},
      {"box_status_no_obj", 468, "{'code':0}", {}},
      {"redpacket_no_obj", 469, "{'code':0}", {{E, 469, 0, P_NULL, true}}},
      // One list.
      {"masters_empty", 420, "{'code':0,'obj':[]}", {{R, 420, 0, P_NULL, true}}},
      {"masters_no_obj", 420, "{'code':0}", {}},
      {"masters_two", 420, "{'code':0,'obj':[{},{}]}", {{R, 420, 2, P_SET, true}}},
      {"masters_bad_element", 420, "{'code':0,'obj':[{},7,{}]}", {{R, 420, 3, P_SET, true}}},
      {"activity_no_list", 421, "{'code':0,'obj':{}}", {{R, 421, 0, P_NULL, true}}},
      {"activity_no_obj", 421, "{'code':0}", {}},
      {"gifts_no_list", 427, "{'code':0,'obj':{}}", {{E, 427, 0, P_NULL, true}}},
      {"gifts_no_obj", 427, "{'code':0}", {{E, 427, 0, P_NULL, true}}},
      {"gifts_one", 427, "{'code':0,'obj':{'gifts':[{'giftId':1}]}}", {{R, 427, 1, P_SET, true}}},
      {"naming_first_member",
       448,
       "{'code':0,'obj':{'b':[{}],'a':[{},{}]}}",
       {{R, 448, 2, P_SET, true}}},
      {"naming_empty_obj", 448, "{'code':0,'obj':{}}", {{R, 448, 0, P_NULL, true}}},
      {"naming_no_obj", 448, "{'code':0}", {}},
      {"week_star_no_obj", 449, "{'code':0}", {{R, 449, 0, P_NULL, true}}},
      {"hot_rooms_no_obj", 452, "{'code':0}", {{R, 452, 0, P_NULL, true}}},
      {"games_no_obj", 456, "{'code':0}", {{R, 456, 0, P_NULL, true}}},
      {"my_gifts_no_obj", 465, "{'code':0}", {{E, 465, 0, P_NULL, true}}},
      {"box_list_no_obj", 467, "{'code':0}", {}},
      {"box_list_empty", 467, "{'code':0,'obj':[]}", {{R, 467, 0, P_NULL, true}}},
      {"medals_empty", 471, "{'code':0,'obj':{'medalList':[]}}", {}},
      {"medals_one", 471, "{'code':0,'obj':{'medalList':[{}]}}", {{R, 471, 1, P_SET, true}}},
      // Several results: the first post takes the context.
      {"myinfo_empty_medals",
       401,
       "{'code':0,'obj':{'medalList':[]}}",
       {{R, 401, 1, P_SET, true}, {R, 403, 0, P_NULL, false}}},
      {"myinfo_three_medals",
       401,
       "{'code':0,'obj':{'medalList':[{},{},{}]}}",
       {{R, 401, 1, P_SET, true}, {R, 403, 3, P_SET, false}}},
      {"myinfo_no_obj", 401, "{'code':0}", {{R, 401, 1, P_SET, true}}},
      {"myinfo_fail", 401, "{'code':1}", {{E, 401, 0, P_NULL, true}}},
      {"follow_both",
       416,
       "{'code':0,'obj':{'subInfo':{'subTotal':5},'dataList':[{}]}}",
       {{R, 417, 0, P_SET, true}, {R, 416, 1, P_SET, false}}},
      {"follow_negative_total",
       416,
       "{'code':0,'obj':{'subInfo':{'subTotal':-1},'dataList':[{}]}}",
       {{R, 416, 1, P_SET, true}}},
      {"follow_page_only",
       416,
       "{'code':0,'obj':{'subInfo':{'subTotal':0}}}",
       {{R, 417, 0, P_SET, true}}},
      {"follow_no_obj", 416, "{'code':0}", {}},
      {"heart_all_reminders",
       423,
       "{'code':0,'obj':{'2':[{'masterId':5},{'masterId':7}],'1':{'3':'hi'}}}",
       {{R, 458, 2, P_SET, true}}},
      {"heart_bad_reminder",
       423,
       "{'code':0,'obj':{'2':[{'masterId':5},{'masterId':0}],'1':{'3':'hi'}}}",
       {{R, 458, 2, P_SET, true}, {R, 423, 1, P_SET, false}}},
      {"heart_empty_notices", 423, "{'code':0,'obj':{'1':{}}}", {{R, 423, 1, P_SET, true}}},
      {"heart_empty_obj", 423, "{'code':0,'obj':{}}", {{R, 423, 0, P_NULL, true}}},
      {"heart_no_obj", 423, "{'code':0}", {}},
      {"heart_negative", 423, "{'code':-5}", {{E, 423, 0, P_NULL, true}}},
      {"props_both",
       429,
       "{'code':0,'obj':{'PROP':[{}],'STORE':[{},{}]}}",
       {{R, 430, 1, P_SET, true}, {R, 431, 2, P_SET, false}}},
      {"props_store_only", 429, "{'code':0,'obj':{'STORE':[]}}", {{R, 431, 0, P_NULL, true}}},
      {"props_prop_only",
       429,
       "{'code':2,'obj':{'PROP':[{}]}}",
       {{R, 430, 1, P_SET, true}, {E, 429, 0, P_NULL, false}}},
      {"props_no_obj", 429, "{'code':0}", {{E, 429, 0, P_NULL, true}}},
  };
  return cases;
}

class ParserCases : public ::testing::TestWithParam<Case> {};

// Runs one table row from reply text to recorded posts, compares them field by field, then
// releases everything and checks the ownership of the context.
TEST_P(ParserCases, PostsTheExpectedEvents) {
  const Case& c = GetParam();
  ParseRun run;
  run.Go(c.task, J(c.reply));
  std::vector<Posted> posts = run.observer.posts;
  // Must stop the test on a mismatch, since the loop indexes the expected events by the position
  // of the post.
  ASSERT_EQ(c.events.size(), posts.size());
  for (size_t i = 0; i < posts.size(); ++i) {
    const Expect& e = c.events[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.msgId, posts[i].msgId);
    EXPECT_EQ(e.taskId, posts[i].taskId);
    // The count is compared as a signed number, the type the table uses.
    if (e.count != kAnyCount) {
      EXPECT_EQ(e.count, static_cast<intptr_t>(posts[i].count));
    }
    if (e.payload == P_NULL) {
      EXPECT_EQ(nullptr, posts[i].payload);
    }
    if (e.payload == P_SET) {
      EXPECT_NE(nullptr, posts[i].payload);
    }
    if (e.callerContext) {
      // An assertion, because the next checks read through the pointer.
      ASSERT_NE(nullptr, posts[i].context);
      // The context was made from the key alone: param1 holds the key and param2 its complement.
      // Checking both, and the tag, shows that the context arrived whole and is this run's own.
      EXPECT_EQ(run.key, posts[i].context->param1);
      EXPECT_EQ(~run.key, posts[i].context->param2);
      EXPECT_STREQ("caller_tag", posts[i].context->tag);
    } else {
      EXPECT_EQ(nullptr, posts[i].context);
    }
    // A failure carries no payload, so it must not bring a routine to free one either.
    if (e.msgId == E) {
      EXPECT_EQ(nullptr, posts[i].freeFn);
    }
    // A payload that is a pointer always travels with its release routine.
    if (posts[i].payload && e.taskId != 424 && e.taskId != 459) {
      EXPECT_NE(nullptr, posts[i].freeFn);
    }
  }
  // Has to come after the checks above, which still read the payloads and contexts. The wrapper
  // was already deleted in Go, so a double release by wrapper and post would show as a count of 2.
  run.observer.ReleaseAll();
  // Whatever was posted, the caller's context is released exactly once.
  EXPECT_EQ(1, ReleaseCounter::Get().Count(run.key));
}

// The last argument names each instance after its row, so a failure reads like
// ParserCases.PostsTheExpectedEvents/ping_ok instead of showing an index.
INSTANTIATE_TEST_SUITE_P(AllTasks, ParserCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(ParserTable, OneEntryPerTaskWithAResult) {
  size_t n = 0;
  const ParsingEntry* table = OrboParsingInform::table(&n);
  // Has to be changed together with the table when a task gains or loses a parser.
  EXPECT_EQ(58u, n);
  std::vector<unsigned> seen;
  for (size_t i = 0; i < n; ++i) {
    EXPECT_NE(nullptr, table[i].parser);
    // Task 412 must stay without a parser.
    EXPECT_NE(412u, table[i].taskId);
    // A repeated id would go unnoticed otherwise: a lookup such as ParserOf stops at the first
    // match and the second entry would not be reached.
    for (unsigned s : seen) EXPECT_NE(s, table[i].taskId);
    seen.push_back(table[i].taskId);
  }
}

// For replies that yield a single post. It uses EXPECT because ASSERT cannot be used in a function
// that returns a value; at() then throws on an empty list instead of reading past its end. The
// reference points into the run, which must outlive it.
const Posted& Only(ParseRun& run) {
  EXPECT_EQ(1u, run.observer.posts.size());
  return run.observer.posts.at(0);
}

TEST(ParserPayloads, MessageTextAndValues) {
  struct TextCase {
    unsigned task;
    const char* reply;
    // The expected text shows where each parser takes it from: task 414 uses "obj" even when "msg"
    // is present, and task 466 turns the number 42 into text. The doubled backslashes in the first
    // reply leave the escapes for the JSON parser to decode, not for the C++ compiler.
    std::wstring text;
  } cases[] = {
      {433, "{'code':5,'msg':'\\u9001\\u51fa'}", L"\u9001\u51fa"},
      {418, "{'code':0}", L""},  // no "msg": an empty text
      {466, "{'code':0,'obj':42}", L"42"},
      {414, "{'code':0,'obj':'http://pic/a.png','msg':'m'}", L"http://pic/a.png"},
      {425, "{'code':3,'msg':'room closed'}", L"room closed"},
  };
  for (const TextCase& c : cases) {
    ParseRun run;
    run.Go(c.task, J(c.reply));
    const Posted& p = Only(run);
    ASSERT_NE(nullptr, p.payload) << c.task;
    // The cast holds only for tasks whose payload is a wide string, so a task that posts a record
    // must not be added to this list.
    EXPECT_EQ(c.text, *static_cast<std::wstring*>(p.payload)) << c.task;
  }
  ParseRun users;
  // 4294967297 is 2^32 + 1. The user count travels in the pointer itself and is read as an int,
  // which leaves 1.
  users.Go(424, J("{'code':0,'obj':4294967297}"));
  EXPECT_EQ(1, static_cast<int>(reinterpret_cast<intptr_t>(Only(users).payload)));
  ParseRun balance;
  // A negative balance has to survive the trip through the pointer, hence the signed intptr_t on
  // the way back.
  balance.Go(459, J("{'code':1,'obj':{'jinbi':-20}}"));
  EXPECT_EQ(-20, static_cast<int>(reinterpret_cast<intptr_t>(Only(balance).payload)));
}

TEST(ParserPayloads, RecordsCarryTheReplyValues) {
  ParseRun status;
  // The liveId is 2^33, which would come out as 0 if it were cut to 32 bits anywhere on the way.
  status.Go(443, J("{'code':0,'obj':{'liveStatus':2,'streamStatus':1,'liveId':8589934592}}"));
  const RespLiveStatus* ls = static_cast<const RespLiveStatus*>(Only(status).payload);
  EXPECT_EQ(2, ls->liveStatus);
  EXPECT_EQ(1, ls->streamStatus);
  EXPECT_EQ(8589934592LL, ls->liveId);

  ParseRun follow;
  follow.Go(416, J("{'code':0,'obj':{'subInfo':{'subTotal':12,'pNum':9},'pNum':3}}"));
  const RespFollowPage* page = static_cast<const RespFollowPage*>(Only(follow).payload);
  EXPECT_EQ(12, page->subTotal);
  EXPECT_EQ(3, page->pNum);  // read from "obj", not from "subInfo"

  ParseRun naming;
  // The members of "obj" are taken by key order, not by their order in the text: "list" sorts
  // before "z", so the record with sum 2 is posted although "z" is written first.
  naming.Go(448,
            J("{'code':0,'obj':{'z':[{'sum':1}],'list':[{'sum':2,'fromNickname':'a&nbsp;b'}]}}"));
  const RespNamingInfo* n = static_cast<const RespNamingInfo*>(Only(naming).payload);
  EXPECT_EQ(2, n[0].sum);
  EXPECT_STREQ(L"a b", n[0].fromNickname);
}

// Member "2" of the reply holds reminders and is posted first, as task 458; member "1" holds
// notices and follows as task 423. The second post appears here because one reminder has masterId
// 0. With valid ids throughout, as in the heart_all_reminders row, the reminders are posted alone.
TEST(ParserPayloads, HeartbeatItemsAndReminders) {
  ParseRun run;
  run.Go(423, J("{'code':2,'obj':{'2':[{'masterId':5,'nickname':'A'},{'masterId':0}],"
                "'1':{'x':'later','12abc':'first'}}}"));
  ASSERT_EQ(2u, run.observer.posts.size());
  const RespRemindInfo* rem = static_cast<const RespRemindInfo*>(run.observer.posts[0].payload);
  EXPECT_EQ(5, rem[0].masterId);
  EXPECT_STREQ(L"A", rem[0].nickname);
  // A reminder without a usable id still keeps its place in the array, left at zero.
  EXPECT_EQ(0, rem[1].masterId);
  const RespHeartItem* items = static_cast<const RespHeartItem*>(run.observer.posts[1].payload);
  EXPECT_EQ(2u, run.observer.posts[1].count);
  // The key is the leading number of the member name: "12abc" gives 12, and "x", having no digits,
  // gives 0. "12abc" comes first because the members are ordered by name.
  EXPECT_EQ(12, items[0].key);
  EXPECT_STREQ(L"first", items[0].text);
  EXPECT_EQ(0, items[1].key);
  EXPECT_STREQ(L"later", items[1].text);
  // Each item repeats the code of the whole reply.
  EXPECT_EQ(2, items[0].code);
  EXPECT_EQ(2, items[1].code);

  ParseRun empty;
  // An empty notice object still yields one item, so the reply's code reaches the receiver even
  // without a text.
  empty.Go(423, J("{'code':4,'obj':{'1':{}}}"));
  const RespHeartItem* one = static_cast<const RespHeartItem*>(Only(empty).payload);
  EXPECT_EQ(4, one->code);
  EXPECT_EQ(0, one->key);
  EXPECT_STREQ(L"", one->text);
}

// The parser must check body and observer before it takes the context out of the wrapper. If it
// took it first, an early return would leave the context without an owner.
TEST(ParserFrame, NullBodyOrObserverPostsNothingAndKeepsTheContext) {
  RecordingObserver observer;
  const uintptr_t key = NextKey();
  OrboReqTaskWrap* wrap = new OrboReqTaskWrap(433);
  ReqTaskContext ctx = MakeContext("t", key);
  wrap->context = static_cast<ReqTaskContext*>(std::malloc(sizeof ctx));
  *wrap->context = ctx;
  orbocast::ParsingObject body("{\"code\":0}");
  OrboParsingInform::genericResultAsSendGift("", nullptr, wrap, &observer);
  // Uses the same wrapper again, which works only because the call before it left the context in
  // place.
  OrboParsingInform::genericResultAsSendGift("", &body, wrap, nullptr);
  EXPECT_TRUE(observer.posts.empty());
  EXPECT_EQ(0, ReleaseCounter::Get().Count(key));
  delete wrap;  // the wrapper releases what no post took
  EXPECT_EQ(1, ReleaseCounter::Get().Count(key));
}

}  // namespace
