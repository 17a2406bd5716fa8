// The player window against the broadcast core double, the Flash stand-in
// and the loopback platform server.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "TempFiles.h"
#include "FakeLiveCore.h"
#include "RoomTestEnv.h"
#include "UI/PlayerWnd.h"
#include "flash/FlashPlayer.h"
#include "util/StringEncoding.h"

using namespace DuiLib;

namespace roomtest {
namespace {

// Shown() walks this list, so a panel missing here would go unnoticed, and expected lists have to
// follow this order.
const wchar_t* const kPanels[] = {L"start",        L"selecte_dev", L"set_roomtype",
                                  L"live_failed",  L"living",      L"loading",
                                  L"reconnecting", L"nolive",      L"viewing"};

// Registers a FakeLiveCore under the real core's component name, so CPlayerWnd picks it up as the
// broadcast core. The double records each call as text, such as "GetPlayUrl 9001", answers state
// queries from `states`, and sends reports back with Report(). Tests create the window with
// Make(), then compare the core calls, the visible panels and the functions called in the scripted
// Flash movie.
class PlayerTest : public RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    // Must come before Make(), since the player attaches to the core while it is being set up.
    m_cookie =
        w().core->RegisterComponent(L"core_OrboLiveCore", static_cast<IOrboLiveCore*>(&live));
    CPaintManagerUI::SetInstancePath(Util::StringEncoding::utf8ToUnicode(ZAVO_BIN_DIR).c_str());
    flash::TMovieScript movie;
    movie.playTime_ms = 0;
    flash::SetMovieScript(L"OrboPlayer.swf", movie);
  }
  // The player goes first: its destructor still calls Detach on the core. Deleting null is fine
  // for tests that have already deleted it or never made one.
  void TearDown() override {
    delete player;
    player = nullptr;
    w().core->UnregisterComponent(m_cookie);
    flash::ClearMovieScripts();
    RoomTest::TearDown();
  }
  // A player for room 9001 with the core's first answer `state`.
  void Make(bool host, int state, const std::wstring& offline = L"") {
    // Set before SetUserInfo, because a viewer's player asks for the state inside that call.
    live.states = {state};
    player = new CPlayerWnd();
    ASSERT_NE(nullptr,
              player->Create(mf().hwnd, L"PlayerWnd", WS_CHILD | WS_VISIBLE, 0, 0, 0, 640, 480));
    player->SetUserInfo(L"", "sid-1", 9001, host, offline);
  }
  CControlUI* Ctl(const wchar_t* name) { return player->GetPaintManager()->FindControl(name); }
  // The panels shown, in skin order.
  std::vector<std::wstring> Shown() {
    std::vector<std::wstring> out;
    for (const wchar_t* p : kPanels)
      if (Ctl(p) && Ctl(p)->IsVisible()) out.push_back(p);
    return out;
  }
  // Null when the skin has no Flash control or the control has no player object. MovieCalls() then
  // gives an empty list.
  flash::CFlashPlayer* Movie() {
    auto* f = static_cast<CFlashUI*>(Ctl(L"flashUI"));
    return f ? f->GetFlash() : nullptr;
  }
  // Names of the movie functions called, in order.
  std::vector<std::wstring> MovieCalls() {
    std::vector<std::wstring> out;
    if (!Movie()) return out;
    for (const flash::TFlashCall& c : Movie()->Calls()) {
      std::wstring name;
      std::vector<std::wstring> args;
      if (c.op == L"CallFunction" && flash::ParseInvoke(c.value, &name, &args))
        out.push_back(args.empty() ? name : name + L" " + args[0]);
    }
    return out;
  }
  // A report from the core, delivered through the window's queue.
  void Report(int code, const char* text) {
    // The report is posted to the window, not handled on the spot. The pump is what makes its
    // effect visible to the next line.
    live.Report(code, text);
    m_driver->Pump();
  }
  void Click(const wchar_t* name) {
    ASSERT_TRUE(m_driver->Click(player->GetHWND(), name)) << name;
    m_driver->Pump();
  }
  size_t Count(const std::wstring& call) {
    size_t n = 0;
    for (const std::wstring& c : live.Calls()) n += c == call;
    return n;
  }

