// The hall window's dialogs: settings, feedback and notice, each run
// modally; the results of their requests are handed to the open one.
#include "dialogs/FeedbackDlg.h"
#include "windows/MainWindow.h"
#include "dialogs/SettingDlg.h"

namespace mainframe {

namespace {
const DWORD kNoticeStyle = 0x96C80000;
const DWORD kFeedbackStyle = 0x96C80000;
const DWORD kSettingStyle = 0x80880000;  // WS_POPUP | WS_BORDER | WS_SYSMENU
}  // namespace

void CMainWindow::RunSettingDialog(int tab) {
  // A dialog still open goes; its own run ends when its loop sees that.
  if (m_settingDlg && ::IsWindow(m_settingDlg->GetHWND())) ::DestroyWindow(m_settingDlg->GetHWND());
  std::unique_ptr<CSettingDlg> dialog(
      new CSettingDlg(this, m_user.get(), m_avatarPath, tab, m_ownedMedals));
  m_settingDlg = dialog.get();
  if (dialog->Create(m_hWnd, L"", kSettingStyle, 0)) {
    dialog->CenterWindow();
    dialog->ShowModal();
  }
  if (::IsWindow(dialog->GetHWND())) ::DestroyWindow(dialog->GetHWND());
  if (m_settingDlg == dialog.get()) m_settingDlg = nullptr;
}

void CMainWindow::CloseSettingDialog(UINT code) {
  if (!m_settingDlg) return;
  // The user record goes with the login; the dialog must not read it after.
  m_settingDlg->ForgetUserRecord();
  if (::IsWindow(m_settingDlg->GetHWND())) m_settingDlg->Close(code);
}

void CMainWindow::OpenFeedbackDialog() {
  if (m_feedbackDlg && ::IsWindow(m_feedbackDlg->GetHWND()))
    ::DestroyWindow(m_feedbackDlg->GetHWND());
  std::unique_ptr<CFeedbackDlg> dialog(new CFeedbackDlg);
  m_feedbackDlg = dialog.get();
  if (dialog->Create(m_hWnd, L"", kFeedbackStyle, 0)) {
    dialog->CenterWindow();
    dialog->ShowModal();
  }
  if (::IsWindow(dialog->GetHWND())) ::DestroyWindow(dialog->GetHWND());
  if (m_feedbackDlg == dialog.get()) m_feedbackDlg = nullptr;
}

void CMainWindow::ShowNoticeDialog(const wchar_t* address) {
  CNoticeDlg notice(address ? address : L"");
  if (!notice.Create(m_hWnd, L"", kNoticeStyle, 0)) return;
  notice.CenterWindow();
  notice.ShowModal();
}

void CMainWindow::NotifyUpdateInfoResult(int code, const std::wstring& message) {
  if (m_settingDlg && ::IsWindow(m_settingDlg->GetHWND()))
    m_settingDlg->OnUpdateUserInfoResult(code, message);
}

void CMainWindow::NotifyHiddenResult(int code, const std::wstring& message) {
  if (m_settingDlg && ::IsWindow(m_settingDlg->GetHWND()))
    m_settingDlg->OnHiddenResult(code, message);
}

void CMainWindow::NotifyAvatarResult(int code) {
  if (m_settingDlg && ::IsWindow(m_settingDlg->GetHWND())) m_settingDlg->OnAvatarResult(code);
}

void CMainWindow::NotifyFeedbackResult(int code) {
  if (!m_feedbackDlg || !::IsWindow(m_feedbackDlg->GetHWND())) return;
  m_feedbackDlg->GetPaintManager()->SendNotify(nullptr, kFeedbackResultNotify,
                                               static_cast<WPARAM>(code), 0, false);
}

}  // namespace mainframe
