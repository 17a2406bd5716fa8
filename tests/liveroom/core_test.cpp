// The plug-in core: the 901/903 table, the network box, windows left under
// modal loops, and picture tags through the real resource manager.
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "TempFiles.h"
#include "IOrbocast.h"
#include "RoomTestEnv.h"
#include "rc/IRcMgr.h"
#include "win32/window.h"

using namespace roomtest;

namespace {

ReqTaskContext Ctx(const char* tag, uintptr_t p1 = 0) { return MakeReqTaskContext(tag, p1); }

using zavo_test::ReadFile;

}  // namespace

class CoreTest : public RoomTest {
 protected:
  void Result(unsigned task, int code, const wchar_t* text, const ReqTaskContext* ctx = nullptr) {
    std::wstring t = text ? text : L"";
    Event(901, task, text ? &t : nullptr, static_cast<uintptr_t>(static_cast<intptr_t>(code)),
          const_cast<ReqTaskContext*>(ctx));
  }
};

TEST_F(CoreTest, RegistersTheComponentAndListensAtLevelFour) {
  void* found = nullptr;
  ASSERT_EQ(0, w().core->QueryComponent(L"core_OrboLiveRoom", &found));
  EXPECT_EQ(static_cast<IOrboLiveRoom*>(&core()), found);
}

struct RowCase {
  unsigned task;
  int code;
  const wchar_t* text;
  const wchar_t* caption;  // null: no box
  const wchar_t* boxText;
  const wchar_t* boxText2;
  int type;
};

// Every box-showing row, with a room window and without one.
TEST_F(CoreTest, ResultRowsShowTheirBoxesOnlyWithARoom) {
  const RowCase rows[] = {
      {439, 1, L"不行", L"提示", L"操作失败", L"不行", 2},
      {439, 0, L"", L"提示", L"操作成功", L"", 0},
      {461, 200000, L"x", L"发送飞屏失败", L"发送失败", L"您的晶币不足", 2},
      {461, 14, L"x", L"发送飞屏失败", L"飞屏最多只能发送20个字", L"", 2},
      {461, 99, L"服务忙", L"发送飞屏失败", L"服务忙", L"", 2},
      {463, 1, L"已满", L"加入抢礼失败", L"已满", L"", 2},
      {466, 200000, L"", L"开宝箱失败", L"余额不足", L"", 2},
      {466, 500002, L"", L"开宝箱失败", L"宝箱活动还没有开始", L"", 2},
      {466, 500003, L"", L"开宝箱失败", L"没有这个宝箱", L"", 2},
      {466, 7, L"", nullptr, nullptr, nullptr, 0},
      {470, 9, L"", L"抢红包失败", L"需要财富1级才可领取", L"", 2},
      {470, 5, L"抢完了", L"抢红包失败", L"抢完了", L"", 2},
      {470, 0, L"", nullptr, nullptr, nullptr, 0},
      {442, 1, L"失败了", L"提示", L"关闭直播失败", L"失败了", 2},
      {440, 1, L"x", nullptr, nullptr, nullptr, 0},
      {455, 1, L"x", nullptr, nullptr, nullptr, 0},
      {457, 1, L"x", nullptr, nullptr, nullptr, 0},
  };
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  for (const RowCase& r : rows) {
    SCOPED_TRACE(testing::Message() << r.task << "/" << r.code);
    mf().boxes.clear();
    Result(r.task, r.code, r.text);
    if (!r.caption) {
      EXPECT_TRUE(mf().boxes.empty());
      continue;
    }
    ASSERT_EQ(1u, mf().boxes.size());
    EXPECT_EQ(r.caption, mf().boxes[0].caption);
    EXPECT_EQ(r.boxText, mf().boxes[0].text);
    EXPECT_EQ(r.boxText2, mf().boxes[0].text2);
    EXPECT_EQ(r.type, mf().boxes[0].type);
    EXPECT_EQ(room()->GetHWND(), mf().boxes[0].owner);
  }
  core().ExitLiveRoom();
  mf().boxes.clear();
  for (const RowCase& r : rows) Result(r.task, r.code, r.text);
  EXPECT_TRUE(mf().boxes.empty());
}

TEST_F(CoreTest, AdminFailuresUseThePlainTestBox) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  const size_t before = win32::GetShownMessageBoxes().size();
  Result(435, 0, L"ok");
  Result(447, 3, L"踢不动");
  auto shown = win32::GetShownMessageBoxes();
  ASSERT_EQ(before + 1, shown.size());
  EXPECT_EQ(L"test", shown.back().caption);
  EXPECT_EQ(L"踢不动", shown.back().text);
}

