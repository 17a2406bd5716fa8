#include "ui/UIContainer.h"

#include <windows.h>

#include <algorithm>

#include "internal.h"

namespace DuiLib {

namespace {

int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// One axis of a box, so that one layout routine serves columns and rows: the
// main axis runs along the line, the cross axis across it.
struct LineAxis {
  bool vertical;
  int& Main(SIZE& sz) const { return vertical ? sz.cy : sz.cx; }
  int& Cross(SIZE& sz) const { return vertical ? sz.cx : sz.cy; }
  int Lead(const RECT& rc) const { return vertical ? rc.top : rc.left; }
  int Trail(const RECT& rc) const { return vertical ? rc.bottom : rc.right; }
  int CrossLead(const RECT& rc) const { return vertical ? rc.left : rc.top; }
  int CrossTrail(const RECT& rc) const { return vertical ? rc.right : rc.bottom; }
  int ClampMain(CControlUI* c, int v) const {
    return vertical ? Clamp(v, c->GetMinHeight(), c->GetMaxHeight())
                    : Clamp(v, c->GetMinWidth(), c->GetMaxWidth());
  }
  int ClampCross(CControlUI* c, int v) const {
    return vertical ? Clamp(v, c->GetMinWidth(), c->GetMaxWidth())
                    : Clamp(v, c->GetMinHeight(), c->GetMaxHeight());
  }
};

}  // namespace

// ------------------------------------------------------------- scroll bar --

void* CScrollBarUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"ScrollBar") == 0) return this;
  return CControlUI::GetInterface(name);
}

void CScrollBarUI::SetScrollRange(int range) {
  m_nRange = std::max(range, 0);
  m_nScrollPos = Clamp(m_nScrollPos, 0, m_nRange);
}

void CScrollBarUI::SetScrollPos(int pos) { m_nScrollPos = Clamp(pos, 0, m_nRange); }

void CScrollBarUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  if (n == L"linesize")
    m_nLineSize = UiToInt(value);
  else if (n == L"width" || n == L"thickness")
    m_nThickness = std::max(UiToInt(value), 1);
  else if (n == L"thumbcolor")
    m_dwThumbColor = CRenderEngine::ParseColor(value);
  else
    CControlUI::SetAttribute(name, value);
}

void CScrollBarUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  if (!UiIntersectRect(&m_rcPaint, rcPaint, m_rcItem)) return;
  CControlUI::DoPaint(hDC, rcPaint);
  int length = m_bHorizontal ? GetWidth() : GetHeight();
  if (length <= 0) return;
  int page = length;
  int thumb = std::max(
      8, static_cast<int>(static_cast<long long>(length) * page / (page + std::max(m_nRange, 0))));
  int offset =
      m_nRange > 0
          ? static_cast<int>(static_cast<long long>(length - thumb) * m_nScrollPos / m_nRange)
          : 0;
  RECT rc = m_rcItem;
  if (m_bHorizontal) {
    rc.left += offset;
    rc.right = rc.left + thumb;
  } else {
    rc.top += offset;
    rc.bottom = rc.top + thumb;
  }
  CRenderEngine::DrawColor(hDC, rc, m_dwThumbColor);
}

// -------------------------------------------------------------- container --

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
  m_bDelayedDestroy = false;
  RemoveAll();
  delete m_pVerticalScrollBar;
  delete m_pHorizontalScrollBar;
}

void* CContainerUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"IContainer") == 0) return static_cast<IContainerUI*>(this);
  if (name && wcscmp(name, L"Container") == 0) return static_cast<CContainerUI*>(this);
  return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_items[index];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  if (!control) return -1;
  // A child is mostly looked up where it was last put or found (a row just
  // found by its index, a selected row): only a moved one is searched for.
  const int hint = control->m_iPlaceHint;
  if (hint >= 0 && hint < GetCount() && m_items[hint] == control) return hint;
  auto it = std::find(m_items.begin(), m_items.end(), control);
  if (it == m_items.end()) return -1;
  control->m_iPlaceHint = static_cast<int>(it - m_items.begin());
  return control->m_iPlaceHint;
}

bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
  int cur = GetItemIndex(control);
  if (cur < 0 || index < 0 || index >= GetCount()) return false;
  m_items.erase(m_items.begin() + cur);
  m_items.insert(m_items.begin() + index, control);
  control->m_iPlaceHint = index;
  NeedUpdate();
  return true;
}

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (!control || index < 0 || index > GetCount()) return false;
  // A container put under itself or one of its own children would hold
  // itself: every walk up or down the tree would go round for ever.
  for (const CControlUI* up = this; up; up = up->GetParent())
    if (up == control) return false;
  if (m_pManager)
    m_pManager->InitControls(control, this);
  else
    control->SetManager(nullptr, this, false);
  m_items.insert(m_items.begin() + index, control);
  control->m_iPlaceHint = index;
  if (!IsVisible()) control->SetInternVisible(false);
  NeedUpdate();
  return true;
}

bool CContainerUI::Remove(CControlUI* control, bool doNotDestroy) {
  int index = GetItemIndex(control);
  if (index < 0) return false;
  return RemoveAt(index, doNotDestroy);
}

bool CContainerUI::RemoveAt(int index, bool doNotDestroy) {
  CControlUI* control = GetItemAt(index);
  if (!control) return false;
  m_items.erase(m_items.begin() + index);
  NeedUpdate();
  if (doNotDestroy || !m_bAutoDestroy) {
    // Kept, it may outlive this container and the window: it and its own
    // children leave the window's bookkeeping (names, timers, option groups,
    // focus) and it forgets its parent, so nothing it does later reaches
    // either. Adding it again gives it both back.
    control->SetManager(nullptr, nullptr, false);
    return true;
  }
  if (m_bDelayedDestroy && m_pManager)
    m_pManager->AddDelayedCleanup(control);
  else
    delete control;
  return true;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  items.swap(m_items);
  for (CControlUI* c : items) {
    if (!m_bAutoDestroy) {
      c->SetManager(nullptr, nullptr, false);  // kept: as in RemoveAt
      continue;
    }
    if (m_bDelayedDestroy && m_pManager)
      m_pManager->AddDelayedCleanup(c);
    else
      delete c;
  }
  if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetScrollPos(0);
  NeedUpdate();
}

void CContainerUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_SETFOCUS) {
    m_bFocused = true;
    FireEvent(L"EventFocusIn", &event);
    return;
  }
  if (event.Type == UIEVENT_KILLFOCUS) {
    m_bFocused = false;
    FireEvent(L"EventFocusOut", &event);
    return;
  }
  if (event.Type == UIEVENT_SCROLLWHEEL && m_pVerticalScrollBar &&
      m_pVerticalScrollBar->IsVisible()) {
    // The desktop's lines per notch of the bar's line size; a part of a
    // notch (a smooth wheel) scrolls its part, at least a pixel.
    UINT lines = 3;
    if (!::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0) || lines == 0) lines = 3;
    const int delta = GET_WHEEL_DELTA_WPARAM(event.wParam);
    long long pixels = -static_cast<long long>(delta) * static_cast<long long>(lines) *
                       m_pVerticalScrollBar->GetLineSize() / WHEEL_DELTA;
    if (pixels == 0 && delta != 0) pixels = delta > 0 ? -1 : 1;
    SIZE p = GetScrollPos();
    p.cy = static_cast<LONG>(
        std::max<long long>(0, std::min<long long>(GetScrollRange().cy, p.cy + pixels)));
    SetScrollPos(p);
    return;
  }
  CControlUI::DoEvent(event);
}

