// Code-page conversions. Wide text is UTF-32 here (wchar_t is 32 bits); the
// ANSI code page is UTF-8 unless the environment variable ZAVO_ACP names
// another ("936" or "GBK", for example) or a test sets it.
#pragma once

#include <string>

#include "win32/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001
#define CP_GBK 936

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

// Invalid or unmappable input becomes U+FFFD (to wide) or the default
// character "?" (to a code page; U+FFFD's UTF-8 form for CP_UTF8) unless the
// *_ERR_INVALID_CHARS flag asks for a failure. An output size of 0 returns the
// needed size; an input length of -1 converts the terminator too.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_len,
                        LPWSTR wide, int wide_len);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_len, LPSTR multi_byte,
                        int multi_byte_len, LPCSTR default_char, LPBOOL used_default_char);
UINT GetACP();
UINT GetOEMCP();
BOOL IsValidCodePage(UINT code_page);

namespace win32 {

// Sets the ANSI (and OEM) code page of the process: 65001 (UTF-8) or 936
// (GBK), or any code page iconv knows as "CP<n>". 0 restores the default from
// ZAVO_ACP. Returns false for an unknown code page.
bool SetAnsiCodePage(UINT code_page);

// Convenience wrappers over the two functions above.
std::wstring ToWide(const std::string& text, UINT code_page = CP_UTF8);
std::string FromWide(const std::wstring& text, UINT code_page = CP_UTF8);

// UTF-16LE byte sequences (files and wire formats that are UTF-16) to and
// from wide text; surrogate pairs are joined and split, lone surrogates
// become U+FFFD.
std::wstring FromUtf16Le(const unsigned char* data, size_t size);
std::string ToUtf16Le(const std::wstring& text);

}  // namespace win32
