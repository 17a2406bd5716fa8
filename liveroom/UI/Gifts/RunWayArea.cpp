/*
 * Shows runway messages one at a time as a banner in the room window. A chat callback copies each
 * message into an incoming store and posts a notification; its handler moves the copies into the
 * banner queue, and a timer tick draws the front item. Widths are measured while drawing, and a
 * banner that is too wide has its names narrowed, with buttons laid over them once the labels are
 * placed. Gift pictures arrive later and find their item by request number. Messages are dropped
 * unless the area has been started and its container control was found.
 */
#include "RunWayArea.h"

#include <algorithm>
#include <cstring>

#include "ChatTextCap.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "util/Log.h"

using namespace DuiLib;

namespace {

const char kPictureTag[] = "get_gift_icon_from_runwayarea";
const wchar_t kUpdateMsg[] = L"duimsg_recv_runway_updatemsg";

template <typename T>
T* Find(CPaintManagerUI* pm, const wchar_t* name) {
  // The cast is not checked at run time, so the control with this name must really be a T; a
  // missing control gives null, which callers test for.
  return static_cast<T*>(pm->FindControl(name));
}

}  // namespace

DUI_BEGIN_MESSAGE_MAP(CRunWayArea, CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CRunWayArea::OnClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_TIMER, CRunWayArea::OnTimer)
DUI_ON_MSGTYPE(kUpdateMsg, CRunWayArea::OnRunwayUpdate)
DUI_END_MESSAGE_MAP()

CRunWayArea::CRunWayArea(CLiveRoomWnd* room, CPaintManagerUI* pm) : m_room(room), m_pm(pm) {
  m_requestPicture = [](ReqTaskContext* tag, const std::wstring& url) {
    return CLiveRoomCore::Instance().GetGiftPicture(tag, url);
  };
}

CRunWayArea::~CRunWayArea() {
  // The timer and queues go first, then the label delegates, which would otherwise call into a
  // destroyed object.
  Stop();
  if (m_fromUser) m_fromUser->OnSize -= MakeDelegate(this, &CRunWayArea::OnFromNameSized);
  if (m_toUser) m_toUser->OnSize -= MakeDelegate(this, &CRunWayArea::OnToNameSized);
}

void CRunWayArea::Init() {
  // The flag is set only once a root exists, so a call made too early can be repeated, while a
  // later Start does not add the OnSize delegates twice.
  if (m_found || !m_pm || !m_pm->GetRoot()) return;
  m_found = true;
  m_container = m_pm->FindControl(L"containerRunWayItem");
  m_levelIcon = dynamic_cast<CButtonGifUI*>(m_pm->FindControl(L"btnLevelIcon"));
  m_fromUser = Find<CLabelUI>(m_pm, L"labFromUser");
  m_sendGive = Find<CLabelUI>(m_pm, L"labSendGive");
  m_toUser = Find<CLabelUI>(m_pm, L"labToUser");
  m_giftNum = Find<CLabelUI>(m_pm, L"labGiftNum");
  m_giftName = Find<CLabelUI>(m_pm, L"labGiftName");
  m_giftIcon = m_pm->FindControl(L"labGiftIcon");
  m_time = Find<CLabelUI>(m_pm, L"labTime");
  m_goRoom = m_pm->FindControl(L"btnGoLiveRoom");
  m_fromButton = m_pm->FindControl(L"btnFromUser");
  m_toButton = m_pm->FindControl(L"btnToUser");
  if (m_fromUser) m_fromUser->OnSize += MakeDelegate(this, &CRunWayArea::OnFromNameSized);
  if (m_toUser) m_toUser->OnSize += MakeDelegate(this, &CRunWayArea::OnToNameSized);
  for (CControlUI* c : {m_container, m_fromButton, m_toButton})
    if (c) c->SetVisible(false);
}

void CRunWayArea::Start() {
  Init();
  if (!m_chat) m_chat = CLiveRoomCore::Instance().Query<IOrboChatRoom>(L"core_OrboChatRoom");
  m_running = true;
  if (m_chat) m_chat->AddCallback(this);
  if (m_pm && m_container) m_pm->SetTimer(m_container, kTickTimer, kTickMs);
}

void CRunWayArea::Stop() {
  // The room left the chat before: nothing new is posted. Copies still on
  // their way are freed when they arrive. Pictures still asked for stay with
  // the core, which frees their tags; a late one matches no item.
  m_running = false;
  if (m_pm && m_container) m_pm->KillTimer(m_container, kTickTimer);
  m_queue.clear();
  m_incoming.Clear();
  // Cleared so that the first tick after a restart shows the new front item instead of popping it.
  m_showing = false;
}

bool CRunWayArea::OnChatRoomMsg(MESSAGE_TYPE type, void* payload) {
  if (type != SYS_RUNWAY || !payload) return false;
  if (!m_running || !m_container || !m_pm) return true;
  // The notification is asynchronous, and its handler takes all the waiting copies at once, so one
  // notification can serve several messages.
  if (m_incoming.Push(chattext::CappedCopy<RunwayInfo>(payload)))
    m_pm->SendNotify(m_container, kUpdateMsg, 0, 0, true);
  return true;
}

