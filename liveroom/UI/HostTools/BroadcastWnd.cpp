/*
 * Scrolls site-wide messages from right to left as clickable buttons and runs the pop-up in which
 * a user writes one. Records wait in a queue; a repeating timer moves the buttons, drops the
 * leftmost once it is out of sight and turns the next record into a button when there is room at
 * the right edge. A click posts the button's tag to the parent window as a room id or a game type.
 * The composer is created with the strip's window, hidden and shown rather than rebuilt, and
 * destroyed with it. It hands its text to the request core, and the strip passes the result on to
 * it.
 */
#include "UI/HostTools/BroadcastWnd.h"

#include <algorithm>
#include <cstdio>

#include "INetwork.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "UI/Chat/FaceWnd.h"
#include "util/Log.h"
#include "util/StringEncoding.h"

using namespace DuiLib;

namespace {

CLiveRoomCore& Core() { return CLiveRoomCore::Instance(); }

// The candidate keeps its brackets, and only an exact entry of the table counts.
bool IsFaceCode(const std::wstring& candidate) {
  for (const wchar_t* code : kFaceCodes)
    if (candidate == code) return true;
  return false;
}

std::wstring Escape(const std::wstring& text) {
  return CRenderEngine::EscapeMarkup(text.c_str()).str();
}

}  // namespace

// The text must be escaped before this call, not after, or the tags added here would be escaped
// too. "hi[汗]!" gives "hi", a picture tag for 汗.gif and then "!". An unknown pair is copied up to
// and including its closing bracket.
std::wstring FormatBroadcastFaces(const std::wstring& text) {
  std::wstring out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find(L'[', pos);
    // When no '[' is left, npos carries over to close, so the one test below covers a missing
    // opening and a missing closing bracket alike; the rest is then copied as it is.
    const size_t close = open == std::wstring::npos ? open : text.find(L']', open);
    if (close == std::wstring::npos) {
      out.append(text, pos, std::wstring::npos);
      break;
    }
    const std::wstring candidate = text.substr(open, close - open + 1);
    if (IsFaceCode(candidate)) {
      out.append(text, pos, open - pos);
      // Dropping the brackets leaves the file name: "[汗]" has size 3, so one character from index
      // 1 remains.
      out +=
          L"<i file='ChatRoomWnd\\face\\" + candidate.substr(1, candidate.size() - 2) + L".gif'>";
    } else {
      out.append(text, pos, close + 1 - pos);
    }
    pos = close + 1;
  }
  return out;
}

// --- composer ------------------------------------------------------------------

const wchar_t CSendBroadCastWnd::kHint[] = L"最多输入100个字，每条广播需要500晶币。";

void CSendBroadCastWnd::InitWindow() {
  m_content = static_cast<CRichEditUI*>(m_PaintManager.FindControl(L"content_edt"));
  m_tipOk = m_PaintManager.FindControl(L"tip_ctl");
  m_tipError = m_PaintManager.FindControl(L"tip_lab");
  Reset();
}

void CSendBroadCastWnd::HideTips() {
  if (m_tipOk) m_tipOk->SetVisible(false);
  if (m_tipError) m_tipError->SetVisible(false);
}

// Puts the hint into the edit as ordinary text, so whatever was typed before is lost. ClearHint
// and OnSend recognise the hint by comparing the content with kHint.
void CSendBroadCastWnd::Reset() {
  if (m_content) {
    m_content->SetText(kHint);
    m_content->SetTextColor(0xFFCCCCCC);
  }
  HideTips();
}

void CSendBroadCastWnd::ClearHint() {
  if (m_content && m_content->GetText() == kHint) {
    m_content->SetText(L"");
    m_content->SetTextColor(0xFF000000);
  }
}

void CSendBroadCastWnd::ShowError(const wchar_t* text) {
  if (!m_tipError) return;
  m_tipError->SetText(text);
  m_tipError->SetVisible(true);
}

LRESULT CSendBroadCastWnd::ResponseDefaultKeyEvent(WPARAM wParam) {
  // Escape hides the composer; it is created once and kept.
  if (wParam == VK_ESCAPE) {
    ShowWindow(false);
    return TRUE;
  }
  return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}

