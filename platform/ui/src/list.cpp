/*
 * Implements selectable rows and the two controls that own them, a scrolling list and a drop-down
 * combo. The owner holds the selected index in m_iCurSel while a row holds its own mark. A click
 * runs from the row's DoEvent through Select to the owner's SelectItem, which unmarks the old row,
 * marks the new one and sends ITEMSELECT. Keys a row has no use for go up to its owner. Rows take
 * their colours, font and padding from the owner's TListInfoUI. AddAt and RemoveAt keep the index
 * and the rows' owner pointers in step with the children.
 */
#include "ui/UIList.h"

#include <windows.h>

#include <algorithm>

#include "internal.h"

namespace DuiLib {

namespace {

IListItemUI* AsListItem(CControlUI* c) {
  return c ? static_cast<IListItemUI*>(c->GetInterface(L"ListItem")) : nullptr;
}

// Takes a child just inserted at index into an owner's items: the child
// learns its owner and the selection stays on its item. Indexes are found
// when asked, so no other item is renumbered.
IListItemUI* AdoptItem(CContainerUI& owner, CControlUI* control, int index, int& curSel) {
  IListItemUI* item = AsListItem(control);
  if (item) item->SetOwner(&owner);
  // An insertion at or before the selected index pushes the selected item one place down: with
  // curSel 2, inserting at 1 or at 2 makes it 3, inserting at 3 leaves it.
  if (curSel >= 0 && index <= curSel) ++curSel;
  return item;
}

// An item leaving its owner keeps the index it had there, and no pointer
// to the owner: a kept item may outlive it.
void ReleaseItem(CControlUI* control, int index) {
  IListItemUI* item = AsListItem(control);
  if (!item) return;
  // Once the owner is cleared, GetIndex has no container to ask and answers with the index stored
  // here.
  item->SetOwner(nullptr);
  item->SetIndex(index);
}

// Items leaving all at once: those that outlive their owner (kept by their
// caller, or freed later) keep their indexes and no pointer to it.
void ReleaseItems(const CContainerUI& owner) {
  for (int i = 0; i < owner.GetCount(); ++i) ReleaseItem(owner.GetItemAt(i), i);
}

// Keeps the selection on its item when the child at index is removed.
void UnselectRemoved(int index, int& curSel) {
  if (index == curSel)
    curSel = -1;
  else if (index < curSel)
    --curSel;
}

// Takes the selection mark off the selected item, if any; no item is
// selected afterwards.
void UnselectCurrent(CContainerUI& owner, int& curSel) {
  if (curSel < 0) return;
  IListItemUI* prev = AsListItem(owner.GetItemAt(curSel));
  // The index is cleared before the item is told, so whatever Select(false) sets off already finds
  // the owner without a selection.
  curSel = -1;
  if (prev) prev->Select(false);
}

// Remove(control) of a list-like owner: by the control's index.
template <class Owner>
bool RemoveControl(Owner& owner, CControlUI* control, bool doNotDestroy) {
  // A control that is not a child gives a negative index and the call fails. Going through
  // RemoveAt keeps the selection and owner bookkeeping in one place.
  int index = owner.GetItemIndex(control);
  return index >= 0 && owner.RemoveAt(index, doNotDestroy);
}

// Picks by precedence: selected, then hot while enabled, then normal. There is no falling back
// between them: a selected row whose dwSelectedBkColor is 0 gets 0, which DrawItemBk takes as
// nothing to fill, even if dwBkColor is set.
DWORD ItemBkColor(TListInfoUI* info, bool selected, bool hot, bool enabled) {
  if (!info) return 0;
  if (selected) return info->dwSelectedBkColor;
  if (hot && enabled) return info->dwHotBkColor;
  return info->dwBkColor;
}

}  // namespace

// ------------------------------------------------------ list item behaviour --

template <class TBase>
void CListItemBaseUI<TBase>::SetOwner(CControlUI* owner) {
  // GetInterface returns void*, so the casts here hold only if the owner's GetInterface returns
  // exactly an IListOwnerUI* and a CContainerUI* for these names. The first serves selection and
  // looks, the second serves GetIndex.
  m_pOwner = owner ? static_cast<IListOwnerUI*>(owner->GetInterface(L"IListOwner")) : nullptr;
  m_pIndexBox = owner ? static_cast<CContainerUI*>(owner->GetInterface(L"Container")) : nullptr;
}

template <class TBase>
int CListItemBaseUI<TBase>::GetIndex() const {
  if (!m_pIndexBox) return m_iIndex;
  // Asks the container for the current position, so insertions and removals elsewhere need no
  // update here. The stored m_iIndex is used when there is no container or it does not know this
  // item.
  const int index =
      m_pIndexBox->GetItemIndex(const_cast<CControlUI*>(static_cast<const CControlUI*>(this)));
  return index >= 0 ? index : m_iIndex;
}

template <class TBase>
void CListItemBaseUI<TBase>::SetVisible(bool visible) {
  TBase::SetVisible(visible);
  // A selected row that becomes hidden gives up the selection. Its mark is dropped before the
  // owner is told, so the Select(false) that comes back from SelectItem(-1) finds nothing to
  // change.
  if (!this->IsVisible() && m_bSelected) {
    m_bSelected = false;
    if (m_pOwner) m_pOwner->SelectItem(-1);
  }
}

// Row and owner call each other here, and the order of assignments ends the loop. From a click,
// the mark is set first, so the owner's Select(true) coming back returns at the equality test.
// From SelectItem(3), the owner has already set its index to 3, so GetCurSel() equals GetIndex()
// and SelectItem is not called again. A disabled row refuses either change.
template <class TBase>
bool CListItemBaseUI<TBase>::Select(bool select) {
  if (!this->IsEnabled()) return false;
  if (select == m_bSelected) return true;
  m_bSelected = select;
  if (select && m_pOwner) {
    const int index = GetIndex();
    if (m_pOwner->GetCurSel() != index) m_pOwner->SelectItem(index);
  }
  this->Invalidate();
  return true;
}

template <class TBase>
bool CListItemBaseUI<TBase>::Activate() {
  if (!TBase::Activate()) return false;
  if (this->m_pManager) this->m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMACTIVATE);
  return true;
}

