// The Windows C run-time string helpers, with Windows meaning.
#include "win32/crt.h"

#include "internal.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// Rewrites a Windows printf format for glibc. wide: the format belongs to a
// wide function, where a plain "%s"/"%c" means wide text.
template <class Char>
std::basic_string<Char> TranslateFormat(const Char* format, bool wide) {
  // Text between conversions is copied as it is. A conversion is taken apart into flags, width,
  // precision, length and type, and the parts that differ are rewritten: "%-8I64d" becomes
  // "%-8lld", and in a wide function "%s" becomes "%ls". A null format gives an empty result.
  std::basic_string<Char> out;
  if (!format) return out;
  const Char* p = format;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    out += *p++;
    if (*p == '%') {
      out += *p++;
      continue;
    }
    // flags, width, precision
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') out += *p++;
    while ((*p >= '0' && *p <= '9') || *p == '*') out += *p++;
    if (*p == '.') {
      out += *p++;
      while ((*p >= '0' && *p <= '9') || *p == '*') out += *p++;
    }
    // length
    enum { kNone, kShort, kLong } size = kNone;
    // The length prefix is held back until the type letter is known, because text types drop it
    // and get "l" or nothing instead.
    std::basic_string<Char> length;
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      length = {Char('l'), Char('l')};
      p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      // "I32" leaves the length empty, since a plain int already has 32 bits: "%I32u" becomes
      // "%u".
      p += 3;
    } else if (p[0] == 'I') {
      // A bare "I" marks a pointer-sized integer, which glibc spells "z". This test must stay
      // after I64 and I32, which begin with the same letter.
      length = {Char('z')};
      ++p;
    } else if (p[0] == 'h' && p[1] != 'h') {
      size = kShort;
      length = {Char('h')};
      ++p;
    } else if (p[0] == 'w') {
      size = kLong;
      length = {Char('l')};
      ++p;
    } else if (p[0] == 'l' && p[1] != 'l') {
      size = kLong;
      length = {Char('l')};
      ++p;
    } else {
      // Doubled prefixes such as "ll" and "hh" fail the tests above, which look at the second
      // letter, and pass through here unchanged.
      while (*p == 'l' || *p == 'h' || *p == 'L' || *p == 'z' || *p == 'j' || *p == 't' ||
             *p == 'q') {
        length += *p++;
      }
    }
    Char c = *p;
    // The format ended inside a conversion. Stepping on would move p past the terminator, so the
    // loop ends with what was copied so far.
    if (!c) break;
    ++p;
    if (c == 's' || c == 'c' || c == 'S' || c == 'C') {
      bool upper = c == 'S' || c == 'C';
      // glibc reads a bare "%s" as narrow in both function families and "%ls" as wide, so the
      // width has to be spelled out. An h, l or w prefix decides it alone. Without one the capital
      // letter flips the default: "%S" becomes "%s" in a wide function and "%ls" in a narrow one.
      bool as_wide;
      if (size == kShort)
        as_wide = false;
      else if (size == kLong)
        as_wide = true;
      else
        as_wide = wide != upper;
      if (as_wide) out += Char('l');
      out += Char(upper ? c - 'A' + 'a' : c);
      continue;
    }
    out += length;
    out += c;
  }
  return out;
}

// Formats in a UTF-8 character locale whatever the process locale, so that
// narrow text inside wide formats (and wide text inside narrow ones) converts
// as UTF-8 instead of failing in the "C" locale.
class CUtf8Scope {
 public:
  CUtf8Scope() {
    // The locale is made once and kept for the life of the process. uselocale switches just the
    // calling thread, so other threads are not disturbed. The categories outside LC_CTYPE come
    // from the "C" locale, which keeps the decimal point a ".". If the locale can't be made,
    // nothing is switched.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    m_old = utf8 ? uselocale(utf8) : static_cast<locale_t>(0);
  }
  ~CUtf8Scope() {
    if (m_old) uselocale(m_old);
  }

 private:
  // The locale to put back; null means the constructor changed nothing.
  locale_t m_old;
};

