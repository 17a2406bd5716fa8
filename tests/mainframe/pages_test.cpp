// The personal centre (navigation, web pages, follow page, viewing-history
// page) and the activities page, played through the hall window.
#include <algorithm>
#include <fstream>
#include <list>

#include <sys/stat.h>

#include "ModalBoxes.h"
#include "pages/AcountNavigatePage.h"
#include "pages/ActivitiesPage.h"
#include "pages/AttentionPage.h"
#include "CoreFixture.h"
#include "stores/History.h"
#include "RecordingReqCore.h"
#include "TempFiles.h"
#include "pages/TileLayout.h"
#include "UIWebBrowser.h"
#include "pages/ViewHistoryPage.h"
#include "stores/WebAddress.h"
#include "util/StringEncoding.h"
#include "web/PageHost.h"
#include "win32/process.h"

using namespace mftest;
using namespace mainframe;

namespace {

// A request made without a context is recorded with an empty tag, so its line in calls then ends
// in a blank.
std::string Tag(IOrboReqMethod::PCtx ctx) { return ctx ? ctx->tag : ""; }

// Records the arguments of the requests the pages make.
class PagesReqMethod : public RecordingReqMethod {
 public:
  // Like the other overrides, this writes its name and arguments as one blank-separated line and
  // returns at once. No answer follows by itself; a test delivers it afterwards with Result,
  // mostly through Followed or Recommended.
  int GetFollowMasters(const char* usid, int pnum, int psize, PCtx ctx) override {
    calls.push_back("GetFollowMasters " + std::string(usid) + " " + std::to_string(pnum) + " " +
                    std::to_string(psize) + " " + Tag(ctx));
    return 0;
  }
  int RecommendMasters(int psize, PCtx ctx) override {
    calls.push_back("RecommendMasters " + std::to_string(psize) + " " + Tag(ctx));
    return 0;
  }
  // The call is recorded before refuse is returned, so a refused request still appears in calls.
  // Tests that count requests rely on that.
  int AddFollowMaster(const char* usid, int64_t id, PCtx ctx) override {
    calls.push_back("AddFollowMaster " + std::string(usid) + " " + std::to_string(id) + " " +
                    Tag(ctx));
    return refuse;
  }
  int DeleteFollowMaster(const char* usid, int64_t id, PCtx ctx) override {
    calls.push_back("DeleteFollowMaster " + std::string(usid) + " " + std::to_string(id) + " " +
                    Tag(ctx));
    return refuse;
  }
  int RecommendActivity(int n, PCtx ctx) override {
    calls.push_back("RecommendActivity " + std::to_string(n) + " " + Tag(ctx));
    return 0;
  }
  // 0 accepts a request and -1 plays a request core that says no. Only AddFollowMaster and
  // DeleteFollowMaster look at it; the list requests return 0 whatever it holds.
  int refuse = 0;
};

// Hands out its own method member each time, so what the pages record there can be read, and
// refuse can be set, straight through the fixture.
class PagesReqCore : public IOrboReqCore {
 public:
  IOrboReqMethod* GetReqMethod() override { return &method; }
  void Reserved() override {}
  bool HandleMsg(const IAPP_msgqueue::TMSGDATA*) override { return false; }
  PagesReqMethod method;
};

// wcsncpy fills a shorter text up with zeros but writes no terminator after a text that reaches
// the limit, so keep nicknames below 63 characters, counts below 15 and addresses below 511. The
// defaults make a host without room, live address or avatar.
RespMasterInfo Master(int64_t id, const wchar_t* nick, bool live, const wchar_t* users,
                      const wchar_t* fans, int64_t roomId = 0, const wchar_t* liveUrl = L"",
                      const wchar_t* img = L"") {
  RespMasterInfo r;
  r.masterId = id;
  wcsncpy(r.nickname, nick, 63);
  r.isLive = live;
  wcsncpy(r.userCount, users, 15);
  wcsncpy(r.masterFanNum, fans, 15);
  r.liveRoomId = roomId;
  wcsncpy(r.liveUrl, liveUrl, 511);
  wcsncpy(r.userImg, img, 511);
  return r;
}

std::wstring W(const std::string& s) { return DuiLib::Utf8ToWide(s); }

class PagesTest : public CoreFixture {
 protected:
  // The request core is registered before the main window is shown, so it is already there for
  // anything the window looks up while it is being built.
  void SetUp() override {
    CoreFixture::SetUp();
    RecordBrowserOpens();
    SharedCore().Set(L"orbo_reqcore", static_cast<IOrboReqCore*>(&reqCore));
    ASSERT_TRUE(Core().ShowMainWindow());
    ShowWindow(Hwnd(), SW_SHOW);
    // This session id comes back in the recorded follow requests as "SID-9". A test clears it to
    // play a user without a session.
    network.sid = "SID-9";
  }
  // reqCore is a member of this fixture and dies with it, so its pointer leaves the shared core
  // first. The recording browser opener goes next and the base class cleans up last.
  void TearDown() override {
    SharedCore().Set(L"orbo_reqcore", nullptr);
    win32::SetBrowserOpener(nullptr, nullptr);
    CoreFixture::TearDown();
  }
  // Returns the recorded lines of one method in the order they were made. The blank is part of the
  // comparison, so a method whose name merely begins with the one asked for does not match; the
  // equality covers a line without arguments.
  std::vector<std::string> Calls(const std::string& method) {
    std::vector<std::string> out;
    for (const std::string& c : reqCore.method.calls) {
      if (c.compare(0, method.size() + 1, method + " ") == 0 || c == method) out.push_back(c);
    }
    return out;
  }
  CAcountNavigatePage* Centre() { return Window()->NavigationPage(); }
  CAttentionPage* Follow() { return Centre() ? Centre()->AttentionPage() : nullptr; }
  HWND FollowWnd() { return Follow() ? Follow()->GetHWND() : nullptr; }
  // Unlike FollowWnd, this and Tile do not check for a missing page, so they may be used only once
  // the centre has been made, for instance after OpenCentre.
  CTileLayoutExUI* FollowList() { return Follow()->List(); }
  DuiLib::CControlUI* Tile(int i) { return FollowList()->GetItemAt(i); }
  // A part of a tile by its position below the tile's skin root.
  DuiLib::CControlUI* Part(DuiLib::CControlUI* tile, std::initializer_list<int> path) {
    // Each number is a child index one level further down, so the paths depend on the nesting in
    // the tile skins. The two kinds of tile differ: the name is at {0, 0, 1, 0} in a followed tile
    // and at {0, 1, 0} in a recommended one.
    return ChildPath(ChildAt(tile, 0), path);
  }
  // Logged in, personal centre open on the follow page.
  void OpenCentre() {
    Login();
    driver.Click(Hwnd(), L"person_opt");
    driver.Pump();
    // A failed ASSERT in a helper ends only the helper; the calling test carries on with its next
    // line.
    ASSERT_TRUE(Follow());
  }
  void Followed(std::vector<RespMasterInfo> records) {
    // An empty list is delivered as a null pointer with count 0. The tag is the one the page gave
    // with its request, and 416 is also the number a failure event names for this request.
    Result(416, records.empty() ? nullptr : records.data(), static_cast<intptr_t>(records.size()),
           "get_attention_masters");
    driver.Pump();
  }
  void Recommended(std::vector<RespMasterInfo> records) {
    // The page asks for recommendations only after an empty follow list, so tests call
    // Followed({}) first. No empty case is handled here; a test that wants one calls Result with a
    // null pointer itself.
    Result(420, records.data(), static_cast<intptr_t>(records.size()), "get_recommend_masters");
    driver.Pump();
  }
  bool Shows(HWND page, const wchar_t* name) { return driver.IsVisible(page, name); }
  HWND LoginWnd() { return driver.FindWindowByClass(L"LoginWindow", L"登录"); }

