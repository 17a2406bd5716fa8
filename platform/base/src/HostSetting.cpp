/*
 * Picks a server address from an environment variable, a configured value or a fallback, in that
 * order, and gives it a uniform form. ServerHost reads the configured value from an ini file and
 * converts between wide text and UTF-8.
 */
#include "util/HostSetting.h"

#include <windows.h>

#include <cstdlib>

#include "util/FilePathUtil.h"
#include "util/StringEncoding.h"

namespace Util {

std::string HostSetting(const char* variable, const char* fallback,
                        const std::function<std::string()>& configured) {
  std::string v;
  if (const char* env = variable ? std::getenv(variable) : nullptr) v = env;
  // An environment value skips this call, and with it the folder lookup and the file read.
  if (v.empty() && configured) v = configured();
  if (v.empty()) v = fallback ? fallback : "";
  if (!v.empty() && v.find("://") == std::string::npos) v = "https://" + v;
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v;
}

std::wstring ServerHost(const char* variable, const wchar_t* key, const wchar_t* fallback) {
  auto configured = [key]() -> std::string {
    const std::wstring folder = FilePathUtil::GetAppDataConfigPath();
    if (folder.empty() || !key) return std::string();
    wchar_t value[1024] = {};
    GetPrivateProfileStringW(L"Server", key, L"", value, 1024,
                             (folder + L"OrboConfig.ini").c_str());
    return StringEncoding::unicodeToUtf8(value);
  };
  const std::string fallbackUtf8 = StringEncoding::unicodeToUtf8(fallback ? fallback : L"");
  return StringEncoding::utf8ToUnicode(HostSetting(variable, fallbackUtf8.c_str(), configured));
}

}  // namespace Util
