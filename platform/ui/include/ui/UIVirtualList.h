// A list that builds row controls only for the items in view. The items
// belong to a data source; the list asks it for their count, heights, keys
// and a row control for an index, and keeps what belongs to an item rather
// than to a row: selection, focus, the keys, hover and click routing. A row
// may be dropped and built again at any time (scrolling, items added above
// it), so nothing outside the list may keep a row's address: notifications
// name the item by its key.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ui/UIList.h"

namespace DuiLib {

// Notifications of a virtual list, sender the list, wParam the item's index
// when sent, lParam its key. The mouse ones are queued (asynchronous): by the
// time they arrive the index may have moved, the key has not, and a key no
// longer in the source means the item is gone.
#define DUI_MSGTYPE_ITEMMOUSEENTER L"itemmouseenter"
#define DUI_MSGTYPE_ITEMMOUSELEAVE L"itemmouseleave"
#define DUI_MSGTYPE_ITEMRCLICK L"itemrclick"
#define DUI_MSGTYPE_ITEMDBCLICK L"itemdbclick"

struct TVirtualItem {
  uint64_t key = 0;
  int height = 0;
};

class IVirtualListSource {
 public:
  virtual ~IVirtualListSource() = default;
  virtual int ItemCount() const = 0;
  virtual int ItemHeight(int index) const = 0;
  // The item's identity, the same for as long as the item exists.
  virtual uint64_t ItemKey(int index) const = 0;
  // -1 when no item has the key.
  virtual int IndexOfKey(uint64_t key) const = 0;
  // A new row control for the item, not yet in any window (the list adopts
  // it); null when the item has no row.
  virtual CControlUI* MakeRow(int index) = 0;
  // Fills a row the list has adopted (its sub-controls can be found now);
  // false abandons the row.
  virtual bool FillRow(int index, CControlUI* row) { return true; }

  // Positions. These walk the heights; a source of many items answers from
  // its own sums.
  virtual int ItemTop(int index) const;
  // The item whose span holds y: 0 above the top, ItemCount() past the end.
  virtual int IndexAtY(int y) const;
  virtual int TotalHeight() const;
  // Items [first, last) in order.
  virtual void Items(int first, int last, std::vector<TVirtualItem>* out) const;
};

// Items of one height: positions are arithmetic.
class CUniformListSource : public IVirtualListSource {
 public:
  explicit CUniformListSource(int height) : m_height(height > 0 ? height : 1) {}
  int ItemHeight(int) const override { return m_height; }
  int ItemTop(int index) const override;
  int IndexAtY(int y) const override;
  int TotalHeight() const override;

 private:
  int m_height;
};

class CVirtualListUI : public CContainerUI, public IListOwnerUI {
 public:
  CVirtualListUI();
  ~CVirtualListUI() override;
  const wchar_t* GetClass() const override { return L"VirtualListUI"; }
  void* GetInterface(const wchar_t* name) override;
  UINT GetControlFlags() const override { return UIFLAG_TABSTOP; }

  // The source outlives the list or is set to null first.
  void SetSource(IVirtualListSource* source);
  IVirtualListSource* GetSource() const { return m_source; }
  // Items were added, removed or moved: the rows are matched to the items
  // again by key at the next layout or look-up.
  void ItemsChanged();
  // Every item is new: the rows, the selection and the hover go, and the
  // list returns to its top.
  void ResetItems();
  // The item's row is built anew when next needed.
  void RefreshItem(uint64_t key);

  // The row built for the item now, null when it is not built.
  CControlUI* RowOf(uint64_t key);
  // The key of a row of this list (or of a control inside one); false for
  // anything else.
  bool KeyOfRow(const CControlUI* control, uint64_t* key) const;
  int BuiltRowCount() const { return static_cast<int>(m_rows.size()); }

  // Selection, by item.
  bool HasSelection() const { return m_hasSelection; }
  uint64_t SelectedKey() const { return m_selectedKey; }
  int GetCurSel() const override;
  // Selects the item, scrolls it fully into view and notifies "itemselect"
  // (wParam the index, lParam the key). -1 clears the selection.
  bool SelectItem(int index, bool takeFocus = false) override;
  // Selects without scrolling or notifying (a model restoring its state).
  void MarkSelected(uint64_t key);
  void ClearSelection();

  // Scrolling.
  void SetScrollPos(SIZE pos) override;
  void LineUp() override;
  void LineDown() override;
  // Scrolls so that the item's top stands `offset` pixels below the top of
  // the list's work area (as far as the scroll range lets it).
  void ScrollItemTo(int index, int offset);
  void EnsureVisible(int index);
  // The rectangle of an item in the window, whether built or not.
  RECT ItemRect(int index);
  // The wheel scrolls the system's lines per notch of this many pixels (the
  // height of the item in view when 0), at least one item.
  void SetLineHeight(int height) { m_lineHeight = height; }

  // The item under the mouse, while there is one.
  bool HasHot() const { return m_hasHot; }
  uint64_t HotKey() const { return m_hotKey; }

  // IListOwnerUI
  TListInfoUI* GetListInfo() override { return &m_ListInfo; }
  CControlUI* ItemFocusTarget() override { return this; }
  bool RowEvent(CControlUI* row, TEventUI& event) override;

  // Rows come from the source only.
  bool Add(CControlUI*) override { return false; }
  bool AddAt(CControlUI*, int) override { return false; }

  void DoEvent(TEventUI& event) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void DoPaint(HDC hDC, const RECT& rcPaint) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;

 private:
  struct Row {
    CControlUI* control = nullptr;
    int index = -1;
    bool stale = false;
  };
  // Builds the rows in view and a margin, drops the others and places them.
  void Refill();
  void EnsureRows();
  std::unordered_map<uint64_t, Row>::iterator DropRow(
      std::unordered_map<uint64_t, Row>::iterator it);
  void DropAllRows();
  void UpdateScrollRange();
  int ViewHeight() const;
  // One wheel notch: the system's lines of the line height, at least the
  // item in view.
  int WheelStep() const;
  void MoveSelection(int index);
  void SetHot(bool has, uint64_t key);
  void NotifyItem(const wchar_t* type, uint64_t key, int index, bool async);
  // The item key of the row that holds a control, walking up from it.
  const Row* RowHolding(const CControlUI* control, uint64_t* key) const;

  IVirtualListSource* m_source = nullptr;
  std::unordered_map<uint64_t, Row> m_rows;
  std::unordered_map<const CControlUI*, uint64_t> m_keyOfRow;
  bool m_rowsDirty = true;
  bool m_refilling = false;
  bool m_marking = false;
  bool m_hasSelection = false;
  uint64_t m_selectedKey = 0;
  bool m_hasHot = false;
  uint64_t m_hotKey = 0;
  int m_lineHeight = 0;
  TListInfoUI m_ListInfo;
};

}  // namespace DuiLib
