// Windows of the kit driven through the test driver: notifications and maps,
// input, lists, timers on the manual clock, asynchronous notifications from
// a worker thread, modal loops with the idle hook, frameless behaviour and
// shadows.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ModalBoxes.h"
#include "TestWindowClass.h"
#include "Wait.h"
#include "UIlib.h"
#include "ui/UITestDriver.h"
#include "win32/display.h"
#include "win32/quitfirst.h"
#include "ui_test_util.h"

using namespace DuiLib;

namespace {

class CToolbarArea : public CNotifyPump {
 public:
  int clicks = 0;
  void OnTool(TNotifyUI& msg) { ++clicks; }
  DUI_DECLARE_MESSAGE_MAP()
};

DUI_BEGIN_MESSAGE_MAP(CToolbarArea, CNotifyPump)
DUI_ON_CLICK_CTRNAME(L"tool_btn", CToolbarArea::OnTool)
DUI_END_MESSAGE_MAP()

class CTestWindow : public WindowImplBase {
 public:
  explicit CTestWindow(const wchar_t* skin, const wchar_t* cls = L"UiTestWindow")
      : m_skin(skin), m_class(cls) {}

  std::vector<std::wstring> log;  // "type:sender"
  int okClicks = 0;
  int toolClicksHere = 0;
  bool refuseClose = false;
  bool finalCalled = false;
  bool deleteOnFinal = false;
  CToolbarArea toolbar;
  std::function<void(TNotifyUI&)> onNotify;

  int Count(const std::wstring& entry) const {
    int n = 0;
    for (const auto& e : log) n += e == entry;
    return n;
  }

  void InitWindow() override { AddVirtualWnd(L"toolbar", &toolbar); }
  void Notify(TNotifyUI& msg) override {
    log.push_back(msg.sType.str() + L":" + (msg.pSender ? msg.pSender->GetName().str() : L""));
    if (onNotify) onNotify(msg);
    WindowImplBase::Notify(msg);
  }
  void OnOk(TNotifyUI&) { ++okClicks; }
  void OnToolHere(TNotifyUI&) { ++toolClicksHere; }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    finalCalled = true;
    if (deleteOnFinal) delete this;
  }
  CPaintManagerUI& Pm() { return m_PaintManager; }

 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override { return m_skin; }
  const wchar_t* GetWindowClassName() const override { return m_class; }
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) override {
    bHandled = refuseClose ? TRUE : FALSE;
    return 0;
  }

  const wchar_t* m_skin;
  const wchar_t* m_class;
  DUI_DECLARE_MESSAGE_MAP()
};

DUI_BEGIN_MESSAGE_MAP(CTestWindow, WindowImplBase)
DUI_ON_CLICK_CTRNAME(L"ok_btn", CTestWindow::OnOk)
DUI_ON_CLICK_CTRNAME(L"tool_btn", CTestWindow::OnToolHere)
DUI_END_MESSAGE_MAP()

class CShadowTestWindow : public CShadowWndBase {
 public:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override { return L"layout.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"UiShadowTest"; }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::SetWakeTickInterval(0);
    uitest::UseFixtureSkins();
  }
  void TearDown() override {
    m_driver.Pump();
    win32::SetWakeTickInterval(200);
  }
  HWND Open(CWindowWnd& wnd, int x = 100, int y = 100) {
    HWND h = wnd.Create(nullptr, L"Test", WS_POPUP | WS_VISIBLE, 0, x, y, 0, 0);
    EXPECT_NE(h, nullptr);
    m_driver.Pump();
    return h;
  }

  // The skin of rows of animated pictures, with its picture, in the home.
  void UseGifRowsSkin() {
    uitest::WriteFile(m_home.Path() + "/anim.gif",
                      uitest::MakeGif(8, 8, {0xFF0000, 0x00FF00, 0x0000FF}, 10));
    CPaintManagerUI::SetResourcePath(m_home.WPath().c_str());
    uitest::WriteFile(m_home.Path() + "/gif_rows.xml",
                      uitest::ReadFile(uitest::SkinDir() + "/gif_rows.xml"));
  }

  uitest::CTempHome m_home;
  CUiTestDriver m_driver;
};

}  // namespace

TEST_F(WindowTest, ClicksReachTheMapAndNamedAreasTheirOwnHandler) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  ASSERT_TRUE(IsWindow(h));
  EXPECT_EQ(m_driver.FindWindowByClass(L"UiTestWindow"), h);
  EXPECT_EQ(wnd.Count(L"windowinit:"), 1);
  ASSERT_TRUE(m_driver.Click(h, L"ok_btn"));
  EXPECT_EQ(wnd.okClicks, 1);
  // The tool button lies in the "toolbar" area: its own pump handles it.
  ASSERT_TRUE(m_driver.Click(h, L"tool_btn"));
  EXPECT_EQ(wnd.toolbar.clicks, 1);
  EXPECT_EQ(wnd.toolClicksHere, 0);
  EXPECT_TRUE(wnd.RemoveVirtualWnd(L"toolbar"));
  ASSERT_TRUE(m_driver.Click(h, L"tool_btn"));
  EXPECT_EQ(wnd.toolClicksHere, 1);
  // A disabled button sends nothing.
  wnd.Pm().FindControl(L"ok_btn")->SetEnabled(false);
  m_driver.Click(h, L"ok_btn");
  EXPECT_EQ(wnd.okClicks, 1);
  DestroyWindow(h);
}

TEST_F(WindowTest, OptionsOfAGroupExcludeEachOther) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  EXPECT_TRUE(m_driver.IsSelected(h, L"opt_a"));
  m_driver.Click(h, L"opt_b");
  EXPECT_TRUE(m_driver.IsSelected(h, L"opt_b"));
  EXPECT_FALSE(m_driver.IsSelected(h, L"opt_a"));
  EXPECT_EQ(wnd.Count(L"selectchanged:opt_a"), 1);
  EXPECT_EQ(wnd.Count(L"selectchanged:opt_b"), 1);
  EXPECT_EQ(wnd.Count(L"click:opt_b"), 1);
  m_driver.Click(h, L"opt_b");  // a grouped option stays selected
  EXPECT_TRUE(m_driver.IsSelected(h, L"opt_b"));
  m_driver.Click(h, L"opt_c");  // an option without group toggles
  m_driver.Click(h, L"opt_c");
  EXPECT_FALSE(m_driver.IsSelected(h, L"opt_c"));
  EXPECT_TRUE(m_driver.IsSelected(h, L"opt_b"));
  DestroyWindow(h);
}

TEST_F(WindowTest, EditsTypeWithinTheirLimitAndReportKeys) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  ASSERT_TRUE(m_driver.TypeText(h, L"edit", L"hello world"));
  EXPECT_EQ(m_driver.GetText(h, L"edit"), L"hello wo");  // limit 8
  EXPECT_EQ(wnd.Count(L"textchanged:edit"), 8);
  EXPECT_EQ(wnd.Count(L"setfocus:edit"), 1);
  m_driver.PressKey(h, VK_BACK);
  EXPECT_EQ(m_driver.GetText(h, L"edit"), L"hello w");
  m_driver.PressEnter(h);
  EXPECT_EQ(wnd.Count(L"return:edit"), 1);
  m_driver.PressKey(h, VK_UP);
  m_driver.PressKey(h, VK_DOWN);
  EXPECT_EQ(wnd.Count(L"up:edit"), 1);
  EXPECT_EQ(wnd.Count(L"down:edit"), 1);

  auto* rich = static_cast<CRichEditUI*>(wnd.Pm().FindControl(L"rich"));
  rich->SetLimitText(5);
  m_driver.TypeText(h, L"rich", L"中文输入法测试");
  EXPECT_EQ(m_driver.GetText(h, L"rich"), L"中文输入法");
  EXPECT_EQ(wnd.Count(L"killfocus:edit"), 1);
  rich->SetReadOnly(true);
  m_driver.TypeText(h, L"rich", L"x");
  EXPECT_EQ(rich->GetTextLength(), 5);
  rich->SetReadOnly(false);
  rich->SetSel(0, 2);
  EXPECT_EQ(rich->GetSelText(), L"中文");
  rich->ReplaceSel(L"A");
  EXPECT_EQ(rich->GetText(), L"A输入法");
  // Programmatic text is kept whole even over the typing limit.
  rich->SetText(L"0123456789");
  EXPECT_EQ(rich->GetText(), L"0123456789");
  DestroyWindow(h);
}

