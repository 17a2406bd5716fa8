// The user list holds row controls only for the rows in view: what a burst
// of entries, a scroll, a paint, an animation tick, a mode switch or a
// locate costs depends on the window, not on the crowd. The rows count
// their own layouts, paints and live instances from inside the kit's calls
// (a row kind handed to the list window's control maker), so no walk of the
// list can go uncounted.
#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TempFiles.h"
#include "UI/Chat/ChatRoomWnd.h"
#include "UserListTestEnv.h"

using namespace roomtest;
using namespace DuiLib;

namespace {

struct RowCounts {
  int live = 0;
  long layouts = 0;
  long paints = 0;
};
RowCounts g_rows;

class CountedRow : public CUserListContainerElementUI {
 public:
  CountedRow() { ++g_rows.live; }
  ~CountedRow() override { --g_rows.live; }
  void SetPos(RECT rc, bool needInvalidate) override {
    ++g_rows.layouts;
    CUserListContainerElementUI::SetPos(rc, needInvalidate);
  }
  void DoPaint(HDC hDC, const RECT& rcPaint) override {
    ++g_rows.paints;
    CUserListContainerElementUI::DoPaint(hDC, rcPaint);
  }
};

CUserListContainerElementUI* MakeCountedRow() { return new CountedRow; }

// What one step cost the rows.
struct Cost {
  long layouts;
  long paints;
  int live;
};

// An animated picture of two frames.
const std::wstring kGif =
    Utf8ToWide(std::string(ZAVO_SOURCE_DIR) + "/skins/ChatRoomWnd/face/闭嘴.gif");

}  // namespace

class UserListViewTest : public UserListTest {
 protected:
  void SetUp() override {
    g_rows = RowCounts{};
    CUserListWnd::SetRowMaker(&MakeCountedRow);
    UserListTest::SetUp();
  }
  void TearDown() override {
    UserListTest::TearDown();
    CUserListWnd::SetRowMaker(nullptr);
  }

  CPaintManagerUI* Pm() { return model->ListWnd()->GetPaintManager(); }
  CUserListUI* List() { return model->ListWnd()->List(); }

  // Viewers [first, first + count) straight into the model, ranked by tens
  // so that many share a rank; every third one has a room-number picture.
  void AddViewers(int first, int count, bool icons) {
    for (int i = first; i < first + count; ++i) {
      ChatRoomUserInfo u = User(1000 + i, L"v" + std::to_wstring(i), i % 10 == 0 ? 5 : 0);
      if (icons) u.masterNoIcon = "http://127.0.0.1:1/prenum.gif";
      u.fanLevel = i % 7;
      model->AddUser(u, false);
    }
  }

  template <class Step>
  Cost Measure(Step step) {
    Pm()->Paint();
    const RowCounts before = g_rows;
    step();
    Pm()->Paint();
    return Cost{g_rows.layouts - before.layouts, g_rows.paints - before.paints, g_rows.live};
  }

  // The names on the rows that stand in the list's window, top to bottom.
  std::vector<std::wstring> NamesInView() {
    Pm()->Paint();
    std::vector<std::wstring> names;
    const RECT view = List()->GetPos();
    for (int i = 0; i < List()->GetCount(); ++i) {
      auto* row = dynamic_cast<CUserListContainerElementUI*>(List()->GetItemAt(i));
      if (!row) continue;
      const RECT rc = row->GetPos();
      if (rc.bottom <= view.top || rc.top >= view.bottom) continue;
      names.push_back(CUserListWnd::Sub(row, L"nickname_lab")->GetText().GetData());
    }
    return names;
  }

  // The names the whole list shows from rank `first` for `count` rows.
  std::vector<std::wstring> NamesAt(int first, int count) {
    const std::vector<int64_t> ids = model->ListedUsers();
    std::vector<std::wstring> names;
    for (int i = first; i < first + count && i < static_cast<int>(ids.size()); ++i)
      names.push_back(model->FindUser(ids[static_cast<size_t>(i)])->masterNick);
    return names;
  }

  int RankInView(const std::wstring& name) {
    const std::vector<int64_t> ids = model->ListedUsers();
    for (size_t i = 0; i < ids.size(); ++i)
      if (model->FindUser(ids[i])->masterNick == name) return static_cast<int>(i);
    return -1;
  }
};

// A burst of entries, a wheel notch, a mode switch and its way back cost
// the rows the same at 1,000 and at 20,000 viewers, and no more rows live
// than the window shows.
TEST_F(UserListViewTest, TheRowsWorkTheSameForAThousandAndForTwentyThousand) {
  struct Sample {
    Cost burst, wheel, modes;
  };
  std::vector<Sample> samples;
  for (int viewers : {1000, 20000}) {
    SCOPED_TRACE(viewers);
    Page({});
    List()->SetScrollPos(SIZE{0, 0});
    AddViewers(0, viewers - 100, false);
    Sample s{};
    s.burst = Measure([&] { AddViewers(viewers - 100, 100, false); });
    ASSERT_EQ(static_cast<size_t>(viewers), model->ListedCount());
    // The middle of the list, then one notch down.
    SIZE mid = List()->GetScrollPos();
    mid.cy = List()->GetScrollRange().cy / 2;
    List()->SetScrollPos(mid);
    s.wheel = Measure([&] { ASSERT_TRUE(m_driver->Wheel(ListHwnd(), L"user_list", -1)); });
    EXPECT_GT(List()->GetScrollPos().cy, mid.cy) << "the notch scrolled";
    const std::vector<int64_t> order = model->ListedUsers();
    const uint64_t visits = model->RowsVisited();
    s.modes = Measure([&] {
      ASSERT_TRUE(m_driver->Click(Pm()->FindControl(L"usermgr_opt")));
      ASSERT_TRUE(m_driver->Click(Pm()->FindControl(L"userall_opt")));
    });
    EXPECT_EQ(static_cast<size_t>(viewers), model->ListedCount());
    // Nine in ten share a rank: they keep their order through the switch,
    // and the switch ranks them at once, placing none one by one.
    EXPECT_TRUE(order == model->ListedUsers()) << "equal ranks keep their order";
    EXPECT_LT(model->RowsVisited() - visits, static_cast<uint64_t>(viewers / 10));
    samples.push_back(s);
  }
  RECT client{};
  GetClientRect(ListHwnd(), &client);
  // Rows of the window's height and a margin of a few rows at each edge.
  const int bound = (client.bottom - client.top) / 32 + 8;
  for (const Sample& s : samples) {
    for (const Cost& c : {s.burst, s.wheel, s.modes}) {
      EXPECT_LE(c.live, bound);
      EXPECT_LE(c.layouts, 3 * bound);
      EXPECT_LE(c.paints, 3 * bound);
    }
    EXPECT_GT(s.wheel.paints, 0) << "the notch painted rows";
  }
  EXPECT_EQ(samples[0].burst.live, samples[1].burst.live);
}

