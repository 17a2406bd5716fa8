// The gift record list in a window of the room skin's fragment: gifts posted
// from a chat thread, the 30-line limit, picture reuse, line heights and the
// copies still on their way when the area stops (checked by LSan).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempFiles.h"
#include "UIlib.h"
#include "FragmentTest.h"
#include "UI/Gifts/GiftPresentListArea.h"
#include "ui/UITestDriver.h"

namespace {

using namespace DuiLib;

// Hosts the gift list area in a 300 by 400 window, feeds it gift records and reads back the lines'
// text, picture path and height. Gifts enter through OnChatRoomMsg on a second thread and become
// lines only when the window's messages are pumped, so checks on lines come after a pump. Picture
// requests are recorded instead of fetched, and a test answers one by calling OnGiftIconReady with
// its id. Heights settle later still, in re-layout passes driven by the test clock.
class GiftRecordTest : public FragmentTest<CGiftPresentListArea> {
 protected:
  void SetUp() override {
    Open(new FragmentWnd(L"<Window size=\"300,400\"><VerticalLayout><Include "
                         L"source=\"LiveRoomWnd/GiftPresentRecordArea.xml\"/>"
                         L"</VerticalLayout></Window>",
                         L"GiftRecordTestWnd",
                         [](const wchar_t* name) -> CControlUI* {
                           if (wcscmp(name, L"SendGiftText") == 0) return new CGiftTextUI;
                           return nullptr;
                         }),
         L"records", 300, 400, [](CPaintManagerUI* pm) { return new CGiftPresentListArea(pm); });
    // Request ids count up from 500, so the first picture asked for gets 501; m_next holds the id
    // of the latest request.
    RecordPictureRequests(500);
    m_area->Start();
    ASSERT_NE(m_area->List(), nullptr);
    m_driver->Pump();
  }

