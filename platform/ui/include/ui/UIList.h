// Lists and combos.
#pragma once

#include "ui/UIControls.h"

namespace DuiLib {

struct TListInfoUI {
  int nColumns = 0;
  int iFont = -1;
  UINT uTextStyle = DT_VCENTER | DT_SINGLELINE;
  RECT rcTextPadding{0, 0, 0, 0};
  DWORD dwTextColor = 0xFF000000;
  DWORD dwBkColor = 0;
  DWORD dwSelectedTextColor = 0xFF000000;
  DWORD dwSelectedBkColor = 0xFFC1E3FF;
  DWORD dwHotTextColor = 0xFF000000;
  DWORD dwHotBkColor = 0xFFE9F5FF;
  DWORD dwDisabledTextColor = 0xFFCCCCCC;
  CDuiString sBkImage;
  CDuiString sSelectedImage;
  CDuiString sHotImage;
  bool bShowHtml = false;
  bool bMultiExpandable = false;
};

// What a list element needs from its owner.
class IListOwnerUI {
 public:
  virtual ~IListOwnerUI() = default;
  virtual TListInfoUI* GetListInfo() = 0;
  virtual int GetCurSel() const = 0;
  virtual bool SelectItem(int index, bool takeFocus = false) = 0;
  virtual void DoEvent(TEventUI& event) = 0;
  // Where the focus goes when a row (or a control in it) would take it;
  // null: the row itself. A list whose rows come and go keeps it.
  virtual CControlUI* ItemFocusTarget() { return nullptr; }
  // Sees a row's event first; true when it took it.
  virtual bool RowEvent(CControlUI* row, TEventUI& event) { return false; }
};

class IListItemUI {
 public:
  virtual ~IListItemUI() = default;
  virtual int GetIndex() const = 0;
  virtual void SetIndex(int index) = 0;
  virtual IListOwnerUI* GetOwner() = 0;
  virtual void SetOwner(CControlUI* owner) = 0;
  virtual bool IsSelected() const = 0;
  virtual bool Select(bool select = true) = 0;
  virtual bool IsExpanded() const = 0;
  virtual bool Expand(bool expand = true) = 0;
  virtual void DrawItemText(HDC hDC, const RECT& rcItem) = 0;
};

// What both list element kinds share: index, owner, selection, hot state,
// activation and the mouse/key handling. TBase is the control the element is
// built on (a plain control or a container).
template <class TBase>
class CListItemBaseUI : public TBase, public IListItemUI {
 public:
  UINT GetControlFlags() const override { return UIFLAG_WANTRETURN; }
  // An item's index is its place among its owner's children, found when
  // asked: adding or removing a row renumbers no other row. SetIndex fixes
  // the index of an item that has left its owner.
  int GetIndex() const override;
  void SetIndex(int index) override {
    m_iIndex = index;
    m_pIndexBox = nullptr;
  }
  IListOwnerUI* GetOwner() override { return m_pOwner; }
  void SetOwner(CControlUI* owner) override;
  void SetVisible(bool visible = true) override;
  bool IsSelected() const override { return m_bSelected; }
  bool Select(bool select = true) override;
  bool IsExpanded() const override { return false; }
  bool Expand(bool expand = true) override { return false; }
  bool Activate() override;
  void DoEvent(TEventUI& event) override;
  void DrawItemText(HDC hDC, const RECT& rcItem) override {}
  void DrawItemBk(HDC hDC, const RECT& rcItem);