// A focused edit shows a blinking caret where typing goes, in the window
// that has the keyboard only; Ctrl+A selects the whole text, so that typing
// replaces it.
TEST_F(WindowTest, AFocusedEditBlinksACaretAtItsInsertionPointAndCtrlASelectsAll) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  auto* edit = static_cast<CEditUI*>(wnd.Pm().FindControl(L"edit"));
  ASSERT_NE(edit, nullptr);
  EXPECT_FALSE(edit->IsCaretShown());
  ASSERT_TRUE(m_driver.TypeText(h, L"edit", L"ab c"));
  const RECT pos = edit->GetPos();
  const RECT padding = edit->GetTextPadding();
  const int left = pos.left + padding.left;
  auto width = [&](const wchar_t* text) {
    return GetTextEngine()->MeasureRun(*wnd.Pm().GetDefaultFontInfo(), text);
  };
  // The pixel the caret covers on the screen (glyphs leave it free).
  auto caretPixel = [&] {
    cairo_surface_t* shot = m_driver.ComposeWindow(h);
    const RECT caret = edit->GetCaretRect();
    const uint32_t px = uitest::PixelAt(shot, caret.left, (caret.top + caret.bottom) / 2);
    cairo_surface_destroy(shot);
    return px;
  };
  const uint32_t background = 0xFFFFFFFFu;

  // Each key moves it, and shows it at once wherever the blink was.
  const struct {
    UINT key;
    const wchar_t* before;
  } moves[] = {
      {0, L"ab c"}, {VK_LEFT, L"ab "}, {VK_HOME, L""}, {VK_RIGHT, L"a"}, {VK_END, L"ab c"}};
  for (const auto& m : moves) {
    if (m.key) {
      m_driver.AdvanceClock(CEditUI::kCaretBlinkMs);  // hidden half
      m_driver.PressKey(h, m.key);
    }
    ASSERT_TRUE(edit->IsCaretShown()) << m.key;
    const RECT caret = edit->GetCaretRect();
    EXPECT_EQ(left + width(m.before), caret.left) << m.key;
    EXPECT_EQ(1, caret.right - caret.left);
    EXPECT_GT(caret.bottom - caret.top, 0);
    EXPECT_GE(caret.top, pos.top);
    EXPECT_LE(caret.bottom, pos.bottom);
    EXPECT_NE(background, caretPixel()) << m.key;
  }
  // It blinks: hidden, then shown again, on the window's clock.
  m_driver.AdvanceClock(CEditUI::kCaretBlinkMs);
  EXPECT_FALSE(edit->IsCaretShown());
  EXPECT_EQ(background, caretPixel());
  m_driver.AdvanceClock(CEditUI::kCaretBlinkMs);
  EXPECT_TRUE(edit->IsCaretShown());
  // The blink is the edit's own: the window hears no timer of it.
  EXPECT_EQ(0, wnd.Count(L"timer:edit"));

  // Ctrl+A selects everything, drawn as a selection; typing replaces it.
  m_driver.PressKey(h, 'A', CUiTestDriver::kCtrl);
  long start = -1, end = -1;
  edit->GetSel(start, end);
  EXPECT_EQ(0, start);
  EXPECT_EQ(4, end);
  EXPECT_EQ(L"ab c", edit->GetSelText().str());
  {
    cairo_surface_t* shot = m_driver.ComposeWindow(h);
    const RECT caret = edit->GetCaretRect();
    // Between the glyphs of "ab" and "c": the space, selected.
    const int x = left + width(L"ab") + width(L" ") / 2;
    EXPECT_NE(background, uitest::PixelAt(shot, x, (caret.top + caret.bottom) / 2));
    cairo_surface_destroy(shot);
  }
  ASSERT_TRUE(m_driver.TypeText(h, L"edit", L"x"));
  EXPECT_EQ(L"x", m_driver.GetText(h, L"edit").str());
  EXPECT_EQ(left + width(L"x"), edit->GetCaretRect().left);

  // A rich edit's caret goes down with its lines.
  auto* rich = static_cast<CRichEditUI*>(wnd.Pm().FindControl(L"rich"));
  m_driver.Click(h, L"rich");
  EXPECT_FALSE(edit->IsCaretShown());
  rich->SetText(L"ab\r\ncd");
  ASSERT_TRUE(rich->IsCaretShown());
  const RECT second = rich->GetCaretRect();
  rich->SetSel(1, 1);
  const RECT first = rich->GetCaretRect();
  EXPECT_EQ(second.bottom - second.top, second.top - first.top);
  EXPECT_EQ(first.left + width(L"cd") - width(L"a"), second.left);

  // Another window with the keyboard: no caret here.
  SetFocus(nullptr);
  EXPECT_FALSE(rich->IsCaretShown());
  DestroyWindow(h);
}

TEST_F(WindowTest, FocusEventsReachSubscribers) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  struct Counter {
    int in = 0, out = 0;
    bool In(void*) {
      ++in;
      return true;
    }
    bool Out(void*) {
      ++out;
      return true;
    }
  } counter;
  CControlUI* edit = wnd.Pm().FindControl(L"edit");
  edit->Subscribe(L"EventFocusIn", MakeDelegate(&counter, &Counter::In));
  edit->Subscribe(L"EventFocusOut", MakeDelegate(&counter, &Counter::Out));
  m_driver.Click(h, L"edit");
  m_driver.Click(h, L"rich");
  EXPECT_EQ(counter.in, 1);
  EXPECT_EQ(counter.out, 1);
  DestroyWindow(h);
}

TEST_F(WindowTest, ListsAndCombosSelect) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  EXPECT_EQ(m_driver.GetCurSel(h, L"combo"), 0);
  EXPECT_EQ(m_driver.GetText(h, L"combo"), L"对所有人");
  ASSERT_TRUE(m_driver.SelectItem(h, L"combo", 1));
  EXPECT_EQ(m_driver.GetText(h, L"combo"), L"Alice");
  EXPECT_EQ(wnd.Count(L"itemselect:combo"), 1);
  auto* combo = static_cast<CComboUI*>(wnd.Pm().FindControl(L"combo"));
  EXPECT_EQ(combo->GetItemAt(1)->GetUserData(), L"11");
  combo->RemoveAt(0);
  EXPECT_EQ(combo->GetCurSel(), 0);
  EXPECT_EQ(combo->GetText(), L"Alice");

  ASSERT_TRUE(m_driver.Click(h, L"row1"));
  EXPECT_EQ(m_driver.GetCurSel(h, L"list"), 1);
  EXPECT_EQ(wnd.Count(L"itemclick:row1"), 1);
  EXPECT_EQ(wnd.Count(L"itemselect:list"), 1);
  EXPECT_TRUE(m_driver.IsSelected(h, L"row1"));
  auto* list = static_cast<CListUI*>(wnd.Pm().FindControl(L"list"));
  list->RemoveAt(0);
  EXPECT_EQ(list->GetCurSel(), 0);  // the selected row moved up
  list->RemoveAt(0);
  EXPECT_EQ(list->GetCurSel(), -1);
  DestroyWindow(h);
}

TEST_F(WindowTest, DoubleAndRightClicksOnRows) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  ASSERT_TRUE(m_driver.DoubleClick(h, L"row2"));
  EXPECT_EQ(wnd.Count(L"itemactivate:row2"), 1);
  EXPECT_EQ(m_driver.GetCurSel(h, L"list"), 2);
  // A right click selects the row; a control that uses the context menu
  // reports "menu".
  ASSERT_TRUE(m_driver.RightClick(h, L"row0"));
  EXPECT_EQ(m_driver.GetCurSel(h, L"list"), 0);
  EXPECT_EQ(wnd.Count(L"menu:tool_label"), 0);
  wnd.Pm().FindControl(L"tool_label")->SetContextMenuUsed(true);
  ASSERT_TRUE(m_driver.RightClick(h, L"tool_label"));
  EXPECT_EQ(wnd.Count(L"menu:tool_label"), 1);
  ASSERT_TRUE(m_driver.Hover(h, L"ok_btn"));
  auto* ok = static_cast<CButtonUI*>(wnd.Pm().FindControl(L"ok_btn"));
  EXPECT_TRUE(ok->GetButtonState() & UISTATE_HOT);
  ASSERT_TRUE(m_driver.Hover(h, L"edit"));
  EXPECT_FALSE(ok->GetButtonState() & UISTATE_HOT);
  EXPECT_EQ(m_driver.FindWindowByTitle(L"Test"), h);
  DestroyWindow(h);
}

TEST_F(WindowTest, AutoScrollListFollowsNewRows) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  auto* list = static_cast<CListUI*>(wnd.Pm().FindControl(L"list"));
  for (int i = 0; i < 10; ++i) {
    auto* row = new CListLabelElementUI();
    row->SetFixedHeight(20);
    row->SetText(L"more");
    list->Add(row);
    wnd.Pm().UpdateLayout();
  }
  EXPECT_GT(list->GetScrollRange().cy, 0);
  EXPECT_EQ(list->GetScrollPos().cy, list->GetScrollRange().cy);
  DestroyWindow(h);
}

TEST_F(WindowTest, LinksInTextSendTheirIndex) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  TNotifyUI last;
  wnd.onNotify = [&](TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_LINK) last = msg;
  };
  ASSERT_TRUE(m_driver.ClickLink(h, L"links", 1));
  EXPECT_EQ(last.sType, DUI_MSGTYPE_LINK);
  EXPECT_EQ(last.wParam, 1u);
  auto* text = static_cast<CTextUI*>(wnd.Pm().FindControl(L"links"));
  EXPECT_EQ(*text->GetLinkContent(1), L"second");
  EXPECT_EQ(*text->GetLinkContent(0), L"http://example.test/a");
  EXPECT_EQ(text->GetLinkContent(2), nullptr);
  DestroyWindow(h);
}

TEST_F(WindowTest, ControlTimersRunOnTheManualClock) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  CControlUI* label = wnd.Pm().FindControl(L"tool_label");
  ASSERT_TRUE(wnd.Pm().SetTimer(label, 7, 1000));
  m_driver.AdvanceClock(999);
  EXPECT_EQ(wnd.Count(L"timer:tool_label"), 0);
  m_driver.AdvanceClock(1);
  EXPECT_EQ(wnd.Count(L"timer:tool_label"), 1);
  m_driver.AdvanceClock(1000);
  EXPECT_EQ(wnd.Count(L"timer:tool_label"), 2);
  EXPECT_TRUE(wnd.Pm().KillTimer(label, 7));
  m_driver.AdvanceClock(5000);
  EXPECT_EQ(wnd.Count(L"timer:tool_label"), 2);
  // A removed control's timers go with it.
  ASSERT_TRUE(wnd.Pm().SetTimer(label, 8, 100));
  static_cast<CContainerUI*>(label->GetParent())->Remove(label);
  m_driver.AdvanceClock(500);
  EXPECT_FALSE(wnd.Pm().HasTimer(label, 8));
  DestroyWindow(h);
}

TEST_F(WindowTest, AsyncNotifyFromAWorkerArrivesOnTheUiThread) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  CControlUI* label = wnd.Pm().FindControl(L"tool_label");
  std::atomic<int> delivered{0};
  std::thread::id uiThread = std::this_thread::get_id(), seenOn;
  wnd.onNotify = [&](TNotifyUI& msg) {
    if (msg.sType == L"worker_msg") {
      seenOn = std::this_thread::get_id();
      EXPECT_EQ(msg.wParam, 42u + delivered.load());
      ++delivered;
    }
  };
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) wnd.Pm().SendNotify(label, L"worker_msg", 42 + i, 0, true);
  });
  worker.join();
  // The UI thread waits for messages as a loop does; the posted wake-up
  // ends the wait. A watchdog bounds the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MSG msg;
  while (delivered < 3 && std::chrono::steady_clock::now() < deadline) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(delivered.load(), 3);
  EXPECT_EQ(seenOn, uiThread);
  EXPECT_EQ(wnd.Pm().PendingAsyncNotifyCount(), 0u);
  DestroyWindow(h);
}

TEST_F(WindowTest, AsyncNotifyQueuedBeforeTheWindowExistsIsDelivered) {
  CTestWindow wnd(L"controls.xml");
  // No window yet: nothing can be woken, but nothing may be stranded either.
  wnd.Pm().SendNotify(nullptr, L"early_msg", 0, 0, true);
  EXPECT_EQ(wnd.Pm().PendingAsyncNotifyCount(), 1u);
  HWND h = Open(wnd);
  EXPECT_EQ(wnd.Count(L"early_msg:"), 1);
  // Later notifications still wake the window.
  wnd.Pm().SendNotify(nullptr, L"later_msg", 0, 0, true);
  m_driver.Pump();
  EXPECT_EQ(wnd.Count(L"later_msg:"), 1);
  EXPECT_EQ(wnd.Pm().PendingAsyncNotifyCount(), 0u);
  DestroyWindow(h);
}

