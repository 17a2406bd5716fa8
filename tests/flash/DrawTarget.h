// What the players draw into in these tests: a 32-bit top-down DIB selected
// into a memory DC (as the gift window draws a windowless movie), read back
// pixel by pixel.
#pragma once

#include <windows.h>
#include <wingdi.h>

#include <algorithm>
#include <cstdint>

#include "TopDownDib.h"

class CDrawTarget {
 public:
  CDrawTarget(int width, int height) : m_width(width), m_height(height) {
    m_dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi = TopDownDib(width, height);
    void* bits = nullptr;
    m_dib = CreateDIBSection(m_dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    m_bits = static_cast<uint32_t*>(bits);
    m_old = SelectObject(m_dc, m_dib);
  }
  ~CDrawTarget() {
    SelectObject(m_dc, m_old);
    DeleteObject(m_dib);
    DeleteDC(m_dc);
  }
  CDrawTarget(const CDrawTarget&) = delete;
  CDrawTarget& operator=(const CDrawTarget&) = delete;

  HDC dc() const { return m_dc; }
  // Pixels row by row, 0xAARRGGBB.
  const uint32_t* bits() const { return m_bits; }
  uint32_t at(int x, int y) const { return m_bits[y * m_width + x]; }
  void Fill(uint32_t pixel) { std::fill(m_bits, m_bits + m_width * m_height, pixel); }

 private:
  int m_width, m_height;
  HDC m_dc = nullptr;
  HBITMAP m_dib = nullptr;
  HGDIOBJ m_old = nullptr;
  uint32_t* m_bits = nullptr;
};
