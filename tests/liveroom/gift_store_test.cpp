// The gift store in a real room against the loopback platform server: the
// gift list split into tabs, pages of ten tiles, receivers told apart by id,
// sends recorded by the server (bought and from the warehouse), the stock
// box, count presets, the balance's widths and the three tips.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempFiles.h"
#include "RoomTestEnv.h"
#include "UI/Chat/ChatRoomWnd.h"
#include "UI/Gifts/GiftStoreWnd.h"
#include "WebHost.h"

using namespace roomtest;
using namespace DuiLib;

namespace {

struct GiftRow {
  int id;
  int type;
  int display;
  int price;
  double ratio;
  int award;
  const char* tips;
};

std::string GiftJson(const GiftRow& g, const std::string& base, int number = 0) {
  std::ostringstream o;
  o << "{\"giftId\":" << g.id << ",\"giftName\":\"gift" << g.id << "\",\"giftPrice\":" << g.price
    << ",\"giftType\":" << g.type << ",\"displayType\":" << g.display << ",\"giftSmallIcon\":\""
    << base << "/gifts/rose.png\",\"luckyAward\":" << g.award
    << ",\"isLottery\":" << (g.award > 0 ? 1 : 0) << ",\"incomeRatio\":" << g.ratio
    << ",\"tips\":\"" << g.tips << "\",\"number\":" << number << "}";
  return o.str();
}

std::string ListBody(const std::vector<GiftRow>& gifts, const std::string& base,
                     bool wrapped = true, int number = 0) {
  std::string list = "[";
  for (size_t i = 0; i < gifts.size(); ++i)
    list += (i ? "," : "") + GiftJson(gifts[i], base, number);
  list += "]";
  return "{\"code\":0,\"msg\":\"ok\",\"obj\":" + (wrapped ? "{\"gifts\":" + list + "}" : list) +
         "}";
}

std::vector<GiftRow> Common(int n) {
  std::vector<GiftRow> out;
  for (int i = 1; i <= n; ++i) out.push_back({i, 0, 0, 100, 0, 0, ""});
  return out;
}

}  // namespace

class GiftStoreTest : public RoomTest {
 protected:
  // Enters room 9001 with this gift list and, when given, these own gifts.
  void EnterWith(const std::vector<GiftRow>& gifts, const std::string& initBody = "",
                 const std::vector<GiftRow>& mine = {}, int mineNumber = 2) {
    const std::string base = w().server->baseUrl();
    w().Serve("/c/gift.action", ListBody(gifts, base));
    w().Serve("/c/myGifts.action", ListBody(mine, base, false, mineNumber));
    w().ServeGiftIcon("rose");
    if (!initBody.empty()) SetInitReply(initBody);
    EnterAndWait();
    ASSERT_NE(room(), nullptr);
    store = dynamic_cast<CGiftStoreWnd*>(room()->GiftStore());
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(w().PumpUntil([&] {
      return w().Requests("/c/gift.action").size() == 1 &&
             w().Requests("/c/myGifts.action").size() == 1 &&
             (gifts.empty() || store->Tiles().size() == 10);
    }));
    ASSERT_TRUE(w().PumpUntilIdle());
    // An empty list reaches no store (the core passes on lists with records).
    if (gifts.empty()) store->OnGiftListResult(nullptr, 0);
    h = store->GetHWND();
  }
  CControlUI* Find(const wchar_t* name) { return m_driver->Find(h, name); }
  // Where the text is in a tile's background image (npos: not there).
  size_t Bk(size_t tile, const wchar_t* text) {
    return std::wstring(store->Tiles()[tile]->Root()->GetBkImage()).find(text);
  }
  void SetCount(const wchar_t* text) { Find(L"number_edit")->SetText(text); }
  int EnabledTiles() {
    int n = 0;
    for (auto& t : store->Tiles()) n += t->Root()->IsEnabled() ? 1 : 0;
    return n;
  }
  // Sends with the button and waits for the server to record it.
  std::map<std::string, std::string> SendAndRecord() {
    const size_t before = w().Requests("/c/sendgift.action").size();
    EXPECT_TRUE(m_driver->Click(h, L"sendgift_btn"));
    EXPECT_TRUE(w().PumpUntil([&] { return w().Requests("/c/sendgift.action").size() > before; }));
    auto sent = w().Requests("/c/sendgift.action");
    return sent.empty() ? std::map<std::string, std::string>() : World::Fields(sent.back());
  }

