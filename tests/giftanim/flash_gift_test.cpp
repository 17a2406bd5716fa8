// The Flash gift window: loading and restarting movies, the show ids and
// messages, the texts sent to the movie, transparent drawing and clicks.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <GiftAnimation.h>
#include <UIlib.h>
#include <flash/FlashPlayer.h>
#include <gdi/gdi.h>
#include <gdiplus.h>
#include <ui/UITestDriver.h>
#include <wingdi.h>

#include "TestWindowClass.h"
#include "PlatformServer.h"
#include "giftanim_test_util.h"

namespace {

using _gift2014::CFlashGift;

// What the room window received: the gift messages, with the show id read
// when the message is handled (as the live room reads it), and clicks.
struct TRoomMessage {
  UINT msg;
  WPARAM wParam;
  GUID id;
};
std::vector<TRoomMessage> g_room;
int g_roomClicks = 0;

LRESULT CALLBACK RoomProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_GIFT_FLASH_START || msg == WM_GIFT_FLASH_END) {
    GUID id{};
    memcpy(&id, reinterpret_cast<const void*>(lParam), sizeof id);
    g_room.push_back(TRoomMessage{msg, wParam, id});
    return 0;
  }
  if (msg == WM_LBUTTONDOWN) ++g_roomClicks;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const wchar_t kRoomClass[] = L"GiftTestRoom";

class FlashGiftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zavo_test::RegisterTestClass(kRoomClass, RoomProc));
    g_room.clear();
    g_roomClicks = 0;
    flash::ClearMovieScripts();
    m_room = CreateWindowExW(0, kRoomClass, L"room", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_room, nullptr);
    m_movieA = gifttest::TempDir() + "/movies/rose.swf";
    m_movieB = gifttest::TempDir() + "/movies/car.swf";
    ASSERT_TRUE(gifttest::WriteFile(m_movieA, "FWS movie a"));
    ASSERT_TRUE(gifttest::WriteFile(m_movieB, "FWS movie b"));
  }
  void TearDown() override {
    if (IsWindow(m_room)) DestroyWindow(m_room);
    flash::ClearMovieScripts();
    flash::SetReportedVersion(0);
    m_driver.Pump();
  }

  GiftEffectShow Record(const std::string& movie, const wchar_t* from = L"alice",
                        const wchar_t* to = L"bob") {
    GiftEffectShow r;
    r.swfPath = gifttest::Wide(movie);
    r.userName = from;
    r.toUserName = to;
    r.giftName = L"rose";
    r.giftCount = 3;
    return r;
  }
  long Show(CFlashGift& gift, GiftEffectShow* r) {
    return gift.ShowGift(r, m_room, 0, 0, 400, 300);
  }

  std::vector<TRoomMessage> Of(UINT msg) const {
    std::vector<TRoomMessage> out;
    for (const auto& m : g_room)
      if (m.msg == msg) out.push_back(m);
    return out;
  }
  static std::vector<std::wstring> CallsOf(flash::CFlashPlayer* p, const std::wstring& op,
                                           const std::wstring& prefix = L"") {
    std::vector<std::wstring> out;
    for (const auto& c : p->Calls())
      if (c.op == op && c.value.compare(0, prefix.size(), prefix) == 0) out.push_back(c.value);
    return out;
  }
  static flash::CFlashPlayer* NewestPlayer() {
    auto players = flash::LivePlayers();
    return players.empty() ? nullptr : players.back();
  }

  // The player delivers its events from a timer on the process clock.
  void Deliver() { m_driver.AdvanceClock(20); }

  DuiLib::CUiTestDriver m_driver;
  HWND m_room = nullptr;
  std::string m_movieA, m_movieB;
};

const wchar_t kSetData[] = L"<invoke name=\"setData\"";

HWND Played(DuiLib::CUiTestDriver& driver, CFlashGift& gift, GiftEffectShow& r, HWND room);

