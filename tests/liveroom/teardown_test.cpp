// A room change and a re-entry inside every modal loop the room runs: the
// dropped room's windows, areas and pop-ups must outlive the loop that is
// still on the stack, and the code after the loop must see that its room is
// gone. This suite runs under ASan, which reports any touch of freed memory.
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ModalBoxes.h"
#include "Pump.h"
#include "IOrboLiveCore.h"
#include "RoomTestEnv.h"
#include "UI/Activities/ActivityWnds.h"
#include "UI/Chat/ChatRoomWnd.h"
#include "UI/PlayerWnd.h"
#include "UI/UserList/UserListLogic.h"

using namespace DuiLib;

namespace roomtest {
namespace {

// The body of the user-detail reply of user 11.
const char* kDetailReply =
    "{\"code\":0,\"obj\":{\"masterId\":11,\"masterNo\":10011,\"masterNick\":\"用户11\","
    "\"masterLevel\":12,\"fanLevel\":3,\"identity\":0,\"isManager\":false,\"medalList\":[]}}";

class TeardownTest : public RoomTest {
 public:
  using RoomTest::RoomBody;
  // Replaces the first occurrence of `from` in a room body.
  static std::string With(std::string body, const std::string& from, const std::string& to) {
    const size_t at = body.find(from);
    if (at != std::string::npos) body.replace(at, from.size(), to);
    return body;
  }
  static std::string HostBody() { return With(RoomBody(), "\"userId\":7", "\"userId\":5"); }

  // Runs `inside` once the window of the class is up (in its modal loop).
  void WhenUp(const wchar_t* cls, std::function<void()> inside) {
    auto poll = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> self = poll;
    *poll = [this, cls, inside, self] {
      auto again = self.lock();
      if (!again) return;
      if (!m_driver->FindWindowByClass(cls)) {
        m_driver->RunWhenIdle(*again);
        return;
      }
      inside();
    };
    m_polls.push_back(poll);
    m_driver->RunWhenIdle(*poll);
  }
  void Feed(MESSAGE_TYPE type, void* data) {
    room()->OnChatRoomMsg(type, data);
    m_driver->Pump();
  }
  void AddUser11() {
    UserListInfo page;
    ChatRoomUserInfo u;
    u.masterId = u.userId = 11;
    u.masterNo = 10011;
    u.masterNick = L"Bob";
    page.users.push_back(u);
    Feed(USER_LIST, &page);
  }
  HWND Store() { return room()->GiftStore()->GetHWND(); }
  // Shows a control and what holds it (the store shows some only once its
  // lists have come); a click on it is the same.
  void ShowControl(HWND h, const wchar_t* name) {
    for (CControlUI* c = m_driver->Find(h, name); c; c = c->GetParent()) c->SetVisible(true);
  }
  int ChildWindows(const wchar_t* cls) {
    int n = 0;
    for (HWND h : m_driver->GetChildWindows(room()->GetHWND())) {
      wchar_t name[64] = {};
      GetClassNameW(h, name, 64);
      n += std::wcscmp(name, cls) == 0;
    }
    return n;
  }
  World& W() { return w(); }
  TestMainFrame& MF() { return mf(); }
  CLiveRoomWnd* Room() { return room(); }
  CUiTestDriver& Driver() { return *m_driver; }
  // Enters and lets the room place its children (100 ms timers).
  void Enter() {
    EnterAndWait();
    if (!room()) return;
    m_driver->AdvanceClock(150);
    ASSERT_TRUE(w().PumpUntilIdle());
  }

