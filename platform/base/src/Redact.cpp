#include "util/Redact.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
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

// Appends the code point as UTF-8.
void appendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character a one-letter JSON escape stands for ("\n" -> newline); the
// parser refuses other letters, which are kept as they are here.
char simpleEscape(char e) {
  switch (e) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return e;  // '"', '\\', '/'
  }
}

// The characters of a JSON string's text, one at a time, as the parser reads
// them. For a string written inside another JSON string (\"...\"), every
// character comes through the outer string's escapes first.
class JsonStringReader {
 public:
  JsonStringReader(const std::string& in, size_t from, bool nested)
      : m_in(in), m_pos(from), m_nested(nested) {}

  // Reads up to the closing quote: the decoded text and where the closing
  // quote starts in the input. False for a string that does not end.
  bool Read(std::string* text, size_t* close) {
    for (;;) {
      const size_t at = m_pos;
      uint32_t c;
      if (!pull(&c)) return false;
      if (c == '"') {
        *close = at;
        return true;
      }
      if (c != '\\') {
        appendByteOrChar(c, text);
        continue;
      }
      uint32_t e;
      if (!pull(&e)) return false;
      if (e != 'u') {
        appendByteOrChar(
            e <= 0xFF ? static_cast<unsigned char>(simpleEscape(static_cast<char>(e))) : e, text);
        continue;
      }
      uint32_t cp;
      if (!hex4(&cp)) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A pair's second half follows as another escape.
        const size_t back = m_pos;
        uint32_t b1, b2, low;
        if (pull(&b1) && b1 == '\\' && pull(&b2) && b2 == 'u' && hex4(&low) && low >= 0xDC00 &&
            low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else {
          m_pos = back;
        }
      }
      appendUtf8(cp, text);
    }
  }

 private:
  // One character of the string's own text: the input's next byte, or, in
  // a nested string, what the outer string's next character or escape reads
  // as.
  bool pull(uint32_t* c) {
    if (m_pos >= m_in.size()) return false;
    const char b = m_in[m_pos];
    if (!m_nested || b != '\\') {
      *c = static_cast<unsigned char>(b);
      ++m_pos;
      return true;
    }
    if (m_pos + 1 >= m_in.size()) return false;
    const char e = m_in[m_pos + 1];
    if (e != 'u') {
      *c = static_cast<unsigned char>(simpleEscape(e));
      m_pos += 2;
      return true;
    }
    uint32_t cp = 0;
    for (size_t k = 2; k < 6; ++k) {
      if (m_pos + k >= m_in.size() || !std::isxdigit(static_cast<unsigned char>(m_in[m_pos + k])))
        return false;
      cp = cp * 16 + hexValue(m_in[m_pos + k]);
    }
    m_pos += 6;
    // Beyond ASCII only needs to stay beyond it: the secret keys are ASCII.
    *c = cp < 0x80 ? cp : 0xFFFD;
    return true;
  }

  // Bytes of the input stay as they are (a name in UTF-8 stays UTF-8).
  static void appendByteOrChar(uint32_t c, std::string* text) {
    if (c <= 0xFF)
      *text += static_cast<char>(c);
    else
      appendUtf8(c, text);
  }

  bool hex4(uint32_t* cp) {
    *cp = 0;
    for (int k = 0; k < 4; ++k) {
      uint32_t c;
      if (!pull(&c) || c > 0x7F || !std::isxdigit(static_cast<int>(c))) return false;
      *cp = *cp * 16 + hexValue(static_cast<char>(c));
    }
    return true;
  }

  static uint32_t hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    return static_cast<uint32_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }

  const std::string& m_in;
  size_t m_pos;
  const bool m_nested;
};

// After a secret key that ends before in[i] (its closing quote not yet
// taken): the separator and the value, masked, go to out. Nothing is taken
// when no separator follows.
void maskValueAfter(const std::string& in, size_t& i, std::string& out) {
  size_t j = i;
  if (const char* q = quoteAt(in, j)) j += std::strlen(q);
  j = skipSpaces(in, j);
  const char* sep = nullptr;
  for (const char* s : kSeparators)
    if (startsWithCi(in, j, s)) sep = s;
  if (!sep) return;
  // "::" is a C++ scope, not a value.
  if (sep[0] == ':' && j + 1 < in.size() && in[j + 1] == ':') return;
  // "rtmp://..." is an address (masked above), not a key and its value.
  if (sep[0] == ':' && in.compare(j + 1, 2, "//") == 0) return;
  j = skipSpaces(in, j + std::strlen(sep));
  out.append(in, i, j - i);
  i = j;
  if (i >= in.size()) return;

  size_t valueEnd;
  const char* quote = quoteAt(in, i);
  if (quote && std::strcmp(quote, "\\\"") == 0) {
    // A string inside a string: it ends at the first quote that its own
    // escapes leave standing, else the rest is the value.
    out.append(in, i, 2);
    i += 2;
    std::string ignored;
    if (!JsonStringReader(in, i, true).Read(&ignored, &valueEnd)) valueEnd = in.size();
  } else if (quote && std::strlen(quote) > 1) {
    // Percent-encoded quotes: the value ends at the same form.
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

// A JSON name written with escapes ("\u0075sid", "u\u0073id") is the name the
// parser reads ("usid"). When a secret one starts at in[i], it goes to out
// as written, i moves to its closing quote and true is returned.
bool takeEscapedSecretName(const std::string& in, size_t& i, std::string& out) {
  const char* q = quoteAt(in, i);
  if (!q || (std::strcmp(q, "\"") != 0 && std::strcmp(q, "\\\"") != 0)) return false;
  const bool nested = q[0] == '\\';
  const size_t from = i + std::strlen(q);
  std::string name;
  size_t close;
  if (!JsonStringReader(in, from, nested).Read(&name, &close)) return false;
  // Names without escapes are matched as they are written, below.
  if (in.find('\\', from) >= close) return false;
  size_t j = skipSpaces(in, close + std::strlen(q));
  if (j >= in.size() || in[j] != ':' || !IsSecretKey(name)) return false;
  out.append(in, i, close - i);
  i = close;
  return true;
}

// key=value, key: value, "key":"value", \"key\":\"value\", "key":123, and
// the same percent-encoded (%22key%22%3A%22value%22).
std::string maskKeyValues(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    if (takeEscapedSecretName(in, i, out)) {
      maskValueAfter(in, i, out);
      continue;
    }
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
    if (IsSecretKey(key)) maskValueAfter(in, i, out);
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
