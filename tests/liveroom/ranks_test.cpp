// The week-star panel and the contribution ranking in the real room against
// the loopback platform server (tasks 449 and 448, pictures through the
// resource manager), the ranking's chat updates from the chat server through
// the chat plug-in's manager, and the sign-in windows.
#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "TempFiles.h"
#include "Wait.h"
#include "ChatPeerServer.h"
#include "ChatRoomMgr.h"
#include "FragmentTest.h"
#include "RoomTestEnv.h"
#include "UI/Ranks/GiftWeekRanking.h"
#include "UI/Ranks/RankingListsArea.h"
#include "UI/Ranks/SignInWnd.h"

using namespace roomtest;
using namespace DuiLib;

namespace {

using zavo_test::ReadFile;

// A null control gives a marker text instead of a crash, so a failed lookup shows up as an
// ordinary mismatch in the comparison that called this.
std::wstring Text(CControlUI* c) { return c ? c->GetText().str() : L"<missing>"; }

// Where a child window stands in its parent's client area.
RECT ChildRect(HWND child) {
  // GetWindowRect answers in screen coordinates and ScreenToClient converts one point at a time,
  // so both corners are mapped separately and the rectangle is put together again from them.
  RECT rc{};
  GetWindowRect(child, &rc);
  POINT tl{rc.left, rc.top}, br{rc.right, rc.bottom};
  ScreenToClient(GetParent(child), &tl);
  ScreenToClient(GetParent(child), &br);
  return RECT{tl.x, tl.y, br.x, br.y};
}

}  // namespace

// --- week star -----------------------------------------------------------------

class WeekStarTest : public RoomTest {
 protected:
  // The replies are registered here but the room is not entered: each test calls EnterAndWait
  // itself, so it can still replace a reply before the first request goes out. No picture is
  // registered for g2, g6 and g7, whose records are expected to give no row.
  void SetUp() override {
    RoomTest::SetUp();
    zavo_peer::Reply png;
    png.body = ReadFile(std::string(ZAVO_SOURCE_DIR) + "/skins/GiftWeekRanking/gift_default.png");
    png.contentType = "image/png";
    for (const char* p : {"/pic/g1.png", "/pic/g3.png", "/pic/g4.png", "/pic/host.png"})
      w().server->setReply(p, png);
    SetInitReply(RoomBody(",\"icon\":\"" + Url("/pic/host.png") + "\""));
    SetWeekStarReply(SevenRecords());
  }
  std::string Url(const char* path) { return w().server->baseUrl() + path; }
  // Of the seven records the first five are taken and the one with count 0 among them is dropped,
  // which leaves four rows. The ranks 30 and 31 stand on both sides of the limit above which a row
  // shows "30+".
  std::string SevenRecords() {
    // The strings go into the JSON unescaped, so a name or address passed in must hold no quote or
    // backslash.
    auto rec = [&](const std::string& pic, const char* name, int count, int rank) {
      return "{\"smallPic\":\"" + pic + "\",\"giftName\":\"" + name +
             "\",\"goods_number\":" + std::to_string(count) + ",\"rank\":" + std::to_string(rank) +
             "}";
    };
    // The second has no count; the fifth's picture is no http address; the
    // last two lie beyond the five taken.
    return "{\"code\":0,\"msg\":\"ok\",\"obj\":[" + rec(Url("/pic/g1.png"), "玫瑰", 120, 3) + "," +
           rec(Url("/pic/g2.png"), "跑车", 0, 12) + "," + rec(Url("/pic/g3.png"), "城堡", 45, 30) +
           "," + rec(Url("/pic/g4.png"), "{b}糖{/b}", 8, 31) + "," +
           rec("ftp://x/g5.png", "钻石", 300, 1) + "," + rec(Url("/pic/g6.png"), "火箭", 7, 2) +
           "," + rec(Url("/pic/g7.png"), "飞机", 9, 4) + "]}";
  }
  void SetWeekStarReply(const std::string& body) {
    zavo_peer::Reply r;
    r.body = body;
    w().server->setReply("/c/weekStar.action", r);
  }
  // Looks the panel up anew on each call, because a click on the week-star button or on the close
  // button destroys it. The result is null without a room, without a panel, or when the panel is
  // of another type, so don't keep the pointer across a click.
  CGiftWeekRankingWnd* Panel() {
    return room() ? dynamic_cast<CGiftWeekRankingWnd*>(room()->WeekRankingPanel()) : nullptr;
  }
  // Counts the requests since the world was set up, not since the panel was opened: after closing
  // and opening again the expected number is 2.
  size_t WeekRequests() { return w().Requests("/c/weekStar.action").size(); }
  // The button is a toggle, so the same call opens or closes the panel. A failed ASSERT leaves
  // only this helper; callers check Panel() afterwards.
  void ClickWeekStar() { ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"btnGiftWeekRanking")); }
  CGiftWeekRankingListItem* Row(int i) {
    return dynamic_cast<CGiftWeekRankingListItem*>(Panel()->List()->GetItemAt(i));
  }
  // Opens the panel and waits for its first answer and pictures.
  void OpenAndFill() {
    ClickWeekStar();
    ASSERT_NE(Panel(), nullptr);
    // The rows must be there before the pictures are waited for. Before the answer the number of
    // pending pictures may already be zero, and the second wait would then end without having
    // waited for anything.
    ASSERT_TRUE(w().PumpUntil([&] { return Panel()->List() && Panel()->List()->GetCount() > 0; }));
    ASSERT_TRUE(w().PumpUntil([&] { return core().PendingPictureCount() == 0; }));
  }
};

