// The live room's test world: the real application core with the message
// queue, the request core and the resource manager loaded from the program
// folder, the loopback platform server, and test components for the main
// window ("core_OrboMainFrame") and the network plug-in ("core_network").
// The room's core is linked into the test (with slot doubles where a test
// needs them) and started like the plug-in.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppCoreLoader.h"
#include "IAppCore.h"
#include "IMsgQueue.h"
#include "INetwork.h"
#include "IOrboChatRoom.h"
#include "IOrboMainFrame.h"
#include "IOrboReqCore.h"
#include "LiveRoomCore.h"
#include "UI/Room/LiveRoomWnd.h"
#include "PlatformServer.h"
#include "UIlib.h"
#include "ui/UITestDriver.h"

namespace roomtest {

struct Box {
  HWND owner = nullptr;
  int type = 0;
  std::wstring caption, text, text2, ok, cancel;
};

struct History {
  int64_t roomId = 0;
  std::wstring name, link, picture, nickName;
};

// The main window as the room sees it. Boxes are real modal windows of class
// "OrboDuiMessageBox" titled with the caption; each is answered once the
// loop is idle (first button unless told otherwise), after `inBox` ran.
class TestMainFrame final : public IOrboMainFrame {
 public:
  std::vector<Box> boxes;
  std::deque<int> answers;      // answers of the next boxes (1 first button, 2 second)
  bool holdBoxes = false;       // leave boxes open: the test closes them
  std::function<void()> inBox;  // runs once inside the next box's loop
  int hall = 0, logouts = 0, resetTitle = 0, payment = 0;
  std::vector<int> logins;
  std::vector<std::pair<std::wstring, std::wstring>> titles;
  std::vector<History> history;
  std::vector<std::wstring> urls;
  std::vector<unsigned> viewers;
  SIZE client{1200, 800};
  bool loggedIn = true;
  HWND hwnd = nullptr;
  DuiLib::CUiTestDriver* driver = nullptr;

  bool ShowMainWindow() override { return true; }
  void Reserved1() override {}
  void Reserved2() override {}
  HWND GetHWND() override { return hwnd; }
  SIZE GetClientSize() override { return client; }
  RECT GetSizeBox() override { return RECT{4, 4, 4, 4}; }
  RECT GetCaptionRect() override { return RECT{0, 0, 0, 40}; }
  void ShowCurRoomInfo(DuiLib::CDuiString t, DuiLib::CDuiString l) override {
    titles.push_back({t.str(), l.str()});
  }
  void ResetTitleToHall() override { ++resetTitle; }
  void AddViewHistory(int64_t id, DuiLib::CDuiString name, DuiLib::CDuiString url,
                      DuiLib::CDuiString image, DuiLib::CDuiString anchor, bool) override {
    history.push_back({id, name.str(), url.str(), image.str(), anchor.str()});
  }
  void SetViewerCount(unsigned n) override { viewers.push_back(n); }
  // Like the real one: leaves the room, then shows the hall.
  void LeaveRoomShowHall() override {
    ++hall;
    CLiveRoomCore::Instance().ExitLiveRoom();
  }
  int ShowMessageBox(HWND parent, int type, const wchar_t* caption, const wchar_t* text,
                     const wchar_t* text2, const wchar_t* okText, const wchar_t* cancelText,
                     int) override;
  bool OpenUrl(const wchar_t* url, bool) override {
    urls.push_back(url);
    return true;
  }
  bool OpenPaymentPage() override {
    ++payment;
    return true;
  }
  std::map<std::wstring, std::wstring> settings;  // "section/key" -> value
  bool WriteSetting(std::wstring s, std::wstring k, std::wstring v) override {
    settings[s + L"/" + k] = v;
    return true;
  }
  bool ReadSetting(std::wstring s, std::wstring k, std::wstring* v) override {
    auto it = settings.find(s + L"/" + k);
    if (it == settings.end()) return false;
    if (v) *v = it->second;
    return true;
  }
  bool IsLoggedIn() override { return loggedIn; }
  // Runs once inside the next login window (modal in the product).
  std::function<void()> inLogin;
  bool ShowLoginWindow(int reason) override {
    logins.push_back(reason);
    std::function<void()> during = std::move(inLogin);
    inLogin = nullptr;
    if (during) during();
    return true;
  }
  void Logout() override { ++logouts; }
  int64_t GetUserId() override { return 7; }
  const RespMyInfo* userInfo = nullptr;  // the signed-in user's record, when a test gives one
  const RespMyInfo* GetUserInfo() override { return userInfo; }
  void OpenSettingDialog() override { ++settingDialogs; }
  std::wstring GetChannelId() override { return L""; }
  std::wstring GetMedalPicturePath(const std::wstring& url) override {
    auto it = medalPaths.find(url);
    return it == medalPaths.end() ? std::wstring() : it->second;
  }
  int settingDialogs = 0;
  std::map<std::wstring, std::wstring> medalPaths;  // clientPic -> local picture

