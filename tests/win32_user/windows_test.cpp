// Window classes, creation and destruction, long values, showing, positions,
// painting, activation and finding.
#include "test_util.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

using namespace testutil;

namespace {

// Adds nothing to WindowTest; it gives these tests their own suite name.
class Windows : public WindowTest {};

TEST_F(Windows, CreateSendsCreateMessagesWithCreateParams) {
  int marker = 0;
  void* seen = nullptr;
  // The handler only looks: by returning false it lets RecordingProc pass the message on to
  // DefWindowProcW, so the creation goes on as usual.
  Recorder::Get().SetHandler([&](HWND, UINT msg, WPARAM, LPARAM lp, LRESULT*) {
    if (msg == WM_CREATE) seen = reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams;
    return false;
  });
  EnsureClass();
  HWND h = CreateWindowExW(0, kClass, L"title", WS_POPUP, 1, 2, 30, 40, nullptr, nullptr, nullptr,
                           &marker);
  ASSERT_TRUE(h);
  EXPECT_EQ(seen, &marker);
  auto msgs = Recorder::Get().Messages(h);
  auto nc = std::find(msgs.begin(), msgs.end(), (UINT)WM_NCCREATE);
  auto cr = std::find(msgs.begin(), msgs.end(), (UINT)WM_CREATE);
  ASSERT_NE(nc, msgs.end());
  ASSERT_NE(cr, msgs.end());
  // Both iterators point into the same vector, so comparing them compares the order in which the
  // messages arrived.
  EXPECT_LT(nc, cr);
  wchar_t text[16];
  // The returned lengths leave out the terminating null: 5 for "title" and 14 for the class name,
  // both of which fit the 16 characters of the buffer.
  EXPECT_EQ(GetWindowTextW(h, text, 16), 5);
  EXPECT_STREQ(text, L"title");
  EXPECT_EQ(GetClassNameW(h, text, 16), 14);
  EXPECT_STREQ(text, kClass);
  RECT r;
  ASSERT_TRUE(GetWindowRect(h, &r));
  EXPECT_EQ(r.left, 1);
  // The creation call takes a position and a size, the rectangle gives edges: 2 + 40 puts the
  // bottom at 42.
  EXPECT_EQ(r.bottom, 42);
  EXPECT_FALSE(IsWindowVisible(h));
}

TEST_F(Windows, CreationFailsWhenCreateOrNcCreateRefuses) {
  // The two messages refuse with different values: -1 from WM_CREATE, but FALSE from WM_NCCREATE,
  // where any other answer lets the creation go on.
  struct Case {
    UINT msg;
    LRESULT answer;
  } cases[] = {{WM_CREATE, -1}, {WM_NCCREATE, FALSE}};
  for (const Case& c : cases) {
    Recorder::Get().Clear();
    Recorder::Get().SetHandler([&](HWND, UINT msg, WPARAM, LPARAM, LRESULT* r) {
      if (msg != c.msg) return false;
      *r = c.answer;
      return true;
    });
    HWND h = MakeWindow(L"refused");
    EXPECT_EQ(h, nullptr) << c.msg;
    // The creation returned no handle, so the refused window's handle is taken from its logged
    // WM_NCDESTROY. Exactly one is expected, which shows that the half-made window was taken down
    // once.
    auto destroyed = Recorder::Get().Of(WM_NCDESTROY);
    ASSERT_EQ(destroyed.size(), 1u) << c.msg;
    EXPECT_FALSE(IsWindow(destroyed[0].hwnd));
    EXPECT_EQ(FindWindowW(kClass, L"refused"), nullptr);
  }
}

TEST_F(Windows, UnknownClassOrChildWithoutParentFails) {
  EXPECT_EQ(
      CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
      nullptr);
  // WS_CHILD needs a parent window, so a null one makes the creation itself fail instead of giving
  // a top-level window.
  EXPECT_EQ(MakeWindow(L"", WS_CHILD, nullptr), nullptr);
}

TEST_F(Windows, DestroyOrderParentChildrenAndOwned) {
  HWND parent = MakeWindow(L"parent", WS_POPUP | WS_VISIBLE);
  HWND child = MakeWindow(L"child", WS_CHILD | WS_VISIBLE, parent);
  HWND grandChild = MakeWindow(L"grand", WS_CHILD, child);
  // With WS_POPUP the parent argument names an owner, not a parent. The owned window is therefore
  // no child, yet it has to go when its owner is destroyed.
  HWND owned = MakeWindow(L"owned", WS_POPUP, parent);
  ASSERT_TRUE(parent && child && grandChild && owned);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), parent);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetParent(owned), parent);  // pop-ups report their owner
  bool childAliveAtParentDestroy = false;
  // Cleared after the four creations, so the log read below holds what the destruction caused.
  Recorder::Get().Clear();
  Recorder::Get().SetHandler([&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT*) {
    if (h == parent && msg == WM_DESTROY) childAliveAtParentDestroy = IsWindow(child) != FALSE;
    return false;
  });
  ASSERT_TRUE(DestroyWindow(parent));
  std::vector<std::pair<HWND, UINT>> order;
  for (auto& c : Recorder::Get().Calls())
    if (c.msg == WM_DESTROY || c.msg == WM_NCDESTROY) order.push_back({c.hwnd, c.msg});
  // The owned window goes completely before its owner hears WM_DESTROY. After that WM_DESTROY runs
  // from the parent down and WM_NCDESTROY from the deepest child up, so a parent can still reach
  // its children while it handles WM_DESTROY.
  std::vector<std::pair<HWND, UINT>> expected = {
      {owned, WM_DESTROY},   {owned, WM_NCDESTROY},    {parent, WM_DESTROY},
      {child, WM_DESTROY},   {grandChild, WM_DESTROY}, {grandChild, WM_NCDESTROY},
      {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(childAliveAtParentDestroy);
  for (HWND h : {parent, child, grandChild, owned}) EXPECT_FALSE(IsWindow(h));
  // A second destruction of the same handle has to fail cleanly, since the handle no longer names
  // a window.
  EXPECT_FALSE(DestroyWindow(parent));
}

TEST_F(Windows, DestroyOnlyFromOwningThread) {
  HWND h = MakeWindow();
  // Starts as TRUE, so the check below passes only if the other thread's call really returned
  // FALSE. The join makes the plain variable fit to read.
  BOOL fromOther = TRUE;
  std::thread([&] { fromOther = DestroyWindow(h); }).join();
  EXPECT_FALSE(fromOther);
  EXPECT_TRUE(IsWindow(h));
}

LRESULT CALLBACK Subclass(HWND h, UINT msg, WPARAM w, LPARAM l);
// The procedure that Subclass forwards to. It is a global because a plain WNDPROC cannot capture
// anything, and it has to stay set after the test body: TearDown destroys the window while
// Subclass is still installed.
WNDPROC g_previous = nullptr;
LRESULT CALLBACK Subclass(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // Adding 1000 makes both procedures visible in the answer: the recorder's handler gives 7, so
  // the sender gets 1007.
  if (msg == WM_APP + 1) return 1000 + CallWindowProcW(g_previous, h, msg, w, l);
  return CallWindowProcW(g_previous, h, msg, w, l);
}

TEST_F(Windows, LongValuesAndSubclassing) {
  HWND h = MakeWindow(L"", WS_POPUP, nullptr, WS_EX_TOOLWINDOW);
  int object = 0;
  // The call returns the value it replaces, which is 0 for a window whose user data was not set
  // before.
  EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&object)), 0);
  EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&object));
  EXPECT_EQ(GetWindowLongPtrW(h, GWL_EXSTYLE), WS_EX_TOOLWINDOW);
  // kClass reserves 16 extra bytes. An eight-byte value at offset 8 takes bytes 8 to 15 and fits,
  // while one at offset 12 would need bytes up to 19, so that read gives 0.
  SetWindowLongPtrW(h, 8, 0x1122334455667788LL);  // class extra bytes
  EXPECT_EQ(GetWindowLongPtrW(h, 8), 0x1122334455667788LL);
  EXPECT_EQ(GetWindowLongPtrW(h, 12), 0);  // beyond the extra bytes
  Recorder::Get().SetHandler([](HWND, UINT msg, WPARAM, LPARAM, LRESULT* r) {
    if (msg != WM_APP + 1) return false;
    *r = 7;
    return true;
  });
  g_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
  EXPECT_EQ(g_previous, &RecordingProc);
  EXPECT_EQ(SendMessageW(h, WM_APP + 1, 0, 0), 1007);
  LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  // Takes one bit group out and puts another in with a single write. The user data, extra byte and
  // procedure writes above must not count as style changes, hence exactly one WM_STYLECHANGED.
  SetWindowLongPtrW(h, GWL_STYLE, (style & ~WS_CAPTION) | WS_CLIPCHILDREN);
  EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & WS_CLIPCHILDREN, WS_CLIPCHILDREN);
  EXPECT_EQ(Recorder::Get().Of(WM_STYLECHANGED).size(), 1u);
}

