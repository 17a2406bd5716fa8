/*
 * Provides the controls that show or take text in a DuiLib window, from plain labels through
 * buttons, options and progress bars to animated pictures and edit boxes, each built on its base
 * class. Skin attributes enter through SetAttribute and input through DoEvent; what a class does
 * not handle itself goes on to its base. Both change fields and ask for a repaint, and the paint
 * methods later turn those fields into pixels. Painting also writes state: link areas, the caret's
 * blink and a picture's resumed animation are set there. Timers, notifications, fonts and pictures
 * come from the paint manager, which a control may not have yet, so m_pManager is tested before
 * use.
 */
#include "ui/UIControls.h"

#include <windows.h>

#include <algorithm>

#include "internal.h"
#include <mutex>

namespace DuiLib {

namespace {

// The ellipsis styles the skins name with "endellipsis".
const UINT kEllipsis = DT_END_ELLIPSIS;

// The colour a label's text is drawn in for its state: its own colour, else
// the manager's default.
DWORD LabelTextColor(const CLabelUI& label, CPaintManagerUI* manager) {
  // Zero stands for "not set". Opaque black, 0xFF000000, is therefore kept, while 0 falls back to
  // the manager's colour. The manager must not be null here; the paint methods test it first.
  if (label.IsEnabled())
    return label.GetTextColor() ? label.GetTextColor() : manager->GetDefaultFontColor();
  return label.GetDisabledTextColor() ? label.GetDisabledTextColor()
                                      : manager->GetDefaultDisabledColor();
}

}  // namespace

// ------------------------------------------------------------------ label --

CLabelUI::CLabelUI() : m_uTextStyle(DT_VCENTER | DT_SINGLELINE) {}

// A type query: each class answers to its own name and hands other names to its base, so an option
// also answers to "Button" and "Label". The result is a void pointer made from this class's
// pointer, so cast it back to the class asked for. A null name matches nothing here.
void* CLabelUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"Label") == 0) return this;
  return CControlUI::GetInterface(name);
}

// Replaces the whole set of DrawText bits, including those set earlier through attributes or
// SetEndEllipsis.
void CLabelUI::SetTextStyle(UINT style) {
  m_uTextStyle = style;
  Invalidate();
}
// A colour of 0 returns the label to the manager's default, see LabelTextColor.
void CLabelUI::SetTextColor(DWORD color) {
  m_dwTextColor = color;
  Invalidate();
}
void CLabelUI::SetDisabledTextColor(DWORD color) {
  m_dwDisabledTextColor = color;
  Invalidate();
}
// The font decides the measured size in EstimateSize, so the layout has to be redone and a plain
// repaint would not do.
void CLabelUI::SetFont(int index) {
  m_iFont = index;
  NeedParentUpdate();
}
// Padding counts in the automatic width and in the area the text is drawn in, hence a layout
// update here too.
void CLabelUI::SetTextPadding(RECT rc) {
  m_rcTextPadding = rc;
  NeedParentUpdate();
}
// The flag chooses between the two drawing routines in PaintText; the text itself stays as it is.
void CLabelUI::SetShowHtml(bool show) {
  m_bShowHtml = show;
  Invalidate();
}

void CLabelUI::SetEndEllipsis(bool on) {
  if (on)
    m_uTextStyle |= kEllipsis;
  else
    m_uTextStyle &= ~kEllipsis;
  Invalidate();
}

// An automatic width replaces the fixed one: text 60 wide with paddings of 4 and 6 gives 70. The
// height is filled in just when none is fixed, so a line height of 16 gives 20. Without a manager
// nothing can be measured and the fixed size is returned as it stands.
SIZE CLabelUI::EstimateSize(SIZE available) {
  SIZE sz = m_cxyFixed;
  if (m_bAutoCalcWidth && m_pManager) {
    SIZE text = m_pManager->GetTextSize(m_sText, m_iFont, m_uTextStyle);
    sz.cx = text.cx + m_rcTextPadding.left + m_rcTextPadding.right;
  }
  if (sz.cy == 0 && m_pManager) {
    // Without a fixed height a label is one line of its font high.
    sz.cy = GetTextEngine()->LineHeight(*m_pManager->GetFontInfo(m_iFont)) + 4;
  }
  return sz;
}

// Focus events end here and do not reach the base class. The flag changes before FireEvent, so
// whatever that runs already sees the new focus state. Buttons and edits pass their focus events
// through here to keep m_bFocused right.
void CLabelUI::DoEvent(TEventUI& event) {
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
  CControlUI::DoEvent(event);
}

void CLabelUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  // A std::wstring must not be built from a null pointer, so null becomes an empty string. The
  // parsers and the base class still get the original pointers.
  std::wstring n = name ? name : L"";
  std::wstring v = value ? value : L"";
  // Words are looked for inside the value, so one value can set both axes: "right,bottom" turns
  // the default style into DT_RIGHT, DT_BOTTOM and DT_SINGLELINE. DT_LEFT and DT_TOP are zero,
  // which is why left and top just clear the opposing bits.
  if (n == L"align") {
    if (v.find(L"left") != std::wstring::npos) m_uTextStyle &= ~(DT_CENTER | DT_RIGHT);
    if (v.find(L"center") != std::wstring::npos) {
      m_uTextStyle &= ~DT_RIGHT;
      m_uTextStyle |= DT_CENTER;
    }
    if (v.find(L"right") != std::wstring::npos) {
      m_uTextStyle &= ~DT_CENTER;
      m_uTextStyle |= DT_RIGHT;
    }
    if (v.find(L"top") != std::wstring::npos) {
      m_uTextStyle &= ~(DT_BOTTOM | DT_VCENTER);
    }
    if (v.find(L"bottom") != std::wstring::npos) {
      m_uTextStyle &= ~DT_VCENTER;
      m_uTextStyle |= DT_BOTTOM;
    }
    if (v.find(L"vcenter") != std::wstring::npos) {
      m_uTextStyle &= ~DT_BOTTOM;
      m_uTextStyle |= DT_VCENTER;
    }
    Invalidate();
  } else if (n == L"valign") {
    // Unlike align, the whole value has to match. Both bits are cleared first, so "top" or an
    // unknown word leaves the text at the top.
    m_uTextStyle &= ~(DT_BOTTOM | DT_VCENTER);
    if (v == L"bottom")
      m_uTextStyle |= DT_BOTTOM;
    else if (v == L"vcenter" || v == L"center")
      m_uTextStyle |= DT_VCENTER;
    Invalidate();
  } else if (n == L"endellipsis") {
    SetEndEllipsis(UiParseBool(value));
  } else if (n == L"multiline" || n == L"wordbreak") {
    // The two bits exclude each other and are switched as a pair; layout code such as
    // CEditUI::PlaceOf tests both to decide whether lines wrap.
    if (UiParseBool(value)) {
      m_uTextStyle &= ~DT_SINGLELINE;
      m_uTextStyle |= DT_WORDBREAK;
    } else {
      m_uTextStyle &= ~DT_WORDBREAK;
      m_uTextStyle |= DT_SINGLELINE;
    }
    Invalidate();
  } else if (n == L"font") {
    SetFont(UiToInt(value));
  } else if (n == L"textcolor") {
    SetTextColor(CRenderEngine::ParseColor(value));
  } else if (n == L"disabledtextcolor") {
    SetDisabledTextColor(CRenderEngine::ParseColor(value));
  } else if (n == L"textpadding") {
    RECT rc;
    // A value that does not parse leaves the present padding in place, and rc is not read.
    if (UiParseRect(value, &rc)) SetTextPadding(rc);
  } else if (n == L"showhtml") {
    SetShowHtml(UiParseBool(value));
  } else if (n == L"autocalcwidth") {
    m_bAutoCalcWidth = UiParseBool(value);
    NeedParentUpdate();
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

// Derived buttons call this after putting their state's colour into m_dwTextColor, which
// LabelTextColor reads.
void CLabelUI::PaintText(HDC hDC) {
  if (m_sText.IsEmpty() || !m_pManager) return;
  RECT rc = UiDeflateRect(m_rcItem, m_rcTextPadding);
  DWORD color = LabelTextColor(*this, m_pManager);
  if (m_bShowHtml) {
    // A label keeps no link areas, so it passes no arrays and a count of 0. CTextUI hands over its
    // own arrays and their size at this point.
    int links = 0;
    CRenderEngine::DrawHtmlText(hDC, m_pManager, rc, m_sText, color, nullptr, nullptr, links,
                                m_uTextStyle);
  } else {
    CRenderEngine::DrawText(hDC, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
  }
}

// ------------------------------------------------------------------- text --

CTextUI::CTextUI() {
  // Replaces the label's single centred line by wrapped text that starts at the top.
  m_uTextStyle = DT_WORDBREAK;
  for (auto& rc : m_rcLinks) rc = RECT{0, 0, 0, 0};
}

void* CTextUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"Text") == 0) return this;
  return CLabelUI::GetInterface(name);
}