TEST_F(WeekStarTest, SevenRecordsGiveAtMostFiveRowsInReplyOrder) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  OpenAndFill();
  ASSERT_EQ(WeekRequests(), 1u);
  EXPECT_EQ(World::Fields(w().Requests("/c/weekStar.action")[0])["masterId"], "5");
  struct Case {
    // The texts each row must show. Rank 31 is shown as "30+" while 30 stays "30", and the name
    // with braces must come out as typed.
    const wchar_t *tip, *sum, *order;
    // False for the row whose address starts with ftp: it is not fetched, so the row keeps the
    // default picture.
    bool picture;
  } cases[] = {{L"玫瑰", L"120", L"3", true},
               {L"城堡", L"45", L"30", true},
               {L"{b}糖{/b}", L"8", L"30+", true},
               {L"钻石", L"300", L"1", false}};
  ASSERT_EQ(Panel()->List()->GetCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    CGiftWeekRankingListItem* row = Row(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Icon()->GetToolTip().str(), cases[i].tip);
    EXPECT_EQ(Text(row->Sum()), cases[i].sum);
    EXPECT_EQ(Text(row->Order()), cases[i].order);
    EXPECT_EQ(row->GetFixedHeight(), 28);
    const std::wstring image = std::wstring(row->Icon()->GetBkImage());
    // The server sends the bytes of the skin's default picture for every gift, so the content
    // could not tell a fetched picture from the default. The path can: it names the skin file
    // exactly when nothing was fetched.
    EXPECT_EQ(image.find(L"GiftWeekRanking/gift_default.png") != std::wstring::npos,
              !cases[i].picture)
        << image;
    if (cases[i].picture) {
      EXPECT_NE(image.find(L"dest='3,0,25,24'"), std::wstring::npos) << image;
    }
  }
  // The host's face came from the room's icon.
  EXPECT_EQ(std::wstring(Panel()->Header()->GetBkImage()).find(L"default_head"),
            std::wstring::npos);
  // A late picture that belongs to no row changes nothing.
  Panel()->OnWeekStarGiftIconReady(L"/nowhere.png", 987654);
  // Row 3 is the one without a fetched picture, where a stray picture would show most easily.
  EXPECT_EQ(std::wstring(Row(3)->Icon()->GetBkImage()).find(L"/nowhere.png"), std::wstring::npos);
  // Seven records that all count: the first five, the list emptied before.
  RespWeekStarInfo seven[7];
  // Counts run from 10 to 16 and ranks from 1 to 7; the picture addresses stay unset. As no count
  // is zero, none of the first five is dropped.
  for (int i = 0; i < 7; ++i) {
    seven[i].goods_number = 10 + i;
    seven[i].rank = i + 1;
  }
  Panel()->FillWeekStarList(seven, 7);
  // Had the list kept its four earlier rows, this would read 9.
  ASSERT_EQ(Panel()->List()->GetCount(), 5);
  EXPECT_EQ(Text(Row(0)->Sum()), L"10");
  EXPECT_EQ(Text(Row(4)->Sum()), L"14");
  EXPECT_EQ(core().PendingPictureCount(), 0u) << "no http address, no picture asked for";
}

// The panel is 230 pixels wide and starts 231 to the left of the button, so one pixel stays free
// between them.
TEST_F(WeekStarTest, PanelStandsLeftOfTheButtonTopAligned) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ClickWeekStar();
  ASSERT_NE(Panel(), nullptr);
  // Found by class and title among the room's children, which proves that the panel's handle
  // really is a child of the room window and not just a window of that class.
  const HWND panel =
      m_driver->FindChildWindow(room()->GetHWND(), L"UIGiftWeekRankingWnd", L"GiftWeekRankingWnd");
  ASSERT_EQ(panel, Panel()->GetHWND());
  EXPECT_TRUE(IsWindowVisible(panel));
  // The button's position is in the room's client area, and ChildRect gives the panel in the same
  // coordinates, so the two can be compared directly.
  const RECT button = room()->GetPaintManager()->FindControl(L"btnGiftWeekRanking")->GetPos();
  const RECT rc = ChildRect(panel);
  EXPECT_EQ(rc.left, button.left - 231);
  EXPECT_EQ(rc.top, button.top);
  EXPECT_EQ(rc.right - rc.left, 230);
  EXPECT_EQ(rc.bottom - rc.top, 250);
  // A wider room moves the button and the panel with it.
  mf().client = SIZE{1400, 800};
  core().ResizeLiveRoom();
  m_driver->Pump();
  // The button's new position is read from the layout, so the layout is brought up to date first;
  // the pump after it lets the panel follow.
  room()->GetPaintManager()->UpdateLayout();
  m_driver->Pump();
  const RECT moved = room()->GetPaintManager()->FindControl(L"btnGiftWeekRanking")->GetPos();
  // Guards the next check: if the button had not moved, a panel that never follows would pass as
  // well.
  ASSERT_NE(moved.left, button.left);
  EXPECT_EQ(ChildRect(panel).left, moved.left - 231);
}

// The clock is advanced by hand, so the limit can be tested to the millisecond: nothing at 49999,
// the second request at 50000.
TEST_F(WeekStarTest, AsksAgainFiftySecondsAfterEveryAnswer) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  OpenAndFill();
  ASSERT_EQ(WeekRequests(), 1u);
  // Replaced before the clock moves, so the second request already gets the empty list.
  SetWeekStarReply("{\"code\":0,\"msg\":\"ok\",\"obj\":[]}");
  m_driver->AdvanceClock(49999);
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(WeekRequests(), 1u);
  m_driver->AdvanceClock(1);
  ASSERT_TRUE(w().PumpUntil([&] { return WeekRequests() == 2; }));
  // The empty answer empties the list and starts the next wait too.
  ASSERT_TRUE(w().PumpUntil([&] { return Panel()->List()->GetCount() == 0; }));
  // The list had to be seen empty before this step. The wait counts from the answer, and a request
  // seen by the server does not mean that the panel has handled the reply; advancing too early
  // would use up the time before the new wait has begun.
  m_driver->AdvanceClock(50000);
  ASSERT_TRUE(w().PumpUntil([&] { return WeekRequests() == 3; }));
}

