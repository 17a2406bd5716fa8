// Profile (INI) functions. Files may be UTF-16LE with a byte-order mark (the
// settings file), UTF-8 (with or without a mark) or in the ANSI code page;
// a write keeps the file's encoding, and a file we create is UTF-16LE with a
// mark. Nothing is cached: every call reads the file, and every write
// replaces it atomically. Section and key names compare without case.
#pragma once

#include "win32/types.h"

// Section null: the names of all sections; key null: the names of all keys
// of the section; each name NUL-terminated, the list ended by an extra NUL.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer,
                               DWORD size, LPCWSTR file_name);
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file_name);
// Value null deletes the key; key null deletes the whole section.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file_name);
DWORD GetPrivateProfileSectionNamesW(LPWSTR buffer, DWORD size, LPCWSTR file_name);

// ANSI forms: texts in the ANSI code page.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                               DWORD size, LPCSTR file_name);
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name);

// Generic (Unicode) names.
#define GetPrivateProfileString GetPrivateProfileStringW
#define GetPrivateProfileInt GetPrivateProfileIntW
#define WritePrivateProfileString WritePrivateProfileStringW
#define GetPrivateProfileSectionNames GetPrivateProfileSectionNamesW
