// Code-page conversions of the setup programs and URL escaping.
#pragma once

#include <string>

namespace basetool {

std::wstring Utf8ToUnicode(const std::string& text);
std::string UnicodeToUtf8(const std::wstring& text);
// The thread's ANSI code page (UTF-8 unless ZAVO_ACP selects another).
std::string UnicodeToAnsi(const std::wstring& text);
std::wstring AnsiToUnicode(const std::string& text);
// Percent-escapes what may not stand in a URL as it is: controls, blanks,
// characters outside ASCII (as UTF-8 bytes) and " < > \ ^ ` { | }. Reserved
// characters and existing escapes stay.
std::wstring EscapeUrl(const std::wstring& url);

}  // namespace basetool
