#include "ui/UITestDriver.h"

namespace DuiLib {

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

HWND CUiTestDriver::FindWindowByTitle(const wchar_t* title) const { return FindWindowW(nullptr, title); }

CPaintManagerUI* CUiTestDriver::GetManager(HWND hWnd) {
  for (CPaintManagerUI* m : CPaintManagerUI::GetAllManagers())
    if (m->GetPaintWindow() == hWnd) return m;
  return nullptr;
}

CControlUI* CUiTestDriver::Find(HWND hWnd, const wchar_t* name) const {
  CPaintManagerUI* m = GetManager(hWnd);
  return m ? m->FindControl(name) : nullptr;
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
  LPARAM lp = MAKELPARAM(pt.x, pt.y);
  SendMessageW(hWnd, WM_MOUSEMOVE, 0, lp);
  if (down && IsWindow(hWnd)) SendMessageW(hWnd, down, down == WM_RBUTTONDOWN ? MK_RBUTTON : MK_LBUTTON, lp);
  if (up && IsWindow(hWnd)) SendMessageW(hWnd, up, 0, lp);
  Pump();
  return true;
}

bool CUiTestDriver::Click(HWND hWnd, const wchar_t* name) {
  bool found = false;
  POINT pt = CenterOf(hWnd, name, &found);
  return found && MouseAt(hWnd, pt, WM_LBUTTONDOWN, WM_LBUTTONUP);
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
  auto* text = static_cast<CTextUI*>(m->FindControl(name) ? m->FindControl(name)->GetInterface(L"Text") : nullptr);
  if (!text || linkIndex < 0 || linkIndex >= text->GetLinkCount()) return false;
  RECT rc = text->GetLinkRect(linkIndex);
  return MouseAt(hWnd, POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}, WM_LBUTTONDOWN, WM_LBUTTONUP);
}

bool CUiTestDriver::TypeText(HWND hWnd, const wchar_t* name, const wchar_t* text) {
  CControlUI* c = Find(hWnd, name);
  if (!c || !text) return false;
  c->SetFocus();
  for (const wchar_t* p = text; *p && IsWindow(hWnd); ++p) SendMessageW(hWnd, WM_CHAR, static_cast<WPARAM>(*p), 0);
  Pump();
  return true;
}

void CUiTestDriver::PressKey(HWND hWnd, UINT vk) {
  PostMessageW(hWnd, WM_KEYDOWN, vk, 0);
  PostMessageW(hWnd, WM_KEYUP, vk, 0);
  Pump();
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
      // Leave the quit message for the test's own loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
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
  if (auto* item = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"))) return item->IsSelected();
  return false;
}

int CUiTestDriver::GetCurSel(HWND hWnd, const wchar_t* name) const {
  CControlUI* c = Find(hWnd, name);
  if (!c) return -1;
  if (auto* owner = static_cast<IListOwnerUI*>(c->GetInterface(L"IListOwner"))) return owner->GetCurSel();
  if (auto* tab = static_cast<CTabLayoutUI*>(c->GetInterface(L"TabLayout"))) return tab->GetCurSel();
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

}  // namespace DuiLib
