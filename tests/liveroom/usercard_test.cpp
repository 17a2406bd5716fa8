// The user card and the detail window, filled from the platform server's
// user-detail replies through the real request core.
#include <algorithm>
#include <ctime>
#include <functional>
#include <string>

#include "TempFiles.h"
#include "ModalBoxes.h"
#include "UserListTestEnv.h"

using namespace roomtest;
using namespace DuiLib;

namespace {

std::wstring ThisYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::to_wstring(local.tm_year + 1900);
}

std::string Medals(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += "{\"medalName\":\"勋章" + std::to_string(i) + "\",\"desc\":\"说明\",\"clientPic\":\"m" +
           std::to_string(i) + "\"}";
  }
  return out + "]";
}

std::string Reply(int64_t id, int identity, bool manager, int medals,
                  const std::string& extra = "") {
  return "{\"code\":0,\"obj\":{\"masterId\":" + std::to_string(id) +
         ",\"masterNo\":" + std::to_string(10000 + id) + ",\"masterNick\":\"用户" +
         std::to_string(id) +
         "\",\"masterLevel\":12,\"fanLevel\":3,\"identity\":" + std::to_string(identity) +
         ",\"isManager\":" + (manager ? "true" : "false") + ",\"medalList\":" + Medals(medals) +
         extra + "}}";
}

}  // namespace

TEST(UserCardText, BirthdaySexAndConstellation) {
  EXPECT_EQ(L"1990年03月15日", usercard::BirthdayText(L"19900315"));
  for (const wchar_t* bad : {L"19901301", L"19900132", L"00000101", L"", L"abc"})
    EXPECT_EQ(ThisYear() + L"年01月01日", usercard::BirthdayText(bad)) << bad;
  EXPECT_EQ(L"女", usercard::SexText(0));
  EXPECT_EQ(L"男", usercard::SexText(1));
  EXPECT_EQ(L"", usercard::SexText(2));
  EXPECT_EQ(L"白羊座", CUserListLogic::ConstellationName(1));
  EXPECT_EQ(L"双鱼座", CUserListLogic::ConstellationName(12));
  EXPECT_EQ(L"", CUserListLogic::ConstellationName(0));
  EXPECT_EQ(L"", CUserListLogic::ConstellationName(13));
}

class UserCardTest : public UserListTest {
 protected:
  void SetUp() override {
    UserListTest::SetUp();
    for (int i = 0; i < 8; ++i)
      mf().medalPaths[L"m" + std::to_wstring(i)] = L"UserListWnd\\other\\5.png";
  }
  void Answer(const std::string& body) {
    zavo_peer::Reply reply;
    reply.body = body;
    w().server->setReply("/c/masterTabInfo.action", reply);
  }
  // Asks for the card of a user at (x, y) and waits for it to show.
  void ShowCard(int64_t id, int x, int y) {
    const size_t before = Sent("/c/masterTabInfo.action");
    model->ShowUserCard(id, x, y);
    ASSERT_TRUE(w().PumpUntil([&] {
      return Sent("/c/masterTabInfo.action") > before && model->CardWnd() &&
             model->CardWnd()->UserId() == id && IsWindowVisible(model->CardWnd()->GetHWND());
    }));
  }
  RECT CardRect() {
    RECT rc{};
    GetWindowRect(model->CardWnd()->GetHWND(), &rc);
    return rc;
  }
  CControlUI* Card(const wchar_t* name) {
    return model->CardWnd()->GetPaintManager()->FindControl(name);
  }
  int Shown(const wchar_t* row) {
    auto* box = static_cast<CContainerUI*>(Card(row));
    int n = 0;
    for (int i = 0; i < box->GetCount(); ++i) n += box->GetItemAt(i)->IsVisible();
    return n;
  }
};

