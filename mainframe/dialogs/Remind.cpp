/*
 * Shows the modal offline notice, which returns whether the user wants to log in again, and the
 * reminder popups, tracked by room in m_table. A click in a reminder passes through
 * CRemindWindow::Notify to OnRemindClosed, which drops the entry, reports the reminder as read and
 * tells the owner window about a manage or enter choice; after that the popup is asked to close. A
 * reminder window deletes itself when its handle is destroyed, so the manager tests the stored
 * handle before it uses the stored pointer.
 */
#include "dialogs/Remind.h"

#include <shobjidl.h>
#include <urlmon.h>
#include <windowsx.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "INetwork.h"
#include "IOrboReqCore.h"
#include "windows/MainWindow.h"
#include "core/MainWndCore.h"
#include "util/FilePathUtil.h"

namespace mainframe {

// ---------------------------------------------------------- offline notice

void COfflineTipsWnd::InitWindow() {
  m_close = m_PaintManager.FindControl(L"O_CloseBtn");
  m_ok = m_PaintManager.FindControl(L"O_OKBtn");
  m_relogin = m_PaintManager.FindControl(L"O_ReloginBtn");
}

LRESULT COfflineTipsWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_LBUTTONDOWN) {
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    bool onButton = false;
    for (DuiLib::CControlUI* button : {m_close, m_ok, m_relogin}) {
      if (!button) continue;
      const RECT rc = button->GetPos();
      // Right and bottom edges are exclusive, as usual for a RECT: a button from 10 to 50 is hit
      // at x = 49 but not at x = 50.
      if (pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom) onButton = true;
    }
    if (!onButton) {
      // The whole notice drags.
      PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, lParam);
      return 0;
    }
  }
  return DuiLib::CShadowWndBase::HandleMessage(uMsg, wParam, lParam);
}

// A click on any control that sends one closes the notice; only the login-again button gives 1, so
// the close and OK buttons both end as 0.
void COfflineTipsWnd::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const bool relogin = msg.pSender == m_relogin && m_relogin;
  // The modal loop returns this wParam.
  PostMessage(WM_CLOSE, relogin ? 1 : 0, 0);
}

int ShowOfflineTips(HWND owner) {
  if (!::IsWindow(owner)) return 0;
  COfflineTipsWnd tips;
  if (!tips.Create(owner, L"下线通知", 0x96C80000, 0)) return 0;
  tips.CenterWindow();
  return static_cast<int>(tips.ShowModal());
}

// --------------------------------------------------------- reminder window

void CRemindWindow::InitWindow() {
  m_closeBtn = m_PaintManager.FindControl(L"R_CloseBtn");
  m_picture = m_PaintManager.FindControl(L"R_Picture");
  m_remind = m_PaintManager.FindControl(L"R_Remind");
  m_mgrBtn = m_PaintManager.FindControl(L"R_MgrBtn");
  m_enterBtn = m_PaintManager.FindControl(L"R_EnterBtn");
  // Off the taskbar where the shell offers it.
  ITaskbarList* taskbar = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITaskbarList, reinterpret_cast<void**>(&taskbar))) &&
      taskbar) {
    taskbar->HrInit();
    taskbar->DeleteTab(m_hWnd);
    taskbar->Release();
  }
}

// Call after Create, since the picture and text controls are looked up in InitWindow. The ids are
// kept for Notify, which hands them back to the manager.
void CRemindWindow::SetRemindInfo(const std::wstring& picture, const std::wstring& hostName,
                                  int64_t roomId, int64_t hostId) {
  m_roomId = roomId;
  m_hostId = hostId;
  if (m_picture) m_picture->SetBkImage(picture.c_str());
  if (m_remind) {
    // The name is the server's text: it must not add markup of its own.
    const DuiLib::CDuiString name = DuiLib::CRenderEngine::EscapeMarkup(hostName.c_str());
    std::wstring text = L"{f 1}{p}您关注的艺人{c #d11796}";
    text += name.GetData();
    text += L"{/c}开始直播了！{y 8}{/f}";
    m_remind->SetText(text.c_str());
  }
}

void CRemindWindow::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  // A click on anything but the manage and enter buttons counts as a plain close.
  int kind = REMIND_CLOSED;
  if (msg.pSender == m_mgrBtn)
    kind = REMIND_MANAGE;
  else if (msg.pSender == m_enterBtn)
    kind = REMIND_ENTER;
  // The handle is copied first because this object may be deleted during OnRemindClosed; after
  // that call no member may be touched.
  const HWND self = m_hWnd;
  if (m_manager) m_manager->OnRemindClosed(kind, m_roomId, m_hostId);
  // The owner's handling may have closed every reminder, this one included.
  if (::IsWindow(self)) ::PostMessageW(self, WM_CLOSE, 0, 0);
}