TEST_F(Windows, ShowCommandsSendSizeTypes) {
  HWND h = MakeWindow(L"", WS_POPUP, nullptr, 0, 100, 100, 400, 300);
  Recorder::Get().Clear();
  // ShowWindow returns whether the window was visible before the call, not whether it succeeded,
  // so FALSE is right for a first show.
  EXPECT_FALSE(ShowWindow(h, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(h));
  auto shows = Recorder::Get().Of(WM_SHOWWINDOW);
  ASSERT_EQ(shows.size(), 1u);
  EXPECT_EQ(shows[0].wParam, (WPARAM)TRUE);
  EXPECT_EQ(GetActiveWindow(), h);

  // One ShowWindow call and the state it has to leave. The rows run on the same window and build
  // on each other, so their order matters: minimising a maximised window remembers that state, so
  // the first SW_RESTORE goes back to 1920 by 1080 and the second to the original 400 by 300. A
  // minimised window keeps the rectangle it had before. Inside this test the name hides
  // testutil::Step.
  struct Step {
    int cmd;
    WPARAM sizeType;
    bool iconic, zoomed;
    RECT rect;
  } steps[] = {
      {SW_MAXIMIZE, SIZE_MAXIMIZED, false, true, {0, 0, 1920, 1080}},
      {SW_MINIMIZE, SIZE_MINIMIZED, true, false, {0, 0, 1920, 1080}},
      {SW_RESTORE, SIZE_MAXIMIZED, false, true, {0, 0, 1920, 1080}},  // back to maximised
      {SW_RESTORE, SIZE_RESTORED, false, false, {100, 100, 500, 400}},
      {SW_MINIMIZE, SIZE_MINIMIZED, true, false, {100, 100, 500, 400}},
      {SW_SHOWNORMAL, SIZE_RESTORED, false, false, {100, 100, 500, 400}},
  };
  for (const Step& s : steps) {
    // Cleared for each row, so that the single WM_SIZE expected below belongs to this row's
    // command.
    Recorder::Get().Clear();
    ShowWindow(h, s.cmd);
    auto sizes = Recorder::Get().Of(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u) << s.cmd;
    EXPECT_EQ(sizes[0].wParam, s.sizeType) << s.cmd;
    EXPECT_EQ(IsIconic(h) != FALSE, s.iconic) << s.cmd;
    EXPECT_EQ(IsZoomed(h) != FALSE, s.zoomed) << s.cmd;
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, s.rect.left) << s.cmd;
    EXPECT_EQ(r.right, s.rect.right) << s.cmd;
    EXPECT_EQ(r.bottom, s.rect.bottom) << s.cmd;
  }
  Recorder::Get().Clear();
  EXPECT_TRUE(ShowWindow(h, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(h));
  // No other window exists that could take over, so hiding the active one leaves the thread
  // without an active window.
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(Recorder::Get().Of(WM_SHOWWINDOW).size(), 1u);
}

TEST_F(Windows, MaximiseHonoursMinMaxInfo) {
  // A frameless window fits itself to the work area, as the hall window does.
  Recorder::Get().SetHandler([](HWND h, UINT msg, WPARAM, LPARAM lp, LRESULT* r) {
    if (msg != WM_GETMINMAXINFO) return false;
    // cbSize has to be set before the call, because GetMonitorInfoW uses it to tell which version
    // of the structure it was given.
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
    auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
    mmi->ptMaxPosition = POINT{mi.rcWork.left, mi.rcWork.top};
    // ptMaxSize is a width and a height, not a corner, hence the subtraction of the work area's
    // edges.
    mmi->ptMaxSize = POINT{mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
    *r = 0;
    return true;
  });
  HWND h = MakeWindow(L"", WS_POPUP | WS_VISIBLE);
  ShowWindow(h, SW_MAXIMIZE);
  RECT r;
  // A plain pop-up has no frame, so its client area is as large as the window: the full width, and
  // 1040 instead of 1080 because the work area leaves out 40 rows of the screen.
  GetClientRect(h, &r);
  EXPECT_EQ(r.right, 1920);
  EXPECT_EQ(r.bottom, 1040);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.bottom, 1040);
  // The work area has to follow the new screen size and keep the same 40 rows free: 720 - 40 =
  // 680.
  win32::SetScreenSize(1280, 720);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(work.bottom, 680);
  // WindowTest does not reset the screen size, so it is put back here for the tests that count on
  // 1920 by 1080.
  win32::SetScreenSize(1920, 1080);
}

// A window that comes into view (shown, restored) is painted again with
// its shown children, as Win32 does; hidden children are not.
TEST_F(Windows, ShowingOrRestoringAWindowPaintsItsShownChildren) {
  // `away` takes the top window out of view and `back` returns it; the same expectations hold for
  // hiding and for minimising.
  struct Case {
    const char* what;
    int away, back;
  } cases[] = {{"hidden", SW_HIDE, SW_SHOW}, {"minimised", SW_MINIMIZE, SW_RESTORE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND top = MakeWindow(L"top", WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 0, 200, 200);
    HWND shown = MakeWindow(L"shown", WS_CHILD | WS_VISIBLE, top, 0, 10, 10, 50, 50);
    // A grandchild of the top window, there to show that the repaint reaches below the direct
    // children.
    HWND inner = MakeWindow(L"inner", WS_CHILD | WS_VISIBLE, shown, 0, 5, 5, 20, 20);
    HWND hidden = MakeWindow(L"hidden", WS_CHILD, top, 0, 100, 10, 50, 50);
    ShowWindow(top, c.away);
    // Creating the windows left update areas behind. They are emptied while the top window is out
    // of view, so that an area found later comes from its return.
    for (HWND h : {top, shown, inner, hidden}) ValidateRect(h, nullptr);
    ShowWindow(top, c.back);
    // With a null rectangle GetUpdateRect just reports whether there is anything to paint, and the
    // final FALSE asks for no background erase.
    EXPECT_TRUE(GetUpdateRect(top, nullptr, FALSE));
    EXPECT_TRUE(GetUpdateRect(shown, nullptr, FALSE));
    EXPECT_TRUE(GetUpdateRect(inner, nullptr, FALSE));
    EXPECT_FALSE(GetUpdateRect(hidden, nullptr, FALSE));
    // Takes the three windows below it along, so the next case starts with a fresh set.
    DestroyWindow(top);
  }
  UINT lines = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
  EXPECT_EQ(lines, 3u) << "the desktop's lines per wheel notch";
}

TEST_F(Windows, SetWindowPosMovesSizesAndOrders) {
  HWND a = MakeWindow(L"a", WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 0, 100, 100);
  HWND b = MakeWindow(L"b", WS_POPUP | WS_VISIBLE, nullptr, 0, 50, 50, 100, 100);
  // The point lies in both windows: a covers 0 to 100 and b covers 50 to 150 in each direction, so
  // the order alone decides which one is found.
  POINT p{60, 60};
  EXPECT_EQ(WindowFromPoint(p), b);  // the later window is on top
  Recorder::Get().Clear();
  // After the move, a spans 5 to 75 across and 6 to 86 down. It still contains (60, 60), so the
  // changed hit comes from the new order and not from the new place.
  ASSERT_TRUE(SetWindowPos(a, HWND_TOP, 5, 6, 70, 80, SWP_NOACTIVATE));
  EXPECT_EQ(WindowFromPoint(p), a);
  auto sizes = Recorder::Get().Of(WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  // WM_SIZE packs the width in the low word and the height in the high word; WM_MOVE below packs x
  // and y the same way.
  EXPECT_EQ(sizes[0].lParam, MAKELPARAM(70, 80));
  auto moves = Recorder::Get().Of(WM_MOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].lParam, MAKELPARAM(5, 6));
  EXPECT_EQ(Recorder::Get().Of(WM_WINDOWPOSCHANGED).size(), 1u);

  // Topmost stays above a window brought to the top later.
  SetWindowPos(b, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(WindowFromPoint(p), b);
  EXPECT_TRUE(GetWindowLongPtrW(b, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // Losing topmost puts b above the other ordinary windows, so a needs one more HWND_TOP to get
  // over it.
  SetWindowPos(b, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(WindowFromPoint(p), a);

  Recorder::Get().Clear();
  // The null insert-after handle equals HWND_TOP, so SWP_NOZORDER is what keeps the order
  // untouched. Hiding changes no size, hence no WM_SIZE.
  SetWindowPos(a, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
  EXPECT_FALSE(IsWindowVisible(a));
  EXPECT_TRUE(Recorder::Get().Of(WM_SIZE).empty());
  EXPECT_EQ(WindowFromPoint(p), b);
}

// A window answering HTTRANSPARENT lets the point through to what lies
// below it: its parent, then the windows behind.
TEST_F(Windows, WindowFromPointPassesOverTransparentHits) {
  HWND below = MakeWindow(L"below", WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 0, 100, 100);
  HWND above = MakeWindow(L"above", WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 0, 100, 100);
  // The child fills the upper half of `above`, from y 0 to 49. A point at y 10 therefore meets the
  // child first, and one at y 70 meets `above` directly.
  HWND child = MakeWindow(L"child", WS_CHILD | WS_VISIBLE, above, 0, 0, 0, 100, 50);
  // Both let the left half through.
  Recorder::Get().SetHandler([&](HWND h, UINT msg, WPARAM, LPARAM lp, LRESULT* r) {
    if (msg != WM_NCHITTEST || (h != above && h != child)) return false;
    *r = static_cast<short>(LOWORD(lp)) < 50 ? HTTRANSPARENT : HTCLIENT;
    return true;
  });
  // At (10, 10) the child and then `above` let the point through, so `below` gets it. At (70, 10)
  // the child keeps it, at (70, 70) the child has ended and `above` keeps it, and (150, 10) lies
  // outside all three windows.
  struct Case {
    POINT pt;
    HWND want;
  } cases[] = {{{10, 10}, below},
               {{10, 70}, below},
               {{70, 10}, child},
               {{70, 70}, above},
               {{150, 10}, nullptr}};
  for (const Case& c : cases) EXPECT_EQ(WindowFromPoint(c.pt), c.want) << c.pt.x << "," << c.pt.y;
  Recorder::Get().SetHandler(nullptr);
}

TEST_F(Windows, ChildGeometryAndCoordinates) {
  HWND top = MakeWindow(L"", WS_POPUP | WS_VISIBLE, nullptr, 0, 100, 200, 400, 300);
  // A child's position counts from its parent's client area: 100 + 10 and 200 + 20 give the screen
  // corner (110, 220) checked below.
  HWND child = MakeWindow(L"", WS_CHILD | WS_VISIBLE, top, 0, 10, 20, 50, 60);
  RECT r;
  GetWindowRect(child, &r);
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 220);
  // A client rectangle starts at (0, 0), so its right and bottom edges are the width and the
  // height.
  GetClientRect(child, &r);
  EXPECT_EQ(r.right, 50);
  EXPECT_EQ(r.bottom, 60);
  // The point goes up to the screen and down into another window: (1, 2) in the child becomes
  // (111, 222) on the screen and, less the top window's (100, 200), (11, 22) there.
  POINT p{1, 2};
  ClientToScreen(child, &p);
  EXPECT_EQ(p.x, 111);
  EXPECT_EQ(p.y, 222);
  ScreenToClient(top, &p);
  EXPECT_EQ(p.x, 11);
  EXPECT_EQ(p.y, 22);
  // The child covers 110 to 160 across and 220 to 280 down, so (115, 225) is inside it, while
  // (300, 400) is inside the top window alone.
  EXPECT_EQ(WindowFromPoint(POINT{115, 225}), child);
  EXPECT_EQ(WindowFromPoint(POINT{300, 400}), top);
  EnableWindow(child, FALSE);
  EXPECT_EQ(WindowFromPoint(POINT{115, 225}), top);  // disabled children are skipped
  ShowWindow(top, SW_HIDE);
  EXPECT_EQ(WindowFromPoint(POINT{115, 225}), nullptr);
  EXPECT_FALSE(IsWindowVisible(child));  // hidden with its parent
  // IsWindowVisible also asks the parents, while the child's own WS_VISIBLE bit stays set. That
  // bit is what makes the child visible again once its parent is shown.
  EXPECT_TRUE(GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE);
}

// The update area is kept exactly: two parts far apart are two parts (the
// rectangle bounds them both), overlapping ones their union, and a paint's
// validation starts a new area.
TEST_F(Windows, TheUpdateAreaIsItsPartsNotTheirBoundingBox) {
  HWND h = MakeWindow(L"", WS_POPUP | WS_VISIBLE);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);  // first paint
  std::vector<RECT> parts;
  EXPECT_FALSE(win32::GetUpdateRectangles(h, &parts));
  // a and c overlap from (6, 4) to (10, 6), which is 8 of c's 12 units, and b lies far from both.
  const RECT a{2, 2, 10, 6}, b{40, 30, 48, 34}, c{6, 4, 12, 6};
  InvalidateRect(h, &a, FALSE);
  InvalidateRect(h, &b, FALSE);
  InvalidateRect(h, &c, FALSE);
  ASSERT_TRUE(win32::GetUpdateRectangles(h, &parts));
  long area = 0;
  // Starts inside out, so that the first rectangle replaces all four edges.
  RECT box{1000, 1000, -1000, -1000};
  for (const RECT& r : parts) {
    // The plain sum equals the union only if the returned parts do not overlap. Counting the
    // shared piece twice would give 76 instead of 68, and a single bounding box from (2, 2) to
    // (48, 34) would give 1472.
    area += (r.right - r.left) * (r.bottom - r.top);
    box = RECT{std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
               std::max(box.bottom, r.bottom)};
  }
  EXPECT_EQ(area, 8 * 4 + 8 * 4 + 2 * 2) << "the union of the three, no more";
  RECT bounds{};
  ASSERT_TRUE(GetUpdateRect(h, &bounds, FALSE));
  EXPECT_EQ(bounds.left, box.left);
  EXPECT_EQ(bounds.top, box.top);
  EXPECT_EQ(bounds.right, box.right);
  EXPECT_EQ(bounds.bottom, box.bottom);
  // A null rectangle validates the whole client area, so none of the three parts may turn up again
  // after the next InvalidateRect.
  ValidateRect(h, nullptr);
  EXPECT_FALSE(win32::GetUpdateRectangles(h, &parts));
  InvalidateRect(h, &b, FALSE);
  ASSERT_TRUE(win32::GetUpdateRectangles(h, &parts));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].left, b.left);
  EXPECT_EQ(parts[0].bottom, b.bottom);
  DestroyWindow(h);
}

TEST_F(Windows, PaintIsGeneratedWhenTheQueueIsOtherwiseEmpty) {
  HWND h = MakeWindow(L"", WS_POPUP | WS_VISIBLE);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);  // first paint
  EXPECT_FALSE(GetUpdateRect(h, nullptr, FALSE));
  RECT part{1, 2, 3, 4};
  // Invalidated before the message is posted, and yet the posted message has to come out first:
  // WM_PAINT is made when no posted message is waiting, whatever the order of the calls.
  InvalidateRect(h, &part, FALSE);
  PostMessageW(h, WM_APP + 2, 0, 0);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)(WM_APP + 2));
  // PM_REMOVE does not use up a WM_PAINT. It stands for the update area and comes back until that
  // area is validated.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_PAINT);
  // Not validated yet: WM_PAINT comes again.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, (UINT)WM_PAINT);
  PAINTSTRUCT ps;
  // BeginPaint hands the update area over as rcPaint and validates it, which is why no further
  // message is waiting after EndPaint.
  ASSERT_TRUE(BeginPaint(h, &ps));
  EXPECT_EQ(ps.rcPaint.left, 1);
  EXPECT_EQ(ps.rcPaint.bottom, 4);
  EndPaint(h, &ps);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  // A hidden window gets no WM_PAINT; UpdateWindow paints at once.
  InvalidateRect(h, nullptr, TRUE);
  Recorder::Get().Clear();
  // UpdateWindow calls the procedure directly and bypasses the queue, so the recorder sees the
  // WM_PAINT although no message is fetched or dispatched here.
  UpdateWindow(h);
  EXPECT_EQ(Recorder::Get().Of(WM_PAINT).size(), 1u);
  ShowWindow(h, SW_HIDE);
  InvalidateRect(h, nullptr, TRUE);
  // The filter asks for WM_PAINT alone, so other messages that hiding may have left in the queue
  // cannot fail the check.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

// A window invalidated again each time it paints (a playing stream) does
// not keep another window's paint back: the windows take turns.
TEST_F(Windows, AWindowPaintedOverAndOverDoesNotStarveAnother) {
  HWND busy = MakeWindow(L"busy", WS_POPUP | WS_VISIBLE);  // made first: found first
  HWND other = MakeWindow(L"other", WS_POPUP | WS_VISIBLE);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);  // first paints
  InvalidateRect(busy, nullptr, FALSE);
  InvalidateRect(other, nullptr, FALSE);
  int paints = 0;
  bool otherPainted = false;
  // Bounded at five paints, so that a busy window that keeps winning fails the test instead of
  // looping forever.
  while (paints < 5 && !otherPainted) {
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(m.message, (UINT)WM_PAINT);
    ++paints;
    // The paint is done here and the message is not dispatched. BeginPaint empties the window's
    // update area, and the busy one gets a new area at once.
    PAINTSTRUCT ps;
    BeginPaint(m.hwnd, &ps);
    EndPaint(m.hwnd, &ps);
    if (m.hwnd == busy)
      InvalidateRect(busy, nullptr, FALSE);  // its next frame
    else
      otherPainted = m.hwnd == other;
  }
  EXPECT_TRUE(otherPainted) << "after " << paints << " paints of the busy window";
  // Whichever window is served first, the other must come next, so turns that alternate need two
  // paints at most.
  EXPECT_LE(paints, 2);
}

