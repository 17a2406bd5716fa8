/*
 * Tests conversions between wide text and UTF-8, GBK and UTF-16LE bytes, including what becomes of
 * invalid input. Decode and Encode wrap the Win32 calls in two passes, a size query and then the
 * conversion, so tests can compare whole strings. The chosen ANSI code page outlives a single
 * call, so the fixture's TearDown sets it back to 0 and a test that picked 936 doesn't affect the
 * next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

std::wstring Decode(UINT cp, const std::string& bytes, DWORD flags = 0) {
  // The length is passed explicitly, so no terminator is counted and NUL bytes inside the input
  // survive. Empty input makes the query return 0, which ends as an empty string.
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (n > 0)
    MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
  return out;
}

std::string Encode(UINT cp, const std::wstring& text, BOOL* used = nullptr) {
  int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, used);
  std::string out(static_cast<size_t>(n), '\0');
  // The first pass only sizes the buffer. The second gets the same `used` pointer, so the flag the
  // caller reads comes from the real conversion.
  if (n > 0) {
    WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                        used);
  }
  return out;
}

class CodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { win32::SetAnsiCodePage(0); }
};

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::wstring expected;
};

TEST_F(CodePageTest, Utf8DecodingReplacesEachInvalidSequence) {
  // A wchar_t holds a whole code point here, so U+1F600 is one element. E4 B8 cut short gives one
  // replacement, but the bytes of C0 AF and ED A0 80 are replaced one by one, giving 2 and 3.
  const std::vector<DecodeCase> cases = {
      {"ascii", "abc", L"abc"},
      {"chinese", "\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587"},
      {"four bytes", "\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {"bad continuation", "\xC3\x28", L"\uFFFD("},
      {"cut at end", "a\xE4\xB8", L"a\uFFFD"},
      {"stray continuation", "\x80z", L"\uFFFDz"},
      {"invalid byte", "\xFF", L"\uFFFD"},
      {"overlong", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(Decode(CP_UTF8, c.bytes), c.expected) << c.name;
  }
}

TEST_F(CodePageTest, StrictFlagRejectsInvalidInput) {
  wchar_t buf[8];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, buf, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(CodePageTest, SizeQueriesAndSmallBuffers) {
  // -1 converts the terminator too.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0,
                                "\xE4\xB8\xAD"
                                "a",
                                -1, nullptr, 0),
            3);
  // U+4E2D takes 3 bytes, the letter 1 and the terminator 1, which makes 5.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u4E2Da", -1, nullptr, 0, nullptr, nullptr), 5);
  wchar_t small[2];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, small, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // UTF-8 has no default character, as on Windows.
  BOOL used = FALSE;
  char out[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", 1, out, 8, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Through CP_ACP (UTF-8 by default) they are accepted, as callers written
  // for a double-byte code page pass them.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"a", 1, out, 8, "?", &used), 1);
  EXPECT_FALSE(used);
}

TEST_F(CodePageTest, Utf8EncodingReplacesLoneSurrogates) {
  std::wstring text = L"a";
  text.push_back(static_cast<wchar_t>(0xD800));
  EXPECT_EQ(Encode(CP_UTF8, text), "a\xEF\xBF\xBD");
}

TEST_F(CodePageTest, AnsiDefaultsToUtf8AndGbkIsSelectable) {
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  {
    // GetACP follows the variable although it was already called above, so the first answer is not
    // kept.
    kt::ScopedEnv env("ZAVO_ACP", "GBK");
    EXPECT_EQ(GetACP(), 936u);
  }
  {
    kt::ScopedEnv env("ZAVO_ACP", "936");
    EXPECT_EQ(GetACP(), 936u);
  }
  ASSERT_TRUE(win32::SetAnsiCodePage(936));
  EXPECT_EQ(GetACP(), 936u);
  EXPECT_FALSE(win32::SetAnsiCodePage(59999));
}

TEST_F(CodePageTest, GbkRoundTripWithChinese) {
  ASSERT_TRUE(win32::SetAnsiCodePage(936));
  const std::wstring text = L"Zavo\u4E92\u52A8\u5A31\u4E50";  // "Zavo互动娱乐"
  std::string gbk = Encode(CP_ACP, text);
  EXPECT_EQ(gbk, "Zavo\xBB\xA5\xB6\xAF\xD3\xE9\xC0\xD6");
  EXPECT_EQ(Decode(CP_ACP, gbk), text);
  EXPECT_EQ(win32::ToWide(gbk, CP_ACP), text);
  // A cut double-byte character and an unmappable one.
  EXPECT_EQ(Decode(CP_ACP, "a\xD6"), L"a\uFFFD");
  BOOL used = FALSE;
  // GBK has no code for this character, so the default '?' is written and the flag is set.
  std::wstring emoji(1, static_cast<wchar_t>(0x1F600));
  EXPECT_EQ(Encode(CP_ACP, L"x" + emoji, &used), "x?");
  EXPECT_TRUE(used);
}

TEST_F(CodePageTest, Utf16LeConversionJoinsAndSplitsSurrogatePairs) {
  std::wstring text = L"A";
  text.push_back(static_cast<wchar_t>(0x1F600));
  std::string bytes = win32::ToUtf16Le(text);
  // The explicit length 6 keeps the NUL bytes. U+1F600 less 0x10000 is 0xF600: its upper ten bits,
  // 0x3D, give D83D and its lower ten, 0x200, give DE00, each stored low byte first.
  EXPECT_EQ(bytes, std::string("A\0\x3D\xD8\x00\xDE", 6));
  EXPECT_EQ(win32::FromUtf16Le(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
            text);
  // A high surrogate D800 followed by 'A' instead of a low one: it is replaced alone and the 'A'
  // is kept.
  const unsigned char lone[] = {0x00, 0xD8, 0x41, 0x00};
  EXPECT_EQ(win32::FromUtf16Le(lone, sizeof lone), L"\uFFFDA");
}

}  // namespace