TEST_F(FlashGiftTest, FirstRecordLoadsThenStartsWhenComplete) {
  CFlashGift gift;
  GiftEffectShow r = Record(m_movieA);
  ASSERT_EQ(Show(gift, &r), 0);
  flash::CFlashPlayer* player = NewestPlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(CallsOf(player, L"LoadMovie").size(), 1u);
  EXPECT_TRUE(g_room.empty()) << "nothing starts before the movie is complete";
  EXPECT_NE(r.showId, GUID{});

  Deliver();
  auto starts = Of(WM_GIFT_FLASH_START);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].wParam, 0u);
  EXPECT_EQ(starts[0].id, r.showId);
  EXPECT_EQ(CallsOf(player, L"CallFunction", L"<invoke name=\"start\"").size(), 1u);
  auto data = CallsOf(player, L"CallFunction", kSetData);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0],
            L"<invoke name=\"setData\" "
            L"returntype=\"xml\"><arguments><string>alice</string><string>bob</string>"
            L"<string>3</string><string>rose</string></arguments></invoke>");
  // The control was set up for a transparent window.
  EXPECT_TRUE(player->IsTransparent());
  EXPECT_EQ(player->GetBackgroundColor(), 0);
  EXPECT_TRUE(player->GetEmbedMovie());

  // The movie's own end call after its play time ends the showing.
  m_driver.AdvanceClock(3000);
  Deliver();
  auto ends = Of(WM_GIFT_FLASH_END);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].id, r.showId);
}

TEST_F(FlashGiftTest, SameMovieInOtherLetterCaseRestartsWithANewId) {
  CFlashGift gift;
  GiftEffectShow first = Record(m_movieA);
  ASSERT_EQ(Show(gift, &first), 0);
  Deliver();
  g_room.clear();
  flash::CFlashPlayer* player = NewestPlayer();

  std::string upper = m_movieA;
  std::transform(upper.end() - 8, upper.end(), upper.end() - 8, ::toupper);  // "ROSE.SWF"
  GiftEffectShow second = Record(upper, L"carol", L"dave");
  second.giftCount = 9;
  ASSERT_EQ(Show(gift, &second), 0);
  m_driver.Pump();  // posted messages only, no events of the player
  EXPECT_EQ(CallsOf(player, L"LoadMovie").size(), 1u)
      << "the loaded movie is started again, not loaded";
  auto starts = Of(WM_GIFT_FLASH_START);
  ASSERT_EQ(starts.size(), 1u) << "started at once";
  EXPECT_EQ(starts[0].wParam, 0u);
  EXPECT_EQ(starts[0].id, second.showId);
  EXPECT_NE(second.showId, first.showId);
  auto data = CallsOf(player, L"CallFunction", kSetData);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_NE(data[1].find(L"<string>carol</string><string>dave</string><string>9</string>"),
            std::wstring::npos);

  // A different movie is loaded again.
  GiftEffectShow third = Record(m_movieB);
  ASSERT_EQ(Show(gift, &third), 0);
  EXPECT_EQ(CallsOf(player, L"LoadMovie").size(), 2u);
}

TEST_F(FlashGiftTest, RefusedStartIsReported) {
  flash::TMovieScript strict;
  strict.strict = true;
  strict.restartFunction = L"replay";  // the movie knows no "start"
  flash::SetMovieScript(L"rose.swf", strict);
  CFlashGift gift;
  GiftEffectShow first = Record(m_movieA);
  ASSERT_EQ(Show(gift, &first), 0);
  Deliver();
  auto starts = Of(WM_GIFT_FLASH_START);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].wParam, 1u);
  EXPECT_EQ(starts[0].id, first.showId);

  g_room.clear();
  GiftEffectShow again = Record(m_movieA);
  EXPECT_EQ(Show(gift, &again), 1);
  m_driver.Pump();
  starts = Of(WM_GIFT_FLASH_START);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].wParam, 1u);
  EXPECT_EQ(starts[0].id, again.showId);
}

