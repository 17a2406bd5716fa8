/*
 * Shows a small weekly gift ranking as a child window beside its button in the room window, and
 * opens or closes it when that button is clicked. The area object handles the button and keeps the
 * open panel in the room's slot, so an empty slot means closed. An opened panel asks for the
 * records and the host's picture; the records become rows, and each row may then wait for a gift
 * picture matched by request number. A one-shot cycle of request, answer and timer keeps the list
 * fresh while the window lives.
 */
#include "GiftWeekRanking.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "INetwork.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "RankRows.h"

using namespace DuiLib;

namespace {

const char kDataTag[] = "get_giftweekranking_data";
const char kHostIconTag[] = "get_master_icon_from_cgiftweekrankingwnd";
const char kGiftIconTag[] = "get_gift_icon_from_cgiftweekrankingwnd";
const wchar_t kCloseMsg[] = L"DUITYPE_CLOSE_WEEK_STAR_WND";
const wchar_t kButton[] = L"btnGiftWeekRanking";

// Allocated on the heap because the picture requests take the tag over; a caller must not delete
// it.
ReqTaskContext* NewTag(const char* text) {
  ReqTaskContext* tag = new ReqTaskContext(MakeReqTaskContext(text));
  return tag;
}

}  // namespace

// --- row ---------------------------------------------------------------------

CGiftWeekRankingListItem::CGiftWeekRankingListItem(CPaintManagerUI* pm) {
  // If the layout can't be built the row stays empty; the setters test each control before using
  // it.
  if (CControlUI* item = ranks::BuildRow(pm, L"GiftWeekRanking/GiftWeekRankingListItem.xml")) {
    Add(item);
    m_icon = pm->FindSubControlByName(item, L"ctrlIcon");
    m_sum = dynamic_cast<CLabelUI*>(pm->FindSubControlByName(item, L"labSum"));
    m_order = dynamic_cast<CLabelUI*>(pm->FindSubControlByName(item, L"labOrder"));
  }
}

void CGiftWeekRankingListItem::SetData(const RespWeekStarInfo& record) {
  m_pictureUrl = record.smallPic;
  m_count = record.goods_number;
  m_rank = record.rank;
  if (m_icon) m_icon->SetToolTip(record.giftName);
  if (m_sum) m_sum->SetText(std::to_wstring(record.goods_number).c_str());
  if (m_order) {
    // Ranks from 31 on (and anything negative, read unsigned) are "30+".
    const unsigned rank = static_cast<unsigned>(record.rank);
    // The temporary string lives until SetText returns, so passing its c_str() is valid. Rank 30
    // shows "30", 31 shows "30+", and -1 reads as 4294967295 and so shows "30+" too.
    m_order->SetText(rank < 31 ? std::to_wstring(rank).c_str() : L"30+");
  }
}

void CGiftWeekRankingListItem::SetPicture(const std::wstring& path) {
  if (!m_icon) return;
  // The path sits inside a quoted attribute, so it is escaped; a quote in a file name would
  // otherwise end the value early.
  const std::wstring image =
      L"file='" + CControlUI::EscapeAttributeValue(path.c_str()).str() + L"' dest='3,0,25,24'";
  m_icon->SetBkImage(image.c_str());
}

// --- panel -------------------------------------------------------------------

CGiftWeekRankingWnd::CGiftWeekRankingWnd(CLiveRoomWnd* room) : m_room(room) {}

// The window must go here, while the object is still of this class: from a base destructor the
// OnFinalMessage override would no longer run.
CGiftWeekRankingWnd::~CGiftWeekRankingWnd() {
  if (IsWindow(GetHWND())) DestroyWindow(GetHWND());
}

// Returns a reference to one function object shared by all panels, so assigning to it replaces the
// picture source for each of them. By default it asks the core.
CGiftWeekRankingWnd::PictureRequest& CGiftWeekRankingWnd::GiftPictureRequest() {
  static PictureRequest request = [](ReqTaskContext* tag, const std::wstring& url) {
    return CLiveRoomCore::Instance().GetGiftPicture(tag, url);
  };
  return request;
}

// Places the panel left of the button with their tops level. A button at left 600, top 100 gives
// 369,100 to 599,350: 230 wide, 250 high, with a one-pixel gap. Without a button the rectangle is
// empty.
RECT CGiftWeekRankingWnd::PanelRect() const {
  RECT rc{0, 0, 0, 0};
  CControlUI* button = m_room ? m_room->GetPaintManager()->FindControl(kButton) : nullptr;
  if (!button) return rc;
  const RECT& b = button->GetPos();
  rc.left = b.left - 231;
  rc.top = b.top;
  rc.right = b.left - 1;
  rc.bottom = b.top + 250;
  return rc;
}