  PagesReqCore reqCore;
};

// ------------------------------------------------------------ follow page

TEST_F(PagesTest, LoggedOutTheCentreAsksForLoginThenNobodyFollowedBringsRecommendations) {
  zavo_test::ExpectModal expected;  // the login window, answered by the test
  // Must be queued before the click: the login window is modal, so the click does not return until
  // something has closed it.
  driver.RunWhenIdle([&] { PostMessageW(LoginWnd(), WM_CLOSE, 0, 0); });
  driver.Click(Hwnd(), L"person_opt");
  EXPECT_EQ(3, Window()->GetLoginReason());
  EXPECT_FALSE(Centre()) << "nothing is made before a login";
  // The option is not clicked a second time. The login alone has to open the centre, with the
  // follow page on show.
  Login();
  driver.Pump();
  ASSERT_TRUE(Follow());
  EXPECT_EQ(1, Window()->CurrentPage());
  EXPECT_EQ(0, Centre()->CurrentIndex());
  EXPECT_TRUE(IsWindowVisible(Centre()->GetHWND()));
  EXPECT_TRUE(IsWindowVisible(FollowWnd()));
  EXPECT_TRUE(driver.IsSelected(Centre()->GetHWND(), L"attention_btn"));
  // The centre sits right of the tabs, below the title bar.
  RECT hall{}, centre{};
  GetWindowRect(Hwnd(), &hall);
  GetWindowRect(Centre()->GetHWND(), &centre);
  EXPECT_EQ(hall.left + 200, centre.left);
  EXPECT_EQ(hall.top + 40, centre.top);
  // The centre starts 200 to the right and is 201 narrower than the hall, which leaves one pixel
  // free at the right edge. A hall 1300 wide gives a centre 1099 wide.
  EXPECT_EQ(hall.right - hall.left - 201, centre.right - centre.left);
  EXPECT_EQ(std::vector<std::string>{"GetFollowMasters SID-9 1 10000 get_attention_masters"},
            Calls("GetFollowMasters"));
  // Recommendations may be asked for only when the answer shows that nobody is followed, so at
  // this point, with the list still on its way, there must be no such request.
  EXPECT_TRUE(Calls("RecommendMasters").empty());

  Followed({});
  EXPECT_EQ(std::vector<std::string>{"RecommendMasters 12 get_recommend_masters"},
            Calls("RecommendMasters"));
  EXPECT_EQ(1u, Calls("GetFollowMasters").size()) << "one follow-list request only";
  Recommended({Master(11, L"甲", true, L"5", L"9", 901, L"rtmp://live/1"),
               Master(12, L"乙", false, L"0", L"3")});
  HWND page = FollowWnd();
  EXPECT_TRUE(Shows(page, L"noattention"));
  EXPECT_FALSE(Shows(page, L"hasattention"));
  EXPECT_TRUE(Shows(page, L"attentiontip"));
  EXPECT_TRUE(Shows(page, L"nextgroup"));
  ASSERT_EQ(2, FollowList()->GetCount());
  // The tile is asked for the interface by name, so the test need not know its concrete class. A
  // tile of another kind would give null, which the next line catches.
  auto* item = static_cast<IAttentionItem*>(Tile(0)->GetInterface(L"IAttentionItem"));
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->IsRecommend());
  EXPECT_EQ(L"关注TA", Part(Tile(0), {0, 3, 0})->GetText().str());
  EXPECT_EQ(L"甲", Part(Tile(0), {0, 1, 0})->GetText().str());
  // Another group asks again; an empty recommendation changes nothing.
  driver.Click(page, L"nextgroup");
  EXPECT_EQ(2u, Calls("RecommendMasters").size());
  Result(420, nullptr, 0);
  EXPECT_EQ(2, FollowList()->GetCount());
}