  // Gifts made with the default icon share one picture address and so count as the same kind; a
  // test passes another address to force a new request.
  static PresentInfo Gift(const std::wstring& from,
                          const std::wstring& icon = L"http://127.0.0.1:1/rose.png") {
    PresentInfo p;
    p.userName = from;
    p.toUserName = L"host";
    p.giftName = L"rose";
    p.giftCount = 3;
    p.giftIcon = icon;
    p.timestamp = "12:30";
    return p;
  }
  // Posts from another thread, as the chat plug-in does.
  void PostFromChatThread(const std::vector<PresentInfo>& gifts) {
    std::thread chat([&] {
      for (const PresentInfo& g : gifts) {
        // This copy dies at the end of the loop turn, while the line is built later on the
        // window's thread, so the area must take its own copy before the call returns.
        PresentInfo copy = g;
        EXPECT_TRUE(m_area->OnChatRoomMsg(SYS_PRESENT, &copy));
      }
    });
    // Joining here means every gift is queued before the caller pumps, and keeps the captured
    // reference to the gifts valid for the thread's whole life.
    chat.join();
  }
  // Gives null when the item is of another type, so check the list's count before using the
  // result.
  CGiftPresentListItem* Line(int i) {
    return dynamic_cast<CGiftPresentListItem*>(m_area->List()->GetItemAt(i));
  }
};

TEST_F(GiftRecordTest, KeepsTheNewestThirtyLines) {
  std::vector<PresentInfo> gifts;
  for (int i = 1; i <= 31; ++i) gifts.push_back(Gift(L"fan" + std::to_wstring(i)));
  PostFromChatThread(gifts);
  // Another message type is declined; the null data must not be read on the way.
  EXPECT_FALSE(m_area->OnChatRoomMsg(USER_ENTER, nullptr));
  m_driver->Pump();
  ASSERT_EQ(m_area->List()->GetCount(), 30);
  EXPECT_NE(Line(0)->Description().find(L"fan2 送给 host 3个rose"), std::wstring::npos);
  EXPECT_NE(Line(29)->Description().find(L"fan31 "), std::wstring::npos);
  EXPECT_EQ(Line(29)->Time()->GetText().str(), L"12:30");
}

TEST_F(GiftRecordTest, NamesWithMarkupStayText) {
  PostFromChatThread({Gift(L"{b}<i>\"bob\"🌹")});
  m_driver->Pump();
  ASSERT_EQ(m_area->List()->GetCount(), 1);
  const std::wstring text = Line(0)->Text()->GetText().str();
  EXPECT_EQ(text.find(L"{b}"), std::wstring::npos) << "the sender's braces are escaped";
  EXPECT_EQ(text.find(L"<i>"), std::wstring::npos);
  // The line's own picture tag must survive: only the sender's text is escaped, not the markup put
  // around it.
  EXPECT_NE(text.find(L"{i file='GiftPresentRecordArea/gift_icon.png'}"), std::wstring::npos);
}

TEST_F(GiftRecordTest, SecondGiftOfAKindReusesThePicture) {
  PostFromChatThread({Gift(L"a")});
  m_driver->Pump();
  ASSERT_EQ(m_requests.size(), 1u);
  // Id 999 was never handed out, so the line must stay without a picture although the path looks
  // right.
  m_area->OnGiftIconReady(L"/cache/rose.png", 999);  // not ours
  EXPECT_TRUE(Line(0)->PicturePath().empty());
  m_area->OnGiftIconReady(L"/cache/rose.png", m_next);
  EXPECT_EQ(Line(0)->PicturePath(), L"/cache/rose.png");
  EXPECT_NE(Line(0)->Text()->GetText().str().find(L"{i file='/cache/rose.png'}"),
            std::wstring::npos);

  PostFromChatThread({Gift(L"b"), Gift(L"c", L"http://127.0.0.1:1/car.png")});
  m_driver->Pump();
  ASSERT_EQ(m_area->List()->GetCount(), 3);
  // The second rose has its picture without another OnGiftIconReady call, taken from the one that
  // arrived before.
  EXPECT_EQ(Line(1)->PicturePath(), L"/cache/rose.png");
  ASSERT_EQ(m_requests.size(), 2u) << "only the new kind is asked for";
  EXPECT_EQ(m_requests[1], L"http://127.0.0.1:1/car.png");
}

TEST_F(GiftRecordTest, LineHeightFollowsTheDescription) {
  PostFromChatThread(
      {Gift(L"short"), Gift(L"a rather long sender name that has to wrap over lines")});
  m_driver->Pump();
  m_driver->AdvanceClock(120);  // the re-layout passes
  ASSERT_EQ(m_area->List()->GetCount(), 2);
  ASSERT_GT(m_area->LineWidth(), 0);
  struct Case {
    int line;
    bool tall;
  } cases[] = {{0, false}, {1, true}};
  for (const Case& c : cases) {
    CGiftPresentListItem* line = Line(c.line);
    // The expected height is measured by the same control at the same width, so the check does not
    // depend on the font's exact size.
    const int h = line->Text()->EstimateSize(SIZE{m_area->LineWidth(), 0}).cy;
    SCOPED_TRACE(h);
    EXPECT_EQ(h > 40, c.tall);
    // A text up to 40 high gets 2 extra and a time padding of 14; a higher one keeps its own
    // height and a padding of 4. For example, 20 gives a line of 22, and 60 gives 60.
    EXPECT_EQ(line->GetFixedHeight(), c.tall ? h : h + 2);
    EXPECT_EQ(line->Time()->GetTextPadding().top, c.tall ? 4 : 14);
  }
}

// Laying the list out sizes it, and a resize lays the lines out: a list
// that changes nothing must come to rest, or the room paints without end.
TEST_F(GiftRecordTest, AnUnchangedListComesToRest) {
  CPaintManagerUI* pm = m_wnd->Manager();
  // Runs six steps of 50 ms, 300 ms of test clock, pumping after each because a timer pass can
  // leave new messages behind.
  auto settle = [&] {
    m_driver->Pump();
    for (int i = 0; i < 6; ++i) {  // the re-layout passes after a new line
      m_driver->AdvanceClock(50);
      m_driver->Pump();
    }
  };
  // Counts the paints during the given number of 50 ms steps; 40 steps cover two seconds of test
  // clock, and a list at rest must give 0.
  auto paintsOver = [&](int turns) {
    const int before = pm->GetPaintCount();
    for (int i = 0; i < turns; ++i) {
      m_driver->AdvanceClock(50);
      m_driver->Pump();
    }
    return pm->GetPaintCount() - before;
  };
  PostFromChatThread(
      {Gift(L"short"), Gift(L"a rather long sender name that has to wrap over lines")});
  settle();
  ASSERT_EQ(m_area->List()->GetCount(), 2);
  EXPECT_EQ(paintsOver(40), 0) << "a list with nothing new is laid out and painted again";
  // The timer must be gone too, not merely without visible effect, or it would go on waking the
  // window.
  EXPECT_FALSE(pm->HasTimer(m_area->List(), CGiftPresentListArea::kRelayoutTimer));

  // What changes is still shown: a new line, a picture that arrives, a new width.
  const int before = pm->GetPaintCount();
  PostFromChatThread({Gift(L"next", L"http://127.0.0.1:1/car.png")});
  settle();
  EXPECT_GT(pm->GetPaintCount(), before);
  EXPECT_EQ(paintsOver(40), 0);
  // Counted anew after the list has settled, so that a rise can come only from the picture and not
  // from the new line.
  const int beforePicture = pm->GetPaintCount();
  m_area->OnGiftIconReady(L"/cache/car.png", m_next);
  settle();
  EXPECT_GT(pm->GetPaintCount(), beforePicture);
  EXPECT_EQ(paintsOver(40), 0);

  ::SetWindowPos(m_wnd->GetHWND(), nullptr, 0, 0, 200, 400, SWP_NOMOVE | SWP_NOZORDER);
  settle();
  // Read after settling, since the resize changes the width against which the heights below are
  // measured.
  const int narrow = m_area->LineWidth();
  ASSERT_GT(narrow, 0);
  for (int i = 0; i < m_area->List()->GetCount(); ++i) {
    CGiftPresentListItem* line = Line(i);
    const int h = line->Text()->EstimateSize(SIZE{narrow, 0}).cy;
    // Every line must follow the new width, including those added before the resize, by the same
    // rule of 40.
    EXPECT_EQ(line->GetFixedHeight(), h > 40 ? h : h + 2) << i;
  }
  EXPECT_EQ(paintsOver(40), 0);
}

TEST_F(GiftRecordTest, CopiesOnTheirWayAreFreedAfterStop) {
  PostFromChatThread({Gift(L"late1"), Gift(L"late2")});
  // Both copies are still queued at this point, because nothing has been pumped since they were
  // posted.
  m_area->Stop();
  m_driver->Pump();  // delivered to a stopped area: freed, nothing added
  EXPECT_EQ(m_area->List()->GetCount(), 0);
  // A stopped area can be started again: the post below must be accepted, and it is left unpumped
  // on purpose.
  m_area->Start();
  PostFromChatThread({Gift(L"late3")});
  // The window goes with the copy still queued: the kit's deleter frees it.
  CloseWindow();
}

}  // namespace

