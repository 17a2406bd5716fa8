/*
 * Converts text between UTF-16 or wide strings and bytes through the win32 helpers, and escapes
 * URLs byte by byte over their UTF-8 form.
 */
#include "basetool/CodePage.h"

#include <windows.h>

#include <cstring>

namespace basetool {

std::wstring Utf8ToUnicode(const std::string& text) { return win32::ToWide(text, CP_UTF8); }
std::string UnicodeToUtf8(const std::wstring& text) { return win32::FromWide(text, CP_UTF8); }
std::string UnicodeToAnsi(const std::wstring& text) { return win32::FromWide(text, CP_ACP); }
std::wstring AnsiToUnicode(const std::string& text) { return win32::ToWide(text, CP_ACP); }

std::wstring EscapeUrl(const std::wstring& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string bytes = UnicodeToUtf8(url);
  std::string out;
  out.reserve(bytes.size());
  // The unsigned type keeps bytes from 0x80 up positive for the comparison and the table index: é
  // is C3 A9 and becomes "%C3%A9".
  for (unsigned char c : bytes) {
    if (c <= 0x20 || c >= 0x7F || strchr("\"<>\\^`{|}", c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return Utf8ToUnicode(out);
}

}  // namespace basetool
