// Scroll bars driven as a person drives them, by mouse messages posted to
// the window: the thumb dragged (the content follows on every move, the
// mouse held captured beyond the bar and the window), the track pressed and
// held (a page, then repeats on the manual clock until the thumb reaches the
// pointer), the arrows, the wheel over a bar, hot and pushed pictures, and a
// virtual list of 100,000 items dragged end to end at the cost of its view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIlib.h"
#include "ui/UITestDriver.h"
#include "ui_test_util.h"

using namespace DuiLib;

namespace {

const int kSide = 200;  // the window, square
const int kBar = 8;     // the bars' default thickness
const int kChild = 20;  // each child of the plain boxes
const int kChildren = 50;

// Items of one height that count what the list asks of them.
class CCountedItems : public CUniformListSource {
 public:
  CCountedItems() : CUniformListSource(kChild) {}
  int count = 0;
  mutable long asked = 0;  // keys and rows asked for
  int ItemCount() const override { return count; }
  uint64_t ItemKey(int index) const override {
    ++asked;
    return 1000 + static_cast<uint64_t>(index);
  }
  int IndexOfKey(uint64_t key) const override {
    return key >= 1000 && key < 1000 + static_cast<uint64_t>(count) ? static_cast<int>(key - 1000)
                                                                    : -1;
  }
  CControlUI* MakeRow(int index) override {
    ++asked;
    auto* row = new CListLabelElementUI;
    row->SetText((L"item " + std::to_wstring(index)).c_str());
    return row;
  }
};

class CBarWindow : public WindowImplBase {
 public:
  explicit CBarWindow(std::wstring skin) : m_skin(std::move(skin)) {}
  CCountedItems items;
  CPaintManagerUI& Pm() { return m_PaintManager; }
  CContainerUI* Box() { return static_cast<CContainerUI*>(m_PaintManager.FindControl(L"box")); }
  void InitWindow() override {
    if (auto* list = static_cast<CVirtualListUI*>(Box()->GetInterface(L"VirtualList")))
      list->SetSource(&items);
  }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
  }
  int timers = 0;  // WM_TIMER messages the window was woken by

 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override { return m_skin.c_str(); }
  const wchar_t* GetWindowClassName() const override { return L"UiScrollBarWindow"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_TIMER) ++timers;
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }

 private:
  std::wstring m_skin;
};

// A box of 50 children 20 pixels long in a 200-pixel window: a range of 800.
std::wstring BoxSkin(bool horizontal, const std::wstring& boxAttributes = L"") {
  const wchar_t* tag = horizontal ? L"HorizontalLayout" : L"VerticalLayout";
  std::wstring skin = L"<Window size=\"200,200\"><" + std::wstring(tag) + L" name=\"box\" " +
                      (horizontal ? L"hscrollbar" : L"vscrollbar") + L"=\"true\" " + boxAttributes +
                      L">";
  for (int i = 0; i < kChildren; ++i)
    skin += L"<Control name=\"c" + std::to_wstring(i) + (horizontal ? L"\" width" : L"\" height") +
            L"=\"20\"/>";
  return skin + L"</" + tag + L"></Window>";
}

class ScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override { CPaintManagerUI::SetResourcePath(L"/nonexistent"); }
  void TearDown() override {
    for (HWND h : {hwnd, other})
      if (h && IsWindow(h)) DestroyWindow(h);
    driver.Pump();
  }
  void Open(const std::wstring& skin, int items = 0) {
    wnd = new CBarWindow(skin);
    wnd->items.count = items;
    hwnd = wnd->Create(nullptr, L"bars", WS_POPUP | WS_VISIBLE, 0, 0, 0, kSide, kSide);
    ASSERT_NE(nullptr, hwnd);
    driver.Pump();
    wnd->Pm().Paint();
  }
  void Post(UINT msg, WPARAM wParam, POINT pt) {
    PostMessageW(hwnd, msg, wParam, MAKELPARAM(pt.x, pt.y));
    driver.Pump();
  }
  void Press(POINT pt) {
    Post(WM_MOUSEMOVE, 0, pt);
    Post(WM_LBUTTONDOWN, MK_LBUTTON, pt);
  }
  void DragTo(POINT pt) { Post(WM_MOUSEMOVE, MK_LBUTTON, pt); }
  void Release(POINT pt) { Post(WM_LBUTTONUP, 0, pt); }
  void WheelAt(POINT pt, int notches) {
    Post(WM_MOUSEMOVE, 0, pt);
    ClientToScreen(hwnd, &pt);
    PostMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<short>(-notches * WHEEL_DELTA)),
                 MAKELPARAM(pt.x, pt.y));
    driver.Pump();
  }
  CScrollBarUI* VBar() { return wnd->Box()->GetVerticalScrollBar(); }
  CScrollBarUI* HBar() { return wnd->Box()->GetHorizontalScrollBar(); }
  int Vpos() { return wnd->Box()->GetScrollPos().cy; }
  int Hpos() { return wnd->Box()->GetScrollPos().cx; }
  CControlUI* Child(int i) { return wnd->Pm().FindControl((L"c" + std::to_wstring(i)).c_str()); }

  CUiTestDriver driver;
  CBarWindow* wnd = nullptr;
  HWND hwnd = nullptr;
  HWND other = nullptr;
};

}  // namespace

