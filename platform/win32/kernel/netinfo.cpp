// Network adapters from sysfs and getifaddrs, address-change notification
// over netlink, reachability, and the NetBIOS adapter-status subset.
#include "win32/netinfo.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/sync.h"

namespace {

// Presents the machine's network adapters and address changes through Windows calls. ListAdapters
// takes a new snapshot from sysfs and getifaddrs; GetAdaptersInfo reports it in interface-index
// order, while Netbios first puts it through IdentityOrder. NotifyAddrChange opens a netlink
// socket per request and either blocks on it or hands it to a detached thread. That thread and
// CancelIPChangeNotify meet in g_watchers, keyed by the caller's overlapped pointer.
// IsNetworkAlive asks getifaddrs directly and shares no state with the rest.
struct Adapter {
  std::string name;
  DWORD index = 0;
  UINT type = MIB_IF_TYPE_OTHER;
  std::vector<BYTE> mac;
  std::vector<std::pair<std::string, std::string>> ipv4;  // address, mask
  bool up = false;                                        // administratively up
  bool physical = false;  // backed by a device, not a virtual interface
};

// Guards g_sysfs_root, which SetNetSysfsRoot may replace while another thread lists adapters.
std::mutex g_root_lock;
std::string g_sysfs_root;

// Hands out a copy made under the lock, so ListAdapters keeps one consistent root for its whole
// run even if the root is replaced meanwhile.
std::string SysfsRoot() {
  std::lock_guard<std::mutex> g(g_root_lock);
  return g_sysfs_root.empty() ? std::string("/sys/class/net") : g_sysfs_root;
}

// An unreadable file and an empty one both come back as an empty string; callers treat the two
// alike.
std::string ReadLine(const std::string& path) {
  std::string s;
  if (!win32::ReadWholeFile(path, &s)) return std::string();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Reads two hex digits at a time and steps over a colon: "00:1a:2b" gives the bytes 00, 1A, 2B.
// Text that does not scan as hex discards the whole result, which ListAdapters takes as having no
// address.
std::vector<BYTE> ParseMac(const std::string& text) {
  std::vector<BYTE> mac;
  size_t i = 0;
  while (i + 1 < text.size() + 1 && i < text.size()) {
    unsigned v;
    if (sscanf(text.c_str() + i, "%2x", &v) != 1) return std::vector<BYTE>();
    mac.push_back(static_cast<BYTE>(v));
    i += 2;
    if (i < text.size() && text[i] == ':') ++i;
  }
  return mac;
}

// Adapters other than loopback that have a hardware address, in
// interface-index order.
std::vector<Adapter> ListAdapters() {
  std::vector<Adapter> list;
  std::string root = SysfsRoot();
  DIR* d = opendir(root.c_str());
  if (!d) return list;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string base = root + "/" + e->d_name;
    std::string type = ReadLine(base + "/type");
    // Plain files in this folder, such as bonding_masters, have no type below them and drop out
    // here as well.
    if (type.empty() || type == "772") continue;  // loopback
    Adapter a;
    a.name = e->d_name;
    a.index = static_cast<DWORD>(strtoul(ReadLine(base + "/ifindex").c_str(), nullptr, 10));
    a.mac = ParseMac(ReadLine(base + "/address"));
    // GetAdaptersInfo copies mac.size() bytes into a fixed field, so this upper bound must hold
    // for each adapter that enters the list.
    if (a.mac.empty() || a.mac.size() > MAX_ADAPTER_ADDRESS_LENGTH) continue;
    struct stat st;
    // The flags file holds hex text such as 0x1003; bit 0 of that is IFF_UP, so this adapter
    // counts as up.
    a.up = (strtoul(ReadLine(base + "/flags").c_str(), nullptr, 16) & IFF_UP) != 0;
    a.physical = stat((base + "/device").c_str(), &st) == 0;
    // Tested before the type number because wireless interfaces also report type 1 and would
    // otherwise pass for wired Ethernet.
    if (stat((base + "/wireless").c_str(), &st) == 0)
      a.type = IF_TYPE_IEEE80211;
    else if (type == "1")
      a.type = MIB_IF_TYPE_ETHERNET;
    list.push_back(a);
  }
  closedir(d);
  // readdir gives no defined order, so the sort is what makes the result repeatable.
  std::sort(list.begin(), list.end(),
            [](const Adapter& x, const Adapter& y) { return x.index < y.index; });
  struct ifaddrs* ifs = nullptr;
  // Addresses are an addition to the sysfs data: if this call fails, the adapters are still
  // returned, with empty ipv4 lists.
  if (getifaddrs(&ifs) == 0) {
    for (struct ifaddrs* i = ifs; i; i = i->ifa_next) {
      // An interface without an address can have a null ifa_addr, so the pointer is tested before
      // the family is read.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      for (Adapter& a : list) {
        if (a.name != i->ifa_name) continue;
        char addr[INET_ADDRSTRLEN] = "0.0.0.0", mask[INET_ADDRSTRLEN] = "0.0.0.0";
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, addr,
                  sizeof addr);
        if (i->ifa_netmask) {
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr, mask,
                    sizeof mask);
        }
        a.ipv4.emplace_back(addr, mask);
      }
    }
    freeifaddrs(ifs);
  }
  return list;
}

