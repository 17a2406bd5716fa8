#include "ui/UIVirtualList.h"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "internal.h"
#include "wheel.h"

namespace DuiLib {

namespace {

// Rows built beyond each edge of the view, so that a wheel notch mostly
// finds its rows standing.
const int kRowMargin = 92;

IListItemUI* AsListItem(CControlUI* c) {
  return c ? static_cast<IListItemUI*>(c->GetInterface(L"ListItem")) : nullptr;
}

int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

// ------------------------------------------------------------- sources --

int IVirtualListSource::ItemTop(int index) const {
  int y = 0;
  const int n = std::min(index, ItemCount());
  for (int i = 0; i < n; ++i) y += ItemHeight(i);
  return y;
}

int IVirtualListSource::IndexAtY(int y) const {
  if (y < 0) return 0;
  const int n = ItemCount();
  int bottom = 0;
  for (int i = 0; i < n; ++i) {
    bottom += ItemHeight(i);
    if (y < bottom) return i;
  }
  return n;
}

int IVirtualListSource::TotalHeight() const { return ItemTop(ItemCount()); }

void IVirtualListSource::Items(int first, int last, std::vector<TVirtualItem>* out) const {
  out->clear();
  const int end = std::min(last, ItemCount());
  for (int i = std::max(first, 0); i < end; ++i)
    out->push_back(TVirtualItem{ItemKey(i), ItemHeight(i)});
}

int CUniformListSource::ItemTop(int index) const { return Clamp(index, 0, ItemCount()) * m_height; }

int CUniformListSource::IndexAtY(int y) const {
  return y < 0 ? 0 : std::min(ItemCount(), y / m_height);
}

int CUniformListSource::TotalHeight() const { return ItemCount() * m_height; }

// ---------------------------------------------------------------- list --

CVirtualListUI::CVirtualListUI() { EnableScrollBar(true, false); }

CVirtualListUI::~CVirtualListUI() {
  // Rows freed with the container forget their owner first.
  for (auto& row : m_rows)
    if (IListItemUI* item = AsListItem(row.second.control)) item->SetOwner(nullptr);
}

void* CVirtualListUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"VirtualList") == 0) return this;
  if (name && wcscmp(name, L"IListOwner") == 0) return static_cast<IListOwnerUI*>(this);
  return CContainerUI::GetInterface(name);
}

void CVirtualListUI::SetSource(IVirtualListSource* source) {
  DropAllRows();
  m_source = source;
  m_hasSelection = false;
  m_hasPlace = false;
  m_wheelRest = 0;
  m_anchor.has = m_anchorNext.has = false;
  SetHot(false, 0);
  ItemsChanged();
}

void CVirtualListUI::ItemsChanged() {
  // Looked at every change, so the item after the selection is known when
  // the selection itself leaves.
  SettleSelection();
  // At once, not at the refill: a wheel notch or a drag before the next
  // paint scrolls from where the person sees the rows.
  FollowAnchor();
  m_rowsDirty = true;
  // Rows are matched again when painted or looked up: a burst of changes
  // costs one refill.
  Invalidate();
}

void CVirtualListUI::ResetItems() {
  DropAllRows();
  m_hasSelection = false;
  m_hasPlace = false;
  m_wheelRest = 0;
  m_anchor.has = m_anchorNext.has = false;
  SetHot(false, 0);
  if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetScrollPos(0);
  ItemsChanged();
}

void CVirtualListUI::RefreshItem(uint64_t key) {
  auto it = m_rows.find(key);
  if (it != m_rows.end()) it->second.stale = true;
  // Built or not, its height may be new: the scroll range and the places of
  // the rows below are taken again.
  ItemsChanged();
}

CControlUI* CVirtualListUI::RowOf(uint64_t key) {
  // Asked before the window's first layout: lay out first.
  if (m_pManager && m_pManager->IsUpdateNeeded() && GetHeight() <= 0) m_pManager->UpdateLayout();
  EnsureRows();
  auto it = m_rows.find(key);
  return it == m_rows.end() ? nullptr : it->second.control;
}