template <class TBase>
void CListItemBaseUI<TBase>::DoEvent(TEventUI& event) {
  // The owner sees the event first and can consume it by returning true from RowEvent; nothing
  // below runs then.
  if (m_pOwner && m_pOwner->RowEvent(this, event)) return;
  // A row that ignores the mouse hands mouse events to its owner, or to the base class when it has
  // none. The range bounds are exclusive marker values, not events.
  if (!this->IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN &&
      event.Type < UIEVENT__MOUSEEND) {
    if (m_pOwner)
      m_pOwner->DoEvent(event);
    else
      TBase::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_DBLCLICK:
      if (this->IsEnabled()) Activate();
      return;
    case UIEVENT_KEYDOWN:
      if (this->IsEnabled() && event.chKey == VK_RETURN) {
        Activate();
        return;
      }
      // Keys other than Return leave the switch and reach the owner's DoEvent below; that is how
      // the arrow keys move the selection while a row has the focus.
      break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
      if (this->IsEnabled()) {
        // ITEMCLICK goes out before the selection changes, so it precedes the ITEMSELECT that
        // Select may cause. It is also sent for a row that is already selected, where Select does
        // nothing more.
        if (this->m_pManager) this->m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
        Select();
      }
      return;
    case UIEVENT_BUTTONUP:
      return;
    case UIEVENT_MOUSEENTER:
      m_uButtonState |= UISTATE_HOT;
      this->Invalidate();
      return;
    case UIEVENT_MOUSELEAVE:
      m_uButtonState &= ~UISTATE_HOT;
      this->Invalidate();
      return;
    default:
      break;
  }
  if (m_pOwner)
    m_pOwner->DoEvent(event);
  else
    TBase::DoEvent(event);
}

template <class TBase>
void CListItemBaseUI<TBase>::DrawItemBk(HDC hDC, const RECT& rcItem) {
  TListInfoUI* info = m_pOwner ? m_pOwner->GetListInfo() : nullptr;
  DWORD color =
      ItemBkColor(info, m_bSelected, (m_uButtonState & UISTATE_HOT) != 0, this->IsEnabled());
  // Fills m_rcPaint, not the whole row, so the caller's DoPaint must have intersected it with the
  // dirty rectangle first. Colour 0 stands for no fill.
  if (color) CRenderEngine::DrawColor(hDC, this->m_rcPaint, color);
}