// Copies at most one byte less than each field and writes no terminator on a cut; the terminator
// comes from the memset in GetAdaptersInfo.
void SetAddr(IP_ADDR_STRING* s, const std::string& addr, const std::string& mask) {
  strncpy(s->IpAddress.String, addr.c_str(), sizeof s->IpAddress.String - 1);
  strncpy(s->IpMask.String, mask.c_str(), sizeof s->IpMask.String - 1);
}

// Address-change watchers, by the caller's overlapped record.
struct Watcher {
  // Atomic because the watching thread reads it without taking g_watch_lock.
  std::atomic<bool> cancelled{false};
};

std::mutex g_watch_lock;
// The map and the thread each hold a reference, so a cancelled watcher's flag stays valid for its
// thread after the map entry is gone.
std::map<LPOVERLAPPED, std::shared_ptr<Watcher>> g_watchers;

// The bind joins the IPv4 address group, so changes are queued from that moment on; earlier ones
// are not reported.
int OpenAddressSocket() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  struct sockaddr_nl sa = {};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_IPV4_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True once an IPv4 address was added or removed.
bool ReadAddressChange(int fd) {
  char buf[8192];
  // Does not block, so a wake-up with nothing to read returns false and the caller's loop goes
  // back to its own checks.
  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n <= 0) return false;
  // One datagram may carry several messages; NLMSG_NEXT moves the header on and lowers n by the
  // part consumed.
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n));
       h = NLMSG_NEXT(h, n)) {
    if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) return true;
  }
  return false;
}

}  // namespace

// Works in two calls: one to learn the size, one to fill the buffer. Each record holds its first
// address inside, and further ones go behind the records. Two adapters with three addresses and
// one address need two IP_ADAPTER_INFO plus two IP_ADDR_STRING.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapter_info, PULONG size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<Adapter> list = ListAdapters();
  if (list.empty()) return ERROR_NO_DATA;
  size_t extra = 0;
  for (const Adapter& a : list) extra += a.ipv4.size() > 1 ? a.ipv4.size() - 1 : 0;
  size_t needed = list.size() * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING);
  // The size is worked out anew on each call, so an adapter or address that appears between the
  // two calls leads here again with a larger size.
  if (!adapter_info || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // Must come before the string copies below, which rely on zeroed fields for their terminators.
  memset(adapter_info, 0, needed);
  // The extra addresses of all adapters share this one cursor, which starts right behind the last
  // record. It stays within needed because extra was counted from the same list.
  auto* extra_slot = reinterpret_cast<IP_ADDR_STRING*>(adapter_info + list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const Adapter& a = list[i];
    IP_ADAPTER_INFO* info = adapter_info + i;
    info->Next = i + 1 < list.size() ? adapter_info + i + 1 : nullptr;
    info->ComboIndex = a.index;
    info->Index = a.index;
    strncpy(info->AdapterName, a.name.c_str(), MAX_ADAPTER_NAME_LENGTH);
    strncpy(info->Description, a.name.c_str(), MAX_ADAPTER_DESCRIPTION_LENGTH);
    info->AddressLength = static_cast<UINT>(a.mac.size());
    memcpy(info->Address, a.mac.data(), a.mac.size());
    info->Type = a.type;
    if (a.ipv4.empty()) {
      SetAddr(&info->IpAddressList, "0.0.0.0", "0.0.0.0");
    } else {
      SetAddr(&info->IpAddressList, a.ipv4[0].first, a.ipv4[0].second);
      IP_ADDR_STRING* prev = &info->IpAddressList;
      for (size_t k = 1; k < a.ipv4.size(); ++k) {
        SetAddr(extra_slot, a.ipv4[k].first, a.ipv4[k].second);
        prev->Next = extra_slot;
        prev = extra_slot++;
      }
    }
    SetAddr(&info->GatewayList, "0.0.0.0", "0.0.0.0");
  }
  *size = static_cast<ULONG>(needed);
  return ERROR_SUCCESS;
}