const CVirtualListUI::Row* CVirtualListUI::RowHolding(const CControlUI* control,
                                                      uint64_t* key) const {
  for (const CControlUI* c = control; c && c != this; c = c->GetParent()) {
    auto k = m_keyOfRow.find(c);
    if (k == m_keyOfRow.end()) continue;
    auto row = m_rows.find(k->second);
    if (row == m_rows.end()) return nullptr;
    if (key) *key = k->second;
    return &row->second;
  }
  return nullptr;
}

bool CVirtualListUI::KeyOfRow(const CControlUI* control, uint64_t* key) const {
  return RowHolding(control, key) != nullptr;
}

void CVirtualListUI::EnsureRows() {
  if (m_rowsDirty && !m_refilling) {
    UpdateScrollRange();
    Refill();
  }
}

std::unordered_map<uint64_t, CVirtualListUI::Row>::iterator CVirtualListUI::DropRow(
    std::unordered_map<uint64_t, Row>::iterator it) {
  CControlUI* control = it->second.control;
  m_keyOfRow.erase(control);
  auto at = std::find(m_items.begin(), m_items.end(), control);
  if (at != m_items.end()) m_items.erase(at);
  if (IListItemUI* item = AsListItem(control)) item->SetOwner(nullptr);
  // An event of the row may be on the stack: freed at the next message.
  if (m_pManager)
    m_pManager->AddDelayedCleanup(control);
  else
    delete control;
  return m_rows.erase(it);
}

void CVirtualListUI::DropAllRows() {
  for (auto it = m_rows.begin(); it != m_rows.end();) it = DropRow(it);
}

int CVirtualListUI::ViewHeight() const {
  const RECT work = GetWorkRect(m_rcItem);
  return std::max(0, static_cast<int>(work.bottom - work.top));
}

void CVirtualListUI::UpdateScrollRange() {
  const int total = m_source ? m_source->TotalHeight() : 0;
  ProcessScrollBar(GetWorkRect(m_rcItem), 0, total);
}

void CVirtualListUI::Refill() {
  if (m_refilling) return;
  m_refilling = true;
  m_rowsDirty = false;
  const int count = m_source ? m_source->ItemCount() : 0;
  const RECT work = GetWorkRect(m_rcItem);
  const int view = work.bottom - work.top;
  const int scroll = m_pVerticalScrollBar ? m_pVerticalScrollBar->GetScrollPos() : 0;
  TakeAnchor(scroll);
  std::vector<TVirtualItem> wanted;
  int first = 0;
  if (count > 0 && view > 0 && IsVisible()) {
    first = m_source->IndexAtY(std::max(0, scroll - kRowMargin));
    const int last = std::min(count, m_source->IndexAtY(scroll + view + kRowMargin) + 1);
    m_source->Items(first, last, &wanted);
  }
  // Rows of items gone out of range (or changed) go; the others stay as
  // they are, hover and all.
  std::unordered_map<uint64_t, int> index;
  index.reserve(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) index[wanted[i].key] = first + static_cast<int>(i);
  bool hotRowGone = false;
  for (auto it = m_rows.begin(); it != m_rows.end();) {
    if (index.count(it->first) && !it->second.stale) {
      ++it;
      continue;
    }
    hotRowGone = hotRowGone || (m_hasHot && it->first == m_hotKey);
    it = DropRow(it);
  }
  int y = wanted.empty() ? 0 : work.top + m_source->ItemTop(first) - scroll;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const TVirtualItem& item = wanted[i];
    const int at = first + static_cast<int>(i);
    auto it = m_rows.find(item.key);
    if (it == m_rows.end()) {
      CControlUI* control = m_source->MakeRow(at);
      if (control) {
        // Adopted without a layout of the window: the list places its rows.
        if (m_pManager)
          m_pManager->InitControls(control, this);
        else
          control->SetManager(nullptr, this, false);
        m_items.push_back(control);
        if (IListItemUI* li = AsListItem(control)) {
          li->SetOwner(this);
          li->SetIndex(at);
        }
        it = m_rows.emplace(item.key, Row{control, at, false}).first;
        m_keyOfRow[control] = item.key;
        if (!m_source->FillRow(at, control)) {
          DropRow(it);
          it = m_rows.end();
        } else if (m_hasSelection && item.key == m_selectedKey) {
          m_marking = true;
          if (IListItemUI* li = AsListItem(control)) li->Select(true);
          m_marking = false;
        }
      }
    }
    if (it != m_rows.end()) {
      it->second.index = at;
      if (IListItemUI* li = AsListItem(it->second.control)) li->SetIndex(at);
      it->second.control->SetPos(RECT{work.left, y, work.right, y + item.height}, false);
    }
    y += item.height;
  }
  RepickHover(hotRowGone);
  m_refilling = false;
}

