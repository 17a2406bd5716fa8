/*
 * Decides whether a usable default route exists by parsing the kernel's IPv4 and IPv6 route tables
 * as text. isNetworkAlive reads each file afresh and hands it to the parser for that table, which
 * picks out default routes off the loopback interface and lets IsUsableRoute judge their flags. A
 * file that cannot be opened counts as a table without such a route.
 */
#include "net/NetworkAlive.h"

#include <fstream>
#include <sstream>

namespace {

const unsigned long kRouteUp = 0x0001;      // RTF_UP
const unsigned long kRouteReject = 0x0200;  // RTF_REJECT

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream s;
  // Copies up to the end of the stream instead of asking for a size, which files under /proc
  // report as 0.
  s << in.rdbuf();
  out = s.str();
  return true;
}

bool IsLoopbackName(const std::string& name) { return name == "lo"; }

// Route flags in hexadecimal: up and not a reject route. Unreadable flags
// never make a route usable.
bool IsUsableRoute(const std::string& flagsText) {
  unsigned long flags = 0;
  try {
    flags = std::stoul(flagsText, nullptr, 16);
  } catch (...) {
    return false;
  }
  // Flags "0003" have the up bit and pass; "0201" is up but also rejecting, so it fails.
  return (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0;
}

}  // namespace

CDefaultRouteCheck::CDefaultRouteCheck(const std::string& ipv4Routes, const std::string& ipv6Routes)
    : m_ipv4(ipv4Routes), m_ipv6(ipv6Routes) {}

// "Iface Destination Gateway Flags ..." with a header line; hexadecimal.
bool CDefaultRouteCheck::HasIpv4DefaultRoute(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::istringstream fields(line);
    std::string iface, destination, gateway, flagsText;
    if (!(fields >> iface >> destination >> gateway >> flagsText)) continue;
    if (destination != "00000000" || IsLoopbackName(iface)) continue;
    if (IsUsableRoute(flagsText)) return true;
  }
  return false;
}

// "dest destlen src srclen nexthop metric refcnt use flags iface", no header.
bool CDefaultRouteCheck::HasIpv6DefaultRoute(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string dest, destLen, src, srcLen, nextHop, metric, refCount, use, flagsText, iface;
    if (!(fields >> dest >> destLen >> src >> srcLen >> nextHop >> metric >> refCount >> use >>
          flagsText >> iface))
      continue;
    // The length is two hexadecimal digits: "00" is a default route, "40" a /64.
    if (destLen != "00" || IsLoopbackName(iface)) continue;
    if (IsUsableRoute(flagsText)) return true;
  }
  return false;
}

bool CDefaultRouteCheck::isNetworkAlive() {
  std::string text;
  if (ReadFile(m_ipv4, text) && HasIpv4DefaultRoute(text)) return true;
  // Reached when IPv4 gave no usable route, so a machine with IPv6 alone still counts as alive.
  if (ReadFile(m_ipv6, text) && HasIpv6DefaultRoute(text)) return true;
  return false;
}
