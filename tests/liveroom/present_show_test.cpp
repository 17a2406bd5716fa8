// The gift show manager over the real gift library and the Flash stand-in,
// on the manual clock: what each chat event queues, how the queues advance
// on the library's reports, and the lucky presents shown as pictures arrive.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <flash/FlashPlayer.h>

#include "KitPump.h"
#include "PictureGate.h"
#include "Pump.h"
#include "TestWindowClass.h"
#include "TempFiles.h"
#include "UIlib.h"
#include "UI/Gifts/PresentShowManager.h"
#include "ui/UITestDriver.h"
#include "util/StringEncoding.h"

// The special-present window asks the font library for its families once;
// fontconfig keeps that cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

CPresentShowManager* g_manager = nullptr;
using zavo_test::PumpUntil;
constexpr int kWaitMs = 30000;
const UINT kPing = WM_APP + 91;
int g_pings = 0;

// The room window as the manager sees it: it forwards the gift windows'
// reports, as the room's message handling does. It counts kPing messages.
LRESULT CALLBACK RoomProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kPing) {
    ++g_pings;
    return 0;
  }
  if ((msg == WM_GIFT_FLASH_END || msg == WM_GIFT_FLASH_START || msg == WM_GIFT_PRESENT_END) &&
      g_manager) {
    g_manager->OnGiftWindowMessage(msg, wParam, lParam);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const wchar_t kRoomClass[] = L"PresentShowTestRoom";

class PresentShowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zavo_test::RegisterTestClass(kRoomClass, RoomProc));
    flash::ClearMovieScripts();
    m_driver.reset(new DuiLib::CUiTestDriver(true, true));
    m_room = CreateWindowExW(0, kRoomClass, L"room", WS_POPUP | WS_VISIBLE, 100, 100, 900, 600,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_room, nullptr);
    m_dir = zavo_test::MakeTempDir("present-show");
    ASSERT_FALSE(m_dir.empty());
    m_movie = m_dir + "/rose.swf";
    std::ofstream(m_movie) << "FWS movie";

    m_player.SetPos(RECT{200, 50, 700, 450}, false);
    m_chat.SetPos(RECT{710, 300, 890, 590}, false);

    m.reset(new CPresentShowManager);
    g_manager = m.get();
    m->SetPictureRequest([this](ReqTaskContext* tag, const std::wstring& url) {
      m_requests.push_back(std::string(tag->tag) + " " + Util::StringEncoding::unicodeToUtf8(url));
      delete tag;  // the core would hold it until the picture arrives
      return ++m_nextPicture;
    });
  }
  void TearDown() override {
    m.reset();
    g_manager = nullptr;
    EXPECT_TRUE(zavo_test::PumpKitUntilIdle(kWaitMs));
    if (IsWindow(m_room)) DestroyWindow(m_room);
    if (m_foreign && IsWindow(m_foreign)) DestroyWindow(m_foreign);
    m_driver->Pump();
    m_driver.reset();
    flash::ClearMovieScripts();
    zavo_test::RemoveTree(m_dir);
  }

  PresentInfo Gift(int count, bool swf = true, int effect = 0, int action = 3) {
    PresentInfo p;
    p.action = action;
    p.giftCount = count;
    p.giftEffect = effect;
    p.userName = L"alice";
    p.toUserName = L"bob";
    p.giftName = L"rose";
    p.wDynamicEffect = swf ? Util::StringEncoding::utf8ToUnicode(m_movie) : L"http://x/rose.png";
    return p;
  }
  void Send(const PresentInfo& p) { m->OnRecvNewNormalGiftMsg(m_room, &m_player, &p); }
  // Lets the stand-in load the movie and post its start report.
  void Deliver() { m_driver->AdvanceClock(20); }
  // Plays the current movie to its end (scripted play time 3 s).
  // Lets a special present run its 57 fading steps of 50 ms to the end.
  void FadeOut() {
    for (int i = 0; i < 64; ++i) m_driver->AdvanceClock(50);
    m_driver->Pump();
  }
  void PlayOut() {
    m_driver->AdvanceClock(3000);
    Deliver();
  }
  // A gift picture as the fetcher leaves it: a file of this test's own, so
  // that nobody has decoded it yet; `bytes` empty: a copy of a skin picture.
  std::wstring IconFile(const std::string& name, const std::string& bytes = std::string()) {
    std::string content = bytes;
    if (content.empty()) {
      const std::wstring skin = m->ExtractSkinImage(L"Gifts/Lucky500.png");
      std::ifstream in(Util::StringEncoding::unicodeToUtf8(skin), std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      content = all.str();
    }
    EXPECT_FALSE(content.empty());
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return Util::StringEncoding::utf8ToUnicode(path);
  }
  LuckyPresentWin LuckyWin(int count) {
    LuckyPresentWin win;
    win.count = count;
    win.giftNum = 500;
    win.fanLevel = 3;
    win.nickName = L"lucky";
    win.giftName = L"clover";
    win.giftIcon = L"http://127.0.0.1:1/clover.png";
    return win;
  }
  bool LuckyShowing() { return m->LuckyWnd() && m->LuckyWnd()->GetVisible(); }

  std::unique_ptr<DuiLib::CUiTestDriver> m_driver;
  std::unique_ptr<CPresentShowManager> m;
  HWND m_room = nullptr;
  HWND m_foreign = nullptr;
  DuiLib::CControlUI m_player;
  DuiLib::CControlUI m_chat;
  std::string m_dir, m_movie;
  std::vector<std::string> m_requests;
  uintptr_t m_nextPicture = 100;
};

