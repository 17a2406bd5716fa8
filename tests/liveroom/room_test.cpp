// The room window against the platform server: entering, the reply codes,
// the room start and exit, room changes, layout and the screens.
#include <cstdlib>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <set>
#include <vector>

#include "TempFiles.h"
#include "RoomTestEnv.h"
#include "UI/Chat/ChatRoomWnd.h"

using namespace roomtest;

namespace {

const char* kStartPaths[] = {"/c/advert.action",   "/c/gift.action",           "/c/myGifts.action",
                             "/c/game.action",     "/c/redBagRoomInit.action", "/c/boxList.action",
                             "/c/boxStatus.action"};

bool HasRoomWindow() { return FindWindowW(L"UILiveRoomWnd", nullptr) != nullptr; }

}  // namespace

TEST_F(RoomTest, EntersStartsAndLeavesARoom) {
  ASSERT_TRUE(core().EnterLiveRoom(mf().hwnd, 9001, L""));
  ASSERT_NE(nullptr, room());
  EXPECT_EQ(9001, core().GetLiveRoomId());
  EXPECT_TRUE(Visible(L"vLoadScreen"));
  EXPECT_FALSE(Visible(L"hMainArea"));
  ASSERT_TRUE(w().PumpUntil([&] { return !mf().titles.empty(); }));

  auto init = w().Requests("/c/single/init.action");
  ASSERT_EQ(1u, init.size());
  auto f = World::Fields(init[0]);
  EXPECT_EQ("2", f["platform"]);
  EXPECT_EQ("sid-1", f["usid"]);
  EXPECT_EQ("9001", f["roomId"]);

  // Title and share link (the site and the host's number when none was given).
  EXPECT_EQ(L"小明的直播间", mf().titles[0].first);
  EXPECT_EQ(L"http://web.test/88", mf().titles[0].second);
  // No cover: the history entry comes at once.
  ASSERT_EQ(1u, mf().history.size());
  EXPECT_EQ(9001, mf().history[0].roomId);
  EXPECT_EQ(L"小明的房间", mf().history[0].name);
  EXPECT_EQ(L"", mf().history[0].picture);
  EXPECT_TRUE(mf().boxes.empty());
  EXPECT_TRUE(Visible(L"hMainArea"));
  EXPECT_FALSE(Visible(L"vLoadScreen"));
  EXPECT_FALSE(Visible(L"vLoadFailureScreen"));
  EXPECT_EQ(1, room()->GetLiveState());  // someone else is live

  // The room's start requests.
  ASSERT_TRUE(w().PumpUntil([&] {
    for (const char* p : kStartPaths)
      if (w().Requests(p).empty()) return false;
    return true;
  }));
  EXPECT_EQ("sid-1", World::Fields(w().Requests("/c/myGifts.action")[0])["usid"]);
  EXPECT_EQ("9001", World::Fields(w().Requests("/c/redBagRoomInit.action")[0])["roomId"]);

  core().ExitLiveRoom();
  EXPECT_EQ(nullptr, room());
  EXPECT_EQ(0, core().GetLiveRoomId());
  EXPECT_EQ(1, mf().resetTitle);
  EXPECT_FALSE(HasRoomWindow());
  core().ExitLiveRoom();  // harmless
  EXPECT_EQ(1, mf().resetTitle);
}

TEST_F(RoomTest, EnteringTwiceKeepsTheWindow) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  CLiveRoomWnd* first = room();
  EnterAndWait(9002);
  EXPECT_EQ(first, room());
  EXPECT_EQ(9002, core().GetLiveRoomId());
  EXPECT_EQ(2u, mf().titles.size());
}

// body with its first from replaced by to.
static std::string Without(std::string body, const std::string& from, const std::string& to) {
  const size_t at = body.find(from);
  if (at != std::string::npos) body.replace(at, from.size(), to);
  return body;
}

struct ReplyCase {
  const char* name;
  std::string body;
  int status;
  const wchar_t* caption;  // null: no box
  const wchar_t* text;
  const wchar_t* text2;
  int hall, logouts;
  bool failureScreen;
};

