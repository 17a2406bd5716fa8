#include "ui/UITestDriver.h"

#include <algorithm>
#include <atomic>

#include "ui/UIRender.h"
#include "win32/quitfirst.h"

namespace DuiLib {

namespace {

std::atomic<WindowImageSource> g_windowImages{nullptr};
std::atomic<WindowImageVersionSource> g_windowImageVersions{nullptr};

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM lParam) {
  reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
  return TRUE;
}

}  // namespace

void SetWindowImageSource(WindowImageSource source) { g_windowImages.store(source); }
WindowImageSource GetWindowImageSource() { return g_windowImages.load(); }
void SetWindowImageVersionSource(WindowImageVersionSource source) {
  g_windowImageVersions.store(source);
}
uint64_t WindowImageVersion(HWND hWnd) {
  const WindowImageVersionSource source = g_windowImageVersions.load();
  return source ? source(hWnd) : 0;
}

CUiTestDriver::CUiTestDriver(bool manualClock, bool fixedMetrics) : m_fixedMetrics(fixedMetrics) {
  win32::EnsureThreadQueue();
  if (manualClock) {
    m_clock = std::make_unique<win32::ManualClock>();
    win32::SetClock(m_clock.get());
  }
  if (fixedMetrics) {
    m_metrics = std::make_unique<CFixedTextEngine>();
    SetTextEngine(m_metrics.get());
  }
}

CUiTestDriver::~CUiTestDriver() {
  win32::SetThreadIdleHook(nullptr, nullptr);
  if (m_clock) win32::SetClock(nullptr);
  if (m_metrics) SetTextEngine(nullptr);
}

HWND CUiTestDriver::FindWindowByClass(const wchar_t* className, const wchar_t* title) const {
  return FindWindowW(className, title);
}

HWND CUiTestDriver::FindWindowByTitle(const wchar_t* title) const {
  return FindWindowW(nullptr, title);
}

CPaintManagerUI* CUiTestDriver::GetManager(HWND hWnd) {
  for (CPaintManagerUI* m : CPaintManagerUI::GetAllManagers())
    if (m->GetPaintWindow() == hWnd) return m;
  return nullptr;
}

CControlUI* CUiTestDriver::Find(HWND hWnd, const wchar_t* name) const {
  CPaintManagerUI* m = GetManager(hWnd);
  return m ? m->FindControl(name) : nullptr;
}

std::vector<HWND> CUiTestDriver::GetChildWindows(HWND parent) const {
  std::vector<HWND> out;
  if (parent && IsWindow(parent))
    EnumChildWindows(parent, &CollectChild, reinterpret_cast<LPARAM>(&out));
  return out;
}

HWND CUiTestDriver::FindChildWindow(HWND parent, const wchar_t* className,
                                    const wchar_t* title) const {
  for (HWND h : GetChildWindows(parent)) {
    wchar_t buf[256] = {};
    if (className) {
      GetClassNameW(h, buf, 256);
      if (_wcsicmp(buf, className) != 0) continue;
    }
    if (title) {
      GetWindowTextW(h, buf, 256);
      if (wcscmp(buf, title) != 0) continue;
    }
    return h;
  }
  return nullptr;
}

