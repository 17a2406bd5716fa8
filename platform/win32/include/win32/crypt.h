// Per-user data protection. The key is a random 32-byte key in
// $XDG_CONFIG_HOME/zavo/dpapi.key, readable by its owner only (0600, created
// atomically on first use); a key file that others may read or write is
// refused. Blobs are sealed with XChaCha20-Poly1305 (libsodium); the optional
// entropy is authenticated with them, so a changed blob or other entropy
// fails with ERROR_INVALID_DATA.
#pragma once

#include "win32/types.h"
#include "win32/process.h"

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} DATA_BLOB, CRYPT_INTEGER_BLOB, *PDATA_BLOB;

typedef struct _CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  HWND hwndApp;
  LPCWSTR szPrompt;
} CRYPTPROTECT_PROMPTSTRUCT, *PCRYPTPROTECT_PROMPTSTRUCT;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4
#define CRYPTPROTECT_AUDIT 0x10

// out->pbData is freed with LocalFree. CRYPTPROTECT_LOCAL_MACHINE is not
// supported (ERROR_NOT_SUPPORTED): protection is per user only.
BOOL CryptProtectData(DATA_BLOB* data_in, LPCWSTR description, DATA_BLOB* entropy, PVOID reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* data_out);
// *description (when asked) is freed with LocalFree.
BOOL CryptUnprotectData(DATA_BLOB* data_in, LPWSTR* description, DATA_BLOB* entropy, PVOID reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* data_out);
