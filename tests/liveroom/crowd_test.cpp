// A crowd entering a room from the loopback chat server through the real
// chat plug-in: a few thousand rows in the user list, in bursts as a busy
// room announces them, then the room is left by the main window's leave or
// ended by a quit. The work stays per viewer: placing a row searches the
// ordered rows instead of walking them, and every wait is bounded, so a
// step that grows with the crowd fails here long before it shows. Only the
// rows in view are built: one in twenty of the crowd has an animated room
// number, and only those in view play it. A left room fetches none of the
// pictures it had asked for and not got.
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ChatPeerRoom.h"
#include "RcWait.h"
#include "UI/UserList/UserListLogic.h"
#include "UI/UserList/UserListWnd.h"

using namespace roomtest;

namespace {

const int kViewers = 3000;
const int kBurst = 100;   // entries in one frame of the chat server
const int64_t kSelf = 7;  // the viewer, whom the chat server's first page names

std::string Write(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

// One frame announcing viewers [first, first + count): a few ranks
// (sortNum), most of them equal, so a walk for the place of a row would
// pass all the rows of its rank. One in twenty has the room-number picture
// `icon`, or with `each` every viewer a picture address of his own.
std::string EntersBody(int first, int count, const std::string& icon, bool each = false) {
  Json::Value body;
  body["retcode"] = "000000";
  for (int i = first; i < first + count; ++i) {
    const std::string id = std::to_string(600000 + i);
    Json::Value ct;
    ct["masterId"] = id;
    ct["userId"] = id;
    ct["masterNo"] = std::to_string(700000 + i);
    ct["masterNick"] = "viewer" + std::to_string(i);
    ct["roomRole"] = "";
    ct["sortNum"] = i % 10 == 0 ? 5 : 0;
    ct["fanLevel"] = i % 7;
    if (each)
      ct["masterNoIcon"] = icon + "?n=" + std::to_string(i);
    else if (i % 20 == 3)
      ct["masterNoIcon"] = icon;
    Json::Value element;
    element["msgtype"] = "0";
    element["action"] = "0";
    element["ct"] = ct;
    element["masterId"] = id;
    element["masterNick"] = "viewer" + std::to_string(i);
    element["timestamp"] = "12:00:03";
    body["msg"].append(element);
  }
  return Write(body);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

class CrowdTest : public ChatPeerRoomTest {
 protected:
  CUserListLogic* Model() {
    return room() ? dynamic_cast<CUserListLogic*>(room()->UserList()) : nullptr;
  }

  // Enters the room and lets the crowd in; the rows stand in rank order.
  void EnterWithCrowd() {
    const int enters = m_peer->EntersSeen();
    ASSERT_NO_FATAL_FAILURE(EnterAndWait());
    ASSERT_NE(nullptr, room());
    room()->ChatHandOff().SetLimitsForTest(PatientHandOff());
    CUserListLogic* model = Model();
    ASSERT_NE(nullptr, model);
    // The first page of the list (the viewer alone) replaces what was there:
    // the crowd comes after it.
    ASSERT_TRUE(w().PumpUntil(
        [&] { return m_peer->EntersSeen() > enters && model->FindUser(kSelf) != nullptr; }));
    // One animated picture of two frames, served by the platform server.
    zavo_peer::Reply gif;
    gif.body = ReadFile(std::string(ZAVO_SOURCE_DIR) + "/skins/ChatRoomWnd/face/闭嘴.gif");
    gif.contentType = "image/gif";
    w().server->setReply("/pic/prenum.gif", gif);
    const std::string icon = w().server->baseUrl() + "/pic/prenum.gif";
    const uint64_t visitedBefore = model->RowsVisited();
    for (int first = 0; first < kViewers; first += kBurst) {
      m_peer->SendBody(2, 0, EntersBody(first, kBurst, icon));
      // A burst at a time, as they come: each is handled in bounded time.
      ASSERT_TRUE(PumpUntilChatHandled()) << "entries from " << first;
    }
    // Rows are built only in view: the order is read from the model.
    const std::vector<int64_t> rows = model->ListedUsers();
    ASSERT_EQ(kViewers + 1, static_cast<int>(rows.size()));
    // The ranked ones first, each rank in order of arrival (the viewer
    // came first of the unranked).
    const int ranked = kViewers / 10;
    for (int i = 0, j = 0; i < static_cast<int>(rows.size()); ++i) {
      const int64_t id = rows[static_cast<size_t>(i)];
      if (i == ranked) {
        ASSERT_EQ(kSelf, id);
        continue;
      }
      const int n = j < ranked ? j * 10 : (j - ranked) / 9 * 10 + (j - ranked) % 9 + 1;
      ASSERT_EQ(600000 + n, id) << "row " << i;
      ++j;
    }
    // Each row's place was searched for: a dozen rows looked at, not all.
    const double perRow = std::ceil(std::log2(kViewers)) + 1;
    EXPECT_LE(model->RowsVisited() - visitedBefore, static_cast<uint64_t>(kViewers * perRow));
    ASSERT_NO_FATAL_FAILURE(CheckRowsInView(model, rows));
  }

  // The rows built are those of the window: at the top, the middle and the
  // end of the list they carry the names of the list's order there, and
  // only they play their pictures.
  void CheckRowsInView(CUserListLogic* model, const std::vector<int64_t>& order) {
    CUserListWnd* wnd = model->ListWnd();
    CUserListUI* list = wnd->List();
    DuiLib::CPaintManagerUI* pm = wnd->GetPaintManager();
    RECT client{};
    GetClientRect(wnd->GetHWND(), &client);
    const size_t bound = static_cast<size_t>((client.bottom - client.top) / 32 + 8);
    auto playing = [&] {
      int n = 0;
      for (int i = 0; i < list->GetCount(); ++i) {
        auto* gif = dynamic_cast<DuiLib::CButtonGifUI*>(
            CUserListWnd::Sub(list->GetItemAt(i), L"prenum_gif"));
        if (gif && gif->IsPlaying()) ++n;
      }
      return n;
    };
    pm->Paint();
    const int range = list->GetScrollRange().cy;
    ASSERT_GT(range, 0);
    for (int y : {0, range / 2, range}) {
      SCOPED_TRACE(y);
      list->SetScrollPos(SIZE{0, y});
      pm->Paint();
      std::vector<int64_t> seen;
      const RECT view = list->GetPos();
      for (int i = 0; i < list->GetCount(); ++i) {
        auto* row = dynamic_cast<CUserListContainerElementUI*>(list->GetItemAt(i));
        if (!row) continue;
        const RECT rc = row->GetPos();
        if (rc.bottom > view.top && rc.top < view.bottom) seen.push_back(row->MasterId());
      }
      ASSERT_FALSE(seen.empty());
      auto at = std::find(order.begin(), order.end(), seen.front());
      ASSERT_NE(order.end(), at);
      EXPECT_EQ(
          std::vector<int64_t>(at, at + std::min<std::ptrdiff_t>(order.end() - at, seen.size())),
          seen);
      if (y == 0) {
        EXPECT_EQ(order.front(), seen.front());
      }
      if (y == range) {
        EXPECT_EQ(order.back(), seen.back());
      }
      EXPECT_LE(model->BuiltRowCount(), bound);
      // Pictures in view play once read; no row out of view exists to play.
      if (std::any_of(seen.begin(), seen.end(),
                      [&](int64_t id) { return !model->FindUser(id)->masterNoIcon.empty(); })) {
        EXPECT_TRUE(w().PumpUntil([&] {
          pm->Paint();
          return playing() > 0;
        }));
      }
      EXPECT_LE(static_cast<size_t>(playing()), model->BuiltRowCount());
    }
  }
};

TEST_F(CrowdTest, ThousandsEnterThenALeaveOrAQuitEndsTheRoomPromptly) {
  struct Way {
    const char* name;
    std::function<void()> end;
  };
  const Way ways[] = {
      // The main window's leave button.
      {"leave", [this] { mf().LeaveRoomShowHall(); }},
      // A quit: the message loop ends, then the main window's end leaves the
      // room and destroys the window that held it.
      {"quit",
       [this] {
         PostQuitMessage(0);
         MSG quit;
         ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
         core().ExitLiveRoom();
         DestroyWindow(mf().hwnd);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_NO_FATAL_FAILURE(EnterWithCrowd());
    const HWND roomHwnd = room()->GetHWND();
    way.end();
    EXPECT_EQ(nullptr, room());
    ASSERT_TRUE(w().PumpUntilIdle());
    EXPECT_FALSE(IsWindow(roomHwnd));
    ASSERT_TRUE(m_peer->WaitFor([&] { return m_peer->OpenConnections() == 0; }, kWatchdogMs));
  }
}

// The server holds every room-number picture: two fetches run (the limit per
// host) and the others queue behind them, then a picture of the hall's
// queues behind those. Once the room is left and the held fetches are let
// go, the hall's picture comes without any of the room's queued ones asked
// for before it, as the queue of a host goes in the order asked.
TEST_F(CrowdTest, LeavingDropsTheRoomsQueuedPictureFetches) {
  const int enters = m_peer->EntersSeen();
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  room()->ChatHandOff().SetLimitsForTest(PatientHandOff());
  CUserListLogic* model = Model();
  ASSERT_NE(nullptr, model);
  ASSERT_TRUE(w().PumpUntil(
      [&] { return m_peer->EntersSeen() > enters && model->FindUser(kSelf) != nullptr; }));
  zavo_peer::Reply held;
  held.body = ReadFile(std::string(ZAVO_SOURCE_DIR) + "/skins/ChatRoomWnd/face/闭嘴.gif");
  held.contentType = "image/gif";
  held.gate = "numbers";
  w().server->setReply("/pic/number.gif", held);
  const std::string icon = w().server->baseUrl() + "/pic/number.gif";
  // Not idle while pictures are awaited: the crowd is in once listed.
  for (int first = 0; first < 600; first += kBurst)
    m_peer->SendBody(2, 0, EntersBody(first, kBurst, icon, true));
  ASSERT_TRUE(w().PumpUntil([&] { return model->ListedCount() == 601; }));
  // A number is asked for when its row is built: the list shows its rows.
  m_driver->AdvanceClock(150);
  model->ListWnd()->GetPaintManager()->Paint();
  auto roomFetches = [&] {
    size_t n = 0;
    for (const auto& r : w().server->requests())
      if (r.path == "/pic/number.gif" && r.query != "hall") ++n;
    return n;
  };
  // Both slots of the host are held: no other fetch starts until they end.
  // Both are the room's numbers: the server counts a request it answered in
  // flight until it has written the answer, after the client may have it.
  ASSERT_TRUE(w().PumpUntil([&] { return roomFetches() == 2 && w().server->inFlight() == 2; }));
  const size_t asked = core().PendingPictureCount();
  ASSERT_GT(asked, roomFetches() + 2) << "some of the room's fetches queue";

  void* component = nullptr;
  ASSERT_EQ(0, w().core->QueryComponent(L"call_orborccore", &component));
  auto* rc = static_cast<RcMgr::IRcMgr*>(component);
  zavo_test::RcProbe hall;
  RcMgr::RcCompletion done;
  done += std::make_pair(&hall, &zavo_test::RcProbe::OnDone);
  rc->RequestResource(DuiLib::Utf8ToWide(icon + "?hall"), RcMgr::RC_KIND_PICTURE, done, nullptr, 0,
                      0);

  mf().LeaveRoomShowHall();
  EXPECT_EQ(nullptr, room());
  EXPECT_EQ(0u, core().PendingPictureCount());  // dropped with the room
  const size_t fetched = roomFetches();
  EXPECT_EQ(2u, fetched);
  w().server->openGate("numbers");
  ASSERT_TRUE(w().PumpUntil([&] { return hall.done; }));
  EXPECT_EQ(fetched, roomFetches());
  EXPECT_TRUE(w().PumpUntilIdle());
}