 protected:
  int m_iIndex = -1;
  // The owner whose children the item is among, while it is.
  const CContainerUI* m_pIndexBox = nullptr;
  bool m_bSelected = false;
  UINT m_uButtonState = 0;
  IListOwnerUI* m_pOwner = nullptr;
};

extern template class CListItemBaseUI<CControlUI>;
extern template class CListItemBaseUI<CContainerUI>;

class CListElementUI : public CListItemBaseUI<CControlUI> {
 public:
  const wchar_t* GetClass() const override { return L"ListElementUI"; }
  void* GetInterface(const wchar_t* name) override;
  void Invalidate() { CControlUI::Invalidate(); }
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void DrawItemBk(HDC hDC, const RECT& rcItem);
  void DoPaint(HDC hDC, const RECT& rcPaint) override;
};

class CListLabelElementUI : public CListElementUI {
 public:
  const wchar_t* GetClass() const override { return L"ListLabelElementUI"; }
  void* GetInterface(const wchar_t* name) override;
  SIZE EstimateSize(SIZE available) override;
  void DrawItemText(HDC hDC, const RECT& rcItem) override;
};

class CListContainerElementUI : public CListItemBaseUI<CContainerUI> {
 public:
  const wchar_t* GetClass() const override { return L"ListContainerElementUI"; }
  void* GetInterface(const wchar_t* name) override;
  void DoEvent(TEventUI& event) override;
  void DoPaint(HDC hDC, const RECT& rcPaint) override;
};

// A vertical list of elements with selection ("itemselect"), clicks
// ("itemclick") and auto-scroll to the end.
class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
 public:
  CListUI();
  ~CListUI() override;
  const wchar_t* GetClass() const override { return L"ListUI"; }
  void* GetInterface(const wchar_t* name) override;
  UINT GetControlFlags() const override { return UIFLAG_TABSTOP; }

  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control, bool doNotDestroy = false) override;
  bool RemoveAt(int index, bool doNotDestroy = false) override;
  void RemoveAll() override;
  bool SetItemIndex(CControlUI* control, int index) override;

  int GetCurSel() const override { return m_iCurSel; }
  bool SelectItem(int index, bool takeFocus = false) override;
  TListInfoUI* GetListInfo() override { return &m_ListInfo; }
  void DoEvent(TEventUI& event) override;
  bool IsAutoScroll() const { return m_bAutoScroll; }
  void SetAutoScroll(bool on) { m_bAutoScroll = on; }
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void EnsureVisible(int index);

  void SetItemFont(int index) {
    m_ListInfo.iFont = index;
    NeedUpdate();
  }
  void SetItemTextStyle(UINT style) {
    m_ListInfo.uTextStyle = style;
    NeedUpdate();
  }
  void SetItemTextPadding(RECT rc) {
    m_ListInfo.rcTextPadding = rc;
    NeedUpdate();
  }
  RECT GetItemTextPadding() const { return m_ListInfo.rcTextPadding; }
  void SetItemTextColor(DWORD color) {
    m_ListInfo.dwTextColor = color;
    Invalidate();
  }
  void SetSelectedItemBkColor(DWORD color) {
    m_ListInfo.dwSelectedBkColor = color;
    Invalidate();
  }
  void SetHotItemBkColor(DWORD color) {
    m_ListInfo.dwHotBkColor = color;
    Invalidate();
  }
  void SetItemShowHtml(bool show) { m_ListInfo.bShowHtml = show; }
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;

 protected:
  int m_iCurSel = -1;
  bool m_bAutoScroll = false;
  TListInfoUI m_ListInfo;
};

// A drop-down choice. The drop-down itself is not a window here: items are
// kept as children and SelectItem changes the shown text ("itemselect").
class CComboUI : public CContainerUI, public IListOwnerUI {
 public:
  CComboUI();
  ~CComboUI() override;
  const wchar_t* GetClass() const override { return L"ComboUI"; }
  void* GetInterface(const wchar_t* name) override;
  UINT GetControlFlags() const override { return UIFLAG_TABSTOP; }
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control, bool doNotDestroy = false) override;
  bool RemoveAt(int index, bool doNotDestroy = false) override;
  void RemoveAll() override;
  CDuiString GetText() const override;
  int GetCurSel() const override { return m_iCurSel; }
  bool SelectItem(int index, bool takeFocus = false) override;
  TListInfoUI* GetListInfo() override { return &m_ListInfo; }
  void DoEvent(TEventUI& event) override;
  bool Activate() override;
  bool IsDropped() const { return m_bDropped; }
  // Opens or closes the drop-down. It is drawn over the window and its items
  // take clicks while open (it is not a separate window); it closes when an
  // item is chosen or the focus moves elsewhere.
  void SetDropped(bool dropped);
  CControlUI* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override;
  void DoPostPaint(HDC hDC, const RECT& rcPaint) override;
  void SetDropBoxSize(SIZE sz) { m_szDropBox = sz; }
  RECT GetTextPadding() const { return m_rcTextPadding; }
  void SetTextPadding(RECT rc) {
    m_rcTextPadding = rc;
    Invalidate();
  }
  void SetPos(RECT rc, bool needInvalidate = true) override;
  SIZE EstimateSize(SIZE available) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void DoPaint(HDC hDC, const RECT& rcPaint) override;

 protected:
  int m_iCurSel = -1;
  bool m_bDropped = false;
  SIZE m_szDropBox{0, 150};
  RECT m_rcTextPadding{0, 0, 0, 0};
  CDuiString m_sNormalImage;
  TListInfoUI m_ListInfo;
};

}  // namespace DuiLib