TEST_F(WeekStarTest, SecondClickClosesAndNoRequestFollows) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  OpenAndFill();
  ClickWeekStar();
  EXPECT_EQ(Panel(), nullptr);
  EXPECT_EQ(m_driver->FindChildWindow(room()->GetHWND(), L"UIGiftWeekRankingWnd"), nullptr);
  // Two minutes would cover two of the 50 second waits, so a timer that outlived the panel would
  // show up as a second request.
  m_driver->AdvanceClock(120000);
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(WeekRequests(), 1u);
  // An answer for the closed panel goes nowhere.
  RespWeekStarInfo late[1];
  late[0].goods_number = 1;
  // The answer is handed to the room directly, since the closed panel sends no request the server
  // could answer. Its count is not zero, so an open panel would have made a row of it.
  Event(901, ORBOCMD_SINGLE_WEEK_STAR, late, 1, nullptr);
  EXPECT_EQ(Panel(), nullptr);
}

TEST_F(WeekStarTest, CloseButtonClosesThroughTheRoomButton) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  OpenAndFill();
  // The handle is kept from before the click, because afterwards there is no panel left to ask for
  // it.
  const HWND panel = Panel()->GetHWND();
  ASSERT_TRUE(m_driver->Click(panel, L"btnClose"));
  m_driver->Pump();
  EXPECT_EQ(Panel(), nullptr);
  EXPECT_FALSE(IsWindow(panel));
  // The button opens it again.
  ClickWeekStar();
  EXPECT_NE(Panel(), nullptr);
  // No clock was advanced here: a newly opened panel asks at once and does not wait out the 50
  // seconds of the one before.
  ASSERT_TRUE(w().PumpUntil([&] { return WeekRequests() == 2; }));
}

// Unlike the tests that call OpenAndFill, this one leaves without waiting for the rows, so the
// panel's request can still be under way when the room is closed.
TEST_F(WeekStarTest, LeavingTheRoomWithThePanelOpen) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ClickWeekStar();
  ASSERT_NE(Panel(), nullptr);
  core().ExitLiveRoom();
  ASSERT_TRUE(w().PumpUntilIdle());  // the answer on its way reaches no panel
  EXPECT_EQ(FindWindowW(L"UIGiftWeekRankingWnd", nullptr), nullptr);
}

// --- contribution ranking: the fetch -----------------------------------------------

class RankingFetchTest : public RoomTest {
 protected:
  // Seven givers with the amounts 5000, 4400, 3800, 3200, 2600, 2000 and -5, and the ids 200 to
  // 206. Five fill the main list and two go to the folded one. Two names carry markup that has to
  // be shown as plain text, and the negative amount must come through unchanged.
  void SetUp() override {
    RoomTest::SetUp();
    std::string list;
    const char* names[] = {"小鹿", "{b}Bold{/b}", "<i>x</i>", "Dora", "Eli", "Fay", "Gus"};
    for (int i = 0; i < 7; ++i) {
      if (i) list += ",";
      list += "{\"liveId\":321,\"sum\":" + std::to_string(i == 6 ? -5 : 5000 - i * 600) +
              ",\"fromUid\":" + std::to_string(200 + i) + ",\"toUid\":5,\"fromNickname\":\"" +
              names[i] + "\",\"toNickname\":\"h\"}";
    }
    zavo_peer::Reply r;
    r.body = "{\"code\":0,\"msg\":\"ok\",\"obj\":{\"list\":[" + list + "]}}";
    w().server->setReply("/c/single/naming.action", r);
  }
  // Null without a room or when its ranking area is of another type. Unlike the week-star panel it
  // is there as soon as the room has been entered.
  CRankingListsArea* Area() {
    return room() ? dynamic_cast<CRankingListsArea*>(room()->RankingArea()) : nullptr;
  }
  CRankingListItem* Row(CListUI* list, int i) {
    return dynamic_cast<CRankingListItem*>(list->GetItemAt(i));
  }
};