TEST_F(RoomTest, ReplyCodes) {
  const ReplyCase cases[] = {
      {"logged out", "{\"code\":1,\"msg\":\"x\"}", 200, L"进入失败", L"请重新登录",
       L"您的登录状态失效", 1, 1, false},
      {"banned", "{\"code\":3,\"msg\":\"x\"}", 200, L"禁止进入", L"您被禁止进入任何直播间",
       L"您可以去官方论坛申诉", 1, 0, false},
      {"banned here", "{\"code\":100015,\"msg\":\"x\"}", 200, L"禁止进入", L"您被禁止进入本直播间",
       L"请文明发言,尊重他人", 1, 0, false},
      {"other", "{\"code\":42,\"msg\":\"房间已关闭\"}", 200, L"进入失败", L"房间已关闭", L"", 1, 0,
       false},
      {"transport", "oops", 500, nullptr, nullptr, nullptr, 0, 0, true},
      // Successes without what the room needs: the failure screen, never an
      // empty room.
      {"success without obj", "{\"code\":0,\"msg\":\"ok\"}", 200, nullptr, nullptr, nullptr, 0, 0,
       true},
      {"success with empty obj", "{\"code\":0,\"obj\":{}}", 200, nullptr, nullptr, nullptr, 0, 0,
       true},
      {"success cut short", RoomBody().substr(0, 120), 200, nullptr, nullptr, nullptr, 0, 0, true},
      {"obj mistyped", "{\"code\":0,\"obj\":[1,2]}", 200, nullptr, nullptr, nullptr, 0, 0, true},
      {"roomInfo mistyped", Without(RoomBody(), "\"roomInfo\":{", "\"roomInfo\":\"x\",\"y\":{"),
       200, nullptr, nullptr, nullptr, 0, 0, true},
      {"no room id", Without(RoomBody(), "\"roomId\":9001,", ""), 200, nullptr, nullptr, nullptr, 0,
       0, true},
      {"no host", Without(RoomBody(), "\"masterId\":5,\"masterNo\"", "\"masterNo\""), 200, nullptr,
       nullptr, nullptr, 0, 0, true},
      {"no chat node", Without(RoomBody(), "\"chatNodeIp\":\"127.0.0.1\",", ""), 200, nullptr,
       nullptr, nullptr, 0, 0, true},
      {"chat node mistyped",
       Without(RoomBody(), "\"chatNodeIp\":\"127.0.0.1\"", "\"chatNodeIp\":[1]"), 200, nullptr,
       nullptr, nullptr, 0, 0, true},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    mf().boxes.clear();
    mf().hall = mf().logouts = 0;
    SetInitReply(c.body, c.status);
    EnterAndWait();
    if (c.caption) {
      ASSERT_EQ(1u, mf().boxes.size());
      EXPECT_EQ(c.caption, mf().boxes[0].caption);
      EXPECT_EQ(c.text, mf().boxes[0].text);
      EXPECT_EQ(c.text2, mf().boxes[0].text2);
      EXPECT_EQ(2, mf().boxes[0].type);
    } else {
      EXPECT_TRUE(mf().boxes.empty());
    }
    EXPECT_EQ(c.hall, mf().hall);
    EXPECT_EQ(c.logouts, mf().logouts);
    EXPECT_EQ(c.hall != 0, room() == nullptr);
    EXPECT_EQ(c.failureScreen, Visible(L"vLoadFailureScreen"));
    EXPECT_TRUE(mf().titles.empty());
    core().ExitLiveRoom();
  }
}

TEST_F(RoomTest, RetryFromTheFailureScreenEntersTheRoom) {
  SetInitReply("down", 503);
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_TRUE(Visible(L"vLoadFailureScreen"));
  SetInitReply(RoomBody());
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"btnRetryEnter"));
  EXPECT_TRUE(Visible(L"vLoadScreen"));
  ASSERT_TRUE(w().PumpUntil([&] { return !mf().titles.empty(); }));
  EXPECT_FALSE(Visible(L"vLoadFailureScreen"));
  EXPECT_EQ(2u, w().Requests("/c/single/init.action").size());
}

// After a change, the earlier room's late reply must not start the new room.
TEST_F(RoomTest, TheOldRoomsReplyAfterAChangeIsDropped) {
  zavo_peer::Reply slow;
  slow.body = RoomBody();  // 小明, room 9001
  slow.delayMs = 400;
  w().server->setReply("/c/single/init.action", slow);
  ASSERT_TRUE(core().EnterLiveRoom(mf().hwnd, 9001, L""));
  ASSERT_TRUE(w().server->waitForRequests(1, 5000));
  std::string other = RoomBody();
  other.replace(other.find("小明\""), std::string("小明\"").size(), "小红\"");
  SetInitReply(other);
  ASSERT_TRUE(core().ChangeLiveRoom(9002));
  ASSERT_TRUE(w().PumpUntil([&] { return !mf().titles.empty(); }));
  EXPECT_EQ(L"小红的直播间", mf().titles[0].first);
  // The slow reply arrives now and is dropped.
  ASSERT_TRUE(w().PumpUntil([&] { return w().server->requestCount() >= 9; }));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(1u, mf().titles.size());
  EXPECT_EQ(9002, core().GetLiveRoomId());
  EXPECT_TRUE(mf().boxes.empty());
}