TEST_F(FlashGiftTest, NullRecordOrMissingMovieFailsQuietly) {
  CFlashGift gift;
  EXPECT_EQ(Show(gift, nullptr), 1);
  GiftEffectShow missing = Record(gifttest::TempDir() + "/movies/none.swf");
  EXPECT_EQ(Show(gift, &missing), 1);
  Deliver();
  m_driver.AdvanceClock(5000);
  EXPECT_TRUE(g_room.empty());
  // The failed path was not taken for loaded: a second try loads again.
  flash::CFlashPlayer* player = NewestPlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(Show(gift, &missing), 1);
  EXPECT_EQ(CallsOf(player, L"LoadMovie").size(), 2u);
}

TEST_F(FlashGiftTest, OnlyTheExactEndWordEndsTheShowing) {
  flash::TMovieScript endless;
  endless.playTime_ms = 0;
  flash::SetMovieScript(L"rose.swf", endless);
  CFlashGift gift;
  GiftEffectShow r = Record(m_movieA);
  ASSERT_EQ(Show(gift, &r), 0);
  Deliver();
  flash::CFlashPlayer* player = NewestPlayer();
  struct Case {
    const wchar_t* request;
    bool ends;
  } cases[] = {
      {L"<invoke name=\"flashend\" returntype=\"xml\"><arguments></arguments></invoke>", false},
      {L"<invoke name=\"FLASHEND\"><arguments></arguments></invoke>", false},
      {L"<invoke name=\"progress\"><arguments><string>50</string></arguments></invoke>", false},
      {L"<invoke name=\"notify\"><arguments><string>FlashEnd</string></arguments></invoke>", true},
      {L"<invoke name=\"FlashEnd\" returntype=\"xml\"><arguments></arguments></invoke>", true},
  };
  for (const Case& c : cases) {
    g_room.clear();
    player->FireFlashCall(c.request);
    Deliver();
    auto ends = Of(WM_GIFT_FLASH_END);
    ASSERT_EQ(ends.size(), c.ends ? 1u : 0u) << DuiLib::WideToUtf8(c.request);
    if (c.ends) {
      EXPECT_EQ(ends[0].wParam, 0u);
      EXPECT_EQ(ends[0].id, r.showId);
    }
  }
}

// Each window keeps its own ready state: reports of two windows in any
// order, or a movie that reports only "complete", start each movie once.
TEST_F(FlashGiftTest, InterleavedReportsStartEveryWindowOnce) {
  CFlashGift first, second;
  GiftEffectShow a = Record(m_movieA), b = Record(m_movieB);
  ASSERT_EQ(Show(first, &a), 0);
  flash::CFlashPlayer* pa = NewestPlayer();
  ASSERT_EQ(Show(second, &b), 0);
  flash::CFlashPlayer* pb = NewestPlayer();
  ASSERT_NE(pa, pb);
  // Both report "complete" first, one right after the other.
  pa->FireReadyStateChange(4);
  pb->FireReadyStateChange(4);
  Deliver();  // the queued 0, 3, 4 of both follow
  auto starts = Of(WM_GIFT_FLASH_START);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].id, a.showId);
  EXPECT_EQ(starts[1].id, b.showId);
  EXPECT_EQ(CallsOf(pa, L"CallFunction", L"<invoke name=\"start\"").size(), 1u);
  EXPECT_EQ(CallsOf(pb, L"CallFunction", L"<invoke name=\"start\"").size(), 1u);
}

// The show id of a message stays readable after the gift object is gone
// (the test runs under AddressSanitizer).
TEST_F(FlashGiftTest, EndHandledAfterTheGiftWasDeletedReadsTheId) {
  auto gift = std::make_unique<CFlashGift>();
  GiftEffectShow r = Record(m_movieA);
  ASSERT_EQ(Show(*gift, &r), 0);
  Deliver();
  g_room.clear();
  NewestPlayer()->FireFlashCall(L"<invoke name=\"FlashEnd\"><arguments></arguments></invoke>");
  gift.reset();  // the END message is still queued
  Deliver();
  auto ends = Of(WM_GIFT_FLASH_END);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].id, r.showId);
}

