/*
 * Fills and drives the strip of host details under the player and runs the host's pop-up menu.
 * InitHostInfo starts a room: it stores the host, sizes the labels, asks for the follower count
 * and joins the chat listeners; Clear undoes this when the room is left. Requests go out through
 * the core, and their replies come back to the On...Result methods, which change the shared flags
 * and the look. A menu window copies those flags when it opens and sends its choice back as a
 * notification, which OnMenu turns into a request or a modal dialog. Follower updates arrive on
 * the chat thread and cross to the UI thread through m_attentionIn.
 */
#include "UI/HostTools/UnderPlayerArea.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <deque>
#include <memory>

#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "UI/HostTools/HostDialogs.h"
#include "util/Log.h"

using namespace DuiLib;

namespace {

// Must stay equal to the literal in the message map below: with a different text the wake-up
// posted by OnChatRoomMsg would find no handler.
const wchar_t kAttentionUpdate[] = L"dui_msgtype_attention_update";
constexpr int kNickMaxWidth = 110;

CLiveRoomCore& Core() { return CLiveRoomCore::Instance(); }

}  // namespace

// The menu types arrive with the operations button as sender, because COperatorMenuWnd::Send posts
// them in its name. A new menu action needs an entry here as well as a branch in OnMenu.
DUI_BEGIN_MESSAGE_MAP(CUnderPlayerArea, CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CUnderPlayerArea::OnClick)
DUI_ON_MSGTYPE(L"menu_close_microphone", CUnderPlayerArea::OnMenu)
DUI_ON_MSGTYPE(L"menu_open_microphone", CUnderPlayerArea::OnMenu)
DUI_ON_MSGTYPE(L"menu_stop_live", CUnderPlayerArea::OnMenu)
DUI_ON_MSGTYPE(L"menu_alter_notice", CUnderPlayerArea::OnMenu)
DUI_ON_MSGTYPE(L"menu_move_viewer", CUnderPlayerArea::OnMenu)
DUI_ON_MSGTYPE(L"menu_close_common_chatting", CUnderPlayerArea::OnMenu)
DUI_ON_MSGTYPE(L"menu_open_common_chatting", CUnderPlayerArea::OnMenu)
DUI_ON_MSGTYPE(L"dui_msgtype_attention_update", CUnderPlayerArea::OnAttentionUpdate)
DUI_END_MESSAGE_MAP()

CUnderPlayerArea::CUnderPlayerArea(CLiveRoomWnd* room, CPaintManagerUI* pm)
    : m_room(room), m_pm(pm) {}

// Needed even after Clear was skipped: the chat room holds a raw pointer to the bar. After Clear
// this does nothing, since m_listening is already false.
CUnderPlayerArea::~CUnderPlayerArea() { StopListening(); }

// A control that is absent or of another kind leaves its pointer null, as GetInterface answers by
// type; the code that uses these pointers tests them first. InitHostInfo calls this itself as long
// as m_nick is null.
void CUnderPlayerArea::FindControls() {
  auto label = [&](const wchar_t* name) {
    CControlUI* c = m_pm->FindControl(name);
    return c ? static_cast<CLabelUI*>(c->GetInterface(L"Label")) : nullptr;
  };
  auto button = [&](const wchar_t* name) {
    CControlUI* c = m_pm->FindControl(name);
    return c ? static_cast<CButtonUI*>(c->GetInterface(L"Button")) : nullptr;
  };
  m_nick = label(L"labUnderPlayerNickName");
  m_liveTime = label(L"labUnderPlayLiveTime");
  m_city = label(L"labUnderPlayLiveCity");
  m_operation = button(L"btnUnderPlayOperation");
  m_attention = button(L"btnUnderPlayAttention");
  m_upTips = m_pm->FindControl(L"layoutuptips");
  m_coinCount = label(L"labcoincount");
  if (m_attention) RefreshFollowLook();
}

int CUnderPlayerArea::Box(int type, const wchar_t* caption, const wchar_t* text,
                          const wchar_t* text2) {
  return Core().ShowBox(m_room ? m_room->GetHWND() : nullptr, type, caption, text, text2, L"确定",
                        nullptr);
}

