/*
 * Carries the user's typing and clicks to the chat connection and the request core, and turns
 * rejections back into balloon tips. EnterChatRoom registers the object as listener; what the chat
 * thread reports is copied and posted, so that HandleWindowMessage deals with it on the window's
 * own thread. Guest status has no field of its own: it is read back from the input's length limit,
 * which EnterChatRoom sets. The balloon and the pickers are separate windows that report by posted
 * messages, and their handles may go stale at any time. HandleMessage counts nested messages so
 * that Destroy can wait for the outermost one.
 */
#include "ChatRoomWnd.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <windowsx.h>

#include "BallonMsgWnd.h"
#include "ChatTextCap.h"
#include "FaceWnd.h"
#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "util/Log.h"
#include "util/StringEncoding.h"

using namespace DuiLib;

namespace {

CLiveRoomCore& Core() { return CLiveRoomCore::Instance(); }

// Text without leading digits gives 0, the id "对所有人" carries, so an item without user data counts
// as everyone.
int64_t ReadId(const CDuiString& text) { return std::wcstoll(text.GetData(), nullptr, 10); }

std::wstring IdText(int64_t id) { return std::to_wstring(id); }

struct ErrorTip {
  int code;
  const wchar_t* tip;
  bool restore;
};

// The server's rejections of a chat line; "restore" puts the rejected text
// back into the input so it can be edited. 402005 and 402008 depend on
// guest mode and are handled apart.
const ErrorTip kErrorTips[] = {
    {401007, L"没有得到授权", false},
    {401011, L"房间已满", false},
    {402001, L"您正处于禁言状态", true},
    {402002, L"新手60秒内不允许发言", true},
    {402003, L"对不起，游客发言间隔是10秒", true},
    {402004, L"发送内容为空", false},
    {402006, L"游客不允许发言", true},
    {402007, L"没有选中聊天对象", false},
    {402009, L"聊天对象已不在房间", true},
    {402010, L"私聊需要财富3级", true},
    {402011, L"房主或巡管设定本房间禁止公聊", true},
    {402012, L"私聊对象设置了拒绝私聊", true},
    {402013, L"对不起，您的发言间隔不足3秒", true},
    {402014, L"对不起，1级以下不能发言", true},
    {409004, L"进入房间时已被踢出", false},
    {409005, L"您已被踢出房间", false},
};

}  // namespace

HWND CChatRoomWnd::CreateWnd(HWND parent) {
  // Stored before Create, because OnSize converts coordinates with it and may run while the window
  // is being made.
  m_hParent = parent;
  if (!Create(parent, L"聊天", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0))
    return nullptr;
  ShowWindow(true, false);
  return m_hWnd;
}

void CChatRoomWnd::InitWindow() {
  // A control that is absent or of another type leaves its pointer null, which the methods test
  // before use.
  m_pTargets = dynamic_cast<CComboUI*>(m_PaintManager.FindControl(L"combo_user"));
  m_pPrivate = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(L"option_private"));
  m_pInput = dynamic_cast<CRichEditUI*>(m_PaintManager.FindControl(L"edit_sendmsg"));
  // Until an addressee is added the selector offers "对所有人", selected.
  if (m_pTargets && m_pTargets->GetCurSel() < 0 && m_pTargets->GetCount() > 0)
    m_pTargets->SelectItem(0);
  if (m_pInput) {
    m_pInput->SetText(kPlaceholder);
    // Notify also calls OnInputFocus on a focus message; m_placeholder makes the second call do
    // nothing.
    m_pInput->Subscribe(L"EventFocusIn", MakeDelegate(this, &CChatRoomWnd::OnInputFocus));
  }
}

bool CChatRoomWnd::OnInputFocus(void*) {
  // The placeholder goes the first time the user comes to type.
  if (m_placeholder && m_pInput) {
    m_pInput->SetText(L"");
    m_placeholder = false;
  }
  return true;
}

// The limit doubles as the guest mark: 40 is a guest, 480 a user. Without an input control nobody
// counts as a guest.
bool CChatRoomWnd::IsGuest() const { return m_pInput && m_pInput->GetLimitText() == kGuestLimit; }

std::wstring CChatRoomWnd::InputText() const {
  if (!m_pInput) return std::wstring();
  std::wstring text = m_pInput->GetText().str();
  // Both conditions count: once the flag is cleared, a user who types the placeholder's very words
  // gets them sent.
  if (m_placeholder && text == kPlaceholder) text.clear();
  return text;
}