void CContainerUI::SetVisible(bool visible) {
  if (m_bVisible == visible) return;
  CControlUI::SetVisible(visible);
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetMouseEnabled(bool enabled) { CControlUI::SetMouseEnabled(enabled); }

void CContainerUI::SetInset(RECT inset) {
  m_rcInset = inset;
  NeedUpdate();
}
void CContainerUI::SetChildPadding(int padding) {
  m_iChildPadding = padding;
  NeedUpdate();
}

int CContainerUI::FindSelectable(int index, bool forward) const {
  return index >= 0 && index < GetCount() ? index : -1;
}

RECT CContainerUI::GetWorkRect(RECT rc) const {
  rc = UiDeflateRect(rc, m_rcInset);
  if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible())
    rc.right -= m_pVerticalScrollBar->GetFixedWidth();
  if (m_pHorizontalScrollBar && m_pHorizontalScrollBar->IsVisible())
    rc.bottom -= m_pHorizontalScrollBar->GetFixedWidth();
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

void CContainerUI::LayoutInLine(RECT rc, bool needInvalidate, bool vertical) {
  CControlUI::SetPos(rc, needInvalidate);
  RECT work = GetWorkRect(rc);
  if (m_items.empty()) {
    ProcessScrollBar(work, 0, 0);
    return;
  }
  const LineAxis ax{vertical};
  SIZE available{work.right - work.left, work.bottom - work.top};
  // First pass: fixed lengths and how many children share the rest.
  int adjustables = 0, fixed = 0, estimated = 0;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    SIZE sz = c->EstimateSize(available);
    RECT pad = c->GetPadding();
    if (ax.Main(sz) == 0)
      ++adjustables;
    else
      fixed += ax.ClampMain(c, ax.Main(sz));
    fixed += ax.Lead(pad) + ax.Trail(pad);
    ++estimated;
  }
  if (estimated > 1) fixed += (estimated - 1) * m_iChildPadding;
  int expand = 0, remain = 0;
  if (adjustables > 0) {
    int spare = std::max(0, ax.Main(available) - fixed);
    expand = spare / adjustables;
    remain = spare - expand * adjustables;
  }
  // Second pass: place.
  int scrollY = m_pVerticalScrollBar ? m_pVerticalScrollBar->GetScrollPos() : 0;
  int scrollX = m_pHorizontalScrollBar ? m_pHorizontalScrollBar->GetScrollPos() : 0;
  SIZE scroll{scrollX, scrollY};
  int pos = ax.Lead(work) - ax.Main(scroll);
  int mainNeeded = 0, crossNeeded = 0, adjusted = 0, placed = 0;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = m_items[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    RECT pad = c->GetPadding();
    SIZE sz = c->EstimateSize(available);
    if (ax.Main(sz) == 0) {
      ++adjusted;
      ax.Main(sz) = expand + (adjusted == adjustables ? remain : 0);
    }
    ax.Main(sz) = ax.ClampMain(c, ax.Main(sz));
    if (ax.Cross(sz) == 0)
      ax.Cross(sz) = ax.Cross(available) - ax.CrossLead(pad) - ax.CrossTrail(pad);
    ax.Cross(sz) = ax.ClampCross(c, ax.Cross(sz));
    if (ax.Cross(sz) < 0) ax.Cross(sz) = 0;
    pos += ax.Lead(pad);
    int across = ax.CrossLead(work) - ax.Cross(scroll) + ax.CrossLead(pad);
    RECT rcCtrl = vertical ? RECT{across, pos, across + sz.cx, pos + sz.cy}
                           : RECT{pos, across, pos + sz.cx, across + sz.cy};
    c->SetPos(rcCtrl, false);
    pos += ax.Main(sz) + ax.Trail(pad);
    mainNeeded += ax.Lead(pad) + ax.Main(sz) + ax.Trail(pad);
    crossNeeded = std::max<int>(crossNeeded, ax.CrossLead(pad) + ax.Cross(sz) + ax.CrossTrail(pad));
    if (++placed < estimated) {
      pos += m_iChildPadding;
      mainNeeded += m_iChildPadding;
    }
  }
  if (vertical)
    ProcessScrollBar(work, crossNeeded, mainNeeded);
  else
    ProcessScrollBar(work, mainNeeded, crossNeeded);
}

void CContainerUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  if (m_items.empty()) return;
  RECT work = GetWorkRect(rc);
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = m_items[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    RECT padding = c->GetPadding();
    RECT rcCtrl{work.left + padding.left, work.top + padding.top, work.right - padding.right,
                work.bottom - padding.bottom};
    c->SetPos(rcCtrl, false);
  }
}