// The thumb of a plain box dragged: the children move on every move, the
// window keeps the mouse while the pointer is outside the bar and the
// window (beyond either end the thumb stays at that end), and the release
// ends the drag.
TEST_F(ScrollBarTest, TheDraggedThumbMovesTheBoxLiveUntilReleased) {
  Open(BoxSkin(false));
  ASSERT_TRUE(VBar()->IsVisible());
  ASSERT_EQ(800, VBar()->GetScrollRange());
  // The thumb is to the track what the page is to the content: 200 of 1000.
  const RECT thumb = VBar()->GetThumbRect();
  EXPECT_EQ(0, thumb.top);
  EXPECT_EQ(40, thumb.bottom - thumb.top);
  const int x = kSide - kBar / 2;
  Press(POINT{x, 10});
  EXPECT_EQ(CScrollBarUI::kThumb, VBar()->GetPushedPart());
  EXPECT_EQ(hwnd, GetCapture());
  // 160 pixels of travel carry the 800 of the range: 5 a pixel.
  struct Move {
    POINT to;
    int pos;
  };
  const Move moves[] = {
      {{x, 26}, 80},     {{x, 90}, 400},         {{x + 30, 91}, 405},  // off the bar
      {{-40, 500}, 800},                                               // out of the window
      {{250, -60}, 0},   {{kSide + 5, 60}, 250},
  };
  for (const Move& m : moves) {
    DragTo(m.to);
    SCOPED_TRACE(m.to.y);
    EXPECT_EQ(m.pos, Vpos());
    EXPECT_EQ(m.pos, VBar()->GetScrollPos());
    EXPECT_EQ(-m.pos, Child(0)->GetPos().top) << "the children followed";
    EXPECT_EQ(hwnd, GetCapture()) << "the window keeps the mouse";
  }
  Release(POINT{kSide + 5, 60});
  EXPECT_EQ(nullptr, GetCapture());
  EXPECT_EQ(CScrollBarUI::kNone, VBar()->GetPushedPart());
  Post(WM_MOUSEMOVE, 0, POINT{x, 150});
  EXPECT_EQ(250, Vpos()) << "a move after the release drags nothing";
  // A child at the bottom is where the position puts it once painted.
  wnd->Pm().Paint();
  EXPECT_EQ(kChildren * kChild - 250 - kChild, Child(kChildren - 1)->GetPos().top);
}

// A press on the track moves a page toward the pointer; held, it repeats on
// the window's clock, after a pause, until the thumb reaches the pointer,
// and goes on when the pointer moves past the thumb again. A click (a press
// and its release) moves one page and no more.
TEST_F(ScrollBarTest, TheTrackPagesTowardThePointerAndRepeatsWhileHeld) {
  Open(BoxSkin(false));
  const int x = kSide - kBar / 2;
  Press(POINT{x, 100});
  EXPECT_EQ(200, Vpos()) << "one page, the height shown";
  EXPECT_EQ(CScrollBarUI::kTrackAfter, VBar()->GetPushedPart());
  driver.AdvanceClock(CScrollBarUI::kRepeatDelayMs - 1);
  EXPECT_EQ(200, Vpos()) << "no repeat before the pause";
  driver.AdvanceClock(1);
  EXPECT_EQ(400, Vpos());
  // The thumb (80..120) now holds the pointer: the repeats stop.
  EXPECT_LE(VBar()->GetThumbRect().top, 100);
  driver.AdvanceClock(10 * CScrollBarUI::kRepeatMs);
  EXPECT_EQ(400, Vpos());
  // Held and moved further down, the paging goes on to the end.
  DragTo(POINT{x, 190});
  driver.AdvanceClock(CScrollBarUI::kRepeatMs);
  EXPECT_EQ(600, Vpos());
  driver.AdvanceClock(CScrollBarUI::kRepeatMs);
  EXPECT_EQ(800, Vpos());
  Release(POINT{x, 190});
  // Upward, a click: one page back, and the clock moves nothing after it.
  Press(POINT{x, 20});
  Release(POINT{x, 20});
  EXPECT_EQ(600, Vpos());
  driver.AdvanceClock(10 * CScrollBarUI::kRepeatDelayMs);
  EXPECT_EQ(600, Vpos());
  EXPECT_EQ(CScrollBarUI::kNone, VBar()->GetPushedPart());
}

