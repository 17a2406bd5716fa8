/*
 * Holds child controls and lays them out, scrolls, paints and searches them, and provides the
 * scroll bars for it. A layout pass enters through SetPos: children are measured and placed,
 * shifted by the bars' positions, and the line and tile layouts then give the size they needed to
 * ProcessScrollBar, which shows or hides the bars and may lay out once more. Scrolling runs the
 * other way: a bar asks its owner to SetScrollPos, the bar clamps the value, and the owner lays
 * out again. The order of the children list is shared by layout, drawing and hit testing, and
 * changes to it are followed by NeedUpdate.
 */
#include "ui/UIContainer.h"

#include <windows.h>

#include <algorithm>

#include "internal.h"
#include "wheel.h"

namespace DuiLib {

namespace {

// When the limits cross, the lower one wins: Clamp(5, 10, 3) gives 10. A control's minimum size
// therefore beats its maximum.
int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// One axis of a box, so that one layout routine serves columns and rows: the
// main axis runs along the line, the cross axis across it.
struct LineAxis {
  // True makes y the main axis, as in a column; false makes it x, as in a row.
  bool vertical;
  // Main and Cross return references into the SIZE, so the layout can assign through them as well
  // as read.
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

namespace {

// The bar's own timer: a held part repeats on it.
const UINT kRepeatTimerId = 1;
// The shortest thumb a person can still take hold of.
const int kMinThumb = 8;

// A zeroed RECT counts as empty, which is how Measure marks a part that is not there.
bool EmptyRect(const RECT& rc) { return rc.right <= rc.left || rc.bottom <= rc.top; }

// The slots follow the order of kStates in SetAttribute: normal, hot, pushed. A part both hot and
// pushed shows as pushed.
int PictureSlot(bool hot, bool pushed) { return pushed ? 2 : hot ? 1 : 0; }

}  // namespace

// A timer left running would name a control that no longer exists.
CScrollBarUI::~CScrollBarUI() {
  if (m_pManager) m_pManager->KillTimer(this, kRepeatTimerId);
}

void* CScrollBarUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"ScrollBar") == 0) return this;
  return CControlUI::GetInterface(name);
}

// A shrinking range pulls the position in with it: at position 80, a range cut from 100 to 50
// leaves the position at 50. If neither value changes there is no repaint, which matters because
// layout calls this on each pass.
void CScrollBarUI::SetScrollRange(int range) {
  range = std::max(range, 0);
  const int pos = Clamp(m_nScrollPos, 0, range);
  if (range == m_nRange && pos == m_nScrollPos) return;
  m_nRange = range;
  m_nScrollPos = pos;
  Invalidate();
}

// Moves the bar alone and does not tell the owner. A user's scrolling goes through ScrollTo
// instead, so that the content moves too.
void CScrollBarUI::SetScrollPos(int pos) {
  pos = Clamp(pos, 0, m_nRange);
  if (pos == m_nScrollPos) return;
  m_nScrollPos = pos;
  Invalidate();
}

void CScrollBarUI::SetShowButtons(bool first, bool second) {
  m_bShowButton1 = first;
  m_bShowButton2 = second;
  Invalidate();
}

// Works out the parts afresh from m_rcItem, so no stored geometry can fall out of step. Take a
// column's bar 16 wide and 200 high with both arrows, page 100, range 300 and position 150: the
// arrows take 16 each, the track is 168, the thumb 168 * 100 / 400 = 42, its offset 126 * 150 /
// 300 = 63, so the thumb runs from 79 to 121.
CScrollBarUI::Geometry CScrollBarUI::Measure() const {
  Geometry g{};
  const RECT& rc = m_rcItem;
  const int length =
      std::max(0, static_cast<int>(m_bHorizontal ? rc.right - rc.left : rc.bottom - rc.top));
  const int across =
      std::max(0, static_cast<int>(m_bHorizontal ? rc.bottom - rc.top : rc.right - rc.left));
  // Square arrows, shortened to share a bar too short for both.
  const int shown = (m_bShowButton1 ? 1 : 0) + (m_bShowButton2 ? 1 : 0);
  // In a bar 16 wide but just 20 high, two arrows get 10 each and the track has no length left.
  const int button = shown ? std::min(across, length / shown) : 0;
  const int lead = m_bShowButton1 ? button : 0;
  const int trail = m_bShowButton2 ? button : 0;
  const int trackLen = length - lead - trail;
  // The thumb is to the track what the page is to the content.
  const long long page = std::max(GetPageSize(), 1);
  int thumb = static_cast<int>(trackLen * page / (page + m_nRange));
  // The minimum is applied first and the track length last, so in a track shorter than kMinThumb
  // the thumb fills the track instead of sticking out.
  thumb = std::min(trackLen, std::max(thumb, kMinThumb));
  const int offset =
      m_nRange > 0
          ? static_cast<int>(static_cast<long long>(trackLen - thumb) * m_nScrollPos / m_nRange)
          : 0;
  auto span = [&](int from, int to) {
    return m_bHorizontal ? RECT{rc.left + from, rc.top, rc.left + to, rc.bottom}
                         : RECT{rc.left, rc.top + from, rc.right, rc.top + to};
  };
  if (m_bShowButton1) g.button1 = span(0, lead);
  if (m_bShowButton2) g.button2 = span(length - trail, length);
  g.track = span(lead, lead + trackLen);
  // With nothing to scroll the thumb stays empty; GetPartRect then reports both track parts as
  // empty as well, so a press on the track hits nothing.
  if (m_nRange > 0 && trackLen > 0) g.thumb = span(lead + offset, lead + offset + thumb);
  return g;
}