POINT CUiTestDriver::CenterOf(HWND hWnd, const wchar_t* name, bool* found) const {
  *found = false;
  CPaintManagerUI* m = GetManager(hWnd);
  if (!m) return POINT{0, 0};
  // Positions and link areas are known after a layout and a paint.
  m->Paint();
  CControlUI* c = m->FindControl(name);
  if (!c || !c->IsVisible()) return POINT{0, 0};
  const RECT& rc = c->GetPos();
  *found = rc.right > rc.left && rc.bottom > rc.top;
  return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

bool CUiTestDriver::MouseAt(HWND hWnd, POINT pt, UINT down, UINT up) {
  if (!IsWindow(hWnd)) return false;
  // The mouse goes where a person's would: to the window of this tree that
  // takes input at the point (a child window lying over the control gets it
  // in its own coordinates; hidden, disabled and transparent ones do not).
  POINT screen = pt;
  ClientToScreen(hWnd, &screen);
  HWND root = GetAncestor(hWnd, GA_ROOT);
  if (HWND target = win32::InputWindowFromPoint(root ? root : hWnd, screen)) {
    if (target != hWnd) {
      hWnd = target;
      pt = screen;
      ScreenToClient(hWnd, &pt);
    }
  }
  // The window the pointer was over before hears that it left.
  win32::SetMouseWindow(hWnd);
  LPARAM lp = MAKELPARAM(pt.x, pt.y);
  SendMessageW(hWnd, WM_MOUSEMOVE, 0, lp);
  if (down && IsWindow(hWnd)) {
    // The system activates the top-level window a click lands in unless the
    // window declines (WM_MOUSEACTIVATE); the kit then takes the focus.
    HWND top = GetAncestor(hWnd, GA_ROOT);
    if (!top) top = hWnd;
    const LRESULT ma = SendMessageW(hWnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                    MAKELPARAM(HTCLIENT, down));
    if (ma != MA_NOACTIVATE && ma != MA_NOACTIVATEANDEAT && IsWindow(top) && IsWindowEnabled(top) &&
        GetActiveWindow() != top)
      SetActiveWindow(top);
    if (!IsWindow(hWnd)) {
      Pump();
      return true;
    }
  }
  if (down && IsWindow(hWnd))
    SendMessageW(hWnd, down, down == WM_RBUTTONDOWN ? MK_RBUTTON : MK_LBUTTON, lp);
  if (up && IsWindow(hWnd)) SendMessageW(hWnd, up, 0, lp);
  Pump();
  return true;
}

bool CUiTestDriver::Click(HWND hWnd, const wchar_t* name) {
  bool found = false;
  POINT pt = CenterOf(hWnd, name, &found);
  return found && MouseAt(hWnd, pt, WM_LBUTTONDOWN, WM_LBUTTONUP);
}

namespace {

// The window and centre of a control given by pointer, after a paint so that
// its position is known.
bool Locate(CControlUI* control, HWND* hWnd, POINT* pt) {
  if (!control) return false;
  CPaintManagerUI* m = nullptr;
  for (CPaintManagerUI* each : CPaintManagerUI::GetAllManagers())
    if (each->IsAlive(control)) m = each;
  if (!m || !m->GetPaintWindow()) return false;
  m->Paint();
  if (!m->IsAlive(control) || !control->IsVisible()) return false;
  const RECT& rc = control->GetPos();
  if (rc.right <= rc.left || rc.bottom <= rc.top) return false;
  *hWnd = m->GetPaintWindow();
  *pt = POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  return true;
}

}  // namespace

bool CUiTestDriver::Click(CControlUI* control) {
  HWND h = nullptr;
  POINT pt{};
  return Locate(control, &h, &pt) && MouseAt(h, pt, WM_LBUTTONDOWN, WM_LBUTTONUP);
}

bool CUiTestDriver::DoubleClick(CControlUI* control) {
  HWND h = nullptr;
  POINT pt{};
  if (!Locate(control, &h, &pt)) return false;
  MouseAt(h, pt, WM_LBUTTONDOWN, WM_LBUTTONUP);
  return MouseAt(h, pt, WM_LBUTTONDBLCLK, WM_LBUTTONUP);
}

bool CUiTestDriver::RightClick(CControlUI* control) {
  HWND h = nullptr;
  POINT pt{};
  return Locate(control, &h, &pt) && MouseAt(h, pt, WM_RBUTTONDOWN, WM_RBUTTONUP);
}

bool CUiTestDriver::ClickAt(HWND hWnd, POINT pt) {
  if (CPaintManagerUI* m = GetManager(hWnd)) m->Paint();
  return MouseAt(hWnd, pt, WM_LBUTTONDOWN, WM_LBUTTONUP);
}

HWND CUiTestDriver::ClickAtScreen(POINT screenPt) {
  HWND hWnd = WindowFromPoint(screenPt);
  if (!hWnd) return nullptr;
  POINT pt = screenPt;
  ScreenToClient(hWnd, &pt);
  return ClickAt(hWnd, pt) ? hWnd : nullptr;
}

bool CUiTestDriver::DoubleClick(HWND hWnd, const wchar_t* name) {
  bool found = false;
  POINT pt = CenterOf(hWnd, name, &found);
  if (!found) return false;
  MouseAt(hWnd, pt, WM_LBUTTONDOWN, WM_LBUTTONUP);
  return MouseAt(hWnd, pt, WM_LBUTTONDBLCLK, WM_LBUTTONUP);
}

bool CUiTestDriver::RightClick(HWND hWnd, const wchar_t* name) {
  bool found = false;
  POINT pt = CenterOf(hWnd, name, &found);
  return found && MouseAt(hWnd, pt, WM_RBUTTONDOWN, WM_RBUTTONUP);
}

bool CUiTestDriver::Hover(HWND hWnd, const wchar_t* name) {
  bool found = false;
  POINT pt = CenterOf(hWnd, name, &found);
  return found && MouseAt(hWnd, pt, 0, 0);
}

bool CUiTestDriver::ClickLink(HWND hWnd, const wchar_t* name, int linkIndex) {
  CPaintManagerUI* m = GetManager(hWnd);
  if (!m) return false;
  m->Paint();
  auto* text = static_cast<CTextUI*>(
      m->FindControl(name) ? m->FindControl(name)->GetInterface(L"Text") : nullptr);
  if (!text || linkIndex < 0 || linkIndex >= text->GetLinkCount()) return false;
  RECT rc = text->GetLinkRect(linkIndex);
  return MouseAt(hWnd, POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}, WM_LBUTTONDOWN,
                 WM_LBUTTONUP);
}

