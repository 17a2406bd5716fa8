// libFuzzer target: the log masker against readers of its own. Every value
// that a reader of a carrier finds under a secret name gets a marker
// planted at its start and its end (a JSON number is replaced by one); no
// marker may be left once the text is masked. The carriers: JSON (as the
// JSON reader reads it, and again with comments blanked where the reader
// refuses them, at any depth of JSON written inside strings), and, in the
// input and in every string, queries and form bodies (names and values as a
// URL parser reads them, percent escapes decoded), header lines and
// "name: value" in free text. Which names are secret is this file's own
// list, not the masker's. Markers stand only where secrets stand, so a
// secret that is also written as plain text elsewhere raises no false
// alarm.
#include <json/value.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

#include "util/JsonRead.h"
#include "util/Redact.h"

namespace {

// Letters for text, digits for numbers; an input holding either is skipped.
const char kWordMark[] = "QzJv";
const char kNumberMark[] = "86420975";

// The names whose values the system keeps out of logs: the session id,
// login tokens, passwords, play, push and publish keys, push addresses and
// HTTP credentials, as the requests and replies spell them.
const char* const kSecretNames[] = {
    "usid",        "sid",        "ppinf",        "token",   "access_token",  "verify_token",
    "userToken",   "password",   "userPassword", "passwd",  "pwd",           "key",
    "ckey",        "hid",        "rtmp",         "pushKey", "pushUrl",       "push_url",
    "rtmpPushUrl", "publishKey", "streamKey",    "secret",  "Authorization", "Proxy-Authorization",
};

bool IsSecretName(const std::string& name) {
  for (const char* n : kSecretNames)
    if (name.size() == std::strlen(n) && strncasecmp(name.data(), n, name.size()) == 0) return true;
  // Login cookies carry a number after the name ("ppinf58285").
  if (name.size() > 5 && strncasecmp(name.c_str(), "ppinf", 5) == 0)
    return name.find_first_not_of("0123456789", 5) == std::string::npos;
  return false;
}

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// A word of free text: a token in the base64 alphabets ("+/=", "-_") or
// a dotted name.
bool IsWordChar(char c) { return IsKeyChar(c) || c == '+' || c == '/' || c == '='; }

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Hex4(const std::string& t, size_t i, size_t end, unsigned* unit) {
  if (i + 4 > end) return false;
  *unit = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const int h = Hex(t[k]);
    if (h < 0) return false;
    *unit = *unit * 16 + static_cast<unsigned>(h);
  }
  return true;
}

// The JSON escape at t[i] (before t[end]) as one character (beyond ASCII:
// 0x80): its length, 0 when there is none.
size_t EscapeAt(const std::string& t, size_t i, size_t end, char* c) {
  if (i + 1 >= end || t[i] != '\\') return 0;
  const char* from = "\"\\/bfnrt";
  const char* to = "\"\\/\b\f\n\r\t";
  for (size_t k = 0; from[k]; ++k)
    if (t[i + 1] == from[k]) {
      *c = to[k];
      return 2;
    }
  unsigned unit;
  if (t[i + 1] != 'u' || !Hex4(t, i + 2, end, &unit)) return 0;
  *c = unit < 0x80 ? static_cast<char>(unit) : static_cast<char>(0x80);
  return 6;
}

void AppendUtf8(unsigned cp, std::string* out) {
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

// The string text t[begin, end) decoded as the reader decodes it, and for
// each decoded byte (and the end) the offset in t where it was written.
bool Decode(const std::string& t, size_t begin, size_t end, std::string* out,
            std::vector<size_t>* at) {
  out->clear();
  at->clear();
  for (size_t i = begin; i < end;) {
    const size_t start = i;
    const size_t before = out->size();
    if (t[i] != '\\') {
      *out += t[i++];
    } else if (i + 1 >= end) {
      return false;
    } else if (t[i + 1] == 'u') {
      unsigned unit;
      if (!Hex4(t, i + 2, end, &unit)) return false;
      i += 6;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        unsigned low;
        if (i + 6 > end || t[i] != '\\' || t[i + 1] != 'u' || !Hex4(t, i + 2, end, &low))
          return false;
        unit = 0x10000 + ((unit & 0x3FF) << 10) + (low & 0x3FF);
        i += 6;
      }
      AppendUtf8(unit, out);
    } else {
      const char e = t[i + 1];
      const char* from = "\"\\/bfnrt";
      const char* to = "\"\\/\b\f\n\r\t";
      size_t k = 0;
      while (from[k] && from[k] != e) ++k;
      if (!from[k]) return false;
      *out += to[k];
      i += 2;
    }
    at->insert(at->end(), out->size() - before, start);
  }
  at->push_back(end);
  return true;
}

