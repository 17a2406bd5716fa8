// URLDownloadToFileW on libcurl, and the shell interface identifiers.
#include "urlmon.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <string>

#include "shobjidl.h"

// Downloads an http or https address to a file through libcurl and defines two shell identifiers.
// The data goes to a ".part" file beside the target, which replaces the target only after the
// transfer, the size check and the flush have all succeeded, so a failed download leaves an
// existing target alone. The timeout and CA file are process-wide settings, read once the ".part"
// file is open.
const CLSID CLSID_TaskbarList = {
    0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
const IID IID_ITaskbarList = {
    0x56FDF342, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};

namespace {

const long kDefaultTimeoutMs = 5000;
// 16 MiB, or 16777216 bytes; a body of exactly this size is still accepted.
const curl_off_t kMaxBytes = 16 * 1024 * 1024;

// Zero or a negative value selects the default timeout.
std::atomic<long> g_timeoutMs{0};
std::mutex g_caLock;
std::string g_caFile;

std::string ToUtf8(LPCWSTR text) {
  std::string out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With length -1 the count includes the terminator, so 1 means empty text and 0 a failed
  // conversion. For "abc" n is 4, and the last resize drops the terminator.
  if (n <= 1) return out;
  out.resize(n);
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(n - 1);
  return out;
}

struct Sink {
  HANDLE file = INVALID_HANDLE_VALUE;
  curl_off_t bytes = 0;
  bool failed = false;
};

// Called by libcurl for each piece of the body. Returning a number other than n makes libcurl
// abort the transfer.
size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  sink->bytes += static_cast<curl_off_t>(n);
  // Counts received bytes itself, because the size limit given to libcurl may not help when the
  // server does not announce a length.
  if (sink->bytes > kMaxBytes) {
    sink->failed = true;
    return 0;
  }
  DWORD written = 0;
  if (!WriteFile(sink->file, data, static_cast<DWORD>(n), &written, nullptr) || written != n) {
    sink->failed = true;
    return 0;
  }
  return n;
}

}  // namespace

namespace win32 {
void SetUrlDownloadTimeoutMs(long ms) { g_timeoutMs = ms; }
void SetUrlDownloadCaFile(const char* path) {
  std::lock_guard<std::mutex> lock(g_caLock);
  g_caFile = path ? path : "";
}
}  // namespace win32

HRESULT URLDownloadToFileW(LPUNKNOWN, LPCWSTR url, LPCWSTR file, DWORD, LPVOID) {
  if (!url || !file || !*file) return E_INVALIDARG;
  const std::string address = ToUtf8(url);
  if (address.compare(0, 7, "http://") != 0 && address.compare(0, 8, "https://") != 0)
    return INET_E_INVALID_URL;

  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return E_OUTOFMEMORY;

  // Same folder as the target, so the final move can be a plain rename.
  const std::wstring part = std::wstring(file) + L".part";
  Sink sink;
  sink.file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (sink.file == INVALID_HANDLE_VALUE) {
    curl_easy_cleanup(curl);
    return INET_E_DOWNLOAD_FAILURE;
  }
  const long timeout = g_timeoutMs.load() > 0 ? g_timeoutMs.load() : kDefaultTimeoutMs;
  std::string ca;
  {
    std::lock_guard<std::mutex> lock(g_caLock);
    ca = g_caFile;
  }
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Turns HTTP status 400 and above into an error, so an error page is not saved as the file.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, kMaxBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Flushed and closed before the move, so the target name does not appear with data still
  // unwritten.
  const bool flushed = FlushFileBuffers(sink.file) != FALSE;
  CloseHandle(sink.file);
  // The tests run from left to right, so the move is attempted only when everything before it
  // succeeded.
  if (rc != CURLE_OK || sink.failed || !flushed ||
      !MoveFileExW(part.c_str(), file, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(part.c_str());
    return INET_E_DOWNLOAD_FAILURE;
  }
  return S_OK;
}