TEST_F(WindowTest, ManyAsyncNotifiesFromAWorkerAllArrive) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  const int kCount = 2000;
  int delivered = 0;
  wnd.onNotify = [&](TNotifyUI& msg) {
    if (msg.sType == L"burst_msg") {
      EXPECT_EQ(msg.wParam, static_cast<WPARAM>(delivered));
      ++delivered;
    }
  };
  // The worker sends while the UI thread drains, so wake-ups race with
  // deliveries; none may be lost. A watchdog bounds the wait, and the
  // periodic tick keeps a stranded queue from blocking GetMessageW forever.
  win32::SetWakeTickInterval(50);
  std::thread worker([&] {
    for (int i = 0; i < kCount; ++i) wnd.Pm().SendNotify(nullptr, L"burst_msg", i, 0, true);
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  MSG msg;
  while (delivered < kCount && std::chrono::steady_clock::now() < deadline) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    DispatchMessageW(&msg);
  }
  worker.join();
  EXPECT_EQ(delivered, kCount);
  EXPECT_EQ(wnd.Pm().PendingAsyncNotifyCount(), 0u);
  DestroyWindow(h);
}

TEST_F(WindowTest, AsyncNotifyForARemovedControlIsDropped) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  CControlUI* label = wnd.Pm().FindControl(L"tool_label");
  wnd.Pm().SendNotify(label, L"late_msg", 0, 0, true);
  static_cast<CContainerUI*>(label->GetParent())->Remove(label);
  m_driver.Pump();
  EXPECT_EQ(wnd.Count(L"late_msg:tool_label"), 0);
  EXPECT_EQ(wnd.Pm().PendingAsyncNotifyCount(), 0u);
  DestroyWindow(h);
}

namespace {

class CDialog : public WindowImplBase {
 public:
  std::function<void(TNotifyUI&)> onClick;
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override { return L"Dialog/dialog.xml"; }
  const wchar_t* GetWindowClassName() const override { return L"UiTestDialog"; }
  void OnClick(TNotifyUI& msg) override {
    if (onClick) onClick(msg);
  }
};

}  // namespace

TEST_F(WindowTest, ModalDialogReturnsItsResultWhileTheIdleHookRuns) {
  zavo_test::ExpectModal expected;  // the test answers its dialogs
  CTestWindow owner(L"controls.xml");
  HWND ho = Open(owner);
  CDialog dlg;
  dlg.onClick = [&](TNotifyUI& msg) {
    if (msg.pSender->GetName() == L"yes_btn") dlg.Close(1);
  };
  ASSERT_NE(dlg.Create(ho, L"Question", WS_POPUP, 0), nullptr);
  dlg.CenterWindow();
  int idlePasses = 0;
  bool ownerDisabled = false;
  std::function<void()> tick = [&] {
    ++idlePasses;
    if (idlePasses == 3) {
      ownerDisabled = !IsWindowEnabled(ho);
      m_driver.Click(dlg.GetHWND(), L"yes_btn");
    } else {
      // Keep the loop busy so it makes more idle passes.
      PostMessageW(dlg.GetHWND(), WM_USER + 1, 0, 0);
      m_driver.RunWhenIdle(tick);
    }
  };
  m_driver.RunWhenIdle(tick);
  UINT result = dlg.ShowModal();
  EXPECT_EQ(result, 1u);
  EXPECT_GE(idlePasses, 3);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(ho));
  EXPECT_FALSE(IsWindow(dlg.GetHWND()));
  DestroyWindow(ho);
}

TEST_F(WindowTest, ModalLoopsNest) {
  zavo_test::ExpectModal expected;  // the test answers its dialogs
  std::vector<std::string> order;
  CDialog outer, inner;
  inner.onClick = [&](TNotifyUI& msg) {
    if (msg.pSender->GetName() == L"no_btn") inner.Close(2);
  };
  outer.onClick = [&](TNotifyUI& msg) {
    if (msg.pSender->GetName() == L"nested_btn") {
      ASSERT_NE(inner.Create(outer.GetHWND(), L"Inner", WS_POPUP, 0), nullptr);
      m_driver.RunWhenIdle([&] { m_driver.Click(inner.GetHWND(), L"no_btn"); });
      order.push_back("inner " + std::to_string(inner.ShowModal()));
      m_driver.RunWhenIdle([&] { m_driver.Click(outer.GetHWND(), L"yes_btn"); });
    } else if (msg.pSender->GetName() == L"yes_btn") {
      outer.Close(1);
    }
  };
  ASSERT_NE(outer.Create(nullptr, L"Outer", WS_POPUP, 0), nullptr);
  m_driver.RunWhenIdle([&] { m_driver.Click(outer.GetHWND(), L"nested_btn"); });
  order.push_back("outer " + std::to_string(outer.ShowModal()));
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], "inner 2");
  EXPECT_EQ(order[1], "outer 1");
}

TEST_F(WindowTest, QuitEndsTheModalLoopAndReachesTheOuterLoop) {
  zavo_test::ExpectModal expected;  // the test answers its dialogs
  CDialog dlg;
  ASSERT_NE(dlg.Create(nullptr, L"Q", WS_POPUP, 0), nullptr);
  m_driver.RunWhenIdle([] { PostQuitMessage(5); });
  dlg.ShowModal();
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 5u);
  DestroyWindow(dlg.GetHWND());
}

// A window under a flood that never pauses, as a room under a chat flood:
// each message it handles posts the next one, and a worker thread posts
// more, so the thread's queue is never empty.
namespace flood {
const UINT kMsg = WM_APP + 77;
std::atomic<bool> g_on{false};
std::atomic<uint64_t> g_handled{0};
LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != kMsg) return DefWindowProcW(hwnd, msg, wParam, lParam);
  ++g_handled;
  if (g_on) PostMessageW(hwnd, kMsg, 0, 0);
  return 0;
}
}  // namespace flood

// A quit taken by a modal loop is handed on to the loop around it, which ends
// at once although posted messages keep coming: the flood is still on when
// the outer loop ends (a watchdog ends it otherwise, and the test fails).
// The quit comes either as the system's request to end the program does or
// as a WM_QUIT posted to the thread, behind the waiting messages.
TEST_F(WindowTest, QuitTakenByAModalLoopEndsTheOuterLoopDuringAFlood) {
  ASSERT_TRUE(zavo_test::RegisterTestClass(L"UiFloodTarget", &flood::Proc));
  enum class Source { en_QuitFirst = 1, en_PostedQuit };
  for (Source source : {Source::en_QuitFirst, Source::en_PostedQuit}) {
    SCOPED_TRACE(source == Source::en_QuitFirst ? "PostQuitFirst" : "a posted WM_QUIT");
    zavo_test::ExpectModal expected;  // the test ends its dialog
    const HWND target = CreateWindowExW(0, L"UiFloodTarget", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                        nullptr, nullptr, nullptr);
    ASSERT_NE(target, nullptr);
    CDialog dlg;
    ASSERT_NE(dlg.Create(nullptr, L"Q", WS_POPUP, 0), nullptr);
    const HWND hd = dlg.GetHWND();
    const DWORD uiThread = win32::CurrentThreadId();
    flood::g_on = true;
    flood::g_handled = 0;
    PostMessageW(target, flood::kMsg, 0, 0);
    std::atomic<bool> outerEnded{false};
    std::atomic<bool> watchdogFired{false};
    std::thread poster([&] {
      // The quit once the dialog's loop handles the flood.
      const bool inModal =
          zavo_test::WaitUntil([&] { return IsWindowVisible(hd) && flood::g_handled > 10; }, 10000,
                               [&] { PostMessageW(target, flood::kMsg, 0, 0); });
      if (inModal) {
        if (source == Source::en_QuitFirst)
          win32::PostQuitFirst(uiThread, 7);
        else
          PostThreadMessageW(uiThread, WM_QUIT, 7, 0);
      }
      if (!zavo_test::WaitUntil([&] { return outerEnded.load(); }, 20000,
                                [&] { PostMessageW(target, flood::kMsg, 0, 0); })) {
        watchdogFired = true;
        flood::g_on = false;
      }
    });
    dlg.ShowModal();
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    const bool floodStillOn = flood::g_on;
    outerEnded = true;
    poster.join();
    flood::g_on = false;
    EXPECT_FALSE(watchdogFired.load()) << "the outer loop ended only once the flood stopped";
    EXPECT_TRUE(floodStillOn);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
    DestroyWindow(hd);
    DestroyWindow(target);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
  }
}

// A modal window that the test did not say it expects fails the test at once
// with its caption and texts, and its loop ends instead of blocking the suite.
TEST_F(WindowTest, AModalWindowNobodyExpectedFailsTheTestAndEnds) {
  CTestWindow owner(L"controls.xml");
  HWND ho = Open(owner);
  CDialog dlg;
  ASSERT_NE(dlg.Create(ho, L"Question", WS_POPUP, 0), nullptr);
  const HWND hd = dlg.GetHWND();
  ::testing::TestPartResultArray failures;
  UINT result = 99;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
    result = dlg.ShowModal();
  }
  EXPECT_EQ(result, 0u);
  ASSERT_EQ(failures.size(), 1);
  const std::string message = failures.GetTestPartResult(0).message();
  EXPECT_NE(message.find("unexpected modal window \"Question\""), std::string::npos) << message;
  EXPECT_NE(message.find("Sure?"), std::string::npos) << message;
  EXPECT_FALSE(IsWindow(hd));
  EXPECT_TRUE(IsWindowEnabled(ho));
  DestroyWindow(ho);
}

TEST_F(WindowTest, EscapeClosesAndOnCloseMayRefuse) {
  auto* wnd = new CTestWindow(L"controls.xml");
  wnd->deleteOnFinal = true;
  HWND h = Open(*wnd);
  wnd->refuseClose = true;
  m_driver.PressEscape(h);
  EXPECT_TRUE(IsWindow(h));
  wnd->refuseClose = false;
  m_driver.PressEscape(h);
  EXPECT_FALSE(IsWindow(h));  // and the window deleted itself
}

TEST_F(WindowTest, SystemCloseClosesOnlyThatWindow) {
  zavo_test::ExpectModal expected;  // the test answers its dialogs
  CDialog dlg;
  ASSERT_NE(dlg.Create(nullptr, L"Q", WS_POPUP, 0), nullptr);
  m_driver.RunWhenIdle([&] { SendMessageW(dlg.GetHWND(), WM_SYSCOMMAND, SC_CLOSE, 0); });
  EXPECT_EQ(dlg.ShowModal(), static_cast<UINT>(IDCANCEL));
  MSG msg;
  bool quit = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) quit |= msg.message == WM_QUIT;
  EXPECT_FALSE(quit);  // the program keeps running
}