  FakeLiveCore live;
  CPlayerWnd* player = nullptr;
  void* m_cookie = nullptr;
};

using Panels = std::vector<std::wstring>;

// A viewer's player asks for the state at once and acts on the answer; a host's player shows the
// start page and does not ask. State 0 with an offline address leads to the recorded video.
TEST_F(PlayerTest, StartOfWatching) {
  struct Row {
    bool host;
    int state;
    const wchar_t* offline;
    Panels panels;
    const wchar_t* call;  // expected core call after the query, or null
    bool playing;
  } rows[] = {
      {false, 1, L"", {L"loading"}, L"GetPlayUrl 9001", true},
      {false, 2, L"", {L"reconnecting"}, nullptr, false},
      {false, 0, L"http://off.test/v", {L"loading"}, L"GetOfflinePlayAddr http://off.test/v", true},
      {false, -1, L"", {L"nolive"}, nullptr, false},
      {true, 1, L"", {L"start"}, nullptr, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    w().server->clearRequests();
    // The double lives through all rows, so its record is emptied before the call positions are
    // compared.
    live.Clear();
    Make(r.host, r.state, r.offline);
    EXPECT_EQ(r.panels, Shown());
    EXPECT_EQ(r.playing, player->Playing());
    std::vector<std::wstring> calls = live.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(L"Attach", calls[0]);
    EXPECT_EQ(L"SetSessionId sid-1", calls[1]);
    // Two calls, Attach and SetSessionId, and no state query: the host's query belongs to the
    // wizard.
    if (r.host) {
      EXPECT_EQ(2u, calls.size());
    } else {
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(L"QueryLiveState 9001 false", calls[2]);
      if (r.call) {
        ASSERT_EQ(4u, calls.size());
        EXPECT_EQ(r.call, calls[3]);
      } else {
        EXPECT_EQ(3u, calls.size());
      }
    }
    if (r.panels == Panels{L"nolive"}) {
      // The page without a broadcast fills itself with recommendations, which it asks the platform
      // server for.
      EXPECT_TRUE(w().PumpUntil([&] { return !w().Requests("/c/hotRoom.action").empty(); }));
    }
    delete player;
    player = nullptr;
    // Read after the delete, which works because the double belongs to the fixture and outlives
    // the player.
    EXPECT_EQ(L"Detach", live.Calls().back());
  }
}

TEST_F(PlayerTest, WithoutTheCoreNothingHappens) {
  w().core->UnregisterComponent(m_cookie);
  // The cookie has been used up, so TearDown() must not pass the same one in again.
  m_cookie = nullptr;
  Make(false, 1);
  EXPECT_TRUE(Shown().empty());
  EXPECT_TRUE(live.Calls().empty());
}

TEST_F(PlayerTest, PlayAddressIsEscapedAndPlayed) {
  Make(false, 1);
  Report(LIVESTATE_PLAY_URL, "rtmp://pull.test/live/9001?a=1&b=2");
  ASSERT_NE(nullptr, Movie());
  EXPECT_EQ(Util::StringEncoding::utf8ToUnicode(ZAVO_BIN_DIR) + L"/OrboPlayer.swf",
            Movie()->GetMovie());
  EXPECT_EQ(L"always", Movie()->GetAllowScriptAccess());
  EXPECT_FALSE(Movie()->GetMenu());
  const std::vector<flash::TFlashCall>& calls = Movie()->Calls();
  ASSERT_FALSE(calls.empty());
  // The call reaches the movie as XML, so "&" in the address has to become "&amp;". MovieCalls()
  // parses it again, which is why the list further down shows a plain "&".
  EXPECT_EQ(flash::BuildInvoke(L"play", {L"rtmp://pull.test/live/9001?a=1&b=2"}),
            calls.back().value);
  EXPECT_NE(std::wstring::npos, calls.back().value.find(L"a=1&amp;b=2"));
  EXPECT_TRUE(SUCCEEDED(calls.back().result));
  // A second report plays again in the same movie.
  flash::CFlashPlayer* first = Movie();
  Report(LIVESTATE_PLAY_URL, "rtmp://pull.test/live/2");
  // The same pointer shows that the second address went to the existing movie and no new one was
  // made.
  EXPECT_EQ(first, Movie());
  EXPECT_EQ((std::vector<std::wstring>{L"play rtmp://pull.test/live/9001?a=1&b=2",
                                       L"play rtmp://pull.test/live/2"}),
            MovieCalls());
}

TEST_F(PlayerTest, OfflineCount) {
  Make(false, 0, L"http://off.test/page");
  // A count of 0 asks for nothing. With "2" the player asks for the recording at index 0 and plays
  // the address that the double returns.
  Report(LIVESTATE_OFFLINE_COUNT, "0");
  EXPECT_TRUE(MovieCalls().empty());
  EXPECT_FALSE(live.Called(L"GetOfflineAddr 0"));
  Report(LIVESTATE_OFFLINE_COUNT, "2");
  EXPECT_TRUE(live.Called(L"GetOfflineAddr 0"));
  EXPECT_EQ(std::vector<std::wstring>{L"playVideo " + live.offlineAddr}, MovieCalls());
}

TEST_F(PlayerTest, HostFailureReportShowsTheReason) {
  Make(true, 0);
  // The player stops the broadcast itself and puts the report's text after a fixed prefix on the
  // failure page.
  Report(LIVESTATE_LIVE_FAILED, "推流失败");
  EXPECT_EQ(L"StopLive true", live.Calls().back());
  EXPECT_EQ(Panels{L"live_failed"}, Shown());
  EXPECT_EQ(L"失败原因：推流失败", Ctl(L"failed_code")->GetText().str());
}

TEST_F(PlayerTest, PlayFailureAndPaymentReports) {
  Make(false, 1);
  Report(LIVESTATE_PLAY_FAILED, "没有找到直播");
  ASSERT_EQ(1u, mf().boxes.size());
  EXPECT_EQ(L"播放提示", mf().boxes[0].caption);
  EXPECT_EQ(L"没有找到直播", mf().boxes[0].text);
  EXPECT_EQ(Panels{L"reconnecting"}, Shown());
  Report(LIVESTATE_PAY_OK, "pay_ok");
  // A payment report makes the player ask for the balance, using the session id it was given in
  // Make().
  ASSERT_TRUE(w().PumpUntil([&] { return !w().Requests("/c/balance.action").empty(); }));
  EXPECT_EQ("sid-1", World::Fields(w().Requests("/c/balance.action")[0])["usid"]);
}

TEST_F(PlayerTest, ReportsFromAWorkerArriveOnTheUiThread) {
  Make(false, 1);
  // Reports come from a thread that is not the window's. Joining it before the check proves that
  // the movie was untouched while the report waited in the queue.
  std::thread t([&] { live.Report(LIVESTATE_PLAY_URL, "rtmp://pull.test/worker"); });
  t.join();
  EXPECT_TRUE(MovieCalls().empty());  // posted, not yet handled
  m_driver->Pump();
  EXPECT_EQ(std::vector<std::wstring>{L"play rtmp://pull.test/worker"}, MovieCalls());
}

TEST_F(PlayerTest, ReportsDuringDestructionAreDroppedSafely) {
  Make(false, 1);
  std::atomic<bool> stop{false};
  // Sends reports without a pause, so that some of them meet the destructor at work.
  std::thread t([&] {
    while (!stop.load()) live.Report(LIVESTATE_PLAY_URL, "rtmp://pull.test/late");
  });
  m_driver->Pump();
  delete player;
  player = nullptr;
  // Set only after the delete, so the thread keeps reporting through the whole destruction. The
  // join then comes before the fixture's core goes away.
  stop.store(true);
  t.join();
  EXPECT_EQ(nullptr, live.Observer());
  m_driver->Pump();  // posted copies still queued are freed by their deleter
}

TEST_F(PlayerTest, ReportWithoutAFlashObjectIsDropped) {
  flash::FailNextPlayerCreation();  // the control's own attempt
  Make(false, 1);
  EXPECT_EQ(nullptr, Movie());
  flash::FailNextPlayerCreation();  // the player's attempt
  Report(LIVESTATE_PLAY_URL, "rtmp://pull.test/a");
  EXPECT_EQ(nullptr, Movie());
  // The third attempt creates the movie. The list holds just this address, so the report dropped
  // before it is not played later.
  Report(LIVESTATE_PLAY_URL, "rtmp://pull.test/b");
  EXPECT_EQ(std::vector<std::wstring>{L"play rtmp://pull.test/b"}, MovieCalls());
}

// The stop code decides the panel, the box and the argument of StopLive. For the host, code 2
// leaves the broadcast page up and calls nothing, so StartLive is still the last call; code 1 is
// the one row with a box.
TEST_F(PlayerTest, StopEvents) {
  struct Row {
    bool host;
    int code;
    const wchar_t* reason;  // box text2, or null for no box
    Panels panels;
    const wchar_t* lastCall;
  } rows[] = {
      {true, 2, nullptr, {L"living"}, L"StartLive 9001 0 "},
      {true, 1, L"您的直播异常关闭，请重试", {L"start"}, L"StopLive true"},
      {true, 10, nullptr, {L"start"}, L"StopLive true"},
      {true, -1, nullptr, {L"start"}, L"StopLive false"},
      {false, 0, nullptr, {L"viewing"}, L"GetPlayUrl 9001"},
      {false, 3, nullptr, {L"nolive"}, L"GetPlayUrl 9001"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    mf().boxes.clear();
    // The host starts with no broadcast so the wizard can run; the viewer starts with a running
    // one.
    Make(r.host, r.host ? 0 : 1);
    if (r.host) {
      // Broadcasting: the wizard up to the start.
      Click(L"relive_btn");
      Click(L"LiveNext_1");
      live.states = {0};
      Click(L"LiveNext_2");
      player->NotifyLiveSuccess();
    } else {
      Report(LIVESTATE_PLAY_URL, "rtmp://pull.test/a");
      // Goes in through the movie as real Flash would call out. After FlashPlayOK the viewer is on
      // the "viewing" page, the starting point for the stop.
      Movie()->FireFlashCall(L"<invoke name=\"FlashPlayOK\"><arguments></arguments></invoke>");
      Movie()->Pump();
    }
    player->NotifyLiveStop(r.code);
    if (r.reason) {
      ASSERT_EQ(1u, mf().boxes.size());
      EXPECT_EQ(L"直播提示", mf().boxes[0].caption);
      EXPECT_EQ(L"您的直播已被关闭！", mf().boxes[0].text);
      EXPECT_EQ(r.reason, mf().boxes[0].text2);
    } else {
      EXPECT_TRUE(mf().boxes.empty());
    }
    EXPECT_EQ(r.panels, Shown());
    // For the viewer rows this is still the call from the start, which shows that a stop asks
    // nothing more of the core.
    EXPECT_EQ(r.lastCall, live.Calls().back());
    // Code 2 keeps the broadcast going, so the waiting text is not expected there.
    if (r.host && r.code != 2) {
      EXPECT_EQ(L"等待直播", Ctl(L"live_timer")->GetText().str());
    }
    delete player;
    player = nullptr;
    live.Clear();
  }
}

TEST_F(PlayerTest, FlashCallWords) {
  // State 2 starts the viewer as reconnecting, not playing, which the first check below needs.
  Make(false, 2);
  Report(LIVESTATE_PLAY_URL, "rtmp://pull.test/a");
  ASSERT_NE(nullptr, Movie());
  live.Clear();
  // Not playing: a failure is ignored.
  player->FlashCall(L"<invoke name=\"FlashPlayFailed\"/>");
  EXPECT_TRUE(live.Calls().empty());
  EXPECT_EQ(Panels{L"reconnecting"}, Shown());
  player->FlashCall(L"<invoke name=\"FlashPlayRequest\"/>");
  EXPECT_EQ(std::vector<std::wstring>{L"GetPlayUrl 9001"}, live.Calls());
  player->FlashCall(L"<invoke name=\"FlashPlayOK\"/>");
  EXPECT_EQ(Panels{L"viewing"}, Shown());
  // Playing: the state is asked again; live plays again.
  player->NotifyLiveSuccess();
  live.Clear();
  live.states = {1};
  // While playing, a failure reported by the movie does not end the viewing. The core says the
  // broadcast is live, so a fresh play address is requested.
  player->FlashCall(L"<invoke name=\"FlashPlayFailed\"/>");
  EXPECT_EQ((std::vector<std::wstring>{L"QueryLiveState 9001 false", L"GetPlayUrl 9001"}),
            live.Calls());
  EXPECT_EQ(Panels{L"loading"}, Shown());
  // The first word found wins.
  live.Clear();
  live.states = {0};
  // FlashPlayOK stands first in the text, yet the state query shows that the call was taken as a
  // failure. The order in which the player looks for the words decides, not their position.
  player->FlashCall(L"FlashPlayOK FlashPlayFailed");
  EXPECT_EQ(std::vector<std::wstring>{L"QueryLiveState 9001 false"}, live.Calls());
}

TEST_F(PlayerTest, BreakAndFailStopTheMovie) {
  Make(false, 1);
  Report(LIVESTATE_PLAY_URL, "rtmp://pull.test/a");
  // The live state goes 2 for a break, 1 for success and 0 for a failure. Break and failure both
  // stop the movie, which gives the two "stop" calls at the end.
  player->NotifyLiveBreak();
  EXPECT_EQ(Panels{L"reconnecting"}, Shown());
  EXPECT_EQ(2, player->LiveState());
  player->NotifyLiveSuccess();
  EXPECT_EQ(L"GetPlayUrl 9001", live.Calls().back());
  EXPECT_EQ(1, player->LiveState());
  player->NotifyLiveFail();
  EXPECT_EQ(0, player->LiveState());
  EXPECT_EQ((std::vector<std::wstring>{L"play rtmp://pull.test/a", L"stop", L"stop"}),
            MovieCalls());
}

TEST_F(PlayerTest, MuteAndMicrophone) {
  Make(false, 1);
  Report(LIVESTATE_PLAY_URL, "rtmp://pull.test/a");
  // SendMessageW returns after the handler has run, so no pump is needed. The first parameter
  // turns muting on with 1 and off with 0.
  SendMessageW(player->GetHWND(), WM_CALL_SETMUTE_MSG, 1, 0);
  SendMessageW(player->GetHWND(), WM_CALL_SETMUTE_MSG, 0, 0);
  EXPECT_EQ((std::vector<std::wstring>{L"play rtmp://pull.test/a", L"setmute", L"unsetmute"}),
            MovieCalls());
  SendMessageW(player->GetHWND(), WM_CALL_CLOSEMIC_MSG, 1, 0);
  EXPECT_EQ(L"CloseMicroPhone true", live.Calls().back());
}

TEST_F(PlayerTest, DevicePage) {
  mf().settings[L"Player/audio_dev"] = L"Mic B";
  // Equal names occur when two devices report the same text. The saved "Mic B" matches at 1 and 2,
  // and the later one is selected.
  live.audio = {L"Mic A", L"Mic B", L"Mic B", L"Mic C"};
  live.cameras = {L"Cam A", L"Cam B"};
  Make(true, 0);
  Click(L"relive_btn");
  EXPECT_EQ(Panels{L"selecte_dev"}, Shown());
  auto* audio = static_cast<CComboUI*>(Ctl(L"audio_combo"));
  auto* video = static_cast<CComboUI*>(Ctl(L"video_combo"));
  EXPECT_EQ(4, audio->GetCount());
  EXPECT_EQ(2, audio->GetCurSel());  // the last of equal names
  EXPECT_EQ(L"Mic B", audio->GetText().str());
  // No camera has been saved here, so the first one is taken.
  EXPECT_EQ(0, video->GetCurSel());
  EXPECT_TRUE(Ctl(L"LiveNext_1")->IsEnabled());
  const std::string out = zavo_test::SnapshotDir(w().home);
  EXPECT_TRUE(
      m_driver->SaveWindowPng(player->GetHWND(), Utf8ToWide(out + "/player-devices.png").c_str()));
  Click(L"LiveNext_1");
  std::vector<std::wstring> calls = live.Calls();
  ASSERT_GE(calls.size(), 3u);
  // Counted from the end, because the calls before these depend on how the page was filled. Both
  // devices must be set before the state query.
  EXPECT_EQ(L"SetAudioDev Mic B 2 44100 2 96", calls[calls.size() - 3]);
  EXPECT_EQ(L"SetCamera Cam A 0 480 360 15 300", calls[calls.size() - 2]);
  EXPECT_EQ(L"QueryLiveState 9001 true", calls.back());
  // Next also stores the choice, so the camera taken by default becomes the saved one.
  EXPECT_EQ(L"Cam A", mf().settings[L"Player/video_dev"]);
  EXPECT_EQ(Panels{L"set_roomtype"}, Shown());
}

TEST_F(PlayerTest, NoMicrophoneDisablesNext) {
  live.audio.clear();
  Make(true, 0);
  Click(L"relive_btn");
  // A broadcast needs a microphone; the empty list keeps the host on this page.
  EXPECT_FALSE(Ctl(L"LiveNext_1")->IsEnabled());
}

TEST_F(PlayerTest, AlreadyLiveAndContinuePrompt) {
  struct Row {
    int state;
    int answer;
    Panels panels;
    const wchar_t* caption;
    const wchar_t* lastCall;
  } rows[] = {
      {1, 1, {L"selecte_dev"}, L"直播提示", L"QueryLiveState 9001 true"},
      {2, 1, {L"living"}, L"提示", L"ContinueLive 9001"},
      {2, 2, {L"start"}, L"提示", L"ContinueLiveCancel"},
  };
  for (const Row& r : rows) {
    // Joins both values in one trace number: state 2 with answer 1 reads 21.
    SCOPED_TRACE(r.state * 10 + r.answer);
    mf().boxes.clear();
    // The box takes its answer from this list while the click is running, so it has to be filled
    // beforehand.
    mf().answers = {r.answer};
    Make(true, 0);
    Click(L"relive_btn");
    // Changed after Make() and before Next, whose query is the one that has to find the broadcast.
    live.states = {r.state};
    Click(L"LiveNext_1");
    ASSERT_EQ(1u, mf().boxes.size());
    EXPECT_EQ(r.caption, mf().boxes[0].caption);
    EXPECT_EQ(r.panels, Shown());
    EXPECT_EQ(r.lastCall, live.Calls().back());
    delete player;
    player = nullptr;
    live.Clear();
  }
}

TEST_F(PlayerTest, RoomPasswords) {
  struct Row {
    const wchar_t* typed;
    // The rows sit on the limits: 3 and 11 characters fail, 4 and 10 pass. "abcé" has a valid
    // length but a letter outside the English alphabet.
    bool starts;
  } rows[] = {{L"abc", false},  {L"abcdefghijk", false}, {L"ab_c", false},
              {L"abcé", false}, {L"ab12", true},         {L"AbCdEf1234", true}};
  Make(true, 0);
  Click(L"relive_btn");
  Click(L"LiveNext_1");
  Click(L"RT_PasswordBtn");
  EXPECT_EQ(2, player->RoomType());
  EXPECT_TRUE(Ctl(L"PWD_RECT")->IsVisible());
  EXPECT_EQ(L"输入4-10位密码，仅支持数字和字母", Ctl(L"RT_PasswordEdit")->GetText().str());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.typed);
    mf().boxes.clear();
    auto* edit = static_cast<CRichEditUI*>(Ctl(L"RT_PasswordEdit"));
    edit->SetText(L"");
    ASSERT_TRUE(m_driver->TypeText(player->GetHWND(), L"RT_PasswordEdit", r.typed));
    m_driver->Pump();
    // Invalid text stays in the field as typed. The check comes with Next, not with the keys.
    EXPECT_EQ(r.typed, edit->GetText().str());
    // Emptied right before Next, so an empty record proves that a bad password never reached the
    // core.
    live.Clear();
    Click(L"LiveNext_2");
    if (r.starts) {
      EXPECT_EQ(std::wstring(L"StartLive 9001 2 ") + r.typed, live.Calls().back());
      EXPECT_EQ(Panels{L"living"}, Shown());
    } else {
      ASSERT_EQ(1u, mf().boxes.size());
      EXPECT_EQ(L"操作失败", mf().boxes[0].caption);
      EXPECT_EQ(L"仅支持4到10位的英文或数字密码", mf().boxes[0].text2);
      EXPECT_TRUE(live.Calls().empty());
    }
    // Back to the room-type page for the next row.
    Ctl(L"living")->SetVisible(false);
    // One player serves all rows. Switching the panels by hand goes back a page without running
    // the wizard again.
    Ctl(L"set_roomtype")->SetVisible(true);
  }
}

