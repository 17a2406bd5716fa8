// The user list holds row controls only for the rows in view: what a burst
// of entries, a scroll, a paint, an animation tick, a mode switch or a
// locate costs depends on the window, not on the crowd. The rows count
// their own layouts, paints and live instances from inside the kit's calls
// (a row kind handed to the list window's control maker), so no walk of the
// list can go uncounted.
#include <string>
#include <vector>

#include "TempFiles.h"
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
    s.modes = Measure([&] {
      ASSERT_TRUE(m_driver->Click(Pm()->FindControl(L"usermgr_opt")));
      ASSERT_TRUE(m_driver->Click(Pm()->FindControl(L"userall_opt")));
    });
    EXPECT_EQ(static_cast<size_t>(viewers), model->ListedCount());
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
  EXPECT_EQ(List()->GetItemIndex(Row(target)), List()->GetCurSel());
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

// The arrow keys, Home and End move the selection through the whole list,
// to rows not built when the key came, and show the row they reach.
TEST_F(UserListViewTest, KeysMoveTheSelectionThroughTheWholeList) {
  const int viewers = 2000;
  Page({});
  AddViewers(0, viewers, false);
  const std::vector<int64_t> ids = model->ListedUsers();
  ASSERT_EQ(static_cast<size_t>(viewers), ids.size());
  auto press = [&](UINT key) {
    TEventUI event{};
    event.Type = UIEVENT_KEYDOWN;
    event.chKey = static_cast<TCHAR>(key);
    event.pSender = List();
    List()->DoEvent(event);
    Pm()->Paint();
  };
  auto shown = [&](int64_t id) {
    CControlUI* row = Row(id);
    if (!row) return false;
    const RECT rc = row->GetPos();
    const RECT view = List()->GetPos();
    return rc.top >= view.top && rc.bottom <= view.bottom;
  };
  const struct {
    UINT key;
    size_t rank;
  } steps[] = {{VK_DOWN, 0},
               {VK_END, ids.size() - 1},
               {VK_DOWN, ids.size() - 1},
               {VK_UP, ids.size() - 2},
               {VK_HOME, 0},
               {VK_UP, 0},
               {VK_DOWN, 1}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    press(step.key);
    EXPECT_EQ(ids[step.rank], model->SelectedRowUser());
    EXPECT_TRUE(shown(ids[step.rank]));
    ASSERT_NE(nullptr, Row(ids[step.rank]));
    EXPECT_EQ(List()->GetItemIndex(Row(ids[step.rank])), List()->GetCurSel());
  }
  RECT client{};
  GetClientRect(ListHwnd(), &client);
  EXPECT_LE(g_rows.live, (client.bottom - client.top) / 32 + 8);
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
