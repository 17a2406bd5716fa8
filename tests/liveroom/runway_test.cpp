// The runway banner in a window of the room skin's fragment: items posted
// from a chat thread shown one per tick, the widths and the names giving
// way, the texts of each kind, pictures by number; and in a real room the
// click that would change rooms.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempFiles.h"
#include "FragmentTest.h"
#include "RoomTestEnv.h"
#include "UIlib.h"
#include "UI/Gifts/RunWayArea.h"
#include "ui/UITestDriver.h"

namespace {

using namespace DuiLib;

// Reads one pixel as a 32-bit word, so it suits image surfaces with four bytes per pixel. The
// flush comes first because cairo may still hold drawing that has not reached the memory. The
// stride counts bytes, so the row is found through a byte pointer before the cast. There is no
// bounds check: x and y must lie inside the surface.
uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* row =
      cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x];
}

// Runs the banner alone in a small window. Items go in through PostFromChatThread, Tick moves the
// display on by one step, and the tests read the result from the controls by name.
class RunwayTest : public FragmentTest<CRunWayArea> {
 protected:
  void SetUp() override {
    Open(new FragmentWnd(
             L"<Window size=\"470,36\"><Font id=\"0\" name=\"Sans\" size=\"12\" default=\"true\"/>"
             L"<VerticalLayout><Include "
             L"source=\"LiveRoomWnd/RunWayArea.xml\"/></VerticalLayout></Window>",
             L"RunwayTestWnd"),
         L"runway", 470, 36, [](CPaintManagerUI* pm) { return new CRunWayArea(nullptr, pm); });
    // Recording is switched on before the area starts, so the request for the very first item is
    // already counted in m_requests.
    RecordPictureRequests(700);
    m_area->Start();
    m_driver->Pump();
  }

  // Builds a complete gift item, so a test changes only the fields it is about. With the default
  // type 3 the banner shows sender, recipient, count and gift name.
  static RunwayInfo Item(const std::wstring& from, const std::wstring& to = L"host", int type = 3) {
    RunwayInfo r;
    r.userFanLevel = 3;
    r.userName = from;
    r.toUserName = to;
    r.giftCount = 2;
    r.giftName = L"跑车";
    r.giftIcon = L"http://127.0.0.1:1/car.png";
    r.time = L"20:15";
    r.type = type;
    r.roomId = 9002;
    r.url = L"http://127.0.0.1:1/9002";
    return r;
  }
  // Delivers the items from a second thread, as the chat does. Each copy dies at the end of its
  // loop pass, before the window's thread handles anything, so the area has to keep data of its
  // own. An empty list merely pumps.
  void PostFromChatThread(const std::vector<RunwayInfo>& items) {
    std::thread chat([&] {
      for (const RunwayInfo& r : items) {
        RunwayInfo copy = r;
        EXPECT_TRUE(m_area->OnChatRoomMsg(SYS_RUNWAY, &copy));
      }
    });
    // Joining before pumping means every item has been posted, in list order, when the window's
    // thread takes them over.
    chat.join();
    m_driver->Pump();
  }
  // Advances the driver's clock by exactly one interval, so a tick costs no real waiting and shows
  // one item.
  void Tick() { m_driver->AdvanceClock(CRunWayArea::kTickMs); }
  // The cast is unchecked: the name must belong to a label of the fragment.
  CLabelUI* Label(const wchar_t* name) {
    return static_cast<CLabelUI*>(m_driver->Find(m_wnd->GetHWND(), name));
  }
  // Measures in the text style of labTime. Comparing the result with a name label's width
  // therefore relies on both using the same style.
  int Width(const std::wstring& text) {
    return CRenderEngine::GetTextSize(nullptr, m_wnd->Manager(), text.c_str(), 0,
                                      Label(L"labTime")->GetTextStyle())
        .cx;
  }
  bool Visible(const wchar_t* name) { return m_driver->IsVisible(m_wnd->GetHWND(), name); }
};