RECT CScrollBarUI::GetPartRect(Part part) const {
  const Geometry g = Measure();
  const bool h = m_bHorizontal;
  switch (part) {
    case kButton1:
      return g.button1;
    case kButton2:
      return g.button2;
    case kThumb:
      return g.thumb;
    // The track is cut at the thumb's near edge. With the numbers given at Measure, this part runs
    // from 16 to 79 and the one after the thumb from 121 to 184.
    case kTrackBefore: {
      RECT rc = g.track;
      if (!EmptyRect(g.thumb)) (h ? rc.right : rc.bottom) = h ? g.thumb.left : g.thumb.top;
      return EmptyRect(g.thumb) ? RECT{0, 0, 0, 0} : rc;
    }
    case kTrackAfter: {
      RECT rc = g.track;
      if (!EmptyRect(g.thumb)) (h ? rc.left : rc.top) = h ? g.thumb.right : g.thumb.bottom;
      return EmptyRect(g.thumb) ? RECT{0, 0, 0, 0} : rc;
    }
    default:
      return RECT{0, 0, 0, 0};
  }
}

CScrollBarUI::Part CScrollBarUI::PartAt(POINT pt) const {
  if (!UiPtInRect(m_rcItem, pt)) return kNone;
  for (Part part : {kButton1, kButton2, kThumb, kTrackBefore, kTrackAfter})
    if (UiPtInRect(GetPartRect(part), pt)) return part;
  return kNone;
}

// Reads the owner's position on both axes and replaces one, so the other axis stays put. The bar's
// own m_nScrollPos changes when the owner's SetScrollPos comes back to it, not here.
void CScrollBarUI::ScrollTo(int pos) {
  pos = Clamp(pos, 0, m_nRange);
  if (!m_pOwner) {
    SetScrollPos(pos);
    return;
  }
  SIZE p = m_pOwner->GetScrollPos();
  (m_bHorizontal ? p.cx : p.cy) = pos;
  // The owner's own scroll: a list places its rows for the new position.
  m_pOwner->SetScrollPos(p);
}

// Performs one step for the held part and tells whether the position changed; at either end of the
// range it does not. The thumb is no stepping part and returns false.
bool CScrollBarUI::Step() {
  const int before = m_nScrollPos;
  switch (m_ePushed) {
    case kButton1:
    case kButton2: {
      // A line is the bar's line size, whatever the owner's keys or wheel
      // make of a line.
      const int line = std::max(m_nLineSize, 1);
      ScrollTo(m_nScrollPos + (m_ePushed == kButton1 ? -line : line));
      break;
    }
    case kTrackBefore:
    case kTrackAfter: {
      // Paging stops once the thumb has reached the pointer.
      const RECT thumb = GetThumbRect();
      const bool back = m_ePushed == kTrackBefore;
      const int edge = back ? (m_bHorizontal ? thumb.left : thumb.top)
                            : (m_bHorizontal ? thumb.right : thumb.bottom);
      // A page may carry the thumb past the pointer, so the test is against the edge facing it.
      // With the numbers given at Measure and the pointer at 150, one page moves the thumb from
      // 79-121 to 121-163; it now covers the pointer and the next repeat does nothing.
      if (back ? m_nPointer >= edge : m_nPointer < edge) return false;
      const int page = std::max(GetPageSize(), 1);
      ScrollTo(m_nScrollPos + (back ? -page : page));
      break;
    }
    default:
      return false;
  }
  return m_nScrollPos != before;
}

// The one way out of a press, for release, lost mouse, hiding and disabling alike. Calling it when
// nothing is pressed does nothing, so callers need not check.
void CScrollBarUI::EndPress() {
  if (m_ePushed == kNone && !m_bRepeating) return;
  if (m_pManager && m_bRepeating) m_pManager->KillTimer(this, kRepeatTimerId);
  m_bRepeating = false;
  m_ePushed = kNone;
  Invalidate();
}

