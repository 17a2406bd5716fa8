/*
 * Runs the host's dialogs for changing the room notice, moving viewers to another room and closing
 * the public chat, plus a small help tip that closes itself. Each dialog checks its input, takes
 * the request object and session id from the core and sends its request; without them it shows an
 * error box instead. The outcome arrives later through a result method, and ShowReply shows it and
 * decides whether the dialog closes. The two dialogs with an edit also watch raw key and mouse
 * messages, to replace the initial text and to keep the submit button in step with the content.
 */
#include "UI/HostTools/HostDialogs.h"

#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "util/Log.h"
#include "util/StringEncoding.h"

using namespace DuiLib;

namespace {

const wchar_t kNoticeHint[] = L"请设置房间公告，最多40个字";
constexpr DWORD kTextColor = 0xFF222222;
constexpr DWORD kHintColor = 0xFFCCCCCC;

CLiveRoomCore& Core() { return CLiveRoomCore::Instance(); }

std::string Utf8(const std::wstring& text) { return Util::StringEncoding::unicodeToUtf8(text); }

}  // namespace

int CHostDialogBase::Box(HWND owner, int type, const wchar_t* caption, const wchar_t* text,
                         const wchar_t* text2) {
  return Core().ShowBox(owner, type, caption, text, text2, L"确定", nullptr);
}

// Shows the outcome and then closes the dialog: on success in every case, on failure only with
// en_any_reply. A reply that arrives after the dialog's window has gone is dropped.
void CHostDialogBase::ShowReply(int code, const wchar_t* caption, const wchar_t* success,
                                const wchar_t* failure, const std::wstring& message,
                                CloseOn close) {
  if (!IsWindow(GetHWND())) return;
  if (code == 0)
    Box(GetHWND(), 0, caption, success);
  else
    Box(GetHWND(), 2, caption, failure, message.c_str());
  // Asked again, because the window may have been closed while the box was open.
  if ((code == 0 || close == CloseOn::en_any_reply) && IsWindow(GetHWND())) Close(IDOK);
}

// Expects the lParam of a mouse message in client coordinates. The right and bottom edges lie
// outside, so a control from 10 to 20 is hit at 19 but not at 20; a missing or hidden control is
// never hit.
bool CHostDialogBase::HitTest(CControlUI* control, LPARAM lParam) const {
  if (!control || !control->IsVisible()) return false;
  const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const RECT rc = control->GetPos();
  return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

// --- notice ------------------------------------------------------------------

void CAlterNoticeDlg::InitWindow() {
  m_content = static_cast<CRichEditUI*>(Find(L"editNoticeContent"));
  m_url = static_cast<CEditUI*>(Find(L"editUrl"));
  m_submit = Find(L"btnSubmit");
  m_error = Find(L"labErrorText");
  // The room's current notice, from its initialisation reply.
  if (CLiveRoomWnd* room = Core().GetRoomWnd()) {
    m_notice = room->RoomInfo().roomInfo.text;
    m_link = room->RoomInfo().roomInfo.link;
  }
  if (!m_notice.empty()) {
    // This text stands for "no link". Emptied here, it matches the empty edit, and OnTextChanged
    // sees no change where there is none.
    if (m_link == L"http://(null)") m_link.clear();
    if (m_content) {
      m_content->SetText(m_notice.c_str());
      m_content->SetTextColor(kTextColor);
    }
    if (m_url) m_url->SetText(m_link.c_str());
    // The edit now holds real content, so Content returns it and a click no longer clears it.
    m_touched = true;
  } else {
    // Without a notice the link is not offered for comparison either.
    m_link.clear();
    if (m_content) {
      m_content->SetText(kNoticeHint);
      m_content->SetTextColor(kHintColor);
    }
  }
  if (m_error) m_error->SetText(L"");
  // Stays disabled until OnTextChanged finds a change that may be sent.
  if (m_submit) m_submit->SetEnabled(false);
}

std::wstring CAlterNoticeDlg::Content() {
  // The hint is no content.
  return m_content && m_touched ? m_content->GetText().str() : std::wstring();
}

// Decides before the base class runs whether a message may alter one of the edits, and sends the
// text-changed notification after it, so that OnTextChanged reads the content with the key already
// applied.
LRESULT CAlterNoticeDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CLiveRoomCore::BusyScope busy;  // the room outlives this message
  bool due = false;
  CControlUI* focus = m_PaintManager.GetFocus();
  const bool inContent = focus && focus == m_content;
  const bool inUrl = focus && focus == m_url;
  if (uMsg == WM_KEYDOWN && ((inContent && wParam == VK_DELETE) || inUrl)) due = true;
  if ((uMsg == WM_CHAR || uMsg == WM_IME_CHAR) && (inContent || inUrl)) due = true;
  // Typing into the hint replaces it, as a click into it does.
  const bool clickIntoHint = uMsg == WM_LBUTTONDOWN && HitTest(m_content, lParam);
  const bool typeIntoHint = (uMsg == WM_CHAR || uMsg == WM_IME_CHAR) && inContent;
  // Clears the hint once only, and before the base class inserts the typed character, which would
  // otherwise land inside the hint.
  if ((clickIntoHint || typeIntoHint) && !m_touched && m_notice.empty() && m_content) {
    m_content->SetText(L"");
    m_content->SetTextColor(kTextColor);
    m_touched = true;
  }
  // Kept in a local for the check afterwards, since handling the message may close the dialog.
  const HWND self = GetHWND();
  const LRESULT r = CHostDialogBase::HandleMessage(uMsg, wParam, lParam);
  if (due && IsWindow(self) && m_content)
    m_PaintManager.SendNotify(m_content, DUI_MSGTYPE_TEXTCHANGED);
  return r;
}