struct GiftCase {
  const char* what;
  int count;
  bool swf;
  int effect;
  int action;
  size_t showings;
  size_t digits;
};

TEST_F(PresentShowTest, GiftQueuesShowingsAndDigitPresents) {
  const GiftCase cases[] = {
      {"99 with a movie", 99, true, 0, 3, 99, 1},
      {"effect 300 plays once", 99, true, 300, 3, 1, 1},
      {"effect 1400 plays once", 333, true, 1400, 3, 1, 1},
      {"99 without a movie", 99, false, 0, 3, 0, 1},
      {"5 without a movie", 5, false, 0, 3, 0, 0},
      {"action other than 3", 99, true, 0, 2, 0, 0},
      {"no items", 0, true, 0, 3, 0, 0},
      {"one message cannot queue hours", 100000, true, 0, 3, CPresentShowManager::kMaxShowings, 0},
      {"1314 itself", 1314, true, 0, 3, 1314, 1},
  };
  for (const GiftCase& c : cases) {
    SCOPED_TRACE(c.what);
    m.reset(new CPresentShowManager);
    g_manager = m.get();
    Send(Gift(c.count, c.swf, c.effect, c.action));
    EXPECT_EQ(m->GiftQueueSize(), c.showings);
    EXPECT_EQ(m->DigitQueueSize(), c.digits);
    if (c.digits) {
      ASSERT_NE(m->DigitHead(), nullptr);
      EXPECT_EQ(m->DigitHead()->presentType, c.count);
      EXPECT_EQ(m->DigitHead()->toUserName, L"bob");
      // The background was saved from the skin archive into the image cache.
      const std::string bk = Util::StringEncoding::unicodeToUtf8(m->DigitHead()->bkImage);
      EXPECT_NE(bk.find("/image/"), std::string::npos) << bk;
      EXPECT_TRUE(std::ifstream(bk).good()) << bk;
      EXPECT_TRUE(m->DigitWnd()->GetVisible());
    }
  }
}