void CScrollBarUI::SetHot(Part part) {
  if (part == m_eHot) return;
  m_eHot = part;
  Invalidate();
}

void CScrollBarUI::SetFocus() {
  // A bar takes no focus: a click on it gives the keys to the owner when the
  // owner takes keys (a list), else leaves them where they were.
  if (m_pOwner && (m_pOwner->GetControlFlags() & UIFLAG_TABSTOP) && m_pOwner->IsEnabled())
    m_pOwner->SetFocus();
}

void CScrollBarUI::SetVisible(bool visible) {
  // Layout can hide a bar while one of its parts is held, when the content comes to fit. The press
  // has to end then, or its timer would go on for a hidden bar.
  if (!visible) EndPress();
  CControlUI::SetVisible(visible);
}

void CScrollBarUI::SetInternVisible(bool visible) {
  if (!visible) EndPress();
  CControlUI::SetInternVisible(visible);
}

void CScrollBarUI::SetEnabled(bool enabled) {
  if (!enabled) EndPress();
  CControlUI::SetEnabled(enabled);
}

void CScrollBarUI::DoEvent(TEventUI& event) {
  // The bar's window holds the mouse while a part is held; when it lost it
  // (another window took it) the press is over.
  const auto holdsMouse = [this] {
    return m_pManager && ::GetCapture() == m_pManager->GetPaintWindow();
  };
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK: {
      // A press whose release did not arrive is closed first, so its timer cannot run on into the
      // new press. Double clicks are treated as presses because the second of two quick clicks
      // arrives as one; without that, fast clicking on an arrow would lose steps.
      EndPress();
      if (!IsEnabled()) return;
      const Part part = PartAt(event.ptMouse);
      if (part == kNone) return;
      m_ePushed = part;
      m_nPointer = Along(event.ptMouse);
      // The drag is worked out from where it began, not from the previous move, so rounding errors
      // do not add up.
      m_nDragFrom = m_nPointer;
      m_nDragPos = m_nScrollPos;
      Invalidate();
      if (part == kThumb) return;
      // This step scrolls the owner, whose layout may hide the bar and end the press. That is why
      // m_ePushed is tested again before the timer is started.
      Step();
      // Held, the press repeats after a pause, until released.
      if (m_ePushed != kNone && m_pManager)
        m_bRepeating = m_pManager->SetTimer(this, kRepeatTimerId, kRepeatDelayMs);
      return;
    }
    case UIEVENT_MOUSEMOVE: {
      if (m_ePushed == kNone) {
        SetHot(IsEnabled() ? PartAt(event.ptMouse) : kNone);
        return;
      }
      // The button may have been released where this bar did not hear of it; the next move without
      // the button, or without capture, then ends the press.
      if (!(event.wParam & MK_LBUTTON) || !holdsMouse()) {
        EndPress();
        SetHot(PartAt(event.ptMouse));
        return;
      }
      m_nPointer = Along(event.ptMouse);
      // For a held arrow or track the new pointer position is just remembered; Step compares it
      // with the thumb at the next repeat.
      if (m_ePushed != kThumb) return;
      // The thumb follows the pointer: its travel along the track maps onto
      // the whole range, wherever the pointer goes while the mouse is held.
      const RECT track = Measure().track;
      const RECT thumb = GetThumbRect();
      const int travel = m_bHorizontal ? (track.right - track.left) - (thumb.right - thumb.left)
                                       : (track.bottom - track.top) - (thumb.bottom - thumb.top);
      // A thumb that fills the track has nowhere to go, and travel is the divisor below.
      if (travel <= 0) return;
      const long long moved = static_cast<long long>(m_nPointer - m_nDragFrom) * m_nRange;
      // Division drops the fraction towards zero, so half the divisor is added with the sign of
      // the movement to round to the nearest in both directions. With travel 126 and range 300, a
      // drag of 21 pixels gives (6300 + 63) / 126 = 50, and one of -21 gives -50.
      const long long half = moved >= 0 ? travel / 2 : -(travel / 2);
      const long long pos = m_nDragPos + (moved + half) / travel;
      // The clamp is done in 64 bits, before the value is narrowed to int.
      ScrollTo(static_cast<int>(std::max<long long>(0, std::min<long long>(m_nRange, pos))));
      return;
    }
    case UIEVENT_BUTTONUP:
      EndPress();
      SetHot(PartAt(event.ptMouse));
      return;
    case UIEVENT_MOUSEENTER:
      if (m_ePushed == kNone) SetHot(IsEnabled() ? PartAt(event.ptMouse) : kNone);
      return;
    // Leaving clears the hover but not the press: a held thumb goes on following the pointer
    // outside the bar.
    case UIEVENT_MOUSELEAVE:
      SetHot(kNone);
      return;
    case UIEVENT_TIMER:
      // A timer with another id is not the bar's own and is passed on below.
      if (event.wParam != kRepeatTimerId) break;
      if (m_ePushed == kNone || !holdsMouse()) {
        EndPress();
        return;
      }
      // Replaces the first, longer delay by the repeat interval. It comes before Step because Step
      // can end the press and kill the timer; started afterwards, the timer would run with nothing
      // held.
      if (m_pManager) m_pManager->SetTimer(this, kRepeatTimerId, kRepeatMs);
      Step();
      return;
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS:
      return;
    case UIEVENT_SCROLLWHEEL: {
      // On an upright bar the wheel belongs to the owner, which scrolls its column in its own
      // DoEvent.
      if (!m_bHorizontal) break;
      // Over a sideways bar the wheel scrolls sideways, as it would scroll
      // down a column (wheel.h).
      const long long pixels = WheelPixels(GET_WHEEL_DELTA_WPARAM(event.wParam));
      // Zero means the wheel has not yet turned far enough for a whole pixel.
      if (pixels == 0) return;
      ScrollTo(static_cast<int>(
          std::max<long long>(0, std::min<long long>(m_nRange, m_nScrollPos + pixels))));
      return;
    }
    default:
      break;
  }
  // The wheel along a column and the keys go to the owner.
  if (m_pOwner)
    m_pOwner->DoEvent(event);
  else
    CControlUI::DoEvent(event);
}