// Enables the button only for a change that can be sent. With an old notice "A" and no link, "B"
// enables it, going back to "A" disables it, and an empty text with a link disables it. Emptying
// both is allowed and removes the old notice from the request.
void CAlterNoticeDlg::OnTextChanged() {
  const std::wstring content = Content();
  const std::wstring link = m_url ? m_url->GetText().str() : std::wstring();
  bool enable = true;
  if (content == m_notice && link == m_link)
    enable = false;  // nothing changed
  else if (content.empty() && !link.empty())
    enable = false;  // a link needs a text
  // Exactly 40 units pass; 41 show the error and override whatever was decided above.
  if (content.size() > static_cast<size_t>(kMaxNotice)) {
    if (m_error) m_error->SetText(L"字数超过限制，最多40个字");
    enable = false;
  } else if (m_error) {
    m_error->SetText(L"");
  }
  if (m_submit) m_submit->SetEnabled(enable);
}

void CAlterNoticeDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_TEXTCHANGED && (msg.pSender == m_content || msg.pSender == m_url)) {
    OnTextChanged();
    return;
  }
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender->GetName() == L"btnSubmit") {
    Submit();
    return;
  }
  CHostDialogBase::Notify(msg);
}

void CAlterNoticeDlg::Submit() {
  // The error boxes belong to the dialog's parent window, not to the dialog.
  const HWND owner = GetParent(GetHWND());
  IOrboReqMethod* m = Core().ReqMethod();
  if (!m || !Core().Network()) {
    Box(owner, 2, L"修改公告", L"对不起，发送失败，请稍后重试!");
    return;
  }
  const std::string sid = Core().Sid();
  if (sid.empty()) {
    LR_LOG(3) << "CAlterNoticeDlg::Submit"
              << " | sid is null.";
    Box(owner, 2, L"修改公告", L"对不起，发送失败，请稍后重试!");
    return;
  }
  const std::wstring link = m_url ? m_url->GetText().str() : std::wstring();
  m->Single_SetNotice(sid.c_str(), m_roomId, Utf8(Content()).c_str(), 2, Utf8(link).c_str(),
                      nullptr);
}

void CAlterNoticeDlg::OnSubmitResult(int code, const std::wstring& message) {
  // A failure leaves the dialog open, so the typed notice can be sent again.
  ShowReply(code, L"修改公告", L"修改成功", L"修改失败", message, CloseOn::en_success);
}

// --- move viewers -----------------------------------------------------------------