// Arrows shown by the skin scroll a line each, held they repeat; the track
// lies between them.
TEST_F(ScrollBarTest, ArrowsTheSkinShowsScrollALineAndRepeatWhileHeld) {
  Open(BoxSkin(false,
               L"vscrollbarstyle=\"showbutton1=&quot;true&quot; "
               L"showbutton2=&quot;true&quot; linesize=&quot;5&quot;\""));
  ASSERT_TRUE(VBar()->IsShowButton1());
  const RECT up = VBar()->GetPartRect(CScrollBarUI::kButton1);
  const RECT down = VBar()->GetPartRect(CScrollBarUI::kButton2);
  EXPECT_EQ(kBar, up.bottom - up.top);
  EXPECT_EQ(kSide - kBar, down.top);
  EXPECT_EQ(kBar, VBar()->GetThumbRect().top) << "the thumb starts below the arrow";
  const int x = kSide - kBar / 2;
  Press(POINT{x, kSide - 2});
  EXPECT_EQ(5, Vpos());
  driver.AdvanceClock(CScrollBarUI::kRepeatDelayMs);
  EXPECT_EQ(10, Vpos());
  driver.AdvanceClock(CScrollBarUI::kRepeatMs);
  EXPECT_EQ(15, Vpos());
  Release(POINT{x, kSide - 2});
  driver.AdvanceClock(CScrollBarUI::kRepeatDelayMs);
  EXPECT_EQ(15, Vpos());
  Press(POINT{x, 2});
  Release(POINT{x, 2});
  EXPECT_EQ(10, Vpos());
  // Without the skin's word there are no arrows: the track runs end to end.
  EXPECT_FALSE(HBar());
}

// A sideways box: its bar drags sideways, and the wheel over it scrolls
// sideways. The wheel over a column's bar scrolls the column.
TEST_F(ScrollBarTest, ASidewaysBarDragsAndTakesTheWheelAndAColumnsBarTakesTheWheel) {
  Open(BoxSkin(true));
  ASSERT_TRUE(HBar() && HBar()->IsVisible());
  ASSERT_EQ(800, HBar()->GetScrollRange());
  const int y = kSide - kBar / 2;
  Press(POINT{10, y});
  DragTo(POINT{26, y});
  EXPECT_EQ(80, Hpos());
  EXPECT_EQ(-80, Child(0)->GetPos().left);
  Release(POINT{26, y});
  WheelAt(POINT{100, y}, 1);  // a notch toward the user
  EXPECT_EQ(80 + 3 * 8, Hpos());
  DestroyWindow(hwnd);
  driver.Pump();

  Open(BoxSkin(false));
  WheelAt(POINT{kSide - kBar / 2, 150}, 2);
  EXPECT_EQ(2 * 3 * 8, Vpos());
}

// A smooth wheel turns by parts of a notch: in a column, along a sideways
// bar and in a virtual list alike the parts scroll their share and carry
// what is left of a pixel, so that they add up to whole notches (three
// lines of 8 pixels in the boxes, three rows in the list).
TEST_F(ScrollBarTest, PartsOfAWheelNotchAddUpToWholeNotchesEverywhere) {
  struct Case {
    const char* what;
    std::wstring skin;
    int items;
    bool sideways;
    int notch;  // pixels of a whole notch
  };
  const Case cases[] = {
      {"a column", BoxSkin(false), 0, false, 3 * 8},
      {"a sideways bar", BoxSkin(true), 0, true, 3 * 8},
      {"a virtual list",
       L"<Window size=\"200,200\"><VerticalLayout><VirtualList name=\"box\"/>"
       L"</VerticalLayout></Window>",
       1000, false, 3 * kChild},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.skin, c.items);
    POINT pt = c.sideways ? POINT{100, kSide - kBar / 2} : POINT{100, 100};
    Post(WM_MOUSEMOVE, 0, pt);
    ClientToScreen(hwnd, &pt);
    auto turn = [&](int delta) {
      PostMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<short>(delta)),
                   MAKELPARAM(pt.x, pt.y));
      driver.Pump();
    };
    auto pos = [&] { return c.sideways ? Hpos() : Vpos(); };
    for (int n = 0; n < 10; ++n) turn(-WHEEL_DELTA / 10);
    EXPECT_EQ(c.notch, pos()) << "ten tenths of a notch";
    turn(-1);
    EXPECT_EQ(c.notch, pos()) << "a 120th of a notch is not a pixel";
    for (int n = 0; n < 10; ++n) turn(WHEEL_DELTA / 10);
    EXPECT_EQ(0, pos()) << "and ten back";
    DestroyWindow(hwnd);
    driver.Pump();
  }
}