  CGiftStoreWnd* store = nullptr;
  HWND h = nullptr;
};

TEST_F(GiftStoreTest, GiftListIsSplitIntoTabs) {
  EnterWith({{1, 0, 0, 100, 0, 0, ""},
             {2, 1, 0, 100, 0, 0, ""},
             {3, 1702, 0, 100, 0, 0, ""},
             {4, 1502, 0, 100, 0, 0, ""},
             {5, 1, 2, 100, 0, 0, ""},
             {6, 5, 0, 100, 0, 0, ""},
             {7, 0, 0, 100, 0, 0, ""}});
  const size_t sizes[] = {2, 1, 1, 1, 1, 0};
  for (int t = 0; t < CGiftStoreWnd::kTabCount; ++t)
    EXPECT_EQ(store->TabSize(t), sizes[t]) << "tab " << t;
  for (const wchar_t* tab : {L"activity_opt", L"special_opt", L"exclusive_opt", L"warehouse_opt"})
    EXPECT_TRUE(m_driver->IsVisible(h, tab)) << tab;
  // Not logged in (no user record): the login prompt, 114 minus three optional tabs.
  EXPECT_TRUE(m_driver->IsVisible(h, L"LoginBtn"));
  EXPECT_FALSE(m_driver->IsVisible(h, L"balanceText"));
  EXPECT_EQ(Find(L"balance_ctrl")->GetFixedWidth(), 114 - 3 * 34);
  EXPECT_EQ(store->CurrentTab(), 0);
  EXPECT_EQ(store->Tiles()[0]->Gift()->giftId, 1);
  EXPECT_EQ(store->Tiles()[1]->Gift()->giftId, 7);
}

TEST_F(GiftStoreTest, PagesOfTenTilesWrapAround) {
  struct Case {
    int gifts, lastPage, enabledOnLast;
  } cases[] = {{0, 0, 0}, {10, 0, 10}, {11, 1, 1}, {20, 1, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gifts);
    EnterWith(Common(c.gifts));
    EXPECT_FALSE(m_driver->IsVisible(h, L"activity_opt"));
    EXPECT_EQ(Find(L"balance_ctrl")->GetFixedWidth(), 148 - 34) << "only the warehouse tab shows";
    ASSERT_EQ(store->Tiles().size(), 10u);
    EXPECT_EQ(EnabledTiles(), std::min(c.gifts, 10));
    ASSERT_TRUE(m_driver->Click(h, L"left_btn"));
    EXPECT_EQ(store->CurrentPage(), c.lastPage) << "left on page 0 goes to the last page";
    EXPECT_EQ(EnabledTiles(), c.enabledOnLast);
    ASSERT_TRUE(m_driver->Click(h, L"right_btn"));
    EXPECT_EQ(store->CurrentPage(), 0) << "right on the last page goes to page 0";
    if (c.lastPage > 0) {
      ASSERT_TRUE(m_driver->Click(h, L"right_btn"));
      EXPECT_EQ(store->CurrentPage(), 1);
    }
    core().ExitLiveRoom();
    w().server->clearRequests();
  }
}

TEST_F(GiftStoreTest, SendsTheSelectedGiftToTheChosenReceiver) {
  EnterWith(Common(3));
  // The host is the first receiver.
  ASSERT_EQ(store->Receivers().size(), 1u);
  EXPECT_EQ(store->Receivers()[0].userId, 5);
  SetCount(L"5");
  auto f = SendAndRecord();
  EXPECT_EQ(f["count"], "5");
  EXPECT_EQ(f["giftId"], "1");
  EXPECT_EQ(f["receiverId"], "5");
  EXPECT_EQ(f["roomId"], "9001");
  EXPECT_EQ(f["isGift"], "false");
  EXPECT_EQ(f["usid"], "sid-1");

  // Another tile, a count that is no number.
  ASSERT_TRUE(m_driver->Click(store->Tiles()[2]->Root()));
  SetCount(L"abc");
  f = SendAndRecord();
  EXPECT_EQ(f["giftId"], "3");
  EXPECT_EQ(f["count"], "0");

  // Not logged in: the login window instead.
  mf().loggedIn = false;
  const size_t sent = w().Requests("/c/sendgift.action").size();
  EXPECT_EQ(store->OnSendGift(), -1);
  ASSERT_EQ(mf().logins.size(), 1u);
  EXPECT_EQ(mf().logins[0], 5);
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(w().Requests("/c/sendgift.action").size(), sent);
}

