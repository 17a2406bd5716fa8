// The Windows C run-time string helpers the code calls, with Windows
// meaning. The wide printf family takes Windows format strings: "%s" is a
// wide string there ("%hs"/"%S" narrow), "%c" a wide character, and
// "%I64d"/"%I64u"/"%I64x" 64-bit integers. "%ld" still reads a 64-bit long
// here: use <cinttypes> macros or "%d" for LONG values.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "win32/types.h"

typedef int errno_t;
#ifndef _TRUNCATE
#define _TRUNCATE ((size_t)-1)
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif

// Conversions.
int _wtoi(const wchar_t* text);
long _wtol(const wchar_t* text);
int64_t _wtoi64(const wchar_t* text);
int64_t _atoi64(const char* text);
double _wtof(const wchar_t* text);
char* _i64toa(int64_t value, char* buffer, int radix);
wchar_t* _i64tow(int64_t value, wchar_t* buffer, int radix);
char* _ui64toa(uint64_t value, char* buffer, int radix);
wchar_t* _ui64tow(uint64_t value, wchar_t* buffer, int radix);
char* _itoa(int value, char* buffer, int radix);
wchar_t* _itow(int value, wchar_t* buffer, int radix);
char* _ltoa(long value, char* buffer, int radix);
wchar_t* _ltow(long value, wchar_t* buffer, int radix);

// Comparisons without case (ASCII letters, as the "C" locale).
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);
int _wcsicmp(const wchar_t* a, const wchar_t* b);
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count);
wchar_t* _wcslwr(wchar_t* text);
wchar_t* _wcsupr(wchar_t* text);
char* _strlwr(char* text);
char* _strupr(char* text);
wchar_t* _wcsdup(const wchar_t* text);
char* _strdup(const char* text);

// Bounded copies. On a destination that is too small without _TRUNCATE the
// destination becomes empty and ERANGE is returned (Windows would end the
// program); with _TRUNCATE as the count the text is cut and STRUNCATE
// returned. A null destination or size 0 gives EINVAL.
errno_t strcpy_s(char* destination, size_t size, const char* source);
errno_t strncpy_s(char* destination, size_t size, const char* source, size_t count);
errno_t strcat_s(char* destination, size_t size, const char* source);
errno_t wcscpy_s(wchar_t* destination, size_t size, const wchar_t* source);
errno_t wcsncpy_s(wchar_t* destination, size_t size, const wchar_t* source, size_t count);
errno_t wcscat_s(wchar_t* destination, size_t size, const wchar_t* source);
errno_t memcpy_s(void* destination, size_t size, const void* source, size_t count);

// Formatting. *_s forms always terminate; on overflow swprintf_s/sprintf_s
// leave an empty text and return -1, _snwprintf_s/_snprintf_s with
// _TRUNCATE cut the text and return -1. _snprintf/_snwprintf behave as on
// Windows: -1 when the text does not fit, and no terminator then.
int swprintf_s(wchar_t* buffer, size_t size, const wchar_t* format, ...);
int _snwprintf_s(wchar_t* buffer, size_t size, size_t count, const wchar_t* format, ...);
int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...);
int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
int _vsnwprintf_s(wchar_t* buffer, size_t size, size_t count, const wchar_t* format, va_list args);
int vswprintf_s(wchar_t* buffer, size_t size, const wchar_t* format, va_list args);
int sprintf_s(char* buffer, size_t size, const char* format, ...);
int _snprintf_s(char* buffer, size_t size, size_t count, const char* format, ...);
int _snprintf(char* buffer, size_t count, const char* format, ...);
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args);
// user32's formatter: at most 1024 characters written (terminator included).
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);

// Array forms, as the Windows headers give them to C++.
template <size_t N>
inline errno_t strcpy_s(char (&destination)[N], const char* source) {
  return strcpy_s(destination, N, source);
}
template <size_t N>
inline errno_t strcat_s(char (&destination)[N], const char* source) {
  return strcat_s(destination, N, source);
}
template <size_t N>
inline errno_t strncpy_s(char (&destination)[N], const char* source, size_t count) {
  return strncpy_s(destination, N, source, count);
}
template <size_t N>
inline errno_t wcscpy_s(wchar_t (&destination)[N], const wchar_t* source) {
  return wcscpy_s(destination, N, source);
}
template <size_t N>
inline errno_t wcscat_s(wchar_t (&destination)[N], const wchar_t* source) {
  return wcscat_s(destination, N, source);
}
template <size_t N>
inline errno_t wcsncpy_s(wchar_t (&destination)[N], const wchar_t* source, size_t count) {
  return wcsncpy_s(destination, N, source, count);
}
template <size_t N>
inline int swprintf_s(wchar_t (&buffer)[N], const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vswprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}
template <size_t N>
inline int sprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}
template <size_t N>
inline int _snwprintf_s(wchar_t (&buffer)[N], size_t count, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf_s(buffer, N, count, format, args);
  va_end(args);
  return n;
}

// kernel32 string functions.
int lstrlenW(LPCWSTR text);
int lstrlenA(LPCSTR text);
LPWSTR lstrcpyW(LPWSTR destination, LPCWSTR source);
LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int max_count);
LPWSTR lstrcatW(LPWSTR destination, LPCWSTR source);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
// Without case, for all letters (not only ASCII).
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
