// The camera preview: each captured frame drawn with the overlay text into
// the preview window, on the encoder's capture thread.
#include <cwchar>

#include "VideoLive.h"

void CVideoLive::PreparePreview(int width, int height) {
  std::lock_guard<std::mutex> lk(m_previewLock);
  // A second set-up replaces the surfaces of the first.
  ReleasePreview();
  m_bmi = BITMAPINFO{};
  m_bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  m_bmi.bmiHeader.biWidth = width;
  m_bmi.bmiHeader.biHeight = -height;  // rows from the top
  m_bmi.bmiHeader.biPlanes = 1;
  m_bmi.bmiHeader.biBitCount = 24;
  m_bmi.bmiHeader.biCompression = BI_RGB;
  m_previewWidth = width;
  m_previewHeight = height;
  m_windowDC = GetDC(m_previewWnd);
  if (!m_windowDC) return;
  m_memoryDC = CreateCompatibleDC(m_windowDC);
  m_bitmap = CreateCompatibleBitmap(m_windowDC, width, height);
  if (m_memoryDC && m_bitmap) m_previousBitmap = SelectObject(m_memoryDC, m_bitmap);
}

// The caller holds m_previewLock (or is the only thread left).
void CVideoLive::ReleasePreview() {
  if (m_memoryDC && m_previousBitmap) SelectObject(m_memoryDC, m_previousBitmap);
  m_previousBitmap = nullptr;
  if (m_memoryDC) DeleteDC(m_memoryDC);
  m_memoryDC = nullptr;
  if (m_bitmap) DeleteObject(m_bitmap);
  m_bitmap = nullptr;
  if (m_windowDC) ReleaseDC(m_previewWnd, m_windowDC);
  m_windowDC = nullptr;
}

void CVideoLive::DrawPreview(void* frame, void* user) {
  if (!user || !frame) return;
  static_cast<CVideoLive*>(user)->Draw(frame);
}

void CVideoLive::Draw(const void* frame) {
  if (m_stopping) return;
  std::wstring text;
  {
    std::lock_guard<std::mutex> lk(m_dataLock);
    text = m_previewText;
  }
  std::lock_guard<std::mutex> lk(m_previewLock);
  if (!m_memoryDC || !m_windowDC || !m_bitmap) return;
  const int w = m_previewWidth, h = m_previewHeight;
  StretchDIBits(m_memoryDC, 0, 0, w, h, 0, 0, w, h, frame, &m_bmi, DIB_RGB_COLORS, SRCCOPY);
  SetTextColor(m_memoryDC, 0xFFFFFF);
  SetBkMode(m_memoryDC, TRANSPARENT);
  if (!text.empty()) TextOutW(m_memoryDC, 400, 2, text.c_str(), static_cast<int>(text.size()));
  BitBlt(m_windowDC, 0, 0, w, h, m_memoryDC, 0, 0, SRCCOPY);
}