TEST_F(FlashGiftTest, SetDataKeepsEveryTextOneArgument) {
  struct Case {
    const wchar_t *from, *to, *gift;
    const wchar_t *wantFrom, *wantTo;
  } cases[] = {
      {L"<b>al</b>", L"b>o<b", L"rose", L" b al /b ", L"b o b"},
      {L"tom & jerry", L"\"quoted\" 'x'", L"a&b", L"tom & jerry", L"\"quoted\" 'x'"},
      {L"eve", L"bob", L"x</string><string>injected", L"eve", L"bob"},
      {L"eve", L"bob", L"<gift>", L"eve", L"bob"},
  };
  CFlashGift gift;
  GiftEffectShow first = Record(m_movieA);
  ASSERT_EQ(Show(gift, &first), 0);
  Deliver();
  flash::CFlashPlayer* player = NewestPlayer();
  for (const Case& c : cases) {
    GiftEffectShow r = Record(m_movieA, c.from, c.to);
    r.giftName = c.gift;
    ASSERT_EQ(Show(gift, &r), 0);
    auto data = CallsOf(player, L"CallFunction", kSetData);
    ASSERT_FALSE(data.empty());
    std::wstring name;
    std::vector<std::wstring> args;
    ASSERT_TRUE(flash::ParseInvoke(data.back(), &name, &args)) << DuiLib::WideToUtf8(data.back());
    EXPECT_EQ(name, L"setData");
    ASSERT_EQ(args.size(), 4u) << DuiLib::WideToUtf8(data.back());
    EXPECT_EQ(args[0], c.wantFrom);
    EXPECT_EQ(args[1], c.wantTo);
    EXPECT_EQ(args[2], L"3");
    EXPECT_EQ(args[3], c.gift) << "the gift name goes unchanged";
  }
}

TEST_F(FlashGiftTest, WebAddressesLoadByTheirFileName) {
  flash::TMovieScript quick;
  quick.playTime_ms = 500;
  flash::SetMovieScript(L"rose.swf", quick);
  CFlashGift gift;
  GiftEffectShow r = Record("x");
  r.swfPath = L"https://cdn.zavo.test/gifts/rose.swf?v=7";
  ASSERT_EQ(Show(gift, &r), 0);
  Deliver();
  ASSERT_EQ(Of(WM_GIFT_FLASH_START).size(), 1u);
  m_driver.AdvanceClock(500);
  Deliver();
  EXPECT_EQ(Of(WM_GIFT_FLASH_END).size(), 1u) << "the script of rose.swf applies";
}

// The picture of a movie given by a web address arrives after the movie
// started: the window draws it then, as the control asks for a redraw.
TEST_F(FlashGiftTest, APictureArrivingAfterTheStartIsDrawn) {
  zavo_peer::PlatformServer server;
  ASSERT_TRUE(server.start());
  cairo_surface_t* red = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
  cairo_t* cr = cairo_create(red);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  zavo_peer::Reply png;
  png.body.clear();
  cairo_surface_write_to_png_stream(
      red,
      [](void* out, const unsigned char* data, unsigned int n) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &png.body);
  cairo_surface_destroy(red);
  png.contentType = "image/png";
  png.delayMs = 200;
  server.setReply("/gifts/rose.png", png);
  flash::SetFetchMoviePictures(true);

  CFlashGift gift;
  GiftEffectShow r = Record("x");
  r.swfPath = gifttest::Wide(server.baseUrl() + "/gifts/rose.swf");
  HWND popup = Played(m_driver, gift, r, m_room);
  ASSERT_NE(popup, nullptr);
  auto centre = [&] {
    cairo_surface_t* image = gdi::CopyWindowImage(popup);
    const uint32_t pixel = image ? gdi::PixelAt(image, 200, 150) & 0xFFFFFF : 0;
    if (image) cairo_surface_destroy(image);
    return pixel;
  };
  EXPECT_EQ(centre(), 0u) << "nothing until the picture is here";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (centre() != 0xFF0000u && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Deliver();
  }
  EXPECT_EQ(centre(), 0xFF0000u);
  flash::SetFetchMoviePictures(false);
}