TEST_F(PlayerTest, FocusClearsThePasswordHint) {
  Make(true, 0);
  Click(L"relive_btn");
  Click(L"LiveNext_1");
  Click(L"RT_PasswordBtn");
  auto* edit = static_cast<CRichEditUI*>(Ctl(L"RT_PasswordEdit"));
  // The hint is plain text in the edit, so masking stays off until the focus arrives; then the
  // hint is removed and masking starts.
  EXPECT_FALSE(edit->IsPasswordMode());
  Click(L"RT_PasswordEdit");
  EXPECT_TRUE(edit->IsPasswordMode());
  EXPECT_EQ(L"", edit->GetText().str());
  // A public room passes what the edit holds, unchecked.
  Click(L"RT_PublicBtn");
  EXPECT_FALSE(Ctl(L"PWD_RECT")->IsVisible());
  Click(L"LiveNext_2");
  EXPECT_EQ(L"StartLive 9001 0 ", live.Calls().back());
}

TEST_F(PlayerTest, LiveTimer) {
  Make(true, 0);
  player->NotifyLiveSuccess();
  // One millisecond short of the first tick, so the last call is still the one from the setup. The
  // next millisecond brings the first preview text.
  m_driver->AdvanceClock(999);
  EXPECT_EQ(L"SetSessionId sid-1", live.Calls().back());
  m_driver->AdvanceClock(1);
  EXPECT_EQ(L"SetPreviewText 00:00:01", live.Calls().back());
  m_driver->AdvanceClock(1000);
  EXPECT_EQ(L"SetPreviewText 00:00:02", live.Calls().back());
  EXPECT_EQ(L"01:00:00", FormatLiveTime(3600));
  EXPECT_EQ(L"100:00:00", FormatLiveTime(360000));
  // 99999 s is 27 h (97200 s) with 2799 s left, which is 46 min (2760 s) and 39 s. The hours are
  // not wrapped at a day and grow to three digits at 360000 s.
  EXPECT_EQ(L"27:46:39", FormatLiveTime(99999));
  // A stop ends the timer and shows the waiting text.
  player->NotifyLiveStop(10);
  EXPECT_EQ(L"等待直播", Ctl(L"live_timer")->GetText().str());
  live.Clear();
  // Five seconds would bring five ticks from a running timer; no call at all shows that it was
  // ended.
  m_driver->AdvanceClock(5000);
  EXPECT_TRUE(live.Calls().empty());
}

