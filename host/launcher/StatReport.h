// The page-view usage report: one HTTP GET of "/pv?..." to the statistics
// host, shared by the launcher and the uninstaller.
#pragma once

#include <cstdint>
#include <string>

// Event ids of the report; an id outside the table gives an empty name.
enum PvEvent {
  PV_INSTALL_SUCCESS = 1,
  PV_UNINSTALL_SUCCESS = 2,
  PV_CLIENT_START = 3,
  PV_CLIENT_EXIT = 4,
};
const char* PvEventName(int eventId);

// The statistics host, as scheme, host and optional port ("https://host").
// From the environment variable ZAVO_STATS_HOST, else the key "StatsHost" of
// section "Server" in the configuration folder's "OrboConfig.ini", else the
// platform's https default.
std::wstring GetStatsHost();

// Bounds of the synchronous report, so start and exit never wait long.
struct StatTimeouts {
  long connectMs = 3000;
  long totalMs = 5000;
};

// Builds the path and query of a report. Every value is percent-encoded.
std::wstring BuildPvQuery(const std::string& channelUtf8, int eventId, int64_t onlineSeconds,
                          int64_t userId, const std::string& versionUtf8, const std::string& mac,
                          int64_t nowSeconds);

// Sends the report of an event (channel and version as UTF-8 text). Failures
// are not reported to the caller.
void SendPvReport(const char* channel, int eventId, int64_t onlineSeconds, int64_t userId,
                  const char* version);

// One GET of the path and query to the statistics host; the reply is read
// and dropped, neither interpreted nor printed. Returns the HTTP status,
// or -1 when no answer came (tests).
long SendStatRequest(const std::wstring& pathAndQuery,
                     const StatTimeouts& timeouts = StatTimeouts());

// The MAC text of the last network adapter ("AA-BB-CC-DD-EE-FF"), into a
// buffer of 32 bytes. False when the adapter list cannot be read.
bool GetAdapterMac(char* buffer);

// UTF-8 to wide text; text that does not convert gives an empty string.
std::wstring Utf8ToWide(const std::string& text);
