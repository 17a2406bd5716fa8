/*
 * Converts chat text between UTF-8, wide strings, the ANSI code page and the percent and
 * backslash-u escapes, and turns HTML entities into characters. The full decoding runs in layers:
 * percent escapes are undone into UTF-16 units, backslash-u escapes are resolved in those units,
 * the units are joined into UTF-8, and the entity table is applied last. Staying in 16-bit units
 * in the middle lets two separately escaped surrogate halves meet before they become one
 * character. No function keeps state between calls.
 */
#include "ChatText.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include <windows.h>

namespace {

// Appends one code point as one to four bytes. U+20AC takes the three-byte branch: 0xE0|0x2,
// 0x80|0x02, 0x80|0x2C, which is E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  // Surrogate halves and values past the Unicode range have no UTF-8 form, so they are replaced
  // here and callers may pass a lone half straight in.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; advances i. Invalid input gives
// U+FFFD and skips the maximal invalid prefix.
uint32_t NextCodePoint(const std::string& text, size_t& i) {
  // The caller guarantees i < text.size(), because the first byte is read unchecked. Every path
  // moves i forward by at least one byte, which is what ends the callers' loops.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  unsigned char c = s[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra;
  uint32_t cp;
  uint32_t min;
  // C0 and C1 could only start overlong two-byte forms, so they fall to the last branch and are
  // skipped as single bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  size_t j = i + 1;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= n || (s[j] & 0xC0) != 0x80) {
      // The byte that broke the sequence is not consumed; it may start a valid character of its
      // own and is decoded by the next call.
      i = j;
      return 0xFFFD;
    }
    cp = (cp << 6) | (s[j] & 0x3F);
  }
  i = j;
  // The minimum rejects overlong forms: E0 80 80 collects to 0, below 0x800, and yields one U+FFFD
  // for all three bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

// Above U+FFFF the 20 bits left after subtracting 0x10000 are split ten and ten: U+1F600 leaves
// 0xF600, giving D83D and DE00. A value below 0x10000 is stored unchecked.
void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

void AppendUtf8ToUtf16(std::u16string& out, const std::string& text) {
  size_t i = 0;
  while (i < text.size()) AppendUtf16(out, NextCodePoint(text, i));
}

// UTF-16 to UTF-8: a surrogate pair becomes one character, a lone half U+FFFD.
std::string Utf16ToUtf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    // The bound on i + 1 comes before the read of the next unit. A half without its partner keeps
    // its value here and is replaced inside AppendUtf8.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, u);
  }
  return out;
}

// The length is compared first, so a cut-short escape at the end of the text is refused without
// reading past it.
bool HexRun(const char* p, size_t avail, size_t count) {
  if (avail < count) return false;
  for (size_t k = 0; k < count; ++k) {
    if (!IsHexDigit(p[k])) return false;
  }
  return true;
}

// The percent escapes only (the first two steps of the chat unescape).
std::u16string PercentUnescape16(const std::string& text) {
  std::u16string buffer;
  buffer.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t pct = text.find('%', i);
    if (pct == std::string::npos) {
      AppendUtf8ToUtf16(buffer, text.substr(i));
      break;
    }
    // Cutting the text at a percent sign cannot split a character, since bytes of a multi-byte
    // UTF-8 sequence are all 0x80 or above.
    if (pct > i) AppendUtf8ToUtf16(buffer, text.substr(i, pct - i));
    const char* p = text.data() + pct;
    size_t avail = n - pct;
    // The u form is tried first. When its four digits fail, the two-digit form fails too, as 'u'
    // is no hex digit, and the percent sign is kept literally.
    if (avail >= 2 && p[1] == 'u' && HexRun(p + 2, avail - 2, 4)) {
      buffer += static_cast<char16_t>(HexValue(p + 2, 4));
      i = pct + 6;
    } else if (HexRun(p + 1, avail - 1, 2)) {
      // The two digits are a code unit, not a UTF-8 byte: %E9 gives U+00E9, while %C3%A9 gives two
      // characters.
      buffer += static_cast<char16_t>(HexValue(p + 1, 2));
      i = pct + 3;
    } else {
      // A cut-short or non-hex escape stays as it is.
      buffer += u'%';
      // Only the percent sign is passed over, so an escape right behind it still counts: "%%41"
      // becomes "%A".
      i = pct + 1;
    }
  }
  return buffer;
}

