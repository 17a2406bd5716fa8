// The history drop-down: its rows (day groups, the nine-row limit) and the
// page played through the hall window.
#include <algorithm>

#include "CoreFixture.h"
#include "stores/History.h"
#include "pages/HistoryPage.h"

using namespace mftest;
using namespace mainframe;

namespace {

time_t At(int year, int month, int day, int hour = 12) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_isdst = -1;
  return mktime(&t);
}

std::list<ViewHistoryEntry> Entries(const std::vector<time_t>& dates) {
  std::list<ViewHistoryEntry> out;
  int n = 0;
  for (time_t d : dates) {
    ViewHistoryEntry e;
    e.date = d;
    e.roomid = std::to_wstring(1000 + n);
    e.roomname = L"房间" + std::to_wstring(n++);
    out.push_back(e);
  }
  return out;
}

// "H:text" for a header, "R:name" for a room row.
std::vector<std::wstring> Shape(const std::vector<HistoryRow>& rows) {
  std::vector<std::wstring> out;
  for (const HistoryRow& r : rows) out.push_back((r.header ? L"H:" : L"R:") + r.text);
  return out;
}

TEST(HistoryRows, GroupsAndLimits) {
  const time_t now = At(2026, 12, 14, 15);
  const time_t today = At(2026, 12, 14, 9), yesterday = At(2026, 12, 13, 22),
               older = At(2026, 11, 2);
  // Nothing viewed.
  EXPECT_EQ(std::vector<std::wstring>{L"R:没有观看记录"}, Shape(BuildHistoryRows({}, now)));
  // Twelve of today: one header and eight rooms.
  auto twelve = Shape(BuildHistoryRows(Entries(std::vector<time_t>(12, today)), now));
  ASSERT_EQ(9u, twelve.size());
  EXPECT_EQ(L"H:今天 12月14日", twelve[0]);
  EXPECT_EQ(L"R:房间7", twelve[8]);
  // Three groups: the third header would be the ninth row, so the list stops at eight.
  EXPECT_EQ(
      (std::vector<std::wstring>{L"H:今天 12月14日", L"R:房间0", L"R:房间1", L"R:房间2",
                                 L"H:昨天 12月13日", L"R:房间3", L"R:房间4", L"R:房间5"}),
      Shape(BuildHistoryRows(
          Entries({today, today, today, yesterday, yesterday, yesterday, older, older}), now)));
  // Earlier days share one header.
  EXPECT_EQ((std::vector<std::wstring>{L"H:更早", L"R:房间0", L"R:房间1"}),
            Shape(BuildHistoryRows(Entries({older, At(2025, 3, 1)}), now)));
}

TEST(HistoryRows, CalendarDaysAcrossTheYear) {
  struct Case {
    time_t seen, now;
    const wchar_t* header;
  } cases[] = {
      {At(2026, 12, 31, 23), At(2027, 1, 1, 0), L"H:昨天 12月31日"},
      {At(2025, 12, 14, 10), At(2026, 12, 14, 10), L"H:更早"},  // the same date a year earlier
      {At(2026, 3, 1, 0), At(2026, 3, 1, 23), L"H:今天 3月1日"},
      {At(2026, 2, 28, 8), At(2026, 3, 1, 8), L"H:昨天 2月28日"},
  };
  for (const Case& c : cases) {
    const auto rows = Shape(BuildHistoryRows(Entries({c.seen}), c.now));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(c.header, rows[0]);
  }
}

class HistoryDropDownTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_TRUE(Core().ShowMainWindow());
    ShowWindow(Hwnd(), SW_SHOW);
  }
  HWND Page() {
    return Window()->HistoryDropDown() ? Window()->HistoryDropDown()->GetHWND() : nullptr;
  }
  DuiLib::CListUI* List() {
    return static_cast<DuiLib::CListUI*>(driver.Find(Page(), L"list_history"));
  }
  void Add(const wchar_t* roomId, const wchar_t* name) {
    ViewHistoryEntry e;
    e.roomid = roomId;
    e.roomname = name;
    e.date = time(nullptr);
    CHistory().Add(e);
  }
};