// The link count comes from the last PaintText, so the cursor request follows what was last drawn.
UINT CTextUI::GetControlFlags() const { return IsEnabled() && m_nLinks > 0 ? UIFLAG_SETCURSOR : 0; }

// The pointer leads into the control's own array, which the next paint may fill anew; copy the
// text if it must last. An index outside the drawn links gives null.
CDuiString* CTextUI::GetLinkContent(int index) {
  return index >= 0 && index < m_nLinks ? &m_sLinks[index] : nullptr;
}

RECT CTextUI::GetLinkRect(int index) const {
  return index >= 0 && index < m_nLinks ? m_rcLinks[index] : RECT{0, 0, 0, 0};
}

// Mouse positions are compared with the link rectangles the last paint stored. A release on a link
// sends DUI_MSGTYPE_LINK with the link's index and ends there; a release elsewhere goes on to the
// base.
void CTextUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_BUTTONUP && IsEnabled()) {
    for (int i = 0; i < m_nLinks; ++i) {
      if (UiPtInRect(m_rcLinks[i], event.ptMouse)) {
        if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_LINK, i);
        return;
      }
    }
  }
  // With links present, moves stop here. The repaint is asked for when the link under the mouse
  // changes, not on each move; -1 means no link.
  if (event.Type == UIEVENT_MOUSEMOVE && m_nLinks > 0 && IsEnabled()) {
    int hover = -1;
    for (int i = 0; i < m_nLinks; ++i)
      if (UiPtInRect(m_rcLinks[i], event.ptMouse)) hover = i;
    if (hover != m_nHoverLink) {
      m_nHoverLink = hover;
      Invalidate();
    }
    return;
  }
  // The hover is dropped, but the event still goes on so that the base classes see the mouse
  // leave.
  if (event.Type == UIEVENT_MOUSELEAVE && m_nHoverLink >= 0) {
    m_nHoverLink = -1;
    Invalidate();
  }
  CLabelUI::DoEvent(event);
}

// A fixed height wins. Otherwise the text is laid out without drawing in the width left after
// padding: a width of 200 with 10 on both sides wraps at 180, and a measured height of 48 with 2
// above and below gives 52. The width in the result stays the fixed one, even if that is 0.
SIZE CTextUI::EstimateSize(SIZE available) {
  SIZE sz = m_cxyFixed;
  if (sz.cy != 0 || !m_pManager) return sz;
  int width = (sz.cx > 0 ? sz.cx : available.cx) - m_rcTextPadding.left - m_rcTextPadding.right;
  // Padding wider than the space would make the width negative, so it is held at 0. The large
  // bottom gives the measurement room; DT_CALCRECT then writes the real height into rc.
  RECT rc{0, 0, std::max(width, 0), 9999};
  if (m_bShowHtml) {
    int links = 0;
    CRenderEngine::DrawHtmlText(nullptr, m_pManager, rc, m_sText, 0, nullptr, nullptr, links,
                                m_uTextStyle | DT_CALCRECT);
  } else {
    CRenderEngine::DrawText(nullptr, m_pManager, rc, m_sText, 0, m_iFont,
                            m_uTextStyle | DT_CALCRECT);
  }
  sz.cy = rc.bottom - rc.top + m_rcTextPadding.top + m_rcTextPadding.bottom;
  return sz;
}

void CTextUI::PaintText(HDC hDC) {
  if (!m_pManager) return;
  if (m_sText.IsEmpty()) {
    // Without this, the areas of the former text would go on answering clicks.
    m_nLinks = 0;
    return;
  }
  RECT rc = UiDeflateRect(m_rcItem, m_rcTextPadding);
  // The count goes in as the room in the arrays and comes back as the number of links found.
  m_nLinks = MAX_LINK;
  DWORD color = LabelTextColor(*this, m_pManager);
  if (m_bShowHtml) {
    CRenderEngine::DrawHtmlText(hDC, m_pManager, rc, m_sText, color, m_rcLinks, m_sLinks, m_nLinks,
                                m_uTextStyle);
  } else {
    // Plain text has no links. Leaving MAX_LINK here would make DoEvent test rectangles that this
    // paint did not fill.
    m_nLinks = 0;
    CRenderEngine::DrawText(hDC, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
  }
}

// ----------------------------------------------------------------- button --

CButtonUI::CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }

void* CButtonUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"Button") == 0) return this;
  return CLabelUI::GetInterface(name);
}

// The tab stop follows the keyboard setting and the cursor request the enabled state, so a button
// can have one without the other.
UINT CButtonUI::GetControlFlags() const {
  return (IsKeyboardEnabled() ? UIFLAG_TABSTOP : 0) | (IsEnabled() ? UIFLAG_SETCURSOR : 0);
}

// The common end of a mouse click and of the space and return keys. The base class may refuse, and
// then no notification is sent; COptionUI relies on the returned value to decide whether its
// selection changes.
bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
  return true;
}

// Clearing the state drops a press in progress: the release that follows finds no UISTATE_CAPTURED
// and does not click.
void CButtonUI::SetEnabled(bool enabled) {
  CControlUI::SetEnabled(enabled);
  if (!IsEnabled()) m_uButtonState = 0;
}