// vswprintf reports a buffer that is too small as a plain failure, without the length it needs. So
// the text is tried in growing buffers of 256, 1024, 4096 and so on up to 1048576 characters,
// seven tries at most. On failure ok is false and the result is empty.
std::wstring FormatWide(const wchar_t* format, va_list args, bool* ok) {
  CUtf8Scope scope;
  std::wstring f = TranslateFormat(format, true);
  std::vector<wchar_t> buf(256);
  for (;;) {
    va_list copy;
    // Formatting uses up a va_list, so each try works on its own copy of args.
    va_copy(copy, args);
    int n = vswprintf(buf.data(), buf.size(), f.c_str(), copy);
    va_end(copy);
    if (n >= 0) {
      *ok = true;
      return std::wstring(buf.data(), static_cast<size_t>(n));
    }
    // Either too small or unconvertible text; give up past 1 MiB.
    if (buf.size() >= (1u << 20)) {
      *ok = false;
      return std::wstring();
    }
    buf.resize(buf.size() * 4);
  }
}

// Narrow formatting does report the length it needs, so one pass measures and a second one writes.
// Both run under the same locale scope, or the two lengths could differ.
std::string FormatNarrow(const char* format, va_list args, bool* ok) {
  CUtf8Scope scope;
  std::string f = TranslateFormat(format, false);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, f.c_str(), copy);
  va_end(copy);
  if (n < 0) {
    *ok = false;
    return std::string();
  }
  // The extra character takes the terminator that vsnprintf writes; the resize below removes it
  // again.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  vsnprintf(&out[0], out.size(), f.c_str(), copy);
  va_end(copy);
  out.resize(static_cast<size_t>(n));
  *ok = true;
  return out;
}

// The *_s contract: fits, or the destination becomes empty.
template <class Char>
int PutBounded(Char* buffer, size_t size, const std::basic_string<Char>& text, bool ok) {
  if (!buffer || size == 0) return -1;
  // The comparison is >= because the terminator needs a place too. With size 4, "abc" is stored
  // and 3 is returned, while "abcd" leaves an empty string and returns -1.
  if (!ok || text.size() >= size) {
    buffer[0] = 0;
    return -1;
  }
  std::char_traits<Char>::copy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return static_cast<int>(text.size());
}

// _snprintf_s with a count (or _TRUNCATE).
template <class Char>
int PutCounted(Char* buffer, size_t size, size_t count, const std::basic_string<Char>& text,
               bool ok) {
  if (!buffer || size == 0) return -1;
  if (!ok) {
    buffer[0] = 0;
    return -1;
  }
  // The limit counts characters without the terminator. For "abcde" and size 4, _TRUNCATE stores
  // "abc" and count 2 stores "ab", both returning -1, while count 10 falls into the next test and
  // leaves the buffer empty.
  size_t limit = count == _TRUNCATE ? size - 1 : count;
  if (count != _TRUNCATE && count >= size && text.size() >= size) {
    buffer[0] = 0;  // would not fit the buffer at all
    return -1;
  }
  // n is below size in each case that gets here, so the terminator written at n stays inside the
  // buffer.
  size_t n = text.size() < limit ? text.size() : limit;
  std::char_traits<Char>::copy(buffer, text.data(), n);
  buffer[n] = 0;
  return text.size() > limit ? -1 : static_cast<int>(n);
}

// _snprintf: no terminator when the text fills the buffer exactly or more.
template <class Char>
int PutUnterminated(Char* buffer, size_t count, const std::basic_string<Char>& text, bool ok) {
  if (!ok || !buffer) return -1;
  // With count 3, "ab" is terminated and returns 2, "abc" fills the buffer without a terminator
  // and returns 3, and "abcd" stores "abc" and returns -1. Callers that need a terminated string
  // must add the terminator themselves.
  size_t n = text.size() < count ? text.size() : count;
  std::char_traits<Char>::copy(buffer, text.data(), n);
  if (text.size() < count) buffer[text.size()] = 0;
  return text.size() > count ? -1 : static_cast<int>(text.size());
}