// Thousands of rows with an animated number: only the rows in view exist,
// so only they play; a frame of the animation paints only them. The rows
// seen after scrolling to the top, the middle, the end and after a locate
// are those of the list's order there, tall rows and all.
TEST_F(UserListViewTest, AnimatedRowsOutOfViewDoNotExistAndScrollingShowsTheRightOnes) {
  const int viewers = 2000;
  Page({});
  AddViewers(0, viewers, true);
  for (int64_t id : model->ListedUsers()) model->OnPrenumGifReady(id, kGif);
  ASSERT_EQ(static_cast<size_t>(viewers), model->ListedCount());
  RECT client{};
  GetClientRect(ListHwnd(), &client);
  const int bound = (client.bottom - client.top) / 46 + 8;
  EXPECT_LE(g_rows.live, bound);
  // The picture is read off the window thread; the rows play once it is.
  auto playing = [&] {
    int n = 0;
    for (int i = 0; i < List()->GetCount(); ++i) {
      CControlUI* gif = CUserListWnd::Sub(List()->GetItemAt(i), L"prenum_gif");
      if (gif && static_cast<CButtonGifUI*>(gif)->IsPlaying()) ++n;
    }
    return n;
  };
  ASSERT_TRUE(w().PumpUntil([&] {
    Pm()->Paint();
    return playing() > 0;
  }));
  EXPECT_LE(playing(), bound);
  // A few frames of the animation.
  const Cost ticks = Measure([&] {
    for (int i = 0; i < 5; ++i) {
      m_driver->AdvanceClock(100);
      Pm()->Paint();
    }
  });
  EXPECT_LE(ticks.paints, 6 * bound);
  EXPECT_LE(ticks.layouts, 6 * bound);

  // Top, middle and end: the names in view are the list's at that place.
  const int range = List()->GetScrollRange().cy;
  for (int y : {0, range / 2, range}) {
    SCOPED_TRACE(y);
    SIZE pos = List()->GetScrollPos();
    pos.cy = y;
    List()->SetScrollPos(pos);
    const std::vector<std::wstring> seen = NamesInView();
    ASSERT_FALSE(seen.empty());
    const int first = RankInView(seen.front());
    EXPECT_EQ(NamesAt(first, static_cast<int>(seen.size())), seen);
    if (y == 0) {
      EXPECT_EQ(0, first);
    }
    if (y == range / 2) {
      // Tall rows with their numbers, badges and the scroll bar half way.
      const std::string out = zavo_test::SnapshotDir() + "/liveroom-user-list-scrolled.png";
      EXPECT_TRUE(m_driver->SaveWindowPng(ListHwnd(), Utf8ToWide(out).c_str()));
    }
    if (y == range) {
      EXPECT_EQ(viewers, first + static_cast<int>(seen.size()));
    }
    EXPECT_LE(g_rows.live, bound);
  }
  // A locate far from the view: the row is built, selected and stands 80
  // pixels below the top.
  const int64_t target = model->ListedUsers()[viewers / 3];
  SIZE top = List()->GetScrollPos();
  top.cy = 0;
  List()->SetScrollPos(top);
  model->LocateUser(target);
  m_driver->AdvanceClock(40);
  Pm()->Paint();
  ASSERT_NE(nullptr, Row(target));
  EXPECT_EQ(viewers / 3, List()->GetCurSel());
  EXPECT_EQ(80, Row(target)->GetPos().top);
  EXPECT_EQ(target, model->SelectedRowUser());
  // Scrolled away and back, the selection is still his.
  List()->SetScrollPos(top);
  EXPECT_EQ(nullptr, Row(target));
  model->LocateUser(target);
  m_driver->AdvanceClock(40);
  ASSERT_NE(nullptr, Row(target));
  EXPECT_TRUE(static_cast<CUserListContainerElementUI*>(Row(target))->IsSelected());
  EXPECT_LE(g_rows.live, bound);
}

