/*
 * Lets the user pick one of three avatars and shows the outcome in a box that closes itself.
 * Scrolling rewrites the three button images from the number in an image name; a click on one
 * finds or saves that image as a file and uploads it through the request core. The outcome comes
 * back later as a kChangeAvatarResultNotify notification, which shows the result box and then
 * closes the dialog. An upload refused at once shows the same box but leaves the dialog open.
 */
#include "dialogs/AvatarDlg.h"

#include "IOrboReqCore.h"
#include "core/MainFrameLog.h"
#include "core/MainWndCore.h"
#include "stores/ProfileRules.h"
#include "dialogs/Remind.h"
#include "util/FilePathUtil.h"
#include "util/StringEncoding.h"

#define AVATAR_LOG(level) MF_LOG(level, "SettingDlg")

namespace mainframe {

const wchar_t kChangeAvatarResultNotify[] = L"MSGTYPE_CHANGE_AVATAR_RESULT";

namespace {
const DWORD kDialogStyle = 0x96C80000;
}

// ------------------------------------------------------------ result box

UINT CChangeAvatarResultDlg::GetClassStyle() const { return kDialogClassStyle; }

void CChangeAvatarResultDlg::InitWindow() {
  m_label = static_cast<DuiLib::CLabelUI*>(m_PaintManager.FindControl(L"labResult"));
  m_icon = m_PaintManager.FindControl(L"icon");
  if (m_icon)
    m_icon->SetBkImage(m_success == 1 ? L"Common\\success_icon.png" : L"Common\\failure_icon.png");
  if (!m_label) return;
  const int width =
      m_PaintManager
          .GetTextSize(m_text.c_str(), m_label->GetFont(), m_label->GetTextStyle() | DT_CALCRECT)
          .cx;
  m_label->SetFixedWidth(width);
  // The window is widened only when the text plus a margin of 100 does not fit. A text 250 wide
  // with a limit of 300 gives a window 350 wide, while a text 150 wide leaves it unchanged. The
  // height is kept.
  if (m_PaintManager.GetMaxInfo().cx < width + 100) {
    RECT rc{};
    ::GetWindowRect(m_hWnd, &rc);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, width + 100, rc.bottom - rc.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  m_label->SetText(m_text.c_str());
}

void CChangeAvatarResultDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT && m_label) {
    // The timer is tied to the label, so its notification arrives with the label as sender, which
    // the test below relies on.
    m_PaintManager.SetTimer(m_label, kCloseTimerId, kCloseAfterMs);
    return;
  }
  if (msg.sType == DUI_MSGTYPE_TIMER && msg.pSender && msg.pSender == m_label &&
      msg.wParam == kCloseTimerId) {
    m_PaintManager.KillTimer(m_label, kCloseTimerId);
    Close(1);
    return;
  }
  CShadowWndBase::Notify(msg);
}

void ShowChangeAvatarResult(HWND owner, bool success, const std::wstring& text) {
  CChangeAvatarResultDlg box(success ? 1 : 0, text);
  if (!box.Create(owner, L"", kDialogStyle, 0)) return;
  box.CenterWindow();
  box.ShowModal();
}

// ---------------------------------------------------------- avatar dialog

UINT CChangeAvatarDlg::GetClassStyle() const { return kDialogClassStyle; }

void CChangeAvatarDlg::InitWindow() {
  m_close = m_PaintManager.FindControl(L"Test");
  m_left = m_PaintManager.FindControl(L"btnLeftScroll");
  m_right = m_PaintManager.FindControl(L"btnRightScroll");
  m_avatars[0] = m_PaintManager.FindControl(L"btnFirstAvatar");
  m_avatars[1] = m_PaintManager.FindControl(L"btnSecondAvatar");
  m_avatars[2] = m_PaintManager.FindControl(L"btnThirdAvatar");
}

void CChangeAvatarDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType == kChangeAvatarResultNotify) {
    // Zero means the change went through; any other value counts as a failure.
    const bool success = msg.wParam == 0;
    ShowChangeAvatarResult(m_hWnd, success, success ? L"更改成功" : L"更改失败");
    Close(1);
    return;
  }
  CShadowWndBase::Notify(msg);
}

void CChangeAvatarDlg::OnClick(DuiLib::TNotifyUI& msg) {
  DuiLib::CControlUI* sender = msg.pSender;
  if (!sender) return;
  if (sender == m_right || sender == m_left) {
    Scroll(sender == m_right);
  } else if (sender == m_avatars[0] || sender == m_avatars[1] || sender == m_avatars[2]) {
    Choose(sender);
  } else if (sender == m_close) {
    Close(1);
  } else {
    CShadowWndBase::OnClick(msg);
  }
}

void CChangeAvatarDlg::Scroll(bool right) {
  // Scrolling right counts on from the last avatar shown, scrolling left counts back from the
  // first. An image name that does not parse leaves all three buttons as they are.
  DuiLib::CControlUI* anchor = right ? m_avatars[2] : m_avatars[0];
  if (!anchor || !m_avatars[0] || !m_avatars[1] || !m_avatars[2]) return;
  std::wstring prefix, suffix;
  int n = 0;
  if (!profile::ParseAvatarName(anchor->GetBkImage(), &prefix, &n, &suffix)) return;
  int numbers[3];
  if (right)
    profile::AvatarsAfter(n, numbers);
  else
    profile::AvatarsBefore(n, numbers);
  for (int i = 0; i < 3; ++i)
    m_avatars[i]->SetBkImage(profile::AvatarName(prefix, numbers[i], suffix).c_str());
}

void CChangeAvatarDlg::Choose(DuiLib::CControlUI* button) {
  const std::wstring image = button->GetBkImage();
  if (image.empty()) return;
  const std::wstring folder = Util::FilePathUtil::GetPictureCachePath() + L"avatar";
  std::wstring file = DuiLib::CMarkup::SaveFileFromZip(image.c_str(), folder.c_str()).str();
  // Without a file from the skin archive, the image's path under the resource folder is used
  // instead, with each backslash turned into a slash.
  if (file.empty()) {
    file = DuiLib::CPaintManagerUI::GetResourcePath().str() + image;
    for (wchar_t& c : file) {
      if (c == L'\\') c = L'/';
    }
  }
  m_chosen = file;
  IOrboReqMethod* method = CMainWndCore::Instance().ReqMethod();
  if (!method) return;
  // The path is sent as UTF-8. A return of 0 means only that the upload was accepted, not that it
  // succeeded.
  if (method->UploadAvatarFile(Util::StringEncoding::unicodeToUtf8(file).c_str(), nullptr) != 0) {
    // Refused before sending (no login token, the same upload running):
    // no outcome will come, so say so now and let the user try again.
    AVATAR_LOG(3) << "CChangeAvatarDlg::Choose"
                  << " | upload refused.";
    ShowChangeAvatarResult(m_hWnd, false, L"更改失败");
  }
}

}  // namespace mainframe
