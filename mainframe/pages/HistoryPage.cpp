/*
 * Turns the stored view history into day headers and room rows, draws them along a time line, and
 * reports clicks to the owner window. LoadHistory reads the store, BuildHistoryRows groups the
 * entries by calendar day, and each resulting row becomes a CHistoryListElementUI in the list. A
 * press on a room row goes out as kHistoryClick and comes back in Notify, which sends
 * WM_MAIN_HISTORY to the owner and hides the window. The list control is looked up in
 * OnCreatePage, so LoadHistory does nothing before the window has been created.
 */
#include "pages/HistoryPage.h"

#include <gdiplus.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "windows/MainWindow.h"
#include "util/StringEncoding.h"

namespace mainframe {

namespace {

const wchar_t kHistoryClick[] = L"historyClick";
// Headers count too: with all three headers present, 9 rows leave space for 6 rooms.
const int kMaxRows = 9;
const UINT kRowTextStyle = DT_WORDBREAK | DT_END_ELLIPSIS;

enum Group { GROUP_TODAY, GROUP_YESTERDAY, GROUP_EARLIER };

// The rows draw their time line with GDI+, started once for the process.
void EnsureGdiplus() {
  // A function-local static is initialised once, so the lambda runs on the first call and later
  // calls skip it.
  static ULONG_PTR token = [] {
    ULONG_PTR t = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&t, &input, nullptr);
    return t;
  }();
  (void)token;
}

// The year is compared as well, so an entry from the same date a year ago does not count as today.
bool SameDay(const tm& a, const tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

tm LocalTime(time_t t) {
  tm out{};
  localtime_r(&t, &out);
  return out;
}

}  // namespace

// Walks the entries in the order given and adds a header whenever the day group changes. Nothing
// is sorted here, so entries out of date order would repeat a header. Two entries from today and
// one from yesterday give header, room, room, header, room: 5 rows.
std::vector<HistoryRow> BuildHistoryRows(const std::list<ViewHistoryEntry>& entries, time_t now) {
  std::vector<HistoryRow> rows;
  if (entries.empty()) {
    HistoryRow none;
    none.text = L"没有观看记录";
    rows.push_back(none);
    return rows;
  }
  const tm today = LocalTime(now);
  // The day before today, by the calendar (across month and year ends).
  tm before = today;
  // On the first of a month this gives day 0, which mktime turns into the last day of the month
  // before.
  before.tm_mday -= 1;
  // Noon keeps a daylight saving shift from moving the result to another date, and -1 lets mktime
  // work out whether daylight saving applies.
  before.tm_hour = 12;
  before.tm_isdst = -1;
  const tm yesterday = LocalTime(mktime(&before));
  // Matches no group, so the first entry gets a header.
  int previous = -1;
  for (const ViewHistoryEntry& e : entries) {
    // With 8 rows placed, an entry of the same group still fits as the ninth, while one that needs
    // a new header ends the list.
    if (static_cast<int>(rows.size()) >= kMaxRows) break;
    const tm day = LocalTime(static_cast<time_t>(e.date));
    const int group = SameDay(day, today)       ? GROUP_TODAY
                      : SameDay(day, yesterday) ? GROUP_YESTERDAY
                                                : GROUP_EARLIER;
    if (group != previous) {
      // A header needs a room row after it.
      if (static_cast<int>(rows.size()) >= kMaxRows - 1) break;
      HistoryRow header;
      header.header = true;
      wchar_t text[64];
      if (group == GROUP_TODAY)
        swprintf(text, 64, L"今天 %d月%d日", day.tm_mon + 1, day.tm_mday);
      else if (group == GROUP_YESTERDAY)
        swprintf(text, 64, L"昨天 %d月%d日", day.tm_mon + 1, day.tm_mday);
      else
        swprintf(text, 64, L"更早");
      header.text = text;
      rows.push_back(header);
      previous = group;
    }
    HistoryRow row;
    row.entry = e;
    row.text = e.roomname;
    rows.push_back(row);
  }
  return rows;
}

// ------------------------------------------------------------------ list

SIZE CHistoryListUI::EstimateSize(SIZE available) {
  // Hidden rows take no space. The result is the widest visible row by the sum of the visible
  // heights.
  SIZE size{0, 0};
  for (int i = 0; i < GetCount(); ++i) {
    DuiLib::CControlUI* item = GetItemAt(i);
    if (!item || !item->IsVisible()) continue;
    const SIZE s = item->EstimateSize(available);
    if (s.cx > size.cx) size.cx = s.cx;
    size.cy += s.cy;
  }
  return size;
}

// ------------------------------------------------------------------- row

void* CHistoryListElementUI::GetInterface(const wchar_t* name) {
  // The cast selects the IHistoryElementCtrl part of the object. Notify casts the void pointer
  // back to that same type, so returning plain this would give it the wrong address.
  if (name && wcscmp(name, L"IHistoryElementCtrl") == 0)
    return static_cast<IHistoryElementCtrl*>(this);
  return DuiLib::CListElementUI::GetInterface(name);
}

void CHistoryListElementUI::SetRow(const ViewHistoryEntry& entry, bool header) {
  m_entry = entry;
  m_header = header;
}

void CHistoryListElementUI::DoEvent(DuiLib::TEventUI& event) {
  // A row with the mouse switched off hands mouse events to its owner, or to the base class when
  // it has none.
  if (!IsMouseEnabled() && event.Type > DuiLib::UIEVENT__MOUSEBEGIN &&
      event.Type < DuiLib::UIEVENT__MOUSEEND) {
    if (m_pOwner)
      m_pOwner->DoEvent(event);
    else
      DuiLib::CListElementUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case DuiLib::UIEVENT_MOUSELEAVE:
      m_hot = false;
      Invalidate();
      return;
    case DuiLib::UIEVENT_MOUSEENTER:
      if (IsEnabled()) m_hot = true;
      Invalidate();
      return;
    case DuiLib::UIEVENT_BUTTONDOWN:
    case DuiLib::UIEVENT_RBUTTONDOWN:
      // Headers and the "nothing viewed" row lead nowhere.
      if (IsEnabled() && !m_header && !m_entry.roomid.empty()) {
        Select();
        Invalidate();
        // The last argument makes the notification asynchronous, so Notify runs after this handler
        // has returned.
        if (m_pManager) m_pManager->SendNotify(this, kHistoryClick, 0, 0, true);
      }
      return;
    default:
      DuiLib::CListElementUI::DoEvent(event);
  }
}

SIZE CHistoryListElementUI::EstimateSize(SIZE available) {
  // Headers are 40 high. A room row is as high as its wrapped text plus padding, but at least 40:
  // text of 16 with 12 of padding gives 28 and becomes 40, while text of 36 gives 48. Font and
  // text style must match those in DrawItemText, or the text will not fit the measured row.
  if (!m_pOwner) return SIZE{0, 0};
  if (m_header) return SIZE{available.cx, 40};
  const DuiLib::TListInfoUI* info = m_pOwner->GetListInfo();
  const RECT& pad = info->rcTextPadding;
  int height = 0;
  if (m_pManager) {
    const int width = available.cx - pad.left - pad.right;
    height =
        m_pManager->GetTextSize(GetText(), info->iFont, kRowTextStyle, width > 0 ? width : 1).cy;
  }
  height += pad.top + pad.bottom;
  return SIZE{available.cx, height < 40 ? 40 : height};
}

void CHistoryListElementUI::DrawItemText(HDC hDC, const RECT& rc) {
  if (GetText().IsEmpty() || !m_pOwner || !m_pManager) return;
  const DuiLib::TListInfoUI* info = m_pOwner->GetListInfo();
  const RECT& pad = info->rcTextPadding;
  EnsureGdiplus();
  {
    // The line runs the full height of the row, so the pieces of neighbouring rows join up. It is
    // drawn first so that the dots lie on top, and the block ends the Graphics object before hDC
    // is drawn on by other means.
    Gdiplus::Graphics graphics(hDC);
    Gdiplus::Pen line(Gdiplus::Color(0xFF, 0xD9, 0xDF, 0xE8), 3.0f);
    graphics.DrawLine(&line, rc.left + 20, rc.top, rc.left + 20, rc.bottom);
    if (m_header) {
      Gdiplus::SolidBrush dot(Gdiplus::Color(0xFF, 0xA2, 0xAF, 0xC3));
      graphics.FillEllipse(&dot, rc.left + 16, rc.top + 16, 8, 8);
    }
  }
  const int rowHeight = rc.bottom - rc.top;
  if (m_header) {
    const RECT back{rc.left + 37, rc.top + 8, rc.left + 143, rc.top + 34};
    DuiLib::CRenderEngine::DrawImageString(hDC, m_pManager, back, m_rcPaint,
                                           L"History/time-bg.png");
    RECT text{rc.left + pad.left + 10, rc.top + (rowHeight - 12) / 2, rc.right - pad.right,
              rc.bottom - pad.bottom};
    DuiLib::CRenderEngine::DrawText(hDC, m_pManager, text, GetText(), 0xFFA2AFC3, info->iFont,
                                    kRowTextStyle);
    return;
  }
  wchar_t dot[96];
  swprintf(dot, 96, L"file='%ls' source='0,0,%d,%d'",
           m_hot ? L"History/dot-press.png" : L"History/dot-normal.png", 10, 10);
  // The 10 pixel dot spans 15 to 25, centred on the line at 20.
  const RECT dotRect{rc.left + 15, rc.top + 15, rc.left + 25, rc.top + 25};
  DuiLib::CRenderEngine::DrawImageString(hDC, m_pManager, dotRect, m_rcPaint, dot);
  const int width = rc.right - rc.left - pad.left - pad.right;
  const int textHeight =
      m_pManager->GetTextSize(GetText(), info->iFont, kRowTextStyle, width > 0 ? width : 1).cy;
  // Word-broken text is drawn from the top of its rectangle, so the top is moved down to centre
  // it: a row of 60 with text of 36 starts 12 down.
  RECT text{rc.left + pad.left, rc.top + (rowHeight - textHeight) / 2, rc.right - pad.right,
            rc.bottom - pad.bottom};
  DuiLib::CRenderEngine::DrawText(hDC, m_pManager, text, GetText(), m_hot ? 0xFFFF00AE : 0xFF222222,
                                  info->iFont, kRowTextStyle);
}

// ------------------------------------------------------------------ page

DuiLib::CControlUI* CHistoryPage::CreateControl(const wchar_t* className) {
  if (!className) return nullptr;
  if (wcscmp(className, L"CHistoryList") == 0) return new CHistoryListUI;
  if (wcscmp(className, L"CHistoryListElement") == 0) return new CHistoryListElementUI;
  return nullptr;
}

LRESULT CHistoryPage::OnCreatePage() {
  BOOL handled = TRUE;
  // The base class builds the controls from the skin, so the lookups below have to come after it.
  const LRESULT r = DuiLib::WindowImplBase::OnCreate(WM_CREATE, 0, 0, handled);
  if (r != 0) return r;
  LONG style = ::GetWindowLongW(m_hWnd, GWL_STYLE);
  style &= ~(WS_CAPTION | WS_MAXIMIZEBOX);
  ::SetWindowLongW(m_hWnd, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  m_list = static_cast<CHistoryListUI*>(m_PaintManager.FindControl(L"list_history"));
  if (m_list && !m_list->GetInterface(L"List")) m_list = nullptr;
  m_more = m_PaintManager.FindControl(L"morehistory");
  return 0;
}

LRESULT CHistoryPage::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_CREATE) return OnCreatePage();
  // Losing the focus only hides the window; it stays alive and can be shown again.
  if (uMsg == WM_KILLFOCUS) ::ShowWindow(m_hWnd, SW_HIDE);
  return DuiLib::WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CHistoryPage::LoadHistory() {
  if (!m_list) return;
  // The list is rebuilt from the store on every call, so rows from an earlier call do not pile up.
  m_list->RemoveAll();
  std::list<ViewHistoryEntry> entries;
  CHistory().Load(entries);
  for (const HistoryRow& row : BuildHistoryRows(entries, time(nullptr))) {
    auto* element = new CHistoryListElementUI;
    element->SetRow(row.entry, row.header);
    element->SetText(row.text.c_str());
    m_list->Add(element);
  }
}

void CHistoryPage::Notify(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender) return;
  // The owner tells the two cases apart by wParam: 1 comes with a room id in lParam, 0 is the
  // "more" button. The window is hidden once the owner has handled the message.
  if (msg.sType == kHistoryClick) {
    auto* row =
        static_cast<IHistoryElementCtrl*>(msg.pSender->GetInterface(L"IHistoryElementCtrl"));
    if (!row) return;
    const std::string digits = Util::StringEncoding::unicodeToMbcs(row->GetRoomId());
    // Not a number: 0, sent as it is. Room ids are 64-bit: all of it goes.
    const long long roomId = std::strtoll(digits.c_str(), nullptr, 10);
    ::SendMessageW(m_owner, WM_MAIN_HISTORY, 1, static_cast<LPARAM>(roomId));
    ::ShowWindow(m_hWnd, SW_HIDE);
  } else if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender == m_more && m_more) {
    ::SendMessageW(m_owner, WM_MAIN_HISTORY, 0, 0);
    ::ShowWindow(m_hWnd, SW_HIDE);
  }
}

}  // namespace mainframe
