// The user context menu: the items each viewer is offered for each target,
// the window's size and placement in the work area, and a chosen item
// reaching the model through the window that opened the menu.
#include <string>
#include <vector>

#include "TempFiles.h"
#include "UserListTestEnv.h"
#include "UI/UserList/UserMenu.h"

using namespace roomtest;
using namespace DuiLib;

namespace {

// One letter per item: I info, S say to, G gift, K kick, M mute, B block IP,
// R restore, A set administrator, U unset administrator.
std::string Letters(const std::vector<std::wstring>& items) {
  // The letters follow the order of the items, not of this table, so the result checks the menu's
  // order as well as its content. A text without a row here adds no letter; a new menu item needs
  // a row before an expected string can show it.
  static const std::pair<const wchar_t*, char> kMap[] = {
      {L"个人信息", 'I'},  {L"对TA说", 'S'},    {L"送TA礼物", 'G'},
      {L"踢出1小时", 'K'}, {L"禁言5分钟", 'M'}, {L"封IP", 'B'},
      {L"恢复发言", 'R'},  {L"设置管理", 'A'},  {L"撤销管理", 'U'}};
  std::string out;
  for (const std::wstring& item : items)
    for (const auto& m : kMap)
      if (item == m.first) out += m.second;
  return out;
}

// Sets the id and roomRole5 alone. Other fields keep the defaults of ChatRoomUserInfo, so a case
// turns on just the trait it is about.
ChatRoomUserInfo Target(int64_t id) {
  ChatRoomUserInfo t;
  t.masterId = id;
  t.roomRole5 = false;
  return t;
}

// Stands in for the gift store and records the receivers handed to it; the other calls do nothing.
class GiftStoreDouble final : public IGiftStoreSlot {
 public:
  // The list is static to the function, so tests read it without a pointer to the store that the
  // room made. It outlives each test, which is why SetUp clears it.
  static std::vector<std::pair<std::wstring, int64_t>>& Receivers() {
    static std::vector<std::pair<std::wstring, int64_t>> r;
    return r;
  }
  HWND GetHWND() override { return nullptr; }
  void OnGiftListResult(const RespGiftInfo*, int) override {}
  void OnMyGiftsResult(const RespGiftInfo*, int) override {}
  void ShowBalance(int64_t) override {}
  void OnGiftIconReady(const std::wstring&, const std::wstring&) override {}
  void SetGiftNumber(int, int) override {}
  void AddMyGift(const GiftItemInfo&) override {}
  void AddReceiver(const std::wstring& name, int64_t id) override {
    Receivers().push_back({name, id});
  }
};

}  // namespace