// A line size below 1 counts as 1, so the wheel still scrolls when the attribute is zero or
// negative.
long long CScrollBarUI::WheelPixels(int delta) {
  return UiWheelPixels(delta, UiWheelLines() * std::max(m_nLineSize, 1), m_wheelRest);
}

// Picture names are put together from part and state: "thumbhotimage" fills slot 1 of the thumb's
// pictures, "button1pushedimage" slot 2 of the first arrow's. Names not known here go to
// CControlUI.
void CScrollBarUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  static const wchar_t* const kStates[] = {L"normalimage", L"hotimage", L"pushedimage"};
  for (int i = 0; i < 3; ++i) {
    if (n == std::wstring(L"thumb") + kStates[i]) {
      m_sThumbImage[i] = value;
      Invalidate();
      return;
    }
    if (n == std::wstring(L"button1") + kStates[i]) {
      m_sButton1Image[i] = value;
      Invalidate();
      return;
    }
    if (n == std::wstring(L"button2") + kStates[i]) {
      m_sButton2Image[i] = value;
      Invalidate();
      return;
    }
  }
  if (n == L"linesize")
    m_nLineSize = UiToInt(value);
  else if (n == L"width" || n == L"thickness")
    m_nThickness = std::max(UiToInt(value), 1);
  else if (n == L"thumbcolor")
    m_dwThumbColor = CRenderEngine::ParseColor(value);
  else if (n == L"showbutton1")
    SetShowButtons(UiParseBool(value), m_bShowButton2);
  else if (n == L"showbutton2")
    SetShowButtons(m_bShowButton1, UiParseBool(value));
  else
    CControlUI::SetAttribute(name, value);
}

// Returns false when neither the state's picture nor the normal one could be drawn, which tells
// DoPaint to draw the plain shape instead. It clips with m_rcPaint, so DoPaint must have set that
// first.
bool CScrollBarUI::DrawPart(HDC hDC, const RECT& rc, Part part) {
  const CDuiString* images = part == kThumb     ? m_sThumbImage
                             : part == kButton1 ? m_sButton1Image
                                                : m_sButton2Image;
  const bool hot = m_eHot == part && IsEnabled();
  const bool pushed = m_ePushed == part;
  // The state's picture, else the normal one.
  for (int slot : {PictureSlot(hot, pushed), 0}) {
    if (images[slot].IsEmpty()) continue;
    if (CRenderEngine::DrawImageString(hDC, m_pManager, rc, m_rcPaint, images[slot])) return true;
  }
  return false;
}

void CScrollBarUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  // Besides skipping a bar outside the painted area, this stores the overlap in m_rcPaint for
  // DrawPart.
  if (!UiIntersectRect(&m_rcPaint, rcPaint, m_rcItem)) return;
  CControlUI::DoPaint(hDC, rcPaint);
  const Geometry g = Measure();
  if (!EmptyRect(g.thumb) && !DrawPart(hDC, g.thumb, kThumb))
    CRenderEngine::DrawColor(hDC, g.thumb, m_dwThumbColor);
  for (Part part : {kButton1, kButton2}) {
    const RECT& rc = part == kButton1 ? g.button1 : g.button2;
    if (EmptyRect(rc) || DrawPart(hDC, rc, part)) continue;
    // Without pictures an arrow is a small triangle of the thumb's colour.
    cairo_t* cr = CUiDC::FromHDC(hDC)->GetCairo();
    if (!cr) continue;
    // The triangle is centred in the arrow's square and reaches a quarter of the shorter side each
    // way: in a 16 by 16 button r is 4, so it is 8 pixels across. dir points the tip up or left
    // for the first button and down or right for the second.
    const double cx = (rc.left + rc.right) / 2.0, cy = (rc.top + rc.bottom) / 2.0;
    const double r = std::max(1.0, std::min(rc.right - rc.left, rc.bottom - rc.top) / 4.0);
    const double dir = part == kButton1 ? -1 : 1;
    cairo_save(cr);
    if (m_bHorizontal) {
      cairo_move_to(cr, cx + dir * r, cy);
      cairo_line_to(cr, cx - dir * r, cy - r);
      cairo_line_to(cr, cx - dir * r, cy + r);
    } else {
      cairo_move_to(cr, cx, cy + dir * r);
      cairo_line_to(cr, cx - r, cy - dir * r);
      cairo_line_to(cr, cx + r, cy - dir * r);
    }
    cairo_close_path(cr);
    // The colour has alpha in its top byte, then red, green and blue, while cairo wants fractions
    // from 0 to 1. For example 0x80FF0000 becomes red 1.0 with alpha of about 0.5.
    const DWORD c = m_dwThumbColor;
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                          (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
    cairo_fill(cr);
    cairo_restore(cr);
  }
}

// -------------------------------------------------------------- container --

CContainerUI::CContainerUI() = default;

// Delayed destruction is switched off so that children to be destroyed go now, with their
// container, rather than through the manager. The bars are deleted last because RemoveAll still
// resets the vertical one.
CContainerUI::~CContainerUI() {
  m_bDelayedDestroy = false;
  RemoveAll();
  delete m_pVerticalScrollBar;
  delete m_pHorizontalScrollBar;
}

// The explicit casts fix which address goes into the void*; the caller must cast back to the same
// type.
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

// The index is the place the child has afterwards, counted without it: moving A to 2 in A, B, C, D
// gives B, C, A, D. It must lie below the count, as the list is one shorter at the moment of
// insertion.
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

// An index equal to the count appends. When this returns false the control was not taken and still
// belongs to the caller.
bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (!control || index < 0 || index > GetCount()) return false;
  // A container put under itself or one of its own children would hold
  // itself: every walk up or down the tree would go round for ever.
  for (const CControlUI* up = this; up; up = up->GetParent())
    if (up == control) return false;
  // Without a manager the child just learns its parent; it gets the manager when SetManager is
  // later called on this container and passes it down.
  if (m_pManager)
    m_pManager->InitControls(control, this);
  else
    control->SetManager(nullptr, this, false);
  m_items.insert(m_items.begin() + index, control);
  control->m_iPlaceHint = index;
  // A child put into a hidden container must count as hidden too, although its own visible setting
  // is untouched.
  if (!IsVisible()) control->SetInternVisible(false);
  NeedUpdate();
  return true;
}

bool CContainerUI::Remove(CControlUI* control, bool doNotDestroy) {
  int index = GetItemIndex(control);
  if (index < 0) return false;
  return RemoveAt(index, doNotDestroy);
}

