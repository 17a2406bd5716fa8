/*
 * Implements the base behaviour shared by UI controls: attributes, geometry, focus, events,
 * searching and painting. Attribute strings go through SetAttribute to the setters, which store
 * state and then ask for a repaint or, when geometry is affected, for a new layout through the
 * parent. Layout comes back through SetPos, which fixes m_rcItem, the rectangle that hit testing,
 * invalidation and painting rely on. Events pass the OnEvent subscribers before DoEvent, which
 * hands what it doesn't consume to the parent. The manager pointer may be null, so a control can
 * be configured before it is attached, and SetManager then registers it and its name.
 */
#include "ui/UIControl.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "internal.h"

namespace DuiLib {

void CEventSets::Subscribe(const wchar_t* eventName, const CDelegateBase& handler) {
  // Indexing creates an empty handler set the first time a name is used.
  if (eventName) m_sets[eventName] += handler;
}

void CEventSets::Unsubscribe(const wchar_t* eventName, const CDelegateBase& handler) {
  if (!eventName) return;
  auto it = m_sets.find(eventName);
  if (it != m_sets.end()) it->second -= handler;
}

bool CEventSets::FireEvent(const wchar_t* eventName, void* param) {
  if (!eventName) return true;
  // Uses find rather than indexing so that firing an event nobody subscribed to adds no entry.
  // Such an event yields true, the same as a null name.
  auto it = m_sets.find(eventName);
  return it == m_sets.end() ? true : it->second(param);
}

namespace {
std::atomic<uint64_t> g_controlSerial{0};
}  // namespace

// fetch_add returns the value before the increment, so the added 1 makes the first serial 1 rather
// than 0. Relaxed ordering is enough because only uniqueness matters, not the order of other
// memory accesses.
CControlUI::CControlUI() : m_serial(g_controlSerial.fetch_add(1, std::memory_order_relaxed) + 1) {}

CControlUI::~CControlUI() {
  // Subscribers are told first, while m_pManager is still set; the manager is notified afterwards.
  OnDestroy(this);
  if (m_pManager) m_pManager->ControlDestroyed(this);
}

void CControlUI::SetName(const wchar_t* name) {
  m_sName = name;
  // Without a manager the name is only stored; SetManager registers it later.
  if (m_pManager) m_pManager->NameControl(this);
}

void* CControlUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"Control") == 0) return this;
  return nullptr;
}

bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

// Attaches, moves or, with a null manager, detaches the control. A previous, different manager is
// told first, while m_pManager still points to it. Init runs only when it is requested and a
// parent exists, so a control without a parent isn't initialised here.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  if (m_pManager && m_pManager != manager) m_pManager->ControlDestroyed(this);
  m_pManager = manager;
  m_pParent = parent;
  if (manager) {
    manager->ControlCreated(this);
    if (!m_sName.IsEmpty()) manager->NameControl(this);
  }
  if (init && m_pParent) Init();
}

void CControlUI::SetText(const wchar_t* text) {
  if (m_sText == text) return;
  m_sText = text;
  Invalidate();
}

void CControlUI::SetBkColor(DWORD color) {
  m_dwBackColor = color;
  Invalidate();
}
void CControlUI::SetBkColor2(DWORD color) {
  m_dwBackColor2 = color;
  Invalidate();
}

void CControlUI::SetBkImage(const wchar_t* image) {
  if (m_sBkImage == image) return;
  m_sBkImage = image;
  Invalidate();
}

void CControlUI::SetBorderColor(DWORD color) {
  m_dwBorderColor = color;
  Invalidate();
}
void CControlUI::SetFocusBorderColor(DWORD color) {
  m_dwFocusBorderColor = color;
  Invalidate();
}
void CControlUI::SetBorderSize(int size) {
  m_nBorderSize = size;
  Invalidate();
}
void CControlUI::SetBorderRound(SIZE round) {
  m_cxyBorderRound = round;
  Invalidate();
}

bool CControlUI::DrawImage(HDC hDC, const wchar_t* image, const wchar_t* modify) {
  return CRenderEngine::DrawImageString(hDC, m_pManager, m_rcItem, m_rcPaint, image, modify);
}

void CControlUI::SetPos(RECT rc, bool needInvalidate) {
  // An inverted rectangle collapses to zero size: left 10 with right 5 becomes right 10, width 0.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  // The old place shows what lies under it now: with a paint of the update
  // rectangle alone, a moved control would leave its old picture there.
  const bool moved = rc.left != m_rcItem.left || rc.top != m_rcItem.top ||
                     rc.right != m_rcItem.right || rc.bottom != m_rcItem.bottom;
  if (needInvalidate && moved && m_rcItem.right > m_rcItem.left && m_rcItem.bottom > m_rcItem.top)
    Invalidate();
  // Must precede the next Invalidate, which reads m_rcItem and so covers the new place.
  m_rcItem = rc;
  // Cleared before OnSize, so an update requested by a size handler isn't wiped out. OnSize is
  // raised even when the rectangle is unchanged.
  m_bUpdateNeeded = false;
  if (needInvalidate) Invalidate();
  OnSize(this);
}

