// The kit's web-browser control and its event handler, standing on the page
// host (web/PageHost.h). Skins place it with the tag "WebBrowser"
// (attributes "homepage" and "autonavi").
#pragma once

#include <UIlib.h>

#include <memory>
#include <string>
#include <vector>

#include "web/PageHost.h"

// Host UI flags a handler may add in GetHostInfo.
#define DOCHOSTUIFLAG_DIALOG 0x00000001
#define DOCHOSTUIFLAG_DISABLE_HELP_MENU 0x00000002
#define DOCHOSTUIFLAG_NO3DBORDER 0x00000004
#define DOCHOSTUIFLAG_SCROLL_NO 0x00000008

typedef struct _DOCHOSTUIINFO {
  ULONG cbSize;
  DWORD dwFlags;
  DWORD dwDoubleClick;
  OLECHAR* pchHostCss;
  OLECHAR* pchHostNS;
} DOCHOSTUIINFO;

namespace DuiLib {

class CWebBrowserUI;

// Receives the browser's events. It is also an IDispatch, so a handler can
// serve as the page's `window.external` (return itself from GetExternal).
// The defaults: no cancellation, the context menu suppressed, keys left to
// the page, no external object, and a dispatch that knows no names.
class CWebBrowserEventHandler : public IDispatch {
 public:
  virtual ~CWebBrowserEventHandler() = default;

  virtual void BeforeNavigate2(CWebBrowserUI* browser, const wchar_t* url, bool* cancel) {}
  virtual void NavigateComplete2(CWebBrowserUI* browser, const wchar_t* url) {}
  virtual void DocumentComplete(CWebBrowserUI* browser, const wchar_t* url) {}
  virtual void NewWindow3(CWebBrowserUI* browser, const wchar_t* url, bool* cancel) {}
  // S_OK: no menu is shown.
  virtual HRESULT ShowContextMenu(DWORD id, POINT pt) { return S_OK; }
  // Add DOCHOSTUIFLAG_* to info->dwFlags.
  virtual HRESULT GetHostInfo(DOCHOSTUIINFO* info) { return S_OK; }
  // S_OK: the key is taken; S_FALSE: the page gets it.
  virtual HRESULT TranslateAccelerator(const MSG* msg) { return S_FALSE; }
  virtual HRESULT GetExternal(IDispatch** dispatch) {
    if (dispatch) *dispatch = nullptr;
    return S_FALSE;
  }

  // IDispatch. The object's lifetime belongs to its owner; counts are not
  // used to free it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

class CWebBrowserUI : public CControlUI, private web::IPageEvents {
 public:
  CWebBrowserUI();
  ~CWebBrowserUI() override;

  const wchar_t* GetClass() const override { return L"WebBrowserUI"; }
  void* GetInterface(const wchar_t* name) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void DoInit() override;
  // A page shown on a desktop follows the control.
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;

  void SetHomePage(const wchar_t* url);
  CDuiString GetHomePage() const { return m_sHomePage; }
  // On: the browser loads its home page by itself once it exists.
  void SetAutoNavigation(bool on);
  bool IsAutoNavigation() const { return m_bAutoNavigate; }
  void SetWebBrowserEventHandler(CWebBrowserEventHandler* handler);
  CWebBrowserEventHandler* GetWebBrowserEventHandler() const { return m_pHandler; }

  // Creates the browser object now (the control does it when it joins a
  // window); false when it already existed.
  bool CreateBrowser();
  // The browser object; null until it exists.
  web::CPageHost* GetWebBrowser2() const { return m_host.get(); }
  // Where the page's view goes on a desktop: the top-level window, the
  // rectangle in its coordinates and whether it shows. The view leaves the
  // window's size border free, so the window can be resized there.
  bool GetViewPlacement(HWND* top, RECT* rect, bool* visible);

  HRESULT Navigate2(const wchar_t* url);
  HRESULT Refresh();
  HRESULT GoHome();
  CDuiString GetLocationURL() const;

  // Calls the page's function with string arguments, passed as values.
  HRESULT CallJScript(const wchar_t* function, const std::vector<CDuiString>& args,
                      VARIANT* result = nullptr) {
    return CallJScriptValues(function, args, result);
  }
  template <class... Args>
  HRESULT CallJScript(const wchar_t* function, const Args&... args) {
    return CallJScriptValues(function, std::vector<CDuiString>{CDuiString(args)...}, nullptr);
  }
  HRESULT CallJScriptValues(const wchar_t* function, const std::vector<CDuiString>& args,
                            VARIANT* result);
  // Runs a script of the client's own (never built from outside text).
  HRESULT ExecScript(const wchar_t* code, const wchar_t* language = L"javascript");
  // document.cookie = text
  HRESULT PutCookie(const wchar_t* text);
  // The document element's outer HTML.
  HRESULT GetOuterHTML(CDuiString* html) const;
  // Registers the skin tag "WebBrowser" (idempotent). Including this header
  // does it, so the library cannot be dropped by the linker while skins
  // name it.
  static bool RegisterTag();

 private:
  void OnBeforeNavigate(const std::wstring& url, bool* cancel) override;
  void OnNavigateComplete(const std::wstring& url) override;
  void OnDocumentComplete(const std::wstring& url) override;
  void OnNewWindow(const std::wstring& url, bool* cancel) override;
  bool OnTranslateAccelerator(const MSG& msg) override;
  bool OnShowContextMenu(POINT pt) override;
  IDispatch* GetExternal() override;
  bool GetPlacement(HWND* top, RECT* rect, bool* visible) override;
  void AskHostFlags();

  std::unique_ptr<web::CPageHost> m_host;
  CWebBrowserEventHandler* m_pHandler = nullptr;
  CDuiString m_sHomePage;
  bool m_bAutoNavigate = false;
};

}  // namespace DuiLib

namespace {
[[maybe_unused]] const bool g_zavoWebBrowserTagRegistered = DuiLib::CWebBrowserUI::RegisterTag();
}  // namespace