void CContainerUI::SetFloatPos(int index) {
  CControlUI* c = GetItemAt(index);
  if (!c || !c->IsVisible() || !c->IsFloat()) return;
  // Float children sit at their fixed position from this control's corner.
  SIZE xy = c->GetFixedXY();
  int w = c->GetFixedWidth(), h = c->GetFixedHeight();
  SIZE est = c->EstimateSize(SIZE{GetWidth(), GetHeight()});
  if (w == 0) w = est.cx;
  if (h == 0) h = est.cy;
  RECT rcCtrl{m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, m_rcItem.left + xy.cx + w,
              m_rcItem.top + xy.cy + h};
  c->SetPos(rcCtrl, false);
}

void CContainerUI::ProcessScrollBar(RECT rc, int cxRequired, int cyRequired) {
  if (m_bScrollProcess) return;
  bool changed = false;
  // A bar shows only while the content overflows, along the inner edge.
  auto update = [&changed](CScrollBarUI* bar, int range, RECT pos) {
    bool show = range > 0;
    if (show != bar->IsVisible()) {
      bar->SetVisible(show);
      changed = true;
    }
    bar->SetScrollRange(range);
    bar->SetPos(pos, false);
  };
  const RECT inner = UiDeflateRect(m_rcItem, m_rcInset);
  if (m_pVerticalScrollBar) {
    RECT work = GetWorkRect(m_rcItem);
    int t = m_pVerticalScrollBar->GetFixedWidth();
    update(m_pVerticalScrollBar, std::max(0, cyRequired - (work.bottom - work.top)),
           RECT{inner.right - t, inner.top, inner.right, inner.bottom});
  }
  if (m_pHorizontalScrollBar) {
    RECT work = GetWorkRect(m_rcItem);
    int t = m_pHorizontalScrollBar->GetFixedWidth();
    update(m_pHorizontalScrollBar, std::max(0, cxRequired - (work.right - work.left)),
           RECT{inner.left, inner.bottom - t, inner.right, inner.bottom});
  }
  if (changed) {
    // The work area changed width; lay out once more with the new bars.
    m_bScrollProcess = true;
    SetPos(m_rcItem, false);
    m_bScrollProcess = false;
  }
}

void CContainerUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  RECT rcTemp;
  if (!UiIntersectRect(&rcTemp, rcPaint, m_rcItem)) return;
  CControlUI::DoPaint(hDC, rcPaint);
  cairo_t* cr = CUiDC::FromHDC(hDC)->GetCairo();
  if (!cr) return;
  RECT inner{m_rcItem.left + m_rcInset.left, m_rcItem.top + m_rcInset.top,
             m_rcItem.right - m_rcInset.right, m_rcItem.bottom - m_rcInset.bottom};
  RECT clip;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    // Float children may draw over the inset; the others stay inside it.
    const RECT& bound = c->IsFloat() ? m_rcItem : inner;
    if (!UiIntersectRect(&clip, rcTemp, bound)) continue;
    if (!UiIntersectRect(nullptr, clip, c->GetPos())) continue;
    cairo_save(cr);
    cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
    cairo_clip(cr);
    c->DoPaint(hDC, clip);
    cairo_restore(cr);
  }
  if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible())
    m_pVerticalScrollBar->DoPaint(hDC, rcTemp);
  if (m_pHorizontalScrollBar && m_pHorizontalScrollBar->IsVisible())
    m_pHorizontalScrollBar->DoPaint(hDC, rcTemp);
}

void CContainerUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  if (n == L"inset") {
    RECT rc;
    if (UiParseRect(value, &rc)) SetInset(rc);
  } else if (n == L"mousechild") {
    SetMouseChildEnabled(UiParseBool(value));
  } else if (n == L"vscrollbar") {
    EnableScrollBar(UiParseBool(value), m_pHorizontalScrollBar != nullptr);
  } else if (n == L"hscrollbar") {
    EnableScrollBar(m_pVerticalScrollBar != nullptr, UiParseBool(value));
  } else if (n == L"childpadding") {
    SetChildPadding(UiToInt(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  for (CControlUI* c : m_items) c->SetManager(manager, this, init);
  if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetManager(manager, this, init);
  if (m_pHorizontalScrollBar) m_pHorizontalScrollBar->SetManager(manager, this, init);
  CControlUI::SetManager(manager, parent, init);
}

CControlUI* CContainerUI::FindControl(FINDCONTROLPROC proc, void* data, UINT flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if ((flags & UIFIND_HITTEST) && !UiPtInRect(m_rcItem, *static_cast<POINT*>(data))) return nullptr;
  if ((flags & UIFIND_HITTEST) && !m_bMouseChildEnabled)
    return CControlUI::FindControl(proc, data, flags);
  if (flags & UIFIND_ME_FIRST) {
    CControlUI* me = CControlUI::FindControl(proc, data, flags);
    if (me) return me;
  }
  if (flags & UIFIND_HITTEST) {
    for (CScrollBarUI* bar : {m_pVerticalScrollBar, m_pHorizontalScrollBar}) {
      if (!bar) continue;
      CControlUI* r = bar->FindControl(proc, data, flags);
      if (r) return r;
    }
  }
  if (flags & UIFIND_TOP_FIRST) {
    for (int i = GetCount() - 1; i >= 0; --i) {
      CControlUI* r = m_items[i]->FindControl(proc, data, flags);
      if (r) return r;
    }
  } else {
    for (CControlUI* c : m_items) {
      CControlUI* r = c->FindControl(proc, data, flags);
      if (r) return r;
    }
  }
  if (flags & UIFIND_ME_FIRST) return nullptr;
  return CControlUI::FindControl(proc, data, flags);
}

CControlUI* CContainerUI::FindSubControl(const wchar_t* name) {
  if (!name) return nullptr;
  return FindControl(
      [](CControlUI* c, void* d) -> CControlUI* {
        return c->GetName() == static_cast<const wchar_t*>(d) ? c : nullptr;
      },
      const_cast<wchar_t*>(name), UIFIND_ALL);
}

SIZE CContainerUI::GetScrollPos() const {
  return SIZE{m_pHorizontalScrollBar ? m_pHorizontalScrollBar->GetScrollPos() : 0,
              m_pVerticalScrollBar ? m_pVerticalScrollBar->GetScrollPos() : 0};
}

SIZE CContainerUI::GetScrollRange() const {
  return SIZE{m_pHorizontalScrollBar ? m_pHorizontalScrollBar->GetScrollRange() : 0,
              m_pVerticalScrollBar ? m_pVerticalScrollBar->GetScrollRange() : 0};
}

void CContainerUI::SetScrollPos(SIZE pos) {
  SIZE old = GetScrollPos();
  if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetScrollPos(pos.cy);
  if (m_pHorizontalScrollBar) m_pHorizontalScrollBar->SetScrollPos(pos.cx);
  SIZE now = GetScrollPos();
  if (now.cx == old.cx && now.cy == old.cy) return;
  // Children move by the difference; a full layout keeps things simple.
  SetPos(m_rcItem, true);
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_SCROLL);
}

void CContainerUI::LineUp() {
  SIZE p = GetScrollPos();
  p.cy -= m_pVerticalScrollBar ? m_pVerticalScrollBar->GetLineSize() : 8;
  SetScrollPos(p);
}

void CContainerUI::LineDown() {
  SIZE p = GetScrollPos();
  p.cy += m_pVerticalScrollBar ? m_pVerticalScrollBar->GetLineSize() : 8;
  SetScrollPos(p);
}

void CContainerUI::PageUp() {
  SIZE p = GetScrollPos();
  p.cy -= GetHeight() - m_rcInset.top - m_rcInset.bottom;
  SetScrollPos(p);
}

void CContainerUI::PageDown() {
  SIZE p = GetScrollPos();
  p.cy += GetHeight() - m_rcInset.top - m_rcInset.bottom;
  SetScrollPos(p);
}

void CContainerUI::HomeUp() {
  SIZE p = GetScrollPos();
  p.cy = 0;
  SetScrollPos(p);
}

void CContainerUI::EndDown() {
  // The range is known only after layout; lay out first if needed.
  if (m_pManager && (m_bUpdateNeeded || m_pManager->IsUpdateNeeded())) m_pManager->UpdateLayout();
  SIZE p = GetScrollPos();
  p.cy = GetScrollRange().cy;
  SetScrollPos(p);
}

void CContainerUI::LineLeft() {
  SIZE p = GetScrollPos();
  p.cx -= 8;
  SetScrollPos(p);
}

void CContainerUI::LineRight() {
  SIZE p = GetScrollPos();
  p.cx += 8;
  SetScrollPos(p);
}

void CContainerUI::EnableScrollBar(bool enableVertical, bool enableHorizontal) {
  if (enableVertical && !m_pVerticalScrollBar) {
    m_pVerticalScrollBar = new CScrollBarUI();
    m_pVerticalScrollBar->SetVisible(false);
    m_pVerticalScrollBar->SetManager(m_pManager, this, false);
  } else if (!enableVertical && m_pVerticalScrollBar) {
    delete m_pVerticalScrollBar;
    m_pVerticalScrollBar = nullptr;
  }
  if (enableHorizontal && !m_pHorizontalScrollBar) {
    m_pHorizontalScrollBar = new CScrollBarUI();
    m_pHorizontalScrollBar->SetHorizontal(true);
    m_pHorizontalScrollBar->SetVisible(false);
    m_pHorizontalScrollBar->SetManager(m_pManager, this, false);
  } else if (!enableHorizontal && m_pHorizontalScrollBar) {
    delete m_pHorizontalScrollBar;
    m_pHorizontalScrollBar = nullptr;
  }
  NeedUpdate();
}

// -------------------------------------------------------- vertical layout --

void* CVerticalLayoutUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"VerticalLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  LayoutInLine(rc, needInvalidate, true);
}