TEST_F(Windows, ActivationAndFocusMessages) {
  HWND a = MakeWindow(L"a", WS_POPUP | WS_VISIBLE);
  HWND b = MakeWindow(L"b", WS_POPUP | WS_VISIBLE);
  HWND edit = MakeWindow(L"", WS_CHILD | WS_VISIBLE, b);
  EXPECT_EQ(GetActiveWindow(), b);
  // Drops the messages of creating the windows, so the two WM_ACTIVATE expected below come from
  // SetForegroundWindow.
  Recorder::Get().Clear();
  ASSERT_TRUE(SetForegroundWindow(a));
  EXPECT_EQ(GetForegroundWindow(), a);
  EXPECT_EQ(GetFocus(), a);
  auto acts = Recorder::Get().Of(WM_ACTIVATE);
  ASSERT_EQ(acts.size(), 2u);
  // The window losing the activation hears of it first. The state is in the low word of wParam,
  // and lParam names the other window involved.
  EXPECT_EQ(acts[0].hwnd, b);
  EXPECT_EQ(LOWORD(acts[0].wParam), WA_INACTIVE);
  EXPECT_EQ(acts[1].hwnd, a);
  EXPECT_EQ(LOWORD(acts[1].wParam), WA_ACTIVE);
  EXPECT_EQ(reinterpret_cast<HWND>(acts[1].lParam), b);

  Recorder::Get().Clear();
  // SetFocus returns the window that had the focus before, here a in the other top-level window.
  EXPECT_EQ(SetFocus(edit), a);  // activates edit's window too
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(GetFocus(), edit);
  auto kills = Recorder::Get().Of(WM_KILLFOCUS);
  auto sets = Recorder::Get().Of(WM_SETFOCUS);
  ASSERT_FALSE(kills.empty());
  ASSERT_FALSE(sets.empty());
  // Activating b may focus b itself before the edit child gets the focus, so just the first loss
  // and the last gain are checked.
  EXPECT_EQ(kills.front().hwnd, a);
  EXPECT_EQ(sets.back().hwnd, edit);

  // Destroying the focused child drops the focus.
  DestroyWindow(edit);
  EXPECT_EQ(GetFocus(), nullptr);
  // Hiding an owned, active pop-up hands activation back to its owner.
  HWND popup = MakeWindow(L"pop", WS_POPUP | WS_VISIBLE, a);
  // Created visible, the pop-up takes the activation from b, but hiding it must bring back its
  // owner a and not b.
  EXPECT_EQ(GetActiveWindow(), popup);
  ShowWindow(popup, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), a);
}

