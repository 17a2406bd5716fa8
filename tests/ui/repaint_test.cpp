// What a window shows after its own paint of the update rectangle (the
// WM_PAINT path) is what a paint of the whole window shows, after any kit
// operation: random sequences over a few containers, each step compared
// pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "UIlib.h"
#include "ui/UITestDriver.h"

using namespace DuiLib;

namespace {

// A kit window whose controls are made in code.
class CBareWindow : public CWindowWnd {
 public:
  CPaintManagerUI pm;
  CVerticalLayoutUI* root = nullptr;

  const wchar_t* GetWindowClassName() const override { return L"UiRepaintTestWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_CREATE) {
      pm.Init(m_hWnd);
      root = new CVerticalLayoutUI();
      root->SetBkColor(0xFFFFFFFF);
      pm.AttachDialog(root);
      return 0;
    }
    LRESULT res = 0;
    if (pm.MessageHandler(uMsg, wParam, lParam, res)) return res;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }
};

// The picture's pixels into *out, in the memory it already has: the test
// copies a window's picture at every step, and a fresh buffer that large is
// mapped and unmapped each time under the sanitizers, which took most of its
// time there.
void CopyPixels(cairo_surface_t* image, std::vector<uint32_t>* out) {
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  out->resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(&(*out)[static_cast<size_t>(y) * w], data + static_cast<size_t>(y) * stride,
                static_cast<size_t>(w) * 4);
}

std::vector<uint32_t> Pixels(cairo_surface_t* image) {
  std::vector<uint32_t> out;
  CopyPixels(image, &out);
  return out;
}

// Whether the picture's pixels are those copied before.
bool SamePixels(cairo_surface_t* image, const std::vector<uint32_t>& copy) {
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  if (copy.size() != static_cast<size_t>(w) * h) return false;
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  for (int y = 0; y < h; ++y)
    if (std::memcmp(&copy[static_cast<size_t>(y) * w], data + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(w) * 4) != 0)
      return false;
  return true;
}

// The first pixel that differs, as "x,y", or "" for none.
std::string FirstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                            int width) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i])
      return std::to_string(i % width) + "," + std::to_string(i / width) + ": " +
             std::to_string(a[i]) + " vs " + std::to_string(b[i]);
  return a.size() == b.size() ? "" : "sizes";
}

// Random kit operations on a window of a few containers, with what each
// step did, so a failing step can be read back.
class CRandomKit {
 public:
  CRandomKit(CBareWindow& wnd, uint32_t seed) : m_wnd(wnd), m_rng(seed) {
    auto* top = Box<CHorizontalLayoutUI>(60, 0xFFE8F0FF);
    auto* list = Box<CVerticalLayoutUI>(0, 0xFFF4F4E8);
    list->EnableScrollBar(true, false);
    auto* tiles = Box<CTileLayoutUI>(70, 0xFFFFE8E8);
    tiles->SetItemSize(SIZE{40, 20});
    auto* floats = Box<CContainerUI>(50, 0xFFE8FFE8);
    m_boxes = {top, list, tiles, floats};
    for (CContainerUI* box : m_boxes) wnd.root->Add(box);
    for (int i = 0; i < 12; ++i) Add();
  }

