// The tile containers of the personal-centre pages: the column rule of the
// tile grid and the four arrangements of the 2d list.
#include <gtest/gtest.h>

#include <vector>

#include "pages/TileLayout.h"

using namespace mainframe;

namespace {

// A container with n plain children, each first parked at (-1, -1).
template <class Container>
std::vector<DuiLib::CControlUI*> Fill(Container& c, int n) {
  std::vector<DuiLib::CControlUI*> out;
  for (int i = 0; i < n; ++i) {
    auto* child = new DuiLib::CControlUI;
    child->SetPos(RECT{-1, -1, -1, -1}, false);
    c.Add(child);
    out.push_back(child);
  }
  return out;
}

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(TileLayoutEx, ColumnsFollowTheWidthWithPaddingBetweenTiles) {
  struct Case {
    int width;
    int columns;
  } cases[] = {{659, 2}, {660, 3}, {100, 1}, {0, 1}, {216, 1}, {1100, 5}};
  for (const Case& c : cases) {
    CTileLayoutExUI tiles;
    tiles.SetItemSize(SIZE{216, 176});
    tiles.SetChildPadding(4);
    auto children = Fill(tiles, 4);
    tiles.SetPos(RECT{0, 0, c.width, 600}, false);
    EXPECT_EQ(c.columns, tiles.GetColumns()) << c.width;
    // The second tile sits one cell and one padding to the right, or starts the next row.
    const RECT second = children[1]->GetPos();
    if (c.columns > 1) {
      EXPECT_EQ(220, second.left) << c.width;
      EXPECT_EQ(0, second.top);
    } else {
      EXPECT_EQ(0, second.left) << c.width;
      EXPECT_EQ(180, second.top) << c.width;
    }
    EXPECT_EQ(216, second.right - second.left);
    EXPECT_EQ(176, second.bottom - second.top);
  }
}

TEST(TileLayoutEx, InvisibleTilesTakeNoCellAndTheInsetShiftsTheGrid) {
  CTileLayoutExUI tiles;
  tiles.SetItemSize(SIZE{100, 50});
  tiles.SetChildPadding(10);
  tiles.SetInset(RECT{20, 8, 0, 0});
  auto children = Fill(tiles, 3);
  children[0]->SetVisible(false);
  tiles.SetPos(RECT{0, 0, 250, 300}, false);
  EXPECT_EQ(2, tiles.GetColumns());
  EXPECT_TRUE(Same(RECT{20, 8, 120, 58}, children[1]->GetPos()));
  EXPECT_TRUE(Same(RECT{130, 8, 230, 58}, children[2]->GetPos()));
  EXPECT_EQ(static_cast<void*>(&tiles), tiles.GetInterface(L"TileLayoutEx"));
}

TEST(List2d, ArrangementsByStyle) {
  struct Case {
    const wchar_t* style;
    bool centre;
    std::vector<RECT> expected;
  } cases[] = {
      // Grid, 2 columns x 2 rows fit in 230 x 130 with padding 10; the spare
      // 20 x 20 is shared as gaps of 6 before every column and row; the
      // fifth child finds no cell and stays where it was.
      {L"0",
       true,
       {{6, 6, 106, 56},
        {122, 6, 222, 56},
        {6, 72, 106, 122},
        {122, 72, 222, 122},
        {-1, -1, -1, -1}}},
      // Without centring the grid starts at the corner.
      {L"0",
       false,
       {{0, 0, 100, 50},
        {110, 0, 210, 50},
        {0, 60, 100, 110},
        {110, 60, 210, 110},
        {-1, -1, -1, -1}}},
      {L"1",
       true,
       {{0, 40, 100, 90},
        {110, 40, 210, 90},
        {220, 40, 320, 90},
        {330, 40, 430, 90},
        {440, 40, 540, 90}}},
      {L"1",
       false,
       {{0, 0, 100, 50},
        {110, 0, 210, 50},
        {220, 0, 320, 50},
        {330, 0, 430, 50},
        {440, 0, 540, 50}}},
      {L"2",
       true,
       {{0, 0, 230, 50},
        {0, 60, 230, 110},
        {0, 120, 230, 170},
        {0, 180, 230, 230},
        {0, 240, 230, 290}}},
      {L"3",
       true,
       {{65, 0, 165, 50}, {65, 0, 165, 50}, {65, 0, 165, 50}, {65, 0, 165, 50}, {65, 0, 165, 50}}},
      {L"3",
       false,
       {{0, 0, 100, 50}, {0, 0, 100, 50}, {0, 0, 100, 50}, {0, 0, 100, 50}, {0, 0, 100, 50}}},
      // A style beyond 3 is the grid.
      {L"7",
       false,
       {{0, 0, 100, 50},
        {110, 0, 210, 50},
        {0, 60, 100, 110},
        {110, 60, 210, 110},
        {-1, -1, -1, -1}}},
  };
  for (const Case& c : cases) {
    CList2dCtrl list;
    list.SetAttribute(L"itemSize", L"100,50");
    list.SetAttribute(L"itemPadding", L"10x10");
    list.SetAttribute(L"style", c.style);
    list.SetCentre(c.centre);
    auto children = Fill(list, 5);
    list.SetPos(RECT{0, 0, 230, 130}, false);
    for (size_t i = 0; i < children.size(); ++i) {
      const RECT got = children[i]->GetPos();
      EXPECT_TRUE(Same(c.expected[i], got))
          << "style " << c.style << " centre " << c.centre << " child " << i << ": " << got.left
          << "," << got.top << "," << got.right << "," << got.bottom;
    }
  }
}

TEST(List2d, SkippedCellsAndExtraOffsets) {
  CList2dCtrl list;
  list.SetItemSize(100, 50);
  list.SetItemPadding(10, 10);
  list.SetCentre(false);
  list.SetExtraOffsets(5, 7);
  // The first row's second and third columns stay empty.
  list.SetSkippedCells(1, 0, 2, 0);
  auto children = Fill(list, 3);
  list.SetPos(RECT{0, 0, 330, 110}, false);
  EXPECT_TRUE(Same(RECT{5, 7, 105, 57}, children[0]->GetPos()));
  EXPECT_TRUE(Same(RECT{5, 67, 105, 117}, children[1]->GetPos()));
  EXPECT_TRUE(Same(RECT{115, 67, 215, 117}, children[2]->GetPos()));
}

TEST(List2d, NoItemSizeOrNoRoomPlacesNothing) {
  struct Case {
    const wchar_t* size;
    RECT area;
  } cases[] = {
      {L"0,0", {0, 0, 300, 300}},   // padding 0 and size 0: nothing to divide by
      {L"0,50", {0, 0, 300, 300}},  // no width
      {L"100,50", {0, 0, 50, 20}},  // not one cell fits
      {L"bad", {0, 0, 300, 300}},   // never set
  };
  for (const Case& c : cases) {
    CList2dCtrl list;
    list.SetAttribute(L"itemSize", c.size);
    auto children = Fill(list, 2);
    list.SetPos(c.area, false);
    for (DuiLib::CControlUI* child : children)
      EXPECT_TRUE(Same(RECT{-1, -1, -1, -1}, child->GetPos())) << c.size;
  }
}

}  // namespace