TEST_F(UserCardTest, TheCardsSizeFollowsItsBadgesAndMedals) {
  Page({User(11, L"a"), User(12, L"b"), User(13, L"c")});
  struct Case {
    int64_t id;
    int identity;
    bool manager;
    int medals;
    RECT rect;
  } cases[] = {
      // Purple and yellow at once: the purple picture, counted once.
      {11, 48, false, 0, RECT{300, 400, 481, 501}},
      // VIP, patrol, agent, performer, administrator and wealth: six.
      {12, 32 | 8 | 4 | 2, true, 0, RECT{300, 400, 490, 501}},
      // A seventh (a medal) goes into the second row.
      {13, 32 | 8 | 4 | 2, true, 1, RECT{300, 400, 490, 525}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Answer(Reply(c.id, c.identity, c.manager, c.medals));
    ShowCard(c.id, 300, 400);
    EXPECT_EQ(c.rect, CardRect());
  }
  // The last card: its medal stands in the second row.
  EXPECT_EQ(0, Shown(L"horizontal1"));
  EXPECT_EQ(1, Shown(L"horizontal2"));
  EXPECT_EQ(L"用户13", std::wstring(Card(L"name_btn")->GetText().GetData()));
  EXPECT_EQ(L"10013", std::wstring(Card(L"prenum_lab")->GetText().GetData()));
  Answer(Reply(11, 48, false, 0));
  ShowCard(11, 300, 400);
  EXPECT_EQ(L"UserListWnd\\other\\0.png", std::wstring(Card(L"vip_ctl")->GetBkImage()));
  EXPECT_FALSE(Card(L"artistlev_ctl")->IsVisible());
  EXPECT_TRUE(Card(L"wealthlev_ctl")->IsVisible());
}

// A row at the main window's edge does not push its card off the window:
// the card is moved back inside (the main window is 1200 x 800 at 0, 0).
TEST_F(UserCardTest, TheCardStaysInsideTheMainWindow) {
  Page({User(11, L"a")});
  Answer(Reply(11, 48, false, 0));  // a card of 181 x 101
  struct Case {
    const char* what;
    POINT asked;
    POINT shown;
  } cases[] = {
      {"inside", {300, 400}, {300, 400}},
      {"past the right edge", {1150, 400}, {1019, 400}},
      {"past the bottom", {300, 760}, {300, 699}},
      {"past both", {1190, 790}, {1019, 699}},
      {"left of and above it", {-50, -20}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShowCard(11, c.asked.x, c.asked.y);
    EXPECT_EQ((RECT{c.shown.x, c.shown.y, c.shown.x + 181, c.shown.y + 101}), CardRect());
    // Hidden, so that the next case waits for its own showing.
    ShowWindow(model->CardWnd()->GetHWND(), SW_HIDE);
  }
}

TEST_F(UserCardTest, AnotherUsersCardHidesTheFirstUsersMedals) {
  Page({User(11, L"a"), User(12, L"b")});
  Answer(Reply(11, 0, false, 3));
  ShowCard(11, 10, 10);
  EXPECT_EQ(3, Shown(L"horizontal1"));
  Answer(Reply(12, 0, false, 2));
  ShowCard(12, 10, 10);
  auto* row = static_cast<CContainerUI*>(Card(L"horizontal1"));
  EXPECT_EQ(5, row->GetCount());
  EXPECT_EQ(2, Shown(L"horizontal1"));
  EXPECT_FALSE(row->GetItemAt(0)->IsVisible());
  EXPECT_TRUE(row->GetItemAt(4)->IsVisible());
}

TEST_F(UserCardTest, TheCardPositionIsFreedWhenTheRequestFails) {
  // LSan checks at exit that the position given with the request is freed.
  zavo_peer::Reply failed;
  failed.body = "{\"code\":-1,\"msg\":\"no\"}";
  w().server->setReply("/c/masterTabInfo.action", failed);
  Page({User(11, L"a")});
  model->ShowUserCard(11, 10, 10);
  ASSERT_TRUE(w().PumpUntil([&] { return Sent("/c/masterTabInfo.action") == 1; }));
  ASSERT_TRUE(w().PumpUntilIdle());
  ASSERT_NE(nullptr, model->CardWnd());
  EXPECT_FALSE(IsWindowVisible(model->CardWnd()->GetHWND()));
  // A user the list does not know still asks, with room number 0.
  model->ShowUserCard(99, 10, 10);
  ASSERT_TRUE(w().PumpUntil([&] { return Sent("/c/masterTabInfo.action") == 2; }));
  EXPECT_EQ("0", World::Fields(w().Requests("/c/masterTabInfo.action")[1])["masterNo"]);
}

TEST_F(UserCardTest, ClickingTheNameOpensTheModalDetailWindow) {
  zavo_test::ExpectModal expected;  // the modal detail window
  Page({User(11, L"a")});
  Answer(Reply(11, 16, false, 1,
               ",\"birthday\":\"19901305\",\"sex\":2,\"constellation\":3,\"address\":\"上海\""));
  ShowCard(11, 10, 10);
  std::wstring name, birthday, sex, constellation, address, vip;
  int medals = -1;
  // Looks inside the detail window's modal loop once it is up.
  std::function<void()> look = [&] {
    CUserInfoWnd* detail = model->DetailWnd();
    if (!detail) {
      m_driver->RunWhenIdle(look);
      return;
    }
    CPaintManagerUI* pm = detail->GetPaintManager();
    name = pm->FindControl(L"name_lab")->GetText().GetData();
    birthday = pm->FindControl(L"birthday_lab")->GetText().GetData();
    sex = pm->FindControl(L"sex_lab")->GetText().GetData();
    constellation = pm->FindControl(L"constellation_lab")->GetText().GetData();
    address = pm->FindControl(L"add_lab")->GetText().GetData();
    vip = pm->FindControl(L"vip_ctl")->GetBkImage();
    medals = static_cast<CContainerUI*>(pm->FindControl(L"horizontal"))->GetCount();
    PostMessageW(detail->GetHWND(), WM_CLOSE, 0, 0);
  };
  m_driver->RunWhenIdle(look);
  ASSERT_TRUE(m_driver->Click(Card(L"name_btn")));
  EXPECT_FALSE(IsWindowVisible(model->CardWnd()->GetHWND()));
  ASSERT_TRUE(w().PumpUntil([&] { return !name.empty(); }));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(L"用户11", name);
  EXPECT_EQ(ThisYear() + L"年01月01日", birthday);
  EXPECT_EQ(L"", sex);
  EXPECT_EQ(L"双子座", constellation);
  EXPECT_EQ(L"上海", address);
  EXPECT_EQ(L"UserListWnd\\other\\1.png", vip);
  EXPECT_EQ(1, medals);
  EXPECT_EQ(nullptr, model->DetailWnd());
}

TEST_F(UserCardTest, Snapshot) {
  const std::string out = zavo_test::SnapshotDir();
  Page({User(11, L"a")});
  Answer(Reply(11, 32 | 8 | 4 | 2, true, 2));
  ShowCard(11, 40, 40);
  ASSERT_EQ((RECT{40, 40, 230, 165}), CardRect());
  EXPECT_TRUE(m_driver->SaveWindowPng(model->CardWnd()->GetHWND(),
                                      Utf8ToWide(out + "/liveroom-user-card.png").c_str()));
}

TEST_F(UserCardTest, LeavingTheRoomInsideTheDetailWindowTouchesNothingFreed) {
  zavo_test::ExpectModal expected;  // the modal detail window
  Page({User(11, L"a")});
  Answer(Reply(11, 0, false, 0));
  bool left = false;
  std::function<void()> leave = [&] {
    CUserInfoWnd* detail = model ? model->DetailWnd() : nullptr;
    if (!detail) {
      m_driver->RunWhenIdle(leave);
      return;
    }
    // As a kick-out would: the room goes while the modal window is up.
    core().ExitLiveRoom();
    left = true;
    PostMessageW(detail->GetHWND(), WM_CLOSE, 0, 0);
  };
  m_driver->RunWhenIdle(leave);
  model->DealMenuUserInfo(11);
  ASSERT_TRUE(w().PumpUntil([&] { return left && !room(); }));
  ASSERT_TRUE(w().PumpUntilIdle());
  model = nullptr;  // deleted with the room
  EXPECT_FALSE(m_driver->FindWindowByClass(L"UserInfoWnd"));
}

TEST_F(UserCardTest, TheHostsCardStandsBesideTheHostArea) {
  ChatRoomUserInfo host = User(5, L"小明");
  host.roomRole1 = true;
  Page({host});
  Answer(Reply(5, 2, false, 0));
  CPaintManagerUI* pm = model->ListWnd()->GetPaintManager();
  pm->Paint();
  const RECT row = pm->FindControl(L"roomowner_layout")->GetPos();
  MouseAt(POINT{(row.left + row.right) / 2, (row.top + row.bottom) / 2});
  m_driver->AdvanceClock(1000);
  ASSERT_TRUE(w().PumpUntil(
      [&] { return model->CardWnd() && IsWindowVisible(model->CardWnd()->GetHWND()); }));
  // The room's number of its host.
  EXPECT_EQ("88", World::Fields(w().Requests("/c/masterTabInfo.action").at(0))["masterNo"]);
  POINT at{row.right + 115, row.top};
  ClientToScreen(ListHwnd(), &at);
  const RECT card = CardRect();
  // There, or moved back inside the main window where that would reach
  // off its right edge (the list stands at the window's right).
  RECT main{};
  GetWindowRect(mf().hwnd, &main);
  EXPECT_EQ(std::min<LONG>(at.x, main.right - (card.right - card.left)), card.left);
  EXPECT_LE(card.right, main.right);
  EXPECT_EQ(at.y, card.top);
}
