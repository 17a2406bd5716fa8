// One ping on its own thread: an ICMP echo, then a TCP connect when the echo
// got no reply. Reports once through OnResult: cost just under the time-out
// and the host on success, cost 0 and an empty host on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Delegate.h"
#include "net/PingProbe.h"
#include "util/Thread.h"

namespace StatusPing {

struct PingTarget {
  std::string host;    // name only, without scheme or path
  uint16_t port = 80;  // of the TCP fallback
};

class PingRunner : public Util::ThreadIf {
 public:
  PingRunner(const PingTarget& target, uint64_t timeoutMs, std::shared_ptr<IPingProbe> probe);
  ~PingRunner() override;

  // Ends a running probe at once, then the base shut-down.
  void shutdown() override;

  // (cost in milliseconds, host, runner)
  Util::Delegate<void(uint64_t, const std::string&, PingRunner*), Util::PolicyMultiThreaded>
      OnResult;

 protected:
  void thread() override;

 private:
  PingTarget m_target;
  uint64_t m_timeoutMs;
  std::shared_ptr<IPingProbe> m_probe;
  CStopSignal m_stop;
};

}  // namespace StatusPing
