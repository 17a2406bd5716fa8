/*
 * Shows a ranking of givers with their amounts, the first five in the room's list and up to five
 * more in a child window that unfolds below it. Start finds the controls, asks for the first
 * ranking and registers for chat messages. FillRankingFromNaming rebuilds both lists from fetched
 * records, while chat rankings wait in m_incoming until OnUpdate applies the newest and changes
 * just the rows that differ. Stop, Clear and the destructor empty the lists and whatever still
 * waits.
 */
#include "RankingListsArea.h"

#include <algorithm>
#include <cwchar>
#include <deque>
#include <memory>
#include <vector>

#include "ChatTextCap.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "RankRows.h"

using namespace DuiLib;

namespace {

const wchar_t kUpdateMsg[] = L"duimsg_update_ranking_list";

struct Entry {
  int64_t giverId;
  std::wstring nickName;
  int64_t amount;
};

}  // namespace

// --- row ---------------------------------------------------------------------

CRankingListItem::CRankingListItem(CPaintManagerUI* pm, int place) : m_pm(pm), m_place(place) {
  if (CControlUI* item = ranks::BuildRow(pm, L"RankingListsArea/RankingListItem.xml")) {
    Add(item);
    m_order = dynamic_cast<CLabelUI*>(pm->FindSubControlByName(item, L"labOrder"));
    m_nick = dynamic_cast<CLabelUI*>(pm->FindSubControlByName(item, L"labNickName"));
    m_goldIcon = pm->FindSubControlByName(item, L"labGoldIcon");
    m_goldNum = dynamic_cast<CLabelUI*>(pm->FindSubControlByName(item, L"labGoldNum"));
  }
  if (m_order) {
    // The first three places show a picture and no text, so place 2 uses icon_order2.png, while
    // place 4 shows the text 4.
    if (place >= 1 && place <= 3) {
      wchar_t image[96];
      swprintf(image, 96, L"file='RankingListsArea/icon_order%d.png' dest='0,10,16,30'", place);
      m_order->SetBkImage(image);
      m_order->SetText(L"");
    } else {
      m_order->SetBkImage(L"");
      m_order->SetText(std::to_wstring(place).c_str());
    }
  }
}

void CRankingListItem::SetEntry(int64_t giverId, const std::wstring& nickName, int64_t amount) {
  m_giverId = giverId;
  m_nickName = nickName;
  m_amount = amount;
  // Plain labels: a nick with braces or angle brackets shows as typed.
  if (m_nick) m_nick->SetText(nickName.c_str());
  if (m_goldNum) m_goldNum->SetText(std::to_wstring(amount).c_str());
}

bool CRankingListItem::SameEntry(int64_t giverId, const std::wstring& nickName,
                                 int64_t amount) const {
  return m_giverId == giverId && m_nickName == nickName && m_amount == amount;
}

void CRankingListItem::FitAmountWidth() { ranks::FitLabelWidth(m_pm, m_goldNum); }

// --- last five ---------------------------------------------------------------

CRankingListsLastFiveWnd::~CRankingListsLastFiveWnd() {
  if (IsWindow(GetHWND())) DestroyWindow(GetHWND());
}

void CRankingListsLastFiveWnd::InitWindow() {
  m_tab = m_PaintManager.FindControl(L"tRankingListsTabLastFive");
  m_list = dynamic_cast<CListUI*>(m_PaintManager.FindControl(L"lstThisRankingListLastFive"));
  m_up = m_PaintManager.FindControl(L"btnUp");
}

void CRankingListsLastFiveWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  // The controls go with the window, so the pointers are cleared. List() then gives null and the
  // area skips these rows, while the object stays alive for its owner to delete.
  m_tab = nullptr;
  m_list = nullptr;
  m_up = nullptr;
}

void CRankingListsLastFiveWnd::OnClick(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == L"btnUp") {
    ::ShowWindow(GetHWND(), SW_HIDE);
    return;
  }
  WindowImplBase::OnClick(msg);
}

LRESULT CRankingListsLastFiveWnd::ResponseDefaultKeyEvent(WPARAM wParam) {
  // The area owns this window: Escape only folds it.
  if (wParam == VK_ESCAPE) {
    ::ShowWindow(GetHWND(), SW_HIDE);
    return TRUE;
  }
  return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}

// --- area --------------------------------------------------------------------

DUI_BEGIN_MESSAGE_MAP(CRankingListsArea, CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CRankingListsArea::OnClick)
DUI_ON_MSGTYPE(kUpdateMsg, CRankingListsArea::OnUpdate)
DUI_END_MESSAGE_MAP()