// Keys and clicks as a person gives them, posted to the list window: each
// press moves the selection exactly once, to the row a person expects,
// wherever it stands (not built, partly in view at an edge, after End), and
// the list keeps the keyboard while its rows come and go.
TEST_F(UserListViewTest, KeysAndClicksThroughTheWindowMoveTheSelectionOnce) {
  for (int viewers : {300, 100000}) {
    SCOPED_TRACE(viewers);
    Page({});
    AddViewers(0, viewers, false);  // every row 32 pixels high
    const std::vector<int64_t> ids = model->ListedUsers();
    ASSERT_EQ(static_cast<size_t>(viewers), ids.size());
    Pm()->Paint();
    const int n = viewers;
    const RECT box = List()->GetPos();
    const int top = box.top + List()->GetInset().top;
    const int view = box.bottom - List()->GetInset().bottom - top;
    ASSERT_GT(view, 3 * 32);
    int expected = -1;
    auto clickAt = [&](int y) {
      const int x = (box.left + box.right) / 2;
      const LPARAM at = MAKELPARAM(x, y);
      PostMessageW(ListHwnd(), WM_MOUSEMOVE, 0, at);
      PostMessageW(ListHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
      PostMessageW(ListHwnd(), WM_LBUTTONUP, 0, at);
      m_driver->Pump();
    };
    auto check = [&](const char* what) {
      SCOPED_TRACE(what);
      Pm()->Paint();
      ASSERT_EQ(ids[static_cast<size_t>(expected)], model->SelectedRowUser());
      CControlUI* row = Row(ids[static_cast<size_t>(expected)]);
      ASSERT_NE(nullptr, row);
      EXPECT_TRUE(static_cast<CUserListContainerElementUI*>(row)->IsSelected());
      EXPECT_GE(row->GetPos().top, top) << "the selected row shows whole";
      EXPECT_LE(row->GetPos().bottom, top + view);
      EXPECT_EQ(List(), Pm()->GetFocus()) << "the list keeps the keyboard";
    };
    auto press = [&](UINT key) {
      switch (key) {
        case VK_UP:
          expected = std::max(0, expected - 1);
          break;
        case VK_DOWN:
          expected = std::min(n - 1, expected + 1);
          break;
        case VK_HOME:
          expected = 0;
          break;
        case VK_END:
          expected = n - 1;
          break;
        case VK_NEXT:
          expected = std::min(n - 1, expected + std::max(1, (view - 1) / 32));
          break;
        case VK_PRIOR:
          expected = std::max(0, expected - std::max(1, (view - 1) / 32));
          break;
      }
      m_driver->PressKey(ListHwnd(), key);
      m_driver->Pump();
    };
    // The row partly in view at the bottom edge, clicked: it scrolls in and
    // is the one selected; every Down past the edge then moves once.
    const int partial = (view - 1) / 32;  // the row the bottom edge cuts
    ASSERT_LT(partial * 32 + 32, view + 32);
    clickAt(top + partial * 32 + 2);
    expected = partial;
    check("click on the row cut by the bottom edge");
    for (int i = 0; i < 6; ++i) {
      press(VK_DOWN);
      check("Down past the bottom edge");
    }
    // End reaches a row not built when the key came; keys go on from there.
    for (UINT key : {VK_END, VK_UP, VK_UP, VK_DOWN, VK_PRIOR, VK_NEXT, VK_HOME, VK_UP, VK_NEXT,
                     VK_NEXT, VK_PRIOR, VK_DOWN}) {
      press(key);
      check("key");
    }
    // A mixed run: keys and clicks on whatever rows stand in view.
    std::mt19937 random(static_cast<unsigned>(viewers));
    const UINT keys[] = {VK_UP, VK_DOWN, VK_HOME, VK_END, VK_PRIOR, VK_NEXT};
    for (int step = 0; step < 40; ++step) {
      if (random() % 3 == 0) {
        const int scroll = List()->GetScrollPos().cy;
        const int y = top + static_cast<int>(random() % static_cast<unsigned>(view));
        expected = std::min(n - 1, (y - top + scroll) / 32);
        clickAt(y);
        check("click");
      } else {
        press(keys[random() % 6]);
        check("key");
      }
    }
    RECT client{};
    GetClientRect(ListHwnd(), &client);
    EXPECT_LE(g_rows.live, (client.bottom - client.top) / 32 + 8);
  }
}

// Changes to users whose rows are not built show when they come into view:
// a rename, an administrator badge, new medals and a leave.
TEST_F(UserListViewTest, ChangesOutOfViewShowWhenTheRowIsBuilt) {
  Page({});
  AddViewers(0, 300, false);
  const std::vector<int64_t> ids = model->ListedUsers();
  const int64_t far = ids[250];
  ASSERT_EQ(nullptr, Row(far));
  const int width = CUserListWnd::NameWidth(*model->FindUser(far));
  model->RenameUser(far, L"renamed");
  model->SetManagerFlag(far, true);
  UserMedalUpdateInfo medals;
  medals.userId = far;
  MedalInfo m;
  m.desc = L"新勋章";
  medals.medalList.push_back(m);
  model->UpdateUserMedals(medals);
  model->RemoveUser(ids[249]);
  model->LocateUser(far);
  m_driver->AdvanceClock(40);
  ASSERT_NE(nullptr, Row(far));
  EXPECT_EQ(L"renamed", std::wstring(Sub(far, L"nickname_lab")->GetText().GetData()));
  EXPECT_TRUE(Sub(far, L"manager_ctl")->IsVisible());
  EXPECT_EQ(L"房间管理员", std::wstring(Sub(far, L"manager_ctl")->GetToolTip().GetData()));
  EXPECT_EQ(L"新勋章", std::wstring(Sub(far, L"medal_ctl1")->GetToolTip().GetData()));
  // The name's width is the one the row had when it first came.
  EXPECT_EQ(width, Sub(far, L"vertical_name")->GetFixedWidth());
  EXPECT_FALSE(model->IsListed(ids[249]));
  EXPECT_EQ(299u, model->ListedCount());
}

namespace {

// Rows from a pool that hands one chosen freed row's memory to the next row
// made, as a release build's allocator is apt to: a stale pointer to a row
// then points at another viewer's row.
const size_t kSlot = 4096;
std::vector<void*> g_pool;
void* g_reuse = nullptr;

class PooledRow : public CUserListContainerElementUI {
 public:
  static void* operator new(size_t size) {
    if (size > kSlot) throw std::bad_alloc();
    auto wanted = std::find(g_pool.begin(), g_pool.end(), g_reuse);
    if (g_reuse && wanted != g_pool.end()) {
      g_pool.erase(wanted);
      return g_reuse;
    }
    return ::operator new(kSlot);
  }
  static void operator delete(void* p) { g_pool.push_back(p); }
};

CUserListContainerElementUI* MakePooledRow() { return new PooledRow; }

}  // namespace

class UserListQueueTest : public UserListViewTest {
 protected:
  void SetUp() override {
    UserListViewTest::SetUp();
    CUserListWnd::SetRowMaker(&MakePooledRow);
  }
  void TearDown() override {
    UserListViewTest::TearDown();
    for (void* p : g_pool) ::operator delete(p);
    g_pool.clear();
    g_reuse = nullptr;
  }
};

// A right click whose row is rebuilt for another viewer before the queue
// runs still opens the menu for the viewer who was clicked.
TEST_F(UserListQueueTest, AQueuedRightClickReachesTheClickedViewerWhenHisRowIsReused) {
  Page({});
  AddViewers(0, 40, false);
  Pm()->Paint();
  const int64_t clicked = model->ListedUsers()[3];
  CControlUI* row = Row(clicked);
  ASSERT_NE(nullptr, row);
  const RECT rc = row->GetPos();
  const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  // Handled now; what it queued waits behind.
  SendMessageW(ListHwnd(), WM_MOUSEMOVE, 0, at);
  SendMessageW(ListHwnd(), WM_RBUTTONDOWN, MK_RBUTTON, at);
  SendMessageW(ListHwnd(), WM_RBUTTONUP, 0, at);
  // A burst above him takes his row out of view; the next row made takes
  // its memory.
  g_reuse = row;
  for (int i = 0; i < 60; ++i) {
    ChatRoomUserInfo u = User(50000 + i, L"rich" + std::to_wstring(i), 900);
    model->AddUser(u, false);
  }
  Pm()->Paint();
  Pm()->ReapDelayedCleanup();
  ASSERT_EQ(nullptr, Row(clicked));
  model->AddUser(User(60000, L"richest", 1000), false);
  Pm()->Paint();
  CControlUI* reused = Row(60000);
  ASSERT_EQ(static_cast<void*>(row), static_cast<void*>(reused))
      << "the freed row's place is reused";
  m_driver->Pump();
  m_driver->AdvanceClock(40);
  EXPECT_EQ(clicked, model->ListWnd()->MenuUser());
}

// The card goes once the mouse has left, also when the row it came from
// was scrolled away under the resting pointer and destroyed.
TEST_F(UserListViewTest, TheCardGoesWhenItsRowWasScrolledAwayAndTheMouseLeft) {
  zavo_peer::Reply reply;
  reply.body = "{\"code\":0,\"obj\":{\"masterNick\":\"v2\",\"masterNo\":11002,\"masterId\":1002}}";
  w().server->setReply("/c/masterTabInfo.action", reply);
  Page({});
  AddViewers(0, 300, false);
  const int64_t hovered = model->ListedUsers()[2];
  MouseOnRow(hovered);
  m_driver->AdvanceClock(1000);
  ASSERT_TRUE(w().PumpUntil([&] { return model->CardWnd() != nullptr; }));
  // Wheel notches under the resting pointer: his row leaves and is freed.
  POINT screen{};
  GetCursorPos(&screen);
  for (int i = 0; i < 5; ++i)
    PostMessageW(ListHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<short>(-WHEEL_DELTA)),
                 MAKELPARAM(screen.x, screen.y));
  m_driver->Pump();
  Pm()->Paint();
  m_driver->Pump();
  ASSERT_EQ(nullptr, Row(hovered));
  // The pointer leaves the window, not onto the card.
  SetCursorPos(-500, -500);
  PostMessageW(ListHwnd(), WM_MOUSELEAVE, 0, 0);
  m_driver->Pump();
  m_driver->AdvanceClock(400);
  m_driver->Pump();
  EXPECT_EQ(nullptr, model->CardWnd());
}

