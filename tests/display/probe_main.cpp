// A small kit window for the display tests: a caption strip, a button that
// changes what the window shows when clicked, an edit whose text is
// reported, as are the window's activation and focus, and a label with a
// tooltip. Each event is appended as one line to the file named by
// ZAVO_PROBE_OUT, so the test sees what the window received.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "ProbeWindow.h"
#include "TopDownDib.h"
#include "UIFlash.h"
#include "UIlib.h"
#include "flash/StreamModule.h"
#include "ui/UIRender.h"
#include "win32/display.h"

using namespace DuiLib;

namespace {

const wchar_t kSkin[] =
    L"<Window size=\"320,200\" caption=\"0,0,0,30\">"
    L"<VerticalLayout bkcolor=\"#FF2060A0\">"
    L"<Label name=\"caption\" height=\"30\" text=\"Probe\" textcolor=\"#FFFFFFFF\" "
    L"bkcolor=\"#FF103050\"/>"
    L"<Button name=\"paint_btn\" height=\"60\" text=\"Paint\" bkcolor=\"#FF20A040\"/>"
    L"<Edit name=\"edit\" height=\"30\" bkcolor=\"#FFFFFFFF\"/>"
    L"<Button name=\"copy_btn\" height=\"30\" text=\"Copy\" bkcolor=\"#FF808080\"/>"
    L"<Label name=\"state\" text=\"idle\" textcolor=\"#FFFFFFFF\" tooltip=\"State of the probe\"/>"
    L"</VerticalLayout></Window>";

// With ZAVO_PROBE_MANY: the same window size, a caption and a grid of 5 rows
// of 8 cells (40 x 32 pixels each, below the caption) that the rounds
// recolour.
const int kCellW = 40, kCellH = 32, kCellCols = 8, kCellRows = 5;
std::wstring ManySkin() {
  std::wstring skin =
      L"<Window size=\"320,200\" caption=\"0,0,0,30\">"
      L"<VerticalLayout bkcolor=\"#FF2060A0\">"
      L"<Label name=\"caption\" height=\"30\" text=\"Probe\" textcolor=\"#FFFFFFFF\" "
      L"bkcolor=\"#FF103050\"/>";
  for (int row = 0; row < kCellRows; ++row) {
    skin += L"<HorizontalLayout height=\"32\">";
    for (int col = 0; col < kCellCols; ++col)
      skin += L"<Label name=\"cell" + std::to_wstring(row * kCellCols + col) +
              L"\" width=\"40\" bkcolor=\"#FF808080\"/>";
    skin += L"</HorizontalLayout>";
  }
  return skin + L"</VerticalLayout></Window>";
}

// Waits in Xlib for an event that never comes, on the desktop's own
// connection, as GTK does for a server time: with ZAVO_PROBE_WAIT_IN_XLIB
// the probe is there when the test ends the X server.
const UINT kWaitInXlib = WM_APP + 41;
// See ZAVO_PROBE_POSTS.
const UINT kPostedNothing = WM_APP + 42;
void TakePostedNothing();
// Xlib's predicate returns its Bool, an int.
int NeverThisEvent(void*, void*, char*) { return 0; }
void WaitInXlib() {
  using DefaultDisplay = void* (*)();
  using XDisplayOf = void* (*)(void*);
  using IfEvent = int (*)(void*, void*, int (*)(void*, void*, char*), char*);
  void* gdk = dlopen("libgdk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  auto display =
      gdk ? reinterpret_cast<DefaultDisplay>(dlsym(gdk, "gdk_display_get_default")) : nullptr;
  auto xdisplay =
      gdk ? reinterpret_cast<XDisplayOf>(dlsym(gdk, "gdk_x11_display_get_xdisplay")) : nullptr;
  auto ifEvent = x11 ? reinterpret_cast<IfEvent>(dlsym(x11, "XIfEvent")) : nullptr;
  void* x = display && xdisplay && display() ? xdisplay(display()) : nullptr;
  if (!x || !ifEvent) {
    Report(L"no xlib");
    return;
  }
  Report(L"in-xlib");
  long event[24] = {};  // an XEvent's size
  ifEvent(x, event, &NeverThisEvent, nullptr);
  Report(L"out-of-xlib");
}

// A pop-up menu of the kit, as the hall's system menu: it reports that it
// closed (on Escape or when it loses the focus).
class CProbeMenu : public CPopupMenuWnd {
 public:
  CProbeMenu()
      : CPopupMenuWnd(
            L"<Window size=\"120,80\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
            L"<List name=\"menu_list\"><ListLabelElement name=\"item\" text=\"Item\" "
            L"height=\"30\"/>"
            L"</List></VerticalLayout></Window>") {}
  const wchar_t* GetWindowClassName() const override { return L"ZavoDisplayProbeMenu"; }

 protected:
  void OnItemClick(const CDuiString&) override { Report(L"menu-item"); }
  void OnFinalMessage(HWND hWnd) override {
    Report(L"menu-closed");
    CPopupMenuWnd::OnFinalMessage(hWnd);
  }
};

// The damage rounds' step (see DamageRounds), run on the probe's timer.
const UINT_PTR kDamageTimer = 77;
void (*g_damageStep)() = nullptr;

class CProbeWindow : public CProbeSkinWindow {
 public:
  explicit CProbeWindow(const wchar_t* skin = kSkin)
      : CProbeSkinWindow(skin, L"ZavoDisplayProbe") {}
  CControlUI* Control(const wchar_t* name) { return m_PaintManager.FindControl(name); }

 protected:
  void InitWindow() override { Report(L"shown"); }
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == L"click" && msg.pSender && msg.pSender->GetName() == L"paint_btn") {
      // A clear change of colour, so the screen shows the click.
      msg.pSender->SetBkColor(0xFFE04020);
      if (CControlUI* state = m_PaintManager.FindControl(L"state")) state->SetText(L"clicked");
      Report(L"click");
      // With ZAVO_PROBE_MENU the click opens a menu below the button, owned
      // by the probe, as the hall's menu button does.
      if (std::getenv("ZAVO_PROBE_MENU")) {
        auto* menu = new CProbeMenu;
        POINT pt{160, 90};
        ClientToScreen(m_hWnd, &pt);
        if (menu->Create(m_hWnd, L"", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, pt.x, pt.y, 120,
                         80)) {
          menu->ShowWindow(true, true);
          Report(L"menu-shown");
        }
      }
    } else if (msg.sType == L"click" && msg.pSender && msg.pSender->GetName() == L"copy_btn") {
      const std::wstring text = L"zavo-clip";
      HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
      auto* p = static_cast<wchar_t*>(GlobalLock(mem));
      std::copy(text.begin(), text.end(), p);
      p[text.size()] = L'\0';
      GlobalUnlock(mem);
      if (OpenClipboard(m_hWnd)) {
        EmptyClipboard();
        SetClipboardData(CF_UNICODETEXT, mem);
        CloseClipboard();
        Report(L"copied");
      }
    } else if (msg.sType == L"textchanged" && msg.pSender) {
      Report(L"text:" + msg.pSender->GetText().str());
    }
    WindowImplBase::Notify(msg);
  }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    switch (uMsg) {
      case kWaitInXlib:
        WaitInXlib();
        return 0;
      case kPostedNothing:
        TakePostedNothing();
        return 0;
      case WM_ACTIVATEAPP:
        Report(wParam ? L"activateapp:1" : L"activateapp:0");
        break;
      case WM_ACTIVATE:
        Report(LOWORD(wParam) == WA_INACTIVE ? L"activate:0" : L"activate:1");
        break;
      case WM_KILLFOCUS:
        Report(L"killfocus");
        break;
      case WM_MOUSEWHEEL:
        Report(L"wheel");
        break;
      case WM_TIMER:
        if (wParam == kDamageTimer && g_damageStep) {
          g_damageStep();
          return 0;
        }
        break;
      default:
        break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }
  void OnFinalMessage(HWND hWnd) override {
    CProbeSkinWindow::OnFinalMessage(hWnd);
    Report(L"closed");
  }
};