// A click is a press inside followed by a release inside. The press sets UISTATE_CAPTURED, which
// lasts until the release, and UISTATE_PUSHED, which follows whether the mouse is over the button.
void CButtonUI::DoEvent(TEventUI& event) {
  // A button closed to the mouse lets its parent have the mouse events, so that an enclosing
  // control can react in its place. Other events, such as keys and focus, go on to the switch
  // below.
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    if (m_pParent)
      m_pParent->DoEvent(event);
    else
      CLabelUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS:
      CLabelUI::DoEvent(event);
      // Focus can change both the picture and the text colour, so the button is drawn again.
      Invalidate();
      return;
    case UIEVENT_KEYDOWN:
      if (IsKeyboardEnabled() && (event.chKey == VK_SPACE || event.chKey == VK_RETURN)) {
        Activate();
        return;
      }
      break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      // A double click counts as a second press. Down, up, double click, up therefore activates
      // the button twice, as two slow clicks would.
      if (UiPtInRect(m_rcItem, event.ptMouse) && IsEnabled()) {
        m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSEMOVE:
      // Dragging off the button takes away the pushed look but keeps the capture, so coming back
      // shows it pressed again. Moves without a capture change nothing.
      if (m_uButtonState & UISTATE_CAPTURED) {
        if (UiPtInRect(m_rcItem, event.ptMouse))
          m_uButtonState |= UISTATE_PUSHED;
        else
          m_uButtonState &= ~UISTATE_PUSHED;
        Invalidate();
      }
      return;
    case UIEVENT_BUTTONUP:
      if (m_uButtonState & UISTATE_CAPTURED) {
        // The state is cleared before Activate, so click handlers find the button released.
        // Activate comes last because such a handler may change the button in its turn.
        bool inside = UiPtInRect(m_rcItem, event.ptMouse);
        m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
        Invalidate();
        if (inside) Activate();
      }
      return;
    case UIEVENT_MOUSEENTER:
      if (IsEnabled()) {
        m_uButtonState |= UISTATE_HOT;
        Invalidate();
      }
      break;
    case UIEVENT_MOUSELEAVE:
      // Cleared without asking for the enabled state, unlike on entering, so that no hot look
      // stays behind.
      m_uButtonState &= ~UISTATE_HOT;
      Invalidate();
      break;
    case UIEVENT_SETCURSOR:
      return;
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

void CButtonUI::SetNormalImage(const wchar_t* image) {
  m_sNormalImage = image;
  Invalidate();
}
void CButtonUI::SetHotImage(const wchar_t* image) {
  m_sHotImage = image;
  Invalidate();
}
void CButtonUI::SetPushedImage(const wchar_t* image) {
  m_sPushedImage = image;
  Invalidate();
}
void CButtonUI::SetFocusedImage(const wchar_t* image) {
  m_sFocusedImage = image;
  Invalidate();
}
void CButtonUI::SetDisabledImage(const wchar_t* image) {
  m_sDisabledImage = image;
  Invalidate();
}

// Works as the label's estimate but with more room around the line: a line height of 16 gives a
// button 24 high.
SIZE CButtonUI::EstimateSize(SIZE available) {
  SIZE sz = m_cxyFixed;
  if (m_bAutoCalcWidth && m_pManager) {
    SIZE text = m_pManager->GetTextSize(m_sText, m_iFont, m_uTextStyle);
    sz.cx = text.cx + m_rcTextPadding.left + m_rcTextPadding.right;
  }
  if (sz.cy == 0 && m_pManager)
    sz.cy = GetTextEngine()->LineHeight(*m_pManager->GetFontInfo(m_iFont)) + 8;
  return sz;
}

void CButtonUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  if (n == L"normalimage")
    SetNormalImage(value);
  else if (n == L"hotimage")
    SetHotImage(value);
  else if (n == L"pushedimage")
    SetPushedImage(value);
  else if (n == L"focusedimage")
    SetFocusedImage(value);
  else if (n == L"disabledimage")
    SetDisabledImage(value);
  else if (n == L"hotforeimage")
    m_sHotForeImage = value;
  else if (n == L"pushedforeimage")
    m_sPushedForeImage = value;
  else if (n == L"hottextcolor")
    SetHotTextColor(CRenderEngine::ParseColor(value));
  else if (n == L"pushedtextcolor")
    SetPushedTextColor(CRenderEngine::ParseColor(value));
  else if (n == L"focusedtextcolor")
    m_dwFocusedTextColor = CRenderEngine::ParseColor(value);
  else if (n == L"hotbkcolor")
    SetHotBkColor(CRenderEngine::ParseColor(value));
  else if (n == L"disabledbkcolor")
    SetDisabledBkColor(CRenderEngine::ParseColor(value));
  else
    CLabelUI::SetAttribute(name, value);
}

void CButtonUI::PaintBkColor(HDC hDC) {
  // The base class paints enabled buttons, and also disabled ones that have neither a disabled
  // colour nor a background to fade.
  if (IsEnabled() || (m_dwDisabledBkColor == 0 && m_dwBackColor == 0)) {
    CControlUI::PaintBkColor(hDC);
    return;
  }
  DWORD color = m_dwDisabledBkColor;
  if (color == 0) {
    // Without a colour of its own, the disabled background is the normal one with its alpha scaled
    // by kDisabledBkFade. For a factor of 0.4, an alpha of 255 would become 102. Adding 0.5 rounds
    // to the nearest value, and the colour channels stay as they are.
    const DWORD alpha = static_cast<DWORD>(((m_dwBackColor >> 24) & 0xFF) * kDisabledBkFade + 0.5);
    color = (alpha << 24) | (m_dwBackColor & 0x00FFFFFF);
  }
  CRenderEngine::DrawColor(hDC, m_rcPaint, color);
}

// Lends the state's colour to m_dwTextColor while the label draws, then puts the old one back;
// without that the hot colour would become the normal one. Pushed goes before hot and hot before
// focused, and a state without a colour lets the next one decide. A disabled button takes the
// label's disabled colour instead.
void CButtonUI::PaintText(HDC hDC) {
  if (m_sText.IsEmpty() || !m_pManager) return;
  DWORD saved = m_dwTextColor;
  if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedTextColor)
    m_dwTextColor = m_dwPushedTextColor;
  else if ((m_uButtonState & UISTATE_HOT) && m_dwHotTextColor)
    m_dwTextColor = m_dwHotTextColor;
  else if (IsFocused() && m_dwFocusedTextColor)
    m_dwTextColor = m_dwFocusedTextColor;
  CLabelUI::PaintText(hDC);
  m_dwTextColor = saved;
}

// Tries the pictures from the most specific state down to the normal one and stops at the first
// that is drawn. An empty name or a failed DrawImage falls through, so a pushed button without a
// pushed picture can still show its hot one. The extra fore pictures are drawn over their state's
// picture and only if that one was drawn.
void CButtonUI::PaintStatusImage(HDC hDC) {
  if (!IsEnabled() && !m_sDisabledImage.IsEmpty() && DrawImage(hDC, m_sDisabledImage)) return;
  if ((m_uButtonState & UISTATE_PUSHED) && !m_sPushedImage.IsEmpty() &&
      DrawImage(hDC, m_sPushedImage)) {
    if (!m_sPushedForeImage.IsEmpty()) DrawImage(hDC, m_sPushedForeImage);
    return;
  }
  if (m_uButtonState & UISTATE_HOT) {
    // Drawn before the pictures so that it lies beneath them. It also shows under the focused or
    // normal picture when there is no hot one.
    if (m_dwHotBkColor) CRenderEngine::DrawColor(hDC, m_rcPaint, m_dwHotBkColor);
    if (!m_sHotImage.IsEmpty() && DrawImage(hDC, m_sHotImage)) {
      if (!m_sHotForeImage.IsEmpty()) DrawImage(hDC, m_sHotForeImage);
      return;
    }
  }
  if (IsFocused() && !m_sFocusedImage.IsEmpty() && DrawImage(hDC, m_sFocusedImage)) return;
  if (!m_sNormalImage.IsEmpty()) DrawImage(hDC, m_sNormalImage);
}

// ----------------------------------------------------------------- option --

COptionUI::~COptionUI() = default;

void* COptionUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"Option") == 0) return this;
  return CButtonUI::GetInterface(name);
}

// Enters the option in its group once it has a manager; a group named earlier was just stored by
// SetGroup.
void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  CButtonUI::SetManager(manager, parent, init);
  if (manager) manager->SetOptionGroup(this, m_sGroupName);
}

void COptionUI::SetGroup(const wchar_t* group) {
  m_sGroupName = group;
  if (m_pManager) m_pManager->SetOptionGroup(this, m_sGroupName);
  if (m_bSelected) Selected(true, false);
}

// Changes the selection and, in a named group, takes it from the others. If A is selected and B
// becomes so, B sets its own state, A is deselected and notifies, and B notifies last. Handlers of
// B's notification thus find A already off. Setting the present state again does nothing, so no
// second notification is sent.
void COptionUI::Selected(bool selected, bool sendNotify) {
  if (m_bSelected == selected) return;
  m_bSelected = selected;
  if (m_bSelected)
    m_uButtonState |= UISTATE_SELECTED;
  else
    m_uButtonState &= ~UISTATE_SELECTED;
  // The manager is told before it is asked for the group's selected options below.
  if (m_pManager) m_pManager->OptionSelectionChanged(this);
  if (m_pManager && m_bSelected && !m_sGroupName.IsEmpty()) {
    // Other options of the group in this window lose their selection, in
    // the order in which they stand in it.
    CPaintManagerUI* manager = m_pManager;
    for (COptionUI* o : manager->GetSelectedOptions(m_sGroupName))
      if (o != this && manager->IsAlive(o) && o->IsSelected()) o->Selected(false, sendNotify);
  }
  // With sendNotify false the options deselected above stay silent as well, since the flag was
  // passed on to them.
  if (sendNotify && m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
  Invalidate();
}

// The click notification goes out first, the selection change after it. In a group, a click on the
// selected option leaves it selected; without a group each click toggles.
bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  if (!m_sGroupName.IsEmpty())
    Selected(true);
  else
    Selected(!m_bSelected);
  return true;
}

// Goes past the button's version, which would clear the whole state. UISTATE_SELECTED has to stay
// in step with m_bSelected, so it alone survives.
void COptionUI::SetEnabled(bool enabled) {
  CControlUI::SetEnabled(enabled);
  if (!IsEnabled()) m_uButtonState = m_bSelected ? UISTATE_SELECTED : 0;
}

