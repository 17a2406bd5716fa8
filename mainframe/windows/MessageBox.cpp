/*
 * Fills, runs and closes a modal message box. The constructor copies the texts, then InitWindow
 * puts them into the skin's controls while the window is created. A click or the timer closes the
 * box, and ShowDuiMessageBox returns the stored result once the modal loop ends.
 */
#include "windows/MessageBox.h"

namespace mainframe {

namespace {
// A null text becomes an empty string, which InitWindow reads as "not given".
std::wstring Copy(const wchar_t* text) { return text ? text : L""; }
}  // namespace

CDuiMessageBox::CDuiMessageBox(HWND owner, int type, const wchar_t* caption, const wchar_t* text,
                               const wchar_t* text2, const wchar_t* okText,
                               const wchar_t* cancelText, int timeoutMs)
    : m_owner(owner),
      m_type(type),
      m_caption(Copy(caption)),
      m_text(Copy(text)),
      m_text2(Copy(text2)),
      m_okText(Copy(okText)),
      m_cancelText(Copy(cancelText)),
      m_timeoutMs(timeoutMs) {}

void CDuiMessageBox::InitWindow() {
  using DuiLib::CControlUI;
  auto find = [this](const wchar_t* name) { return m_PaintManager.FindControl(name); };
  if (CControlUI* icon = find(L"label_msg_type")) {
    // Types 1 and 2 have their own picture; other values, 0 included, show the info one.
    icon->SetBkImage(m_type == 1   ? L"MessageBox\\warning.png"
                     : m_type == 2 ? L"MessageBox\\error.png"
                                   : L"MessageBox\\info.png");
  }
  if (CControlUI* content = find(L"label_content1")) {
    const SIZE size = m_PaintManager.GetTextSize(m_text.c_str(), 1, DT_SINGLELINE | DT_CALCRECT);
    // Measured as one line: a text of 120 pixels gets a label of exactly 120, centred vertically,
    // while one of 400 gets the fixed 290.
    if (size.cx <= 289) {
      content->SetAttribute(L"align", L"vcenter");
      content->SetFixedWidth(size.cx);
    } else {
      content->SetFixedWidth(290);
    }
  }
  if (CControlUI* c = find(L"label_caption")) c->SetText(m_caption.c_str());
  if (CControlUI* c = find(L"label_content1")) c->SetText(m_text.c_str());
  if (CControlUI* c = find(L"label_content2")) c->SetText(m_text2.c_str());
  // Without a first button text the whole block is skipped, so both buttons keep what the skin
  // gives them, even if a cancel text was passed.
  if (!m_okText.empty()) {
    CControlUI* button1 = find(L"button1");
    CControlUI* button2 = find(L"button2");
    if (button1) button1->SetText(m_okText.c_str());
    if (!m_cancelText.empty()) {
      if (button1) button1->SetToolTip(m_okText.c_str());
      if (button2) {
        button2->SetText(m_cancelText.c_str());
        button2->SetToolTip(m_cancelText.c_str());
      }
    } else {
      // One button only: the second one and its placeholder are hidden.
      if (CControlUI* c = find(L"control_placeholder")) c->SetVisible(false);
      if (button2) button2->SetVisible(false);
    }
  }
  if (m_timeoutMs > 0)
    ::SetTimer(m_hWnd, MessageBoxTimerId, static_cast<UINT>(m_timeoutMs), nullptr);
}

void CDuiMessageBox::Notify(DuiLib::TNotifyUI& msg) {
  // Buttons also report focus changes; only a click decides.
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"closebtn") {
    m_result = 0;
  } else if (name == L"button1") {
    m_result = 1;
  } else if (name == L"button2") {
    m_result = 2;
  } else {
    // Clicks on other controls leave the box open and the result as it is.
    return;
  }
  Close(static_cast<UINT>(m_result));
}

LRESULT CDuiMessageBox::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled) {
  if (uMsg == WM_TIMER && wParam == MessageBoxTimerId) {
    // No button was pressed in time, so m_result still holds its initial 0.
    Close(static_cast<UINT>(m_result));
    return 0;
  }
  bHandled = FALSE;
  return 0;
}

LRESULT CDuiMessageBox::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
  ::KillTimer(m_hWnd, MessageBoxTimerId);
  // Left unhandled so that the base class goes on with the actual closing.
  bHandled = FALSE;
  return 0;
}

int ShowDuiMessageBox(HWND owner, int type, const wchar_t* caption, const wchar_t* text,
                      const wchar_t* text2, const wchar_t* okText, const wchar_t* cancelText,
                      int timeoutMs) {
  CDuiMessageBox box(owner, type, caption, text, text2, okText, cancelText, timeoutMs);
  if (!box.Create(owner, caption ? caption : L"", WS_POPUP, 0)) return 0;
  box.CenterWindow();
  box.ShowModal();
  const int result = box.Result();
  // The box lives on this stack frame, so its window must be gone before the function returns.
  if (::IsWindow(box.GetHWND())) ::DestroyWindow(box.GetHWND());
  return result;
}

}  // namespace mainframe