TEST_F(WindowTest, FramelessHitTestUsesSizeBoxAndCaption) {
  CTestWindow wnd(L"layout.xml", L"UiFramelessTest");
  HWND h = Open(wnd, 100, 100);
  RECT rc;
  GetWindowRect(h, &rc);
  ASSERT_EQ(rc.right - rc.left, 400);
  auto hit = [&](int x, int y) {
    return static_cast<int>(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(100 + x, 100 + y)));
  };
  struct Case {
    int x, y, expected;
    const char* what;
  } cases[] = {
      {1, 1, HTTOPLEFT, "top-left corner"},
      {200, 1, HTTOP, "top band"},
      {398, 1, HTTOPRIGHT, "top-right"},
      {1, 150, HTLEFT, "left band"},
      {398, 298, HTBOTTOMRIGHT, "bottom-right"},
      {100, 20, HTCAPTION, "caption over a label"},
      {375, 20, HTCLIENT, "caption over a button"},
      {7, 37, HTCAPTION, "caption over the root layout"},
      {200, 200, HTCLIENT, "below the caption"},
  };
  for (const auto& c : cases) EXPECT_EQ(hit(c.x, c.y), c.expected) << c.what;
  // Maximised: no size box, and the buttons swap.
  SendMessageW(h, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  m_driver.Pump();
  EXPECT_TRUE(IsZoomed(h));
  EXPECT_FALSE(m_driver.IsVisible(h, L"maxbtn"));
  EXPECT_TRUE(m_driver.IsVisible(h, L"restorebtn"));
  GetWindowRect(h, &rc);
  int top = rc.top, left = rc.left;
  EXPECT_NE(static_cast<int>(SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(left + 1, top + 1))),
            HTTOPLEFT);
  m_driver.Click(h, L"restorebtn");
  EXPECT_FALSE(IsZoomed(h));
  EXPECT_TRUE(m_driver.IsVisible(h, L"maxbtn"));
  DestroyWindow(h);
}

TEST_F(WindowTest, ShadowFollowsItsOwner) {
  CShadowTestWindow wnd;
  HWND h = Open(wnd, 50, 60);
  CWndShadow* shadow = wnd.GetShadow();
  ASSERT_NE(shadow->GetHWND(), nullptr);
  EXPECT_EQ(shadow->GetSize(), 5);  // from the skin
  RECT rs;
  GetWindowRect(shadow->GetHWND(), &rs);
  EXPECT_EQ(rs.left, 45);
  EXPECT_EQ(rs.top, 55);
  EXPECT_EQ(rs.right - rs.left, 410);
  EXPECT_TRUE(IsWindowVisible(shadow->GetHWND()));
  ASSERT_NE(shadow->GetSurface(), nullptr);
  EXPECT_EQ(uitest::PixelAt(shadow->GetSurface(), 200, 200), 0u);  // the owner's area stays clear
  EXPECT_GT(uitest::PixelAt(shadow->GetSurface(), 200, 1) >> 24, 0u);  // the edge is shaded
  SetWindowPos(h, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  m_driver.Pump();
  GetWindowRect(shadow->GetHWND(), &rs);
  EXPECT_EQ(rs.left, 295);
  wnd.ShowWindow(false);
  m_driver.Pump();
  EXPECT_FALSE(IsWindowVisible(shadow->GetHWND()));
  HWND hs = shadow->GetHWND();
  DestroyWindow(h);
  EXPECT_FALSE(IsWindow(hs));
}

TEST_F(WindowTest, AnimatedGifButtonAdvancesFrames) {
  std::string dir = m_home.Path();
  uitest::WriteFile(dir + "/anim.gif", uitest::MakeGif(8, 8, {0xFF0000, 0x00FF00, 0x0000FF}, 10));
  uitest::WriteFile(dir + "/pic.png", uitest::MakePng(10, 10, 0xFF00FF00));
  uitest::WriteFile(dir + "/gif.xml", uitest::ReadFile(uitest::SkinDir() + "/gif.xml"));
  CPaintManagerUI::SetResourcePath(m_home.WPath().c_str());
  CTestWindow wnd(L"gif.xml");
  HWND h = Open(wnd);
  auto* gif = static_cast<CButtonGifUI*>(wnd.Pm().FindControl(L"gif_btn"));
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->GetFrameCount(), 3);
  EXPECT_TRUE(gif->IsPlaying());
  EXPECT_EQ(gif->GetFrameIndex(), 0);
  m_driver.AdvanceClock(100);
  EXPECT_EQ(gif->GetFrameIndex(), 1);
  wnd.Pm().Paint();
  EXPECT_EQ(uitest::PixelAt(wnd.Pm().GetSurface(), 10, 10) & 0x00FFFFFF, 0x00FF00u);
  m_driver.AdvanceClock(100);
  m_driver.AdvanceClock(100);
  EXPECT_EQ(gif->GetFrameIndex(), 0);
  EXPECT_EQ(gif->GetUserData(), L"[smile]");
  // Its clicks are plain clicks.
  m_driver.Click(h, L"gif_btn");
  EXPECT_EQ(wnd.Count(L"click:gif_btn"), 1);
  DestroyWindow(h);
}

namespace {

// A GIF button that counts the frame ticks it is given.
class CCountedGif : public CButtonGifUI {
 public:
  int ticks = 0;
  void DoEvent(TEventUI& event) override {
    if (event.Type == UIEVENT_TIMER && event.wParam == GIF_TIMER_ID) ++ticks;
    CButtonGifUI::DoEvent(event);
  }
};

// A window of `count` three-frame GIF rows, 20 pixels each, in a list two
// rows high ("rows").
std::vector<CCountedGif*> AddGifRows(CTestWindow& wnd, int count) {
  auto* rows = static_cast<CContainerUI*>(wnd.Pm().FindControl(L"rows"));
  std::vector<CCountedGif*> gifs;
  for (int i = 0; rows && i < count; ++i) {
    auto* gif = new CCountedGif();
    gif->SetFixedHeight(20);
    rows->Add(gif);
    gif->SetNormalGifFile(L"anim.gif");
    gif->PlayGif(true);
    gifs.push_back(gif);
  }
  return gifs;
}

std::vector<int> Ticks(const std::vector<CCountedGif*>& gifs) {
  std::vector<int> ticks;
  for (const CCountedGif* gif : gifs) ticks.push_back(gif->ticks);
  return ticks;
}

}  // namespace

// Rows scrolled out of the list stop at their next frame; scrolled back,
// they play on in step with the rows that kept playing.
TEST_F(WindowTest, AnimatedGifsScrolledOutOfViewStopAndPlayOnWhenBack) {
  UseGifRowsSkin();
  CTestWindow wnd(L"gif_rows.xml");
  HWND h = Open(wnd);
  const std::vector<CCountedGif*> gifs = AddGifRows(wnd, 6);
  ASSERT_EQ(gifs.size(), 6u);
  m_driver.Pump();  // laid out: rows 0 and 1 show
  for (int i = 0; i < 4; ++i) m_driver.AdvanceClock(100);
  EXPECT_EQ(Ticks(gifs), (std::vector<int>{4, 4, 1, 1, 1, 1}));
  EXPECT_FALSE(wnd.Pm().HasTimer(gifs[4], CButtonGifUI::GIF_TIMER_ID));
  EXPECT_EQ(gifs[0]->GetFrameIndex(), 1);

  auto* rows = static_cast<CContainerUI*>(wnd.Pm().FindControl(L"rows"));
  rows->SetScrollPos(SIZE{0, 80});  // rows 4 and 5 show
  m_driver.Pump();
  EXPECT_TRUE(wnd.Pm().HasTimer(gifs[4], CButtonGifUI::GIF_TIMER_ID));
  EXPECT_EQ(gifs[4]->GetFrameIndex(), gifs[0]->GetFrameIndex());
  m_driver.AdvanceClock(100);
  m_driver.AdvanceClock(100);
  EXPECT_EQ(Ticks(gifs), (std::vector<int>{5, 5, 1, 1, 3, 3}));

  rows->SetScrollPos(SIZE{0, 0});
  m_driver.Pump();
  EXPECT_TRUE(wnd.Pm().HasTimer(gifs[0], CButtonGifUI::GIF_TIMER_ID));
  EXPECT_EQ(gifs[0]->GetFrameIndex(), gifs[4]->GetFrameIndex());
  m_driver.AdvanceClock(100);
  EXPECT_EQ(Ticks(gifs), (std::vector<int>{6, 6, 1, 1, 4, 4}));
  EXPECT_FALSE(wnd.Pm().HasTimer(gifs[4], CButtonGifUI::GIF_TIMER_ID));
  DestroyWindow(h);
}

// Copies of one picture follow one timeline in their window: a copy that
// starts later shows the frame the others show and changes it with them,
// so a frame of all of them is one round of damage; and a frame shown late
// (a busy loop) does not put off the frames after it.
TEST_F(WindowTest, AnimatedGifCopiesFollowOneTimeline) {
  UseGifRowsSkin();
  CTestWindow wnd(L"gif_rows.xml");
  HWND h = Open(wnd);
  std::vector<CCountedGif*> gifs = AddGifRows(wnd, 1);
  ASSERT_EQ(gifs.size(), 1u);
  m_driver.Pump();
  m_driver.AdvanceClock(60);
  const std::vector<CCountedGif*> later = AddGifRows(wnd, 1);
  ASSERT_EQ(later.size(), 1u);
  gifs.push_back(later[0]);
  m_driver.Pump();
  EXPECT_EQ(gifs[1]->GetFrameIndex(), gifs[0]->GetFrameIndex());
  win32::display::TakeDamage(h);
  const int paints = wnd.Pm().GetPaintCount();
  m_driver.AdvanceClock(40);  // 100 ms into the first copy's timeline
  EXPECT_EQ(Ticks(gifs), (std::vector<int>{1, 1}));
  EXPECT_EQ(wnd.Pm().GetPaintCount(), paints + 1) << "one paint for the frame of both";
  EXPECT_EQ(gifs[0]->GetFrameIndex(), 1);
  EXPECT_EQ(gifs[1]->GetFrameIndex(), 1);
  // Both copies' pictures, in one round.
  long damaged = 0, pictures = 0;
  for (const RECT& r : win32::display::TakeDamage(h))
    damaged += (r.right - r.left) * (r.bottom - r.top);
  for (CCountedGif* gif : gifs) {
    const RECT at = gif->GetPos();
    pictures += (at.right - at.left) * (at.bottom - at.top);
  }
  EXPECT_EQ(damaged, pictures);
  m_driver.AdvanceClock(60);
  EXPECT_EQ(Ticks(gifs), (std::vector<int>{1, 1}));
  EXPECT_TRUE(win32::display::TakeDamage(h).empty()) << "no frame of its own for the later copy";
  // The next frame's tick comes 30 ms late; the one after it on time.
  m_driver.AdvanceClock(70);
  EXPECT_EQ(gifs[0]->GetFrameIndex(), 2);
  m_driver.AdvanceClock(70);
  EXPECT_EQ(Ticks(gifs), (std::vector<int>{3, 3}));
  EXPECT_EQ(gifs[0]->GetFrameIndex(), 0);
  EXPECT_EQ(gifs[1]->GetFrameIndex(), 0);
  DestroyWindow(h);
}

