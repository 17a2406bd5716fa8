// A layered kit window for the display tests, as the gift animations make
// them: its picture, handed over with UpdateLayeredWindow, is transparent
// except one opaque square. A click that reaches the window moves the
// square; the next makes the window larger with the square in the new part;
// the next makes the picture opaque but for a hole and gives the window
// round corners; the last removes the corners and the hole. With
// ZAVO_PROBE_LATE set the window is shown plain first, with no picture, and
// the first click makes it layered with the transparent picture and its
// square. Each event is appended as one line to the file named by
// ZAVO_PROBE_OUT.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProbeWindow.h"
#include "TopDownDib.h"
#include "UIlib.h"

using namespace DuiLib;

namespace {

const wchar_t kSkin[] = L"<Window size=\"320,200\"><VerticalLayout/></Window>";

const uint32_t kSquare = 0xFF20A040, kOpaque = 0xFFC04020;

class CLayeredWindow : public CProbeSkinWindow {
 public:
  CLayeredWindow() : CProbeSkinWindow(kSkin, L"ZavoLayeredProbe") {}

 protected:
  void InitWindow() override {
    if (!Late()) Picture(0, 120, 60, 80, 80);
    Report(L"shown");
  }
  static bool Late() { return std::getenv("ZAVO_PROBE_LATE") != nullptr; }

  // The whole picture in `fill` (0: transparent) with a square of `square`.
  void Picture(uint32_t fill, int sx, int sy, int sw, int sh, uint32_t square = kSquare) {
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    BITMAPINFO info = TopDownDib(w, h);
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dc || !bitmap || !bits) {
      Report(L"no bitmap");
      return;
    }
    HGDIOBJ old = SelectObject(dc, bitmap);
    auto* px = static_cast<uint32_t*>(bits);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        px[y * w + x] = x >= sx && x < sx + sw && y >= sy && y < sy + sh ? square : fill;
    POINT pos{rc.left, rc.top}, src{0, 0};
    SIZE size{w, h};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (!UpdateLayeredWindow(m_hWnd, nullptr, &pos, &size, dc, &src, 0, &blend, ULW_ALPHA))
      Report(L"not updated");
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    // Late, the first click makes the window layered and later ones change
    // nothing: the test clicks until it hears "layered", and on a busy
    // machine a second click can come before it does.
    if (uMsg == WM_LBUTTONUP && Late()) {
      if (m_madeLayered) return 0;
      m_madeLayered = true;
      SetWindowLongW(m_hWnd, GWL_EXSTYLE, GetWindowLongW(m_hWnd, GWL_EXSTYLE) | WS_EX_LAYERED);
      Picture(0, 120, 60, 80, 80);
      Report(L"layered");
      return 0;
    }
    if (uMsg == WM_LBUTTONUP) {
      Report(L"click " + std::to_wstring(GET_X_LPARAM(lParam)) + L" " +
             std::to_wstring(GET_Y_LPARAM(lParam)));
      ++m_clicks;
      if (m_clicks == 1) {
        Picture(0, 20, 20, 60, 60);
        Report(L"moved");
      } else if (m_clicks == 2) {
        SetWindowPos(m_hWnd, nullptr, 0, 0, 400, 260, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Picture(0, 300, 180, 80, 60);
        Report(L"grown");
      } else if (m_clicks == 3) {
        Picture(kOpaque, 160, 100, 80, 60, 0);
        SetWindowRgn(m_hWnd, CreateRoundRectRgn(0, 0, 401, 261, 40, 40), TRUE);
        Report(L"holed");
      } else if (m_clicks == 4) {
        SetWindowRgn(m_hWnd, nullptr, TRUE);
        Picture(kOpaque, 0, 0, 0, 0);
        Report(L"opaque");
      }
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }

 private:
  int m_clicks = 0;
  bool m_madeLayered = false;
};

}  // namespace

int main() {
  CLayeredWindow wnd;
  const DWORD exStyle = std::getenv("ZAVO_PROBE_LATE") ? 0 : WS_EX_LAYERED;
  if (!ShowProbe(wnd, L"Layered", exStyle)) return 2;
  PumpProbe();
  return 0;
}
