// The core: registration, the operations without and with a window, the
// tray icon, the threads, the pictures and the events it routes.
#include <algorithm>
#include <cstring>

#include "ModalBoxes.h"
#include "Wait.h"
#include "CoreFixture.h"
#include "IOrboReqCore.h"
#include "OrboReqRecords.h"
#include "util/Log.h"
#include "win32/tray.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace mftest;
using mainframe::CMainWndCore;

namespace {

// Adds nothing to CoreFixture and only groups these tests. The core is one shared instance that
// the fixture has already started, so a test that calls Uninit itself calls Init again as its last
// step and hands the core on in the state it found it.
class CoreTest : public CoreFixture {};

TEST_F(CoreTest, WithoutAWindowEveryOperationGivesItsEmptyValue) {
  IOrboMainFrame* frame = Core().Frame();
  EXPECT_EQ(nullptr, frame->GetHWND());
  const SIZE size = frame->GetClientSize();
  EXPECT_EQ(0, size.cx + size.cy);
  const RECT box = frame->GetSizeBox();
  const RECT caption = frame->GetCaptionRect();
  EXPECT_EQ(0, box.left + box.top + box.right + box.bottom);
  EXPECT_EQ(0, caption.left + caption.top + caption.right + caption.bottom);
  EXPECT_FALSE(frame->IsLoggedIn());
  EXPECT_EQ(nullptr, frame->GetUserInfo());
  EXPECT_EQ(0, frame->GetUserId());
  EXPECT_FALSE(frame->ShowLoginWindow(5));
  EXPECT_FALSE(frame->OpenPaymentPage());
  EXPECT_EQ(L"", frame->GetMedalPicturePath(L"https://pics.test/none.png"));
  // These four return nothing, so only their effect can be checked: without a window they must
  // reach neither the network nor the room, which the two empty call lists show.
  frame->ResetTitleToHall();
  frame->SetViewerCount(3);
  frame->LeaveRoomShowHall();
  frame->Logout();
  EXPECT_TRUE(network.calls.empty());
  EXPECT_TRUE(room.calls.empty());
}

TEST_F(CoreTest, StartingTwiceRegistersOnceAtLevelFour) {
  // The fixture has started the core already, so this is the second Init. It must report success
  // like the first, yet leave the registration count at 1.
  ASSERT_EQ(0, Core().Init(&SharedCore()));
  EXPECT_EQ(1, SharedCore().registrations[L"core_OrboMainFrame"]);
  void* p = nullptr;
  ASSERT_EQ(0, SharedCore().QueryComponent(L"core_OrboMainFrame", &p));
  // The lookup hands back a void pointer, so the core is cast to the interface before comparing: a
  // base class may lie at another address than the whole object.
  EXPECT_EQ(static_cast<IOrboMainFrame*>(&Core()), p);
  EXPECT_EQ(4, SharedCore().events.handlers[&Core()]);
  Core().Uninit();
  EXPECT_EQ(0u, SharedCore().events.handlers.count(&Core()));
  // Null is tried while the core is stopped, so the -1 cannot come from the already-started case
  // above. The Init after it brings the core back.
  EXPECT_EQ(-1, Core().Init(nullptr));
  ASSERT_EQ(0, Core().Init(&SharedCore()));
}

TEST_F(CoreTest, ShowMainWindowMakesWindowTrayIconAndThreadOnce) {
  ASSERT_TRUE(Core().ShowMainWindow());
  // The handle is kept by value: the second ShowMainWindow must give the same one, and after
  // Uninit it is still needed to ask whether window and icon are gone.
  HWND first = Hwnd();
  ASSERT_TRUE(IsWindow(first));
  EXPECT_TRUE(IsWindowVisible(first));
  ASSERT_TRUE(Core().ShowMainWindow());
  EXPECT_EQ(first, Hwnd());
  EXPECT_EQ(first, driver.FindWindowByClass(L"MainOrboWindow", L"Zavo互动娱乐"));
  std::vector<win32::TrayIconRecord> icons = win32::GetTrayIcons();
  // Icons are counted by owner window, so those of other windows do not matter. The check must be
  // fatal, because the find_if below dereferences its result, which would be the end iterator if
  // there were no icon.
  ASSERT_EQ(1u, std::count_if(icons.begin(), icons.end(),
                              [&](const win32::TrayIconRecord& r) { return r.hwnd == first; }));
  const auto icon = *std::find_if(icons.begin(), icons.end(),
                                  [&](const win32::TrayIconRecord& r) { return r.hwnd == first; });
  EXPECT_EQ(1947u, icon.callbackMessage);
  EXPECT_EQ(L"Zavo互动娱乐", icon.tip);
  EXPECT_TRUE(Core().HasOnlineUsersThread());
  // The skin's geometry, by value.
  const RECT box = Core().GetSizeBox();
  EXPECT_EQ(4, box.left);
  EXPECT_EQ(40, Core().GetCaptionRect().bottom);
  EXPECT_GT(Core().GetClientSize().cx, 0);
  // Uninit has to undo all three things at once: icon, window and online-users thread. They are
  // checked straight after it, so none may end later on its own.
  Core().Uninit();
  icons = win32::GetTrayIcons();
  EXPECT_EQ(0, std::count_if(icons.begin(), icons.end(),
                             [&](const win32::TrayIconRecord& r) { return r.hwnd == first; }));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_FALSE(Core().HasOnlineUsersThread());
  ASSERT_EQ(0, Core().Init(&SharedCore()));
}

TEST_F(CoreTest, MedalPicturesFillTheirEntriesInAnyOrder) {
  ASSERT_TRUE(Core().ShowMainWindow());
  RespMedalInfo medals[3];
  medals[0].medalId = 11;
  wcscpy(medals[0].clientPic, L"https://pics.test/m11.png");
  medals[1].medalId = 12;
  wcscpy(medals[1].clientPic, L"https://pics.test/m12.png");
  medals[2].medalId = 13;
  wcscpy(medals[2].clientPic, L"https://pics.test/m13.png");
  // Drops whatever opening the window has requested, so that the indexes 0 to 2 below mean the
  // three medals in the order of the array.
  rc.requests.clear();
  // The code argument carries the number of records here: 3 medals give 3 picture requests.
  Result(471, medals, 3);
  ASSERT_EQ(3u, rc.requests.size());
  EXPECT_EQ(1, rc.requests[0].info->getKind());
  EXPECT_EQ(L"", Core().GetMedalPicturePath(L"https://pics.test/m12.png")) << "not arrived yet";
  // The answers come in reverse order and the first is a failure. Each must land in the entry of
  // its own request: 2 fails, so m13 stays empty, then 1 fills m12 and 0 fills m11.
  rc.Complete(2, RcMgr::RC_STATE_FAILED);
  rc.Complete(1, RcMgr::RC_STATE_READY, L"/cache/m12.png");
  rc.Complete(0, RcMgr::RC_STATE_READY, L"/cache/m11.png");
  EXPECT_EQ(L"/cache/m11.png", Core().GetMedalPicturePath(L"https://pics.test/m11.png"));
  EXPECT_EQ(L"/cache/m12.png", Core().GetMedalPicturePath(L"https://pics.test/m12.png"));
  EXPECT_EQ(L"", Core().GetMedalPicturePath(L"https://pics.test/m13.png"));
  Result(471, nullptr, 0);
  EXPECT_EQ(3u, rc.requests.size());
}

TEST_F(CoreTest, TheHeartbeatVerdict) {
  ASSERT_TRUE(Core().ShowMainWindow());
  struct Case {
    std::vector<RespHeartItem> items;
    bool kicked;
  };
  auto item = [](int code, int key) {
    RespHeartItem i;
    i.code = code;
    i.key = key;
    return i;
  };
  // A pair of code and key decides. Code 0 kicks with key 0 but not with key 5; 100001 and 100002
  // kick; 7 does not. The last row has two records, and although its first one alone would kick,
  // the pair does not.
  const Case cases[] = {
      {{item(0, 0)}, true},      {{item(0, 5)}, false}, {{item(100001, 9)}, true},
      {{item(100002, 0)}, true}, {{item(7, 0)}, false}, {{item(0, 0), item(100001, 0)}, false},
  };
  for (const Case& c : cases) {
    // A kick in the round before has logged the user out, so each round logs in anew. The calls
    // are cleared after that, so the Logout counted below belongs to this round.
    Login();
    network.calls.clear();
    // A kick shows the offline notice: answer it with its OK button.
    bool noticed = false;
    std::unique_ptr<zavo_test::ExpectModal> expected;
    if (c.kicked) {
      expected.reset(new zavo_test::ExpectModal);
      // Has to be queued before the result is delivered: the notice is modal, so Result does not
      // return until something inside the notice's own loop has clicked its button.
      driver.RunWhenIdle([&] {
        HWND notice = driver.FindWindowByClass(L"OfflineTipsWnd");
        noticed = notice != nullptr;
        if (notice) driver.Click(notice, L"O_OKBtn");
      });
    }
    // The number of records travels as the code, so the two-record row arrives with code 2.
    Result(423, const_cast<RespHeartItem*>(c.items.data()), static_cast<intptr_t>(c.items.size()));
    EXPECT_EQ(c.kicked, noticed);
    EXPECT_EQ(!c.kicked, Core().IsLoggedIn()) << c.items[0].code << "/" << c.items[0].key;
    EXPECT_EQ(c.kicked ? 1 : 0, std::count(network.calls.begin(), network.calls.end(), "Logout"));
  }
  Result(423, nullptr, 1);  // no payload: nothing
}

TEST_F(CoreTest, OneHeartbeatPerLoginAndItStopsAtLogoutAndExit) {
  ASSERT_TRUE(Core().ShowMainWindow());
  EXPECT_EQ(nullptr, Core().HeartbeatThread());
  Login();
  const void* first = Core().HeartbeatThread();
  ASSERT_NE(nullptr, first);
  Login();
  EXPECT_EQ(first, Core().HeartbeatThread()) << "a second user record starts no second thread";
  // The thread pointer is read right after the event on the same thread, so events 102 and 100
  // must each have stopped the heartbeat by the time OnEvent returns.
  Core().OnEvent(102, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(nullptr, Core().HeartbeatThread());
  Login();
  EXPECT_NE(nullptr, Core().HeartbeatThread());
  Core().OnEvent(100, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(nullptr, Core().HeartbeatThread());
}

// Collects log lines so that a test can wait for one. Lines come from the core's threads while the
// test thread searches, hence the lock around both. Lines are kept, so one logged before WaitFor
// is called still counts.
class LineCatcher : public Util::Log::ExternalLogger {
 public:
  void onLogLine(int, const std::string& line) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.push_back(line);
  }
  // Waits (bounded) for a line holding text.
  bool WaitFor(const std::string& text) {
    return zavo_test::WaitUntil(
        [&] {
          // Taken anew on each poll and released between polls; held through the whole wait, it
          // would block the very thread whose line is awaited.
          std::lock_guard<std::mutex> lock(m_lock);
          for (const std::string& l : m_lines) {
            if (l.find(text) != std::string::npos) return true;
          }
          return false;
        },
        5000);
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

TEST_F(CoreTest, ALoggedOutHeartbeatSendsNothingAndSaysSo) {
  LineCatcher catcher;
  Util::Log::initialize(0, 7, "test", L"", &catcher);
  // Set before the window and the login start the threads, so that their first pause is already 5
  // ms and the log line comes well within the 5-second wait.
  mainframe::SetThreadPeriodMs(5);
  ASSERT_TRUE(Core().ShowMainWindow());
  Login();
  // Clears only the flag. The logout event 102 would stop the thread, whereas here it must go on
  // running and find the user logged out.
  Window()->SetLoggedInFlag(false);
  EXPECT_TRUE(catcher.WaitFor("CMainWindow::OnKeepHeartbeat | user is logout."));
  Core().Uninit();  // the thread ends before the logger goes
  Util::Log::shutdown();
  ASSERT_EQ(0, Core().Init(&SharedCore()));
}

TEST_F(CoreTest, NetworkStateEvents) {
  ASSERT_TRUE(Core().ShowMainWindow());
  // The state travels as the value of the first pointer argument, not behind it: 500 means lost,
  // 501 means back, and 600 leaves the current state alone.
  Core().OnEvent(104, reinterpret_cast<void*>(500), nullptr, nullptr, nullptr);
  EXPECT_TRUE(Core().IsNetworkLost());
  Core().OnEvent(104, reinterpret_cast<void*>(600), nullptr, nullptr, nullptr);
  EXPECT_TRUE(Core().IsNetworkLost()) << "600 changes nothing";
  Core().OnEvent(104, reinterpret_cast<void*>(501), nullptr, nullptr, nullptr);
  EXPECT_FALSE(Core().IsNetworkLost());
  // Lost once more, this time without a 501 to follow, so that only the login can clear it.
  Core().OnEvent(104, reinterpret_cast<void*>(500), nullptr, nullptr, nullptr);
  Login();
  EXPECT_FALSE(Core().IsNetworkLost()) << "a user record means the network is back";
}

TEST_F(CoreTest, FollowResultsGoToTheRoomByTagAndTextsStayWithTheQueue) {
  std::wstring message = L"已关注";  // owned by the test, as the queue owns it
  // Of the four results two reach the room: the first as a follow with code 0 and the third as an
  // unfollow with code 5. The second has a tag the core does not route and the last has none, so
  // both are dropped.
  Result(418, &message, 0, "add_follow_master_from_underplayerwnd");
  Result(418, &message, 3, "add_follow_master_from_somewhere_else");
  Result(419, &message, 5, "delete_follow_master_from_underplayerwnd");
  Result(418, &message, 0);
  EXPECT_EQ((std::vector<std::string>{"Follow 0 已关注", "Unfollow 5 已关注"}), room.calls);
  EXPECT_EQ(L"已关注", message);
}

TEST_F(CoreTest, OnlineUsersAndOwnMedals) {
  ASSERT_TRUE(Core().ShowMainWindow());
  // The user count is the pointer's value itself, not an address, so 1234 must be shown and not
  // dereferenced.
  Result(424, reinterpret_cast<void*>(1234), 0);
  EXPECT_EQ(L"在线人数 : 1234", driver.GetText(Hwnd(), L"online_lab").str());
  Result(424, reinterpret_cast<void*>(99), 5);
  EXPECT_EQ(L"在线人数 : 1234", driver.GetText(Hwnd(), L"online_lab").str())
      << "only code 0 counts";
  RespMedalInfo owned[2];
  // The code is the number of medals: 2 stores two, and the null list with 0 then empties the
  // store instead of leaving the old ones.
  Result(403, owned, 2);
  EXPECT_EQ(2u, Window()->OwnedMedalCount());
  Result(403, nullptr, 0);
  EXPECT_EQ(0u, Window()->OwnedMedalCount());
}

TEST_F(CoreTest, TheOnlineUsersThreadStopsPromptlyWithoutARequestCore) {
  mainframe::SetThreadPeriodMs(30000);
  ASSERT_TRUE(Core().ShowMainWindow());
  EXPECT_TRUE(Core().HasOnlineUsersThread());
  Login();
  ASSERT_NE(nullptr, Core().HeartbeatThread());
  // Both threads are in their 30-second pause; stopping ends it at once
  // (the test's own time-out guards a hang).
  Core().Uninit();
  EXPECT_FALSE(Core().HasOnlineUsersThread());
  EXPECT_EQ(nullptr, Core().HeartbeatThread());
  ASSERT_EQ(0, Core().Init(&SharedCore()));
}

TEST_F(CoreTest, TheAvatarArrivesForTheUsersAddressOnly) {
  ASSERT_TRUE(Core().ShowMainWindow());
  // Cleared so that the avatar's request is the only one in the list and has index 0.
  rc.requests.clear();
  Login(L"nick", 0, L"https://pics.test/Face.png");
  ASSERT_EQ(1u, rc.requests.size());
  EXPECT_EQ(7, rc.requests[0].info->getKind());
  rc.Complete(0, RcMgr::RC_STATE_READY, L"/cache/face.png");
  EXPECT_EQ(L"/cache/face.png", Window()->AvatarPath());
  EXPECT_TRUE(driver.IsVisible(Hwnd(), L"myface_ctrl"));
}

}  // namespace
