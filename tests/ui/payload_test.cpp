// A room-like window closed with posted messages and asynchronous
// notifications still queued: every payload is freed exactly once. Built
// with AddressSanitizer, so a leak or a double free of a payload fails the
// run (LeakSanitizer checks at exit).
#include <gtest/gtest.h>

#include <string>

#include "UIlib.h"
#include "ui/UITestDriver.h"

using namespace DuiLib;

namespace {

class CRoomWindow : public WindowImplBase {
 public:
  int received = 0;
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == L"chat") {
      delete reinterpret_cast<std::string*>(msg.lParam);  // delivered: the receiver owns it
      ++received;
    }
  }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
  }
  CPaintManagerUI& Pm() { return m_PaintManager; }

 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override {
    return L"<Window size=\"80,60\"><VerticalLayout><Label name=\"gift\"/><Label "
           L"name=\"chat\"/></VerticalLayout></Window>";
  }
  const wchar_t* GetWindowClassName() const override { return L"UiPayloadRoom"; }
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM, LPARAM lParam, BOOL& bHandled) override {
    if (uMsg == WM_APP + 7) {
      delete reinterpret_cast<std::string*>(lParam);
      return 0;
    }
    bHandled = FALSE;
    return 0;
  }
};

int g_freed = 0;

std::string* Payload() { return new std::string(200, 'p'); }

std::function<void()> FreeOnDrop(std::string* p) {
  return [p] {
    ++g_freed;
    delete p;
  };
}

}  // namespace

TEST(PayloadTest, ClosingARoomWithQueuedPayloadsFreesEachOnce) {
  CUiTestDriver driver;
  CPaintManagerUI::SetResourcePath(L"/nonexistent");
  auto* room = new CRoomWindow;
  HWND h = room->Create(nullptr, L"room", WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  driver.Pump();
  // Delivered ones belong to the window.
  std::string* first = Payload();
  ASSERT_TRUE(win32::PostMessageWithPayload(h, WM_APP + 7, 0, reinterpret_cast<LPARAM>(first),
                                            FreeOnDrop(first)));
  std::string* note = Payload();
  room->Pm().SendNotifyAsync(room->Pm().FindControl(L"chat"), L"chat", 0,
                             reinterpret_cast<LPARAM>(note), FreeOnDrop(note));
  driver.Pump();
  EXPECT_EQ(room->received, 1);
  EXPECT_EQ(g_freed, 0);
  // Dropped ones are freed by their deleters: messages of a destroyed
  // window, a notification of a removed control, notifications of a
  // manager that goes away.
  for (int i = 0; i < 4; ++i) {
    std::string* p = Payload();
    win32::PostMessageWithPayload(h, WM_APP + 7, 0, reinterpret_cast<LPARAM>(p), FreeOnDrop(p));
  }
  CControlUI* gift = room->Pm().FindControl(L"gift");
  std::string* forGift = Payload();
  room->Pm().SendNotifyAsync(gift, L"chat", 0, reinterpret_cast<LPARAM>(forGift),
                             FreeOnDrop(forGift));
  static_cast<CContainerUI*>(gift->GetParent())->Remove(gift);
  for (int i = 0; i < 2; ++i) {
    std::string* p = Payload();
    room->Pm().SendNotifyAsync(nullptr, L"chat", 0, reinterpret_cast<LPARAM>(p), FreeOnDrop(p));
  }
  DestroyWindow(h);
  driver.Pump();
  EXPECT_EQ(g_freed, 7);
}
