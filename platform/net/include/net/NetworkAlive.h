// The system's own answer to "is there a network": on Linux, whether a usable
// default route exists (IPv4 or IPv6, route up, not rejecting, not on a
// loopback interface).
#pragma once

#include <string>

class IConnectivityCheck {
 public:
  virtual ~IConnectivityCheck() {}
  virtual bool isNetworkAlive() = 0;
};

class CDefaultRouteCheck : public IConnectivityCheck {
 public:
  // The route tables to read; tests pass files of their own.
  explicit CDefaultRouteCheck(const std::string& ipv4Routes = "/proc/net/route",
                              const std::string& ipv6Routes = "/proc/net/ipv6_route");
  bool isNetworkAlive() override;

  // The same checks on the text of the tables.
  static bool HasIpv4DefaultRoute(const std::string& table);
  static bool HasIpv6DefaultRoute(const std::string& table);

 private:
  std::string m_ipv4;
  std::string m_ipv6;
};