void CMoveViewerDlg::InitWindow() {
  m_content = static_cast<CRichEditUI*>(Find(L"editContent"));
  m_submit = Find(L"btnSubmit");
  m_error = Find(L"labErrorText");
  if (m_submit) m_submit->SetEnabled(false);
}

// Drops white space anywhere in the text, so a number pasted as "12 34" is read as "1234".
std::wstring CMoveViewerDlg::Stripped() const {
  std::wstring out;
  if (!m_content) return out;
  const std::wstring text = m_content->GetText().str();
  for (wchar_t ch : text)
    if (!iswspace(static_cast<wint_t>(ch))) out += ch;
  return out;
}

// Reports the first problem found, an empty text or a character that isn't a digit, in the error
// label. Success doesn't clear an older error; Notify does that when the text changes.
bool CMoveViewerDlg::Validate() {
  const std::wstring text = Stripped();
  const wchar_t* error = nullptr;
  if (text.empty()) {
    error = L"靓号不能为空";
  } else {
    for (wchar_t ch : text)
      if (!iswdigit(static_cast<wint_t>(ch))) {
        error = L"靓号只能是数字";
        break;
      }
  }
  if (!error) return true;
  if (m_error) {
    m_error->SetText(error);
    m_error->SetVisible(true);
  }
  return false;
}

LRESULT CMoveViewerDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CLiveRoomCore::BusyScope busy;  // the room outlives this message
  CControlUI* focus = m_PaintManager.GetFocus();
  const bool inContent = m_content && focus == m_content;
  bool due = false;
  if ((uMsg == WM_CHAR || uMsg == WM_IME_CHAR) && inContent) {
    const wchar_t ch = static_cast<wchar_t>(wParam);
    // Digits go on to the edit, and so do control characters below 32, such as Backspace (8),
    // which are needed for editing.
    if ((ch >= L'0' && ch <= L'9') || ch < 32) {
      due = true;
    } else if (Stripped().empty()) {
      if (ch <= 48 && m_submit) m_submit->SetEnabled(false);
      return 0;
    } else if (Validate()) {
      due = true;
    } else {
      return 0;
    }
  }
  if (uMsg == WM_KEYDOWN && wParam == VK_DELETE && inContent) due = true;
  // The first click into the edit removes its initial text; later clicks leave the typed number
  // alone.
  if (uMsg == WM_LBUTTONDOWN && !m_touched && HitTest(m_content, lParam)) {
    m_content->SetText(L"");
    m_content->SetTextColor(kTextColor);
    m_touched = true;
  }
  const HWND self = GetHWND();
  const LRESULT r = CHostDialogBase::HandleMessage(uMsg, wParam, lParam);
  // Sent after the base class has handled the key, so Notify judges the new text; skipped if the
  // window was closed meanwhile.
  if (due && IsWindow(self)) m_PaintManager.SendNotify(m_content, DUI_MSGTYPE_TEXTCHANGED);
  return r;
}

void CMoveViewerDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_TEXTCHANGED && msg.pSender && msg.pSender == m_content) {
    if (m_error) {
      m_error->SetText(L"");
      m_error->SetVisible(false);
    }
    const std::wstring text = Stripped();
    // Starts as false for an empty text, which the loop alone would accept as "all digits".
    bool digits = !text.empty();
    for (wchar_t ch : text) digits = digits && ch >= L'0' && ch <= L'9';
    if (m_submit) m_submit->SetEnabled(digits);
    return;
  }
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    const CDuiString name = msg.pSender->GetName();
    if (name == L"btnSubmit") {
      // Checked once more here, although the button is normally enabled only for digits.
      if (Validate()) Submit();
      return;
    }
    if (name == L"btnHowViewSurfing") {
      ShowTip();
      return;
    }
  }
  CHostDialogBase::Notify(msg);
}