void CRunWayArea::OnRunwayUpdate(TNotifyUI&) {
  // Taken before the running check, so copies that arrive after Stop are freed here.
  std::deque<std::unique_ptr<RunwayInfo>> updates = m_incoming.TakeAll();
  if (!m_running) return;
  for (const auto& copy : updates) Enqueue(*copy);
  // The banner shown stays; the oldest waiting ones give way.
  while (m_queue.size() > kMaxWaiting + (m_showing ? 1 : 0))
    m_queue.erase(m_queue.begin() + (m_showing ? 1 : 0));
}

void CRunWayArea::Enqueue(const RunwayInfo& info) {
  const RunwayInfo* copy = &info;
  std::unique_ptr<RunwayItem> item(new RunwayItem);
  item->fanLevel = copy->userFanLevel;
  item->userName = copy->userName;
  item->toUserName = copy->toUserName;
  item->giftCount = copy->giftCount;
  item->giftName = copy->giftName;
  item->giftIcon = copy->giftIcon;
  item->timeText = L"(" + copy->time + L")";
  item->type = copy->type;
  item->roomId = copy->roomId;
  item->url = copy->url;
  m_queue.push_back(std::move(item));
}

void CRunWayArea::OnTimer(TNotifyUI& msg) {
  if (msg.pSender != m_container || msg.wParam != kTickTimer) return;
  if (m_queue.empty()) return;
  // The front is dropped only when another item waits, so the last banner stays and is redrawn on
  // each tick. With A, B queued: the first tick shows A, the second drops A and shows B, later
  // ones keep B until something new arrives.
  if (m_showing && m_queue.size() > 1) m_queue.pop_front();
  m_showing = true;
  ShowItem(*m_queue.front());
}

// Returns the measured text width for the caller's total, or 0 for a missing label. Setting the
// fixed width also undoes any shortening left by the previous banner.
int CRunWayArea::SetLabel(CLabelUI* label, const std::wstring& text) {
  if (!label) return 0;
  label->SetText(text.c_str());
  const int width = CRenderEngine::GetTextSize(nullptr, m_pm, text.c_str(), label->GetFont(),
                                               label->GetTextStyle())
                        .cx;
  label->SetFixedWidth(std::max(width, 0));
  label->SetVisible(true);
  return width;
}

// Takes the excess from the longer name first, then from both equally. With 200 and 120, an excess
// of 50 gives 150 and 120; an excess of 100 levels both at 120, then takes 10 from each, giving
// 110 and 110. Both references use the same test, so they bind to different names even when the
// widths are equal.
void CRunWayArea::FitNames(int excess, int& from, int& to) {
  if (excess <= 0) return;
  int& larger = from > to ? from : to;
  int& smaller = from > to ? to : from;
  const int gap = larger - smaller;
  if (gap >= excess) {
    larger -= excess;
  } else {
    larger = smaller;
    const int half = (excess - gap) / 2;
    larger = std::max(larger - half, 0);
    smaller = std::max(smaller - half, 0);
  }
}