// Adds the same distance by which PaintText shifts the text, so that the text still fits beside
// the mark.
SIZE COptionUI::EstimateSize(SIZE available) {
  SIZE sz = CButtonUI::EstimateSize(available);
  if (m_bAutoCalcWidth && GetMarkStyle() != en_markNone) sz.cx += kMarkSize + kMarkGap;
  return sz;
}

// Selecting by attribute sends no notification, so loading a skin does not look like a user's
// choice.
void COptionUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  if (n == L"group")
    SetGroup(value);
  else if (n == L"selected")
    Selected(UiParseBool(value), false);
  else if (n == L"selectedimage")
    SetSelectedImage(value);
  else if (n == L"selectedhotimage")
    SetSelectedHotImage(value);
  else if (n == L"foreimage")
    SetForeImage(value);
  else if (n == L"selectedbkcolor")
    m_dwSelectedBkColor = CRenderEngine::ParseColor(value);
  else if (n == L"selectedtextcolor")
    SetSelectedTextColor(CRenderEngine::ParseColor(value));
  else
    CButtonUI::SetAttribute(name, value);
}

// A mark is drawn by code just for options the skin gives no look of their own: one picture name
// or one background colour is enough to turn it off. Check boxes then get a box, and other options
// a radio ring if their text is left-aligned. An option whose style has DT_CENTER or DT_RIGHT gets
// no mark.
COptionUI::EMarkStyle COptionUI::GetMarkStyle() const {
  const CDuiString* pictures[] = {&m_sBkImage,      &m_sNormalImage,    &m_sHotImage,
                                  &m_sPushedImage,  &m_sFocusedImage,   &m_sDisabledImage,
                                  &m_sForeImage,    &m_sSelectedImage,  &m_sSelectedHotImage,
                                  &m_sHotForeImage, &m_sPushedForeImage};
  for (const CDuiString* p : pictures)
    if (!p->IsEmpty()) return en_markNone;
  if (m_dwBackColor || m_dwHotBkColor || m_dwSelectedBkColor || m_dwDisabledBkColor)
    return en_markNone;
  // GetInterface is not const, hence the cast; the versions here change nothing. It also finds
  // classes derived from the check box.
  if (const_cast<COptionUI*>(this)->GetInterface(L"CheckBox")) return en_markBox;
  return (m_uTextStyle & (DT_CENTER | DT_RIGHT)) ? en_markNone : en_markRadio;
}

// The mark stands at the left padding and is centred in the height: a mark of 14 in an item from
// 10 to 40 starts at 10 + (30 - 14) / 2 = 18. In a lower item it shrinks to the item's height, and
// it is held at 0 for a negative one. PaintText shifts the padding for a while, so this must not
// be called during that time.
RECT COptionUI::GetMarkRect() const {
  if (GetMarkStyle() == en_markNone) return RECT{0, 0, 0, 0};
  const int size = std::min<int>(kMarkSize, std::max<int>(0, m_rcItem.bottom - m_rcItem.top));
  const int left = m_rcItem.left + m_rcTextPadding.left;
  const int top = m_rcItem.top + (m_rcItem.bottom - m_rcItem.top - size) / 2;
  return RECT{left, top, left + size, top + size};
}

namespace {

// Blends channel by channel, alpha included: t = 0 gives a and t = 1 gives b. A channel of 0xFF
// mixed with 0x00 at 0.2 is 204, or 0xCC; adding 0.5 rounds to the nearest value.
DWORD MixColor(DWORD a, DWORD b, double t) {
  auto ch = [&](int shift) {
    const double x = ((a >> shift) & 0xFF) * (1 - t) + ((b >> shift) & 0xFF) * t;
    return static_cast<DWORD>(x + 0.5) << shift;
  };
  return ch(24) | ch(16) | ch(8) | ch(0);
}

}  // namespace

void COptionUI::PaintMark(HDC hDC, EMarkStyle style) {
  cairo_t* cr = CUiDC::FromHDC(hDC)->GetCairo();
  const RECT rc = GetMarkRect();
  // A mark less than 4 pixels wide would have no readable shape, and without a cairo context there
  // is nothing to draw on.
  if (!cr || rc.right - rc.left < 4) return;
  // Looks by state: the accent is the selected text colour, so the mark
  // matches the text it stands for.
  const DWORD accent = m_dwSelectedTextColor ? m_dwSelectedTextColor : kMarkAccent;
  const bool enabled = IsEnabled();
  // At most one of the two is true: pushed hides hot, and a disabled option shows neither.
  const bool pushed = enabled && (m_uButtonState & UISTATE_PUSHED);
  const bool hot = enabled && !pushed && (m_uButtonState & UISTATE_HOT);
  DWORD border = 0xFF8C8C96, fill = 0xFFFFFFFF, mark = accent;
  if (!enabled) {
    border = 0xFFC8C8CE;
    fill = 0xFFF0F0F2;
    mark = 0xFFB0B0B6;
  } else if (pushed) {
    border = MixColor(accent, 0xFF000000, 0.2);
    fill = MixColor(accent, 0xFFFFFFFF, 0.75);
    mark = MixColor(accent, 0xFF000000, 0.2);
  } else if (hot) {
    border = accent;
    fill = MixColor(accent, 0xFFFFFFFF, 0.9);
    mark = MixColor(accent, 0xFFFFFFFF, 0.15);
  }
  const double x = rc.left, y = rc.top, s = rc.right - rc.left;
  // Colour, line width, caps and joins are changed below; the matching restore keeps them from
  // reaching whatever is drawn next.
  cairo_save(cr);
  cairo_new_path(cr);
  if (style == en_markBox) {
    const bool filled = m_bSelected;
    // A selected box is filled with the mark colour and ticked in white.
    UiRoundedRectPath(cr, x + 0.5, y + 0.5, s - 1, s - 1, 2.5);
    UiSetSourceColor(cr, filled ? mark : fill);
    cairo_fill_preserve(cr);
    UiSetSourceColor(cr, filled ? mark : border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (filled) {
      cairo_move_to(cr, x + s * 0.22, y + s * 0.52);
      cairo_line_to(cr, x + s * 0.42, y + s * 0.72);
      cairo_line_to(cr, x + s * 0.78, y + s * 0.30);
      UiSetSourceColor(cr, enabled ? 0xFFFFFFFF : 0xFFF0F0F2);
      cairo_set_line_width(cr, std::max(1.5, s / 7.0));
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_stroke(cr);
    }
  } else {
    const double cx = x + s / 2.0, cy = y + s / 2.0;
    cairo_arc(cr, cx, cy, s / 2.0 - 0.5, 0, 2 * 3.14159265358979323846);
    UiSetSourceColor(cr, fill);
    cairo_fill_preserve(cr);
    UiSetSourceColor(cr, m_bSelected ? mark : border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (m_bSelected) {
      // The stroke has used up the ring's path, so the dot starts a new one; otherwise cairo would
      // join the two arcs with a line.
      cairo_arc(cr, cx, cy, s * 0.27, 0, 2 * 3.14159265358979323846);
      UiSetSourceColor(cr, mark);
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);
}

// A drawn mark replaces the whole chain of pictures. Otherwise a selected option tries its hot
// selected picture, then its selected one, and falls back to the button's states. The fore picture
// goes on top in both selection states.
void COptionUI::PaintStatusImage(HDC hDC) {
  const EMarkStyle style = GetMarkStyle();
  if (style != en_markNone) {
    PaintMark(hDC, style);
    return;
  }
  if (m_bSelected) {
    if (m_dwSelectedBkColor) CRenderEngine::DrawColor(hDC, m_rcPaint, m_dwSelectedBkColor);
    // The conditions do the drawing, so their empty branches mean "done". A picture that fails to
    // draw moves on to the next branch.
    if ((m_uButtonState & UISTATE_HOT) && !m_sSelectedHotImage.IsEmpty() &&
        DrawImage(hDC, m_sSelectedHotImage)) {
    } else if (!m_sSelectedImage.IsEmpty() && DrawImage(hDC, m_sSelectedImage)) {
    } else {
      CButtonUI::PaintStatusImage(hDC);
    }
  } else {
    CButtonUI::PaintStatusImage(hDC);
  }
  if (!m_sForeImage.IsEmpty()) DrawImage(hDC, m_sForeImage);
}

void COptionUI::PaintText(HDC hDC) {
  // The text starts after a drawn mark.
  const RECT savedPadding = m_rcTextPadding;
  if (GetMarkStyle() != en_markNone) m_rcTextPadding.left += kMarkSize + kMarkGap;
  // The selected colour goes before the button's pushed, hot and focused colours, which is why the
  // label's method is called directly here.
  if (m_bSelected && m_dwSelectedTextColor && IsEnabled()) {
    DWORD saved = m_dwTextColor;
    m_dwTextColor = m_dwSelectedTextColor;
    CLabelUI::PaintText(hDC);
    m_dwTextColor = saved;
  } else {
    CButtonUI::PaintText(hDC);
  }
  // Has to be put back: GetMarkRect and EstimateSize read the padding too, and the text would move
  // further right with each paint.
  m_rcTextPadding = savedPadding;
}

// Left-aligned so that the text follows the box; the button's constructor has centred it.
CCheckBoxUI::CCheckBoxUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_LEFT; }

void* CCheckBoxUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"CheckBox") == 0) return this;
  return COptionUI::GetInterface(name);
}