// Which calls take the activation from the window that has it: placing a
// shown window without SWP_NOACTIVATE does, as does a plain show; the
// no-activate forms of both never do, nor does placing a hidden window.
TEST_F(Windows, OnlyTheActivatingFormsOfShowAndPlaceTakeTheActivation) {
  // `shownBefore` says whether the pop-up is already visible when `call` runs, and `activates`
  // whether it should then hold both the activation and the focus.
  struct Case {
    const char* what;
    bool shownBefore;
    std::function<void(HWND)> call;
    bool activates;
  } cases[] = {
      {"place a shown window", true,
       [](HWND h) { SetWindowPos(h, nullptr, 5, 5, 50, 50, SWP_NOZORDER); }, true},
      {"place a shown window without activation", true,
       [](HWND h) { SetWindowPos(h, nullptr, 5, 5, 50, 50, SWP_NOZORDER | SWP_NOACTIVATE); },
       false},
      {"place a hidden window", false,
       [](HWND h) { SetWindowPos(h, nullptr, 5, 5, 50, 50, SWP_NOZORDER); }, false},
      {"show by placing", false,
       [](HWND h) { SetWindowPos(h, nullptr, 5, 5, 50, 50, SWP_NOZORDER | SWP_SHOWWINDOW); }, true},
      {"show by placing without activation", false,
       [](HWND h) {
         SetWindowPos(h, nullptr, 5, 5, 50, 50, SWP_NOZORDER | SWP_SHOWWINDOW | SWP_NOACTIVATE);
       },
       false},
      {"SW_SHOW", false, [](HWND h) { ShowWindow(h, SW_SHOW); }, true},
      {"SW_SHOWNOACTIVATE", false, [](HWND h) { ShowWindow(h, SW_SHOWNOACTIVATE); }, false},
      {"SW_SHOWNA", false, [](HWND h) { ShowWindow(h, SW_SHOWNA); }, false},
      {"SW_SHOWNOACTIVATE of a shown window", true,
       [](HWND h) { ShowWindow(h, SW_SHOWNOACTIVATE); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND main = MakeWindow(L"main", WS_POPUP | WS_VISIBLE);
    // Created without WS_VISIBLE, so that its creation alone does not move the activation.
    HWND pop = MakeWindow(L"pop", WS_POPUP, main, WS_EX_TOOLWINDOW);
    // SW_SHOWNA shows the pop-up and leaves the activation alone, so the call under test starts
    // from the same active window as in the other rows.
    if (c.shownBefore) ShowWindow(pop, SW_SHOWNA);
    ASSERT_TRUE(SetForegroundWindow(main));
    ASSERT_EQ(GetFocus(), main);
    c.call(pop);
    EXPECT_EQ(GetActiveWindow(), c.activates ? pop : main);
    EXPECT_EQ(GetFocus(), c.activates ? pop : main);
    DestroyWindow(main);
  }
}

// An owner's minimise hides the windows it owns that show; its restore (or
// maximise) shows those again without taking the activation, and leaves
// hidden the ones that were hidden, or were hidden or shown meanwhile.
TEST_F(Windows, OwnedWindowsHideWithTheirOwnersMinimiseAndComeBackOnRestore) {
  // Each way back runs with fresh windows, since the test changes which of them are shown.
  for (int back : {SW_RESTORE, SW_SHOWNORMAL, SW_SHOWMAXIMIZED}) {
    SCOPED_TRACE(back);
    HWND main = MakeWindow(L"main", WS_POPUP | WS_VISIBLE);
    HWND shown = MakeWindow(L"shown", WS_POPUP, main);
    HWND hidden = MakeWindow(L"hidden", WS_POPUP, main);
    HWND hiddenMeanwhile = MakeWindow(L"hidden meanwhile", WS_POPUP, main);
    HWND other = MakeWindow(L"another's", WS_POPUP | WS_VISIBLE);
    ShowWindow(shown, SW_SHOWNA);
    ShowWindow(hiddenMeanwhile, SW_SHOWNA);
    ASSERT_TRUE(SetForegroundWindow(main));
    Recorder::Get().Clear();

    ShowWindow(main, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(main));
    EXPECT_FALSE(IsWindowVisible(shown));
    EXPECT_FALSE(IsWindowVisible(hiddenMeanwhile));
    EXPECT_TRUE(IsWindowVisible(other)) << "not owned";
    std::vector<Call> shows = Recorder::Get().Of(WM_SHOWWINDOW);
    // A WM_SHOWWINDOW caused by the owner carries 1 (SW_PARENTCLOSING) or 3 (SW_PARENTOPENING) in
    // lParam, while an ordinary ShowWindow call carries 0. Two are expected: `shown` and
    // `hiddenMeanwhile` were visible, and `hidden` had nothing to hide.
    std::vector<HWND> closing;
    for (const Call& call : shows)
      if (call.wParam == FALSE && call.lParam == 1) closing.push_back(call.hwnd);
    EXPECT_EQ(closing.size(), 2u) << "WM_SHOWWINDOW says the owner is closing";
    // The window is already out of sight, but this explicit hide has to cancel its return: the
    // owner's restore below must leave it hidden.
    ShowWindow(hiddenMeanwhile, SW_HIDE);

    Recorder::Get().Clear();
    ShowWindow(main, back);
    EXPECT_FALSE(IsIconic(main));
    EXPECT_TRUE(IsWindowVisible(shown));
    EXPECT_FALSE(IsWindowVisible(hidden));
    EXPECT_FALSE(IsWindowVisible(hiddenMeanwhile));
    EXPECT_EQ(GetActiveWindow(), main);
    bool opening = false;
    for (const Call& call : Recorder::Get().Of(WM_SHOWWINDOW))
      opening = opening || (call.hwnd == shown && call.wParam == TRUE && call.lParam == 3);
    EXPECT_TRUE(opening);

    // Shown while the owner is minimised: it stays, as the program asked.
    ShowWindow(main, SW_MINIMIZE);
    // The explicit show counts in the other direction too. `hidden` is visible after the restore
    // because it was asked for, `shown` because this second minimise had hidden it.
    ShowWindow(hidden, SW_SHOWNA);
    ShowWindow(main, back);
    EXPECT_TRUE(IsWindowVisible(hidden));
    EXPECT_TRUE(IsWindowVisible(shown));
    DestroyWindow(main);
    DestroyWindow(other);
  }
}

// The owned windows an owner's restore shows again come back without the
// activation and the keyboard, whichever way the owner comes back: none is
// activated or focused on the way, not even for a moment before the owner
// takes the activation, and a restore that does not activate the owner
// leaves the activation where it was.
TEST_F(Windows, OwnedWindowsShownAgainOnRestoreTakeNoActivation) {
  for (int back : {SW_RESTORE, SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_SHOWNOACTIVATE}) {
    SCOPED_TRACE(back);
    HWND main = MakeWindow(L"main", WS_POPUP | WS_VISIBLE);
    HWND card = MakeWindow(L"card", WS_POPUP, main, WS_EX_TOOLWINDOW);
    HWND tip = MakeWindow(L"tip", WS_POPUP, main, WS_EX_TOOLWINDOW);
    HWND other = MakeWindow(L"another's", WS_POPUP | WS_VISIBLE);
    ShowWindow(card, SW_SHOWNA);
    ShowWindow(tip, SW_SHOWNA);
    ASSERT_TRUE(SetForegroundWindow(main));
    ShowWindow(main, SW_MINIMIZE);
    ASSERT_FALSE(IsWindowVisible(card));
    // Moves the activation away from the minimised owner, so the restore has to fetch it back, and
    // SW_SHOWNOACTIVATE has a window to leave it with.
    ASSERT_TRUE(SetForegroundWindow(other));
    ASSERT_EQ(GetActiveWindow(), other);

    Recorder::Get().Clear();
    ShowWindow(main, back);
    EXPECT_TRUE(IsWindowVisible(card));
    EXPECT_TRUE(IsWindowVisible(tip));
    // The whole log is searched and not just the final state, because an activation that lasted a
    // moment would be gone by the time GetActiveWindow is asked.
    for (const Call& call : Recorder::Get().Calls()) {
      if (call.hwnd != card && call.hwnd != tip) continue;
      const bool activated = (call.msg == WM_ACTIVATE && LOWORD(call.wParam) != WA_INACTIVE) ||
                             (call.msg == WM_NCACTIVATE && call.wParam) || call.msg == WM_SETFOCUS;
      EXPECT_FALSE(activated) << (call.hwnd == card ? "card" : "tip") << " got message 0x"
                              << std::hex << call.msg;
    }
    // SW_SHOWNOACTIVATE is the one form here that must not take the activation from `other`.
    const HWND expected = back == SW_SHOWNOACTIVATE ? other : main;
    EXPECT_EQ(GetActiveWindow(), expected);
    EXPECT_EQ(GetFocus(), expected);
    DestroyWindow(main);
    DestroyWindow(other);
  }
}

// Win32's rules for owned windows and for minimising, one case each: an
// owned window stands above its owner after the owner's restore and after
// any activation of it (the order GW_HWNDNEXT walks and WindowFromPoint
// picks by); it hides with its minimised owner whatever thread it belongs
// to, unless its procedure keeps WM_SHOWWINDOW to itself; SW_SHOWMINIMIZED
// activates the window, SW_MINIMIZE of the active window the next one.
TEST_F(Windows, OwnedWindowsFollowTheirOwnerAndMinimisingActivatesAsWin32Does) {
  // The windows one case works on: `main` owns `owned`, and `next` is an unrelated window beside
  // them that can take the activation.
  struct World {
    HWND main, owned, next;
  };
  // Whether `above` comes before `below` walking the top-level order.
  auto before = [](HWND above, HWND below) {
    // The walk starts at the topmost window, so the one met first stands higher. If neither is
    // found the answer is false.
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
      if (h == above) return true;
      if (h == below) return false;
    }
    return false;
  };
  // The owned window lies over the middle of its owner.
  auto ownedOnTop = [&](const World& w) {
    EXPECT_TRUE(before(w.owned, w.main)) << "GW_HWNDNEXT";
    // (60, 70) lies in both windows: `owned` spans 40 to 100 across and 50 to 110 down, inside an
    // owner of 300 by 200.
    EXPECT_EQ(WindowFromPoint(POINT{60, 70}), w.owned);
  };
  // A window of another thread owned by main, shown while its thread pumps.
  struct Foreign {
    std::thread thread;
    // Written by the window's thread and polled by the test's thread, hence atomic. Null means
    // that the window is not ready yet.
    std::atomic<HWND> hwnd{nullptr};
    void Start(HWND owner) {
      thread = std::thread([this, owner] {
        HWND h = MakeWindow(L"foreign", WS_POPUP, owner, 0, 40, 50, 60, 60);
        ShowWindow(h, SW_SHOWNA);
        // Published after ShowWindow, so a handle that can be read belongs to a window that has
        // already been told to show.
        hwnd = h;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        // A window can be destroyed only by the thread that made it, so this has to happen here,
        // once the loop has ended.
        DestroyWindow(h);
      });
    }
    void Stop() {
      // Stop runs after every case, also after those that started no thread.
      if (!thread.joinable()) return;
      while (!hwnd) std::this_thread::yield();
      // GetMessageW returns 0 for WM_QUIT even when it was posted to a window, and that ends the
      // other thread's loop.
      PostMessageW(hwnd, WM_QUIT, 0, 0);
      thread.join();
    }
  };
  // `act` brings about the change and `check` looks at the result; the loop below builds the
  // windows before and removes them after.
  struct Case {
    const char* what;
    std::function<void(World&)> act;
    std::function<void(const World&)> check;
  };
  Foreign foreign;
  const std::vector<Case> cases = {
      {"the owner restored",
       [](World& w) {
         ShowWindow(w.main, SW_MINIMIZE);
         ShowWindow(w.main, SW_RESTORE);
       },
       ownedOnTop},
      {"the owner activated",
       [](World& w) {
         SetForegroundWindow(w.next);
         SetForegroundWindow(w.main);
       },
       ownedOnTop},
      {"the owner placed on top",
       [](World& w) {
         SetForegroundWindow(w.next);
         SetWindowPos(w.main, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
       },
       ownedOnTop},
      {"the owned window placed at the bottom",
       [](World& w) {
         // Even an explicit HWND_BOTTOM may not put an owned window under its owner.
         SetWindowPos(w.owned, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
       },
       ownedOnTop},
      {"another thread's owned window hides with its owner",
       [&](World& w) {
         foreign.Start(w.main);
         // Pumping instead of just sleeping keeps this thread serving messages while the other one
         // creates a window owned by `main`.
         ASSERT_TRUE(PumpUntil([&] { return foreign.hwnd && IsWindowVisible(foreign.hwnd); }));
         ShowWindow(w.main, SW_MINIMIZE);
       },
       [&](const World&) {
         // The window belongs to another thread, so its hiding may come after ShowWindow has
         // returned; the check waits for it.
         EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(foreign.hwnd); }));
       }},
      {"another thread's owned window comes back with its owner",
       [&](World& w) {
         foreign.Start(w.main);
         ASSERT_TRUE(PumpUntil([&] { return foreign.hwnd && IsWindowVisible(foreign.hwnd); }));
         ShowWindow(w.main, SW_MINIMIZE);
         // The restore must not start before the hide has arrived, or the window could look as if
         // it had come back without ever having gone.
         ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(foreign.hwnd); }));
         ShowWindow(w.main, SW_RESTORE);
       },
       [&](const World& w) {
         EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(foreign.hwnd) != FALSE; }));
         EXPECT_EQ(GetActiveWindow(), w.main);
       }},
      {"a procedure keeping WM_SHOWWINDOW keeps its window shown",
       [](World& w) {
         const HWND owned = w.owned;
         // Returning true keeps the message from DefWindowProcW, whose default answer to the
         // owner's closing is what hides the window. The handle is captured by value because the
         // handler stays in use after this lambda has returned.
         Recorder::Get().SetHandler([owned](HWND h, UINT msg, WPARAM, LPARAM, LRESULT* r) {
           if (h != owned || msg != WM_SHOWWINDOW) return false;
           *r = 0;
           return true;
         });
         ShowWindow(w.main, SW_MINIMIZE);
       },
       [](const World& w) { EXPECT_TRUE(IsWindowVisible(w.owned)); }},
      {"SW_SHOWMINIMIZED activates",
       [](World& w) {
         SetForegroundWindow(w.next);
         ShowWindow(w.main, SW_SHOWMINIMIZED);
       },
       [](const World& w) {
         EXPECT_TRUE(IsIconic(w.main));
         EXPECT_EQ(GetActiveWindow(), w.main);
         EXPECT_NE(GetFocus(), w.main) << "a minimised window takes no keys";
       }},
      {"SW_MINIMIZE of the active window activates the next",
       [](World& w) {
         SetForegroundWindow(w.main);
         ShowWindow(w.main, SW_MINIMIZE);
       },
       [](const World& w) {
         EXPECT_TRUE(IsIconic(w.main));
         EXPECT_EQ(GetActiveWindow(), w.next);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w{};
    // `next` starts at x 400, beyond the right edge of `main` at 300, so it cannot cover the point
    // that ownedOnTop tests.
    w.next = MakeWindow(L"next", WS_POPUP | WS_VISIBLE, nullptr, 0, 400, 20, 100, 100);
    w.main = MakeWindow(L"main", WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 0, 300, 200);
    w.owned = MakeWindow(L"owned", WS_POPUP, w.main, 0, 40, 50, 60, 60);
    ShowWindow(w.owned, SW_SHOWNA);
    ASSERT_TRUE(SetForegroundWindow(w.main));
    ASSERT_TRUE(before(w.owned, w.main));
    // An assertion that fails inside `act` leaves only that lambda, so the check and the clean-up
    // below still run.
    c.act(w);
    c.check(w);
    Recorder::Get().SetHandler(nullptr);
    // The other thread is ended before `main` is destroyed, so that its window is taken down by
    // its own thread and not along with its owner.
    foreign.Stop();
    // Without the reset the next case would see the old handle and take its new thread's window
    // for ready.
    foreign.hwnd = nullptr;
    DestroyWindow(w.main);
    DestroyWindow(w.next);
  }
}