// ------------------------------------------------------ horizontal layout --

void* CHorizontalLayoutUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"HorizontalLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  LayoutInLine(rc, needInvalidate, false);
}

// ------------------------------------------------------------ tile layout --

void* CTileLayoutUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"TileLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}

void CTileLayoutUI::SetItemSize(SIZE size) {
  m_szItem = size;
  NeedUpdate();
}

void CTileLayoutUI::SetColumns(int columns) {
  if (columns <= 0) return;
  m_nColumns = columns;
  NeedUpdate();
}

void CTileLayoutUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  if (n == L"itemsize") {
    SIZE sz;
    if (UiParseSize(value, &sz)) SetItemSize(sz);
  } else if (n == L"columns") {
    SetColumns(UiToInt(value));
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

int CTileLayoutUI::FitColumns(int workWidth) {
  if (m_szItem.cx > 0) {
    m_nColumns = workWidth / m_szItem.cx;
    if (m_nColumns * (m_szItem.cx + m_iChildPadding) > workWidth) --m_nColumns;
    if (m_nColumns < 1) m_nColumns = 1;
  }
  return std::max(m_nColumns, 1);
}

void CTileLayoutUI::PlaceInCell(CControlUI* child, int left, int top, int width, int height) {
  const RECT pad = child->GetPadding();
  const int innerW = width - pad.left - pad.right;
  const int innerH = height - pad.top - pad.bottom;
  SIZE sz = child->EstimateSize(SIZE{innerW, innerH});
  if (sz.cx == 0) sz.cx = innerW;
  if (sz.cy == 0) sz.cy = innerH;
  sz.cx = Clamp(sz.cx, child->GetMinWidth(), child->GetMaxWidth());
  sz.cy = Clamp(sz.cy, child->GetMinHeight(), child->GetMaxHeight());
  const int x = left + pad.left + (innerW - sz.cx) / 2;
  const int y = top + pad.top + (innerH - sz.cy) / 2;
  child->SetPos(RECT{x, y, x + sz.cx, y + sz.cy}, false);
}

void CTileLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  RECT work = GetWorkRect(rc);
  if (m_items.empty()) {
    ProcessScrollBar(work, 0, 0);
    return;
  }
  const int workWidth = work.right - work.left;
  const int columns = FitColumns(workWidth);
  const int cellWidth = m_szItem.cx > 0
                            ? m_szItem.cx
                            : std::max(0, (workWidth - (columns - 1) * m_iChildPadding) / columns);
  int scrollY = m_pVerticalScrollBar ? m_pVerticalScrollBar->GetScrollPos() : 0;
  int scrollX = m_pHorizontalScrollBar ? m_pHorizontalScrollBar->GetScrollPos() : 0;

  // Gather the visible, non-float children into rows.
  std::vector<int> flow;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = m_items[i];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    flow.push_back(i);
  }
  int y = work.top - scrollY;
  int cyNeeded = 0;
  for (size_t start = 0; start < flow.size(); start += columns) {
    size_t end = std::min(flow.size(), start + columns);
    int cellHeight = m_szItem.cy;
    if (cellHeight <= 0) {
      // Without an item height a row is as high as its tallest child.
      for (size_t k = start; k < end; ++k) {
        CControlUI* c = m_items[flow[k]];
        RECT pad = c->GetPadding();
        SIZE sz = c->EstimateSize(SIZE{cellWidth, 0});
        cellHeight = std::max<int>(cellHeight, sz.cy + pad.top + pad.bottom);
      }
    }
    int x = work.left - scrollX;
    for (size_t k = start; k < end; ++k) {
      PlaceInCell(m_items[flow[k]], x, y, cellWidth, cellHeight);
      x += cellWidth + m_iChildPadding;
    }
    y += cellHeight;
    cyNeeded += cellHeight;
    if (end < flow.size()) {
      y += m_iChildPadding;
      cyNeeded += m_iChildPadding;
    }
  }
  ProcessScrollBar(work, 0, cyNeeded);
}

