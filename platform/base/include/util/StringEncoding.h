// Text conversions. "Mbcs" is the ANSI code page of the process (UTF-8 by
// default; the win32 layer lets a setting choose another, such as GBK).
// A null text gives an empty one; bytes that cannot be converted are replaced
// rather than failing the whole text.
#pragma once

#include <string>

namespace Util {

class StringEncoding {
 public:
  static std::string unicodeToUtf8(const wchar_t* text);
  static std::string unicodeToUtf8(const std::wstring& text);
  static std::wstring utf8ToUnicode(const char* text);
  static std::wstring utf8ToUnicode(const std::string& text);
  static std::string unicodeToMbcs(const wchar_t* text);
  static std::string unicodeToMbcs(const std::wstring& text);
  static std::wstring mbcsToUnicode(const char* text);
  static std::wstring mbcsToUnicode(const std::string& text);
  static std::string utf8ToMbcs(const char* text);
  static std::string utf8ToMbcs(const std::string& text);
  static std::string mbcsToUtf8(const char* text);
  static std::string mbcsToUtf8(const std::string& text);
};

class StringUtil {
 public:
  // A constant empty narrow text.
  static const std::string sEmpty;
};

}  // namespace Util
