// Text copy, display-text decoding, identity flags, the converters' edge
// cases and the release of posted results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "OrboDefine.h"
#include "OrboReqRecords.h"
#include "ParsingObject.h"
#include "ReqTestUtil.h"
#include "RespConvert.h"

using namespace reqtest;
using orbocast::ParsingObject;

namespace {

// The field holds five wide characters, so four remain beside the terminator. A limit of 0 sets no
// further bound. The width counts characters and not bytes: the two Chinese characters take six
// bytes in UTF-8 and still fit.
TEST(TextCopy, CutsToTheFieldAndTerminates) {
  struct Case {
    const char* value;
    size_t limit;
    const wchar_t* expected;
  } cases[] = {
      {"abcd", 0, L"abcd"},
      {"abcde", 0, L"abcd"},  // exactly N characters keeps N - 1
      {"abcdefgh", 0, L"abcd"},
      {"abcdef", 2, L"ab"},  // a copy limit below the width
      {"\xe4\xbd\xa0\xe5\xa5\xbd", 0, L"\u4f60\u597d"},
      {"", 0, L""},
  };
  for (const Case& c : cases) {
    wchar_t field[5];
    // Filling the field first makes the empty value meaningful: it passes only if a terminator is
    // written over the fill.
    std::wmemset(field, L'#', 5);
    CopyUtf8ToWide(c.value, field, 5, c.limit);
    EXPECT_STREQ(c.expected, field) << c.value;
  }
  wchar_t keep[4] = L"old";
  // A null source leaves the field as it was, unlike an empty one, which clears it.
  CopyUtf8ToWide(nullptr, keep, 4);
  EXPECT_STREQ(L"old", keep);
}

// The order of the replacements is part of the result. With "&lt;" handled before "&amp;", the
// input "&amp;lt;" would end as "&lt;" instead of "<".
TEST(DisplayText, DecodesTheFourEntitiesInOrder) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"&lt;b&gt;", L"<b>"},     {L"a&nbsp;b", L"a b"},
      {L"&amp;lt;", L"<"},         // "&amp;" first, so the result decodes again
      {L"&amp;amp;", L"&amp;"},    // not rescanned within the same step
      {L"&quot;x", L"&quot;x"},    // other entities stay
      {L"tail&nbs", L"tail&nbs"},  // a cut entity stays
  };
  for (const Case& c : cases) EXPECT_EQ(std::wstring(c.out), DecodeDisplayText(c.in)) << c.in;
}

