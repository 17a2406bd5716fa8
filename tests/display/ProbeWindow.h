// What every display probe shares: a kit window built from an inline skin
// that ends the probe when it closes, and the probe's main loop.
#pragma once

#include <cstdlib>
#include <string>

#include "ProbeReport.h"
#include "UIlib.h"

// The probe's settings come from the environment the test gives it.
inline std::string ProbeEnv(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

class CProbeSkinWindow : public DuiLib::WindowImplBase {
 public:
  CProbeSkinWindow(const wchar_t* skin, const wchar_t* className)
      : m_skin(skin), m_className(className) {}

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L""; }
  DuiLib::CDuiString GetSkinFile() override { return m_skin; }
  const wchar_t* GetWindowClassName() const override { return m_className; }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    PostQuitMessage(0);
  }

 private:
  const wchar_t* m_skin;
  const wchar_t* m_className;
};

// Shows `wnd` as the probe's top window at (x, 50); false when it could not
// be made.
inline bool ShowProbe(DuiLib::WindowImplBase& wnd, const wchar_t* title, DWORD exStyle = 0,
                      int x = 40) {
  DuiLib::CPaintManagerUI::SetInstance(nullptr);
  return wnd.Create(nullptr, title, WS_POPUP | WS_VISIBLE, exStyle, x, 50, 0, 0) != nullptr;
}

// Pumps the probe's messages until its window quits.
inline void PumpProbe() {
  win32::MessagePump pump;
  MSG msg{};
  while (pump.GetMessage(&msg) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}