namespace {

// Counts the paints that reach it.
class CPaintCounted : public CControlUI {
 public:
  int paints = 0;
  void DoPaint(HDC hDC, const RECT& rcPaint) override {
    ++paints;
    CControlUI::DoPaint(hDC, rcPaint);
  }
};

}  // namespace

// A frame draws its own picture: the rows beside it are not painted again.
TEST_F(WindowTest, AnimatedGifFrameDrawsItsPictureOnly) {
  UseGifRowsSkin();
  CTestWindow wnd(L"gif_rows.xml");
  HWND h = Open(wnd);
  const std::vector<CCountedGif*> gifs = AddGifRows(wnd, 1);
  ASSERT_EQ(gifs.size(), 1u);
  auto* beside = new CPaintCounted();
  beside->SetFixedHeight(20);
  static_cast<CContainerUI*>(wnd.Pm().FindControl(L"rows"))->Add(beside);
  m_driver.Pump();
  ASSERT_GT(beside->paints, 0);
  const int before = beside->paints;
  const int paints = wnd.Pm().GetPaintCount();
  m_driver.AdvanceClock(100);
  m_driver.AdvanceClock(100);
  EXPECT_EQ(gifs[0]->ticks, 2);
  EXPECT_EQ(wnd.Pm().GetPaintCount(), paints + 2);  // painted, each frame
  EXPECT_EQ(beside->paints, before);
  EXPECT_EQ(gifs[0]->GetFrameIndex(), 2);
  EXPECT_EQ(uitest::PixelAt(wnd.Pm().GetSurface(), 4, 4) & 0x00FFFFFF, 0x0000FFu);
  DestroyWindow(h);
}

// A hidden window's pictures do not play; shown again, they do.
TEST_F(WindowTest, AnimatedGifInAHiddenWindowDoesNotTick) {
  UseGifRowsSkin();
  CTestWindow wnd(L"gif_rows.xml");
  HWND h = Open(wnd);
  const std::vector<CCountedGif*> gifs = AddGifRows(wnd, 1);
  ASSERT_EQ(gifs.size(), 1u);
  m_driver.Pump();
  m_driver.AdvanceClock(100);
  EXPECT_EQ(gifs[0]->ticks, 1);
  wnd.ShowWindow(false);
  m_driver.Pump();
  for (int i = 0; i < 5; ++i) m_driver.AdvanceClock(100);
  EXPECT_EQ(gifs[0]->ticks, 2);  // the first tick finds it hidden
  EXPECT_FALSE(wnd.Pm().HasTimer(gifs[0], CButtonGifUI::GIF_TIMER_ID));
  wnd.ShowWindow(true);
  m_driver.Pump();
  m_driver.AdvanceClock(100);
  EXPECT_EQ(gifs[0]->ticks, 3);
  DestroyWindow(h);
}

// A child window's pictures parked while its parent was hidden or minimised
// play on when the parent is shown or restored, on the frame they would be
// on had they never stopped: showing a window paints its shown children,
// and a minimised top-level window stops its children's animations.
TEST_F(WindowTest, ChildWindowAnimationsStopWithTheirTopLevelWindowAndGoOnAfter) {
  UseGifRowsSkin();
  struct Case {
    const char* what;
    int away, back;
  } cases[] = {{"hidden", SW_HIDE, SW_SHOW}, {"minimised", SW_MINIMIZE, SW_RESTORE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTestWindow wnd(L"gif_rows.xml");
    HWND h = Open(wnd);
    CTestWindow child(L"gif_rows.xml", L"UiGifChild");
    HWND ch = child.Create(h, L"gifs", WS_CHILD | WS_VISIBLE, 0, 0, 0, 100, 60);
    ASSERT_NE(ch, nullptr);
    m_driver.Pump();
    const std::vector<CCountedGif*> gifs = AddGifRows(child, 1);
    ASSERT_EQ(gifs.size(), 1u);
    m_driver.Pump();
    m_driver.AdvanceClock(100);
    EXPECT_EQ(gifs[0]->ticks, 1);
    EXPECT_EQ(gifs[0]->GetFrameIndex(), 1);

    ShowWindow(h, c.away);
    m_driver.Pump();
    for (int i = 0; i < 4; ++i) m_driver.AdvanceClock(100);
    EXPECT_EQ(gifs[0]->ticks, 2) << "the first tick finds it unseen, then it stops";
    EXPECT_FALSE(child.Pm().HasTimer(gifs[0], CButtonGifUI::GIF_TIMER_ID));

    ShowWindow(h, c.back);
    m_driver.Pump();
    EXPECT_TRUE(child.Pm().HasTimer(gifs[0], CButtonGifUI::GIF_TIMER_ID)) << "played on";
    // 500 ms of 100-ms frames after the start: the sixth, frame 5 % 3.
    EXPECT_EQ(gifs[0]->GetFrameIndex(), 2);
    m_driver.AdvanceClock(100);
    EXPECT_EQ(gifs[0]->ticks, 3);
    EXPECT_EQ(gifs[0]->GetFrameIndex(), 0);
    DestroyWindow(h);
    m_driver.Pump();
  }
}

// An owned pop-up (an emoticon window) animates only while its owner shows:
// its owner's minimise hides it and stops it, and the restore shows it and
// plays on. One shown while its owner is minimised does not play either.
TEST_F(WindowTest, OwnedPopUpAnimationsStopWhileTheirOwnerIsMinimisedAndGoOnAfter) {
  UseGifRowsSkin();
  for (bool shownWhileMinimised : {false, true}) {
    SCOPED_TRACE(shownWhileMinimised ? "shown while the owner is minimised" : "shown before");
    CTestWindow owner(L"gif_rows.xml");
    HWND h = Open(owner);
    CTestWindow popup(L"gif_rows.xml", L"UiGifPopUp");
    HWND ph = popup.Create(h, L"faces", WS_POPUP, WS_EX_TOOLWINDOW, 120, 120, 100, 60);
    ASSERT_NE(ph, nullptr);
    ASSERT_EQ(GetWindow(ph, GW_OWNER), h);
    const std::vector<CCountedGif*> gifs = AddGifRows(popup, 1);
    ASSERT_EQ(gifs.size(), 1u);
    if (shownWhileMinimised) {
      ShowWindow(h, SW_MINIMIZE);
      m_driver.Pump();
    }
    ShowWindow(ph, SW_SHOWNOACTIVATE);
    m_driver.Pump();
    m_driver.AdvanceClock(100);
    int ticks = gifs[0]->ticks;
    if (!shownWhileMinimised) {
      EXPECT_EQ(ticks, 1);
      ShowWindow(h, SW_MINIMIZE);
      m_driver.Pump();
      EXPECT_FALSE(IsWindowVisible(ph)) << "hidden with its owner";
    }
    for (int i = 0; i < 10; ++i) m_driver.AdvanceClock(100);
    EXPECT_LE(gifs[0]->ticks, ticks + 1) << "at most one tick finds it unseen, then it stops";
    EXPECT_FALSE(popup.Pm().HasTimer(gifs[0], CButtonGifUI::GIF_TIMER_ID));

    ShowWindow(h, SW_RESTORE);
    m_driver.Pump();
    EXPECT_TRUE(IsWindowVisible(ph));
    EXPECT_TRUE(popup.Pm().HasTimer(gifs[0], CButtonGifUI::GIF_TIMER_ID)) << "plays on";
    ticks = gifs[0]->ticks;
    m_driver.AdvanceClock(100);
    m_driver.AdvanceClock(100);
    EXPECT_EQ(gifs[0]->ticks, ticks + 2);
    DestroyWindow(h);
    m_driver.Pump();
  }
}

// A child window beyond Cairo's drawing limit (a pop-up of thousands of
// rows) is drawn clamped to it, and everything composed after it still
// shows: the sibling window above it and the parent around them.
TEST_F(WindowTest, AWindowBeyondTheDrawingLimitIsClampedAndTheRestIsDrawn) {
  const std::string dir = m_home.Path();
  uitest::WriteFile(dir + "/controls.xml", uitest::ReadFile(uitest::SkinDir() + "/controls.xml"));
  uitest::WriteFile(dir + "/tall.xml",
                    "<Window size=\"120,100\"><VerticalLayout bkcolor=\"#FF3366CC\">"
                    "<Control height=\"20\" bkcolor=\"#FFCC3333\"/>"
                    "<Control height=\"60000\" maxheight=\"100000\" bkcolor=\"#FF336633\"/>"
                    "<Control/></VerticalLayout></Window>");
  uitest::WriteFile(dir + "/mark.xml",
                    "<Window size=\"40,40\"><VerticalLayout bkcolor=\"#FF33CC33\"/></Window>");
  CPaintManagerUI::SetResourcePath(m_home.WPath().c_str());
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  CTestWindow tall(L"tall.xml", L"UiTallChild");
  HWND th = tall.Create(h, L"tall", WS_CHILD | WS_VISIBLE, 0, 10, 40, 120, 100);
  ASSERT_NE(th, nullptr);
  const int height = 23 * 1430 + 2;
  ASSERT_GT(height, kMaxImageSide);
  SetWindowPos(th, nullptr, 10, 40, 120, height, SWP_NOZORDER | SWP_NOACTIVATE);
  CTestWindow mark(L"mark.xml", L"UiMarkChild");
  HWND mh = mark.Create(h, L"mark", WS_CHILD | WS_VISIBLE, 0, 200, 40, 40, 40);
  ASSERT_NE(mh, nullptr);
  m_driver.Pump();  // each window paints itself

  cairo_surface_t* picture = m_driver.ComposeWindow(h);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(uitest::PixelAt(picture, 15, 45), 0xFFCC3333u) << "the tall window's top";
  EXPECT_EQ(uitest::PixelAt(picture, 15, 300), 0xFF336633u) << "its tall control";
  EXPECT_EQ(uitest::PixelAt(picture, 220, 60), 0xFF33CC33u) << "the window composed after it";
  EXPECT_EQ(uitest::PixelAt(picture, 300, 20), 0xFFFFFFFFu) << "the parent";
  cairo_surface_destroy(picture);

  // The parent is composed right again and again (the context never breaks).
  picture = m_driver.ComposeWindow(h);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(uitest::PixelAt(picture, 220, 60), 0xFF33CC33u);
  cairo_surface_destroy(picture);

  // The window's own picture is its top part, as large as Cairo draws.
  ASSERT_NE(tall.Pm().GetSurface(), nullptr);
  ASSERT_EQ(cairo_surface_status(tall.Pm().GetSurface()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_height(tall.Pm().GetSurface()), kMaxImageSide);
  EXPECT_EQ(uitest::PixelAt(tall.Pm().GetSurface(), 5, 5), 0xFFCC3333u);
  EXPECT_EQ(uitest::PixelAt(tall.Pm().GetSurface(), 5, kMaxImageSide - 1), 0xFF336633u);
  DestroyWindow(h);
}

namespace {

// Counts the mouse entering and leaving it.
class CHoverCounted : public CControlUI {
 public:
  int enters = 0, leaves = 0;
  void DoEvent(TEventUI& event) override {
    if (event.Type == UIEVENT_MOUSEENTER) ++enters;
    if (event.Type == UIEVENT_MOUSELEAVE) ++leaves;
    CControlUI::DoEvent(event);
  }
};

}  // namespace

// The control under the mouse goes: the one that takes its place under the
// pointer is entered, once the window has its new layout; a pointer that
// left the window leaves nothing entered.
TEST_F(WindowTest, WhenTheHoveredControlGoesTheOneNowUnderThePointerIsEntered) {
  uitest::WriteFile(m_home.Path() + "/gif_rows.xml",
                    uitest::ReadFile(uitest::SkinDir() + "/gif_rows.xml"));
  CPaintManagerUI::SetResourcePath(m_home.WPath().c_str());
  for (bool left : {false, true}) {
    SCOPED_TRACE(left ? "the pointer left first" : "the pointer stays");
    CTestWindow wnd(L"gif_rows.xml");
    HWND h = Open(wnd);
    auto* rows = static_cast<CContainerUI*>(wnd.Pm().FindControl(L"rows"));
    ASSERT_NE(rows, nullptr);
    auto* first = new CHoverCounted();
    first->SetName(L"first");
    first->SetFixedHeight(20);
    auto* second = new CHoverCounted();
    second->SetFixedHeight(20);
    rows->Add(first);
    rows->Add(second);
    m_driver.Pump();
    ASSERT_TRUE(m_driver.Hover(h, L"first"));
    ASSERT_EQ(wnd.Pm().GetHot(), first);
    if (left) SendMessageW(h, WM_MOUSELEAVE, 0, 0);
    rows->Remove(first);  // the second row moves up under the pointer
    m_driver.Pump();
    EXPECT_EQ(second->enters, left ? 0 : 1);
    EXPECT_EQ(wnd.Pm().GetHot(), left ? nullptr : second);
    // The mouse moving on within the row enters nothing again.
    if (!left) {
      SendMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(12, 12));
      EXPECT_EQ(second->enters, 1);
      EXPECT_EQ(wnd.Pm().GetHot(), second);
    }
    DestroyWindow(h);
    m_driver.Pump();
  }
}

// A wheel notch scrolls a container three lines of its bar's line size
// (the desktop's lines per notch) and goes to the window under the
// pointer: a child window lying over the parent's container gets it.
TEST_F(WindowTest, AWheelNotchScrollsThreeLinesOfTheWindowUnderThePointer) {
  UINT lines = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
  EXPECT_EQ(lines, 3u);
  uitest::WriteFile(m_home.Path() + "/gif_rows.xml",
                    uitest::ReadFile(uitest::SkinDir() + "/gif_rows.xml"));
  CPaintManagerUI::SetResourcePath(m_home.WPath().c_str());
  struct Case {
    int lineSize, notches, scrolled;
  } cases[] = {{8, -1, 24}, {20, -1, 60}, {20, -2, 80}, {8, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lineSize);
    SCOPED_TRACE(c.notches);
    CTestWindow wnd(L"gif_rows.xml");
    HWND h = Open(wnd);
    CTestWindow child(L"gif_rows.xml", L"UiWheelChild");
    HWND ch = child.Create(h, L"over", WS_CHILD | WS_VISIBLE, 0, 0, 0, 100, 60);
    ASSERT_NE(ch, nullptr);
    CContainerUI* lists[2] = {static_cast<CContainerUI*>(wnd.Pm().FindControl(L"rows")),
                              static_cast<CContainerUI*>(child.Pm().FindControl(L"rows"))};
    for (CContainerUI* rows : lists) {
      ASSERT_NE(rows, nullptr);
      for (int i = 0; i < 6; ++i) {
        auto* row = new CControlUI();
        row->SetFixedHeight(20);
        rows->Add(row);
      }
    }
    m_driver.Pump();
    for (CContainerUI* rows : lists) {
      ASSERT_NE(rows->GetVerticalScrollBar(), nullptr);
      rows->GetVerticalScrollBar()->SetLineSize(c.lineSize);
    }
    SetFocus(h);
    // Aimed at the parent's list, which the child window covers.
    ASSERT_TRUE(m_driver.Wheel(h, L"rows", c.notches));
    EXPECT_EQ(lists[1]->GetScrollPos().cy, c.scrolled) << "the window under the pointer";
    EXPECT_EQ(lists[0]->GetScrollPos().cy, 0) << "the parent under the child";
    DestroyWindow(h);
    m_driver.Pump();
  }
}

TEST_F(WindowTest, AnyWindowSavesAsPng) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  std::string path = m_home.Path() + "/w.png";
  ASSERT_TRUE(m_driver.SavePng(h, Utf8ToWide(path).c_str()));
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(s), 320);
  EXPECT_EQ(cairo_image_surface_get_height(s), 360);
  cairo_surface_destroy(s);
  DestroyWindow(h);
}

