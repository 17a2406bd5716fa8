// Mapping a point to a window the way mouse input goes: hidden and disabled
// child windows are passed over, HTTRANSPARENT hands the point to what lies
// below, the z-order decides between overlapping windows.
#include "test_util.h"

using namespace testutil;

namespace {

// A room-like scene. `other` lies behind `room` on the screen; in the room,
// from the bottom of the z-order up: `content` over the whole room, `store`
// (with a `tile` inside) in the lower right, `glass` in the upper left
// (answers HTTRANSPARENT, WS_EX_TRANSPARENT), `off` in the lower left
// (disabled) and, on top of all, `host`: hidden and disabled over the whole
// room, as an effect's host window is. `effect` is a disabled top-level
// popup over part of the store whose left half draws nothing.
class PointToWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    other = MakeWindow(L"other", WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 0, 700, 500);
    room = MakeWindow(L"room", WS_POPUP | WS_VISIBLE, nullptr, 0, 100, 100, 400, 300);
    content = MakeWindow(L"content", WS_CHILD | WS_VISIBLE, room, 0, 0, 0, 400, 300);
    store = MakeWindow(L"store", WS_CHILD | WS_VISIBLE, room, 0, 200, 150, 200, 150);
    tile = MakeWindow(L"tile", WS_CHILD | WS_VISIBLE, store, 0, 0, 0, 50, 50);
    glass = MakeWindow(L"glass", WS_CHILD | WS_VISIBLE, room, WS_EX_TRANSPARENT, 0, 0, 200, 150);
    off = MakeWindow(L"off", WS_CHILD | WS_VISIBLE | WS_DISABLED, room, 0, 0, 150, 200, 150);
    host = MakeWindow(L"host", WS_CHILD | WS_DISABLED, room, 0, 0, 0, 400, 300);
    effect = MakeWindow(L"effect", WS_POPUP | WS_VISIBLE | WS_DISABLED, nullptr, WS_EX_LAYERED, 300,
                        250, 100, 100);
    Recorder::Get().SetHandler([this](HWND h, UINT msg, WPARAM, LPARAM lp, LRESULT* r) {
      if (msg != WM_NCHITTEST) return false;
      if (h == glass) {
        *r = HTTRANSPARENT;
        return true;
      }
      if (h == effect) {
        *r = static_cast<short>(LOWORD(lp)) < 350 ? HTTRANSPARENT : HTCLIENT;
        return true;
      }
      return false;
    });
  }
  void TearDown() override {
    Recorder::Get().SetHandler(nullptr);
    for (HWND h : {effect, room, other})
      if (IsWindow(h)) DestroyWindow(h);
    WindowTest::TearDown();
  }

 public:
  HWND other = nullptr, room = nullptr, content = nullptr, store = nullptr, tile = nullptr,
       glass = nullptr, off = nullptr, host = nullptr, effect = nullptr;
};

TEST_F(PointToWindow, WindowFromPointFollowsInputRules) {
  struct Case {
    const char* what;
    POINT screen;
    HWND PointToWindow::*want;  // null member: no window
  } cases[] = {
      {"store below the hidden host", {450, 380}, &PointToWindow::store},
      {"tile through the effect's empty half", {320, 260}, &PointToWindow::tile},
      {"the effect where it draws", {380, 260}, &PointToWindow::effect},
      {"transparent child hands on to the sibling below", {150, 150}, &PointToWindow::content},
      {"disabled child is passed over", {150, 300}, &PointToWindow::content},
      {"outside the room: the window behind", {50, 50}, &PointToWindow::other},
      {"nothing there", {800, 800}, nullptr},
  };
  for (const Case& c : cases) {
    HWND want = c.want ? this->*c.want : nullptr;
    EXPECT_EQ(WindowFromPoint(c.screen), want) << c.what;
  }
}

TEST_F(PointToWindow, InputWindowFromPointStaysInOneTree) {
  // The effect lies over the room on the screen but is not of the room's
  // tree: the room's own windows decide.
  EXPECT_EQ(win32::InputWindowFromPoint(room, POINT{380, 260}), store);
  EXPECT_EQ(win32::InputWindowFromPoint(room, POINT{320, 260}), tile);
  EXPECT_EQ(win32::InputWindowFromPoint(room, POINT{150, 150}), content);
  EXPECT_EQ(win32::InputWindowFromPoint(room, POINT{50, 50}), nullptr);      // outside the room
  EXPECT_EQ(win32::InputWindowFromPoint(effect, POINT{320, 260}), nullptr);  // all transparent
}

TEST_F(PointToWindow, ChildWindowFromPointHonoursItsFlags) {
  struct Case {
    const char* what;
    POINT client;
    int flags;  // -1: the plain form
    HWND PointToWindow::*want;
  } cases[] = {
      {"plain skips the hidden host", {10, 10}, -1, &PointToWindow::glass},
      {"all includes the hidden host", {10, 10}, CWP_ALL, &PointToWindow::host},
      {"skip invisible", {10, 10}, CWP_SKIPINVISIBLE, &PointToWindow::glass},
      {"skip transparent style",
       {10, 10},
       CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT,
       &PointToWindow::content},
      {"plain skips the disabled child", {50, 200}, -1, &PointToWindow::content},
      {"disabled kept without its flag", {50, 200}, CWP_SKIPINVISIBLE, &PointToWindow::off},
      {"disabled skipped with its flag",
       {50, 200},
       CWP_SKIPINVISIBLE | CWP_SKIPDISABLED,
       &PointToWindow::content},
      {"direct children only", {210, 160}, -1, &PointToWindow::store},
      {"no child there: the parent", {10, 10}, -2, &PointToWindow::room},
      {"outside the parent", {500, 10}, -1, nullptr},
  };
  for (const Case& c : cases) {
    HWND got;
    if (c.flags == -2) {
      // With every child hidden the parent itself is the answer.
      for (HWND h : {content, glass, off}) ShowWindow(h, SW_HIDE);
      got = ChildWindowFromPoint(room, c.client);
      for (HWND h : {content, glass, off}) ShowWindow(h, SW_SHOWNA);
    } else {
      got = c.flags == -1 ? ChildWindowFromPoint(room, c.client)
                          : ChildWindowFromPointEx(room, c.client, static_cast<UINT>(c.flags));
    }
    HWND want = c.want ? this->*c.want : nullptr;
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST_F(PointToWindow, ZOrderAndShowingChangeTheAnswer) {
  const POINT lowerRight{450, 380};
  ASSERT_EQ(WindowFromPoint(lowerRight), store);
  // A shown host (on top of the room's children) takes input only once it
  // is enabled too.
  ShowWindow(host, SW_SHOWNA);
  EXPECT_EQ(WindowFromPoint(lowerRight), store);
  EnableWindow(host, TRUE);
  EXPECT_EQ(WindowFromPoint(lowerRight), host);
  ShowWindow(host, SW_HIDE);
  EXPECT_EQ(WindowFromPoint(lowerRight), store);
  // Raising the content above the store gives it the point.
  SetWindowPos(content, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(WindowFromPoint(lowerRight), content);
  SetWindowPos(store, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(WindowFromPoint(lowerRight), store);
  // A hidden top-level window takes nothing; the one behind does.
  ShowWindow(room, SW_HIDE);
  EXPECT_EQ(WindowFromPoint(lowerRight), other);
}

}  // namespace