TEST_F(Windows, CloseAndSystemCommandsByDefault) {
  HWND h = MakeWindow(L"", WS_POPUP | WS_VISIBLE);
  // No handler is set, so the commands reach DefWindowProcW. They are sent and not posted, so
  // their effect is there when SendMessageW returns.
  SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(h));
  SendMessageW(h, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(h));
  SendMessageW(h, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_TRUE(IsZoomed(h));
  // The default handling turns SC_CLOSE into WM_CLOSE, and the default for WM_CLOSE destroys the
  // window.
  SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(Windows, FindEnumerateAndOwnership) {
  HWND a = MakeWindow(L"MainOrboWindow test", WS_POPUP);
  HWND b = MakeWindow(L"other", WS_POPUP);
  HWND c1 = MakeWindow(L"c1", WS_CHILD, a);
  HWND c2 = MakeWindow(L"c2", WS_CHILD, c1);
  EXPECT_EQ(FindWindowW(kClass, L"other"), b);
  EXPECT_EQ(FindWindowW(L"zavotestwindow", L"MainOrboWindow test"), a);  // class without case
  EXPECT_EQ(FindWindowW(nullptr, L"missing"), nullptr);
  EXPECT_EQ(FindWindowW(kClass, L"c1"), nullptr);  // children are not top-level
  EXPECT_EQ(FindWindowExW(a, nullptr, nullptr, L"c1"), c1);
  HWND first = FindWindowExW(nullptr, nullptr, kClass, nullptr);
  // Continues the search behind `first`. Both orders are accepted below, since the point is that
  // each window is found once.
  HWND second = FindWindowExW(nullptr, first, kClass, nullptr);
  EXPECT_TRUE((first == a && second == b) || (first == b && second == a));
  std::vector<HWND> kids;
  EnumChildWindows(
      a,
      [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&kids));
  // The enumeration covers all descendants and not just direct children, so c2 is listed although
  // its parent is c1.
  EXPECT_EQ(kids, (std::vector<HWND>{c1, c2}));
  int count = 0;
  // The callback counts first and compares afterwards: 1 < 1 is false, so it stops at the first
  // window.
  EnumWindows([](HWND, LPARAM p) -> BOOL { return ++*reinterpret_cast<int*>(p) < 1; },
              reinterpret_cast<LPARAM>(&count));
  EXPECT_EQ(count, 1);  // stops when the callback says so
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(a, &pid), win32::CurrentThreadId());
  EXPECT_EQ(pid, (DWORD)getpid());
  EXPECT_EQ(GetAncestor(c2, GA_ROOT), a);
  EXPECT_TRUE(IsChild(a, c2));
  // SetParent returns the previous parent. c2 moves along under c1, which changes both IsChild
  // answers below.
  EXPECT_EQ(SetParent(c1, b), a);
  EXPECT_TRUE(IsChild(b, c2));
  EXPECT_FALSE(IsChild(a, c2));
  // By now c2 lies below b, so making b its child would close a loop.
  EXPECT_EQ(SetParent(b, c2), nullptr);  // no cycles
  // A window made under HWND_MESSAGE stays out of the ordinary top-level search and is found only
  // when that parent is named.
  HWND msgOnly =
      CreateWindowExW(0, kClass, L"hidden", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(msgOnly);
  EXPECT_EQ(FindWindowW(kClass, L"hidden"), nullptr);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, kClass, L"hidden"), msgOnly);
}