// --------------------------------------------------------------- progress --

void* CProgressUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"Progress") == 0) return this;
  return CLabelUI::GetInterface(name);
}

void CProgressUI::SetHorizontal(bool horizontal) {
  m_bHorizontal = horizontal;
  Invalidate();
}

// A minimum above the maximum pulls the maximum along, so the range never turns round. With 0 to
// 100 and a value of 50, a minimum of 120 makes all three 120. SetValue then fits the value in and
// repaints.
void CProgressUI::SetMinValue(int value) {
  m_nMin = value;
  if (m_nMax < m_nMin) m_nMax = m_nMin;
  SetValue(m_nValue);
}

// The mirror of SetMinValue: a maximum below the minimum pulls the minimum down.
void CProgressUI::SetMaxValue(int value) {
  m_nMax = value;
  if (m_nMin > m_nMax) m_nMin = m_nMax;
  SetValue(m_nValue);
}

// Values outside the range are moved to its nearer end, and no notification is sent. The limit
// applies at the time of the call: 150 set under a maximum of 100 stays 100 even if the maximum is
// raised later.
void CProgressUI::SetValue(int value) {
  m_nValue = std::max(m_nMin, std::min(value, m_nMax));
  Invalidate();
}

void CProgressUI::SetForeImage(const wchar_t* image) {
  m_sForeImage = image;
  Invalidate();
}

void CProgressUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  if (n == L"foreimage")
    SetForeImage(value);
  else if (n == L"forecolor")
    m_dwForeColor = CRenderEngine::ParseColor(value);
  else if (n == L"hor")
    SetHorizontal(UiParseBool(value));
  else if (n == L"min")
    SetMinValue(UiToInt(value));
  else if (n == L"max")
    SetMaxValue(UiToInt(value));
  else if (n == L"value")
    SetValue(UiToInt(value));
  else
    CLabelUI::SetAttribute(name, value);
}

// Fills from the left, or from the bottom when vertical. With a range of 0 to 200 and a value of
// 50 the share is 0.25, so a bar 300 wide is filled for 75 pixels.
void CProgressUI::PaintStatusImage(HDC hDC) {
  // An empty range has no share to show and would divide by zero below.
  if (m_nMax <= m_nMin) return;
  RECT rc = m_rcItem;
  double part = double(m_nValue - m_nMin) / double(m_nMax - m_nMin);
  if (m_bHorizontal)
    rc.right = rc.left + static_cast<LONG>((m_rcItem.right - m_rcItem.left) * part);
  else
    rc.top = rc.bottom - static_cast<LONG>((m_rcItem.bottom - m_rcItem.top) * part);
  if (rc.right <= rc.left || rc.bottom <= rc.top) return;
  if (m_dwForeColor) CRenderEngine::DrawColor(hDC, rc, m_dwForeColor);
  if (!m_sForeImage.IsEmpty()) {
    // The picture spans the whole bar; the value shows its first part.
    cairo_t* cr = CUiDC::FromHDC(hDC)->GetCairo();
    if (!cr) return;
    // The clip must not outlast this picture, or later drawing on the same context would be cut to
    // the filled part.
    cairo_save(cr);
    cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    cairo_clip(cr);
    DrawImage(hDC, m_sForeImage);
    cairo_restore(cr);
  }
}

// ------------------------------------------------------------ GIF button --

namespace {
// Created on first use and not deleted, so the lock and the folder below can still be used by code
// that runs while the program exits.
std::mutex& UnzipLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
CDuiString& UnzipFolder() {
  static CDuiString* folder = new CDuiString();
  return *folder;
}
}  // namespace

// Tells whether drawing this control could show on the window: it and its parents are visible, the
// window is shown and not minimised, and some part lies within the client area. Timers ask this to
// stop work for unseen controls. Other windows covering this one are not considered.
bool UiCanBeSeen(const CControlUI* control) {
  CPaintManagerUI* manager = control ? control->GetManager() : nullptr;
  if (!manager || !control->IsVisible()) return false;
  HWND hwnd = manager->GetPaintWindow();
  if (!hwnd || !::IsWindowVisible(hwnd)) return false;
  // A child window is minimised with its top-level window, and an owned
  // pop-up with its owners (it may be shown while one of them is).
  for (HWND top = ::GetAncestor(hwnd, GA_ROOT); top; top = ::GetWindow(top, GW_OWNER)) {
    if (::IsIconic(top)) return false;
  }
  // The rectangle is narrowed by one parent after another, so a row scrolled out of its list ends
  // up empty and counts as unseen.
  RECT seen = control->GetPos();
  for (const CControlUI* up = control->GetParent(); up; up = up->GetParent()) {
    if (!up->IsVisible() || !UiIntersectRect(&seen, seen, up->GetPos())) return false;
  }
  const SIZE client = manager->GetClientSize();
  return UiIntersectRect(nullptr, seen, RECT{0, 0, client.cx, client.cy});
}

CButtonGifUI::~CButtonGifUI() {
  // A timer left running would later be delivered to a control that is gone.
  if (m_pManager) m_pManager->KillTimer(this, GIF_TIMER_ID);
}

void* CButtonGifUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"ButtonGif") == 0) return this;
  return CButtonUI::GetInterface(name);
}

// One folder for the whole process, not one per button, hence the lock.
void CButtonGifUI::SetImageUnzipDirectory(const wchar_t* folder) {
  std::lock_guard<std::mutex> lock(UnzipLock());
  UnzipFolder() = folder;
}

// Returns a copy made while the lock is held; a reference could be changed by another thread after
// the return.
CDuiString CButtonGifUI::GetImageUnzipDirectory() {
  std::lock_guard<std::mutex> lock(UnzipLock());
  return UnzipFolder();
}

// Also 0 when the manager has no picture for the file, so callers treat a picture that is not
// there like one without animation.
int CButtonGifUI::GetFrameCount() const {
  if (!m_pManager || m_sGifFile.IsEmpty()) return 0;
  const TImageInfo* info = m_pManager->GetImage(m_sGifFile);
  return info ? static_cast<int>(info->frames.size()) : 0;
}

// Starts over with the new file: first frame, no start time, no timer. A wish to play outlives the
// change and is tried again at once.
void CButtonGifUI::SetNormalGifFile(const wchar_t* file) {
  m_sGifFile = file;
  m_nFrame = 0;
  m_bStarted = false;
  if (m_pManager) m_pManager->KillTimer(this, GIF_TIMER_ID);
  m_bPlaying = false;
  if (m_bWantPlay) PlayGif(true);
  Invalidate();
}

// m_bWantPlay holds the wish and m_bPlaying whether the timer runs. The wish is stored even if
// playing cannot start yet, for want of a window or a loaded picture; DoInit, SetVisible and
// PaintStatusImage try again later.
void CButtonGifUI::PlayGif(bool play) {
  m_bWantPlay = play;
  if (!play) {
    if (m_pManager) m_pManager->KillTimer(this, GIF_TIMER_ID);
    m_bPlaying = false;
    return;
  }
  if (!m_pManager || !m_pManager->GetPaintWindow() || GetFrameCount() <= 1) return;
  m_bPlaying = true;
  m_bStarted = true;
  // The start is a tick count the manager gives for this file; FollowTimeline works out the frame
  // from the time passed since then.
  m_dwStart = m_pManager->AnimationStart(m_sGifFile);
  FollowTimeline(true);
}