TEST_F(CoreTest, SendGiftFailuresShowOneBoxAtATime) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  w().server->clearRequests();
  // A second failure while the first box is open adds no box and no refresh.
  mf().inBox = [&] { Result(433, 200000, L"余额不足"); };
  Result(433, 200000, L"余额不足");
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"送礼失败", mf().boxes[0].caption);
  EXPECT_EQ(L"赠送失败", mf().boxes[0].text);
  EXPECT_EQ(L"您的晶币不足", mf().boxes[0].text2);
  EXPECT_EQ(L"充值", mf().boxes[0].ok);
  EXPECT_EQ(1, mf().payment);  // "充值" was chosen
  ASSERT_TRUE(w().PumpUntil([&] { return !w().Requests("/c/balance.action").empty(); }));
  EXPECT_EQ(1u, w().Requests("/c/balance.action").size());

  // Out of stock: that box alone, no refresh.
  mf().boxes.clear();
  w().server->clearRequests();
  Result(433, 200000, L"对不起，您的库存不足");
  Result(433, 2, L"");
  ASSERT_EQ(2u, mf().boxes.size());
  EXPECT_EQ(L"对不起，您的库存不足", mf().boxes[0].text);
  EXPECT_EQ(L"对不起，您的库存不足", mf().boxes[1].text);
  // Success refreshes the balance.
  Result(433, 0, L"ok");
  ASSERT_TRUE(w().PumpUntil([&] { return !w().Requests("/c/balance.action").empty(); }));
  EXPECT_EQ(1u, w().Requests("/c/balance.action").size());
}

TEST_F(CoreTest, TransportFailureOfTheInitRequestShowsTheRetryScreen) {
  // Without a room nothing happens.
  ReqTaskContext stale = Ctx("init_live_room", 1);
  Event(903, 425, reinterpret_cast<void*>(-1), 0, &stale);
  EXPECT_TRUE(mf().boxes.empty());

  zavo_peer::Reply silent;
  silent.silent = true;
  w().server->setReply("/c/single/init.action", silent);
  // A room of its own: the unanswered request stays in flight, and the
  // request core refuses a duplicate of it.
  ASSERT_TRUE(core().EnterLiveRoom(mf().hwnd, 9100, L""));
  // One of an earlier entry is dropped, the current one shows the screen.
  ReqTaskContext old = Ctx("init_live_room", room()->Generation() - 1);
  Event(903, 425, reinterpret_cast<void*>(-1), 0, &old);
  EXPECT_TRUE(Visible(L"vLoadScreen"));
  ReqTaskContext cur = Ctx("init_live_room", room()->Generation());
  Event(903, 425, reinterpret_cast<void*>(-1), 0, &cur);
  EXPECT_TRUE(Visible(L"vLoadFailureScreen"));
  EXPECT_FALSE(Visible(L"vLoadScreen"));
  EXPECT_TRUE(mf().boxes.empty());
  EXPECT_EQ(0, mf().hall);
  // The server never answers: its request is not waited for.
  core().ExitLiveRoom();
  orbocast::OrboFactory::getOrbocast()->clearRequests();
}

TEST_F(CoreTest, NetworkBackWhileItsBoxIsOpenKeepsTheRoom) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  mf().holdBoxes = true;
  mf().inBox = [&] {
    EXPECT_TRUE(core().IsNetworkLost());
    // A second loss while the box is up shows no second box.
    Event(104, 500, nullptr, 0, nullptr);
    Event(104, 501, nullptr, 0, nullptr);
  };
  Event(104, 500, nullptr, 0, nullptr);
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"网络异常", mf().boxes[0].caption);
  EXPECT_EQ(L"您的网好像断开了，请尽快检查！", mf().boxes[0].text);
  EXPECT_FALSE(core().IsNetworkLost());
  EXPECT_EQ(0, mf().hall);
  EXPECT_NE(nullptr, room());
  EXPECT_EQ(nullptr, FindWindowW(L"OrboDuiMessageBox", L"网络异常"));
}

TEST_F(CoreTest, ConfirmingTheNetworkBoxWhileDownGoesToTheHall) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  Event(104, 500, nullptr, 0, nullptr);
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(1, mf().hall);
  EXPECT_EQ(nullptr, room());
  EXPECT_FALSE(FindWindowW(L"UILiveRoomWnd", nullptr));
  Event(104, 501, nullptr, 0, nullptr);
}