TEST(UserMenuItems, FollowTheViewersRoleThenTheTargets) {
  MenuViewer viewer;
  viewer.userId = 7;
  // The copies are taken after userId is set and before any role is, so all five viewers are user
  // 7 and Target(7) means "himself" for each of them.
  MenuViewer patrol = viewer, owner14 = viewer, owner15 = viewer, admin = viewer;
  patrol.userType = 10;
  owner14.owner = owner15.owner = true;
  owner14.masterLevel = 14;
  owner15.masterLevel = 15;
  admin.admin = true;

  // Each target carries at most one trait, except selfOwnerPurple, which is user 7 with both the
  // host's role and vipType 1.
  ChatRoomUserInfo self = Target(7), other = Target(11), host = Target(5), mgr = Target(12),
                   purple = Target(13), yellow = Target(14), type10 = Target(15),
                   type20 = Target(16), selfOwnerPurple = Target(7), role2 = Target(17);
  host.roomRole1 = true;
  mgr.roomRole4 = true;
  purple.vipType = 1;
  yellow.vipType = 2;
  type10.userType = 10;
  type20.userType = 20;
  selfOwnerPurple.roomRole1 = true;
  selfOwnerPurple.vipType = 1;
  role2.roomRole2 = true;

  // The rows hold references to the locals above, so a viewer or target must be fully set up
  // before the loop reads it. Rows that differ in one field show that field's effect: on vipType
  // 1, masterLevel 14 gives ISGMRA and 15 gives ISGKMRA, so the kick item depends on the level.
  struct Case {
    const char* what;
    const MenuViewer& v;
    const ChatRoomUserInfo& t;
    const char* items;
  } cases[] = {
      {"viewer on self", viewer, self, "IG"},
      {"viewer on other", viewer, other, "ISG"},
      {"viewer on host", viewer, host, "ISG"},
      {"viewer on userType 20", viewer, type20, ""},
      {"patrol on self", patrol, self, "IG"},
      {"patrol on other", patrol, other, "ISGKMBRA"},
      {"patrol on host", patrol, host, "ISGKMBR"},
      {"patrol on administrator", patrol, mgr, "ISGKMBRU"},
      {"patrol on purple VIP", patrol, purple, "ISGKMBRA"},
      {"patrol on userType 10", patrol, type10, "ISG"},
      {"patrol on userType 20", patrol, type20, "KMBR"},
      {"owner on self", owner14, self, "IG"},
      {"owner on other", owner14, other, "ISGKMRA"},
      {"owner on administrator", owner14, mgr, "ISGKMRU"},
      {"owner 14 on purple VIP", owner14, purple, "ISGMRA"},
      {"owner 15 on purple VIP", owner15, purple, "ISGKMRA"},
      {"owner 15 on himself, purple", owner15, selfOwnerPurple, "IGK"},
      {"owner on yellow VIP", owner14, yellow, "ISGKMRA"},
      {"owner on userType 10", owner14, type10, "ISG"},
      {"owner on userType 20", owner14, type20, "KMR"},
      {"owner on role digit 2", owner14, role2, "ISGKMR"},
      {"administrator on other", admin, other, "ISGKMR"},
      {"administrator on administrator", admin, mgr, "ISG"},
      {"administrator on host", admin, host, "ISG"},
      {"administrator on purple VIP", admin, purple, "ISGMR"},
      {"administrator on yellow VIP", admin, yellow, "ISGMR"},
      {"administrator on role digit 2", admin, role2, "ISGMR"},
      {"administrator on userType 10", admin, type10, "ISG"},
      {"administrator on userType 20", admin, type20, "KMR"},
  };
  // The whole string is compared, so a missing, extra or misplaced item fails the row, and c.what
  // names the row in the output.
  for (const Case& c : cases) EXPECT_EQ(c.items, Letters(UserMenuItems(c.v, c.t))) << c.what;
}

TEST(UserMenuManager, PostsTheCommandOfKnownTextsOnly) {
  CMenuManager manager;
  HWND target = CreateWindowExW(0, L"STATIC", L"menu target", WS_POPUP, 0, 0, 10, 10, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, target);
  EXPECT_TRUE(manager.DealNotify(0, target, L"封IP"));
  // This text is only the beginning of the known 设置管理, so a partial match must not count.
  EXPECT_FALSE(manager.DealNotify(0, target, L"设置"));
  // The text is known here, but the first argument is 1 instead of 0, and that alone must refuse
  // it.
  EXPECT_FALSE(manager.DealNotify(1, target, L"个人信息"));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, target, 0, 0, PM_REMOVE));
  EXPECT_EQ(static_cast<UINT>(WM_USERMENU_BLOCKIP), m.message);
  EXPECT_EQ(0u, m.wParam);
  // The queue must be empty after one message, which shows that the two refused calls posted
  // nothing.
  EXPECT_FALSE(PeekMessageW(&m, target, 0, 0, PM_REMOVE));
  DestroyWindow(target);
}