// Returns 0 for a missing selector, no selection and "对所有人" alike.
int64_t CChatRoomWnd::CurrentTarget() const {
  if (!m_pTargets) return 0;
  const int sel = m_pTargets->GetCurSel();
  CControlUI* item = sel >= 0 ? m_pTargets->GetItemAt(sel) : nullptr;
  return item ? ReadId(item->GetUserData()) : 0;
}

// --- the session -------------------------------------------------------------

bool CChatRoomWnd::EnterChatRoom(const RespInitRoomInfo& room, bool guest) {
  auto* chat = Core().Query<IOrboChatRoom>(L"core_OrboChatRoom");
  if (!chat) return false;
  // The port comes from the server's reply: one that no TCP port can be is
  // refused before anything is registered.
  const int port = room.chatInfo.chatNodePort;
  if (port < 1 || port > 65535) {
    LR_LOG(3) << " | 聊天室端口无效 port=" << port;
    return false;
  }
  // Registered before entering, so that a rejection of the entry itself finds a listener.
  chat->AddCallback(this);
  m_enterInfo.host = room.chatInfo.chatNodeIp;
  // The range check keeps this cast exact; 65536 would become 0.
  m_enterInfo.port = static_cast<uint16_t>(port);
  m_enterInfo.token = room.liveInfo.token;
  m_enterInfo.rid = room.roomInfo.roomId;
  m_enterInfo.uid = room.userInfo.userId;
  // This also sets what IsGuest answers from now on.
  if (m_pInput) m_pInput->SetLimitText(guest ? kGuestLimit : kUserLimit);
  chat->EnterChatRoom(&m_enterInfo);
  return true;
}

bool CChatRoomWnd::LeaveChatRoom() {
  LR_LOG(7) << " | 退出直播间 LeaveChatRoom begin";
  // The session goes first: once it has drained, OnChatRoomMsg can no longer post to the window
  // closed below.
  if (auto* chat = Core().Query<IOrboChatRoom>(L"core_OrboChatRoom")) {
    LR_LOG(7) << " | 退出直播间 DestroyChatWnd pChatRoom->LeaveChatRoom()";
    // Drops every listener of the room, this one included, and waits for
    // a call still running on the chat thread.
    chat->LeaveChatRoom();
  }
  LR_LOG(7) << " | 退出直播间 DestroyChatWnd Close()";
  // Sent, so CloseBalloon has run on return; the balloon's window goes later, by the WM_CLOSE
  // posted there.
  if (::IsWindow(m_hBalloon)) ::SendMessageW(m_hBalloon, WM_BALLOON_CLOSE, 0, 0);
  // The pickers delete themselves in OnFinalMessage, so destroying their windows is enough.
  if (::IsWindow(m_hFaceWnd)) ::DestroyWindow(m_hFaceWnd);
  if (::IsWindow(m_hFlyWnd)) ::DestroyWindow(m_hFlyWnd);
  // Closing does not delete this object: OnFinalMessage does that only after Destroy has set
  // m_deleteOnFinal.
  if (::IsWindow(m_hWnd)) Close();
  LR_LOG(7) << " | 退出直播间 LeaveChatRoom end";
  return true;
}

bool CChatRoomWnd::OnChatRoomMsg(MESSAGE_TYPE type, void* data) {
  if (type != ERROR_MSG || !data) return true;
  // The copy belongs to the message: HandleWindowMessage frees it on arrival, the lambda if it is
  // never delivered.
  ErrorMsgInfo* copy = chattext::CappedCopy<ErrorMsgInfo>(data).release();
  win32::PostMessageWithPayload(m_hWnd, WM_CHAT_ERROR_MSG, 0, reinterpret_cast<LPARAM>(copy),
                                [copy] { delete copy; });
  return true;
}

// --- sending -----------------------------------------------------------------