TEST_F(RankingFetchTest, FetchFillsPlacesOneToTenAndUnfolds) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(Area(), nullptr);
  ASSERT_TRUE(w().PumpUntil([&] { return Area()->MainList()->GetCount() == 5; }));
  auto requests = w().Requests("/c/single/naming.action");
  // Exactly one fetch on entering, asked for with both the host's and the live's id.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(World::Fields(requests[0])["masterId"], "5");
  EXPECT_EQ(World::Fields(requests[0])["liveId"], "321");

  CListUI* main = Area()->MainList();
  CListUI* last = Area()->LastFiveList();
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(last->GetCount(), 2);
  EXPECT_TRUE(Area()->BottomButton()->IsVisible());
  // The place is index + 1 in the main list and index + 6 in the last five. Place 5 is left out of
  // the table; the counts above cover it.
  struct Case {
    CListUI* list;
    int index, place;
    const wchar_t *nick, *amount;
  } cases[] = {{main, 0, 1, L"小鹿", L"5000"},     {main, 1, 2, L"{b}Bold{/b}", L"4400"},
               {main, 2, 3, L"<i>x</i>", L"3800"}, {main, 3, 4, L"Dora", L"3200"},
               {last, 0, 6, L"Fay", L"2000"},      {last, 1, 7, L"Gus", L"-5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    CRankingListItem* row = Row(c.list, c.index);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Place(), c.place);
    EXPECT_EQ(Text(row->NickLabel()), c.nick);
    EXPECT_EQ(Text(row->AmountLabel()), c.amount);
    EXPECT_EQ(row->GetFixedHeight(), 36);
    const std::wstring image = std::wstring(row->OrderLabel()->GetBkImage());
    // The first three places show a picture and no number, the others a number and no picture.
    // Both halves are checked, so a row that showed both would fail.
    if (c.place <= 3) {
      EXPECT_EQ(Text(row->OrderLabel()), L"");
      EXPECT_EQ(image, L"file='RankingListsArea/icon_order" + std::to_wstring(c.place) +
                           L".png' dest='0,10,16,30'");
    } else {
      EXPECT_EQ(Text(row->OrderLabel()), std::to_wstring(c.place));
      EXPECT_EQ(image, L"");
    }
    CLabelUI* amount = row->AmountLabel();
    CPaintManagerUI* pm = c.list->GetManager();
    // The expected width is measured with the label's own font and style, not written as a number,
    // so the check holds whichever font the machine has.
    EXPECT_EQ(amount->GetFixedWidth(),
              pm->GetTextSize(amount->GetText().GetData(), amount->GetFont(),
                              amount->GetTextStyle() | DT_SINGLELINE)
                  .cx);
    if (c.list == main) {
      // The texts are centred on the row's middle line, as the coin beside
      // them (its picture is drawn 10 to 26 pixels down the 36-pixel row).
      pm->UpdateLayout();
      // Only the main list is measured here; the last five stand in a window of their own, which
      // is opened further down.
      const RECT line = row->GetPos();
      CControlUI* coin = pm->FindSubControlByName(row, L"labGoldIcon");
      ASSERT_NE(coin, nullptr);
      EXPECT_EQ(line.top, coin->GetPos().top);
      EXPECT_EQ(line.bottom, coin->GetPos().bottom);
      for (CLabelUI* label : {row->OrderLabel(), row->NickLabel(), amount}) {
        EXPECT_EQ(line.top, label->GetPos().top);
        EXPECT_EQ(line.bottom, label->GetPos().bottom);
        // With equal top and bottom for every label, vertical centring puts all texts on one line.
        // Without this flag the equal edges would prove nothing about the text.
        EXPECT_NE(0u, label->GetTextStyle() & DT_VCENTER);
      }
    }
  }

  // Unfolding: below the list, under the week-star panel when that is open.
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"btnGiftWeekRanking"));
  // The week-star panel has to be open before unfolding, or there would be nothing to compare the
  // stacking order with.
  ASSERT_NE(room()->WeekRankingPanel(), nullptr);
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"btnBottom"));
  const HWND five = Area()->LastFiveWnd()->GetHWND();
  EXPECT_TRUE(IsWindowVisible(five));
  const RECT list = main->GetPos();
  const RECT rc = ChildRect(five);
  EXPECT_EQ(rc.left, list.left);
  EXPECT_EQ(rc.top, list.bottom);
  EXPECT_EQ(rc.right - rc.left, 288);
  EXPECT_EQ(rc.bottom - rc.top, 192);
  const std::vector<HWND> order = m_driver->GetChildWindows(room()->GetHWND());
  const HWND panel = m_driver->FindChildWindow(room()->GetHWND(), L"UIGiftWeekRankingWnd");
  // A handle missing from the list gets the list's size as its index. Were the panel missing, the
  // expected value would be size + 1, which no index reaches, so the comparison below fails
  // instead of passing by chance.
  auto at = [&](HWND h) { return std::find(order.begin(), order.end(), h) - order.begin(); };
  EXPECT_EQ(at(five), at(panel) + 1);
  ASSERT_TRUE(m_driver->Click(five, L"btnUp"));
  EXPECT_FALSE(IsWindowVisible(five));
}

TEST_F(RankingFetchTest, AnswersThatChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_TRUE(w().PumpUntil([&] { return Area()->MainList()->GetCount() == 5; }));
  // All three calls pass a null pointer, so the count alone decides: 3 and -1 are refused and
  // leave the five rows alone, while 0 is a valid answer.
  Area()->FillRankingFromNaming(nullptr, 3);  // a count without records
  Area()->FillRankingFromNaming(nullptr, -1);
  EXPECT_EQ(Area()->MainList()->GetCount(), 5);
  Area()->FillRankingFromNaming(nullptr, 0);  // an empty ranking empties both
  EXPECT_EQ(Area()->MainList()->GetCount(), 0);
  EXPECT_EQ(Area()->LastFiveList()->GetCount(), 0);
  EXPECT_FALSE(Area()->BottomButton()->IsVisible());
}

// --- contribution ranking: chat updates ------------------------------------------

