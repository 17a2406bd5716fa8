#include "WebHost.h"

#include <cstdlib>

#include <windows.h>

#include "util/FilePathUtil.h"
#include "util/StringEncoding.h"

namespace {
const wchar_t kDefaultWebHost[] = L"https://www.zavo.live";

std::wstring Trimmed(std::wstring host) {
  while (!host.empty() && host.back() == L'/') host.pop_back();
  return host;
}
}  // namespace

std::wstring GetWebHost() {
  if (const char* env = std::getenv("ZAVO_WEB_HOST")) {
    if (env[0] != '\0') return Trimmed(Util::StringEncoding::utf8ToUnicode(env));
  }
  const std::wstring folder = Util::FilePathUtil::GetAppDataConfigPath();
  if (!folder.empty()) {
    wchar_t value[1024] = {};
    GetPrivateProfileStringW(L"Server", L"WebHost", L"", value, 1024, (folder + L"OrboConfig.ini").c_str());
    if (value[0] != L'\0') return Trimmed(value);
  }
  return kDefaultWebHost;
}
