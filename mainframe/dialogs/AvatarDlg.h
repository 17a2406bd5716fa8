// The avatar choice of the settings dialog: 52 built-in pictures shown three
// at a time, the chosen one uploaded; and the small result box that closes
// itself after 1.2 s (also used by the settings dialog for its errors).
#pragma once

#include <windows.h>

#include <string>

#include "UIlib.h"

namespace mainframe {

class CSettingDlg;

// Sent by the settings dialog to the open avatar dialog: wParam = outcome
// (0 = success).
extern const wchar_t kChangeAvatarResultNotify[];

class CChangeAvatarResultDlg : public DuiLib::CShadowWndBase {
 public:
  static const UINT kCloseTimerId = 1000;
  static const UINT kCloseAfterMs = 1200;

  CChangeAvatarResultDlg(int success, const std::wstring& text)
      : m_success(success), m_text(text) {}
  const wchar_t* GetWindowClassName() const override { return L"UIChangeAvatarResultDlg"; }
  UINT GetClassStyle() const override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"SettingDlg\\ChangeAvatarResultDlg.xml"; }

 private:
  DuiLib::CLabelUI* m_label = nullptr;
  DuiLib::CControlUI* m_icon = nullptr;
  int m_success;
  std::wstring m_text;
};

// The result box, modal over owner, until it closes itself.
void ShowChangeAvatarResult(HWND owner, bool success, const std::wstring& text);

class CChangeAvatarDlg : public DuiLib::CShadowWndBase {
 public:
  explicit CChangeAvatarDlg(CSettingDlg* settings) : m_settings(settings) {}
  const wchar_t* GetWindowClassName() const override { return L"UIChangeAvatarDlg"; }
  UINT GetClassStyle() const override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  virtual std::wstring GetChosenAvatarPath() const { return m_chosen; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"SettingDlg\\ChangeAvatarDlg.xml"; }

 private:
  void Scroll(bool right);
  void Choose(DuiLib::CControlUI* button);

  DuiLib::CControlUI* m_close = nullptr;
  DuiLib::CControlUI* m_left = nullptr;
  DuiLib::CControlUI* m_right = nullptr;
  DuiLib::CControlUI* m_avatars[3] = {};
  std::wstring m_chosen;
  CSettingDlg* m_settings;
};

}  // namespace mainframe