// A child window of the probe, as the room's gift store and chat are of the
// room: a button of its own that reports its clicks and its hover, and
// below it an edit whose text is reported.
class CInnerWindow : public WindowImplBase {
 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override {
    return L"<Window size=\"160,60\"><VerticalLayout bkcolor=\"#FF404040\">"
           L"<Button name=\"inner_btn\" height=\"30\" text=\"Inner\" bkcolor=\"#FFC0C000\"/>"
           L"<Edit name=\"inner_edit\" height=\"30\" "
           L"bkcolor=\"#FFFFFFFF\"/></VerticalLayout></Window>";
  }
  const wchar_t* GetWindowClassName() const override { return L"ZavoDisplayProbeInner"; }
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == L"click" && msg.pSender && msg.pSender->GetName() == L"inner_btn")
      Report(L"inner-click");
    else if (msg.sType == L"textchanged" && msg.pSender)
      Report(L"inner-text:" + msg.pSender->GetText().str());
    WindowImplBase::Notify(msg);
  }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_MOUSELEAVE) Report(L"inner-leave");
    if (uMsg == WM_MOUSEWHEEL) Report(L"inner-wheel");
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  }
};

// A child window showing a Flash movie (a grey placeholder until the movie
// has a stream player), for the damage rounds.
class CMovieWindow : public WindowImplBase {
 public:
  CFlashUI* Movie() { return static_cast<CFlashUI*>(m_PaintManager.FindControl(L"movie")); }

 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override {
    return L"<Window size=\"100,50\"><VerticalLayout bkcolor=\"#FF303030\">"
           L"<Flash name=\"movie\"/></VerticalLayout></Window>";
  }
  const wchar_t* GetWindowClassName() const override { return L"ZavoDisplayProbeMovie"; }
};