// The member templates are defined in this source, so each base class in use needs its
// instantiation here; another base without one would fail to link.
template class CListItemBaseUI<CControlUI>;
template class CListItemBaseUI<CContainerUI>;

// ----------------------------------------------------------- list element --

void* CListElementUI::GetInterface(const wchar_t* name) {
  // The cast to IListItemUI* comes before the conversion to void*, because AsListItem casts the
  // void* straight back to that type; returning plain this could point at a different base
  // subobject.
  if (name && wcscmp(name, L"ListItem") == 0) return static_cast<IListItemUI*>(this);
  if (name && wcscmp(name, L"ListElement") == 0) return this;
  return CControlUI::GetInterface(name);
}

void CListElementUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  // On an element without an owner this sets just its own mark. CComboUI::AddAt looks for that
  // mark when the element is added.
  if (name && wcscmp(name, L"selected") == 0)
    Select(UiParseBool(value));
  else
    CControlUI::SetAttribute(name, value);
}

void CListElementUI::DrawItemBk(HDC hDC, const RECT& rcItem) {
  CListItemBaseUI::DrawItemBk(hDC, rcItem);
  if (!m_sBkImage.IsEmpty()) DrawImage(hDC, m_sBkImage);
}

void CListElementUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  // Sets m_rcPaint, which the drawing steps below depend on, and skips a row outside the dirty
  // area. The layers then go from back to front: own colour, row state colour and image, text,
  // border.
  if (!UiIntersectRect(&m_rcPaint, rcPaint, m_rcItem)) return;
  CControlUI::PaintBkColor(hDC);
  DrawItemBk(hDC, m_rcItem);
  DrawItemText(hDC, m_rcItem);
  PaintBorder(hDC);
}

void* CListLabelElementUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"ListLabelElement") == 0) return this;
  return CListElementUI::GetInterface(name);
}

SIZE CListLabelElementUI::EstimateSize(SIZE available) {
  if (!m_pOwner || !m_pManager) return m_cxyFixed;
  SIZE sz = m_cxyFixed;
  // A fixed height wins; 0 means the height follows the owner's item font and padding. A line
  // height of 16 with padding of 2 above and below gives 16 + 8 + 2 + 2 = 28. Without an owner or
  // manager there is no font to measure, hence the early return.
  if (sz.cy == 0) {
    TListInfoUI* info = m_pOwner->GetListInfo();
    sz.cy = GetTextEngine()->LineHeight(*m_pManager->GetFontInfo(info->iFont)) + 8 +
            info->rcTextPadding.top + info->rcTextPadding.bottom;
  }
  return sz;
}

void CListLabelElementUI::DrawItemText(HDC hDC, const RECT& rcItem) {
  if (m_sText.IsEmpty() || !m_pOwner || !m_pManager) return;
  TListInfoUI* info = m_pOwner->GetListInfo();
  // Later tests override earlier ones, so disabled beats selected and selected beats hot: a
  // disabled row that is both selected and hot is drawn in dwDisabledTextColor.
  DWORD color = info->dwTextColor;
  if (m_uButtonState & UISTATE_HOT) color = info->dwHotTextColor;
  if (m_bSelected) color = info->dwSelectedTextColor;
  if (!IsEnabled()) color = info->dwDisabledTextColor;
  RECT rc = UiDeflateRect(rcItem, info->rcTextPadding);
  if (info->bShowHtml) {
    int links = 0;
    CRenderEngine::DrawHtmlText(hDC, m_pManager, rc, m_sText, color, nullptr, nullptr, links,
                                info->uTextStyle);
  } else {
    CRenderEngine::DrawText(hDC, m_pManager, rc, m_sText, color, info->iFont, info->uTextStyle);
  }
}

// ------------------------------------------------- list container element --

void* CListContainerElementUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"ListItem") == 0) return static_cast<IListItemUI*>(this);
  if (name && wcscmp(name, L"ListContainerElement") == 0) return this;
  return CContainerUI::GetInterface(name);
}

void CListContainerElementUI::DoEvent(TEventUI& event) {
  // Focus and timers belong to the container itself, never to the owner.
  switch (event.Type) {
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS:
    case UIEVENT_TIMER:
      CContainerUI::DoEvent(event);
      return;
    default:
      CListItemBaseUI::DoEvent(event);
  }
}

void CListContainerElementUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  // The intersection has to come first because DrawItemBk fills m_rcPaint. The row colour is laid
  // down before the container paints, so child controls appear on top of it.
  if (!UiIntersectRect(&m_rcPaint, rcPaint, m_rcItem)) return;
  DrawItemBk(hDC, m_rcItem);
  CContainerUI::DoPaint(hDC, rcPaint);
}

// ------------------------------------------------------------------- list --

CListUI::CListUI() { EnableScrollBar(true, false); }

// Runs before the base destructors, while the children can still be reached, so a row that
// outlives the list keeps no pointer into it.
CListUI::~CListUI() { ReleaseItems(*this); }

void* CListUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"List") == 0) return this;
  if (name && wcscmp(name, L"IListOwner") == 0) return static_cast<IListOwnerUI*>(this);
  return CVerticalLayoutUI::GetInterface(name);
}

bool CListUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CListUI::AddAt(CControlUI* control, int index) {
  if (!CVerticalLayoutUI::AddAt(control, index)) return false;
  // Adoption follows a successful insertion, since a refused control must neither get this owner
  // nor shift the selection.
  AdoptItem(*this, control, index, m_iCurSel);
  return true;
}

bool CListUI::Remove(CControlUI* control, bool doNotDestroy) {
  return RemoveControl(*this, control, doNotDestroy);
}

bool CListUI::RemoveAt(int index, bool doNotDestroy) {
  if (!GetItemAt(index)) return false;
  // Selection and owner pointer are settled before the base class removes the child, as the
  // control may be destroyed by that call. Removing the selected row leaves no selection and sends
  // no ITEMSELECT.
  UnselectRemoved(index, m_iCurSel);
  ReleaseItem(GetItemAt(index), index);
  return CVerticalLayoutUI::RemoveAt(index, doNotDestroy);
}

void CListUI::RemoveAll() {
  m_iCurSel = -1;
  ReleaseItems(*this);
  CVerticalLayoutUI::RemoveAll();
}

bool CListUI::SetItemIndex(CControlUI* control, int index) {
  int old = GetItemIndex(control);
  if (!CVerticalLayoutUI::SetItemIndex(control, index)) return false;
  if (m_iCurSel == old) m_iCurSel = index;
  return true;
}

// The old row is unselected before the new index is checked, so a target that is missing, hidden,
// disabled or not a list item ends with no selection, a false result and no notification. Asking
// for the current index returns true at once and sends nothing.
bool CListUI::SelectItem(int index, bool takeFocus) {
  if (index == m_iCurSel) return true;
  int old = m_iCurSel;
  UnselectCurrent(*this, m_iCurSel);
  if (index < 0) {
    m_iCurSel = -1;
    return false;
  }
  CControlUI* control = GetItemAt(index);
  IListItemUI* item = AsListItem(control);
  if (!control || !item || !control->IsVisible() || !control->IsEnabled()) return false;
  // Must be set before item->Select(true): the row compares it with its own index and would
  // otherwise call SelectItem again.
  m_iCurSel = index;
  item->Select(true);
  if (takeFocus) control->SetFocus();
  EnsureVisible(index);
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, m_iCurSel, old);
  return true;
}

void CListUI::DoEvent(TEventUI& event) {
  // Steps are clamped to the ends. With nothing selected (-1), Up gives max(-2, 0) = 0 and Down
  // gives min(0, count - 1), the first row. In an empty list Down and End ask for -1, which is
  // already current. Taking the focus moves later keys to the row, which forwards them here.
  if (event.Type == UIEVENT_KEYDOWN) {
    switch (event.chKey) {
      case VK_UP:
        SelectItem(std::max(m_iCurSel - 1, 0), true);
        return;
      case VK_DOWN:
        SelectItem(std::min(m_iCurSel + 1, GetCount() - 1), true);
        return;
      case VK_HOME:
        SelectItem(0, true);
        return;
      case VK_END:
        SelectItem(GetCount() - 1, true);
        return;
      default:
        break;
    }
  }
  CVerticalLayoutUI::DoEvent(event);
}