bool CGiftWeekRankingWnd::Open() {
  if (!m_room || !IsWindow(m_room->GetHWND())) return false;
  const RECT rc = PanelRect();
  if (!Create(m_room->GetHWND(), L"GiftWeekRankingWnd",
              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, rc))
    return false;
  ::MoveWindow(GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  // The second argument keeps the focus where it was, so opening the panel doesn't interrupt
  // typing in the room.
  ShowWindow(true, false);
  return true;
}

void CGiftWeekRankingWnd::Reposition() {
  if (!IsWindow(GetHWND())) return;
  const RECT rc = PanelRect();
  ::MoveWindow(GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
  ShowWindow(true, false);
}

void CGiftWeekRankingWnd::Destroy() {
  if (IsWindow(GetHWND())) DestroyWindow(GetHWND());
}

void CGiftWeekRankingWnd::OnFinalMessage(HWND hWnd) {
  // The slot's holder deletes the object; the list's timer died with the window.
  WindowImplBase::OnFinalMessage(hWnd);
  // Answers may still arrive after the window has gone; the null pointers make the fill and
  // picture methods return at once.
  m_list = nullptr;
  m_header = nullptr;
}

void CGiftWeekRankingWnd::InitWindow() {
  m_list = dynamic_cast<CListUI*>(m_PaintManager.FindControl(L"lstGiftWeekRanking"));
  m_header = m_PaintManager.FindControl(L"ctlMasterHeader");
  // The list must be looked up first, because Request stops the timer that belongs to it.
  Request();
  if (m_room) {
    ReqTaskContext* tag = NewTag(kHostIconTag);
    CLiveRoomCore::Instance().GetAvaterPicture(tag, m_room->RoomInfo().roomInfo.icon);
  }
}

void CGiftWeekRankingWnd::Request() {
  CLiveRoomCore& core = CLiveRoomCore::Instance();
  IOrboReqMethod* method = core.ReqMethod();
  auto* net = core.Network();
  if (!method || !net || !m_room) return;
  ReqTaskContext ctx = MakeReqTaskContext(kDataTag);
  method->Single_WeekStar(m_room->RoomInfo().roomInfo.masterId, &ctx);
  // Stopped only once a request has gone out, and started again by FillWeekStarList, so a slow
  // answer doesn't let requests pile up. On the early return above, a running timer goes on and
  // the next tick tries again.
  if (m_list) m_PaintManager.KillTimer(m_list, kRefreshTimer);
}

// Looks at the first five records at most and skips those without gifts, without taking later ones
// instead: five records with one at zero give four rows. Null records empty the list; a negative
// count changes nothing.
void CGiftWeekRankingWnd::FillWeekStarList(const RespWeekStarInfo* records, int count) {
  if (!m_list || count < 0) return;
  m_list->RemoveAll();
  const int n = records ? std::min(count, 5) : 0;
  for (int i = 0; i < n; ++i) {
    const RespWeekStarInfo& r = records[i];
    if (r.goods_number <= 0) continue;
    CGiftWeekRankingListItem* row = new CGiftWeekRankingListItem(&m_PaintManager);
    row->SetData(r);
    row->SetFixedHeight(28);
    m_list->Add(row);
    // Only the row's number is kept: the core owns the tag.
    row->SetPendingPicture(0);
    if (std::wcsncmp(r.smallPic, L"http://", 7) == 0)
      row->SetPendingPicture(GiftPictureRequest()(NewTag(kGiftIconTag), r.smallPic));
  }
  // Asked again 50 s after every answer, an empty one too.
  m_PaintManager.SetTimer(m_list, kRefreshTimer, kRefreshMs);
}

// Number 0 is refused because rows that await nothing hold 0 and would all match. Rows replaced
// since the request are gone from the list, so a late picture for them finds no match.
void CGiftWeekRankingWnd::OnWeekStarGiftIconReady(const std::wstring& path, uintptr_t pictureId) {
  if (!m_list || pictureId == 0) return;
  for (int i = 0; i < m_list->GetCount(); ++i) {
    auto* row = dynamic_cast<CGiftWeekRankingListItem*>(m_list->GetItemAt(i));
    if (!row || row->PendingPicture() != pictureId) continue;
    row->SetPendingPicture(0);
    row->SetPicture(path);
  }
}

void CGiftWeekRankingWnd::OnWeekStarHostIconReady(const std::wstring& path) {
  if (!m_header) return;
  const std::wstring image =
      L"file='" + CControlUI::EscapeAttributeValue(path.c_str()).str() + L"'";
  m_header->SetBkImage(image.c_str());
}

void CGiftWeekRankingWnd::OnClick(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == L"btnClose") {
    // Closed through the button's own handler, after this click is over.
    if (m_room) {
      CPaintManagerUI* pm = m_room->GetPaintManager();
      // The message is queued, not sent directly, because handling it ends in ToggleWeekStarWnd,
      // which deletes this panel while its own click handler would still be running.
      if (CControlUI* button = pm->FindControl(kButton))
        pm->SendNotify(button, kCloseMsg, 0, 0, true);
    }
    return;
  }
  WindowImplBase::OnClick(msg);
}

void CGiftWeekRankingWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_TIMER && msg.pSender && msg.pSender == m_list &&
      msg.wParam == kRefreshTimer) {
    Request();
    return;
  }
  WindowImplBase::Notify(msg);
}

