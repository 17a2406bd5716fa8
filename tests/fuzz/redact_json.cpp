// libFuzzer target: the log masker against the JSON reader. For an input the
// reader takes, every value it finds under a secret name (at any depth, also
// in strings that hold JSON themselves) and under a secret query key in a
// string gets a marker planted at its start and its end (a number is
// replaced by one); no marker may be left once the text is masked. Markers
// stand only where secrets stand, so a secret that is also written as plain
// text elsewhere raises no false alarm.
#include <json/value.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "util/JsonRead.h"
#include "util/Redact.h"

namespace {

// Letters for text, digits for numbers; an input holding either is skipped.
const char kWordMark[] = "QzJv";
const char kNumberMark[] = "86420975";

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// Where a query value ends, also at the first byte of a percent escape.
bool EndsQueryValue(char c) {
  switch (c) {
    case '&':
    case '#':
    case '%':
    case ';':
    case ',':
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '"':
    case '\'':
    case '<':
    case '>':
    case '}':
    case ']':
    case ')':
    case '\\':
      return true;
    default:
      return false;
  }
}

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

class Oracle {
 public:
  void Walk(const Level& level, const Json::Value& v, bool secret) {
    switch (v.type()) {
      case Json::objectValue:
        for (auto it = v.begin(); it != v.end(); ++it)
          Walk(level, *it, secret || Util::Redact::IsSecretKey(it.name()));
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

  std::string Planted(const std::string& input) {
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
    // query marker may stand inside it, where it could change a name.
    const std::string& s = *inner;
    Json::Value nested;
    const bool isJson =
        Util::JsonRead::Parse(s, nested, Util::JsonRead::Options()) == Util::JsonRead::JR_OK;
    const size_t jsonStart = isJson ? sub.bom + nested.getOffsetStart() : s.size();
    const size_t jsonEnd = isJson ? sub.bom + nested.getOffsetLimit() : s.size();
    // Secret query keys: at the start, or after '?' or '&'.
    for (size_t p = 0; p < s.size(); ++p) {
      if (p > 0 && s[p - 1] != '?' && s[p - 1] != '&') continue;
      size_t q = p;
      while (q < s.size() && IsKeyChar(s[q])) ++q;
      if (q == p || q >= s.size() || s[q] != '=' || !Util::Redact::IsSecretKey(s.substr(p, q - p)))
        continue;
      size_t e = q + 1;
      while (e < s.size() && !EndsQueryValue(s[e])) ++e;
      if (p < jsonEnd && e > jsonStart) continue;
      // The start marker after the value's first character, so that the
      // masker still sees how the value begins.
      Mark(sub.in[e > q + 1 ? q + 2 : q + 1]);
      Mark(sub.in[e]);
    }
    if (isJson) {
      m_keep.push_back(std::move(inner));
      Walk(sub, nested, false);
    }
  }

  std::vector<Plant> m_plants;
  std::vector<std::unique_ptr<std::string>> m_keep;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Whatever the text, masking it must not fail.
  Util::Redact::Text(input);

  if (input.find(kWordMark) != std::string::npos || input.find(kNumberMark) != std::string::npos)
    return 0;
  Json::Value root;
  if (Util::JsonRead::Parse(input, root, Util::JsonRead::Options()) != Util::JsonRead::JR_OK)
    return 0;
  Level top;
  top.text = &input;
  for (size_t i = 0; i <= input.size(); ++i) top.in.push_back(i);
  top.bom = BomOf(input);
  Oracle oracle;
  oracle.Walk(top, root, false);
  if (!oracle.Any()) return 0;

  const std::string planted = oracle.Planted(input);
  const std::string masked = Util::Redact::Text(planted);
  if (masked.find(kWordMark) == std::string::npos && masked.find(kNumberMark) == std::string::npos)
    return 0;
  std::fprintf(stderr, "secret left in the masked text\n input:  %s\n marked: %s\n masked: %s\n",
               input.c_str(), planted.c_str(), masked.c_str());
  std::abort();
}
