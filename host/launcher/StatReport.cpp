/*
 * Reports one client event as a blocking HTTP GET to the statistics host. SendPvReport gathers the
 * adapter address and the time, blanks texts that are not valid UTF-8, and lets BuildPvQuery turn
 * the values into a path and query. SendStatRequest then puts the host in front and runs the
 * libcurl transfer on the calling thread. Nothing is kept between calls.
 */
#include "StatReport.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <curl/curl.h>
#include <windows.h>

#include "util/FilePathUtil.h"
#include "util/HostSetting.h"
#include "util/StringEncoding.h"

namespace {

const wchar_t kDefaultStatsHost[] = L"https://stats.zavo.live";

std::string WideToUtf8(const std::wstring& text) {
  return Util::StringEncoding::unicodeToUtf8(text);
}

// Letters, digits and - _ . ~ ! ' ( ) * stay; everything else becomes %XX.
// Ordinary values are unchanged, but none can add or override a field.
std::string PercentEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: as a signed char, a value above 0x7F would be negative and index
  // outside kHex below.
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("-_.~!'()*", c) != nullptr) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first, then low half: a space (0x20) becomes %20, and an ampersand (0x26)
      // becomes %26, so it cannot start a new field.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// The reply is read and dropped: it is the server's text, not ours to put
// on the user's terminal.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

const char* PvEventName(int eventId) {
  switch (eventId) {
    case PV_INSTALL_SUCCESS:
      return "install_success";
    case PV_UNINSTALL_SUCCESS:
      return "uninstall_success";
    case PV_CLIENT_START:
      return "client_start";
    case PV_CLIENT_EXIT:
      return "client_exit";
    default:
      return "";
  }
}

std::wstring GetStatsHost() {
  return Util::ServerHost("ZAVO_STATS_HOST", L"StatsHost", kDefaultStatsHost);
}

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  // The first call only measures. The strict flag makes malformed input fail with 0 instead of
  // being replaced, and SendPvReport relies on that to recognise bad text. The explicit length
  // keeps the terminator out of the count.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), static_cast<int>(text.size()),
                      &out[0], n);
  return out;
}

std::wstring BuildPvQuery(const std::string& channelUtf8, int eventId, int64_t onlineSeconds,
                          int64_t userId, const std::string& versionUtf8, const std::string& mac,
                          int64_t nowSeconds) {
  // The fields without a value carry the text a null string is formatted as.
  const std::string none = "(null)";
  const std::string version = PercentEncode(versionUtf8);
  // The longest 64-bit value takes 20 characters with its sign, so 32 bytes hold any of them with
  // the terminator.
  char numbers[3][32];
  std::snprintf(numbers[0], sizeof numbers[0], "%" PRId64, userId);
  std::snprintf(numbers[1], sizeof numbers[1], "%" PRId64, onlineSeconds);
  std::snprintf(numbers[2], sizeof numbers[2], "%" PRId64, nowSeconds);
  std::string q = "/pv?appkey=586";
  q += "&channel=" + PercentEncode(channelUtf8);
  q += std::string("&userid=") + numbers[0];
  q += "&mac=" + PercentEncode(mac);
  q +=
      "&ip=" + none + "&isp=" + none + "&area=" + none + "&sessionid=" + none + "&preevent=" + none;
  // An id without a name leaves this value empty, but the field is still sent. Id 3 gives
  // "currevent=client_start".
  q += "&currevent=" + PercentEncode(PvEventName(eventId));
  q += std::string("&ol=") + numbers[1];
  q += "&ver=" + version + "&sdk_ver=" + version;
  q += "&os=" + none + "&sr=" + none + "&ln=" + none;
  q += std::string("&time=") + numbers[2];
  q += "&appid=zorura";
  return std::wstring(q.begin(), q.end());  // ASCII after encoding
}

bool GetAdapterMac(char* buffer) {
  buffer[0] = '\0';
  // Room for sixteen adapters, as the system sizes it.
  std::vector<IP_ADAPTER_INFO> adapters(16);
  ULONG size = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
  // With more than sixteen adapters the call reports that the buffer is too small, and the
  // function returns false with the text left empty.
  if (GetAdaptersInfo(adapters.data(), &size) != ERROR_SUCCESS) return false;
  for (const IP_ADAPTER_INFO* a = adapters.data(); a != nullptr; a = a->Next) {
    // Each adapter overwrites the text of the one before, so the last in the list stays. The text
    // takes 17 characters and a terminator.
    std::snprintf(buffer, 32, "%02X-%02X-%02X-%02X-%02X-%02X", a->Address[0], a->Address[1],
                  a->Address[2], a->Address[3], a->Address[4], a->Address[5]);
  }
  return true;
}

long SendStatRequest(const std::wstring& pathAndQuery, const StatTimeouts& timeouts) {
  std::string host = WideToUtf8(GetStatsHost());
  while (!host.empty() && host.back() == '/') host.pop_back();
  const std::string url = host + WideToUtf8(pathAndQuery);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    std::printf("Error %d has occurred.\n", -1);
    return -1;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Orbo/1.0");
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // The host can come from the environment or the configuration, so any scheme other than these
  // two makes the transfer fail.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeouts.totalMs);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without a callback libcurl would write the reply to standard output.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody);
  long status = -1;
  const CURLcode rc = curl_easy_perform(curl);
  // An HTTP error also counts as a finished transfer here: a 404 reply returns 404, while a
  // timeout leaves the status at -1.
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  } else {
    std::printf("Error %d has occurred.\n", static_cast<int>(rc));
  }
  curl_easy_cleanup(curl);
  return status;
}

void SendPvReport(const char* channel, int eventId, int64_t onlineSeconds, int64_t userId,
                  const char* version) {
  char mac[32] = {};
  // A failed lookup does not stop the report; the address is then sent empty.
  if (!GetAdapterMac(mac)) mac[0] = '\0';
  // Text that is not valid UTF-8 is sent empty.
  auto valid = [](const char* text) {
    const std::string s = text ? text : "";
    // The conversion serves only as a validity test; the original UTF-8 bytes are what goes on to
    // the query.
    return Utf8ToWide(s).empty() ? std::string() : s;
  };
  const std::wstring query =
      BuildPvQuery(valid(channel), eventId, onlineSeconds, userId, valid(version), valid(mac),
                   static_cast<int64_t>(std::time(nullptr)));
  SendStatRequest(query);
}