bool CChatRoomWnd::SendChatMsg() {
  if (IsGuest()) {
    CLiveRoomCore::Instance().ShowLogin(5);
    return false;
  }
  const std::wstring text = InputText();
  if (text.empty()) {
    ShowBalloonTip(L"发送内容为空");
    return false;
  }
  const int64_t target = CurrentTarget();
  const bool isPrivate = m_pPrivate && m_pPrivate->IsSelected();
  // 0 is a line to everyone, 1 a public line to one user, 2 a private one. Target 1001 with the
  // option on gives 2, with it off 1; target 0 with it on is refused.
  int kind = 0;
  if (target != 0) {
    kind = isPrivate ? 2 : 1;
  } else if (isPrivate) {
    ShowBalloonTip(L"您没有选中私聊对象");
    return false;
  }
  ChatSendInfo info;
  info.msgKind = kind;
  info.text = text;
  info.toMasterId = target;
  if (auto* chat = Core().Query<IOrboChatRoom>(L"core_OrboChatRoom"))
    chat->SendMsg(CHAT_MSG, &info);
  if (m_pInput) {
    // Cleared without waiting for the server; a rejection marked "restore" brings the line back
    // from error.ct.
    m_pInput->SetText(L"");
    m_pInput->SetFocus();
  }
  return true;
}

// Leaves the text in the input, unlike SendChatMsg; OnFlyScreenSent clears it.
bool CChatRoomWnd::SendFlyScreen(int flyId) {
  const std::wstring text = InputText();
  if (text.empty()) {
    ShowBalloonTip(L"飞屏内容为空");
    return false;
  }
  IOrboReqMethod* method = Core().ReqMethod();
  if (!method) return false;
  ReqTaskContext ctx = MakeReqTaskContext("Send_Fly_Screen");
  auto* net = Core().Network();
  if (!net) return false;
  // A fly-screen line is always public.
  if (m_pPrivate && m_pPrivate->IsSelected()) m_pPrivate->Selected(false);
  int64_t receiver = 0;
  std::wstring receiverName;
  const int sel = m_pTargets ? m_pTargets->GetCurSel() : -1;
  if (CControlUI* item = sel >= 0 ? m_pTargets->GetItemAt(sel) : nullptr) {
    receiver = ReadId(item->GetUserData());
    // The "对所有人" entry goes out as "大家" with id 0; with no entry selected the name stays empty.
    receiverName = receiver != 0 ? item->GetText().str() : L"大家";
  }
  CLiveRoomWnd* room = Core().GetRoomWnd();
  const int64_t roomId = room ? room->GetRoomId() : m_enterInfo.rid;
  const char* sid = net->GetSid();
  // The converted strings are temporaries that live until this statement ends, so their pointers
  // hold for the call only.
  method->SendFlyScreen(sid ? sid : "", flyId, roomId,
                        Util::StringEncoding::unicodeToUtf8(text).c_str(), receiver,
                        Util::StringEncoding::unicodeToUtf8(receiverName).c_str(), &ctx);
  return true;
}

void CChatRoomWnd::OnFlyScreenSent() {
  if (m_pInput) {
    m_pInput->SetText(L"");
    m_pInput->SetFocus();
  }
  ShowBalloonTip(L"飞屏发送成功");
}

void CChatRoomWnd::SendSignIn(int64_t hostId, int64_t userId, int64_t roomId,
                              const std::wstring& ip) {
  SigninRequest request;
  request.mid = hostId;
  request.uid = userId;
  request.rid = roomId;
  request.ip = ip;
  if (auto* chat = Core().Query<IOrboChatRoom>(L"core_OrboChatRoom"))
    chat->SendMsg(SIGNIN, &request);
}

// Keeps the last four addressees, each id once, and rebuilds the selector from them. From A B C D,
// adding B gives A C D B, while adding E drops A and gives B C D E.
bool CChatRoomWnd::AddChatTarget(const std::wstring& nickName, int64_t userId) {
  if (!m_pTargets) return false;
  for (auto it = m_recent.begin(); it != m_recent.end(); ++it)
    if (it->first == userId) {
      // Erasing invalidates the iterator, so the loop must end here.
      m_recent.erase(it);
      break;
    }
  m_recent.emplace_back(userId, nickName);
  if (m_recent.size() > kRecentTargets) m_recent.pop_front();
  m_pTargets->RemoveAll();
  const bool guest = IsGuest();
  // A guest's selector holds only "对所有人" and is disabled, though the addressee is still remembered
  // in m_recent.
  if (guest) {
    m_pTargets->SetEnabled(false);
    if (m_pPrivate) m_pPrivate->SetEnabled(false);
  } else {
    for (const auto& entry : m_recent) {
      // The selector takes over each added item, so none is deleted here.
      auto* item = new CListLabelElementUI;
      item->SetText(entry.second.c_str());
      item->SetUserData(IdText(entry.first).c_str());
      m_pTargets->Add(item);
    }
  }
  auto* everyone = new CListLabelElementUI;
  everyone->SetText(L"对所有人");
  everyone->SetUserData(L"0");
  m_pTargets->Add(everyone);
  if (!guest) {
    // Matched by id, since two users may carry the same nickname.
    const std::wstring wanted = IdText(userId);
    for (int i = 0; i < m_pTargets->GetCount(); ++i)
      if (m_pTargets->GetItemAt(i)->GetUserData().str() == wanted) {
        m_pTargets->SelectItem(i);
        break;
      }
  }
  return true;
}