// Bit k of the number sets flag k: 3 is binary 11 and sets flags 0 and 1, 5 is binary 101 and sets
// 0 and 2. In 64 + 32 the 64 is bit 6, outside the range, so only flag 5 is set. A negative number
// sets none, although its low bits are ones.
TEST(IdentityFlags, SetFromTheLowSixBits) {
  struct Case {
    int identity;
    bool flags[6];
  } cases[] = {
      {3, {true, true, false, false, false, false}},
      {5, {true, false, true, false, false, false}},
      {0, {false, false, false, false, false, false}},
      {-1, {false, false, false, false, false, false}},
      {64 + 32, {false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    bool flags[6] = {};
    SetIdentityFlags(c.identity, flags);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(c.flags[k], flags[k]) << c.identity << " bit " << k;
  }
}

TEST(Converters, RefuseNullAndUnusableSources) {
  RespGiftInfo gift;
  ParsingObject broken("not json");
  EXPECT_FALSE(ConvertGiftInfo(nullptr, &gift));
  EXPECT_FALSE(ConvertGiftInfo(&broken, &gift));
  RespRemindInfo remind;
  // A reminder needs a masterId. Without one the converter refuses, and the record's nickname
  // stays empty even though the reply has one.
  ParsingObject noId(J("{'nickname':'x'}").c_str());
  EXPECT_FALSE(ConvertRemindInfo(&noId, &remind));
  EXPECT_STREQ(L"", remind.nickname);
}

// This converter takes the whole reply and finds "obj" itself, while others, such as the sign-in
// converter, are given the inner object.
TEST(Converters, MyInfoFromTheWholeReply) {
  ParsingObject reply(J("{'code':0,'obj':{'jinbi':4294967306,'masterId':9007199254740993,"
                        "'masterNick':'&lt;Ann&gt;','identity':3,'birthday':'1990-01-01xyz',"
                        "'sign':'12'}}")
                          .c_str());
  RespMyInfo info;
  ASSERT_TRUE(ConvertMyInfo(&reply, &info));
  // 4294967306 is 2^32 + 10.
  EXPECT_EQ(10, info.jinbi);  // low 32 bits
  // 2^53 + 1 is the first whole number a double cannot hold, so this fails if the id ever passes
  // through floating point.
  EXPECT_EQ(9007199254740993LL, info.masterId);
  EXPECT_STREQ(L"<Ann>", info.masterNick);
  EXPECT_TRUE(info.identityFlags[0]);
  EXPECT_TRUE(info.identityFlags[1]);
  EXPECT_FALSE(info.identityFlags[2]);
  // Ten wide characters leave room for nine and the terminator, so even a plain date loses its
  // last digit.
  EXPECT_STREQ(L"1990-01-0", info.birthday);  // text[10]

  // A missing "obj" is no failure here: the converter returns true and the record keeps its zero
  // and empty values.
  ParsingObject noObj(J("{'code':0}").c_str());
  RespMyInfo empty;
  EXPECT_TRUE(ConvertMyInfo(&noObj, &empty));
  EXPECT_EQ(0, empty.jinbi);
  EXPECT_STREQ(L"", empty.icon);
}

// A null medal is dropped and the list closes up, so the result has two entries. The arrays that
// the reply parsers post behave differently: there a bad element keeps its slot.
TEST(Converters, UserCardMedalsSkipNullElements) {
  ParsingObject reply(J("{'obj':{'masterNick':'Bo','isManager':true,"
                        "'medalList':[{'medalName':'m1','status':'on'},null,{'medalName':'m2'}]}}")
                          .c_str());
  RespUserTabInfo card;
  ASSERT_TRUE(ConvertUserTabInfo(&reply, &card));
  EXPECT_TRUE(card.isManager);
  ASSERT_EQ(2u, card.medalList.size());
  EXPECT_STREQ(L"m1", card.medalList.front().medalName);
  EXPECT_STREQ(L"on", card.medalList.front().status);
  EXPECT_STREQ(L"m2", card.medalList.back().medalName);
}

// The field must hold 1025 wide characters for this, since wcslen does not count the terminator.
TEST(Converters, UpdateContentKeeps1024Characters) {
  const std::string body = "{\"update_content\":\"" + std::string(2000, 'u') + "\"}";
  ParsingObject data(body.c_str());
  RespUpdateInfo info;
  ASSERT_TRUE(ConvertUpdateInfo(&data, &info));
  EXPECT_EQ(1024u, wcslen(info.update_content));
}

// These texts stay UTF-8 strings instead of being widened into fixed fields: U+4E00 is kept as its
// three bytes. An absent member, like "tasksign" here, leaves an empty string.
TEST(Converters, SigninKeepsTheUtf8Texts) {
  ParsingObject obj(J("{'index':2,'continue':5,'sequence':'\\u4e00'}").c_str());
  RespSigninInfo info;
  ASSERT_TRUE(ConvertSigninInfo(&obj, &info));
  EXPECT_EQ(2, info.index);
  EXPECT_EQ(5, info.continue_);
  EXPECT_EQ("", info.tasksign);
  EXPECT_EQ("\xe4\xb8\x80", info.sequence);
}

TEST(Converters, InitRoomGroupsOrderAndRoles) {
  ParsingObject obj(J("{'confInfo':{'track':500},"
                      "'roomInfo':{'text':'a&amp;b','roomId':123456789012,'isSub':true},"
                      "'liveInfo':{'limit':3,'token':'TOK','roomType':2,"
                      "  'order':{'b':{'liveId':22,'nickName':'&lt;x'},'a':{'liveId':11},'c':null},"
                      "  'push':{'n':'N','y':'Y'}},"
                      "'chatInfo':{'chatNodePort':8080,'chatNodeIp':'123.123.123.123:45678'},"
                      "'userInfo':{'roomRole':'13','userId':77,'registStatus':true}}")
                        .c_str());
  RespInitRoomInfo room;
  ASSERT_TRUE(ConvertInitRoomInfo(&obj, &room));
  EXPECT_EQ(500, room.confInfo.track);
  EXPECT_STREQ(L"a&b", room.roomInfo.text);
  EXPECT_EQ(123456789012LL, room.roomInfo.roomId);
  EXPECT_TRUE(room.roomInfo.isSub);
  EXPECT_EQ(3, room.liveInfo.limit);
  EXPECT_STREQ(L"TOK", room.liveInfo.token);
  // "b" wins over "a" although the reply lists it first, and the null "c" after it does not clear
  // what "b" filled in.
  EXPECT_EQ(22, room.liveInfo.order.liveId);  // the last non-null member by key
  EXPECT_STREQ(L"<x", room.liveInfo.order.nickName);
  EXPECT_STREQ(L"Y", room.liveInfo.push.y);
  EXPECT_EQ(8080, room.chatInfo.chatNodePort);
  // The text has 21 characters with its port, so the last two are cut.
  EXPECT_EQ(19u, wcslen(room.chatInfo.chatNodeIp));
  // The role text is read as a set of digits: "13" switches on roles 1 and 3, not a role thirteen.
  EXPECT_TRUE(room.userInfo.roomRole1);
  EXPECT_FALSE(room.userInfo.roomRole2);
  EXPECT_TRUE(room.userInfo.roomRole3);
  EXPECT_FALSE(room.userInfo.roomRole5);
  EXPECT_TRUE(room.userInfo.registStatus);

  // An order with nothing but null members stays at zero, and an empty role text gives no role.
  ParsingObject bare(
      J("{'liveInfo':{'limit':1,'order':{'a':null}},'userInfo':{'roomRole':''}}").c_str());
  RespInitRoomInfo zero;
  ASSERT_TRUE(ConvertInitRoomInfo(&bare, &zero));
  EXPECT_EQ(0, zero.liveInfo.order.liveId);
  EXPECT_FALSE(zero.userInfo.roomRole1);

  // The groups are independent of each other: without "liveInfo" its part stays empty while the
  // chat and user parts are still filled.
  ParsingObject noLive(J("{'chatInfo':{'chatNodePort':1},'userInfo':{'userId':5}}").c_str());
  RespInitRoomInfo partial;
  ASSERT_TRUE(ConvertInitRoomInfo(&noLive, &partial));
  EXPECT_EQ(0, partial.liveInfo.limit);
  EXPECT_STREQ(L"", partial.liveInfo.token);
  EXPECT_EQ(1, partial.chatInfo.chatNodePort);
  EXPECT_EQ(5, partial.userInfo.userId);
}

TEST(Converters, PropsStoreAndBoxes) {
  ParsingObject store(J("{'prop':{'propName':'P','status':'1'},"
                        "'propItem':[{'propName':'abcdefghijklmnopqrst','status':'ok','propId':9,"
                        "'upgrade':2,'canUse':true},null,{'id':3}]}")
                          .c_str());
  RespStoreInfo s;
  ASSERT_TRUE(ConvertStoreInfo(&store, &s));
  EXPECT_STREQ(L"P", s.prop.propName);
  // The null between the two items is skipped, as in the medal list.
  ASSERT_EQ(2u, s.propItem.size());
  const RespPropItem& first = s.propItem.front();
  EXPECT_STREQ(L"abcdefghijklmnopqrst", first.propName);
  EXPECT_STREQ(L"ok", first.status);
  EXPECT_EQ(9, first.propId);
  // The reply has the number 2 for "upgrade"; a number other than 0 reads as true.
  EXPECT_TRUE(first.upgrade);
  EXPECT_TRUE(first.canUse);
  EXPECT_EQ(3, s.propItem.back().id);

  ParsingObject prop(
      J("{'packageProp':{'itemName':'123456789012345678901234567890','status':4}}").c_str());
  RespPropInfo p;
  ASSERT_TRUE(ConvertPropInfo(&prop, &p));
  // The 30 characters are cut to 16. The name in a store item above has a wider field and keeps
  // its 20 characters whole.
  EXPECT_EQ(16u, wcslen(p.packageProp.itemName));
  EXPECT_EQ(4, p.packageProp.status);
  EXPECT_STREQ(L"", p.prop.propName);

  ParsingObject box(J("{'status':1,'box':[1,1],'nextTime':'12:00'}").c_str());
  RespTreasureBoxStatus b;
  ASSERT_TRUE(ConvertTreasureBoxStatus(&box, &b));
  EXPECT_EQ(1, b.box[0]);
  EXPECT_EQ(1, b.box[1]);
  // The reply lists two boxes only; the slots beyond the list stay 0.
  EXPECT_EQ(0, b.box[2]);
  EXPECT_STREQ(L"12:00", b.nextTime);

  ParsingObject gift(J("{'incomeRatio':1,'tips':'t'}").c_str());
  RespGiftInfo g;
  ASSERT_TRUE(ConvertGiftInfo(&gift, &g));
  EXPECT_EQ(0.0, g.incomeRatio);  // only a real member is read
  ParsingObject gift2(J("{'incomeRatio':0.35}").c_str());
  ASSERT_TRUE(ConvertGiftInfo(&gift2, &g));
  EXPECT_DOUBLE_EQ(0.35, g.incomeRatio);
}

// The live flag asks for exactly 1, as a number, as text or as true. Being non-zero is not enough,
// nor is starting with a 1, as the rows for 2 and '10' show.
TEST(Converters, HostListsLiveFlagAndLimits) {
  struct Case {
    const char* isLive;
    bool live;
  } cases[] = {{"'1'", true}, {"1", true},     {"true", true},
               {"2", false},  {"'10'", false}, {"null", false}};
  for (const Case& c : cases) {
    const std::string body = J("{'isLive':") + J(c.isLive) + "}";
    ParsingObject o(body.c_str());
    RespMasterInfo m;
    ASSERT_TRUE(ConvertMasterInfo(&o, &m));
    EXPECT_EQ(c.live, m.isLive) << c.isLive;
  }
  // One object is fed to three converters, because they read the same members into fields of
  // different widths. The masterId is there because the reminder converter refuses a source
  // without one.
  const std::string longLink = "{\"noLink\":\"" + std::string(100, 'n') +
                               "\",\"masterId\":1,\"nickName\":\"" + std::string(70, 'k') + "\"}";
  ParsingObject o(longLink.c_str());
  RespMasterInfo m;
  RespRemindInfo r;
  RespHotRoomInfo h;
  ASSERT_TRUE(ConvertMasterInfo(&o, &m));
  ASSERT_TRUE(ConvertRemindInfo(&o, &r));
  ASSERT_TRUE(ConvertHotRoomInfo(&o, &h));
  // The same 100-character link is cut to 64 in the host record and kept whole in the reminder;
  // the 70-character name is cut to 63 in the hot-room record.
  EXPECT_EQ(64u, wcslen(m.noLink));
  EXPECT_EQ(100u, wcslen(r.noLink));
  EXPECT_EQ(63u, wcslen(h.nickName));
}

// Release of posted results: payload once with its own routine, context once.
int g_textDeletes = 0;
// Has the form of a payload's own release routine. It is passed on as a bare function pointer,
// which can carry no state, so the count is kept in a global.
void CountingFree(void* payload, uintptr_t) {
  ++g_textDeletes;
  delete static_cast<std::wstring*>(payload);
}

TEST(ReleaseRespMsg, FreesPayloadAndContextOnceAfterDelivery) {
  const uintptr_t key = NextKey();
  ReqTaskContext* ctx = static_cast<ReqTaskContext*>(std::malloc(sizeof(ReqTaskContext)));
  *ctx = MakeContext("x", key);
  // The four parameters are laid out as in a queued record: task id, payload, count, context.
  void* p1 = reinterpret_cast<void*>(433);
  void* p2 = new std::wstring(L"msg");
  void* p3 = nullptr;
  void* p4 = ctx;
  // The counter is shared by the whole program, so it is reset instead of relying on no earlier
  // use.
  g_textDeletes = 0;
  // The last argument is the payload's routine, carried through the queue's untyped user data. The
  // flag before it tells the two notices apart: true while queuing, false once the record is done
  // with.
  ReleaseRespMsg(901, p1, p2, p3, p4, true, reinterpret_cast<void*>(&CountingFree));
  EXPECT_EQ(0, g_textDeletes);  // being queued: nothing happens
  EXPECT_EQ(0, ReleaseCounter::Get().Count(key));
  ReleaseRespMsg(901, p1, p2, p3, p4, false, reinterpret_cast<void*>(&CountingFree));
  EXPECT_EQ(1, g_textDeletes);
  EXPECT_EQ(1, ReleaseCounter::Get().Count(key));
  EXPECT_EQ("x", ReleaseCounter::Get().Tag(key));

  // Null payload, null context and a context without a release routine.
  void* none = nullptr;
  // Zeroed memory gives a context whose release routine is null; the call below must not try to
  // call it.
  ReqTaskContext* plain = static_cast<ReqTaskContext*>(std::calloc(1, sizeof(ReqTaskContext)));
  void* q4 = plain;
  ReleaseRespMsg(901, p1, none, p3, q4, false, reinterpret_cast<void*>(&CountingFree));
  void* nullCtx = nullptr;
  ReleaseRespMsg(903, p1, none, p3, nullCtx, false, nullptr);
  // Still 1 from the delivery above: a null payload must not reach its routine, even when one is
  // given.
  EXPECT_EQ(1, g_textDeletes);
}

// The inner blocks end the wrapper's life in the middle of the test, so that the effect of its
// destructor can be checked.
TEST(TaskWrap, ReleasesAContextNoPostTook) {
  const uintptr_t key = NextKey();
  {
    OrboReqTaskWrap wrap(433);
    wrap.context = static_cast<ReqTaskContext*>(std::malloc(sizeof(ReqTaskContext)));
    *wrap.context = MakeContext("w", key);
  }
  EXPECT_EQ(1, ReleaseCounter::Get().Count(key));
  const uintptr_t taken = NextKey();
  ReqTaskContext* out = nullptr;
  {
    OrboReqTaskWrap wrap(433);
    wrap.context = static_cast<ReqTaskContext*>(std::malloc(sizeof(ReqTaskContext)));
    *wrap.context = MakeContext("w", taken);
    // Moves ownership out of the wrapper, whose destructor then leaves the context alone. The
    // caller must release it, which the test does once the block has ended.
    out = wrap.TakeContext();
  }
  EXPECT_EQ(0, ReleaseCounter::Get().Count(taken));
  ReleaseTaskContext(out);
  EXPECT_EQ(1, ReleaseCounter::Get().Count(taken));
}

}  // namespace

namespace {

// Tags are cut to their field and always terminated; a tag is read exactly
// from a request's context and without regard to case from a task record.
TEST(RequestTags, BuiltCutAndCompared) {
  // Longer than the field on purpose: of the 100 characters 63 remain, plus the terminator.
  const std::string longTag(100, 'x');
  ReqTaskContext ctx = MakeReqTaskContext(longTag.c_str(), 7, 9);
  EXPECT_EQ(std::string(63, 'x'), ctx.tag);
  EXPECT_EQ(7u, ctx.param1);
  EXPECT_EQ(9u, ctx.param2);
  // A context built this way has no release routine until the caller sets one.
  EXPECT_EQ(nullptr, ctx.release);
  EXPECT_TRUE(ReqTaskTagIs(&ctx, std::string(63, 'x').c_str()));

  ReqTaskContext gift = MakeReqTaskContext("Send_Gift");
  struct Case {
    const void* context;
    const char* tag;
    bool carries;
  };
  // A match needs the whole tag in the same case; a shorter or longer one fails. A null context or
  // a null tag counts as no match, so callers need not check first.
  const Case cases[] = {
      {&gift, "Send_Gift", true}, {&gift, "send_gift", false},   {&gift, "Send_Gift_", false},
      {&gift, "Send", false},     {nullptr, "Send_Gift", false}, {&gift, nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.carries, ReqTaskTagIs(c.context, c.tag)) << (c.tag ? c.tag : "(null)");
  // A null tag empties the field instead of leaving the old text in it.
  SetReqTaskTag(&gift, nullptr);
  EXPECT_STREQ("", gift.tag);

  orbocast::UserTaskInfo task;
  orbocast::SetTaskName(task, std::string(300, 'y').c_str());
  // Task names have a wider field than context tags, so 254 of the 300 characters stay.
  EXPECT_EQ(254u, std::string(task.name).size());
  orbocast::SetTaskName(task, "request_task");
  EXPECT_TRUE(orbocast::TaskNameIs(&task, "Request_Task"));
  // Ignoring case does not relax the length: the beginning of a name is no match.
  EXPECT_FALSE(orbocast::TaskNameIs(&task, "request"));
  EXPECT_FALSE(orbocast::TaskNameIs(nullptr, "request_task"));
}

}  // namespace