LRESULT CGiftWeekRankingWnd::ResponseDefaultKeyEvent(WPARAM wParam) {
  // A child panel: Escape must not close it behind the area's back.
  if (wParam == VK_ESCAPE) return TRUE;
  return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}

// --- area --------------------------------------------------------------------

DUI_BEGIN_MESSAGE_MAP(CGiftWeekRanking, CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CGiftWeekRanking::OnButton)
DUI_ON_MSGTYPE(kCloseMsg, CGiftWeekRanking::OnButton)
DUI_END_MESSAGE_MAP()

CGiftWeekRanking::CGiftWeekRanking(CLiveRoomWnd* room, CPaintManagerUI* pm)
    : m_room(room), m_pm(pm) {}

// The watched control may already be deleted, so its pointer is only compared with what the live
// window finds under that name, and used only if they match.
CGiftWeekRanking::~CGiftWeekRanking() {
  if (m_watched && m_pm && IsWindow(m_watchedWnd) && m_pm->FindControl(kButton) == m_watched)
    m_watched->OnSize -= MakeDelegate(this, &CGiftWeekRanking::OnButtonSized);
}

CGiftWeekRankingWnd* CGiftWeekRanking::Panel() const {
  return m_room ? dynamic_cast<CGiftWeekRankingWnd*>(m_room->WeekRankingPanel()) : nullptr;
}

// The panel's close message names the button as its sender, so it passes the same test as a real
// click and toggles the open panel shut.
void CGiftWeekRanking::OnButton(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == kButton) ToggleWeekStarWnd();
}

void CGiftWeekRanking::WatchButton() {
  if (!m_pm) return;
  CControlUI* button = m_pm->FindControl(kButton);
  // Both control and window are compared, since a new control could be allocated at the old one's
  // address.
  const HWND wnd = m_pm->GetPaintWindow();
  // A new room window has new controls; the old button went with its window.
  if (!button || (button == m_watched && wnd == m_watchedWnd)) return;
  m_watched = button;
  m_watchedWnd = wnd;
  button->OnSize += MakeDelegate(this, &CGiftWeekRanking::OnButtonSized);
}

bool CGiftWeekRanking::OnButtonSized(void*) {
  RepositionWeekStarWnd();
  // True lets the button's other size handlers run as well.
  return true;
}

void CGiftWeekRanking::ToggleWeekStarWnd() {
  if (!m_room) return;
  if (IWeekRankingPanelSlot* panel = m_room->WeekRankingPanel()) {
    // The slot is emptied before the window is destroyed, so code running during the destruction
    // finds no panel. The object is deleted last, as Destroy only ends its window.
    m_room->SetWeekRankingPanel(nullptr);
    panel->Destroy();
    delete panel;
    return;
  }
  WatchButton();
  // If the maker returns null the slot stays empty, and the next click tries to open again.
  m_room->SetWeekRankingPanel(CLiveRoomWnd::Makers().weekPanel(m_room));
}

void CGiftWeekRanking::RepositionWeekStarWnd() {
  if (!m_room) return;
  if (IWeekRankingPanelSlot* panel = m_room->WeekRankingPanel()) panel->Reposition();
}

void CGiftWeekRanking::OnWeekStarHostIconReady(const std::wstring& path) {
  if (CGiftWeekRankingWnd* panel = Panel()) panel->OnWeekStarHostIconReady(path);
}
