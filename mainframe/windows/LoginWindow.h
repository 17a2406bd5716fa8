// The web login window: the platform's login page in an embedded browser.
// On the page's success address the window takes the login token from the
// page's JSON (or from the address) and hands it to the network plug-in's
// token login; the token is kept for the login redirect and, with automatic
// login on, stored for the next start.
#pragma once

#include <windows.h>

#include <string>

#include "UIWebBrowser.h"
#include "UIlib.h"

namespace IAPP_interface {
class INetwork;
}

namespace mainframe {

class CLoginWindow;

enum LoginPageDispId {
  DISPID_LOGIN_ERROR = 201,
  DISPID_REGISTER = 202,
  DISPID_FIND_PASSWORD = 203,
  DISPID_AUTO_LOGIN = 204,
  DISPID_TOURIST_LOGIN = 205,
  DISPID_QQ_LOGIN = 206,
  DISPID_RESIZE_WND = 207,
};

class CLoginWebBrowserEventHander : public DuiLib::CWebBrowserEventHandler {
 public:
  CLoginWebBrowserEventHander(CLoginWindow* window, DuiLib::CWebBrowserUI* browser)
      : m_window(window), m_browser(browser) {}
  void Detach() { m_window = nullptr; }

  void DocumentComplete(DuiLib::CWebBrowserUI* browser, const wchar_t* url) override;
  HRESULT GetHostInfo(DOCHOSTUIINFO* info) override;
  HRESULT ShowContextMenu(DWORD, POINT) override { return S_OK; }
  HRESULT GetExternal(IDispatch** dispatch) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  CLoginWindow* m_window;
  DuiLib::CWebBrowserUI* m_browser;
};

class CLoginWindow : public DuiLib::CShadowWndBase {
 public:
  CLoginWindow();
  ~CLoginWindow() override;

  void LoginWithToken();
  void AutoLoginAtStart();
  const std::string& Token() const { return m_token; }

  void OnLoginJson(const std::wstring& text);
  void OnLoginUrl(const std::wstring& address);
  void ShowLoginError(bool recenter);
  void ShowCentered(int width, int height);

  int OnLoginSucceed(void*);
  int OnLoginFailed(void* word, std::string text);

  void HidePanel(const wchar_t* name) { SetPanel(name, false); }
  void ShowPanel(const wchar_t* name) { SetPanel(name, true); }

 protected:
  const wchar_t* GetWindowClassName() const override { return L"LoginWindow"; }
  UINT GetClassStyle() const override { return 0x80B; }
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"LoginWindow\\LoginWindow.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void SetPanel(const wchar_t* name, bool visible);
  bool LoginWithTokenText(const std::string& token);

  DuiLib::CWebBrowserUI* m_browser = nullptr;
  CLoginWebBrowserEventHander* m_handler = nullptr;
  IAPP_interface::INetwork* m_network = nullptr;
  std::string m_token;
};

// Runs the login window modally over owner; nothing when owner is not a
// window or a login window is open already.
void ShowLoginWindowModal(HWND owner);

}  // namespace mainframe