namespace {

TEST_F(GiftRecordTest, Snapshot) {
  const std::string scratch = zavo_test::TempRoot();
  const std::string out = zavo_test::SnapshotDir(scratch);
  PresentInfo a = Gift(L"小鹿🦌");
  PresentInfo b = Gift(L"night_owl", L"http://127.0.0.1:1/car.png");
  b.giftName = L"跑车";
  b.giftCount = 1;
  PresentInfo c = Gift(L"a viewer with a very long name indeed");
  c.giftCount = 99;
  PostFromChatThread({a, b, c});
  m_driver->Pump();
  // The first line's picture arrives; the others keep the placeholder.
  const std::wstring picture = CMarkup::SaveFileFromZip(L"GiftPresentRecordArea/gift_icon.png",
                                                        Utf8ToWide(scratch + "/").c_str())
                                   .str();
  // Id 501 belongs to the first request, the rose picture of the first line.
  m_area->OnGiftIconReady(picture, 501);
  m_driver->AdvanceClock(120);
  EXPECT_TRUE(m_driver->SaveWindowPng(m_wnd->GetHWND(),
                                      Utf8ToWide(out + "/liveroom-gift-records.png").c_str()));
  // Removed only after the window was drawn and saved, because painting may still need to read the
  // picture file.
  std::remove(WideToUtf8(picture).c_str());
}

}  // namespace