// ------------------------------------------------------------------------
// Input as a person gives it, edits, payloads, pictures.

namespace {

// A chat-input-like window: its pre-filter sees the keyboard and keeps
// digits out of the edit.
class CFilteringWindow : public CTestWindow {
 public:
  CFilteringWindow() : CTestWindow(L"controls.xml", L"UiFilteringWindow") {}
  std::vector<UINT> keyDowns;
  std::wstring chars;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    if (uMsg == WM_KEYDOWN) keyDowns.push_back(static_cast<UINT>(wParam));
    if (uMsg == WM_CHAR) {
      chars += static_cast<wchar_t>(wParam);
      if (wParam >= L'0' && wParam <= L'9') {
        bHandled = true;
        return 0;
      }
    }
    return CTestWindow::MessageHandler(uMsg, wParam, lParam, bHandled);
  }
};

// A menu-like pop-up: it closes when it loses the focus.
class CMenuWindow : public CTestWindow {
 public:
  CMenuWindow() : CTestWindow(L"Dialog/dialog.xml", L"UiMenuWindow") {}
  int killFocus = 0;
  LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) override {
    ++killFocus;
    Close();
    bHandled = FALSE;
    return 0;
  }
};

void SetClipboardText(const wchar_t* text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  memcpy(GlobalLock(mem), text, bytes);
  GlobalUnlock(mem);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, mem), mem);
  CloseClipboard();
}

}  // namespace

TEST_F(WindowTest, PreFiltersSeeTypedKeysAndKeepDigitsOut) {
  CFilteringWindow wnd;
  HWND h = Open(wnd);
  ASSERT_TRUE(m_driver.TypeText(h, L"edit", L"a1B2 中"));
  EXPECT_EQ(m_driver.GetText(h, L"edit"), L"aB 中");
  EXPECT_EQ(wnd.chars, L"a1B2 中");
  // Each character came as a key press; the capital with Shift held.
  const std::vector<UINT> keys{'A', '1', VK_SHIFT, 'B', '2', VK_SPACE, VK_PACKET};
  EXPECT_EQ(wnd.keyDowns, keys);
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
  DestroyWindow(h);
}

TEST_F(WindowTest, ImeCharactersAndPastesReachEditsWithinTheirLimit) {
  CFilteringWindow wnd;
  HWND h = Open(wnd);
  ASSERT_TRUE(m_driver.TypeImeText(h, L"edit", L"中文"));
  EXPECT_EQ(m_driver.GetText(h, L"edit"), L"中文");
  SetClipboardText(L"0123456789");
  m_driver.PressKey(h, 'V', CUiTestDriver::kCtrl);         // Ctrl+V
  EXPECT_EQ(m_driver.GetText(h, L"edit"), L"中文012345");  // limit 8
  // The control character Ctrl+V makes reached the filter, not the edit.
  EXPECT_NE(wnd.chars.find(L'\x16'), std::wstring::npos);
  // A single-line edit takes the first line; a rich edit takes all of it.
  SetClipboardText(L"ab\r\ncd");
  auto* edit = static_cast<CEditUI*>(wnd.Pm().FindControl(L"edit"));
  edit->SetText(L"");
  SendMessageW(h, WM_PASTE, 0, 0);
  EXPECT_EQ(edit->GetText(), L"ab");
  m_driver.Click(h, L"rich");
  SendMessageW(h, WM_PASTE, 0, 0);
  EXPECT_EQ(m_driver.GetText(h, L"rich"), L"ab\r\ncd");
  // The clipboard owns the memory it was given and frees it when emptied.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE owned = GetClipboardData(CF_UNICODETEXT);
  EXPECT_NE(GlobalFree(owned), nullptr);  // not the caller's to free
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(GlobalLock(owned), nullptr);
  CloseClipboard();
  DestroyWindow(h);
}

TEST_F(WindowTest, ModifiedKeysAndTheWheel) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  EXPECT_EQ(m_driver.GetCurSel(h, L"combo"), 0);
  ASSERT_TRUE(m_driver.Wheel(h, L"combo", -1));  // towards the user: next item
  EXPECT_EQ(m_driver.GetCurSel(h, L"combo"), 1);
  m_driver.PressKey(h, VK_F4, CUiTestDriver::kAlt);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(GetKeyState(VK_MENU) & 0x8000, 0);
}