// A flood of presents queues at most a bound of showings; presents to the
// viewer keep a larger bound, so others' flood cannot crowd them out.
TEST_F(PresentShowTest, AFloodOfPresentsIsBoundedButTheViewersOwnStillQueue) {
  m->SetOwnUserId(7);
  PresentInfo others = Gift(1000);
  others.toUserId = 5;
  for (int i = 0; i < 10; ++i) Send(others);
  EXPECT_EQ(m->GiftQueueSize(), CPresentShowManager::kMaxWaiting);
  EXPECT_EQ(m->SkippedShowings(), 10u * 1000u - CPresentShowManager::kMaxWaiting);
  PresentInfo mine = Gift(3);
  mine.toUserId = 7;
  mine.userName = L"for-me";
  Send(mine);
  EXPECT_EQ(m->GiftQueueSize(), CPresentShowManager::kMaxWaiting + 3);
  Send(others);
  EXPECT_EQ(m->GiftQueueSize(), CPresentShowManager::kMaxWaiting + 3)
      << "others still wait no more";
  // The viewer's own have a bound too.
  PresentInfo many = Gift(1314);
  many.toUserId = 7;
  for (int i = 0; i < 4; ++i) Send(many);
  EXPECT_EQ(m->GiftQueueSize(), CPresentShowManager::kMaxWaitingForViewer);
  // Digit presents: the same rule.
  PresentInfo digit = Gift(99, false);
  digit.toUserId = 5;
  for (size_t i = 0; i < CPresentShowManager::kMaxWaiting + 5; ++i) Send(digit);
  EXPECT_EQ(m->DigitQueueSize(), CPresentShowManager::kMaxWaiting);
  digit.toUserId = 7;
  Send(digit);
  EXPECT_EQ(m->DigitQueueSize(), CPresentShowManager::kMaxWaiting + 1);
}

TEST_F(PresentShowTest, MoviesPlayOneAfterAnotherMatchedByShowId) {
  Send(Gift(3));
  ASSERT_EQ(m->GiftQueueSize(), 3u);
  Deliver();
  const GUID first = m->GiftHead()->showId;

  // Unknown ids and a successful start change nothing.
  GUID other{};
  other.Data1 = 0xdeadbeef;
  m->OnGiftWindowMessage(WM_GIFT_FLASH_END, 0, reinterpret_cast<LPARAM>(&other));
  m->OnGiftWindowMessage(WM_GIFT_FLASH_START, 0, reinterpret_cast<LPARAM>(&first));
  m->OnGiftWindowMessage(WM_GIFT_FLASH_START, 1, reinterpret_cast<LPARAM>(&other));
  EXPECT_EQ(m->GiftQueueSize(), 3u);
  EXPECT_EQ(memcmp(&m->GiftHead()->showId, &first, sizeof first), 0);

  // The movie's end removes the head and starts the next with a new id; the
  // id is read by value from the library's storage.
  PlayOut();
  ASSERT_EQ(m->GiftQueueSize(), 2u);
  EXPECT_NE(memcmp(&m->GiftHead()->showId, &first, sizeof first), 0);

  // A failed start of the playing movie starts the next one at once.
  GUID second = m->GiftHead()->showId;
  m->OnGiftWindowMessage(WM_GIFT_FLASH_START, 1, reinterpret_cast<LPARAM>(&second));
  ASSERT_EQ(m->GiftQueueSize(), 1u);
  EXPECT_NE(memcmp(&m->GiftHead()->showId, &second, sizeof second), 0);

  PlayOut();
  EXPECT_EQ(m->GiftQueueSize(), 0u);
}

TEST_F(PresentShowTest, EntranceEffectsCutLongNicksAndSkipHiddenUsers) {
  struct Case {
    const wchar_t* nick;
    const wchar_t* shown;
  } nicks[] = {
      {L"abcdefg", L"abcdef..."}, {L"abcdef", L"abcdef"}, {L"星光🌟<b>\"小", L"星光🌟<b>..."}};
  for (const Case& c : nicks) {
    m.reset(new CPresentShowManager);
    g_manager = m.get();
    UserEnterInfo in;
    in.user.masterNick = c.nick;
    in.user.enterEffectClientPath = m_movie;  // UTF-8 from the chat server
    m->OnReciveUserEnterLiveRoomMsg(m_room, in);
    ASSERT_EQ(m->EnterQueueSize(), 1u);
    EXPECT_EQ(m->EnterHead()->userName, c.shown);
    EXPECT_EQ(Util::StringEncoding::unicodeToUtf8(m->EnterHead()->swfPath), m_movie);
  }
  UserEnterInfo hidden;
  hidden.user.masterNick = L"ghost";
  hidden.user.enterEffectClientPath = m_movie;
  hidden.user.hidden = 1;
  m->OnReciveUserEnterLiveRoomMsg(m_room, hidden);
  UserEnterInfo plain;
  plain.user.enterEffectClientPath = "effects/none.png";
  m->OnReciveUserEnterLiveRoomMsg(m_room, plain);
  EXPECT_EQ(m->EnterQueueSize(), 1u);

  Deliver();
  PlayOut();
  EXPECT_EQ(m->EnterQueueSize(), 0u);
}