 protected:
  // The real chat plug-in: the chat input knows a guest only once it has
  // entered the room's chat (the server is not there: it retries meanwhile).
  void SetUp() override {
    RoomTest::SetUp();
    IOrboChatRoom* chat = ChatPlugin::Get().Chat();
    ASSERT_NE(nullptr, chat);
    m_cookie = w().core->RegisterComponent(L"core_OrboChatRoom", chat);
    ASSERT_NE(nullptr, m_cookie);
  }
  void TearDown() override {
    m_polls.clear();
    RoomTest::TearDown();
    if (m_cookie) w().core->UnregisterComponent(m_cookie);
    m_cookie = nullptr;
  }
  void* m_cookie = nullptr;
  std::vector<std::shared_ptr<std::function<void()>>> m_polls;
};

struct Loop {
  const char* name;
  bool guest;
  std::string (*body)();      // the room entered first
  const wchar_t* loopWindow;  // the class of the loop's window (null: a box or the login)
  // Opens the loop; `inside` runs within it (maybe later, from the idle pass).
  std::function<void(TeardownTest&, std::function<void()>)> open;
};

enum class Action { kChange, kReEnter };

std::vector<Loop> Loops() {
  using T = TeardownTest;
  return {
      {"message box (moving viewers)", false, [] { return T::RoomBody(); }, nullptr,
       [](T& t, std::function<void()> inside) {
         t.Enter();
         t.MF().inBox = inside;
         MoveViewerInfo move;
         move.mno = 9003;
         t.Feed(SYS_MOVE_VIEWER, &move);
       }},
      {"entry dialog (password room)", false, [] { return T::RoomBody("", ",\"limit\":2"); },
       L"UIPswInputDlg",
       [](T& t, std::function<void()> inside) {
         t.WhenUp(L"UIPswInputDlg", inside);
         t.Enter();
       }},
      {"entry dialog (paid room)", false,
       [] { return T::RoomBody("", ",\"limit\":1,\"livePrice\":50"); }, L"UIChargeRoomRemindDlg",
       [](T& t, std::function<void()> inside) {
         t.WhenUp(L"UIChargeRoomRemindDlg", inside);
         t.Enter();
       }},
      {"paid room's login box", true, [] { return T::RoomBody("", ",\"limit\":1"); }, nullptr,
       [](T& t, std::function<void()> inside) {
         t.MF().inBox = inside;
         t.Enter();
       }},
      {"login from the gift store's warehouse tab", true, [] { return T::RoomBody(); }, nullptr,
       [](T& t, std::function<void()> inside) {
         t.Enter();
         t.MF().inLogin = inside;
         // The tab shows once the gift list has come; the click is the same.
         t.ShowControl(t.Store(), L"warehouse_opt");
         ASSERT_TRUE(t.Driver().Click(t.Store(), L"warehouse_opt"));
       }},
      {"login from the gift store's recharge button", true, [] { return T::RoomBody(); }, nullptr,
       [](T& t, std::function<void()> inside) {
         t.Enter();
         t.MF().inLogin = inside;
         t.ShowControl(t.Store(), L"recharge_btn");
         ASSERT_TRUE(t.Driver().Click(t.Store(), L"recharge_btn"));
       }},
      {"login from the chat input", true, [] { return T::RoomBody(); }, nullptr,
       [](T& t, std::function<void()> inside) {
         t.Enter();
         t.MF().inLogin = inside;
         ASSERT_NE(nullptr, t.Room()->ChatRoomWnd());
         ASSERT_TRUE(t.Driver().Click(t.Room()->ChatRoomWnd()->GetHWND(), L"button_sendmsg"));
       }},
      {"administrator's confirmation box", false, [] { return T::RoomBody(); }, nullptr,
       [](T& t, std::function<void()> inside) {
         t.Enter();
         t.AddUser11();
         auto* list = dynamic_cast<CUserListLogic*>(t.Room()->UserList());
         ASSERT_NE(nullptr, list);
         t.MF().inBox = inside;
         list->DealMenuKickOneH(11);
       }},
      {"user detail window", false, [] { return T::RoomBody(); }, L"UserInfoWnd",
       [](T& t, std::function<void()> inside) {
         t.Enter();
         t.AddUser11();
         zavo_peer::Reply detail;
         detail.body = kDetailReply;
         t.W().server->setReply("/c/masterTabInfo.action", detail);
         auto* list = dynamic_cast<CUserListLogic*>(t.Room()->UserList());
         ASSERT_NE(nullptr, list);
         t.WhenUp(L"UserInfoWnd", inside);
         list->DealMenuUserInfo(11);
       }},
      {"treasure box confirmation", false, [] { return T::RoomBody(); }, nullptr,
       [](T& t, std::function<void()> inside) {
         t.Enter();
         t.MF().inBox = inside;
         t.Room()->OnOpenBox(1);
       }},
      {"box over the treasure box pop-up", false, [] { return T::RoomBody(); }, L"OpenBoxWnd",
       [](T& t, std::function<void()> inside) {
         t.Enter();
         t.Room()->CreateOpenBoxWnd(true, true, true);
         ASSERT_NE(nullptr, t.Room()->Popups().openBox);
         t.MF().inBox = inside;
         ASSERT_TRUE(t.Driver().Click(t.Room()->Popups().openBox->GetHWND(), L"goldbtn"));
       }},
      {"host's notice dialog", false, [] { return T::HostBody(); }, L"UISetNoticeDlg",
       [](T& t, std::function<void()> inside) {
         t.Enter();
         ASSERT_TRUE(t.Driver().Click(t.Room()->GetHWND(), L"btnUnderPlayOperation"));
         HWND menu = t.Driver().FindWindowByClass(L"UIOperatorMenuWnd");
         ASSERT_NE(nullptr, menu);
         t.WhenUp(L"UISetNoticeDlg", inside);
         ASSERT_TRUE(t.Driver().Click(menu, L"menu_alter_notice"));
       }},
      {"player's box", false, [] { return T::RoomBody(); }, nullptr,
       [](T& t, std::function<void()> inside) {
         t.Enter();
         auto* player = dynamic_cast<CPlayerWnd*>(t.Room()->Player());
         ASSERT_NE(nullptr, player);
         t.MF().inBox = inside;
         player->OnLiveState(LIVESTATE_PLAY_FAILED, "没有找到直播");
         t.Driver().Pump();
       }},
  };
}

}  // namespace

TEST_F(TeardownTest, AChangeOrReEntryInsideEveryModalLoopOfTheRoom) {
  zavo_test::ExpectModal expected;  // every modal loop of the room, on purpose
  const HWND mainHwnd = mf().hwnd;
  for (const Loop& loop : Loops()) {
    for (Action action : {Action::kChange, Action::kReEnter}) {
      SCOPED_TRACE(std::string(loop.name) +
                   (action == Action::kChange ? ": change" : ": re-entry"));
      mf() = TestMainFrame();
      mf().driver = m_driver.get();
      mf().hwnd = mainHwnd;
      mf().loggedIn = !loop.guest;
      w().server->clearRequests();
      SetInitReply(loop.body());
      bool ran = false;
      uintptr_t markBefore = 0;
      const int64_t target = action == Action::kChange ? 9002 : 9001;
      auto inside = [&, target, action] {
        if (!room()) return;
        ran = true;
        markBefore = room()->Mark();
        // The next entry gets a plain room.
        SetInitReply(RoomBody());
        if (action == Action::kChange) {
          SendMessageW(room()->GetHWND(), WM_GO_ROOM, static_cast<WPARAM>(target), 0);
        } else {
          mf().loggedIn = true;
          core().OnLoginFinished(5);
        }
      };
      loop.open(*this, inside);
      ASSERT_TRUE(w().PumpUntil([&] { return ran; }));
      // The loop has ended with its room; the room now shows the next one.
      ASSERT_TRUE(w().PumpUntil([&] { return room() && Visible(L"hMainArea"); }));
      ASSERT_TRUE(w().PumpUntilIdle());
      ASSERT_NE(nullptr, room());
      EXPECT_EQ(target, room()->GetRoomId());
      EXPECT_NE(markBefore, room()->Mark());
      EXPECT_EQ(0, mf().hall);
      EXPECT_EQ(nullptr, m_driver->FindWindowByClass(L"OrboDuiMessageBox"));
      if (loop.loopWindow) {
        EXPECT_EQ(nullptr, m_driver->FindWindowByClass(loop.loopWindow));
      }
      // One of each child: the dropped room's are gone.
      EXPECT_EQ(1, ChildWindows(L"CGiftStoreWnd"));
      EXPECT_EQ(1, ChildWindows(L"ChatRoomWnd"));
      EXPECT_FALSE(core().IsRetired(room()->GiftStore()));
      core().ExitLiveRoom();
      ASSERT_TRUE(w().PumpUntilIdle());
      m_polls.clear();
    }
  }
}

// Leaving while a box of the room is open (the player's "播放提示") closes
// the box with the room: nothing of the room stays over the hall. A quit
// that comes inside a box's loop ends it.
TEST_F(TeardownTest, LeavingClosesTheRoomsBoxesAndAQuitEndsTheirLoops) {
  const HWND mainHwnd = mf().hwnd;
  Enter();
  ASSERT_NE(nullptr, room());
  const HWND roomWnd = room()->GetHWND();
  mf().holdBoxes = true;  // only the leave may close it
  bool boxWasUp = false;
  mf().inBox = [&] {
    boxWasUp = m_driver->FindWindowByClass(L"OrboDuiMessageBox", L"播放提示") != nullptr;
    mf().LeaveRoomShowHall();
  };
  dynamic_cast<CPlayerWnd*>(room()->Player())->OnLiveState(LIVESTATE_PLAY_FAILED, "没有找到直播");
  ASSERT_TRUE(w().PumpUntil([&] { return !mf().boxes.empty() && !room(); }));
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_TRUE(boxWasUp);
  EXPECT_EQ(nullptr, m_driver->FindWindowByClass(L"OrboDuiMessageBox"));
  EXPECT_FALSE(IsWindow(roomWnd));
  EXPECT_EQ(1, mf().hall);

  mf() = TestMainFrame();
  mf().driver = m_driver.get();
  mf().hwnd = mainHwnd;
  Enter();
  ASSERT_NE(nullptr, room());
  mf().holdBoxes = true;
  mf().inBox = [] { PostQuitMessage(0); };
  dynamic_cast<CPlayerWnd*>(room()->Player())->OnLiveState(LIVESTATE_PLAY_FAILED, "没有找到直播");
  // Coming back here at all means the quit ended the held box's loop.
  ASSERT_TRUE(w().PumpUntil([&] { return !mf().boxes.empty(); }));
  EXPECT_NE(nullptr, room());
  // The test's box leaves its window to its caller (the main window's own
  // box destroys it).
  if (HWND box = m_driver->FindWindowByClass(L"OrboDuiMessageBox")) DestroyWindow(box);
  // The box's loop handed the quit on to the loop below it; no loop of the
  // room took it. Taken here, or it would end every later test's pumping.
  MSG quit;
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  zavo_test::DrainQuit();
}

}  // namespace roomtest