// --- tips and errors ---------------------------------------------------------

void CChatRoomWnd::ShowBalloonTip(const std::wstring& text) {
  // Posted, so the old balloon closes after its successor's handle is in m_hBalloon, and its late
  // report does not clear that handle.
  if (::IsWindow(m_hBalloon)) ::PostMessageW(m_hBalloon, WM_BALLOON_CLOSE, 0, 0);
  m_hBalloon = ShowBalloonMsg(text, m_hWnd);
}

void CChatRoomWnd::HandleErrorMsg(const ErrorMsgInfo& error) {
  const wchar_t* tip = nullptr;
  bool restore = false;
  // Code 1 ends here: no tip, and the input is left alone.
  if (error.retcode == 1) return;
  if (error.retcode == 402005 || error.retcode == 402008) {
    // The tips name a quarter of the input's limits: 10 of 40 for a guest, 120 of 480 for a user.
    tip = IsGuest() ? L"游客状态最多发送10个字，登录可不受限制" : L"字数不能超过120个";
    restore = true;
  } else {
    for (const ErrorTip& e : kErrorTips)
      if (e.code == error.retcode) {
        tip = e.tip;
        restore = e.restore;
        break;
      }
  }
  // A code outside the table is shown as a number, and the rejected text is not put back.
  if (!tip) {
    LR_LOG(3) << " | error_code = " << error.retcode;
    wchar_t text[64];
    std::swprintf(text, 64, L"错误码%d", error.retcode);
    ShowBalloonTip(text);
    return;
  }
  if (restore && m_pInput) {
    // Without this the next focus would make OnInputFocus wipe the restored text.
    m_placeholder = false;
    m_pInput->SetText(error.ct.c_str());
  }
  ShowBalloonTip(tip);
}

// --- UI ----------------------------------------------------------------------

bool CChatRoomWnd::OnPrivateOptionClick() {
  // true: the click goes through to the option.
  if (IsGuest()) {
    ::PostMessageW(m_hParent, WM_ASK_LOGIN, 0, 0);
    // false makes the WM_LBUTTONUP case swallow the click, so the option does not toggle.
    return false;
  }
  // An option already on may always be clicked, so that it can be switched off.
  if (CurrentTarget() != 0 || (m_pPrivate && m_pPrivate->IsSelected())) return true;
  ShowBalloonTip(L"您没有选中私聊对象");
  return false;
}

void CChatRoomWnd::Notify(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  // Enter becomes a click on the send button, so both ways of sending end in OnClick.
  if (msg.sType == DUI_MSGTYPE_RETURN) {
    if (name == L"edit_sendmsg")
      if (CControlUI* send = m_PaintManager.FindControl(L"button_sendmsg"))
        m_PaintManager.SendNotify(send, DUI_MSGTYPE_CLICK);
    return;
  }
  if (msg.sType == DUI_MSGTYPE_SETFOCUS && name == L"edit_sendmsg") {
    OnInputFocus(nullptr);
    return;
  }
  if (msg.sType == DUI_MSGTYPE_ITEMSELECT && name == L"combo_user") {
    // "对所有人" cannot be talked to in private.
    if (CurrentTarget() == 0 && m_pPrivate && m_pPrivate->IsSelected()) m_pPrivate->Selected(false);
    return;
  }
  WindowImplBase::Notify(msg);
}

