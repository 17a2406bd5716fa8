// The JSON reply view: conversions, look-ups and partial parses.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "ParsingObject.h"
#include "sdk_fixture.h"

using orbocast::ParsingObject;

namespace {

// One member "v" of each kind, read through every accessor by key.
TEST(ParsingTest, ConversionTableByKey) {
  struct Row {
    const char* json;  // the member's value
    int64_t number;    // getSubNumbericByKey
    std::string text;  // getSubStringByKey
    double real;       // getSubDoubleByKey
    bool boolean;      // getSubBooleanByKey
    bool object;       // getSubObjectByKey gives a view
    int64_t asNumber;  // asANumberic of the member view
    bool asBool;       // asABool of the member view
  } rows[] = {
      {"null", 0, "", 0.0, false, false, 0, false},
      {"12", 12, "12", 0.0, false, true, 12, true},
      {"-7", -7, "-7", 0.0, false, true, -7, true},
      {"9000000000", 9000000000LL, "9000000000", 0.0, false, true, 9000000000LL, true},
      {"18446744073709551615", INT64_MAX, "18446744073709551615", 0.0, false, true, INT64_MAX,
       true},
      {"1.5", 1, "1", 1.5, false, true, 1, true},
      {"-2.9", -2, "-2", -2.9, false, true, -2, true},
      {"1e300", INT64_MAX, "9223372036854775807", 1e300, false, true, INT64_MAX, true},
      {"true", 1, "1", 0.0, true, true, 1, true},
      {"false", 0, "0", 0.0, false, true, 0, false},
      {"\"000000\"", 0, "000000", 0.0, false, true, 1, true},
      {"\"123abc\"", 123, "123abc", 0.0, false, true, 1, true},
      {"\"  -45\"", -45, "  -45", 0.0, false, true, 1, true},
      {"\"x1\"", 0, "x1", 0.0, false, true, 1, true},
      {"\"\"", 0, "", 0.0, false, true, 0, false},
      {"[]", 0, "", 0.0, false, true, 0, false},
      {"[1]", 0, "", 0.0, false, true, 1, true},
      {"{}", 0, "", 0.0, false, true, 0, false},
      {"{\"a\":1}", 0, "", 0.0, false, true, 1, true},
  };
  for (const Row& row : rows) {
    std::string text = std::string("{\"v\":") + row.json + "}";
    SCOPED_TRACE(text);
    ParsingObject o(text.c_str());
    ASSERT_TRUE(o.isUseable());
    EXPECT_STREQ("", o.getErrorMessage());
    EXPECT_EQ(row.number, o.getSubNumbericByKey("v"));
    EXPECT_EQ(row.text, o.getSubStringByKey("v"));
    EXPECT_DOUBLE_EQ(row.real, o.getSubDoubleByKey("v"));
    EXPECT_EQ(row.boolean, o.getSubBooleanByKey("v"));
    boost::shared_ptr<ParsingObject> sub = o.getSubObjectByKey("v");
    EXPECT_EQ(row.object, static_cast<bool>(sub));
    if (sub) {
      EXPECT_EQ(row.asNumber, sub->asANumberic());
      EXPECT_EQ(row.asBool, sub->asABool());
      EXPECT_EQ(row.text, sub->asAString());
    }
    // A key the object lacks, and a null key, give the empty results.
    for (const char* key : {"missing", static_cast<const char*>(nullptr)}) {
      EXPECT_EQ(0, o.getSubNumbericByKey(key));
      EXPECT_EQ("", o.getSubStringByKey(key));
      EXPECT_FALSE(o.getSubObjectByKey(key));
      EXPECT_EQ(0.0, o.getSubDoubleByKey(key));
      EXPECT_FALSE(o.getSubBooleanByKey(key));
    }
  }
}

TEST(ParsingTest, ArraysByIndex) {
  ParsingObject o("[\"7\", \"8\", 3, 2.5, true, null, {\"k\":1}]");
  ASSERT_TRUE(o.isUseable());
  EXPECT_EQ(7u, o.getSubCounts());
  EXPECT_EQ(0, o.getSubNumbericByIndex(0));  // strings are not read as numbers by index
  EXPECT_EQ("8", o.getSubStringByIndex(1));
  EXPECT_EQ(3, o.getSubNumbericByIndex(2));
  EXPECT_EQ(2, o.getSubNumbericByIndex(3));
  EXPECT_DOUBLE_EQ(2.5, o.getSubDoubleByIndex(3));
  EXPECT_EQ(0.0, o.getSubDoubleByIndex(2));
  EXPECT_TRUE(o.getSubBooleanByIndex(4));
  EXPECT_FALSE(o.getSubBooleanByIndex(2));
  EXPECT_FALSE(o.getSubObjectByIndex(5));
  ASSERT_TRUE(o.getSubObjectByIndex(6));
  EXPECT_EQ(1, o.getSubObjectByIndex(6)->getSubNumbericByKey("k"));
  for (int bad : {-1, 7, 100}) {
    EXPECT_EQ("", o.getSubStringByIndex(bad));
    EXPECT_EQ(0, o.getSubNumbericByIndex(bad));
    EXPECT_FALSE(o.getSubObjectByIndex(bad));
  }
  // Look-ups by key on an array give nothing.
  EXPECT_EQ("", o.getSubStringByKey("0"));
  EXPECT_EQ("", o.getKeyName());
}

void collect(boost::shared_ptr<ParsingObject> member, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(member ? member->asAString() : "<none>");
}

TEST(ParsingTest, ObjectMembersGoInKeyOrder) {
  ParsingObject o("{\"b\":\"second\",\"a\":\"first\",\"c\":null}");
  EXPECT_EQ("a", o.getKeyName());
  EXPECT_EQ("b", o.getKeyName(1));
  EXPECT_EQ("", o.getKeyName(3));
  EXPECT_EQ("", o.getKeyName(-1));
  EXPECT_EQ(3u, o.getSubCounts());
  std::vector<std::string> seen;
  o.enumAllSub(&collect, &seen);
  EXPECT_EQ((std::vector<std::string>{"first", "second", ""}), seen);
  ASSERT_TRUE(o.getSubObjectByIndex(1));
  EXPECT_EQ("second", o.getSubObjectByIndex(1)->asAString());
  EXPECT_FALSE(o.getSubObjectByIndex(2));  // null member
}

TEST(ParsingTest, EmptyBrokenAndPartialTexts) {
  struct Row {
    const char* text;
    bool useable;
    bool error;
    unsigned count;
  } rows[] = {
      {"", false, false, 0},
      {nullptr, false, false, 0},
      {"<html>502 Bad Gateway</html>", false, true, 0},
      {"{", true, true, 0},
      {"{\"a\":1,\"b\":", true, true, 2},
      {"[1,2", true, true, 2},
      {"null", false, false, 0},
      {"{\"a\":1} // note", true, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "(null)");
    ParsingObject o(row.text);
    EXPECT_EQ(row.useable, o.isUseable());
    EXPECT_EQ(row.error, *o.getErrorMessage() != '\0') << o.getErrorMessage();
    EXPECT_EQ(row.count, o.getSubCounts());
    EXPECT_STREQ(row.text ? row.text : "", o.getOriginString());
  }
  // What was read before the break is there.
  ParsingObject partial("{\"a\":1,\"b\":");
  EXPECT_EQ(1, partial.getSubNumbericByKey("a"));
}

// A reply nested deeper than the JSON library allows threw out of the view
// and ended the process; now it is an unusable reply with an error text.
TEST(ParsingTest, RepliesNestedTooDeepAreUnusable) {
  const std::string texts[] = {
      std::string(1001, '['),
      "{\"code\":0,\"obj\":" + std::string(5000, '{'),
      std::string(200, '[') + std::string(200, ']'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    ParsingObject o(text.c_str());
    EXPECT_FALSE(o.isUseable());
    EXPECT_STRNE("", o.getErrorMessage());
    EXPECT_EQ(0, o.getSubNumbericByKey("code"));
  }
}

// Positional reads list the members once; their answers stay right in any
// order and after the list was made.
TEST(ParsingTest, PositionalReadsOfManyMembers) {
  std::string text = "{";
  const int n = 1500;
  for (int i = 0; i < n; ++i) {
    char member[48];
    std::snprintf(member, sizeof member, "%s\"k%05d\":{\"v\":%d}", i ? "," : "", i, i);
    text += member;
  }
  text += "}";
  ParsingObject o(text.c_str());
  ASSERT_EQ(static_cast<unsigned>(n), o.getSubCounts());
  for (int i : {0, n - 1, 7, 3, n / 2, 0}) {
    char name[16];
    std::snprintf(name, sizeof name, "k%05d", i);
    EXPECT_EQ(name, o.getKeyName(i));
    ASSERT_TRUE(o.getSubObjectByIndex(i));
    EXPECT_EQ(i, o.getSubObjectByIndex(i)->getSubNumbericByKey("v"));
  }
  for (int i = 0; i < n; ++i) ASSERT_EQ(i, o.getSubObjectByIndex(i)->getSubNumbericByKey("v"));
  EXPECT_EQ("", o.getKeyName(n));
  EXPECT_FALSE(o.getSubObjectByIndex(n));
  // A member view lists its own members.
  ParsingObject nested("{\"a\":{\"y\":2,\"x\":1},\"b\":0}");
  boost::shared_ptr<ParsingObject> a = nested.getSubObjectByIndex(0);
  ASSERT_TRUE(a);
  EXPECT_EQ("x", a->getKeyName(0));
  EXPECT_EQ(2, a->getSubObjectByIndex(1)->asANumberic());
  EXPECT_EQ("b", nested.getKeyName(1));
}

TEST(ParsingTest, WholeValueConversions) {
  EXPECT_EQ(1, ParsingObject("\"123\"").asANumberic());
  EXPECT_EQ(0, ParsingObject("\"\"").asANumberic());
  EXPECT_EQ("42", ParsingObject("42").asAString());
  EXPECT_TRUE(ParsingObject("0.5").asABool());
  EXPECT_EQ(0, ParsingObject("-0.5").asANumberic());
}

TEST(ParsingTest, ViewsShareAndOutliveNothingTheyNeed) {
  boost::shared_ptr<ParsingObject> inner;
  {
    ParsingObject root("{\"data\":{\"list\":[{\"id\":5}]}}");
    ParsingObject copy = root;
    EXPECT_EQ(root.mParsingHandle.get(), copy.mParsingHandle.get());
    inner = root.getSubObjectByKey("data");
  }
  // A member view keeps the parsed tree alive.
  ASSERT_TRUE(inner);
  EXPECT_EQ(5, inner->getSubObjectByKey("list")->getSubObjectByIndex(0)->getSubNumbericByKey("id"));
  EXPECT_EQ(1u, inner->json().size());
}

TEST(ParsingTest, ViewWithoutHandleGivesEmptyResultsAndLogs) {
  sdktest::LogCapture::instance().clear();
  ParsingObject o{boost::shared_ptr<orbocast::ParsingHandle>()};
  EXPECT_FALSE(o.isUseable());
  EXPECT_EQ(0u, o.getSubCounts());
  EXPECT_EQ("", o.asAString());
  EXPECT_STREQ("", o.getErrorMessage());
  EXPECT_TRUE(o.json().isNull());
  std::vector<std::string> seen;
  o.enumAllSub(&collect, &seen);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(sdktest::LogCapture::instance().contains(
      "orbocast::ParsingObject::enumAllSub| internal error , mParsingHandle is null!"));
}

// A reply's log text is redacted; a long reply's is its head and its length,
// and a secret the cut ends is masked all the same.
TEST(ParsingTest, LogTextOfAReplyIsRedactedAndBounded) {
  sdktest::LogCapture::instance().clear();  // the debug level, where replies are logged
  const size_t n = orbocast::kReplyLogBytes;
  const std::string head = "{\"p\":\"";  // 6 bytes, then the padding
  auto pad = [](size_t k) { return std::string(k, 'x'); };
  struct Row {
    std::string reply;
    std::string expected;
  } rows[] = {
      {"{\"code\":7,\"token\":\"T0KEN\"}", "{\"code\":7,\"token\":\"***\"}"},
      // Just as long as the bound: whole.
      {head + pad(n - 8) + "\"}", head + pad(n - 8) + "\"}"},
      // One byte longer: cut.
      {head + pad(n - 7) + "\"}",
       head + pad(n - 7) + "\" ... (" + std::to_string(n + 1) + " bytes)"},
      // The cut ends a token's value: what is left of it is masked.
      {head + pad(n - 23) + "\",\"token\":\"T0KEN-T0KEN\"}",
       head + pad(n - 23) + "\",\"token\":\"*** ... (" + std::to_string(n + 7) + " bytes)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply.size());
    ParsingObject o(row.reply.c_str());
    EXPECT_EQ(row.expected, orbocast::ReplyTextForLog(&o));
  }
}

}  // namespace