TEST_F(Windows, UnregisterClassRefusedWhileInUse) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"ZavoTempClass";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  EXPECT_EQ(RegisterClassExW(&wc), 0);  // twice
  HWND h = CreateWindowExW(0, L"ZavoTempClass", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_TRUE(h);
  // Refused while `h` still uses the class; once the window is destroyed the same call succeeds
  // and the class is gone.
  EXPECT_FALSE(UnregisterClassW(L"ZavoTempClass", nullptr));
  DestroyWindow(h);
  EXPECT_TRUE(UnregisterClassW(L"ZavoTempClass", nullptr));
  WNDCLASSEXW info{};
  EXPECT_FALSE(GetClassInfoExW(nullptr, L"ZavoTempClass", &info));
}

TEST_F(Windows, CaptureChangesAreAnnounced) {
  HWND a = MakeWindow(L"a", WS_POPUP | WS_VISIBLE);
  HWND b = MakeWindow(L"b", WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(SetCapture(a), nullptr);
  Recorder::Get().Clear();
  EXPECT_EQ(SetCapture(b), a);
  EXPECT_EQ(GetCapture(), b);
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  auto changed = Recorder::Get().Of(WM_CAPTURECHANGED);
  // The change to b tells a and names b as the new holder in lParam; the release then tells b.
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].hwnd, a);
  EXPECT_EQ(reinterpret_cast<HWND>(changed[0].lParam), b);
  EXPECT_EQ(changed[1].hwnd, b);
  HWND other = nullptr;
  std::thread([&] { other = GetCapture(); }).join();
  EXPECT_EQ(other, nullptr);  // capture is per thread
}

