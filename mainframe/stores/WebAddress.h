// Web addresses the main window opens: pages of the platform's web host,
// the platform and channel parameters, the login redirect that brings the
// user in logged in, and the payment page. UI thread only.
#pragma once

#include <string>

namespace mainframe {

// An address on the web host (GetWebHost, "scheme://host[:port]").
std::wstring WebUrl(const wchar_t* path);
// Whether an address is a page of the web host.
bool IsWebHostUrl(const std::wstring& url);

// The channel id sent as "vid"; an empty id keeps the default.
void SetVidValue(const std::wstring& channelId);
const std::wstring& GetVidValue();

// After a token login: "<web host>/client/redirect.action?chipher=<payload>&url=".
void BuildLoginRedirect(const std::string& token);
void ClearLoginRedirect();
const std::wstring& GetLoginRedirectPrefix();

std::wstring AddPlatformParam(const std::wstring& url);
std::wstring AddVidParam(const std::wstring& url);
// Wraps only addresses of the web host, and only while a redirect exists.
std::wstring WrapWithLoginRedirect(const std::wstring& url);
// The address as OpenUrlInBrowser would open it.
std::wstring BuildOpenAddress(const wchar_t* url, bool viaLoginRedirect);
// Opens only http:// and https:// addresses (web::IsBrowserAddress); false
// for anything else, which is never handed to the shell.
bool OpenUrlInBrowser(const wchar_t* url, bool viaLoginRedirect);

std::wstring CurrentTimeMillisText();
std::wstring BuildPaymentUrl();

}  // namespace mainframe
