// Conversions between the system's text forms (wide text, the ANSI code page
// of the process, UTF-8), URL encoding and decoding, and a small string hash.
//
// Every lo_ function takes the address of an output pointer first. A result
// text is allocated with malloc, NUL-terminated, and belongs to the caller,
// who frees it with free. Whenever the output pointer has been set the caller
// frees it, even when the result is 0.
#pragma once

#include "OrboCommApi.h"

extern "C" {

// ANSI code page to wide text; wide characters written, NUL included; 0 for a
// null or empty text (output untouched).
ORBOCOMM_API int lo_C2W(wchar_t** out, const char* text);
// Wide text to the ANSI code page; bytes written, NUL included; 0 for a null
// or empty text.
ORBOCOMM_API int lo_W2C(char** out, const wchar_t* text);
// Wide text to UTF-8; bytes written, NUL included; 0 for a null or empty text.
ORBOCOMM_API int lo_W2Utf8(char** out, const wchar_t* text);
// UTF-8 to wide text; an empty text is converted (result 1); 0 for null.
ORBOCOMM_API int lo_Utf82W(wchar_t** out, const char* text);
// ANSI code page to UTF-8, through wide text.
ORBOCOMM_API int lo_C2Utf8(char** out, const char* text);
// UTF-8 to the ANSI code page, through wide text.
ORBOCOMM_API int lo_Utf82C(char** out, const char* text);

// URL encoding: ASCII letters, digits and ! ' ( ) * - . _ ~ stay, a space
// becomes %20, every other byte %XX (upper-case). length <= 0: up to the NUL;
// the walk also ends at a NUL. Result: length of the encoded text; 0 for a
// null or empty text.
ORBOCOMM_API int lo_UrlEncodeA(char** out, const char* text, int length);
// lo_UrlEncodeA, then lo_C2W of its result.
ORBOCOMM_API int lo_UrlEncode(wchar_t** out, const char* text, int length);
// Strict encoding (only ASCII letters and digits stay), then lo_C2W.
ORBOCOMM_API int lo_UrlEncodeEx(wchar_t** out, const char* text, int length);
// URL decoding: %XX (either case) becomes the byte; "+" stays "+"; a "%"
// followed by something other than two hexadecimal digits is copied as it
// is. Result: decoded length; 0 for a null or empty text; -1 (output
// untouched) when the text ends inside an escape.
ORBOCOMM_API int lo_UrlDecodeA(char** out, const char* text, int length);
// lo_UrlDecodeA, then lo_C2W when it gave more than 0.
ORBOCOMM_API int lo_UrlDecode(wchar_t** out, const char* text, int length);

}  // extern "C"

// hash = 31 * hash + character over the text, in wrapping 32-bit arithmetic.
// Narrow bytes count as signed values; wide characters as UTF-16 code units
// (a character beyond 16 bits counts as its surrogate pair). Null gives 0.
class ORBOCOMM_API HashHelper {
 public:
  static long HashCode(const char* text);
  static long HashCode(const wchar_t* text);
  static unsigned long UnsignedHashCode(const char* text);
  static unsigned long UnsignedHashCode(const wchar_t* text);
};
