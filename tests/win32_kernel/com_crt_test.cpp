/*
 * Tests the COM basics (initialisation, GUIDs, BSTR and VARIANT ownership) and the Microsoft-style
 * C runtime calls for formatting, bounded copying, number parsing and comparison. The runtime
 * checks look at both the return value and the buffer left behind, because the variants differ in
 * what they do when the text doesn't fit.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "test_util.h"

namespace {

TEST(Com, InitialisationIsCountedPerThread) {
  // The first call on the thread gives S_OK and a nested one S_FALSE. Both count as successes, so
  // two CoUninitialize calls are needed before OleInitialize can report S_OK again.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(OleInitialize(nullptr), S_OK);
  OleUninitialize();
  // Starts as a non-null dummy, so the null check below proves that the failing call cleared it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(IID_NULL, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

TEST(Com, GuidsAreRandomVersion4AndFormatted) {
  GUID a, b;
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_FALSE(IsEqualGUID(a, b));
  // The top four bits of Data3 hold the version, 4, and the top two bits of Data4[0] the variant,
  // binary 10.
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] >> 6, 2);
  const GUID fixed = {0x5C3A9E71, 0x2B64, 0x4d1f, {0x9A, 0x0E, 0x7F, 0x41, 0xC2, 0xD8, 0x6B, 0x13}};
  // 38 characters with braces and dashes plus the terminator make 39, so a size of 38 fails with
  // 0.
  wchar_t text[39];
  EXPECT_EQ(StringFromGUID2(fixed, text, 39), 39);
  EXPECT_STREQ(text, L"{5C3A9E71-2B64-4D1F-9A0E-7F41C2D86B13}");
  EXPECT_EQ(StringFromGUID2(fixed, text, 38), 0);
}

// Counts references without ever deleting itself, so it can live on the stack. The count starts at
// 1 for the test's own reference.
struct CountingUnknown : IUnknown {
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(Com, BstrAndVariantOwnership) {
  BSTR s = SysAllocString(L"\u4E2D\u6587abc");
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  VARIANT v, copy;
  VariantInit(&v);
  VariantInit(&copy);
  v.vt = VT_BSTR;
  v.bstrVal = s;
  // The copy gets a string of its own, which is why both variants are cleared.
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  EXPECT_NE(copy.bstrVal, v.bstrVal);
  EXPECT_STREQ(copy.bstrVal, L"\u4E2D\u6587abc");
  VariantClear(&v);
  VariantClear(&copy);
  EXPECT_EQ(v.vt, VT_EMPTY);
  CountingUnknown unknown;
  v.vt = VT_UNKNOWN;
  v.punkVal = &unknown;
  // Copying an interface pointer shares the object and adds a reference, taking refs from 1 to 2;
  // clearing the copy gives it back.
  VariantCopy(&copy, &v);
  EXPECT_EQ(unknown.refs, 2u);
  VariantClear(&copy);
  EXPECT_EQ(unknown.refs, 1u);
}

TEST(Crt, WideFormatsFollowWindowsMeaning) {
  wchar_t buf[64];
  // The count leaves out the terminator: 8 characters up to the fourth bar, 11 for the negative
  // number, then a bar and the 7 make 21.
  EXPECT_EQ(swprintf_s(buf, L"%s|%hs|%S|%c|%I64d|%I64u", L"\u4E2D", "n", "N", L'x',
                       static_cast<int64_t>(-5000000000LL), static_cast<uint64_t>(7)),
            21);
  EXPECT_STREQ(buf, L"\u4E2D|n|N|x|-5000000000|7");
  // Narrow text inside a wide format (and the reverse) converts as UTF-8.
  EXPECT_EQ(swprintf_s(buf, L"%hs", "\xE4\xB8\xAD"), 1);
  EXPECT_STREQ(buf, L"\u4E2D");
  char mixed[16];
  EXPECT_EQ(sprintf_s(mixed, "%S", L"\u6587"), 3);
  EXPECT_STREQ(mixed, "\xE6\x96\x87");
  // A null wide string is written as "(null)", as the statistics query relies on.
  EXPECT_GT(wsprintfW(buf, L"ip=%s&", static_cast<const wchar_t*>(nullptr)), 0);
  EXPECT_STREQ(buf, L"ip=(null)&");
  wchar_t small[4];
  // Without _TRUNCATE an overflow empties the buffer; with it, the next call keeps the three
  // digits that fit. Both return -1.
  EXPECT_EQ(swprintf_s(small, 4, L"%s", L"toolong"), -1);
  EXPECT_STREQ(small, L"");
  EXPECT_EQ(_snwprintf_s(small, 4, _TRUNCATE, L"%d", 12345), -1);
  EXPECT_STREQ(small, L"123");
  wchar_t raw[4] = {L'#', L'#', L'#', L'#'};
  EXPECT_EQ(_snwprintf(raw, 3, L"%d", 123), 3);
  EXPECT_EQ(raw[3], L'#');  // no terminator when it fills the buffer
  char narrow[16];
  EXPECT_EQ(sprintf_s(narrow, "%s-%I64d", "a", static_cast<int64_t>(1) << 40), 15);
  EXPECT_STREQ(narrow, "a-1099511627776");
  EXPECT_EQ(_snprintf(narrow, 2, "%d", 123), -1);
}

TEST(Crt, BoundedCopiesAndConversions) {
  char d[4];
  EXPECT_EQ(strcpy_s(d, "abc"), 0);
  EXPECT_STREQ(d, "abc");
  EXPECT_EQ(strcpy_s(d, "abcd"), ERANGE);
  EXPECT_STREQ(d, "");
  wchar_t w[4];
  EXPECT_EQ(wcsncpy_s(w, L"abcdef", _TRUNCATE), STRUNCATE);
  EXPECT_STREQ(w, L"abc");
  EXPECT_EQ(wcscpy_s(w, L"ab"), 0);
  EXPECT_EQ(wcscat_s(w, L"c"), 0);
  EXPECT_EQ(wcscat_s(w, L"d"), ERANGE);
  char num[32];
  EXPECT_STREQ(_i64toa(-1234567890123LL, num, 10), "-1234567890123");
  EXPECT_STREQ(_i64toa(255, num, 16), "ff");
  EXPECT_EQ(_atoi64("  -42x"), -42);
  EXPECT_EQ(_wtoi(L"99999999999"), INT_MAX);
  EXPECT_EQ(_wtoi(L"12ab"), 12);
  EXPECT_EQ(_wcsicmp(L"Zavo.EXE", L"zavo.exe"), 0);
  EXPECT_LT(_wcsnicmp(L"abc", L"ABD", 3), 0);
  EXPECT_EQ(_wcsnicmp(L"abc", L"ABD", 2), 0);
  EXPECT_EQ(lstrcmpiW(L"\u00C4X", L"\u00E4x"), 0);
  wchar_t cut[4];
  EXPECT_STREQ(lstrcpynW(cut, L"abcdef", 4), L"abc");
  EXPECT_EQ(lstrlenW(nullptr), 0);
}

}  // namespace
