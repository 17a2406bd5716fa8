/*
 * Converts text between wide strings, one code point per wchar_t, and byte encodings. UTF-8 goes
 * through the decoder and encoder written here, other code pages through iconv; on both paths a
 * strict call fails at the first bad sequence, while a lenient one puts in a replacement and goes
 * on. The Win32 entry points convert into a temporary string first, so they can report the needed
 * size or refuse a short buffer without writing to it. Pseudo pages such as CP_ACP resolve through
 * GetACP, where the override set by SetAnsiCodePage wins over the environment.
 */
#include "win32/codepage.h"

#include <iconv.h>
#include <locale.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

#include "internal.h"
#include "win32/errors.h"

namespace {

const wchar_t kReplacement = 0xFFFD;

// Zero means no override; GetACP then reads the environment on each call.
std::atomic<UINT> g_acp_override{0};

// Decodes UTF-8; each maximal invalid subsequence becomes one U+FFFD.
// Returns false at the first invalid sequence when strict.
bool DecodeUtf8(const unsigned char* s, size_t n, std::wstring* out, bool strict) {
  // One wide character per byte at most: large texts grow the string once.
  out->reserve(out->size() + n);
  size_t i = 0;
  while (i < n) {
    unsigned c = s[i];
    if (c < 0x80) {
      size_t end = i + 1;
      while (end < n && s[end] < 0x80) ++end;
      out->append(s + i, s + end);  // a run of ASCII in one step
      i = end;
      continue;
    }
    int need;
    // lo and hi narrow the range of the second byte only; later bytes take 80 to BF. This keeps
    // out overlong forms (E0 80 80), surrogates (ED A0 80) and values above 10FFFF (F4 90 80 80).
    unsigned lo = 0x80, hi = 0xBF, cp;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so just this one
      // byte is replaced.
      if (strict) return false;
      out->push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      unsigned b = s[j];
      unsigned l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (b < l || b > h) break;
      // Each continuation byte adds six bits: E4 B8 AD starts with 4, becomes 138 and then 4E2D
      // (hex).
      cp = (cp << 6) | (b & 0x3F);
      ++j;
      ++got;
    }
    if (got < need) {
      if (strict) return false;
      out->push_back(kReplacement);
      // Resumes at the byte that broke the sequence, since it may start a character of its own: E4
      // B8 41 gives one U+FFFD and then "A".
      i = j;
      continue;
    }
    out->push_back(static_cast<wchar_t>(cp));
    i = j;
  }
  return true;
}

