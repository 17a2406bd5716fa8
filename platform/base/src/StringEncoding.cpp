/*
 * Converts text between UTF-8, the ANSI code page and wide strings. Each conversion passes through
 * toWide or fromWide, which delegate to the Win32 layer; going between the two narrow encodings
 * takes both steps, with a wide string in the middle. Null pointers give empty strings.
 */
#include "util/StringEncoding.h"

#include <cstring>
#include <cwchar>

#include "win32/codepage.h"

namespace Util {

namespace {

// The Win32 layer owns the conversions, so the ANSI code-page setting applies.
std::wstring toWide(UINT codePage, const char* text, size_t size) {
  // The explicit size keeps embedded NULs in the string handed on.
  return text ? win32::ToWide(std::string(text, size), codePage) : std::wstring();
}

std::string fromWide(UINT codePage, const wchar_t* text, size_t size) {
  return text ? win32::FromWide(std::wstring(text, size), codePage) : std::string();
}

}  // namespace

const std::string StringUtil::sEmpty;

std::string StringEncoding::unicodeToUtf8(const wchar_t* text) {
  // The null check must come before wcslen. Pointer overloads stop at the first NUL, whereas the
  // string overloads pass their full size: L"a\0b" held with size 3 converts as three characters
  // there, but as one here.
  return text ? fromWide(CP_UTF8, text, wcslen(text)) : std::string();
}
std::string StringEncoding::unicodeToUtf8(const std::wstring& text) {
  return fromWide(CP_UTF8, text.data(), text.size());
}
std::wstring StringEncoding::utf8ToUnicode(const char* text) {
  return text ? toWide(CP_UTF8, text, strlen(text)) : std::wstring();
}
std::wstring StringEncoding::utf8ToUnicode(const std::string& text) {
  return toWide(CP_UTF8, text.data(), text.size());
}
std::string StringEncoding::unicodeToMbcs(const wchar_t* text) {
  return text ? fromWide(CP_ACP, text, wcslen(text)) : std::string();
}
std::string StringEncoding::unicodeToMbcs(const std::wstring& text) {
  return fromWide(CP_ACP, text.data(), text.size());
}
std::wstring StringEncoding::mbcsToUnicode(const char* text) {
  return text ? toWide(CP_ACP, text, strlen(text)) : std::wstring();
}
std::wstring StringEncoding::mbcsToUnicode(const std::string& text) {
  return toWide(CP_ACP, text.data(), text.size());
}
std::string StringEncoding::utf8ToMbcs(const char* text) {
  return text ? unicodeToMbcs(utf8ToUnicode(text)) : std::string();
}
std::string StringEncoding::utf8ToMbcs(const std::string& text) {
  // Characters the ANSI code page cannot represent are at the mercy of the second step, so a round
  // trip may not restore the text.
  return unicodeToMbcs(utf8ToUnicode(text));
}
std::string StringEncoding::mbcsToUtf8(const char* text) {
  return text ? unicodeToUtf8(mbcsToUnicode(text)) : std::string();
}
std::string StringEncoding::mbcsToUtf8(const std::string& text) {
  return unicodeToUtf8(mbcsToUnicode(text));
}

}  // namespace Util