TEST_F(HistoryDropDownTest, OpensBelowTheButtonAndARowEntersItsRoom) {
  Add(L"8589934599", L"第一个房间");
  Add(L"42", L"最近看过的一个名字很长很长的直播间，要换行显示");
  driver.Click(Hwnd(), L"history_btn");
  HWND page = Page();
  ASSERT_TRUE(page);
  EXPECT_TRUE(IsWindowVisible(page));
  EXPECT_EQ(Hwnd(), GetWindow(page, GW_OWNER));
  const RECT button = driver.GetPos(Hwnd(), L"history_btn");
  POINT origin{0, 0};
  ClientToScreen(Hwnd(), &origin);
  RECT rc, main;
  GetWindowRect(page, &rc);
  GetWindowRect(Hwnd(), &main);
  // Below the button, moved left where it would reach off the window.
  EXPECT_EQ(std::min<LONG>(origin.x + button.left, main.right - (rc.right - rc.left)), rc.left);
  EXPECT_EQ(origin.y + button.bottom - button.top, rc.top);
  ASSERT_EQ(3, List()->GetCount());
  const std::string dir = std::string(ZAVO_FIXTURE_DIR) + "/snapshots/";
  const std::string file =
      (getenv("ZAVO_UPDATE_SNAPSHOTS") ? dir : Root() + "/") + "history_dropdown.png";
  EXPECT_TRUE(driver.SavePng(page, DuiLib::Utf8ToWide(file).c_str()));
  // The header does nothing; the older room's row enters it with its whole id.
  driver.Click(List()->GetItemAt(0));
  driver.Pump();
  EXPECT_TRUE(room.calls.empty());
  EXPECT_TRUE(IsWindowVisible(page));
  driver.Click(List()->GetItemAt(2));
  driver.Pump();
  ASSERT_FALSE(room.calls.empty());
  EXPECT_EQ("Enter 8589934599 ", room.calls.back());
  EXPECT_FALSE(IsWindowVisible(page));
}

// The drop-down opens below its button but never reaches outside the main
// window, whose right edge the button sits near.
TEST_F(HistoryDropDownTest, StaysInsideTheMainWindow) {
  Add(L"42", L"一个房间");
  for (int width : {1000, 1300}) {
    SCOPED_TRACE(width);
    RECT main;
    GetWindowRect(Hwnd(), &main);
    SetWindowPos(Hwnd(), nullptr, 0, 0, width, main.bottom - main.top, SWP_NOMOVE | SWP_NOZORDER);
    driver.Click(Hwnd(), L"history_btn");
    HWND page = Page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(IsWindowVisible(page));
    GetWindowRect(Hwnd(), &main);
    RECT rc;
    GetWindowRect(page, &rc);
    EXPECT_GE(rc.left, main.left);
    EXPECT_LE(rc.right, main.right);
    EXPECT_LE(rc.bottom, main.bottom);
    const RECT button = driver.GetPos(Hwnd(), L"history_btn");
    POINT origin{0, 0};
    ClientToScreen(Hwnd(), &origin);
    EXPECT_EQ(origin.y + button.bottom - button.top, rc.top) << "still right below the button";
    ShowWindow(page, SW_HIDE);
  }
}

TEST_F(HistoryDropDownTest, EmptyHistoryMoreAndFocusLoss) {
  Login();
  room.calls.clear();
  driver.Click(Hwnd(), L"history_btn");
  HWND page = Page();
  ASSERT_TRUE(page);
  ASSERT_EQ(1, List()->GetCount());
  EXPECT_EQ(L"没有观看记录", List()->GetItemAt(0)->GetText().str());
  driver.Click(List()->GetItemAt(0));
  driver.Pump();
  EXPECT_TRUE(room.calls.empty()) << "the empty row leads nowhere";
  // "More" hides the page (the hall window opens the personal centre).
  driver.Click(page, L"morehistory");
  driver.Pump();
  EXPECT_FALSE(IsWindowVisible(page));
  // Shown again it is refilled; a click elsewhere hides it.
  Add(L"7", L"七");
  driver.Click(Hwnd(), L"history_btn");
  EXPECT_EQ(Page(), page) << "made once";
  EXPECT_EQ(2, List()->GetCount());
  EXPECT_TRUE(IsWindowVisible(page));
  driver.Click(Hwnd(), L"online_lab");
  driver.Pump();
  EXPECT_FALSE(IsWindowVisible(page));
}

}  // namespace