// Delays are held to at least 20 ms, which also keeps the loop length in FollowTimeline above
// zero. The index wraps round if there are fewer delays than frames.
int CButtonGifUI::FrameDelay(int frame) const {
  const TImageInfo* info = m_pManager ? m_pManager->GetImage(m_sGifFile) : nullptr;
  if (!info || info->delays_ms.empty()) return 20;
  return std::max(info->delays_ms[static_cast<size_t>(frame) % info->delays_ms.size()], 20);
}

void CButtonGifUI::ScheduleNextFrame(int delay_ms) {
  if (!m_pManager || GetFrameCount() <= 1) return;
  // Sets the time for the next frame alone; FollowTimeline calls this again with the delay that
  // fits the frame it has reached.
  m_pManager->SetTimer(this, GIF_TIMER_ID, static_cast<UINT>(std::max(delay_ms, 1)));
}

// Finds the frame by elapsed time, not by counting timer events, so late timers skip frames and
// the speed holds. With delays of 100, 50 and 100 the loop is 250. After 620 ms the position is
// 120, which is 20 into frame 1, and the next change is due in 30 ms.
void CButtonGifUI::FollowTimeline(bool invalidate) {
  const int count = GetFrameCount();
  if (!m_pManager || count <= 1) return;
  uint64_t loop = 0;
  for (int i = 0; i < count; ++i) loop += static_cast<uint64_t>(FrameDelay(i));
  // Where in its loop the timeline is; the tick count wraps, the difference
  // does not.
  uint64_t into = static_cast<DWORD>(::GetTickCount() - m_dwStart) % loop;
  int frame = 0;
  // The position is less than the sum of the delays, so this stops before it runs past the last
  // frame.
  while (into >= static_cast<uint64_t>(FrameDelay(frame))) {
    into -= static_cast<uint64_t>(FrameDelay(frame));
    ++frame;
  }
  if (frame != m_nFrame && invalidate) Invalidate();
  m_nFrame = frame;
  ScheduleNextFrame(FrameDelay(frame) - static_cast<int>(into));
}

// Takes up a stopped animation without a new start time, so it jumps to where it would have been
// had it kept running. One that was never started goes through PlayGif.
void CButtonGifUI::Resume() {
  if (!m_bStarted) {
    PlayGif(true);
    return;
  }
  if (!m_pManager || !m_pManager->GetPaintWindow() || GetFrameCount() <= 1) return;
  m_bPlaying = true;
  // Called while the picture is drawn: the frame taken now is the one drawn.
  FollowTimeline(false);
}

// Catches a play attribute that came before there was a window for the timer.
void CButtonGifUI::DoInit() {
  if (m_bWantPlay && !m_bPlaying) PlayGif(true);
}

void CButtonGifUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_TIMER && event.wParam == GIF_TIMER_ID) {
    // Frames nobody can see cost a core in a long list: the timer stops
    // here and the next paint of the picture plays on.
    if (!UiCanBeSeen(this)) {
      if (m_pManager) m_pManager->KillTimer(this, GIF_TIMER_ID);
      m_bPlaying = false;
      return;
    }
    FollowTimeline(true);
    return;
  }
  CButtonUI::DoEvent(event);
}

// Hiding stops the timer but leaves m_bWantPlay as it is, so showing the control again plays on
// without a new call.
void CButtonGifUI::SetVisible(bool visible) {
  CButtonUI::SetVisible(visible);
  // A hidden picture does not need frames.
  if (!visible && m_bPlaying && m_pManager) {
    m_pManager->KillTimer(this, GIF_TIMER_ID);
    m_bPlaying = false;
  } else if (visible && m_bWantPlay && !m_bPlaying) {
    Resume();
  }
}

// The two attributes work in either order: PlayGif remembers the wish, and SetNormalGifFile acts
// on it.
void CButtonGifUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  if (n == L"normalgiffile")
    SetNormalGifFile(value);
  else if (n == L"play")
    PlayGif(UiParseBool(value));
  else
    CButtonUI::SetAttribute(name, value);
}

void CButtonGifUI::PaintStatusImage(HDC hDC) {
  const TImageInfo* info =
      (m_pManager && !m_sGifFile.IsEmpty()) ? m_pManager->GetImage(m_sGifFile) : nullptr;
  // Until there is an animated picture, the control looks like an ordinary button with its state
  // pictures.
  if (!info) {
    CButtonUI::PaintStatusImage(hDC);
    return;
  }
  // A picture from outside arrives after it was set: it starts playing
  // when it is first drawn.
  // One that stopped unseen plays on now that it is drawn again.
  if (m_bWantPlay && !m_bPlaying && info->frames.size() > 1 && IsVisible()) Resume();
  // Resume, if it ran just above, has already moved m_nFrame to the present time.
  CRenderEngine::DrawImage(hDC, info, m_rcItem, RECT{0, 0, 0, 0}, RECT{0, 0, 0, 0}, 255, false,
                           false, m_nFrame);
}

// ------------------------------------------------------------------- edit --

namespace {

constexpr UINT kCaretTimerId = 0xCA7E;
constexpr DWORD kSelectionColor = 0x803399FF;

// Falls back to the default font for an unknown index. The manager must not be null.
const TFontInfo& EditFont(CPaintManagerUI* manager, int font) {
  TFontInfo* info = manager->GetFontInfo(font);
  return info ? *info : *manager->GetDefaultFontInfo();
}

// Ellipses are for labels: an edit's caret and selection measure the text
// as typed.
UINT EditLayoutStyle(UINT style) {
  return style & ~(DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS);
}

}  // namespace

CEditUI::CEditUI() {
  m_uTextStyle = DT_SINGLELINE | DT_VCENTER;
  m_rcTextPadding = RECT{4, 3, 4, 3};
  SetBkColor(0xFFFFFFFF);
}

void* CEditUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"Edit") == 0) return this;
  return CLabelUI::GetInterface(name);
}

// A disabled edit is left out of the tab order and does not ask for the cursor.
UINT CEditUI::GetControlFlags() const {
  return IsEnabled() ? UIFLAG_SETCURSOR | UIFLAG_TABSTOP : 0;
}

void CEditUI::SetEnabled(bool enabled) { CControlUI::SetEnabled(enabled); }

// Puts the caret at the end and sends no DUI_MSGTYPE_TEXTCHANGED, unlike changes made through
// ReplaceSel, so a handler that sets the text does not call itself again this way.
void CEditUI::SetText(const wchar_t* text) {
  m_sText = text;
  m_nSelStart = m_nSelEnd = m_sText.GetLength();
  RestartCaret();
}

// Afterwards 0 <= start <= end <= length holds. For a text of 10, (8, 3) becomes 3 to 8, (4, -1)
// becomes 4 to 10, and a negative start puts the caret at the end without a selection.
void CEditUI::SetSel(long start, long end) {
  long len = m_sText.GetLength();
  if (start < 0) {
    start = end = len;
  }
  if (end < 0 || end > len) end = len;
  if (start > len) start = len;
  if (start > end) std::swap(start, end);
  m_nSelStart = start;
  m_nSelEnd = end;
  RestartCaret();
}

CDuiString CEditUI::GetSelText() const { return m_sText.Mid(m_nSelStart, m_nSelEnd - m_nSelStart); }

// The one route by which typing, pasting, deleting and appending change the text; deleting is a
// replacement by nothing. It does not look at read-only or enabled, so callers acting for the user
// must test these first. The selected part makes room under the limit: with a limit of 10, a text
// of 9 and 2 selected, 10 - 7 = 3 characters fit.
void CEditUI::ReplaceSel(const wchar_t* text, bool) {
  if (!text) text = L"";
  std::wstring ins = text;
  std::wstring cur = m_sText.str();
  // The positions are fitted to the present text first, because replace throws if the start lies
  // beyond the end of the string.
  long start = std::min<long>(m_nSelStart, static_cast<long>(cur.size()));
  long end = std::min<long>(std::max(m_nSelEnd, start), static_cast<long>(cur.size()));
  if (m_uMaxChar > 0) {
    // Only what fits under the limit is inserted.
    long room = static_cast<long>(m_uMaxChar) - static_cast<long>(cur.size() - (end - start));
    if (room <= 0) return;
    if (static_cast<long>(ins.size()) > room) ins.resize(static_cast<size_t>(room));
  }
  cur.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), ins);
  m_sText = cur;
  // The caret ends up after the inserted text. Text and selection are complete before TextChanged
  // notifies, so handlers read the new state.
  m_nSelStart = m_nSelEnd = start + static_cast<long>(ins.size());
  TextChanged();
}