CRankingListsArea::CRankingListsArea(CLiveRoomWnd* room, CPaintManagerUI* pm)
    : m_room(room), m_pm(pm) {}

CRankingListsArea::~CRankingListsArea() {
  m_running = false;
  ClearRankingArea();
  delete m_lastFive;
  m_lastFive = nullptr;
}

void CRankingListsArea::InitRankingArea() {
  if (!m_pm) return;
  const HWND roomWnd = m_pm->GetPaintWindow();
  // Start may run again for the same living window, and then the controls and the second window
  // are kept. For another window everything is looked up again, since the old pointers belong to
  // the previous one.
  if (m_initFor == roomWnd && IsWindow(roomWnd)) return;
  m_initFor = roomWnd;
  m_thisRanking = m_pm->FindControl(L"btnThisBanking");
  m_tab = dynamic_cast<CTabLayoutUI*>(m_pm->FindControl(L"tRankingListsTab"));
  m_list = dynamic_cast<CListUI*>(m_pm->FindControl(L"lstThisRankingList"));
  m_bottom = m_pm->FindControl(L"btnBottom");
  delete m_lastFive;
  m_lastFive = nullptr;
  if (IsWindow(roomWnd)) {
    m_lastFive = new CRankingListsLastFiveWnd;
    if (m_lastFive->Create(roomWnd, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                           0, 0, 0, 0, 0))
      ::ShowWindow(m_lastFive->GetHWND(), SW_HIDE);
  }
  if (m_bottom) m_bottom->SetVisible(false);
}

void CRankingListsArea::Start() {
  InitRankingArea();
  StartRankingArea();
}

void CRankingListsArea::StartRankingArea() {
  CLiveRoomCore& core = CLiveRoomCore::Instance();
  if (m_room) {
    if (IOrboReqMethod* m = core.ReqMethod()) {
      const auto& order = m_room->RoomInfo().liveInfo.order;
      m->Single_Naming(order.masterId, order.liveId, nullptr);
    }
  }
  if (!m_chat) m_chat = core.Query<IOrboChatRoom>(L"core_OrboChatRoom");
  m_running = true;
  if (m_chat) m_chat->AddCallback(this);
  m_incoming.Clear();
}

void CRankingListsArea::Stop() {
  m_running = false;
  ClearRankingArea();
}

void CRankingListsArea::Clear() { ClearRankingArea(); }

void CRankingListsArea::ClearRankingArea() {
  // m_list and m_bottom belong to the room window, so they are touched only while that window
  // exists. LastFiveList() gives null by itself once its own window is gone.
  if (m_list && IsWindow(m_initFor)) m_list->RemoveAll();
  if (CListUI* last = LastFiveList()) last->RemoveAll();
  if (m_lastFive && IsWindow(m_lastFive->GetHWND())) ::ShowWindow(m_lastFive->GetHWND(), SW_HIDE);
  if (m_bottom && IsWindow(m_initFor)) m_bottom->SetVisible(false);
  m_incoming.Clear();
}

bool CRankingListsArea::HasPending() { return m_incoming.Depth() > 0; }

// Runs on the chat thread, so it changes no control itself. The final true of SendNotify posts the
// notification instead of calling the handler at once, and the lists are then changed on the
// window's thread.
bool CRankingListsArea::OnChatRoomMsg(MESSAGE_TYPE type, void* data) {
  if (type != SYS_RANKING_LIST || !data) return false;
  if (!m_running || !m_list || !m_pm) return true;
  // Only the newest ranking matters: one waits, one wake-up is on its way.
  if (m_incoming.Push(chattext::CappedCopy<RankingListInfo>(data)))
    m_pm->SendNotify(m_list, kUpdateMsg, 0, 0, true);
  return true;
}

void CRankingListsArea::OnUpdate(TNotifyUI&) {
  // Clear or Stop may have emptied the queue after the wake-up was posted, so finding nothing here
  // is normal.
  std::deque<std::unique_ptr<RankingListInfo>> updates = m_incoming.TakeAll();
  if (!updates.empty()) ApplyUpdate(*updates.back());
}

