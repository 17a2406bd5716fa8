/*
 * Computes positions for the children of two DuiLib containers. CTileLayoutExUI fills rows of
 * equal cells from left to right, follows the scroll position and reports the height it used to
 * the scroll bar. CList2dCtrl arranges its children by its style as a grid, a row, a column or a
 * stack, with sizes set by skin attributes or setters. In both, SetPos is the entry point: it
 * stores the rectangle, takes the work area from GetWorkRect and then moves the children.
 */
#include "pages/TileLayout.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace mainframe {

namespace {

// "W,H" (any one separator character): false when either number is missing.
bool ParsePair(const wchar_t* value, int* first, int* second) {
  // "216,176" gives 216 and 176, while "216" alone fails. The outputs are written only on success,
  // so a malformed attribute leaves the earlier setting alone.
  if (!value) return false;
  wchar_t* end = nullptr;
  const long a = std::wcstol(value, &end, 10);
  // The check for the terminator must come before the step over the separator, which would
  // otherwise read past the end of the string.
  if (end == value || *end == L'\0') return false;
  const wchar_t* rest = end + 1;
  const long b = std::wcstol(rest, &end, 10);
  if (end == rest) return false;
  *first = static_cast<int>(a);
  *second = static_cast<int>(b);
  return true;
}

}  // namespace

// ------------------------------------------------------------ tile layout

void* CTileLayoutExUI::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"TileLayoutEx") == 0) return this;
  return DuiLib::CTileLayoutUI::GetInterface(name);
}