// The selection has to be cut along with the text, or it would point past the end. A limit of 0
// means no limit.
void CEditUI::TrimToLimit() {
  if (m_uMaxChar > 0 && static_cast<UINT>(m_sText.GetLength()) > m_uMaxChar) {
    m_sText = m_sText.Left(static_cast<int>(m_uMaxChar));
    m_nSelStart = std::min<long>(m_nSelStart, m_sText.GetLength());
    m_nSelEnd = std::min<long>(m_nSelEnd, m_sText.GetLength());
  }
}

void CEditUI::TextChanged() {
  RestartCaret();
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
}

// The tests for read-only, enabled and digits are made here because ReplaceSel does not make them.
void CEditUI::TypeChar(wchar_t ch) {
  if (m_bReadOnly || !IsEnabled()) return;
  if (m_bNumberOnly && !(ch >= L'0' && ch <= L'9')) return;
  wchar_t text[2] = {ch, 0};
  ReplaceSel(text);
}

// Copies the text and closes the clipboard before inserting, as the change notification may run
// code that needs the clipboard itself. A single-line edit takes the first line, and a number edit
// drops what is not a digit, so "12a" followed by a second line gives "12". False means nothing
// was left to insert.
bool CEditUI::Paste() {
  if (m_bReadOnly || !IsEnabled()) return false;
  std::wstring text;
  if (!OpenClipboard(m_pManager ? m_pManager->GetPaintWindow() : nullptr)) return false;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    const auto* p = static_cast<const wchar_t*>(GlobalLock(data));
    if (p) {
      // The block may lack its terminator: never read past its size.
      const size_t max = GlobalSize(data) / sizeof(wchar_t);
      size_t n = 0;
      while (n < max && p[n]) ++n;
      text.assign(p, n);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  if (m_uTextStyle & DT_SINGLELINE) {
    const size_t nl = text.find_first_of(L"\r\n");
    if (nl != std::wstring::npos) text.resize(nl);
  }
  if (m_bNumberOnly)
    text.erase(
        std::remove_if(text.begin(), text.end(), [](wchar_t c) { return c < L'0' || c > L'9'; }),
        text.end());
  if (text.empty()) return false;
  ReplaceSel(text.c_str());
  return true;
}

void CEditUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_CHAR:
      // Control characters such as backspace and return also arrive as characters; they are
      // dropped here since the key-down branch has dealt with them.
      if (event.chKey >= 0x20 && event.chKey != 0x7F) TypeChar(event.chKey);
      return;
    case UIEVENT_KEYDOWN: {
      const long len = m_sText.GetLength();
      if (event.chKey == L'V' && (GetKeyState(VK_CONTROL) & 0x8000)) {
        Paste();
        return;
      }
      // Ctrl+A selects the whole text, so that typing replaces it.
      if (event.chKey == L'A' && (GetKeyState(VK_CONTROL) & 0x8000)) {
        SetSelAll();
        return;
      }
      switch (event.chKey) {
        case VK_RETURN:
          // An edit that takes returns gets a line break; another one reports the key to its
          // owner. Either way the key ends here.
          if (WantsReturn()) {
            if (!m_bReadOnly && IsEnabled()) ReplaceSel(L"\r\n");
          } else if (m_pManager) {
            m_pManager->SendNotify(this, DUI_MSGTYPE_RETURN);
          }
          return;
        case VK_UP:
          if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_UP);
          return;
        case VK_DOWN:
          if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_DOWN);
          return;
        case VK_BACK:
          if (m_bReadOnly || !IsEnabled()) return;
          // Without a selection, the character before the caret is selected first: a caret at 3
          // becomes 2 to 3, and the empty replacement removes it. At the start there is nothing to
          // remove.
          if (m_nSelStart == m_nSelEnd) {
            if (m_nSelStart == 0) return;
            m_nSelStart -= 1;
          }
          ReplaceSel(L"");
          return;
        case VK_DELETE:
          if (m_bReadOnly || !IsEnabled()) return;
          // The same towards the right, so it stops at the end of the text.
          if (m_nSelStart == m_nSelEnd) {
            if (m_nSelEnd >= len) return;
            m_nSelEnd += 1;
          }
          ReplaceSel(L"");
          return;
        case VK_LEFT:
          // With a selection the caret goes to its near edge instead of moving by one: from 2 to 5
          // selected, left gives 2 and right gives 5.
          m_nSelStart = m_nSelEnd =
              std::max<long>(0, (m_nSelStart == m_nSelEnd ? m_nSelStart - 1 : m_nSelStart));
          RestartCaret();
          return;
        case VK_RIGHT:
          m_nSelStart = m_nSelEnd =
              std::min<long>(len, (m_nSelStart == m_nSelEnd ? m_nSelEnd + 1 : m_nSelEnd));
          RestartCaret();
          return;
        case VK_HOME:
          m_nSelStart = m_nSelEnd = 0;
          RestartCaret();
          return;
        case VK_END:
          m_nSelStart = m_nSelEnd = len;
          RestartCaret();
          return;
        default:
          break;
      }
      break;
    }
    case UIEVENT_SETFOCUS:
      // The base sets m_bFocused, which RestartCaret tests, so it has to come first.
      CLabelUI::DoEvent(event);
      RestartCaret();
      return;
    case UIEVENT_KILLFOCUS:
      CLabelUI::DoEvent(event);
      if (m_pManager) m_pManager->KillTimer(this, kCaretTimerId);
      m_bCaretOn = false;
      m_bCaretParked = false;
      Invalidate();
      return;
    case UIEVENT_TIMER:
      // The caret's blink is the edit's own: no "timer" notification.
      if (event.wParam == kCaretTimerId) {
        // No blinking where it cannot be seen; the next paint restarts it.
        if (!UiCanBeSeen(this)) {
          if (m_pManager) m_pManager->KillTimer(this, kCaretTimerId);
          // Tells PaintText that the edit still has the focus and that the blink must be started
          // again.
          m_bCaretParked = true;
          return;
        }
        m_bCaretOn = !m_bCaretOn;
        Invalidate();
        return;
      }
      break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_BUTTONUP:
    case UIEVENT_MOUSEMOVE:
    case UIEVENT_MOUSEENTER:
    case UIEVENT_MOUSELEAVE:
      return;
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

void CEditUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  // An empty passwordchar falls back to an asterisk, and a negative maxchar becomes 0, which means
  // no limit.
  std::wstring n = name ? name : L"";
  if (n == L"readonly")
    SetReadOnly(UiParseBool(value));
  else if (n == L"password")
    SetPasswordMode(UiParseBool(value));
  else if (n == L"passwordchar")
    SetPasswordChar(value && *value ? value[0] : L'*');
  else if (n == L"maxchar")
    SetMaxChar(static_cast<UINT>(std::max(UiToInt(value), 0)));
  else if (n == L"numberonly")
    SetNumberOnly(UiParseBool(value));
  else
    CLabelUI::SetAttribute(name, value);
}

// Shows the caret at once and begins a new blink period, so it does not vanish while the user
// types or moves it. Without the focus this is just a repaint.
void CEditUI::RestartCaret() {
  Invalidate();
  if (!m_pManager || !IsFocused()) return;
  m_bCaretOn = true;
  m_bCaretParked = false;
  m_pManager->SetTimer(this, kCaretTimerId, kCaretBlinkMs);
}

bool CEditUI::IsCaretShown() const {
  // Only in the window that has the keyboard, as the system's caret.
  return m_bCaretOn && m_pManager && IsFocused() && IsEnabled() && !m_bReadOnly && IsVisible() &&
         ::GetFocus() == m_pManager->GetPaintWindow();
}