TEST_F(RunwayTest, ItemsShowOnePerTickAndTheLastStays) {
  // A message of another kind is declined with false, even with a null payload.
  EXPECT_FALSE(m_area->OnChatRoomMsg(SYS_PRESENT, nullptr));
  PostFromChatThread({Item(L"first"), Item(L"second"), Item(L"third")});
  EXPECT_EQ(m_area->QueuedCount(), 3u);
  EXPECT_FALSE(Visible(L"containerRunWayItem")) << "nothing before the first tick";
  // Three items take three ticks. The fourth tick has no successor to move to, so "third" is
  // expected twice.
  for (const wchar_t* name : {L"first", L"second", L"third", L"third"}) {
    Tick();
    ASSERT_NE(m_area->Current(), nullptr);
    EXPECT_EQ(Label(L"labFromUser")->GetText().str(), name);
    EXPECT_TRUE(Visible(L"containerRunWayItem"));
  }
  // The item on display still counts as queued, which is why one remains and not zero.
  EXPECT_EQ(m_area->QueuedCount(), 1u);
  // One picture request per item, also for the one laid out again.
  EXPECT_EQ(m_requests.size(), 3u);
}

TEST_F(RunwayTest, NamesGiveWayToTheWidthLimit) {
  // The longer name gives way first, down to the shorter one, and then both shrink equally. With a
  // limit of 430, a line of 500 is 70 too wide, so 300/60 becomes 230/60. A line of 600 is 170 too
  // wide: 200/180 keeps 210 together, 105 each. In the last case the excess of 470 is more than
  // both names have, and they stop at 0 instead of going negative.
  struct Case {
    int from, to, total, newFrom, newTo;
  } cases[] = {{300, 60, 500, 230, 60},
               {200, 180, 600, 105, 105},
               {60, 300, 500, 60, 230},
               {100, 100, 470, 80, 80},
               {50, 40, 900, 0, 0}};
  for (const Case& c : cases) {
    int from = c.from, to = c.to;
    // The first argument is the excess over the limit, not the total width. Both names are changed
    // in place, hence the local copies that keep the case's own values for the messages.
    CRunWayArea::FitNames(c.total - CRunWayArea::kMaxWidth, from, to);
    EXPECT_EQ(from, c.newFrom) << c.from << "/" << c.to;
    EXPECT_EQ(to, c.newTo) << c.from << "/" << c.to;
  }
}

TEST_F(RunwayTest, ALongSenderIsShortenedAndCarriesItsNameAsTooltip) {
  const std::wstring longName(40, L'W');
  // The recipient is far shorter than the sender, so the whole cut falls on the sender and "bo"
  // keeps its full measured width.
  PostFromChatThread({Item(longName, L"bo")});
  Tick();
  EXPECT_EQ(m_driver->Find(m_wnd->GetHWND(), L"containerRunWayItem")->GetFixedWidth(),
            CRunWayArea::kMaxWidth);
  EXPECT_TRUE(m_area->FromNameShortened());
  EXPECT_FALSE(m_area->ToNameShortened());
  EXPECT_LT(Label(L"labFromUser")->GetFixedWidth(), Width(longName));
  EXPECT_EQ(Label(L"labToUser")->GetFixedWidth(), Width(L"bo"));
  // The widths above are values set on the controls, while GetPos below gives laid out rectangles,
  // so the window gets a pump in between.
  m_driver->Pump();
  // A button lies exactly over the shortened label and carries the full name as its tooltip. A
  // name shown whole needs none, so btnToUser stays hidden.
  CControlUI* overlay = m_driver->Find(m_wnd->GetHWND(), L"btnFromUser");
  EXPECT_TRUE(overlay->IsVisible());
  EXPECT_EQ(overlay->GetToolTip().str(), longName);
  const RECT label = Label(L"labFromUser")->GetPos(), over = overlay->GetPos();
  EXPECT_EQ(over.left, label.left);
  EXPECT_EQ(over.right, label.right);
  EXPECT_FALSE(Visible(L"btnToUser"));
}

