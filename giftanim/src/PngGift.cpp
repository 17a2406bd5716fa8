// CPngGift: a special present drawn with GDI+ into an off-screen bitmap each
// step and shown in a layered popup whose opacity falls to zero.
#include <GiftAnimation.h>

#include <cwchar>

#include <gdiplus.h>
#include <wingdi.h>

namespace _gift2014 {

namespace {

// The family the pictures were designed for; the generic sans-serif family
// stands in where it is not installed.
const wchar_t kFontFamily[] = L"微软雅黑";
const int kLuckyType = 1500;
const int kAnimatedLevelFrom = 26;

const Gdiplus::ARGB kYellow = Gdiplus::Color::MakeARGB(255, 255, 247, 123);
const Gdiplus::ARGB kWhite = Gdiplus::Color::MakeARGB(255, 255, 255, 255);

// The first `max` characters and "...", for names of `max` characters or
// more. A wchar_t holds a whole code point, so no character is split.
std::wstring CutName(const std::wstring& name, size_t max) {
  return name.size() >= max ? name.substr(0, max) + L"..." : name;
}

struct TDigitLayout {
  int type;
  int nameX;  // -1: centred
  int nameXShift;
  int nameY;
  int boxX, boxY;
  const wchar_t* count;
  const wchar_t* phrase;
};

const TDigitLayout kDigitLayouts[] = {
    {99, 115, 0, 40, 185, 78, L"99个", L"   陪你长长久久！"},
    {333, -1, 0, 55, 180, 80, L"333个", L"   我要亲亲你~！"},
    {521, -1, 0, 40, 180, 70, L"521个", L"  我爱你~！"},
    {999, -1, 0, 75, 190, 100, L"999个", L""},
    {1314, -1, 30, 70, 245, 100, L"1314个", L""},
};

const TDigitLayout* DigitLayout(int type) {
  for (const auto& l : kDigitLayouts)
    if (l.type == type) return &l;
  return nullptr;
}

template <class T>
void Replace(T*& slot, T* value) {
  delete slot;
  slot = value;
}

// Loads a picture; null when the path is empty or the file cannot be read.
Gdiplus::Image* LoadImage(const wchar_t* path) {
  if (!path || !*path) return nullptr;
  auto* image = new Gdiplus::Image(path);
  if (image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0) {
    delete image;
    return nullptr;
  }
  return image;
}

}  // namespace

CPngGift::CPngGift() {
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr);
}