// The caret and the selection are measured on this text as well, so they fit the masked characters
// and not the real ones.
std::wstring CEditUI::ShownText() const {
  std::wstring shown = m_sText.str();
  // A password is never drawn, only its length.
  if (m_bPasswordMode) shown.assign(shown.size(), m_cPasswordChar);
  return shown;
}

RECT CEditUI::TextRect() const { return UiDeflateRect(m_rcItem, m_rcTextPadding); }

// Gives the place of a character position: x in pixels from the start of its line, y as a line
// number, not pixels. If "hello world" wraps after the space, position 8 lays out "hello wo", so y
// is 1 and x is the width of "wo". Positions outside the text are moved to its nearer end.
POINT CEditUI::PlaceOf(const std::wstring& shown, long pos) const {
  if (!m_pManager) return POINT{0, 0};
  const RECT rc = TextRect();
  const int width = rc.right - rc.left;
  const UINT style = EditLayoutStyle(m_uTextStyle);
  const long end = std::max(0L, std::min<long>(pos, static_cast<long>(shown.size())));
  const std::wstring before = shown.substr(0, static_cast<size_t>(end));
  // The text up to the caret wraps as the whole text does up to there: the
  // caret ends its last line.
  std::vector<std::wstring> lines =
      CRenderEngine::WrapText(m_pManager, before, m_iFont, width, style, -1);
  if (lines.empty()) return POINT{0, 0};
  std::wstring last = lines.back();
  if ((style & DT_WORDBREAK) && !(style & DT_SINGLELINE) && width > 0) {
    // Wrapping drops the spaces that end a line; the caret stands after them.
    size_t spaces = 0;
    while (spaces < before.size() && before[before.size() - 1 - spaces] == L' ') ++spaces;
    last.append(spaces, L' ');
  }
  const int x = GetTextEngine()->MeasureRun(EditFont(m_pManager, m_iFont), last);
  return POINT{x, static_cast<LONG>(lines.size() - 1)};
}

// Adds to PlaceOf what the style does to the block of lines. In an area 100 high with two centred
// lines of 20, the text starts 30 down, and a caret on the second line stands at 50.
RECT CEditUI::GetCaretRect() const {
  if (!m_pManager) return RECT{0, 0, 0, 0};
  const RECT rc = TextRect();
  const int width = rc.right - rc.left;
  const TFontInfo& fi = EditFont(m_pManager, m_iFont);
  ITextEngine* engine = GetTextEngine();
  const int lh = engine->LineHeight(fi);
  const std::wstring shown = ShownText();
  // Lines as DrawText lays them out (an empty edit has one, empty).
  size_t count = 1;
  if (!shown.empty())
    count = std::max<size_t>(1, CRenderEngine::WrapText(m_pManager, shown, m_iFont, width,
                                                        m_uTextStyle, rc.bottom - rc.top)
                                    .size());
  const int total = lh * static_cast<int>(count);
  int top = rc.top;
  if (m_uTextStyle & DT_VCENTER)
    top = rc.top + (rc.bottom - rc.top - total) / 2;
  else if (m_uTextStyle & DT_BOTTOM)
    top = rc.bottom - total;
  const POINT at = PlaceOf(shown, m_nSelEnd);
  int x = rc.left + at.x;
  // Aligned lines start further right by the space they leave: a line of 120 in a width of 200
  // moves by 40 when centred and by 80 when right-aligned.
  if (m_uTextStyle & (DT_CENTER | DT_RIGHT)) {
    const std::vector<std::wstring> lines = CRenderEngine::WrapText(
        m_pManager, shown, m_iFont, width, EditLayoutStyle(m_uTextStyle), -1);
    const int w = at.y < static_cast<LONG>(lines.size()) ? engine->MeasureRun(fi, lines[at.y]) : 0;
    x += (m_uTextStyle & DT_CENTER) ? (width - w) / 2 : width - w;
  }
  // Past the right edge (a text wider than the edit) it stays at the edge.
  x = std::max<int>(rc.left, std::min<int>(x, rc.right - 1));
  const int y = top + lh * at.y;
  return RECT{x, y, x + 1, y + lh};
}

// Draws the selection first, then the text over it, then the caret, so neither of the later two is
// tinted.
void CEditUI::PaintText(HDC hDC) {
  if (!m_pManager) return;
  if (m_bCaretParked && IsFocused()) {
    // Seen again: the blink starts over, shown first.
    m_bCaretParked = false;
    m_bCaretOn = true;
    m_pManager->SetTimer(this, kCaretTimerId, kCaretBlinkMs);
  }
  const std::wstring shown = ShownText();
  RECT rc = TextRect();
  if (!shown.empty() && IsFocused() && m_nSelStart < m_nSelEnd) {
    // The selection under its text, line by line.
    const POINT from = PlaceOf(shown, m_nSelStart);
    const POINT to = PlaceOf(shown, m_nSelEnd);
    const RECT caret = GetCaretRect();
    const int lh = caret.bottom - caret.top;
    // The caret stands at the selection's end, so taking its offset off the caret's place gives
    // the line's start and, below, the top of the first line, alignment included.
    const int lineLeft = caret.left - to.x;  // where the caret's line starts
    const int top = caret.top - lh * to.y;
    for (LONG line = from.y; line <= to.y; ++line) {
      // The first line begins at the selection's start and the last one ends at the caret; lines
      // between them span the full width. The band is then cut to the text area.
      const int left = line == from.y ? lineLeft + from.x : rc.left;
      const int right = line == to.y ? lineLeft + to.x : rc.right;
      RECT band{std::max<int>(left, rc.left), top + lh * line, std::min<int>(right, rc.right),
                top + lh * (line + 1)};
      if (band.right > band.left) CRenderEngine::DrawColor(hDC, band, kSelectionColor);
    }
  }
  if (!shown.empty()) {
    CRenderEngine::DrawText(hDC, m_pManager, rc, shown.c_str(), LabelTextColor(*this, m_pManager),
                            m_iFont, m_uTextStyle);
  }
  if (IsCaretShown())
    CRenderEngine::DrawColor(hDC, GetCaretRect(), LabelTextColor(*this, m_pManager));
}

// -------------------------------------------------------------- rich edit --

CRichEditUI::CRichEditUI() {
  m_uTextStyle = DT_WORDBREAK;
  // Up to 32768 characters, which ReplaceSel enforces on insertion.
  m_uMaxChar = 32 * 1024;
}

void* CRichEditUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"RichEdit") == 0) return this;
  return CEditUI::GetInterface(name);
}

// A negative start makes SetSel put the caret at the end, so the insertion appends. It works on a
// read-only edit too, since ReplaceSel does not test for that, and it follows the limit and
// notifies like typing.
void CRichEditUI::AppendText(const wchar_t* text, bool) {
  SetSel(-1, -1);
  ReplaceSel(text);
}

// Goes past the label's version, which would make the control one line high when no height is
// fixed.
SIZE CRichEditUI::EstimateSize(SIZE available) { return CControlUI::EstimateSize(available); }

// A negative end means the end of the text: for 10 characters, (2, -1) gives the last 8. An end
// before the start gives an empty string.
CDuiString CRichEditUI::GetTextRange(long start, long end) const {
  long len = m_sText.GetLength();
  start = std::max(0L, std::min(start, len));
  end = std::max(start, std::min(end < 0 ? len : end, len));
  return m_sText.Mid(start, end - start);
}

void CRichEditUI::SetAttribute(const wchar_t* name, const wchar_t* value) {
  std::wstring n = name ? name : L"";
  if (n == L"wantreturn")
    SetWantReturn(UiParseBool(value));
  else if (n == L"multiline") {
    SetMultiLine(UiParseBool(value));
    // Handled here and not by the label, because m_bMultiLine has to change along with the style
    // bits.
    if (m_bMultiLine) {
      m_uTextStyle &= ~DT_SINGLELINE;
      m_uTextStyle |= DT_WORDBREAK;
    } else {
      m_uTextStyle &= ~DT_WORDBREAK;
      m_uTextStyle |= DT_SINGLELINE | DT_VCENTER;
    }
  } else if (n == L"rich")
    SetRich(UiParseBool(value));
  else if (n == L"limittext")
    SetLimitText(UiToInt(value));
  else
    CEditUI::SetAttribute(name, value);
}

}  // namespace DuiLib