class UserMenuTest : public UserListTest {
 protected:
  void SetUp() override {
    // The screen is made small before the base set-up runs, so that windows created there already
    // meet the size the placement tests calculate with.
    win32::SetScreenSize(1024, 768);
    win32::SetTaskbarHeight(40);
    GiftStoreDouble::Receivers().clear();
    UserListTest::SetUp();
  }
  void BeforeEnter() override {
    // The maker is replaced so that the room gets the recording store instead of a real gift
    // window.
    CLiveRoomWnd::Makers().giftStore = [](CLiveRoomWnd*, HWND) -> IGiftStoreSlot* {
      return new GiftStoreDouble;
    };
  }
  void TearDown() override {
    // The base is torn down first, while the small screen still holds; then the larger size is
    // left for whatever test runs next.
    UserListTest::TearDown();
    win32::SetScreenSize(1920, 1080);
    win32::SetTaskbarHeight(40);
  }
  // Looked up afresh on each call, so a closed menu gives null rather than a stale handle.
  HWND Menu() { return m_driver->FindWindowByClass(L"MenuWnd"); }
  CListUI* MenuList() {
    CPaintManagerUI* pm = CUiTestDriver::GetManager(Menu());
    return pm ? static_cast<CListUI*>(pm->FindControl(L"menu_list")) : nullptr;
  }
  static RECT Rect(HWND h) {
    // Zeroed first, so a failed GetWindowRect yields an empty rectangle that no expected placement
    // matches.
    RECT rc{};
    GetWindowRect(h, &rc);
    return rc;
  }
};

TEST_F(UserMenuTest, TwoItemsMakeA66PixelMenuThatOpensUpAndLeftInTheCorner) {
  // The menu opens only for a user the list knows, so the viewer has to arrive in a page first.
  Page({User(7, L"me")});
  // The viewer on himself: two items, each with its separator.
  model->OpenRoomUserMenu(7, 100, 100);
  ASSERT_NE(nullptr, Menu());
  ASSERT_NE(nullptr, MenuList());
  EXPECT_EQ(4, MenuList()->GetCount());
  EXPECT_EQ(32, MenuList()->GetItemAt(0)->GetFixedHeight());
  EXPECT_EQ(1, MenuList()->GetItemAt(1)->GetFixedHeight());
  RECT rc = Rect(Menu());
  // Two items of 32 + 1 pixels make a height of 66; with a width of 118 the window runs from (100,
  // 100) to (218, 166).
  EXPECT_EQ((RECT{100, 100, 218, 166}), rc);
  PostMessageW(Menu(), WM_KEYDOWN, VK_ESCAPE, 0);
  m_driver->Pump();
  EXPECT_EQ(nullptr, Menu());
  // Near the bottom-right corner of the 1024 x 728 work area.
  model->OpenRoomUserMenu(7, 1000, 720);
  ASSERT_NE(nullptr, Menu());
  rc = Rect(Menu());
  // From (1000, 720) the menu would reach 1118 by 786 and leave the work area. The left edge
  // becomes 901, so the right one, 1019, stays 5 pixels inside the screen; the bottom is 715, 5
  // pixels above the clicked point and not tied to the work area's edge.
  EXPECT_EQ((RECT{1024 - 123, 720 - 66 - 5, 1024 - 123 + 118, 720 - 5}), rc);
}

TEST_F(UserMenuTest, NoMenuForAUserTheListDoesNotKnow) {
  model->OpenRoomUserMenu(99, 100, 100);
  EXPECT_EQ(nullptr, Menu());
  EXPECT_EQ(nullptr, OpenUserMenu(nullptr, room()->GetHWND(), 99, 0, 0));
}

TEST_F(UserMenuTest, AChosenItemRunsOnTheUserTheMenuWasOpenedFor) {
  Page({User(11, L"Bob"), User(12, L"Ann")});
  model->OpenRoomUserMenu(11, 200, 200);
  ASSERT_NE(nullptr, MenuList());
  // Separators take the odd places, so info is at 0, say to at 2 and gift at 4.
  CControlUI* gift = MenuList()->GetItemAt(4);
  ASSERT_EQ(L"送TA礼物", std::wstring(gift->GetText().GetData()));
  ASSERT_TRUE(m_driver->Click(gift));
  m_driver->Pump();
  EXPECT_EQ(nullptr, Menu());
  ASSERT_EQ(1u, GiftStoreDouble::Receivers().size());
  EXPECT_EQ(L"Bob", GiftStoreDouble::Receivers()[0].first);
  EXPECT_EQ(11, GiftStoreDouble::Receivers()[0].second);
  // The host is addressed by the room's name for him.
  model->OpenRoomUserMenu(5, 200, 200);
  EXPECT_EQ(nullptr, Menu()) << "the host never came in a page";
  // Though no menu opened, the call for user 5 has changed the user that commands apply to: the
  // gift message sent by hand adds the host, not Bob again.
  SendMessageW(room()->GetHWND(), WM_USERMENU_GIFT, 0, 0);
  ASSERT_EQ(2u, GiftStoreDouble::Receivers().size());
  EXPECT_EQ(L"小明", GiftStoreDouble::Receivers()[1].first);
}