void CListUI::SetPos(RECT rc, bool needInvalidate) {
  // With auto-scroll a list that was at its end stays there as rows arrive.
  bool atEnd = m_pVerticalScrollBar &&
               m_pVerticalScrollBar->GetScrollPos() >= m_pVerticalScrollBar->GetScrollRange();
  // The layout may change the scroll range, which is why atEnd is taken before it. If position and
  // range were both 100 and new rows raise the range to 140, the position is moved to 140 and the
  // rows are laid out again at that offset.
  CVerticalLayoutUI::SetPos(rc, needInvalidate);
  if (m_bAutoScroll && atEnd && m_pVerticalScrollBar &&
      m_pVerticalScrollBar->GetScrollPos() != m_pVerticalScrollBar->GetScrollRange()) {
    m_pVerticalScrollBar->SetScrollPos(m_pVerticalScrollBar->GetScrollRange());
    CVerticalLayoutUI::SetPos(rc, false);
  }
}

void CListUI::EnsureVisible(int index) {
  CControlUI* c = GetItemAt(index);
  if (!c || !m_pVerticalScrollBar) return;
  // Scrolls by just the part that sticks out. With a work area from 10 to 200, a row whose bottom
  // is at 230 adds 30 to the offset, and one whose top is at -14 subtracts 24. Row positions must
  // be those of the last layout.
  RECT work = GetWorkRect(m_rcItem);
  const RECT& pos = c->GetPos();
  SIZE scroll = GetScrollPos();
  if (pos.top < work.top)
    scroll.cy -= work.top - pos.top;
  else if (pos.bottom > work.bottom)
    scroll.cy += pos.bottom - work.bottom;
  else
    return;
  SetScrollPos(scroll);
}

bool ApplyListItemAttribute(TListInfoUI& info, const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  if (n == L"itemfont") {
    info.iFont = UiToInt(value);
  } else if (n == L"itemalign") {
    std::wstring v = value ? value : L"";
    // Both flags are cleared first so that a new value replaces the old one; a value naming
    // neither, such as "left", leaves the text left-aligned.
    info.uTextStyle &= ~(DT_CENTER | DT_RIGHT);
    if (v.find(L"center") != std::wstring::npos) info.uTextStyle |= DT_CENTER;
    if (v.find(L"right") != std::wstring::npos) info.uTextStyle |= DT_RIGHT;
  } else if (n == L"itemendellipsis") {
    if (UiParseBool(value))
      info.uTextStyle |= DT_END_ELLIPSIS;
    else
      info.uTextStyle &= ~DT_END_ELLIPSIS;
  } else if (n == L"itemtextpadding") {
    RECT rc;
    // A value that does not parse keeps the previous padding, yet the attribute still counts as
    // handled and true is returned.
    if (UiParseRect(value, &rc)) info.rcTextPadding = rc;
  } else if (n == L"itemtextcolor") {
    info.dwTextColor = CRenderEngine::ParseColor(value);
  } else if (n == L"itembkcolor") {
    info.dwBkColor = CRenderEngine::ParseColor(value);
  } else if (n == L"itemselectedtextcolor") {
    info.dwSelectedTextColor = CRenderEngine::ParseColor(value);
  } else if (n == L"itemselectedbkcolor") {
    info.dwSelectedBkColor = CRenderEngine::ParseColor(value);
  } else if (n == L"itemhottextcolor") {
    info.dwHotTextColor = CRenderEngine::ParseColor(value);
  } else if (n == L"itemhotbkcolor") {
    info.dwHotBkColor = CRenderEngine::ParseColor(value);
  } else if (n == L"itemdisabledtextcolor") {
    info.dwDisabledTextColor = CRenderEngine::ParseColor(value);
  } else if (n == L"itemshowhtml") {
    info.bShowHtml = UiParseBool(value);
  } else {
    return false;
  }
  return true;
}

void CListUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  if (ApplyListItemAttribute(m_ListInfo, name, value)) {
    // Item font and padding feed the rows' estimated heights, so a change of looks asks for a new
    // layout.
    NeedUpdate();
  } else if (n == L"autoscroll") {
    SetAutoScroll(UiParseBool(value));
  } else if (n == L"header") {
    // Lists here have no header row.
  } else {
    CVerticalLayoutUI::SetAttribute(name, value);
  }
}

// ------------------------------------------------------------------ combo --

CComboUI::CComboUI() {
  m_rcTextPadding = RECT{4, 0, 4, 0};
  // 0 means not set: DoPostPaint then falls back to the combo's own background colour, and after
  // that to white.
  m_ListInfo.dwBkColor = 0;
}

CComboUI::~CComboUI() { ReleaseItems(*this); }

void* CComboUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"Combo") == 0) return this;
  if (name && wcscmp(name, L"IListOwner") == 0) return static_cast<IListOwnerUI*>(this);
  return CContainerUI::GetInterface(name);
}

bool CComboUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CComboUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  IListItemUI* item = AdoptItem(*this, control, index, m_iCurSel);
  // Takes over an item that was marked selected before it had an owner. The first such item wins,
  // as later ones find m_iCurSel already set. This path sends no ITEMSELECT.
  if (item && item->IsSelected() && m_iCurSel < 0) m_iCurSel = GetItemIndex(control);
  return true;
}

bool CComboUI::Remove(CControlUI* control, bool doNotDestroy) {
  return RemoveControl(*this, control, doNotDestroy);
}

bool CComboUI::RemoveAt(int index, bool doNotDestroy) {
  if (!GetItemAt(index)) return false;
  UnselectRemoved(index, m_iCurSel);
  // Done ahead of the base call, which may destroy the control; afterwards the pointer could no
  // longer be used.
  ReleaseItem(GetItemAt(index), index);
  if (!CContainerUI::RemoveAt(index, doNotDestroy)) return false;
  Invalidate();
  return true;
}

void CComboUI::RemoveAll() {
  m_iCurSel = -1;
  ReleaseItems(*this);
  CContainerUI::RemoveAll();
}

CDuiString CComboUI::GetText() const {
  CControlUI* c = GetItemAt(m_iCurSel);
  return c ? c->GetText() : CDuiString();
}

bool CComboUI::SelectItem(int index, bool takeFocus) {
  if (index == m_iCurSel) return true;
  int old = m_iCurSel;
  UnselectCurrent(*this, m_iCurSel);
  // An index out of range clears the selection and returns false, after the old item has lost its
  // mark.
  if (index < 0 || index >= GetCount()) {
    m_iCurSel = -1;
    Invalidate();
    return false;
  }
  IListItemUI* item = AsListItem(GetItemAt(index));
  if (!item) return false;
  m_iCurSel = index;
  item->Select(true);
  // The drop-down is closed before ITEMSELECT is sent, so a handler finds the combo already shut.
  SetDropped(false);
  Invalidate();
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, m_iCurSel, old);
  return true;
}

bool CComboUI::Activate() {
  if (!CControlUI::Activate()) return false;
  // Each activation toggles the drop-down; DROPDOWN is sent on opening, not on closing.
  SetDropped(!m_bDropped);
  if (m_pManager && m_bDropped) m_pManager->SendNotify(this, DUI_MSGTYPE_DROPDOWN);
  return true;
}

void CComboUI::SetDropped(bool dropped) {
  m_bDropped = dropped;
  // While open, the combo is registered for post-painting, so DoPostPaint can draw the items over
  // the other controls. No layout is needed here, because SetPos places the items whether or not
  // the drop-down is open.
  if (m_pManager) {
    if (dropped)
      m_pManager->AddPostPaint(this);
    else
      m_pManager->RemovePostPaint(this);
  }
  Invalidate();
}

