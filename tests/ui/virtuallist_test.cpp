// The kit's virtual list in a window of its own, driven as a person drives
// it (messages posted to the window): rows exist only for the items in
// view, and what belongs to an item (selection, hover, the keyboard, a
// queued notification) stays with the item while its rows come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "UIlib.h"
#include "ui/UITestDriver.h"

using namespace DuiLib;

namespace {

const int kRow = 20;

int g_liveRows = 0;

class CRow : public CListLabelElementUI {
 public:
  CRow() { ++g_liveRows; }
  ~CRow() override { --g_liveRows; }
};

// Items of one height in the order of their keys; at first keyed 1000 +
// index. Items come and go anywhere, as viewers do.
class CItems : public CUniformListSource {
 public:
  CItems() : CUniformListSource(kRow) {}
  std::vector<uint64_t> keys;
  void Fill(int count) {
    keys.clear();
    for (int i = 0; i < count; ++i) keys.push_back(1000 + static_cast<uint64_t>(i));
  }
  void Insert(int index, uint64_t key) { keys.insert(keys.begin() + index, key); }
  void Erase(uint64_t key) { keys.erase(std::find(keys.begin(), keys.end(), key)); }
  // Heights of their own, when set (one per item); positions walk them.
  std::vector<int> heights;
  int ItemHeight(int index) const override {
    return heights.empty() ? kRow : heights[static_cast<size_t>(index)];
  }
  int ItemTop(int index) const override {
    return heights.empty() ? CUniformListSource::ItemTop(index)
                           : IVirtualListSource::ItemTop(index);
  }
  int IndexAtY(int y) const override {
    return heights.empty() ? CUniformListSource::IndexAtY(y) : IVirtualListSource::IndexAtY(y);
  }
  int TotalHeight() const override {
    return heights.empty() ? CUniformListSource::TotalHeight() : IVirtualListSource::TotalHeight();
  }
  int ItemCount() const override { return static_cast<int>(keys.size()); }
  uint64_t ItemKey(int index) const override { return keys[static_cast<size_t>(index)]; }
  int IndexOfKey(uint64_t key) const override {
    auto it = std::find(keys.begin(), keys.end(), key);
    return it == keys.end() ? -1 : static_cast<int>(it - keys.begin());
  }
  CControlUI* MakeRow(int index) override {
    auto* row = new CRow;
    row->SetText((L"item " + std::to_wstring(ItemKey(index) - 1000)).c_str());
    return row;
  }
};

class CListWindow : public WindowImplBase {
 public:
  std::vector<TNotifyUI> seen;
  CItems items;
  CVirtualListUI* List() { return static_cast<CVirtualListUI*>(m_PaintManager.FindControl(L"l")); }
  CPaintManagerUI& Pm() { return m_PaintManager; }
  void Notify(TNotifyUI& msg) override {
    if (msg.pSender == List()) seen.push_back(msg);
  }
  void InitWindow() override { List()->SetSource(&items); }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
  }
  std::vector<uint64_t> Keys(const wchar_t* type) const {
    std::vector<uint64_t> keys;
    for (const TNotifyUI& n : seen)
      if (n.sType == type) keys.push_back(static_cast<uint64_t>(n.lParam));
    return keys;
  }

 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override {
    return L"<Window size=\"200,200\"><VerticalLayout>"
           L"<VirtualList name=\"l\" itemhotbkcolor=\"#FFEEEEEE\"/></VerticalLayout></Window>";
  }
  const wchar_t* GetWindowClassName() const override { return L"UiVirtualListWindow"; }
};

class VirtualListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CPaintManagerUI::SetResourcePath(L"/nonexistent");
    g_liveRows = 0;
    wnd = new CListWindow;
    wnd->items.Fill(10000);
    hwnd = wnd->Create(nullptr, L"list", WS_POPUP | WS_VISIBLE, 0, 0, 0, 200, 200);
    ASSERT_NE(nullptr, hwnd);
    driver.Pump();
    wnd->Pm().Paint();
  }
  void TearDown() override {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    driver.Pump();
  }
  void Post(UINT msg, WPARAM wParam, POINT pt) {
    PostMessageW(hwnd, msg, wParam, MAKELPARAM(pt.x, pt.y));
    driver.Pump();
  }
  void Click(POINT pt) {
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
    driver.Pump();
  }
  // The wheel turned by `delta` (WHEEL_DELTA a notch toward the user's
  // screen top) with the pointer at a point of the window.
  void Wheel(int delta, POINT pt) {
    POINT screen = pt;
    ClientToScreen(hwnd, &screen);
    PostMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<short>(delta)),
                 MAKELPARAM(screen.x, screen.y));
    driver.Pump();
  }
  // The key of the item whose row the window finds at a point.
  uint64_t KeyAt(POINT pt) {
    uint64_t key = 0;
    CControlUI* hit = wnd->Pm().FindControl(pt);
    return hit && wnd->List()->KeyOfRow(hit, &key) ? key : 0;
  }
  // The item the window's hover is on (0 for none).
  uint64_t HoveredKey() {
    uint64_t key = 0;
    CControlUI* hot = wnd->Pm().GetHot();
    return hot && wnd->List()->KeyOfRow(hot, &key) ? key : 0;
  }
  CUiTestDriver driver;
  CListWindow* wnd = nullptr;
  HWND hwnd = nullptr;
};

}  // namespace

// Ten thousand items: rows for the view and a margin only, the wheel moves
// three rows a notch, and the rows in view are the items at that place.
TEST_F(VirtualListTest, RowsStandOnlyForTheItemsInView) {
  CVirtualListUI* list = wnd->List();
  EXPECT_LE(g_liveRows, 200 / kRow + 2 * (92 / kRow) + 3);
  EXPECT_EQ(10000 * kRow - 200, list->GetScrollRange().cy);
  Post(WM_MOUSEMOVE, 0, POINT{50, 50});
  POINT screen{50, 50};
  ClientToScreen(hwnd, &screen);
  PostMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<short>(-WHEEL_DELTA)),
               MAKELPARAM(screen.x, screen.y));
  driver.Pump();
  EXPECT_EQ(3 * kRow, list->GetScrollPos().cy);
  list->SetScrollPos(SIZE{0, 5000 * kRow + 7});
  wnd->Pm().Paint();
  CControlUI* row = list->RowOf(1000 + 5001);
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(L"item 5001", std::wstring(row->GetText().GetData()));
  EXPECT_EQ(kRow - 7, row->GetPos().top);
  EXPECT_EQ(nullptr, list->RowOf(1000 + 10));
  EXPECT_LE(g_liveRows, 200 / kRow + 2 * (92 / kRow) + 3);
}

// A notification queued with a control as its sender reaches nobody once
// the control is gone, also when a new control took its address.
TEST_F(VirtualListTest, AQueuedNotificationNeverReachesAControlAtAFreedSendersAddress) {
  alignas(CLabelUI) static unsigned char storage[sizeof(CLabelUI)];
  struct Counter : INotifyUI {
    int n = 0;
    void Notify(TNotifyUI& msg) override { n += msg.sType == L"late" ? 1 : 0; }
  } counter;
  wnd->Pm().AddNotifier(&counter);
  auto* box = static_cast<CContainerUI*>(wnd->Pm().GetRoot());
  box->SetDelayedDestroy(false);  // freed at once, as after a later message
  auto* first = new (storage) CLabelUI;
  // Kept (never deleted by the box): the storage is this test's.
  box->SetAutoDestroy(false);
  ASSERT_TRUE(box->Add(first));
  wnd->Pm().SendNotify(first, L"late", 0, 0, true);
  ASSERT_TRUE(box->Remove(first));
  first->~CLabelUI();
  auto* second = new (storage) CLabelUI;
  ASSERT_TRUE(box->Add(second));
  ASSERT_EQ(static_cast<void*>(first), static_cast<void*>(second));
  driver.Pump();
  EXPECT_EQ(0, counter.n);
  wnd->Pm().SendNotify(second, L"late", 0, 0, true);
  driver.Pump();
  EXPECT_EQ(1, counter.n) << "a live sender's notification arrives";
  box->Remove(second);
  second->~CLabelUI();
  box->SetAutoDestroy(true);
  box->SetDelayedDestroy(true);
  wnd->Pm().RemoveNotifier(&counter);
}

