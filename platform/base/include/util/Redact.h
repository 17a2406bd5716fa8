// The one redaction helper every logger and the crash reporter use, so that a
// session id, token, password, publish key or push address never reaches a
// log line, a report or a screen.
//
// What is masked (the value becomes "***"):
//  - values of secret keys in query strings, form bodies and cookies:
//      usid=SECRET&x=1   ->  usid=***&x=1
//    Keys are read as a URL parser reads them (%74oken=, user[token]=), and
//    a value runs to '&', '#', whitespace or the end of its string (an
//    encoded "%2C" does not end it);
//  - values of secret keys in JSON, also inside escaped JSON:
//      "token":"SECRET"  ->  "token":"***"      "sid":123 -> "sid":***
//    Names are read as the JSON reader reads them: escapes (\u0075sid),
//    line breaks and comments around the colon, and at any depth of JSON
//    written inside JSON strings; an array or object under a secret name is
//    masked whole ("token":***);
//  - the same for queries and forms written inside JSON strings
//    ("url":"/p?u\u0073id=***");
//  - "key: value" and "key = value" in free text, and header lines
//    ("Authorization: Bearer x" -> "Authorization: ***", to the line's end);
//  - the stream name and its parameters of rtmp push addresses (rtmp, rtmps,
//    rtmpt, rtmpe, ...): scheme, host and application are kept:
//      rtmp://host/live/STREAM?auth=x  ->  rtmp://host/live/***
// Keys are compared without regard to case; the key table is in Redact.cpp.
//
// The work is linear in the text, whatever it holds: the levels of escapes
// read down cost at most a few times the text's length in all, and a text
// whose escapes go deeper than that is masked from its first backslash on.
#pragma once

#include <string>

namespace Util {
namespace Redact {

extern const char* const kMask;  // "***"

std::string Text(const std::string& text);
std::wstring Text(const std::wstring& text);

// A long text (a reply body) for a log line: its whole length and its first
// maxBytes masked: "(12345 bytes in all) head ...". A secret the cut ends is
// masked to the cut.
std::string Head(const std::string& text, size_t maxBytes);

// Whether a key (of a query, form or JSON member) holds a secret.
bool IsSecretKey(const std::string& key);

}  // namespace Redact
}  // namespace Util