// When another window takes the mouse during a drag the drag is over: a
// later move over the bar with the button down moves nothing.
TEST_F(ScrollBarTest, ADragEndsWhenAnotherWindowTakesTheMouse) {
  Open(BoxSkin(false));
  const int x = kSide - kBar / 2;
  Press(POINT{x, 10});
  DragTo(POINT{x, 26});
  ASSERT_EQ(80, Vpos());
  other = CreateWindowExW(0, L"Static", L"other", WS_POPUP | WS_VISIBLE, 300, 0, 50, 50, nullptr,
                          nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, other);
  SetCapture(other);
  DragTo(POINT{x, 90});
  EXPECT_EQ(80, Vpos());
  EXPECT_EQ(CScrollBarUI::kNone, VBar()->GetPushedPart());
  ReleaseCapture();
}

// Once a press on a bar is over, its repeat is over too: nothing wakes the
// window afterwards, whether the press was a click, held through repeats,
// on the track or an arrow, or ended by another window taking the mouse.
TEST_F(ScrollBarTest, NoRepeatWakesTheWindowOnceThePressIsOver) {
  const std::wstring arrows = BoxSkin(
      false, L"vscrollbarstyle=\"showbutton1=&quot;true&quot; showbutton2=&quot;true&quot;\"");
  const int x = kSide - kBar / 2;
  struct Case {
    const char* what;
    std::wstring skin;
    POINT at;
    UINT heldMs;
    bool captureTaken;  // else the button is released
  } cases[] = {
      {"a click on the track", BoxSkin(false), {x, 190}, 0, false},
      {"the track held through repeats",
       BoxSkin(false),
       {x, 190},
       CScrollBarUI::kRepeatDelayMs + 2 * CScrollBarUI::kRepeatMs,
       false},
      {"the track held until the thumb reached the pointer",
       BoxSkin(false),
       {x, 60},
       CScrollBarUI::kRepeatDelayMs + 4 * CScrollBarUI::kRepeatMs,
       false},
      {"a click on an arrow", arrows, {x, kSide - 2}, 0, false},
      {"an arrow held through repeats",
       arrows,
       {x, kSide - 2},
       CScrollBarUI::kRepeatDelayMs + 2 * CScrollBarUI::kRepeatMs,
       false},
      {"the track held, then another window takes the mouse",
       BoxSkin(false),
       {x, 190},
       CScrollBarUI::kRepeatDelayMs + CScrollBarUI::kRepeatMs,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.skin);
    Press(c.at);
    ASSERT_NE(CScrollBarUI::kNone, VBar()->GetPushedPart());
    if (c.heldMs) driver.AdvanceClock(c.heldMs);
    if (c.captureTaken) {
      other = CreateWindowExW(0, L"Static", L"other", WS_POPUP | WS_VISIBLE, 300, 0, 50, 50,
                              nullptr, nullptr, nullptr, nullptr);
      ASSERT_NE(nullptr, other);
      SetCapture(other);
      driver.Pump();
      // The bar learns it at its next repeat at the latest.
      driver.AdvanceClock(CScrollBarUI::kRepeatDelayMs);
      ReleaseCapture();
    } else {
      Release(c.at);
    }
    EXPECT_EQ(CScrollBarUI::kNone, VBar()->GetPushedPart());
    const int pos = Vpos();
    wnd->timers = 0;
    driver.AdvanceClock(10 * CScrollBarUI::kRepeatDelayMs);
    EXPECT_EQ(0, wnd->timers) << "timers woke the window after the press";
    EXPECT_EQ(pos, Vpos());
    for (HWND h : {hwnd, other})
      if (h && IsWindow(h)) DestroyWindow(h);
    other = nullptr;
    driver.Pump();
  }
}