// The hover is the item's: moving between rows tells each item once; a row
// dropped under the resting pointer by a scroll tells its item the mouse
// left and the item now under the pointer that it came; leaving the window
// tells the last.
TEST_F(VirtualListTest, TheHoverBelongsToTheItem) {
  Post(WM_MOUSEMOVE, 0, POINT{50, 5});
  Post(WM_MOUSEMOVE, 0, POINT{60, 8});
  Post(WM_MOUSEMOVE, 0, POINT{60, 25});
  EXPECT_EQ((std::vector<uint64_t>{1000, 1001}), wnd->Keys(DUI_MSGTYPE_ITEMMOUSEENTER));
  EXPECT_EQ((std::vector<uint64_t>{1000}), wnd->Keys(DUI_MSGTYPE_ITEMMOUSELEAVE));
  // A scroll far away drops the row under the resting pointer.
  wnd->List()->SetScrollPos(SIZE{0, 4000});
  driver.Pump();
  const uint64_t under = 1000u + (4000 + 25) / kRow;
  EXPECT_EQ((std::vector<uint64_t>{1000, 1001}), wnd->Keys(DUI_MSGTYPE_ITEMMOUSELEAVE));
  EXPECT_EQ((std::vector<uint64_t>{1000, 1001, under}), wnd->Keys(DUI_MSGTYPE_ITEMMOUSEENTER));
  ASSERT_TRUE(wnd->List()->HasHot());
  EXPECT_EQ(under, wnd->List()->HotKey());
  // On another row, then out of the window.
  Post(WM_MOUSEMOVE, 0, POINT{60, 45});
  ASSERT_TRUE(wnd->List()->HasHot());
  const uint64_t hot = wnd->List()->HotKey();
  EXPECT_EQ(1000u + 4000 / kRow + 2, hot);
  EXPECT_EQ(under, wnd->Keys(DUI_MSGTYPE_ITEMMOUSELEAVE).back());
  Post(WM_MOUSELEAVE, 0, POINT{0, 0});
  EXPECT_EQ(hot, wnd->Keys(DUI_MSGTYPE_ITEMMOUSELEAVE).back());
  EXPECT_FALSE(wnd->List()->HasHot());
}

// A right click queued for an item names the item, whatever happened to its
// row before the queue ran; the clicked item is selected and the list, not
// the row, holds the keyboard.
TEST_F(VirtualListTest, ClicksNameTheItemAndKeysFollowTheSelection) {
  Post(WM_MOUSEMOVE, 0, POINT{50, 45});
  SendMessageW(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(50, 45));
  SendMessageW(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(50, 45));
  EXPECT_EQ(1002u, wnd->List()->SelectedKey());
  EXPECT_EQ(wnd->List(), wnd->Pm().GetFocus());
  // Its row is scrolled away and dropped before the queue runs.
  wnd->List()->SetScrollPos(SIZE{0, 3000});
  driver.Pump();
  EXPECT_EQ((std::vector<uint64_t>{1002}), wnd->Keys(DUI_MSGTYPE_ITEMRCLICK));
  // Keys go on from the selected item, built or not.
  const std::vector<std::pair<UINT, uint64_t>> keys = {
      {VK_DOWN, 1003}, {VK_DOWN, 1004}, {VK_END, 10999},
      {VK_UP, 10998},  {VK_HOME, 1000}, {VK_NEXT, 1000 + 200 / kRow - 1}};
  for (const auto& key : keys) {
    driver.PressKey(hwnd, key.first);
    driver.Pump();
    EXPECT_EQ(key.second, wnd->List()->SelectedKey()) << "after key " << key.first;
  }
  EXPECT_EQ(wnd->List(), wnd->Pm().GetFocus());
}

