// The client's own modal message box ("OrboDuiMessageBox"), drawn from the
// skin "MessageBox\MessageBox.xml". Results: 0 closed (close button,
// time-out, closed otherwise), 1 the first button, 2 the second.
#pragma once

#include <windows.h>

#include <string>

#include "UIlib.h"

namespace mainframe {

// Made for one showing on the caller's stack by ShowDuiMessageBox, which reads Result after the
// modal loop.
class CDuiMessageBox : public DuiLib::WindowImplBase {
 public:
  static const UINT MessageBoxTimerId = 1296;

  CDuiMessageBox(HWND owner, int type, const wchar_t* caption, const wchar_t* text,
                 const wchar_t* text2, const wchar_t* okText, const wchar_t* cancelText,
                 int timeoutMs);

  int Result() const { return m_result; }

 protected:
  const wchar_t* GetWindowClassName() const override { return L"OrboDuiMessageBox"; }
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return L"MessageBox\\MessageBox.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  HWND m_owner;
  // Picks the icon: 1 warning, 2 error, any other value info.
  int m_type;
  std::wstring m_caption, m_text, m_text2, m_okText, m_cancelText;
  // Written only by a click on one of the three known buttons, so every other way of closing
  // leaves 0.
  int m_result = 0;
  // Milliseconds until the box closes itself; zero or less starts no timer.
  int m_timeoutMs;
};

// Blocks until the box is closed. Null texts count as empty, and 0 is also returned when the
// window can't be created.
int ShowDuiMessageBox(HWND owner, int type, const wchar_t* caption, const wchar_t* text,
                      const wchar_t* text2, const wchar_t* okText, const wchar_t* cancelText,
                      int timeoutMs);

}  // namespace mainframe