void CControlUI::SetPadding(RECT padding) {
  m_rcPadding = padding;
  NeedParentUpdate();
}

void CControlUI::SetFixedXY(SIZE xy) {
  m_cXY = xy;
  NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
  // Negative sizes are ignored and the earlier value stays, here and in the width and height
  // setters below.
  if (cx >= 0) {
    m_cxyFixed.cx = cx;
    NeedParentUpdate();
  }
}
void CControlUI::SetFixedHeight(int cy) {
  if (cy >= 0) {
    m_cxyFixed.cy = cy;
    NeedParentUpdate();
  }
}
void CControlUI::SetMinWidth(int cx) {
  if (cx >= 0) {
    m_cxyMin.cx = cx;
    NeedParentUpdate();
  }
}
void CControlUI::SetMaxWidth(int cx) {
  if (cx >= 0) {
    m_cxyMax.cx = cx;
    NeedParentUpdate();
  }
}
void CControlUI::SetMinHeight(int cy) {
  if (cy >= 0) {
    m_cxyMin.cy = cy;
    NeedParentUpdate();
  }
}
void CControlUI::SetMaxHeight(int cy) {
  if (cy >= 0) {
    m_cxyMax.cy = cy;
    NeedParentUpdate();
  }
}

// Reports the fixed size alone: the available space and the minimum and maximum limits play no
// part here.
SIZE CControlUI::EstimateSize(SIZE available) { return m_cxyFixed; }

void CControlUI::SetVisible(bool visible) {
  if (m_bVisible == visible) return;
  // The effective visibility is compared before and after, so a layout is requested only if the
  // change really shows. The request goes to the parent because NeedUpdate returns early on a
  // control that is hidden.
  bool wasVisible = IsVisible();
  m_bVisible = visible;
  if (m_bFocused && !visible && m_pManager) m_pManager->SetFocus(nullptr);
  if (IsVisible() != wasVisible) NeedParentUpdate();
}

// Gives up focus when hiding but, unlike SetVisible, requests neither layout nor repaint.
void CControlUI::SetInternVisible(bool visible) {
  m_bInternVisible = visible;
  if (!visible && m_pManager && m_pManager->GetFocus() == this) m_pManager->SetFocus(nullptr);
}

void CControlUI::SetEnabled(bool enabled) {
  if (m_bEnabled == enabled) return;
  m_bEnabled = enabled;
  if (!enabled && m_pManager && m_pManager->GetFocus() == this) m_pManager->SetFocus(nullptr);
  Invalidate();
}

void CControlUI::SetFocus() {
  if (m_pManager) m_pManager->SetFocus(this);
}

void CControlUI::SetFloat(bool isFloat) {
  if (m_bFloat == isFloat) return;
  m_bFloat = isFloat;
  NeedParentUpdate();
}

// An empty name means inherited: the nearest ancestor with a name supplies it, and the result is
// empty if none has one.
CDuiString CControlUI::GetVirtualWnd() const {
  if (!m_sVirtualWnd.IsEmpty()) return m_sVirtualWnd;
  return m_pParent ? m_pParent->GetVirtualWnd() : CDuiString();
}

// Tests this control alone, applying the flag filters before the callback. With UIFIND_HITTEST,
// data must point to a POINT, since it is cast without a check.
CControlUI* CControlUI::FindControl(FINDCONTROLPROC proc, void* data, UINT flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if ((flags & UIFIND_HITTEST) &&
      (!m_bMouseEnabled || !UiPtInRect(m_rcItem, *static_cast<POINT*>(data))))
    return nullptr;
  return proc(this, data);
}

void CControlUI::Invalidate() {
  if (!IsVisible() || !m_pManager) return;
  m_pManager->Invalidate(m_rcItem);
}

void CControlUI::NeedUpdate() {
  if (!IsVisible()) return;
  m_bUpdateNeeded = true;
  Invalidate();
  if (m_pManager) m_pManager->NeedUpdate();
}

// Layout of a control depends on its container, so the parent is marked. A control without a
// parent marks itself.
void CControlUI::NeedParentUpdate() {
  if (m_pParent) {
    m_pParent->NeedUpdate();
    m_pParent->Invalidate();
  } else {
    NeedUpdate();
  }
  if (m_pManager) m_pManager->NeedUpdate();
}