TEST_F(WindowTest, MenuLikeWindowClosesWhenAClickLandsInItsOwner) {
  CTestWindow owner(L"controls.xml");
  HWND h = Open(owner);
  CMenuWindow menu;
  HWND m = menu.Create(h, L"menu", WS_POPUP, 0, 120, 120, 0, 0);
  ASSERT_NE(m, nullptr);
  menu.ShowWindow(true, true);
  m_driver.Pump();
  ASSERT_EQ(GetFocus(), m);
  ASSERT_TRUE(m_driver.Click(h, L"ok_btn"));
  EXPECT_EQ(owner.okClicks, 1);
  EXPECT_EQ(menu.killFocus, 1);
  EXPECT_FALSE(IsWindow(m));
  EXPECT_EQ(GetActiveWindow(), h);
  DestroyWindow(h);
}

TEST_F(WindowTest, ControlsByPointerAndComboDropDownItems) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  // Rows made from one template share their name: the pointer tells them apart.
  auto* list = static_cast<CListUI*>(wnd.Pm().FindControl(L"list"));
  list->RemoveAll();
  std::vector<CControlUI*> rows;
  for (int i = 0; i < 3; ++i) {
    auto* row = new CListLabelElementUI;
    row->SetName(L"row");
    row->SetFixedHeight(20);
    list->Add(row);
    rows.push_back(row);
  }
  ASSERT_TRUE(m_driver.Click(rows[2]));
  EXPECT_EQ(list->GetCurSel(), 2);
  EXPECT_FALSE(m_driver.Click(nullptr));

  // The drop-down's items take clicks while it is open.
  auto* combo = static_cast<CComboUI*>(wnd.Pm().FindControl(L"combo"));
  ASSERT_TRUE(m_driver.Click(h, L"combo"));
  ASSERT_TRUE(combo->IsDropped());
  ASSERT_TRUE(m_driver.Click(combo->GetItemAt(1)));
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_FALSE(combo->IsDropped());
  // A click elsewhere closes it without choosing.
  m_driver.Click(h, L"combo");
  ASSERT_TRUE(combo->IsDropped());
  m_driver.Click(h, L"edit");
  EXPECT_FALSE(combo->IsDropped());
  EXPECT_EQ(combo->GetCurSel(), 1);
  DestroyWindow(h);
}

// A room-like window closed with posted messages and asynchronous
// notifications still queued: every payload is freed exactly once.
TEST_F(WindowTest, DroppedPayloadsAreFreedOnce) {
  struct TPayload {
    explicit TPayload(int* freed) : freed(freed) {}
    int* freed;
    std::string text = std::string(64, 'x');  // heap memory a leak check would see
  };
  int freed = 0;
  auto make = [&freed]() { return new TPayload(&freed); };
  auto deleter = [](TPayload* p) {
    return [p] {
      ++*p->freed;
      delete p;
    };
  };
  auto* wnd = new CTestWindow(L"controls.xml");
  wnd->deleteOnFinal = true;
  HWND h = Open(*wnd);
  for (int i = 0; i < 3; ++i) {
    TPayload* p = make();
    ASSERT_TRUE(
        win32::PostMessageWithPayload(h, WM_APP + 1, 0, reinterpret_cast<LPARAM>(p), deleter(p)));
  }
  CControlUI* label = wnd->Pm().FindControl(L"tool_label");
  TPayload* forLabel = make();
  wnd->Pm().SendNotifyAsync(label, L"late_msg", 0, reinterpret_cast<LPARAM>(forLabel),
                            deleter(forLabel));
  static_cast<CContainerUI*>(label->GetParent())->Remove(label);
  TPayload* forWindow = make();
  wnd->Pm().SendNotifyAsync(nullptr, L"late_msg", 0, reinterpret_cast<LPARAM>(forWindow),
                            deleter(forWindow));
  DestroyWindow(h);  // the window object deletes itself, queued notifications with it
  EXPECT_EQ(freed, 5);
  m_driver.Pump();
  EXPECT_EQ(freed, 5);
  // Posting to a window that is gone frees at once.
  TPayload* late = make();
  EXPECT_FALSE(win32::PostMessageWithPayload(h, WM_APP + 1, 0, reinterpret_cast<LPARAM>(late),
                                             deleter(late)));
  EXPECT_EQ(freed, 6);
}

TEST_F(WindowTest, DeliveredPayloadsBelongToTheReceiver) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  int dropped = 0;
  auto* text = new std::wstring(L"hello");
  wnd.onNotify = [&](TNotifyUI& msg) {
    if (msg.sType == L"payload") delete reinterpret_cast<std::wstring*>(msg.lParam);
  };
  wnd.Pm().SendNotifyAsync(wnd.Pm().FindControl(L"edit"), L"payload", 0,
                           reinterpret_cast<LPARAM>(text), [&dropped, text] {
                             ++dropped;
                             delete text;
                           });
  m_driver.Pump();
  EXPECT_EQ(wnd.Count(L"payload:edit"), 1);
  EXPECT_EQ(dropped, 0);
  DestroyWindow(h);
}

TEST_F(WindowTest, WindowPictureShowsItsChildWindows) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  CTestWindow child(L"Dialog/dialog.xml", L"UiChildPanel");
  HWND c = child.Create(h, L"panel", WS_CHILD | WS_VISIBLE, 0, 20, 200, 200, 100);
  ASSERT_NE(c, nullptr);
  m_driver.Pump();
  EXPECT_EQ(m_driver.FindChildWindow(h, L"UiChildPanel"), c);
  EXPECT_EQ(m_driver.FindChildWindow(h, L"UiChildPanel", L"other"), nullptr);
  EXPECT_EQ(m_driver.GetChildWindows(h), std::vector<HWND>{c});
  cairo_surface_t* picture = m_driver.ComposeWindow(h);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(picture), 320);
  // The child's background (#F0F0F0) covers the parent's white there.
  EXPECT_EQ(uitest::PixelAt(picture, 22, 202), 0xFFF0F0F0u);
  EXPECT_NE(uitest::PixelAt(wnd.Pm().GetSurface(), 22, 202), 0xFFF0F0F0u);
  cairo_surface_destroy(picture);
  std::string path = m_home.Path() + "/whole.png";
  EXPECT_TRUE(m_driver.SaveWindowPng(h, Utf8ToWide(path).c_str()));
  DestroyWindow(h);
}

// A window's picture is composed at every frame of a stream it holds: the
// kit paints again only after a change (an invalidation, a new size), and
// what changed shows in the next picture.
TEST_F(WindowTest, APictureOfAnUnchangedWindowDoesNotPaintTheKitAgain) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  auto picture = [&] {
    cairo_surface_t* shot = m_driver.ComposeWindow(h);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < cairo_image_surface_get_height(shot); ++y)
      for (int x = 0; x < cairo_image_surface_get_width(shot); ++x)
        pixels.push_back(uitest::PixelAt(shot, x, y));
    cairo_surface_destroy(shot);
    return pixels;
  };
  const std::vector<uint32_t> first = picture();
  const int painted = wnd.Pm().GetPaintCount();
  EXPECT_EQ(first, picture());
  EXPECT_EQ(first, picture());
  EXPECT_EQ(painted, wnd.Pm().GetPaintCount());

  // A new text, not yet painted by the window's own WM_PAINT.
  CControlUI* label = wnd.Pm().FindControl(L"tool_label");
  ASSERT_NE(label, nullptr);
  label->SetText(L"another text, longer than before");
  const std::vector<uint32_t> changed = picture();
  EXPECT_EQ(painted + 1, wnd.Pm().GetPaintCount());
  EXPECT_NE(first, changed);
  m_driver.Pump();  // the window paints itself as well
  const int settled = wnd.Pm().GetPaintCount();
  EXPECT_EQ(changed, picture());
  EXPECT_EQ(settled, wnd.Pm().GetPaintCount());

  // A new size.
  RECT rc{};
  GetClientRect(h, &rc);
  SetWindowPos(h, nullptr, 0, 0, rc.right + 40, rc.bottom + 20, SWP_NOMOVE | SWP_NOZORDER);
  cairo_surface_t* bigger = m_driver.ComposeWindow(h);
  EXPECT_EQ(rc.right + 40, cairo_image_surface_get_width(bigger));
  EXPECT_GT(wnd.Pm().GetPaintCount(), settled);
  cairo_surface_destroy(bigger);
  DestroyWindow(h);
}