void CVirtualListUI::TakeAnchor(int scroll) {
  m_anchor.has = m_anchorNext.has = false;
  const int count = m_source ? m_source->ItemCount() : 0;
  // At the top nothing is anchored: items added above come into view.
  if (scroll <= 0 || count == 0) return;
  const int at = m_source->IndexAtY(scroll);
  if (at >= count) return;
  m_anchor = Anchor{true, m_source->ItemKey(at), scroll - m_source->ItemTop(at)};
  if (at + 1 < count)
    m_anchorNext = Anchor{true, m_source->ItemKey(at + 1), scroll - m_source->ItemTop(at + 1)};
}

void CVirtualListUI::FollowAnchor() {
  if (!m_source || !m_pVerticalScrollBar || !m_anchor.has) return;
  int pos = 0;
  bool found = false;
  for (const Anchor* a : {&m_anchor, &m_anchorNext}) {
    const int at = a->has ? m_source->IndexOfKey(a->key) : -1;
    if (at < 0) continue;
    pos = m_source->ItemTop(at) + a->offset;
    found = true;
    break;
  }
  // Both gone: the pixel offset stays.
  if (!found) return;
  // The range first: an item added above a list scrolled to its end
  // lengthens it.
  UpdateScrollRange();
  m_pVerticalScrollBar->SetScrollPos(pos);
  TakeAnchor(m_pVerticalScrollBar->GetScrollPos());
}

void CVirtualListUI::RepickHover(bool hotRowGone) {
  const RECT work = GetWorkRect(m_rcItem);
  const POINT pt = m_pManager ? m_pManager->GetMousePos() : POINT{-1, -1};
  CControlUI* hover = m_pManager ? m_pManager->GetHot() : nullptr;
  // Only a pointer resting on this list's items: the window's hover is the
  // list or inside it, or was the hovered row just dropped. A pointer on the
  // scroll bar or gone from the window is not.
  bool ours = hotRowGone;
  for (CControlUI* c = hover; c && !ours; c = c->GetParent()) ours = c == this;
  // While a press holds the mouse (the scroll bar's thumb dragged over the
  // rows) no row is entered: the window picks the hover at the release.
  if (!ours || !m_pManager || m_pManager->IsCaptured() || !UiPtInRect(work, pt)) {
    if (hotRowGone) SetHot(false, 0);
    return;
  }
  CControlUI* hit = m_pManager->FindControl(pt);
  if (hit && hit->GetManager() != m_pManager) hit = nullptr;
  if (hit == hover) {
    if (hotRowGone) SetHot(false, 0);
    return;
  }
  TEventUI event{};
  event.ptMouse = pt;
  event.dwTimestamp = ::GetTickCount();
  if (hover) {
    // The row that moved away hears that the mouse left it (the point is no
    // longer in it), as a moving pointer would tell it.
    event.Type = UIEVENT_MOUSELEAVE;
    event.pSender = hover;
    m_pManager->ResetHot(nullptr);
    hover->Event(event);
  }
  if (!hit) return;
  // The row built for the same item standing there again keeps the hover:
  // entering it names the same item, so nothing is told.
  m_pManager->ResetHot(hit);
  event.Type = UIEVENT_MOUSEENTER;
  event.pSender = hit;
  hit->Event(event);
  uint64_t key = 0;
  if (!RowHolding(hit, &key)) SetHot(false, 0);
}

void CVirtualListUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  UpdateScrollRange();
  Refill();
}

void CVirtualListUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  EnsureRows();
  CContainerUI::DoPaint(hDC, rcPaint);
}

// ----------------------------------------------------------- selection --

int CVirtualListUI::GetCurSel() const {
  if (!m_hasSelection || !m_source) return -1;
  return m_source->IndexOfKey(m_selectedKey);
}

void CVirtualListUI::MarkSelected(uint64_t key) {
  if (m_hasSelection && m_selectedKey == key) return;
  ClearSelection();
  m_hasSelection = true;
  m_hasPlace = false;
  m_selectedKey = key;
  m_selIndex = -1;
  m_hasNextKey = false;
  SettleSelection();
  if (!m_hasSelection) return;
  auto it = m_rows.find(key);
  if (it == m_rows.end()) return;
  m_marking = true;
  if (IListItemUI* item = AsListItem(it->second.control)) item->Select(true);
  m_marking = false;
}

void CVirtualListUI::ClearSelection() {
  // A selected item that already left keeps its place (a model clearing the
  // selection of an item it just removed).
  SettleSelection();
  if (!m_hasSelection) return;
  m_hasPlace = false;
  auto it = m_rows.find(m_selectedKey);
  m_hasSelection = false;
  if (it == m_rows.end()) return;
  m_marking = true;
  if (IListItemUI* item = AsListItem(it->second.control)) item->Select(false);
  m_marking = false;
}

void CVirtualListUI::SettleSelection() {
  if (!m_hasSelection || !m_source) return;
  const int index = m_source->IndexOfKey(m_selectedKey);
  if (index >= 0) {
    m_selIndex = index;
    m_hasNextKey = index + 1 < m_source->ItemCount();
    m_nextKey = m_hasNextKey ? m_source->ItemKey(index + 1) : 0;
    return;
  }
  // Gone: nothing is selected, and without a notification, as the kit's
  // list drops a removed selection. Its row goes at the next refill.
  m_hasSelection = false;
  m_hasPlace = m_selIndex >= 0;
  m_placeHasKey = m_hasNextKey;
  m_placeKey = m_nextKey;
  m_placeIndex = m_selIndex;
  auto it = m_rows.find(m_selectedKey);
  if (it == m_rows.end()) return;
  m_marking = true;
  if (IListItemUI* item = AsListItem(it->second.control)) item->Select(false);
  m_marking = false;
}

int CVirtualListUI::PlaceIndex() const {
  const int count = m_source ? m_source->ItemCount() : 0;
  if (m_placeHasKey) {
    const int at = m_source ? m_source->IndexOfKey(m_placeKey) : -1;
    if (at >= 0) return at;
  }
  // The last item left, or its follower too: the same index.
  return Clamp(m_placeIndex, 0, count);
}

bool CVirtualListUI::SelectItem(int index, bool takeFocus) {
  // A row taking its selection mark asks here too.
  if (m_marking) return true;
  if (index < 0 || !m_source) {
    ClearSelection();
    return false;
  }
  if (index >= m_source->ItemCount()) return false;
  const uint64_t key = m_source->ItemKey(index);
  const bool changed = !m_hasSelection || m_selectedKey != key;
  MarkSelected(key);
  if (takeFocus) SetFocus();
  EnsureVisible(index);
  if (changed && m_pManager)
    m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(index),
                           static_cast<LPARAM>(key));
  return true;
}

void CVirtualListUI::MoveSelection(int index) {
  if (!m_source || m_source->ItemCount() == 0) return;
  SelectItem(Clamp(index, 0, m_source->ItemCount() - 1), false);
}

// ----------------------------------------------------------- scrolling --