void CControlUI::Init() {
  DoInit();
  OnInit(this);
}

// Subscribers can suppress the built-in handling by making OnEvent return false.
void CControlUI::Event(TEventUI& event) {
  if (OnEvent(&event)) DoEvent(event);
}

void CControlUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_SETFOCUS:
      m_bFocused = true;
      FireEvent(L"EventFocusIn", &event);
      Invalidate();
      // Returning here keeps focus changes from reaching the parent, which would otherwise mark
      // itself as focused too.
      return;
    case UIEVENT_KILLFOCUS:
      m_bFocused = false;
      FireEvent(L"EventFocusOut", &event);
      Invalidate();
      return;
    case UIEVENT_TIMER:
      if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
      return;
    case UIEVENT_CONTEXTMENU:
      if (IsContextMenuUsed() && m_pManager) {
        m_pManager->SendNotify(this, DUI_MSGTYPE_MENU, event.wParam, event.lParam);
        return;
      }
      // A control that doesn't use a context menu lets the request climb to an ancestor that does.
      break;
    default:
      break;
  }
  // Calls DoEvent rather than Event, so the parent's OnEvent subscribers aren't asked about a
  // forwarded event.
  if (m_pParent) m_pParent->DoEvent(event);
}

namespace {
std::atomic<CControlUI::UnknownAttributeHandler> g_unknownAttribute{nullptr};
}  // namespace

void CControlUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  if (!value) value = L"";
  if (n == L"pos") {
    RECT rc;
    if (UiParseRect(value, &rc)) {
      // A rectangle of 10, 20, 110, 50 gives position 10, 20, width 100 and height 30. If right is
      // less than left, the position still applies but SetFixedWidth ignores the negative width.
      SIZE xy{rc.left, rc.top};
      SetFixedXY(xy);
      SetFixedWidth(rc.right - rc.left);
      SetFixedHeight(rc.bottom - rc.top);
    }
  } else if (n == L"padding") {
    RECT rc;
    if (UiParseRect(value, &rc)) SetPadding(rc);
  } else if (n == L"bkcolor" || n == L"bkcolor1") {
    SetBkColor(CRenderEngine::ParseColor(value));
  } else if (n == L"bkcolor2") {
    SetBkColor2(CRenderEngine::ParseColor(value));
  } else if (n == L"bordercolor") {
    SetBorderColor(CRenderEngine::ParseColor(value));
  } else if (n == L"focusbordercolor") {
    SetFocusBorderColor(CRenderEngine::ParseColor(value));
  } else if (n == L"bordersize") {
    SetBorderSize(UiToInt(value));
  } else if (n == L"borderround") {
    SIZE sz;
    if (UiParseSize(value, &sz)) SetBorderRound(sz);
  } else if (n == L"bkimage") {
    SetBkImage(value);
  } else if (n == L"width") {
    SetFixedWidth(UiToInt(value));
  } else if (n == L"height") {
    SetFixedHeight(UiToInt(value));
  } else if (n == L"minwidth") {
    SetMinWidth(UiToInt(value));
  } else if (n == L"minheight") {
    SetMinHeight(UiToInt(value));
  } else if (n == L"maxwidth") {
    SetMaxWidth(UiToInt(value));
  } else if (n == L"maxheight") {
    SetMaxHeight(UiToInt(value));
  } else if (n == L"name") {
    SetName(value);
  } else if (n == L"text") {
    SetText(value);
  } else if (n == L"tooltip") {
    SetToolTip(value);
  } else if (n == L"userdata") {
    SetUserData(value);
  } else if (n == L"enabled") {
    SetEnabled(UiParseBool(value));
  } else if (n == L"mouse") {
    SetMouseEnabled(UiParseBool(value));
  } else if (n == L"keyboard") {
    SetKeyboardEnabled(UiParseBool(value));
  } else if (n == L"visible") {
    SetVisible(UiParseBool(value));
  } else if (n == L"float") {
    SetFloat(UiParseBool(value));
  } else if (n == L"shortcut") {
    SetShortcut(value[0]);
  } else if (n == L"menu") {
    SetContextMenuUsed(UiParseBool(value));
  } else if (n == L"virtualwnd") {
    // The handler is loaded once, so the pointer tested is the one called even if another thread
    // replaces it meanwhile. It is shared by all controls and receives the name as passed in, not
    // the local copy.
    SetVirtualWnd(value);
  } else if (UnknownAttributeHandler handler = g_unknownAttribute.load()) {
    handler(this, name, value);
  }
}

void CControlUI::SetUnknownAttributeHandler(UnknownAttributeHandler handler) {
  g_unknownAttribute.store(handler);
}