// A kick-out reaching ExitLiveRoom inside a box opened by room code: the
// window is hidden at once and deleted after the box returned (ASan checks
// that nothing freed is touched).
TEST_F(CoreTest, LeavingInsideAModalBoxDefersTheDelete) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  mf().inBox = [&] {
    core().ExitLiveRoom();
    EXPECT_EQ(nullptr, room());
    EXPECT_EQ(0, core().GetLiveRoomId());
  };
  Result(439, 1, L"x");
  EXPECT_EQ(nullptr, room());
  EXPECT_FALSE(FindWindowW(L"UILiveRoomWnd", nullptr));
  EXPECT_EQ(1, mf().resetTitle);

  // The same inside the room window's own reply handling (box, then hall).
  SetInitReply("{\"code\":3,\"msg\":\"x\"}");
  mf().inBox = [&] { core().ExitLiveRoom(); };
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  EXPECT_EQ(0, mf().hall);  // the room was gone: no second way back
  EXPECT_EQ(nullptr, room());
  EXPECT_FALSE(FindWindowW(L"UILiveRoomWnd", nullptr));
}

// --- pictures ----------------------------------------------------------------

class PictureTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    zavo_peer::Reply png;
    png.body = ReadFile(std::string(ZAVO_SOURCE_DIR) + "/skins/LiveRoomWnd/loading.png");
    png.contentType = "image/png";
    w().server->setReply("/pic/cover.png", png);
    w().server->setReply("/pic/ad.png", png);
    zavo_peer::Reply missing;
    missing.status = 404;
    missing.body = "no";
    w().server->setReply("/pic/missing.png", missing);
  }
  std::string Url(const char* path) { return w().server->baseUrl() + path; }
  std::wstring WUrl(const char* path) { return DuiLib::Utf8ToWide(Url(path)); }
};

TEST_F(PictureTest, ACoverAddsTheHistoryEntryOfItsOwnRoom) {
  SetInitReply(RoomBody(",\"cover\":\"" + Url("/pic/cover.png") + "\""));
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  // The entry waits for the picture: it arrives holding the picture's path
  // (the picture may already be in when the entry wait returns).
  ASSERT_TRUE(w().PumpUntil([&] { return !mf().history.empty(); }));
  EXPECT_EQ(9001, mf().history[0].roomId);
  EXPECT_EQ(L"小明的房间", mf().history[0].name);
  EXPECT_FALSE(mf().history[0].picture.empty());
  EXPECT_EQ(0u, core().PendingPictureCount());
}

TEST_F(PictureTest, ALateCoverStillNamesTheRoomThatAskedForIt) {
  // The cover is held until the room has changed.
  zavo_peer::Reply slow;
  slow.body = ReadFile(std::string(ZAVO_SOURCE_DIR) + "/skins/LiveRoomWnd/loading.png");
  slow.gate = "cover";
  w().server->setReply("/pic/slow.png", slow);
  SetInitReply(RoomBody(",\"cover\":\"" + Url("/pic/slow.png") + "\""));
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  std::string other = RoomBody();
  other.replace(other.find("小明的房间"), std::string("小明的房间").size(), "小红的房间");
  SetInitReply(other);
  ASSERT_TRUE(core().ChangeLiveRoom(9002));
  ASSERT_TRUE(w().PumpUntil([&] {
    return !mf().titles.empty() && core().GetLiveRoomId() == 9002 && mf().titles.size() == 2;
  }));
  ASSERT_EQ(1u, mf().history.size());
  EXPECT_EQ(9002, mf().history[0].roomId);  // no cover: at once
  w().server->openGate("cover");
  ASSERT_TRUE(w().PumpUntil([&] { return mf().history.size() >= 2; }));
  EXPECT_EQ(9001, mf().history[1].roomId);
  EXPECT_EQ(L"小明的房间", mf().history[1].name);
  EXPECT_FALSE(mf().history[1].picture.empty());
  EXPECT_EQ(0u, core().PendingPictureCount());
}