TEST_F(Windows, ClipboardKeepsWhatWasSetWhileOpen) {
  HWND h = MakeWindow();
  // Just an address to compare with: the test checks that the same value comes back and puts no
  // text behind it.
  int data = 0;
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, &data), nullptr);  // not open
  ASSERT_TRUE(OpenClipboard(h));
  BOOL fromOther = TRUE;
  // The clipboard is held by this thread, so opening it from another one has to fail until
  // CloseClipboard.
  std::thread([&] { fromOther = OpenClipboard(nullptr); }).join();
  EXPECT_FALSE(fromOther);
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, &data), &data);
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), &data);
  ASSERT_TRUE(CloseClipboard());
  // Asking for a format does not need the clipboard to be open. Setting CF_UNICODETEXT does not
  // make CF_TEXT available here.
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  ASSERT_TRUE(OpenClipboard(h));
  // Also keeps the address of a local variable from staying on the clipboard after the test.
  EmptyClipboard();
  CloseClipboard();
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
}

TEST_F(Windows, TrayIconRecordsAndCallback) {
  HWND h = MakeWindow();
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = h;
  nid.uFlags = NIF_MESSAGE | NIF_ICON;
  nid.uCallbackMessage = 1947;
  nid.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(101));
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid));
  // uFlags says which fields count. With NIF_TIP alone the modification changes the tip and must
  // keep the icon given when it was added.
  nid.uFlags = NIF_TIP;
  wcscpy(nid.szTip, L"tip");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
  auto icons = win32::GetTrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, L"tip");
  EXPECT_EQ(icons[0].icon, LoadIconW(nullptr, MAKEINTRESOURCEW(101)));
  // The 0 is the icon's uID, left at zero by the initialiser; window and id together name the
  // icon.
  ASSERT_TRUE(win32::FireTrayCallback(h, 0, WM_RBUTTONUP));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, h, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, 1947u);
  // The window gets the registered callback number as its message, with the mouse event in the low
  // word of lParam.
  EXPECT_EQ(LOWORD(m.lParam), WM_RBUTTONUP);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  EXPECT_TRUE(win32::GetTrayIcons().empty());
  FLASHWINFO fi{sizeof(FLASHWINFO), h, FLASHW_ALL, 1, 0};
  FlashWindowEx(&fi);
  EXPECT_EQ(win32::GetFlashCount(h), 1);
}

}  // namespace