// Parses name="value" pairs separated by whitespace and applies each as soon as it is complete.
// Malformed input ends the loop, leaving earlier pairs applied. Returns this control in every
// case.
CControlUI* CControlUI::ApplyAttributeList(const wchar_t* list) {
  if (!list) return this;
  const wchar_t* p = list;
  for (;;) {
    while (*p == L' ' || *p == L'\t' || *p == L'\n' || *p == L'\r') ++p;
    if (!*p) break;
    std::wstring name;
    while (*p && *p != L'=') name += *p++;
    while (!name.empty() && name.back() == L' ') name.pop_back();
    if (*p != L'=') break;
    ++p;
    while (*p == L' ') ++p;
    if (*p != L'"') break;
    ++p;
    std::wstring value;
    while (*p && *p != L'"') {
      // Decoding before the closing quote test lets a value contain quotes. Other entities are
      // copied literally.
      if (*p == L'&' && wcsncmp(p, L"&quot;", 6) == 0) {
        value += L'"';
        p += 6;
        continue;
      }
      if (*p == L'&' && wcsncmp(p, L"&amp;", 5) == 0) {
        value += L'&';
        p += 5;
        continue;
      }
      value += *p++;
    }
    if (*p != L'"') break;
    ++p;
    SetAttribute(name.c_str(), value.c_str());
  }
  return this;
}

// Inverse of the decoding in ApplyAttributeList: a"b&c becomes a&quot;b&amp;c. One pass over the
// input means the ampersands of inserted entities aren't escaped again.
CDuiString CControlUI::EscapeAttributeValue(const wchar_t* value) {
  std::wstring out;
  for (const wchar_t* p = value ? value : L""; *p; ++p) {
    if (*p == L'&')
      out += L"&amp;";
    else if (*p == L'"')
      out += L"&quot;";
    else
      out += *p;
  }
  return CDuiString(out);
}

void CControlUI::DoPaint(HDC hDC, const RECT& rcPaint) {
  // Stores the visible part in m_rcPaint for the paint steps below, and stops if nothing overlaps.
  if (!UiIntersectRect(&m_rcPaint, rcPaint, m_rcItem)) return;
  cairo_t* cr = CUiDC::FromHDC(hDC)->GetCairo();
  if (!cr) return;
  // Paired with the restore at the end, which removes the rounded clip so it can't affect later
  // drawing. Both early returns come before this save, keeping the pair balanced.
  cairo_save(cr);
  if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
    // Rounded controls clip their content to the rounded rectangle.
    double r = std::max(m_cxyBorderRound.cx, m_cxyBorderRound.cy) / 2.0;
    double x = m_rcItem.left, y = m_rcItem.top, w = GetWidth(), h = GetHeight();
    UiRoundedRectPath(cr, x, y, w, h, r);
    cairo_clip(cr);
  }
  // Order sets the stacking: each step draws over the previous one, so the border ends up on top.
  PaintBkColor(hDC);
  PaintBkImage(hDC);
  PaintStatusImage(hDC);
  PaintText(hDC);
  PaintBorder(hDC);
  cairo_restore(cr);
}

void CControlUI::PaintBkColor(HDC hDC) {
  if (m_dwBackColor == 0) return;
  // A gradient spans the whole m_rcItem so its colours stay in place when only part is repainted;
  // a plain colour needs to fill just m_rcPaint.
  if (m_dwBackColor2 != 0)
    CRenderEngine::DrawGradient(hDC, m_rcItem, m_dwBackColor, m_dwBackColor2, true);
  else
    CRenderEngine::DrawColor(hDC, m_rcPaint, m_dwBackColor);
}

void CControlUI::PaintBkImage(HDC hDC) {
  if (m_sBkImage.IsEmpty()) return;
  DrawImage(hDC, m_sBkImage);
}

void CControlUI::PaintStatusImage(HDC hDC) {}
void CControlUI::PaintText(HDC hDC) {}

void CControlUI::PaintBorder(HDC hDC) {
  if (m_nBorderSize <= 0) return;
  // The focus colour applies only if it is nonzero; otherwise a focused control keeps the normal
  // border colour. A final colour of 0 draws no border.
  DWORD color = (IsFocused() && m_dwFocusBorderColor) ? m_dwFocusBorderColor : m_dwBorderColor;
  if (color == 0) return;
  if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0)
    CRenderEngine::DrawRoundRect(hDC, m_rcItem, m_cxyBorderRound.cx, m_cxyBorderRound.cy,
                                 m_nBorderSize, color);
  else
    CRenderEngine::DrawRect(hDC, m_rcItem, m_nBorderSize, color);
}

}  // namespace DuiLib