void CVirtualListUI::SetScrollPos(SIZE pos) {
  UpdateScrollRange();
  const int old = m_pVerticalScrollBar ? m_pVerticalScrollBar->GetScrollPos() : 0;
  if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetScrollPos(pos.cy);
  const int now = m_pVerticalScrollBar ? m_pVerticalScrollBar->GetScrollPos() : 0;
  if (now == old) {
    EnsureRows();
    return;
  }
  Refill();
  Invalidate();
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_SCROLL);
}

int CVirtualListUI::WheelStep() const {
  const int at = m_source ? m_source->IndexAtY(GetScrollPos().cy) : 0;
  const int row = m_source && at < m_source->ItemCount() ? m_source->ItemHeight(at) : 0;
  const int line = m_lineHeight > 0 ? m_lineHeight : row;
  return std::max(UiWheelLines() * line, std::max(row, 1));
}

void CVirtualListUI::LineUp() {
  SIZE p = GetScrollPos();
  p.cy -= WheelStep();
  SetScrollPos(p);
}

void CVirtualListUI::LineDown() {
  SIZE p = GetScrollPos();
  p.cy += WheelStep();
  SetScrollPos(p);
}

void CVirtualListUI::ScrollItemTo(int index, int offset) {
  if (!m_source) return;
  UpdateScrollRange();
  SIZE p = GetScrollPos();
  p.cy = m_source->ItemTop(index) - offset;
  SetScrollPos(p);
}

void CVirtualListUI::EnsureVisible(int index) {
  if (!m_source || index < 0 || index >= m_source->ItemCount()) return;
  UpdateScrollRange();
  const int top = m_source->ItemTop(index);
  const int bottom = top + m_source->ItemHeight(index);
  const int view = ViewHeight();
  SIZE p = GetScrollPos();
  if (top < p.cy)
    p.cy = top;
  else if (bottom > p.cy + view)
    p.cy = bottom - view;
  SetScrollPos(p);
}

RECT CVirtualListUI::ItemRect(int index) {
  const RECT work = GetWorkRect(m_rcItem);
  if (!m_source || index < 0 || index >= m_source->ItemCount()) return RECT{0, 0, 0, 0};
  const int top = work.top + m_source->ItemTop(index) - GetScrollPos().cy;
  return RECT{work.left, top, work.right, top + m_source->ItemHeight(index)};
}

// -------------------------------------------------------------- events --

void CVirtualListUI::SetHot(bool has, uint64_t key) {
  if (has == m_hasHot && (!has || key == m_hotKey)) return;
  if (m_hasHot) {
    const uint64_t old = m_hotKey;
    m_hasHot = false;
    NotifyItem(DUI_MSGTYPE_ITEMMOUSELEAVE, old, m_source ? m_source->IndexOfKey(old) : -1, true);
  }
  if (!has) return;
  m_hasHot = true;
  m_hotKey = key;
  NotifyItem(DUI_MSGTYPE_ITEMMOUSEENTER, key, m_source ? m_source->IndexOfKey(key) : -1, true);
}

void CVirtualListUI::NotifyItem(const wchar_t* type, uint64_t key, int index, bool async) {
  if (!m_pManager) return;
  m_pManager->SendNotify(this, type, static_cast<WPARAM>(static_cast<intptr_t>(index)),
                         static_cast<LPARAM>(key), async);
}