TEST_F(FlashGiftTest, WindowsAreOurOwnHostAndATransparentPopup) {
  // Another program's top-level window of the old search is never taken.
  HWND stranger = CreateWindowExW(0, L"button", L"FlashClassWnd", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
  ASSERT_NE(stranger, nullptr);
  auto gift = std::make_unique<CFlashGift>();
  HWND host = gift->CreateGiftWnd(m_room, 0, 0, 400, 300);
  ASSERT_NE(host, nullptr);
  EXPECT_NE(host, stranger);
  wchar_t text[64];
  GetClassNameW(host, text, 64);
  EXPECT_EQ(wcscasecmp(text, L"button"), 0);
  GetWindowTextW(host, text, 64);
  EXPECT_STREQ(text, L"FlashClassWnd");
  EXPECT_EQ(GetParent(host), m_room);
  EXPECT_FALSE(IsWindowVisible(host));

  HWND popup = gift->GetHWND();
  ASSERT_NE(popup, nullptr);
  EXPECT_NE(popup, host);
  GetWindowTextW(popup, text, 64);
  EXPECT_STREQ(text, L"TransparentFlashWnd");
  GetClassNameW(popup, text, 64);
  EXPECT_EQ(wcslen(text), 38u);  // a GUID
  EXPECT_EQ(text[0], L'{');
  EXPECT_TRUE(GetWindowLongW(popup, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_TRUE(IsWindowVisible(popup));
  RECT rc;
  GetWindowRect(popup, &rc);
  EXPECT_EQ(rc.left, 100);
  EXPECT_EQ(rc.top, 100);
  EXPECT_EQ(rc.right - rc.left, 400);

  // Made again: the old windows go.
  HWND host2 = gift->CreateGiftWnd(m_room, 0, 0, 400, 300);
  ASSERT_NE(host2, nullptr);
  EXPECT_FALSE(IsWindow(host));
  EXPECT_FALSE(IsWindow(popup));
  host = host2;
  popup = gift->GetHWND();
  // Deleting the gift destroys both.
  gift.reset();
  EXPECT_FALSE(IsWindow(host));
  EXPECT_FALSE(IsWindow(popup));
  EXPECT_TRUE(IsWindow(stranger));
  DestroyWindow(stranger);
}

TEST_F(FlashGiftTest, FailedControlCreationKeepsFailingUntilRemade) {
  CFlashGift gift;
  flash::FailNextPlayerCreation();
  EXPECT_EQ(gift.CreateGiftWnd(m_room, 0, 0, 400, 300), nullptr);
  EXPECT_EQ(FindWindowW(nullptr, L"TransparentFlashWnd"), nullptr)
      << "no empty popup left over the room";
  GiftEffectShow r = Record(m_movieA);
  EXPECT_EQ(Show(gift, &r), 1);
  EXPECT_EQ(Show(gift, &r), 1);
  Deliver();
  EXPECT_TRUE(g_room.empty());
  ASSERT_NE(gift.CreateGiftWnd(m_room, 0, 0, 400, 300), nullptr);
  EXPECT_EQ(Show(gift, &r), 0);
}

TEST_F(FlashGiftTest, WindowFollowsTheRoom) {
  CFlashGift gift;
  HWND host = gift.CreateGiftWnd(m_room, 0, 0, 400, 300);
  ASSERT_NE(host, nullptr);
  ::SetWindowPos(m_room, nullptr, 50, 60, 500, 350, SWP_NOZORDER | SWP_NOACTIVATE);
  gift.OnWindowSize();
  gift.OnWindowMove();
  RECT rc;
  GetWindowRect(gift.GetHWND(), &rc);
  EXPECT_EQ(rc.left, 50);
  EXPECT_EQ(rc.top, 60);
  EXPECT_EQ(rc.right - rc.left, 500);
  EXPECT_EQ(rc.bottom - rc.top, 350);
  GetWindowRect(host, &rc);
  EXPECT_EQ(rc.right - rc.left, 500);
}

// SetFront raises the movie over a window placed above it, without making
// it topmost; false shows it again after it was hidden.
TEST_F(FlashGiftTest, SetFrontRaisesWithoutStayingTopmost) {
  CFlashGift gift;
  GiftEffectShow r = Record(m_movieA);
  HWND popup = Played(m_driver, gift, r, m_room);
  ASSERT_NE(popup, nullptr);
  HWND cover = CreateWindowExW(0, kRoomClass, L"cover", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300,
                               nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(WindowFromPoint(POINT{300, 250}), cover);
  gift.SetFront(true);
  EXPECT_EQ(WindowFromPoint(POINT{300, 250}), popup);
  EXPECT_FALSE(GetWindowLongW(popup, GWL_EXSTYLE) & WS_EX_TOPMOST);
  ShowWindow(popup, SW_HIDE);
  gift.SetFront(false);
  EXPECT_TRUE(IsWindowVisible(popup));
  DestroyWindow(cover);
}

// The room may close before the gift object goes: late events of the movie
// post nothing, and deleting the gift afterwards is safe.
TEST_F(FlashGiftTest, RoomClosedBeforeTheGift) {
  auto gift = std::make_unique<CFlashGift>();
  GiftEffectShow r = Record(m_movieA);
  ASSERT_EQ(Show(*gift, &r), 0);
  flash::CFlashPlayer* player = NewestPlayer();
  DestroyWindow(m_room);
  Deliver();
  player->FireFlashCall(L"<invoke name=\"FlashEnd\"></invoke>");
  Deliver();
  EXPECT_TRUE(g_room.empty());
  gift.reset();
  EXPECT_EQ(FindWindowW(nullptr, L"TransparentFlashWnd"), nullptr);
}

// ------------------------------------------------------------- drawing --

// Shows a record and lets the movie start and paint.
HWND Played(DuiLib::CUiTestDriver& driver, CFlashGift& gift, GiftEffectShow& r, HWND room) {
  if (gift.ShowGift(&r, room, 0, 0, 400, 300) != 0) return nullptr;
  driver.AdvanceClock(20);
  return gift.GetHWND();
}

class FlashDrawing : public FlashGiftTest, public ::testing::WithParamInterface<int> {};

// The movie draws an opaque block in the middle half and a half-transparent
// frame around it; the layer shows exactly that alpha, also when version 8
// draws without alpha and it comes from the two passes.
TEST_P(FlashDrawing, LayerAlphaMatchesTheMovie) {
  flash::SetReportedVersion(GetParam());
  CFlashGift gift;
  GiftEffectShow r = Record(m_movieA);
  HWND popup = Played(m_driver, gift, r, m_room);
  ASSERT_NE(popup, nullptr);
  gdi::TLayeredInfo info;
  ASSERT_TRUE(gdi::GetLayeredInfo(popup, &info));
  EXPECT_EQ(info.size.cx, 400);
  EXPECT_EQ(info.pos.x, 100);
  cairo_surface_t* image = gdi::CopyWindowImage(popup);
  ASSERT_NE(image, nullptr);
  auto alpha = [&](int x, int y) { return static_cast<int>(gdi::PixelAt(image, x, y) >> 24); };
  EXPECT_EQ(alpha(10, 10), 0) << "nothing drawn";
  EXPECT_EQ(alpha(200, 150), 255) << "the block";
  EXPECT_NEAR(alpha(60, 150), 128, 2) << "the frame";
  EXPECT_EQ(gdi::PixelAt(image, 200, 150) & 0xFFFFFF, 0xFF8000u);
  cairo_surface_destroy(image);
}

INSTANTIATE_TEST_SUITE_P(Versions, FlashDrawing, ::testing::Values(8, 11));

TEST_F(FlashGiftTest, ClicksFallThroughWhereTheMovieDrawsNothing) {
  CFlashGift gift;
  GiftEffectShow r = Record(m_movieA);
  HWND popup = Played(m_driver, gift, r, m_room);
  ASSERT_NE(popup, nullptr);
  // The room is at (100, 100), 400 x 300; the movie fills its middle.
  EXPECT_EQ(m_driver.ClickAtScreen(POINT{110, 110}), m_room);
  EXPECT_EQ(g_roomClicks, 1);
  EXPECT_EQ(m_driver.ClickAtScreen(POINT{300, 250}), popup);
  EXPECT_EQ(g_roomClicks, 1);
}

// A finished effect leaves nothing over the room: at the movie's end the
// window is wiped and hidden, clicks reach the room again, and the next
// movie shows it again (only while the room itself is shown).
TEST_F(FlashGiftTest, AFinishedEffectLeavesTheScreen) {
  CFlashGift gift;
  GiftEffectShow r = Record(m_movieA);
  HWND popup = Played(m_driver, gift, r, m_room);
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(IsWindowVisible(popup));
  const POINT middle{300, 250};
  ASSERT_EQ(WindowFromPoint(middle), popup);

  m_driver.AdvanceClock(3000);
  Deliver();
  ASSERT_EQ(Of(WM_GIFT_FLASH_END).size(), 1u);
  EXPECT_FALSE(IsWindowVisible(popup)) << "hidden at the end";
  cairo_surface_t* image = gdi::CopyWindowImage(popup);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdi::PixelAt(image, 200, 150) >> 24, 0u) << "its last picture wiped";
  cairo_surface_destroy(image);
  EXPECT_EQ(WindowFromPoint(middle), m_room);
  EXPECT_EQ(m_driver.ClickAtScreen(middle), m_room);
  EXPECT_EQ(g_roomClicks, 1);

  // The same movie again: shown and drawn again.
  GiftEffectShow again = Record(m_movieA);
  ASSERT_EQ(Show(gift, &again), 0);
  Deliver();
  EXPECT_TRUE(IsWindowVisible(popup));
  EXPECT_EQ(WindowFromPoint(middle), popup);
  m_driver.AdvanceClock(3000);
  Deliver();
  EXPECT_FALSE(IsWindowVisible(popup));

  // A movie starting while the room is hidden stays hidden with it.
  ShowWindow(m_room, SW_HIDE);
  GiftEffectShow hidden = Record(m_movieB);
  ASSERT_EQ(Show(gift, &hidden), 0);
  Deliver();
  EXPECT_EQ(Of(WM_GIFT_FLASH_START).size(), 3u);
  EXPECT_FALSE(IsWindowVisible(popup));
}

// A reviewed picture of a movie over a room window.
TEST_F(FlashGiftTest, SnapshotOfAMovieOverAWindow) {
  const std::string bk = gifttest::TempDir() + "/room.png";
  ASSERT_TRUE(gifttest::WritePng(bk, 400, 300, 0xFF203050, 0xFF5A7AA0));
  {
    // The room shows its picture through its own DC.
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    HDC dc = GetDC(m_room);
    {
      Gdiplus::Graphics g(dc);
      Gdiplus::Image picture(gifttest::Wide(bk).c_str());
      g.DrawImage(&picture, 0, 0);
    }
    ReleaseDC(m_room, dc);
    Gdiplus::GdiplusShutdown(token);
  }
  CFlashGift gift;
  GiftEffectShow r = Record(m_movieA);
  HWND popup = Played(m_driver, gift, r, m_room);
  ASSERT_NE(popup, nullptr);
  cairo_surface_t* room = gdi::CopyWindowImage(m_room);
  cairo_surface_t* movie = gdi::CopyWindowImage(popup);
  ASSERT_NE(room, nullptr);
  ASSERT_NE(movie, nullptr);
  RECT rr, rm;
  GetWindowRect(m_room, &rr);
  GetWindowRect(popup, &rm);
  cairo_t* cr = cairo_create(room);
  cairo_set_source_surface(cr, movie, rm.left - rr.left, rm.top - rr.top);
  cairo_paint(cr);
  cairo_destroy(cr);
  EXPECT_TRUE(gifttest::MatchesSnapshot(room, "movie_over_window"));
  cairo_surface_destroy(room);
  cairo_surface_destroy(movie);
}

}  // namespace