CPngGift::~CPngGift() {
  // Timer messages are this thread's and go with the window, so there is
  // nothing to wait for.
  if (m_hwnd) KillTimer(m_hwnd, PNG_TIMER_ID);
  OnClose();
  Replace(m_bkImage, static_cast<Gdiplus::Image*>(nullptr));
  Replace(m_levelIcon, static_cast<Gdiplus::Image*>(nullptr));
  Replace(m_giftIcon, static_cast<Gdiplus::Image*>(nullptr));
  Replace(m_gif, static_cast<Gdiplus::Image*>(nullptr));
  m_frameDimensions.clear();
  if (m_gdiplusToken) Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

const wchar_t* CPngGift::CreateClassName() {
  static wchar_t s_name[128];
  GUID id{};
  const HRESULT init = CoInitialize(nullptr);
  const HRESULT made = CoCreateGuid(&id);
  if (SUCCEEDED(init)) CoUninitialize();
  if (FAILED(made)) return nullptr;
  swprintf(s_name, 128, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
           id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return s_name;
}

HWND CPngGift::CreateGiftWnd(HWND parent, int x, int y, unsigned cx, unsigned cy) {
  if (m_hwnd) {
    // A second window would orphan the first.
    KillTimer(m_hwnd, PNG_TIMER_ID);
    OnClose();
    m_visible = false;
    m_present = nullptr;
  }
  m_parent = parent;
  const wchar_t* name = CreateClassName();
  if (!name) return nullptr;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = name;
  if (!RegisterClassExW(&wc)) return nullptr;
  m_className = name;
  m_alpha = 255;
  // Layered from the start: until its first step hands it a picture, the
  // shown window has nothing to show and must not cover the room (an
  // opaque window would be painted blank there).
  m_hwnd =
      CreateWindowExW(WS_EX_LAYERED, m_className.c_str(), L"PngWnd", WS_POPUP | WS_DISABLED, x, y,
                      static_cast<int>(cx), static_cast<int>(cy), parent, nullptr, instance, this);
  if (!m_hwnd) {
    UnregisterClassW(m_className.c_str(), instance);
    m_className.clear();
    return nullptr;
  }
  ShowWindow(m_hwnd, SW_HIDE);
  return m_hwnd;
}

void CPngGift::OnClose() {
  if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  if (!m_className.empty()) UnregisterClassW(m_className.c_str(), GetModuleHandleW(nullptr));
  m_className.clear();
}

LRESULT CALLBACK CPngGift::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return 0;
  }
  auto* self = reinterpret_cast<CPngGift*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_MOVE:
      self->OnWindowMove();
      break;
    case WM_TIMER:
      if (wParam == PNG_TIMER_ID) {
        self->OnTimer(hwnd, wParam);
        return 0;
      }
      break;
    case WM_GIFT_PNG_PAINT: {
      HWND owner = self->m_parent;
      self->CustomPaintWindow();
      if (owner && IsWindow(owner)) UpdateWindow(owner);
      return 0;
    }
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void CPngGift::OnTimer(HWND hwnd, UINT_PTR id) {
  if (id == PNG_TIMER_ID) PostMessageW(hwnd, WM_GIFT_PNG_PAINT, 0, 0);
}

// ---------------------------------------------------------------- pictures --

long CPngGift::LoadBkImage(const wchar_t* path) {
  Replace(m_bkImage, LoadImage(path));
  if (!m_bkImage) return 1;
  m_width = static_cast<int>(m_bkImage->GetWidth());
  m_height = static_cast<int>(m_bkImage->GetHeight());
  return 0;
}

long CPngGift::LoadLevelIcon(const wchar_t* path) {
  Replace(m_levelIcon, LoadImage(path));
  return m_levelIcon ? 0 : 1;
}

long CPngGift::LoadGiftIcon(const wchar_t* path) {
  Replace(m_giftIcon, LoadImage(path));
  return m_giftIcon ? 0 : 1;
}

long CPngGift::LoadGifResource(const wchar_t* path) {
  // A failed load leaves no picture: the last sender's would be wrong.
  Replace(m_gif, LoadImage(path));
  m_frameIndex = 0;
  m_frameCount = 0;
  m_frameDimensions.clear();
  if (!m_gif) return 1;
  const UINT dims = m_gif->GetFrameDimensionsCount();
  if (dims > 0) {
    m_frameDimensions.resize(dims);
    if (m_gif->GetFrameDimensionsList(m_frameDimensions.data(), dims) == Gdiplus::Ok)
      m_frameCount = m_gif->GetFrameCount(&m_frameDimensions[0]);
    else
      m_frameDimensions.clear();
  }
  if (!m_frameDimensions.empty()) m_gif->SelectActiveFrame(&m_frameDimensions[0], 0);
  return 0;
}

// ----------------------------------------------------------------- showing --

long CPngGift::ShowPresent(SpecialPresent* present) {
  // Without a window the showing could never end.
  if (!present || !m_hwnd) return 1;
  if (LoadBkImage(present->bkImage.c_str()) != 0) return 1;
  if (present->presentType == kLuckyType) {
    if (present->wealthLevel < kAnimatedLevelFrom)
      LoadLevelIcon(present->levelIcon.c_str());
    else
      LoadGifResource(present->levelIcon.c_str());
    if (LoadGiftIcon(present->giftIcon.c_str()) != 0) return 1;
  }
  m_counter = 255;
  m_alpha = 255;
  m_present = present;
  SetVisible(true);
  ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
  return 0;
}

void CPngGift::SetWindowPos(int x, int y, int /*cx*/, int /*cy*/) {
  if (!m_hwnd) return;
  // The window keeps the background picture's size.
  ::SetWindowPos(m_hwnd, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  // The pop-up never keeps the keyboard: if it had it, the room takes it,
  // as it does when nothing in the active room window had it. Anywhere else
  // (the chat input, the user list, another window) the keys stay where the
  // person put them; the room is re-placed whenever it moves or is laid out.
  if (!m_parent) return;
  const HWND focus = ::GetFocus();
  const bool ours = focus && (focus == m_hwnd || ::IsChild(m_hwnd, focus));
  const bool none = !focus && ::GetActiveWindow() == ::GetAncestor(m_parent, GA_ROOT);
  if (ours || none) ::SetFocus(m_parent);
}

void CPngGift::SetVisible(bool visible) {
  m_visible = visible;
  if (!m_hwnd) return;
  if (visible) {
    ::SetWindowPos(m_hwnd, nullptr, 0, 0, m_width, m_height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
    SetTimer(m_hwnd, PNG_TIMER_ID, PNG_TIMER_MS, nullptr);
  } else {
    KillTimer(m_hwnd, PNG_TIMER_ID);
  }
}

void CPngGift::OnShowCompleted() {
  m_visible = false;
  KillTimer(m_hwnd, PNG_TIMER_ID);
  ShowWindow(m_hwnd, SW_HIDE);
  PostMessageW(m_parent, WM_GIFT_PRESENT_END, 0, reinterpret_cast<LPARAM>(m_present));
  InvalidateRect(m_parent, nullptr, TRUE);
  UpdateWindow(m_parent);
  m_present = nullptr;
}

void CPngGift::DrawDigitPresent(Gdiplus::Graphics& g, const Gdiplus::FontFamily& family) {
  using namespace Gdiplus;
  const TDigitLayout* layout = DigitLayout(m_present->presentType);
  if (!layout) return;
  Font fontA(&family, 12, FontStyleBold, UnitPoint);
  Font fontB(&family, 11, FontStyleBold, UnitPoint);
  SolidBrush yellow{Color(kYellow)};
  SolidBrush white{Color(kWhite)};
  StringFormat format;
  format.SetAlignment(StringAlignmentNear);
  const REAL W = static_cast<REAL>(m_width);

  const std::wstring& name = m_present->userName;
  REAL nameX = static_cast<REAL>(layout->nameX);
  if (layout->nameX < 0) {
    RectF measured;
    g.MeasureString(name.c_str(), -1, &fontA, RectF(0, static_cast<REAL>(layout->nameY), W, 9999),
                    &format, &measured);
    nameX = (W - measured.Width) / 2 + static_cast<REAL>(layout->nameXShift);
  }
  g.DrawString(name.c_str(), -1, &fontA, PointF(nameX, static_cast<REAL>(layout->nameY)), &yellow);

  const std::wstring receiver = L"送给 " + CutName(m_present->toUserName, 10);
  const REAL lineWidth = static_cast<REAL>(m_width / 3 + 30);
  RectF box;
  g.MeasureString(
      receiver.c_str(), -1, &fontA,
      RectF(static_cast<REAL>(layout->boxX), static_cast<REAL>(layout->boxY), lineWidth, 9999),
      &format, &box);
  g.DrawString(receiver.c_str(), -1, &fontB, box, &format, &white);

  const std::wstring countLine = layout->count + m_present->giftName + layout->phrase;
  g.DrawString(countLine.c_str(), -1, &fontB, PointF(box.GetLeft(), box.GetBottom()), &white);
}

void CPngGift::DrawLuckyWin(Gdiplus::Graphics& g, const Gdiplus::FontFamily& family) {
  using namespace Gdiplus;
  Font fontC(&family, 10, FontStyleRegular, UnitPoint);
  SolidBrush white{Color(kWhite)};
  StringFormat format;
  format.SetAlignment(StringAlignmentNear);
  const REAL W = static_cast<REAL>(m_width), H = static_cast<REAL>(m_height);

  // The level picture: still below level 26, else one GIF frame per step
  // (frame 0 is selected at load, so the first two steps show it).
  if (m_present->wealthLevel < kAnimatedLevelFrom) {
    if (m_levelIcon) g.DrawImage(m_levelIcon, 35, 40);
  } else if (m_gif) {
    g.DrawImage(m_gif, 35, 40);
    if (!m_frameDimensions.empty() && m_frameCount > 0) {
      m_gif->SelectActiveFrame(&m_frameDimensions[0], m_frameIndex);
      if (++m_frameIndex >= m_frameCount) m_frameIndex = 0;
    }
  }

  const std::wstring line =
      L"恭喜," + CutName(m_present->userName, 5) + L" 送出 " + m_present->giftName;
  RectF m;
  g.MeasureString(line.c_str(), -1, &fontC, RectF(60, 42, W - 60, H - 42), &format, &m);
  g.DrawString(line.c_str(), -1, &fontC, m, &format, &white);

  REAL x = m.X + m.Width - 5, y = 42;
  bool wrapped = false;
  const REAL iconWidth = m_giftIcon ? static_cast<REAL>(m_giftIcon->GetWidth()) : 0;
  if (W < iconWidth + x || m.Height > 20) {
    wrapped = true;
    x = m.X;
    y = m.Y + m.Height + 8;
  }
  if (m_giftIcon) g.DrawImage(m_giftIcon, x, y, 24.0f, 24.0f);

  x += 24;
  if (x + 22 >= 300) {
    wrapped = true;
    x = m.X;
  }
  y = wrapped ? m.Y + m.Height + 8 : m.Y;
  g.DrawString(L"获得", -1, &fontC, PointF(x, y), &white);

  const std::wstring reward = std::to_wstring(m_present->multiple) + L"倍晶币奖励";
  g.DrawString(reward.c_str(), -1, &fontC, PointF(wrapped ? x + 32 : m.X, m.Y + m.Height + 8),
               &white);
}

int CPngGift::CustomPaintWindow() {
  if (!m_bkImage || !m_visible || !m_present || !m_hwnd || !IsWindow(m_hwnd)) return 0;
  RECT rc{0, 0, 0, 0};
  GetWindowRect(m_hwnd, &rc);
  const int W = m_width, H = m_height;

  HDC windowDc = GetDC(m_hwnd);
  HDC memDc = CreateCompatibleDC(windowDc);
  HBITMAP bitmap = CreateCompatibleBitmap(windowDc, W, H);
  HGDIOBJ oldBitmap = memDc && bitmap ? SelectObject(memDc, bitmap) : nullptr;
  if (memDc && bitmap) {
    Gdiplus::Graphics g(memDc);
    g.SetPageUnit(Gdiplus::UnitPixel);
    g.DrawImage(m_bkImage, 0, 0);

    Gdiplus::FontFamily preferred(kFontFamily);
    const Gdiplus::FontFamily& family =
        preferred.IsAvailable() ? preferred : *Gdiplus::FontFamily::GenericSansSerif();
    if (DigitLayout(m_present->presentType))
      DrawDigitPresent(g, family);
    else if (m_present->presentType == kLuckyType)
      DrawLuckyWin(g, family);
    // Any other type shows the background alone.
  }

  // Fade: by 1 down to 229, by 5 down to 149, then by 10 until below zero.
  m_counter -= m_counter >= 230 ? 1 : (m_counter >= 150 ? 5 : 10);
  m_alpha = static_cast<BYTE>(m_counter < 0 ? 0 : m_counter);

  if (memDc && bitmap) {
    POINT pos{rc.left, rc.top};
    SIZE size{W, H};
    POINT src{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, m_alpha, AC_SRC_ALPHA};
    UpdateLayeredWindow(m_hwnd, windowDc, &pos, &size, memDc, &src, 0, &blend, ULW_ALPHA);
  }
  if (memDc) {
    if (oldBitmap) SelectObject(memDc, oldBitmap);
    DeleteDC(memDc);
  }
  if (bitmap) DeleteObject(bitmap);
  if (windowDc) ReleaseDC(m_hwnd, windowDc);

  if (m_alpha > 0) return 1;
  OnShowCompleted();
  return 0;
}

}  // namespace _gift2014
