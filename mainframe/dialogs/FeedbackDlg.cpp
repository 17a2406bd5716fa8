/*
 * Sends typed feedback to the request core and reports the outcome, and shows a web page in a
 * notice window. Submit checks the text, the core interfaces and the session id, then sets
 * m_waiting once the core has taken the request. The answer arrives later as a
 * kFeedbackResultNotify notification; Notify accepts it while m_waiting is set, shows the result
 * box and closes the dialog. Problems found before sending use the same box but leave the dialog
 * open, so the text stays there for another attempt.
 */
#include "dialogs/FeedbackDlg.h"

#include "INetwork.h"
#include "IOrboReqCore.h"
#include "core/MainFrameLog.h"
#include "core/MainWndCore.h"
#include "dialogs/Remind.h"
#include "util/StringEncoding.h"

#define FEEDBACK_LOG(level) MF_LOG(level, "FeedbackDlg")

namespace mainframe {

const wchar_t kFeedbackResultNotify[] = L"MSGTYPE_FEED_BACK_RESULT";

namespace {

const DWORD kDialogStyle = 0x96C80000;

struct IssueType {
  const wchar_t* text;
  int tag;
};
// The tag travels with the list item and is what Submit sends as the type, so entries may be
// reordered without changing their meaning. InitWindow preselects whichever entry stands first.
const IssueType kIssueTypes[] = {{L"视频问题", 0}, {L"软件bug", 1}, {L"卡顿问题", 2}};

const wchar_t kEmptyText[] = L"对不起，反馈内容不能为空!";
const wchar_t kSendFailed[] = L"对不起，发送失败，请稍后重试!";

}  // namespace

// ------------------------------------------------------------ status box

UINT CFeedbackStatusDlg::GetClassStyle() const { return kDialogClassStyle; }

void CFeedbackStatusDlg::InitWindow() {
  m_ok = m_PaintManager.FindControl(L"btnOK");
  m_text = m_PaintManager.FindControl(L"labSendResult");
  m_icon = m_PaintManager.FindControl(L"ctlResultIcon");
}

void CFeedbackStatusDlg::OnClick(DuiLib::TNotifyUI& msg) {
  if (msg.pSender && msg.pSender == m_ok) Close(1);
}

void CFeedbackStatusDlg::SetResult(bool success, const wchar_t* text) {
  if (m_icon) m_icon->SetBkImage(success ? L"Common/success_icon.png" : L"Common/failure_icon.png");
  if (m_text) m_text->SetText(text ? text : L"");
}

void ShowFeedbackStatus(HWND owner, bool success, const wchar_t* text) {
  CFeedbackStatusDlg box;
  if (!box.Create(owner, L"", kDialogStyle, 0)) return;
  // Has to follow Create: SetResult writes through the pointers that InitWindow looks up, and
  // skips the ones that are still null.
  box.SetResult(success, text);
  box.CenterWindow();
  box.ShowModal();
}

// ------------------------------------------------------- feedback dialog

UINT CFeedbackDlg::GetClassStyle() const { return kDialogClassStyle; }

void CFeedbackDlg::InitWindow() {
  m_type = static_cast<DuiLib::CComboUI*>(m_PaintManager.FindControl(L"combIssueType"));
  m_content = static_cast<DuiLib::CRichEditUI*>(m_PaintManager.FindControl(L"editContent"));
  m_submit = m_PaintManager.FindControl(L"btnSubmit");
  // The edit box starts empty, so there is nothing to send yet; the text-changed branch of Notify
  // enables the button.
  if (m_submit) m_submit->SetEnabled(false);
  if (!m_type) return;
  for (const IssueType& t : kIssueTypes) {
    auto* item = new DuiLib::CListLabelElementUI;
    item->SetText(t.text);
    item->SetTag(static_cast<UINT_PTR>(t.tag));
    m_type->Add(item);
  }
  m_type->SelectItem(0);
}

// Raises the text-changed notification for characters typed into the content box. The focus is
// read before the base class handles the character, and the notification is sent afterwards, so
// Notify sees the text with the new character in it.
LRESULT CFeedbackDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != WM_CHAR && uMsg != WM_IME_CHAR)
    return CShadowWndBase::HandleMessage(uMsg, wParam, lParam);
  const bool editing = m_content && m_PaintManager.GetFocus() == m_content;
  const LRESULT r = CShadowWndBase::HandleMessage(uMsg, wParam, lParam);
  if (editing) m_PaintManager.SendNotify(m_content, DUI_MSGTYPE_TEXTCHANGED);
  return r;
}

void CFeedbackDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType == kFeedbackResultNotify) {
    // Only the answer to this dialog's own submit closes it.
    if (!m_waiting) return;
    // Cleared before the result box opens: the box runs its own modal loop, and a further result
    // arriving meanwhile must not open a second one.
    m_waiting = false;
    const bool accepted = msg.wParam == 0;
    ShowFeedbackStatus(m_hWnd, accepted,
                       accepted ? L"发送成功，感谢您的意见反馈!" : L"发送失败，感谢您的意见反馈!");
    Close(1);
    return;
  }
  if (msg.sType == DUI_MSGTYPE_TEXTCHANGED && msg.pSender && msg.pSender == m_content) {
    if (m_submit) m_submit->SetEnabled(!m_content->GetText().IsEmpty());
    return;
  }
  CShadowWndBase::Notify(msg);
}

void CFeedbackDlg::OnClick(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  if (msg.pSender == m_submit) {
    Submit();
  } else if (msg.pSender->GetName() == L"closebtn") {
    Close(1);
  } else {
    CShadowWndBase::OnClick(msg);
  }
}

void CFeedbackDlg::Submit() {
  // One submit at a time: a second one would only be refused as a duplicate.
  if (m_waiting) return;
  const std::wstring text = m_content ? m_content->GetText().str() : std::wstring();
  if (text.empty()) {
    ShowFeedbackStatus(m_hWnd, false, kEmptyText);
    return;
  }
  CMainWndCore& core = CMainWndCore::Instance();
  IOrboReqMethod* method = core.ReqMethod();
  IAPP_interface::INetwork* network = core.Network();
  if (!method || !network) {
    ShowFeedbackStatus(m_hWnd, false, kSendFailed);
    return;
  }
  const char* sidText = network->GetSid();
  const std::string sid = sidText ? sidText : "";
  if (sid.empty()) {
    // The platform files feedback under the login; without one it is lost.
    FEEDBACK_LOG(3) << "CFeedbackDlg::Submit"
                    << " | sid is null.";
    ShowFeedbackStatus(m_hWnd, false, kSendFailed);
    return;
  }
  // Type 0 goes out when the list is missing or has no selection, the same value as the first
  // entry of kIssueTypes.
  int type = 0;
  if (m_type && m_type->GetCurSel() >= 0) {
    if (DuiLib::CControlUI* item = m_type->GetItemAt(m_type->GetCurSel()))
      type = static_cast<int>(item->GetTag());
  }
  const std::string info = Util::StringEncoding::unicodeToUtf8(text);
  if (method->UsersFeedback(sid.c_str(), type, info.c_str(), nullptr) != 0) {
    // Refused before sending: no answer will come.
    ShowFeedbackStatus(m_hWnd, false, kSendFailed);
    return;
  }
  // Set only once the core has taken the request. After a refusal it stays false, so the user can
  // press the button again.
  m_waiting = true;
}

// ---------------------------------------------------------- notice dialog

UINT CNoticeDlg::GetClassStyle() const { return kDialogClassStyle; }

void CNoticeDlg::InitWindow() {
  m_browser = static_cast<DuiLib::CWebBrowserUI*>(m_PaintManager.FindControl(L"brwNoticePage"));
  if (!m_browser) return;
  m_browser->SetWebBrowserEventHandler(this);
  // The handler and the home page have to be in place before GoHome, which starts loading the
  // page.
  m_browser->SetHomePage(m_address.c_str());
  m_browser->SetAutoNavigation(true);
  m_browser->GoHome();
}

HRESULT CNoticeDlg::GetHostInfo(DOCHOSTUIINFO* info) {
  // The flags are added to those already in info, so the host's own settings survive; the page
  // gets no 3D border and no scroll bars.
  if (info) info->dwFlags |= DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO;
  return S_OK;
}

}  // namespace mainframe