bool CUiTestDriver::FocusControl(HWND hWnd, const wchar_t* name) {
  CControlUI* c = Find(hWnd, name);
  if (!c) return false;
  // The window takes the keyboard focus first, as a click into it would.
  if (GetFocus() != hWnd && IsWindowEnabled(hWnd)) ::SetFocus(hWnd);
  CPaintManagerUI* m = GetManager(hWnd);
  if (!m || !m->IsAlive(c)) return false;
  c->SetFocus();
  return true;
}

void CUiTestDriver::PostKey(HWND hWnd, UINT vk, bool down, bool alt, LPARAM extra) {
  // lParam: repeat count 1, bit 29 with Alt held, bits 30/31 on release.
  LPARAM lp = 1 | extra;
  if (alt) lp |= 1 << 29;
  if (!down) lp |= static_cast<LPARAM>(0xC0000000u);
  const UINT msg =
      alt || vk == VK_MENU ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  PostMessageW(hWnd, msg, vk, lp);
}

bool CUiTestDriver::TypeText(HWND hWnd, const wchar_t* name, const wchar_t* text) {
  if (!text || !FocusControl(hWnd, name)) return false;
  for (const wchar_t* p = text; *p; ++p) {
    const wchar_t ch = *p;
    UINT vk = 0;
    bool shift = false;
    if (ch >= L'a' && ch <= L'z')
      vk = ch - L'a' + 'A';
    else if (ch >= L'A' && ch <= L'Z') {
      vk = ch;
      shift = true;
    } else if (ch >= L'0' && ch <= L'9')
      vk = ch;
    else if (ch == L' ')
      vk = VK_SPACE;
    else if (ch == L'\r' || ch == L'\n')
      vk = VK_RETURN;
    else if (ch == L'\t')
      vk = VK_TAB;
    else if (ch == L'\b')
      vk = VK_BACK;
    if (ch == L'\n' && p > text && p[-1] == L'\r') continue;  // CR LF is one Enter
    if (shift) PostKey(hWnd, VK_SHIFT, true, false);
    if (vk) {
      PostKey(hWnd, vk, true, false);
      PostKey(hWnd, vk, false, false);
    } else {
      // No key of its own: the character rides on VK_PACKET.
      PostKey(hWnd, VK_PACKET, true, false, static_cast<LPARAM>(ch) << 16);
      PostKey(hWnd, VK_PACKET, false, false, static_cast<LPARAM>(ch) << 16);
    }
    if (shift) PostKey(hWnd, VK_SHIFT, false, false);
  }
  Pump();
  return true;
}

bool CUiTestDriver::TypeImeText(HWND hWnd, const wchar_t* name, const wchar_t* text) {
  if (!text || !FocusControl(hWnd, name)) return false;
  for (const wchar_t* p = text; *p; ++p)
    PostMessageW(hWnd, WM_IME_CHAR, static_cast<WPARAM>(*p), 1);
  Pump();
  return true;
}