// Plays three records, one live, one offline and one without an avatar address, then answers the
// picture requests by hand to see which tile each picture reaches.
TEST_F(PagesTest, FollowedTilesShowCountsIconsAndAvatarsOfTheirCurrentRecords) {
  OpenCentre();
  // A real picture from the source tree, because the page is saved as a PNG further down. Paths
  // such as /pictures/b-new.png are only compared as text.
  const std::wstring face = W(std::string(ZAVO_SOURCE_DIR) + "/skins/MainWindow/logo.png");
  Followed({Master(8589934600LL, L"直播中的主播", true, L"1234", L"99", 8589934601LL,
                   L"rtmp://live/a", L"https://img.test/A.png"),
            Master(21, L"休息中", false, L"0", L"56", 22, L"", L"https://img.test/B.png"),
            Master(31, L"没有头像", true, L"7", L"1", 32, L"rtmp://live/c", L"")});
  HWND page = FollowWnd();
  ASSERT_EQ(3, FollowList()->GetCount());
  EXPECT_TRUE(Shows(page, L"managerbtn"));
  EXPECT_FALSE(Shows(page, L"finishbtn"));
  EXPECT_TRUE(Shows(page, L"hasattention"));
  EXPECT_FALSE(Shows(page, L"noattention"));
  // A live host shows the number of users, an offline one the number of fans. The first record has
  // 1234 users and 99 fans and shows 1234; the second has 0 users and 56 fans and shows 56. Icon
  // and badge change with the same condition.
  struct Expect {
    const wchar_t* count;
    const wchar_t* icon;
    const wchar_t* badge;
  } expect[] = {
      {L"1234人", L"file='Acount/eye.png'", L"file='Acount/livetip.png' source='0,0,53,16'"},
      {L"56人", L"file='Acount/attnum.png'", L"file='Acount/livetip.png' source='159,0,212,16'"},
      {L"7人", L"file='Acount/eye.png'", L"file='Acount/livetip.png' source='0,0,53,16'"}};
  for (int i = 0; i < 3; ++i) {
    DuiLib::CControlUI* count = Part(Tile(i), {0, 0, 4, 4});
    EXPECT_EQ(expect[i].count, count->GetText().str());
    EXPECT_GT(count->GetFixedWidth(), 1) << "as wide as its text";
    EXPECT_EQ(std::wstring(expect[i].icon), Part(Tile(i), {0, 0, 4, 2})->GetBkImage());
    EXPECT_EQ(std::wstring(expect[i].badge), Part(Tile(i), {0, 0, 4, 0, 0})->GetBkImage());
    EXPECT_FALSE(Part(Tile(i), {1, 0})->IsVisible()) << "no delete button outside manage mode";
  }
  EXPECT_EQ(L"直播中的主播", Part(Tile(0), {0, 0, 1, 0})->GetToolTip().str());
  // Two avatars asked for (the third has no address).
  ASSERT_EQ(2u, rc.requests.size());
  EXPECT_EQ(L"https://img.test/A.png", rc.requests[0].info->getUrl());
  EXPECT_EQ(RcMgr::RC_KIND_PICTURE, rc.requests[0].info->getKind());
  rc.Complete(0, RcMgr::RC_STATE_READY, face);
  EXPECT_EQ(face, Part(Tile(0), {0, 0, 0, 0})->GetBkImage());
  // The first picture must reach only the tile whose record has its address, so the second tile is
  // still without a background here.
  EXPECT_EQ(std::wstring(), Part(Tile(1), {0, 0, 0, 0})->GetBkImage());
  // A failed download leaves the background empty. The same request is then completed again with a
  // file before the page is saved.
  rc.Complete(1, RcMgr::RC_STATE_FAILED);
  EXPECT_EQ(std::wstring(), Part(Tile(1), {0, 0, 0, 0})->GetBkImage());
  rc.Complete(1, RcMgr::RC_STATE_READY, face);
  const std::string dir = std::string(ZAVO_FIXTURE_DIR) + "/snapshots/";
  // With ZAVO_UPDATE_SNAPSHOTS set the picture is written to the snapshot directory of the
  // fixtures, otherwise to the test's own root. Only the saving is checked here; the image is not
  // compared with an earlier one.
  const std::string file =
      (getenv("ZAVO_UPDATE_SNAPSHOTS") ? dir : Root() + "/") + "follow_tiles.png";
  EXPECT_TRUE(driver.SavePng(page, W(file).c_str()));

  // A new list replaces the records: a late picture of the old list finds
  // only tiles whose current record has that address.
  rc.requests.clear();
  Followed({Master(41, L"新的", false, L"0", L"3", 42, L"", L"https://img.test/B.png")});
  ASSERT_EQ(1, FollowList()->GetCount());
  ASSERT_EQ(1u, rc.requests.size());
  rc.Complete(0, RcMgr::RC_STATE_READY, L"/pictures/b-new.png");
  EXPECT_EQ(L"/pictures/b-new.png", std::wstring(Part(Tile(0), {0, 0, 0, 0})->GetBkImage()));
}

