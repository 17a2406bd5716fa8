// What the updater's and the uninstaller's main windows share. Header only:
// the programs that include it link the UI kit, basetool itself does not.
#pragma once

#include "UIlib.h"
#include "basetool/Misc.h"

namespace basetool {

// A setup program's main window: the activation message of a second
// instance shows and raises it, maximising (system menu or a double click on
// the caption) and Escape are ignored, and the program's message loop ends
// when the window is gone.
template <class Base, UINT ActivateMsg>
class CSetupFrame : public Base {
 protected:
  LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
    if ((wParam & 0xFFF0) == SC_MAXIMIZE) {
      bHandled = TRUE;
      return 0;
    }
    return Base::OnSysCommand(uMsg, wParam, lParam, bHandled);
  }
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
    if (uMsg == ActivateMsg) {
      ::ShowWindow(this->m_hWnd, SW_SHOWNORMAL);
      SetForegroundWindow(this->m_hWnd);
      bHandled = TRUE;
      return 0;
    }
    if (uMsg == WM_NCLBUTTONDBLCLK) {
      bHandled = TRUE;
      return 0;
    }
    return Base::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
  }
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    if (uMsg == WM_KEYDOWN && wParam == VK_ESCAPE) {
      bHandled = true;
      return 0;
    }
    return Base::MessageHandler(uMsg, wParam, lParam, bHandled);
  }
  void OnFinalMessage(HWND hWnd) override {
    Base::OnFinalMessage(hWnd);
    delete this;
    PostQuitMessage(0);
  }
};

// Points the UI kit at the skin archive linked into the program; false
// without one.
inline bool UseEmbeddedSkin() {
  DuiLib::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
  size_t size = 0;
  const void* skin = CMisc::LoadSkinResource(&size);
  return skin && DuiLib::CPaintManagerUI::SetResourceZip(skin, static_cast<unsigned>(size));
}

// Creates the main window with its title, centred and shown, and runs the
// message loop until it is gone. A window that cannot be created is freed.
template <class Frame>
void RunSetupFrame(Frame* frame, const wchar_t* title) {
  if (!frame->Create(nullptr, title, WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0)) {
    delete frame;
    return;
  }
  frame->CenterWindow();
  frame->ShowWindow(true);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!DuiLib::CPaintManagerUI::TranslateMessage(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace basetool