CControlUI* CComboUI::FindControl(FINDCONTROLPROC proc, void* data, UINT flags) {
  // An open drop-down lies below the combo's own rectangle: its items are
  // hit first.
  if ((flags & UIFIND_HITTEST) && m_bDropped && IsVisible()) {
    // data is a POINT only in a hit test, so the flag has to be checked before this cast.
    const POINT pt = *static_cast<POINT*>(data);
    for (CControlUI* c : m_items) {
      if (!c->IsVisible() || !UiPtInRect(c->GetPos(), pt)) continue;
      if (CControlUI* hit = c->FindControl(proc, data, flags)) return hit;
    }
  }
  return CContainerUI::FindControl(proc, data, flags);
}

void CComboUI::DoPostPaint(HDC hDC, const RECT& rcPaint) {
  if (!m_bDropped) return;
  // The items' own background, else the combo's, so that a skin's item text
  // colour, chosen for it, stays readable; white only where neither is set.
  const DWORD back = m_ListInfo.dwBkColor ? m_ListInfo.dwBkColor
                     : GetBkColor()       ? GetBkColor()
                                          : 0xFFFFFFFF;
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    const RECT& rc = c->GetPos();
    // Laid under each item because an item with no colour of its own fills nothing, and the
    // controls beneath would show through.
    CRenderEngine::DrawColor(hDC, rc, back);
    c->DoPaint(hDC, rcPaint);
  }
}

void CComboUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_KILLFOCUS:
      // The focus moving anywhere but into the drop-down closes it.
      if (m_bDropped && !(event.pSender && event.pSender->GetParent() == this)) SetDropped(false);
      break;
    case UIEVENT_BUTTONDOWN:
      // The point is checked because a row that ignores the mouse forwards its presses here; those
      // lie in the drop-down, outside the combo's rectangle, and must not toggle it.
      if (IsEnabled() && UiPtInRect(m_rcItem, event.ptMouse)) Activate();
      return;
    case UIEVENT_BUTTONUP:
    case UIEVENT_MOUSEMOVE:
      return;
    case UIEVENT_KEYDOWN:
      if (event.chKey == VK_UP) {
        SelectItem(std::max(m_iCurSel - 1, 0));
        return;
      }
      if (event.chKey == VK_DOWN) {
        SelectItem(std::min(m_iCurSel + 1, GetCount() - 1));
        return;
      }
      break;
    case UIEVENT_SCROLLWHEEL:
      // A positive delta, the wheel turned away from the user, steps to the previous item. Steps
      // are clamped as for the keys, so at either end the same index is asked for again and no
      // notification is sent.
      if (GET_WHEEL_DELTA_WPARAM(event.wParam) > 0)
        SelectItem(std::max(m_iCurSel - 1, 0));
      else
        SelectItem(std::min(m_iCurSel + 1, GetCount() - 1));
      return;
    default:
      break;
  }
  CContainerUI::DoEvent(event);
}

void CComboUI::SetPos(RECT rc, bool needInvalidate) {
  // Items live in the drop-down, not in the combo's own rectangle. It is as
  // wide as the skin's drop box asks (a narrow combo's entries show whole),
  // else as the combo.
  CControlUI::SetPos(rc, needInvalidate);
  const int width = m_szDropBox.cx > 0 ? m_szDropBox.cx : rc.right - rc.left;
  std::vector<int> heights;
  int total = 0;
  for (CControlUI* c : m_items) {
    SIZE sz = c->EstimateSize(SIZE{width, 0});
    // An item that reports no height gets 22, so it still takes up a row. Heights are gathered
    // first because the total decides where the first item goes.
    heights.push_back(sz.cy > 0 ? sz.cy : 22);
    total += heights.back();
  }
  // It is drawn inside the window: below the combo where it fits, else
  // above it (as a list near the screen's bottom opens upwards), and moved
  // left rather than past the window's right. Where it fits on neither side
  // it stands beside the combo, as high as the window lets it: never over
  // the combo, whose press opened it and whose release would choose.
  int left = rc.left;
  int y = rc.bottom;
  if (m_pManager) {
    const SIZE client = m_pManager->GetClientSize();
    // A client size of 0 skips the checks in that direction. With left 250, width 100 and a client
    // width of 300, the drop-down moves to 200; one wider than the window starts at 0.
    if (client.cx > 0 && left + width > client.cx)
      left = std::max(0, static_cast<int>(client.cx) - width);
    if (client.cy > 0 && y + total > client.cy) {
      // For a combo from 300 to 324 with 120 of items in a window 400 high, 324 + 120 is too far
      // down, while 300 - 120 = 180 fits above, so y becomes 180.
      if (rc.top - total >= 0) {
        y = rc.top - total;
      } else {
        // Lines the drop-down's bottom up with the combo's, kept within the window. For a combo
        // from 90 to 114, 100 of items and a height of 200, neither side fits and y = max(0,
        // min(14, 100)) = 14. It then goes to the right of the combo if the width fits there, else
        // to its left.
        y = std::max(
            0, std::min(static_cast<int>(rc.bottom) - total, static_cast<int>(client.cy) - total));
        if (client.cx <= 0 || rc.right + width <= client.cx)
          left = rc.right;
        else
          left = std::max(0, static_cast<int>(rc.left) - width);
      }
    }
  }
  size_t i = 0;
  for (CControlUI* c : m_items) {
    // Heights are read back in the order they were gathered, so both loops must walk the same
    // unchanged m_items.
    const int h = heights[i++];
    c->SetPos(RECT{left, y, left + width, y + h}, false);
    y += h;
  }
}