TEST_F(RunwayTest, TextsOfEachKind) {
  RunwayInfo fireworks = Item(L"a", L"b");
  // The type stays 3, the same as the plain gift at the end of the list. The gift name is what
  // selects the fireworks wording.
  fireworks.giftName = L"大烟花";
  fireworks.giftCount = 2;
  RunwayInfo grab = Item(L"c");
  grab.type = 10;
  RunwayInfo packet = Item(L"d");
  packet.type = 11;
  RunwayInfo gift = Item(L"e", L"f");
  gift.userFanLevel = 30;
  PostFromChatThread({fireworks, grab, packet, gift});
  // A null text means that the kind has no such part. For the recipient and the count, the label
  // must then be hidden, not just empty.
  struct Expect {
    const wchar_t *send, *to, *num, *name;
  } expect[] = {{L" 在 ", L"b", L" 房间点燃了 2个 ", L"大烟花 "},
                {L" 正在开启限时抢礼，大家快来碰运气啦！", nullptr, nullptr, nullptr},
                {L" 正在派送红包，快来抢吧！", nullptr, nullptr, nullptr},
                {L" 送给 ", L"f", L" 2个 ", L"跑车 "}};
  // The expectations stand in posting order, because each tick shows the next item.
  for (const Expect& e : expect) {
    Tick();
    EXPECT_EQ(Label(L"labSendGive")->GetText().str(), e.send);
    EXPECT_EQ(Visible(L"labToUser"), e.to != nullptr);
    EXPECT_EQ(Visible(L"labGiftNum"), e.num != nullptr);
    if (e.to) {
      EXPECT_EQ(Label(L"labToUser")->GetText().str(), e.to);
    }
    if (e.num) {
      EXPECT_EQ(Label(L"labGiftNum")->GetText().str(), e.num);
    }
    if (e.name) {
      EXPECT_EQ(Label(L"labGiftName")->GetText().str(), e.name);
    }
    EXPECT_EQ(Label(L"labTime")->GetText().str(), L" (20:15)");
  }
  // Read after the loop, so this is the icon of the last item, the gift with level 30. The level
  // number forms the file name; the items before it had level 3.
  auto* level = static_cast<CButtonGifUI*>(m_driver->Find(m_wnd->GetHWND(), L"btnLevelIcon"));
  EXPECT_EQ(std::wstring(level->GetNormalGifFile()), L"SettingDlg\\wealth_level_icons\\30.gif");
  EXPECT_TRUE(level->IsPlaying());
}

