// Containers and layouts.
#pragma once

#include <algorithm>

#include "ui/UIControl.h"

namespace DuiLib {

class IContainerUI {
 public:
  virtual ~IContainerUI() = default;
  virtual CControlUI* GetItemAt(int index) const = 0;
  virtual int GetItemIndex(CControlUI* control) const = 0;
  virtual bool SetItemIndex(CControlUI* control, int index) = 0;
  virtual int GetCount() const = 0;
  virtual bool Add(CControlUI* control) = 0;
  virtual bool AddAt(CControlUI* control, int index) = 0;
  virtual bool Remove(CControlUI* control, bool doNotDestroy = false) = 0;
  virtual bool RemoveAt(int index, bool doNotDestroy = false) = 0;
  virtual void RemoveAll() = 0;
};

class CContainerUI;

// A scroll bar: a position in [0, range], drawn as a track and a thumb, with
// arrow buttons at its ends when the skin shows them. It scrolls its owner
// (the container that made it) through the owner's SetScrollPos, so a list
// that places its own rows follows the bar as it follows the wheel: the
// thumb dragged (live, on every move, the mouse captured until release), the
// track pressed (a page toward the pointer, repeated while held until the
// thumb reaches the pointer), an arrow pressed (a line, repeated while
// held), the wheel over the bar.
class CScrollBarUI : public CControlUI {
 public:
  // The parts of a bar, in the order they stand along it.
  enum Part { kNone, kButton1, kTrackBefore, kThumb, kTrackAfter, kButton2 };
  // Before a press repeats, then between repeats (on the window timer clock).
  static const UINT kRepeatDelayMs = 400;
  static const UINT kRepeatMs = 50;

  ~CScrollBarUI() override;
  const wchar_t* GetClass() const override { return L"ScrollBarUI"; }
  void* GetInterface(const wchar_t* name) override;
  bool IsHorizontal() const { return m_bHorizontal; }
  void SetHorizontal(bool horizontal) { m_bHorizontal = horizontal; }
  // The container this bar scrolls; none for a bar standing on its own.
  CContainerUI* GetOwner() const { return m_pOwner; }
  void SetOwner(CContainerUI* owner) { m_pOwner = owner; }
  int GetScrollRange() const { return m_nRange; }
  void SetScrollRange(int range);
  int GetScrollPos() const { return m_nScrollPos; }
  void SetScrollPos(int pos);
  int GetLineSize() const { return m_nLineSize; }
  void SetLineSize(int size) { m_nLineSize = size; }
  // Pixels a wheel event of `delta` scrolls along the bar: the desktop's
  // lines per notch of the line size; what is left of a pixel by a part of
  // a notch is kept for the next event of the same way.
  long long WheelPixels(int delta);
  // What the owner shows of its content along the bar (a page), in pixels;
  // the bar's own length when not set.
  int GetPageSize() const {
    return m_nPage > 0 ? m_nPage : (m_bHorizontal ? GetWidth() : GetHeight());
  }
  void SetPageSize(int page) { m_nPage = std::max(page, 0); }
  bool IsShowButton1() const { return m_bShowButton1; }
  bool IsShowButton2() const { return m_bShowButton2; }
  void SetShowButtons(bool first, bool second);
  // Where a part stands in the window now (empty when it has no room).
  RECT GetPartRect(Part part) const;
  RECT GetThumbRect() const { return GetPartRect(kThumb); }
  Part PartAt(POINT pt) const;
  // The part held down by the mouse (kNone when none is).
  Part GetPushedPart() const { return m_ePushed; }
  Part GetHotPart() const { return m_eHot; }
  int GetFixedWidth() const override { return m_nThickness; }
  void SetFocus() override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void SetEnabled(bool enabled = true) override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void DoPaint(HDC hDC, const RECT& rcPaint) override;

 private:
  struct Geometry {
    RECT button1, button2, track, thumb;
  };
  Geometry Measure() const;
  int Along(POINT pt) const { return m_bHorizontal ? pt.x : pt.y; }
  // Moves the owner (or the bar alone, without one) to a position.
  void ScrollTo(int pos);
  // One step of the held part: a line for an arrow, a page for the track
  // while the thumb has not reached the pointer. False when nothing moved.
  bool Step();
  void EndPress();
  void SetHot(Part part);
  bool DrawPart(HDC hDC, const RECT& rc, Part part);

  CContainerUI* m_pOwner = nullptr;
  bool m_bHorizontal = false;
  int m_nRange = 0;
  int m_nScrollPos = 0;
  int m_nLineSize = 8;
  int m_wheelRest = 0;
  int m_nThickness = 8;
  int m_nPage = 0;
  DWORD m_dwThumbColor = 0xFFB0B0B0;
  bool m_bShowButton1 = false;
  bool m_bShowButton2 = false;
  // Pictures, by part: normal, hot, pushed.
  CDuiString m_sThumbImage[3];
  CDuiString m_sButton1Image[3];
  CDuiString m_sButton2Image[3];
  Part m_eHot = kNone;
  Part m_ePushed = kNone;
  // A thumb drag: where the press was along the bar and the position then.
  int m_nDragFrom = 0;
  int m_nDragPos = 0;
  // The last pointer along the bar while a part is held.
  int m_nPointer = 0;
  bool m_bRepeating = false;
};

class CContainerUI : public CControlUI, public IContainerUI {
 public:
  CContainerUI();
  ~CContainerUI() override;