SIZE CComboUI::EstimateSize(SIZE available) {
  SIZE sz = m_cxyFixed;
  // Without a fixed height the combo is one line of the manager's default font plus 8: a line
  // height of 16 gives 24. The item font plays no part in this.
  if (sz.cy == 0 && m_pManager)
    sz.cy = GetTextEngine()->LineHeight(*m_pManager->GetDefaultFontInfo()) + 8;
  return sz;
}

void CComboUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  // Item attributes named here go into m_ListInfo; any other name is passed to the container.
  // Rectangles and sizes that do not parse leave the old value in place.
  std::wstring n = name ? name : L"";
  if (n == L"textpadding") {
    RECT rc;
    if (UiParseRect(value, &rc)) SetTextPadding(rc);
  } else if (n == L"normalimage") {
    m_sNormalImage = value;
  } else if (n == L"dropboxsize") {
    SIZE sz;
    if (UiParseSize(value, &sz)) SetDropBoxSize(sz);
  } else if (n == L"itemfont")
    m_ListInfo.iFont = UiToInt(value);
  else if (n == L"itemtextcolor")
    m_ListInfo.dwTextColor = CRenderEngine::ParseColor(value);
  else if (n == L"itembkcolor")
    m_ListInfo.dwBkColor = CRenderEngine::ParseColor(value);
  else if (n == L"itemselectedbkcolor")
    m_ListInfo.dwSelectedBkColor = CRenderEngine::ParseColor(value);
  else if (n == L"itemhotbkcolor")
    m_ListInfo.dwHotBkColor = CRenderEngine::ParseColor(value);
  else if (n == L"itemtextpadding") {
    RECT rc;
    if (UiParseRect(value, &rc)) m_ListInfo.rcTextPadding = rc;
  } else if (n == L"itemshowhtml")
    m_ListInfo.bShowHtml = UiParseBool(value);
  else
    CContainerUI::SetAttribute(name, value);
}

void CComboUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  if (!UiIntersectRect(&m_rcPaint, rcPaint, m_rcItem)) return;
  // Calls the CControlUI painters rather than the container's DoPaint, as the children belong to
  // the drop-down and are drawn by DoPostPaint. The closed part shows just the selected item's
  // text, in the list's normal text colour and item font, cut with an ellipsis if too long.
  CControlUI::PaintBkColor(hDC);
  CControlUI::PaintBkImage(hDC);
  if (!m_sNormalImage.IsEmpty()) DrawImage(hDC, m_sNormalImage);
  CControlUI* sel = GetItemAt(m_iCurSel);
  if (sel && m_pManager) {
    RECT rc = UiDeflateRect(m_rcItem, m_rcTextPadding);
    CRenderEngine::DrawText(hDC, m_pManager, rc, sel->GetText(), m_ListInfo.dwTextColor,
                            m_ListInfo.iFont, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  }
  PaintBorder(hDC);
}

}  // namespace DuiLib
