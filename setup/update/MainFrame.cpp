/*
 * Drives the updater's window from the version check to the start of the new client. UpdateMain
 * claims the single instance and runs the frame; InitWindow starts the client monitor and then the
 * check, which picks a page, closes the window or installs silently. CUpdate does the work, partly
 * on two threads owned here, and reports back by posted messages that HandleCustomMessage turns
 * into page changes. Controls are touched on the window's thread, and both threads must be joined
 * before the CUpdate they use is destroyed.
 */
#include "MainFrame.h"

#include <shlobj.h>

#include "LauncherCommon.h"
#include "basetool/CmdLine.h"
#include "basetool/HttpRequest.h"
#include "basetool/LogFile.h"
#include "basetool/Misc.h"

using namespace DuiLib;
using basetool::LOG_INFO;

namespace {

// The order must match the PAGE_ constants below, because ShowPage compares positions in this list
// with them.
const wchar_t* const kPages[] = {L"container_check_update", L"container_useless_version",
                                 L"container_latest_version", L"container_updating",
                                 L"container_update_fail"};
enum { PAGE_CHECK, PAGE_USELESS, PAGE_LATEST, PAGE_UPDATING, PAGE_FAIL };

void SetText(CPaintManagerUI& pm, const wchar_t* name, const std::wstring& text) {
  if (CControlUI* c = pm.FindControl(name)) c->SetText(text.c_str());
}

}  // namespace

CMainFrame::CMainFrame(bool manual) : m_manual(manual), m_update(new CUpdate()) {}

// The join comes before the members are destroyed: the threads hold a raw pointer to m_update, and
// destroying a joinable std::thread ends the process.
CMainFrame::~CMainFrame() { JoinThreads(); }

void CMainFrame::JoinThreads() {
  if (m_checkThread.joinable()) m_checkThread.join();
  if (m_downloadThread.joinable()) m_downloadThread.join();
}

std::wstring CMainFrame::VisiblePage() {
  for (CControlUI* p : m_pages)
    if (p && p->IsVisible()) return p->GetName().GetData();
  return L"";
}

void CMainFrame::InitWindow() {
  SetIcon(107);
  m_progress = static_cast<CProgressUI*>(m_PaintManager.FindControl(L"progress_update"));
  // A control missing from the skin is kept as a null entry, so that the positions still equal the
  // PAGE_ constants.
  for (const wchar_t* name : kPages) m_pages.push_back(m_PaintManager.FindControl(name));
  m_update->SetWindow(m_hWnd);
  m_update->StartMonitor();
  HandleUpdate();
}

void CMainFrame::ShowPage(int index, int cx, int cy) {
  for (size_t i = 0; i < m_pages.size(); ++i)
    if (m_pages[i]) m_pages[i]->SetVisible(static_cast<int>(i) == index);
  ResizeClient(cx, cy);
}