void CSendBroadCastWnd::Notify(TNotifyUI& msg) {
  // A notification without a sender gets an empty name, which matches none of the names tested
  // below.
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (msg.sType == DUI_MSGTYPE_SETFOCUS && name == L"content_edt") {
    ClearHint();
    HideTips();
    return;
  }
  if (msg.sType == DUI_MSGTYPE_TIMER && msg.wParam == BROADCAST_TIP_TIMER) {
    // Window timers repeat, so the timer is killed at its first tick; the success tip is hidden
    // once and stays hidden.
    m_PaintManager.KillTimer(msg.pSender, BROADCAST_TIP_TIMER);
    if (m_tipOk) m_tipOk->SetVisible(false);
    return;
  }
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == L"close_btn") {
      ShowWindow(false);
      return;
    }
    if (name == L"face_btn") {
      ShowFaceWnd(GetHWND());
      return;
    }
    if (name == L"send_btn") {
      OnSend();
      return;
    }
  }
  WindowImplBase::Notify(msg);
}

LRESULT CSendBroadCastWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                               BOOL& bHandled) {
  if (uMsg == WM_FACE_SELECTED) {
    const std::wstring code = TakeFaceCode(lParam);
    if (!code.empty() && m_content) {
      // The hint has to go before the code is appended: "hint + code" no longer equals kHint, so
      // it would pass for typed content and be sent.
      ClearHint();
      m_content->SetText((m_content->GetText().str() + code).c_str());
      HideTips();
    }
    bHandled = TRUE;
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

// Refuses an empty or overlong text with an error in the window itself, then sends the text as
// UTF-8 together with the session id and the room's id, or 0 when there is no room window. The
// text stays in the edit afterwards.
void CSendBroadCastWnd::OnSend() {
  const std::wstring content = m_content ? m_content->GetText().str() : std::wstring();
  if (content.empty() || content == kHint) {
    ShowError(L"请输入内容");
    return;
  }
  // The size counts wchar_t units: 100 pass and 101 do not, and a character that needs a surrogate
  // pair counts as two.
  if (content.size() > kMaxChars) {
    ShowError(L"超过了100个字符");
    return;
  }
  IOrboReqMethod* m = nullptr;
  std::string sid;
  if (!Core().TakeMethodAndSid("CSendBroadCastWnd::OnClick", m, sid)) return;
  CLiveRoomWnd* room = Core().GetRoomWnd();
  m->SendSpeaker(sid.c_str(), room ? room->GetRoomId() : 0,
                 Util::StringEncoding::unicodeToUtf8(content).c_str(), nullptr);
}

// Code 0 means success and shows the tip for 2000 ms, until Notify receives the timer. With any
// other code the given message appears in the error label, and the composer stays open for another
// try.
void CSendBroadCastWnd::OnSendResult(int code, const std::wstring& message) {
  if (code != 0) {
    ShowError(message.c_str());
    return;
  }
  if (m_tipOk) {
    m_tipOk->SetVisible(true);
    m_PaintManager.SetTimer(m_tipOk, BROADCAST_TIP_TIMER, 2000);
  }
}

// --- strip ---------------------------------------------------------------------

CBroadCastWnd::~CBroadCastWnd() {
  // The placeholder belongs to the room's window. Left subscribed, its next size change would call
  // into a destroyed strip.
  if (m_placeholder) m_placeholder->OnSize -= MakeDelegate(this, &CBroadCastWnd::OnPlaceholderSize);
  // Destroyed here in the body, while the object is still a complete CBroadCastWnd, so that
  // WM_DESTROY reaches this class's OnDestroy, which frees the composer and stops the timers.
  if (IsWindow(GetHWND())) DestroyWindow(GetHWND());
  // Waiting records go with the list.
}

void CBroadCastWnd::Attach() {
  if (!m_room) return;
  m_placeholder = m_room->GetPaintManager()->FindControl(L"broadcast");
  if (!m_placeholder) return;
  m_placeholder->OnSize += MakeDelegate(this, &CBroadCastWnd::OnPlaceholderSize);
  // Applies the present position at once, since a size set before the subscription raises no
  // further event.
  OnPlaceholderSize(nullptr);
}

// Moves the strip onto the placeholder. The coordinates are used unconverted, so they must be
// relative to the strip's parent. An empty rectangle changes nothing: the window keeps its place
// and is not hidden.
bool CBroadCastWnd::OnPlaceholderSize(void*) {
  const RECT rc = m_placeholder ? m_placeholder->GetPos() : RECT{};
  if (rc.right > rc.left && rc.bottom > rc.top && IsWindow(GetHWND())) {
    ::MoveWindow(GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    ::ShowWindow(GetHWND(), SW_SHOW);
  }
  return true;
}

void CBroadCastWnd::InitWindow() {
  m_layout = static_cast<CContainerUI*>(m_PaintManager.FindControl(L"broadcast_layout"));
  if (!m_composer) {
    m_composer = new CSendBroadCastWnd();
    // If the window can't be created, the object is dropped again and m_composer returns to null,
    // which HasComposer and the other methods take as "no composer".
    if (!m_composer->Create(GetHWND(), L"SendBroadCastWnd", WS_POPUP | WS_BORDER | WS_SYSMENU, 0)) {
      delete m_composer;
      m_composer = nullptr;
    }
  }
  ::SetTimer(GetHWND(), BROADCAST_SCROLL_TIMER, 100, nullptr);
}

LRESULT CBroadCastWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  ::KillTimer(GetHWND(), BROADCAST_SCROLL_TIMER);
  ::KillTimer(GetHWND(), BROADCAST_LAYOUT_TIMER);
  if (m_composer) {
    // The window goes before its object, because until then it still delivers messages to that
    // object.
    if (IsWindow(m_composer->GetHWND())) DestroyWindow(m_composer->GetHWND());
    delete m_composer;
    m_composer = nullptr;
  }
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

int CBroadCastWnd::ClientRight() {
  RECT rc{};
  GetClientRect(GetHWND(), &rc);
  return rc.right;
}

// Keeps the send area as a 72-pixel column at the right edge: in a client area 600 wide it spans
// 528 to 600. The fixed values hold for later layouts, while SetPos takes effect at once. A
// visible composer moves along with the send button, at the same offset OnClick uses to open it.
void CBroadCastWnd::PlaceSendArea() {
  RECT client{};
  GetClientRect(GetHWND(), &client);
  if (CControlUI* send = m_PaintManager.FindControl(L"send_layout")) {
    send->SetFixedXY(SIZE{client.right - 72, client.top});
    send->SetFixedWidth(72);
    send->SetFixedHeight(30 - client.top);
    send->SetPos(RECT{client.right - 72, client.top, client.right, 30});
  }
  if (m_composer && IsWindow(m_composer->GetHWND()) && IsWindowVisible(m_composer->GetHWND())) {
    if (CControlUI* b = m_PaintManager.FindControl(L"send_btn")) {
      POINT at{b->GetPos().left, b->GetPos().top};
      ClientToScreen(GetHWND(), &at);
      RECT rc{};
      GetWindowRect(m_composer->GetHWND(), &rc);
      ::MoveWindow(m_composer->GetHWND(), at.x - 250, at.y - 160, rc.right - rc.left,
                   rc.bottom - rc.top, TRUE);
    }
  }
}

LRESULT CBroadCastWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                           BOOL& bHandled) {
  // Setting the same timer again restarts it, so a run of size messages leads to one placement, 40
  // ms after the last of them. The message itself still goes on to the base class.
  if (uMsg == WM_SIZE) {
    ::SetTimer(GetHWND(), BROADCAST_LAYOUT_TIMER, 40, nullptr);
  } else if (uMsg == WM_TIMER && wParam == BROADCAST_SCROLL_TIMER) {
    ScrollStep();
    bHandled = TRUE;
    return 0;
  } else if (uMsg == WM_TIMER && wParam == BROADCAST_LAYOUT_TIMER) {
    ::KillTimer(GetHWND(), BROADCAST_LAYOUT_TIMER);
    PlaceSendArea();
    bHandled = TRUE;
    return 0;
  }
  return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

// Stores a copy, so the caller's record may go after the call. It becomes visible only when
// ScrollStep finds room for it.
void CBroadCastWnd::AddBroadcast(const BroadcastInfo& record) {
  m_waiting.push_back(std::make_unique<BroadcastInfo>(record));
}

// One tick of the scroll timer: at 2 pixels every 100 ms a button travels about 20 pixels a
// second. Buttons are added at the right and all move equally, so they stay in order: the first is
// the one to leave, and the last decides whether another fits. A tick removes at most one button
// and adds at most one.
void CBroadCastWnd::ScrollStep() {
  if (!m_layout) return;
  for (int i = 0; i < m_layout->GetCount(); ++i) {
    CControlUI* c = m_layout->GetItemAt(i);
    SIZE xy = c->GetFixedXY();
    xy.cx -= kStep;
    c->SetFixedXY(xy);
  }
  if (m_layout->GetCount() > 0) {
    CControlUI* first = m_layout->GetItemAt(0);
    // A button 190 wide is still kept at x = -190, where its right edge is 0, and is removed at
    // -192.
    if (first->GetFixedXY().cx + first->GetFixedWidth() < 0) m_layout->Remove(first);
  }
  if (m_waiting.empty()) return;
  if (m_layout->GetCount() > 0) {
    CControlUI* last = m_layout->GetItemAt(m_layout->GetCount() - 1);
    const int right = last->GetFixedXY().cx + last->GetFixedWidth();
    // In a client area 600 wide, a last button ending at 500 leaves 100 pixels and blocks the next
    // one; a tick later it ends at 498, and 102 pixels are enough.
    if (ClientRight() - right <= kGap) return;
  }
  ShowNextBroadcast();
}

void CBroadCastWnd::ShowNextBroadcast() {
  if (!m_layout || m_waiting.empty()) return;
  std::unique_ptr<BroadcastInfo> record = std::move(m_waiting.front());
  m_waiting.pop_front();
  // Names, texts and times are the senders': escaped before the picture
  // tags join them. The width is measured on the raw text.
  const std::wstring display = Escape(record->userName) + L"：" +
                               FormatBroadcastFaces(Escape(record->msg)) + L"(" +
                               Escape(record->timestamp) + L")";
  const std::wstring raw = record->userName + L"：" + record->msg + L"(" + record->timestamp + L")";
  const SIZE extent = m_PaintManager.GetTextSize(raw.c_str(), -1, DT_SINGLELINE);
  const bool game = record->msgType == L"game";
  auto* button = new CButtonUI();
  // A floating control is left out of the container's own arrangement, so the fixed position set
  // here and in ScrollStep decides where it is.
  button->SetFloat(true);
  button->SetFixedHeight(kHeight);
  button->SetFixedWidth(extent.cx + 10);
  // Needed for the picture tags to be drawn as pictures and the escaped characters to appear as
  // typed.
  button->SetShowHtml(true);
  button->SetTextColor(kTextColor);
  // Tells OnClick how to read the tag: as a game type for "game", otherwise as a room id.
  button->SetUserData(game ? L"game" : L"broadcast");
  // The whole 64-bit room id: WM_GO_ROOM carries it as it is.
  button->SetTag(static_cast<UINT_PTR>(game ? record->gameType : record->roomId));
  button->SetText(display.c_str());
  // Starts just outside the right edge; the following ticks bring it into view.
  button->SetFixedXY(SIZE{ClientRight(), 0});
  m_layout->Add(button);
}

void CBroadCastWnd::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == L"send_btn") {
    IOrboMainFrame* mf = Core().MainFrame();
    if (!mf || !mf->IsLoggedIn()) {
      CLiveRoomCore::Instance().ShowLogin(LOGIN_REASON_LIVEROOM);
      return;
    }
    // A composer that is already open is left alone, so a second click doesn't wipe a half-written
    // text; Reset runs only on opening.
    if (m_composer && !IsWindowVisible(m_composer->GetHWND())) {
      POINT at{msg.pSender->GetPos().left, msg.pSender->GetPos().top};
      ClientToScreen(GetHWND(), &at);
      RECT rc{};
      GetWindowRect(m_composer->GetHWND(), &rc);
      ::MoveWindow(m_composer->GetHWND(), at.x - 250, at.y - 160, rc.right - rc.left,
                   rc.bottom - rc.top, TRUE);
      m_composer->ShowWindow(true);
      m_composer->Reset();
    }
    return;
  }
  // The scrolling buttons are given no name and are recognised by their parent.
  if (m_layout && msg.pSender->GetParent() == m_layout) {
    const bool game = msg.pSender->GetUserData() == L"game";
    // Posted, not sent, so this click is finished before the parent window acts on it.
    PostMessageW(::GetParent(GetHWND()), game ? WM_OPEN_GAME_BY_TYPE : WM_GO_ROOM,
                 static_cast<WPARAM>(msg.pSender->GetTag()), 0);
    return;
  }
  WindowImplBase::OnClick(msg);
}

void CBroadCastWnd::OnSendResult(int code, const std::wstring& message) {
  if (m_composer) m_composer->OnSendResult(code, message);
}

void CBroadCastWnd::HideComposer() {
  if (m_composer && IsWindow(m_composer->GetHWND())) m_composer->ShowWindow(false);
}
