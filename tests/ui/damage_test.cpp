// On a desktop a top-level window's picture is composed again only where
// something changed: what the window table recorded (invalidations, child
// windows moved, shown, hidden, raised or destroyed) and where an image
// drawn outside paints changed. After any sequence of kit operations,
// animation frames, scrolls, child windows and pop-ups, the picture kept
// that way must be the whole window composed afresh, pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "UIlib.h"
#include "ui/UIRender.h"
#include "ui/UITestDriver.h"
#include "ui_test_util.h"
#include "win32/display.h"

using namespace DuiLib;

namespace {

// A kit window whose controls are made in code; top-level or a child.
class CKitWindow : public CWindowWnd {
 public:
  CPaintManagerUI pm;
  CVerticalLayoutUI* root = nullptr;
  DWORD background = 0xFFFFFFFF;

  const wchar_t* GetWindowClassName() const override { return L"UiDamageTestWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_CREATE) {
      pm.Init(m_hWnd);
      root = new CVerticalLayoutUI();
      root->SetBkColor(background);
      pm.AttachDialog(root);
      return 0;
    }
    LRESULT res = 0;
    if (pm.MessageHandler(uMsg, wParam, lParam, res)) return res;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }
};

// What a window shows outside the kit (as GDI's GetDC image would be):
// a solid image per window, changed without any invalidation.
struct TOutsideImage {
  int w = 0, h = 0;
  uint32_t colour = 0;
  uint64_t version = 0;
};
std::map<HWND, TOutsideImage> g_outside;

void OutsideImages(HWND hwnd, cairo_surface_t** screen, cairo_surface_t** layered) {
  *screen = *layered = nullptr;
  auto it = g_outside.find(hwnd);
  if (it == g_outside.end()) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, it->second.w, it->second.h);
  cairo_t* cr = cairo_create(s);
  const uint32_t c = it->second.colour;
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                        (c & 0xFF) / 255.0, 1.0);
  cairo_rectangle(cr, 2, 2, it->second.w / 2, it->second.h / 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  *screen = s;
}

uint64_t OutsideVersion(HWND hwnd) {
  auto it = g_outside.find(hwnd);
  return it == g_outside.end() ? 0 : it->second.version;
}

std::vector<uint32_t> Pixels(cairo_surface_t* image) {
  cairo_surface_flush(image);
  const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(&out[static_cast<size_t>(y) * w], data + static_cast<size_t>(y) * stride,
                static_cast<size_t>(w) * 4);
  return out;
}

// Whether two pictures have the same pixels. Compared in place: copies of
// pictures this large at every step are mapped and unmapped each time under
// the sanitizers, which took most of the test's time there.
bool SamePixels(cairo_surface_t* a, cairo_surface_t* b) {
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return false;
  const int strideA = cairo_image_surface_get_stride(a),
            strideB = cairo_image_surface_get_stride(b);
  const unsigned char* dataA = cairo_image_surface_get_data(a);
  const unsigned char* dataB = cairo_image_surface_get_data(b);
  for (int y = 0; y < h; ++y)
    if (std::memcmp(dataA + static_cast<size_t>(y) * strideA,
                    dataB + static_cast<size_t>(y) * strideB, static_cast<size_t>(w) * 4) != 0)
      return false;
  return true;
}

std::string FirstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                            int width) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i])
      return std::to_string(i % width) + "," + std::to_string(i / width) + ": " +
             std::to_string(a[i]) + " vs " + std::to_string(b[i]);
  return a.size() == b.size() ? "" : "sizes";
}

// A top-level window with child windows (one inside another), each with
// kit controls, GIF rows that animate, a scrolled list, and random steps on
// all of them, with what each step did.
class CRandomDesk {
 public:
  CRandomDesk(uint32_t seed) : m_rng(seed) {}

  bool Open() {
    m_top = Make(nullptr, 0xFFFFFFFF, 0, 0, 360, 280, WS_POPUP | WS_VISIBLE);
    if (!m_top) return false;
    for (int i = 0; i < 3; ++i)
      if (!Make(m_top->GetHWND(), Colour() | 0xFF000000, 20 + 90 * i, 40 + 30 * i, 110, 90,
                WS_CHILD | WS_VISIBLE))
        return false;
    // A child inside a child: its place is its parent's, and its parent cuts it.
    if (!Make(m_windows[1]->GetHWND(), 0xFFE0E0FF, 30, 20, 120, 50, WS_CHILD | WS_VISIBLE))
      return false;
    for (CKitWindow* w : m_windows) {
      auto* list = new CVerticalLayoutUI();
      list->EnableScrollBar(true, false);
      list->SetBkColor(0xFFF4F4E8);
      w->root->Add(list);
      m_lists.push_back(list);
      for (int i = 0; i < 6; ++i) Add(w);
      auto* gif = new CButtonGifUI();
      gif->SetFixedHeight(8);
      gif->SetFixedWidth(8);
      list->Add(gif);
      gif->SetNormalGifFile(L"anim.gif");
      gif->PlayGif(true);
    }
    return true;
  }

