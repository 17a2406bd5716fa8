// The room with slot doubles in place of the children built elsewhere: entry
// dialogs, the order of the exit, and what a guest's clicks do.
#include <algorithm>
#include <string>
#include <vector>

#include "RoomTestEnv.h"
#include "UI/UserList/UserListLogic.h"

using namespace roomtest;

namespace {

std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

class AreaDouble : public IUnderPlayerAreaSlot, public DuiLib::CNotifyPump {
 public:
  explicit AreaDouble(const wchar_t* name) : m_name(name) {}
  const wchar_t* GetVirtualWndName() const override { return m_name; }
  void Start() override { Log().push_back("start " + Name()); }
  void Stop() override { Log().push_back("stop " + Name()); }
  void InitHostInfo(const std::wstring&, const std::wstring&, const std::wstring&, int64_t hostId,
                    int role, bool micOpen, bool publicChat) override {
    Log().push_back("host " + std::to_string(hostId) + " role " + std::to_string(role) +
                    (micOpen ? " mic" : "") + (publicChat ? " chat" : ""));
  }
  void SetHostExp(int64_t) override {}
  void Clear() override { Log().push_back("clear " + Name()); }
  void OnFollowResult(int, const std::wstring&) override {}
  void OnUnfollowResult(int, const std::wstring&) override {}
  void OnOpenChatResult(int, const std::wstring&) override {}
  void OnCloseChatResult(int, const std::wstring&) override {}
  void OnSetNoticeResult(int, const std::wstring&) override {}
  void OnTransferResult(int, const std::wstring&) override {}
  void OnFansNumberResult(int, const std::wstring&, int, bool) override {}
  void SetLiveTime(const std::wstring&) override {}
  void SetLiveTimeNow() override {}

 private:
  std::string Name() const { return std::string(m_name, m_name + wcslen(m_name)); }
  const wchar_t* m_name;
};

class RunWayDouble final : public IRunWayAreaSlot, public DuiLib::CNotifyPump {
 public:
  const wchar_t* GetVirtualWndName() const override { return L"RunWayArea"; }
  void Start() override { Log().push_back("start RunWayArea"); }
  void Stop() override { Log().push_back("stop RunWayArea"); }
  void OnGiftIconReady(const std::wstring&, uintptr_t) override {}
};

// The chat plug-in as far as the room's listener goes. Entering hands the
// listeners the first user-list page at once, as a quick server does before
// the thread that entered runs again.
class ChatDouble final : public IOrboChatRoom {
 public:
  static const int64_t kFirstPageUser = 4242;
  bool EnterChatRoom(const EnterChatRoomInfo*) override {
    Log().push_back("enter");
    UserListInfo page;
    page.ucount = 1;
    page.pno = 1;
    page.users.emplace_back();
    page.users.back().masterId = page.users.back().userId = kFirstPageUser;
    page.users.back().masterNick = L"first";
    for (IChatRoomCallback* listener : m_listeners) listener->OnChatRoomMsg(USER_LIST, &page);
    return true;
  }
  // As the plug-in does, leaving drops every listener.
  bool LeaveChatRoom() override {
    Log().push_back("leave");
    m_listeners.clear();
    return true;
  }
  bool SendMsg(MESSAGE_TYPE, void*) override { return true; }
  bool AddCallback(IChatRoomCallback* listener) override {
    Log().push_back("listen");
    m_listeners.push_back(listener);
    return true;
  }
  bool RemoveCallback(IChatRoomCallback* listener) override {
    Log().push_back("unlisten");
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
    return true;
  }

 private:
  std::vector<IChatRoomCallback*> m_listeners;
};

class DialogDouble final : public IEntryDialogSlot {
 public:
  static int& Result() {
    static int r = 0;
    return r;
  }
  int DoModal(HWND) override {
    Log().push_back("dialog");
    return Result();
  }
  void OnEnterResult(int, const std::wstring&) override {}
  void CloseDialog(int) override {}
};

ChatDouble g_chat;
void* g_chatCookie = nullptr;

}  // namespace

