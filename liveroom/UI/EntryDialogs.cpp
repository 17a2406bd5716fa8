/*
 * Runs the modal dialogs shown before a paid or password room is entered, and turns the server's
 * answer into an ENTRY_RESULT code. A click on btnEnter goes through Notify to the derived
 * OnEnterClicked and on to SendEnter, which blocks further clicks until OnEnterResult. That either
 * closes the dialog or, if HandleStay accepts the code, leaves it open for another try.
 */
#include "UI/EntryDialogs.h"

#include <cstdio>

#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "util/Log.h"
#include "util/StringEncoding.h"

using namespace DuiLib;

int CEntryDialogBase::DoModal(HWND owner) {
  if (!Create(owner, GetWindowClassName(), WS_POPUP | WS_VISIBLE, 0)) return ENTRY_RESULT_CLOSED;
  CenterWindow();
  // ShowModal returns the value passed to Close, which is how a result reaches the caller.
  return static_cast<int>(ShowModal());
}

void CEntryDialogBase::CloseDialog(int result) {
  if (IsWindow(GetHWND())) Close(static_cast<UINT>(result));
}

int CEntryDialogBase::Box(const wchar_t* text) {
  return CLiveRoomCore::Instance().ShowBox(GetHWND(), 2, L"进入直播间失败", text, nullptr, L"确定",
                                           L"取消");
}

void CEntryDialogBase::SetEnterEnabled(bool enabled) {
  if (CControlUI* b = m_PaintManager.FindControl(L"btnEnter")) b->SetEnabled(enabled);
}

bool CEntryDialogBase::SendEnter(const std::string& utf8Password, bool needSid) {
  CLiveRoomCore& core = CLiveRoomCore::Instance();
  IOrboReqMethod* m = core.ReqMethod();
  auto* net = core.Network();
  const char* sid = net ? net->GetSid() : nullptr;
  if (m && net && needSid && (!sid || !*sid)) {
    LR_LOG(3) << "CChargeRoomRemindDlg::EnterLiveRoomReal"
              << " | sid is null.";
  }
  // Refused before m_pending is set, so the button stays usable. The password dialog passes
  // needSid as false and may send an empty sid.
  if (!m || !net || (needSid && (!sid || !*sid))) {
    Box(L"调用接口失败");
    return false;
  }
  ReqTaskContext ctx = MakeReqTaskContext("come_into_live_room");
  // One request at a time: a second click would enter (or pay) twice.
  m_pending = true;
  SetEnterEnabled(false);
  m->ComeIntoRoom(sid ? sid : "", m_roomId, m_roomType, utf8Password.c_str(), &ctx);
  return true;
}

void CEntryDialogBase::OnEnterResult(int code, const std::wstring& message) {
  // An answer that comes after the dialog has closed is dropped.
  if (!IsWindow(GetHWND())) return;
  m_pending = false;
  if (code == 0) {
    Close(ENTRY_RESULT_ENTERED);
    return;
  }
  if (code == -1) {
    OnTimeout();
    // OnTimeout may show a box, and the dialog can be gone when it returns.
    if (IsWindow(GetHWND())) Close(ENTRY_RESULT_TIMEOUT);
    return;
  }
  // 200000 keeps the paid dialog open and 100002 the password dialog; other failures show the
  // message and close.
  if (HandleStay(code)) {
    SetEnterEnabled(true);
    return;
  }
  Box(message.c_str());
  if (IsWindow(GetHWND())) Close(ENTRY_RESULT_CLOSED);
}

void CEntryDialogBase::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender->GetName() == L"btnEnter") {
    // The flag also stops a click that was queued before the button was disabled.
    if (!m_pending) OnEnterClicked();
    return;
  }
  CShadowWndBase::Notify(msg);
}

// ---- paid room

void CChargeRoomRemindDlg::InitWindow() {
  if (CControlUI* l = m_PaintManager.FindControl(L"labChargeNum")) {
    wchar_t text[64];
    std::swprintf(text, 64, L"%d晶币", m_price);
    l->SetText(text);
  }
}

void CChargeRoomRemindDlg::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    const CDuiString name = msg.pSender->GetName();
    if (name == L"btnCancel") {
      Close(ENTRY_RESULT_CLOSED);
      return;
    }
    if (name == L"btnGoCharge") {
      // The dialog stays open, so the user can pay and then press enter again.
      if (IOrboMainFrame* mf = CLiveRoomCore::Instance().MainFrame()) mf->OpenPaymentPage();
      return;
    }
  }
  CEntryDialogBase::Notify(msg);
}

void CChargeRoomRemindDlg::OnEnterClicked() { SendEnter("", true); }

bool CChargeRoomRemindDlg::HandleStay(int code) {
  // Too little money is the one failure the user can mend from here.
  if (code != 200000) return false;
  if (CControlUI* l = m_PaintManager.FindControl(L"labErrorText")) {
    l->SetText(L"您的晶币不够");
    l->SetVisible(true);
  }
  return true;
}

void CChargeRoomRemindDlg::OnTimeout() { Box(L"网络超时"); }

// ---- password room

LRESULT CRoomPswInputDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CLiveRoomCore::BusyScope busy;  // the room outlives this message
  if (uMsg == WM_LBUTTONDOWN) {
    CControlUI* tip = m_PaintManager.FindControl(L"rePswInputTip");
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // Right and bottom edges are excluded: a tip from 10 to 110 takes x = 109 but not 110.
    const RECT rc = tip ? tip->GetPos() : RECT{};
    if (tip && tip->IsVisible() && pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top &&
        pt.y < rc.bottom) {
      tip->SetVisible(false);
      if (CControlUI* edit = m_PaintManager.FindControl(L"rePswInput")) edit->SetText(L"");
    }
  }
  // The base goes first so that the edit gets the character; it may also close the window, hence
  // the check after it.
  const LRESULT r = CEntryDialogBase::HandleMessage(uMsg, wParam, lParam);
  if ((uMsg == WM_CHAR || uMsg == WM_IME_CHAR) && IsWindow(GetHWND())) {
    CControlUI* focus = m_PaintManager.GetFocus();
    if (focus && focus->GetName() == L"rePswInput")
      if (CControlUI* l = m_PaintManager.FindControl(L"labErrorText")) l->SetVisible(false);
  }
  return r;
}

void CRoomPswInputDlg::OnEnterClicked() {
  CControlUI* edit = m_PaintManager.FindControl(L"rePswInput");
  const std::wstring pwd = edit ? edit->GetText().str() : L"";
  // An empty password is refused here and sends no request.
  if (pwd.empty()) {
    Box(L"密码不能为空");
    return;
  }
  SendEnter(Util::StringEncoding::unicodeToUtf8(pwd), false);
}

bool CRoomPswInputDlg::HandleStay(int code) {
  if (code != 100002) return false;
  // The error text shows until the next character typed into the input hides it in HandleMessage.
  if (CControlUI* l = m_PaintManager.FindControl(L"labErrorText")) l->SetVisible(true);
  return true;
}