// A wheel notch under a resting pointer: the card is asked for the viewer
// now under it, not for the one who stood there before the notch.
TEST_F(UserListViewTest, AWheelNotchUnderARestingPointerBringsTheCardOfTheViewerNowUnderIt) {
  Page({});
  AddViewers(0, 300, false);
  const std::vector<int64_t> ids = model->ListedUsers();
  MouseOnRow(ids[2]);
  const size_t before = Sent("/c/masterTabInfo.action");
  POINT screen{};
  GetCursorPos(&screen);
  PostMessageW(ListHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<short>(-WHEEL_DELTA)),
               MAKELPARAM(screen.x, screen.y));
  m_driver->Pump();
  Pm()->Paint();
  m_driver->Pump();
  // Three rows of 32 px went up: the pointer rests on the fourth one down.
  POINT client = screen;
  ScreenToClient(ListHwnd(), &client);
  uint64_t under = 0;
  ASSERT_TRUE(List()->KeyOfRow(Pm()->FindControl(client), &under));
  ASSERT_EQ(ids[5], static_cast<int64_t>(under));
  m_driver->AdvanceClock(1000);
  ASSERT_TRUE(w().PumpUntil([&] { return Sent("/c/masterTabInfo.action") > before; }));
  const auto asked = w().Requests("/c/masterTabInfo.action");
  ASSERT_EQ(before + 1, asked.size());
  std::string masterNo;
  for (const zavo_peer::FormPart& part : asked.back().parts)
    if (part.name == "masterNo") masterNo = part.data;
  EXPECT_EQ(std::to_string(10000 + ids[5]), masterNo);
}

// Rows moving under a resting pointer take a card naming another viewer
// away at once; the card comes back for the viewer now under the pointer
// once he has stayed there a second. In a busy room entries above move the
// rows many times a second, and a card left up named a viewer long gone.
TEST_F(UserListViewTest, RowsMovingUnderARestingPointerTakeTheCardOfAnotherViewerAway) {
  Page({});
  AddViewers(0, 300, false);
  const std::vector<int64_t> ids = model->ListedUsers();
  zavo_peer::Reply reply;
  reply.body =
      "{\"code\":0,\"obj\":{\"masterNick\":\"v2\",\"masterNo\":" + std::to_string(10000 + ids[2]) +
      ",\"masterId\":" + std::to_string(ids[2]) + "}}";
  w().server->setReply("/c/masterTabInfo.action", reply);
  MouseOnRow(ids[2]);
  m_driver->AdvanceClock(1000);
  ASSERT_TRUE(w().PumpUntil([&] {
    return model->CardWnd() && IsWindowVisible(model->CardWnd()->GetHWND()) &&
           model->CardWnd()->UserId() == ids[2];
  }));
  const size_t before = Sent("/c/masterTabInfo.action");
  POINT screen{};
  GetCursorPos(&screen);
  PostMessageW(ListHwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<short>(-WHEEL_DELTA)),
               MAKELPARAM(screen.x, screen.y));
  m_driver->Pump();
  Pm()->Paint();
  m_driver->Pump();
  EXPECT_EQ(nullptr, model->CardWnd()) << "the card of the viewer who moved away went";
  m_driver->AdvanceClock(1000);
  ASSERT_TRUE(w().PumpUntil([&] { return Sent("/c/masterTabInfo.action") > before; }));
  const auto asked = w().Requests("/c/masterTabInfo.action");
  std::string masterNo;
  for (const zavo_peer::FormPart& part : asked.back().parts)
    if (part.name == "masterNo") masterNo = part.data;
  EXPECT_EQ(std::to_string(10000 + ids[5]), masterNo);
}

