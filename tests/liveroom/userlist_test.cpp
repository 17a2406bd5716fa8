// The user list model and window in a real room: which users get rows and
// where, modes, administrator changes, search, locate, the hover card's
// timing and the administrator actions against the platform server.
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>

#include "TempFiles.h"
#include "ModalBoxes.h"
#include "ChatPeerServer.h"
#include "ChatRoom.h"
#include "ChatTextCap.h"
#include "UserListTestEnv.h"
#include "util/Log.h"

using namespace roomtest;
using namespace DuiLib;

namespace {

std::string ReadSkin(const char* name) {
  std::ifstream in(std::string(ZAVO_SOURCE_DIR) + "/skins/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

ChatRoomUserInfo Host() {
  ChatRoomUserInfo h;
  h.masterId = 5;
  h.masterNo = 88;
  h.masterNick = L"小明";
  h.roomRole1 = true;
  h.roomRole5 = false;
  h.masterLevel = 12;
  return h;
}

RoomAdminInfo Admin(int64_t target, int type, int role = 4) {
  RoomAdminInfo a;
  a.role = role;
  a.type = type;
  a.targetUserId = target;
  return a;
}

}  // namespace

TEST_F(UserListTest, AHostInThePageFillsTheHostAreaAndHisLeaveChangesNothing) {
  Page({Host(), User(11, L"a")});
  EXPECT_TRUE(HostAreaVisible());
  EXPECT_EQ(std::vector<int64_t>{11}, Rows());
  EXPECT_EQ(L"小明", std::wstring(model->ListWnd()
                                      ->GetPaintManager()
                                      ->FindControl(L"roomownername_lab")
                                      ->GetText()
                                      .GetData()));
  UserLeaveInfo leave;
  leave.masterId = 5;
  Feed(USER_LEAVE, &leave);
  EXPECT_TRUE(HostAreaVisible());
  EXPECT_EQ(std::vector<int64_t>{11}, Rows());
}

// A name of 20,000 letters in a user-list page or a user's entry reaches the
// rows, the host area and the list's paint capped, as every name from chat.
TEST_F(UserListTest, VeryLongNamesInPagesAndEntriesAreCapped) {
  const std::wstring longName(20000, L'n');
  const std::wstring capped = std::wstring(chattext::kMaxNameChars - 1, L'n') + L"…";
  ChatRoomUserInfo host = Host();
  host.masterNick = longName;
  Page({host, User(11, longName)});
  Enter(User(12, longName));
  EXPECT_EQ((std::vector<int64_t>{11, 12}), Rows());
  for (int64_t id : {11, 12}) {
    SCOPED_TRACE(id);
    ASSERT_NE(nullptr, model->FindUser(id));
    EXPECT_EQ(capped, model->FindUser(id)->masterNick);
    EXPECT_EQ(capped, std::wstring(Sub(id, L"nickname_lab")->GetText().GetData()));
  }
  EXPECT_EQ(capped, std::wstring(model->ListWnd()
                                     ->GetPaintManager()
                                     ->FindControl(L"roomownername_lab")
                                     ->GetText()
                                     .GetData()));
  // The list draws with them.
  zavo_test::TempDir out("userlist-long");
  ASSERT_FALSE(out.path().empty());
  EXPECT_TRUE(m_driver->SaveWindowPng(ListHwnd(), Utf8ToWide(out / "list.png").c_str()));
}

TEST_F(UserListTest, RowsAreOrderedBySignedSortNumAndEqualOnesKeepTheirArrival) {
  Page({User(11, L"a", 5), User(12, L"b", -3), User(13, L"c", 5), User(14, L"d", 9)});
  Enter(User(15, L"e", 5));
  Enter(User(16, L"f", -1));
  EXPECT_EQ((std::vector<int64_t>{14, 11, 13, 15, 16, 12}), Rows());
  // A later page replaces the list; the first record of a user wins.
  ChatRoomUserInfo again = User(11, L"renamed", 100);
  Enter(again);
  EXPECT_EQ(L"a", model->FindUser(11)->masterNick);
  Page({User(21, L"x", 1)});
  EXPECT_EQ(std::vector<int64_t>{21}, Rows());
  EXPECT_EQ(nullptr, model->FindUser(11));
}

TEST_F(UserListTest, AHiddenUserIsListedOnlyOnHisOwnClient) {
  struct Case {
    const char* what;
    bool loggedIn;
    int64_t hiddenId;
    bool row;
  } cases[] = {{"viewer is him", true, 7, true},
               {"another", true, 30, false},
               {"logged out", false, 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mf().userInfo = c.loggedIn ? &me : nullptr;
    ChatRoomUserInfo hidden = User(c.hiddenId, L"隐身");
    hidden.hidden = 1;
    Page({hidden, User(40, L"x")});
    EXPECT_EQ(c.row, Row(c.hiddenId) != nullptr);
    // No mode change reveals him.
    model->SetListMode(USERLIST_MODE_MANAGERS);
    model->SetListMode(USERLIST_MODE_ALL);
    EXPECT_EQ(c.row, Row(c.hiddenId) != nullptr);
    EXPECT_TRUE(Row(40) != nullptr);
  }
}

TEST_F(UserListTest, AdministratorChangesFollowTheMode) {
  ChatRoomUserInfo patrol = User(12, L"patrol");
  patrol.userType = 10;
  Page({User(11, L"a"), patrol});
  ASSERT_TRUE(m_driver->Click(model->ListWnd()->GetPaintManager()->FindControl(L"usermgr_opt")));
  EXPECT_EQ(USERLIST_MODE_MANAGERS, model->ListMode());
  EXPECT_EQ(std::vector<int64_t>{12}, Rows());
  RoomAdminInfo set = Admin(11, 1), unset = Admin(11, 2), other = Admin(11, 1, 3),
                unknown = Admin(99, 1);
  Feed(SYS_ROOM_ADMIN, &set);
  EXPECT_EQ((std::vector<int64_t>{12, 11}), Rows());
  Feed(SYS_ROOM_ADMIN, &unset);
  EXPECT_EQ(std::vector<int64_t>{12}, Rows());
  Feed(SYS_ROOM_ADMIN, &other);  // only role 4 counts
  EXPECT_EQ(std::vector<int64_t>{12}, Rows());
  Feed(SYS_ROOM_ADMIN, &unknown);
  EXPECT_EQ(nullptr, model->FindUser(99));
  // In mode 0 only the badge changes.
  ASSERT_TRUE(m_driver->Click(model->ListWnd()->GetPaintManager()->FindControl(L"userall_opt")));
  Feed(SYS_ROOM_ADMIN, &set);
  ASSERT_NE(nullptr, Sub(11, L"manager_ctl"));
  EXPECT_TRUE(Sub(11, L"manager_ctl")->IsVisible());
  EXPECT_EQ(L"房间管理员", std::wstring(Sub(11, L"manager_ctl")->GetToolTip().GetData()));
  Feed(SYS_ROOM_ADMIN, &unset);
  EXPECT_FALSE(Sub(11, L"manager_ctl")->IsVisible());
  EXPECT_EQ((std::vector<int64_t>{11, 12}), Rows());
}

TEST_F(UserListTest, TheViewersOwnAdministratorFlagFollowsTheServer) {
  Page({User(7, L"me")});
  RoomAdminInfo set = Admin(7, 1);
  Feed(SYS_ROOM_ADMIN, &set);
  EXPECT_TRUE(room()->RoomInfo().userInfo.roomRole4);
}

TEST_F(UserListTest, RenameMedalsAndGuestsReachTheRows) {
  Page({User(11, L"a")});
  UserRenameInfo rename;
  rename.userId = 11;
  rename.name = L"b";
  Feed(SYS_USER_RENAME, &rename);
  EXPECT_EQ(L"b", std::wstring(Sub(11, L"nickname_lab")->GetText().GetData()));
  EXPECT_EQ(L"b", model->FindUser(11)->masterNick);
  mf().medalPaths[L"m1"] = L"UserListWnd\\other\\5.png";
  UserMedalUpdateInfo medals;
  medals.userId = 11;
  MedalInfo m;
  m.clientPic = L"m1";
  m.desc = L"desc";
  medals.medalList = {m};
  Feed(SYS_USER_MEDAL_UPDATE, &medals);
  EXPECT_TRUE(Sub(11, L"medal_ctl1")->IsVisible());
  EXPECT_EQ(L"desc", std::wstring(Sub(11, L"medal_ctl1")->GetToolTip().GetData()));
  int guests = 3;
  Feed(GUEST_COUNT, &guests);
  EXPECT_EQ(L"3个游客", std::wstring(model->ListWnd()
                                         ->GetPaintManager()
                                         ->FindControl(L"visitornum_lab")
                                         ->GetText()
                                         .GetData()));
}

TEST_F(UserListTest, ARowsWidthCountsItsMedalsAndBadges) {
  for (const wchar_t* pic : {L"a", L"b", L"c", L"d"})
    mf().medalPaths[pic] = L"UserListWnd\\other\\5.png";
  ChatRoomUserInfo rich = User(11, L"rich");
  for (const wchar_t* pic : {L"a", L"b", L"c", L"d"}) {
    ChatRoomMedal m;
    m.clientPic = pic;
    m.medalName = L"勋章";
    m.desc = L"说明";
    rich.medals.push_back(m);
  }
  rich.vipType = 2;
  rich.agent = 1;
  ChatRoomUserInfo plain = User(12, L"plain");
  plain.roomRole3 = true;
  plain.masterLevel = 36;
  plain.fanLevel = 0;
  ChatRoomUserInfo tall = User(13, L"tall");
  tall.masterNoIcon = "http://127.0.0.1:1/prenum.gif";
  tall.roomRole3 = true;
  tall.masterLevel = 35;
  tall.fanLevel = 1;
  Page({rich, plain, tall});
  EXPECT_EQ(100, Sub(11, L"vertical_name")->GetFixedWidth());
  EXPECT_EQ(L"勋章：说明", std::wstring(Sub(11, L"medal_ctl1")->GetToolTip().GetData()));
  EXPECT_TRUE(Sub(11, L"medal_ctl3")->IsVisible());
  EXPECT_EQ(L"黄色VIP", std::wstring(Sub(11, L"vip_ctl")->GetToolTip().GetData()));
  EXPECT_EQ(L"代理", std::wstring(Sub(11, L"proxy_ctl")->GetToolTip().GetData()));
  EXPECT_EQ(244, Sub(12, L"vertical_name")->GetFixedWidth());
  EXPECT_FALSE(Sub(12, L"artistlev_ctl")->IsVisible());
  EXPECT_FALSE(Sub(12, L"wealthlev_ctl")->IsVisible());
  EXPECT_EQ(32, Row(12)->GetFixedHeight());
  EXPECT_EQ(46, Row(13)->GetFixedHeight());
  EXPECT_TRUE(Sub(13, L"prenum_gif")->IsVisible());
  EXPECT_EQ(L"10013", std::wstring(Sub(13, L"prenum_gif")->GetText().GetData()));
  EXPECT_EQ(196, Sub(13, L"vertical_name")->GetFixedWidth());
}

TEST_F(UserListTest, APrenumPictureFromTheServerPlaysInItsRow) {
  zavo_peer::Reply gif;
  gif.body = ReadSkin("UserListWnd/defaultface.png");
  gif.contentType = "image/png";
  w().server->setReply("/pic/prenum.gif", gif);
  ChatRoomUserInfo tall = User(13, L"tall");
  tall.masterNoIcon = w().server->baseUrl() + "/pic/prenum.gif";
  ChatRoomUserInfo host = User(5, L"host");
  host.roomRole1 = true;
  host.masterNoIcon = tall.masterNoIcon;
  Page({host, tall});
  // The row is built again with the picture: asked for anew at each look.
  auto rowGif = [&] { return static_cast<CButtonGifUI*>(Sub(13, L"prenum_gif")); };
  auto* hostGif = static_cast<CButtonGifUI*>(
      model->ListWnd()->GetPaintManager()->FindControl(L"roomownerprenum_gif"));
  ASSERT_TRUE(
      w().PumpUntil([&] { return *rowGif()->GetNormalGifFile() && *hostGif->GetNormalGifFile(); }));
  EXPECT_EQ(L"10005", std::wstring(hostGif->GetText().GetData()));
  EXPECT_EQ(0u, core().PendingPictureCount());
}

TEST_F(UserListTest, APrenumPictureReachesOnlyTheRowThatAskedForIt) {
  ChatRoomUserInfo tall = User(13, L"tall");
  tall.masterNoIcon = "http://127.0.0.1:1/prenum.gif";
  Page({tall});
  // The row asked the core for its picture; the id travels in param1 and
  // the row keeps the core's number.
  ASSERT_GE(core().PendingPictureCount(), 1u);
  const size_t pending = core().PendingPictureCount();
  Page({tall});  // the row is rebuilt and asks again
  EXPECT_EQ(pending + 1, core().PendingPictureCount());
  CControlUI* gif = Sub(13, L"prenum_gif");
  // A late picture of the first row is ignored.
  model->OnPrenumPictureReady(13, 1, L"/nowhere/old.gif");
  EXPECT_EQ(std::wstring(), std::wstring(static_cast<CButtonGifUI*>(gif)->GetNormalGifFile()));
}

TEST_F(UserListTest, SearchMatchesAnywhereIgnoringCaseAndLocatesTheChosenUser) {
  Page({User(11, L"Tom"), User(12, L"ATOMIC"), User(13, L"jerry"), User(14, L"tom"),
        User(15, L"tom")});
  CPaintManagerUI* pm = model->ListWnd()->GetPaintManager();
  ASSERT_TRUE(m_driver->Click(pm->FindControl(L"search_opt")));
  ASSERT_NE(nullptr, model->SearchWnd());
  EXPECT_TRUE(pm->FindControl(L"search_edt")->IsVisible());
  ASSERT_TRUE(m_driver->TypeText(ListHwnd(), L"search_edt", L"tom"));
  CUserSearchWnd* search = model->SearchWnd();
  ASSERT_EQ(4, search->RowCount());
  EXPECT_EQ(L"Tom", std::wstring(search->RowAt(0)->GetText().GetData()));
  EXPECT_EQ(L"ATOMIC", std::wstring(search->RowAt(1)->GetText().GetData()));
  RECT rc{};
  GetWindowRect(search->GetHWND(), &rc);
  EXPECT_EQ(134, rc.right - rc.left);
  EXPECT_EQ(23 * 4 + 2, rc.bottom - rc.top);
  EXPECT_TRUE(IsWindowVisible(search->GetHWND()));
  // Two users named "tom": the second of them is chosen and located.
  ASSERT_TRUE(m_driver->Click(search->RowAt(3)));
  m_driver->AdvanceClock(40);
  EXPECT_EQ(15, model->SelectedRowUser());
  EXPECT_FALSE(IsWindowVisible(search->GetHWND()));
  // No match: one row that does nothing when chosen.
  ASSERT_TRUE(m_driver->TypeText(ListHwnd(), L"search_edt", L"zz"));
  ASSERT_EQ(1, search->RowCount());
  EXPECT_EQ(L"未找到用户", std::wstring(search->RowAt(0)->GetText().GetData()));
  ASSERT_TRUE(m_driver->Click(search->RowAt(0)));
  m_driver->AdvanceClock(40);
  EXPECT_EQ(15, model->SelectedRowUser());
  // Another option destroys the pop-up; choosing search again makes a new one.
  ASSERT_TRUE(m_driver->Click(pm->FindControl(L"userall_opt")));
  EXPECT_EQ(nullptr, model->SearchWnd());
  EXPECT_FALSE(pm->FindControl(L"search_edt")->IsVisible());
}

TEST_F(UserListTest, LocateFromTheAdministratorModeSwitchesToEverybody) {
  ChatRoomUserInfo mine = User(7, L"me", -5);
  mine.hidden = 1;
  std::vector<ChatRoomUserInfo> page;
  // Ten users above him and ten below, so that he can stand 80 pixels down.
  for (int i = 0; i < 20; ++i) page.push_back(User(100 + i, L"u", i < 10 ? 20 : 10));
  mine.sortNum = 15;
  page.push_back(mine);
  Page(page);
  CPaintManagerUI* pm = model->ListWnd()->GetPaintManager();
  ASSERT_TRUE(m_driver->Click(pm->FindControl(L"usermgr_opt")));
  EXPECT_TRUE(Rows().empty());
  ASSERT_TRUE(m_driver->Click(pm->FindControl(L"locate_opt")));
  EXPECT_EQ(USERLIST_MODE_ALL, model->ListMode());
  m_driver->AdvanceClock(40);
  EXPECT_EQ(7, model->SelectedRowUser());
  pm->Paint();
  EXPECT_EQ(80, Row(7)->GetPos().top) << "the row stands 80 pixels below the window top";
}

TEST_F(UserListTest, TheCardComesAfterASecondAndGoesOnceTheMouseHasLeft) {
  zavo_peer::Reply reply;
  reply.body = "{\"code\":0,\"obj\":{\"masterNick\":\"a\",\"masterNo\":10011,\"masterId\":11}}";
  w().server->setReply("/c/masterTabInfo.action", reply);
  Page({User(11, L"a"), User(12, L"b")});
  MouseOnRow(11);
  m_driver->AdvanceClock(999);
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(0u, Sent("/c/masterTabInfo.action"));
  EXPECT_EQ(nullptr, model->CardWnd());
  m_driver->AdvanceClock(1);
  ASSERT_TRUE(w().PumpUntil(
      [&] { return model->CardWnd() && IsWindowVisible(model->CardWnd()->GetHWND()); }));
  EXPECT_EQ("10011", World::Fields(w().Requests("/c/masterTabInfo.action").at(0))["masterNo"]);
  // Row to row within 400 ms keeps the card.
  MouseOnRow(12);
  m_driver->AdvanceClock(400);
  EXPECT_NE(nullptr, model->CardWnd());
  // Leaving the list (not onto the card) closes it at the next tick.
  MouseAt(POINT{2, 2});
  m_driver->AdvanceClock(399);
  EXPECT_NE(nullptr, model->CardWnd());
  m_driver->AdvanceClock(1);
  EXPECT_EQ(nullptr, model->CardWnd());
}

TEST_F(UserListTest, DoubleClickAsksForDetailsAndOnOneselfOpensTheSettings) {
  zavo_test::ExpectModal expected;  // the settings dialog, answered by the test
  Page({User(7, L"me"), User(11, L"a")});
  ASSERT_TRUE(m_driver->DoubleClick(Row(7)));
  EXPECT_EQ(1, mf().settingDialogs);
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(0u, Sent("/c/masterTabInfo.action"));
  // The reply opens the modal detail window: it is closed from inside its loop.
  bool closed = false;
  std::function<void()> close = [&] {
    if (!model->DetailWnd()) {
      m_driver->RunWhenIdle(close);
      return;
    }
    PostMessageW(model->DetailWnd()->GetHWND(), WM_CLOSE, 0, 0);
    closed = true;
  };
  m_driver->RunWhenIdle(close);
  ASSERT_TRUE(m_driver->DoubleClick(Row(11)));
  ASSERT_TRUE(w().PumpUntil([&] { return closed && !model->DetailWnd(); }));
  ASSERT_EQ(1u, Sent("/c/masterTabInfo.action"));
  auto f = World::Fields(w().Requests("/c/masterTabInfo.action")[0]);
  EXPECT_EQ("10011", f["masterNo"]);
  EXPECT_EQ("9001", f["roomId"]);
}

// --- administrator actions ---------------------------------------------------

namespace {

struct Action {
  UINT command;
  const char* path;
  const wchar_t* caption;
  const wchar_t* question;
};

const Action kActions[] = {
    {WM_USERMENU_KICK, "/c/single/dokick.action", L"踢出房间操作", L"是否要将 Bob 踢出房间?"},
    {WM_USERMENU_NOSAY, "/c/single/dobanchat.action", L"禁言操作", L"是否要将 Bob 禁言五分钟?"},
    {WM_USERMENU_BLOCKIP, "/c/single/dobanip.action", L"禁封IP操作", L"是否要将 Bob 禁封IP?"},
    {WM_USERMENU_RESSAY, "/c/single/unbanchat.action", L"恢复发言操作", L"是否要将 Bob 恢复发言?"},
    {WM_USERMENU_SETMGR, "/c/setadmin.action", L"管理操作", L"是否要将 Bob 设置管理?"},
    {WM_USERMENU_UNSETMGR, "/c/setadmin.action", L"管理操作", L"是否要将 Bob 撤销管理?"},
};

}  // namespace

TEST_F(UserListTest, AdministratorActionsAskFirstAndPostTheirForms) {
  ChatRoomUserInfo bob = User(11, L"Bob");
  bob.ip = "10.1.2.3&roomId=1";
  Page({bob});
  for (const Action& a : kActions) {
    SCOPED_TRACE(a.path);
    w().server->clearRequests();
    mf().boxes.clear();
    mf().answers = {1};
    model->RunMenuCommand(a.command, 11);
    ASSERT_EQ(1u, mf().boxes.size());
    EXPECT_EQ(a.caption, mf().boxes[0].caption);
    EXPECT_EQ(a.question, mf().boxes[0].text);
    EXPECT_EQ(L"确定", mf().boxes[0].ok);
    EXPECT_EQ(L"取消", mf().boxes[0].cancel);
    EXPECT_EQ(1, mf().boxes[0].type);
    ASSERT_TRUE(w().PumpUntil([&] { return Sent(a.path) == 1; }));
    // The form's own parts: a value cannot add or override a field.
    const std::vector<zavo_peer::RecordedRequest> sent = w().Requests(a.path);
    std::map<std::string, std::string> f;
    for (const zavo_peer::FormPart& p : sent[0].parts) f[p.name] = p.data;
    if (f.empty()) f = World::Fields(sent[0]);
    EXPECT_EQ("sid-1", f["usid"]);
    EXPECT_EQ("9001", f["roomId"]);
    EXPECT_EQ("11", f["targetUserId"]);
    if (a.command == WM_USERMENU_BLOCKIP) {
      EXPECT_EQ("10.1.2.3&roomId=1", f["ip"]);
    }
    if (a.command == WM_USERMENU_SETMGR) {
      EXPECT_EQ("1", f["flag"]);
    }
    if (a.command == WM_USERMENU_UNSETMGR) {
      EXPECT_EQ("0", f["flag"]);
    }
  }
}

TEST_F(UserListTest, AnActionAnsweredNoOrWithoutSessionSendsNothing) {
  Page({User(11, L"Bob")});
  const std::string logPath = Util::Log::getLogFilePath();
  mf().answers = {2};
  model->DealMenuKickOneH(11);
  w().network.sid = "";
  mf().answers = {1};
  model->DealMenuNoSayFiveM(11);
  model->DealMenuKickOneH(99);  // unknown user: no box
  EXPECT_EQ(2u, mf().boxes.size());
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(0u, Sent("/c/single/dokick.action"));
  EXPECT_EQ(0u, Sent("/c/single/dobanchat.action"));
  if (!logPath.empty()) {
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(std::string::npos,
              text.str().find("CUserListLogic::DealMenuNoSayFiveM | sid is null."));
  }
}

TEST_F(UserListTest, AKickOutDuringTheBoxTouchesNothingFreed) {
  Page({User(11, L"Bob")});
  const HWND roomHwnd = room()->GetHWND();
  mf().answers = {1, 1};
  mf().inBox = [roomHwnd] { SendMessageW(roomHwnd, WM_KICKED_OUT, 0, 0); };
  // The right click makes Bob the list window's menu user; its command
  // comes back to the list window as the menu would post it.
  ASSERT_TRUE(m_driver->RightClick(Row(11)));
  EXPECT_EQ(11, model->ListWnd()->MenuUser());
  SendMessageW(ListHwnd(), WM_USERMENU_KICK, 0, 0);
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(nullptr, room());
  EXPECT_EQ(1, mf().hall);
  EXPECT_EQ((std::vector<std::wstring>{L"踢出房间操作", L"房间提醒"}), mf().Captions());
  EXPECT_EQ(0u, Sent("/c/single/dokick.action"));
}

TEST_F(UserListTest, Snapshot) {
  const std::string out = zavo_test::SnapshotDir();
  mf().medalPaths[L"m1"] = L"UserListWnd\\other\\5.png";
  ChatRoomUserInfo vip = User(11, L"紫色会员", 30);
  vip.vipType = 1;
  vip.fanLevel = 22;
  ChatRoomMedal medal;
  medal.clientPic = L"m1";
  vip.medals.push_back(medal);
  ChatRoomUserInfo tall = User(12, L"{b}靓号{/b}", 20);
  tall.masterNoIcon = "http://127.0.0.1:1/prenum.gif";
  tall.roomRole3 = true;
  tall.masterLevel = 18;
  ChatRoomUserInfo patrol = User(13, L"巡管", 10);
  patrol.userType = 10;
  patrol.agent = 1;
  ChatRoomUserInfo broker = User(14, L"经纪人", 5);
  broker.roomRole5 = true;
  broker.roomRole4 = true;
  broker.fanLevel = 3;
  ChatRoomUserInfo host = Host();
  Page({host, vip, tall, patrol, broker, User(15, L"普通观众")});
  int guests = 12;
  Feed(GUEST_COUNT, &guests);
  // A nick that looks like markup stays plain text.
  EXPECT_EQ(L"{b}靓号{/b}", std::wstring(Sub(12, L"nickname_lab")->GetText().GetData()));
  EXPECT_TRUE(
      m_driver->SaveWindowPng(ListHwnd(), Utf8ToWide(out + "/liveroom-user-list.png").c_str()));
}

// The chat server's page, read by the chat plug-in's own dispatch and
// parsers and handed to the room's listener as the plug-in does.
TEST_F(UserListTest, AChatServerPageWithEveryKindOfUser) {
  chatpeer::Fixture fixture;
  ASSERT_TRUE(chatpeer::LoadFixture(chatpeer::FixtureDir() + "/users_page_roles.json", fixture));
  const std::string frame =
      chatpeer::FrameBytes(fixture.msgtype, fixture.action, chatpeer::Compress(fixture.body));
  CLiveRoomWnd* r = room();
  CChatRoom session(
      [r](MESSAGE_TYPE type, void* payload) { return r->OnChatRoomMsg(type, payload); });
  session.SetEnteredForTest(true);
  // The session is handed a frame without its length word, as the TCP
  // client cuts it.
  session.HandleRecvData(reinterpret_cast<const uint8_t*>(frame.data()) + 4, frame.size() - 4);
  m_driver->Pump();
  EXPECT_TRUE(HostAreaVisible());
  // Equal sortNum keeps the page order; the hidden user of another viewer
  // and userType 20 get no row.
  EXPECT_EQ((std::vector<int64_t>{21, 24, 22, 23}), Rows());
  EXPECT_EQ(nullptr, model->FindUser(31));
  ASSERT_NE(nullptr, model->FindUser(30));
  EXPECT_EQ(L"<b>Bold</b>", std::wstring(Sub(22, L"nickname_lab")->GetText().GetData()));
  EXPECT_EQ(L"{c #ff0000}red{/c}", std::wstring(Sub(23, L"nickname_lab")->GetText().GetData()));
  EXPECT_EQ(L"巡管", std::wstring(Sub(21, L"manager_ctl")->GetToolTip().GetData()));
  EXPECT_EQ(L"房间管理员", std::wstring(Sub(24, L"manager_ctl")->GetToolTip().GetData()));
}

TEST_F(UserListTest, TheSearchIsDrivenFromTheKeyboard) {
  Page({User(11, L"Tom"), User(12, L"ATOMIC"), User(14, L"tom"), User(15, L"tom")});
  ASSERT_TRUE(m_driver->Click(model->ListWnd()->GetPaintManager()->FindControl(L"search_opt")));
  ASSERT_TRUE(m_driver->TypeText(ListHwnd(), L"search_edt", L"tom"));
  CUserSearchWnd* search = model->SearchWnd();
  ASSERT_EQ(4, search->RowCount());
  for (UINT key : {VK_DOWN, VK_DOWN, VK_UP, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN})
    m_driver->PressKey(ListHwnd(), key);
  EXPECT_EQ(3, search->List()->GetCurSel());  // stops at the last row
  m_driver->PressEnter(ListHwnd());
  m_driver->AdvanceClock(40);
  EXPECT_EQ(15, model->SelectedRowUser());
  EXPECT_FALSE(IsWindowVisible(search->GetHWND()));
  // Escape in the list window closes nothing: it is the room's child.
  m_driver->PressEscape(ListHwnd());
  EXPECT_TRUE(IsWindow(ListHwnd()));
}

// A match's row shows the name it was found by: the host's own nick, not
// the room's name for him; and a match whose viewer left keeps that name
// when its row is built again (here by keys that scroll it away and back).
TEST_F(UserListTest, SearchRowsShowTheNameThatMatchedAlsoOnceTheViewerLeft) {
  ChatRoomUserInfo host = Host();
  host.masterNick = L"Ming the host";  // the room calls him "小明"
  std::vector<ChatRoomUserInfo> page{host};
  for (int i = 0; i < 100; ++i)
    page.push_back(User(100 + i, L"ming" + std::to_wstring(i), 100 - i));
  Page(page);
  ASSERT_TRUE(m_driver->Click(model->ListWnd()->GetPaintManager()->FindControl(L"search_opt")));
  ASSERT_TRUE(m_driver->TypeText(ListHwnd(), L"search_edt", L"MING"));
  CUserSearchWnd* search = model->SearchWnd();
  ASSERT_NE(nullptr, search);
  ASSERT_EQ(101, search->RowCount());
  ASSERT_EQ(5, search->MatchAt(0));  // ids in ascending order: the host first
  ASSERT_NE(nullptr, search->RowAt(0));
  EXPECT_EQ(L"Ming the host", std::wstring(search->RowAt(0)->GetText().GetData()));
  const int left = 2;  // "ming1"
  ASSERT_EQ(101, search->MatchAt(left));
  UserLeaveInfo leave;
  leave.masterId = 101;
  Feed(USER_LEAVE, &leave);
  ASSERT_EQ(nullptr, model->FindUser(101));
  // Down far enough that the first rows are dropped, then back up.
  for (int i = 0; i < 80; ++i) m_driver->PressKey(ListHwnd(), VK_DOWN);
  m_driver->Pump();
  ASSERT_EQ(79, search->List()->GetCurSel());
  ASSERT_EQ(nullptr, search->RowAt(left)) << "the row was dropped";
  for (int i = 0; i < 79; ++i) m_driver->PressKey(ListHwnd(), VK_UP);
  m_driver->Pump();
  ASSERT_EQ(0, search->List()->GetCurSel());
  ASSERT_NE(nullptr, search->RowAt(left));
  EXPECT_EQ(L"ming1", std::wstring(search->RowAt(left)->GetText().GetData()));
  EXPECT_EQ(L"Ming the host", std::wstring(search->RowAt(0)->GetText().GetData()));
  EXPECT_EQ(L"ming2", std::wstring(search->RowAt(left + 1)->GetText().GetData()));
  // A new page: the matches were of the users before it, and go.
  Page({User(300, L"ming300")});
  EXPECT_EQ(0, search->RowCount());
  EXPECT_FALSE(IsWindowVisible(search->GetHWND()));
}
