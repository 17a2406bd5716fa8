// The updater window: five pages (checking, up to date, newer version,
// updating, failure), the start logic by update type and the close rules.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "UIlib.h"
#include "Update.h"
#include "basetool/SetupWindow.h"

class CMainFrame : public basetool::CSetupFrame<DuiLib::CShadowWndBase, WM_UPDATE_ACTIVATE> {
 public:
  // manual: started with "update_manual" (shows the checking page).
  explicit CMainFrame(bool manual);
  ~CMainFrame() override;

  CUpdate* GetUpdate() { return m_update.get(); }
  // Which page is visible (its container name), empty when none.
  std::wstring VisiblePage();

 protected:
  const wchar_t* GetWindowClassName() const override { return L"MainFrame"; }
  DuiLib::CDuiString GetSkinFolder() override { return L"update_skin"; }
  DuiLib::CDuiString GetSkinFile() override { return L"MainFrame.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

 private:
  typedef basetool::CSetupFrame<DuiLib::CShadowWndBase, WM_UPDATE_ACTIVATE> Frame;
  void HandleUpdate();
  void ShowPage(int index, int cx, int cy);
  void OnChecked(bool automatic, bool newer);
  void StartDownload();
  void JoinThreads();

  bool m_manual;
  std::unique_ptr<CUpdate> m_update;
  DuiLib::CProgressUI* m_progress = nullptr;
  std::vector<DuiLib::CControlUI*> m_pages;
  std::thread m_checkThread;
  std::thread m_downloadThread;
};

// The program: elevation, command line, single instance, log, skin, window
// and message loop. Returns the exit code.
int UpdateMain();