// Puts one entry at a position of a list. An existing row is rewritten in place, or left alone
// when nothing changed, which saves measuring its text again; past the end a new row is added. A
// row's place number is set at creation and stays valid, because a position stands for one place:
// position 1 of the second list is place 7.
void CRankingListsArea::PlaceEntry(CListUI* list, int position, int place, int64_t giverId,
                                   const std::wstring& nickName, int64_t amount) {
  if (!list) return;
  if (position < list->GetCount()) {
    auto* row = dynamic_cast<CRankingListItem*>(list->GetItemAt(position));
    if (!row || row->SameEntry(giverId, nickName, amount)) return;
    row->SetEntry(giverId, nickName, amount);
    row->FitAmountWidth();
    return;
  }
  CRankingListItem* row =
      new CRankingListItem(list->GetManager() ? list->GetManager() : m_pm, place);
  row->SetEntry(giverId, nickName, amount);
  row->SetFixedHeight(36);
  list->AddAt(row, position);
  row->FitAmountWidth();
}

void CRankingListsArea::TrimTo(CListUI* list, int rows) {
  if (!list) return;
  while (list->GetCount() > std::max(rows, 0)) list->RemoveAt(list->GetCount() - 1);
}

// Seven items, for example, fill the five main rows, then positions 0 and 1 of the second list as
// places 6 and 7, and TrimTo cuts that list to 2 rows. With three items the main list is cut to 3
// and the second one emptied.
void CRankingListsArea::ApplyUpdate(const RankingListInfo& update) {
  ++m_applied;
  const int n = static_cast<int>(update.items.size());
  int i = 0;
  for (const RankingItem& e : update.items) {
    if (i >= kMaxEntries) break;
    if (i < kMainRows)
      PlaceEntry(m_list, i, i + 1, e.fromUid, e.fromNickname, e.sum);
    else
      PlaceEntry(LastFiveList(), i - kMainRows, i + 1, e.fromUid, e.fromNickname, e.sum);
    ++i;
  }
  // With more than five items the main rows are in use already and need no trimming. Twelve items
  // give a limit of 7, which removes nothing, as the loop stopped at ten and the second list holds
  // at most five rows.
  if (n > kMainRows) {
    TrimTo(LastFiveList(), n - kMainRows);
  } else {
    TrimTo(m_list, n);
    if (CListUI* last = LastFiveList()) last->RemoveAll();
  }
  if (m_bottom) m_bottom->SetVisible(i > kMainRows);
}

void CRankingListsArea::FillRankingFromNaming(const RespNamingInfo* records, int count) {
  // A negative count, or a null pointer with a positive count, leaves the lists as they are; a
  // count of 0 goes on and empties them.
  if (count < 0 || (count > 0 && !records)) return;
  if (m_list) m_list->RemoveAll();
  CListUI* last = LastFiveList();
  if (last) last->RemoveAll();
  for (int i = 0; i < std::min(count, kMaxEntries); ++i) {
    const RespNamingInfo& r = records[i];
    CListUI* list = i < kMainRows ? m_list : last;
    if (!list) continue;
    CRankingListItem* row =
        new CRankingListItem(list->GetManager() ? list->GetManager() : m_pm, i + 1);
    row->SetEntry(r.fromUid, r.fromNickname, static_cast<int64_t>(r.sum));
    row->SetFixedHeight(36);
    list->Add(row);
  }
  if (m_bottom) m_bottom->SetVisible(count > kMainRows);
  for (CListUI* list : {m_list, last}) {
    if (!list) continue;
    for (int k = 0; k < list->GetCount(); ++k)
      if (auto* row = dynamic_cast<CRankingListItem*>(list->GetItemAt(k))) row->FitAmountWidth();
  }
}

void CRankingListsArea::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == L"btnThisBanking") {
    if (m_tab) m_tab->SelectItem(0);
  } else if (name == L"btnBottom") {
    Unfold();
  }
}

void CRankingListsArea::Unfold() {
  if (!m_lastFive || !IsWindow(m_lastFive->GetHWND()) || !m_list) return;
  // The list's position is in the room window's client coordinates, which MoveWindow also expects
  // for a child window. The screen rectangle read below serves just for width and height.
  const RECT& rc = m_list->GetPos();
  RECT own{};
  ::GetWindowRect(m_lastFive->GetHWND(), &own);
  const int w = own.right - own.left, h = own.bottom - own.top;
  ::MoveWindow(m_lastFive->GetHWND(), rc.left, rc.bottom, w, h, TRUE);
  ::ShowWindow(m_lastFive->GetHWND(), SW_SHOW);
  // If the week-star panel is open, it is passed as the insert-after window, which puts the
  // unfolded list directly beneath it, so the panel stays on top where the two overlap.
  const HWND roomWnd = m_pm ? m_pm->GetPaintWindow() : nullptr;
  if (HWND panel =
          ::FindWindowExW(roomWnd, nullptr, L"UIGiftWeekRankingWnd", L"GiftWeekRankingWnd"))
    ::SetWindowPos(m_lastFive->GetHWND(), panel, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}
