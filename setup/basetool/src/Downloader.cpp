/*
 * Streams one HTTP body straight into a newly created file. Download checks the address, sets the
 * transfer bounds and hands libcurl a sink; the sink judges the response on the first bytes,
 * creates the file and then writes each piece at its own offset. The sink and the code after the
 * transfer share the descriptor, the byte count and the refusal flag, from which the final result
 * is decided. Stop may come from another thread, through the atomic flag.
 */
#include "basetool/Downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "basetool/CodePage.h"
#include "zavo/Curl.h"

namespace basetool {

namespace {

// Both values are passed as long long, so a format may use only 64-bit conversions; text beyond
// 159 bytes is cut.
std::wstring Format(const char* fmt, long long a, long long b = 0) {
  char text[160];
  snprintf(text, sizeof text, fmt, a, b);
  return Utf8ToUnicode(text);
}

// The transport's own text for a failure, else "网络异常 %u".
std::wstring TransferText(const zavo::curl::Result& r) {
  if (!r.error.empty()) return Utf8ToUnicode(r.error);
  const char* text = curl_easy_strerror(r.code);
  if (text && *text) return Utf8ToUnicode(text);
  wchar_t buffer[64];
  swprintf(buffer, 64, L"网络异常 %u", static_cast<unsigned>(r.code));
  return buffer;
}

std::wstring SystemText(int err) {
  const char* text = strerror(err);
  if (text && *text) return Utf8ToUnicode(text);
  wchar_t buffer[64];
  swprintf(buffer, 64, L"网络异常 %u", static_cast<unsigned>(err));
  return buffer;
}

}  // namespace

bool CDownloader::Download(const std::wstring& url, const std::wstring& filePath,
                           const ProgressFn& progress) {
  // Default limits accept plain http and an announced length of up to 512 MiB.
  return Download(url, filePath, progress, Limits());
}

bool CDownloader::Download(const std::wstring& url, const std::wstring& filePath,
                           const ProgressFn& progress, const Limits& limits) {
  m_file = filePath;
  m_error.clear();
  m_tooSlow = false;
  // Escaping comes first, so the scheme checks see the same address that is sent.
  const std::string address = UnicodeToUtf8(EscapeUrl(url));
  if (!zavo::curl::IsHttpUrl(address) ||
      (limits.httpsOnly && strncasecmp(address.c_str(), "https://", 8) != 0)) {
    m_error = L"下载地址无效";
    return false;
  }
  const std::string native = win32::ToNativePath(filePath);

  zavo::curl::Options options;
  options.connectTimeoutMs = limits.connectTimeoutMs;
  options.stallTimeoutS = limits.stallTimeoutS;
  options.lowSpeedBytesPerS = limits.minBytesPerS;
  // long can be 32 bits wide, so a larger bound is clamped instead of wrapping.
  options.totalTimeoutMs = static_cast<long>(std::min<long long>(limits.totalTimeoutMs, LONG_MAX));
  options.maxBodyBytes = 0;  // bounded below by the announced length
  // Nothing in Download clears this flag: once stopped, the object fails every later download, so
  // a new attempt needs a new object.
  options.cancel = &m_stop;

  CURL* easy = nullptr;
  int fd = -1;
  long status = 0;
  long long length = -1;
  unsigned long long written = 0;
  bool refused = false;
  int fileError = 0;

  auto sink = [&](const char* data, size_t n) -> bool {
    // No descriptor yet means that this is the first piece; later pieces skip these checks.
    if (fd < 0) {
      // The first bytes: the response is known, check it before any write.
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curl_off_t cl = -1;
      curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
      length = cl;
      if (status != 200) {
        m_error = Format("http server error, status code %lld", status);
        refused = true;
        return false;
      }
      // libcurl reports -1 when no length was announced, so such replies are refused along with
      // empty ones. A positive length also keeps the percentage below from dividing by zero.
      if (length <= 0 || (limits.expectedSize >= 0 && length != limits.expectedSize)) {
        m_error = Format("http server error, content len %lld", length);
        refused = true;
        return false;
      }
      if (limits.maxSize >= 0 && length > limits.maxSize) {
        m_error = Format("file too large, content len %lld, limit %lld", length, limits.maxSize);
        refused = true;
        return false;
      }
      size_t slash = native.rfind('/');
      if (slash != std::string::npos && slash > 0)
        win32::CreateDirectoryChain(native.substr(0, slash), 0700);
      // O_EXCL makes an existing file an error, so nothing already there is overwritten.
      fd = win32::OpenOwnerOnly(native, O_EXCL);
      if (fd < 0) {
        // errno is saved at once, before another call can change it.
        fileError = errno;
        m_error = SystemText(fileError);
        refused = true;
        return false;
      }
      // The whole length at once, as the file will be (bounded above).
      if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
        fileError = errno;
        m_error = SystemText(fileError);
        refused = true;
        return false;
      }
    }
    // Checked before writing, so the file never grows past its announced length: with 900 of 1000
    // bytes written, a piece of 200 is refused.
    if (written + n > static_cast<unsigned long long>(length)) {
      m_error = Format("unknow interrupt,written %llu,filelen %llu",
                       static_cast<long long>(written + n), length);
      refused = true;
      return false;
    }
    size_t left = n;
    while (left > 0) {
      // A short write resumes where it ended: with written 4096, n 1000 and left 400, the next
      // offset is 4096 + 600 = 4696.
      ssize_t w = ::pwrite(fd, data + (n - left), left, static_cast<off_t>(written + (n - left)));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        fileError = errno;
        m_error = SystemText(fileError ? fileError : EIO);
        refused = true;
        return false;
      }
      left -= static_cast<size_t>(w);
    }
    written += n;
    if (progress) {
      // Division rounds down, so 100 is reported only once the last byte is written; 2 of 3 bytes
      // give 66.
      int percent = static_cast<int>(written * 100ULL / static_cast<unsigned long long>(length));
      progress(url, filePath, percent);
    }
    return true;
  };

  zavo::curl::Result r = zavo::curl::Perform(address, options, sink, [&](CURL* h) {
    // The sink queries the response through this handle, so it must be set before the transfer
    // starts.
    easy = h;
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Downloader");
    if (limits.httpsOnly) {
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
  });
  if (fd >= 0) ::close(fd);  // closed once, whatever ended the transfer

  // Tested first because a stop also ends the transfer early and would otherwise read as a network
  // failure; a message the sink has set is kept.
  if (m_stop.load()) {
    if (m_error.empty()) m_error = L"下载已停止";
    return false;
  }
  // A sink that returns false makes the transfer itself fail, so this comes before the transport
  // check to keep the sink's more exact message.
  if (refused) return false;
  if (!r.completed()) {
    // Past the whole download's bound it was too slow as well.
    m_tooSlow = r.tooSlow || (limits.totalTimeoutMs > 0 && r.code == CURLE_OPERATION_TIMEDOUT);
    m_error = TransferText(r);
    return false;
  }
  if (fd < 0) {
    // No body arrived at all.
    if (r.status != 200)
      m_error = Format("http server error, status code %lld", r.status);
    else
      m_error = Format("http server error, content len %lld", 0);
    return false;
  }
  // The file already has its full length from the start, so its size proves nothing; only the byte
  // count shows a cut body.
  if (written != static_cast<unsigned long long>(length)) {
    m_error = Format("unknow interrupt,written %llu,filelen %llu", static_cast<long long>(written),
                     length);
    return false;
  }
  return true;
}

}  // namespace basetool