// Width of the text in the label's font, plus extra, at most maxWidth (0:
// no limit); the label shows only with a width above 0.
void CUnderPlayerArea::SizeLabel(CLabelUI* label, const std::wstring& text, int extra,
                                 int maxWidth) {
  if (!label) return;
  label->SetText(text.c_str());
  const SIZE sz = text.empty()
                      ? SIZE{0, 0}
                      : m_pm->GetTextSize(text.c_str(), label->GetFont(), label->GetTextStyle());
  // The extra is added only to text that has a width, so empty text stays at 0 and hides the
  // label. A city measured at 30 with an extra of 16 gets 46; a nick name measured at 150 is cut
  // to 110 by the limit.
  int width = sz.cx > 0 ? sz.cx + extra : 0;
  if (maxWidth > 0 && width > maxWidth) width = maxWidth;
  label->SetFixedWidth(width);
  label->SetVisible(width > 0);
}

// The room's live state decides the wording, and the time is used only outside states 0 and 3:
// "20:05" in state 1 gives "20:05开播". Without a room the state counts as 0.
void CUnderPlayerArea::ShowLiveTime(const std::wstring& timeText) {
  const int state = m_room ? m_room->GetLiveState() : 0;
  std::wstring text;
  if (state == 0)
    text = L"未直播";
  else if (state == 3)
    text = L"准备中";
  else
    text = timeText + L"开播";
  SizeLabel(m_liveTime, text, 10, 0);
}

void CUnderPlayerArea::InitHostInfo(const std::wstring& nickName, const std::wstring& liveTime,
                                    const std::wstring& location, int64_t hostId, int role,
                                    bool micOpen, bool publicChat) {
  if (!m_nick) FindControls();
  m_role = role;
  m_micOpen = micOpen;
  m_publicChat = publicChat;
  // Stored before the request and the registration below: RequestFansNumber sends this id, and the
  // chat thread compares each follower update with it as soon as the callback is added.
  m_hostId.store(hostId);
  if (m_operation) m_operation->SetVisible(role == 1 || role == 2);
  SizeLabel(m_nick, nickName, 0, kNickMaxWidth);
  ShowLiveTime(liveTime);
  SizeLabel(m_city, location, 16, 0);
  RequestFansNumber();
  // Registers once, however often the room information is set. The flag takes AddCallback's
  // result, so a failed registration is tried again on the next call.
  if (!m_listening)
    if (auto* chat = Core().Query<IOrboChatRoom>(L"core_OrboChatRoom"))
      m_listening = chat->AddCallback(this);
}

// The bar leaves the chat's listeners itself when the room is left, so that
// no chat thread calls it once it is gone.
void CUnderPlayerArea::StopListening() {
  if (!m_listening) return;
  m_listening = false;
  if (auto* chat = Core().Query<IOrboChatRoom>(L"core_OrboChatRoom")) chat->RemoveCallback(this);
}

void CUnderPlayerArea::SetHostExp(int64_t exp) {
  if (m_upTips) m_upTips->SetVisible(true);
  if (m_coinCount) {
    wchar_t text[32];
    std::swprintf(text, 32, L"%" PRId64, exp);
    m_coinCount->SetText(text);
  }
}

// A given start time also resets the microphone flag to open; SetLiveTimeNow leaves that flag as
// it is.
void CUnderPlayerArea::SetLiveTime(const std::wstring& startTime) {
  m_micOpen = true;
  ShowLiveTime(startTime);
}

void CUnderPlayerArea::SetLiveTimeNow() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  wchar_t text[16];
  // Padded to two digits, so five past nine reads "09:05".
  std::swprintf(text, 16, L"%02d:%02d", local.tm_hour, local.tm_min);
  ShowLiveTime(text);
}

// Listening ends first, so that no new update is queued while the host is being reset. One already
// queued carries the old host's id and is dropped by OnAttentionUpdate, because m_hostId is 0 by
// then.
void CUnderPlayerArea::Clear() {
  StopListening();
  for (CLabelUI* label : {m_nick, m_liveTime, m_city})
    if (label) {
      label->SetText(L"");
      label->SetVisible(false);
    }
  m_followed = false;
  m_hostId.store(0);
  m_role = 0;
  // Both flags return to the values a new bar starts with, until the next InitHostInfo sets them.
  m_publicChat = true;
  m_micOpen = true;
  CloseDialogs();
}