struct Plant {
  size_t at;
  size_t cut;  // input bytes replaced; 0 inserts
  std::string text;
};

// A text the reader parsed: the input, or the decoded text of a string in
// it, with the input offset of each of its bytes (and of its end).
struct Level {
  const std::string* text;
  std::vector<size_t> in;
  size_t bom;  // the reader's offsets start after a byte order mark
};

size_t BomOf(const std::string& t) {
  return t.size() >= 3 && static_cast<unsigned char>(t[0]) == 0xEF &&
                 static_cast<unsigned char>(t[1]) == 0xBB &&
                 static_cast<unsigned char>(t[2]) == 0xBF
             ? 3
             : 0;
}

int PercentAt(const std::string& s, size_t i, size_t end) {
  if (i + 2 >= end || s[i] != '%' || Hex(s[i + 1]) < 0 || Hex(s[i + 2]) < 0) return -1;
  return Hex(s[i + 1]) * 16 + Hex(s[i + 2]);
}

// A pair's name s[begin, end) as a URL parser decodes it, split into the
// pieces of a nested form name ("user[token]": "user", "token"). False when
// it is not a name (empty, or holding anything else).
bool NamePieces(const std::string& s, size_t begin, size_t end, std::vector<std::string>* pieces) {
  std::string name;
  for (size_t i = begin; i < end;) {
    const int d = PercentAt(s, i, end);
    if (d >= 0) {
      name += static_cast<char>(d);
      i += 3;
    } else {
      name += s[i++];
    }
  }
  // name, then any number of [piece]
  pieces->assign(1, std::string());
  size_t i = 0;
  while (i < name.size() && IsKeyChar(name[i])) pieces->back() += name[i++];
  if (pieces->back().empty()) return false;
  while (i < name.size()) {
    if (name[i++] != '[') return false;
    pieces->emplace_back();
    while (i < name.size() && IsKeyChar(name[i])) pieces->back() += name[i++];
    if (i >= name.size() || name[i++] != ']') return false;
  }
  return true;
}