TEST_F(PresentShowTest, HiddenRoomEmptiesTheQueueAtTheNextAdvance) {
  Send(Gift(4));
  Deliver();
  ASSERT_EQ(m->GiftQueueSize(), 4u);
  ShowWindow(m_room, SW_HIDE);
  EXPECT_EQ(m->GiftQueueSize(), 4u) << "nothing happens until the queue advances";
  PlayOut();
  EXPECT_EQ(m->GiftQueueSize(), 0u);
}

TEST_F(PresentShowTest, DigitPresentsFadeInTurn) {
  Send(Gift(99, false));
  Send(Gift(521, false));
  ASSERT_EQ(m->DigitQueueSize(), 2u);
  EXPECT_EQ(m->DigitHead()->presentType, 99);
  FadeOut();
  ASSERT_EQ(m->DigitQueueSize(), 1u);
  EXPECT_EQ(m->DigitHead()->presentType, 521);
  EXPECT_TRUE(m->DigitWnd()->GetVisible());
  FadeOut();
  EXPECT_EQ(m->DigitQueueSize(), 0u);
}

TEST_F(PresentShowTest, ForeignWindowOverTheRoomCountsAsCovering) {
  Send(Gift(2));
  Deliver();
  EXPECT_FALSE(m->IsRoomWindowCovered()) << "the gift's own window does not cover";
  m_foreign = CreateWindowExW(0, kRoomClass, L"other", WS_POPUP | WS_VISIBLE, 1100, 100, 100, 100,
                              nullptr, nullptr, nullptr, nullptr);
  SetWindowPos(m_foreign, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_FALSE(m->IsRoomWindowCovered()) << "beside the room";
  SetWindowPos(m_foreign, HWND_TOP, 1000, 700, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(m->IsRoomWindowCovered()) << "touching edges count";
  ShowWindow(m_foreign, SW_HIDE);
  EXPECT_FALSE(m->IsRoomWindowCovered());
}

TEST_F(PresentShowTest, LuckyPresentsWaitForTheirPictures) {
  LuckyPresentWin win;
  win.count = 2;
  win.giftNum = 500;
  win.fanLevel = 27;
  win.nickName = L"lucky";
  win.giftName = L"clover";
  win.giftIcon = L"http://127.0.0.1:1/clover.png";
  LuckyPresentWin odd = win;
  odd.giftNum = 300;  // no background for it
  m->OnRecvLuckyPresentWinMsg(&m_chat, {win, odd, win}, m_room);
  ASSERT_EQ(m->LuckyQueueSize(), 4u);
  ASSERT_EQ(m_requests.size(), 4u);
  EXPECT_EQ(m_requests[0], "get_gift_icon_from_giftpresentshow http://127.0.0.1:1/clover.png");
  EXPECT_FALSE(m->LuckyWnd()->GetVisible()) << "nothing shown before a picture";
  const std::string level = Util::StringEncoding::unicodeToUtf8(m->LuckyHead()->levelIcon);
  EXPECT_NE(level.find("27.gif"), std::string::npos) << level;
  EXPECT_EQ(m->LuckyHead()->multiple, 500);

  // Pictures 102 and 104 arrive (the second and fourth present).
  const std::wstring picture = m->ExtractSkinImage(L"Gifts/Lucky1000.png");
  ASSERT_FALSE(picture.empty());
  m->OnLuckyGiftIconReady(picture, 102);
  ASSERT_TRUE(PumpUntil([&] { return LuckyShowing(); }, kWaitMs));
  m->OnLuckyGiftIconReady(picture, 104);
  m->OnLuckyGiftIconReady(picture, 999);  // none of ours
  EXPECT_EQ(m->LuckyQueueSize(), 4u);

  // When it ends, the heads without a picture are dropped and the fourth shows.
  FadeOut();
  ASSERT_EQ(m->LuckyQueueSize(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return LuckyShowing(); }, kWaitMs));
  EXPECT_EQ(m->LuckyHead()->giftIcon, picture);

  // A late picture for a dropped present changes nothing.
  m->OnLuckyGiftIconReady(picture, 101);
  EXPECT_EQ(m->LuckyQueueSize(), 1u);
  FadeOut();
  EXPECT_EQ(m->LuckyQueueSize(), 0u);
}

TEST_F(PresentShowTest, PictureArrivingInsideTheRequestIsKept) {
  // A cached picture completes before the request returns its number.
  m->SetPictureRequest([this](ReqTaskContext* tag, const std::wstring&) {
    delete tag;
    const uintptr_t number = ++m_nextPicture;
    m->OnLuckyGiftIconReady(m->ExtractSkinImage(L"Gifts/Lucky500.png"), number);
    return number;
  });
  LuckyPresentWin win;
  win.count = 1;
  win.giftNum = 1000;
  win.fanLevel = 3;
  win.giftIcon = L"http://127.0.0.1:1/cached.png";
  m->OnRecvLuckyPresentWinMsg(&m_chat, {win}, m_room);
  ASSERT_EQ(m->LuckyQueueSize(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return LuckyShowing(); }, kWaitMs));
  EXPECT_FALSE(m->LuckyHead()->giftIcon.empty());
}