// The chat plug-in's own manager (a private one: the process's plug-in
// instance belongs to the chat input tests), entered at the loopback chat
// server, is the ranking's chat session.
class RankingChatTest : public FragmentTest<CRankingListsArea> {
 protected:
  // Runs once for the whole suite: the tests share one server and one chat session, and each gets
  // its own area in SetUp. The server starts first because the entry needs its port. s_chat is set
  // only after Init succeeded, so a failure before that stops each test at the check in SetUp.
  static void SetUpTestSuite() {
    s_peer = new chatpeer::CChatPeerServer();
    ASSERT_TRUE(s_peer->Start());
    s_mgr = new CChatRoomMgr();
    ASSERT_EQ(s_mgr->Init(nullptr), 0);
    s_chat = s_mgr;
    EnterChatRoomInfo info;
    info.host = L"127.0.0.1";
    info.port = s_peer->Port();
    info.token = L"t";
    info.rid = 9001;
    info.uid = 1001;
    ASSERT_TRUE(s_chat->EnterChatRoom(&info));
    // Waits until the server itself has seen the entry; otherwise the first fixture could be sent
    // before there is anybody to receive it.
    ASSERT_TRUE(s_peer->WaitFor([] { return s_peer->EntersSeen() >= 1; }, 10000));
  }
  static void TearDownTestSuite() {
    // The manager is shut down while its server still runs. The null checks cover a setup that
    // stopped half way.
    if (s_mgr) s_mgr->Uninit();
    delete s_mgr;
    s_mgr = nullptr;
    // Only cleared, not deleted: it points to the same object as s_mgr.
    s_chat = nullptr;
    if (s_peer) s_peer->Stop();
    delete s_peer;
    s_peer = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(s_chat, nullptr);
    // Builds the area from the skin's own layout inside a plain test window. The room pointer is
    // null, so these tests cover the area without a room around it.
    Open(new FragmentWnd(
             L"<Window size=\"300,400\"><Font id=\"0\" name=\"Sans\" size=\"12\" default=\"true\"/>"
             L"<VerticalLayout><Include source=\"LiveRoomWnd/RankingListArea.xml\"/><Control/>"
             L"</VerticalLayout></Window>",
             L"RankingTestWnd"),
         L"ranking", 300, 400,
         [](CPaintManagerUI* pm) { return new CRankingListsArea(nullptr, pm); });
    m_area->SetChatRoom(s_chat);
    m_area->Start();
    ASSERT_NE(m_area->MainList(), nullptr);
    ASSERT_NE(m_area->LastFiveList(), nullptr);
    EXPECT_FALSE(m_area->BottomButton()->IsVisible());
    m_driver->Pump();
  }
  void TearDown() override {
    // The session outlives the test and calls the area from its own thread, so the area is taken
    // off its callbacks before it is stopped and destroyed.
    s_chat->RemoveCallback(m_area.get());
    m_area->Stop();
    FragmentTest::TearDown();
  }

  // Plays a fixture and waits until `queued` updates wait for the UI thread.
  // Plays a ranking and waits until the area received it from the chat thread.
  void Play(const char* name) {
    // Read before sending, since the update may arrive on the chat thread before the next line
    // here runs.
    const uint64_t before = m_area->ReceivedUpdates();
    ASSERT_TRUE(s_peer->SendFixture(chatpeer::FixtureDir() + "/" + name + ".json"));
    ASSERT_TRUE(zavo_test::WaitUntil(
        [&] {
          // Both conditions are needed. The notification may still be pending from an earlier
          // Play, so only the counter shows that this update came; the counter alone does not show
          // that the window has something queued. This wait runs no window messages, so the update
          // stays undelivered until Deliver and several can pile up.
          return m_area->ReceivedUpdates() != before &&
                 m_wnd->Manager()->PendingAsyncNotifyCount() != 0;
        },
        10000))
        << name;
  }
  // Runs the window's thread until every queued update is delivered: the
  // chat thread queues an update before it posts the window's wake-up, so
  // one pass may come too early.
  void Deliver() {
    ASSERT_TRUE(zavo_test::PumpUntil(
        *m_driver, [&] { return m_wnd->Manager()->PendingAsyncNotifyCount() == 0; }, 10000))
        << "queued updates never delivered";
  }
  CRankingListItem* Row(CListUI* list, int i) {
    return dynamic_cast<CRankingListItem*>(list->GetItemAt(i));
  }
  // A missing row gives a text no fixture uses, so the comparison fails readably where a null row
  // would crash.
  std::wstring Nick(CListUI* list, int i) {
    return Row(list, i) ? Text(Row(list, i)->NickLabel()) : L"<none>";
  }

  static chatpeer::CChatPeerServer* s_peer;
  static CChatRoomMgr* s_mgr;
  static IOrboChatRoom* s_chat;
};

chatpeer::CChatPeerServer* RankingChatTest::s_peer = nullptr;
CChatRoomMgr* RankingChatTest::s_mgr = nullptr;
IOrboChatRoom* RankingChatTest::s_chat = nullptr;

// Twelve givers fill five and five rows, places 1 to 10; the last two are not shown. Index 0 of
// the second list is place 6 and index 4 is place 10.
TEST_F(RankingChatTest, TwelveEntriesShowTenPlaces) {
  Play("ranks_ranking_12");
  Deliver();
  CListUI* main = m_area->MainList();
  CListUI* last = m_area->LastFiveList();
  ASSERT_EQ(main->GetCount(), 5);
  ASSERT_EQ(last->GetCount(), 5);
  EXPECT_TRUE(m_area->BottomButton()->IsVisible());
  EXPECT_EQ(Nick(main, 0), L"Aki");
  // Larger than 4294967295, so an amount cut to 32 bits anywhere on the way would show a different
  // number.
  EXPECT_EQ(Text(Row(main, 0)->AmountLabel()), L"6000000000");
  EXPECT_EQ(Nick(main, 1), L"{b}Bold{/b}");  // shown as typed
  EXPECT_EQ(Nick(main, 2), L"<i>Cat</i>");
  EXPECT_EQ(Row(last, 0)->Place(), 6);
  EXPECT_EQ(Nick(last, 4), L"Jon");
  EXPECT_EQ(Row(last, 4)->Place(), 10);
  EXPECT_EQ(m_area->AppliedUpdates(), 1);
}