// A dialog still open belongs to the room left: its loop ends, and the menu
// action that opened it deletes it.
void CUnderPlayerArea::CloseDialogs() {
  // CloseDialog only ends the loop. The slots are not cleared here, because RunDialog still has to
  // do that once ShowModal returns.
  if (m_noticeDlg) m_noticeDlg->CloseDialog();
  if (m_moveDlg) m_moveDlg->CloseDialog();
  if (m_closeChatDlg) m_closeChatDlg->CloseDialog();
}

// --- following -----------------------------------------------------------------

void CUnderPlayerArea::RefreshFollowLook() {
  if (!m_attention) return;
  wchar_t padding[32];
  std::swprintf(padding, 32, L"%d,%d,%d,%d", 45, 6, 0, 0);
  m_attention->SetAttribute(L"textpadding", padding);
  m_attention->SetAttribute(L"align", L"left");
  const wchar_t* file =
      m_followed ? L"UnderPlayerArea/btnCancelAttention.png" : L"UnderPlayerArea/btnAttention.png";
  auto frame = [&](const wchar_t* source) {
    return std::wstring(L"file='") + file + L"' source='" + source + L"'";
  };
  // Each picture is a strip of three frames, 86 wide and 26 high: normal from 0 to 86, hot from 86
  // to 172 and pushed from 172 to 258. A replacement picture must keep this layout.
  m_attention->SetNormalImage(frame(L"0,0,86,26").c_str());
  m_attention->SetHotImage(frame(L"86,0,172,26").c_str());
  m_attention->SetPushedImage(frame(L"172,0,258,26").c_str());
}

void CUnderPlayerArea::RequestFansNumber() {
  IOrboReqMethod* m = Core().ReqMethod();
  if (!m || !Core().Network()) {
    Box(2, L"获取关注", L"对不起，获取关注人数失败!");
    return;
  }
  // The count and the followed flag for this host come back through OnFansNumberResult.
  ReqTaskContext ctx = MakeReqTaskContext("get_fans_num_from_underplaywnd");
  m->GetFansNumber(Core().Sid().c_str(), m_hostId.load(), &ctx);
}

void CUnderPlayerArea::OnFansNumberResult(int code, const std::wstring& message, int fans,
                                          bool followed) {
  if (code == 0) {
    m_followed = followed;
    RefreshFollowLook();
    if (m_attention) {
      wchar_t text[16];
      std::swprintf(text, 16, L"%u", static_cast<unsigned>(fans));
      m_attention->SetText(text);
    }
    return;
  }
  // A failure resets both parts, not followed and a count of 0, so that nothing from an earlier
  // host stays on the button.
  Box(2, L"获取关注人数", L"获取关注人数失败", message.c_str());
  m_followed = false;
  RefreshFollowLook();
  if (m_attention) m_attention->SetText(L"0");
}

// The flag changes only once the server has agreed, so after a failure the button still offers the
// same action.
void CUnderPlayerArea::OnFollowResult(int code, const std::wstring& message) {
  if (code != 0) {
    Box(2, L"添加关注失败", message.c_str());
    return;
  }
  m_followed = true;
  RefreshFollowLook();
}

void CUnderPlayerArea::OnUnfollowResult(int code, const std::wstring& message) {
  if (code != 0) {
    Box(2, L"取消关注失败", message.c_str());
    return;
  }
  m_followed = false;
  RefreshFollowLook();
}

// Runs on the chat thread, so it reads only the atomic host id and touches no label. The record is
// copied and nothing keeps `data` after the return. False means the message was not for this bar.
bool CUnderPlayerArea::OnChatRoomMsg(MESSAGE_TYPE type, void* data) {
  if (type != SYS_ATTENTION_UPDATE || !data) return false;
  const auto* record = static_cast<const AttentionUpdateInfo*>(data);
  if (record->masterId != m_hostId.load()) return false;
  // Only the newest count matters: one waits, one wake-up is on its way.
  if (m_attentionIn.Push(std::unique_ptr<AttentionUpdateInfo>(new AttentionUpdateInfo(*record))))
    m_pm->SendNotify(m_attention, kAttentionUpdate, 0, 0, true);
  return true;
}

