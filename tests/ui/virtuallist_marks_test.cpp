// The selection mark of the kit's virtual list belongs to an item: rows
// built again after items came or went above the selected one (a busy room)
// mark the selected item's row and no other, wherever its index went.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "UIlib.h"
#include "ui/UITestDriver.h"

using namespace DuiLib;

namespace {

const int kRowHeight = 20;

// Items with keys of their own, in a vector that the test changes.
class CKeyedItems : public CUniformListSource {
 public:
  CKeyedItems() : CUniformListSource(kRowHeight) {}
  std::vector<uint64_t> keys;
  int ItemCount() const override { return static_cast<int>(keys.size()); }
  uint64_t ItemKey(int index) const override { return keys[static_cast<size_t>(index)]; }
  int IndexOfKey(uint64_t key) const override {
    auto it = std::find(keys.begin(), keys.end(), key);
    return it == keys.end() ? -1 : static_cast<int>(it - keys.begin());
  }
  CControlUI* MakeRow(int index) override {
    auto* row = new CListLabelElementUI;
    row->SetText(std::to_wstring(ItemKey(index)).c_str());
    return row;
  }
};

class CMarksWindow : public WindowImplBase {
 public:
  CKeyedItems items;
  CVirtualListUI* List() { return static_cast<CVirtualListUI*>(m_PaintManager.FindControl(L"l")); }
  CPaintManagerUI& Pm() { return m_PaintManager; }
  void InitWindow() override { List()->SetSource(&items); }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
  }

 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override {
    return L"<Window size=\"200,200\"><VerticalLayout>"
           L"<VirtualList name=\"l\"/></VerticalLayout></Window>";
  }
  const wchar_t* GetWindowClassName() const override { return L"UiVirtualListMarksWindow"; }
};

// Every built row shows selected exactly when it is the selected item's;
// an empty text when so, else the first row that is wrong.
std::wstring WrongMark(CVirtualListUI* list, uint64_t selected) {
  bool seen = false;
  for (int i = 0; i < list->GetCount(); ++i) {
    CControlUI* row = list->GetItemAt(i);
    auto* item = static_cast<IListItemUI*>(row->GetInterface(L"ListItem"));
    uint64_t key = 0;
    if (!item || !list->KeyOfRow(row, &key)) continue;
    seen = seen || key == selected;
    if (item->IsSelected() != (key == selected))
      return L"row of " + std::to_wstring(key) + (item->IsSelected() ? L" marked" : L" unmarked");
  }
  return seen ? L"" : L"no row for the selected item";
}

}  // namespace

// Items come or go above the selected one between the click and the rows'
// next building: after a scroll away and back (every row built again) and
// after a refresh of its neighbours, only the clicked item's row is marked.
TEST(VirtualListMarks, ARebuiltRowIsMarkedByItsItemNotByItsPlace) {
  struct Case {
    const char* name;
    int added;    // new items put at the top
    int removed;  // items taken from the top
  };
  const Case cases[] = {
      {"three entries above", 3, 0},
      {"one leave above", 0, 1},
      {"two leaves and five entries above", 5, 2},
  };
  CPaintManagerUI::SetResourcePath(L"/nonexistent");
  CUiTestDriver driver;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* wnd = new CMarksWindow;
    for (uint64_t k = 0; k < 500; ++k) wnd->items.keys.push_back(5000 + k);
    HWND hwnd = wnd->Create(nullptr, L"marks", WS_POPUP | WS_VISIBLE, 0, 0, 0, 200, 200);
    ASSERT_NE(nullptr, hwnd);
    driver.Pump();
    wnd->Pm().Paint();
    CVirtualListUI* list = wnd->List();
    // A click on the fourth row, as a person gives it.
    const POINT at{50, 3 * kRowHeight + 5};
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    driver.Pump();
    const uint64_t clicked = 5003;
    ASSERT_TRUE(list->HasSelection());
    ASSERT_EQ(clicked, list->SelectedKey());
    EXPECT_EQ(L"", WrongMark(list, clicked));

    std::vector<uint64_t>& keys = wnd->items.keys;
    keys.erase(keys.begin(), keys.begin() + c.removed);
    for (int i = 0; i < c.added; ++i) keys.insert(keys.begin(), 9000 + static_cast<uint64_t>(i));
    list->ItemsChanged();
    wnd->Pm().Paint();
    EXPECT_EQ(3 + c.added - c.removed, list->GetCurSel());
    EXPECT_EQ(L"", WrongMark(list, clicked)) << "rows kept";

    // Built again: the rows at the old place and at the new one.
    list->SetScrollPos(SIZE{0, 300 * kRowHeight});
    wnd->Pm().Paint();
    EXPECT_EQ(nullptr, list->RowOf(clicked));
    list->SetScrollPos(SIZE{0, 0});
    wnd->Pm().Paint();
    EXPECT_EQ(L"", WrongMark(list, clicked)) << "rows built again";
    for (int i = 0; i < 8; ++i) list->RefreshItem(keys[static_cast<size_t>(i)]);
    wnd->Pm().Paint();
    EXPECT_EQ(L"", WrongMark(list, clicked)) << "rows refreshed";
    EXPECT_EQ(clicked, list->SelectedKey());
    DestroyWindow(hwnd);
    driver.Pump();
  }
}
