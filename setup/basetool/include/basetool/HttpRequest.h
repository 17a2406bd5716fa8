// One GET to the platform, on the shared libcurl set-up: TLS verified,
// bounded waits (connect 15 s, stall 30 s) and the whole reply read (up to
// 1 MiB).
#pragma once

#include <cstdint>
#include <string>

namespace Json {
class Value;
}

namespace basetool {

// Reads a platform reply as a JSON object through the bounded reader: false
// for anything else (empty, cut, nested too deep, not an object), never a
// throw.
bool ParseJsonObject(const std::string& reply, Json::Value* root);

// The platform's API base ("https://api.zavo.live" unless ZAVO_API_HOST names
// another; a bare host gets https), without a trailing "/".
std::wstring ApiHost();

class CHttpRequest {
 public:
  enum { MAX_REPLY_BYTES = 1 << 20 };
  // False for an empty URL or one without host, path or port.
  bool SetUrl(const std::wstring& url);
  bool Get(std::string* reply) { return Send(L"GET", reply); }
  // False (and an empty reply) on any failure or a status other than 200.
  bool Send(const std::wstring& verb, std::string* reply);

  const std::wstring& Host() const { return m_host; }
  const std::wstring& Path() const { return m_path; }
  uint16_t Port() const { return m_port; }
  const std::string& GetError() const { return m_error; }

 private:
  std::string m_url;
  std::wstring m_host;
  std::wstring m_path;
  uint16_t m_port = 0;
  std::string m_error;
};

}  // namespace basetool