TEST_F(RoomTest, GoingToTheSameRoomOrToNoneKeepsTheRoom) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  PostMessageW(room()->GetHWND(), WM_GO_ROOM, 9001, 0);
  PostMessageW(room()->GetHWND(), WM_GO_ROOM, 0, 0);
  ASSERT_TRUE(w().PumpUntilIdle());
  ASSERT_EQ(2u, mf().boxes.size());
  EXPECT_EQ(L"您已在该直播间中", mf().boxes[0].text);
  EXPECT_EQ(L"直播间不存在", mf().boxes[1].text);
  EXPECT_EQ(9001, core().GetLiveRoomId());
  EXPECT_TRUE(Visible(L"hMainArea"));
}

TEST_F(RoomTest, RightColumnFollowsTheClientWidth) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  struct {
    int width, right;
  } cases[] = {{1400, 420}, {1200, 342}, {1000, 342}};  // below 1140 it keeps its width
  for (auto c : cases) {
    mf().client.cx = c.width;
    core().ResizeLiveRoom();
    RECT rc;
    GetWindowRect(room()->GetHWND(), &rc);
    EXPECT_EQ(c.width, rc.right - rc.left);
    EXPECT_EQ(c.right, room()->GetPaintManager()->FindControl(L"right")->GetFixedWidth())
        << c.width;
  }
}

// At the main window's default size (1200x720: the room is 40 pixels lower)
// every area lies whole in the room and the chat view holds ten lines (20
// pixels a line, the page's padding and its 30-pixel bar); a larger window
// gives its extra height to the player and the chat view.
TEST_F(RoomTest, EveryAreaShowsWholeAtTheDefaultSize) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  const wchar_t* areas[] = {
      L"room_bar",    L"notice_txt",       L"btnsigin",         L"btnopenbox",
      L"vCenterTop",  L"hPlayContainer",   L"vUnderPlayerArea", L"broadcast",
      L"vRunWayArea", L"GiftStore",        L"UserList",         L"vGiftPresentRecordArea",
      L"adver_btn",   L"vRankingListArea", L"chat_web",         L"right"};
  auto pos = [&](const wchar_t* name) {
    DuiLib::CControlUI* c = room()->GetPaintManager()->FindControl(name);
    return c ? c->GetPos() : RECT{0, 0, 0, 0};
  };
  auto layOut = [&](int width, int height) {
    mf().client = SIZE{width, height};
    core().ResizeLiveRoom();
    ASSERT_TRUE(w().PumpUntilIdle());
  };
  layOut(1200, 720);
  for (const wchar_t* area : areas) {
    const RECT rc = pos(area);
    EXPECT_TRUE(rc.right > rc.left && rc.bottom > rc.top && rc.left >= 0 && rc.top >= 0 &&
                rc.right <= 1200 && rc.bottom <= 680)
        << DuiLib::WideToUtf8(area) << ": " << rc.left << "," << rc.top << "," << rc.right << ","
        << rc.bottom;
  }
  const RECT chat = pos(L"chat_web"), player = pos(L"hPlayContainer");
  EXPECT_GE(chat.bottom - chat.top, 10 * 20 + 12 + 30);
  // The special-present banner starts 45 pixels left of the player column.
  EXPECT_GE(pos(L"tcPlayer").left - 45, 0);
  layOut(1600, 1000);
  const RECT chatBig = pos(L"chat_web"), playerBig = pos(L"hPlayContainer");
  EXPECT_GE(chatBig.bottom - chatBig.top, chat.bottom - chat.top + 280);
  EXPECT_GE(playerBig.bottom - playerBig.top, player.bottom - player.top + 280);
  EXPECT_GT(playerBig.right - playerBig.left, player.right - player.left);
}

