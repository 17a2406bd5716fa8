// URL downloads: URLDownloadToFileW over libcurl.
#pragma once

#include "windows.h"

#ifndef INET_E_DOWNLOAD_FAILURE
#define INET_E_DOWNLOAD_FAILURE ((HRESULT)0x800C0008L)
#endif
#ifndef INET_E_INVALID_URL
#define INET_E_INVALID_URL ((HRESULT)0x800C0002L)
#endif

// Downloads an http or https address (TLS verified) into a file. The whole
// transfer is bounded (about 5 seconds, at most 16 MiB); the file appears
// only complete, by renaming a temporary file beside it, and is left as it
// was on any failure. Caller and callback are not used.
HRESULT URLDownloadToFileW(LPUNKNOWN caller, LPCWSTR url, LPCWSTR file, DWORD reserved,
                           LPVOID callback);

namespace win32 {
// Test hook: the total time a download may take (milliseconds, 0 = default).
void SetUrlDownloadTimeoutMs(long ms);
// Test hook: a CA bundle to trust instead of the system's (empty = system).
void SetUrlDownloadCaFile(const char* path);
}  // namespace win32