// The gift picture comes from outside: it is decoded on a worker while the
// room goes on with its messages, and the present shows only once it is
// ready, with the picture the worker decoded.
TEST_F(PresentShowTest, ALuckyGiftPictureIsDecodedOffTheWindowThread) {
  const std::wstring icon = IconFile("clover.png");
  zavo_test::CPictureDecodeGate gate;
  const size_t decodes = DuiLib::CPaintManagerUI::GetPictureStats().decodes;
  m->OnRecvLuckyPresentWinMsg(&m_chat, {LuckyWin(1)}, m_room);
  ASSERT_EQ(m->LuckyQueueSize(), 1u);
  m->OnLuckyGiftIconReady(icon, 101);
  ASSERT_TRUE(PumpUntil([&] { return gate.Entered() == 1; }, kWaitMs));
  EXPECT_EQ(gate.Names()[0], icon);
  g_pings = 0;
  PostMessageW(m_room, kPing, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return g_pings == 1; }, kWaitMs));
  EXPECT_FALSE(LuckyShowing()) << "not before its picture is decoded";
  // A repeated completion for the same picture asks nothing more.
  m->OnLuckyGiftIconReady(icon, 101);

  gate.Release();
  ASSERT_TRUE(PumpUntil([&] { return LuckyShowing(); }, kWaitMs));
  EXPECT_EQ(m->LuckyHead()->giftIcon, icon);
  const auto threads = gate.Threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  EXPECT_EQ(gate.Entered(), 1u);
  EXPECT_EQ(DuiLib::CPaintManagerUI::GetPictureStats().decodes, decodes + 1);
  FadeOut();
  EXPECT_EQ(m->LuckyQueueSize(), 0u);
}