// Every item's line ends inside its banner, whole: the time's last
// characters are drawn (blanking the time changes its last pixels), and the
// button beside the banner looks as it does with no item shown.
TEST_F(RunwayTest, TheLineEndsWholeInsideItsBannerAndLeavesTheButtonAlone) {
  const HWND hwnd = m_wnd->GetHWND();
  auto rectOf = [&](const wchar_t* name) { return m_driver->Find(hwnd, name)->GetPos(); };
  // The button where it stands without an item, as the reference.
  cairo_surface_t* bare = m_driver->ComposeWindow(hwnd);
  ASSERT_NE(bare, nullptr);
  // The button's place is kept along with its picture, since the pixels are later compared by
  // their offset inside the button and not by window position.
  const RECT bareButton = rectOf(L"btnGoLiveRoom");
  RunwayInfo fireworks = Item(L"烟花手", L"星");
  fireworks.giftName = L"大烟花";
  fireworks.giftCount = 12;
  RunwayInfo grab = Item(L"抢礼的人");
  grab.type = 10;
  struct Case {
    const char* what;
    RunwayInfo item;
  } cases[] = {{"short names", Item(L"ab", L"cd")},
               {"long names given way", Item(std::wstring(30, L'W'), L"夜空中最亮的星✨")},
               {"fireworks", fireworks},
               {"a gift grab", grab}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The item of the previous case is still queued as the one on display, so a single tick moves
    // on to the one just posted.
    PostFromChatThread({c.item});
    Tick();
    m_driver->Pump();
    cairo_surface_t* shown = m_driver->ComposeWindow(hwnd);
    ASSERT_NE(shown, nullptr);
    const RECT banner = rectOf(L"containerRunWayItem"), button = rectOf(L"btnGoLiveRoom");
    const RECT time = rectOf(L"labTime");
    EXPECT_LE(banner.right, button.left);
    for (const wchar_t* name : {L"btnLevelIcon", L"labFromUser", L"labSendGive", L"labToUser",
                                L"labGiftNum", L"labGiftName", L"labGiftIcon", L"labTime"}) {
      // Hidden parts take no room in the line, and their rectangles say nothing about it. A gift
      // grab has no recipient or count, and the gift picture is hidden because none is delivered
      // here.
      if (!Visible(name)) continue;
      const RECT r = rectOf(name);
      EXPECT_TRUE(r.left >= banner.left && r.right <= banner.right)
          << WideToUtf8(name) << " at " << r.left << ".." << r.right << " in the banner at "
          << banner.left << ".." << banner.right;
    }
    // The button's pixels are those it has alone.
    int differ = 0;
    for (int y = 0; y < button.bottom - button.top; ++y)
      for (int x = 0; x < button.right - button.left; ++x)
        differ += PixelAt(shown, button.left + x, button.top + y) !=
                  PixelAt(bare, bareButton.left + x, bareButton.top + y);
    EXPECT_EQ(differ, 0) << "pixels of the button changed";
    // The time's last 8 pixels hold its last characters.
    const std::wstring timeText = Label(L"labTime")->GetText().str();
    // The text was saved first because the failure message below needs it. The picture in shown
    // was composed before this, so the two surfaces differ by the time alone. The next item fills
    // the label again.
    Label(L"labTime")->SetText(L"");
    cairo_surface_t* blank = m_driver->ComposeWindow(hwnd);
    ASSERT_NE(blank, nullptr);
    int drawn = 0;
    // Only the strip at the right edge is compared. If the line were cut off before its end,
    // blanking the text would change nothing there and the count would stay 0.
    for (int y = time.top; y < time.bottom; ++y)
      for (int x = time.right - 8; x < time.right; ++x)
        drawn += PixelAt(shown, x, y) != PixelAt(blank, x, y);
    EXPECT_GT(drawn, 0) << "the end of \"" << WideToUtf8(timeText) << "\" is not drawn";
    cairo_surface_destroy(blank);
    cairo_surface_destroy(shown);
  }
  cairo_surface_destroy(bare);
}

TEST_F(RunwayTest, PicturesAreMatchedByTheirNumber) {
  PostFromChatThread({Item(L"a"), Item(L"b")});
  Tick();
  ASSERT_EQ(m_requests.size(), 1u);
  CControlUI* icon = m_driver->Find(m_wnd->GetHWND(), L"labGiftIcon");
  EXPECT_FALSE(icon->IsVisible());
  // A number that matches no queued item must leave the icon hidden, though an item is waiting for
  // its picture.
  m_area->OnGiftIconReady(L"/cache/other.png", 12345);
  EXPECT_FALSE(icon->IsVisible());
  // After a single request m_next is the number of that request, so the picture finds the current
  // item, which keeps the path and shows the icon.
  m_area->OnGiftIconReady(L"/cache/car.png", m_next);
  EXPECT_TRUE(icon->IsVisible());
  EXPECT_EQ(m_area->Current()->giftIconPath, L"/cache/car.png");
  // A picture for an item gone with the stop finds nothing.
  Tick();
  // Stopping empties the queue, so the number passed next belongs to no item and the call must do
  // nothing.
  m_area->Stop();
  m_area->OnGiftIconReady(L"/cache/car.png", m_next);
  EXPECT_EQ(m_area->QueuedCount(), 0u);
}

