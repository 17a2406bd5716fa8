// The platform's web host (scheme, host and port) that the client's pages,
// links and crash uploads use: ZAVO_WEB_HOST, else the key "WebHost" of
// section "Server" in "OrboConfig.ini", else the https default (read by
// Util::ServerHost). Trailing slashes are removed.
#pragma once

#include <string>

#include "OrboCommApi.h"

ORBOCOMM_API std::wstring GetWebHost();