// One request reports one change; the caller must ask again for the next. Without an overlapped
// record the call blocks until a change arrives.
DWORD NotifyAddrChange(PHANDLE handle, LPOVERLAPPED overlapped) {
  if (handle) *handle = nullptr;
  int fd = OpenAddressSocket();
  if (fd < 0) return win32::ErrnoToWin32(errno);
  if (!overlapped) {
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 1000) > 0 && ReadAddressChange(fd)) break;
    }
    close(fd);
    return NO_ERROR;
  }
  // Copied now because the caller's record is not read again: the thread uses the overlapped
  // pointer only as a map key.
  HANDLE event = overlapped->hEvent;
  auto watcher = std::make_shared<Watcher>();
  {
    std::lock_guard<std::mutex> g(g_watch_lock);
    // A second request with the same record replaces the entry, but does not stop the first
    // request's thread.
    g_watchers[overlapped] = watcher;
  }
  std::thread([fd, event, watcher, overlapped]() {
    win32::SetCurrentThreadName("w32-addrwatch");
    // Ends on a change, on cancellation, or when the event handle is gone.
    while (!watcher->cancelled.load() && win32::detail::LookupHandle(event)) {
      struct pollfd p = {fd, POLLIN, 0};
      // The 250 ms limit bounds how long a cancellation or a closed event goes unnoticed.
      if (poll(&p, 1, 250) > 0 && ReadAddressChange(fd)) {
        SetEvent(event);
        break;
      }
    }
    close(fd);
    std::lock_guard<std::mutex> g(g_watch_lock);
    auto it = g_watchers.find(overlapped);
    // The comparison keeps an older thread from erasing the entry of a newer request made with the
    // same record.
    if (it != g_watchers.end() && it->second == watcher) g_watchers.erase(it);
  }).detach();
  return ERROR_IO_PENDING;
}

// Does not wait for the thread, which may take up to one poll interval to end. Cancelling does not
// signal the event. FALSE means that no request is registered under this record, for instance
// because its change was already reported.
BOOL CancelIPChangeNotify(LPOVERLAPPED overlapped) {
  std::lock_guard<std::mutex> g(g_watch_lock);
  auto it = g_watchers.find(overlapped);
  if (it == g_watchers.end()) return FALSE;
  it->second->cancelled.store(true);
  g_watchers.erase(it);
  return TRUE;
}

// Connected means that some interface other than loopback is up, running and has an IPv4 address;
// a machine with IPv6 alone counts as not connected.
BOOL IsNetworkAlive(LPDWORD flags) {
  struct ifaddrs* ifs = nullptr;
  bool alive = false;
  if (getifaddrs(&ifs) == 0) {
    for (struct ifaddrs* i = ifs; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      if ((i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP) ||
          !(i->ifa_flags & IFF_RUNNING)) {
        continue;
      }
      alive = true;
      break;
    }
    freeifaddrs(ifs);
  }
  if (!alive) {
    SetLastError(ERROR_SUCCESS);  // no error: simply not connected
    return FALSE;
  }
  if (flags) *flags = NETWORK_ALIVE_LAN;
  return TRUE;
}