// ------------------------------------------------------------- tab layout --

void* CTabLayoutUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"TabLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  int at = GetItemIndex(control);
  if (m_iCurSel < 0 && control->IsVisible()) {
    m_iCurSel = at;
  } else {
    if (m_iCurSel >= 0 && at <= m_iCurSel) ++m_iCurSel;
    control->SetVisible(false);
  }
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control, bool doNotDestroy) {
  int index = GetItemIndex(control);
  if (index < 0) return false;
  bool ok = CContainerUI::Remove(control, doNotDestroy);
  if (!ok) return false;
  if (m_iCurSel == index) {
    m_iCurSel = -1;
    if (GetCount() > 0) SelectItem(0);
  } else if (m_iCurSel > index) {
    --m_iCurSel;
  }
  return true;
}

void CTabLayoutUI::RemoveAll() {
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  if (index == m_iCurSel) return true;
  int old = m_iCurSel;
  m_iCurSel = index;
  for (int i = 0; i < GetCount(); ++i) m_items[i]->SetVisible(i == index);
  NeedParentUpdate();
  if (m_pManager) {
    m_pManager->SetFocus(nullptr);
    m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, index, old);
  }
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control) {
  int index = GetItemIndex(control);
  return index >= 0 && SelectItem(index);
}

void CTabLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  RECT work = GetWorkRect(rc);
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = m_items[i];
    if (c->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    if (i != m_iCurSel) continue;
    RECT pad = c->GetPadding();
    RECT rcCtrl{work.left + pad.left, work.top + pad.top, work.right - pad.right,
                work.bottom - pad.bottom};
    SIZE sz = c->EstimateSize(SIZE{rcCtrl.right - rcCtrl.left, rcCtrl.bottom - rcCtrl.top});
    if (sz.cx > 0) rcCtrl.right = rcCtrl.left + sz.cx;
    if (sz.cy > 0) rcCtrl.bottom = rcCtrl.top + sz.cy;
    c->SetPos(rcCtrl, false);
  }
}

void CTabLayoutUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  if (name && wcscmp(name, L"selectedid") == 0)
    SelectItem(UiToInt(value));
  else
    CContainerUI::SetAttribute(name, value);
}

}  // namespace DuiLib