void CUnderPlayerArea::OnAttentionUpdate(TNotifyUI&) {
  // Takes whatever waits and shows the last entry, the newest. An empty queue is normal when an
  // earlier wake-up has already taken the update.
  std::deque<std::unique_ptr<AttentionUpdateInfo>> updates = m_attentionIn.TakeAll();
  if (updates.empty()) return;
  const std::unique_ptr<AttentionUpdateInfo>& copy = updates.back();
  // The host is compared again, since the room may have been left or changed between the post on
  // the chat thread and this call.
  if (copy->masterId != m_hostId.load() || !m_attention) return;
  wchar_t text[16];
  std::swprintf(text, 16, L"%u", static_cast<unsigned>(copy->count));
  m_attention->SetText(text);
}

// --- clicks and the menu -----------------------------------------------------------

void CUnderPlayerArea::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == L"btnUnderPlayAttention") {
    if (!m_room) return;
    IOrboMainFrame* mf = Core().MainFrame();
    if (!mf) return;
    // Following needs an account, so a guest is sent to the login window and no request is made;
    // the click is not repeated after the login.
    if (!mf->IsLoggedIn()) {
      Core().ShowLogin(LOGIN_REASON_UNDERPLAYER);
      return;
    }
    IOrboReqMethod* m = Core().ReqMethod();
    if (!m || !Core().Network()) return;
    // Chooses between the two requests by the last confirmed state. The flag itself is changed by
    // OnFollowResult and OnUnfollowResult, not here.
    if (m_followed) {
      ReqTaskContext ctx = MakeReqTaskContext("delete_follow_master_from_underplayerwnd");
      m->DeleteFollowMaster(Core().Sid().c_str(), m_hostId.load(), &ctx);
    } else {
      ReqTaskContext ctx = MakeReqTaskContext("add_follow_master_from_underplayerwnd");
      m->AddFollowMaster(Core().Sid().c_str(), m_hostId.load(), &ctx);
    }
  } else if (name == L"btnUnderPlayOperation") {
    // The anchor is the middle of the button's top edge, so the menu opens above it: a button from
    // 100 to 186 gives x = 143. The position is in client coordinates and ShowAt expects screen
    // coordinates, hence the conversion.
    const RECT rc = msg.pSender->GetPos();
    POINT anchor{(rc.left + rc.right) / 2, rc.top};
    ClientToScreen(m_pm->GetPaintWindow(), &anchor);
    auto* menu = new COperatorMenuWnd(this);
    // Only a menu that was not shown is deleted here; a shown one deletes itself in
    // OnFinalMessage.
    if (!menu->ShowAt(anchor)) delete menu;
  }
}

// The slot is filled before the modal loop starts, because the request's reply arrives during that
// loop and finds the dialog through it. A dialog whose window cannot be created is deleted without
// a loop.
template <typename Dlg>
void CUnderPlayerArea::RunDialog(Dlg*& slot, Dlg* dlg) {
  delete slot;
  slot = dlg;
  CLiveRoomCore::BusyScope busy;  // the room outlives the loop
  if (dlg->Create(m_room->GetHWND(), dlg->GetWindowClassName(), WS_POPUP | WS_BORDER | WS_SYSMENU,
                  0)) {
    dlg->CenterWindow();
    dlg->ShowModal();
  }
  // Emptied before the delete, so that a later reply or CloseDialogs finds null and not a deleted
  // dialog.
  if (slot == dlg) slot = nullptr;
  delete dlg;
}

void CUnderPlayerArea::OnMenu(TNotifyUI& msg) {
  if (!m_room) return;
  const CDuiString type = msg.sType;
  // Both directions make the same call; the wanted state is not passed. Any result but 0 is
  // reported by the room.
  if (type == L"menu_close_microphone" || type == L"menu_open_microphone") {
    if (m_room->EnableMicToServer() != 0) m_room->ShowInitFailure();
  } else if (type == L"menu_stop_live") {
    // The code sent is not the role itself: role 2 stops with 2, role 1 with 3. Other roles send
    // nothing.
    if (m_role == 2)
      m_room->StopLiveToServer(2);
    else if (m_role == 1)
      m_room->StopLiveToServer(3);
  } else if (type == L"menu_alter_notice") {
    RunDialog(m_noticeDlg, new CAlterNoticeDlg(m_room->GetRoomId(), L""));
  } else if (type == L"menu_move_viewer") {
    RunDialog(m_moveDlg, new CMoveViewerDlg(m_room->GetRoomId()));
  } else if (type == L"menu_close_common_chatting") {
    RunDialog(m_closeChatDlg, new CCloseCommChatDlg(m_room->GetRoomId()));
  } else if (type == L"menu_open_common_chatting") {
    OpenCommChating();
  }
}