TEST_F(PlayerTest, Recommendations) {
  Make(false, 0);
  auto send = [&](std::vector<RespHotRoomInfo> rooms) {
    // The message carries a malloc block and the number of records. The test does not free the
    // block, so it belongs to the window from then on.
    void* copy = std::malloc(sizeof(RespHotRoomInfo) * rooms.size());
    std::memcpy(copy, rooms.data(), sizeof(RespHotRoomInfo) * rooms.size());
    SendMessageW(player->GetHWND(), WM_CALL_RECOMMEND_MSG, rooms.size(),
                 reinterpret_cast<LPARAM>(copy));
  };
  // Zeroed, so that text fields not filled in below read as empty strings.
  RespHotRoomInfo a{}, b{}, c{};
  a.roomId = 5000000000LL;
  wcscpy(a.nickName, L"主播甲");
  wcscpy(a.address, L"杭州市");
  a.masterLevel = 12;
  a.userCount = 321;
  b.roomId = 77;
  wcscpy(b.nickName, L"主播乙");
  send({a, b});
  EXPECT_EQ(L"5000000000", Ctl(L"recommend_pic_1")->GetUserData().str());
  EXPECT_EQ(L"5000000000", Ctl(L"recommend_name_1")->GetUserData().str());
  EXPECT_EQ(L"主播甲", Ctl(L"recommend_name_1")->GetText().str());
  EXPECT_EQ(L"321", Ctl(L"recommend_user_1")->GetText().str());
  // The address has three characters: 12 for each of them plus 12 gives a width of 48.
  EXPECT_EQ(12 * 3 + 12, Ctl(L"recommend_addr_1")->GetFixedWidth());
  EXPECT_EQ(L"file='PlayerWnd/artist/12.png' source='0,0,24,20'",
            std::wstring(Ctl(L"recommend_level_1")->GetBkImage()));
  EXPECT_EQ(L"77", Ctl(L"recommend_name_2")->GetUserData().str());
  // One record: the second slot keeps what it showed.
  c.roomId = 8;
  wcscpy(c.nickName, L"主播丙");
  send({c});
  EXPECT_EQ(L"主播丙", Ctl(L"recommend_name_1")->GetText().str());
  EXPECT_EQ(L"主播乙", Ctl(L"recommend_name_2")->GetText().str());
}