// A manual run checks on a thread, so the checking page stays responsive; any other run checks
// right here, before a page is chosen.
void CMainFrame::HandleUpdate() {
  if (m_manual) {
    ShowPage(PAGE_CHECK, 256, 86);
    HWND hwnd = m_hWnd;
    CUpdate* update = m_update.get();
    m_checkThread = std::thread([hwnd, update] {
      bool newer = update->HasNewVersion();
      // Posted after HasNewVersion has filled the fields of CUpdate, so OnChecked reads them
      // complete. wParam 0 marks the manual run.
      PostMessageW(hwnd, WM_UPDATE_CHECKED, 0, newer ? 1 : 0);
    });
    return;
  }
  if (!m_update->HasNewVersion()) {
    BT_LOG(LOG_INFO) << "CMainFrame::HandleUpdate"
                     << " 没有新版本"
                     << "\r\n";
    Close();
    return;
  }
  switch (m_update->GetType()) {
    case 0:
    case 1:
      PostMessage(WM_UPDATE_CHECKED, 1, 1);
      break;
    case 2:
      // Silent: nothing is shown, and the client is started once, here.
      m_update->SetWindow(nullptr);
      // The flag only says that an earlier run stored a package. Setup compares the file with the
      // reply just received and deletes it on a mismatch; control then falls through to a new
      // download.
      if (m_update->HasSilenceUpdate() && m_update->Setup()) {
        m_update->CallClient();
        Close();
        break;
      }
      // No package yet, or the stored one no longer matches: fetch it for
      // the next start.
      ::ShowWindow(m_hWnd, SW_HIDE);
      SetWindowLongW(m_hWnd, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
      // The flag is set only once the package has been verified and renamed to its final name;
      // after a failure the next start has nothing new to rely on.
      if (m_update->DownloadSilently()) m_update->SetSilenceUpdate();
      Close();
      break;
    default:
      PostMessage(WM_UPDATE_CHECKED, 1, 1);
      BT_LOG(LOG_INFO) << "CMainFrame::HandleUpdate"
                       << " 错误的升级类型，视为询问升级"
                       << "\r\n";
      break;
  }
}

void CMainFrame::OnChecked(bool automatic, bool newer) {
  const std::wstring installed = m_update->GetInstalledVersion();
  wchar_t text[256];
  if (!newer) {
    ShowPage(PAGE_USELESS, 365, 210);
    swprintf(text, 256, L"当前安装版本：V%ls", installed.c_str());
    SetText(m_PaintManager, L"label_useless_version", text);
    return;
  }
  ShowPage(PAGE_LATEST, 365, 210);
  swprintf(text, 256, L"当前安装版本：V%ls", installed.c_str());
  SetText(m_PaintManager, L"label_local_version", text);
  if (automatic) {
    // The monitor must stop first: it would take the end of the client for the user closing it and
    // end this process.
    m_update->StopMonitor();
    m_update->EndClient();
    swprintf(text, 256, L"检测到新版本（V%ls），需要更新", m_update->GetServerVersion().c_str());
    SetText(m_PaintManager, L"label_latest_version", text);
    // Without the placeholder and the cancel button the page offers no refusal. OnClose also reads
    // the hidden placeholder as the mark of an automatic update.
    if (CControlUI* c = m_PaintManager.FindControl(L"label_placeholder")) c->SetVisible(false);
    if (CControlUI* c = m_PaintManager.FindControl(L"button_cancel")) c->SetVisible(false);
  } else {
    swprintf(text, 256, L"检测到新版本（V%ls），是否更新？", m_update->GetServerVersion().c_str());
    SetText(m_PaintManager, L"label_latest_version", text);
  }
}

void CMainFrame::StartDownload() {
  std::wstring content = m_update->GetContent();
  // Each pass removes one marker and inserts none, so the loop ends: "a{n}b" becomes two lines,
  // "a" and "b".
  for (size_t at; (at = content.find(L"{n}")) != std::wstring::npos;)
    content.replace(at, 3, L"\r\n");
  SetText(m_PaintManager, L"richedit_update_content", content);
  if (m_progress) {
    m_progress->SetValue(0);
    m_progress->SetText(L"0%");
  }
  ShowPage(PAGE_UPDATING, 380, 292);
  // Assigning to a thread that is still joinable would end the process, so a retry has to join the
  // previous one first.
  if (m_downloadThread.joinable()) m_downloadThread.join();  // a failed one has ended
  CUpdate* update = m_update.get();
  m_downloadThread = std::thread([update] { update->Download(); });
}

void CMainFrame::Notify(TNotifyUI& msg) {
  // Buttons act on their click only.
  if (msg.sType != L"click" || !msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == L"button_ok" || name == L"closebtn_useless_version" || name == L"closebtn" ||
      name == L"button_cancel") {
    Close();
  } else if (name == L"button_update" || name == L"button_retry") {
    StartDownload();
  } else if (name == L"button_website") {
    ShellExecuteW(nullptr, L"open", (basetool::ApiHost() + L"/c/download.action").c_str(), nullptr,
                  nullptr, SW_SHOWMAXIMIZED);
    Close();
  }
}

LRESULT CMainFrame::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  CControlUI* placeholder = m_PaintManager.FindControl(L"label_placeholder");
  // The size test covers a close that arrives before InitWindow has filled m_pages.
  const bool automaticLatest = m_pages.size() > PAGE_LATEST && m_pages[PAGE_LATEST] &&
                               m_pages[PAGE_LATEST]->IsVisible() && placeholder &&
                               !placeholder->IsVisible();
  // Refuses to close at 100 percent, which stands for a finished installation, and on the
  // automatic page. Swallowing the message leaves the window open.
  if ((m_progress && m_progress->GetValue() >= 100) || automaticLatest) {
    bHandled = TRUE;
    return 0;
  }
  // Stopping comes before joining, or the join would last until the whole download was through.
  // The threads post their messages instead of sending them, so they never wait for this blocked
  // thread.
  m_update->StopDownload();
  m_update->StopMonitor();
  JoinThreads();
  return Frame::OnClose(uMsg, wParam, lParam, bHandled);
}