// The card that comes while the pointer rests on the list leaves the
// keyboard with the list: the keys a person gives go on moving the selection.
TEST_F(UserListViewTest, TheCardLeavesTheKeysWithTheList) {
  zavo_peer::Reply reply;
  reply.body = "{\"code\":0,\"obj\":{\"masterNick\":\"v1\",\"masterNo\":11001,\"masterId\":1001}}";
  w().server->setReply("/c/masterTabInfo.action", reply);
  Page({});
  AddViewers(0, 50, false);
  const std::vector<int64_t> ids = model->ListedUsers();
  Pm()->Paint();
  const RECT rc = Row(ids[1])->GetPos();
  const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  PostMessageW(ListHwnd(), WM_MOUSEMOVE, 0, at);
  PostMessageW(ListHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(ListHwnd(), WM_LBUTTONUP, 0, at);
  m_driver->Pump();
  ASSERT_EQ(ids[1], model->SelectedRowUser());
  m_driver->AdvanceClock(1000);
  ASSERT_TRUE(w().PumpUntil(
      [&] { return model->CardWnd() && IsWindowVisible(model->CardWnd()->GetHWND()); }));
  // A key goes to the window that has the focus, as the desktop sends it.
  ASSERT_EQ(ListHwnd(), GetFocus());
  m_driver->PressKey(GetFocus(), VK_DOWN);
  m_driver->PressKey(GetFocus(), VK_DOWN);
  m_driver->Pump();
  EXPECT_EQ(ids[3], model->SelectedRowUser());
}

// The windows that come to a person in the list without a click of his
// own leave the keyboard where it was: the card, shown and then filled
// again for each next row the pointer rests on, and the search pop-up while
// he types. The menu a right click opens hands the keys back when it goes.
TEST_F(UserListViewTest, ThePopUpsOfTheListLeaveTheKeysWhereTheyWere) {
  Page({});
  AddViewers(0, 50, false);
  const std::vector<int64_t> ids = model->ListedUsers();
  Pm()->Paint();
  auto centre = [&](int64_t id) {
    const RECT rc = Row(id)->GetPos();
    return MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  };
  PostMessageW(ListHwnd(), WM_MOUSEMOVE, 0, centre(ids[1]));
  PostMessageW(ListHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, centre(ids[1]));
  PostMessageW(ListHwnd(), WM_LBUTTONUP, 0, centre(ids[1]));
  m_driver->Pump();
  ASSERT_EQ(ids[1], model->SelectedRowUser());
  ASSERT_EQ(ListHwnd(), GetFocus());
  size_t expected = 1;
  // A key goes to the window that has the focus, as the desktop sends it.
  auto down = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(ListHwnd(), GetFocus());
    EXPECT_EQ(List(), Pm()->GetFocus());
    m_driver->PressKey(GetFocus(), VK_DOWN);
    m_driver->Pump();
    ++expected;
    EXPECT_EQ(ids[expected], model->SelectedRowUser());
  };
  // The pointer rests on rows 2, 3 and 4 in turn: the card comes for the
  // first and is filled again, while shown, for the others. The pointer
  // moves as a person's does (a move posted alone, the pointer left where it
  // was, reads as rows moving under a resting pointer, which takes the card
  // away instead).
  HWND card = nullptr;
  for (size_t row = 2; row <= 4; ++row) {
    SCOPED_TRACE(row);
    const int64_t id = ids[row];
    zavo_peer::Reply reply;
    reply.body = "{\"code\":0,\"obj\":{\"masterNick\":\"v" + std::to_string(id - 1000) +
                 "\",\"masterNo\":" + std::to_string(10000 + id) +
                 ",\"masterId\":" + std::to_string(id) + "}}";
    w().server->setReply("/c/masterTabInfo.action", reply);
    MouseOnRow(id);
    m_driver->AdvanceClock(1000);
    ASSERT_TRUE(w().PumpUntil([&] {
      return model->CardWnd() && model->CardWnd()->UserId() == id &&
             IsWindowVisible(model->CardWnd()->GetHWND());
    }));
    if (row == 2) card = model->CardWnd()->GetHWND();
    EXPECT_EQ(card, model->CardWnd()->GetHWND()) << "the card shown is filled again";
    down("the card");
  }
  // The menu of a right click takes the keys for itself while it shows,
  // and gives them back to the list when it goes.
  PostMessageW(ListHwnd(), WM_RBUTTONDOWN, MK_RBUTTON, centre(ids[expected]));
  PostMessageW(ListHwnd(), WM_RBUTTONUP, 0, centre(ids[expected]));
  m_driver->Pump();
  m_driver->AdvanceClock(40);
  const HWND menu = m_driver->FindWindowByClass(L"MenuWnd");
  ASSERT_NE(nullptr, menu);
  m_driver->PressKey(GetFocus(), VK_ESCAPE);
  m_driver->Pump();
  ASSERT_EQ(nullptr, m_driver->FindWindowByClass(L"MenuWnd"));
  down("the menu");
  // The search pop-up comes as he types: the letters go on into the edit.
  ASSERT_TRUE(m_driver->Click(Pm()->FindControl(L"search_opt")));
  ASSERT_TRUE(m_driver->TypeText(ListHwnd(), L"search_edt", L"v1"));
  ASSERT_NE(nullptr, model->SearchWnd());
  ASSERT_TRUE(IsWindowVisible(model->SearchWnd()->GetHWND()));
  EXPECT_EQ(ListHwnd(), GetFocus());
  m_driver->PressKey(GetFocus(), '2');
  m_driver->Pump();
  EXPECT_EQ(L"v12", std::wstring(Pm()->FindControl(L"search_edt")->GetText().GetData()));
  EXPECT_EQ(Pm()->FindControl(L"search_edt"), Pm()->GetFocus());
}