// A window's handle carries its process; a child made with fork() makes
// windows of its own process, not of its parent's (the process number the
// window table keeps is forgotten in the child).
TEST_F(Windows, AForkedChildsWindowsAreItsOwn) {
  HWND before = MakeWindow(L"parent's");
  ASSERT_NE(before, nullptr);
  // The process id sits in the upper 32 bits of the handle. Creating this window before the fork
  // makes sure the parent's id has been used, so a remembered one would show up in the child.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(before) >> 32, static_cast<uintptr_t>(getpid()));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HWND mine = MakeWindow(L"child's");
    // _exit ends the child at once, so it neither goes on with the remaining tests nor runs the
    // parent's exit handlers. Its exit code is the only result it hands back.
    _exit(mine && (reinterpret_cast<uintptr_t>(mine) >> 32) == static_cast<uintptr_t>(getpid())
              ? 0
              : 1);
  }
  // WIFEXITED does not accept -1, so a waitpid that fails without storing a status fails the test.
  int status = -1;
  pid_t done = 0;
  // With WNOHANG waitpid returns 0 while the child still runs, so the loop waits about ten seconds
  // at most: 1000 rounds of 10 milliseconds.
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    // Collects the killed child, which would otherwise remain as a zombie process.
    waitpid(child, &status, 0);
    FAIL() << "the child did not end";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's window carries its parent's process";
}