// The window owns itself from here on, so it has to be created with new and must not be used after
// its handle is gone.
void CRemindWindow::OnFinalMessage(HWND hWnd) {
  DuiLib::CShadowWndBase::OnFinalMessage(hWnd);
  delete this;
}

// -------------------------------------------------------- reminder manager

CRemindManager::CRemindManager() : m_pictureFolder(Util::FilePathUtil::GetPictureCachePath()) {}

CRemindManager::~CRemindManager() { CloseAll(); }

HWND CRemindManager::WindowOf(int64_t roomId) const {
  auto it = m_table.find(roomId);
  return it != m_table.end() && ::IsWindow(it->second.hwnd) ? it->second.hwnd : nullptr;
}

void CRemindManager::ShowRemind(const std::wstring& pictureUrl, const std::wstring& hostName,
                                int64_t roomId, int64_t hostId) {
  // The user is already in this room: no popup is needed, and the reminder is reported as read at
  // once.
  if (roomId == m_currentRoom) {
    ReportRead(hostId);
    return;
  }
  auto it = m_table.find(roomId);
  // A second reminder for the same room just shows the open window again, without activating it
  // and without updating its name or picture. An entry whose window is gone falls through and is
  // replaced at the end.
  if (it != m_table.end() && ::IsWindow(it->second.hwnd)) {
    it->second.window->ShowWindow(true, false);
    return;
  }
  wchar_t name[64];
  // Room 12345 gives 12345.jpg, so a later reminder of the same room overwrites its old picture.
  // The download that follows blocks the caller until it ends.
  swprintf(name, 64, L"%lld.jpg", static_cast<long long>(roomId));
  const std::wstring picture = m_pictureFolder + name;
  // A failed download leaves the reminder without a picture.
  if (FAILED(::URLDownloadToFileW(nullptr, pictureUrl.c_str(), picture.c_str(), 0, nullptr))) {
    ::DeleteFileW(picture.c_str());
  }
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Bottom right corner with a gap of 4 pixels: a work area ending at 1920 x 1040 gives x = 1566
  // and y = 833, and the 350 x 203 window ends at 1916 x 1036.
  const int x = work.right - 354, y = work.bottom - 207;
  auto* window = new CRemindWindow(this);
  HWND hwnd =
      window->Create(nullptr, L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, x, y, 350, 203);
  if (!hwnd) {
    delete window;
    return;
  }
  window->SetRemindInfo(::PathFileExistsW(picture.c_str()) ? picture : std::wstring(), hostName,
                        roomId, hostId);
  ::SetWindowPos(hwnd, HWND_TOPMOST, x, y, 350, 203, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  m_table[roomId] = Entry{roomId, window, hwnd};
}

void CRemindManager::OnRemindClosed(int kind, int64_t roomId, int64_t hostId) {
  // The entry goes first, so WindowOf no longer finds this reminder while the owner handles the
  // message sent below.
  m_table.erase(roomId);
  ReportRead(hostId);
  if (kind > 0 && m_owner) {
    // Room ids are 64-bit: the whole id goes in lParam.
    ::SendMessageW(m_owner, WM_MAIN_REMIND, static_cast<WPARAM>(kind), static_cast<LPARAM>(roomId));
  }
}

void CRemindManager::ReportRead(int64_t hostId) {
  CMainWndCore& core = CMainWndCore::Instance();
  IOrboReqMethod* method = core.ReqMethod();
  IAPP_interface::INetwork* network = core.Network();
  if (!method || !network) return;
  const char* sid = network->GetSid();
  ReqTaskContext context = MakeReqTaskContext("report_read_remind");
  method->ReportRemind(sid ? sid : "", hostId, &context);
}

// The handles are copied and the table is emptied before the first WM_CLOSE. SendMessageW runs the
// close at once, so code reached from it could otherwise change the map during the loop. These
// closes bypass Notify: nothing is reported as read and the owner is not told.
void CRemindManager::CloseAll() {
  std::vector<HWND> open;
  for (const auto& e : m_table) open.push_back(e.second.hwnd);
  m_table.clear();
  for (HWND hwnd : open) {
    if (::IsWindow(hwnd)) ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
  }
}

}  // namespace mainframe
