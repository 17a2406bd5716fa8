/*
 * Takes the uninstaller from its command line to its exit code and drives its windows. TidvarMain
 * claims the single instance, opens the log, and then runs CTidvar silently, shows the dialog
 * about a running client, or opens CMainFrame. In the frame, the OK button posts WM_REMOVE_START,
 * which starts CTidvar::Run on a worker thread. That thread sends WM_REMOVE_STEP for its progress
 * and posts WM_REMOVE_ENDED once Run has returned, so the window's own thread is the one that
 * touches the controls.
 */
#include "MainFrame.h"

#include <shlobj.h>
#include <climits>
#include <cstdlib>

#include "LauncherCommon.h"
#include "basetool/CmdLine.h"
#include "basetool/LogFile.h"
#include "basetool/Misc.h"

using namespace DuiLib;
using basetool::LOG_INFO;

#define WM_REMOVE_ENDED (WM_USER + 0x5401)  // the removal thread returned

CMainFrame::CMainFrame(bool keepUserData) : m_tidvar(new CTidvar(keepUserData)) {}

CMainFrame::~CMainFrame() {
  // Destroying a std::thread that is still joinable ends the program, and the thread uses
  // m_tidvar, which must outlive it.
  if (m_removal.joinable()) m_removal.join();
}

void CMainFrame::InitWindow() {
  SetIcon(107);
  m_label = static_cast<CLabelUI*>(m_PaintManager.FindControl(L"label_tidvar_progress"));
  m_progress = static_cast<CProgressUI*>(m_PaintManager.FindControl(L"tidvar_progress"));
  // Set before any removal can start, because CTidvar::SendMsg reports to this window and only
  // logs when it has none.
  m_tidvar->SetWindow(m_hWnd);
  m_tidvar->Init();
}

void CMainFrame::OnCurrentPercent(const std::wstring& text, int percent) {
  wchar_t line[64];
  swprintf(line, 64, L"正在卸载...%d%%", percent);
  if (m_label) m_label->SetText(line);
  if (m_progress) m_progress->SetValue(percent);
  if (CControlUI* step = m_PaintManager.FindControl(L"label_tidvar_step"))
    step->SetText(text.c_str());
  BT_LOG(LOG_INFO) << "CMainFrame::OnCurrentPercent"
                   << " message:" << text << " percent:" << percent << "\r\n";
  // Only the step with 100 turns to the finish page. A run that fails reports 0 and stays on the
  // progress page, with the reason as its step text.
  if (percent >= 100) {
    if (CControlUI* c = m_PaintManager.FindControl(L"container_second")) c->SetVisible(false);
    if (CControlUI* c = m_PaintManager.FindControl(L"container_third")) c->SetVisible(true);
  }
}

void CMainFrame::Notify(TNotifyUI& msg) {
  if (msg.sType != L"click" || !msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == L"button_cancel") {
    Close();
  } else if (name == L"button_ok") {
    if (CControlUI* c = m_PaintManager.FindControl(L"container_first")) c->SetVisible(false);
    if (CControlUI* c = m_PaintManager.FindControl(L"container_second")) c->SetVisible(true);
    ResizeClient(440, 328);
    // Posted, so this click is fully handled before the removal begins.
    PostMessage(WM_REMOVE_START);
  } else if (name == L"button_finish") {
    // Empty unless the server's reply held a web address; then the button just closes the window.
    if (!m_tidvar->FinishUrl().empty())
      ShellExecuteW(nullptr, L"open", m_tidvar->FinishUrl().c_str(), nullptr, nullptr,
                    SW_SHOWMAXIMIZED);
    Close();
  }
}

LRESULT CMainFrame::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // Refused while the removal runs; once it ended (even with false) the
  // window may close.
  CControlUI* progressPage = m_PaintManager.FindControl(L"container_second");
  if (progressPage && progressPage->IsVisible() && !m_removalEnded) {
    bHandled = TRUE;
    return 0;
  }
  // The step with 100 hides the progress page shortly before Run returns, so the thread may still
  // be finishing here. It has sent its last step by then, so this wait cannot block on a message
  // that this same thread would have to answer.
  if (m_removal.joinable()) m_removal.join();
  return Frame::OnClose(uMsg, wParam, lParam, bHandled);
}

