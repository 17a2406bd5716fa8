// CFlashGift: plays GiftEffectShow records through its Flash window object.
#include <GiftAnimation.h>

#include <cwctype>

#include "FlashWnd.h"

namespace _gift2014 {

namespace {

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

}  // namespace

CFlashGift::CFlashGift() = default;

CFlashGift::~CFlashGift() { DestroyFlashWnd(); }

void CFlashGift::DestroyFlashWnd() {
  delete m_flashWnd;
  m_flashWnd = nullptr;
}

HWND CFlashGift::CreateGiftWnd(HWND parent, int x, int y, unsigned cx, unsigned cy) {
  DestroyFlashWnd();
  // The object stays, also when the steps below fail: ShowGift then keeps
  // failing until the windows are made again.
  m_flashWnd = new CFlashWnd;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // Always a host of our own: a top-level window of that name could only
  // belong to another program.
  HWND host = CreateWindowExW(0, L"button", L"FlashClassWnd", WS_CHILD | WS_DISABLED, x, y,
                              static_cast<int>(cx), static_cast<int>(cy), parent, nullptr, instance,
                              nullptr);
  if (!host) return nullptr;
  if (!m_flashWnd->CreateControlWindow(CLSID_ShockwaveFlash, WS_EX_LAYERED,
                                       WS_POPUP | WS_DISABLED | WS_CLIPSIBLINGS, host, instance)) {
    // Without a control the windows are of no use, and an empty popup
    // would still take clicks meant for the room.
    m_flashWnd->DestroyWindows();
    return nullptr;
  }
  return host;
}

long CFlashGift::LoadGift(const wchar_t* path) {
  m_moviePath = path ? path : L"";
  return 0;
}

void CFlashGift::OnWindowSize() {
  if (!m_flashWnd) return;
  HWND host = m_flashWnd->GetHostWnd(), flash = m_flashWnd->GetHWND();
  HWND parent = host ? GetParent(host) : nullptr;
  if (!parent) return;
  RECT rc{0, 0, 0, 0};
  GetClientRect(parent, &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  const UINT keep = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
  ::SetWindowPos(host, nullptr, 0, 0, w, h, keep);
  if (flash) {
    ::SetWindowPos(flash, nullptr, 0, 0, w, h, keep);
    SendMessageW(flash, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<WORD>(w), static_cast<WORD>(h)));
  }
}

void CFlashGift::OnWindowMove() {
  if (!m_flashWnd || !m_flashWnd->GetHWND()) return;
  RECT rc{0, 0, 0, 0};
  GetWindowRect(m_flashWnd->GetHostWnd(), &rc);
  ::SetWindowPos(m_flashWnd->GetHWND(), nullptr, rc.left, rc.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

long CFlashGift::ShowGift(GiftEffectShow* show, HWND parent, int x, int y, unsigned cx,
                          unsigned cy) {
  if (!m_flashWnd) CreateGiftWnd(parent, x, y, cx, cy);
  if (!show || !m_flashWnd) return 1;
  flash::CFlashPlayer* control = m_flashWnd->Control();
  if (m_flashWnd->GetHWND() && IsWindow(m_flashWnd->GetHWND()) && control)
    m_flashWnd->CopyTexts(*show);
  if (!control) return 1;

  // A new id for this showing, also copied to the record.
  const HRESULT init = CoInitialize(nullptr);
  if (SUCCEEDED(CoCreateGuid(&m_flashWnd->ShowId()))) show->showId = m_flashWnd->ShowId();
  if (SUCCEEDED(init)) CoUninitialize();

  if (!EqualNoCase(show->swfPath, m_flashWnd->MoviePath()))
    return m_flashWnd->LoadMovie(show->swfPath);
  // The movie is loaded already: start it again.
  return m_flashWnd->StartMovie();
}

void CFlashGift::SetFront(bool front) {
  if (!m_flashWnd || !m_flashWnd->GetHWND()) return;
  HWND flash = m_flashWnd->GetHWND();
  if (front) {
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    ::SetWindowPos(flash, HWND_TOPMOST, 0, 0, 0, 0, keep);
    ::SetWindowPos(flash, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
  } else {
    ShowWindow(flash, SW_SHOWNOACTIVATE);
  }
}

HWND CFlashGift::GetHWND() { return m_flashWnd ? m_flashWnd->GetHWND() : nullptr; }

}  // namespace _gift2014
