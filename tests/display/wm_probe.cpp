// A sizable kit window for the display tests under a window manager: its skin
// has a minimum size, the caption buttons (–, □ / restore, ×) and a chat-like
// input. It reports each WM_SIZE with its kind and size, then which of □ and
// restore shows ("button:max" / "button:restore"), where it is as the kit
// places it ("move:x,y", at each WM_MOVE), the lines sent from the input with
// Enter ("line:..."), each press of the left button once the kit took it
// ("down"), the clicks of its buttons ("click:name"; "pressbtn", 80x40, sits
// in the middle of the space between caption and input), and its activation
// and focus. With ZAVO_PROBE_EFFECTS set, a timer shows and hides
// the windows a room shows over itself without activating them, as fast as a
// busy room: a layered effect, a pop-up notice and a no-activate tip, all
// owned by the probe ("effects:N" counts the shows), each placed again
// while hidden, a little aside every other time, as a card is; before they
// hide it says of each one the window table holds elsewhere than where it
// was put "misplaced:title x,y". With ZAVO_PROBE_OWNED
// set, it also keeps an owned window shown, as the room keeps its sign-in
// calendar ("ProbeOwned"), and counts its own time ("tick:N", every 100 ms of
// its timer) for the tests that watch a state hold. With ZAVO_PROBE_FLOOD
// set, another thread keeps the window busy with posted work as a chat flood
// does ("flood:N" every 200 lines handled), and each WM_SIZE also reports
// the size the kit's layout has once it handled the message ("layout:WxH",
// the root control's size). Each event is one line in the file named by
// ZAVO_PROBE_OUT.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProbeWindow.h"
#include "UIlib.h"

using namespace DuiLib;

namespace {

const wchar_t kSkin[] =
    L"<Window size=\"400,300\" mininfo=\"300,220\" caption=\"0,0,0,30\" sizebox=\"6,6,6,6\">"
    L"<VerticalLayout bkcolor=\"#FF2060A0\">"
    L"<HorizontalLayout height=\"30\" bkcolor=\"#FF103050\">"
    L"<Label text=\"WmProbe\" textcolor=\"#FFFFFFFF\"/>"
    L"<Button name=\"minbtn\" width=\"30\" text=\"-\" bkcolor=\"#FF808080\"/>"
    L"<Button name=\"maxbtn\" width=\"30\" text=\"M\" bkcolor=\"#FF20A040\"/>"
    L"<Button name=\"restorebtn\" width=\"30\" text=\"R\" bkcolor=\"#FFE04020\" visible=\"false\"/>"
    L"<Button name=\"closebtn\" width=\"30\" text=\"x\" bkcolor=\"#FFC02020\"/>"
    L"</HorizontalLayout>"
    L"<HorizontalLayout><Control name=\"flood\"/><VerticalLayout width=\"80\"><Control/>"
    L"<Button name=\"pressbtn\" height=\"40\" text=\"P\" bkcolor=\"#FFA0A0A0\"/>"
    L"<Control/></VerticalLayout><Control/></HorizontalLayout>"
    L"<Edit name=\"edit\" height=\"30\" bkcolor=\"#FFFFFFFF\"/>"
    L"<Control height=\"20\"/>"
    L"</VerticalLayout></Window>";

constexpr UINT kButtonsSettled = WM_APP + 1;
constexpr UINT kFloodLine = WM_APP + 2;
// Lines posted and not yet handled that the flood keeps in the queue.
constexpr int kFloodBacklog = 64;
constexpr UINT_PTR kEffectTimer = 7;
constexpr UINT_PTR kTickTimer = 8;

// A window the probe shows over itself without activating it.
class CPopup : public WindowImplBase {
 public:
  explicit CPopup(const wchar_t* color) {
    m_skin = std::wstring(L"<Window size=\"120,60\"><VerticalLayout bkcolor=\"") + color +
             L"\"/></Window>";
  }

 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override { return m_skin.c_str(); }
  const wchar_t* GetWindowClassName() const override { return L"ZavoWmProbePopup"; }

 private:
  std::wstring m_skin;
};

class CWmProbe : public CProbeSkinWindow {
 public:
  CWmProbe() : CProbeSkinWindow(kSkin, L"ZavoWmProbe") {}
  ~CWmProbe() override { StopFlood(); }

