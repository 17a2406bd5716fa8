/*
 * Shows one Flash movie per window object in a layered popup and reports its start and end to the
 * parent of the host window. CreateControlWindow has to succeed first, as LoadMovie uses the
 * control unchecked. A load only arms a flag; the control's "complete" event then starts the
 * movie, posts the start message and sends the texts. Redraw requests invalidate the popup, whose
 * WM_PAINT draws the control into a bitmap and hands that to the system. When the movie calls back
 * with "FlashEnd", the end is posted, the popup wiped and hidden and its bitmap freed.
 */
#include "FlashWnd.h"

#include <cstring>
#include <cwchar>

#include <gdiplus.h>

#include "ShowIds.h"

namespace _gift2014 {

const CLSID CLSID_ShockwaveFlash = {
    0xD27CDB6E, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

namespace {

const wchar_t kStartRequest[] = L"<invoke name=\"start\"></invoke>";
const long kReadyComplete = 4;

// Works on its own copy and keeps the length: "<b>" becomes " b ".
std::wstring WithoutAngleBrackets(std::wstring text) {
  for (auto& c : text)
    if (c == L'<' || c == L'>') c = L' ';
  return text;
}

}  // namespace

CFlashWnd::CFlashWnd() {
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr);
}

// The order matters. The windows go first, because a class cannot be unregistered while a window
// of it exists. The handler is detached before the control is released, so that its teardown
// cannot call back into this object.
CFlashWnd::~CFlashWnd() {
  DestroyWindows();
  if (!m_className.empty()) UnregisterClassW(m_className.c_str(), m_instance);
  if (m_control) {
    m_control->SetEventHandler(nullptr);
    m_control.reset();
  }
  FreeBuffers();
  if (m_gdiplusToken) Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

// The popup needs its own DestroyWindow: Windows makes the top-level window above the host its
// owner, so destroying the host alone would leave it. The IsWindow checks cover windows that
// already went with the room. May be called repeatedly, since both handles end up null.
void CFlashWnd::DestroyWindows() {
  // Windows are destroyed properly, never by sending WM_DESTROY by hand.
  if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  if (m_host && IsWindow(m_host)) DestroyWindow(m_host);
  m_host = nullptr;
}

// A fresh GUID per call keeps two window objects in one process from registering the same class
// name. Empty when no GUID could be made, which CreateControlWindow treats as failure.
std::wstring CFlashWnd::NewWindowClassName() {
  GUID id{};
  const HRESULT init = CoInitialize(nullptr);
  const HRESULT made = CoCreateGuid(&id);
  // S_FALSE (COM was already initialised on this thread) counts as success and must be balanced
  // too; a failed CoInitialize must not be.
  if (SUCCEEDED(init)) CoUninitialize();
  if (FAILED(made)) return L"";
  wchar_t name[128];
  swprintf(name, 128, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
           id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return name;
}

// Nothing is undone here on failure. The host is recorded before the first step that can fail, so
// the caller can clean up with DestroyWindows whatever was reached.
bool CFlashWnd::CreateControlWindow(const CLSID& clsid, DWORD exStyle, DWORD style, HWND host,
                                    HINSTANCE instance) {
  m_clsid = clsid;
  m_instance = instance;
  m_host = host;
  m_transparent = (exStyle & WS_EX_LAYERED) != 0;
  m_child = (style & WS_CHILD) != 0;

  m_className = NewWindowClassName();
  if (m_className.empty()) return false;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = m_className.c_str();
  if (!RegisterClassExW(&wc)) {
    // An empty name tells the destructor that there is no class to unregister.
    m_className.clear();
    return false;
  }

  RECT rc{0, 0, 0, 0};
  // A child is placed in the host's client coordinates, a popup in screen coordinates.
  if (m_child)
    GetClientRect(host, &rc);
  else
    GetWindowRect(host, &rc);
  m_hwnd = CreateWindowExW(exStyle, m_className.c_str(), L"TransparentFlashWnd",
                           style | WS_SYSMENU | WS_MINIMIZEBOX, rc.left, rc.top, rc.right - rc.left,
                           rc.bottom - rc.top, host, nullptr, instance, this);
  if (!m_hwnd) return false;
  if (GetParent(host) == GetDesktopWindow() || !GetParent(host))
    ::SetWindowPos(m_hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  else
    ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);

  // The control itself.
  m_control = flash::CreatePlayer();
  if (!m_control) return false;
  if (!ConfigureControl()) return false;
  AfterActivation();
  return true;
}

bool CFlashWnd::ConfigureControl() {
  const long version = m_control->FlashVersion();
  // The major version sits in bits 16 to 23: 0x00080016 gives 8. It selects the two-pass drawing
  // in RenderToLayer.
  m_flash8 = ((version >> 16) & 0xFF) == 8;
  m_control->SetEventHandler(this);
  // The control asks for a redraw when it has a new picture (a gift's
  // picture arriving after the movie started).
  m_control->SetRedraw([this] {
    // The control can outlive the window, and InvalidateRect with a null handle would repaint
    // every window on the desktop.
    if (m_hwnd) InvalidateRect(m_hwnd, nullptr, FALSE);
  });
  // A refused property leaves the control's default; nothing more.
  if (m_transparent) m_control->PutWMode(L"transparent");
  m_control->PutScale(L"showAll");
  m_control->PutBackgroundColor(0);
  m_control->PutEmbedMovie(false);
  return true;
}

// The host stays in use while hidden: its client area gives the drawing bounds and its parent
// receives the gift messages.
void CFlashWnd::AfterActivation() {
  ShowWindow(m_host, SW_HIDE);
  m_control->PutEmbedMovie(true);
}

// Copied because the texts are sent only when the movie starts, which after a load is a later
// event.
void CFlashWnd::CopyTexts(const GiftEffectShow& show) {
  m_userName = show.userName;
  m_toUserName = show.toUserName;
  m_giftName = show.giftName;
  m_giftCount = show.giftCount;
}

long CFlashWnd::LoadMovie(const std::wstring& path) {
  m_moviePath = path;
  // Armed before the call, so a "complete" report arriving from within LoadMovie is not missed.
  m_awaitingStart = true;
  if (FAILED(m_control->LoadMovie(0, path.c_str()))) {
    // Not loaded: the next record of this path must load it again, not
    // restart whatever movie was loaded before.
    m_moviePath.clear();
    m_awaitingStart = false;
    return 1;
  }
  return 0;
}

// Reached from the "complete" event after a load, or directly from ShowGift when the same path is
// shown again. The start message carries 0 for success and 1 when the movie refused the call; a
// refused start sends no texts.
long CFlashWnd::StartMovie() {
  if (!m_control) return 1;
  if (FAILED(m_control->CallFunction(kStartRequest, nullptr))) {
    PostToHostParent(WM_GIFT_FLASH_START, 1);
    return 1;
  }
  PostToHostParent(WM_GIFT_FLASH_START, 0);
  SendTexts();
  // The window was hidden at the last movie's end; it shows again (without
  // taking the focus) while the room is on the screen. The control draws
  // its frames from now on.
  if (m_hwnd) {
    HWND room = m_host ? GetParent(m_host) : nullptr;
    if (!IsWindowVisible(m_hwnd) && room && IsWindowVisible(room))
      ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
    InvalidateRect(m_hwnd, nullptr, FALSE);
  }
  return 0;
}

void CFlashWnd::SendTexts() {
  // Names lose "<" and ">" as before; every argument is escaped for the
  // movie's XML, so no text can end its argument or add one.
  const std::wstring request = flash::BuildInvoke(
      L"setData", {WithoutAngleBrackets(m_userName), WithoutAngleBrackets(m_toUserName),
                   std::to_wstring(m_giftCount), m_giftName});
  std::wstring answer;
  (void)m_control->CallFunction(request.c_str(), &answer);
}

void CFlashWnd::PostToHostParent(UINT msg, WPARAM wParam) {
  HWND parent = m_host ? GetParent(m_host) : nullptr;
  if (!parent) return;
  // A posted message is read later, when ShowGift may already have written the next id into
  // m_showId; hence the pointer goes through KeepShowId.
  PostMessageW(parent, msg, wParam, reinterpret_cast<LPARAM>(KeepShowId(m_showId)));
}

HRESULT CFlashWnd::OnReadyStateChange(long newState) {
  if (newState == kReadyComplete && m_awaitingStart) {
    // Cleared before starting, so a further "complete" report, even one raised during the call,
    // does not start the movie twice.
    m_awaitingStart = false;
    StartMovie();
  }
  return S_OK;
}

HRESULT CFlashWnd::FlashCall(const wchar_t* request) {
  if (request && wcsstr(request, L"FlashEnd")) {
    PostToHostParent(WM_GIFT_FLASH_END, 0);
    // Wiping needs the buffer, so it is freed only afterwards. The missing DC makes the next
    // RenderToLayer build new buffers.
    ClearAndHide();
    m_buffer.Free();
  }
  return S_OK;
}

// ---------------------------------------------------------------- drawing --

void CFlashWnd::ClearAndHide() {
  // A finished effect leaves nothing over the room: its last picture is
  // wiped and the window hidden, so it neither shows nor covers the room's
  // windows until the next movie starts.
  if (!m_hwnd || !IsWindow(m_hwnd)) return;
  if (m_buffer.dc && m_buffer.bits) {
    // The size comes from m_lastRect, not from the window: the buffer was made for that rectangle,
    // and a window enlarged since would make memset run past its end.
    const int w = m_lastRect.right - m_lastRect.left, h = m_lastRect.bottom - m_lastRect.top;
    if (w > 0 && h > 0) {
      memset(m_buffer.bits, 0, static_cast<size_t>(w) * h * 4);
      POINT pos{m_lastRect.left, m_lastRect.top};
      SIZE size{w, h};
      POINT src{0, 0};
      UpdateLayeredWindow(m_hwnd, nullptr, &pos, &size, m_buffer.dc, &src, 0, &m_blend, ULW_ALPHA);
    }
  }
  ShowWindow(m_hwnd, SW_HIDE);
}

void CFlashWnd::SDrawBuffer::Free() {
  if (dc) {
    // A bitmap still selected into a DC cannot be deleted, so the original one goes back first.
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
  }
  if (bitmap) DeleteObject(bitmap);
  dc = nullptr;
  bitmap = nullptr;
  oldBitmap = nullptr;
  bits = nullptr;
}

// Overwrites the handles without releasing them, so Free must come first. The pixel memory belongs
// to the bitmap and goes with it.
bool CFlashWnd::SDrawBuffer::Make(int w, int h) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // rows from the top
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* p = nullptr;
  dc = CreateCompatibleDC(nullptr);
  bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
  if (!dc || !bitmap || !p) return false;
  oldBitmap = SelectObject(dc, bitmap);
  bits = static_cast<BYTE*>(p);
  return true;
}

void CFlashWnd::FreeBuffers() {
  m_buffer.Free();
  m_white.Free();
}

void CFlashWnd::RenderToLayer(HDC hdc, const RECT* rect, BOOL erase) {
  if (!m_hwnd || !IsWindow(m_hwnd) || !IsWindowVisible(m_hwnd)) return;
  RECT bounds{0, 0, 0, 0};
  GetClientRect(m_host, &bounds);
  if (!m_transparent) {
    if (!m_control) return;
    HDC dc = hdc ? hdc : GetDC(m_hwnd);
    if (dc) m_control->Draw(dc, bounds);
    if (!hdc && dc) ReleaseDC(m_hwnd, dc);
    return;
  }

  RECT rc{0, 0, 0, 0};
  GetWindowRect(m_hwnd, &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return;
  // The position is compared too, so a mere move also rebuilds the buffers and m_lastRect keeps
  // describing what was drawn last.
  if (!m_buffer.dc || memcmp(&rc, &m_lastRect, sizeof(RECT)) != 0) {
    FreeBuffers();
    m_lastRect = rc;
    bool ok = m_buffer.Make(w, h);
    if (ok && m_flash8) ok = m_white.Make(w, h);
    if (!ok) {
      // With both buffers gone, the next paint tries again.
      FreeBuffers();
      return;
    }
    if (m_bitsPerPixel < 0) m_bitsPerPixel = GetDeviceCaps(m_buffer.dc, BITSPIXEL);
  }
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  if (m_control) {
    if (!m_flash8) {
      // Without clearing, the previous frame would show through wherever this one is transparent.
      memset(m_buffer.bits, 0, bytes);
      m_control->Draw(m_buffer.dc, bounds);
    } else {
      // Version 8 draws without alpha: draw over black and over white, and
      // take each pixel's alpha from how far the two passes differ.
      memset(m_buffer.bits, 0, bytes);
      memset(m_white.bits, 255, bytes);
      m_control->Draw(m_buffer.dc, bounds);
      m_control->Draw(m_white.dc, bounds);
      for (size_t i = 0; i < bytes; i += 4) {
        const int diff = static_cast<BYTE>(m_white.bits[i] - m_buffer.bits[i]) +
                         static_cast<BYTE>(m_white.bits[i + 1] - m_buffer.bits[i + 1]) +
                         static_cast<BYTE>(m_white.bits[i + 2] - m_buffer.bits[i + 2]);
        // Same colour in both passes: difference 0, alpha 255. Nothing drawn: 0 against 255 in
        // three channels, 765 / 3 = 255, alpha 0. A half-covered 200 gives about 100 and 227: 381
        // / 3 = 127, alpha 128. The colours from the black pass are already multiplied by alpha,
        // as ULW_ALPHA expects.
        m_buffer.bits[i + 3] = static_cast<BYTE>(255 - diff / 3);
      }
    }
  }
  POINT pos{rc.left, rc.top};
  SIZE size{w, h};
  POINT src{0, 0};
  UpdateLayeredWindow(m_hwnd, nullptr, &pos, &size, m_buffer.dc, &src, 0, &m_blend, ULW_ALPHA);
}

// --------------------------------------------------------- window procedure --

LRESULT CALLBACK CFlashWnd::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    // Set here because further messages arrive before CreateWindowExW returns, and HandleMessage
    // works with m_hwnd.
    if (auto* self = static_cast<CFlashWnd*>(cs->lpCreateParams)) self->m_hwnd = hwnd;
    return 0;
  }
  auto* self = reinterpret_cast<CFlashWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // The last message of a window. Cutting the link here also covers a popup destroyed by the
  // system together with its owner, so m_hwnd never names a dead window.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (self->m_hwnd == hwnd) self->m_hwnd = nullptr;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  return self->HandleMessage(msg, wParam, lParam);
}

LRESULT CFlashWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = m_hwnd;
  switch (msg) {
    case WM_SIZE:
      // The control's object rectangles follow the window; draw again.
      if (!m_control) return 1;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_RBUTTONDOWN:
      return 1;  // no context menu
    case WM_PAINT:
      if (m_transparent) {
        PAINTSTRUCT ps;
        // BeginPaint is needed although the picture goes to the layer: it validates the window,
        // and without it WM_PAINT would keep coming.
        BeginPaint(hwnd, &ps);
        RenderToLayer(ps.hdc, &ps.rcPaint, ps.fErase);
        EndPaint(hwnd, &ps);
        return 0;
      }
      break;
    // The coordinates are signed, as a monitor left of the primary one has negative x: 0xFFF6
    // means -10, not 65526. HTTRANSPARENT passes the click only to windows of the same thread.
    case WM_NCHITTEST:
      if (m_control) {
        // Clicks fall through where the movie draws nothing.
        POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        ScreenToClient(hwnd, &pt);
        RECT bounds{0, 0, 0, 0};
        GetClientRect(m_host, &bounds);
        return m_control->HitTest(bounds, pt) ? HTCLIENT : HTTRANSPARENT;
      }
      break;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) PostMessageW(m_host, msg, wParam, lParam);
      break;
    case WM_SYSCOMMAND:
      // Forwarded to the host's parent and still given to the default handling below.
      PostMessageW(GetParent(m_host), msg, wParam, lParam);
      break;
    case WM_LBUTTONDOWN:
      ReleaseCapture();
      break;
    case WM_NCACTIVATE:
      if (wParam == 1) {
        // Two levels above the host: if that window is minimised when the popup becomes active, it
        // is restored.
        HWND top = GetParent(GetParent(m_host));
        if (top && IsIconic(top)) SendMessageW(top, WM_SYSCOMMAND, SC_RESTORE, 0);
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace _gift2014