// Every key moves the selection once, to the item a person expects, and
// shows it whole; a click lands on the item whose row was seen there, also
// when items came above it since the last paint (the rows are matched
// again only at the next one). Checked after every step.
TEST_F(VirtualListTest, EveryKeyAndClickSelectsTheItemAPersonExpects) {
  CVirtualListUI* list = wnd->List();
  const int page = 200 / kRow - 1;  // the last whole row of a page
  enum Kind { kKey, kClick, kInsertAbove };
  struct Step {
    Kind kind;
    UINT vk;  // kKey
    int y;    // kClick: the point clicked
  };
  const std::vector<Step> steps = {
      {kClick, 0, 45},      {kKey, VK_DOWN, 0},   {kKey, VK_DOWN, 0},  {kKey, VK_END, 0},
      {kKey, VK_UP, 0},     {kKey, VK_PRIOR, 0},  {kKey, VK_PRIOR, 0}, {kKey, VK_NEXT, 0},
      {kKey, VK_END, 0},    {kKey, VK_NEXT, 0},   {kKey, VK_DOWN, 0},  {kKey, VK_HOME, 0},
      {kKey, VK_UP, 0},     {kKey, VK_PRIOR, 0},  {kKey, VK_NEXT, 0},  {kKey, VK_NEXT, 0},
      {kClick, 0, 105},     {kInsertAbove, 0, 0}, {kClick, 0, 65},     {kKey, VK_DOWN, 0},
      {kInsertAbove, 0, 0}, {kKey, VK_PRIOR, 0},  {kKey, VK_UP, 0},    {kInsertAbove, 0, 0},
      {kClick, 0, 185},     {kKey, VK_NEXT, 0},   {kKey, VK_END, 0},   {kKey, VK_PRIOR, 0},
  };
  // What the last paint showed at each point clicked: the picture a person
  // aims at.
  std::map<int, uint64_t> painted;
  auto paint = [&] {
    wnd->Pm().Paint();
    for (const Step& step : steps)
      if (step.kind == kClick) painted[step.y] = KeyAt(POINT{50, step.y});
  };
  paint();
  uint64_t next = 1;  // keys of inserted items
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const int count = wnd->items.ItemCount();
    const int at = list->GetCurSel();
    uint64_t want = list->SelectedKey();
    switch (step.kind) {
      case kKey: {
        int to = at;
        switch (step.vk) {
          case VK_DOWN:
            to = at + 1;
            break;
          case VK_UP:
            to = at - 1;
            break;
          case VK_NEXT:
            to = at + page;
            break;
          case VK_PRIOR:
            to = at - page;
            break;
          case VK_HOME:
            to = 0;
            break;
          case VK_END:
            to = count - 1;
            break;
        }
        want = wnd->items.ItemKey(std::max(0, std::min(to, count - 1)));
        driver.PressKey(hwnd, step.vk);
        driver.Pump();
        break;
      }
      case kClick: {
        want = painted[step.y];
        ASSERT_NE(0u, want);
        Click(POINT{50, step.y});
        EXPECT_EQ(want, wnd->Keys(DUI_MSGTYPE_ITEMCLICK).back()) << "step " << i;
        break;
      }
      case kInsertAbove:
        // A burst above the view, nothing painted until the next step.
        for (int n = 0; n < 3; ++n) {
          wnd->items.Insert(0, next++);
          list->ItemsChanged();
        }
        break;
    }
    ASSERT_TRUE(list->HasSelection()) << "step " << i;
    EXPECT_EQ(want, list->SelectedKey()) << "step " << i;
    EXPECT_EQ(wnd->items.IndexOfKey(want), list->GetCurSel()) << "step " << i;
    EXPECT_EQ(list, wnd->Pm().GetFocus()) << "step " << i;
    if (step.kind == kInsertAbove) continue;
    // Shown whole, marked, and the only row marked.
    const RECT work = list->GetPos();
    const RECT item = list->ItemRect(list->GetCurSel());
    EXPECT_GE(item.top, work.top) << "step " << i;
    EXPECT_LE(item.bottom, work.bottom) << "step " << i;
    paint();
    int marked = 0;
    for (int y = work.top + 1; y < work.bottom; y += kRow) {
      uint64_t key = 0;
      CControlUI* hit = wnd->Pm().FindControl(POINT{50, y});
      if (!hit || !list->KeyOfRow(hit, &key)) continue;
      auto* row = static_cast<IListItemUI*>(list->RowOf(key)->GetInterface(L"ListItem"));
      if (row->IsSelected()) {
        ++marked;
        EXPECT_EQ(want, key) << "step " << i;
      }
    }
    EXPECT_EQ(1, marked) << "step " << i;
  }
}