  // Lines posted from another thread for as long as the probe runs, the
  // queue kept topped up: posted work is always waiting for the window.
  void StartFlood() {
    m_flooding = true;
    HWND hwnd = m_hWnd;
    m_flood = std::thread([this, hwnd] {
      while (m_flooding) {
        if (m_outstanding.load() < kFloodBacklog) {
          ++m_outstanding;
          if (!PostMessageW(hwnd, kFloodLine, 0, 0)) return;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
  }

  void StopFlood() {
    m_flooding = false;
    if (m_flood.joinable()) m_flood.join();
  }

  void StartEffects() {
    struct Kind {
      const wchar_t* title;
      const wchar_t* color;
      DWORD style, exStyle;
      int x, y;
    };
    // As the room's gift effect, sign-in notice and gift tip are made.
    const Kind kinds[] = {
        {L"ProbeEffect", L"#FFF0C000", WS_POPUP | WS_DISABLED, WS_EX_LAYERED, 80, 120},
        {L"ProbeNotice", L"#FF40C0C0", WS_POPUP | WS_BORDER | WS_SYSMENU, 0, 240, 120},
        {L"ProbeTip", L"#FFFFFFF0", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE,
         160, 200},
    };
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    for (const Kind& k : kinds) {
      auto popup = std::make_unique<CPopup>(k.color);
      if (!popup->Create(m_hWnd, k.title, k.style, k.exStyle, rc.left + k.x, rc.top + k.y, 120,
                         60)) {
        Report(L"no popup");
        return;
      }
      m_popups.push_back(std::move(popup));
      m_places.push_back(POINT{rc.left + k.x, rc.top + k.y});
    }
    SetTimer(m_hWnd, kEffectTimer, 150, nullptr);
  }

  void ShowOwned() {
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    auto owned = std::make_unique<CPopup>(L"#FFC040C0");
    if (!owned->Create(m_hWnd, L"ProbeOwned", WS_POPUP | WS_BORDER | WS_SYSMENU, 0, rc.left + 40,
                       rc.top + 60, 120, 60)) {
      Report(L"no owned window");
      return;
    }
    ::ShowWindow(owned->GetHWND(), SW_SHOWNOACTIVATE);
    m_owned = std::move(owned);
    SetTimer(m_hWnd, kTickTimer, 100, nullptr);
  }

 protected:
  void InitWindow() override { Report(L"shown"); }

  void Notify(TNotifyUI& msg) override {
    if (msg.pSender && msg.pSender->GetName() == L"edit" &&
        (msg.sType == DUI_MSGTYPE_SETFOCUS || msg.sType == DUI_MSGTYPE_KILLFOCUS))
      Report(msg.sType == DUI_MSGTYPE_SETFOCUS ? L"edit:focus" : L"edit:blur");
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender)
      Report(L"click:" + std::wstring(msg.pSender->GetName().str()));
    if (msg.sType == DUI_MSGTYPE_RETURN && msg.pSender && msg.pSender->GetName() == L"edit") {
      Report(L"line:" + msg.pSender->GetText().str());
      msg.pSender->SetText(L"");
    }
    WindowImplBase::Notify(msg);
  }

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    switch (uMsg) {
      case WM_SIZE: {
        const LRESULT r = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
        const wchar_t* kind = wParam == SIZE_MINIMIZED   ? L"min"
                              : wParam == SIZE_MAXIMIZED ? L"max"
                                                         : L"restored";
        Report(std::wstring(L"size:") + kind + L" " + std::to_wstring(LOWORD(lParam)) + L"x" +
               std::to_wstring(HIWORD(lParam)));
        if (m_flooding) {
          // What the kit made of the size by the time it handled it, not
          // at some later paint.
          if (CControlUI* root = m_PaintManager.GetRoot()) {
            const RECT rc = root->GetPos();
            Report(L"layout:" + std::to_wstring(rc.right - rc.left) + L"x" +
                   std::to_wstring(rc.bottom - rc.top));
          }
        }
        // The caption buttons change after the command that sized it.
        PostMessageW(m_hWnd, kButtonsSettled, 0, 0);
        return r;
      }
      case kFloodLine: {
        --m_outstanding;
        ++m_lines;
        if (CControlUI* line = m_PaintManager.FindControl(L"flood")) {
          const std::wstring text = L"line " + std::to_wstring(m_lines) + L" of the flood";
          line->SetText(text.c_str());
          CRenderEngine::GetTextSize(nullptr, &m_PaintManager, text.c_str(), 0, 0);
        }
        if (m_lines % 200 == 0) Report(L"flood:" + std::to_wstring(m_lines));
        return 0;
      }
      case WM_MOVE:
        Report(L"move:" + std::to_wstring(static_cast<short>(LOWORD(lParam))) + L"," +
               std::to_wstring(static_cast<short>(HIWORD(lParam))));
        break;
      case kButtonsSettled: {
        CControlUI* restore = m_PaintManager.FindControl(L"restorebtn");
        Report(restore && restore->IsVisible() ? L"button:restore" : L"button:max");
        return 0;
      }
      case WM_TIMER:
        if (wParam == kEffectTimer) {
          // Shown and hidden in turn, whatever state the probe is in, as the
          // room's effects do.
          if (m_showing) CheckPlaces();
          m_showing = !m_showing;
          for (size_t i = 0; i < m_popups.size(); ++i) {
            HWND popup = m_popups[i]->GetHWND();
            if (m_showing) {
              // Placed again while hidden, as a card is placed at the row
              // under the pointer before it shows.
              const POINT at{m_places[i].x + (m_shows % 2 ? 30 : 0), m_places[i].y};
              ::SetWindowPos(popup, nullptr, at.x, at.y, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            ::ShowWindow(popup, m_showing ? SW_SHOWNOACTIVATE : SW_HIDE);
          }
          if (m_showing) Report(L"effects:" + std::to_wstring(++m_shows));
          return 0;
        }
        if (wParam == kTickTimer) {
          Report(L"tick:" + std::to_wstring(++m_ticks));
          return 0;
        }
        break;
      case WM_ACTIVATE:
        Report(LOWORD(wParam) == WA_INACTIVE ? L"activate:0" : L"activate:1");
        break;
      case WM_KILLFOCUS:
        Report(L"killfocus");
        break;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK: {
        // Told once the kit took the press, and with it the mouse.
        const LRESULT handled = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
        Report(L"down");
        return handled;
      }
      default:
        break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }

 private:
  // The program never moves its pop-ups but where it places them: one the
  // window table holds elsewhere ("misplaced:title x,y") would take hit
  // tests and the pointer's "over it" wrongly.
  void CheckPlaces() {
    for (size_t i = 0; i < m_popups.size(); ++i) {
      RECT rc{};
      GetWindowRect(m_popups[i]->GetHWND(), &rc);
      const POINT want{m_places[i].x + ((m_shows - 1) % 2 ? 30 : 0), m_places[i].y};
      if (rc.left == want.x && rc.top == want.y) continue;
      wchar_t title[64] = {0};
      GetWindowTextW(m_popups[i]->GetHWND(), title, 63);
      Report(L"misplaced:" + std::wstring(title) + L" " + std::to_wstring(rc.left) + L"," +
             std::to_wstring(rc.top));
    }
  }

  std::vector<std::unique_ptr<CPopup>> m_popups;
  std::vector<POINT> m_places;      // where each pop-up is first placed
  std::unique_ptr<CPopup> m_owned;  // shown for good, not by the effects' timer
  bool m_showing = false;
  int m_shows = 0;
  int m_ticks = 0;
  std::atomic<bool> m_flooding{false};
  std::atomic<int> m_outstanding{0};
  std::thread m_flood;
  long m_lines = 0;
};

}  // namespace

int main() {
  CWmProbe wnd;
  if (!ShowProbe(wnd, L"WmProbe")) return 2;
  if (std::getenv("ZAVO_PROBE_EFFECTS")) wnd.StartEffects();
  if (std::getenv("ZAVO_PROBE_OWNED")) wnd.ShowOwned();
  if (std::getenv("ZAVO_PROBE_FLOOD")) wnd.StartFlood();
  PumpProbe();
  wnd.StopFlood();
  return 0;
}