void CUiTestDriver::PressKey(HWND hWnd, UINT vk) {
  PostMessageW(hWnd, WM_KEYDOWN, vk, 0);
  PostMessageW(hWnd, WM_KEYUP, vk, 0);
  Pump();
}

void CUiTestDriver::PressKey(HWND hWnd, UINT vk, UINT modifiers) {
  const bool alt = (modifiers & kAlt) != 0;
  if (modifiers & kCtrl) PostKey(hWnd, VK_CONTROL, true, alt);
  if (modifiers & kShift) PostKey(hWnd, VK_SHIFT, true, alt);
  if (alt) PostKey(hWnd, VK_MENU, true, true);
  PostKey(hWnd, vk, true, alt);
  PostKey(hWnd, vk, false, alt);
  if (alt) PostKey(hWnd, VK_MENU, false, true);
  if (modifiers & kShift) PostKey(hWnd, VK_SHIFT, false, alt);
  if (modifiers & kCtrl) PostKey(hWnd, VK_CONTROL, false, alt);
  Pump();
}

bool CUiTestDriver::Wheel(HWND hWnd, const wchar_t* name, int notches) {
  bool found = false;
  POINT pt = CenterOf(hWnd, name, &found);
  if (!found) return false;
  // The wheel message carries screen coordinates and goes to the window
  // under the pointer, as a click does, whichever window has the focus.
  POINT screen = pt;
  ClientToScreen(hWnd, &screen);
  HWND root = GetAncestor(hWnd, GA_ROOT);
  if (HWND under = win32::InputWindowFromPoint(root ? root : hWnd, screen)) {
    hWnd = under;
    pt = screen;
    ScreenToClient(hWnd, &pt);
  }
  win32::SetMouseWindow(hWnd);
  SendMessageW(hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
  PostMessageW(hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<short>(notches * WHEEL_DELTA)),
               MAKELPARAM(screen.x, screen.y));
  Pump();
  return true;
}

bool CUiTestDriver::SelectItem(HWND hWnd, const wchar_t* name, int index) {
  CControlUI* c = Find(hWnd, name);
  if (!c) return false;
  auto* owner = static_cast<IListOwnerUI*>(c->GetInterface(L"IListOwner"));
  if (owner) {
    bool ok = owner->SelectItem(index, false);
    Pump();
    return ok;
  }
  auto* tab = static_cast<CTabLayoutUI*>(c->GetInterface(L"TabLayout"));
  if (tab) {
    bool ok = tab->SelectItem(index);
    Pump();
    return ok;
  }
  return false;
}

void CUiTestDriver::AdvanceClock(uint64_t ms) {
  if (m_clock) m_clock->Advance(ms);
  Pump();
}