namespace {

// A hardware address the maker assigned: not locally administered (as the
// random addresses of virtual interfaces are), not multicast, not zero.
bool IsGlobalMac(const std::vector<BYTE>& mac) {
  // Bit 0 of the first byte marks multicast, bit 1 a locally administered address: 02:42:... gives
  // 0x02 & 0x03 = 2 and is refused, 00:1A:... gives 0 and passes.
  if (mac.size() != 6 || (mac[0] & 0x03) != 0) return false;
  for (BYTE b : mac)
    if (b != 0) return true;
  return false;
}

// The adapters in the order LANA numbers are given: the one that identifies
// the machine first, so that the first LANA stays the same from start to
// start. Up, physical adapters with a maker's address come first, then
// physical ones with such an address, then any with one, then the rest;
// each group by name.
std::vector<Adapter> IdentityOrder(std::vector<Adapter> list) {
  auto tier = [](const Adapter& a) {
    const bool global = IsGlobalMac(a.mac);
    if (global && a.physical && a.up) return 0;
    if (global && a.physical) return 1;
    if (global) return 2;
    return 3;
  };
  std::sort(list.begin(), list.end(), [&](const Adapter& x, const Adapter& y) {
    const int tx = tier(x), ty = tier(y);
    // Interface names are unique, so this settles ties without depending on the incoming order.
    return tx != ty ? tx < ty : x.name < y.name;
  });
  return list;
}

}  // namespace

// A LANA number is a position in a list rebuilt on each call, so it can name another adapter once
// the set of adapters or their state changes.
UCHAR Netbios(PNCB ncb) {
  if (!ncb) return NRC_ILLCMD;
  UCHAR rc = NRC_GOODRET;
  std::vector<Adapter> list = IdentityOrder(ListAdapters());
  switch (ncb->ncb_command) {
    case NCBENUM: {
      size_t count = std::min<size_t>(list.size(), MAX_LANA);
      // One length byte plus one byte per adapter: three adapters need a buffer of four bytes.
      if (!ncb->ncb_buffer || ncb->ncb_length < count + 1) {
        rc = NRC_BUFLEN;
        break;
      }
      auto* e = reinterpret_cast<LANA_ENUM*>(ncb->ncb_buffer);
      e->length = static_cast<UCHAR>(count);
      for (size_t i = 0; i < count; ++i) e->lana[i] = static_cast<UCHAR>(i);
      break;
    }
    case NCBRESET:
      // There is no session state to reset; only the adapter number is checked.
      if (ncb->ncb_lana_num >= list.size()) rc = NRC_BRIDGE;
      break;
    case NCBASTAT: {
      if (ncb->ncb_lana_num >= list.size()) {
        rc = NRC_BRIDGE;
        break;
      }
      if (!ncb->ncb_buffer || ncb->ncb_length < sizeof(ADAPTER_STATUS)) {
        rc = NRC_BUFLEN;
        break;
      }
      auto* s = reinterpret_cast<ADAPTER_STATUS*>(ncb->ncb_buffer);
      memset(s, 0, sizeof *s);
      const Adapter& a = list[ncb->ncb_lana_num];
      // A shorter address leaves the zeros of the memset behind it, a longer one is cut to six
      // bytes.
      memcpy(s->adapter_address, a.mac.data(), std::min<size_t>(6, a.mac.size()));
      s->adapter_type = 0xFE;
      s->rev_major = 3;
      break;
    }
    default:
      rc = NRC_ILLCMD;
  }
  ncb->ncb_retcode = rc;
  ncb->ncb_cmd_cplt = rc;
  return rc;
}

namespace win32 {

// An empty root brings back the default folder. Lists already built are not affected.
void SetNetSysfsRoot(const std::string& root) {
  std::lock_guard<std::mutex> g(g_root_lock);
  g_sysfs_root = root;
}

}  // namespace win32