TEST_F(GiftStoreTest, ReceiversAreToldApartByIdAndTheOldestGoes) {
  EnterWith(Common(1));
  CComboUI* combo = static_cast<CComboUI*>(Find(L"combo_user_list"));
  // Two viewers with one nick each get their own gifts.
  store->AddReceiver(L"同名", 21);
  store->AddReceiver(L"同名", 22);
  ASSERT_EQ(combo->GetCount(), 3);
  combo->SelectItem(1);
  EXPECT_EQ(SendAndRecord()["receiverId"], "21");
  combo->SelectItem(2);
  EXPECT_EQ(SendAndRecord()["receiverId"], "22");
  // A nick that is markup stays text.
  store->AddReceiver(L"<b>x</b>\" text=\"y", 23);
  EXPECT_EQ(combo->GetText().str(), L"<b>x</b>\" text=\"y");
  // Known again: moved to the end, not doubled.
  store->AddReceiver(L"同名", 21);
  ASSERT_EQ(combo->GetCount(), 4);
  EXPECT_EQ(combo->GetCurSel(), 3);
  EXPECT_EQ(store->Receivers().back().userId, 21);
  // A fifth and a sixth: the host, the oldest, is pushed out.
  store->AddReceiver(L"e", 24);
  EXPECT_EQ(store->Receivers().front().userId, 5);
  store->AddReceiver(L"f", 25);
  ASSERT_EQ(combo->GetCount(), 5);
  EXPECT_EQ(store->Receivers().front().userId, 22);
  EXPECT_EQ(combo->GetCurSel(), 4);
  EXPECT_EQ(SendAndRecord()["receiverId"], "25");
}

TEST_F(GiftStoreTest, WarehouseSendsFromStockAndRefusesMoreThanHeld) {
  EnterWith(Common(2), "", {{1, 0, 0, 100, 0, 0, ""}, {9, 0, 0, 100, 0, 0, ""}}, 2);
  ASSERT_EQ(store->TabSize(CGiftStoreWnd::kWarehouse), 2u);
  ASSERT_TRUE(m_driver->Click(h, L"warehouse_opt"));
  ASSERT_EQ(store->CurrentTab(), CGiftStoreWnd::kWarehouse);
  EXPECT_EQ(store->Tiles()[0]->Root()->GetText().str(), L"2");
  SetCount(L"3");
  const size_t sent = w().Requests("/c/sendgift.action").size();
  EXPECT_EQ(store->OnSendGift(), 0);
  ASSERT_EQ(mf().boxes.size(), 1u);
  EXPECT_EQ(mf().boxes[0].caption, L"送礼失败");
  EXPECT_EQ(mf().boxes[0].text, L"对不起，您的库存不足");
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(w().Requests("/c/sendgift.action").size(), sent);
  SetCount(L"2");
  auto f = SendAndRecord();
  EXPECT_EQ(f["isGift"], "true");
  EXPECT_EQ(f["count"], "2");
  // The chat server's new numbers show on the tile; a new gift joins the warehouse.
  store->SetGiftNumber(1, 1);
  EXPECT_EQ(store->Tiles()[0]->Root()->GetText().str(), L"1");
  GiftItemInfo added;
  added.giftId = 4;
  added.giftName = std::wstring(100, L'x');
  added.number = 5;
  store->AddMyGift(added);
  EXPECT_EQ(store->TabSize(CGiftStoreWnd::kWarehouse), 3u);
  // Not logged in: the warehouse asks for the login and empties.
  mf().loggedIn = false;
  ASSERT_TRUE(m_driver->Click(h, L"warehouse_opt"));
  EXPECT_EQ(store->TabSize(CGiftStoreWnd::kWarehouse), 0u);
  EXPECT_EQ(mf().logins.size(), 1u);
}

