// The platform's addresses (API, web, statistics, stream dispatch hosts) are
// settings with https defaults that tests point at loopback servers. They sit
// here, below the common library, because the updater, the uninstaller and
// the launcher's statistics read them too.
#pragma once

#include <functional>
#include <string>

namespace Util {

// An address setting (scheme, host and port): the environment variable's
// value when it is set and not empty, else what `configured` returns when
// that is not empty (asked only then), else `fallback`. A bare host gains
// "https://"; trailing slashes are removed.
std::string HostSetting(const char* variable, const char* fallback,
                        const std::function<std::string()>& configured = nullptr);

// HostSetting with `key` of section "Server" in the configuration folder's
// "OrboConfig.ini" (FilePathUtil::GetAppDataConfigPath) as the configured
// value: the one reader of the client's host settings.
std::wstring ServerHost(const char* variable, const wchar_t* key, const wchar_t* fallback);

}  // namespace Util
