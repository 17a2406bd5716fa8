/*
 * Sends one request and hands back its body, and turns such a reply into a JSON object. SetUrl
 * must succeed before Send, which uses the address stored there; the host, path and port are split
 * out for the accessors and for validation.
 */
#include "basetool/HttpRequest.h"

#include <curl/curl.h>

#include <cstdlib>
#include <utility>

#include <json/value.h>

#include "basetool/CodePage.h"
#include "util/HostSetting.h"
#include "util/JsonRead.h"
#include "zavo/Curl.h"

namespace basetool {

std::wstring ApiHost() {
  return Utf8ToUnicode(Util::HostSetting("ZAVO_API_HOST", "https://api.zavo.live"));
}

bool CHttpRequest::SetUrl(const std::wstring& url) {
  m_host.clear();
  m_path.clear();
  m_port = 0;
  m_url = UnicodeToUtf8(url);
  if (url.empty() || !zavo::curl::IsHttpUrl(m_url)) return false;
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, m_url.c_str(), 0) == CURLUE_OK;
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  if (ok) {
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    // With this flag libcurl fills in the scheme's port when the URL names none, such as 443 for
    // https.
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    curl_url_get(u, CURLUPART_PATH, &path, 0);
    curl_url_get(u, CURLUPART_QUERY, &query, 0);
    if (host) m_host = Utf8ToUnicode(host);
    if (port) m_port = static_cast<uint16_t>(strtoul(port, nullptr, 10));
    if (path) m_path = Utf8ToUnicode(path);
    // Path() includes the query, so "/a?b=1" comes back whole.
    if (query) m_path += L"?" + Utf8ToUnicode(query);
  }
  // curl_free accepts null, so parts that were never fetched need no check.
  curl_free(host);
  curl_free(port);
  curl_free(path);
  curl_free(query);
  curl_url_cleanup(u);
  return ok && !m_host.empty() && !m_path.empty() && m_port != 0;
}

bool CHttpRequest::Send(const std::wstring& verb, std::string* reply) {
  if (reply) reply->clear();
  m_error.clear();
  // An empty host means that SetUrl was not called or found no host.
  if (m_host.empty()) {
    m_error = "no address";
    return false;
  }
  zavo::curl::Options options;
  options.maxBodyBytes = MAX_REPLY_BYTES;
  options.headers = {"Content-Type: application/octet-stream", "Accept: */*"};
  const std::string method = UnicodeToUtf8(verb);
  std::string body;
  // The body is gathered locally and swapped out only after a 200, so a failed transfer never
  // leaves a partial reply with the caller.
  zavo::curl::Result r = zavo::curl::Perform(
      m_url, options,
      [&body](const char* data, size_t n) {
        body.append(data, n);
        return true;
      },
      [&method](CURL* easy) {
        // GET is already libcurl's default; another verb replaces only the method name, and no
        // request body is set here.
        if (method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      });
  if (!r.ok200()) {
    m_error = r.completed() ? "http status " + std::to_string(r.status) : r.error;
    return false;
  }
  if (reply) reply->swap(body);
  return true;
}

bool ParseJsonObject(const std::string& reply, Json::Value* root) {
  Util::JsonRead::Options options;
  options.maxBytes = CHttpRequest::MAX_REPLY_BYTES;
  options.allowComments = false;
  Json::Value value;
  // The object check rejects valid JSON of another kind, such as "[1]"; root is written only on
  // success and keeps its old value otherwise.
  if (Util::JsonRead::Parse(reply, value, options) != Util::JsonRead::JR_OK || !value.isObject())
    return false;
  *root = std::move(value);
  return true;
}

}  // namespace basetool