TEST_F(GiftStoreTest, CountPresetsFillTheCountField) {
  EnterWith(Common(1));
  EXPECT_EQ(Find(L"number_edit")->GetText().str(), L"1");
  const wchar_t* counts[] = {L"1", L"5", L"10", L"11", L"99", L"333", L"521", L"999", L"1314"};
  for (int i = 8; i >= 0; --i) {
    ASSERT_TRUE(m_driver->SelectItem(h, L"combo_number_list", i));
    EXPECT_EQ(Find(L"number_edit")->GetText().str(), counts[i]);
    EXPECT_EQ(m_driver->GetCurSel(h, L"combo_number_list"), -1) << "the choice is cleared again";
  }
}

// Escape typed in the store (after a click on a tile or the count field)
// leaves it in the room; only the room's own ways out end it.
TEST_F(GiftStoreTest, EscapeInTheStoreLeavesItInTheRoom) {
  EnterWith(Common(1));
  m_driver->PressEscape(h);
  m_driver->PressEnter(h);
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(IsWindow(h));
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_EQ(dynamic_cast<CGiftStoreWnd*>(room()->GiftStore()), store);
}

TEST_F(GiftStoreTest, BalanceWidthsFollowItsText) {
  EnterWith(Common(1));
  CLabelUI* text = static_cast<CLabelUI*>(Find(L"balanceText"));
  text->SetVisible(true);
  auto width = [&](int64_t v) {
    return CRenderEngine::GetTextSize(nullptr, store->Manager(), std::to_wstring(v).c_str(),
                                      text->GetFont(), text->GetTextStyle())
        .cx;
  };
  int64_t wide = 1;
  while (width(wide) <= 49) wide = wide * 10 + 8;
  store->ShowBalance(wide);
  EXPECT_EQ(text->GetText().str(), std::to_wstring(wide));
  EXPECT_EQ(text->GetFixedWidth(), 63);
  EXPECT_EQ(Find(L"balance_ctrl")->GetFixedWidth(), 200 - 63 - 34)
      << "the warehouse tab is visible";
  store->ShowBalance(7);
  EXPECT_EQ(text->GetFixedWidth(), width(7));
  EXPECT_EQ(Find(L"balance_ctrl")->GetFixedWidth(), 184 - width(7) - 34);
  // Hidden (logged out): nothing is written.
  text->SetVisible(false);
  store->ShowBalance(123);
  EXPECT_EQ(text->GetText().str(), L"7");
}

TEST_F(GiftStoreTest, TilePicturesMatchTheirAddressIgnoringCase) {
  EnterWith(Common(2));
  std::wstring url = store->Tiles()[0]->Gift()->giftSmallIcon;
  for (wchar_t& c : url) c = towupper(c);
  store->OnGiftIconReady(L"/cache/rose.png", url);
  EXPECT_NE(Bk(0, L"file='/cache/rose.png' dest='2,2,42,42'"), std::wstring::npos);
  EXPECT_TRUE(store->Tiles()[2]->Root()->GetBkImage()[0] == 0) << "an empty tile takes no picture";
  // The real picture from the platform server reaches the tiles too.
  EXPECT_TRUE(w().PumpUntil([&] { return Bk(1, L"dest='2,2,42,42'") != std::wstring::npos; }));
}

