// Layout rules: fixed sizes, shared fill, padding, inset, child padding,
// min/max, float positions, tile columns and tabs.
#include <gtest/gtest.h>

#include "UIlib.h"
#include "ui_test_util.h"

using namespace DuiLib;

namespace {

// Gives each test its own window manager, skin builder and fixed text metrics. A test builds a
// skin, then reads the control positions that the layout pass computed.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine gets a pointer to a member of this fixture, so TearDown must clear it before the
    // fixture is destroyed.
    SetTextEngine(&m_metrics);
    uitest::UseFixtureSkins();
  }
  void TearDown() override { SetTextEngine(nullptr); }

  // Returns null when the skin can't be built and attaches nothing in that case, so callers assert
  // on the result before they look up controls.
  CControlUI* Build(const wchar_t* skin) {
    CControlUI* root = m_builder.Create(skin, nullptr, nullptr, &m_pm);
    if (root) m_pm.AttachDialog(root);
    return root;
  }
  // Runs the layout before reading, so a change made just before the call, such as hiding a
  // control, shows in the result. A missing name fails the test without ending it, and the -1
  // rectangle keeps the caller from using a null pointer.
  RECT Pos(const wchar_t* name) {
    m_pm.UpdateLayout();
    CControlUI* c = m_pm.FindControl(name);
    EXPECT_NE(c, nullptr) << WideToUtf8(name);
    return c ? c->GetPos() : RECT{-1, -1, -1, -1};
  }

  CFixedTextEngine m_metrics;
  CPaintManagerUI m_pm;
  CDialogBuilder m_builder;
};

void ExpectRect(const RECT& rc, int l, int t, int r, int b, const char* what) {
  EXPECT_EQ(rc.left, l) << what;
  EXPECT_EQ(rc.top, t) << what;
  EXPECT_EQ(rc.right, r) << what;
  EXPECT_EQ(rc.bottom, b) << what;
}

}  // namespace

TEST_F(LayoutTest, WindowSkinPlacesEveryKindOfChild) {
  ASSERT_NE(Build(L"layout.xml"), nullptr) << WideToUtf8(m_builder.GetLastErrorMessage().str());
  // Nothing here sets the client size: it comes from the skin, and the rectangles below depend on
  // it.
  EXPECT_EQ(m_pm.GetClientSize().cx, 400);
  EXPECT_EQ(m_pm.GetClientSize().cy, 300);
  // The 262 shared pixels in the row are its 380 minus the fixed 100, three gaps of 4 and the 2 +
  // 4 side padding of fill2. So fill2 starts at 201 + 4 + 2 = 207, and capped at 294 + 4 + 4 =
  // 302. What the cap cuts off is not handed back to the other fillers.
  struct Case {
    const wchar_t* name;
    int l, t, r, b;
  } cases[] = {
      // Inset 10 on every side, child padding 5 between rows.
      {L"caption", 10, 10, 390, 40},
      {L"row", 10, 45, 390, 85},
      {L"floats", 10, 90, 390, 150},
      {L"tiles", 10, 155, 390, 290},  // the rest of the height
      // Buttons without a height are one line of their font plus 8.
      {L"closebtn", 360, 10, 390, 32},
      {L"title", 18, 10, 300, 32},  // left padding 8, fills what the buttons leave
      // Fixed 100; three fillers share 262 pixels (87 each, last takes the
      // odd pixel), the last is capped at its maximum of 20.
      {L"fixed", 10, 45, 110, 85},
      {L"fill1", 114, 45, 201, 85},
      {L"fill2", 207, 48, 294, 80},  // padding 2,3,4,5
      {L"capped", 302, 45, 322, 85},
      // Float children sit at their position from the container's corner.
      {L"float1", 20, 95, 70, 115},
      // 380 wide, 60-wide tiles with padding 4: 6 would need 384, so 5 columns.
      {L"t0", 10, 155, 70, 185},
      {L"t4", 266, 155, 326, 185},
      {L"t5", 10, 189, 70, 219},
  };
  for (const auto& c : cases)
    ExpectRect(Pos(c.name), c.l, c.t, c.r, c.b, WideToUtf8(c.name).c_str());
  EXPECT_EQ(m_pm.GetCaptionRect().bottom, 40);
  EXPECT_EQ(m_pm.GetSizeBox().left, 4);
  EXPECT_EQ(m_pm.GetRoundCorner().cx, 4);
  EXPECT_EQ(m_pm.GetShadowSize(), 5);
}

TEST_F(LayoutTest, DefaultAttributesApplyBeforeTheControlsOwn) {
  ASSERT_NE(Build(L"layout.xml"), nullptr);
  EXPECT_EQ(m_pm.FindControl(L"closebtn")->GetBkColor(), 0xFF336699u);
}