bool ValidScalar(uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Appends to out. A strict failure leaves the part encoded so far in out, so the caller has to
// discard it.
bool EncodeUtf8(const wchar_t* w, size_t n, std::string* out, bool strict) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = static_cast<uint32_t>(w[i]);
    if (!ValidScalar(c)) {
      if (strict) return false;
      c = kReplacement;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // U+1F600 gives F0 9F 98 80.
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

std::string IconvName(UINT cp) {
  if (cp == 936) return "CP936";
  return "CP" + std::to_string(cp);
}

iconv_t OpenIconv(const char* to, const char* from) { return iconv_open(to, from); }

// Asks iconv by opening a decoder for the page and closing it again. UTF-8 needs no probe because
// it does not use iconv here.
bool CodePageKnown(UINT cp) {
  if (cp == CP_UTF8) return true;
  iconv_t cd = OpenIconv("WCHAR_T", IconvName(cp).c_str());
  if (cd == (iconv_t)-1) return false;
  iconv_close(cd);
  return true;
}

// Has no failure result: a name or number that is not recognised, or a page iconv cannot open,
// ends as UTF-8. The check that strtoul stopped at the terminator rejects text such as "936x".
UINT ParseCodePage(const std::string& v) {
  std::string s = win32::detail::LowerAscii(v);
  if (s.empty()) return CP_UTF8;
  if (s == "gbk" || s == "cp936" || s == "936" || s == "gb2312") return 936;
  if (s == "utf-8" || s == "utf8" || s == "65001") return CP_UTF8;
  char* end = nullptr;
  unsigned long n = strtoul(s.c_str(), &end, 10);
  if (end && *end == 0 && n > 0 && n < 65536 && CodePageKnown(static_cast<UINT>(n))) {
    return static_cast<UINT>(n);
  }
  return CP_UTF8;
}

UINT EffectiveCodePage(UINT cp) {
  if (cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_MACCP) return GetACP();
  return cp;
}

// Converts with iconv from one encoding to another, appending to out (wide
// or narrow text). At an invalid or unmappable sequence a strict walk fails
// with ERROR_NO_UNICODE_TRANSLATION; otherwise replace(err, in, in_left)
// appends the replacement and steps the input past it, or returns false to
// end the walk.
template <class Text, class Replace>
bool ConvertIconv(const std::string& to, const std::string& from, char* in, size_t in_left,
                  Text* out, bool strict, Replace replace) {
  using Unit = typename Text::value_type;
  iconv_t cd = OpenIconv(to.c_str(), from.c_str());
  if (cd == (iconv_t)-1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The buffer is 1024 bytes for either unit type; longer text takes several rounds of the loop.
  Unit buf[1024 / sizeof(Unit)];
  bool ok = true;
  while (in_left > 0) {
    char* o = reinterpret_cast<char*>(buf);
    size_t o_left = sizeof buf;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // Appended before the error is looked at: iconv has already converted the valid text ahead of
    // the bad sequence, and the replacement must come after it.
    out->append(buf, (sizeof buf - o_left) / sizeof(Unit));
    if (r == (size_t)-1) {
      int err = errno;
      // The output buffer was full, which is no fault of the input. iconv has moved in and in_left
      // forward, so the next round continues from there.
      if (err == E2BIG) continue;
      if (strict) {
        ok = false;
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        break;
      }
      if (!replace(err, in, in_left)) break;
      // Puts the descriptor back in its initial shift state, so that the text after the
      // replacement is not read in a state left by the bad sequence.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return ok;
}

// Decodes a code page other than UTF-8 with iconv; an invalid or cut byte
// sequence becomes U+FFFD and the walk goes on after its first byte.
bool DecodeIconv(UINT cp, const char* s, size_t n, std::wstring* out, bool strict) {
  return ConvertIconv("WCHAR_T", IconvName(cp), const_cast<char*>(s), n, out, strict,
                      [out](int err, char*& in, size_t& in_left) {
                        // Pushed before the EINVAL test, so a cut tail still leaves a mark: in
                        // code page 936, D6 D0 D6 gives U+4E2D and one U+FFFD.
                        out->push_back(kReplacement);
                        if (err == EINVAL) return false;  // cut sequence at the end
                        ++in;
                        --in_left;
                        return true;
                      });
}

// A character the page lacks becomes one default_char, and the input steps on by a whole wchar_t
// to stay aligned. used_default is only ever set to true, so the caller must start it at false.
bool EncodeIconv(UINT cp, const wchar_t* w, size_t n, std::string* out, char default_char,
                 bool* used_default, bool strict) {
  return ConvertIconv(IconvName(cp), "WCHAR_T", reinterpret_cast<char*>(const_cast<wchar_t*>(w)),
                      n * sizeof(wchar_t), out, strict, [&](int, char*& in, size_t& in_left) {
                        out->push_back(default_char);
                        if (used_default) *used_default = true;
                        in += sizeof(wchar_t);
                        in_left = in_left >= sizeof(wchar_t) ? in_left - sizeof(wchar_t) : 0;
                        return true;
                      });
}

}  // namespace

UINT GetACP() {
  UINT o = g_acp_override.load();
  if (o) return o;
  const char* env = getenv("ZAVO_ACP");
  return ParseCodePage(env ? env : "");
}

UINT GetOEMCP() { return GetACP(); }

BOOL IsValidCodePage(UINT code_page) {
  if (code_page == CP_ACP || code_page == CP_OEMCP) return FALSE;
  return CodePageKnown(code_page) ? TRUE : FALSE;
}

// A result of 0 means failure, with the reason in the last error. With wide_len 0 nothing is
// written and the needed count is returned. A length of -1 takes in the terminator and counts it:
// "abc" gives 4 with -1 but 3 with an explicit 3, and then no terminator is written.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_len,
                        LPWSTR wide, int wide_len) {
  if (!multi_byte || multi_byte_len == 0 || multi_byte_len < -1 || wide_len < 0 ||
      (wide_len > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = multi_byte_len == -1 ? strlen(multi_byte) + 1 : static_cast<size_t>(multi_byte_len);
  UINT cp = EffectiveCodePage(code_page);
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  std::wstring out;
  if (cp == CP_UTF8) {
    if (!DecodeUtf8(reinterpret_cast<const unsigned char*>(multi_byte), n, &out, strict)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else if (!DecodeIconv(cp, multi_byte, n, &out, strict)) {
    // ConvertIconv has already set the last error.
    return 0;
  }
  if (wide_len == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(wide_len)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (!out.empty()) memcpy(wide, out.data(), out.size() * sizeof(wchar_t));
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_len, LPSTR multi_byte,
                        int multi_byte_len, LPCSTR default_char, LPBOOL used_default_char) {
  if (!wide || wide_len == 0 || wide_len < -1 || multi_byte_len < 0 ||
      (multi_byte_len > 0 && !multi_byte)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = EffectiveCodePage(code_page);
  // Tests the page as passed, not the resolved cp, so that CP_ACP standing for UTF-8 gets through.
  if (code_page == CP_UTF8 && (default_char || used_default_char)) {
    // As on Windows: UTF-8 asked for by name has no default character. Code
    // written for a double-byte ANSI code page passes them with CP_ACP,
    // which may be UTF-8 here: then they are accepted (U+FFFD replaces).
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = wide_len == -1 ? wcslen(wide) + 1 : static_cast<size_t>(wide_len);
  bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
  std::string out;
  bool used = false;
  if (cp == CP_UTF8) {
    if (!EncodeUtf8(wide, n, &out, strict)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    // EncodeUtf8 does not report replacements, so the input is scanned again up to the first value
    // that is not a valid scalar.
    for (size_t i = 0; i < n && !used; ++i) used = !ValidScalar(static_cast<uint32_t>(wide[i]));
  } else if (!EncodeIconv(cp, wide, n, &out, default_char ? *default_char : '?', &used, strict)) {
    return 0;
  }
  // Set before the size checks, so a size query or a call with too short a buffer also reports it.
  if (used_default_char) *used_default_char = used ? TRUE : FALSE;
  if (multi_byte_len == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(multi_byte_len)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (!out.empty()) memcpy(multi_byte, out.data(), out.size());
  return static_cast<int>(out.size());
}

namespace win32 {

// Zero removes the override. An unknown page is refused before the store, so the previous setting
// stays in force.
bool SetAnsiCodePage(UINT code_page) {
  if (code_page == 0) {
    g_acp_override.store(0);
    return true;
  }
  if (!CodePageKnown(code_page)) return false;
  g_acp_override.store(code_page);
  return true;
}

// Lenient, so bad bytes become U+FFFD. If iconv cannot open the page, the result is empty and the
// last error is set.
std::wstring ToWide(const std::string& text, UINT code_page) {
  if (text.empty()) return std::wstring();
  std::wstring out;
  UINT cp = EffectiveCodePage(code_page);
  if (cp == CP_UTF8) {
    DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &out, false);
  } else {
    DecodeIconv(cp, text.data(), text.size(), &out, false);
  }
  return out;
}

// The caller is not told about lost characters: they become "?" on an iconv page and U+FFFD in
// UTF-8.
std::string FromWide(const std::wstring& text, UINT code_page) {
  if (text.empty()) return std::string();
  std::string out;
  UINT cp = EffectiveCodePage(code_page);
  if (cp == CP_UTF8) {
    EncodeUtf8(text.data(), text.size(), &out, false);
  } else {
    bool used = false;
    EncodeIconv(cp, text.data(), text.size(), &out, '?', &used, false);
  }
  return out;
}

std::wstring FromUtf16Le(const unsigned char* data, size_t size) {
  std::wstring out;
  out.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint32_t u = data[i] | (data[i + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 < size) {
        uint32_t v = data[i + 2] | (data[i + 3] << 8);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // The pair D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600 (hex).
          out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
          // Skips the low surrogate; the loop's own step skips the high one.
          i += 2;
          continue;
        }
      }
      // Only the unpaired high surrogate is consumed; the unit after it is read in its own right
      // on the next round.
      out.push_back(kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  // An odd last byte cannot form a unit and is marked with one replacement.
  if (size % 2) out.push_back(kReplacement);
  return out;
}

// The result holds raw bytes, low byte first, without a byte order mark or an added terminator.
// ASCII text has a zero in every second byte, so use size(), not strlen.
std::string ToUtf16Le(const std::wstring& text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (!ValidScalar(c)) c = kReplacement;
    if (c >= 0x10000) {
      // U+1F600 leaves F600, whose upper bits give D83D and whose low ten bits give DE00.
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

namespace detail {

std::string WideToUtf8(const wchar_t* text) {
  std::string out;
  if (text) EncodeUtf8(text, wcslen(text), &out, false);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  EncodeUtf8(text.data(), text.size(), &out, false);
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &out, false);
  return out;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// ASCII is folded without the locale. The UTF-8 locale is opened once, on the first other
// character, and kept; if it cannot be opened, such characters come back unchanged.
wchar_t FoldCase(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  // The process may run in the "C" locale, which folds ASCII only.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8) return c;
  return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

// Folds one character to one character, so the length and all positions stay the same.
std::wstring LowerWide(std::wstring text) {
  for (wchar_t& c : text) c = FoldCase(c);
  return text;
}

std::string GetEnv(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

// Returns the length without the terminator on success, but the needed size with it on failure,
// when nothing is copied. "abc" returns 3 with size 4, and 4 with size 3, so a result below size
// means success.
DWORD CopyOutString(const std::wstring& text, LPWSTR buffer, DWORD size) {
  if (!buffer || size <= text.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(text.size() + 1);
  }
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(text.size());
}

}  // namespace detail
}  // namespace win32
