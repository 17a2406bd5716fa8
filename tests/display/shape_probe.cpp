// A kit window with round corners for the display tests: one colour all
// over, a round-corner region set on every size (as the skins' windows with
// round corners do). The first click makes it larger, the second removes
// the region. Each event is appended as one line to the file named by
// ZAVO_PROBE_OUT.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProbeWindow.h"
#include "UIlib.h"

using namespace DuiLib;

namespace {

const int kCorner = 40;

const wchar_t kSkin[] =
    L"<Window size=\"320,200\">"
    L"<VerticalLayout bkcolor=\"#FF20A040\"/>"
    L"</Window>";

class CShapeWindow : public CProbeSkinWindow {
 public:
  CShapeWindow() : CProbeSkinWindow(kSkin, L"ZavoShapeProbe") {}

 protected:
  void InitWindow() override {
    SetRegion();
    Report(L"shown");
  }
  void SetRegion() {
    if (!m_rounded) return;
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    SetWindowRgn(
        m_hWnd,
        CreateRoundRectRgn(0, 0, rc.right - rc.left + 1, rc.bottom - rc.top + 1, kCorner, kCorner),
        TRUE);
  }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_SIZE) SetRegion();
    if (uMsg == WM_LBUTTONUP) {
      if (++m_clicks == 1) {
        SetWindowPos(m_hWnd, nullptr, 0, 0, 400, 260, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Report(L"grown");
      } else if (m_clicks == 2) {
        m_rounded = false;
        SetWindowRgn(m_hWnd, nullptr, TRUE);
        Report(L"square");
      }
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }

 private:
  bool m_rounded = true;
  int m_clicks = 0;
};

}  // namespace

int main() {
  CShapeWindow wnd;
  if (!ShowProbe(wnd, L"Shape")) return 2;
  PumpProbe();
  return 0;
}