namespace {

// The main window's smallest size, as its skin gives it to the window manager.
SIZE SmallestMainWindow() {
  std::ifstream in(std::string(ZAVO_SOURCE_DIR) + "/skins/MainWindow/MainWindow.xml");
  std::stringstream text;
  text << in.rdbuf();
  const std::string skin = text.str();
  const size_t at = skin.find("mininfo=\"");
  int cx = 0, cy = 0;
  if (at != std::string::npos) std::sscanf(skin.c_str() + at, "mininfo=\"%d,%d\"", &cx, &cy);
  return SIZE{cx, cy};
}

// Every visible named control of a window's controls, with where it must lie
// whole: inside the window and inside its parent. Rows of a scrolling list
// may stand out of view: a scrolling container's children are not walked.
void CollectNamed(DuiLib::CControlUI* c, const RECT& bounds, const std::string& where,
                  std::vector<std::string>* faults) {
  if (!c || !c->IsVisible()) return;
  const RECT rc = c->GetPos();
  const std::string name = DuiLib::WideToUtf8(c->GetName().str());
  // The broadcast strip's messages run through a layout wider than any room.
  if (name == "broadcast_layout") return;
  if (!name.empty() &&
      (rc.right <= rc.left || rc.bottom <= rc.top || rc.left < bounds.left || rc.top < bounds.top ||
       rc.right > bounds.right || rc.bottom > bounds.bottom))
    faults->push_back(where + " " + name + ": " + std::to_string(rc.left) + "," +
                      std::to_string(rc.top) + "," + std::to_string(rc.right) + "," +
                      std::to_string(rc.bottom) + " outside " + std::to_string(bounds.left) + "," +
                      std::to_string(bounds.top) + "," + std::to_string(bounds.right) + "," +
                      std::to_string(bounds.bottom));
  auto* box = static_cast<DuiLib::CContainerUI*>(c->GetInterface(L"Container"));
  if (!box) return;
  DuiLib::CScrollBarUI* bar = box->GetVerticalScrollBar();
  if ((bar && bar->IsVisible()) || c->GetInterface(L"List") || c->GetInterface(L"VirtualList"))
    return;
  RECT inner;
  if (!DuiLib::UiIntersectRect(&inner, rc, bounds)) inner = RECT{0, 0, 0, 0};
  for (int i = 0; i < box->GetCount(); ++i) CollectNamed(box->GetItemAt(i), inner, where, faults);
}

}  // namespace