  ~CRandomDesk() {
    if (m_top && IsWindow(m_top->GetHWND())) DestroyWindow(m_top->GetHWND());
    g_outside.clear();
  }

  HWND Top() const { return m_top->GetHWND(); }

  std::string Step(CUiTestDriver& driver) {
    switch (Pick(14)) {
      case 0:
      case 1:
        return Add(AnyWindow());
      case 2: {
        CControlUI* c = AnyControl();
        if (!c) return "remove: none";
        static_cast<CContainerUI*>(c->GetParent()->GetInterface(L"Container"))->Remove(c);
        return "remove";
      }
      case 3: {
        CControlUI* c = AnyControl();
        if (!c) return "text: none";
        c->SetText(Pick(2) ? L"text" : L"a longer line");
        c->SetBkColor(Colour());
        return "text and colour";
      }
      case 4: {
        CControlUI* c = AnyControl();
        if (!c) return "show: none";
        c->SetVisible(!c->IsVisible());
        return "show or hide a control";
      }
      case 5: {
        CVerticalLayoutUI* list = m_lists[Pick(m_lists.size())];
        list->SetScrollPos(SIZE{0, Pick(static_cast<size_t>(list->GetScrollRange().cy) + 1)});
        return "scroll";
      }
      case 6: {
        HWND c = AnyChild();
        RECT rc{};
        GetWindowRect(c, &rc);
        POINT at{rc.left, rc.top};
        ScreenToClient(GetParent(c), &at);
        SetWindowPos(c, nullptr, at.x + Pick(61) - 30, at.y + Pick(61) - 30, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return "move a child window";
      }
      case 7: {
        HWND c = AnyChild();
        SetWindowPos(c, nullptr, 0, 0, 40 + Pick(120), 30 + Pick(90),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return "size a child window";
      }
      case 8: {
        HWND c = AnyChild();
        ShowWindow(c, IsWindowVisible(c) ? SW_HIDE : SW_SHOWNA);
        return "show or hide a child window";
      }
      case 9: {
        HWND c = AnyChild();
        SetWindowPos(c, Pick(2) ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return "raise or lower a child window";
      }
      case 10: {
        // A pop-up over the window's content, made and destroyed.
        if (m_popup) {
          m_windows.erase(std::find_if(m_windows.begin(), m_windows.end(),
                                       [&](CKitWindow* w) { return w->GetHWND() == m_popup; }));
          DestroyWindow(m_popup);
          m_popup = nullptr;
          return "destroy the pop-up";
        }
        CKitWindow* p = Make(Top(), 0xFFFFF0C0, Pick(300), Pick(220), 30 + Pick(100), 20 + Pick(60),
                             WS_CHILD | WS_VISIBLE);
        if (!p) return "pop-up: not made";
        m_popup = p->GetHWND();
        Add(p);
        return "show a pop-up";
      }
      case 11: {
        // What GDI draws into a window changes without a paint.
        HWND h = Pick(3) ? AnyChild() : Top();
        RECT rc{};
        GetClientRect(h, &rc);
        TOutsideImage& image = g_outside[h];
        image.w = std::max<int>(rc.right, 1);
        image.h = std::max<int>(rc.bottom, 1);
        image.colour = Colour();
        ++image.version;
        return "draw outside the kit";
      }
      default:
        driver.AdvanceClock(10 + Pick(150));
        return "animation frames";
    }
  }

 private:
  CKitWindow* Make(HWND parent, DWORD background, int x, int y, int w, int h, DWORD style) {
    m_owned.push_back(std::make_unique<CKitWindow>());
    CKitWindow* wnd = m_owned.back().get();
    wnd->background = background;
    if (!wnd->Create(parent, L"damage", style, 0, x, y, w, h)) return nullptr;
    if (!parent) m_top = wnd;
    m_windows.push_back(wnd);
    return wnd;
  }

  int Pick(size_t n) {
    return n ? static_cast<int>(std::uniform_int_distribution<size_t>(0, n - 1)(m_rng)) : 0;
  }

  DWORD Colour() {
    static const DWORD kColours[] = {0,          0xFFFF0000, 0xFF00A000, 0xFF0000FF,
                                     0x80FF00FF, 0xFF202020, 0xFFFFFF00};
    return kColours[Pick(7)];
  }

  CKitWindow* AnyWindow() { return m_windows[Pick(m_windows.size())]; }

  HWND AnyChild() {
    std::vector<HWND> children;
    for (CKitWindow* w : m_windows)
      if (w != m_top) children.push_back(w->GetHWND());
    return children[Pick(children.size())];
  }

  std::string Add(CKitWindow* wnd) {
    CContainerUI* box = wnd->root;
    for (CVerticalLayoutUI* list : m_lists)
      if (list->GetManager() == &wnd->pm && Pick(2)) box = list;
    CControlUI* c = Pick(2) ? static_cast<CControlUI*>(new CLabelUI()) : new CButtonUI();
    c->SetText(Pick(2) ? L"row" : L"");
    c->SetBkColor(Colour());
    c->SetFixedHeight(6 + Pick(20));
    if (Pick(2)) c->SetFixedWidth(20 + Pick(80));
    box->AddAt(c, Pick(static_cast<size_t>(box->GetCount()) + 1));
    return "add";
  }

  CControlUI* AnyControl() {
    std::vector<CControlUI*> all;
    for (CVerticalLayoutUI* list : m_lists)
      for (int i = 0; i < list->GetCount(); ++i) all.push_back(list->GetItemAt(i));
    return all.empty() ? nullptr : all[Pick(all.size())];
  }

  std::mt19937 m_rng;
  std::vector<std::unique_ptr<CKitWindow>> m_owned;
  std::vector<CKitWindow*> m_windows;
  std::vector<CVerticalLayoutUI*> m_lists;
  CKitWindow* m_top = nullptr;
  HWND m_popup = nullptr;
};

#if defined(__SANITIZE_THREAD__)
constexpr uint32_t kSeeds = 1;
#else
constexpr uint32_t kSeeds = 3;
#endif

class UiDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::WriteFile(m_home.Path() + "/anim.gif",
                      uitest::MakeGif(8, 8, {0xFF0000, 0x00FF00, 0x0000FF}, 10));
    CPaintManagerUI::SetResourcePath(m_home.WPath().c_str());
    m_source = GetWindowImageSource();
    SetWindowImageSource(&OutsideImages);
    SetWindowImageVersionSource(&OutsideVersion);
  }
  void TearDown() override {
    SetWindowImageSource(m_source);
    SetWindowImageVersionSource(nullptr);
    g_outside.clear();
  }
  // A user-list row: a name, and, where `gif` is given, the animated badge
  // playing (put in *gif).
  static CHorizontalLayoutUI* ViewerRow(CButtonGifUI** gif) {
    auto* row = new CHorizontalLayoutUI();
    row->SetFixedHeight(12);
    auto* name = new CLabelUI();
    name->SetText(L"viewer");
    name->SetFixedWidth(100);
    row->Add(name);
    if (gif) {
      *gif = new CButtonGifUI();
      (*gif)->SetFixedWidth(8);
      (*gif)->SetFixedHeight(8);
      row->Add(*gif);
      (*gif)->SetNormalGifFile(L"anim.gif");
      (*gif)->PlayGif(true);
    }
    return row;
  }

  // The kept picture equals a whole composition of the window now.
  static void ExpectKeptIsWhole(cairo_surface_t* kept, HWND hwnd) {
    cairo_surface_t* fresh = ComposeWindowImage(hwnd);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(FirstDifference(Pixels(kept), Pixels(fresh), cairo_image_surface_get_width(fresh)),
              "");
    cairo_surface_destroy(fresh);
  }

  CUiTestDriver m_driver;
  uitest::CTempHome m_home;
  WindowImageSource m_source = nullptr;
};

}  // namespace

