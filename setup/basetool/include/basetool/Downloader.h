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
    bool httpsOnly = false;     // refuse plain http (redirects included)
    long connectTimeoutMs = 15000;
    long stallTimeoutS = 30;
  };

  CDownloader() = default;
  ~CDownloader() { Stop(); }
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  // Writes the body to a new file (it must not exist: created exclusively,
  // owner-only, no link followed; its folder is made when missing). The file
  // is sized to the announced length first. True when every byte arrived.
  bool Download(const std::wstring& url, const std::wstring& filePath, const ProgressFn& progress);
  bool Download(const std::wstring& url, const std::wstring& filePath, const ProgressFn& progress,
                const Limits& limits);
  // Ends a running download within about a second; it then returns false.
  void Stop() { m_stop.store(true); }
  bool Stopped() const { return m_stop.load(); }
  std::wstring GetError() const { return m_error; }

 private:
  std::atomic<bool> m_stop{false};
  std::wstring m_error;
  std::wstring m_file;
};

}  // namespace basetool