// At the main window's smallest size every named control of the room, and of
// the windows the room places over its areas (the gift store, the user list,
// the chat input), shows whole: none lies beyond its window or its parent.
// An administrator's room: the bar under the player shows its 管理 button.
TEST_F(RoomTest, EveryNamedControlShowsWholeAtTheSmallestSize) {
  std::string body = RoomBody(",\"masterLocation\":\"杭州\",\"masterExp\":6000000000");
  body.replace(body.find("\"userType\":0"), 12, "\"userType\":10");
  body.replace(body.find("\"isMute\":0"), 0, "\"masterLiveTime\":\"2026-12-17 20:30\",");
  SetInitReply(body);
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_TRUE(w().PumpUntil([&] { return !w().Requests("/c/subFans.action").empty(); }));
  const SIZE least = SmallestMainWindow();
  ASSERT_GT(least.cx, 0);
  mf().client = least;
  core().ResizeLiveRoom();
  ASSERT_TRUE(w().PumpUntilIdle());
  m_driver->AdvanceClock(200);
  ASSERT_TRUE(w().PumpUntilIdle());
  ASSERT_TRUE(Visible(L"btnUnderPlayOperation"));
  const HWND roomWnd = room()->GetHWND();
  RECT client{};
  GetClientRect(roomWnd, &client);
  ASSERT_EQ(least.cx, client.right);
  ASSERT_EQ(least.cy - 40, client.bottom);
  std::vector<std::string> faults;
  room()->GetPaintManager()->Paint();
  CollectNamed(room()->GetPaintManager()->GetRoot(), client, "room", &faults);
  // The windows over the room's areas: inside the room, their controls inside them.
  std::vector<HWND> children;
  EnumChildWindows(
      roomWnd,
      [](HWND h, LPARAM out) {
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  int walked = 0;
  for (HWND child : children) {
    DuiLib::CPaintManagerUI* pm = DuiLib::CUiTestDriver::GetManager(child);
    if (!IsWindowVisible(child) || !pm || !pm->GetRoot()) continue;
    wchar_t cls[64] = L"";
    GetClassNameW(child, cls, 64);
    const std::string where = DuiLib::WideToUtf8(cls);
    RECT rc{};
    GetWindowRect(child, &rc);
    MapWindowPoints(nullptr, roomWnd, reinterpret_cast<POINT*>(&rc), 2);
    if (rc.left < 0 || rc.top < 0 || rc.right > client.right || rc.bottom > client.bottom)
      faults.push_back(where + " window beyond the room");
    RECT own{};
    GetClientRect(child, &own);
    pm->Paint();
    CollectNamed(pm->GetRoot(), own, where, &faults);
    ++walked;
  }
  EXPECT_GE(walked, 3) << "the gift store, the user list and the chat";
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  const std::string out = zavo_test::SnapshotDir(w().home);
  EXPECT_TRUE(
      m_driver->SaveWindowPng(roomWnd, DuiLib::Utf8ToWide(out + "/liveroom-smallest.png").c_str()));
}

TEST_F(RoomTest, Snapshots) {
  const std::string out = zavo_test::SnapshotDir(w().home);
  SetInitReply("down", 503);
  ASSERT_TRUE(core().EnterLiveRoom(mf().hwnd, 9001, L""));
  EXPECT_TRUE(m_driver->SaveWindowPng(room()->GetHWND(),
                                      DuiLib::Utf8ToWide(out + "/liveroom-loading.png").c_str()));
  ASSERT_TRUE(w().PumpUntil([&] { return Visible(L"vLoadFailureScreen"); }));
  EXPECT_TRUE(m_driver->SaveWindowPng(room()->GetHWND(),
                                      DuiLib::Utf8ToWide(out + "/liveroom-failure.png").c_str()));
  core().ExitLiveRoom();
  SetInitReply(RoomBody());
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  EXPECT_TRUE(m_driver->SaveWindowPng(room()->GetHWND(),
                                      DuiLib::Utf8ToWide(out + "/liveroom-1200.png").c_str()));
}

// The player's change is forced: the same room is entered again.
TEST_F(RoomTest, ChangeLiveRoomEntersEvenTheSameRoomAgain) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_TRUE(core().ChangeLiveRoom(9001));
  ASSERT_TRUE(w().PumpUntil([&] { return mf().titles.size() == 2; }));
  EXPECT_TRUE(mf().boxes.empty());
  EXPECT_EQ(2u, w().Requests("/c/single/init.action").size());
}

TEST_F(RoomTest, GoRoomCarriesTheWholeRoomId) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  PostMessageW(room()->GetHWND(), WM_GO_ROOM, static_cast<WPARAM>(8589934597LL), 0);
  ASSERT_TRUE(w().PumpUntil([&] { return w().Requests("/c/single/init.action").size() == 2; }));
  EXPECT_EQ("8589934597", World::Fields(w().Requests("/c/single/init.action")[1])["roomId"]);
}

namespace {

// Counts the re-placements of the gift windows the room asks for.
class PlacementCounter final : public IPresentShowSlot {
 public:
  static int& Count() {
    static int count = 0;
    return count;
  }
  void OnPictureReady(const std::wstring&, uintptr_t) override {}
  void ShowGiftWindows(bool) override {}
  void RepositionGiftWindows() override { ++Count(); }
  void OnReciveUserEnterLiveRoomMsg(HWND, const UserEnterInfo&) override {}
  void OnRecvNewNormalGiftMsg(HWND, const PresentInfo&) override {}
  void OnRecvLuckyPresentWinMsg(const std::vector<LuckyPresentWin>&, HWND) override {}
  void OnGiftWindowMessage(UINT, WPARAM, LPARAM) override {}
};

}  // namespace

