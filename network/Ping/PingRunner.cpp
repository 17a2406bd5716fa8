/*
 * Runs one probe on a worker thread and reports its outcome at most once, while a stop signal
 * handed to the probe calls lets another thread end the wait without a report.
 */
#include "Ping/PingRunner.h"

#include "NetworkLog.h"

namespace StatusPing {

PingRunner::PingRunner(const PingTarget& target, uint64_t timeoutMs,
                       std::shared_ptr<IPingProbe> probe)
    : Util::ThreadIf(false, "PingRunner"),
      m_target(target),
      m_timeoutMs(timeoutMs),
      m_probe(std::move(probe)) {}

PingRunner::~PingRunner() {
  // The thread uses the members, so it has to end before they are destroyed; raising the stop
  // signal first keeps join from waiting out the probe.
  shutdown();
  join();
}

void PingRunner::shutdown() {
  m_stop.raise();
  Util::ThreadIf::shutdown();
}

void PingRunner::thread() {
  if (!m_probe) {
    OnResult(0, std::string(), this);
    return;
  }
  // Only the low 32 bits reach the probe: 4294968296 becomes 1000.
  const uint32_t timeoutMs = static_cast<uint32_t>(m_timeoutMs & 0xFFFFFFFFu);
  PINGLOG(7) << "StatusPing::PingRunner::thread"
             << "| winping valied. Dest host : " << m_target.host;
  int lastError = 0;
  PingResult result =
      m_probe->icmpEcho(m_target.host, m_target.host.size(), timeoutMs, m_stop, lastError);
  // A TCP connection counts as a reply too; lastError stays that of the echo.
  if (result != en_PingReplied && !m_stop.isRaised()) {
    if (m_probe->tcpConnect(m_target.host, m_target.port, timeoutMs, m_stop))
      result = en_PingReplied;
  }
  PINGLOG(7) << "StatusPing::PingRunner::thread"
             << " | WinPing::PingResult : " << static_cast<int>(result)
             << " | last error : " << lastError;
  if (m_stop.isRaised()) return;  // shut down: nobody waits for the answer
  // The echo time is not measured: a success is reported just under the limit.
  if (result == en_PingReplied)
    OnResult(m_timeoutMs > 0 ? m_timeoutMs - 1 : 0, m_target.host, this);
  else
    OnResult(0, std::string(), this);
}

}  // namespace StatusPing