// A click between a burst of items above and the next paint lands on the
// item the person clicked (its row still stands where it was seen): the
// click selects it, and every click's notification names it at its new
// index.
TEST_F(VirtualListTest, AClickAfterABurstAboveAndBeforeThePaintSelectsTheClickedItem) {
  CVirtualListUI* list = wnd->List();
  list->SetScrollPos(SIZE{0, 50 * kRow});
  struct Case {
    UINT down, up;  // up 0: none (the double click's own message)
    const wchar_t* type;
    int y;
  };
  const std::vector<Case> cases = {
      {WM_LBUTTONDOWN, WM_LBUTTONUP, DUI_MSGTYPE_ITEMCLICK, 105},
      {WM_RBUTTONDOWN, WM_RBUTTONUP, DUI_MSGTYPE_ITEMRCLICK, 185},
      {WM_LBUTTONDBLCLK, 0, DUI_MSGTYPE_ITEMDBCLICK, 45},
  };
  uint64_t next = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const POINT pt{50, c.y};
    Post(WM_MOUSEMOVE, 0, pt);
    wnd->Pm().Paint();
    const uint64_t seen = KeyAt(pt);
    ASSERT_NE(0u, seen);
    for (int n = 0; n < 3; ++n) {
      wnd->items.Insert(10, next++);
      list->ItemsChanged();
    }
    wnd->seen.clear();
    PostMessageW(hwnd, c.down, c.down == WM_RBUTTONDOWN ? MK_RBUTTON : MK_LBUTTON,
                 MAKELPARAM(pt.x, pt.y));
    if (c.up) PostMessageW(hwnd, c.up, 0, MAKELPARAM(pt.x, pt.y));
    driver.Pump();
    ASSERT_EQ((std::vector<uint64_t>{seen}), wnd->Keys(c.type));
    for (const TNotifyUI& n : wnd->seen) {
      if (n.sType == c.type || n.sType == DUI_MSGTYPE_ITEMSELECT) {
        EXPECT_EQ(wnd->items.IndexOfKey(seen), static_cast<int>(n.wParam)) << n.sType.GetData();
      }
    }
    if (c.down != WM_LBUTTONDBLCLK) {
      EXPECT_EQ(seen, list->SelectedKey());
      EXPECT_EQ((std::vector<uint64_t>{seen}), wnd->Keys(DUI_MSGTYPE_ITEMSELECT));
    }
  }
}

// Under a resting pointer the hover follows the item now under it after
// every wheel notch, change of the items or scroll: the item that left the
// pointer hears so first, then the one that came.
TEST_F(VirtualListTest, TheItemNowUnderARestingPointerIsEnteredAfterEveryMove) {
  CVirtualListUI* list = wnd->List();
  const POINT pt{50, 45};
  Post(WM_MOUSEMOVE, 0, pt);
  ASSERT_EQ(1002u, list->HotKey());
  enum Kind { kWheel, kInsertAbove, kRemoveHovered, kScroll };
  struct Step {
    Kind kind;
    int value;
  };
  const std::vector<Step> steps = {
      {kWheel, -WHEEL_DELTA},     {kWheel, -WHEEL_DELTA}, {kWheel, WHEEL_DELTA},
      {kInsertAbove, 3},          {kRemoveHovered, 0},    {kScroll, 5 * kRow + 7},
      {kWheel, -2 * WHEEL_DELTA},
  };
  uint64_t next = 1;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const uint64_t before = list->HotKey();
    wnd->seen.clear();
    switch (step.kind) {
      case kWheel:
        Wheel(step.value, pt);
        break;
      case kInsertAbove:
        // Between the first item in view (which stands still) and the pointer.
        for (int n = 0; n < step.value; ++n) {
          wnd->items.Insert(list->GetScrollPos().cy / kRow + 1, next++);
          list->ItemsChanged();
        }
        break;
      case kRemoveHovered:
        wnd->items.Erase(before);
        list->ItemsChanged();
        break;
      case kScroll:
        list->SetScrollPos(SIZE{0, step.value});
        break;
    }
    wnd->Pm().Paint();
    driver.Pump();
    const int scroll = list->GetScrollPos().cy;
    const uint64_t under = wnd->items.ItemKey((scroll + pt.y) / kRow);
    ASSERT_NE(before, under) << "step " << i << " moves another item under the pointer";
    EXPECT_EQ(under, KeyAt(pt)) << "step " << i;
    ASSERT_TRUE(list->HasHot()) << "step " << i;
    EXPECT_EQ(under, list->HotKey()) << "step " << i;
    EXPECT_EQ(under, HoveredKey()) << "step " << i << ": the window's hover is on its row";
    std::vector<std::pair<std::wstring, uint64_t>> told;
    for (const TNotifyUI& n : wnd->seen)
      if (n.sType == DUI_MSGTYPE_ITEMMOUSEENTER || n.sType == DUI_MSGTYPE_ITEMMOUSELEAVE)
        told.emplace_back(n.sType.GetData(), static_cast<uint64_t>(n.lParam));
    const std::vector<std::pair<std::wstring, uint64_t>> expected = {
        {DUI_MSGTYPE_ITEMMOUSELEAVE, before}, {DUI_MSGTYPE_ITEMMOUSEENTER, under}};
    EXPECT_EQ(expected, told) << "step " << i;
  }
  // Nothing moved: nothing is told.
  wnd->seen.clear();
  list->ItemsChanged();
  wnd->Pm().Paint();
  driver.Pump();
  EXPECT_TRUE(wnd->Keys(DUI_MSGTYPE_ITEMMOUSEENTER).empty());
  EXPECT_TRUE(wnd->Keys(DUI_MSGTYPE_ITEMMOUSELEAVE).empty());
}

