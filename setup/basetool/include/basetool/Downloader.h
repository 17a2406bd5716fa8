// Downloads one file on the shared libcurl set-up, with progress, a size
// check and a stop from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace basetool {

class CDownloader {
 public:
  typedef std::function<void(const std::wstring& url, const std::wstring& file, int percent)>
      ProgressFn;
  struct Limits {
    int64_t expectedSize = -1;  // >= 0: the announced length must be exactly this
    // A longer announced length is refused before a file is made (the file
    // is sized to the announced length, so this also bounds the disk used).
    int64_t maxSize = kDefaultMaxSize;
    bool httpsOnly = false;  // refuse plain http (redirects included)
    long connectTimeoutMs = 15000;
    // Given up when fewer than minBytesPerS bytes a second arrive for
    // stallTimeoutS seconds (by default: no byte for 30 s).
    long stallTimeoutS = 30;
    long minBytesPerS = 1;
    long long totalTimeoutMs = 0;  // the whole download ends by then (as too slow); 0: no bound
  };
  static constexpr int64_t kDefaultMaxSize = 512LL << 20;

  CDownloader() = default;
  ~CDownloader() { Stop(); }
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  // Writes the body to a new file (it must not exist: created exclusively,
  // owner-only, no link followed; its folder is made when missing). The file
  // is sized to the announced length first (at most Limits::maxSize). True
  // when every byte arrived.
  bool Download(const std::wstring& url, const std::wstring& filePath, const ProgressFn& progress);
  bool Download(const std::wstring& url, const std::wstring& filePath, const ProgressFn& progress,
                const Limits& limits);
  // Ends a running download within about a second; it then returns false.
  void Stop() { m_stop.store(true); }
  bool Stopped() const { return m_stop.load(); }
  std::wstring GetError() const { return m_error; }
  // The last download was given up by the speed rule of its Limits.
  bool TooSlow() const { return m_tooSlow; }

 private:
  std::atomic<bool> m_stop{false};
  std::wstring m_error;
  std::wstring m_file;
  bool m_tooSlow = false;
};

}  // namespace basetool
