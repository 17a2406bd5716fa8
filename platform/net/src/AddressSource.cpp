/*
 * Watches the kernel's route messages and tells a waiting thread when the machine's addresses,
 * links or default route may have changed. The constructor opens a netlink socket and an eventfd,
 * and waitChange sleeps on both until a relevant notice or a wake() comes in. Each batch read from
 * the socket goes through ClassifyNetlink, and the highest rank found becomes the result. That
 * result carries no details, so the present state has to be read afterwards: getAddresses passes
 * the system's interface list through FilterUsableAddresses, and hasDefaultRoute reads the route
 * tables anew on each call.
 */
#include "net/AddressSource.h"
#include "net/NetworkAlive.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {
// IFF_LOWER_UP of <linux/if.h>, which cannot be included beside <net/if.h>.
const unsigned kLowerUp = 0x10000;
}  // namespace

NetlinkNotice ClassifyNetlink(const void* buffer, size_t length) {
  NetlinkNotice notice = en_NoticeNone;
  // NLMSG_NEXT subtracts each message's aligned length, which can take this below zero after the
  // last one. Being signed, it then fails NLMSG_OK instead of wrapping to a huge value.
  int left = static_cast<int>(length);
  for (const nlmsghdr* h = static_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
       h = NLMSG_NEXT(h, left)) {
    switch (h->nlmsg_type) {
      case RTM_NEWADDR:
      case RTM_DELADDR:
        return en_NoticeAddress;
      case RTM_NEWLINK:
      case RTM_DELLINK:
        notice = en_NoticeLink;
        break;
      case RTM_NEWROUTE:
      case RTM_DELROUTE: {
        // A message too short to hold an rtmsg is passed over, since its fields would lie beyond
        // its end.
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) break;
        const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
        if (route->rtm_dst_len == 0) notice = en_NoticeLink;  // a default route
        break;
      }
      default:
        break;
    }
  }
  return notice;
}

std::vector<std::string> FilterUsableAddresses(const std::vector<IfAddrEntry>& entries) {
  std::vector<std::string> out;
  for (const IfAddrEntry& e : entries) {
    if (e.family != AF_INET) continue;
    const unsigned needed = IFF_UP | IFF_RUNNING | kLowerUp;
    if ((e.flags & needed) != needed || (e.flags & IFF_LOOPBACK) != 0) continue;
    in_addr addr{};
    if (inet_pton(AF_INET, e.address.c_str(), &addr) != 1) continue;
    const unsigned char first = reinterpret_cast<const unsigned char*>(&addr.s_addr)[0];
    if (first == 127) continue;
    out.push_back(e.address);
  }
  return out;
}

CNetlinkAddressSource::CNetlinkAddressSource(const std::string& ipv4Routes,
                                             const std::string& ipv6Routes)
    : m_ipv4Routes(ipv4Routes), m_ipv6Routes(ipv6Routes) {
  m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Non-blocking matters: waitChange reads until nothing is left, and a blocking last recv would
  // hang there, deaf to wake().
  m_netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (m_netlink < 0) {
    m_error = errno;
    return;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Addresses alone miss a pulled cable or an interface taken down: links
  // and routes are watched as well.
  local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (bind(m_netlink, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // Saved before close, which may overwrite errno.
    m_error = errno;
    close(m_netlink);
    m_netlink = -1;
  }
}

CNetlinkAddressSource::~CNetlinkAddressSource() {
  if (m_netlink >= 0) close(m_netlink);
  if (m_wake >= 0) close(m_wake);
}

IAddressSource::WaitResult CNetlinkAddressSource::waitChange() {
  if (m_netlink < 0 || m_wake < 0) return en_WaitError;
  for (;;) {
    pollfd fds[2] = {{m_netlink, POLLIN, 0}, {m_wake, POLLIN, 0}};
    // Without a time-out: wake() ends the wait at shut-down.
    const int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return en_WaitError;
    }
    // Looked at before the socket, so a wake-up wins over notices that arrived with it.
    if (fds[1].revents != 0) {
      // Consumed, so that a wake-up ends one wait and not every later one.
      uint64_t count = 0;
      ssize_t ignored = read(m_wake, &count, sizeof count);
      (void)ignored;
      return en_WaitWoken;
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) return en_WaitError;
    NetlinkNotice notice = en_NoticeNone;
    char buffer[8192];
    for (;;) {
      const ssize_t got = recv(m_netlink, buffer, sizeof buffer, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        // ENOBUFS: the kernel dropped notices; something changed anyway.
        if (errno == ENOBUFS) notice = en_NoticeAddress;
        break;
      }
      // The enum's values rise with rank: a link notice (1) read after an address notice (2)
      // leaves 2.
      notice = std::max(notice, ClassifyNetlink(buffer, static_cast<size_t>(got)));
    }
    if (notice == en_NoticeAddress) return en_WaitChanged;
    // With en_NoticeNone, for example after a change to a non-default route, the loop goes back to
    // poll and the caller sleeps on.
    if (notice == en_NoticeLink) return en_WaitLinkChanged;
  }
}

void CNetlinkAddressSource::wake() {
  if (m_wake < 0) return;
  const uint64_t one = 1;
  ssize_t ignored = write(m_wake, &one, sizeof one);
  (void)ignored;
}

std::vector<std::string> CNetlinkAddressSource::getAddresses() {
  std::vector<IfAddrEntry> entries;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs may list an interface without an address, and the family below is read through
    // this pointer.
    if (it->ifa_addr == nullptr) continue;
    IfAddrEntry e;
    e.name = it->ifa_name ? it->ifa_name : "";
    e.flags = it->ifa_flags;
    e.family = it->ifa_addr->sa_family;
    if (e.family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) e.address = text;
    }
    entries.push_back(e);
  }
  freeifaddrs(list);
  return FilterUsableAddresses(entries);
}

bool CNetlinkAddressSource::hasDefaultRoute() {
  return CDefaultRouteCheck(m_ipv4Routes, m_ipv6Routes).isNetworkAlive();
}