TEST_F(PagesTest, PicturesEnterTheHostsRoomWithTheWholeIdAndOfflineRecommendationsDoNothing) {
  OpenCentre();
  // The room id is 2^33 + 9. Cut to 32 bits anywhere on its way from the record to the room it
  // would arrive as 9, and the recorded Enter line would differ.
  Followed({Master(8589934600LL, L"甲", true, L"1", L"1", 8589934601LL, L"rtmp://live/a")});
  room.calls.clear();
  ASSERT_TRUE(driver.Click(Part(Tile(0), {0, 0, 0, 1})));
  ASSERT_FALSE(room.calls.empty());
  EXPECT_EQ("Enter 8589934601 rtmp://live/a", room.calls.back());
  // Entering the room leaves the hall, so the hall is brought back before its personal centre
  // option is clicked again.
  Window()->ShowHall(true, true);
  driver.Click(Hwnd(), L"person_opt");
  driver.Pump();
  Followed({});
  Recommended({Master(51, L"在播", true, L"1", L"1", 52, L"rtmp://live/b"),
               Master(61, L"下播", false, L"0", L"0", 62)});
  room.calls.clear();
  // The offline host is clicked first, while the list of room calls is empty, so that an empty
  // list afterwards proves the point. The record does have room id 62; it is the missing live
  // address that stops it.
  ASSERT_TRUE(driver.Click(Part(Tile(1), {0, 0, 2})));
  EXPECT_TRUE(room.calls.empty()) << "no live address, no room";
  ASSERT_TRUE(driver.Click(Part(Tile(0), {0, 0, 2})));
  ASSERT_FALSE(room.calls.empty());
  EXPECT_EQ("Enter 52 rtmp://live/b", room.calls.back());
}

TEST_F(PagesTest, FollowingARecommendedHostTogglesOnlyWhenTheRequestIsAccepted) {
  OpenCentre();
  Followed({});
  Recommended({Master(8589934700LL, L"推荐", true, L"1", L"1", 1, L"rtmp://x")});
  // The pointer is kept through all the clicks below, so toggling has to change the text of this
  // control; rebuilding the tile would leave the pointer dangling.
  DuiLib::CControlUI* button = Part(Tile(0), {0, 3, 0});
  ASSERT_TRUE(driver.Click(button));
  EXPECT_EQ(std::vector<std::string>{"AddFollowMaster SID-9 8589934700 send attention to remote"},
            Calls("AddFollowMaster"));
  EXPECT_EQ(L"已关注", button->GetText().str());
  // The set must hold the whole 64-bit id, here 2^33 + 108; an id cut to 32 bits would be stored
  // as 108 and not be found.
  EXPECT_EQ(1u, Follow()->FollowedSet().count(8589934700LL));
  // The same button now sends the opposite request, because the host counts as followed since the
  // first click.
  ASSERT_TRUE(driver.Click(button));
  EXPECT_EQ(
      std::vector<std::string>{"DeleteFollowMaster SID-9 8589934700 send attention to remote"},
      Calls("DeleteFollowMaster"));
  EXPECT_EQ(L"关注TA", button->GetText().str());
  // Refused (the request core says no, or there is no session): the button stays.
  reqCore.method.refuse = -1;
  ASSERT_TRUE(driver.Click(button));
  // The count rises to two although the request was refused, since the recorder notes a call
  // before it returns. Only the button text shows that the page took the refusal into account.
  EXPECT_EQ(2u, Calls("AddFollowMaster").size());
  EXPECT_EQ(L"关注TA", button->GetText().str());
  reqCore.method.refuse = 0;
  network.sid.clear();
  ASSERT_TRUE(driver.Click(button));
  // Still two: without a session id the page must stop before it reaches the request core, so not
  // even a refused call is recorded.
  EXPECT_EQ(2u, Calls("AddFollowMaster").size()) << "no session, no request";
  EXPECT_EQ(L"关注TA", button->GetText().str());
}

// Walks through manage mode on two followed hosts: in, out and in again, a refused delete, an
// accepted one, then the delete that empties the list.
TEST_F(PagesTest, ManageModeDeletesTilesAndTheLastOneEndsIt) {
  OpenCentre();
  Followed({Master(71, L"一", true, L"1", L"1", 72, L"rtmp://a"),
            Master(81, L"二", false, L"0", L"2", 82)});
  HWND page = FollowWnd();
  driver.Click(page, L"managerbtn");
  EXPECT_FALSE(Shows(page, L"managerbtn"));
  EXPECT_TRUE(Shows(page, L"finishbtn"));
  EXPECT_TRUE(Part(Tile(0), {1, 0})->IsVisible());
  EXPECT_TRUE(Part(Tile(1), {1, 0})->IsVisible());
  driver.Click(page, L"finishbtn");
  EXPECT_TRUE(Shows(page, L"managerbtn"));
  EXPECT_FALSE(Part(Tile(0), {1, 0})->IsVisible());
  driver.Click(page, L"managerbtn");
  // A refused delete keeps the tile.
  reqCore.method.refuse = -1;
  ASSERT_TRUE(driver.Click(Part(Tile(0), {1, 0})));
  EXPECT_EQ(2, FollowList()->GetCount());
  reqCore.method.refuse = 0;
  ASSERT_TRUE(driver.Click(Part(Tile(0), {1, 0})));
  ASSERT_EQ(1, FollowList()->GetCount());
  // The remaining tile has moved up to index 0, so the next click, on the same path, deletes the
  // second host.
  EXPECT_EQ(L"二", Part(Tile(0), {0, 0, 1, 0})->GetText().str());
  // One host is still followed, so no recommendations are wanted yet. They come only after the
  // next delete.
  EXPECT_TRUE(Calls("RecommendMasters").empty());
  ASSERT_TRUE(driver.Click(Part(Tile(0), {1, 0})));
  driver.Pump();
  EXPECT_EQ(0, FollowList()->GetCount());
  // Host 71 appears twice because the refused delete was recorded as well; the second line is the
  // one that removed the tile.
  EXPECT_EQ((std::vector<std::string>{"DeleteFollowMaster SID-9 71 send attention to remote",
                                      "DeleteFollowMaster SID-9 71 send attention to remote",
                                      "DeleteFollowMaster SID-9 81 send attention to remote"}),
            Calls("DeleteFollowMaster"));
  EXPECT_EQ(1u, Calls("RecommendMasters").size()) << "the last delete leaves manage mode";
}

