/*
 * Runs at most one ping worker at a time and passes its outcome on as a success or failure code.
 */
#include "Detection/NetworkPing.h"

#include "NetworkLog.h"

NetworkPing::NetworkPing(uint64_t timeoutMs, const StatusPing::PingTarget& target,
                         std::shared_ptr<StatusPing::IPingProbe> probe)
    : m_timeoutMs(timeoutMs), m_target(target), m_probe(std::move(probe)) {}

NetworkPing::~NetworkPing() { stop(); }

// The caller holds m_workerLock. The worker is joined before its handler is removed, so no report
// is running by then; the handler itself must not take the lock, or the join would never end.
void NetworkPing::releaseWorkerLocked() {
  if (!m_worker) return;
  m_worker->shutdown();
  m_worker->join();
  m_worker->OnResult -= std::make_pair(this, &NetworkPing::onNotifyPingResult);
  m_worker.reset();
}

void NetworkPing::start() {
  NETLOG(7) << "NetworkPing::start"
            << " | Time out :" << m_timeoutMs;
  std::lock_guard<std::mutex> lock(m_workerLock);
  releaseWorkerLocked();
  m_worker = std::make_shared<StatusPing::PingRunner>(m_target, m_timeoutMs, m_probe);
  m_worker->OnResult += std::make_pair(this, &NetworkPing::onNotifyPingResult);
  m_worker->run();
}

void NetworkPing::stop() {
  NETLOG(7) << "NetworkPing::stop";
  std::lock_guard<std::mutex> lock(m_workerLock);
  releaseWorkerLocked();
}

void NetworkPing::onNotifyPingResult(uint64_t cost, const std::string& host,
                                     StatusPing::PingRunner*) {
  NETLOG(7) << "NetworkPing::onNotifyPingResult | totalCost : " << cost << "| host : " << host;
  // Reaching the limit already fails: with a limit of 3000, a cost of 2999 gives 0 and 3000 gives
  // 1. An empty host fails at any cost.
  OnPingResult((cost >= m_timeoutMs || host.empty()) ? 1 : 0);
}