TEST_F(RankingChatTest, EightThenThreeKeepsPlacesAndFolds) {
  Play("ranks_ranking_8");
  Deliver();
  CListUI* main = m_area->MainList();
  CListUI* last = m_area->LastFiveList();
  ASSERT_EQ(main->GetCount(), 5);
  ASSERT_EQ(last->GetCount(), 3);
  EXPECT_TRUE(m_area->BottomButton()->IsVisible());
  // Kept to compare the addresses after the next update: a shorter ranking must reuse the rows
  // that remain, not rebuild the list.
  CRankingListItem* first = Row(main, 0);
  CRankingListItem* second = Row(main, 1);

  // Bold overtakes Aki: the rows keep their places, names and amounts move.
  Play("ranks_ranking_3");
  Deliver();
  // From 5 + 3 rows to 3 + 0: the main list loses its last two, and with nothing left to unfold
  // the button goes as well.
  ASSERT_EQ(main->GetCount(), 3);
  EXPECT_EQ(last->GetCount(), 0);
  EXPECT_FALSE(m_area->BottomButton()->IsVisible());
  EXPECT_EQ(Row(main, 0), first);
  EXPECT_EQ(Row(main, 1), second);
  struct Case {
    int place;
    const wchar_t *nick, *amount;
    int64_t id;
  } cases[] = {
      {1, L"{b}Bold{/b}", L"9500", 101}, {2, L"Aki", L"9000", 100}, {3, L"Lee", L"50", 111}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Row(main, i)->Place(), cases[i].place);
    EXPECT_EQ(Nick(main, i), cases[i].nick);
    EXPECT_EQ(Text(Row(main, i)->AmountLabel()), cases[i].amount);
    // The id has to move together with the name. Rows are reused, so one that kept its old id
    // would show one giver and stand for another.
    EXPECT_EQ(Row(main, i)->GiverId(), cases[i].id);
    CLabelUI* amount = Row(main, i)->AmountLabel();
    // A reused row still has the width of its former amount, so it must be measured again for the
    // new text.
    EXPECT_EQ(amount->GetFixedWidth(),
              m_wnd->Manager()
                  ->GetTextSize(amount->GetText().GetData(), amount->GetFont(),
                                amount->GetTextStyle() | DT_SINGLELINE)
                  .cx);
  }
}

TEST_F(RankingChatTest, ThreeUpdatesBeforeTheUiRunsApplyOnlyTheLast) {
  Play("ranks_ranking_3");
  Play("ranks_ranking_8");
  Play("ranks_ranking_12");
  EXPECT_TRUE(m_area->HasPending());
  // Each further update replaces the waiting one and adds no notification of its own, which is why
  // a single delivery handles all three.
  EXPECT_EQ(m_wnd->Manager()->PendingAsyncNotifyCount(), 1u) << "one wake-up for the three";
  Deliver();  // the first two are freed unapplied (LSan checks)
  EXPECT_EQ(m_area->AppliedUpdates(), 1);
  EXPECT_FALSE(m_area->HasPending());
  EXPECT_EQ(m_area->MainList()->GetCount(), 5);
  EXPECT_EQ(m_area->LastFiveList()->GetCount(), 5);
  EXPECT_EQ(Nick(m_area->MainList(), 0), L"Aki");
}

TEST_F(RankingChatTest, LiveStopDropsAPendingUpdate) {
  Play("ranks_ranking_8");
  Deliver();
  // The starting point for the check below: one update applied, so a count of 2 later would mean
  // that the dropped one got through.
  ASSERT_EQ(m_area->AppliedUpdates(), 1);
  Play("ranks_ranking_12");
  m_area->Clear();  // what the room does on SYS_LIVE_STOP
  Deliver();
  // The notification was still delivered after Clear but found no update to apply, so the count
  // and the empty lists stay as they were.
  EXPECT_EQ(m_area->AppliedUpdates(), 1);
  EXPECT_EQ(m_area->MainList()->GetCount(), 0);
  EXPECT_EQ(m_area->LastFiveList()->GetCount(), 0);
  EXPECT_FALSE(m_area->BottomButton()->IsVisible());
  // Other chat messages are not the ranking's.
  PresentInfo gift;
  // False means the message was not taken. The second call has the ranking's own type but no data,
  // and is refused in the same way.
  EXPECT_FALSE(m_area->OnChatRoomMsg(SYS_PRESENT, &gift));
  EXPECT_FALSE(m_area->OnChatRoomMsg(SYS_RANKING_LIST, nullptr));
}

TEST_F(RankingChatTest, AnUpdateQueuedWhenTheWindowGoesIsFreed) {
  Play("ranks_ranking_12");
  // The callback goes first, so the chat thread can queue nothing more while the window is taken
  // down. TearDown removes it a second time, so removing an area that is no longer registered has
  // to be harmless.
  s_chat->RemoveCallback(m_area.get());
  m_wnd->RemoveVirtualWnd(m_area->GetVirtualWndName());
  DestroyWindow(m_wnd->GetHWND());  // the kit's deleter frees the copy (LSan)
  m_driver->Pump();
  // The update was received, as Play waited for it, but never reached the lists.
  EXPECT_EQ(m_area->AppliedUpdates(), 0);
}

// --- sign-in -------------------------------------------------------------------

namespace {

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override { m_driver.reset(new CUiTestDriver(true, true)); }
  void TearDown() override { m_driver.reset(); }
  std::unique_ptr<CUiTestDriver> m_driver;
};