void CMoveViewerDlg::Submit() {
  IOrboReqMethod* m = Core().ReqMethod();
  if (!m || !Core().Network()) {
    Box(GetHWND(), 2, L"转移观众", L"对不起，转移观众失败，请稍后重试!");
    return;
  }
  const std::string sid = Core().Sid();
  if (sid.empty()) {
    LR_LOG(3) << "CMoveViewerDlg::Submit"
              << " | sid is null.";
    Box(GetHWND(), 2, L"转移观众", L"对不起，转移观众失败，请先登录!");
    return;
  }
  CLiveRoomWnd* room = Core().GetRoomWnd();
  if (!room) {
    Box(GetHWND(), 2, L"转移观众", L"对不起，转移观众失败，请稍后重试!");
    return;
  }
  // Validate has passed before this point, so the stripped text is not empty and holds digits
  // only: "12 34" becomes 1234.
  const int64_t number = std::wcstoll(Stripped().c_str(), nullptr, 10);
  ReqTaskContext ctx = MakeReqTaskContext("move_viewer");
  m->Single_Transfer(sid.c_str(), room->GetRoomId(), number, &ctx);
}

void CMoveViewerDlg::OnTransferResult(int code, const std::wstring& message) {
  ShowReply(code, L"转移观众", L"转移观众成功!", L"转移观众失败!", message, CloseOn::en_success);
}

void CMoveViewerDlg::ShowTip() {
  CControlUI* button = Find(L"btnHowViewSurfing");
  if (!button) return;
  const RECT rc = button->GetPos();
  // Centres the 128-wide tip over the button: for a button from 100 to 180 the middle is 140, and
  // the tip starts at 76. Its top lies 50 pixels above the button's.
  POINT at{(rc.left + rc.right) / 2 - 64, rc.top - 50};
  ClientToScreen(GetHWND(), &at);
  CViewSurfingTipDlg tip;
  if (!tip.Create(GetHWND(), tip.GetWindowClassName(), WS_POPUP | WS_BORDER | WS_SYSMENU, 0))
    return;
  ::MoveWindow(tip.GetHWND(), at.x, at.y, 128, 58, TRUE);
  // The tip is a local object, so this call must not return before its window has closed; the
  // tip's own timer closes it.
  tip.ShowModal();
}

// --- close chat -------------------------------------------------------------------

void CCloseCommChatDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    const CDuiString name = msg.pSender->GetName();
    if (name == L"btnCancel") {
      Close(IDCANCEL);
      return;
    }
    if (name == L"btnOK") {
      CloseCommChating();
      return;
    }
  }
  CHostDialogBase::Notify(msg);
}

// Sends the request only with both a session id and a network; otherwise an error box appears and
// the dialog stays open for another try.
void CCloseCommChatDlg::CloseCommChating() {
  const std::string sid = Core().Sid();
  if (sid.empty()) {
    LR_LOG(3) << " | sid is null.";
    Box(GetHWND(), 2, L"关闭公聊", L"对不起，关闭公聊失败，请先登录!");
    return;
  }
  IOrboReqMethod* m = Core().ReqMethod();
  if (!m || !Core().Network()) {
    Box(GetHWND(), 2, L"关闭公聊", L"对不起，关闭公聊失败，请稍后重试!");
    return;
  }
  ReqTaskContext ctx = MakeReqTaskContext("close_comm_chating");
  m->Single_SetChat(sid.c_str(), m_roomId, 0, &ctx);
}

void CCloseCommChatDlg::OnCloseResult(int code, const std::wstring& message) {
  // Unlike the other two dialogs, this one also closes after a failure.
  ShowReply(code, L"关闭公聊", L"关闭公聊成功!", L"关闭公聊失败!", message, CloseOn::en_any_reply);
}

// --- help tip -----------------------------------------------------------------------

void CViewSurfingTipDlg::InitWindow() {
  // The timer is tied to a control, because it comes back as a notification with that control as
  // its sender; it fires after 1.2 seconds.
  if (CControlUI* c = Find(L"vBkContainer")) m_PaintManager.SetTimer(c, kCloseTimer, 1200);
}

void CViewSurfingTipDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_TIMER && msg.wParam == kCloseTimer) {
    // Killed before closing, so that no second tick can call Close again.
    m_PaintManager.KillTimer(msg.pSender, kCloseTimer);
    Close(IDOK);
    return;
  }
  CHostDialogBase::Notify(msg);
}