// JSON text with its comments (outside strings) blanked, at the same offsets:
// what a lenient reader reads where the JSON reader refuses a comment.
std::string WithoutComments(const std::string& t) {
  std::string out = t;
  for (size_t i = 0; i < out.size();) {
    if (out[i] == '"') {
      for (++i; i < out.size() && out[i] != '"'; i += out[i] == '\\' ? 2 : 1) {}
      ++i;
    } else if (out.compare(i, 2, "/*") == 0) {
      const size_t e = out.find("*/", i + 2);
      const size_t stop = e == std::string::npos ? out.size() : e + 2;
      for (; i < stop; ++i) out[i] = ' ';
    } else if (out.compare(i, 2, "//") == 0) {
      for (; i < out.size() && out[i] != '\n' && out[i] != '\r'; ++i) out[i] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

bool ParseJson(const std::string& t, Json::Value* v) {
  if (Util::JsonRead::Parse(t, *v, Util::JsonRead::Options()) == Util::JsonRead::JR_OK) return true;
  if (t.find('/') == std::string::npos) return false;
  return Util::JsonRead::Parse(WithoutComments(t), *v, Util::JsonRead::Options()) ==
         Util::JsonRead::JR_OK;
}

class Oracle {
 public:
  void Walk(const Level& level, const Json::Value& v, bool secret) {
    switch (v.type()) {
      case Json::objectValue:
        for (auto it = v.begin(); it != v.end(); ++it)
          Walk(level, *it, secret || IsSecretName(it.name()));
        break;
      case Json::arrayValue:
        for (const Json::Value& item : v) Walk(level, item, secret);
        break;
      case Json::intValue:
      case Json::uintValue:
      case Json::realValue:
        if (secret) {
          const size_t from = level.in[level.bom + v.getOffsetStart()];
          const size_t to = level.in[level.bom + v.getOffsetLimit()];
          m_plants.push_back({from, to - from, kNumberMark + std::to_string(m_plants.size())});
        }
        break;
      case Json::stringValue:
        WalkString(level, v, secret);
        break;
      default:
        break;
    }
  }

  bool Any() const { return !m_plants.empty(); }

  // Queries, form bodies, header lines and free text in s (a string's
  // decoded text, or the whole input when `whole`), outside [skipFrom,
  // skipTo). in[k]: where s[k] stands in the input.
  void Carriers(const std::string& s, const std::vector<size_t>& in, size_t skipFrom, size_t skipTo,
                bool whole) {
    const size_t n = s.size();
    auto outside = [&](size_t from, size_t to) { return to <= skipFrom || from >= skipTo; };
    // A pair inside the value of a "name: value" pair, or in a string a
    // quote opened, is read as part of that value, which ends at
    // punctuation or a quote: a value is taken to end before them where such
    // a name or quote may come first. Where the text may be a string's
    // contents (the whole input, or after a quote), an escape is read as
    // what it stands for too: one that stands for a character ending the
    // value ends it ("\n" a header line, "\u0026" a query value); any other
    // is one of the value's characters, whatever a masker makes of it.
    auto plainEnd = [&](size_t from, size_t to, bool (*ends)(char)) {
      const bool quoted = s.rfind('"', from) != std::string::npos;
      const bool inValue = s.rfind(':', from) != std::string::npos;
      auto endsHere = [&](char c) {
        return (quoted && c == '"') || (inValue && std::strchr(";,)}]'<>\"", c));
      };
      // An escaped backslash may begin an escape of the next level down
      // (JSON in JSON): the escape ends the value when what it stands for
      // at any level does.
      auto endsAtSomeLevel = [&](size_t k) {
        std::string t = s.substr(k, std::min<size_t>(to - k, 512));
        for (int level = 0; level < 8 && !t.empty() && t[0] == '\\'; ++level) {
          std::string next;
          for (size_t i = 0; i < t.size();) {
            char c = 0;
            const size_t length = EscapeAt(t, i, t.size(), &c);
            next += length ? c : t[i];
            i += length ? length : 1;
          }
          if (next.empty() || next == t) return false;
          if (endsHere(next[0]) || ends(next[0])) return true;
          t.swap(next);
        }
        return false;
      };
      for (size_t k = from; k < to; ++k) {
        if (endsHere(s[k])) return k;
        if (s[k] != '\\' || !(whole || quoted)) continue;
        char c = 0;
        const size_t length = EscapeAt(s, k, to, &c);
        if (length == 0) continue;
        if (endsAtSomeLevel(k)) return k;
        k += length - 1;
      }
      return to;
    };
    auto mark = [&](size_t from, size_t to, bool (*ends)(char)) {
      to = plainEnd(from, to, ends);
      if (to <= from || !outside(from, to)) return;
      // The start marker after the value's first character, so that the
      // masker still sees how the value begins.
      m_values.push_back({m_plants.size(), m_plants.size() + 1});
      Mark(in[from + 1]);
      Mark(in[to]);
    };
    auto nameAt = [&](size_t from, size_t to) { m_names.push_back({in[from], in[to]}); };
    // Query, form and cookie pairs: after '?' or '&', after "; " (a cookie
    // line's next pair), or at the start.
    for (size_t p = 0; p < n; ++p) {
      const bool cookie = p >= 2 && s[p - 2] == ';' && s[p - 1] == ' ';
      if (p > 0 && s[p - 1] != '?' && s[p - 1] != '&' && !cookie) continue;
      size_t q = p;
      while (q < n && s[q] != '=' && s[q] != '&' && s[q] != '#' && !IsWhite(s[q])) ++q;
      std::vector<std::string> pieces;
      if (q >= n || s[q] != '=' || !NamePieces(s, p, q, &pieces)) continue;
      bool secret = false;
      for (const std::string& piece : pieces) secret = secret || IsSecretName(piece);
      if (!secret) continue;
      nameAt(p, q);
      // The value runs to '&', '#', whitespace or the string's end; a ';' or
      // ',' before whitespace (or at the input's end) ends it as in a cookie.
      size_t e = q + 1;
      while (e < n && s[e] != '&' && s[e] != '#' && !IsWhite(s[e]) &&
             !((s[e] == ';' || s[e] == ',') &&
               ((e + 1 == n && whole) || (e + 1 < n && IsWhite(s[e + 1])))))
        ++e;
      mark(q + 1, e, [](char c) { return c == '&' || c == '#' || IsWhite(c); });
    }
    // Header lines: "Authorization: Bearer ..." to the line's end.
    for (size_t p = 0; p < n; ++p) {
      if (p > 0 && s[p - 1] != '\n' && s[p - 1] != '\r') continue;
      size_t q = p;
      while (q < n && IsKeyChar(s[q])) ++q;
      const std::string name = s.substr(p, q - p);
      // (Key characters only: no NUL ends the name early.)
      if (strcasecmp(name.c_str(), "Authorization") != 0 &&
          strcasecmp(name.c_str(), "Proxy-Authorization") != 0)
        continue;
      while (q < n && (s[q] == ' ' || s[q] == '\t')) ++q;
      // "::" is a C++ scope in a log line, not a header.
      if (q >= n || s[q] != ':' || s.compare(q, 2, "::") == 0) continue;
      nameAt(p, q);
      size_t v = q + 1;
      while (v < n && (s[v] == ' ' || s[v] == '\t')) ++v;
      size_t e = v;
      while (e < n && s[e] != '\n' && s[e] != '\r') ++e;
      mark(v, e, [](char c) { return c == '\n' || c == '\r'; });
    }
    // Free text: "name: word" and "name = word" after whitespace.
    for (size_t p = 0; p < n; ++p) {
      if (p > 0 && !IsWhite(s[p - 1])) continue;
      size_t q = p;
      while (q < n && IsKeyChar(s[q])) ++q;
      if (q == p || !IsSecretName(s.substr(p, q - p))) continue;
      const size_t nameEnd = q;
      while (q < n && (s[q] == ' ' || s[q] == '\t')) ++q;
      if (q >= n || (s[q] != ':' && s[q] != '=') || s.compare(q, 2, "::") == 0) continue;
      size_t v = q + 1;
      while (v < n && (s[v] == ' ' || s[v] == '\t')) ++v;
      // "name://" is an address's scheme, not a name and its value.
      if (s[q] == ':' && s.compare(q + 1, 2, "//") == 0) continue;
      nameAt(p, nameEnd);
      // The word runs over what a token is written in: key characters and
      // the rest of the base64 alphabet.
      size_t e = v;
      while (e < n && IsWordChar(s[e])) ++e;
      mark(v, e, [](char c) { return !IsWordChar(c); });
    }
  }

  // A value that is itself the name of a secret pair ("password = password
  // = x") is not planted: a marker in it would change that name, and no
  // masker could know the pair after it any more.
  std::string Planted(const std::string& input) {
    std::vector<bool> dropped(m_plants.size(), false);
    auto inName = [&](size_t plant) {
      const size_t at = m_plants[plant].at;
      for (const auto& n : m_names)
        if (n.first <= at && at <= n.second) return true;
      return false;
    };
    for (const auto& v : m_values)
      if (inName(v.first) || inName(v.second)) dropped[v.first] = dropped[v.second] = true;
    size_t kept = 0;
    for (size_t k = 0; k < m_plants.size(); ++k)
      if (!dropped[k]) m_plants[kept++] = m_plants[k];
    m_plants.resize(kept);
    std::stable_sort(m_plants.begin(), m_plants.end(),
                     [](const Plant& a, const Plant& b) { return a.at > b.at; });
    std::string out = input;
    for (const Plant& p : m_plants) out.replace(p.at, p.cut, p.text);
    return out;
  }

 private:
  void Mark(size_t at) { m_plants.push_back({at, 0, kWordMark + std::to_string(m_plants.size())}); }

  void WalkString(const Level& level, const Json::Value& v, bool secret) {
    const std::string& t = *level.text;
    const size_t begin = level.bom + v.getOffsetStart() + 1;
    const size_t end = level.bom + v.getOffsetLimit() - 1;
    auto inner = std::make_unique<std::string>();
    Level sub;
    sub.text = inner.get();
    std::vector<size_t> at;
    if (!Decode(t, begin, end, inner.get(), &at) || *inner != v.asString()) {
      // The reader decoded otherwise: an oracle fault, not the masker's.
      std::fprintf(stderr, "oracle: string decoded unlike the reader\n");
      std::abort();
    }
    for (size_t a : at) sub.in.push_back(level.in[a]);
    sub.bom = BomOf(*inner);
    if (secret) {
      Mark(sub.in.front());
      Mark(sub.in.back());
    }
    // A string that is JSON itself: its members are walked below, and no
    // marker of another carrier may stand inside it, where it could change
    // a name.
    const std::string& s = *inner;
    Json::Value nested;
    const bool isJson = ParseJson(s, &nested);
    const size_t jsonStart = isJson ? sub.bom + nested.getOffsetStart() : s.size();
    const size_t jsonEnd = isJson ? sub.bom + nested.getOffsetLimit() : s.size();
    Carriers(s, sub.in, jsonStart, jsonEnd, false);
    if (isJson) {
      m_keep.push_back(std::move(inner));
      Walk(sub, nested, false);
    }
  }

  std::vector<Plant> m_plants;
  // The two plants of each value a carrier found, and the input's span of
  // each secret name those carriers read.
  std::vector<std::pair<size_t, size_t>> m_values, m_names;
  std::vector<std::unique_ptr<std::string>> m_keep;
};

}  // namespace

// The text with control and non-ASCII bytes as \xNN, for the report.
std::string Printable(const std::string& t) {
  std::string out;
  for (unsigned char c : t) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

bool HasMark(const std::string& t) {
  return t.find(kWordMark) != std::string::npos || t.find(kNumberMark) != std::string::npos;
}

// Just past the first marker in t (its number included), or t.size().
size_t FirstMarkEnd(const std::string& t) {
  const size_t word = t.find(kWordMark), number = t.find(kNumberMark);
  const size_t at = std::min(word, number);
  if (at == std::string::npos) return t.size();
  size_t end = at + (at == word ? std::strlen(kWordMark) : std::strlen(kNumberMark));
  while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
  return end;
}

void Leaks(const char* what, const std::string& input, const std::string& planted,
           const std::string& out) {
  if (!HasMark(out)) return;
  std::fprintf(stderr, "secret left in %s\n input:  %s\n marked: %s\n masked: %s\n", what,
               Printable(input).c_str(), Printable(planted).c_str(), Printable(out).c_str());
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Whatever the text, masking it must not fail.
  Util::Redact::Text(input);

  if (HasMark(input)) return 0;
  Level top;
  top.text = &input;
  for (size_t i = 0; i <= input.size(); ++i) top.in.push_back(i);
  top.bom = BomOf(input);
  Oracle oracle;
  Json::Value root;
  if (ParseJson(input, &root)) {
    oracle.Walk(top, root, false);
  } else {
    oracle.Carriers(input, top.in, input.size(), input.size(), true);
  }
  if (!oracle.Any()) return 0;

  const std::string planted = oracle.Planted(input);
  const std::string masked = Util::Redact::Text(planted);
  Leaks("the masked text", input, planted, masked);
  // The log masks every record again; a masked value may take more of the
  // text with it the second time (the mask changed what follows it), but
  // nothing may come back.
  Leaks("the text masked twice", input, planted, Util::Redact::Text(masked));
  // A long text is logged by its head: cut anywhere, also right inside a
  // secret (past its first marker), nothing of what the head keeps may be
  // left, nor once the record is masked again.
  const size_t cuts[] = {planted.size() * data[0] / 256, FirstMarkEnd(planted), planted.size() - 1};
  for (size_t cut : cuts) {
    if (cut >= planted.size()) continue;
    const std::string head = Util::Redact::Head(planted, cut);
    const std::string prefix = "(" + std::to_string(planted.size()) + " bytes in all) ";
    if (head.compare(0, prefix.size(), prefix) != 0) {
      std::fprintf(stderr, "head without its length: %s\n", Printable(head).c_str());
      std::abort();
    }
    Leaks("the head", input, planted, head);
    Leaks("the head masked again", input, planted, Util::Redact::Text(head));
  }
  return 0;
}
