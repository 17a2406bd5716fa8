// The kit's virtual list in a window of its own, driven as a person drives
// it (messages posted to the window): rows exist only for the items in
// view, and what belongs to an item (selection, hover, the keyboard, a
// queued notification) stays with the item while its rows come and go.
#include <gtest/gtest.h>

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

// Items 0..count-1, keyed 1000 + index, one height.
class CItems : public CUniformListSource {
 public:
  CItems() : CUniformListSource(kRow) {}
  int count = 0;
  int ItemCount() const override { return count; }
  uint64_t ItemKey(int index) const override { return 1000 + static_cast<uint64_t>(index); }
  int IndexOfKey(uint64_t key) const override {
    return key >= 1000 && key < 1000 + static_cast<uint64_t>(count) ? static_cast<int>(key - 1000)
                                                                    : -1;
  }
  CControlUI* MakeRow(int index) override {
    auto* row = new CRow;
    row->SetText((L"item " + std::to_wstring(index)).c_str());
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
    wnd->items.count = 10000;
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
  for (UINT key : {VK_DOWN, VK_DOWN, VK_END, VK_UP, VK_HOME, VK_NEXT}) driver.PressKey(hwnd, key);
  driver.Pump();
  EXPECT_EQ(1000u + 200 / kRow - 1, wnd->List()->SelectedKey());
  EXPECT_EQ(wnd->List(), wnd->Pm().GetFocus());
}
