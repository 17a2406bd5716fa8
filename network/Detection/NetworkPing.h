// Starts and stops ping workers for the network controller and turns their
// reports into 0 (success) or 1 (failure).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Delegate.h"
#include "Ping/PingRunner.h"

class NetworkPing {
 public:
  NetworkPing(uint64_t timeoutMs, const StatusPing::PingTarget& target,
              std::shared_ptr<StatusPing::IPingProbe> probe);
  virtual ~NetworkPing();
  NetworkPing(const NetworkPing&) = delete;
  NetworkPing& operator=(const NetworkPing&) = delete;

  // Stops and joins the previous worker, then starts a new one.
  void start();
  // Stops and joins the current worker.
  void stop();

  uint64_t timeoutMs() const { return m_timeoutMs; }

  // 0 success, 1 failure; fired on the worker thread.
  Util::Delegate<void(int), Util::PolicyMultiThreaded> OnPingResult;

 private:
  void onNotifyPingResult(uint64_t cost, const std::string& host, StatusPing::PingRunner* runner);
  void releaseWorkerLocked();

  uint64_t m_timeoutMs;
  StatusPing::PingTarget m_target;
  std::shared_ptr<StatusPing::IPingProbe> m_probe;
  std::mutex m_workerLock;  // guards m_worker; start and stop may come from two threads
  std::shared_ptr<StatusPing::PingRunner> m_worker;
};