// The child leaves the list before it is released or deleted, so a layout or search started
// meanwhile does not reach it. When it is to be destroyed, m_bDelayedDestroy decides between
// handing it to the manager for later and deleting it on the spot.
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
  // The loop walks a private copy while m_items is already empty, so code that runs as a child
  // goes away sees a container without children and cannot upset the loop.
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
  // The container takes the wheel while its vertical bar shows; otherwise the event goes on to
  // CControlUI.
  if (event.Type == UIEVENT_SCROLLWHEEL && m_pVerticalScrollBar &&
      m_pVerticalScrollBar->IsVisible()) {
    // The desktop's lines per notch of the bar's line size (wheel.h); the
    // bar keeps what is left of a pixel.
    const long long pixels =
        m_pVerticalScrollBar->WheelPixels(GET_WHEEL_DELTA_WPARAM(event.wParam));
    if (pixels == 0) return;
    SIZE p = GetScrollPos();
    // The sum is clamped in 64 bits so that it fits LONG before it is stored.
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
  // Children are told IsVisible() and not the argument, because a container switched on may still
  // be hidden through its own parent.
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

// Here an index in range is returned as it stands, whatever the direction, and -1 stands for none.
int CContainerUI::FindSelectable(int index, bool forward) const {
  return index >= 0 && index < GetCount() ? index : -1;
}

// The rectangle left for children: insets off first, then the bars that are showing. A box 200
// wide with insets of 10 and a bar of 16 leaves 10 to 174. A box too small for this shrinks to
// zero size instead of turning inside out.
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

// Places children one after another along the main axis, where an estimated length of zero means a
// share of the space left over. In a column 301 high with spacing 5 and children of 50, 0 and 0,
// fixed is 50 + 10 = 60 and the spare 241: the second child gets 120 and the last 121, so no pixel
// is lost to rounding.
void CContainerUI::LayoutInLine(RECT rc, bool needInvalidate, bool vertical) {
  CControlUI::SetPos(rc, needInvalidate);
  RECT work = GetWorkRect(rc);
  if (m_items.empty()) {
    // Even an empty container reports its need, or a bar from earlier content would stay on show.
    ProcessScrollBar(work, 0, 0);
    return;
  }
  const LineAxis ax{vertical};
  SIZE available{work.right - work.left, work.bottom - work.top};
  // First pass: fixed lengths and how many children share the rest.
  int adjustables = 0, fixed = 0, estimated = 0;
  for (CControlUI* c : m_items) {
    // Hidden and float children take no room in the line. The second pass must leave out the same
    // ones, or the shares and the spacing would not add up.
    if (!c->IsVisible() || c->IsFloat()) continue;
    SIZE sz = c->EstimateSize(available);
    RECT pad = c->GetPadding();
    // A stretching child's own limits are applied in the second pass. A minimum can make it longer
    // than its share, and the total then exceeds the work area, which counts as overflow for the
    // bar.
    if (ax.Main(sz) == 0)
      ++adjustables;
    else
      fixed += ax.ClampMain(c, ax.Main(sz));
    fixed += ax.Lead(pad) + ax.Trail(pad);
    ++estimated;
  }
  // Spacing lies between children, so there is one gap fewer than there are children.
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
  // Scrolling shifts where the line starts. The needed lengths below are summed without it, so the
  // scroll range does not change as the user scrolls.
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
    // A cross size of zero fills the line's width less the child's padding. Limits are applied
    // after that, and a padding wider than the area ends at zero.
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
  // ProcessScrollBar takes width before height, so main and cross change places between a column
  // and a row.
  if (vertical)
    ProcessScrollBar(work, crossNeeded, mainNeeded);
  else
    ProcessScrollBar(work, mainNeeded, crossNeeded);
}

// The plain container gives its children the whole work area less their padding, so they lie on
// top of one another. It does not adjust the bars.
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

// The position counts from m_rcItem, without insets or scrolling, so floats stay put while the
// rest scrolls. m_rcItem must be up to date, which is why the layouts call CControlUI::SetPos
// first. A fixed size of zero is taken from the child's estimate.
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
  // The layout run from the end of this function comes back here. Returning at once limits it to
  // one extra pass; otherwise a bar whose own width decides whether it is needed could switch on
  // and off without end.
  if (m_bScrollProcess) return;
  bool changed = false;
  // A bar shows only while the content overflows, along the inner edge.
  auto update = [&changed](CScrollBarUI* bar, int range, RECT pos, int page) {
    // The range is the overflow: content 500 high in a work area of 300 gives range 200 and page
    // 300, while content that fits gives 0 and hides the bar.
    bool show = range > 0;
    if (show != bar->IsVisible()) {
      bar->SetVisible(show);
      changed = true;
    }
    bar->SetScrollRange(range);
    bar->SetPageSize(page);
    bar->SetPos(pos, false);
  };
  // The bars are placed within the insets and not within the work area, which already leaves out
  // the strip a visible bar stands on.
  const RECT inner = UiDeflateRect(m_rcItem, m_rcInset);
  if (m_pVerticalScrollBar) {
    RECT work = GetWorkRect(m_rcItem);
    int t = m_pVerticalScrollBar->GetFixedWidth();
    update(m_pVerticalScrollBar, std::max(0, cyRequired - (work.bottom - work.top)),
           RECT{inner.right - t, inner.top, inner.right, inner.bottom}, work.bottom - work.top);
  }
  if (m_pHorizontalScrollBar) {
    // Asked again, because the vertical bar may just have appeared and narrowed the work area,
    // which can make the width overflow too.
    RECT work = GetWorkRect(m_rcItem);
    int t = m_pHorizontalScrollBar->GetFixedWidth();
    update(m_pHorizontalScrollBar, std::max(0, cxRequired - (work.right - work.left)),
           RECT{inner.left, inner.bottom - t, inner.right, inner.bottom}, work.right - work.left);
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
  // Children are drawn in list order, so a later one lies on top; FindControl with
  // UIFIND_TOP_FIRST searches from the end to match.
  for (CControlUI* c : m_items) {
    if (!c->IsVisible()) continue;
    // Float children may draw over the inset; the others stay inside it.
    const RECT& bound = c->IsFloat() ? m_rcItem : inner;
    if (!UiIntersectRect(&clip, rcTemp, bound)) continue;
    // Children scrolled out of sight are skipped here, before any drawing state is saved for them.
    if (!UiIntersectRect(nullptr, clip, c->GetPos())) continue;
    // Cairo clips narrow one another, so the state is saved and restored around each child;
    // otherwise one child's clip would cut off the next.
    cairo_save(cr);
    cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
    cairo_clip(cr);
    c->DoPaint(hDC, clip);
    cairo_restore(cr);
  }
  // The bars come after the children so that they lie on top of them.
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
    // The other bar's present state is passed along, as EnableScrollBar sets both at once.
    EnableScrollBar(UiParseBool(value), m_pHorizontalScrollBar != nullptr);
  } else if (n == L"hscrollbar") {
    EnableScrollBar(m_pVerticalScrollBar != nullptr, UiParseBool(value));
  } else if (n == L"vscrollbarstyle") {
    // The style is kept as well as applied, so it does not matter whether the skin names the style
    // or switches the bar on first.
    m_sVerticalScrollBarStyle = value ? value : L"";
    if (m_pVerticalScrollBar) m_pVerticalScrollBar->ApplyAttributeList(m_sVerticalScrollBarStyle);
  } else if (n == L"hscrollbarstyle") {
    m_sHorizontalScrollBarStyle = value ? value : L"";
    if (m_pHorizontalScrollBar)
      m_pHorizontalScrollBar->ApplyAttributeList(m_sHorizontalScrollBarStyle);
  } else if (n == L"childpadding") {
    SetChildPadding(UiToInt(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // Children get this container as their parent, while the container itself gets the parent passed
  // in. The bars are not in m_items and must be told separately.
  for (CControlUI* c : m_items) c->SetManager(manager, this, init);
  if (m_pVerticalScrollBar) m_pVerticalScrollBar->SetManager(manager, this, init);
  if (m_pHorizontalScrollBar) m_pHorizontalScrollBar->SetManager(manager, this, init);
  CControlUI::SetManager(manager, parent, init);
}

// Searches this subtree for the first control proc accepts. A container that fails the visible,
// enabled or hit test rules out everything below it. With UIFIND_HITTEST, data must point to a
// POINT.
CControlUI* CContainerUI::FindControl(FINDCONTROLPROC proc, void* data, UINT flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if ((flags & UIFIND_HITTEST) && !UiPtInRect(m_rcItem, *static_cast<POINT*>(data))) return nullptr;
  // With mouse children switched off, the container answers for the whole area itself and the
  // children are not asked.
  if ((flags & UIFIND_HITTEST) && !m_bMouseChildEnabled)
    return CControlUI::FindControl(proc, data, flags);
  if (flags & UIFIND_ME_FIRST) {
    CControlUI* me = CControlUI::FindControl(proc, data, flags);
    if (me) return me;
  }
  if (flags & UIFIND_HITTEST) {
    // The bars are drawn over the children, so in a hit test they are asked before them.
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
  // With UIFIND_ME_FIRST the container has already been asked above.
  if (flags & UIFIND_ME_FIRST) return nullptr;
  return CControlUI::FindControl(proc, data, flags);
}

// The name travels to the captureless lambda through the data pointer; the const_cast just fits
// that signature, since the lambda only compares it. The container itself is among the controls
// asked.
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

// The bars clamp what they are given, so the test compares the positions before and after, not the
// request. At the end of the range nothing moves, and there is neither layout nor notification. An
// axis without a bar is ignored. The notification goes out after the layout, when the children are
// in their new places.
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
  // May go below zero; the bar clamps it. The same holds for the page steps and for running past
  // the end in LineDown.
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
  // A page is the height inside the insets: 280 for a container 300 high with insets of 10 above
  // and below.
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

// Creates or deletes the bars to match; one that is already in the wanted state keeps its
// position. A new bar starts hidden and shows once ProcessScrollBar finds an overflow. The manager
// may still be null here, in which case SetManager supplies it later.
void CContainerUI::EnableScrollBar(bool enableVertical, bool enableHorizontal) {
  if (enableVertical && !m_pVerticalScrollBar) {
    m_pVerticalScrollBar = new CScrollBarUI();
    m_pVerticalScrollBar->SetOwner(this);
    if (!m_sVerticalScrollBarStyle.IsEmpty())
      m_pVerticalScrollBar->ApplyAttributeList(m_sVerticalScrollBarStyle);
    m_pVerticalScrollBar->SetVisible(false);
    m_pVerticalScrollBar->SetManager(m_pManager, this, false);
  } else if (!enableVertical && m_pVerticalScrollBar) {
    delete m_pVerticalScrollBar;
    m_pVerticalScrollBar = nullptr;
  }
  if (enableHorizontal && !m_pHorizontalScrollBar) {
    m_pHorizontalScrollBar = new CScrollBarUI();
    m_pHorizontalScrollBar->SetOwner(this);
    m_pHorizontalScrollBar->SetHorizontal(true);
    if (!m_sHorizontalScrollBarStyle.IsEmpty())
      m_pHorizontalScrollBar->ApplyAttributeList(m_sHorizontalScrollBarStyle);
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
  // Zero or less is ignored and the earlier count stays. The count set here matters while there is
  // no item width; with one, FitColumns works it out and overwrites it.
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
  // At least 1, because SetPos divides by the result and steps its row loop by it: zero would stop
  // the program or loop without end.
  return std::max(m_nColumns, 1);
}

// Centres the child in its cell, less its padding. In a cell of 100 by 80 at 0, 0, a child of 60
// by 40 goes to 20, 20. An estimate of zero fills the cell in that direction, and a child larger
// than the cell sticks out evenly on both sides.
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
  // Without an item width the columns share the work area after the gaps are taken off: 320 wide
  // with 3 columns and spacing 10 gives (320 - 20) / 3 = 100.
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
    // Collecting indices first means that hidden and float children leave no holes in the grid.
    flow.push_back(i);
  }
  int y = work.top - scrollY;
  int cyNeeded = 0;
  for (size_t start = 0; start < flow.size(); start += columns) {
    // The last row may be short. Its cells keep the common width and are not stretched to fill the
    // row.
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
  // The needed width is given as 0, so this layout does not bring up a horizontal bar.
  ProcessScrollBar(work, 0, cyNeeded);
}

// ------------------------------------------------------------- tab layout --

void* CTabLayoutUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"TabLayout") == 0) return this;
  return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// Keeps one page showing. The first visible page added becomes the current one; others are hidden
// as they come in. A page inserted at or before the current one pushes it along: with 1 current,
// an insertion at 0 makes it 2, still the same page.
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
  // The index must be taken before the removal, as the control cannot be found afterwards.
  int index = GetItemIndex(control);
  if (index < 0) return false;
  bool ok = CContainerUI::Remove(control, doNotDestroy);
  if (!ok) return false;
  if (m_iCurSel == index) {
    // Cleared first, because SelectItem returns early when asked for the current index: after page
    // 0 was removed, the new page 0 would otherwise stay hidden.
    m_iCurSel = -1;
    if (GetCount() > 0) SelectItem(0);
  } else if (m_iCurSel > index) {
    --m_iCurSel;
  }
  return true;
}

// The selection is cleared before the pages go, so it does not point at one of them while they are
// being destroyed.
void CTabLayoutUI::RemoveAll() {
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  // Selecting the current page succeeds without a layout or a notification.
  if (index == m_iCurSel) return true;
  int old = m_iCurSel;
  m_iCurSel = index;
  for (int i = 0; i < GetCount(); ++i) m_items[i]->SetVisible(i == index);
  NeedParentUpdate();
  if (m_pManager) {
    // The focus may sit in the page that was just hidden, so it is taken away. The notification
    // carries the new index and then the old one, which is -1 when nothing was selected.
    m_pManager->SetFocus(nullptr);
    m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, index, old);
  }
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control) {
  int index = GetItemIndex(control);
  return index >= 0 && SelectItem(index);
}

// Of the pages, just the current one is placed; another gets its position after SelectItem has
// asked for a new layout. Float children are placed whichever page is current, provided they are
// visible.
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
    // A size the page asks for replaces the filled one, measured from the top left corner; zero
    // keeps the page filling the work area.
    if (sz.cx > 0) rcCtrl.right = rcCtrl.left + sz.cx;
    if (sz.cy > 0) rcCtrl.bottom = rcCtrl.top + sz.cy;
    c->SetPos(rcCtrl, false);
  }
}

void CTabLayoutUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  // Has an effect only when the page already exists, as SelectItem refuses an index beyond the
  // count. The builder adds children before it sets attributes, so this works from a skin.
  if (name && wcscmp(name, L"selectedid") == 0)
    SelectItem(UiToInt(value));
  else
    CContainerUI::SetAttribute(name, value);
}

}  // namespace DuiLib