TEST_F(PagesTest, LogoutEmptiesTheFollowPageAndNetworkBackReloadsIt) {
  OpenCentre();
  Followed({Master(91, L"一", true, L"1", L"1", 92, L"rtmp://a")});
  ASSERT_EQ(1, FollowList()->GetCount());
  // The event's argument is a number cast to a pointer, not an address. Opening the centre made
  // the first list request, so a total of two means this event made exactly one more.
  Core().OnEvent(104, reinterpret_cast<void*>(501), nullptr, nullptr, nullptr);
  EXPECT_EQ(2u, Calls("GetFollowMasters").size()) << "the page on show is fetched again";
  Followed({Master(91, L"一", true, L"1", L"1", 92, L"rtmp://a")});
  // A failure leaves the page as it is.
  Core().OnEvent(903, reinterpret_cast<void*>(416), nullptr, nullptr, nullptr);
  EXPECT_EQ(1, FollowList()->GetCount());
  Window()->Logout();
  // Logging out clears the follow list and takes the window back to page 0, so no tile of the
  // former user stays behind.
  EXPECT_EQ(0, FollowList()->GetCount());
  EXPECT_EQ(0, Window()->CurrentPage());
  // Escape in a page leaves it in place.
  driver.PressEscape(FollowWnd());
  EXPECT_TRUE(IsWindow(FollowWnd()));
}

TEST_F(PagesTest, APictureArrivingAfterTheHallWindowWentReachesNothing) {
  OpenCentre();
  Followed({Master(95, L"一", true, L"1", L"1", 96, L"rtmp://a", L"https://img.test/late.png")});
  ASSERT_EQ(1u, rc.requests.size());
  // The avatar request is still open when the hall window and its pages are taken down. The order
  // matters: answered before Uninit, the picture would find a living page and the test would prove
  // nothing.
  Core().Uninit();
  rc.Complete(0, RcMgr::RC_STATE_READY, L"/pictures/late.png");  // must not touch the freed page
  // There is no value left to compare; the test passes by getting this far without a crash.
  SUCCEED();
}

// -------------------------------------------------------- activities page

RespActivityInfo Activity(const wchar_t* url, const wchar_t* pic) {
  RespActivityInfo a;
  wcsncpy(a.url, url, 511);
  wcsncpy(a.clientPic, pic, 511);
  return a;
}

TEST_F(PagesTest, ActivitiesShowTheDefaultPictureThenTheirOwnAndOpenTheirPages) {
  // This page exists as soon as the main window does, whereas the personal centre is made only
  // after a login. No login is needed in this test.
  HWND page = Window()->ActivitiesPage()->GetHWND();
  EXPECT_FALSE(IsWindowVisible(page)) << "made hidden with the window";
  driver.Click(Hwnd(), L"activity_opt");
  EXPECT_EQ(std::vector<std::string>{"RecommendActivity 8 get_recommend_activity"},
            Calls("RecommendActivity"));
  EXPECT_TRUE(IsWindowVisible(page));
  EXPECT_EQ(3, Window()->CurrentPage());
  // The second activity has neither address nor picture, which covers both empty cases in one
  // record. The count given to Result below is written out and has to match this list.
  std::vector<RespActivityInfo> acts = {
      Activity(L"https://web.test/act/1", L"https://img.test/act1.png"), Activity(L"", L"")};
  Result(421, acts.data(), 2, "get_recommend_activity");
  CTileLayoutExUI* list = Window()->ActivitiesPage()->List();
  ASSERT_EQ(2, list->GetCount());
  EXPECT_TRUE(Shows(page, L"actlayout"));
  EXPECT_FALSE(Shows(page, L"noactlayout"));
  auto* first = static_cast<DuiLib::CButtonUI*>(list->GetItemAt(0));
  EXPECT_EQ(CActivitiesPage::DefaultPicture(), first->GetNormalImage());
  EXPECT_EQ(424, first->GetFixedWidth());
  EXPECT_EQ(164, first->GetFixedHeight());
  // One request for two activities also settles that index 0 belongs to the first button.
  ASSERT_EQ(1u, rc.requests.size()) << "no picture address, no request";
  rc.Complete(0, RcMgr::RC_STATE_READY, L"/pictures/act1.png");
  EXPECT_EQ(L"/pictures/act1.png", std::wstring(first->GetNormalImage()));
  ASSERT_TRUE(driver.Click(list->GetItemAt(1)));
  EXPECT_TRUE(g_opened.empty()) << "no address, nothing opens";
  ASSERT_TRUE(driver.Click(first));
  ASSERT_EQ(1u, g_opened.size());
  // Only a part is looked for, because the address handed to the browser can carry added
  // parameters, as BuildOpenAddress shows in the last test.
  EXPECT_NE(std::wstring::npos, g_opened[0].find(L"/act/1"));
  // A failure keeps the page; an empty result shows the empty layout.
  Core().OnEvent(903, reinterpret_cast<void*>(421), nullptr, nullptr, nullptr);
  EXPECT_EQ(2, list->GetCount());
  // A null pointer with count 0 is a valid answer without activities, so unlike the failure above
  // it clears the list and swaps the layouts.
  Result(421, nullptr, 0, "get_recommend_activity");
  EXPECT_EQ(0, list->GetCount());
  EXPECT_TRUE(Shows(page, L"noactlayout"));
  EXPECT_FALSE(Shows(page, L"actlayout"));
  // Back on the hall the page hides; network back on the page shows it again.
  driver.Click(Hwnd(), L"hall_opt");
  EXPECT_FALSE(IsWindowVisible(page));
}

// ---------------------------------------------------- viewing-history page

void AddRoom(const std::wstring& id, const std::wstring& name, int64_t date) {
  ViewHistoryEntry e;
  e.roomid = id;
  e.roomname = name;
  e.date = date;
  // The object is a temporary, as it is where the test reads the history back. What links the
  // calls is the stored history, so ResetUserFiles is enough to empty it.
  CHistory().Add(e);
}