TEST_F(GiftStoreTest, InformationTipShowsOnHoverWithPriceTexts) {
  EnterWith(
      {{1, 0, 0, 1250, 0.3, 2, "lucky"}, {2, 0, 0, 10, 0.5, 0, ""}, {3, 0, 0, 100, 0, 0, ""}});
  // The main window lower on the screen: room above the tiles.
  MoveWindow(mf().hwnd, 100, 300, 1200, 720, TRUE);
  ASSERT_TRUE(w().PumpUntilIdle());
  ASSERT_TRUE(m_driver->Hover(h, L"gift1"));
  CGiftInfoTipDlg* tip = store->Tiles()[0]->InfoTip();
  ASSERT_NE(tip, nullptr);
  HWND t = tip->GetHWND();
  ASSERT_TRUE(IsWindowVisible(t));
  RECT rc;
  GetWindowRect(t, &rc);
  EXPECT_EQ(rc.right - rc.left, 166);
  EXPECT_EQ(rc.bottom - rc.top, 134);
  RECT tile = store->Tiles()[0]->Root()->GetPos();
  POINT top{tile.left, tile.top};
  ClientToScreen(h, &top);
  EXPECT_EQ(rc.bottom, top.y - 6) << "the lower edge 6 pixels above the tile";
  EXPECT_EQ(m_driver->GetText(t, L"giftPrice").str(), L"1250晶币");
  EXPECT_EQ(m_driver->GetText(t, L"giftValue").str(), L"12.5RMB");
  EXPECT_EQ(m_driver->GetText(t, L"award").str(), L"2倍奖金");
  EXPECT_TRUE(m_driver->IsVisible(t, L"drawLotteryInfo"));
  // The pointer moves on: this tip hides, the next tile's shows.
  ASSERT_TRUE(m_driver->Hover(h, L"gift2"));
  EXPECT_FALSE(IsWindowVisible(t));
  HWND t2 = store->Tiles()[1]->InfoTip()->GetHWND();
  EXPECT_EQ(m_driver->GetText(t2, L"masterGet").str(), L"5晶豆");
  EXPECT_FALSE(m_driver->IsVisible(t2, L"awardInfo"));
  GetWindowRect(t2, &rc);
  EXPECT_EQ(rc.right - rc.left, 166);
  EXPECT_EQ(rc.bottom - rc.top, 94);
  ASSERT_TRUE(m_driver->Hover(h, L"gift3"));
  HWND t3 = store->Tiles()[2]->InfoTip()->GetHWND();
  EXPECT_EQ(m_driver->GetText(t3, L"giftValue").str(), L"1RMB");
  GetWindowRect(t3, &rc);
  EXPECT_EQ(rc.right - rc.left, 120);
  EXPECT_EQ(rc.bottom - rc.top, 74);
}

// The pointer leaving the store for another window of the room (the chat
// input below it) takes the tip away: no tip stays up after the pointer left.
TEST_F(GiftStoreTest, InformationTipHidesWhenThePointerLeavesTheStore) {
  EnterWith({{1, 0, 0, 1250, 0.3, 2, "lucky"}, {2, 0, 0, 10, 0.5, 0, ""}});
  ASSERT_NE(nullptr, room()->ChatRoomWnd());
  ASSERT_TRUE(m_driver->Hover(h, L"gift1"));
  ASSERT_NE(store->Tiles()[0]->InfoTip(), nullptr);
  HWND t = store->Tiles()[0]->InfoTip()->GetHWND();
  ASSERT_TRUE(IsWindowVisible(t));
  ASSERT_TRUE(m_driver->Hover(room()->ChatRoomWnd()->GetHWND(), L"edit_sendmsg"));
  EXPECT_FALSE(IsWindowVisible(t));
  // Back on the tile, it shows again.
  ASSERT_TRUE(m_driver->Hover(h, L"gift1"));
  EXPECT_TRUE(IsWindowVisible(t));
}

