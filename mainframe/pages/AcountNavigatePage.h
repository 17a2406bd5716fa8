// The personal centre: a row of eight options over one of seven child pages
// (follow list, viewing history and five pages of the platform's web host
// that identify the user with the current login's token). The eighth option
// opens the live-bill page in the default browser instead.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "pages/AcountPage.h"
#include "UIWebBrowser.h"
#include "UIlib.h"

namespace mainframe {

class CAttentionPage;
class CViewHistoryPage;

enum AcountPageIndex {
  ACOUNT_ATTENTION = 0,
  ACOUNT_VIEWHISTORY = 1,
  ACOUNT_BILLS = 2,
  ACOUNT_EXCHANGE = 3,
  ACOUNT_BILLINQR = 4,
  ACOUNT_MYROOM = 5,
  ACOUNT_MYPACKSACK = 6,
  ACOUNT_MYMEDAL = 7,
};

// The query value of a page address: the current login's token,
// percent-encoded; empty when nobody is logged in.
std::wstring CurrentTokenParam();

// A child page that only hosts a browser on a page of the web host.
class CAcountWebPage : public CAcountPageBase, public DuiLib::CWebBrowserEventHandler {
 public:
  struct Kind {
    const wchar_t* className;
    const wchar_t* skin;
    const wchar_t* browser;
    const wchar_t* path;
    wchar_t joiner;     // '?' or '&' when the path has a query already
    bool reloadOnSize;  // WM_SIZE reloads the page
    bool loginedOpen;   // "browserLoginedOpen" for the page's script
    bool swallowF5;     // the user cannot reload the page
  };
  explicit CAcountWebPage(const Kind& kind) : m_kind(kind) {}
  const wchar_t* GetWindowClassName() const override { return m_kind.className; }

  // The home page with the current token.
  std::wstring HomeAddress() const;
  // Navigates to the home page again with the current token.
  void GoHome();
  // Whether the page in the browser was opened with another token than the
  // current login's.
  bool TokenChanged() const { return CurrentTokenParam() != m_token; }
  DuiLib::CWebBrowserUI* Browser() const { return m_browser; }

  // Browser events.
  void BeforeNavigate2(DuiLib::CWebBrowserUI* browser, const wchar_t* url, bool* cancel) override;
  void NewWindow3(DuiLib::CWebBrowserUI* browser, const wchar_t* url, bool* cancel) override;
  HRESULT TranslateAccelerator(const MSG* msg) override;
  HRESULT GetExternal(IDispatch** dispatch) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  static const DISPID DISPID_LOGINED_OPEN = 5001;

 protected:
  DuiLib::CDuiString GetSkinFile() override { return m_kind.skin; }
  void InitWindow() override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

 private:
  Kind m_kind;
  DuiLib::CWebBrowserUI* m_browser = nullptr;
  std::wstring m_token;  // what the page in the browser was opened with
};

class CBillsPage : public CAcountWebPage {
 public:
  CBillsPage();
};
class CExchangePage : public CAcountWebPage {
 public:
  CExchangePage();
};
class CMyMedalPage : public CAcountWebPage {
 public:
  CMyMedalPage();
};
class CMyPacksackPage : public CAcountWebPage {
 public:
  CMyPacksackPage();
};
class CMyRoomPage : public CAcountWebPage {
 public:
  CMyRoomPage();
};

class CAcountNavigatePage : public CAcountPageBase {
 public:
  CAcountNavigatePage();
  ~CAcountNavigatePage() override;
  const wchar_t* GetWindowClassName() const override { return L"CAcountNavigatePage"; }

  void SelectPage(int index);
  int CurrentIndex() const { return m_current; }
  void Notify(DuiLib::TNotifyUI& msg) override;

  CAttentionPage* AttentionPage() const { return m_attention.get(); }
  CViewHistoryPage* ViewHistoryPage() const { return m_history.get(); }
  // The window of a page index (null for the bill option and outside 0-7).
  DuiLib::CWindowWnd* PageAt(int index) const;
  CAcountWebPage* WebPageAt(int index) const;

 protected:
  DuiLib::CDuiString GetSkinFile() override { return L"Acount\\page.xml"; }
  void InitWindow() override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

 private:
  void OptionClick(int index);
  void SizeEveryPage();

  DuiLib::COptionUI* m_options[8] = {};
  DuiLib::CControlUI* m_pagesWnd = nullptr;
  std::unique_ptr<CAttentionPage> m_attention;
  std::unique_ptr<CViewHistoryPage> m_history;
  std::unique_ptr<CBillsPage> m_bills;
  std::unique_ptr<CExchangePage> m_exchange;
  std::unique_ptr<CMyRoomPage> m_myRoom;
  std::unique_ptr<CMyPacksackPage> m_packsack;
  std::unique_ptr<CMyMedalPage> m_medal;
  int m_current = 0;
  int m_shown = -1;  // the page on show, whatever the bill option did since
};

}  // namespace mainframe