TEST_F(PagesTest, HistoryPageShowsTwentyNewestEntersRoomsAndDeletes) {
  // Rooms 100 to 123 get the dates 1000 to 1023, and one more gets 2000, which makes 25 entries.
  // The page shows 20, newest first: the room dated 2000, then 123 down to 105.
  for (int i = 0; i < 24; ++i)
    AddRoom(std::to_wstring(100 + i), L"房间" + std::to_wstring(i), 1000 + i);
  AddRoom(L"8589934599", L"最新的一个房间，名字很长很长需要换行显示", 2000);
  Login();
  room.calls.clear();
  SendMessageW(Hwnd(), 8025, 0, 0);  // "more history"
  driver.Pump();
  ASSERT_TRUE(Centre());
  CViewHistoryPage* history = Centre()->ViewHistoryPage();
  HWND page = history->GetHWND();
  EXPECT_EQ(1, Centre()->CurrentIndex());
  EXPECT_TRUE(IsWindowVisible(page));
  EXPECT_FALSE(IsWindowVisible(FollowWnd()));
  CTileLayoutExUI* list = history->List();
  ASSERT_EQ(20, list->GetCount());
  auto* newest = static_cast<CHistoryItemEntry*>(list->GetItemAt(0));
  EXPECT_EQ(L"8589934599", newest->GetRoomId());
  EXPECT_EQ(L"房间23",
            static_cast<CHistoryItemEntry*>(list->GetItemAt(1))->Name()->GetText().str());
  auto* name = static_cast<DuiLib::CLabelUI*>(newest->Name()->GetInterface(L"Label"));
  // Word break and single line are checked together because a text drawn as a single line does not
  // wrap, whatever else is set.
  EXPECT_TRUE(name->GetTextStyle() & DT_WORDBREAK);
  EXPECT_FALSE(name->GetTextStyle() & DT_SINGLELINE);
  EXPECT_FALSE(newest->DeleteButton()->IsVisible());
  // The picture enters the room with its whole id.
  ASSERT_TRUE(driver.Click(newest->Picture()));
  ASSERT_FALSE(room.calls.empty());
  // The line ends in a blank because a history entry brings no live address, only the room id,
  // here 2^33 + 7.
  EXPECT_EQ("Enter 8589934599 ", room.calls.back());
  Window()->ShowHall(true, true);
  SendMessageW(Hwnd(), 8025, 0, 0);
  driver.Pump();
  // Manage mode deletes from the file and the list.
  driver.Click(page, L"managerbtn");
  EXPECT_TRUE(Shows(page, L"finishbtn"));
  // Fetched again because showing the page anew can rebuild the list, which would leave the
  // earlier pointer dangling.
  newest = static_cast<CHistoryItemEntry*>(list->GetItemAt(0));
  ASSERT_TRUE(newest->DeleteButton()->IsVisible());
  ASSERT_TRUE(driver.Click(newest->DeleteButton()));
  // The list is not filled up from the stored history after a delete: 19 tiles remain although 24
  // entries are left, of which room 123 is now the newest.
  EXPECT_EQ(19, list->GetCount());
  std::list<ViewHistoryEntry> left;
  CHistory().Load(left);
  EXPECT_EQ(24u, left.size());
  EXPECT_EQ(L"123", left.front().roomid);
  driver.Click(page, L"finishbtn");
  EXPECT_FALSE(static_cast<CHistoryItemEntry*>(list->GetItemAt(0))->DeleteButton()->IsVisible());
  // An empty history shows the empty layout at the next refresh.
  ResetUserFiles();
  ASSERT_TRUE(history->Refresh());
  EXPECT_EQ(0, list->GetCount());
  EXPECT_TRUE(Shows(page, L"nohistorylayout"));
  EXPECT_FALSE(Shows(page, L"historylayout"));
  AddRoom(L"5", L"五", 3000);
  ASSERT_TRUE(history->Refresh());
  EXPECT_EQ(1, list->GetCount());
  EXPECT_TRUE(Shows(page, L"historylayout"));
}

// ------------------------------------------------ navigation and web pages

web::CPageHost* HostOf(CAcountWebPage* page) {
  // Null when the page or its browser is missing, so callers assert the result before they use it.
  return page && page->Browser() ? page->Browser()->GetWebBrowser2() : nullptr;
}

int Reloads(web::CPageHost* host) {
  // Counts only navigations of the refresh kind. Opening an address, even the same one again, does
  // not add to it.
  return static_cast<int>(
      std::count_if(host->Navigations().begin(), host->Navigations().end(),
                    [](const web::TNavigation& n) { return n.kind == web::en_NavRefresh; }));
}