// The player sits on its container at every size of the main window (a
// maximised room gets a larger video), the effects are re-placed when the
// container changes and when the main window moves, the background behind
// the player is cut to the area, and dragging the room drags the main window.
TEST_F(RoomTest, PlayerAndEffectsFollowTheRoom) {
  PlacementCounter::Count() = 0;
  CLiveRoomWnd::Makers().presentShow = [](CLiveRoomWnd*,
                                          DuiLib::CPaintManagerUI*) -> IPresentShowSlot* {
    return new PlacementCounter;
  };
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(room()->Player(), nullptr);
  HWND player = room()->Player()->GetHWND();
  DuiLib::CPaintManagerUI* pm = room()->GetPaintManager();
  auto playerRect = [&] {
    RECT r{};
    GetWindowRect(player, &r);
    MapWindowPoints(nullptr, room()->GetHWND(), reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  struct Case {
    LONG width, height;
  } sizes[] = {{1200, 800}, {1900, 1000}, {1900, 1000}, {1000, 640}, {2600, 1400}};
  for (const Case& c : sizes) {
    SCOPED_TRACE(c.width);
    const int before = PlacementCounter::Count();
    const RECT was = pm->FindControl(L"hPlayContainer")->GetPos();
    mf().client = SIZE{c.width, c.height};
    core().ResizeLiveRoom();
    m_driver->AdvanceClock(200);
    pm->Paint();
    const RECT container = pm->FindControl(L"hPlayContainer")->GetPos();
    ASSERT_GT(container.right - container.left, 0);
    EXPECT_TRUE(same(playerRect(), container))
        << "player " << playerRect().right - playerRect().left << " wide, "
        << "container " << container.right - container.left;
    EXPECT_TRUE(IsWindowVisible(player));
    // The effects follow the player when its place changed, and only then.
    EXPECT_EQ(PlacementCounter::Count() > before, !same(was, container));

    // The background behind the player: the middle of its 1212-pixel
    // picture, as wide as the area, while the area is narrower.
    DuiLib::CControlUI* top = pm->FindControl(L"vCenterTop");
    const int w = top->GetPos().right - top->GetPos().left;
    const std::wstring image = top->GetBkImage();
    int left = -1, right = -1, bottom = -1;
    const bool cut =
        std::swscanf(image.c_str(), L"file='LiveRoomWnd/bgplayercontainer.png' source='%d,0,%d,%d'",
                     &left, &right, &bottom) == 3;
    if (w < 1212) {
      ASSERT_TRUE(cut) << image;
      EXPECT_EQ(left + right, 1212) << image;
      EXPECT_LE(std::abs(right - left - w), 1) << image;
      EXPECT_EQ(bottom, 440);
    } else {
      EXPECT_EQ(image, L"LiveRoomWnd/bgplayercontainer.png");
    }
  }

  // The main window moved: it tells its descendants.
  const int before = PlacementCounter::Count();
  SendMessageW(room()->GetHWND(), WM_MOVE, 0, 0);
  EXPECT_EQ(PlacementCounter::Count(), before + 1);

  // A press on the room's frame goes on to the main window.
  static std::vector<MSG> mainGot;
  static WNDPROC mainProc = nullptr;
  mainGot.clear();
  mainProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(mf().hwnd, GWLP_WNDPROC));
  SetWindowLongPtrW(
      mf().hwnd, GWLP_WNDPROC,
      reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_NCLBUTTONDOWN) mainGot.push_back(MSG{h, m, wp, lp, 0, {}});
        return CallWindowProcW(mainProc, h, m, wp, lp);
      }));
  PostMessageW(room()->GetHWND(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(300, 60));
  m_driver->Pump();
  m_driver->Pump();
  SetWindowLongPtrW(mf().hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(mainProc));
  ASSERT_EQ(mainGot.size(), 1u);
  EXPECT_EQ(mainGot[0].wParam, static_cast<WPARAM>(HTCAPTION));
  EXPECT_EQ(mainGot[0].lParam, MAKELPARAM(300, 60));
}

// Repaints while effects are around leave the keyboard where the person put
// it: re-placing the effects (which hands the focus to the room) happens
// only when the room's layout really changed.
TEST_F(RoomTest, RepaintsLeaveTheKeyboardInTheChatInput) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(room()->PresentShow(), nullptr);
  ASSERT_NE(room()->ChatRoomWnd(), nullptr);
  PresentInfo present;
  present.action = 3;
  present.giftCount = 99;  // a digit present: its window is re-placed with the room
  present.userName = L"alice";
  present.toUserName = L"bob";
  present.giftName = L"rose";
  room()->PresentShow()->OnRecvNewNormalGiftMsg(room()->GetHWND(), present);
  m_driver->Pump();
  const HWND chat = room()->ChatRoomWnd()->GetHWND();
  ASSERT_TRUE(m_driver->Click(chat, L"edit_sendmsg"));
  ASSERT_EQ(chat, GetFocus());
  DuiLib::CPaintManagerUI* pm = room()->GetPaintManager();
  for (int pass = 0; pass < 3; ++pass) {
    pm->GetRoot()->NeedUpdate();
    pm->Paint();
    m_driver->Pump();
    EXPECT_EQ(chat, GetFocus()) << "pass " << pass;
  }
  // A real change of size still re-places them.
  mf().client = SIZE{1500, 900};
  core().ResizeLiveRoom();
  pm->Paint();
  m_driver->Pump();
}