TEST_F(PictureTest, StatesOtherThanReadyOrFailedKeepTheTag) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  // The real completion (a failure) comes only with the next idle pass.
  ReqTaskContext* tag = new ReqTaskContext(Ctx("get_advertisement_pic"));
  const uintptr_t number = core().GetAvaterPicture(tag, WUrl("/pic/missing.png"));
  ASSERT_NE(0u, number);
  EXPECT_EQ(number, tag->param2);
  EXPECT_EQ(1u, core().PendingPictureCount());

  boost::shared_ptr<RcMgr::RcInfo> waiting(new RcMgr::RcInfo(WUrl("/pic/never.png"), 7));
  waiting->setState(2);
  core().OnAvaterPictureReady(waiting, tag);
  EXPECT_EQ(1u, core().PendingPictureCount());

  boost::shared_ptr<RcMgr::RcInfo> ready(new RcMgr::RcInfo(WUrl("/pic/never.png"), 7));
  ready->setState(RcMgr::RC_STATE_READY);
  const std::wstring file =
      DuiLib::Utf8ToWide(std::string(ZAVO_SOURCE_DIR) + "/skins/LiveRoomWnd/loading.png");
  ready->setLocalPath(file);
  core().OnAvaterPictureReady(ready, tag);  // the receiver runs, the tag is freed
  EXPECT_EQ(0u, core().PendingPictureCount());
  EXPECT_EQ(file, std::wstring(room()->GetPaintManager()->FindControl(L"adver_btn")->GetBkImage()));
  core().OnAvaterPictureReady(ready, tag);  // a freed tag is not looked at (ASan)
  ASSERT_TRUE(w().PumpUntilFetched(WUrl("/pic/missing.png")));  // nor by the real completion
  EXPECT_EQ(0u, core().PendingPictureCount());
}

TEST_F(PictureTest, FailedPicturesFreeTheirTags) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  for (const char* tagText : {"get_advertisement_pic", "get_prenum_gif", "get_liveroom_icon"}) {
    ReqTaskContext* tag = new ReqTaskContext(Ctx(tagText));
    if (std::strcmp(tagText, "get_prenum_gif") == 0) tag->param1 = 42;  // the user id itself
    if (std::strcmp(tagText, "get_liveroom_icon") == 0)
      tag->param1 = reinterpret_cast<uintptr_t>(new CoverTagData());
    core().GetAvaterPicture(tag, WUrl("/pic/missing.png"));
  }
  // Nothing to fetch: the tag is freed at once.
  core().GetAvaterPicture(new ReqTaskContext(Ctx("get_advertisement_pic")), L"");
  EXPECT_EQ(3u, core().PendingPictureCount());
  ASSERT_TRUE(w().PumpUntil([&] { return core().PendingPictureCount() == 0; }));
  EXPECT_EQ(1u, mf().history.size());  // the room's own entry, none from the failed cover
}

// The plug-in itself: listed in the plug-in list and exporting its entry
// points (started for real by the launcher; here the linked core is).
TEST(LiveRoomPlugin, IsListedAndExportsItsEntryPoints) {
  const std::string list = ReadFile(std::string(ZAVO_BIN_DIR) + "/OBPlugin.xml");
  EXPECT_NE(std::string::npos, list.find("name=\"OrboLiveRoom\""));
  EXPECT_NE(std::string::npos, list.find(">OrboLiveRoom.dll<"));
  // Before the main window, which enters rooms through it.
  EXPECT_LT(list.find("OrboLiveRoom"), list.find("OrboMainFrame") == std::string::npos
                                           ? list.size()
                                           : list.find("OrboMainFrame"));
  void* lib =
      dlopen((std::string(ZAVO_BIN_DIR) + "/OrboLiveRoom.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  EXPECT_NE(nullptr, dlsym(lib, "Dll_Startup"));
  EXPECT_NE(nullptr, dlsym(lib, "Dll_Shutdown"));
  dlclose(lib);
}

// The room window object cannot be made: the box says so and the hall shows.
TEST_F(CoreTest, ARoomObjectThatCannotBeMadeGoesBackToTheHall) {
  core().SetWndFactoryForTests([]() -> CLiveRoomWnd* { return nullptr; });
  EXPECT_FALSE(core().EnterLiveRoom(mf().hwnd, 9001, L""));
  core().SetWndFactoryForTests(nullptr);
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"进入失败", mf().boxes[0].caption);
  EXPECT_EQ(L"创建直播间对象失败", mf().boxes[0].text);
  EXPECT_EQ(L"确定", mf().boxes[0].ok);
  EXPECT_EQ(L"取消", mf().boxes[0].cancel);
  EXPECT_EQ(2, mf().boxes[0].type);
  EXPECT_EQ(1, mf().hall);
  EXPECT_EQ(nullptr, room());
  EXPECT_TRUE(w().Requests("/c/single/init.action").empty());
}

// No room has id 0: entering it is refused as a change to it is, and no
// request goes out.
TEST_F(CoreTest, EnteringRoomZeroIsRefused) {
  EXPECT_FALSE(core().EnterLiveRoom(mf().hwnd, 0, L""));
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"进入失败", mf().boxes[0].caption);
  EXPECT_EQ(L"直播间不存在", mf().boxes[0].text);
  EXPECT_EQ(1, mf().boxes[0].type);
  EXPECT_EQ(1, mf().hall);
  EXPECT_EQ(nullptr, room());
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(w().Requests("/c/single/init.action").empty());
}
