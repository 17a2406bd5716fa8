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
  // again by key at the next layout or look-up. Input that comes before
  // then lands on the item whose row the person saw there. Scrolled away
  // from the top, the first item in view keeps its place (the scroll
  // position follows it), so items coming and going above leave the rows
  // in view still; at the top, items added above come into view.
  void ItemsChanged();
  // Every item is new: the rows, the selection and the hover go, and the
  // list returns to its top.
  void ResetItems();
  // The item's row is built anew when next needed; a new height of the item
  // is taken then too (positions and the scroll range), built or not.
  void RefreshItem(uint64_t key);

  // The row built for the item now, null when it is not built.
  CControlUI* RowOf(uint64_t key);
  // The key of a row of this list (or of a control inside one); false for
  // anything else.
  bool KeyOfRow(const CControlUI* control, uint64_t* key) const;
  int BuiltRowCount() const { return static_cast<int>(m_rows.size()); }

  // Selection, by item. When the selected item leaves, its place stays:
  // Down selects the item now standing there, Up the one before it.
  // It stops being the selection once `ItemsChanged` (or a key) sees it
  // gone, without "itemselect", as the kit's list drops a removed selection.
  bool HasSelection() const { return m_hasSelection; }
  uint64_t SelectedKey() const { return m_selectedKey; }
  int GetCurSel() const override;
  // Selects the item, scrolls it fully into view and notifies "itemselect"
  // (wParam the index, lParam the key). -1 clears the selection.
  bool SelectItem(int index, bool takeFocus = false) override;
  // Selects without scrolling or notifying (a model restoring its state).
  void MarkSelected(uint64_t key);
  // Also forgets the place of a selected item that is still there (the keys
  // start from the top again); of one that left, the place stays.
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
  // height of the item in view when 0), at least one item; a part of a notch
  // (a touchpad) scrolls its part, and what a pixel leaves over is carried.
  void SetLineHeight(int height) { m_lineHeight = height; }

  // The item under the mouse, while there is one. It is looked for again
  // after every scroll, change or layout under a resting pointer, so the
  // item now under it hears "itemmouseenter" and the one gone "itemmouseleave".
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
  // Selects the item of a clicked row by its key: its row may still stand
  // where the person saw it, at an index from before a change.
  void SelectClicked(uint64_t key, TEventUI& event);
  // Notices a selected item that left (keeping its place) and otherwise
  // remembers where the selection stands and what follows it.
  void SettleSelection();
  // The index of the kept place: the item that followed the one that left.
  int PlaceIndex() const;
  // Remembers the first item in view (and the one after it, should it
  // leave) while scrolled away from the top; FollowAnchor scrolls so that it
  // stands where it stood.
  void TakeAnchor(int scroll);
  void FollowAnchor();
  void SetHot(bool has, uint64_t key);
  // Enters the control now under a resting pointer after the rows moved.
  void RepickHover(bool hotRowGone);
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
  // Where the selection stood at the last look, and the item after it (none
  // past the end): when the selected item leaves, that is its place.
  int m_selIndex = -1;
  bool m_hasNextKey = false;
  uint64_t m_nextKey = 0;
  // The place of a selected item that left, while nothing is selected.
  bool m_hasPlace = false;
  bool m_placeHasKey = false;
  uint64_t m_placeKey = 0;
  int m_placeIndex = 0;
  // The part of a pixel the wheel left over, in 1/WHEEL_DELTA pixels.
  int m_wheelRest = 0;
  // The anchor: each item's key and how far the view's top stood below the
  // item's top.
  struct Anchor {
    bool has = false;
    uint64_t key = 0;
    int offset = 0;
  };
  Anchor m_anchor, m_anchorNext;
  bool m_hasHot = false;
  uint64_t m_hotKey = 0;
  int m_lineHeight = 0;
  TListInfoUI m_ListInfo;
};

}  // namespace DuiLib