// The tip stays whole on the screen wherever the room is: above the tile
// where the work area has room, below it at the top of a maximised room, and
// pushed inside at the work area's sides; it never covers the tile itself.
TEST_F(GiftStoreTest, InformationTipStaysInsideTheWorkArea) {
  std::vector<GiftRow> gifts;
  for (int i = 1; i <= 10; ++i)  // tall tips (award and tips) and short ones
    gifts.push_back({i, 0, 0, 100 * i, i % 2 ? 0.3 : 0.0, i % 2 ? 2 : 0, i % 2 ? "lucky" : ""});
  EnterWith(gifts);
  struct Case {
    const char* what;
    int screenW, screenH;
    int x, y, w, h;  // the main window
  } cases[] = {
      {"maximised 1920x1080", 1920, 1080, 0, 0, 1920, 1040},
      {"maximised 1400x900", 1400, 900, 0, 0, 1400, 860},
      {"default size at the top left", 1920, 1080, 0, 0, 1200, 720},
      {"default size centred", 1920, 1080, 360, 180, 1200, 720},
      {"default size hanging off the left", 1920, 1080, -150, 300, 1200, 720},
      {"default size low on a small screen", 1024, 600, 0, 200, 1200, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    win32::SetScreenSize(c.screenW, c.screenH);
    MoveWindow(mf().hwnd, c.x, c.y, c.w, c.h, TRUE);
    mf().client = SIZE{c.w, c.h};
    core().ResizeLiveRoom();
    ASSERT_TRUE(w().PumpUntilIdle());
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    for (int i = 1; i <= 10; ++i) {
      const std::wstring name = L"gift" + std::to_wstring(i);
      ASSERT_TRUE(m_driver->Hover(h, name.c_str())) << i;
      ASSERT_NE(store->Tiles()[i - 1]->InfoTip(), nullptr) << i;
      HWND t = store->Tiles()[i - 1]->InfoTip()->GetHWND();
      EXPECT_TRUE(IsWindowVisible(t)) << i;
      RECT rc{}, tile = store->Tiles()[i - 1]->Root()->GetPos(), on{};
      GetWindowRect(t, &rc);
      MapWindowPoints(h, nullptr, reinterpret_cast<POINT*>(&tile), 2);
      EXPECT_TRUE(rc.left >= work.left && rc.top >= work.top && rc.right <= work.right &&
                  rc.bottom <= work.bottom)
          << "tile " << i << ": tip at " << rc.left << "," << rc.top << "," << rc.right << ","
          << rc.bottom;
      EXPECT_EQ(rc.right - rc.left, i % 2 ? 166 : 120) << i;
      // Over the tile under the pointer it would take the hover away: never
      // while the work area has room above or below it.
      const int height = rc.bottom - rc.top;
      if (tile.top - 6 - height >= work.top || tile.bottom + 6 + height <= work.bottom) {
        EXPECT_FALSE(UiIntersectRect(&on, rc, tile)) << "tile " << i;
      }
    }
  }
  win32::SetScreenSize(1920, 1080);
}

TEST(GiftTipTexts, MoneyLosesTrailingZeros) {
  struct Case {
    float value;
    const wchar_t* text;
  } cases[] = {{12.5f, L"12.5"},  {1.0f, L"1"},       {0.0f, L"0"},          {5.0f, L"5"},
               {0.3f * 10, L"3"}, {12.34f, L"12.34"}, {100000.0f, L"100000"}};
  for (const Case& c : cases) EXPECT_EQ(CGiftInfoTipDlg::MoneyText(c.value), c.text) << c.value;
}

TEST_F(GiftStoreTest, SendWithoutAGiftAsksForOneOnce) {
  EnterWith(Common(0));
  ASSERT_EQ(store->OnSendGift(), 0);
  m_driver->Pump();  // shown and laid out: its 1.5 s start
  ASSERT_EQ(store->OnSendGift(), 0);
  HWND tip = store->GiftChoiceTip().GetHWND();
  ASSERT_TRUE(IsWindow(tip));
  int tips = 0;
  EnumWindows(
      [](HWND w, LPARAM n) {
        wchar_t name[64] = {};
        GetClassNameW(w, name, 64);
        if (wcscmp(name, L"UISendGiftTipDlg") == 0) ++*reinterpret_cast<int*>(n);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&tips));
  EXPECT_EQ(tips, 1) << "one tip for two sends";
  RECT rc;
  GetWindowRect(tip, &rc);
  EXPECT_EQ(rc.right - rc.left, 140);
  EXPECT_EQ(rc.bottom - rc.top, 47);
  m_driver->AdvanceClock(1400);
  EXPECT_TRUE(IsWindow(tip));
  m_driver->AdvanceClock(200);
  EXPECT_FALSE(IsWindow(tip)) << "closed 1.5 s after it opened";
  // The next need opens it again.
  store->OnSendGift();
  m_driver->Pump();
  EXPECT_TRUE(IsWindow(store->GiftChoiceTip().GetHWND()));
  m_driver->AdvanceClock(1600);
  EXPECT_FALSE(IsWindow(store->GiftChoiceTip().GetHWND()));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(w().Requests("/c/sendgift.action").empty());
}

TEST_F(GiftStoreTest, RunwayTipNamesTheRoomsPrice) {
  std::string body = RoomBody();
  body.replace(body.find("\"userInfo\""), 0, "\"confInfo\":{\"track\":5000},");
  EnterWith(Common(1), body);
  ASSERT_TRUE(m_driver->Hover(h, L"sendRunway_btn"));
  ASSERT_NE(store->RunwayTip(), nullptr);
  HWND tip = store->RunwayTip()->GetHWND();
  ASSERT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(m_driver->GetText(tip, L"runwayTip").str(),
            L"赠送价值5000晶币的礼物就可以送TA上跑道啦！~");
  RECT rc;
  GetWindowRect(tip, &rc);
  EXPECT_EQ(rc.right - rc.left, 304);
  EXPECT_EQ(rc.bottom - rc.top, 47);
  ASSERT_TRUE(m_driver->Hover(h, L"sendgift_btn"));
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(GiftStoreTest, Snapshot) {
  EnterWith({{1, 0, 0, 100, 0, 0, ""},
             {2, 0, 0, 100, 0, 0, ""},
             {3, 0, 0, 100, 0, 0, ""},
             {4, 1702, 0, 100, 0, 0, ""},
             {5, 0, 2, 100, 0, 0, ""}});
  ASSERT_TRUE(w().PumpUntil([&] { return Bk(2, L"dest=") != std::wstring::npos; }));
  store->AddReceiver(L"夜空中最亮的星✨", 31);
  SetCount(L"99");
  const std::string out = zavo_test::SnapshotDir();
  EXPECT_TRUE(m_driver->SaveWindowPng(h, Utf8ToWide(out + "/liveroom-gift-store.png").c_str()));
}

// The three buttons beside the balance: recharge (payment page, or the login
// for a guest), the mall (the site's mall page with the login redirect) and
// the guest's login button.
TEST_F(GiftStoreTest, RechargeMallAndLoginButtons) {
  struct Case {
    const char* name;
    bool signedIn;
    const wchar_t* button;
    int payments, logins;
    const wchar_t* url;  // opened, null: none
  } cases[] = {
      {"recharge signed in", true, L"recharge_btn", 1, 0, nullptr},
      {"recharge as guest", false, L"recharge_btn", 0, 1, nullptr},
      {"mall", true, L"store_btn", 0, 0, L"/mall/mall_home.action"},
      {"login", false, L"LoginBtn", 0, 1, nullptr},
  };
  EnterWith(Common(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mf().loggedIn = c.signedIn;
    mf().payment = 0;
    mf().logins.clear();
    mf().urls.clear();
    // The guest's button shows only without a user record; clicks reach it
    // through the kit either way.
    Find(c.button)->SetVisible(true);
    ASSERT_TRUE(m_driver->Click(h, c.button));
    m_driver->Pump();
    EXPECT_EQ(c.payments, mf().payment);
    EXPECT_EQ(c.logins ? std::vector<int>{5} : std::vector<int>{}, mf().logins);
    if (c.url) {
      ASSERT_EQ(1u, mf().urls.size());
      EXPECT_EQ(GetWebHost() + c.url, mf().urls[0]);
    } else {
      EXPECT_TRUE(mf().urls.empty());
    }
  }
}

// Signed in (a user record): the balance shows the record's coins at once,
// then the server's answer to the balance request the store makes.
TEST_F(GiftStoreTest, SignedInShowsTheBalanceAndAsksForIt) {
  RespMyInfo me{};
  me.masterId = 7;
  me.jinbi = 345;
  mf().userInfo = &me;
  zavo_peer::Reply balance;
  balance.body = "{\"code\":0,\"msg\":\"ok\",\"obj\":{\"jinbi\":678}}";
  w().server->setReply("/c/balance.action", balance);
  EnterWith(Common(1));
  EXPECT_TRUE(m_driver->IsVisible(h, L"balanceText"));
  EXPECT_FALSE(m_driver->IsVisible(h, L"LoginBtn"));
  ASSERT_TRUE(w().PumpUntil([&] { return !w().Requests("/c/balance.action").empty(); }));
  EXPECT_EQ("sid-1", World::Fields(w().Requests("/c/balance.action")[0])["usid"]);
  ASSERT_TRUE(w().PumpUntil([&] { return m_driver->GetText(h, L"balanceText").str() == L"678"; }));
  mf().userInfo = nullptr;
}