// The keys stay where the person put them, in the chat input or in the
// list, through what moves the room and re-places its effects: a maximise,
// a restore, a move of the main window, an effect arriving and a change of
// layout (the present windows once handed the keys to the room at each).
TEST_F(UserListViewTest, TheKeysStayInTheChatInputAndTheListThroughMovesAndEffects) {
  Page({});
  AddViewers(0, 50, false);
  const std::vector<int64_t> ids = model->ListedUsers();
  Pm()->Paint();
  ASSERT_NE(nullptr, room()->ChatRoomWnd());
  ASSERT_NE(nullptr, room()->PresentShow());
  const HWND chat = room()->ChatRoomWnd()->GetHWND();
  CPaintManagerUI* chatPm = DuiLib::CUiTestDriver::GetManager(chat);
  ASSERT_NE(nullptr, chatPm);
  // As the main window does: a new size lays the room out again, and a move
  // is told to the room.
  auto relayout = [&] {
    RECT client{};
    GetClientRect(mf().hwnd, &client);
    mf().client = SIZE{client.right, client.bottom};
    core().ResizeLiveRoom();
    PostMessageW(room()->GetHWND(), WM_MOVE, 0, 0);
    EXPECT_TRUE(w().PumpUntilIdle());
    m_driver->AdvanceClock(150);  // the room places the list after 100 ms
    EXPECT_TRUE(w().PumpUntilIdle());
  };
  int presents = 0;
  auto effect = [&] {
    PresentInfo present;
    present.action = 3;
    present.giftCount = 99;  // a digit present: its window is re-placed with the room
    present.userName = L"alice" + std::to_wstring(++presents);
    present.toUserName = L"bob";
    present.giftName = L"rose";
    room()->PresentShow()->OnRecvNewNormalGiftMsg(room()->GetHWND(), present);
    EXPECT_TRUE(w().PumpUntilIdle());
  };
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"an effect", effect},
      {"a maximise",
       [&] {
         PostMessageW(mf().hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
         relayout();
       }},
      {"a restore",
       [&] {
         PostMessageW(mf().hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
         relayout();
       }},
      {"a move of the main window",
       [&] {
         RECT r{};
         GetWindowRect(mf().hwnd, &r);
         SetWindowPos(mf().hwnd, nullptr, r.left + 37, r.top + 23, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
         relayout();
       }},
      {"another effect", effect},
      {"a change of layout",
       [&] {
         mf().client = SIZE{mf().client.cx - 60, mf().client.cy - 40};
         core().ResizeLiveRoom();
         EXPECT_TRUE(w().PumpUntilIdle());
         m_driver->AdvanceClock(150);
         EXPECT_TRUE(w().PumpUntilIdle());
       }},
  };
  struct Place {
    const char* what;
    std::function<void()> give;
    HWND window;
    std::function<CControlUI*()> control;
  };
  const RECT rc = Row(ids[1])->GetPos();
  const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  const std::vector<Place> places = {
      {"the chat input", [&] { ASSERT_TRUE(m_driver->Click(chat, L"edit_sendmsg")); }, chat,
       [&] { return m_driver->Find(chat, L"edit_sendmsg"); }},
      {"the list",
       [&] {
         PostMessageW(ListHwnd(), WM_MOUSEMOVE, 0, at);
         PostMessageW(ListHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
         PostMessageW(ListHwnd(), WM_LBUTTONUP, 0, at);
         m_driver->Pump();
       },
       ListHwnd(), [&]() -> CControlUI* { return List(); }},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    place.give();
    ASSERT_EQ(place.window, GetFocus());
    CPaintManagerUI* pm = place.window == chat ? chatPm : Pm();
    ASSERT_EQ(place.control(), pm->GetFocus());
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      step.act();
      EXPECT_EQ(place.window, GetFocus());
      EXPECT_EQ(place.control(), pm->GetFocus());
    }
  }
}

// The user list takes the gift column's spare height: maximised on a
// 1920 x 1080 screen it shows ten rows of 46 px, and at the main window's
// default size no fewer than the 180 px it once had showed.
TEST_F(UserListViewTest, TheListTakesTheSpareHeightOfALargerRoom) {
  ChatRoomUserInfo host = User(5, L"小明");
  host.roomRole1 = true;
  host.masterLevel = 12;
  std::vector<ChatRoomUserInfo> page{host};
  for (int i = 0; i < 60; ++i) {
    ChatRoomUserInfo u = User(1000 + i, L"v" + std::to_wstring(i), 60 - i);
    u.masterNoIcon = "http://127.0.0.1:1/prenum.gif";
    page.push_back(u);
  }
  Page(page);
  ASSERT_TRUE(HostAreaVisible());
  const std::string out = zavo_test::SnapshotDir(w().home);
  // Rows of 46 px that show whole in the list window.
  auto wholeRows = [&](int width, int height, const char* picture) {
    mf().client = SIZE{width, height};
    core().ResizeLiveRoom();
    EXPECT_TRUE(w().PumpUntilIdle());
    m_driver->AdvanceClock(150);  // the room places the list after 100 ms
    EXPECT_TRUE(w().PumpUntilIdle());
    Pm()->Paint();
    RECT shown{};
    GetClientRect(ListHwnd(), &shown);
    const RECT view = List()->GetPos();
    int whole = 0;
    for (int64_t id : model->ListedUsers()) {
      CControlUI* row = Row(id);
      if (!row) continue;
      const RECT rc = row->GetPos();
      EXPECT_EQ(46, rc.bottom - rc.top);
      if (rc.top >= view.top && rc.bottom <= view.bottom && rc.bottom <= shown.bottom) ++whole;
    }
    m_driver->SaveWindowPng(room()->GetHWND(), Utf8ToWide(out + "/" + picture).c_str());
    return whole;
  };
  // What the fixed 180 px gave: the options bar, the host area, then rows.
  const CControlUI* bar = Pm()->FindControl(L"userall_opt")->GetParent();
  const int before = (180 - (bar->GetPos().bottom - bar->GetPos().top) - 34) / 46;
  EXPECT_GE(wholeRows(1200, 720, "liveroom-userlist-default.png"), before);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ASSERT_EQ(1920, work.right - work.left);
  EXPECT_GE(
      wholeRows(work.right - work.left, work.bottom - work.top, "liveroom-userlist-maximised.png"),
      10);
}

// A wheel notch scrolls three rows; emptying the list (a mode click) brings
// it back to its top.
// Scrolled down, viewers entering and leaving above leave the rows in view
// where they were: the viewer under each point stays under it, and a click
// aimed at a viewer while others enter above selects him. At the top a
// viewer entering above everybody shows first.
TEST_F(UserListViewTest, ViewersEnteringOrLeavingAboveLeaveTheRowsInViewStill) {
  Page({});
  AddViewers(0, 300, false);
  Pm()->Paint();
  ASSERT_TRUE(m_driver->Wheel(ListHwnd(), L"user_list", -3));
  m_driver->Pump();
  ASSERT_GT(List()->GetScrollPos().cy, 0);
  const RECT view = List()->GetPos();
  auto keysAt = [&] {
    Pm()->Paint();
    std::vector<uint64_t> keys;
    for (int y = view.top + 3; y < view.bottom; y += 17) {
      uint64_t key = 0;
      List()->KeyOfRow(Pm()->FindControl(POINT{(view.left + view.right) / 2, y}), &key);
      keys.push_back(key);
    }
    return keys;
  };
  const std::vector<int64_t> ids = model->ListedUsers();
  const std::vector<uint64_t> seen = keysAt();
  ASSERT_NE(0u, seen.front());
  Enter(User(5000, L"first", 100));
  ASSERT_EQ(5000, model->ListedUsers().front());
  const std::vector<uint64_t> entered = keysAt();
  EXPECT_EQ(seen, entered) << "a viewer entered above";
  UserLeaveInfo leave;
  leave.masterId = ids[1];
  Feed(USER_LEAVE, &leave);
  ASSERT_EQ(300u, model->ListedCount());
  EXPECT_EQ(entered, keysAt()) << "a viewer left above";
  // Aimed, entries come, pressed: the viewer aimed at.
  MouseOnRow(ids[14]);
  POINT aim{};
  GetCursorPos(&aim);
  ScreenToClient(ListHwnd(), &aim);
  Enter(User(5001, L"second", 100));
  Enter(User(5002, L"third", 100));
  PostMessageW(ListHwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(aim.x, aim.y));
  PostMessageW(ListHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(aim.x, aim.y));
  m_driver->Pump();
  ASSERT_TRUE(List()->HasSelection());
  EXPECT_EQ(static_cast<uint64_t>(ids[14]), List()->SelectedKey());
  // At the top the newcomer above everybody comes into view, first.
  List()->SetScrollPos(SIZE{0, 0});
  Pm()->Paint();
  Enter(User(5003, L"fourth", 200));
  ASSERT_EQ(5003, model->ListedUsers().front());
  EXPECT_EQ(0, List()->GetScrollPos().cy);
  EXPECT_EQ(5003u, keysAt().front());
}

TEST_F(UserListViewTest, AWheelNotchScrollsThreeRowsAndANewListStartsAtTheTop) {
  Page({});
  AddViewers(0, 500, false);
  Pm()->Paint();
  ASSERT_TRUE(m_driver->Wheel(ListHwnd(), L"user_list", -1));
  m_driver->Pump();
  EXPECT_EQ(3 * 32, List()->GetScrollPos().cy);
  ASSERT_TRUE(m_driver->Wheel(ListHwnd(), L"user_list", -2));
  m_driver->Pump();
  EXPECT_EQ(9 * 32, List()->GetScrollPos().cy);
  ASSERT_TRUE(m_driver->Click(Pm()->FindControl(L"usermgr_opt")));
  ASSERT_TRUE(m_driver->Click(Pm()->FindControl(L"userall_opt")));
  Pm()->Paint();
  EXPECT_EQ(0, List()->GetScrollPos().cy);
  EXPECT_EQ(500u, model->ListedCount());
}

namespace {

// Pixels that differ between two pictures of one size, outside a rectangle.
long DifferentPixelsOutside(cairo_surface_t* a, cairo_surface_t* b, const RECT& skip) {
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return -1;
  long differ = 0;
  for (int y = 0; y < h; ++y) {
    const auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) +
                                                       y * cairo_image_surface_get_stride(a));
    const auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) +
                                                       y * cairo_image_surface_get_stride(b));
    for (int x = 0; x < w; ++x) {
      if (x >= skip.left && x < skip.right && y >= skip.top && y < skip.bottom) continue;
      if (ra[x] != rb[x]) ++differ;
    }
  }
  return differ;
}

}  // namespace

