// The detection thread: waits for an address change, lets it settle, takes
// the address list and reports a connect state to the notifier.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/AddressSource.h"
#include "Detection/NetworkDetectionNotifier.h"
#include "util/Thread.h"

class NetworkAddrDetection : public Util::ThreadIf {
 public:
  static const unsigned kDefaultSettleMs = 1000;

  NetworkAddrDetection(INetworkDetectionNotifier* notifier, std::shared_ptr<IAddressSource> source,
                       unsigned settleMs = kDefaultSettleMs);
  ~NetworkAddrDetection() override;

  void openDetection();
  // Wakes the thread out of either wait and joins it.
  void shutdownDetection();

  static std::string joinAddresses(const std::vector<std::string>& list);

 protected:
  void thread() override;

 private:
  INetworkDetectionNotifier* m_notifier;
  std::shared_ptr<IAddressSource> m_source;
  unsigned m_settleMs;
};
