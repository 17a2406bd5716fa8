// Containers and layouts.
#pragma once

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

// A scroll bar: a position in [0, range], drawn as a thin track and thumb.
class CScrollBarUI : public CControlUI {
 public:
  const wchar_t* GetClass() const override { return L"ScrollBarUI"; }
  void* GetInterface(const wchar_t* name) override;
  bool IsHorizontal() const { return m_bHorizontal; }
  void SetHorizontal(bool horizontal) { m_bHorizontal = horizontal; }
  int GetScrollRange() const { return m_nRange; }
  void SetScrollRange(int range);
  int GetScrollPos() const { return m_nScrollPos; }
  void SetScrollPos(int pos);
  int GetLineSize() const { return m_nLineSize; }
  void SetLineSize(int size) { m_nLineSize = size; }
  int GetFixedWidth() const override { return m_nThickness; }
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void DoPaint(HDC hDC, const RECT& rcPaint) override;

 private:
  bool m_bHorizontal = false;
  int m_nRange = 0;
  int m_nScrollPos = 0;
  int m_nLineSize = 8;
  int m_nThickness = 8;
  DWORD m_dwThumbColor = 0xFFB0B0B0;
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