// A common letter in a popular room: a hundred thousand matches. The pop-up
// fits the screen and scrolls, the keys reach matches far down, and the room
// is composed whole around it.
TEST_F(UserListViewTest, AHundredThousandMatchesShowInAPopUpAndTheRoomStaysWhole) {
  Page({});
  AddViewers(0, 100000, false);  // every name holds a "v"
  const HWND roomHwnd = room()->GetHWND();
  ASSERT_TRUE(m_driver->Click(Pm()->FindControl(L"search_opt")));
  cairo_surface_t* before = m_driver->ComposeWindow(roomHwnd);
  ASSERT_NE(nullptr, before);
  ASSERT_TRUE(m_driver->TypeText(ListHwnd(), L"search_edt", L"V"));
  CUserSearchWnd* search = model->SearchWnd();
  ASSERT_NE(nullptr, search);
  ASSERT_EQ(100000, search->RowCount());
  RECT pop{};
  GetWindowRect(search->GetHWND(), &pop);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_LE(pop.bottom, std::max<LONG>(work.bottom, pop.top + 3 * 23 + 2)) << "fits the screen";
  EXPECT_GE(pop.bottom - pop.top, 3 * 23 + 2);
  // A child of the list window: no taller than what of it the list shows.
  RECT shown{};
  GetWindowRect(ListHwnd(), &shown);
  EXPECT_LE(pop.bottom, std::max<LONG>(shown.bottom, pop.top + 3 * 23 + 2));
  // Down through the edit reaches a match far below the pop-up's first page.
  for (int i = 0; i < 60; ++i) m_driver->PressKey(ListHwnd(), VK_DOWN);
  m_driver->Pump();
  EXPECT_EQ(59, search->List()->GetCurSel());
  CControlUI* row = search->RowAt(59);
  ASSERT_NE(nullptr, row);
  // The row the keys reached is in sight: inside the pop-up's list and
  // inside the list window that shows the pop-up.
  const RECT listBox = search->List()->GetPos();
  EXPECT_GE(row->GetPos().top, listBox.top);
  EXPECT_LE(row->GetPos().bottom, listBox.bottom);
  EXPECT_LE(pop.top + row->GetPos().bottom, shown.bottom);
  EXPECT_EQ(model->FindUser(search->MatchAt(59))->masterNick,
            std::wstring(row->GetText().GetData()));
  EXPECT_LE(static_cast<int>(search->List()->BuiltRowCount()), (pop.bottom - pop.top) / 23 + 10);
  // The composed room: the pop-up shows, and everything outside the user
  // list's window is as it was.
  CUiTestDriver::GetManager(search->GetHWND())->Paint();
  cairo_surface_t* after = m_driver->ComposeWindow(roomHwnd);
  ASSERT_NE(nullptr, after);
  EXPECT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(after));
  RECT list{};
  GetWindowRect(ListHwnd(), &list);
  POINT origin{0, 0};
  ClientToScreen(roomHwnd, &origin);
  const auto inRoom = [&](RECT r) {
    return RECT{r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
  };
  list = inRoom(list);
  const RECT popInRoom = inRoom(pop);
  const RECT changed{std::min(list.left, popInRoom.left), std::min(list.top, popInRoom.top),
                     std::max(list.right, popInRoom.right),
                     std::max(list.bottom, popInRoom.bottom)};
  EXPECT_EQ(0, DifferentPixelsOutside(before, after, changed));
  // Inside the pop-up, rows are drawn: not one flat colour.
  cairo_surface_flush(after);
  const auto pixel = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(after) +
                                             y * cairo_image_surface_get_stride(after))[x];
  };
  std::set<uint32_t> colours;
  const int h = cairo_image_surface_get_height(after), w = cairo_image_surface_get_width(after);
  for (int y = std::max<LONG>(popInRoom.top, 0); y < std::min<LONG>(popInRoom.bottom, h); ++y)
    for (int x = std::max<LONG>(popInRoom.left, 0); x < std::min<LONG>(popInRoom.right, w); ++x)
      colours.insert(pixel(x, y));
  EXPECT_GT(colours.size(), 3u) << "the pop-up's rows are drawn";
  // The row the keys reached shows selected.
  const int selectedY = popInRoom.top + (row->GetPos().top + row->GetPos().bottom) / 2;
  ASSERT_LT(selectedY, h);
  EXPECT_EQ(0xFFF8BBD0u, pixel(popInRoom.left + 60, selectedY)) << "the selection's colour";
  const std::string out = zavo_test::SnapshotDir() + "/liveroom-user-search-100000.png";
  cairo_surface_write_to_png(after, out.c_str());
  cairo_surface_destroy(before);
  cairo_surface_destroy(after);
}