// In a real room: a click on a recommendation enters that room, ids above
// 32 bits included.
TEST_F(PlayerTest, ClickOnARecommendationEntersTheRoom) {
  live.states = {0};
  // A fatal failure inside the helper returns from the helper alone; this wrapper makes it end the
  // test too.
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(nullptr, room());
  ASSERT_NE(nullptr, room()->Player());
  HWND h = room()->Player()->GetHWND();
  auto* p = dynamic_cast<CPlayerWnd*>(room()->Player());
  ASSERT_NE(nullptr, p);
  RespHotRoomInfo a{};
  a.roomId = 5000000000LL;
  a.masterLevel = 3;
  wcscpy(a.nickName, L"主播甲");
  void* copy = std::malloc(sizeof a);
  std::memcpy(copy, &a, sizeof a);
  SendMessageW(h, WM_CALL_RECOMMEND_MSG, 1, reinterpret_cast<LPARAM>(copy));
  // Entering the first room has already sent an init request. Clearing leaves just those the click
  // causes.
  w().server->clearRequests();
  ASSERT_TRUE(m_driver->Click(h, L"recommend_name_1"));
  ASSERT_TRUE(w().PumpUntil([&] {
    // The id is compared as text in full. Cut to 32 bits, 5000000000 would arrive as 705032704 and
    // the wait would run out.
    for (const auto& r : w().Requests("/c/single/init.action"))
      if (World::Fields(r)["roomId"] == "5000000000") return true;
    return false;
  }));
}

// The chat server's offline video reaches the room's own player: a viewer's
// player asks the broadcast core for the video's play address.
TEST_F(PlayerTest, OfflineVideoThroughTheRoom) {
  live.states = {0};
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(nullptr, room());
  ASSERT_NE(nullptr, room()->Player());
  OfflineVideoInfo offline;
  // The id of this room's host.
  offline.masterId = 5;
  offline.offline = L"http://off.test/视频?id=1";
  // True means that the room handled the message. The address has to reach the core unchanged,
  // with its Chinese characters and its query part.
  ASSERT_TRUE(room()->OnChatRoomMsg(SYS_OFFLINE_VIDEO, &offline));
  ASSERT_TRUE(
      w().PumpUntil([&] { return live.Called(L"GetOfflinePlayAddr http://off.test/视频?id=1"); }));
  EXPECT_TRUE(live.Called(L"QueryLiveState 9001 false"));
}

}  // namespace
}  // namespace roomtest