int CUiTestDriver::Pump(int maxMessages) {
  int count = 0;
  MSG msg;
  while (count < maxMessages && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ++count;
    if (msg.message == WM_QUIT) {
      // Leave the quit message for the test's own loop, ahead of the rest.
      win32::PostQuitFirst(win32::CurrentThreadId(), static_cast<int>(msg.wParam));
      break;
    }
    if (win32::IsWakeMessage(msg)) continue;
    if (!CPaintManagerUI::TranslateMessage(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return count;
}

void CUiTestDriver::IdleThunk(void* self) {
  auto* driver = static_cast<CUiTestDriver*>(self);
  std::vector<std::function<void()>> actions;
  actions.swap(driver->m_idleActions);
  for (auto& a : actions) a();
  // Actions queued meanwhile need another idle period; a message posted now
  // (after any pumping the actions did) starts one.
  if (!driver->m_idleActions.empty()) PostMessageW(nullptr, WM_NULL, 0, 0);
}

void CUiTestDriver::RunWhenIdle(std::function<void()> action) {
  m_idleActions.push_back(std::move(action));
  win32::SetThreadIdleHook(&CUiTestDriver::IdleThunk, this);
  // A message starts a new idle period, so a loop that already made its
  // pass makes another one.
  PostMessageW(nullptr, WM_NULL, 0, 0);
}

CDuiString CUiTestDriver::GetText(HWND hWnd, const wchar_t* name) const {
  CControlUI* c = Find(hWnd, name);
  return c ? c->GetText() : CDuiString();
}

bool CUiTestDriver::IsVisible(HWND hWnd, const wchar_t* name) const {
  CControlUI* c = Find(hWnd, name);
  return c && c->IsVisible();
}

bool CUiTestDriver::IsEnabled(HWND hWnd, const wchar_t* name) const {
  CControlUI* c = Find(hWnd, name);
  return c && c->IsEnabled();
}

bool CUiTestDriver::IsSelected(HWND hWnd, const wchar_t* name) const {
  CControlUI* c = Find(hWnd, name);
  if (!c) return false;
  if (auto* opt = static_cast<COptionUI*>(c->GetInterface(L"Option"))) return opt->IsSelected();
  if (auto* item = static_cast<IListItemUI*>(c->GetInterface(L"ListItem")))
    return item->IsSelected();
  return false;
}

int CUiTestDriver::GetCurSel(HWND hWnd, const wchar_t* name) const {
  CControlUI* c = Find(hWnd, name);
  if (!c) return -1;
  if (auto* owner = static_cast<IListOwnerUI*>(c->GetInterface(L"IListOwner")))
    return owner->GetCurSel();
  if (auto* tab = static_cast<CTabLayoutUI*>(c->GetInterface(L"TabLayout")))
    return tab->GetCurSel();
  return -1;
}

RECT CUiTestDriver::GetPos(HWND hWnd, const wchar_t* name) const {
  CPaintManagerUI* m = GetManager(hWnd);
  if (!m) return RECT{0, 0, 0, 0};
  m->UpdateLayout();
  CControlUI* c = m->FindControl(name);
  return c ? c->GetPos() : RECT{0, 0, 0, 0};
}

bool CUiTestDriver::SavePng(HWND hWnd, const wchar_t* path) {
  CPaintManagerUI* m = GetManager(hWnd);
  return m && m->SaveToPng(path);
}

namespace {

// What the compositions on this thread drew (see ComposeCounts).
thread_local TComposeCounts g_counts;

bool Meets(const cairo_region_t* area, const RECT& rc) {
  if (rc.right <= rc.left || rc.bottom <= rc.top) return false;
  if (!area) return true;
  const cairo_rectangle_int_t r{rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top};
  return cairo_region_contains_rectangle(area, &r) != CAIRO_REGION_OVERLAP_OUT;
}

// A grey box with a label where a web page or a Flash movie sits, unless
// the movie draws a real picture of its own (a stream played on a display),
// seen within its containers as the kit draws their items. Only the
// controls that meet `area` (null: everywhere) are walked: a frame of an
// animated picture does not walk a large window's whole tree.
void DrawPlaceholders(cairo_t* cr, CControlUI* control, CPaintManagerUI* m, RECT within,
                      const cairo_region_t* area) {
  if (!control || !control->IsVisible()) return;
  const RECT rc = control->GetPos();
  RECT seen{0, 0, 0, 0};
  if (!UiIntersectRect(&seen, rc, within) || !Meets(area, seen)) return;
  ++g_counts.controlsWalked;
  const wchar_t* cls = control->GetClass();
  const bool web = wcscmp(cls, L"WebBrowserUI") == 0;
  const bool flash = wcscmp(cls, L"FlashUI") == 0 && !control->GetInterface(L"FlashOwnPicture");
  if (web || flash) {
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    cairo_save(cr);
    cairo_rectangle(cr, seen.left, seen.top, seen.right - seen.left, seen.bottom - seen.top);
    cairo_clip(cr);
    cairo_rectangle(cr, rc.left, rc.top, w, h);
    cairo_set_source_rgba(cr, 0.85, 0.85, 0.85, web ? 1.0 : 0.6);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    std::wstring label =
        std::wstring(web ? L"web page" : L"Flash movie") + L" " + control->GetName().str();
    TFontInfo font = *m->GetDefaultFontInfo();
    GetTextEngine()->DrawRun(cr, font, rc.left + 4, rc.top + 4, label, 0xFF404040);
    cairo_restore(cr);
  }
  if (auto* box = static_cast<IContainerUI*>(control->GetInterface(L"IContainer")))
    for (int i = 0; i < box->GetCount(); ++i)
      DrawPlaceholders(cr, box->GetItemAt(i), m, seen, area);
}

// An image in Cairo's error state is never a source: it would put the
// context into its error state and blank all that is composed after it.
void PaintImage(cairo_t* cr, cairo_surface_t* image) {
  if (!image) return;
  ++g_counts.imagesCopied;
  if (UiImageUsable(image)) {
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
  }
  cairo_surface_destroy(image);
}

// The window's picture within `area` (its client coordinates; null: all of
// it). Child windows that do not meet the area are passed over, with their
// images and their kit's paint: the frame of an animated picture composes
// the windows under it and no others.
void DrawWindowArea(cairo_t* cr, HWND hWnd, int depth, const cairo_region_t* area) {
  if ((depth > 0 && !IsWindowVisible(hWnd)) || depth > 16) return;
  ++g_counts.windows;
  cairo_surface_t* screen = nullptr;
  cairo_surface_t* layered = nullptr;
  if (WindowImageSource source = GetWindowImageSource()) source(hWnd, &screen, &layered);
  if (layered) {
    // A layered window shows its image and nothing else.
    if (screen) cairo_surface_destroy(screen);
    PaintImage(cr, layered);
  } else {
    if (CPaintManagerUI* m = CUiTestDriver::GetManager(hWnd)) {
      // Composed at every frame of a playing stream: a window's kit paints
      // again only when something in it changed since its last picture,
      // and then what its paint would (the desktop composes before the
      // window's own paint came: a frame of the stream painted the whole
      // window there, a fifth of the shown room's window thread). The paint
      // is the one WM_PAINT would make, so it validates as WM_PAINT does
      // (first: what the paint itself invalidates waits for the next): the
      // window does not paint the same parts again when its WM_PAINT comes.
      if (!m->PaintIsCurrent()) {
        ++g_counts.kitPaints;
        std::vector<RECT> update;
        const bool some = win32::GetUpdateRectangles(hWnd, &update);
        ValidateRect(hWnd, nullptr);
        if (some)
          m->Paint(update);
        else
          m->Paint();
      }
      cairo_surface_t* kit = m->GetSurface();
      if (UiImageUsable(kit)) {
        cairo_set_source_surface(cr, kit, 0, 0);
        cairo_paint(cr);
      }
      const RECT all{0, 0, kMaxImageSide, kMaxImageSide};
      DrawPlaceholders(cr, m->GetRoot(), m, all, area);
    }
    PaintImage(cr, screen);
  }
  // Children at their places, the bottom of the z-order first.
  std::vector<HWND> children;
  for (HWND c = GetWindow(hWnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    RECT rc{0, 0, 0, 0};
    GetWindowRect(*it, &rc);
    POINT origin{rc.left, rc.top};
    ScreenToClient(hWnd, &origin);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    cairo_region_t* inChild = nullptr;
    if (area) {
      if (!Meets(area, RECT{origin.x, origin.y, origin.x + w, origin.y + h})) continue;
      inChild = cairo_region_copy(area);
      const cairo_rectangle_int_t place{origin.x, origin.y, w, h};
      cairo_region_intersect_rectangle(inChild, &place);
      cairo_region_translate(inChild, -origin.x, -origin.y);
    }
    cairo_save(cr);
    cairo_translate(cr, origin.x, origin.y);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    DrawWindowArea(cr, *it, depth + 1, inChild);
    cairo_restore(cr);
    if (inChild) cairo_region_destroy(inChild);
  }
}

}  // namespace

const TComposeCounts& ComposeCounts() { return g_counts; }
void ResetComposeCounts() { g_counts = TComposeCounts(); }

void CUiTestDriver::DrawWindowInto(cairo_t* cr, HWND hWnd, int depth) {
  DrawWindowImage(cr, hWnd, depth);
}

void DrawWindowImage(cairo_t* cr, HWND hWnd, int depth) {
  DrawWindowArea(cr, hWnd, depth, nullptr);
}

void ComposeWindowArea(cairo_surface_t* into, HWND hWnd, const cairo_region_t* area) {
  if (!UiImageUsable(into) || !area || cairo_region_is_empty(area) || !IsWindow(hWnd)) return;
  cairo_region_t* within = cairo_region_copy(area);
  const cairo_rectangle_int_t image{0, 0, cairo_image_surface_get_width(into),
                                    cairo_image_surface_get_height(into)};
  cairo_region_intersect_rectangle(within, &image);
  cairo_t* cr = cairo_create(into);
  const int n = cairo_region_num_rectangles(within);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(within, i, &r);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    g_counts.pixels += static_cast<uint64_t>(r.width) * static_cast<uint64_t>(r.height);
  }
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  DrawWindowArea(cr, hWnd, 0, within);
  cairo_destroy(cr);
  cairo_surface_flush(into);
  cairo_region_destroy(within);
}

void ComposeWindowArea(cairo_surface_t* into, HWND hWnd, const std::vector<RECT>& rects) {
  cairo_region_t* area = cairo_region_create();
  for (const RECT& r : rects) {
    if (r.right <= r.left || r.bottom <= r.top) continue;
    const cairo_rectangle_int_t add{r.left, r.top, r.right - r.left, r.bottom - r.top};
    cairo_region_union_rectangle(area, &add);
  }
  ComposeWindowArea(into, hWnd, area);
  cairo_region_destroy(area);
}

namespace {

// `clip`: the part of the top-level window's client area the window at
// `origin` (top-level client coordinates) is seen in.
void CollectImageChanges(HWND hWnd, POINT origin, RECT clip, int depth,
                         std::map<HWND, uint64_t>* seen, const std::map<HWND, uint64_t>& before,
                         std::vector<RECT>* out) {
  if ((depth > 0 && !IsWindowVisible(hWnd)) || depth > 16) return;
  RECT client{0, 0, 0, 0};
  GetClientRect(hWnd, &client);
  RECT mine{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  if (!UiIntersectRect(&mine, mine, clip)) return;
  if (const uint64_t version = WindowImageVersion(hWnd)) {
    (*seen)[hWnd] = version;
    auto it = before.find(hWnd);
    if (it == before.end() || it->second != version) out->push_back(mine);
  } else if (before.count(hWnd)) {
    out->push_back(mine);  // its image is gone
  }
  for (HWND c = GetWindow(hWnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT rc{0, 0, 0, 0};
    GetWindowRect(c, &rc);
    POINT at{rc.left, rc.top};
    ScreenToClient(hWnd, &at);
    CollectImageChanges(c, POINT{origin.x + at.x, origin.y + at.y}, mine, depth + 1, seen, before,
                        out);
  }
}

}  // namespace

void WindowImageChanges(HWND top, std::map<HWND, uint64_t>* versions, std::vector<RECT>* out) {
  std::map<HWND, uint64_t> seen;
  RECT client{0, 0, 0, 0};
  GetClientRect(top, &client);
  if (IsWindow(top)) CollectImageChanges(top, POINT{0, 0}, client, 0, &seen, *versions, out);
  versions->swap(seen);
}

cairo_surface_t* CUiTestDriver::ComposeWindow(HWND hWnd) { return ComposeWindowImage(hWnd); }

cairo_surface_t* ComposeWindowImage(HWND hWnd) {
  if (!IsWindow(hWnd)) return nullptr;
  RECT rc{0, 0, 0, 0};
  GetClientRect(hWnd, &rc);
  wchar_t cls[64] = L"";
  GetClassNameW(hWnd, cls, 64);
  const std::string whose = "picture of window " + WideToUtf8(cls);
  cairo_surface_t* out = UiCreateImage(rc.right, rc.bottom, whose.c_str());
  if (!out) return nullptr;
  cairo_t* cr = cairo_create(out);
  DrawWindowImage(cr, hWnd, 0);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return out;
}

bool CUiTestDriver::SaveWindowPng(HWND hWnd, const wchar_t* path) {
  cairo_surface_t* image = ComposeWindow(hWnd);
  if (!image || !path) {
    if (image) cairo_surface_destroy(image);
    return false;
  }
  const bool ok =
      cairo_surface_write_to_png(image, WideToUtf8(path).c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return ok;
}

}  // namespace DuiLib
