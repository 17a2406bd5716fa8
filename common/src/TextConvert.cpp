// Code-page, URL and hash functions.
#include "TextConvert.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The code page the system uses for file names.
UINT AnsiCodePage() { return CP_ACP; }

// Narrow to wide in the given code page. The output is set whenever memory
// was available, even when the conversion produced nothing.
int ToWide(UINT codePage, wchar_t** out, const char* text) {
  // Length -1 makes the call include the terminating NUL in its count. "abc" needs 4, 5 are
  // allocated and 4 is returned; a failed conversion leaves an empty string and returns 0. The
  // caller releases the buffer with free.
  const int needed = ::MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  const size_t chars = (needed > 0 ? static_cast<size_t>(needed) : 0) + 1;
  wchar_t* buffer = static_cast<wchar_t*>(std::calloc(chars, sizeof(wchar_t)));
  if (!buffer) return 0;
  int written = 0;
  if (needed > 0) written = ::MultiByteToWideChar(codePage, 0, text, -1, buffer, needed);
  if (written < 0) written = 0;
  buffer[chars - 1] = L'\0';
  *out = buffer;
  return written;
}

// Same scheme as ToWide, terminator counted too. The last two arguments must be null for CP_UTF8.
int FromWide(UINT codePage, char** out, const wchar_t* text) {
  const int needed = ::WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  const size_t bytes = (needed > 0 ? static_cast<size_t>(needed) : 0) + 1;
  char* buffer = static_cast<char*>(std::calloc(bytes, 1));
  if (!buffer) return 0;
  int written = 0;
  if (needed > 0)
    written = ::WideCharToMultiByte(codePage, 0, text, -1, buffer, needed, nullptr, nullptr);
  if (written < 0) written = 0;
  buffer[bytes - 1] = '\0';
  *out = buffer;
  return written;
}

// The effective length: up to `length` bytes or the first NUL, whichever
// comes first, so a length larger than the text never reads past its end.
size_t EffectiveLength(const char* text, int length) {
  // Zero or less means the whole text. For "abc", length 2 gives 2 and length 10 gives 3.
  if (length <= 0) return std::strlen(text);
  const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - text)
             : static_cast<size_t>(length);
}

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// strchr also finds the terminating NUL of its list, so the test of c keeps a zero byte from
// counting as a mark.
bool IsUnreservedMark(unsigned char c) { return std::strchr("!'()*-._~", c) != nullptr && c; }

int UrlEncode(char** out, const char* text, int length, bool strict) {
  if (!text) return 0;
  const size_t len = EffectiveLength(text, length);
  if (len == 0) return 0;
  // In the worst case each byte becomes three, as in "%2F"; the zeroed spare bytes terminate the
  // result.
  char* buffer = static_cast<char*>(std::calloc(3 * len + 2, 1));
  if (!buffer) return 0;
  *out = buffer;
  static const char kHex[] = "0123456789ABCDEF";
  char* p = buffer;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Strict mode escapes the marks too: "a-b" stays as it is normally and becomes "a%2Db" when
    // strict.
    if (IsAlnum(c) || (!strict && IsUnreservedMark(c))) {
      *p++ = static_cast<char>(c);
    } else if (c == ' ') {
      *p++ = '%';
      *p++ = '2';
      *p++ = '0';
    } else {
      *p++ = '%';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0x0F];
    }
  }
  // The terminator isn't counted here, unlike in ToWide and FromWide.
  return static_cast<int>(p - buffer);
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Converts an intermediate narrow result to wide text and frees it.
int NarrowResultToWide(wchar_t** out, char* narrow, int narrowResult) {
  int result = 0;
  if (narrowResult > 0) result = lo_C2W(out, narrow);
  std::free(narrow);
  return result;
}

template <typename Char>
uint32_t Hash(const Char* text);

// Computes h = 31 * h + c modulo 2^32: "ab" gives 97 * 31 + 98 = 3105. Going through signed char
// gives the same hash whether plain char is signed or not; byte 0xE9 adds -23.
template <>
uint32_t Hash<char>(const char* text) {
  uint32_t h = 0;
  if (!text) return 0;
  for (; *text; ++text)
    h = 31u * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*text)));
  return h;
}

template <>
uint32_t Hash<wchar_t>(const wchar_t* text) {
  uint32_t h = 0;
  if (!text) return 0;
  for (; *text; ++text) {
    const uint32_t c = static_cast<uint32_t>(*text);
    // Where wchar_t has 32 bits, a character above 0xFFFF is hashed as its two UTF-16 units, so
    // the result matches that of 16-bit wchar_t. U+1F600 gives v = 0xF600, then 0xD83D and 0xDE00.
    if (c > 0xFFFF && c <= 0x10FFFF) {
      const uint32_t v = c - 0x10000;
      h = 31u * h + (0xD800u + (v >> 10));
      h = 31u * h + (0xDC00u + (v & 0x3FF));
    } else {
      h = 31u * h + (c & 0xFFFF);
    }
  }
  return h;
}

}  // namespace