// A stream player that plays nothing: every address is refused.
class CRefusingStream : public flash::IStreamPlayer {
 public:
  bool Play(const std::string&) override { return false; }
  void Stop() override {}
  void SetMute(bool) override {}
  void SetVolume(int) override {}
  std::vector<flash::TStreamEvent> TakeEvents() override { return {}; }
  bool RenderFrame(int, int, int, void*, bool) override { return false; }
  double TimePos() override { return -1; }
};

// With ZAVO_PROBE_DAMAGE=<rounds>: rounds of 20 random changes, one each
// 20 ms, that each draw a part of the window: its controls recoloured and
// relabelled, the inner window moved, sized, shown and hidden, pop-up child
// windows made and destroyed. At fixed steps of each round the inner window
// is drawn into through GDI, sized, and drawn into again as often (its image
// made anew at the new size), and in the first round the movie window's
// movie is asked to play a refused address (it now has a stream player, so
// its placeholder goes). After each round the probe writes what a whole
// composition of the window shows (whole-<n>.png in the dump folder),
// reports "round:<n>" and waits for the file go-<n> there.
struct TDamageRounds {
  CProbeWindow* wnd = nullptr;
  HWND inner = nullptr;
  CMovieWindow* movie = nullptr;
  bool wide = false;                                  // the inner window's size for the GDI steps
  std::vector<std::unique_ptr<CInnerWindow>> popups;  // made; the last may be shown
  HWND popup = nullptr;
  std::mt19937 rng{73};
  int rounds = 0, round = 0, step = 0;
  bool waiting = false;
  std::string dump;

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  DWORD Colour() {
    static const DWORD kColours[] = {0xFFE04020, 0xFF20A040, 0xFF2040E0, 0xFFF0F020, 0xFF101010};
    return kColours[Pick(5)];
  }
};
TDamageRounds g_rounds;

// Either kind of rounds (dump, round, waiting).
template <class Rounds>
void RoundEnd(Rounds& r, HWND top);

