// The uninstaller's windows: the main window (confirmation, progress,
// finish) and the dialog telling that the client still runs.
#pragma once

#include <memory>
#include <thread>

#include "Tidvar.h"
#include "UIlib.h"
#include "basetool/SetupWindow.h"

class CMainFrame : public basetool::CSetupFrame<DuiLib::WindowImplBase, WM_REMOVE_ACTIVATE> {
 public:
  explicit CMainFrame(bool keepUserData = false);
  ~CMainFrame() override;
  CTidvar* GetTidvar() { return m_tidvar.get(); }
  void OnCurrentPercent(const std::wstring& text, int percent);
  // The removal thread returned (with true or false).
  bool RemovalEnded() const { return m_removalEnded; }

 protected:
  const wchar_t* GetWindowClassName() const override { return L"MainFrame"; }
  DuiLib::CDuiString GetSkinFolder() override { return L"tidvar_skin"; }
  DuiLib::CDuiString GetSkinFile() override { return L"MainFrame.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  typedef basetool::CSetupFrame<DuiLib::WindowImplBase, WM_REMOVE_ACTIVATE> Frame;
  std::unique_ptr<CTidvar> m_tidvar;
  DuiLib::CLabelUI* m_label = nullptr;
  DuiLib::CProgressUI* m_progress = nullptr;
  std::thread m_removal;
  bool m_removalEnded = false;  // Run returned (true or false)
};

class CMainProcessExistDlg : public DuiLib::CShadowWndBase {
 public:
  int GetResult() const { return m_result; }

 protected:
  const wchar_t* GetWindowClassName() const override { return L"MainProcessExist"; }
  DuiLib::CDuiString GetSkinFolder() override { return L"tidvar_skin"; }
  DuiLib::CDuiString GetSkinFile() override { return L"MainProcessExist.xml"; }
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  int m_result = 2;
};

// The program: command line, single instance, log, silent run or windows.
int TidvarMain();
