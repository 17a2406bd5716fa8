// Images Cairo cannot make (its pixel memory refused): the kit gets no image
// instead of one in error, a window then paints nothing and breaks nothing,
// and it is drawn again once images can be made. The refusal is this
// program's own pixman_image_create_bits, which Cairo reaches before the
// library's, failing on the test's thread while it asks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pixman.h>

#include "UIlib.h"
#include "ui/UIRender.h"
#include "ui/UITestDriver.h"
#include "ui_test_util.h"

using namespace DuiLib;

namespace {
thread_local bool t_refuseImages = false;
}  // namespace

extern "C" pixman_image_t* pixman_image_create_bits(pixman_format_code_t format, int width,
                                                    int height, uint32_t* bits, int stride) {
  using Real = pixman_image_t* (*)(pixman_format_code_t, int, int, uint32_t*, int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pixman_image_create_bits"));
  // Only images whose pixels pixman would allocate: as when memory runs out.
  if (t_refuseImages && !bits) return nullptr;
  return real ? real(format, width, height, bits, stride) : nullptr;
}

namespace {

// Refuses image memory on this thread while it lives.
struct CRefusedImages {
  CRefusedImages() { t_refuseImages = true; }
  ~CRefusedImages() { t_refuseImages = false; }
};

class CColourWindow : public WindowImplBase {
 public:
  CPaintManagerUI& Pm() { return m_PaintManager; }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
  }

 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override {
    return L"<Window size=\"120,80\"><VerticalLayout bkcolor=\"#FF3366CC\"/></Window>";
  }
  const wchar_t* GetWindowClassName() const override { return L"UiImageFailureWindow"; }
};

}  // namespace

TEST(ImageFailure, AnImageCairoCannotMakeIsNoImage) {
  const SIZE sizes[] = {{1, 1}, {120, 80}, {kMaxImageSide, 3}, {2, 40000}};
  for (const SIZE& size : sizes) {
    SCOPED_TRACE(std::to_string(size.cx) + "x" + std::to_string(size.cy));
    {
      CRefusedImages refused;
      cairo_surface_t* image = UiCreateImage(size.cx, size.cy, "refused test image");
      EXPECT_EQ(nullptr, image);
      if (image) cairo_surface_destroy(image);
    }
    cairo_surface_t* image = UiCreateImage(size.cx, size.cy, "test image");
    ASSERT_NE(nullptr, image);
    EXPECT_TRUE(UiImageUsable(image));
    cairo_surface_destroy(image);
  }
}

TEST(ImageFailure, AWindowWithoutAnImagePaintsNothingAndIsDrawnOnceItCan) {
  CPaintManagerUI::SetResourcePath(L"/nonexistent");
  CUiTestDriver driver;
  auto* wnd = new CColourWindow;
  HWND hwnd = wnd->Create(nullptr, L"colour", WS_POPUP | WS_VISIBLE, 0, 0, 0, 120, 80);
  ASSERT_NE(nullptr, hwnd);
  driver.Pump();
  // A new size needs a new image, which cannot be made.
  {
    CRefusedImages refused;
    SetWindowPos(hwnd, nullptr, 0, 0, 130, 90, SWP_NOZORDER | SWP_NOACTIVATE);
    driver.Pump();
    wnd->Pm().Paint();
    EXPECT_EQ(nullptr, wnd->Pm().GetSurface());
    cairo_surface_t* picture = driver.ComposeWindow(hwnd);
    EXPECT_EQ(nullptr, picture);
    if (picture) cairo_surface_destroy(picture);
  }
  InvalidateRect(hwnd, nullptr, FALSE);
  driver.Pump();
  wnd->Pm().Paint();
  cairo_surface_t* own = wnd->Pm().GetSurface();
  ASSERT_NE(nullptr, own);
  ASSERT_TRUE(UiImageUsable(own));
  EXPECT_EQ(130, cairo_image_surface_get_width(own));
  EXPECT_EQ(0xFF3366CCu, uitest::PixelAt(own, 125, 85));
  cairo_surface_t* picture = driver.ComposeWindow(hwnd);
  ASSERT_NE(nullptr, picture);
  EXPECT_EQ(0xFF3366CCu, uitest::PixelAt(picture, 5, 5));
  cairo_surface_destroy(picture);
  DestroyWindow(hwnd);
  driver.Pump();
}