void DamageStep() {
  TDamageRounds& r = g_rounds;
  const HWND top = r.wnd->GetHWND();
  if (r.waiting) {
    const std::string go = r.dump + "/go-" + std::to_string(r.round);
    if (access(go.c_str(), F_OK) != 0) return;
    r.waiting = false;
    if (++r.round >= r.rounds) {
      KillTimer(top, kDamageTimer);
      Report(L"rounds-done");
      return;
    }
  }
  // Fixed steps: nothing else changes the window from the sizing on, so
  // only the drawings and the movie's state can bring what they change to
  // the screen.
  const int at = r.step % 20;
  if (at == 3 && !IsWindowVisible(r.inner)) ShowWindow(r.inner, SW_SHOWNA);
  if (at == 5 || at == 17) {
    // Drawn outside any paint, as a video window is; once before the
    // sizing, once after it.
    if (HDC dc = GetDC(r.inner)) {
      const int w = 160, h = 80;
      std::vector<uint32_t> bits(static_cast<size_t>(w) * h, at == 5 ? 0xFF28C8DCu : 0xFFE67814u);
      BITMAPINFO info = TopDownDib(w, h);
      StretchDIBits(dc, 0, 0, w, h, 0, 0, w, h, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY);
      ReleaseDC(r.inner, dc);
    }
  } else if (at == 14) {
    r.wide = !r.wide;
    SetWindowPos(r.inner, nullptr, 0, 0, r.wide ? 150 : 110, r.wide ? 70 : 50,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (at == 18 && r.round == 0 && r.movie && r.movie->Movie()) {
    if (flash::CFlashPlayer* player = r.movie->Movie()->GetFlash())
      player->CallFunction(flash::BuildInvoke(L"play", {L"file:///nothing"}).c_str(), nullptr);
  }
  if (at == 5 || at >= 14) {
    if (++r.step % 20 != 0) return;
    RoundEnd(r, top);
    return;
  }
  switch (r.Pick(6)) {
    case 0:
      SetWindowPos(r.inner, nullptr, r.Pick(200), 30 + r.Pick(120), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    case 1:
      SetWindowPos(r.inner, nullptr, 0, 0, 60 + r.Pick(140), 30 + r.Pick(60),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    case 2:
      ShowWindow(r.inner, IsWindowVisible(r.inner) ? SW_HIDE : SW_SHOWNA);
      break;
    case 3:
      if (r.popup) {
        DestroyWindow(r.popup);
        r.popup = nullptr;
      } else {
        r.popups.push_back(std::make_unique<CInnerWindow>());
        r.popup = r.popups.back()->Create(top, L"popup", WS_CHILD | WS_VISIBLE, 0, r.Pick(240),
                                          30 + r.Pick(140), 80, 60);
      }
      break;
    default: {
      CControlUI* c = r.wnd->Control(r.Pick(2) ? L"paint_btn" : L"state");
      if (c) {
        c->SetBkColor(r.Colour());
        c->SetText(r.Pick(2) ? L"one" : L"another text");
      }
      break;
    }
  }
  if (++r.step % 20 != 0) return;
  RoundEnd(r, top);
}

// The round is over once the window painted what it changed.
template <class Rounds>
void RoundEnd(Rounds& r, HWND top) {
  UpdateWindow(top);
  if (cairo_surface_t* whole = ComposeWindowImage(top)) {
    const std::string path = r.dump + "/whole-" + std::to_string(r.round) + ".png";
    cairo_surface_write_to_png(whole, (path + ".tmp").c_str());
    std::rename((path + ".tmp").c_str(), path.c_str());
    cairo_surface_destroy(whole);
  }
  r.waiting = true;
  Report("round:" + std::to_string(r.round));
}

// With ZAVO_PROBE_MANY=<kinds>: one round of each kind (comma separated),
// each made at once in one timer message, so that the desktop meets the
// whole round in one frame:
//   cells  every cell of the grid recoloured, row by row, each its own
//          small invalidation;
//   blit   a block copied onto the window with BitBlt through its window
//          DC, outside any paint;
//   text   a line written with TextOut through the window DC, likewise.
// After each round the probe writes what a whole composition of the window
// shows (whole-<n>.png), reports "round:<n>" and waits for go-<n>.
struct TManyRounds {
  CProbeWindow* wnd = nullptr;
  std::vector<std::string> kinds;
  size_t round = 0;
  bool waiting = false;
  std::string dump;
};
TManyRounds g_many;

// A block of one colour (0xRRGGBB) copied onto the window from a memory DC.
void BlitBlock(HWND hwnd, int x, int y, uint32_t colour) {
  const int w = 24, h = 16;
  BITMAPINFO info = TopDownDib(w, h);
  void* bits = nullptr;
  HDC window = GetDC(hwnd);
  HDC memory = CreateCompatibleDC(window);
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    std::fill(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + w * h,
              0xFF000000u | colour);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(window, x, y, w, h, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(hwnd, window);
}

void WriteText(HWND hwnd, int x, int y, const wchar_t* text) {
  HDC window = GetDC(hwnd);
  SetBkMode(window, OPAQUE);
  SetBkColor(window, RGB(255, 255, 0));
  SetTextColor(window, RGB(0, 0, 0));
  TextOutW(window, x, y, text, static_cast<int>(wcslen(text)));
  ReleaseDC(hwnd, window);
}

void ManyStep() {
  TManyRounds& r = g_many;
  const HWND top = r.wnd->GetHWND();
  if (r.waiting) {
    if (access((r.dump + "/go-" + std::to_string(r.round)).c_str(), F_OK) != 0) return;
    r.waiting = false;
    if (++r.round >= r.kinds.size()) {
      KillTimer(top, kDamageTimer);
      Report(L"rounds-done");
      return;
    }
  }
  const std::string& kind = r.kinds[r.round];
  const int n = static_cast<int>(r.round);
  if (kind == "cells") {
    static const DWORD kColours[] = {0xFFE04020, 0xFF20A040, 0xFF2040E0, 0xFFF0F020, 0xFF101010};
    for (int i = 0; i < kCellCols * kCellRows; ++i)
      if (CControlUI* c = r.wnd->Control((L"cell" + std::to_wstring(i)).c_str()))
        c->SetBkColor(kColours[(i + n) % 5]);
  } else if (kind == "blit") {
    BlitBlock(top, 40 + 60 * (n % 4), 70 + 30 * (n % 3), 0xFF00FF);
  } else if (kind == "text") {
    WriteText(top, 20 + 50 * (n % 4), 100 + 30 * (n % 3), L"GDI");
  }
  RoundEnd(r, top);
}

// With ZAVO_PROBE_ANIMATE=<frames>[:<ms>]: a frame every `ms` (50) ms, as
// an animated picture's: its timer set anew for the next frame and the
// button's colour changed. After a few frames to settle, the desktop's loop
// counts over `frames` frames are reported, with the time they took:
// "loop <frames> <waits> <syncs> <wakes> <compositions> <ms> <quiet rounds>".
struct TAnimation {
  CProbeWindow* wnd = nullptr;
  int frames = 0;
  int frame = 0;
  UINT spacing_ms = 50;
  win32::display::Backend::Counts start;
  DWORD startMs = 0;
};
TAnimation g_animation;
const int kSettleFrames = 5;

void AnimateStep() {
  TAnimation& a = g_animation;
  win32::display::Backend* desktop = win32::display::ThreadBackend();
  if (!desktop) {
    Report(L"no desktop");
    return;
  }
  if (a.frame == kSettleFrames) {
    a.start = desktop->LoopCounts();
    a.startMs = GetTickCount();
  }
  if (a.frame == kSettleFrames + a.frames) {
    const win32::display::Backend::Counts end = desktop->LoopCounts();
    Report("loop " + std::to_string(a.frames) + " " + std::to_string(end.waits - a.start.waits) +
           " " + std::to_string(end.syncs - a.start.syncs) + " " +
           std::to_string(end.wakes - a.start.wakes) + " " +
           std::to_string(end.compositions - a.start.compositions) + " " +
           std::to_string(GetTickCount() - a.startMs) + " " +
           std::to_string(end.quietRounds - a.start.quietRounds));
    KillTimer(a.wnd->GetHWND(), kDamageTimer);
    return;
  }
  ++a.frame;
  if (CControlUI* c = a.wnd->Control(L"paint_btn"))
    c->SetBkColor(a.frame % 2 ? 0xFFE04020 : 0xFF20A040);
  SetTimer(a.wnd->GetHWND(), kDamageTimer, a.spacing_ms, nullptr);
}

// With ZAVO_PROBE_POSTS=<count>: another thread posts the probe `count`
// messages, one every few milliseconds, that change nothing in any window;
// the desktop's loop counts from the first to the last are reported as
// the animation's are: "loop <count> <waits> <syncs> <wakes> <compositions>
// <ms>".
struct TPosts {
  int count = 0;
  int taken = 0;
  win32::display::Backend::Counts start;
  DWORD startMs = 0;
};
TPosts g_posts;

void TakePostedNothing() {
  TPosts& p = g_posts;
  win32::display::Backend* desktop = win32::display::ThreadBackend();
  if (!desktop) {
    Report(L"no desktop");
    return;
  }
  if (++p.taken == 1) {
    p.start = desktop->LoopCounts();
    p.startMs = GetTickCount();
  }
  if (p.taken != p.count) return;
  const win32::display::Backend::Counts end = desktop->LoopCounts();
  Report("loop " + std::to_string(p.count - 1) + " " + std::to_string(end.waits - p.start.waits) +
         " " + std::to_string(end.syncs - p.start.syncs) + " " +
         std::to_string(end.wakes - p.start.wakes) + " " +
         std::to_string(end.compositions - p.start.compositions) + " " +
         std::to_string(GetTickCount() - p.startMs) + " " +
         std::to_string(end.quietRounds - p.start.quietRounds));
}

}  // namespace

int main() {
  const std::wstring manySkin = ManySkin();
  const char* many = std::getenv("ZAVO_PROBE_MANY");
  CProbeWindow wnd(many ? manySkin.c_str() : kSkin);
  const char* x = std::getenv("ZAVO_PROBE_X");
  const char* title = std::getenv("ZAVO_PROBE_TITLE");
  const std::wstring name = title ? Utf8ToWide(title) : L"Probe";
  if (!ShowProbe(wnd, name.c_str(), 0, x ? std::atoi(x) : 40)) return 2;
  // With ZAVO_PROBE_CHILDREN: a child window over the lower part of the
  // probe (x 80..240, y 130..190: its button above y 160, its edit below),
  // and above every child a hidden, disabled
  // window over the whole probe, as a finished effect's host lies over the
  // room.
  CInnerWindow inner;
  if (std::getenv("ZAVO_PROBE_CHILDREN")) {
    if (!inner.Create(wnd.GetHWND(), L"inner", WS_CHILD | WS_VISIBLE, 0, 80, 130, 160, 60))
      return 2;
    if (!CreateWindowExW(0, L"button", L"cover", WS_CHILD | WS_DISABLED, 0, 0, 320, 200,
                         wnd.GetHWND(), nullptr, nullptr, nullptr))
      return 2;
  }
  if (std::getenv("ZAVO_PROBE_WAIT_IN_XLIB")) PostMessageW(wnd.GetHWND(), kWaitInXlib, 0, 0);
  if (const char* rounds = std::getenv("ZAVO_PROBE_DAMAGE")) {
    g_rounds.wnd = &wnd;
    g_rounds.inner = inner.GetHWND();
    g_rounds.rounds = std::atoi(rounds);
    g_rounds.dump = ProbeEnv("ZAVO_DISPLAY_DUMP_DIR");
    g_damageStep = &DamageStep;
    if (!g_rounds.inner || g_rounds.dump.empty()) return 2;
    // The movie window, its movie loaded, with a stream player that
    // refuses every address.
    flash::SetStreamFactory(
        [] { return std::unique_ptr<flash::IStreamPlayer>(new CRefusingStream); });
    static CMovieWindow movie;
    if (!movie.Create(wnd.GetHWND(), L"movie", WS_CHILD | WS_VISIBLE, 0, 210, 35, 100, 50))
      return 2;
    const std::string file = g_rounds.dump + "/movie.swf";
    if (FILE* f = std::fopen(file.c_str(), "w")) {
      std::fputs("FWS stand-in movie", f);
      std::fclose(f);
    }
    CFlashUI* flashUI = movie.Movie();
    if (!flashUI || !flashUI->CreateFlash() ||
        FAILED(flashUI->GetFlash()->LoadMovie(0, Utf8ToWide(file).c_str())))
      return 2;
    g_rounds.movie = &movie;
    SetTimer(wnd.GetHWND(), kDamageTimer, 20, nullptr);
  }
  if (many) {
    g_many.wnd = &wnd;
    g_many.dump = ProbeEnv("ZAVO_DISPLAY_DUMP_DIR");
    for (std::string kinds = many; !kinds.empty();) {
      const size_t comma = kinds.find(',');
      g_many.kinds.push_back(kinds.substr(0, comma));
      kinds = comma == std::string::npos ? std::string() : kinds.substr(comma + 1);
    }
    if (g_many.kinds.empty() || g_many.dump.empty()) return 2;
    g_damageStep = &ManyStep;
    SetTimer(wnd.GetHWND(), kDamageTimer, 20, nullptr);
  }
  if (const char* frames = std::getenv("ZAVO_PROBE_ANIMATE")) {
    g_animation.wnd = &wnd;
    g_animation.frames = std::atoi(frames);
    if (const char* colon = std::strchr(frames, ':'))
      g_animation.spacing_ms = static_cast<UINT>(std::max(1, std::atoi(colon + 1)));
    g_damageStep = &AnimateStep;
    SetTimer(wnd.GetHWND(), kDamageTimer, g_animation.spacing_ms, nullptr);
  }
  std::thread poster;
  if (const char* posts = std::getenv("ZAVO_PROBE_POSTS")) {
    g_posts.count = std::max(2, std::atoi(posts));
    const HWND target = wnd.GetHWND();
    poster = std::thread([target] {
      for (int i = 0; i < g_posts.count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        PostMessageW(target, kPostedNothing, 0, 0);
      }
    });
  }
  PumpProbe();
  if (poster.joinable()) poster.join();
  Report(L"quit");
  return 0;
}