TEST_F(UiDamage, ComposingWhatChangedShowsWhatAWholeCompositionShows) {
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CRandomDesk desk(seed);
    ASSERT_TRUE(desk.Open());
    m_driver.Pump();
    const HWND top = desk.Top();
    std::map<HWND, uint64_t> versions;
    // The picture as the desktop keeps it, composed whole once.
    cairo_surface_t* kept = ComposeWindowImage(top);
    ASSERT_NE(kept, nullptr);
    win32::display::TakeDamage(top);
    std::vector<RECT> unused;
    WindowImageChanges(top, &versions, &unused);
    std::string steps;
    size_t composed = 0, whole = 0;
    for (int step = 0; step < 800; ++step) {
      const std::string what = desk.Step(m_driver);
      steps += what + "; ";
      m_driver.Pump();  // the windows paint their update rectangles
      std::vector<RECT> damage = win32::display::TakeDamage(top);
      WindowImageChanges(top, &versions, &damage);
      ComposeWindowArea(kept, top, damage);
      for (const RECT& r : damage)
        composed += static_cast<size_t>(r.right - r.left) * (r.bottom - r.top);
      cairo_surface_t* fresh = ComposeWindowImage(top);
      ASSERT_NE(fresh, nullptr);
      whole += static_cast<size_t>(cairo_image_surface_get_width(fresh)) *
               cairo_image_surface_get_height(fresh);
      const bool same = SamePixels(kept, fresh);
      const std::vector<uint32_t> a = same ? std::vector<uint32_t>() : Pixels(kept);
      const std::vector<uint32_t> b = same ? std::vector<uint32_t>() : Pixels(fresh);
      const int width = cairo_image_surface_get_width(fresh);
      cairo_surface_destroy(fresh);
      if (same) continue;
      ADD_FAILURE() << "step " << step << " (" << what << "), first difference at "
                    << FirstDifference(a, b, width) << "; last steps: "
                    << steps.substr(steps.size() > 400 ? steps.size() - 400 : 0);
      break;
    }
    cairo_surface_destroy(kept);
    // The point of it: far less than the whole window is composed.
    EXPECT_LT(composed, whole / 2) << "composed " << composed << " of " << whole << " pixels";
  }
}