TEST_F(PagesTest, WebPagesCarryTheCurrentLoginsTokenEncoded) {
  // The token holds characters with a meaning of their own in an address. Encoded, + / = & become
  // %2B %2F %3D %26; a bare & would end the parameter and lose the 1 behind it.
  network.loginToken = "tok+en/=&1";
  OpenCentre();
  HWND centre = Centre()->GetHWND();
  struct Case {
    const wchar_t* option;
    int index;
    // The token follows a question mark, except for the packsack address, which already has a
    // query (type=8) and so joins it with an ampersand.
    const wchar_t* address;
  } cases[] = {
      {L"exchange_btn", ACOUNT_BILLS,
       L"https://web.test/c/b_exchange.action?ppinf58285=tok%2Ben%2F%3D%261"},
      {L"myorder_btn", ACOUNT_EXCHANGE,
       L"https://web.test/c/b_outlay.action?ppinf58285=tok%2Ben%2F%3D%261"},
      {L"myroom_btn", ACOUNT_MYROOM,
       L"https://web.test/c/flog_roomInfoView.action?ppinf58285=tok%2Ben%2F%3D%261"},
      {L"mypacksack_btn", ACOUNT_MYPACKSACK,
       L"https://web.test/c/backpack.action?type=8&ppinf58285=tok%2Ben%2F%3D%261"},
      {L"mymedal_btn", ACOUNT_MYMEDAL,
       L"https://web.test/c/b_myMedal.action?ppinf58285=tok%2Ben%2F%3D%261"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(driver.Click(centre, c.option)) << c.index;
    CAcountWebPage* web = Centre()->WebPageAt(c.index);
    ASSERT_TRUE(HostOf(web));
    EXPECT_EQ(c.index, Centre()->CurrentIndex());
    EXPECT_TRUE(IsWindowVisible(web->GetHWND()));
    EXPECT_FALSE(IsWindowVisible(FollowWnd()));
    EXPECT_TRUE(driver.IsSelected(centre, c.option));
    EXPECT_EQ(c.address, HostOf(web)->GetLocationURL());
    RECT rc{};
    GetWindowRect(web->GetHWND(), &rc);
    RECT nav{};
    GetWindowRect(centre, &nav);
    // The web page begins 60 below the top of the centre, leaving the navigation row free, and
    // takes its full width.
    EXPECT_EQ(nav.top + 60, rc.top);
    EXPECT_EQ(nav.right - nav.left, rc.right - rc.left);
  }
  // Another login's token: the page shown again opens with it; without a
  // login nothing is sent as a token.
  network.loginToken = "second";
  // The medal page is already on show, being the last case of the loop. Clicking its option must
  // still build the address again, with the token valid at that moment.
  ASSERT_TRUE(driver.Click(centre, L"mymedal_btn"));
  EXPECT_EQ(L"https://web.test/c/b_myMedal.action?ppinf58285=second",
            HostOf(Centre()->WebPageAt(ACOUNT_MYMEDAL))->GetLocationURL());
  network.loginToken.clear();
  ASSERT_TRUE(driver.Click(centre, L"exchange_btn"));
  EXPECT_EQ(L"https://web.test/c/b_exchange.action?ppinf58285=",
            HostOf(Centre()->WebPageAt(ACOUNT_BILLS))->GetLocationURL());
}

TEST_F(PagesTest, TheBillOptionOpensTheBrowserAndEveryClickReloadsTheFourWebPages) {
  OpenCentre();
  HWND centre = Centre()->GetHWND();
  web::CPageHost* bills = HostOf(Centre()->WebPageAt(ACOUNT_BILLS));
  web::CPageHost* myRoom = HostOf(Centre()->WebPageAt(ACOUNT_MYROOM));
  ASSERT_TRUE(bills && myRoom);
  // Taken as a base because opening the centre may already have caused reloads; the checks below
  // count from here.
  const int before = Reloads(bills);
  ASSERT_TRUE(driver.Click(centre, L"billinqr_btn"));
  ASSERT_EQ(1u, g_opened.size());
  EXPECT_NE(std::wstring::npos, g_opened[0].find(L"https://web.test/l/b_live.action"));
  EXPECT_EQ(ACOUNT_BILLINQR, Centre()->CurrentIndex());
  EXPECT_TRUE(driver.IsSelected(centre, L"attention_btn"))
      << "the option of the page on show stays";
  EXPECT_FALSE(driver.IsSelected(centre, L"billinqr_btn"));
  EXPECT_TRUE(IsWindowVisible(FollowWnd()));
  // Each choice of an option sends the pages the size message, and the bills page reloads on it.
  // So the count is one above the base here, two after the follow option and three after
  // SelectPage(9).
  EXPECT_EQ(before + 1, Reloads(bills)) << "hidden pages reload too";
  EXPECT_EQ(0, Reloads(myRoom)) << "my room never reloads on size";
  // The follow option reloads the follow list on every click.
  const size_t lists = Calls("GetFollowMasters").size();
  ASSERT_TRUE(driver.Click(centre, L"attention_btn"));
  EXPECT_EQ(lists + 1, Calls("GetFollowMasters").size());
  EXPECT_EQ(before + 2, Reloads(bills));
  // An index outside the table only sends the size message.
  Centre()->SelectPage(9);
  // The index is stored even when no page belongs to it. CurrentIndex therefore tells the last
  // choice, not which page is on show.
  EXPECT_EQ(9, Centre()->CurrentIndex());
  EXPECT_EQ(before + 3, Reloads(bills));
  EXPECT_TRUE(IsWindowVisible(FollowWnd()));
}

TEST_F(PagesTest, ResizingTheHallWindowPlacesTheCentreAndItsPagesAgain) {
  OpenCentre();
  RECT hall{};
  GetWindowRect(Hwnd(), &hall);
  MoveWindow(Hwnd(), hall.left, hall.top, 1300, 820, TRUE);
  driver.Pump();
  struct Case {
    HWND window;
    // For a hall of 1300 by 820 the centre and the activities page become 1099 by 779, and the
    // pages inside the centre 1099 by 719, 60 lower. The activities and bills pages are not on
    // show here, yet have to be placed as well.
    int top, width, height;
  } cases[] = {
      {Centre()->GetHWND(), hall.top + 40, 1300 - 201, 820 - 41},
      {Window()->ActivitiesPage()->GetHWND(), hall.top + 40, 1300 - 201, 820 - 41},
      {FollowWnd(), hall.top + 40 + 60, 1300 - 201, 820 - 41 - 60},
      {Centre()->WebPageAt(ACOUNT_BILLS)->GetHWND(), hall.top + 40 + 60, 1300 - 201, 820 - 41 - 60},
  };
  for (const Case& c : cases) {
    RECT rc{};
    GetWindowRect(c.window, &rc);
    EXPECT_EQ(hall.left + 200, rc.left);
    EXPECT_EQ(c.top, rc.top);
    EXPECT_EQ(c.width, rc.right - rc.left);
    EXPECT_EQ(c.height, rc.bottom - rc.top);
  }
}

TEST_F(PagesTest, WebPageBrowserEvents) {
  OpenCentre();
  HWND centre = Centre()->GetHWND();
  ASSERT_TRUE(driver.Click(centre, L"mypacksack_btn"));
  web::CPageHost* packsack = HostOf(Centre()->WebPageAt(ACOUNT_MYPACKSACK));
  web::CPageHost* bills = HostOf(Centre()->WebPageAt(ACOUNT_BILLS));
  web::CPageHost* myRoom = HostOf(Centre()->WebPageAt(ACOUNT_MYROOM));
  web::CPageHost* medal = HostOf(Centre()->WebPageAt(ACOUNT_MYMEDAL));
  // "javascript:;" goes nowhere.
  packsack->PageNavigate(L"javascript:;");
  // A cancelled navigation is still recorded, with its flag set, so the last entry is the one just
  // tried.
  EXPECT_TRUE(packsack->Navigations().back().cancelled);
  packsack->PageNavigate(L"https://web.test/c/other.action");
  EXPECT_FALSE(packsack->Navigations().back().cancelled);
  // A new window becomes a navigation of the same browser.
  EXPECT_FALSE(packsack->PageOpenNewWindow(L"https://web.test/c/popup.action"));
  EXPECT_EQ(L"https://web.test/c/popup.action", packsack->GetLocationURL());
  EXPECT_TRUE(g_opened.empty());
  // "browserLoginedOpen": a text opens the browser; a number does nothing.
  packsack->Navigate(L"https://web.test/c/backpack.action?type=8");
  EXPECT_EQ(S_OK, packsack->CallExternal(L"browserLoginedOpen",
                                         {web::CVar(L"https://web.test/pay.action")}));
  ASSERT_EQ(1u, g_opened.size());
  EXPECT_NE(std::wstring::npos, g_opened[0].find(L"https://web.test/pay.action"));
  packsack->CallExternal(L"browserLoginedOpen", {web::CVar(5)});
  EXPECT_EQ(1u, g_opened.size());
  medal->Navigate(L"https://web.test/c/b_myMedal.action");
  EXPECT_EQ(S_OK,
            medal->CallExternal(L"browserLoginedOpen", {web::CVar(L"https://web.test/m.action")}));
  EXPECT_EQ(2u, g_opened.size());
  // An unknown name gives an error code. A known name whose argument is refused still returns
  // S_OK, as the next test shows, and just opens nothing.
  EXPECT_NE(S_OK, medal->CallExternal(L"somethingElse", {}));
  bills->Navigate(L"https://web.test/c/b_exchange.action");
  EXPECT_NE(S_OK, bills->CallExternal(L"browserLoginedOpen", {web::CVar(L"https://web.test/x")}));
  EXPECT_EQ(2u, g_opened.size()) << "the bills page offers no script object";
  // F5 is taken in my room only.
  EXPECT_TRUE(myRoom->PressKey(VK_F5));
  EXPECT_FALSE(myRoom->PressKey('A'));
  EXPECT_FALSE(bills->PressKey(VK_F5));
}

// A page script that names a path, a file address or another scheme opens
// nothing; a program planted under the very name the shell would have been
// handed (the path with the platform and vid parameters) never runs.
TEST_F(PagesTest, BrowserLoginedOpenOpensOnlyWebAddresses) {
  OpenCentre();
  ASSERT_TRUE(driver.Click(Centre()->GetHWND(), L"mypacksack_btn"));
  web::CPageHost* packsack = HostOf(Centre()->WebPageAt(ACOUNT_MYPACKSACK));
  packsack->Navigate(L"https://web.test/c/backpack.action?type=8");
  zavo_test::TempDir dir("planted");
  const std::string marker = dir.path() + "/ran";
  const std::wstring path = Util::StringEncoding::utf8ToUnicode(dir.path() + "/x");
  const std::string planted =
      Util::StringEncoding::unicodeToUtf8(BuildOpenAddress(path.c_str(), true));
  // Checks the test's own setup: the planted file must bear the name with the added parameters, or
  // it would not lie where an unchecked call would look and the test would pass for nothing.
  ASSERT_NE(std::string::npos, planted.find("?platform=2&vid="));
  const std::string script = "#!/bin/sh\necho ran > '" + marker + "'\n";
  // The stream is a temporary, closed at the end of this statement, so the script is completely
  // written before it is made executable.
  std::ofstream(planted, std::ios::binary) << script;
  ASSERT_EQ(0, chmod(planted.c_str(), 0755));
  // In order: a plain path, a file address, a script, another scheme, a web scheme without a host,
  // and a host without a scheme.
  const std::vector<std::wstring> refused = {
      path,       L"file://" + path, L"javascript:alert(1)", L"ftp://web.test/x",
      L"http://", L"web.test/x"};
  for (const std::wstring& address : refused) {
    SCOPED_TRACE(Util::StringEncoding::unicodeToUtf8(address));
    // The script gets S_OK for a refused address too, so the refusal shows only in the direct call
    // below and in the empty list of opened addresses.
    EXPECT_EQ(S_OK, packsack->CallExternal(L"browserLoginedOpen", {web::CVar(address)}));
    // Deterministic: a started program or an opened address would be true.
    EXPECT_FALSE(OpenUrlInBrowser(address.c_str(), true));
  }
  EXPECT_TRUE(g_opened.empty());
  struct stat st {};
  // stat fails as long as the marker does not exist. A program started in the background might
  // write it only later, which is why the loop checks the return value as well.
  EXPECT_NE(0, stat(marker.c_str(), &st)) << "the planted program ran";
  // A web address still opens.
  EXPECT_EQ(S_OK, packsack->CallExternal(L"browserLoginedOpen",
                                         {web::CVar(L"https://web.test/pay.action")}));
  ASSERT_EQ(1u, g_opened.size());
  EXPECT_NE(std::wstring::npos, g_opened[0].find(L"https://web.test/pay.action"));
}

}  // namespace
