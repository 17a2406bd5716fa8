// One blocking GET of the broadcast core on the shared libcurl set-up, and
// the two platform addresses it talks to.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// "https://api.zavo.live" unless ZAVO_API_HOST names another base (a bare
// host gets "https://"); no trailing "/".
std::string LiveApiHost();
// "https://dispatch.zavo.live" unless ZAVO_DISPATCH_HOST names another base.
std::string LiveDispatchHost();

// Every byte other than ASCII letters, digits, "-", "_", "." and "~" becomes
// "%" and two upper-case hexadecimal digits.
std::string LivePercentEncode(const std::string& value);

class CLiveHttpRequest {
 public:
  // Every request sends these.
  static const wchar_t kHeaders[];

  CLiveHttpRequest();

  // Splits an absolute http(s) address (8-bit, local code page) into host,
  // port and path (query included). True when host and path are not empty
  // and the port is above 0.
  bool SetUrl(const std::string& url);

  // Status 200 only: the whole body (bounded at 1 MiB) and true. Anything
  // else: false, body empty, the reason in LastError().
  bool Get(std::string& body);

  // Connect 15 s and stall 30 s always; totalTimeoutMs caps the whole call
  // (0: no cap); cancel, when set, ends it early.
  void SetLimits(long totalTimeoutMs, const std::atomic<bool>* cancel);

  const std::string& LastError() const { return m_error; }
  long LastStatus() const { return m_status; }

  std::wstring host;
  uint16_t port = 0;
  std::wstring path;
  std::wstring headers;

 private:
  std::wstring m_scheme;
  long m_totalTimeoutMs = 0;
  const std::atomic<bool>* m_cancel = nullptr;
  std::string m_error;
  long m_status = 0;
};