class SlotTest : public RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    Log().clear();
    if (!g_chatCookie)
      g_chatCookie =
          w().core->RegisterComponent(L"core_OrboChatRoom", static_cast<IOrboChatRoom*>(&g_chat));
    auto& mk = CLiveRoomWnd::Makers();
    mk.underPlayer = [](CLiveRoomWnd*, DuiLib::CPaintManagerUI*) -> IUnderPlayerAreaSlot* {
      return new AreaDouble(L"UnderPlayerArea");
    };
    mk.runWay = [](CLiveRoomWnd*, DuiLib::CPaintManagerUI*) -> IRunWayAreaSlot* {
      return new RunWayDouble;
    };
    mk.entryDialog = [](CLiveRoomWnd*, int64_t, int, int) -> IEntryDialogSlot* {
      return new DialogDouble;
    };
    // The gift record area registers a listener of its own: left out here.
    mk.presentList = [](CLiveRoomWnd*, DuiLib::CPaintManagerUI*) -> IGiftPresentListAreaSlot* {
      return nullptr;
    };
    // So does the contribution ranking.
    mk.ranking = [](CLiveRoomWnd*, DuiLib::CPaintManagerUI*) -> IRankingAreaSlot* {
      return nullptr;
    };
  }
  void TearDown() override {
    RoomTest::TearDown();
    if (g_chatCookie) {
      w().core->UnregisterComponent(g_chatCookie);
      g_chatCookie = nullptr;
    }
  }
};

TEST_F(SlotTest, LeavingStopsListeningBeforeAnyAreaStops) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  // The room listens, then the chat input registers and enters, then the
  // areas start.
  ASSERT_EQ((std::vector<std::string>{"listen", "listen", "enter", "start RunWayArea",
                                      "host 5 role 0 mic chat"}),
            Log());
  Log().clear();
  core().ExitLiveRoom();
  // Leaving the chat drops every listener of the room before any area stops.
  ASSERT_GE(Log().size(), 3u);
  EXPECT_EQ("leave", Log()[0]);
  EXPECT_EQ((std::vector<std::string>{"leave", "clear UnderPlayerArea", "stop RunWayArea"}), Log());
  Log().clear();
  core().ExitLiveRoom();
  EXPECT_TRUE(Log().empty());
}

// The first user-list page can reach the listeners before the thread that
// entered the session runs again: the room listens before it enters.
TEST_F(SlotTest, TheFirstUserListPageAnsweringTheEntryReachesTheList) {
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(nullptr, room());
  auto* list = dynamic_cast<CUserListLogic*>(room()->UserList());
  ASSERT_NE(nullptr, list);
  EXPECT_TRUE(w().PumpUntil([&] { return list->FindUser(ChatDouble::kFirstPageUser) != nullptr; }));
  core().ExitLiveRoom();
}

TEST_F(SlotTest, PasswordRoomFollowsItsDialog) {
  SetInitReply(RoomBody("", ",\"limit\":2"));
  struct {
    int result;
    bool started, failure;
    int hall;
  } cases[] = {{6, true, false, 0}, {32000, false, true, 0}, {2, false, false, 1}};
  for (auto c : cases) {
    SCOPED_TRACE(c.result);
    mf().titles.clear();
    mf().hall = 0;
    DialogDouble::Result() = c.result;
    EnterAndWait();
    EXPECT_EQ(c.started, !mf().titles.empty());
    EXPECT_EQ(c.failure, Visible(L"vLoadFailureScreen"));
    EXPECT_EQ(c.hall, mf().hall);
    core().ExitLiveRoom();
  }
}

TEST_F(SlotTest, PaidRoomForAGuestOffersLoginAndEntersAfterIt) {
  SetInitReply(RoomBody("", ",\"limit\":1"));
  mf().loggedIn = false;
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"该房间为付费房间，需要登录才能进入", mf().boxes[0].text);
  EXPECT_EQ(L"登录", mf().boxes[0].ok);
  EXPECT_EQ(L"返回", mf().boxes[0].cancel);
  ASSERT_EQ(std::vector<int>{5}, mf().logins);
  // Logged in now: the room is entered again and the dialog decides.
  mf().loggedIn = true;
  DialogDouble::Result() = 6;
  core().OnLoginFinished(5);
  ASSERT_TRUE(w().PumpUntil([&] { return !mf().titles.empty(); }));
  EXPECT_EQ(2u, w().Requests("/c/single/init.action").size());
  // "返回" goes back to the hall.
  core().ExitLiveRoom();
  mf().loggedIn = false;
  mf().boxes.clear();
  mf().logins.clear();
  mf().answers.push_back(2);
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"该房间为付费房间，需要登录才能进入", mf().boxes[0].text);
  EXPECT_TRUE(mf().logins.empty());
  EXPECT_EQ(1, mf().hall);
}

TEST_F(SlotTest, GuestClicksOpenTheLoginWindow) {
  mf().loggedIn = false;
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  for (const wchar_t* button : {L"btnsigin", L"game_btn"}) {
    mf().logins.clear();
    ASSERT_TRUE(m_driver->Click(room()->GetHWND(), button));
    EXPECT_EQ(std::vector<int>{5}, mf().logins) << button;
  }
  mf().logins.clear();
  PostMessageW(room()->GetHWND(), WM_ASK_LOGIN, 0, 0);
  ASSERT_TRUE(w().PumpUntilIdle());
  EXPECT_EQ(std::vector<int>{5}, mf().logins);
}