// The first filler moves from 114 to 10, so a hidden child gives up the gap after it as well as
// its width.
TEST_F(LayoutTest, HidingAChildGivesItsSpaceToTheFillers) {
  ASSERT_NE(Build(L"layout.xml"), nullptr);
  m_pm.FindControl(L"fixed")->SetVisible(false);
  RECT fill1 = Pos(L"fill1");
  EXPECT_EQ(fill1.left, 10);
  EXPECT_GT(fill1.right - fill1.left, 87);
}

// Each column counts as item width plus padding, 216 + 4 = 220, the last one included: 660 holds
// three and 659 only two. A width below one item still gives one column.
TEST_F(LayoutTest, TileColumnsFollowItemWidthAndPadding) {
  struct Case {
    int width;
    int columns;
  } cases[] = {{659, 2}, {660, 3}, {100, 1}, {10, 1}};
  for (const auto& c : cases) {
    CPaintManagerUI pm;
    auto* tiles = new CTileLayoutUI();
    tiles->SetItemSize(SIZE{216, 100});
    tiles->SetChildPadding(4);
    for (int i = 0; i < 3; ++i) tiles->Add(new CControlUI());
    pm.AttachDialog(tiles);
    pm.SetClientSize(c.width, 400);
    pm.UpdateLayout();
    EXPECT_EQ(tiles->GetColumns(), c.columns) << "width " << c.width;
  }
}

TEST_F(LayoutTest, OverflowShowsAScrollBarAndScrollsByPixels) {
  CPaintManagerUI pm;
  auto* list = new CVerticalLayoutUI();
  list->EnableScrollBar(true, false);
  for (int i = 0; i < 10; ++i) {
    auto* c = new CControlUI();
    c->SetFixedHeight(30);
    list->Add(c);
  }
  pm.AttachDialog(list);
  pm.SetClientSize(100, 100);
  pm.UpdateLayout();
  ASSERT_NE(list->GetVerticalScrollBar(), nullptr);
  EXPECT_TRUE(list->GetVerticalScrollBar()->IsVisible());
  // Ten rows of 30 make 300 pixels, of which 100 are visible, leaving 200 to scroll.
  EXPECT_EQ(list->GetScrollRange().cy, 200);
  // The scroll bar takes its width from the children.
  EXPECT_EQ(list->GetItemAt(0)->GetPos().right,
            100 - list->GetVerticalScrollBar()->GetFixedWidth());
  // The children move within this call; no layout update is needed before reading their positions.
  list->SetScrollPos(SIZE{0, 45});
  EXPECT_EQ(list->GetItemAt(0)->GetPos().top, -45);
  list->EndDown();
  EXPECT_EQ(list->GetScrollPos().cy, 200);
  EXPECT_EQ(list->GetItemAt(9)->GetPos().bottom, 100);
  list->SetScrollPos(SIZE{0, 5000});  // clamped
  EXPECT_EQ(list->GetScrollPos().cy, 200);
}

TEST_F(LayoutTest, TabShowsOnlyTheSelectedPage) {
  ASSERT_NE(Build(L"controls.xml"), nullptr) << WideToUtf8(m_builder.GetLastErrorMessage().str());
  // The cast is unchecked, so the skin must declare this name as a tab layout. A null result stays
  // null and is caught by the next assertion.
  auto* tabs = static_cast<CTabLayoutUI*>(m_pm.FindControl(L"tabs"));
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_FALSE(m_pm.FindControl(L"page0")->IsVisible());
  EXPECT_TRUE(m_pm.FindControl(L"page1")->IsVisible());
  EXPECT_TRUE(tabs->SelectItem(0));
  EXPECT_TRUE(m_pm.FindControl(L"page0")->IsVisible());
  EXPECT_FALSE(m_pm.FindControl(L"page1")->IsVisible());
  // An index past the last page is refused and leaves the current selection as it was.
  EXPECT_FALSE(tabs->SelectItem(5));
  EXPECT_EQ(tabs->GetCurSel(), 0);
}

TEST_F(LayoutTest, FindControlByPointPrefersTheTopmostChild) {
  ASSERT_NE(Build(L"layout.xml"), nullptr);
  // Hit testing works on computed positions, so the layout has to run first.
  m_pm.UpdateLayout();
  // This point lies in both the floats container (10,90 to 390,150) and float1 (20,95 to 70,115);
  // the inner control must win.
  CControlUI* hit = m_pm.FindControl(POINT{25, 100});
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->GetName(), L"float1");
  hit = m_pm.FindControl(POINT{150, 60});
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->GetName(), L"fill1");
  EXPECT_EQ(m_pm.FindControl(POINT{500, 500}), nullptr);
}
