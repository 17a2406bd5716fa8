/*
 * Watches the machine's addresses on its own thread and tells the notifier when they change. The
 * thread keeps the last address list and default route, blocks in the source until something
 * happens, and compares again after the settle time. Shutting down sets the flag, wakes the source
 * and joins, so the thread leaves whichever wait it is in.
 */
#include "Detection/NetworkAddrDetection.h"

#include "Machine/NetworkTypes.h"
#include "NetworkLog.h"

NetworkAddrDetection::NetworkAddrDetection(INetworkDetectionNotifier* notifier,
                                           std::shared_ptr<IAddressSource> source,
                                           unsigned settleMs)
    : Util::ThreadIf(false, "NetAddrDetect"),
      m_notifier(notifier),
      m_source(std::move(source)),
      m_settleMs(settleMs) {
  NETLOG(7) << "NetworkAddrDetection::NetworkAddrDetection"
            << " ctor";
}

NetworkAddrDetection::~NetworkAddrDetection() {
  NETLOG(7) << " Enter "
            << "NetworkAddrDetection::~NetworkAddrDetection"
            << " dtor";
  // Joins here, while the members that thread() uses still exist.
  shutdownDetection();
  NETLOG(7) << " Exit "
            << "NetworkAddrDetection::~NetworkAddrDetection"
            << " dtor";
}

void NetworkAddrDetection::openDetection() {
  NETLOG(7) << "NetworkAddrDetection::openDetection"
            << " | isrunning: " << isRunning();
  if (!isRunning()) run();
}

void NetworkAddrDetection::shutdownDetection() {
  NETLOG(7) << "NetworkAddrDetection::shutdownDetection"
            << " | with joining";
  // Once is enough: a second wake-up would be left pending in the source.
  if (isShutdown()) return;
  // The flag goes first, so the woken thread finds it already set.
  shutdown();
  if (m_source) m_source->wake();
  join();
}

std::string NetworkAddrDetection::joinAddresses(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    // No comma before the first entry: "a" and "b" give "a,b", and an empty list gives an empty
    // string.
    if (i) out += ",";
    out += list[i];
  }
  return out;
}

void NetworkAddrDetection::thread() {
  if (m_notifier == nullptr || !m_source) return;
  // The starting state is only the basis for comparison and isn't reported.
  std::vector<std::string> last = m_source->getAddresses();
  bool lastRoute = m_source->hasDefaultRoute();
  while (!isShutdown()) {
    const IAddressSource::WaitResult waited = m_source->waitChange();
    if (waited == IAddressSource::en_WaitError) {
      NETLOG(3) << "NetworkAddrDetection::thread"
                << " | address change wait failed, detection ends";
      return;
    }
    if (waited == IAddressSource::en_WaitWoken || isShutdown()) return;
    // Let the change settle; shut-down ends the wait early.
    if (m_settleMs > 0 && !sleep(m_settleMs)) return;
    if (isShutdown()) return;
    std::vector<std::string> now = m_source->getAddresses();
    const bool route = m_source->hasDefaultRoute();
    // A link change that altered neither addresses nor route is dropped; other changes are
    // reported even if the list looks the same.
    if (waited == IAddressSource::en_WaitLinkChanged && now == last && route == lastRoute) continue;
    NETLOG(7) << "NetworkAddrDetection::thread"
              << " | Last IP addresses: [" << joinAddresses(last) << "] | New IP Addresses: ["
              << joinAddresses(now) << "]";
    int state;
    if (now.empty()) {
      NETLOG(7) << "NetworkAddrDetection::thread"
                << " | address: ["
                << "] unconnected flag=" << 0;
      // Only an empty list counts as unconnected. Losing the default route while addresses remain
      // is reported as changed.
      state = ics_Unconnected;
    } else {
      NETLOG(7) << "NetworkAddrDetection::thread"
                << " | address: ["
                << "] changed flag=" << 0;
      state = ics_Changed;
    }
    if (route != lastRoute) {
      NETLOG(7) << "NetworkAddrDetection::thread"
                << " | default route " << (route ? "added" : "removed");
    }
    last = now;
    lastRoute = route;
    // Runs on this thread, so a slow notifier delays the next wait.
    m_notifier->onNotifierConnectState(state);
  }
}