// Nothing changed, nothing to compose; an invalidated part of a child window
// is that part, at the child's place in the top-level window.
TEST_F(UiDamage, NothingChangedNothingComposed) {
  CRandomDesk desk(7);
  ASSERT_TRUE(desk.Open());
  m_driver.Pump();
  const HWND top = desk.Top();
  win32::display::TakeDamage(top);
  m_driver.Pump();
  EXPECT_TRUE(win32::display::TakeDamage(top).empty());
  // An invalidation of a part is that part, in the top-level's coordinates.
  HWND child = GetWindow(top, GW_CHILD);
  ASSERT_NE(child, nullptr);
  RECT rc{};
  GetWindowRect(child, &rc);
  POINT at{rc.left, rc.top};
  ScreenToClient(top, &at);
  const RECT part{3, 4, 13, 9};
  InvalidateRect(child, &part, FALSE);
  const std::vector<RECT> damage = win32::display::TakeDamage(top);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0].left, at.x + 3);
  EXPECT_EQ(damage[0].top, at.y + 4);
  EXPECT_EQ(damage[0].right, at.x + 13);
  EXPECT_EQ(damage[0].bottom, at.y + 9);
}

// A frame of an animated picture in view costs the picture's pixels: the
// damage is its rectangle, and composing it draws the one window under it,
// walks only the controls that meet it, copies no other window's image and
// paints no other window, however many rows, child windows and outside
// images the window has elsewhere.
TEST_F(UiDamage, AnAnimatedPictureComposesOnlyItsOwnRectangle) {
  CKitWindow top;
  ASSERT_TRUE(top.Create(nullptr, L"damage", WS_POPUP | WS_VISIBLE, 0, 0, 0, 360, 280));
  auto* list = new CVerticalLayoutUI();
  top.root->Add(list);
  CButtonGifUI* gif = nullptr;
  for (int i = 0; i < 40; ++i) list->Add(ViewerRow(i == 5 ? &gif : nullptr));
  // Child windows away from the picture: kit windows, one that is stale
  // (changed, not yet painted) and one with an image drawn outside the kit.
  std::vector<std::unique_ptr<CKitWindow>> children;
  for (int i = 0; i < 3; ++i) {
    children.push_back(std::make_unique<CKitWindow>());
    ASSERT_TRUE(children.back()->Create(top.GetHWND(), L"child", WS_CHILD | WS_VISIBLE, 0, 200,
                                        20 + 80 * i, 120, 60));
    auto* label = new CLabelUI();
    label->SetText(L"elsewhere");
    children.back()->root->Add(label);
  }
  g_outside[children[2]->GetHWND()] = TOutsideImage{120, 60, 0xFF0000FF, 1};
  m_driver.Pump();
  const HWND hwnd = top.GetHWND();
  cairo_surface_t* kept = ComposeWindowImage(hwnd);
  ASSERT_NE(kept, nullptr);
  win32::display::TakeDamage(hwnd);
  std::map<HWND, uint64_t> versions;
  std::vector<RECT> unused;
  WindowImageChanges(hwnd, &versions, &unused);
  const RECT at = gif->GetPos();
  ASSERT_GT(at.right, at.left);
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    m_driver.AdvanceClock(100);
    m_driver.Pump();
    // A child changed and left unpainted: not under the picture, so its
    // paint waits for its own turn.
    children[1]->root->SetBkColor(frame % 2 ? 0xFF00FF00 : 0xFFFF00FF);
    std::vector<RECT> damage = win32::display::TakeDamage(hwnd);
    WindowImageChanges(hwnd, &versions, &damage);
    // Only the picture's rectangle and the stale child's own.
    RECT childAt{200, 100, 320, 160};
    size_t expected = static_cast<size_t>(at.right - at.left) * (at.bottom - at.top);
    for (const RECT& r : damage) {
      RECT inPicture{}, inChild{};
      const bool picture = UiIntersectRect(&inPicture, r, at) && inPicture.left == r.left &&
                           inPicture.top == r.top && inPicture.right == r.right &&
                           inPicture.bottom == r.bottom;
      const bool child = UiIntersectRect(&inChild, r, childAt) && inChild.left == r.left &&
                         inChild.top == r.top && inChild.right == r.right &&
                         inChild.bottom == r.bottom;
      EXPECT_TRUE(picture || child) << r.left << "," << r.top << " " << r.right << "," << r.bottom;
    }
    // The frame alone: the child's invalidation is composed on its own.
    std::vector<RECT> pictureOnly;
    for (const RECT& r : damage)
      if (r.left >= at.left && r.right <= at.right && r.top >= at.top && r.bottom <= at.bottom)
        pictureOnly.push_back(r);
    ASSERT_FALSE(pictureOnly.empty()) << "the frame changed nothing";
    ResetComposeCounts();
    ComposeWindowArea(kept, hwnd, pictureOnly);
    const TComposeCounts counts = ComposeCounts();
    EXPECT_EQ(counts.pixels, expected);
    EXPECT_EQ(counts.windows, 1u) << "only the window under the picture";
    EXPECT_EQ(counts.imagesCopied, 0u);
    EXPECT_EQ(counts.kitPaints, 0u) << "the stale child is not under the picture";
    EXPECT_LE(counts.controlsWalked, 6u) << "of " << 2 + 40 * 2 + 1 << " in the window";
    // The rest, then the kept picture is the whole one.
    std::vector<RECT> rest;
    for (const RECT& r : damage)
      if (!(r.left >= at.left && r.right <= at.right && r.top >= at.top && r.bottom <= at.bottom))
        rest.push_back(r);
    ComposeWindowArea(kept, hwnd, rest);
    ExpectKeptIsWhole(kept, hwnd);
  }
  cairo_surface_destroy(kept);
  DestroyWindow(hwnd);
}