void CTileLayoutExUI::SetPos(RECT rc, bool needInvalidate) {
  // Calls the CControlUI version on purpose: the one in CTileLayoutUI would run its own tile
  // placement.
  DuiLib::CControlUI::SetPos(rc, needInvalidate);
  const RECT work = GetWorkRect(rc);  // inset and visible scroll bars taken off
  if (m_items.empty()) {
    ProcessScrollBar(work, 0, 0);
    return;
  }
  // Used as a divisor below, so it has to be at least 1.
  const int columns = FitColumns(work.right - work.left);
  const int cellWidth = m_szItem.cx;
  const int cellHeight = m_szItem.cy;
  const int scrollX = m_pHorizontalScrollBar ? m_pHorizontalScrollBar->GetScrollPos() : 0;
  const int scrollY = m_pVerticalScrollBar ? m_pVerticalScrollBar->GetScrollPos() : 0;
  // Counts only visible children that do not float, so the others leave no hole. With 3 columns,
  // the fourth counted child has placed 3 and goes to column 0 of row 1.
  int placed = 0;
  for (int i = 0; i < GetCount(); ++i) {
    DuiLib::CControlUI* child = m_items[i];
    if (!child->IsVisible()) continue;
    if (child->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    const int column = placed % columns;
    const int row = placed / columns;
    ++placed;
    const int cellLeft = work.left - scrollX + column * (cellWidth + m_iChildPadding);
    const int cellTop = work.top - scrollY + row * (cellHeight + m_iChildPadding);
    PlaceInCell(child, cellLeft, cellTop, cellWidth, cellHeight);
  }
  // Rounds up: 7 tiles in 3 columns need 3 rows. With cells 176 high and a padding of 12, the
  // height used is 3 * 176 + 2 * 12 = 552.
  const int rows = (placed + columns - 1) / columns;
  const int used = rows > 0 ? rows * cellHeight + (rows - 1) * m_iChildPadding : 0;
  ProcessScrollBar(work, 0, used);
}

// ---------------------------------------------------------------- 2d list

void* CList2dCtrl::GetInterface(const wchar_t* name) {
  if (name && wcscmp(name, L"List2dCtrl") == 0) return this;
  return DuiLib::CContainerUI::GetInterface(name);
}

void CList2dCtrl::SetAttribute(const wchar_t* name, const wchar_t* value) {
  if (wcscmp(name, L"itemSize") == 0) {
    int w = 0, h = 0;
    if (ParsePair(value, &w, &h)) SetItemSize(w, h);
  } else if (wcscmp(name, L"itemPadding") == 0) {
    int x = 0, y = 0;
    if (ParsePair(value, &x, &y)) SetItemPadding(x, y);
  } else if (wcscmp(name, L"style") == 0) {
    const long style = std::wcstol(value ? value : L"0", nullptr, 10);
    // A value outside 0 to 3 falls back to the grid, and so does text without a number, which
    // wcstol reads as 0.
    m_style = style >= 0 && style < 4 ? static_cast<int>(style) : STYLE_GRID;
  } else {
    DuiLib::CContainerUI::SetAttribute(name, value);
  }
}

// Both ends are inclusive. The initial -1 values match no cell, and only the grid style reads the
// block.
void CList2dCtrl::SetSkippedCells(int firstColumn, int firstRow, int lastColumn, int lastRow) {
  m_skipFirstColumn = firstColumn;
  m_skipFirstRow = firstRow;
  m_skipLastColumn = lastColumn;
  m_skipLastRow = lastRow;
}

void CList2dCtrl::Place(int index, int x, int y, int width, int height) {
  if (DuiLib::CControlUI* child = GetItemAt(index))
    child->SetPos(RECT{x, y, x + width, y + height}, false);
}

void CList2dCtrl::SetPos(RECT rc, bool needInvalidate) {
  DuiLib::CControlUI::SetPos(rc, needInvalidate);
  const RECT work = GetWorkRect(rc);
  const int width = work.right - work.left;
  const int height = work.bottom - work.top;
  // Hidden children are counted as well and keep their cell, unlike in CTileLayoutExUI.
  const int count = GetCount();
  switch (m_style) {
    case STYLE_ROW: {
      const int top =
          m_centre && m_itemHeight < height ? work.top + (height - m_itemHeight) / 2 : work.top;
      for (int i = 0; i < count; ++i) {
        Place(i, work.left + i * (m_itemWidth + m_padX), top, m_itemWidth, m_itemHeight);
      }
      break;
    }
    case STYLE_COLUMN:
      // A column stretches its children to the full work width and ignores the item width.
      for (int i = 0; i < count; ++i)
        Place(i, work.left, work.top + i * (m_itemHeight + m_padY), width, m_itemHeight);
      break;
    case STYLE_STACK: {
      const int left =
          m_centre && m_itemWidth < width ? work.left + (width - m_itemWidth) / 2 : work.left;
      // Every child gets the same cell, one on top of the other.
      for (int i = 0; i < count; ++i) Place(i, left, work.top, m_itemWidth, m_itemHeight);
      break;
    }
    default:
      PlaceGrid(work);
      break;
  }
}

void CList2dCtrl::PlaceGrid(const RECT& work) {
  const int width = work.right - work.left;
  const int height = work.bottom - work.top;
  // Without an item size there is no cell to count, and without room for
  // one cell nothing fits: the children keep where they are.
  if (m_itemWidth <= 0 || m_itemHeight <= 0) return;
  // n cells need only n - 1 gaps, so one padding is added to the width before dividing. A width of
  // 460 with items of 100 and padding 20 gives 480 / 120 = 4 columns, which fill it exactly.
  const int columns = (width + m_padX) / (m_itemWidth + m_padX);
  const int rows = (height + m_padY) / (m_itemHeight + m_padY);
  if (columns < 1 || rows < 1) return;
  const int spareWidth = width - (columns - 1) * m_padX - columns * m_itemWidth;
  const int spareHeight = height - (rows - 1) * m_padY - rows * m_itemHeight;
  // The spare space is shared between the gaps, outer edges included. A width of 280 with items of
  // 80 and padding 10 holds 3 columns with 20 spare, so gapX is 20 / 4 = 5 and the items start at
  // 5, 100 and 195.
  const int gapX = m_centre && spareWidth > 0 ? spareWidth / (columns + 1) : 0;
  const int gapY = m_centre && spareHeight > 0 ? spareHeight / (rows + 1) : 0;
  // The extra offsets count only on an axis without a centring gap.
  m_originX = work.left + (gapX == 0 ? m_extraLeft : 0);
  m_originY = work.top + (gapY == 0 ? m_extraTop : 0);
  const int cells = columns * rows;
  int cell = 0;
  for (int i = 0; i < GetCount(); ++i) {
    // Pass over the skipped block, a row's stretch of it at a time.
    while (cell < cells) {
      const int column = cell % columns;
      const int row = cell / columns;
      if (row >= m_skipFirstRow && row <= m_skipLastRow && column >= m_skipFirstColumn &&
          column <= m_skipLastColumn) {
        // Jumps to the column after the block: with 4 columns and columns 1 to 2 skipped, cell 5
        // moves on by 2 to cell 7, in column 3.
        cell += m_skipLastColumn - column + 1;
        continue;
      }
      break;
    }
    if (cell >= cells) break;  // beyond the grid: the rest keep their place
    const int column = cell % columns;
    const int row = cell / columns;
    Place(i, m_originX + gapX + column * (m_itemWidth + m_padX + gapX),
          m_originY + gapY + row * (m_itemHeight + m_padY + gapY), m_itemWidth, m_itemHeight);
    ++cell;
  }
}

}  // namespace mainframe