// One cell of the eight-day strip: its text, its colour by past, today or future, and whether the
// signed-in mark is visible.
struct Day {
  std::wstring text;
  DWORD color;
  bool mark;
};

}  // namespace

TEST_F(SignInTest, CalendarRows) {
  const DWORD B = CSignInWnd::kPastColor, T = CSignInWnd::kTodayColor, G = CSignInWnd::kFutureColor;
  // Character i of the sequence stands for day i + 1, so index 23 is the 24th.
  std::string thirtyOne(31, '1');
  thirtyOne[23] = '0';  // the 24th was missed
  // Each case sets the kept state against what the window must show. Today is marked even where
  // the sequence has '0' for it or ends before it, and a run of 0 days is shown as 1. Only the
  // first four characters of tasksign count: "11111" gives four rewards and an empty string none.
  struct Case {
    const char* datetime;
    std::string sequence, tasksign;
    int continued;
    const wchar_t *title, *days;
    std::vector<Day> strip;
    std::vector<bool> rewards;
  } cases[] = {
      {"2026-12-02",
       "10",
       "1010",
       5,
       L"2026年12月",
       L"5",
       {{L"1", B, true},
        {L"今", T, true},
        {L"3", G, false},
        {L"4", G, false},
        {L"5", G, false},
        {L"6", G, false},
        {L"7", G, false},
        {L"8", G, false}},
       {true, false, true, false}},
      {"2026-12-30",
       thirtyOne,
       "",
       0,
       L"2026年12月",
       L"1",
       {{L"24", B, false},
        {L"25", B, true},
        {L"26", B, true},
        {L"27", B, true},
        {L"28", B, true},
        {L"29", B, true},
        {L"今", T, true},
        {L"31", G, false}},
       {false, false, false, false}},
      // A leap February, a time after the date, a sequence too short to tell.
      {"2028-02-29 08:00:00",
       "1",
       "11111",
       2,
       L"2028年2月",
       L"2",
       {{L"22", B, false},
        {L"23", B, false},
        {L"24", B, false},
        {L"25", B, false},
        {L"26", B, false},
        {L"27", B, false},
        {L"28", B, false},
        {L"今", T, true}},
       {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datetime);
    RespSigninInfo state;
    state.datetime = c.datetime;
    state.sequence = c.sequence;
    state.tasksign = c.tasksign;
    state.continue_ = c.continued;
    CSignInWnd wnd(&state);
    state.sequence.clear();  // the window keeps its own copy
    ASSERT_NE(wnd.Create(nullptr, L"SignInWnd", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
    const HWND h = wnd.GetHWND();
    EXPECT_EQ(m_driver->GetText(h, L"labCurDay").str(), c.title);
    EXPECT_EQ(m_driver->GetText(h, L"labSigininDays").str(), c.days);
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(k);
      auto* label =
          dynamic_cast<CLabelUI*>(m_driver->Find(h, (L"labDay" + std::to_wstring(k)).c_str()));
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->GetText().str(), c.strip[k].text);
      EXPECT_EQ(label->GetTextColor(), c.strip[k].color);
      EXPECT_EQ(m_driver->IsVisible(h, (L"ctlSigin" + std::to_wstring(k)).c_str()),
                c.strip[k].mark);
    }
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(m_driver->IsVisible(h, (L"ctlReward" + std::to_wstring(k)).c_str()), c.rewards[k])
          << k;
  }
}

TEST_F(SignInTest, WithoutAReadableStateTheCalendarStaysEmpty) {
  RespSigninInfo bad;
  bad.datetime = "2026-13-01";
  bad.sequence = "1111";
  bad.continue_ = 4;
  // The casts give both entries the same type; a bare nullptr beside a pointer would leave the
  // list without a common type. Month 13 must give the same empty calendar as no state at all,
  // although its other fields are valid.
  for (const RespSigninInfo* kept :
       {static_cast<const RespSigninInfo*>(nullptr), static_cast<const RespSigninInfo*>(&bad)}) {
    CSignInWnd wnd(kept);
    ASSERT_NE(wnd.Create(nullptr, L"SignInWnd", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(m_driver->GetText(wnd.GetHWND(), L"labCurDay").str(), L"");
    EXPECT_EQ(m_driver->GetText(wnd.GetHWND(), L"labDay0").str(), L"");
    EXPECT_FALSE(m_driver->IsVisible(wnd.GetHWND(), L"ctlSigin0"));
  }
  // Slashes and single digits are accepted. Refused are days the month does not have, such as 29
  // February in 2026, which is no leap year, as well as a missing part, a letter and day 0.
  struct DateCase {
    const char* text;
    bool ok;
  } dates[] = {{"2026-12-31", true},  {"2026/1/9", true},  {"2026-02-29", false},
               {"2026-04-31", false}, {"2026-12", false},  {"", false},
               {"12-x-01", false},    {"2026-12-0", false}};
  for (const DateCase& d : dates) {
    int y, m, day;
    EXPECT_EQ(signin::ReadDate(d.text, y, m, day), d.ok) << d.text;
  }
  // These results fit a strip of eight days that begins three days before today but stays inside
  // the month. Day 15 of 30 gives 12; day 28 of 28 would give 25 but is held at 21, so that 21 to
  // 28 fit; day 1 cannot go below 1.
  EXPECT_EQ(signin::FirstDayShown(1, 31), 1);
  EXPECT_EQ(signin::FirstDayShown(28, 28), 21);
  EXPECT_EQ(signin::FirstDayShown(15, 30), 12);
}

TEST_F(SignInTest, ResultLabelsFitTheirText) {
  CSignInResWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, L"SignInResWnd", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
  wnd.SetSignInResult(L"{b}Winner{/b}", L"1000", L"3");
  const HWND h = wnd.GetHWND();
  struct Case {
    const wchar_t *name, *text;
  } cases[] = {{L"labName", L"{b}Winner{/b}"}, {L"labCoin", L"1000"}, {L"labRank", L"3"}};
  for (const Case& c : cases) {
    auto* label = dynamic_cast<CLabelUI*>(m_driver->Find(h, c.name));
    ASSERT_NE(label, nullptr) << c.name;
    EXPECT_EQ(label->GetText().str(), c.text);
    // The labels must follow texts set after the window was created, so the width is compared with
    // a fresh measurement of each text.
    EXPECT_EQ(label->GetFixedWidth(),
              wnd.GetPaintManager()
                  ->GetTextSize(c.text, label->GetFont(), label->GetTextStyle() | DT_SINGLELINE)
                  .cx);
  }
}

class SignInRoomTest : public RoomTest {};

TEST_F(SignInRoomTest, TheRoomShowsTheCalendarOfItsKeptStateAndTheNotice) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  RespSigninInfo* answer = new RespSigninInfo;
  answer->datetime = "2026-12-02";
  answer->continue_ = 3;
  room()->OnSigninInfo(*answer);
  delete answer;  // the room keeps its own copy, the window reads it once
  // Both sign-in windows are pop-ups, hence top-level, so they are looked for by class and title
  // and not among the room's children.
  const HWND calendar = FindWindowW(L"SignInWnd", L"SignInWnd");
  ASSERT_NE(calendar, nullptr);
  EXPECT_TRUE(IsWindowVisible(calendar));
  // A pop-up made over a child window is owned by its top-level window.
  EXPECT_EQ(GetWindow(calendar, GW_OWNER), mf().hwnd);
  EXPECT_EQ(m_driver->GetText(calendar, L"labSigininDays").str(), L"3");
  // On the 2nd the strip begins with day 1, so today stands at index 1.
  EXPECT_EQ(m_driver->GetText(calendar, L"labDay1").str(), L"今");

  SigninAwardInfo award;
  award.name = L"小明";
  award.coin = L"88";
  award.rank = L"1";
  room()->CreateSignInResWnd(award);
  const HWND notice = FindWindowW(L"SignInResWnd", L"SignInResWnd");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(m_driver->GetText(notice, L"labName").str(), L"小明");
  EXPECT_EQ(m_driver->GetText(notice, L"labCoin").str(), L"88");
  room()->DestroySignInResWnd();
  EXPECT_FALSE(IsWindow(notice));
  // The notice was closed by its own call, but the calendar is still open here: leaving the room
  // has to take it along.
  core().ExitLiveRoom();
  EXPECT_FALSE(IsWindow(calendar));
  // Without a room window there is nothing to own them.
  EXPECT_EQ(CreateSignInWnd(nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateSignInResWnd(nullptr), nullptr);
}

// --- pictures to look at -----------------------------------------------------------

namespace {

std::wstring SnapshotPath(const char* name) {
  const std::string out = zavo_test::SnapshotDir();
  return Utf8ToWide(out + "/" + name);
}

}  // namespace

TEST_F(WeekStarTest, Snapshot) {
  zavo_peer::Reply naming;
  // Set before entering, because the ranking is fetched on entry. Six givers are the fewest that
  // put a row below the fold, so that the bottom button has something to open. The records leave
  // out the fields the list does not show.
  naming.body =
      "{\"code\":0,\"obj\":{\"list\":["
      "{\"sum\":52000,\"fromUid\":1,\"fromNickname\":\"小鹿\"},{\"sum\":31000,\"fromUid\":2,"
      "\"fromNickname\":\"night_owl\"},"
      "{\"sum\":9000,\"fromUid\":3,\"fromNickname\":\"{b}阿杰{/"
      "b}\"},{\"sum\":880,\"fromUid\":4,\"fromNickname\":\"Mia\"},"
      "{\"sum\":66,\"fromUid\":5,\"fromNickname\":\"老王\"},{\"sum\":12,\"fromUid\":6,"
      "\"fromNickname\":\"Kiki\"}]}}";
  w().server->setReply("/c/single/naming.action", naming);
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  OpenAndFill();
  auto* area = dynamic_cast<CRankingListsArea*>(room()->RankingArea());
  ASSERT_NE(area, nullptr);
  // The ranking has its own request, which OpenAndFill does not wait for; the button clicked next
  // appears only once there are more than five givers.
  ASSERT_TRUE(w().PumpUntil([&] { return area->MainList()->GetCount() == 5; }));
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"btnBottom"));
  // Only the saving is checked. Whether the picture looks right is for a person to judge.
  EXPECT_TRUE(
      m_driver->SaveWindowPng(room()->GetHWND(), SnapshotPath("liveroom-ranks.png").c_str()));

  RespSigninInfo state;
  state.datetime = "2026-12-14";
  // Fourteen characters for the 14th, with the 5th and the 13th missed. The strip runs from 11 to
  // 18, so the picture shows signed, missed, current and future days together.
  state.sequence = "11110111111101";
  state.tasksign = "1100";
  state.continue_ = 3;
  // The caller owns this window and deletes it below, while the room that it was created for still
  // exists.
  ISignInSlot* calendar = CreateSignInWnd(room(), &state);
  ASSERT_NE(calendar, nullptr);
  ::ShowWindow(calendar->GetHWND(), SW_SHOW);
  EXPECT_TRUE(
      m_driver->SaveWindowPng(calendar->GetHWND(), SnapshotPath("liveroom-signin.png").c_str()));
  delete calendar;
}
