// The kit's string, conversions and delegates.
#include <gtest/gtest.h>

#include "UIlib.h"

using namespace DuiLib;

TEST(UiString, FormatUsesWindowsConversions) {
  struct Case {
    const char* what;
    std::wstring expected;
    // Captureless lambdas convert to this plain function pointer, so each case can format with its
    // own argument types.
    CDuiString (*make)();
  } cases[] = {
      {"wide %s", L"a=abc",
       [] {
         CDuiString s;
         s.Format(L"a=%s", L"abc");
         return s;
       }},
      {"narrow %hs", L"n=xyz",
       [] {
         CDuiString s;
         s.Format(L"n=%hs", "xyz");
         return s;
       }},
      {"64-bit %I64d", L"9000000000",
       [] {
         CDuiString s;
         s.Format(L"%I64d", (long long)9000000000LL);
         return s;
       }},
      {"%d and %c", L"7-Z",
       [] {
         CDuiString s;
         s.Format(L"%d-%c", 7, L'Z');
         return s;
       }},
      {"CJK through %s", L"送给 主播",
       [] {
         CDuiString s;
         s.Format(L"%s %s", L"送给", L"主播");
         return s;
       }},
      {"percent", L"50%",
       [] {
         CDuiString s;
         s.Format(L"%d%%", 50);
         return s;
       }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.make().str(), c.expected) << c.what;
}

TEST(UiString, LongFormatIsNotTruncated) {
  std::wstring big(5000, L'x');
  CDuiString s;
  s.Format(L"[%s]", big.c_str());
  // 5000 letters plus the two brackets.
  EXPECT_EQ(s.GetLength(), 5002);
}

TEST(UiString, EditingHelpers) {
  CDuiString s(L"  Hello World  ");
  s.Trim();
  EXPECT_EQ(s, L"Hello World");
  EXPECT_EQ(s.Find(L"World"), 6);
  EXPECT_EQ(s.Find(L'z'), -1);
  EXPECT_EQ(s.Left(5), L"Hello");
  EXPECT_EQ(s.Mid(6), L"World");
  EXPECT_EQ(s.Right(3), L"rld");
  EXPECT_EQ(s.Mid(99), L"");
  EXPECT_EQ(s.CompareNoCase(L"hello world"), 0);
  // Replace edits the string in place and returns the number of replacements: one o in Hello, one
  // in World.
  EXPECT_EQ(s.Replace(L"o", L"0"), 2);
  EXPECT_EQ(s, L"Hell0 W0rld");
  CDuiString nul(static_cast<const wchar_t*>(nullptr));
  EXPECT_TRUE(nul.IsEmpty());
}

TEST(UiString, Utf8RoundTripAndBadBytes) {
  // The last character lies outside the 16-bit range and takes four bytes in UTF-8, the Chinese
  // ones three each.
  std::wstring text = L"abc 中文 \U0001F600";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  // A truncated sequence becomes a replacement character, nothing is lost
  // before it.
  std::wstring bad = Utf8ToWide(std::string("ok\xE4\xB8", 4));
  EXPECT_EQ(bad.substr(0, 2), L"ok");
  EXPECT_EQ(bad[2], L'\xFFFD');
}

namespace {
// Counts its calls; the value it returns decides whether the source goes on to the next delegate.
struct Receiver {
  int calls = 0;
  bool result = true;
  bool On(void*) {
    ++calls;
    return result;
  }
};
}  // namespace

TEST(UiDelegate, SubscribeOnceRemoveAndStopOnFalse) {
  Receiver a, b;
  CEventSource source;
  source += MakeDelegate(&a, &Receiver::On);
  source += MakeDelegate(&a, &Receiver::On);  // the same delegate is kept once
  source += MakeDelegate(&b, &Receiver::On);
  EXPECT_TRUE(source(nullptr));
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
  a.result = false;
  EXPECT_FALSE(source(nullptr));
  EXPECT_EQ(b.calls, 1);  // stopped at a
  // A newly made delegate removes the earlier one, so delegates match by object and method, not by
  // identity.
  source -= MakeDelegate(&a, &Receiver::On);
  // The result of a is still false, so true here shows that a is no longer asked, and b goes from
  // one call to two.
  EXPECT_TRUE(source(nullptr));
  EXPECT_EQ(b.calls, 2);
}

TEST(UiString, Utf8RejectsOverlongAndSurrogateForms) {
  // Overlong and surrogate encodings never decode to a character (an
  // overlong "/" must not pass a path check as "/").
  struct Case {
    // The cases pass explicit lengths, which also label a failure: 2, 5 and 4 bytes.
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {std::string("\xC0\xAF", 2), L"\uFFFD\uFFFD"},
      {std::string("a\xED\xA0\x80z", 5), L"a\uFFFD\uFFFD\uFFFDz"},
      {std::string("\xF4\x90\x80\x80", 4), L"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  // Each rejected byte gives a replacement character of its own: ED A0 80, which would be the
  // surrogate D800, gives three between a and z. F4 90 80 80 would be 110000, just past the last
  // code point 10FFFF, and gives four.
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.bytes), c.wide) << c.bytes.size();
  // A lone surrogate is written as the replacement character.
  std::wstring lone = L"x";
  lone.push_back(static_cast<wchar_t>(0xD800));
  // EF BF BD is the UTF-8 form of FFFD; the x before the surrogate is kept.
  EXPECT_EQ(WideToUtf8(lone), "x\xEF\xBF\xBD");
}