  // Captions of the boxes shown, in order.
  std::vector<std::wstring> Captions() const;
};

class TestNetwork final : public IAPP_interface::INetwork {
 public:
  std::string sid = "sid-1";
  int Startup() override { return 0; }
  int Shutdown() override { return 0; }
  int CallUpdate() override { return 0; }
  int Login(const char*, const char*, void*) override { return -1; }
  int LoginByCode(const char*, const char*, const char*, const char*, void*) override { return -1; }
  int LoginByToken(const char*, const char*, void*) override { return -1; }
  int CancelLogin() override { return 0; }
  int Logout() override { return 0; }
  int ReservedCommand(void*, void*, void*) override { return -1; }
  int ReservedQuery() override { return 0; }
  void Exit() override {}
  const char* GetSid() override { return sid.c_str(); }
  void GetTokenInfo(std::string&, std::string&) override {}
};

// How long a test waits for anything before it fails.
constexpr int kWatchdogMs = 10000;

// The process-wide part, set up once.
class World {
 public:
  static World& Get();
  bool Start();
  void Stop();

  IAPP_interface::IAppCore* core = nullptr;
  zavo_peer::PlatformServer* server = nullptr;
  IAPP_msgqueue::IMsgQueue* queue = nullptr;
  IOrboReqCore* req = nullptr;
  TestMainFrame mainFrame;
  TestNetwork network;
  std::string home;

  // Pumps the application queue and the thread's windows, as the idle pass
  // does, until done() holds; false after the watchdog.
  bool PumpUntil(const std::function<bool()>& done);
  // As PumpUntil, for a backlog the machine's load sets the length of: the
  // watchdog is on a stall of `progress` (a count of work done), within a
  // few minutes in all.
  bool PumpWhileProgressing(const std::function<bool()>& done,
                            const std::function<long long()>& progress);
  // Pumps as PumpUntil does until nothing is left to do: the queues are
  // empty, no kit notification waits, no request to the platform is in
  // flight or unread by the server, and no picture of the room's core is in
  // flight; false after the watchdog.
  // What a test caused has then been handled: for checks that something
  // does not happen, and to let answers on their way land.
  bool PumpUntilIdle();
  // Pumps until the resource manager's fetch of `url` (a picture) ended and
  // its completions ran; false after the watchdog.
  bool PumpUntilFetched(const std::wstring& url);
  // Form fields of a recorded request.
  static std::map<std::string, std::string> Fields(const zavo_peer::RecordedRequest& r);
  std::vector<zavo_peer::RecordedRequest> Requests(const std::string& path) const;
  // Answers `path` with `body` (status 200).
  void Serve(const std::string& path, const std::string& body);
  // Serves the gift list's icon "/gifts/<name>.png" from the fixture
  // tests/fixtures/run/gifts_icon_<name>.png.
  void ServeGiftIcon(const std::string& name);

 private:
  zavo_test::AppCoreLoader m_app;
};

// A fixture with the main window's stand-in window and a test driver.
class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  World& w() { return World::Get(); }
  TestMainFrame& mf() { return World::Get().mainFrame; }
  CLiveRoomCore& core() { return CLiveRoomCore::Instance(); }
  CLiveRoomWnd* room() { return core().GetRoomWnd(); }
  bool Visible(const wchar_t* name);
  // Sets the init reply of the platform server.
  void SetInitReply(const std::string& body, int status = 200);
  // The body of a normal room: ids 9001 (room), 5 (host), 7 (self).
  static std::string RoomBody(const std::string& extraRoomInfo = "",
                              const std::string& extraLiveInfo = "");
  // Enters room 9001 and pumps until the reply was handled (the room shows
  // something other than the loading screen or the core left it).
  void EnterAndWait(int64_t roomId = 9001);
  // The room's hand-off bounds, with a listener that waits for room longer
  // than all of a test's own waits together. Its give-up is for a window
  // thread stuck on the chat plug-in, which these tests do not do; on a
  // busy machine it would otherwise stand in for a window run late.
  static ChatHandOffLimits PatientHandOff();
  // Sends an event through the application core, as the queue would.
  void Event(unsigned long id, uintptr_t p1, void* p2, uintptr_t p3, void* p4);

  std::unique_ptr<DuiLib::CUiTestDriver> m_driver;
  class CMainWnd;
  CMainWnd* m_main = nullptr;
};

// A user-list slot that does nothing; doubles override what they watch.
class UserListStub : public IUserListSlot {
 public:
  bool HasDetailWnd() override { return false; }
  void ShowUserInfoWnd(const RespUserTabInfo&) override {}
  void FillUserCard(const RespUserTabInfo&, const ReqTaskContext&) override {}
  void SetDetailAvatar(const std::wstring&) override {}
  void SetCardAvatar(const std::wstring&) override {}
  void OnPrenumGifReady(int64_t, const std::wstring&) override {}
  void OnRoomOwnerPrenumGifReady(const std::wstring&) override {}
  void DestroyUserWnds() override {}
  void ClearUsers() override {}
  void AddUser(const ChatRoomUserInfo&) override {}
  void RemoveUser(int64_t) override {}
  void RenameUser(int64_t, const std::wstring&) override {}
  void SetManagerFlag(int64_t, bool) override {}
  void ShowGuestCount(int) override {}
  void MoveUserListWnd(const RECT&) override {}
  void UpdateUserMedals(const UserMedalUpdateInfo&) override {}
};

// The real chat plug-in, loaded once and started with a core of its own
// that only keeps its component; tests lend that component to the world.
// It is shut down after the world stops.
class ChatPlugin {
 public:
  static ChatPlugin& Get();
  IOrboChatRoom* Chat();
  void Shutdown();

 private:
  ChatPlugin() = default;
  void* m_module = nullptr;
  IOrboChatRoom* m_chat = nullptr;
};

}  // namespace roomtest
