// Waits for the resource manager's fetch of an address: a second request of
// it joins the transfer in flight (or, once that ended, is answered after
// it), and the completions of a transfer run in the order they were asked
// for, so once the second one ran, every earlier one of that address has.
#pragma once

#include <boost/shared_ptr.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Wait.h"
#include "rc/IRcMgr.h"

namespace zavo_test {

struct RcProbe {
  bool done = false;
  void OnDone(boost::shared_ptr<RcMgr::RcInfo>, void*) { done = true; }
};

// Asks `rc` for `url` once more and waits, running `idle` (which must give
// the manager its OnIdle turn) between looks, until that completion ran;
// false after `timeout_ms`.
inline bool WaitUntilFetched(RcMgr::IRcMgr* rc, const std::wstring& url, int kind,
                             const std::function<void()>& idle, int timeout_ms) {
  if (!rc) return false;
  // Kept for the process's life: a completion that comes after a time-out
  // still finds it.
  static std::vector<std::unique_ptr<RcProbe>> probes;
  probes.emplace_back(new RcProbe);
  RcProbe* probe = probes.back().get();
  RcMgr::RcCompletion completion;
  completion += std::make_pair(probe, &RcProbe::OnDone);
  rc->RequestResource(url, kind, completion, nullptr, 0, 0);
  return WaitUntil([probe] { return probe->done; }, timeout_ms, idle);
}

}  // namespace zavo_test
