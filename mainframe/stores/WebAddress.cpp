/*
 * Builds web addresses as text and hands them to the browser. Two globals feed the builders: the
 * vid value, and the redirect prefix that exists from BuildLoginRedirect until ClearLoginRedirect.
 * An address gets its parameters first and is then, if asked, encoded whole into the redirect's
 * url parameter.
 */
#include "stores/WebAddress.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "TextConvert.h"
#include "WebHost.h"
#include "util/DiskId.h"
#include "util/Security.h"
#include "util/StringEncoding.h"
#include "web/PageHost.h"

namespace mainframe {

namespace {

std::wstring g_loginRedirectPrefix;
std::wstring g_vidValue = L"client_default_channelid";

std::wstring UrlEncode(const std::string& text) {
  char* out = nullptr;
  std::wstring result;
  if (lo_UrlEncodeA(&out, text.c_str(), static_cast<int>(text.size())) > 0 && out) {
    result = Util::StringEncoding::utf8ToUnicode(out);
  }
  // The encoder allocates the buffer and it is released here; if out is still null, free accepts
  // that and the result stays empty.
  free(out);
  return result;
}

// Sets name to value: appended after "?" or "&" when absent, else the first
// occurrence after the first "?" gets the value.
std::wstring SetParam(const std::wstring& url, const std::wstring& name,
                      const std::wstring& value) {
  // The value is inserted as it stands, so it must already be fit for a query. With name vid and
  // value 9, "p?vid=1&a=2" becomes "p?vid=9&a=2".
  const size_t q = url.find(L'?');
  if (q == std::wstring::npos) return url + L"?" + name + L"=" + value;
  const size_t at = url.find(name + L"=", q);
  if (at == std::wstring::npos) return url + L"&" + name + L"=" + value;
  const size_t start = at + name.size() + 1;
  size_t end = url.find(L'&', start);
  if (end == std::wstring::npos) end = url.size();
  return url.substr(0, start) + value + url.substr(end);
}

}  // namespace

std::wstring WebUrl(const wchar_t* path) { return GetWebHost() + (path ? path : L""); }

bool IsWebHostUrl(const std::wstring& url) {
  // Whole origins are compared, because a foreign host name could begin with the same text.
  return web::IsSameOrigin(url, web::OriginOf(GetWebHost()));
}

void SetVidValue(const std::wstring& channelId) {
  if (!channelId.empty()) g_vidValue = channelId;
}

const std::wstring& GetVidValue() { return g_vidValue; }

void BuildLoginRedirect(const std::string& token) {
  std::string payload = Util::CUtilBase64::encode64("ppinf58285=" + token);
  while (!payload.empty() && payload.back() == '=') payload.pop_back();
  // "+" and "/" of the Base64 text would change meaning in a query.
  g_loginRedirectPrefix =
      WebUrl(L"/client/redirect.action") + L"?chipher=" + UrlEncode(payload) + L"&url=";
}

void ClearLoginRedirect() {
  g_loginRedirectPrefix.clear();
  g_loginRedirectPrefix.shrink_to_fit();
}

const std::wstring& GetLoginRedirectPrefix() { return g_loginRedirectPrefix; }

std::wstring AddPlatformParam(const std::wstring& url) { return SetParam(url, L"platform", L"2"); }

std::wstring AddVidParam(const std::wstring& url) { return SetParam(url, L"vid", g_vidValue); }

std::wstring WrapWithLoginRedirect(const std::wstring& url) {
  // The redirect hands the login to the page: only the web host's pages get it.
  if (g_loginRedirectPrefix.empty() || !IsWebHostUrl(url)) return url;
  // The address is encoded whole so that its own "?" and "&" stay inside the url parameter and do
  // not add to the redirect's query.
  return g_loginRedirectPrefix + UrlEncode(Util::StringEncoding::unicodeToMbcs(url));
}

std::wstring BuildOpenAddress(const wchar_t* url, bool viaLoginRedirect) {
  if (!url || !*url) return std::wstring();
  // The parameters go on before the wrapping, or SetParam would put them on the redirect instead
  // of the page. "p" becomes "p?platform=2&vid=" plus the vid value.
  std::wstring address = AddVidParam(AddPlatformParam(url));
  if (viaLoginRedirect) address = WrapWithLoginRedirect(address);
  return address;
}

bool OpenUrlInBrowser(const wchar_t* url, bool viaLoginRedirect) {
  try {
    // Pages and servers name these addresses: only a web address is opened,
    // never a file or a program (a path would be run by the shell).
    if (!url || !web::IsBrowserAddress(url)) return false;
    const std::wstring address = BuildOpenAddress(url, viaLoginRedirect);
    // Checked again because this text, not the one received, goes to the shell.
    if (address.empty() || !web::IsBrowserAddress(address)) return false;
    const INT_PTR r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32.
    return r > 32;
  } catch (...) {
    return false;
  }
}

std::wstring CurrentTimeMillisText() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  wchar_t text[64];
  // The padding keeps the zeros of the milliseconds: 12005 splits into 12 and 5 and is written
  // "12005", where plain digits would give "125".
  swprintf(text, 64, L"%lld%03d", ms / 1000, static_cast<int>(ms % 1000));
  return text;
}

std::wstring BuildPaymentUrl() {
  char mac[20] = {};
  Util::DiskId::GetMacAddressInfo(mac, sizeof mac);
  // The text is ended by hand, so that reading stops inside the buffer whatever the call put
  // there.
  mac[sizeof mac - 1] = '\0';
  return WebUrl(L"/l/b_paymentonline.action?platform=2") + L"&unique=" +
         Util::StringEncoding::utf8ToUnicode(mac) + L"&t=" + CurrentTimeMillisText();
}

}  // namespace mainframe
