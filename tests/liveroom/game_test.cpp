// The game list and the game browser, owned by the real room.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "RoomTestEnv.h"
#include "util/StringEncoding.h"
#include "UI/HostTools/GameWnds.h"

using namespace DuiLib;

namespace roomtest {
namespace {

class GameTest : public RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    zavo_peer::Reply games;
    games.body =
        "{\"code\":0,\"msg\":\"ok\",\"obj\":["
        "{\"id\":1,\"desc\":\"骰子\",\"add\":\"\",\"url\":\"http://127.0.0.1:1/dice?g=1\"},"
        "{\"id\":2,\"desc\":\"转盘\",\"add\":\"\",\"url\":\"http://127.0.0.1:1/wheel?g=2\"}]}";
    w().server->setReply("/c/game.action", games);
    EnterAndWait();
    // Entering does not by itself mean the game list has arrived; the tests index its records and
    // read its labels, so both must be in.
    ASSERT_TRUE(w().PumpUntil([&] { return room()->Games().size() == 2; }));
  }
  HWND List() { return m_driver->FindWindowByClass(L"GameListWnd"); }
  HWND Browser() { return m_driver->FindWindowByClass(L"GameBroswerWnd"); }
};

TEST_F(GameTest, ListSendsItsIndexClosesAndIsMadeAnew) {
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"game_btn"));
  HWND list = List();
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(L"骰子", m_driver->GetText(list, L"game0_lab").str());
  EXPECT_EQ(L"转盘", m_driver->GetText(list, L"game1_lab").str());
  EXPECT_EQ(L"", m_driver->GetText(list, L"game2_lab").str());
  ASSERT_TRUE(m_driver->Click(list, L"game1_btn"));
  m_driver->Pump();
  // The old handle is checked, not a new lookup: the list window itself must be gone once its
  // choice was handled.
  EXPECT_FALSE(IsWindow(list));
  HWND browser = Browser();
  ASSERT_NE(nullptr, browser);
  // A third button without a game still sends its index; the room ignores it.
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"game_btn"));
  list = List();
  ASSERT_NE(nullptr, list);
  ASSERT_TRUE(m_driver->Click(list, L"game2_btn"));
  m_driver->Pump();
  EXPECT_EQ(nullptr, List());
  // Closing the browser's window lets the room forget it.
  PostMessageW(browser, WM_CLOSE, 0, 0);
  m_driver->Pump();
  EXPECT_EQ(nullptr, Browser());
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"game_btn"));
  // The list is looked up afresh, because the handle from the previous opening died with its
  // window.
  ASSERT_TRUE(m_driver->Click(List(), L"game0_btn"));
  m_driver->Pump();
  EXPECT_NE(nullptr, Browser());
}

TEST_F(GameTest, BrowserNavigatesOnceOnTheNextTick) {
  // Made directly rather than by a click in the list, so the test owns this browser and deletes it
  // at the end.
  auto* browser = static_cast<CGameBroswerWnd*>(CreateGameBrowser(room()));
  ASSERT_NE(nullptr, browser);
  CWebBrowserUI* web = browser->Browser();
  ASSERT_NE(nullptr, web);
  DOCHOSTUIINFO info{};
  browser->GetHostInfo(&info);
  EXPECT_EQ(static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO), info.dwFlags);
  browser->SetUrl(L"http://127.0.0.1:1/dice?g=1&platform=2&usid=sid-1");
  EXPECT_EQ(L"", web->GetLocationURL().str());  // not before the timer
  // Moves the test clock far enough for the browser's timer to fire; until then the page address
  // stays empty.
  m_driver->AdvanceClock(100);
  m_driver->Pump();
  EXPECT_EQ(L"http://127.0.0.1:1/dice?g=1&platform=2&usid=sid-1", web->GetLocationURL().str());
  delete browser;
}

// Task 456: each game's picture is fetched; once it has arrived its local
// file replaces the address in the room's record, so the list shows it.
TEST_F(GameTest, GamePicturesReplaceTheirAddressesWhenTheyArrive) {
  core().ExitLiveRoom();
  std::ifstream in(std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/run/gifts_icon_rose.png",
                   std::ios::binary);
  std::stringstream png;
  png << in.rdbuf();
  zavo_peer::Reply picture;
  picture.contentType = "image/png";
  picture.body = png.str();
  w().server->setReply("/games/dice.png", picture);
  const std::string base = w().server->baseUrl();
  zavo_peer::Reply games;
  games.body =
      "{\"code\":0,\"msg\":\"ok\",\"obj\":["
      "{\"id\":1,\"desc\":\"骰子\",\"add\":\"" +
      base +
      "/games/dice.png\",\"url\":\"http://127.0.0.1:1/d\"},"
      "{\"id\":2,\"desc\":\"转盘\",\"add\":\"\",\"url\":\"http://127.0.0.1:1/w\"}]}";
  w().server->setReply("/c/game.action", games);
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  // An address that no longer starts with "http" counts as replaced. An empty string would pass
  // this too, hence the separate check below that the path is not empty.
  ASSERT_TRUE(w().PumpUntil([&] {
    return room()->Games().size() == 2 && std::wstring(room()->Games()[0].add).find(L"http") != 0;
  }));
  const std::wstring local = room()->Games()[0].add;
  EXPECT_FALSE(local.empty());
  EXPECT_EQ(0, access(Util::StringEncoding::unicodeToUtf8(local).c_str(), R_OK)) << local.c_str();
  // The second game has no picture address, so there is nothing to fetch and its record stays
  // empty.
  EXPECT_EQ(L"", std::wstring(room()->Games()[1].add));
  // The list shows the local file as the button's picture.
  ASSERT_TRUE(m_driver->Click(room()->GetHWND(), L"game_btn"));
  HWND list = List();
  ASSERT_NE(nullptr, list);
  EXPECT_NE(std::wstring::npos,
            std::wstring(m_driver->Find(list, L"game0_btn")->GetBkImage()).find(local));
}

}  // namespace
}  // namespace roomtest
