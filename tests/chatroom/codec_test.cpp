#include <gtest/gtest.h>

#include "ChatText.h"

namespace {

struct EscapeCase {
  std::wstring text;
  std::string escaped;
};

TEST(ChatCodec, EscapeChatText) {
  const EscapeCase cases[] = {
      {L"a b", "a%20b"},     {L"", ""},
      {L"\x4F60", "%u4F60"}, {L"Az09.", "Az09%2E"},
      {L"\x00E9", "%E9"},    {L"\x1F600", "%uD83D%uDE00"},  // beyond 16 bits: a surrogate pair
      {L"100%", "100%25"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(EscapeChatText(c.text), c.escaped) << c.escaped;
}

struct UnescapeCase {
  std::string in;
  std::string out;
};

TEST(ChatCodec, UnescapeChatText) {
  const UnescapeCase cases[] = {
      {"a%20b", "a b"},
      {"%u4F60", "\xE4\xBD\xA0"},
      {"%E9", "\xC3\xA9"},
      {"ends with %", "ends with %"},
      {"", ""},
      {"x\\u4F60y", "x\xE4\xBD\xA0y"},
      {"\\u4G60", "\\u4G60"},
      {"%5Cu4F60", "\xE4\xBD\xA0"},          // the backslash itself came escaped
      {"%uD83D%uDE00", "\xF0\x9F\x98\x80"},  // one character, not two halves
      {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
      {"%uD83D", "\xEF\xBF\xBD"},  // a lone half
      // Cut short or not hex: copied as it stands, nothing read past the end.
      {"a%u12", "a%u12"},
      {"a%4", "a%4"},
      {"%zz!", "%zz!"},
      {"%u12zz", "%u12zz"},
      {"\\u12", "\\u12"},
      {"\xE4\xBD\xA0%21", "\xE4\xBD\xA0!"},  // plain UTF-8 runs stay UTF-8
  };
  for (const UnescapeCase& c : cases) EXPECT_EQ(UnescapeChatText(c.in), c.out) << c.in;
}

TEST(ChatCodec, EscapeRoundTrips) {
  const std::wstring texts[] = {L"hello world", L"\x4F60\x597D, \x1F600!", L"50% & <b>",
                                L"\x00E9\x00FF\x0100"};
  for (const std::wstring& t : texts) EXPECT_EQ(UnescapeChatText(EscapeChatText(t)), WideToUtf8(t));
}

TEST(ChatCodec, DecodeContent) {
  const UnescapeCase cases[] = {
      {"%7B%22a%22%3A%22%u4F60%22%7D", "{\"a\":\"\xE4\xBD\xA0\"}"},
      {"{\"a\":\"\\u4F60\"}", "{\"a\":\"\xE4\xBD\xA0\"}"},
      {"{\"a\":\"\\uD83D\\uDE00\"}", "{\"a\":\"\xF0\x9F\x98\x80\"}"},
      {"{\"a\":\"x&amp;y\"}", "{\"a\":\"x&y\"}"},
      {"{\"a\":\"50%\"}", "{\"a\":\"50%\"}"},  // no escaped object: percent signs stay
      {"", ""},
  };
  for (const UnescapeCase& c : cases) EXPECT_EQ(DecodeContent(c.in), c.out) << c.in;
}

TEST(ChatCodec, EntityTable) {
  const UnescapeCase cases[] = {
      {"&amp;amp;", "&amp;"},
      {"&amp;lt;", "&lt;"},
      {"a&nbsp;b", "a b"},
      {"&lt;b&gt;", "<b>"},
      {"&quot;q&ldquo;&rdquo;", "\"q\"\""},
      {"&hellip;", "\xE2\x80\xA6\xE2\x80\xA6"},
      {"&middot;&mdash;&rarr;&cap;", "\xC2\xB7\xE2\x80\x94\xE2\x86\x92\xE2\x88\xA9"},
      {"&rsquo;&lsquo;", "''"},
      {"&unknown;", "&unknown;"},
  };
  for (const UnescapeCase& c : cases) {
    EXPECT_EQ(DecodeEntities8(c.in), c.out) << c.in;
    EXPECT_EQ(WideToUtf8(DecodeEntitiesWide(c.in)), c.out) << c.in;
  }
}

// Runs of ASCII are widened on their own path: every mix of them with
// multi-byte, invalid and cut-short sequences must read as it did.
TEST(ChatCodec, Utf8ToWideAsciiRuns) {
  struct Case {
    const char* in;
    std::wstring out;
  };
  const Case cases[] = {
      {"", L""},
      {"plain ascii 0123 ~\x7F", L"plain ascii 0123 ~\x7F"},
      {"ab\xE4\xBD\xA0"
       "cd",
       L"ab\x4F60"
       L"cd"},
      {"\xE4\xBD\xA0"
       "x\xE4\xBD\xA0",
       L"\x4F60"
       L"x\x4F60"},
      {"a\xC3\xA9"
       "b\xF0\x9F\x98\x80"
       "c",
       L"a\xE9"
       L"b\x1F600"
       L"c"},
      {"a\x80"
       "b",
       L"a\xFFFD"
       L"b"},  // lone continuation byte
      {"a\xE4\xBD"
       "b",
       L"a\xFFFD"
       L"b"},  // cut short before ASCII
      {"a\xED\xA0\x80"
       "b",
       L"a\xFFFD"
       L"b"},  // surrogate range
      {"a\xC0\xAF"
       "b",
       L"a\xFFFD\xFFFD"
       L"b"},                     // over-long form
      {"xyz\xE4", L"xyz\xFFFD"},  // cut short at the end
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.in;
}

TEST(ChatCodec, Utf8AndHex) {
  EXPECT_EQ(Utf8ToWide("\xE4\xBD\xA0"), std::wstring(L"\x4F60"));
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b"),
            std::wstring(L"a\xFFFD"
                         L"b"));
  EXPECT_EQ(Utf8ToWide("\xE4\xBD"), std::wstring(L"\xFFFD"));  // cut short at the end
  EXPECT_EQ(WideToUtf8(L"\x1F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(HexValue("4F60", 4), 0x4F60u);
  EXPECT_EQ(HexValue("aB", 2), 0xABu);
  EXPECT_EQ(Int64ToText(-5000000000LL), "-5000000000");
}

TEST(ChatCodec, JsonEscapeKeepsOrdinaryTokens) {
  EXPECT_EQ(JsonEscapeValue("abcDEF-123_.~+/="), "abcDEF-123_.~+/=");
  EXPECT_EQ(JsonEscapeValue("a\"b\\c\n"), "a\\\"b\\\\c\\u000a");
}

}  // namespace

#include <windows.h>

namespace {

// The host name and the Enter token go out in the ANSI code page.
TEST(ChatCodec, WideToAnsiFollowsTheCodePage) {
  struct Case {
    UINT codePage;
    std::wstring text;
    std::string bytes;
  };
  const Case cases[] = {
      {CP_UTF8, L"tok-\x4F60\x597D", "tok-\xE4\xBD\xA0\xE5\xA5\xBD"},
      {CP_GBK, L"tok-\x4F60\x597D", "tok-\xC4\xE3\xBA\xC3"},
      {CP_GBK,
       L"a\x1F600"
       L"b",
       "a?b"},  // outside the code page: its default character
      {CP_GBK, L"chat.example.net", "chat.example.net"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(win32::SetAnsiCodePage(c.codePage));
    EXPECT_EQ(WideToAnsi(c.text), c.bytes) << c.codePage;
  }
  win32::SetAnsiCodePage(0);
}

}  // namespace