// Pictures of presents that wait are decoded in their turn, not all at
// once; the queue waits at a head whose picture is being decoded; a picture
// the decoder refuses drops its present and the queue goes on.
TEST_F(PresentShowTest, ARefusedGiftPictureDoesNotHoldTheQueue) {
  const std::wstring first = IconFile("first.png");
  const std::wstring broken =
      IconFile("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x'));
  const std::wstring third = IconFile("third.png");
  m->OnRecvLuckyPresentWinMsg(&m_chat, {LuckyWin(3)}, m_room);
  ASSERT_EQ(m->LuckyQueueSize(), 3u);
  m->OnLuckyGiftIconReady(first, 101);
  ASSERT_TRUE(PumpUntil([&] { return LuckyShowing(); }, kWaitMs));

  zavo_test::CPictureDecodeGate gate;
  m->OnLuckyGiftIconReady(broken, 102);
  m->OnLuckyGiftIconReady(third, 103);
  EXPECT_TRUE(zavo_test::PumpKitUntilIdle(kWaitMs));
  EXPECT_EQ(gate.Entered(), 0u) << "nothing decoded while another present shows";
  FadeOut();
  ASSERT_TRUE(PumpUntil([&] { return gate.Entered() == 1; }, kWaitMs));
  EXPECT_EQ(gate.Names()[0], broken);
  EXPECT_EQ(m->LuckyQueueSize(), 2u) << "the next waits for its picture";
  EXPECT_FALSE(LuckyShowing());

  gate.Release();
  ASSERT_TRUE(PumpUntil([&] { return LuckyShowing(); }, kWaitMs));
  ASSERT_EQ(m->LuckyQueueSize(), 1u);
  EXPECT_EQ(m->LuckyHead()->giftIcon, third);
  EXPECT_EQ(gate.Entered(), 2u);
  FadeOut();
  EXPECT_EQ(m->LuckyQueueSize(), 0u);
}

// The room goes away while a gift picture is decoded: nobody waits for it
// any more, so the decode stops and nothing reaches anybody.
TEST_F(PresentShowTest, APictureDecodedAfterTheRoomWentIsDropped) {
  const std::wstring icon = IconFile("late.png");
  zavo_test::CPictureDecodeGate gate;
  m->OnRecvLuckyPresentWinMsg(&m_chat, {LuckyWin(1)}, m_room);
  m->OnLuckyGiftIconReady(icon, 101);
  ASSERT_TRUE(PumpUntil([&] { return gate.Entered() == 1; }, kWaitMs));
  m.reset();
  g_manager = nullptr;
  gate.Release();
  EXPECT_TRUE(zavo_test::PumpKitUntilIdle(kWaitMs));
  EXPECT_EQ(DuiLib::CPaintManagerUI::FindDecodedPicture(icon.c_str()), nullptr)
      << "given up on, not kept";
}

TEST_F(PresentShowTest, ShowGiftWindowsHidesAndShowsEveryWindow) {
  Send(Gift(99));
  Deliver();
  ASSERT_NE(m->GiftFlash()->GetHWND(), nullptr);
  m->ShowGiftWindows(false);
  EXPECT_FALSE(IsWindowVisible(m->GiftFlash()->GetHWND()));
  EXPECT_FALSE(IsWindowVisible(m->DigitWnd()->GetHWND()));
  m->ShowGiftWindows(true);
  EXPECT_TRUE(IsWindowVisible(m->GiftFlash()->GetHWND()));
  EXPECT_TRUE(IsWindowVisible(m->DigitWnd()->GetHWND()));
}

// Finished effects leave no window on the screen, also when the room is
// shown again afterwards.
TEST_F(PresentShowTest, FinishedEffectsStayHiddenWhenTheRoomComesBack) {
  Send(Gift(1));
  Deliver();
  HWND flash = m->GiftFlash()->GetHWND();
  ASSERT_NE(flash, nullptr);
  ASSERT_TRUE(IsWindowVisible(flash));
  PlayOut();
  ASSERT_EQ(m->GiftQueueSize(), 0u);
  EXPECT_FALSE(IsWindowVisible(flash));
  m->ShowGiftWindows(false);
  m->ShowGiftWindows(true);
  EXPECT_FALSE(IsWindowVisible(flash));
  EXPECT_EQ(WindowFromPoint(POINT{500, 400}), m_room);
}

}  // namespace