void CUnderPlayerArea::OpenCommChating() {
  const std::string sid = Core().Sid();
  IOrboReqMethod* m = Core().ReqMethod();
  // An empty session id gets its own message, asking for a login, but only when the services are
  // there. With no network and no session the next check answers instead, asking for a later
  // retry.
  if (m && Core().Network() && sid.empty()) {
    LR_LOG(3) << " | sid is null.";
    Box(2, L"开启公聊", L"对不起，开启公聊失败，请先登录!");
    return;
  }
  if (!m || !Core().Network()) {
    Box(2, L"开启公聊", L"对不起，开启公聊失败，请稍后重试!");
    return;
  }
  ReqTaskContext ctx = MakeReqTaskContext("open_comm_chating");
  m->Single_SetChat(sid.c_str(), m_room ? m_room->GetRoomId() : 0, 1, &ctx);
}

void CUnderPlayerArea::OnOpenChatResult(int code, const std::wstring& message) {
  if (code == 0) {
    Box(0, L"开启公聊", L"开启公聊成功");
    m_publicChat = true;
  } else {
    Box(2, L"开启公聊", L"开启公聊失败", message.c_str());
  }
}

// The reply is handled only while its dialog is open. The flag is set before the dialog gets the
// result, so it is already current while the dialog reports it.
void CUnderPlayerArea::OnCloseChatResult(int code, const std::wstring& message) {
  if (!m_closeChatDlg) return;
  if (code == 0) m_publicChat = false;
  m_closeChatDlg->OnCloseResult(code, message);
}

// A reply that comes after the dialog has closed finds an empty slot and is ignored.
void CUnderPlayerArea::OnSetNoticeResult(int code, const std::wstring& message) {
  if (m_noticeDlg) m_noticeDlg->OnSubmitResult(code, message);
}

void CUnderPlayerArea::OnTransferResult(int code, const std::wstring& message) {
  if (m_moveDlg) m_moveDlg->OnTransferResult(code, message);
}

// --- COperatorMenuWnd ------------------------------------------------------------

bool COperatorMenuWnd::ShowAt(POINT anchor) {
  CLiveRoomWnd* room = m_bar ? m_bar->Room() : nullptr;
  if (!room || !IsWindow(room->GetHWND())) return false;
  // The state is copied before Create, because InitWindow runs during the creation and builds the
  // menu's texts and size from these members.
  m_anchor = anchor;
  m_live = room->GetLiveState() == 1;
  m_publicChat = m_bar->PublicChat();
  m_micOpen = m_bar->MicOpen();
  m_role = m_bar->Role();
  if (!Create(room->GetHWND(), L"UIOperatorMenuWnd",
              WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW))
    return false;
  // Possible only after Create: the window's real size, which InitWindow may have reduced, is read
  // back from the window.
  AdjustPosition();
  ShowWindow(true);
  // The room's frame keeps its active caption while the menu has the focus.
  ::SendMessageW(GetAncestor(room->GetHWND(), GA_ROOT), WM_NCACTIVATE, TRUE, 0);
  return true;
}

// Centres the menu on the anchor with its bottom edge there, then pulls it back from the lower and
// right edges of the work area. A menu of 118 by 128 at anchor (143, 600) gets left 84, right 202,
// top 472 and bottom 600.
void COperatorMenuWnd::AdjustPosition() {
  RECT rc{};
  GetWindowRect(GetHWND(), &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  rc.left = m_anchor.x - w / 2;
  rc.right = rc.left + w;
  rc.bottom = m_anchor.y;
  rc.top = rc.bottom - h;
  MONITORINFO mi{};
  // GetMonitorInfoW requires the size to be filled in before the call.
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(GetHWND(), MONITOR_DEFAULTTOPRIMARY), &mi);
  const RECT work = mi.rcWork;
  // With a work area ending at 1040, a bottom of 1080 moves up to 1040 and the top to 912 for a
  // height of 128. A menu taller than the work area's bottom edge starts at 0.
  if (rc.bottom > work.bottom) {
    if (h > work.bottom) {
      rc.top = 0;
      rc.bottom = h;
    } else {
      rc.bottom = work.bottom;
      rc.top = rc.bottom - h;
    }
  }
  // The same for the right edge: at width 118 and a limit of 1920, a right side of 1968 becomes
  // 1920 and the left side 1802.
  if (rc.right > work.right) {
    if (w > work.right) {
      rc.left = 0;
      rc.right = w;
    } else {
      rc.right = work.right;
      rc.left = rc.right - w;
    }
  }
  ::MoveWindow(GetHWND(), rc.left, rc.top, w, h, TRUE);
}