// Bit-exact replacement of every occurrence, left to right.
template <class S>
void ReplaceAll(S& text, const S& from, const S& to) {
  // An empty pattern matches at every position and the loop would not end.
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != S::npos) {
    text.replace(pos, from.size(), to);
    // Stepping over the inserted text keeps one pass from replacing its own output.
    pos += to.size();
  }
}

struct Entity {
  const char* name;
  uint32_t first;
  uint32_t second;  // 0 when one character
};

// Applied in exactly this order, so "&amp;" comes last.
const Entity kEntities[] = {
    {"&nbsp;", 0x20, 0},  {"&middot;", 0xB7, 0},  {"&rsquo;", 0x27, 0},
    {"&lsquo;", 0x27, 0}, {"&ldquo;", 0x22, 0},   {"&rdquo;", 0x22, 0},
    {"&quot;", 0x22, 0},  {"&mdash;", 0x2014, 0}, {"&hellip;", 0x2026, 0x2026},
    {"&lt;", '<', 0},     {"&gt;", '>', 0},       {"&rarr;", 0x2192, 0},
    {"&cap;", 0x2229, 0}, {"&amp;", '&', 0},
};

}  // namespace

std::string WideToAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call measures and the second converts. Passing the explicit length keeps a
  // terminator out of the count, so the string gets exactly the converted bytes. A failed
  // measurement gives an empty string.
  int need = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  if (need <= 0) return std::string();
  std::string out(static_cast<size_t>(need), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], need,
                      nullptr, nullptr);
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  // Sized once for the longest result (one unit per byte), trimmed after;
  // runs of ASCII, most of what the server sends, are widened byte by byte.
  std::wstring out(text.size(), L'\0');
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      out[o++] = static_cast<wchar_t>(s[i++]);
    } else {
      // Each call uses up at least one byte for the one element written, so o never passes i and
      // the buffer sized by bytes suffices.
      out[o++] = static_cast<wchar_t>(NextCodePoint(text, i));
    }
  }
  out.resize(o);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t u = static_cast<uint32_t>(text[i]);
    // Wide text that came from UTF-16 may still hold a pair.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size()) {
      // The second half is consumed only when it really is a low surrogate; otherwise it stays for
      // the next round and the lone first half becomes U+FFFD.
      uint32_t v = static_cast<uint32_t>(text[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::string Int64ToText(int64_t value) {
  // The longest value, the minimum, takes 20 characters and a terminator.
  char buf[32];
  snprintf(buf, sizeof buf, "%" PRId64, value);
  return buf;
}

bool IsHexDigit(char c) {
  // Range comparisons accept any char value, including negative ones from UTF-8 bytes, which
  // isxdigit would not allow.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Each digit shifts the earlier ones up by four bits: "20AC" runs through 0x2, 0x20, 0x20A and
// 0x20AC. More than eight digits would overflow a 32-bit result, and a character that is no digit
// counts as 0.
unsigned HexValue(const char* digits, size_t count) {
  unsigned value = 0;
  for (size_t k = 0; k < count; ++k) {
    char c = digits[k];
    unsigned d = 0;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    value = value * 16 + d;
  }
  return value;
}

std::string EscapeChatText(const std::wstring& text) {
  std::string out;
  out.reserve(text.size() * 3);
  // The longest escape, a percent sign, 'u' and four digits, needs seven bytes with its
  // terminator. This relies on the lambda getting values of at most 0xFFFF, which the loop below
  // ensures.
  char buf[8];
  auto unit = [&](uint32_t u) {
    if (u >= 256) {
      snprintf(buf, sizeof buf, "%%u%04X", u);
      out += buf;
    } else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
      out += static_cast<char>(u);
    } else {
      snprintf(buf, sizeof buf, "%%%02X", u);
      out += buf;
    }
  };
  for (wchar_t wc : text) {
    uint32_t cp = static_cast<uint32_t>(wc);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // U+1F600 is written as %uD83D%uDE00, which UnescapeChatText joins again.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else if (cp > 0x10FFFF) {
      unit(0xFFFD);
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string UnescapeChatText(const std::string& text) {
  if (text.empty()) return std::string();
  // A text ending in a percent sign is returned untouched, even when it holds complete escapes
  // earlier on: "%41%" stays "%41%".
  if (text.back() == '%') return text;
  std::u16string buffer = PercentUnescape16(text);
  // Then \uXXXX in the unescaped units.
  std::u16string out;
  out.reserve(buffer.size());
  for (size_t i = 0; i < buffer.size(); ++i) {
    // The search runs on the unescaped units, so a backslash that was itself escaped counts:
    // "%5Cu0041" gives "A".
    if (buffer[i] == u'\\' && i + 6 <= buffer.size() && buffer[i + 1] == u'u') {
      char digits[4];
      bool ok = true;
      for (int k = 0; k < 4; ++k) {
        char16_t c = buffer[i + 2 + k];
        // The range test must precede the narrowing; U+0141 cut to eight bits would otherwise pass
        // as the digit 'A'.
        if (c > 0x7F || !IsHexDigit(static_cast<char>(c))) {
          ok = false;
          break;
        }
        digits[k] = static_cast<char>(c);
      }
      if (ok) {
        out += static_cast<char16_t>(HexValue(digits, 4));
        // Five here and one from the loop header cover the six units of the escape.
        i += 5;
        continue;
      }
    }
    out += buffer[i];
  }
  return Utf16ToUtf8(out);
}

std::string DecodeContentForJson(const std::string& text) {
  if (text.find("%7B%22") != std::string::npos) {
    if (text.back() == '%') return text;
    return Utf16ToUtf8(PercentUnescape16(text));
  }
  return text;
}

std::string DecodeContent(const std::string& text) {
  std::string out;
  if (text.find("%7B%22") != std::string::npos) {
    out = UnescapeChatText(text);
  } else if (text.find("\\u") == std::string::npos) {
    out = text;  // nothing to replace: the common case
  } else {
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
      if (text[i] == '\\' && i + 1 < n && text[i + 1] == 'u' &&
          HexRun(text.data() + i + 2, n - i - 2, 4)) {
        // HexRun has vouched for the four digits. If no matching low half follows, just six bytes
        // are consumed and the next escape is judged by itself.
        uint32_t u = HexValue(text.data() + i + 2, 4);
        // A pair written as two escapes is one character.
        if (u >= 0xD800 && u <= 0xDBFF && i + 12 <= n && text[i + 6] == '\\' &&
            text[i + 7] == 'u' && HexRun(text.data() + i + 8, n - i - 8, 4)) {
          uint32_t v = HexValue(text.data() + i + 8, 4);
          if (v >= 0xDC00 && v <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
            i += 12;
            continue;
          }
        }
        AppendUtf8(out, u);
        i += 6;
        continue;
      }
      out += text[i];
      ++i;
    }
  }
  if (out.find('&') == std::string::npos) return out;  // no entity: no second copy
  return DecodeEntities8(out);
}

// The order matters: "%26lt%3B" shows its entity "&lt;" only after unescaping, and then becomes
// "<".
std::string DecodeChatText(const std::string& text) {
  return DecodeEntities8(UnescapeChatText(text));
}

std::string DecodeEntities8(const std::string& utf8) {
  if (utf8.find('&') == std::string::npos) return utf8;
  std::string out = utf8;
  // Each table row makes its own pass over the whole string, so results of earlier rows are
  // visible to later ones.
  for (const Entity& e : kEntities) {
    std::string to;
    AppendUtf8(to, e.first);
    if (e.second) AppendUtf8(to, e.second);
    ReplaceAll(out, std::string(e.name), to);
  }
  return out;
}

std::wstring DecodeEntitiesWide(const std::string& utf8) {
  std::wstring out = Utf8ToWide(utf8);
  if (out.find(L'&') == std::wstring::npos) return out;
  for (const Entity& e : kEntities) {
    // The entity names are plain ASCII, so widening them byte by byte gives the right characters.
    std::wstring from(e.name, e.name + strlen(e.name));
    std::wstring to(1, static_cast<wchar_t>(e.first));
    if (e.second) to += static_cast<wchar_t>(e.second);
    ReplaceAll(out, from, to);
  }
  return out;
}

std::string JsonEscapeValue(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char buf[8];
  for (char ch : text) {
    // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and be escaped as
    // control characters.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}