  const wchar_t* GetClass() const override { return L"ContainerUI"; }
  void* GetInterface(const wchar_t* name) override;

  CControlUI* GetItemAt(int index) const override;
  int GetItemIndex(CControlUI* control) const override;
  bool SetItemIndex(CControlUI* control, int index) override;
  int GetCount() const override { return static_cast<int>(m_items.size()); }
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control, bool doNotDestroy = false) override;
  bool RemoveAt(int index, bool doNotDestroy = false) override;
  void RemoveAll() override;
  // When false, removed children are not deleted (their owner deletes them).
  void SetAutoDestroy(bool autoDestroy) { m_bAutoDestroy = autoDestroy; }
  bool IsAutoDestroy() const { return m_bAutoDestroy; }
  void SetDelayedDestroy(bool delayed) { m_bDelayedDestroy = delayed; }

  void DoEvent(TEventUI& event) override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void SetMouseEnabled(bool enabled = true) override;

  virtual RECT GetInset() const { return m_rcInset; }
  virtual void SetInset(RECT inset);
  virtual int GetChildPadding() const { return m_iChildPadding; }
  virtual void SetChildPadding(int padding);
  virtual bool IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
  virtual void SetMouseChildEnabled(bool enabled = true) { m_bMouseChildEnabled = enabled; }
  virtual int FindSelectable(int index, bool forward = true) const;

  void SetPos(RECT rc, bool needInvalidate = true) override;
  void DoPaint(HDC hDC, const RECT& rcPaint) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  CControlUI* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override;

  // Scrolling, in pixels.
  virtual SIZE GetScrollPos() const;
  virtual SIZE GetScrollRange() const;
  virtual void SetScrollPos(SIZE pos);
  virtual void LineUp();
  virtual void LineDown();
  virtual void PageUp();
  virtual void PageDown();
  virtual void HomeUp();
  virtual void EndDown();
  virtual void LineLeft();
  virtual void LineRight();
  virtual void EnableScrollBar(bool enableVertical = true, bool enableHorizontal = false);
  virtual CScrollBarUI* GetVerticalScrollBar() const { return m_pVerticalScrollBar; }
  virtual CScrollBarUI* GetHorizontalScrollBar() const { return m_pHorizontalScrollBar; }

  // Finds a direct or deeper child by name.
  CControlUI* FindSubControl(const wchar_t* name);

 protected:
  virtual void SetFloatPos(int index);
  // Sets the scroll ranges after layout: required content size.
  virtual void ProcessScrollBar(RECT rc, int cxRequired, int cyRequired);
  // Client rectangle less inset and visible scroll bars.
  RECT GetWorkRect(RECT rc) const;
  // Places the children one after another down a column (vertical) or along
  // a row; children without a size on that axis share what is left.
  void LayoutInLine(RECT rc, bool needInvalidate, bool vertical);

  std::vector<CControlUI*> m_items;
  RECT m_rcInset{0, 0, 0, 0};
  int m_iChildPadding = 0;
  bool m_bAutoDestroy = true;
  bool m_bDelayedDestroy = true;
  bool m_bMouseChildEnabled = true;
  bool m_bScrollProcess = false;
  CScrollBarUI* m_pVerticalScrollBar = nullptr;
  CScrollBarUI* m_pHorizontalScrollBar = nullptr;
  // The skin's attributes for the bars, kept for a bar made later.
  CDuiString m_sVerticalScrollBarStyle;
  CDuiString m_sHorizontalScrollBarStyle;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"VerticalLayoutUI"; }
  void* GetInterface(const wchar_t* name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"HorizontalLayoutUI"; }
  void* GetInterface(const wchar_t* name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

class CTileLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"TileLayoutUI"; }
  void* GetInterface(const wchar_t* name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  SIZE GetItemSize() const { return m_szItem; }
  void SetItemSize(SIZE size);
  int GetColumns() const { return m_nColumns; }
  void SetColumns(int columns);
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;

 protected:
  // With an item width: as many item-wide columns as fit in `workWidth` with
  // the child padding between them (at least one). Returns the columns used.
  int FitColumns(int workWidth);
  // Places a child in a cell: inside its padding, at its estimated size
  // (the cell's where it estimates none) within its limits, centred.
  static void PlaceInCell(CControlUI* child, int left, int top, int width, int height);

  SIZE m_szItem{0, 0};
  int m_nColumns = 1;
};

// Shows one child at a time.
class CTabLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"TabLayoutUI"; }
  void* GetInterface(const wchar_t* name) override;
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control, bool doNotDestroy = false) override;
  void RemoveAll() override;
  int GetCurSel() const { return m_iCurSel; }
  virtual bool SelectItem(int index);
  virtual bool SelectItem(CControlUI* control);
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;

 protected:
  int m_iCurSel = -1;
};

}  // namespace DuiLib
