// The resource manager stand-in: a few named worker threads fetch pictures
// with libcurl into the cache folder; finished requests wait in a queue that
// OnIdle drains on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rc/IRcMgr.h"

namespace RcMgr {

struct RcFetchOptions {
  long connect_timeout_s = 15;
  // A transfer slower than min_speed_bytes_s on average for this long is
  // abandoned (a server that trickles a picture holds a worker no longer).
  long stall_timeout_s = 30;
  long min_speed_bytes_s = 1024;
  // Every transfer ends within this, whatever its speed.
  long total_timeout_s = 120;
  // Transfers at the same time, and at most this many of them to one host,
  // so that one slow host does not hold back the pictures of the others.
  unsigned workers = 4;
  unsigned per_host = 2;
  // Pictures larger than this are refused (the file is dropped).
  int64_t max_bytes = 16 * 1024 * 1024;
  // Extra trusted CA file for tests' TLS peers; empty: the system store.
  std::string ca_file;
};

class CRcManager final : public IRcMgr {
 public:
  // cacheDir: the picture cache folder (created when missing).
  explicit CRcManager(const std::wstring& cacheDir,
                      const RcFetchOptions& options = RcFetchOptions());
  // Stops the workers (ongoing transfers are abandoned within a second) and
  // joins them; completions not yet run are dropped.
  ~CRcManager();
  CRcManager(const CRcManager&) = delete;
  CRcManager& operator=(const CRcManager&) = delete;

  int OnIdle() override;
  boost::shared_ptr<RcInfo> RequestResource(const std::wstring& url, int kind,
                                            const RcCompletion& completion, void* user, int flag1,
                                            int flag2) override;

  // The cache file for an address: md5 of its UTF-8 form plus a sanitised
  // extension taken from the address's path; empty for an address that is
  // neither http:// nor https://.
  std::wstring CacheFileFor(const std::wstring& url) const;

  // Counters for tests and logs.
  size_t FinishedWaitingForIdle() const;  // completions ready for the next OnIdle
  size_t TransfersStarted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace RcMgr
