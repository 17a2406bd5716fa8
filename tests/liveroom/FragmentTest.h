// A room area on a window of its own that holds only the area's fragment of
// the room skin: the fixture opens the window, puts the area on it and takes
// both down again, so a test sees the area as the room would show it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IOrboReqCore.h"
#include "UIlib.h"
#include "ui/UITestDriver.h"

// A window whose skin is the given markup (usually an Include of one
// fragment); `make` builds the custom controls the fragment names.
class FragmentWnd : public DuiLib::WindowImplBase {
 public:
  FragmentWnd(std::wstring skin, std::wstring className,
              std::function<DuiLib::CControlUI*(const wchar_t*)> make = {})
      : m_skin(std::move(skin)), m_className(std::move(className)), m_make(std::move(make)) {}

  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return m_skin.c_str(); }
  const wchar_t* GetWindowClassName() const override { return m_className.c_str(); }
  DuiLib::CControlUI* CreateControl(const wchar_t* name) override {
    return m_make ? m_make(name) : nullptr;
  }
  DuiLib::CPaintManagerUI* Manager() { return &m_PaintManager; }

 private:
  const std::wstring m_skin;
  const std::wstring m_className;
  const std::function<DuiLib::CControlUI*(const wchar_t*)> m_make;
};

template <class Area>
class FragmentTest : public ::testing::Test {
 protected:
  // Opens `wnd` as a visible popup of `width` x `height` and adds the area
  // `make` builds on its manager as the window's virtual window; the test
  // sets the area up and starts it.
  void Open(FragmentWnd* wnd, const wchar_t* title, int width, int height,
            const std::function<Area*(DuiLib::CPaintManagerUI*)>& make) {
    m_driver.reset(new DuiLib::CUiTestDriver(true, true));
    m_wnd = wnd;
    ASSERT_NE(m_wnd->Create(nullptr, title, WS_POPUP | WS_VISIBLE, 0, 0, 0, width, height),
              nullptr);
    m_area.reset(make(m_wnd->Manager()));
    m_wnd->AddVirtualWnd(m_area->GetVirtualWndName(), m_area.get());
  }
  // Takes the area off the window, destroys the window and frees both;
  // what the area still had queued for the window goes with it.
  void CloseWindow() {
    if (m_wnd) {
      m_wnd->RemoveVirtualWnd(m_area->GetVirtualWndName());
      DestroyWindow(m_wnd->GetHWND());
      m_driver->Pump();
    }
    m_area.reset();
    delete m_wnd;
    m_wnd = nullptr;
  }
  void TearDown() override {
    CloseWindow();
    m_driver.reset();
  }

  // Records the area's picture requests in m_requests instead of fetching
  // them; the requests are numbered from `first` + 1 and m_next is the last.
  void RecordPictureRequests(uintptr_t first) {
    m_next = first;
    m_area->SetPictureRequest([this](ReqTaskContext* tag, const std::wstring& url) {
      m_requests.push_back(url);
      delete tag;  // the core would hold it until the picture arrives
      return ++m_next;
    });
  }

  std::unique_ptr<DuiLib::CUiTestDriver> m_driver;
  FragmentWnd* m_wnd = nullptr;
  std::unique_ptr<Area> m_area;
  std::vector<std::wstring> m_requests;
  uintptr_t m_next = 0;
};
