// The resource manager stand-in: one named thread drives every picture
// transfer on a libcurl multi handle into the cache folder; finished requests
// wait in a queue that OnIdle drains on the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  // At most this many transfers to one host at the same time; when a slot
  // frees, the host with the fewest transfers running goes first.
  unsigned per_host = 2;
  // Transfers starting at the same time over all hosts. A stalled transfer
  // costs a socket, not a thread, so the cap is generous: hosts that stall
  // hold at most per_host each and leave room for the hosts that answer.
  unsigned max_transfers = 16;
  // A transfer still running after this long no longer counts against
  // max_transfers (a picture from a host that answers takes well under
  // this), so any number of stalling hosts cannot keep the others waiting;
  // it still counts against per_host and max_open. 0: always counts.
  long slow_after_s = 3;
  // Transfers open at the same time, slow ones included.
  unsigned max_open = 64;
  // Pictures larger than this are refused (the file is dropped).
  int64_t max_bytes = 16 * 1024 * 1024;
  // Extra trusted CA file for tests' TLS peers; empty: the system store.
  std::string ca_file;
  // The clock transfers are timed by against slow_after_s; empty: the
  // steady clock. Tests set their own, to move it past a bound.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class CRcManager final : public IRcMgr {
 public:
  // cacheDir: the picture cache folder (created when missing).
  explicit CRcManager(const std::wstring& cacheDir,
                      const RcFetchOptions& options = RcFetchOptions());
  // Stops the transfer thread (ongoing transfers are abandoned within a
  // second) and joins it; completions not yet run are dropped.
  ~CRcManager();
  CRcManager(const CRcManager&) = delete;
  CRcManager& operator=(const CRcManager&) = delete;

  int OnIdle() override;
  boost::shared_ptr<RcInfo> RequestResource(const std::wstring& url, int kind,
                                            const RcCompletion& completion, void* user, int flag1,
                                            int flag2) override;
  size_t CancelRequests(const std::function<bool(void* user)>& which) override;

  // The cache file for an address: md5 of its UTF-8 form plus a sanitised
  // extension taken from the address's path; empty for an address that is
  // neither http:// nor https://.
  std::wstring CacheFileFor(const std::wstring& url) const;

  // Counters for tests and logs.
  size_t FinishedWaitingForIdle() const;  // completions ready for the next OnIdle
  size_t TransfersStarted() const;
  size_t TransfersRunning() const;
  // Fetches asked for and not started yet.
  size_t TransfersWaiting() const;
  // Transfers asked for that the transfer thread has looked at; each one it
  // has looked at was started then unless a limit held it back.
  size_t RequestsSeen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace RcMgr
