/*
 * Opens small pop-ups at the owner's bottom-right corner and turns a click in them into one
 * message posted to the owner. Once Open has made the window, the object belongs to it and goes in
 * OnFinalMessage. Losing the focus or pressing Escape closes a picker without any message to the
 * owner.
 */
#include "LiveRoomCore.h"
#include "FaceWnd.h"

#include <memory>

using namespace DuiLib;

const wchar_t* const kFaceCodes[27] = {
    L"[白眼]", L"[闭嘴]", L"[呲牙]", L"[呆了]", L"[蛋疼]", L"[碉堡]", L"[犯困]",
    L"[感动]", L"[汗]",   L"[激动]", L"[酱油]", L"[惊恐]", L"[囧]",   L"[口水]",
    L"[哭]",   L"[苦B]",  L"[怒]",   L"[怒骂]", L"[亲亲]", L"[睡]",   L"[叹气]",
    L"[吐]",   L"[吐舌]", L"[无视]", L"[摇头]", L"[疑问]", L"[晕]"};

std::wstring TakeFaceCode(LPARAM lParam) {
  std::unique_ptr<std::wstring> code(reinterpret_cast<std::wstring*>(lParam));
  // A null lParam gives an empty code.
  return code ? *code : std::wstring();
}

int FlyScreenKindOf(const std::wstring& name) {
  if (name == L"button_normal_fly") return 111;
  if (name == L"button_color_fly") return 112;
  if (name == L"button_luxury_fly") return 113;
  return 0;
}

HWND CChatPickerBase::Open(const wchar_t* title, int rightGap, int bottomGap) {
  if (!Create(m_hOwner, title, WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE)) {
    delete this;  // a window that fails to be made stays its maker's
    return nullptr;
  }
  RECT owner{0, 0, 0, 0}, self{0, 0, 0, 0};
  ::GetWindowRect(m_hOwner, &owner);
  ::GetWindowRect(m_hWnd, &self);
  // The gaps count from the owner's right and bottom edges: right edge 1000, width 300 and gap 19
  // put the left edge at 681.
  const int w = self.right - self.left, h = self.bottom - self.top;
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, owner.right - w - rightGap, owner.bottom - h - bottomGap, 0,
                 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  ShowWindow(true, false);
  return m_hWnd;
}

LRESULT CChatPickerBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CLiveRoomCore::BusyScope busy;  // the room outlives this message
  // A picker lives only while it has the focus.
  if (uMsg == WM_KILLFOCUS && reinterpret_cast<HWND>(wParam) != m_hWnd) {
    // Posted, so the window is not destroyed while this message is still being handled.
    PostMessage(WM_CLOSE);
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CChatPickerBase::ResponseDefaultKeyEvent(WPARAM wParam) {
  if (wParam == VK_ESCAPE) {
    Close();
    return TRUE;
  }
  return FALSE;
}

void CChatPickerBase::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}

void CFaceWnd::OnClick(TNotifyUI& msg) {
  // Only the animated emoticon buttons carry a code; the picker stays open.
  if (!msg.pSender || !msg.pSender->GetInterface(L"ButtonGif")) return;
  // The receiver frees this string through TakeFaceCode.
  auto* code = new std::wstring(msg.pSender->GetUserData().str());
  win32::PostMessageWithPayload(m_hOwner, WM_FACE_SELECTED, 0, reinterpret_cast<LPARAM>(code),
                                [code] { delete code; });
}

void CSendFlyScreenWnd::OnClick(TNotifyUI& msg) {
  const int kind = msg.pSender ? FlyScreenKindOf(msg.pSender->GetName().str()) : 0;
  // Close only posts WM_CLOSE, so m_hOwner can still be read below.
  Close();
  if (kind != 0) ::PostMessageW(m_hOwner, WM_FLY_SCREEN_KIND, 0, kind);
}

HWND ShowFaceWnd(HWND owner) { return (new CFaceWnd(owner))->Open(L"表情", 19, 97); }

HWND ShowSendFlyScreenWnd(HWND owner) {
  return (new CSendFlyScreenWnd(owner))->Open(L"飞屏窗口", 1, 70);
}
