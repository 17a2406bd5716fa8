// Where the detection learns that the machine's addresses changed and which
// IPv4 addresses it has. The real source listens on a netlink socket and
// lists the interfaces with getifaddrs; tests use a fake.
#pragma once

#include <string>
#include <vector>

class IAddressSource {
 public:
  // en_WaitLinkChanged: a link's state or a default route changed, which
  // matters only when it changes what getAddresses or hasDefaultRoute give.
  enum WaitResult {
    en_WaitLinkChanged = 2,
    en_WaitChanged = 1,
    en_WaitWoken = 0,
    en_WaitError = -1
  };
  virtual ~IAddressSource() {}
  // Blocks until the addresses, a link's state or the default route may have
  // changed, or until wake(). An error ends the detection for good.
  virtual WaitResult waitChange() = 0;
  // Ends a running or the next waitChange (any thread).
  virtual void wake() = 0;
  // The usable IPv4 addresses (dotted text) of interfaces that are up, have
  // their carrier and are not loopback.
  virtual std::vector<std::string> getAddresses() = 0;
  // Whether a usable default route exists.
  virtual bool hasDefaultRoute() { return true; }
};

// One entry of the interface list, as getifaddrs gives it.
struct IfAddrEntry {
  std::string name;
  unsigned flags = 0;   // IFF_ flags of the interface
  int family = 0;       // AF_INET, AF_INET6, ...
  std::string address;  // dotted text for AF_INET
};

// The usable addresses of a list: IPv4, interface up and running with its
// lower layer up (a pulled cable clears both), not a loopback interface,
// first byte not 127. The host name plays no part, so a host
// name that resolves to 127.0.1.1 cannot make a working network look lost.
std::vector<std::string> FilterUsableAddresses(const std::vector<IfAddrEntry>& entries);

// What one batch of route-netlink messages tells.
enum NetlinkNotice { en_NoticeNone = 0, en_NoticeLink = 1, en_NoticeAddress = 2 };
// Address messages outrank link messages and default-route messages; other
// routes are not looked at.
NetlinkNotice ClassifyNetlink(const void* buffer, size_t length);

// The real source: a NETLINK_ROUTE socket subscribed to IPv4 address, link
// and route changes, and an eventfd that wake() signals.
class CNetlinkAddressSource : public IAddressSource {
 public:
  // The route tables are read from the calling thread's own view, so a
  // source made in a network namespace sees that namespace.
  explicit CNetlinkAddressSource(
      const std::string& ipv4Routes = "/proc/thread-self/net/route",
      const std::string& ipv6Routes = "/proc/thread-self/net/ipv6_route");
  ~CNetlinkAddressSource() override;
  CNetlinkAddressSource(const CNetlinkAddressSource&) = delete;
  CNetlinkAddressSource& operator=(const CNetlinkAddressSource&) = delete;

  WaitResult waitChange() override;
  void wake() override;
  std::vector<std::string> getAddresses() override;
  bool hasDefaultRoute() override;
  // The errno of the socket set-up, 0 when it worked.
  int setupError() const { return m_error; }

 private:
  int m_netlink = -1;
  int m_wake = -1;
  int m_error = 0;
  std::string m_ipv4Routes;
  std::string m_ipv6Routes;
};
