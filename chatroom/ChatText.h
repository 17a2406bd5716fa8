// Text functions of the chat plug-in: code-page conversions, the chat escape
// (JavaScript escape style), the decoding of system-message contents and the
// HTML entities that names carry. All are pure functions of their input.
#pragma once

#include <cstdint>
#include <string>

// Wide text to the thread's ANSI code page; unmapped characters become the
// code page's default character.
std::string WideToAnsi(const std::wstring& text);
// Invalid UTF-8 sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string& text);
// Characters that are not valid code points become U+FFFD.
std::string WideToUtf8(const std::wstring& text);
std::string Int64ToText(int64_t value);

bool IsHexDigit(char c);
// Value of hexadecimal digits, most significant first; only call it on digits.
unsigned HexValue(const char* digits, size_t count);

// Letters and digits are kept, every other UTF-16 unit becomes %XX (below 256)
// or %uXXXX. Characters beyond 16 bits are split into a surrogate pair first.
std::string EscapeChatText(const std::wstring& text);
// %uXXXX and %XX escapes, then \uXXXX escapes; surrogate pairs become one
// character. A truncated or non-hex escape is copied as it stands.
std::string UnescapeChatText(const std::string& text);
// The decoded "ct" of a system message (UTF-8 JSON text).
std::string DecodeContent(const std::string& text);
// The same without the entity table, for parsing first and decoding the
// string values afterwards: percent escapes are undone when the text is an
// escaped JSON object, \u escapes are left to the JSON reader.
std::string DecodeContentForJson(const std::string& text);
// UnescapeChatText followed by DecodeEntities8.
std::string DecodeChatText(const std::string& text);
std::wstring DecodeEntitiesWide(const std::string& utf8);
std::string DecodeEntities8(const std::string& utf8);

// A value put between quotes of hand-written JSON: quotation mark, backslash
// and control characters are escaped; every other byte stays as it is.
std::string JsonEscapeValue(const std::string& text);