// Scrolled away from the top, items coming and going above the view leave
// the rows in view where they were (the first item in view keeps its place;
// when it leaves, the one after it), at the end of the list too; a wheel
// notch before the next paint scrolls from the rows the person sees. At the
// top, an item added above comes into view first.
TEST_F(VirtualListTest, ItemsComingAndGoingAboveLeaveTheRowsInViewStill) {
  CVirtualListUI* list = wnd->List();
  enum Kind { kEnter, kLeave, kFirstInViewLeaves };
  struct Case {
    const char* what;
    int scroll;  // -1: the end
    Kind kind;
    int count;
  };
  const Case cases[] = {
      {"three enter above", 50 * kRow + 7, kEnter, 3},
      {"three leave above", 50 * kRow + 7, kLeave, 3},
      {"the first item in view leaves", 50 * kRow + 7, kFirstInViewLeaves, 1},
      {"one enters above the end", -1, kEnter, 1},
      {"one leaves above the end", -1, kLeave, 1},
      {"one enters, scrolled a pixel", 1, kEnter, 1},
  };
  const POINT points[] = {{50, 2}, {50, 45}, {50, 105}, {50, 198}};
  uint64_t next = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wnd->items.Fill(1000);
    list->ResetItems();
    wnd->Pm().Paint();
    list->SetScrollPos(SIZE{0, c.scroll < 0 ? list->GetScrollRange().cy : c.scroll});
    wnd->Pm().Paint();
    std::vector<uint64_t> seen;
    for (POINT pt : points) seen.push_back(KeyAt(pt));
    const int first = list->GetScrollPos().cy / kRow;
    for (int n = 0; n < c.count; ++n) {
      if (c.kind == kEnter) wnd->items.Insert(n % 2 ? first - 1 : 0, next++);
      if (c.kind == kLeave) wnd->items.Erase(wnd->items.ItemKey(n % 2 ? first - 2 : 0));
      if (c.kind == kFirstInViewLeaves) wnd->items.Erase(wnd->items.ItemKey(first));
      list->ItemsChanged();
    }
    wnd->Pm().Paint();
    for (size_t i = 0; i < seen.size(); ++i) {
      if (wnd->items.IndexOfKey(seen[i]) < 0) continue;  // the item that left
      EXPECT_EQ(seen[i], KeyAt(points[i])) << "at y " << points[i].y;
    }
  }
  // A burst above, then a wheel notch before the paint: three rows from
  // the row the person saw under the pointer.
  wnd->items.Fill(1000);
  list->ResetItems();
  list->SetScrollPos(SIZE{0, 50 * kRow});
  wnd->Pm().Paint();
  const POINT pt{50, 45};
  const uint64_t aimed = KeyAt(pt);
  for (int n = 0; n < 5; ++n) {
    wnd->items.Insert(0, next++);
    list->ItemsChanged();
  }
  Wheel(-WHEEL_DELTA, pt);
  wnd->Pm().Paint();
  EXPECT_EQ(aimed + 3, KeyAt(pt));
  // At the top an item added above comes into view, first.
  list->SetScrollPos(SIZE{0, 0});
  wnd->Pm().Paint();
  const uint64_t top = next++;
  wnd->items.Insert(0, top);
  list->ItemsChanged();
  wnd->Pm().Paint();
  EXPECT_EQ(0, list->GetScrollPos().cy);
  EXPECT_EQ(top, KeyAt(POINT{50, 5}));
}