// The switch texts name the action and not the state: an open microphone offers closing it.
void COperatorMenuWnd::InitWindow() {
  if (CControlUI* l = m_PaintManager.FindControl(L"labMicrophoneSwitch"))
    l->SetText(m_micOpen ? L"关闭麦克风" : L"开启麦克风");
  if (CControlUI* stop = m_PaintManager.FindControl(L"menu_stop_live")) {
    const bool show = m_live && (m_role == 1 || m_role == 2);
    stop->SetVisible(show);
    // Without the stop entry the menu is one row shorter, so the window shrinks with it, before
    // AdjustPosition measures it.
    if (!show) ResizeClient(kShortWidth, kShortHeight);
  }
  if (CControlUI* l = m_PaintManager.FindControl(L"labCommChatingSwitch"))
    l->SetText(m_publicChat ? L"关闭公聊" : L"开启公聊");
}

// The action reaches the bar once the click is over: a dialog or box it
// opens runs its loop outside the menu's own event handling, so the menu
// can close (and go) meanwhile.
void COperatorMenuWnd::Send(const wchar_t* type) {
  // Posted through the bar's own paint manager, so that the bar's message map receives it and not
  // the menu's.
  CPaintManagerUI* pm = m_bar->Manager();
  pm->SendNotifyAsync(pm->FindControl(L"btnUnderPlayOperation"), type, 0, 0, [] {});
}

void COperatorMenuWnd::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_ITEMCLICK || !msg.pSender) {
    CShadowWndBase::Notify(msg);
    return;
  }
  const CDuiString name = msg.pSender->GetName();
  if (name == L"menu_microphone_switch") {
    // Decided by the state copied in ShowAt, so the command always matches the text the user
    // clicked, even if the bar's flag has changed since.
    Send(m_micOpen ? L"menu_close_microphone" : L"menu_open_microphone");
  } else if (name == L"menu_stop_live") {
    Send(L"menu_stop_live");
  } else if (name == L"menu_alter_notice") {
    Send(L"menu_alter_notice");
  } else if (name == L"menu_move_viewer") {
    Send(L"menu_move_viewer");
  } else if (name == L"menu_common_chatting_switch") {
    Send(m_publicChat ? L"menu_close_common_chatting" : L"menu_open_common_chatting");
  } else {
    // An unknown item leaves the menu open; each known one falls through to Close after its
    // command is queued.
    return;
  }
  Close();
}

LRESULT COperatorMenuWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CLiveRoomCore::BusyScope busy;  // the room outlives this message
  // Closes the menu when the user turns elsewhere. The window gaining the focus is in wParam for
  // WM_KILLFOCUS but in lParam for WM_ACTIVATE. The menu itself and its children do not count as
  // elsewhere; a null window does.
  if ((uMsg == WM_KILLFOCUS || (uMsg == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE)) &&
      IsWindow(GetHWND())) {
    const HWND to =
        uMsg == WM_KILLFOCUS ? reinterpret_cast<HWND>(wParam) : reinterpret_cast<HWND>(lParam);
    if (to != GetHWND() && !(to && ::IsChild(GetHWND(), to))) {
      // Posted and not closed directly, so that the focus change is finished before the window
      // starts to go.
      PostMessageW(GetHWND(), WM_CLOSE, 0, 0);
    }
  }
  if (uMsg == WM_KEYDOWN && wParam == VK_ESCAPE) {
    Close(IDCANCEL);
    return 0;
  }
  return CShadowWndBase::HandleMessage(uMsg, wParam, lParam);
}

void COperatorMenuWnd::OnFinalMessage(HWND hWnd) {
  CShadowWndBase::OnFinalMessage(hWnd);
  // Must stay the last statement: the object was created with new in OnClick and has no other
  // owner once shown, so no member may be touched after this.
  delete this;
}