// Digits come out lowest first, so they are collected in tmp and copied backwards. The do loop
// runs at least once, which makes 0 print as "0". The buffer size is not known here: the caller
// must leave room for the sign, the digits and the terminator. A radix outside 2 to 36 gives an
// empty string.
template <class Char>
Char* ToText(uint64_t magnitude, bool negative, Char* buffer, int radix) {
  if (!buffer) return buffer;
  if (radix < 2 || radix > 36) {
    buffer[0] = 0;
    return buffer;
  }
  // The longest case is 64 binary digits, which fits.
  Char tmp[72];
  int n = 0;
  do {
    int d = static_cast<int>(magnitude % static_cast<unsigned>(radix));
    tmp[n++] = static_cast<Char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= static_cast<unsigned>(radix);
  } while (magnitude);
  Char* p = buffer;
  if (negative) *p++ = '-';
  while (n) *p++ = tmp[--n];
  *p = 0;
  return buffer;
}

// Only radix 10 prints a minus sign; other radixes show the two's complement bits. With bits 32
// the sign extension is masked off, so -1 in radix 16 is "ffffffff" and not sixteen f's.
template <class Char>
Char* SignedToText(int64_t v, Char* buffer, int radix, int bits) {
  // Adding 1 before negating avoids overflow for the lowest int64_t, whose positive value does not
  // fit the type. For -5 this is -(-4) + 1 = 5.
  if (radix == 10 && v < 0) return ToText(static_cast<uint64_t>(-(v + 1)) + 1, true, buffer, radix);
  uint64_t u = static_cast<uint64_t>(v);
  if (bits == 32) u &= 0xFFFFFFFFULL;
  return ToText(u, false, buffer, radix);
}