LRESULT CMainFrame::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // The system uses the low four bits of wParam itself: 0xF063 masked with 0xFFF0 gives 0xF060,
  // SC_CLOSE.
  if ((wParam & 0xFFF0) == SC_CLOSE) {
    bHandled = TRUE;
    if (CControlUI* c = m_PaintManager.FindControl(L"closebtn"))
      m_PaintManager.SendNotify(c, L"click");
    return 0;
  }
  return Frame::OnSysCommand(uMsg, wParam, lParam, bHandled);
}

LRESULT CMainFrame::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  switch (uMsg) {
    case WM_UPDATE_CHECKED:
      OnChecked(wParam == 1, lParam == 1);
      bHandled = TRUE;
      return 0;
    case WM_UPDATE_PROGRESS: {
      int p = static_cast<int>(lParam);
      if (m_progress) {
        m_progress->SetValue(p);
        wchar_t text[16];
        swprintf(text, 16, L"%d%%", p);
        m_progress->SetText(text);
      }
      // Only CUpdate::Setup posts 100, after the installer has run; download progress stops at 99.
      if (p >= 100) {
        m_update->CallClient();
        // OnClose refuses while the bar stands at 100, so it is reset before Close.
        if (m_progress) m_progress->SetValue(0);
        Close();
      }
      bHandled = TRUE;
      return 0;
    }
    case WM_UPDATE_FAILED: {
      // Takes over the string that ReportFailure allocated, so it is freed on leaving this case.
      std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(lParam));
      ShowPage(PAGE_FAIL, 365, 238);
      SetText(m_PaintManager, L"label_fail_reason", text ? *text : std::wstring());
      bHandled = TRUE;
      return 0;
    }
  }
  return Frame::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

int UpdateMain() {
  if (RelaunchElevatedIfNeeded() != ELEVATION_CONTINUE) return 1;
  basetool::CCmdLine cmd;
  if (cmd.Count() < 2) {
    OutputDebugStringA("empty cmdline,invalid cmdline\r\n");
    return 0;
  }
  if (FAILED(CoInitialize(nullptr))) return 1;
  SingletonMutex singleton;
  // From here on every exit has to undo CoInitialize, and the ones after a successful claim must
  // release the mutex too.
  if (!ClaimSingleInstance(L"ZAVO_LIVE_UPDATE_SINGLETON_{E2917B4D-6C08-4a35-B1F2-93D5A06E4C78}",
                           L"Zavo互动娱乐升级程序", WM_UPDATE_ACTIVATE, &singleton)) {
    CoUninitialize();
    return 1;
  }
  basetool::CMisc::OpenMachineLog(L"update.log");
  if (!basetool::UseEmbeddedSkin()) {
    ReleaseSingletonMutex(singleton);
    CoUninitialize();
    return 1;
  }
  basetool::RunSetupFrame(new CMainFrame(cmd.GetFirstArg() == L"update_manual"),
                          L"Zavo互动娱乐升级程序");
  CoUninitialize();
  ReleaseSingletonMutex(singleton);
  return 0;
}