TEST_F(UserMenuTest, TheMenuClosesWhenTheFocusGoesElsewhere) {
  Page({User(11, L"Bob")});
  ASSERT_TRUE(m_driver->RightClick(Row(11)));
  // The window is looked for only after the manual clock has moved on; the right click alone is
  // not relied on to show it.
  m_driver->AdvanceClock(40);
  ASSERT_NE(nullptr, Menu());
  EXPECT_EQ(nullptr, GetWindow(Menu(), GW_CHILD));
  ASSERT_TRUE(m_driver->Click(model->ListWnd()->GetPaintManager()->FindControl(L"userall_opt")));
  m_driver->Pump();
  EXPECT_EQ(nullptr, Menu());
}

// The room's owner, as the init reply names the viewer.
class OwnerMenuTest : public UserMenuTest {
 protected:
  void SetUp() override {
    // The body is changed before the base set-up, which uses it to enter the room. If the text to
    // replace were absent, find would give npos and replace would throw, so the test could not run
    // on as an ordinary viewer.
    initBody = RoomBody();
    const std::string from = "\"roomRole\":\"0\"", to = "\"roomRole\":\"1\"";
    initBody.replace(initBody.find(from), from.size(), to);
    UserMenuTest::SetUp();
  }
};

TEST_F(OwnerMenuTest, AnAdministratorOffersUnsetAndTheMenuIsSnapshot) {
  ASSERT_TRUE(room()->RoomInfo().userInfo.roomRole1);
  Page({User(12, L"Ann")});
  // Role 4 with type 1 makes user 12 an administrator, which turns the owner's last item from set
  // into unset.
  RoomAdminInfo set;
  set.role = 4;
  set.type = 1;
  set.targetUserId = 12;
  Feed(SYS_ROOM_ADMIN, &set);
  model->OpenRoomUserMenu(12, 300, 200);
  ASSERT_NE(nullptr, MenuList());
  // The owner's menu on an administrator is ISGKMRU: 7 items and 7 separators make 14 entries, and
  // the last item stands at 6 * 2 = 12.
  EXPECT_EQ(14, MenuList()->GetCount());
  EXPECT_EQ(L"撤销管理", std::wstring(MenuList()->GetItemAt(12)->GetText().GetData()));
  const RECT rc = Rect(Menu());
  EXPECT_EQ(7 * 33, rc.bottom - rc.top);
  const std::string out = zavo_test::SnapshotDir();
  EXPECT_TRUE(m_driver->SaveWindowPng(Menu(), Utf8ToWide(out + "/liveroom-user-menu.png").c_str()));
}

TEST_F(UserMenuTest, TheHostAreaOpensTheMenuOnlyForAHostTheListKnows) {
  Page({User(11, L"a")});
  CPaintManagerUI* pm = model->ListWnd()->GetPaintManager();
  // Without a record of the host there is no host area to click, and the
  // host's menu does not open from the room either.
  model->OpenRoomUserMenu(5, 10, 10);
  EXPECT_EQ(nullptr, Menu());
  ChatRoomUserInfo host = User(5, L"小明");
  host.roomRole1 = true;
  Enter(host);
  ASSERT_TRUE(pm->FindControl(L"artiste_layout")->IsVisible());
  ASSERT_TRUE(m_driver->RightClick(pm->FindControl(L"roomowner_layout")));
  // The menu's user is known right after the click, before the clock moves and the window is
  // looked for.
  EXPECT_EQ(5, model->ListWnd()->MenuUser());
  m_driver->AdvanceClock(40);
  ASSERT_NE(nullptr, MenuList());
  EXPECT_EQ(6, MenuList()->GetCount());  // info, say to, gift
}