// A hundred thousand viewers: the list's thumb pressed and moved to the
// bottom in one move (past the window, the mouse held) shows the last
// viewer at the bottom of the view, and the move costs the rows in view.
TEST_F(UserListViewTest, TheThumbDraggedToTheBottomShowsTheLastViewer) {
  const int viewers = 100000;
  Page({});
  AddViewers(0, viewers, false);
  ASSERT_EQ(static_cast<size_t>(viewers), model->ListedCount());
  Pm()->Paint();
  CScrollBarUI* bar = List()->GetVerticalScrollBar();
  ASSERT_NE(nullptr, bar);
  ASSERT_TRUE(bar->IsVisible());
  const RECT thumb = bar->GetThumbRect();
  ASSERT_LT(thumb.top, thumb.bottom);
  const int x = (thumb.left + thumb.right) / 2;
  const POINT grip{x, thumb.top + 1};
  auto post = [&](UINT msg, WPARAM keys, POINT pt) {
    PostMessageW(ListHwnd(), msg, keys, MAKELPARAM(pt.x, pt.y));
    m_driver->Pump();
  };
  post(WM_MOUSEMOVE, 0, grip);
  post(WM_LBUTTONDOWN, MK_LBUTTON, grip);
  EXPECT_EQ(0, List()->GetScrollPos().cy);
  RECT client{};
  GetClientRect(ListHwnd(), &client);
  const POINT below{x, client.bottom + 40};
  const Cost drag = Measure([&] { post(WM_MOUSEMOVE, MK_LBUTTON, below); });
  EXPECT_EQ(List()->GetScrollRange().cy, List()->GetScrollPos().cy) << "at the bottom, live";
  const std::vector<std::wstring> shown = NamesInView();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(NamesAt(viewers - 1, 1), std::vector<std::wstring>{shown.back()});
  CControlUI* last = Row(model->ListedUsers().back());
  ASSERT_NE(nullptr, last);
  EXPECT_EQ(List()->GetPos().bottom, last->GetPos().bottom) << "the last row ends the view";
  const int bound = (client.bottom - client.top) / 32 + 8;
  EXPECT_LE(drag.live, bound);
  EXPECT_LE(drag.layouts, 3 * bound);
  EXPECT_LE(drag.paints, 3 * bound);
  post(WM_LBUTTONUP, 0, below);
  EXPECT_EQ(nullptr, GetCapture());
  EXPECT_EQ(List(), Pm()->GetFocus()) << "the keys stay with the list";
}

// The order answers a rank directly, the same entry a walk of the ranks
// meets, across the blocks it splits into and after removals; outside the
// ranks there is none.
TEST(UserRowOrder, EachRankIsTheEntryAWalkOfTheOrderMeets) {
  CUserRowOrder order;
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    CUserRowOrder::Entry e;
    e.masterId = 1000 + i;
    e.sortNum = static_cast<int64_t>(random() % 50);
    e.height = i % 3 == 0 ? 46 : 32;
    ASSERT_TRUE(order.Insert(e));
  }
  for (int i = 0; i < 2000; i += 7) ASSERT_TRUE(order.Remove(1000 + i));
  std::vector<const CUserRowOrder::Entry*> walked;
  order.ForRange(0, static_cast<int>(order.Count()),
                 [&](const CUserRowOrder::Entry& e) { walked.push_back(&e); });
  ASSERT_EQ(order.Count(), walked.size());
  int y = 0;
  for (int rank = 0; rank < static_cast<int>(walked.size()); ++rank) {
    ASSERT_EQ(walked[static_cast<size_t>(rank)], order.At(rank)) << rank;
    if (rank > 0) {
      ASSERT_GE(walked[static_cast<size_t>(rank) - 1]->sortNum, order.At(rank)->sortNum);
    }
    ASSERT_EQ(rank, order.RankOf(walked[static_cast<size_t>(rank)]->masterId));
    ASSERT_EQ(y, order.YOf(rank));
    y += walked[static_cast<size_t>(rank)]->height;
  }
  EXPECT_EQ(nullptr, order.At(-1));
  EXPECT_EQ(nullptr, order.At(static_cast<int>(order.Count())));
  std::vector<const CUserRowOrder::Entry*> middle;
  order.ForRange(500, 510, [&](const CUserRowOrder::Entry& e) { middle.push_back(&e); });
  EXPECT_EQ(std::vector<const CUserRowOrder::Entry*>(walked.begin() + 500, walked.begin() + 510),
            middle);
}
