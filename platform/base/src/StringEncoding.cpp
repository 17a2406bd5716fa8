#include "util/StringEncoding.h"

#include <cstring>
#include <cwchar>

#include "win32/codepage.h"

namespace Util {

namespace {

std::wstring toWide(UINT codePage, const char* text, size_t size) {
  if (!text || size == 0) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, text, static_cast<int>(size), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  n = MultiByteToWideChar(codePage, 0, text, static_cast<int>(size), &out[0], n);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string fromWide(UINT codePage, const wchar_t* text, size_t size) {
  if (!text || size == 0) return std::string();
  int n = WideCharToMultiByte(codePage, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  n = WideCharToMultiByte(codePage, 0, text, static_cast<int>(size), &out[0], n, nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

const std::string StringUtil::sEmpty;

std::string StringEncoding::unicodeToUtf8(const wchar_t* text) {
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
  return unicodeToMbcs(utf8ToUnicode(text));
}
std::string StringEncoding::mbcsToUtf8(const char* text) {
  return text ? unicodeToUtf8(mbcsToUnicode(text)) : std::string();
}
std::string StringEncoding::mbcsToUtf8(const std::string& text) {
  return unicodeToUtf8(mbcsToUnicode(text));
}

}  // namespace Util
