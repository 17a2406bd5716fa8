// Tile containers of the personal-centre pages: a tile grid with a fixed
// item size (`CTileLayoutExUI`, skin tag "TileLayoutEx") and a container with
// four fixed-cell arrangements (`CList2dCtrl`, skin tag "List2dCtrl"). They
// only place their children; everything else is the kit's container.
#pragma once

#include "UIlib.h"

namespace mainframe {

class CTileLayoutExUI : public DuiLib::CTileLayoutUI {
 public:
  const wchar_t* GetClass() const override { return L"CTileLayoutExUI"; }
  void* GetInterface(const wchar_t* name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

class CList2dCtrl : public DuiLib::CContainerUI {
 public:
  enum Style { STYLE_GRID = 0, STYLE_ROW = 1, STYLE_COLUMN = 2, STYLE_STACK = 3 };

  const wchar_t* GetClass() const override { return L"CList2dCtrl"; }
  void* GetInterface(const wchar_t* name) override;
  void SetAttribute(const wchar_t* name, const wchar_t* value) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;

  void SetCentre(bool on) { m_centre = on; }
  void SetItemSize(int width, int height) {
    m_itemWidth = width;
    m_itemHeight = height;
  }
  void SetItemPadding(int x, int y) {
    m_padX = x;
    m_padY = y;
  }
  void SetStyle(int style) { m_style = style >= 0 && style < 4 ? style : STYLE_GRID; }
  int GetStyle() const { return m_style; }
  // Cells of this block (columns first..last of rows first..last) stay empty.
  void SetSkippedCells(int firstColumn, int firstRow, int lastColumn, int lastRow);
  void SetExtraOffsets(int left, int top) {
    m_extraLeft = left;
    m_extraTop = top;
  }

 private:
  void PlaceGrid(const RECT& work);
  void Place(int index, int x, int y, int width, int height);

  bool m_centre = true;
  int m_padX = 0;
  int m_padY = 0;
  int m_itemWidth = 0;
  int m_itemHeight = 0;
  int m_style = STYLE_GRID;
  int m_skipFirstColumn = -1;
  int m_skipFirstRow = -1;
  int m_skipLastColumn = -1;
  int m_skipLastRow = -1;
  int m_originX = 0;
  int m_originY = 0;
  int m_extraLeft = 0;
  int m_extraTop = 0;
};

}  // namespace mainframe
