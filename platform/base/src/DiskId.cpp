/*
 * Builds a text that identifies this computer from the machine id file and the MAC address of a
 * network adapter. GetMacAddressInfo searches the adapters again on each call, while getDeviceInfo
 * does both lookups once and keeps the joined text until the process ends.
 */
#include "util/DiskId.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace Util {

namespace {

// The MAC text of the first adapter (by name) with a non-zero hardware
// address, loopback excluded; empty when there is none.
std::string firstMacText() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::map<std::string, std::string> byName;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK))
      continue;
    const struct sockaddr_ll* ll = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    bool zero = true;
    for (int i = 0; i < 6; ++i) zero = zero && ll->sll_addr[i] == 0;
    if (zero) continue;
    char text[18];
    snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", ll->sll_addr[0], ll->sll_addr[1],
             ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
    // The map sorts by adapter name, so the choice does not depend on the order in which the
    // system lists them.
    byName.emplace(a->ifa_name, text);
  }
  freeifaddrs(list);
  return byName.empty() ? std::string() : byName.begin()->second;
}

std::string machineId() {
  std::ifstream in("/etc/machine-id");
  std::string id;
  std::getline(in, id);
  return id;
}

}  // namespace

bool DiskId::GetMacAddressInfo(char* buffer, int bufferSize) {
  if (!buffer || bufferSize <= 0) return false;
  buffer[0] = '\0';
  std::string mac = firstMacText();
  // The text has 17 characters, so 18 bytes are the least that work; a smaller buffer gets an
  // empty text.
  if (mac.empty() || static_cast<int>(mac.size()) >= bufferSize) return false;
  memcpy(buffer, mac.c_str(), mac.size() + 1);
  return true;
}

const char* DiskId::getDeviceInfo() {
  static std::once_flag once;
  static std::string info;
  // A part that cannot be read is left empty around the bar and is not tried again.
  std::call_once(once, [] { info = machineId() + "|" + firstMacText(); });
  return info.c_str();
}

}  // namespace Util