extern "C" {

// Null or empty text returns 0 and leaves *out untouched, so callers should set it to null before
// they free it.
int lo_C2W(wchar_t** out, const char* text) {
  if (!out || !text || !*text) return 0;
  return ToWide(AnsiCodePage(), out, text);
}

int lo_W2C(char** out, const wchar_t* text) {
  if (!out || !text || !*text) return 0;
  return FromWide(AnsiCodePage(), out, text);
}

int lo_W2Utf8(char** out, const wchar_t* text) {
  if (!out || !text || !*text) return 0;
  return FromWide(CP_UTF8, out, text);
}

// Empty text is accepted here, unlike in lo_C2W: it yields an allocated empty string and returns 1
// for the terminator.
int lo_Utf82W(wchar_t** out, const char* text) {
  if (!out || !text) return 0;
  return ToWide(CP_UTF8, out, text);
}

// Goes through wide text, since the system calls convert only to and from it. If the first step
// fails, wide is still null and free does nothing.
int lo_C2Utf8(char** out, const char* text) {
  wchar_t* wide = nullptr;
  const int n = lo_C2W(&wide, text);
  int result = 0;
  if (n >= 1) result = lo_W2Utf8(out, wide);
  std::free(wide);
  return result;
}

int lo_Utf82C(char** out, const char* text) {
  wchar_t* wide = nullptr;
  const int n = lo_Utf82W(&wide, text);
  int result = 0;
  if (n != 0) result = lo_W2C(out, wide);
  std::free(wide);
  return result;
}

int lo_UrlEncodeA(char** out, const char* text, int length) {
  if (!out) return 0;
  return UrlEncode(out, text, length, false);
}

int lo_UrlEncode(wchar_t** out, const char* text, int length) {
  if (!out) return 0;
  char* narrow = nullptr;
  const int n = UrlEncode(&narrow, text, length, false);
  return NarrowResultToWide(out, narrow, n);
}

int lo_UrlEncodeEx(wchar_t** out, const char* text, int length) {
  if (!out) return 0;
  char* narrow = nullptr;
  const int n = UrlEncode(&narrow, text, length, true);
  return NarrowResultToWide(out, narrow, n);
}

// Decodes "a%20b" to "a b" and returns 3. A '+' is copied, not turned into a space. *out is set
// only on success.
int lo_UrlDecodeA(char** out, const char* text, int length) {
  if (!out || !text) return 0;
  const size_t len = EffectiveLength(text, length);
  if (len == 0) return 0;
  char* buffer = static_cast<char*>(std::calloc(len + 1, 1));
  if (!buffer) return 0;
  char* p = buffer;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '%') {
      *p++ = static_cast<char>(c);
      continue;
    }
    // "50%" returns -1, while "%zz" has its three bytes and is kept literally.
    if (len - i < 3) {  // the text ends inside the escape
      std::free(buffer);
      return -1;
    }
    const int hi = HexValue(static_cast<unsigned char>(text[i + 1]));
    const int lo = HexValue(static_cast<unsigned char>(text[i + 2]));
    if (hi < 0 || lo < 0) {
      *p++ = '%';  // not an escape: keep it, the next bytes are copied as they come
      continue;
    }
    *p++ = static_cast<char>((hi << 4) | lo);
    // With the loop's own step this passes all three bytes of the escape.
    i += 2;
  }
  *out = buffer;
  return static_cast<int>(p - buffer);
}

int lo_UrlDecode(wchar_t** out, const char* text, int length) {
  if (!out) return 0;
  char* narrow = nullptr;
  const int n = lo_UrlDecodeA(&narrow, text, length);
  // Hands on 0 or the -1 of a cut-off escape, with *out untouched.
  if (n <= 0) {
    std::free(narrow);
    return n;
  }
  return NarrowResultToWide(out, narrow, n);
}

}  // extern "C"

// The cast through int32_t keeps the value in signed 32-bit range even where long has 64 bits:
// 0xFFFFFFFF gives -1.
long HashHelper::HashCode(const char* text) {
  return static_cast<long>(static_cast<int32_t>(Hash(text)));
}

long HashHelper::HashCode(const wchar_t* text) {
  return static_cast<long>(static_cast<int32_t>(Hash(text)));
}

unsigned long HashHelper::UnsignedHashCode(const char* text) { return Hash(text); }

unsigned long HashHelper::UnsignedHashCode(const wchar_t* text) { return Hash(text); }