TEST_F(RunwayTest, CopiesOnTheirWayAreFreedAfterStop) {
  PostFromChatThread({});
  // The thread is written out here because PostFromChatThread pumps at its end, and this copy has
  // to be still on its way when the area stops.
  std::thread chat([&] {
    RunwayInfo r = Item(L"late");
    m_area->OnChatRoomMsg(SYS_RUNWAY, &r);
  });
  chat.join();
  m_area->Stop();
  // The pump handles the message only after the stop. The late copy must be dropped and not put
  // into the emptied queue.
  m_driver->Pump();
  EXPECT_EQ(m_area->QueuedCount(), 0u);
  m_area->Start();
  std::thread again([&] {
    RunwayInfo r = Item(L"later");
    m_area->OnChatRoomMsg(SYS_RUNWAY, &r);
  });
  again.join();
  // The window goes with the copy still queued: the kit's deleter frees it.
  CloseWindow();
}

TEST_F(RunwayTest, Snapshot) {
  const std::string out = zavo_test::SnapshotDir();
  PostFromChatThread(
      {Item(L"一位名字非常非常长的\"土豪\"观众🦄", L"夜空中最亮的星✨")});
  Tick();
  // The picture is unpacked from the skin's archive into the snapshot folder, so the icon is drawn
  // from a real file. It is deleted at the end, and only the snapshot stays.
  const std::wstring picture = CMarkup::SaveFileFromZip(L"GiftPresentRecordArea/gift_icon.png",
                                                        Utf8ToWide(out + "/").c_str())
                                   .str();
  m_area->OnGiftIconReady(picture, m_next);
  m_driver->Pump();
  EXPECT_TRUE(m_area->FromNameShortened());
  EXPECT_TRUE(
      m_driver->SaveWindowPng(m_wnd->GetHWND(), Utf8ToWide(out + "/liveroom-runway.png").c_str()));
  std::remove(WideToUtf8(picture).c_str());
}

}  // namespace

// In a real room: the runway's button on an item of this room or another.
class RunwayRoomTest : public roomtest::RoomTest {};

TEST_F(RunwayRoomTest, GoButtonStaysInTheCurrentRoomOrChangesRoom) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(room(), nullptr);
  // RunWay() hands out the slot's interface. The checked cast proves that the room built the real
  // area and not some other one.
  auto* area = dynamic_cast<CRunWayArea*>(room()->RunWay());
  ASSERT_NE(area, nullptr);
  RunwayInfo here;
  here.userName = L"a";
  here.roomId = 9001;
  here.time = L"1";
  // The temporary thread is joined within the same statement, so the reference to the local item
  // stays valid throughout.
  std::thread([&] { area->OnChatRoomMsg(SYS_RUNWAY, &here); }).join();
  m_driver->Pump();
  m_driver->AdvanceClock(CRunWayArea::kTickMs);
  ASSERT_NE(area->Current(), nullptr);
  // The item names the room the user is already in, 9001, so the click brings up a message box and
  // the room id stays as it was.
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"btnGoLiveRoom"));
  ASSERT_EQ(mf().boxes.size(), 1u);
  EXPECT_EQ(mf().boxes[0].caption, L"提示");
  EXPECT_EQ(mf().boxes[0].text, L"你已经在该直播间中");
  EXPECT_EQ(room()->GetRoomId(), 9001);

  // Only the room id differs from the first item, so the id alone decides between the message and
  // the change of room.
  RunwayInfo there = here;
  there.roomId = 9002;
  std::thread([&] { area->OnChatRoomMsg(SYS_RUNWAY, &there); }).join();
  m_driver->Pump();
  m_driver->AdvanceClock(CRunWayArea::kTickMs);
  ASSERT_EQ(area->Current()->roomId, 9002);
  w().server->clearRequests();
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"btnGoLiveRoom"));
  EXPECT_EQ(room()->GetRoomId(), 9002) << "the room changes to the item's room";
  // The count is still the one box from the first click: changing rooms asks and reports nothing.
  EXPECT_EQ(mf().boxes.size(), 1u);
}