LRESULT CMainFrame::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  switch (uMsg) {
    case WM_REMOVE_START: {
      // The thread stays joinable after its function has returned, so a second WM_REMOVE_START
      // does nothing and the removal runs once per window.
      if (!m_removal.joinable()) {
        // The thread gets plain copies of the pointer and the handle. The pointer stays valid
        // because the frame owns m_tidvar and joins the thread before letting it go.
        CTidvar* tidvar = m_tidvar.get();
        HWND hwnd = m_hWnd;
        m_removal = std::thread([tidvar, hwnd] {
          tidvar->Run();
          PostMessageW(hwnd, WM_REMOVE_ENDED, 0, 0);
        });
      }
      bHandled = TRUE;
      return 0;
    }
    case WM_REMOVE_ENDED:
      m_removalEnded = true;
      bHandled = TRUE;
      return 0;
    case WM_REMOVE_STEP:
      // wParam points to text owned by the sending thread, which waits in SendMessageW until this
      // returns. The call makes its own std::wstring from it; a null pointer becomes an empty
      // text.
      OnCurrentPercent(
          reinterpret_cast<const wchar_t*>(wParam) ? reinterpret_cast<const wchar_t*>(wParam) : L"",
          static_cast<int>(lParam));
      bHandled = TRUE;
      return 0;
  }
  return Frame::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CMainProcessExistDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == L"click" && msg.pSender) {
    const CDuiString name = msg.pSender->GetName();
    if (name == L"button_ok") {
      m_result = 1;
      Close(1);
      return;
    }
    if (name == L"button_cancel" || name == L"closebtn") {
      // Also the starting value of m_result, so a dialog closed in some other way counts as
      // cancelled.
      m_result = 2;
      Close(2);
      return;
    }
  }
  CShadowWndBase::Notify(msg);
}

int TidvarMain() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  const std::wstring self = basetool::CMisc::GetModulePath();
  if (basetool::CMisc::IsVistaOrLater() &&
      GetFileAttributesW(self.c_str()) != INVALID_FILE_ATTRIBUTES) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows "
                        L"NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Persisted",
                        0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      DWORD one = 1;
      // The value is named by the program's full path. A failure here is ignored and the uninstall
      // goes on.
      RegSetValueExW(key, self.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                     sizeof one);
      RegCloseKey(key);
    }
  }
  SingletonMutex singleton;
  // A second start leaves here, before it opens the log or deletes anything. The claim is held
  // until the very end of the function.
  if (!ClaimSingleInstance(L"ZAVO_LIVE_TIDVAR_SINGLETON_{0B86D3F5-A47C-4e92-8D1B-65C9E2F07A31}",
                           L"Zavo互动娱乐卸载程序", WM_REMOVE_ACTIVATE, &singleton)) {
    CoUninitialize();
    return 1;
  }
  basetool::CMisc::OpenMachineLog(L"tidvar.log");
  const TidvarCommand command = ParseTidvarCommand(GetCommandLineW());
  int code = 0;
  if (command.silent) {
    // No window is set, so the steps go to the log, and Run works on this thread until it is done.
    CTidvar tidvar(command.keepUserData);
    tidvar.Init();
    tidvar.Run();
  } else {
    if (!basetool::UseEmbeddedSkin()) {
      code = 1;
    } else {
      // The installation's client (not any "Zavo") still runs: say so and stop.
      std::string client;
      const std::wstring install = basetool::CMisc::ReadUninstallString(L"InstallPath", 259);
      if (!install.empty())
        client = win32::ResolveSystemFile(basetool::CMisc::AppendPath(install, L"Zavo.exe").c_str(),
                                          false);
      char resolved[PATH_MAX];
      // FindProcessesByPath compares paths as text, so links in the client's path are resolved
      // first. If the registry names no folder or the client's file is missing, nothing counts as
      // running and the uninstall window opens.
      bool running = !client.empty() && realpath(client.c_str(), resolved) &&
                     !basetool::CMisc::FindProcessesByPath(win32::FromNativePath(resolved)).empty();
      if (running) {
        CMainProcessExistDlg dlg;
        dlg.Create(nullptr, L"Zavo互动娱乐安装程序",
                   WS_VISIBLE | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0);
        dlg.CenterWindow();
        dlg.ShowModal();
      } else {
        basetool::RunSetupFrame(new CMainFrame(command.keepUserData), L"Zavo互动娱乐卸载程序");
      }
    }
  }
  CoUninitialize();
  ReleaseSingletonMutex(singleton);
  return code;
}