// The desktop composes a frame as soon as the picture's timer invalidated
// it, before the window's WM_PAINT comes: the paint made for the
// composition is the window's paint for that frame, so each frame is
// painted once, and the kept picture is still the whole one.
TEST_F(UiDamage, AFrameComposedBeforeItsPaintIsPaintedOnce) {
  CKitWindow top;
  ASSERT_TRUE(top.Create(nullptr, L"damage", WS_POPUP | WS_VISIBLE, 0, 0, 0, 200, 120));
  CButtonGifUI* gif = nullptr;
  top.root->Add(ViewerRow(&gif));
  m_driver.Pump();
  const HWND hwnd = top.GetHWND();
  cairo_surface_t* kept = ComposeWindowImage(hwnd);
  ASSERT_NE(kept, nullptr);
  win32::display::TakeDamage(hwnd);
  const int before = top.pm.GetPaintCount();
  const int frames = 4;
  for (int frame = 0; frame < frames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    // The frame's timer alone, as the desktop's loop meets it.
    m_driver.Clock()->Advance(100);
    MSG msg;
    int timers = 0;
    while (PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
      DispatchMessageW(&msg);
      ++timers;
    }
    ASSERT_GT(timers, 0);
    const std::vector<RECT> damage = win32::display::TakeDamage(hwnd);
    ASSERT_FALSE(damage.empty()) << "the frame changed nothing";
    ResetComposeCounts();
    ComposeWindowArea(kept, hwnd, damage);
    EXPECT_EQ(ComposeCounts().kitPaints, 1u);
    // Its WM_PAINT finds nothing left to paint.
    m_driver.Pump();
    EXPECT_EQ(top.pm.GetPaintCount(), before + frame + 1);
    EXPECT_TRUE(win32::display::TakeDamage(hwnd).empty());
    ExpectKeptIsWhole(kept, hwnd);
  }
  cairo_surface_destroy(kept);
  DestroyWindow(hwnd);
}
