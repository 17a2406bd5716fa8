// The header of a 32-bit picture stored row by row from the top, as the
// tests draw their pictures (BI_RGB: pixels 0xAARRGGBB).
#pragma once

#include <windows.h>
#include <wingdi.h>

inline BITMAPINFO TopDownDib(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}