// A combo's drop-down is as wide as its skin's drop box asks (as wide as
// the combo without one), so that a narrow combo's entries show whole; it
// stays inside the window: upwards near its bottom, leftwards near its right.
TEST_F(WindowTest, ComboDropDownsTakeTheirDropBoxWidthInsideTheWindow) {
  CTestWindow wnd(
      L"<Window size=\"200,150\"><VerticalLayout>"
      L"<Combo name=\"plain\" width=\"80\" height=\"20\">"
      L"<ListLabelElement text=\"a\" height=\"20\"/><ListLabelElement text=\"b\" "
      L"height=\"20\"/></Combo>"
      L"<Control/><HorizontalLayout height=\"20\"><Control/>"
      L"<Combo name=\"narrow\" width=\"24\" dropboxsize=\"130,200\" bkcolor=\"#FF2C2C3A\">"
      L"<ListLabelElement text=\"  1\" height=\"22\"/><ListLabelElement text=\"  1314 一生一世\" "
      L"height=\"22\"/>"
      L"<ListLabelElement text=\"  5\" height=\"22\"/></Combo>"
      L"<Control width=\"20\"/></HorizontalLayout><HorizontalLayout height=\"20\"><Control/>"
      L"<Combo name=\"tall\" width=\"24\" dropboxsize=\"60,0\" bkcolor=\"#FF2C2C3A\" "
      L"itembkcolor=\"#FF103050\">"
      L"<ListLabelElement text=\"1\" height=\"60\"/><ListLabelElement text=\"2\" "
      L"height=\"60\"/></Combo>"
      L"<Control width=\"100\"/></HorizontalLayout><Control "
      L"height=\"40\"/></VerticalLayout></Window>");
  HWND h = Open(wnd);
  const struct {
    const wchar_t* name;
    int width;      // of each entry
    bool upwards;   // no room below it
    bool beside;    // no room below or above: beside it, never over it
    uint32_t back;  // the entries' background: their own, else the combo's
  } cases[] = {{L"plain", 80, false, false, 0xFFFFFFFF},
               {L"narrow", 130, true, false, 0xFF2C2C3A},
               {L"tall", 60, false, true, 0xFF103050}};
  for (const auto& c : cases) {
    auto* combo = static_cast<CComboUI*>(wnd.Pm().FindControl(c.name));
    ASSERT_NE(combo, nullptr) << c.name;
    ASSERT_TRUE(m_driver.Click(h, c.name));
    ASSERT_TRUE(combo->IsDropped()) << c.name;
    cairo_surface_t* shot = m_driver.ComposeWindow(h);
    const RECT first = combo->GetItemAt(0)->GetPos();
    EXPECT_EQ(c.back, uitest::PixelAt(shot, first.right - 2, (first.top + first.bottom) / 2))
        << c.name;
    cairo_surface_destroy(shot);
    const RECT box = combo->GetPos();
    int top = 1 << 20, bottom = 0;
    for (int i = 0; i < combo->GetCount(); ++i) {
      const RECT item = combo->GetItemAt(i)->GetPos();
      EXPECT_EQ(c.width, item.right - item.left) << c.name << " " << i;
      EXPECT_GE(item.left, 0) << c.name << " " << i;
      EXPECT_LE(item.right, 200) << c.name << " " << i;
      top = std::min<int>(top, item.top);
      bottom = std::max<int>(bottom, item.bottom);
    }
    EXPECT_GE(top, 0) << c.name;
    EXPECT_LE(bottom, 150) << c.name;
    if (c.beside) {
      EXPECT_EQ(box.right, combo->GetItemAt(0)->GetPos().left) << c.name;
    } else {
      EXPECT_EQ(c.upwards ? box.top : box.bottom, c.upwards ? bottom : top) << c.name;
    }
    // Its entries take clicks where they are drawn.
    ASSERT_TRUE(m_driver.Click(combo->GetItemAt(1)));
    EXPECT_EQ(1, combo->GetCurSel()) << c.name;
    EXPECT_FALSE(combo->IsDropped()) << c.name;
  }
  // Escape closes an open drop-down, not the window; so does the keyboard
  // leaving the window, as it would close the list's own window on Windows.
  auto* combo = static_cast<CComboUI*>(wnd.Pm().FindControl(L"plain"));
  ASSERT_TRUE(m_driver.Click(h, L"plain"));
  ASSERT_TRUE(combo->IsDropped());
  m_driver.PressEscape(h);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_FALSE(combo->IsDropped());
  ASSERT_TRUE(m_driver.Click(h, L"plain"));
  ASSERT_TRUE(combo->IsDropped());
  SendMessageW(h, WM_KILLFOCUS, 0, 0);
  EXPECT_FALSE(combo->IsDropped());
  DestroyWindow(h);
}

TEST_F(WindowTest, RichEditWithoutHeightFillsItsLayoutAndBreaksLines) {
  CTestWindow wnd(
      L"<Window size=\"100,200\"><VerticalLayout><Label height=\"20\"/>"
      L"<RichEdit name=\"rich\" textcolor=\"#FF000000\" bkcolor=\"#FFFFFFFF\"/>"
      L"<Button height=\"30\"/></VerticalLayout></Window>");
  HWND h = Open(wnd);
  RECT rc = m_driver.GetPos(h, L"rich");
  EXPECT_EQ(rc.top, 20);
  EXPECT_EQ(rc.bottom, 170);
  wnd.Pm().FindControl(L"rich")->SetText(L"a\r\nb\r\nc");
  wnd.Pm().Paint();
  // Fixed metrics: lines 14 pixels apart, glyphs drawn as boxes.
  int inked = 0;
  for (int line = 0; line < 3; ++line) {
    bool any = false;
    for (int x = 0; x < 30 && !any; ++x)
      for (int y = 20 + 3 + line * 14; y < 20 + 3 + line * 14 + 12 && !any; ++y)
        any = uitest::PixelAt(wnd.Pm().GetSurface(), x, y) == 0xFF000000u;
    inked += any;
  }
  EXPECT_EQ(inked, 3);
  DestroyWindow(h);
}

TEST_F(WindowTest, TestHooksForInstanceFolderAndMessageBoxes) {
  CPaintManagerUI::SetInstancePath(Utf8ToWide(m_home.Path()).c_str());
  EXPECT_EQ(CPaintManagerUI::GetInstancePath(), (Utf8ToWide(m_home.Path()) + L"/").c_str());
  CPaintManagerUI::SetInstancePath(nullptr);
  EXPECT_FALSE(CPaintManagerUI::GetInstancePath() == (Utf8ToWide(m_home.Path()) + L"/").c_str());

  win32::ClearShownMessageBoxes();
  EXPECT_EQ(MessageBoxW(nullptr, L"网络错误", L"提示", MB_OK | MB_ICONERROR), IDOK);
  auto shown = win32::GetShownMessageBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, L"网络错误");
  EXPECT_EQ(shown[0].caption, L"提示");
  win32::ClearShownMessageBoxes();
}

namespace {

// A window that owns itself once made (it deletes itself with its last
// message) and whose making fails: its creation handler refuses.
class CSelfOwningWindow : public CWindowWnd {
 public:
  explicit CSelfOwningWindow(int* finals, bool refuse, CSelfOwningWindow** child = nullptr)
      : m_finals(finals), m_refuse(refuse), m_child(child) {}
  const wchar_t* GetWindowClassName() const override { return L"SelfOwningTestWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_CREATE) {
      // A window made while this one is being made keeps its own rule.
      if (m_child) {
        *m_child = new CSelfOwningWindow(m_finals, false);
        if (!(*m_child)->Create(m_hWnd, L"", WS_CHILD, 0)) {
          delete *m_child;
          *m_child = nullptr;
        }
      }
      return m_refuse ? -1 : 0;
    }
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }
  void OnFinalMessage(HWND) override {
    ++*m_finals;
    delete this;
  }

 private:
  int* m_finals;
  bool m_refuse;
  CSelfOwningWindow** m_child;
};

}  // namespace

// Until Create has succeeded the object is its caller's: a window that fails
// to be made never reaches OnFinalMessage, so the caller frees it once (ASan
// reports a second free). A window that was made keeps deleting itself.
TEST(WindowOwnership, AWindowThatFailsToBeMadeStaysItsCallers) {
  int finals = 0;
  CSelfOwningWindow* child = nullptr;
  auto* failing = new CSelfOwningWindow(&finals, true, &child);
  EXPECT_EQ(nullptr, failing->Create(nullptr, L"", WS_POPUP, 0));
  EXPECT_EQ(nullptr, failing->GetHWND());
  EXPECT_EQ(1, finals) << "only the child made inside it, gone with its parent";
  delete failing;

  auto* made = new CSelfOwningWindow(&finals, false);
  HWND h = made->Create(nullptr, L"", WS_POPUP, 0);
  ASSERT_NE(nullptr, h);
  DestroyWindow(h);
  EXPECT_EQ(2, finals);
}

// A control's tooltip shows once the mouse has rested on it for the hover
// time, below the pointer, without taking activation or clicks; it stays
// while the mouse moves on that control and goes on another control, a
// click or when the mouse leaves the window.
TEST_F(WindowTest, ToolTipShowsAfterTheHoverTimeAndGoes) {
  CTestWindow wnd(L"controls.xml");
  HWND h = Open(wnd);
  wnd.Pm().FindControl(L"tool_btn")->SetToolTip(L"Opens the tool");
  auto shownTip = [&] { return wnd.Pm().GetToolTipWindow(); };

  ASSERT_TRUE(m_driver.Hover(h, L"tool_btn"));
  m_driver.AdvanceClock(CPaintManagerUI::kToolTipHoverMs - 1);
  EXPECT_EQ(shownTip(), nullptr) << "not before the hover time";
  m_driver.AdvanceClock(1);
  HWND tip = shownTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(m_driver.FindWindowByClass(L"tooltips_class32"), tip);
  EXPECT_EQ(GetWindow(tip, GW_OWNER), h);
  EXPECT_EQ(GetActiveWindow(), h) << "the tip takes no activation";
  CPaintManagerUI* tipPm = CUiTestDriver::GetManager(tip);
  ASSERT_NE(tipPm, nullptr);
  EXPECT_EQ(tipPm->GetRoot()->GetText(), CDuiString(L"Opens the tool"));

  // Below the pointer, where the pointer cannot cover it.
  const RECT btn = m_driver.GetPos(h, L"tool_btn");
  POINT pointer{(btn.left + btn.right) / 2, (btn.top + btn.bottom) / 2};
  ClientToScreen(h, &pointer);
  RECT rc{};
  GetWindowRect(tip, &rc);
  EXPECT_EQ(rc.left, pointer.x);
  EXPECT_EQ(rc.top, pointer.y + CPaintManagerUI::kToolTipOffsetY);
  EXPECT_GT(rc.right - rc.left, 40);
  EXPECT_GT(rc.bottom - rc.top, 10);
  // Clicks fall through it.
  POINT inside{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  EXPECT_NE(WindowFromPoint(inside), tip);
  // Its picture: a light box with a border.
  cairo_surface_t* picture = m_driver.ComposeWindow(tip);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(uitest::PixelAt(picture, 0, 0) & 0xFFFFFF, 0x8E8E96u);
  EXPECT_EQ(uitest::PixelAt(picture, 2, 2) & 0xFFFFFF, 0xFFFFF0u);
  cairo_surface_destroy(picture);

  // Gone, and no later tick brings it back.
  auto goneForGood = [&](const char* why) {
    EXPECT_EQ(shownTip(), nullptr) << why;
    m_driver.AdvanceClock(2000);
    EXPECT_EQ(shownTip(), nullptr) << why;
  };
  auto restOnButton = [&] {
    EXPECT_TRUE(m_driver.Hover(h, L"tool_btn"));
    m_driver.AdvanceClock(CPaintManagerUI::kToolTipHoverMs);
    return shownTip() != nullptr;
  };

  // Moving on the same control keeps it.
  ASSERT_TRUE(m_driver.Hover(h, L"tool_btn"));
  EXPECT_EQ(shownTip(), tip);
  ASSERT_TRUE(m_driver.Hover(h, L"tool_label"));
  goneForGood("on another control without a tip");

  ASSERT_TRUE(restOnButton());
  ASSERT_TRUE(m_driver.Click(h, L"tool_btn"));
  goneForGood("after a click");
  ASSERT_TRUE(m_driver.Hover(h, L"tool_label"));
  ASSERT_TRUE(restOnButton());
  m_driver.PressKey(h, VK_SHIFT);
  goneForGood("after a key");

  // The mouse leaving the window takes it away too.
  ASSERT_TRUE(m_driver.Hover(h, L"tool_label"));
  ASSERT_TRUE(restOnButton());
  PostMessageW(h, WM_MOUSELEAVE, 0, 0);
  m_driver.Pump();
  EXPECT_EQ(shownTip(), nullptr);
  DestroyWindow(h);
}