void CRunWayArea::ShowItem(RunwayItem& item) {
  // 1: everything hidden, the level picture reset.
  for (CControlUI* c :
       std::initializer_list<CControlUI*>{m_levelIcon, m_fromUser, m_sendGive, m_toUser, m_giftNum,
                                          m_giftName, m_giftIcon, m_time, m_fromButton, m_toButton})
    if (c) c->SetVisible(false);
  // Reset before the labels get new widths, so a resize does not place the previous banner's
  // overlay buttons.
  m_fromShortened = m_toShortened = false;
  if (m_levelIcon) {
    m_levelIcon->SetAttribute(L"play", L"false");
    m_levelIcon->SetNormalGifFile(L"");
    m_levelIcon->SetBkImage(L"");
    // 2: the sender's level.
    const std::wstring level = L"SettingDlg\\wealth_level_icons\\" + std::to_wstring(item.fanLevel);
    // Level 25 uses a still 25.png, level 26 an animated 26.gif; both sources were cleared above
    // because the control is reused.
    if (item.fanLevel < 26) {
      m_levelIcon->SetBkImage((level + L".png").c_str());
    } else {
      m_levelIcon->SetAttribute(L"play", L"true");
      m_levelIcon->SetNormalGifFile((level + L".gif").c_str());
    }
    m_levelIcon->SetVisible(true);
  }
  // 3: each label is as wide as its text.
  int total = SetLabel(m_fromUser, item.userName) + 29;
  if (item.type == 10 || item.type == 11) {
    // 4: announcements name only the sender.
    total += SetLabel(m_sendGive, item.type == 10 ? L" 正在开启限时抢礼，大家快来碰运气啦！"
                                                  : L" 正在派送红包，快来抢吧！");
  } else {
    // 5
    const bool fireworks = item.giftName == L"大烟花" || item.giftName == L"小烟花";
    const std::wstring count = std::to_wstring(item.giftCount);
    // Fireworks read "A 在 B 房间点燃了 3个 大烟花", other gifts "A 送给 B 3个" and the gift name.
    total += SetLabel(m_sendGive, fireworks ? L" 在 " : L" 送给 ");
    total += SetLabel(m_toUser, item.toUserName);
    total +=
        SetLabel(m_giftNum, fireworks ? L" 房间点燃了 " + count + L"个 " : L" " + count + L"个 ");
    total += SetLabel(m_giftName, item.giftName + L" ");
    // 6: the gift picture, asked for once per item.
    if (item.giftIconPath.empty()) {
      // Marks which picture the banner wants, so OnGiftIconReady can tell whether an arriving one
      // belongs on screen.
      if (m_giftIcon) m_giftIcon->SetUserData(item.giftIcon.c_str());
      // Each tick may redraw the same item, so a nonzero number holds back a second request. A
      // completion with an empty path clears the number, and the next redraw asks again.
      if (item.pendingPicture == 0 && !item.giftIcon.empty() && m_requestPicture) {
        ReqTaskContext* tag = new ReqTaskContext(MakeReqTaskContext(kPictureTag));
        // The core holds the tag; the item waits for the picture's number.
        item.pendingPicture = m_requestPicture(tag, item.giftIcon);
      }
    } else if (m_giftIcon) {
      m_giftIcon->SetUserData(item.giftIcon.c_str());
      m_giftIcon->SetBkImage(item.giftIconPath.c_str());
      m_giftIcon->SetVisible(true);
    }
    // Added whether or not the picture is there yet, so the banner's width already allows for a
    // late one.
    total += 24;
  }
  // 7
  total += SetLabel(m_time, L" " + item.timeText);
  // 8: too wide: the names give way.
  if (total > kMaxWidth && m_fromUser && m_toUser) {
    const int oldFrom = m_fromUser->GetFixedWidth(), oldTo = m_toUser->GetFixedWidth();
    int from = oldFrom, to = oldTo;
    FitNames(total - kMaxWidth, from, to);
    if (from != oldFrom) {
      m_fromUser->SetFixedWidth(from);
      m_fromShortened = true;
    }
    if (to != oldTo) {
      m_toUser->SetFixedWidth(to);
      m_toShortened = true;
    }
    total = kMaxWidth;
  }
  // 9
  if (m_container) {
    m_container->SetFixedWidth(total);
    m_container->SetVisible(true);
  }
}

void CRunWayArea::PlaceOverlay(CLabelUI* label, CControlUI* button) {
  if (!label || !button) return;
  const RECT rc = label->GetPos();
  // Only the label's width was cut, not its text, so the tooltip shows the full name.
  button->SetToolTip(label->GetText());
  // A floating button sits at its offset from the banner's corner; only a
  // change is written, since each write lays the banner out again.
  if (CControlUI* parent = button->GetParent()) {
    const RECT base = parent->GetPos();
    // With the banner's left edge at 100 and the label's at 160, the horizontal offset is 60.
    const SIZE xy{rc.left - base.left, rc.top - base.top};
    const SIZE old = button->GetFixedXY();
    if (old.cx != xy.cx || old.cy != xy.cy) button->SetFixedXY(xy);
    if (button->GetFixedWidth() != rc.right - rc.left) button->SetFixedWidth(rc.right - rc.left);
    if (button->GetFixedHeight() != rc.bottom - rc.top) button->SetFixedHeight(rc.bottom - rc.top);
  }
  button->SetPos(rc, false);
  if (!button->IsVisible()) button->SetVisible(true);
}

// The overlay is placed from the size event because ShowItem only sets widths; the label's final
// rectangle is known after layout.
bool CRunWayArea::OnFromNameSized(void*) {
  if (m_fromShortened) PlaceOverlay(m_fromUser, m_fromButton);
  return true;
}

bool CRunWayArea::OnToNameSized(void*) {
  if (m_toShortened) PlaceOverlay(m_toUser, m_toButton);
  return true;
}

void CRunWayArea::OnClick(TNotifyUI& msg) {
  if (msg.pSender != m_goRoom || !m_goRoom) return;
  const RunwayItem* item = Current();
  if (!item || !m_room) return;
  if (item->roomId == m_room->GetRoomId()) {
    CLiveRoomCore::Instance().ShowBox(m_room->GetHWND(), 0, L"提示", L"你已经在该直播间中", nullptr,
                                      L"确定", nullptr);
    return;
  }
  // Copies: changing rooms stops this area and frees the item.
  const int64_t roomId = item->roomId;
  const std::wstring url = item->url;
  m_room->OnChangeLiveRoom(roomId, url.c_str(), false);
}

void CRunWayArea::OnGiftIconReady(const std::wstring& path, uintptr_t pictureId) {
  // Items with no request outstanding hold 0, so a zero number would match them all.
  if (pictureId == 0) return;
  for (auto& item : m_queue) {
    if (item->pendingPicture != pictureId) continue;
    item->pendingPicture = 0;
    item->giftIconPath = path;
    // An item still waiting only stores the path; ShowItem draws it when its turn comes.
    if (m_giftIcon && m_giftIcon->GetUserData().str() == item->giftIcon && !path.empty()) {
      m_giftIcon->SetBkImage(path.c_str());
      m_giftIcon->SetVisible(true);
    }
  }
}
