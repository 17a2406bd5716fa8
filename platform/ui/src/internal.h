// Helpers shared by the UI kit's sources; not part of the kit's interface.
#pragma once

#include <cairo.h>

#include "ui/UIBase.h"
#include "ui/UIManager.h"

namespace DuiLib {

// The rectangle less a padding on each side (text areas inside their control).
inline RECT UiDeflateRect(RECT rc, const RECT& padding) {
  rc.left += padding.left;
  rc.right -= padding.right;
  rc.top += padding.top;
  rc.bottom -= padding.bottom;
  return rc;
}

// Adds a closed rounded-rectangle path (corner radius r) to cr, for stroking
// a border or clipping a control's content.
void UiRoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r);

// Sets an 0xAARRGGBB colour as the context's source.
void UiSetSourceColor(cairo_t* cr, DWORD argb);

// Counts entries visited by per-control bookkeeping (BookkeepingVisits).
void UiCountVisits(size_t entries);

// Whether any of the control can be seen: it and its ancestors visible, its
// rectangle inside each ancestor's and the window's client area, the window
// shown and not minimised. Animations tick only while this holds.
bool UiCanBeSeen(const CControlUI* control);

struct TListInfoUI;
// Reads a list's item attribute ("itemfont", "itemtextcolor", ...) into its
// item looks; false for any other attribute.
bool ApplyListItemAttribute(TListInfoUI& info, const wchar_t* name, const wchar_t* value);

}  // namespace DuiLib

namespace DuiLib {

class CPaintManagerUI;

// The tooltip a paint manager shows for the control the mouse rests on: a
// small top-most pop-up of the kit (class "tooltips_class32") below the
// pointer that takes neither activation nor clicks. Made on first use.
class CToolTipPopup {
 public:
  CToolTipPopup();
  ~CToolTipPopup();
  // Shows text with its top-left corner near a screen point, kept inside
  // the work area; owner is the window the tooltip belongs to.
  void Show(HWND owner, POINT screen, const wchar_t* text, const TFontInfo& font);
  void Hide();
  bool IsShown() const;
  HWND GetHWND() const;

 private:
  class CWnd;
  CWnd* m_wnd = nullptr;
};

}  // namespace DuiLib