// While the scroll bar's thumb is dragged over the rows the bar holds the
// mouse, as a captured window does: no row is entered, neither by the moves
// nor after the scrolls they make; the release enters the row under it.
TEST_F(VirtualListTest, AThumbDraggedOverTheRowsEntersNone) {
  CVirtualListUI* list = wnd->List();
  CScrollBarUI* bar = list->GetVerticalScrollBar();
  ASSERT_NE(nullptr, bar);
  ASSERT_TRUE(bar->IsVisible());
  const RECT thumb = bar->GetThumbRect();
  const POINT press{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
  Post(WM_MOUSEMOVE, 0, press);
  wnd->seen.clear();
  Post(WM_LBUTTONDOWN, MK_LBUTTON, press);
  ASSERT_EQ(CScrollBarUI::kThumb, bar->GetPushedPart());
  // Over the rows and down, a move at a time, pausing on each.
  int scrolled = 0;
  POINT pt = press;
  for (int y = press.y + 3; y < 190; y += 9) {
    pt = POINT{50, y};
    const int before = list->GetScrollPos().cy;
    Post(WM_MOUSEMOVE, MK_LBUTTON, pt);
    wnd->Pm().Paint();
    driver.Pump();
    if (list->GetScrollPos().cy != before) ++scrolled;
    EXPECT_EQ(0u, HoveredKey()) << "at y " << y;
  }
  ASSERT_GE(scrolled, 10) << "the drag scrolls the list";
  EXPECT_TRUE(wnd->Keys(DUI_MSGTYPE_ITEMMOUSEENTER).empty());
  EXPECT_FALSE(list->HasHot());
  // The release picks the hover again: the row under the pointer.
  Post(WM_LBUTTONUP, 0, pt);
  const uint64_t under = KeyAt(pt);
  ASSERT_NE(0u, under);
  EXPECT_EQ((std::vector<uint64_t>{under}), wnd->Keys(DUI_MSGTYPE_ITEMMOUSEENTER));
  EXPECT_EQ(under, HoveredKey());
  EXPECT_EQ(under, list->HotKey());
}

// A touchpad turns the wheel by parts of a notch: the parts scroll their
// share, and what is left of a pixel is carried, so they add up to whole
// notches (three rows).
TEST_F(VirtualListTest, PartsOfAWheelNotchScrollTheirShare) {
  CVirtualListUI* list = wnd->List();
  const POINT pt{50, 50};
  Post(WM_MOUSEMOVE, 0, pt);
  const int notch = 3 * kRow;
  struct Case {
    std::vector<int> deltas;
    int scrolled;
  };
  const std::vector<Case> cases = {
      {std::vector<int>(10, -WHEEL_DELTA / 10), notch},
      {{-17, -17, -17, -17, -17, -17, -17, -1}, notch},
      {{-40, -40, -40, -40, -40, -40}, 2 * notch},
      {{-WHEEL_DELTA}, notch},
      {{-3 * WHEEL_DELTA}, 3 * notch},
      {{-12, -12, -12, -12, -12, 12, 12, 12, 12, 12}, 0},
      {{-1, -1, -1}, 1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    list->SetScrollPos(SIZE{0, 10 * notch});
    const int from = list->GetScrollPos().cy;
    for (int delta : cases[i].deltas) Wheel(delta, pt);
    EXPECT_EQ(from + cases[i].scrolled, list->GetScrollPos().cy) << "case " << i;
  }
  // Ten tenths toward the top come back.
  list->SetScrollPos(SIZE{0, notch});
  for (int n = 0; n < 10; ++n) Wheel(WHEEL_DELTA / 10, pt);
  EXPECT_EQ(0, list->GetScrollPos().cy);
}

// The selected item leaves: nothing is selected (and no "itemselect" says
// otherwise), and the keys go on from its place, not from the top.
TEST_F(VirtualListTest, AfterTheSelectedItemLeftTheKeysGoOnFromItsPlace) {
  CVirtualListUI* list = wnd->List();
  struct Case {
    const char* name;
    int selected;              // index clicked or reached
    std::vector<int> leaving;  // indices of the items that leave (selected first)
    bool modelClears;          // the model clears the selection itself
    int insertedAbove;         // items that come above meanwhile
    UINT vk;
    int wantIndex;  // index of the item then selected, in the new order
  };
  const std::vector<Case> cases = {
      {"Down goes to the one now standing there", 5, {5}, false, 0, VK_DOWN, 5},
      {"Up goes to the one before", 5, {5}, false, 0, VK_UP, 4},
      {"cleared by the model", 5, {5}, true, 0, VK_DOWN, 5},
      {"entries above meanwhile", 5, {5}, false, 3, VK_DOWN, 8},
      {"its follower left with it", 5, {5, 6}, false, 0, VK_DOWN, 5},
      {"a page from its place", 5, {5}, false, 0, VK_NEXT, 5 + 200 / kRow - 1},
      {"the last one left", 9999, {9999}, false, 0, VK_DOWN, 9998},
      {"the last one left, Up", 9999, {9999}, true, 0, VK_UP, 9998},
      {"the first one left", 0, {0}, false, 0, VK_UP, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wnd->items.Fill(10000);
    list->ResetItems();
    wnd->Pm().Paint();
    list->SelectItem(c.selected, true);
    wnd->Pm().Paint();
    const uint64_t selected = list->SelectedKey();
    std::vector<uint64_t> leaving;
    for (int at : c.leaving) leaving.push_back(wnd->items.ItemKey(at));
    wnd->seen.clear();
    for (uint64_t key : leaving) {
      wnd->items.Erase(key);
      if (c.modelClears && key == selected) list->ClearSelection();
      list->ItemsChanged();
    }
    for (int n = 0; n < c.insertedAbove; ++n) {
      wnd->items.Insert(0, 1 + static_cast<uint64_t>(n));
      list->ItemsChanged();
    }
    EXPECT_FALSE(list->HasSelection()) << "a removed item is no selection";
    EXPECT_EQ(-1, list->GetCurSel());
    wnd->Pm().Paint();
    driver.Pump();
    EXPECT_TRUE(wnd->Keys(DUI_MSGTYPE_ITEMSELECT).empty());
    EXPECT_EQ(nullptr, list->RowOf(selected));
    driver.PressKey(hwnd, c.vk);
    driver.Pump();
    ASSERT_TRUE(list->HasSelection());
    EXPECT_EQ(wnd->items.ItemKey(c.wantIndex), list->SelectedKey());
    // From there the keys go on as ever.
    driver.PressKey(hwnd, VK_DOWN);
    driver.Pump();
    EXPECT_EQ(wnd->items.ItemKey(std::min(c.wantIndex + 1, wnd->items.ItemCount() - 1)),
              list->SelectedKey());
  }
  // A selection the model clears while its item stays leaves no place: the
  // keys start from the top.
  list->SelectItem(40, true);
  list->ClearSelection();
  driver.PressKey(hwnd, VK_DOWN);
  driver.Pump();
  EXPECT_EQ(wnd->items.ItemKey(0), list->SelectedKey());
}

// An item whose height changed, built or not: the rows below move and the
// scroll range follows once the item is refreshed.
TEST_F(VirtualListTest, ARefreshedItemsNewHeightMovesTheRowsAndTheRange) {
  CVirtualListUI* list = wnd->List();
  for (int index : {2, 45}) {
    SCOPED_TRACE(index);
    wnd->items.Fill(50);
    wnd->items.heights.assign(50, kRow);
    list->ResetItems();
    list->SetScrollPos(SIZE{0, 50 * kRow});
    wnd->Pm().Paint();
    ASSERT_EQ(50 * kRow - 200, list->GetScrollRange().cy);
    const uint64_t key = wnd->items.ItemKey(index);
    ASSERT_EQ(index > 40, list->RowOf(key) != nullptr);
    wnd->items.heights[static_cast<size_t>(index)] = 3 * kRow;
    list->RefreshItem(key);
    wnd->Pm().Paint();
    EXPECT_EQ(52 * kRow - 200, list->GetScrollRange().cy);
    list->SetScrollPos(SIZE{0, 52 * kRow});
    wnd->Pm().Paint();
    CControlUI* last = list->RowOf(wnd->items.ItemKey(49));
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(list->GetPos().bottom, last->GetPos().bottom);
    if (CControlUI* row = list->RowOf(key)) {
      EXPECT_EQ(3 * kRow, row->GetPos().bottom - row->GetPos().top);
    }
  }
  wnd->items.heights.clear();
}
