// The feedback dialog with its result box, and the notice dialog that shows
// one platform page. All three are modal over their owner.
#pragma once

#include <windows.h>

#include <string>

#include "UIWebBrowser.h"
#include "UIlib.h"

namespace mainframe {

// Posted by the hall window to the open feedback dialog: wParam = the reply
// code (0 accepted), lParam 0.
extern const wchar_t kFeedbackResultNotify[];

class CFeedbackStatusDlg : public DuiLib::CShadowWndBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"UIFeedbackStatusDlg"; }
  UINT GetClassStyle() const override;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  virtual void SetResult(bool success, const wchar_t* text);

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"FeedbackDlg\\FeedbackStatusDlg.xml"; }

 private:
  DuiLib::CControlUI* m_ok = nullptr;
  DuiLib::CControlUI* m_text = nullptr;
  DuiLib::CControlUI* m_icon = nullptr;
};

// The result box, modal over owner.
void ShowFeedbackStatus(HWND owner, bool success, const wchar_t* text);

class CFeedbackDlg : public DuiLib::CShadowWndBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"UIFeedbackDlg"; }
  UINT GetClassStyle() const override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  // True between a submit the request core took and its result.
  bool IsWaiting() const { return m_waiting; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"FeedbackDlg\\FeedbackDlg.xml"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Submit();
  DuiLib::CComboUI* m_type = nullptr;
  DuiLib::CRichEditUI* m_content = nullptr;
  DuiLib::CControlUI* m_submit = nullptr;
  bool m_waiting = false;
};

class CNoticeDlg : public DuiLib::CShadowWndBase, public DuiLib::CWebBrowserEventHandler {
 public:
  explicit CNoticeDlg(const std::wstring& address) : m_address(address) {}
  const wchar_t* GetWindowClassName() const override { return L"UINoticeDlg"; }
  UINT GetClassStyle() const override;
  void InitWindow() override;
  HRESULT GetHostInfo(DOCHOSTUIINFO* info) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"NoticeDlg\\NoticeDlg.xml"; }

 private:
  std::wstring m_address;
  DuiLib::CWebBrowserUI* m_browser = nullptr;
};

}  // namespace mainframe