void CChatRoomWnd::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == L"button_sendmsg") {
    SendChatMsg();
  } else if (name == L"button_face") {
    // A picker closes without telling this window, so the handle is tested with IsWindow and not
    // against null.
    if (!::IsWindow(m_hFaceWnd)) m_hFaceWnd = ShowFaceWnd(m_hWnd);
  } else if (name == L"button_fly") {
    if (IsGuest()) {
      CLiveRoomCore::Instance().ShowLogin(5);
    } else if (!::IsWindow(m_hFlyWnd)) {
      m_hFlyWnd = ShowSendFlyScreenWnd(m_hWnd);
    }
  }
}

LRESULT CChatRoomWnd::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // The window always covers its owner control.
  if (m_pOwner) {
    const RECT rc = m_pOwner->GetPos();
    RECT now{0, 0, 0, 0};
    ::GetWindowRect(m_hWnd, &now);
    POINT tl{now.left, now.top};
    if (m_hParent) ::ScreenToClient(m_hParent, &tl);
    // Moving only on a difference ends the recursion: a resize brings another WM_SIZE, which then
    // finds the rectangles equal. Both are compared in the parent's client coordinates.
    if (tl.x != rc.left || tl.y != rc.top || now.right - now.left != rc.right - rc.left ||
        now.bottom - now.top != rc.bottom - rc.top)
      ::SetWindowPos(m_hWnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
  // Lets the base go on to lay out the controls for the new size.
  bHandled = FALSE;
  return 0;
}

void CChatRoomWnd::Destroy() {
  if (m_depth > 0) {
    // Handlers further up the stack still use this object, so it is only hidden; HandleMessage
    // calls Destroy again when the last one returns.
    m_retired = true;
    if (::IsWindow(m_hWnd)) ::ShowWindow(m_hWnd, SW_HIDE);
    return;
  }
  if (::IsWindow(m_hWnd)) {
    // Set before DestroyWindow, because OnFinalMessage runs inside that call.
    m_deleteOnFinal = true;
    ::DestroyWindow(m_hWnd);
  } else {
    // With the window gone no OnFinalMessage is to come, so the object is deleted directly.
    delete this;
  }
}

void CChatRoomWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  if (m_deleteOnFinal) delete this;
}

LRESULT CChatRoomWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // A room exit while this window's code runs waits for it too.
  CLiveRoomCore::BusyScope busy;
  // A message handled in a loop that a handler runs raises this to 2; only the return to 0 may
  // delete.
  ++m_depth;
  const LRESULT r = HandleWindowMessage(uMsg, wParam, lParam);
  if (--m_depth == 0 && m_retired) {
    // Reset first: DestroyWindow sends messages back through here, and they would call Destroy a
    // second time.
    m_retired = false;
    Destroy();  // touches nothing of this object afterwards
  }
  return r;
}

LRESULT CChatRoomWnd::HandleWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CHAT_ERROR_MSG: {
      // Owns the copy from here, so it is freed on leaving the case.
      std::unique_ptr<ErrorMsgInfo> error(reinterpret_cast<ErrorMsgInfo*>(lParam));
      if (error) HandleErrorMsg(*error);
      return 0;
    }
    case WM_BALLOON_CLOSED:
      // A replaced balloon reports after its successor is shown: only a
      // balloon that is gone is forgotten.
      if (!::IsWindow(m_hBalloon)) m_hBalloon = nullptr;
      ::SetFocus(m_hWnd);
      if (m_pInput) m_pInput->SetFocus();
      return 0;
    case WM_FACE_SELECTED: {
      // Taken before the input is tested, so the heap string is freed even without an input.
      const std::wstring code = TakeFaceCode(lParam);
      if (!m_pInput) return 0;
      if (m_placeholder) {
        m_pInput->SetText(L"");
        m_placeholder = false;
      }
      // Appended at the end wherever the caret stands: "你好" and "[汗]" give "你好[汗]".
      m_pInput->SetText((m_pInput->GetText().str() + code).c_str());
      return 0;
    }
    case WM_FLY_SCREEN_KIND:
      SendFlyScreen(static_cast<int>(lParam));
      return 0;
    case WM_LBUTTONUP: {
      // The signed macros matter: a captured mouse released left of or above the window gives
      // negative coordinates.
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      CControlUI* hit = m_PaintManager.FindControl(pt);
      // A refused click never reaches the base, so the capture the base would end is released
      // here.
      if (hit && hit == m_pPrivate && !OnPrivateOptionClick()) {
        ::ReleaseCapture();
        return 0;
      }
      if (hit && hit == m_pInput) ::SetFocus(m_hWnd);
      break;
    }
    default:
      break;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
