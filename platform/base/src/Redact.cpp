#include "util/Redact.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/StringEncoding.h"

namespace Util {
namespace Redact {

const char* const kMask = "***";

namespace {

// The levels down read at most this many times the text's length, plus a
// little, so short texts read deep nesting whole.
const size_t kLevelBudget = 8;
const size_t kLevelBudgetBase = 4096;

}  // namespace

namespace {

enum MatchKind { MATCH_EXACT, MATCH_SUFFIX, MATCH_PREFIX };

struct SecretKey {
  const char* name;  // lower case
  size_t length;
  MatchKind match;
};

template <size_t N>
constexpr SecretKey Key(const char (&name)[N], MatchKind match) {
  return SecretKey{name, N - 1, match};
}

// The one list of keys whose values never reach a log, a report or a screen.
// Suffix entries also catch "access_token", "userPassword", "rtmpPushUrl".
const SecretKey kSecretKeys[] = {
    Key("usid", MATCH_SUFFIX),
    Key("sid", MATCH_EXACT),
    Key("ppinf", MATCH_PREFIX),
    Key("token", MATCH_SUFFIX),
    Key("password", MATCH_SUFFIX),
    Key("passwd", MATCH_SUFFIX),
    Key("pwd", MATCH_SUFFIX),
    Key("key", MATCH_EXACT),
    Key("publishkey", MATCH_SUFFIX),
    Key("pushkey", MATCH_SUFFIX),
    Key("streamkey", MATCH_SUFFIX),
    Key("pushurl", MATCH_SUFFIX),
    Key("push_url", MATCH_SUFFIX),
    Key("secret", MATCH_SUFFIX),
    // Broadcast requests: the play key, the push host id and the push address.
    Key("ckey", MATCH_EXACT),
    Key("hid", MATCH_EXACT),
    Key("rtmp", MATCH_EXACT),
    // HTTP credentials ("Authorization: Bearer ...", also Proxy-Authorization).
    Key("authorization", MATCH_SUFFIX),
};

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsLower(const char* p, const char* lower, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (asciiLower(p[i]) != lower[i]) return false;
  return true;
}

// IsSecretKey on p[0, n), without a copy: it runs for every word of a line.
bool isSecretName(const char* p, size_t n) {
  for (const SecretKey& k : kSecretKeys) {
    if (n < k.length) continue;
    switch (k.match) {
      case MATCH_EXACT:
        if (n == k.length && equalsLower(p, k.name, n)) return true;
        break;
      case MATCH_SUFFIX:
        if (equalsLower(p + n - k.length, k.name, k.length)) return true;
        break;
      case MATCH_PREFIX:
        if (equalsLower(p, k.name, k.length)) return true;
        break;
    }
  }
  return false;
}

bool isKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What the JSON reader skips between tokens.
bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

typedef std::vector<std::pair<size_t, size_t>> Spans;

// rtmp://host[:port]/app/STREAM?params -> rtmp://host[:port]/app/***
void findPushAddresses(const std::string& in, Spans* spans) {
  size_t i = 0;
  while (i < in.size()) {
    bool atScheme = asciiLower(in[i]) == 'r' &&
                    (i == 0 || !std::isalnum(static_cast<unsigned char>(in[i - 1]))) &&
                    in.size() - i >= 7 && strncasecmp(in.c_str() + i, "rtmp", 4) == 0;
    if (!atScheme) {
      ++i;
      continue;
    }
    size_t j = i + 4;
    while (j < in.size() && std::isalpha(static_cast<unsigned char>(in[j])) && j - i < 8) ++j;
    if (in.compare(j, 3, "://") != 0) {
      ++i;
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
    // Everything after the application (stream name, query) is the key.
    size_t rest = j;
    while (rest < in.size() && !(endsBareValue(in[rest]) && in[rest] != '&')) ++rest;
    if (rest > j + 1 && (in[j] == '/' || in[j] == '?'))
      spans->push_back(std::make_pair(j + 1, rest));
    i = std::max(rest, i + 1);
  }
}

bool startsWithCi(const std::string& s, size_t pos, const char* what) {
  size_t n = std::strlen(what);
  return s.size() - std::min(pos, s.size()) >= n && strncasecmp(s.c_str() + pos, what, n) == 0;
}

// Quote forms around names and values outside JSON: plain, single,
// percent-encoded. Escaped JSON (\"name\") is read one level of escapes
// down, where its quotes are plain (see View).
const char* const kQuotes[] = {"\"", "'", "%22"};
// Separators between a key and its value.
const char* const kSeparators[] = {"=", ":", "%3A", "%3D"};

const char* quoteAt(const std::string& s, size_t pos) {
  for (const char* q : kQuotes)
    if (startsWithCi(s, pos, q)) return q;
  return nullptr;
}

// A character beyond ASCII read from a \u escape. It is a name character,
// as the parser's UTF-8 bytes are, and, like them, matches no letter of a
// secret key.
const char kOtherChar = '.';

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the percent escape at s[i], as a URL parser decodes it; -1 for none.
int percentAt(const std::string& s, size_t i) {
  if (i + 2 >= s.size() || s[i] != '%') return -1;
  const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// One character of a key at s[i]: a key character, or a percent escape of
// one ("%74oken" is the key "token" to the server). Its length, 0 for none.
size_t keyUnitAt(const std::string& s, size_t i, char* c) {
  if (isKeyChar(s[i])) {
    *c = s[i];
    return 1;
  }
  const int d = percentAt(s, i);
  if (d < 0 || !isKeyChar(static_cast<char>(d))) return 0;
  *c = static_cast<char>(d);
  return 3;
}

// The length of `c` written plainly or percent-encoded at s[i] ("[" or "%5B"), or 0.
size_t punctAt(const std::string& s, size_t i, char c) {
  if (i < s.size() && s[i] == c) return 1;
  return percentAt(s, i) == static_cast<unsigned char>(c) ? 3 : 0;
}

// The code unit of the \uXXXX escape at t[i], before t[end]; -1 for none.
long unitAt(const std::string& t, size_t i, size_t end) {
  if (end > t.size() || i + 6 > end || t[i] != '\\' || t[i + 1] != 'u') return -1;
  long unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = hexValue(t[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The letter of a one-letter JSON escape ("n"), or 0.
char simpleEscape(char e) {
  switch (e) {
    case '"':
    case '\\':
    case '/':
      return e;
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
      return 0;
  }
}

// The end of the JSON string whose opening quote is t[open], as the parser
// finds it (a backslash takes the next character along): its closing quote,
// or t.size() when it does not end.
size_t stringEnd(const std::string& t, size_t open) {
  size_t i = open + 1;
  while (i < t.size() && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
  return std::min(i, t.size());
}

const size_t kNameKept = 64;

// The text of the JSON string whose opening quote is t[open], as the parser
// reads it (beyond ASCII as kOtherChar), and its closing quote. False for a
// string the parser refuses: one that does not end or holds a bad escape.
bool readName(const std::string& t, size_t open, std::string* name, size_t* close) {
  const size_t end = stringEnd(t, open);
  if (end >= t.size()) return false;
  *close = end;
  name->clear();
  for (size_t i = open + 1; i < end;) {
    // A secret name is matched whole (short), by its head or by its tail:
    // the middle of a long string is dropped, so that a long value read as
    // a name costs no copy of itself.
    if (name->size() >= 2 * kNameKept) name->erase(kNameKept / 2, name->size() - kNameKept);
    if (t[i] != '\\') {
      *name += t[i++];
      continue;
    }
    if (const char c = simpleEscape(t[i + 1])) {
      *name += c;
      i += 2;
      continue;
    }
    long unit = unitAt(t, i, end);
    if (unit < 0) return false;
    i += 6;
    if (isHighSurrogate(unit)) {
      // The parser takes the next \u escape, whatever it holds, as the
      // pair's second half.
      if (unitAt(t, i, end) < 0) return false;
      i += 6;
      unit = 0x10000;
    }
    *name += unit < 0x80 ? static_cast<char>(unit) : kOtherChar;
  }
  return true;
}

// Past the whitespace and comments that the parser skips before a value.
// Every quote may open a name, also quotes inside a comment, so one comment
// may be crossed from many places: the ends found last are kept, which keeps
// the work linear.
class JsonGaps {
 public:
  explicit JsonGaps(const std::string& t) : m_t(t) {}

  size_t Skip(size_t i) {
    const std::string& t = m_t;
    for (;;) {
      while (i < t.size() && isJsonSpace(t[i])) ++i;
      if (i + 1 >= t.size() || t[i] != '/') return i;
      if (t[i + 1] == '*') {
        i = endOf(i + 2, "*/", &m_block);
        if (i >= t.size()) return t.size();
        i += 2;
      } else if (t[i + 1] == '/') {
        i = endOf(i + 2, "\n\r", &m_line);
      } else {
        return i;
      }
    }
  }

 private:
  struct Found {
    size_t from = 1, at = 0;  // a search from `from` found `at` (none yet)
  };

  // The first "*/" (or line break) at or after i: a search from an earlier
  // place that found one at or after i found the same.
  size_t endOf(size_t i, const char* what, Found* last) {
    if (last->from <= i && i <= last->at) return last->at;
    last->from = i;
    last->at = what[0] == '*' ? m_t.find(what, i) : m_t.find_first_of(what, i);
    if (last->at == std::string::npos) last->at = m_t.size();
    return last->at;
  }

  const std::string& m_t;
  Found m_block, m_line;
};

// Past the array or object that opens at t[i] (or the text's end). The
// ends of those inside it go to ends, so that a secret one nested in
// another is not read again: every quote may open a name, and a value
// taken from a quote in a comment may end elsewhere than the JSON reader's,
// so the one nested is looked up, not assumed to end within.
size_t containerEnd(const std::string& t, size_t i, JsonGaps* gaps,
                    std::unordered_map<size_t, size_t>* ends) {
  const auto known = ends->find(i);
  if (known != ends->end()) return known->second;
  std::vector<size_t> open;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      i = stringEnd(t, i) + 1;
    } else if (c == '/') {
      const size_t next = gaps->Skip(i);
      i = next > i ? next : i + 1;
    } else {
      if (c == '{' || c == '[') {
        open.push_back(i);
      } else if ((c == '}' || c == ']') && !open.empty()) {
        (*ends)[open.back()] = i + 1;
        open.pop_back();
        if (open.empty()) return i + 1;
      }
      ++i;
    }
  }
  for (size_t o : open) (*ends)[o] = t.size();
  return t.size();
}

// JSON members with a secret name, read as the JSON reader reads them: the
// name with its escapes, whitespace (also line breaks) around the colon and
// comments on either side of it (a reply with those is logged raw, as the
// reader refuses it, so it is read here as a lenient reader would). The value's span goes to spans:
// a string's text, or the whole number, literal, array or object.
void findJsonMembers(const std::string& t, Spans* spans) {
  JsonGaps gaps(t);
  std::unordered_map<size_t, size_t> containerEnds;
  std::string name;
  size_t i = 0;
  while ((i = t.find('"', i)) != std::string::npos) {
    size_t close;
    // An escaped quote opens no name.
    if ((i > 0 && t[i - 1] == '\\') || !readName(t, i, &name, &close)) {
      ++i;
      continue;
    }
    // Any other quote may open a name, so the search goes on from this
    // one's closing quote (a value or a quote in a comment is read as a
    // name too, and finds nothing). Each stretch is read once.
    i = close;
    size_t j = gaps.Skip(close + 1);
    if (j >= t.size() || t[j] != ':' || !IsSecretKey(name)) continue;
    j = gaps.Skip(j + 1);
    if (j >= t.size()) continue;
    size_t begin = j, end;
    if (t[j] == '"') {
      begin = j + 1;
      end = stringEnd(t, j);
    } else if (t[j] == '{' || t[j] == '[') {
      end = containerEnd(t, j, &gaps, &containerEnds);
    } else {
      end = j;
      while (end < t.size() && (isKeyChar(t[end]) || t[end] == '+')) ++end;
    }
    if (end > begin) spans->push_back(std::make_pair(begin, end));
  }
}

// The text as read some levels of JSON string escapes down (one level
// down the four characters \\\" read as \", two levels down as a quote),
// with where each character starts in the input. A name, a query or JSON
// written inside a JSON string, at any depth, is plain text at some level,
// and what is found there is masked where it stands in the input.
struct View {
  std::string text;
  std::vector<size_t> from;  // from[i]: where text[i] starts; empty for the input itself
  // depth[i]: how many levels of escapes text[i] was written under (0 for
  // a character written plainly in the input); empty for the input itself.
  std::vector<int> depth;

  size_t In(size_t i) const { return from.empty() ? i : from[i]; }
  int Depth(size_t i) const { return depth.empty() ? 0 : depth[i]; }
};

// Whether t[i] starts an escape that the next level down reads as one
// character (and so the next level sees the value it belongs to whole).
bool escapeAt(const std::string& t, size_t i) {
  return t[i] == '\\' && i + 1 < t.size() &&
         (simpleEscape(t[i + 1]) != 0 || unitAt(t, i, t.size()) >= 0);
}

// Where the value of a query or form pair that starts at t[i] ends, as the
// server's parser ends it: at '&', '#', whitespace, or the end of the string
// it is written in. An encoded separator ("%2C", "%26") is part of the
// value; after an encoded '=' (a query inside a query value) the inner
// query's encoded '&' and '#' end it too. `open` is the escape depth of the
// last quote before the key (-1 for none), taken for the quote that opened
// the string: its closing quote is one written under as few escapes, and a
// separator ends the value when written under at most one escape more (as
// the JSON reader hands "\u0026" to the server as '&'); a character written
// under more escapes is one of the value's. An escape is read one level
// down, where the value is read again. A header line's value (`line`) runs
// to the line's end instead.
size_t queryValueEnd(const View& v, size_t i, int open, bool encoded, bool line) {
  const std::string& t = v.text;
  size_t p = i;
  while (p < t.size()) {
    const char c = t[p];
    const int depth = v.Depth(p);
    if (c == '"' && depth <= open) break;
    if (depth > open + 1) {
      // Written under more escapes than the string's text: a character of
      // the value, whatever it reads as here.
      ++p;
      continue;
    }
    if (c == '\r' || c == '\n') break;
    if (!line && (c == '&' || c == '#' || isWhite(c))) break;
    if (!line && (c == ';' || c == ',') && (p + 1 == t.size() || isWhite(t[p + 1]))) break;
    if (c == '\\' && escapeAt(t, p)) break;
    if (encoded && c == '%') {
      const int d = percentAt(t, p);
      if (d == '&' || d == '#') break;
    }
    ++p;
  }
  return p;
}

// After a secret key that ends before t[i] (its closing quote not yet
// taken): the span of its value goes to spans and i moves to the value's
// start, so that keys written inside it are read too (a bare value ends at
// a backslash, a query value written in it does not). Nothing is taken when
// no separator follows. `open` as for queryValueEnd; a header line's value
// (`line`) runs to the line's end. An unquoted value that starts inside
// text already masked (before `maskedTo`) is read on from there: what it
// ends at inside is masked anyway, and each stretch is read once.
// Returns the value's end (i when there is none).
size_t maskValueAfter(const View& v, size_t& i, int open, bool line, size_t maskedTo,
                      Spans* spans) {
  const std::string& in = v.text;
  size_t j = i;
  const char* keyQuote = quoteAt(in, j);
  if (keyQuote) j += std::strlen(keyQuote);
  j = skipSpaces(in, j);
  const char* sep = nullptr;
  for (const char* s : kSeparators)
    if (startsWithCi(in, j, s)) sep = s;
  if (!sep) return i;
  // "::" is a C++ scope, not a value.
  if (sep[0] == ':' && j + 1 < in.size() && in[j + 1] == ':') return i;
  // "rtmp://..." is an address (see findPushAddresses), not a key and its value.
  if (sep[0] == ':' && in.compare(j + 1, 2, "//") == 0) return i;
  const bool isQuery = sep[0] == '=' || startsWithCi(in, j, "%3D");
  i = skipSpaces(in, j + std::strlen(sep));
  if (i >= in.size()) return i;
  // A comment before a JSON value is no value (findJsonMembers reads past it).
  if (keyQuote && keyQuote[0] == '"' && sep[0] == ':' &&
      (in.compare(i, 2, "/*") == 0 || in.compare(i, 2, "//") == 0))
    return i;

  size_t valueEnd;
  const char* quote = quoteAt(in, i);
  if (quote && std::strlen(quote) > 1) {
    // Percent-encoded quotes: the value ends at the same form.
    i += std::strlen(quote);
    size_t p = i;
    while (p < in.size() && !startsWithCi(in, p, quote)) ++p;
    valueEnd = p;
  } else if (quote) {
    ++i;
    size_t p = i;
    while (p < in.size() && in[p] != quote[0]) p += (in[p] == '\\' && p + 1 < in.size()) ? 2 : 1;
    valueEnd = std::min(p, in.size());
  } else if (line && !isQuery) {
    // "Authorization: Bearer ..." holds its secret after a space.
    valueEnd = queryValueEnd(v, std::max(i, maskedTo), open, false, true);
  } else if (isQuery) {
    valueEnd = queryValueEnd(v, std::max(i, maskedTo), open, sep[0] == '%', false);
  } else {
    size_t p = std::max(i, maskedTo);
    while (p < in.size() && !endsBareValue(in[p]) &&
           (in[p] != '%' || !(startsWithCi(in, p, "%26") || startsWithCi(in, p, "%2C") ||
                              startsWithCi(in, p, "%7D"))))
      ++p;
    valueEnd = p;
  }
  // Inside a value masked already (the one that reached maskedTo started
  // before this key) it adds nothing.
  if (valueEnd > i && valueEnd > maskedTo) spans->push_back(std::make_pair(i, valueEnd));
  return valueEnd;
}

bool endsWithCi(const std::string& s, const char* what) {
  const size_t n = std::strlen(what);
  return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, what, n) == 0;
}

// key=value, key: value, "key":"value", 'key':'value', "key":123, and the
// same percent-encoded (%22key%22%3A%22value%22). Keys are read as a URL
// parser reads them ("%74oken" is "token"), with the pieces of a form's
// nested name ("user[token]"): a secret piece makes the key secret.
void findKeyValues(const View& v, Spans* spans) {
  const std::string& in = v.text;
  std::string key;
  size_t quoteSeen = 0, lastQuote = std::string::npos;  // the last quote before quoteSeen
  size_t maskedTo = 0;  // the end of the furthest value masked so far
  size_t i = 0;
  while (i < in.size()) {
    char c;
    size_t n = keyUnitAt(in, i, &c);
    if (n == 0) {
      // An escape of another character is one character: its hex digits start no key.
      i += percentAt(in, i) >= 0 ? 3 : 1;
      continue;
    }
    const size_t keyStart = i;
    bool secret = false;
    for (;;) {
      key.clear();
      while (i < in.size() && (n = keyUnitAt(in, i, &c)) > 0) {
        key += c;
        i += n;
      }
      secret = secret || isSecretName(key.data(), key.size());
      const size_t open = punctAt(in, i, '[');
      if (open == 0) break;
      size_t k = i + open;
      key.clear();
      while (k < in.size() && (n = keyUnitAt(in, k, &c)) > 0) {
        key += c;
        k += n;
      }
      const size_t close = punctAt(in, k, ']');
      if (close == 0) break;
      secret = secret || isSecretName(key.data(), key.size());
      i = k + close;
      // The next piece, if any, is read by the loop ("a[b][c]").
      if (punctAt(in, i, '[') == 0) break;
      key.clear();
    }
    if (!secret) continue;
    for (; quoteSeen < keyStart; ++quoteSeen)
      if (in[quoteSeen] == '"') lastQuote = quoteSeen;
    const int open = lastQuote == std::string::npos ? -1 : v.Depth(lastQuote);
    maskedTo = std::max(
        maskedTo, maskValueAfter(v, i, open, endsWithCi(key, "authorization"), maskedTo, spans));
  }
}

// One level down: every escape of v reads as what it stands for (beyond
// ASCII as kOtherChar), everything else as it is. False when v holds no
// escape.
bool unescape(const View& v, View* next) {
  const std::string& t = v.text;
  next->text.clear();
  next->from.clear();
  next->depth.clear();
  next->text.reserve(t.size());
  next->from.reserve(t.size() + 1);
  next->depth.reserve(t.size());
  bool any = false;
  size_t i = 0;
  while (i < t.size()) {
    next->from.push_back(v.In(i));
    char c = t[i];
    size_t n = 1;
    if (c == '\\' && i + 1 < t.size()) {
      if (const char e = simpleEscape(t[i + 1])) {
        c = e;
        n = 2;
      } else {
        const long unit = unitAt(t, i, t.size());
        if (unit >= 0) {
          n = isHighSurrogate(unit) && unitAt(t, i + 6, t.size()) >= 0 ? 12 : 6;
          c = unit < 0x80 ? static_cast<char>(unit) : kOtherChar;
        }
      }
    }
    int d = v.Depth(i);
    if (n > 1) {
      for (size_t k = i + 1; k < i + n; ++k) d = std::max(d, v.Depth(k));
      ++d;
    }
    any = any || n > 1;
    next->text += c;
    next->depth.push_back(d);
    i += n;
  }
  next->from.push_back(v.In(t.size()));
  return any;
}

}  // namespace

bool IsSecretKey(const std::string& key) { return isSecretName(key.data(), key.size()); }

std::string Text(const std::string& text) {
  if (text.empty()) return text;
  const std::string& in = text;
  View view;
  view.text = text;
  Spans spans;
  View next;
  // Levels down cost their length each. Real JSON in JSON is a few levels
  // deep, but a level need not be much shorter than the one above it
  // ("\u005c" followed by "u005c" many times makes a new escape at every
  // level, 5 bytes shorter), so the levels read are bounded by their total
  // length. Past the bound the rest is masked from its first backslash: no
  // level further down can change the text before it, and any secret whose
  // name or separator such a level would make is read after it.
  const size_t budget = kLevelBudget * in.size() + kLevelBudgetBase;
  size_t read = 0;
  for (;;) {
    read += view.text.size();
    Spans found;
    findPushAddresses(view.text, &found);
    findKeyValues(view, &found);
    findJsonMembers(view.text, &found);
    for (const auto& f : found)
      spans.push_back(std::make_pair(view.In(f.first), view.In(f.second)));
    const size_t slash = view.text.find('\\');
    if (slash == std::string::npos || !unescape(view, &next)) break;
    if (read + next.text.size() > budget) {
      spans.push_back(std::make_pair(view.In(slash), in.size()));
      break;
    }
    std::swap(view, next);
  }
  if (spans.empty()) return in;
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(in.size());
  size_t done = 0;
  for (size_t k = 0; k < spans.size();) {
    const size_t begin = spans[k].first;
    size_t end = spans[k].second;
    for (++k; k < spans.size() && spans[k].first <= end; ++k) end = std::max(end, spans[k].second);
    out.append(in, done, begin - done);
    out += kMask;
    done = end;
  }
  out.append(in, done, std::string::npos);
  return out;
}

std::string Head(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return Text(text);
  // Cut before masking, at a character's start: a value the cut ends is
  // masked to the end, so no part of a secret is left.
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // The length goes first: masked again (each log record is), a value the
  // cut ends takes the rest of the line with it.
  return "(" + std::to_string(text.size()) + " bytes in all) " + Text(text.substr(0, cut)) + " ...";
}

std::wstring Text(const std::wstring& text) {
  if (text.empty()) return text;
  return StringEncoding::utf8ToUnicode(Text(StringEncoding::unicodeToUtf8(text)));
}

}  // namespace Redact
}  // namespace Util