// Folds A to Z alone, so the result does not depend on the process locale; other characters come
// back unchanged.
int FoldAscii(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Returns -1, 0 or 1 for the first differing character after folding. A string that ends early
// differs at its terminator, and the loop stops when both end together. Callers without a limit
// pass SIZE_MAX. Both pointers must be valid; count 0 compares equal.
template <class Char>
int CompareNoCase(const Char* a, const Char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int x = FoldAscii(static_cast<int>(a[i])), y = FoldAscii(static_cast<int>(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

// Shared by the bounded copy functions. For "abcdef" and size 4, count 3 stores "abc" and returns
// 0, count 5 empties the destination and returns ERANGE, and _TRUNCATE stores "abc" and returns
// STRUNCATE. The source is read no further than its terminator or the count.
template <class Char>
errno_t CopyBounded(Char* d, size_t size, const Char* s, size_t count) {
  if (!d || size == 0) return EINVAL;
  if (!s) {
    d[0] = 0;
    return EINVAL;
  }
  size_t len = 0;
  size_t max = count == _TRUNCATE ? size : count;
  while (len < max && s[len]) ++len;
  if (count == _TRUNCATE && len >= size) {
    std::char_traits<Char>::copy(d, s, size - 1);
    d[size - 1] = 0;
    return STRUNCATE;
  }
  if (len >= size) {
    d[0] = 0;
    return ERANGE;
  }
  std::char_traits<Char>::copy(d, s, len);
  d[len] = 0;
  return 0;
}

// On failure the text already in d is lost as well, since d is emptied. With size 6, "abc" plus
// "de" fits, while "abc" plus "def" needs 7 places and returns ERANGE.
template <class Char>
errno_t AppendBounded(Char* d, size_t size, const Char* s) {
  if (!d || size == 0) return EINVAL;
  size_t dl = 0;
  while (dl < size && d[dl]) ++dl;
  // No terminator within size means d held no valid string, so there is no end to append to.
  if (dl == size || !s) {
    d[0] = 0;
    return EINVAL;
  }
  size_t sl = std::char_traits<Char>::length(s);
  if (dl + sl >= size) {
    d[0] = 0;
    return ERANGE;
  }
  // One more than the length, so the terminator of s is copied along.
  std::char_traits<Char>::copy(d + dl, s, sl + 1);
  return 0;
}

// Saturates instead of cutting off high bits: 3000000000 becomes INT_MAX, not a negative number.
int ClampInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

int _wtoi(const wchar_t* text) { return text ? ClampInt(wcstoll(text, nullptr, 10)) : 0; }
long _wtol(const wchar_t* text) { return text ? ClampInt(wcstoll(text, nullptr, 10)) : 0; }
int64_t _wtoi64(const wchar_t* text) { return text ? wcstoll(text, nullptr, 10) : 0; }
int64_t _atoi64(const char* text) { return text ? strtoll(text, nullptr, 10) : 0; }
double _wtof(const wchar_t* text) { return text ? wcstod(text, nullptr) : 0.0; }

char* _i64toa(int64_t value, char* buffer, int radix) {
  return SignedToText(value, buffer, radix, 64);
}
wchar_t* _i64tow(int64_t value, wchar_t* buffer, int radix) {
  return SignedToText(value, buffer, radix, 64);
}
char* _ui64toa(uint64_t value, char* buffer, int radix) {
  return ToText(value, false, buffer, radix);
}
wchar_t* _ui64tow(uint64_t value, wchar_t* buffer, int radix) {
  return ToText(value, false, buffer, radix);
}
char* _itoa(int value, char* buffer, int radix) { return SignedToText(value, buffer, radix, 32); }
wchar_t* _itow(int value, wchar_t* buffer, int radix) {
  return SignedToText(value, buffer, radix, 32);
}
char* _ltoa(long value, char* buffer, int radix) {
  return SignedToText(static_cast<int64_t>(value), buffer, radix, 64);
}
wchar_t* _ltow(long value, wchar_t* buffer, int radix) {
  return SignedToText(static_cast<int64_t>(value), buffer, radix, 64);
}

// SIZE_MAX stands for no limit; the comparison ends at the terminators.
int _stricmp(const char* a, const char* b) { return CompareNoCase(a, b, SIZE_MAX); }
int _strnicmp(const char* a, const char* b, size_t count) { return CompareNoCase(a, b, count); }
int _wcsicmp(const wchar_t* a, const wchar_t* b) { return CompareNoCase(a, b, SIZE_MAX); }
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count) {
  return CompareNoCase(a, b, count);
}

// Works in place and returns its argument, so null comes back as null. Only ASCII letters change.
wchar_t* _wcslwr(wchar_t* text) {
  for (wchar_t* p = text; p && *p; ++p) *p = static_cast<wchar_t>(FoldAscii(*p));
  return text;
}
wchar_t* _wcsupr(wchar_t* text) {
  for (wchar_t* p = text; p && *p; ++p) {
    if (*p >= L'a' && *p <= L'z') *p = static_cast<wchar_t>(*p - L'a' + L'A');
  }
  return text;
}
char* _strlwr(char* text) {
  for (char* p = text; p && *p; ++p) *p = static_cast<char>(FoldAscii(*p));
  return text;
}
char* _strupr(char* text) {
  for (char* p = text; p && *p; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}
// The copy comes from malloc, and the caller must release it with free.
wchar_t* _wcsdup(const wchar_t* text) { return text ? wcsdup(text) : nullptr; }
char* _strdup(const char* text) { return text ? strdup(text) : nullptr; }

errno_t strcpy_s(char* d, size_t size, const char* s) {
  // The count is one below SIZE_MAX because SIZE_MAX is the value of _TRUNCATE in the Windows
  // run-time, and a plain copy must fail, not cut the text.
  return CopyBounded(d, size, s, SIZE_MAX - 1);
}
errno_t strncpy_s(char* d, size_t size, const char* s, size_t count) {
  return CopyBounded(d, size, s, count);
}
errno_t strcat_s(char* d, size_t size, const char* s) { return AppendBounded(d, size, s); }
errno_t wcscpy_s(wchar_t* d, size_t size, const wchar_t* s) {
  return CopyBounded(d, size, s, SIZE_MAX - 1);
}
errno_t wcsncpy_s(wchar_t* d, size_t size, const wchar_t* s, size_t count) {
  return CopyBounded(d, size, s, count);
}
errno_t wcscat_s(wchar_t* d, size_t size, const wchar_t* s) { return AppendBounded(d, size, s); }

// Sizes are in bytes. Count 0 succeeds before the pointers are looked at. A missing source or a
// destination that is too small clears the whole destination, so no old content is taken for the
// copy.
errno_t memcpy_s(void* destination, size_t size, const void* source, size_t count) {
  if (count == 0) return 0;
  if (!destination) return EINVAL;
  if (!source || size < count) {
    memset(destination, 0, size);
    return source ? ERANGE : EINVAL;
  }
  memcpy(destination, source, count);
  return 0;
}

// The text is complete in its own string before buffer is written, so an argument may point into
// buffer.
int vswprintf_s(wchar_t* buffer, size_t size, const wchar_t* format, va_list args) {
  bool ok;
  std::wstring s = FormatWide(format, args, &ok);
  return PutBounded(buffer, size, s, ok);
}

int swprintf_s(wchar_t* buffer, size_t size, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vswprintf_s(buffer, size, format, args);
  va_end(args);
  return n;
}

int _vsnwprintf_s(wchar_t* buffer, size_t size, size_t count, const wchar_t* format, va_list args) {
  bool ok;
  std::wstring s = FormatWide(format, args, &ok);
  return PutCounted(buffer, size, count, s, ok);
}

int _snwprintf_s(wchar_t* buffer, size_t size, size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf_s(buffer, size, count, format, args);
  va_end(args);
  return n;
}

int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
  bool ok;
  std::wstring s = FormatWide(format, args, &ok);
  return PutUnterminated(buffer, count, s, ok);
}

int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

int vsprintf_s(char* buffer, size_t size, const char* format, va_list args) {
  bool ok;
  std::string s = FormatNarrow(format, args, &ok);
  return PutBounded(buffer, size, s, ok);
}

int sprintf_s(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsprintf_s(buffer, size, format, args);
  va_end(args);
  return n;
}

// The arguments are used up by FormatNarrow, so va_end can come before the result is stored.
int _snprintf_s(char* buffer, size_t size, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok;
  std::string s = FormatNarrow(format, args, &ok);
  va_end(args);
  return PutCounted(buffer, size, count, s, ok);
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  bool ok;
  std::string s = FormatNarrow(format, args, &ok);
  return PutUnterminated(buffer, count, s, ok);
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

// No size is passed, so buffer must have room for 1024 characters: at most 1023 of text and the
// terminator. When formatting fails the text is empty, and the call stores an empty string and
// returns 0.
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
  if (!buffer) return 0;
  bool ok;
  std::wstring s = FormatWide(format, args, &ok);
  if (s.size() > 1023) s.resize(1023);
  wmemcpy(buffer, s.data(), s.size());
  buffer[s.size()] = 0;
  return static_cast<int>(s.size());
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfW(buffer, format, args);
  va_end(args);
  return n;
}

int lstrlenW(LPCWSTR text) { return text ? static_cast<int>(wcslen(text)) : 0; }
int lstrlenA(LPCSTR text) { return text ? static_cast<int>(strlen(text)) : 0; }
LPWSTR lstrcpyW(LPWSTR d, LPCWSTR s) { return d && s ? wcscpy(d, s) : nullptr; }
// max_count includes the terminator: with 4, "abcdef" is stored as "abc". The result is terminated
// even when the text is cut.
LPWSTR lstrcpynW(LPWSTR d, LPCWSTR s, int max_count) {
  if (!d || !s || max_count <= 0) return nullptr;
  int i = 0;
  for (; i < max_count - 1 && s[i]; ++i) d[i] = s[i];
  d[i] = 0;
  return d;
}
LPWSTR lstrcatW(LPWSTR d, LPCWSTR s) { return d && s ? wcscat(d, s) : nullptr; }
// Null counts as an empty string. wcscmp promises just the sign of its result, so it is brought to
// -1, 0 or 1.
int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  int r = wcscmp(a ? a : L"", b ? b : L"");
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}
// Folds with the shared FoldCase instead of the ASCII folding that _wcsicmp uses, so the two can
// differ outside ASCII.
int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  a = a ? a : L"";
  b = b ? b : L"";
  for (;; ++a, ++b) {
    wint_t x = static_cast<wint_t>(win32::detail::FoldCase(*a));
    wint_t y = static_cast<wint_t>(win32::detail::FoldCase(*b));
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}