  std::string Step() {
    switch (Pick(11)) {
      case 0:
      case 1:
        return Add();
      case 2: {
        CControlUI* c = AnyControl();
        if (!c) return "remove: none";
        auto* box = static_cast<CContainerUI*>(c->GetParent()->GetInterface(L"Container"));
        box->Remove(c);
        return "remove";
      }
      case 3: {
        CControlUI* c = AnyControl();
        if (!c) return "move: none";
        auto* from = static_cast<CContainerUI*>(c->GetParent()->GetInterface(L"Container"));
        CContainerUI* to = m_boxes[Pick(m_boxes.size())];
        from->Remove(c, true);
        to->AddAt(c, Pick(static_cast<size_t>(to->GetCount()) + 1));
        return "move to another place";
      }
      case 4: {
        CControlUI* c = AnyControl();
        if (!c) return "show: none";
        c->SetVisible(!c->IsVisible());
        return c->IsVisible() ? "show" : "hide";
      }
      case 5: {
        CControlUI* c = AnyControl();
        if (!c) return "text: none";
        c->SetText(Text().c_str());
        return "text";
      }
      case 6: {
        CControlUI* c = AnyControl();
        if (!c) return "colour: none";
        c->SetBkColor(Colour());
        if (auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label")))
          label->SetTextColor(Colour());
        return "colour";
      }
      case 7:
      case 8: {
        // Moved by hand, as a caller may, then painted where it is now.
        CControlUI* c = AnyControl();
        if (!c) return "setpos: none";
        RECT rc = c->GetPos();
        const int dx = Pick(61) - 30, dy = Pick(61) - 30;
        const int w = std::max<int>(4, rc.right - rc.left + Pick(21) - 10);
        const int h = std::max<int>(4, rc.bottom - rc.top + Pick(11) - 5);
        c->SetPos(RECT{rc.left + dx, rc.top + dy, rc.left + dx + w, rc.top + dy + h}, true);
        return "setpos";
      }
      case 9: {
        CControlUI* c = AnyControl();
        if (!c) return "size: none";
        if (Pick(2))
          c->SetFixedHeight(10 + Pick(30));
        else
          c->SetFixedWidth(Pick(3) ? 20 + Pick(80) : 0);
        return "size";
      }
      default: {
        auto* list = static_cast<CContainerUI*>(m_boxes[1]);
        list->SetScrollPos(SIZE{0, Pick(static_cast<size_t>(list->GetScrollRange().cy) + 1)});
        return "scroll";
      }
    }
  }

 private:
  template <class T>
  T* Box(int height, DWORD colour) {
    auto* box = new T();
    box->SetFixedHeight(height);
    box->SetBkColor(colour);
    box->SetDelayedDestroy(false);
    return box;
  }

  int Pick(size_t n) {
    return n ? static_cast<int>(std::uniform_int_distribution<size_t>(0, n - 1)(m_rng)) : 0;
  }

  std::wstring Text() {
    static const wchar_t* const kTexts[] = {L"",           L"a",        L"ok",
                                            L"label text", L"WWWWWWWW", L"a longer line of text"};
    return kTexts[Pick(6)];
  }

  DWORD Colour() {
    static const DWORD kColours[] = {0,          0xFFFF0000, 0xFF00A000, 0xFF0000FF,
                                     0x80FF00FF, 0xFF202020, 0xFFFFFF00};
    return kColours[Pick(7)];
  }

  std::string Add() {
    CContainerUI* box = m_boxes[Pick(m_boxes.size())];
    CControlUI* c = nullptr;
    switch (Pick(3)) {
      case 0: {
        // Its width follows its text, at the next layout.
        auto* label = new CLabelUI();
        label->SetAttribute(L"autocalcwidth", L"true");
        c = label;
        break;
      }
      case 1:
        c = new CButtonUI();
        break;
      default:
        c = new CControlUI();
        break;
    }
    c->SetText(Text().c_str());
    c->SetBkColor(Colour());
    c->SetFixedHeight(10 + Pick(30));
    if (Pick(2)) c->SetFixedWidth(20 + Pick(80));
    if (box == m_boxes[3]) {
      c->SetFloat(true);
      c->SetFixedXY(SIZE{Pick(250), Pick(40)});
      c->SetFixedWidth(20 + Pick(80));
    }
    box->AddAt(c, Pick(static_cast<size_t>(box->GetCount()) + 1));
    return "add";
  }

  CControlUI* AnyControl() {
    std::vector<CControlUI*> all;
    for (CContainerUI* box : m_boxes)
      for (int i = 0; i < box->GetCount(); ++i) all.push_back(box->GetItemAt(i));
    return all.empty() ? nullptr : all[Pick(all.size())];
  }

  CBareWindow& m_wnd;
  std::mt19937 m_rng;
  std::vector<CContainerUI*> m_boxes;
};

// The drawing runs on one thread: the race pass, many times slower, takes
// one sequence.
#if defined(__SANITIZE_THREAD__)
constexpr uint32_t kSeeds = 1;
#else
constexpr uint32_t kSeeds = 3;
#endif

}  // namespace

TEST(UiRepaint, PaintingTheUpdateRectangleShowsWhatAWholePaintShows) {
  CUiTestDriver driver;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CBareWindow wnd;
    HWND h = wnd.Create(nullptr, L"repaint", WS_POPUP | WS_VISIBLE, 0, 10, 10, 320, 260);
    ASSERT_NE(h, nullptr);
    CRandomKit kit(wnd, seed);
    driver.Pump();
    std::string steps;
    std::vector<uint32_t> painted;
    for (int step = 0; step < 1500; ++step) {
      const std::string what = kit.Step();
      steps += what + "; ";
      driver.Pump();  // the window paints its update rectangle
      ASSERT_NE(wnd.pm.GetSurface(), nullptr);
      CopyPixels(wnd.pm.GetSurface(), &painted);
      wnd.pm.Paint();  // the whole window
      if (SamePixels(wnd.pm.GetSurface(), painted)) continue;
      const std::vector<uint32_t> whole = Pixels(wnd.pm.GetSurface());
      ADD_FAILURE() << "step " << step << " (" << what << "), first difference at "
                    << FirstDifference(painted, whole,
                                       cairo_image_surface_get_width(wnd.pm.GetSurface()))
                    << "; last steps: "
                    << steps.substr(steps.size() > 300 ? steps.size() - 300 : 0);
      break;
    }
    DestroyWindow(h);
    driver.Pump();
  }
}