bool CVirtualListUI::RowEvent(CControlUI* row, TEventUI& event) {
  uint64_t key = 0;
  const Row* r = RowHolding(row, &key);
  if (!r) return false;
  switch (event.Type) {
    case UIEVENT_MOUSEENTER:
      SetHot(true, key);
      return false;  // the row shows itself hot
    case UIEVENT_MOUSELEAVE:
      // Between a row and the controls in it the mouse stays on the item.
      if (UiPtInRect(r->control->GetPos(), event.ptMouse)) return true;
      if (m_hasHot && m_hotKey == key) SetHot(false, 0);
      return false;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
      if (IsEnabled() && r->control->IsEnabled()) SelectClicked(key, event);
      return true;
    case UIEVENT_DBLCLICK:
      if (IsEnabled() && r->control->IsEnabled() && m_source) {
        const int index = m_source->IndexOfKey(key);
        if (index >= 0) NotifyItem(DUI_MSGTYPE_ITEMDBCLICK, key, index, true);
      }
      return true;
    case UIEVENT_BUTTONUP:
      return true;
    case UIEVENT_KEYDOWN:
    case UIEVENT_SCROLLWHEEL:
      DoEvent(event);
      return true;
    default:
      return false;
  }
}

void CVirtualListUI::SelectClicked(uint64_t key, TEventUI& event) {
  const int index = m_source ? m_source->IndexOfKey(key) : -1;
  if (index < 0) {
    // The item left; its row stands until the next refill.
    SetFocus();
    return;
  }
  SelectItem(index, true);
  NotifyItem(event.Type == UIEVENT_BUTTONDOWN ? DUI_MSGTYPE_ITEMCLICK : DUI_MSGTYPE_ITEMRCLICK, key,
             index, event.Type == UIEVENT_RBUTTONDOWN);
}

void CVirtualListUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_SCROLLWHEEL) {
    // A notch scrolls WheelStep(); a part of a notch its share (wheel.h).
    const long long pixels =
        UiWheelPixels(GET_WHEEL_DELTA_WPARAM(event.wParam), WheelStep(), m_wheelRest);
    if (pixels == 0) return;
    SIZE p = GetScrollPos();
    p.cy = static_cast<LONG>(std::max<long long>(
        0, std::min<long long>(GetScrollRange().cy, static_cast<long long>(p.cy) + pixels)));
    SetScrollPos(p);
    return;
  }
  if (event.Type == UIEVENT_KEYDOWN && m_source) {
    SettleSelection();
    const int count = m_source->ItemCount();
    const int view = std::max(ViewHeight(), 1);
    // With a place kept from a selected item that left, the keys start
    // between the item before it and the item now standing there.
    const int sel = GetCurSel();
    const bool place = sel < 0 && m_hasPlace;
    const int p = place ? PlaceIndex() : -1;
    // The item the downward keys step from, and the upward ones.
    const int below = place ? p - 1 : sel;
    const int above = place ? p : sel;
    switch (event.chKey) {
      case VK_UP:
        MoveSelection(sel < 0 && !place ? 0 : above - 1);
        return;
      case VK_DOWN:
        MoveSelection(below + 1);
        return;
      case VK_HOME:
        MoveSelection(0);
        return;
      case VK_END:
        MoveSelection(count - 1);
        return;
      case VK_PRIOR: {
        if (sel < 0 && !place) {
          MoveSelection(0);
          return;
        }
        // The item a page above, whose row ends where the page starts.
        const int bottom =
            place ? m_source->ItemTop(p) : m_source->ItemTop(sel) + m_source->ItemHeight(sel);
        int to = m_source->IndexAtY(bottom - view);
        if (to >= above) to = above - 1;
        MoveSelection(to);
        return;
      }
      case VK_NEXT: {
        if (below < 0) {
          MoveSelection(0);
          return;
        }
        // The item whose row holds the page's last pixel, the page starting
        // at the selected item (at the place).
        int to = m_source->IndexAtY(m_source->ItemTop(place ? p : sel) + view - 1);
        if (to <= below) to = below + 1;
        MoveSelection(to);
        return;
      }
      case VK_RETURN:
        if (sel >= 0) NotifyItem(DUI_MSGTYPE_ITEMACTIVATE, m_selectedKey, sel, false);
        return;
      default:
        break;
    }
  }
  CContainerUI::DoEvent(event);
}

void CVirtualListUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  if (ApplyListItemAttribute(m_ListInfo, name, value))
    Invalidate();
  else
    CContainerUI::SetAttribute(name, value);
}

}  // namespace DuiLib