// A virtual list of 100,000 items, its thumb dragged from the top to the
// bottom in one move: the last item shows at the bottom of the view, and
// the move asked the source for the rows of the view and its margin only.
// The click on the bar gave the keys to the list.
TEST_F(ScrollBarTest, AHundredThousandItemsDraggedEndToEndInOneMoveCostTheView) {
  const int count = 100000;
  Open(
      L"<Window size=\"200,200\"><VerticalLayout><VirtualList name=\"box\"/>"
      L"</VerticalLayout></Window>",
      count);
  auto* list = static_cast<CVirtualListUI*>(wnd->Box());
  ASSERT_EQ(count * kChild - kSide, VBar()->GetScrollRange());
  const RECT thumb = VBar()->GetThumbRect();
  EXPECT_EQ(8, thumb.bottom - thumb.top) << "the shortest thumb a person can take";
  const int x = kSide - kBar / 2;
  Press(POINT{x, 2});
  EXPECT_EQ(list, wnd->Pm().GetFocus()) << "the keys go to the list";
  const long before = wnd->items.asked;
  DragTo(POINT{x, kSide - 6});
  const long asked = wnd->items.asked - before;
  EXPECT_EQ(count * kChild - kSide, list->GetScrollPos().cy);
  wnd->Pm().Paint();
  CControlUI* last = list->RowOf(1000 + count - 1);
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(L"item 99999", std::wstring(last->GetText().GetData()));
  EXPECT_EQ(kSide, last->GetPos().bottom) << "the last item ends the view";
  // The view's rows and a margin each side (92 pixels), twice at most.
  const int rows = kSide / kChild + 2 * (92 / kChild) + 3;
  EXPECT_LE(asked, 2 * rows);
  EXPECT_LE(list->BuiltRowCount(), rows);
  Release(POINT{x, kSide - 6});
  // The wheel over the bar scrolls the list as over its rows: three a notch.
  WheelAt(POINT{x, 100}, -1);
  EXPECT_EQ(count * kChild - kSide - 3 * kChild, list->GetScrollPos().cy);
  // Keys reach the list after the drag: Home selects the first item.
  driver.PressKey(hwnd, VK_HOME);
  EXPECT_EQ(0, list->GetCurSel());
  EXPECT_EQ(0, list->GetScrollPos().cy);
}

// The skin's thumb pictures show its state: normal at rest, hot under the
// pointer, pushed while held (also once the pointer left the bar), normal
// again after a release away from it.
TEST_F(ScrollBarTest, TheThumbShowsTheSkinsHotAndPushedPictures) {
  uitest::CTempHome home;
  const uint32_t normal = 0xFF0000FF, hot = 0xFF00FF00, pushed = 0xFFFF0000;
  ASSERT_TRUE(uitest::WriteFile(home.Path() + "/n.png", uitest::MakePng(kBar, 40, normal)));
  ASSERT_TRUE(uitest::WriteFile(home.Path() + "/h.png", uitest::MakePng(kBar, 40, hot)));
  ASSERT_TRUE(uitest::WriteFile(home.Path() + "/p.png", uitest::MakePng(kBar, 40, pushed)));
  CPaintManagerUI::SetResourcePath(home.WPath().c_str());
  Open(BoxSkin(false,
               L"vscrollbarstyle=\"thumbnormalimage=&quot;n.png&quot; "
               L"thumbhotimage=&quot;h.png&quot; thumbpushedimage=&quot;p.png&quot;\""));
  const int x = kSide - kBar / 2;
  auto thumbColour = [&] {
    wnd->Pm().Paint();
    const RECT thumb = VBar()->GetThumbRect();
    return uitest::PixelAt(wnd->Pm().GetSurface(), x, (thumb.top + thumb.bottom) / 2);
  };
  EXPECT_EQ(normal, thumbColour());
  Post(WM_MOUSEMOVE, 0, POINT{x, 20});
  EXPECT_EQ(CScrollBarUI::kThumb, VBar()->GetHotPart());
  EXPECT_EQ(hot, thumbColour());
  Post(WM_LBUTTONDOWN, MK_LBUTTON, POINT{x, 20});
  EXPECT_EQ(pushed, thumbColour());
  DragTo(POINT{20, 40});
  EXPECT_EQ(pushed, thumbColour()) << "held, away from the bar";
  Release(POINT{20, 40});
  EXPECT_EQ(normal, thumbColour());
  Post(WM_MOUSEMOVE, 0, POINT{x, 150});
  EXPECT_EQ(CScrollBarUI::kTrackAfter, VBar()->GetHotPart());
  EXPECT_EQ(normal, thumbColour()) << "the track under the pointer, not the thumb";
}
