/*
 * Looks the host up on each call; nothing is cached here.
 */
#include "WebHost.h"

#include "util/HostSetting.h"

std::wstring GetWebHost() {
  return Util::ServerHost("ZAVO_WEB_HOST", L"WebHost", L"https://www.zavo.live");
}
