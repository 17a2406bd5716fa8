/*
 * Builds and sends the broadcast core's blocking GET requests over libcurl. SetUrl splits an
 * address into wide-character parts, and Get joins those parts again, so a change a caller makes
 * to them in between takes effect. SetUrl has to succeed first: a failed call leaves the parts
 * empty, and Get then refuses with "no address". The limits from SetLimits stay for later
 * requests, and only the pointer to the cancel flag is kept, so the flag must outlive them.
 */
#include "LiveHttpRequest.h"

#include <curl/curl.h>

#include <cstdlib>
#include <vector>

#include "util/HostSetting.h"
#include "util/StringEncoding.h"
#include "zavo/Curl.h"

using Util::StringEncoding;

namespace {

const size_t kMaxHost = 1023;
const size_t kMaxBody = 1u << 20;

std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  // A part the address does not have is an error to libcurl and reads as empty here. The returned
  // string belongs to the caller, hence the copy and the curl_free.
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || !value) return std::string();
  std::string s = value;
  curl_free(value);
  return s;
}

}  // namespace

std::string LiveApiHost() { return Util::HostSetting("ZAVO_API_HOST", "https://api.zavo.live"); }

std::string LiveDispatchHost() {
  return Util::HostSetting("ZAVO_DISPATCH_HOST", "https://dispatch.zavo.live");
}

std::string LivePercentEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // The loop variable is unsigned, so the shift gives 0 to 15: "/" (0x2F) becomes "%2F". A
      // multi-byte character gives one such group per byte.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

const wchar_t CLiveHttpRequest::kHeaders[] =
    L"Content-Type: application/octet-stream\r\nAccept: */*\r\n";

CLiveHttpRequest::CLiveHttpRequest() : headers(kHeaders) {}

bool CLiveHttpRequest::SetUrl(const std::string& url) {
  host.clear();
  path.clear();
  port = 0;
  m_scheme.clear();
  // The address is ASCII once its values are percent-encoded; the code page
  // conversion keeps anything else as the caller meant it.
  const std::string utf8 = StringEncoding::unicodeToUtf8(StringEncoding::mbcsToUnicode(url));
  if (!zavo::curl::IsHttpUrl(utf8)) return false;
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, utf8.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
    std::string scheme = urlPart(u, CURLUPART_SCHEME);
    std::string h = urlPart(u, CURLUPART_HOST);
    // The flag fills in the scheme's port when the address names none, 443 for https. Without it
    // such an address would yield 0 and be refused below.
    std::string portText = urlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::string p = urlPart(u, CURLUPART_PATH);
    std::string q = urlPart(u, CURLUPART_QUERY);
    // libcurl returns the query without its "?", so it is put back here.
    if (!q.empty()) p += "?" + q;
    long n = portText.empty() ? 0 : std::strtol(portText.c_str(), nullptr, 10);
    if (!h.empty() && h.size() <= kMaxHost && !p.empty() && n > 0 && n <= 65535) {
      m_scheme = StringEncoding::utf8ToUnicode(scheme);
      host = StringEncoding::utf8ToUnicode(h);
      port = static_cast<uint16_t>(n);
      path = StringEncoding::utf8ToUnicode(p);
      ok = true;
    }
  }
  curl_url_cleanup(u);
  return ok;
}

void CLiveHttpRequest::SetLimits(long totalTimeoutMs, const std::atomic<bool>* cancel) {
  m_totalTimeoutMs = totalTimeoutMs;
  m_cancel = cancel;
}

bool CLiveHttpRequest::Get(std::string& body) {
  body.clear();
  m_error.clear();
  m_status = 0;
  if (host.empty() || path.empty() || port == 0) {
    m_error = "no address";
    return false;
  }
  const std::string url = StringEncoding::unicodeToUtf8(m_scheme) + "://" +
                          StringEncoding::unicodeToUtf8(host) + ":" + std::to_string(port) +
                          StringEncoding::unicodeToUtf8(path);
  zavo::curl::Options o;
  o.connectTimeoutMs = 15000;
  o.stallTimeoutS = 30;
  o.totalTimeoutMs = m_totalTimeoutMs;
  o.maxBodyBytes = kMaxBody;
  o.cancel = m_cancel;
  // The header block, one line each.
  std::string block = StringEncoding::unicodeToUtf8(headers);
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find("\r\n", start);
    if (end == std::string::npos) end = block.size();
    if (end > start) o.headers.push_back(block.substr(start, end - start));
    // Steps over the two-byte line break. kHeaders ends with one, so start then equals the size
    // and the loop ends after two lines.
    start = end + 2;
  }
  std::string received;
  zavo::curl::Result r = zavo::curl::Get(url, o, &received);
  m_status = r.status;
  if (!r.completed()) {
    m_error = r.error;
    return false;
  }
  if (r.status != 200) {
    m_error = "status " + std::to_string(r.status);
    return false;
  }
  // The body is filled only here, so a failed or refused request hands back no partial reply.
  body.swap(received);
  return true;
}
