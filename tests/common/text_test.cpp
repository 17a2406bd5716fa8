// Code-page conversions (UTF-8 and GBK as the ANSI code page), URL encoding
// and decoding tables, and the string hash.
#include "TextConvert.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// Frees what a lo_ function handed out.
template <typename Char>
struct COut {
  Char* p = nullptr;
  ~COut() { std::free(p); }
  std::basic_string<Char> str() const {
    return p ? std::basic_string<Char>(p) : std::basic_string<Char>();
  }
};

const char kGbkZhong[] = "\xD6\xD0";       // 中 in GBK
const char kUtf8Zhong[] = "\xE4\xB8\xAD";  // 中 in UTF-8

class TextTest : public ::testing::Test {
 protected:
  void TearDown() override { win32::SetAnsiCodePage(0); }
};

TEST_F(TextTest, UrlEncodeTable) {
  struct Case {
    const char* text;
    int length;
    const char* encoded;
  } cases[] = {
      {"a b", 0, "a%20b"},
      {"a+b/c", -1, "a%2Bb%2Fc"},
      {"-_.~!*'()", 0, "-_.~!*'()"},
      {kGbkZhong, 0, "%D6%D0"},
      {"AZaz09", 0, "AZaz09"},
      {"a=b&c", 0, "a%3Db%26c"},
      {"abcdef", 3, "abc"},  // the length limits the walk
      {"ab\0cd", 5, "ab"},   // so does a NUL
      {"\x7f\x80\xff", 0, "%7F%80%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    COut<char> out;
    const int n = lo_UrlEncodeA(&out.p, c.text, c.length);
    EXPECT_EQ(static_cast<int>(std::string(c.encoded).size()), n);
    EXPECT_EQ(c.encoded, out.str());
  }
}

TEST_F(TextTest, UrlEncodeEmptyAndNull) {
  COut<char> out;
  EXPECT_EQ(0, lo_UrlEncodeA(&out.p, nullptr, 0));
  EXPECT_EQ(0, lo_UrlEncodeA(&out.p, "", 0));
  EXPECT_EQ(nullptr, out.p);
  COut<wchar_t> wout;
  EXPECT_EQ(0, lo_UrlEncode(&wout.p, "", 0));
  EXPECT_EQ(0, lo_UrlEncodeEx(&wout.p, nullptr, 0));
  EXPECT_EQ(nullptr, wout.p);
}

TEST_F(TextTest, WideUrlEncoders) {
  COut<wchar_t> ex;
  EXPECT_EQ(6, lo_UrlEncodeEx(&ex.p, "a-b", 0));  // wide characters, NUL included
  EXPECT_EQ(L"a%2Db", ex.str());
  COut<wchar_t> strict;
  lo_UrlEncodeEx(&strict.p, "x!'()*._~ y", 0);
  EXPECT_EQ(L"x%21%27%28%29%2A%2E%5F%7E%20y", strict.str());
  COut<wchar_t> plain;
  EXPECT_EQ(7, lo_UrlEncode(&plain.p, "a b-", 0));
  EXPECT_EQ(L"a%20b-", plain.str());
}

TEST_F(TextTest, UrlDecodeTable) {
  struct Case {
    const char* text;
    int length;
    int result;
    const char* decoded;  // null: output untouched
  } cases[] = {
      {"a%2Bb+c", 0, 5, "a+b+c"},
      {"%41%61", 0, 2, "Aa"},
      {"%e4%B8%aD", 0, 3, kUtf8Zhong},
      {"abc%4", 0, -1, nullptr},  // cut escape
      {"abc%", 0, -1, nullptr},
      {"%", 0, -1, nullptr},
      {"%41%61", 4, -1, nullptr},  // the length cuts the second escape
      {"%41%61", 3, 1, "A"},
      {"ab", 10, 2, "ab"},  // never reads past the terminator
      {"%4\0"
       "1",
       4, -1, nullptr},        // nor past a NUL inside the length
      {"%zz1", 0, 4, "%zz1"},  // not hexadecimal: copied as it is
      {"%4G%41", 0, 4, "%4GA"},
      {"100%", 0, -1, nullptr},
      {"", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    COut<char> out;
    EXPECT_EQ(c.result, lo_UrlDecodeA(&out.p, c.text, c.length));
    if (c.decoded) {
      EXPECT_EQ(c.decoded, out.str());
    } else {
      EXPECT_EQ(nullptr, out.p);
    }
  }
  COut<char> out;
  EXPECT_EQ(0, lo_UrlDecodeA(&out.p, nullptr, 0));
}

TEST_F(TextTest, WideUrlDecode) {
  COut<wchar_t> w;
  EXPECT_EQ(3, lo_UrlDecode(&w.p, "%41b", 0));
  EXPECT_EQ(L"Ab", w.str());
  COut<wchar_t> cut;
  EXPECT_EQ(-1, lo_UrlDecode(&cut.p, "ab%4", 0));
  EXPECT_EQ(nullptr, cut.p);
  ASSERT_TRUE(win32::SetAnsiCodePage(CP_GBK));
  COut<wchar_t> gbk;
  EXPECT_EQ(2, lo_UrlDecode(&gbk.p, "%D6%D0", 0));
  EXPECT_EQ(L"\u4E2D", gbk.str());
}

TEST_F(TextTest, CodePageConversionsInUtf8) {
  ASSERT_TRUE(win32::SetAnsiCodePage(CP_UTF8));
  COut<wchar_t> w;
  EXPECT_EQ(4, lo_C2W(&w.p,
                      "a\xE4\xB8\xAD"
                      "b"));
  EXPECT_EQ(L"a\u4E2Db", w.str());
  COut<char> c;
  EXPECT_EQ(6, lo_W2C(&c.p, L"a\u4E2Db"));
  EXPECT_EQ(
      "a\xE4\xB8\xAD"
      "b",
      c.str());
  COut<char> u;
  EXPECT_EQ(6, lo_W2Utf8(&u.p, L"\u00E9\u4E2D"));
  EXPECT_EQ("\xC3\xA9\xE4\xB8\xAD", u.str());
}

TEST_F(TextTest, CodePageConversionsInGbk) {
  ASSERT_TRUE(win32::SetAnsiCodePage(CP_GBK));
  COut<wchar_t> w;
  EXPECT_EQ(2, lo_C2W(&w.p, kGbkZhong));
  EXPECT_EQ(L"\u4E2D", w.str());
  COut<char> c;
  EXPECT_EQ(3, lo_W2C(&c.p, L"\u4E2D"));
  EXPECT_EQ(kGbkZhong, c.str());
  COut<char> toUtf8;
  EXPECT_EQ(4, lo_C2Utf8(&toUtf8.p, kGbkZhong));
  EXPECT_EQ(kUtf8Zhong, toUtf8.str());
  COut<char> toGbk;
  EXPECT_EQ(3, lo_Utf82C(&toGbk.p, kUtf8Zhong));
  EXPECT_EQ(kGbkZhong, toGbk.str());
  // UTF-8 input no longer reads as GBK text of the same characters.
  COut<wchar_t> w2;
  lo_C2W(&w2.p, kUtf8Zhong);
  EXPECT_NE(L"\u4E2D", w2.str());
}

TEST_F(TextTest, EmptyAndNullInputs) {
  COut<wchar_t> w;
  EXPECT_EQ(0, lo_C2W(&w.p, ""));
  EXPECT_EQ(0, lo_C2W(&w.p, nullptr));
  EXPECT_EQ(nullptr, w.p);
  COut<char> c;
  EXPECT_EQ(0, lo_W2C(&c.p, L""));
  EXPECT_EQ(0, lo_W2Utf8(&c.p, nullptr));
  EXPECT_EQ(0, lo_C2Utf8(&c.p, ""));
  EXPECT_EQ(0, lo_Utf82C(&c.p, nullptr));
  EXPECT_EQ(nullptr, c.p);
  EXPECT_EQ(0, lo_Utf82W(&w.p, nullptr));
  EXPECT_EQ(1, lo_Utf82W(&w.p, ""));  // an empty text is converted
  ASSERT_NE(nullptr, w.p);
  EXPECT_EQ(L"", w.str());
  COut<char> viaEmpty;
  EXPECT_EQ(0, lo_Utf82C(&viaEmpty.p, ""));
  EXPECT_EQ(nullptr, viaEmpty.p);
}

TEST_F(TextTest, HashTable) {
  EXPECT_EQ(96354L, HashHelper::HashCode("abc"));
  EXPECT_EQ(96354L, HashHelper::HashCode(L"abc"));
  EXPECT_EQ(96354UL, HashHelper::UnsignedHashCode("abc"));
  EXPECT_EQ(0L, HashHelper::HashCode(""));
  EXPECT_EQ(0L, HashHelper::HashCode(static_cast<const char*>(nullptr)));
  EXPECT_EQ(0L, HashHelper::HashCode(static_cast<const wchar_t*>(nullptr)));
  // Bytes of 0x80 and above count as negative values.
  EXPECT_EQ(-28L, HashHelper::HashCode("\xE4"));
  EXPECT_EQ(0xFFFFFFE4UL, HashHelper::UnsignedHashCode("\xE4"));
  // Wide characters as unsigned UTF-16 units, beyond 16 bits as a pair.
  EXPECT_EQ(0xE4UL, HashHelper::UnsignedHashCode(L"\u00E4"));
  EXPECT_EQ(static_cast<unsigned long>(31u * 0xD83Du + 0xDE00u),
            HashHelper::UnsignedHashCode(L"\U0001F600"));
  // 32-bit wrap-around; signed and unsigned share the bits.
  const char* longText = "the quick brown fox jumps over the lazy dog";
  EXPECT_EQ(static_cast<unsigned long>(static_cast<uint32_t>(HashHelper::HashCode(longText))),
            HashHelper::UnsignedHashCode(longText));
  EXPECT_LE(HashHelper::UnsignedHashCode(longText), 0xFFFFFFFFUL);
}

}  // namespace
