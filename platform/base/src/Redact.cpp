#include "util/Redact.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "util/StringEncoding.h"

namespace Util {
namespace Redact {

const char* const kMask = "***";

namespace {

enum MatchKind { MATCH_EXACT, MATCH_SUFFIX, MATCH_PREFIX };

struct SecretKey {
  const char* name;  // lower case
  MatchKind match;
};

// The one list of keys whose values never reach a log, a report or a screen.
// Suffix entries also catch "access_token", "userPassword", "rtmpPushUrl".
const SecretKey kSecretKeys[] = {
    {"usid", MATCH_SUFFIX},
    {"sid", MATCH_EXACT},
    {"ppinf", MATCH_PREFIX},
    {"token", MATCH_SUFFIX},
    {"password", MATCH_SUFFIX},
    {"passwd", MATCH_SUFFIX},
    {"pwd", MATCH_SUFFIX},
    {"key", MATCH_EXACT},
    {"publishkey", MATCH_SUFFIX},
    {"streamkey", MATCH_SUFFIX},
    {"pushurl", MATCH_SUFFIX},
    {"push_url", MATCH_SUFFIX},
    {"secret", MATCH_SUFFIX},
    // Broadcast requests: the play key, the push host id and the push address.
    {"ckey", MATCH_EXACT},
    {"hid", MATCH_EXACT},
    {"rtmp", MATCH_EXACT},
};

bool isKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// A bare value (query, form, cookie, free text, JSON number) ends here.
bool endsBareValue(char c) {
  return c == '&' || c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
         c == '"' || c == '\'' || c == '<' || c == '>' || c == '}' || c == ']' || c == ')' ||
         c == '\\';
}

size_t skipSpaces(const std::string& s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// rtmp://host[:port]/app/STREAM?params -> rtmp://host[:port]/app/***
std::string maskPushAddresses(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    bool atScheme = (i == 0 || !std::isalnum(static_cast<unsigned char>(in[i - 1]))) &&
                    in.size() - i >= 7 && strncasecmp(in.c_str() + i, "rtmp", 4) == 0;
    if (!atScheme) {
      out += in[i++];
      continue;
    }
    size_t j = i + 4;
    while (j < in.size() && std::isalpha(static_cast<unsigned char>(in[j])) && j - i < 8) ++j;
    if (in.compare(j, 3, "://") != 0) {
      out += in[i++];
      continue;
    }
    j += 3;
    auto endOfAddress = [&](size_t k) {
      return k >= in.size() || endsBareValue(in[k]) || in[k] == '&';
    };
    // Host (and port).
    while (!endOfAddress(j) && in[j] != '/' && in[j] != '?') ++j;
    // Application.
    if (j < in.size() && in[j] == '/') {
      ++j;
      while (!endOfAddress(j) && in[j] != '/' && in[j] != '?') ++j;
    }
    out.append(in, i, j - i);
    // Everything after the application (stream name, query) is the key.
    size_t rest = j;
    while (rest < in.size() && !(endsBareValue(in[rest]) && in[rest] != '&')) ++rest;
    if (rest > j && j < in.size() && (in[j] == '/' || in[j] == '?')) {
      out += in[j];
      if (rest > j + 1) out += kMask;
    } else {
      out.append(in, j, rest - j);
    }
    i = rest;
  }
  return out;
}

bool startsWithCi(const std::string& s, size_t pos, const char* what) {
  size_t n = std::strlen(what);
  return s.size() - std::min(pos, s.size()) >= n && strncasecmp(s.c_str() + pos, what, n) == 0;
}

// Quote forms around JSON names and values: plain, escaped, percent-encoded.
const char* const kQuotes[] = {"\\\"", "\"", "'", "%22"};
// Separators between a key and its value.
const char* const kSeparators[] = {"=", ":", "%3A", "%3D"};

const char* quoteAt(const std::string& s, size_t pos) {
  for (const char* q : kQuotes)
    if (startsWithCi(s, pos, q)) return q;
  return nullptr;
}

// key=value, key: value, "key":"value", \"key\":\"value\", "key":123, and
// the same percent-encoded (%22key%22%3A%22value%22).
std::string maskKeyValues(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    if (!isKeyChar(in[i]) || (i > 0 && isKeyChar(in[i - 1]))) {
      out += in[i++];
      continue;
    }
    size_t keyEnd = i;
    while (keyEnd < in.size() && isKeyChar(in[keyEnd])) ++keyEnd;
    out.append(in, i, keyEnd - i);
    std::string key = in.substr(i, keyEnd - i);
    // After a percent sign the first two characters belong to the escape.
    if (i > 0 && in[i - 1] == '%' && key.size() > 2) key = key.substr(2);
    i = keyEnd;
    if (!IsSecretKey(key)) continue;

    size_t j = i;
    if (const char* q = quoteAt(in, j)) j += std::strlen(q);
    j = skipSpaces(in, j);
    const char* sep = nullptr;
    for (const char* s : kSeparators)
      if (startsWithCi(in, j, s)) sep = s;
    if (!sep) continue;
    // "::" is a C++ scope, not a value.
    if (sep[0] == ':' && j + 1 < in.size() && in[j + 1] == ':') continue;
    // "rtmp://..." is an address (masked above), not a key and its value.
    if (sep[0] == ':' && in.compare(j + 1, 2, "//") == 0) continue;
    j = skipSpaces(in, j + std::strlen(sep));
    out.append(in, i, j - i);
    i = j;
    if (i >= in.size()) break;

    size_t valueEnd;
    const char* quote = quoteAt(in, i);
    if (quote && std::strlen(quote) > 1) {
      // Escaped or percent-encoded quotes: the value ends at the same form.
      size_t n = std::strlen(quote);
      out.append(in, i, n);
      i += n;
      size_t p = i;
      while (p < in.size() && !startsWithCi(in, p, quote)) ++p;
      valueEnd = p;
    } else if (quote) {
      out += in[i++];
      size_t p = i;
      while (p < in.size() && in[p] != quote[0]) p += (in[p] == '\\' && p + 1 < in.size()) ? 2 : 1;
      valueEnd = std::min(p, in.size());
    } else {
      size_t p = i;
      while (p < in.size() && !endsBareValue(in[p]) && !startsWithCi(in, p, "%26") &&
             !startsWithCi(in, p, "%2C") && !startsWithCi(in, p, "%7D"))
        ++p;
      valueEnd = p;
    }
    if (valueEnd > i) out += kMask;
    i = valueEnd;
    if (quote && i < in.size()) {
      size_t n = std::strlen(quote);
      out.append(in, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace

bool IsSecretKey(const std::string& key) {
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const SecretKey& k : kSecretKeys) {
    size_t n = std::strlen(k.name);
    switch (k.match) {
      case MATCH_EXACT:
        if (lower == k.name) return true;
        break;
      case MATCH_SUFFIX:
        if (lower.size() >= n && lower.compare(lower.size() - n, n, k.name) == 0) return true;
        break;
      case MATCH_PREFIX:
        if (lower.compare(0, n, k.name) == 0) return true;
        break;
    }
  }
  return false;
}

std::string Text(const std::string& text) {
  if (text.empty()) return text;
  return maskKeyValues(maskPushAddresses(text));
}

std::wstring Text(const std::wstring& text) {
  if (text.empty()) return text;
  return StringEncoding::utf8ToUnicode(Text(StringEncoding::unicodeToUtf8(text)));
}

}  // namespace Redact
}  // namespace Util
