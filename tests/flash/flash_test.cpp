// The Flash player stand-in and the kit's Flash control: event order on the
// manual clock, CallFunction answers and records, the XML escaping helper,
// the windowless draw and hit test, and the player movie's calls on a
// stream player (a double here; libmpv plays only on a display).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <UIFlash.h>
#include <flash/StreamModule.h>
#include <wingdi.h>
#include "DrawTarget.h"
#include "TempFiles.h"

namespace {

std::string g_dir;

class CTempDir : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = zavo_test::MakeTempDir("zavo-flash-test");
    ASSERT_FALSE(g_dir.empty());
    win32::SetWindowRegistryFolder(g_dir + "/windows");
  }
  void TearDown() override {
    win32::SetWindowRegistryFolder("");
    zavo_test::RemoveTree(g_dir);
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new CTempDir);

std::wstring MakeMovie(const std::string& name) {
  const std::string path = g_dir + "/" + name;
  std::ofstream(path) << "FWS stand-in movie";
  return std::wstring(path.begin(), path.end());
}

// Records events as text; plays the gift window's part: on "complete" it
// starts the movie.
class CRecorder : public DuiLib::CFlashEventHandler {
 public:
  HRESULT OnReadyStateChange(long state) override {
    log.push_back(L"ready " + std::to_wstring(state));
    if (state == flash::en_ReadyComplete && player && startOnComplete) {
      std::wstring answer;
      player->CallFunction(L"<invoke name=\"start\"></invoke>", &answer);
    }
    return S_OK;
  }
  HRESULT OnProgress(long percent) override {
    log.push_back(L"progress " + std::to_wstring(percent));
    return S_OK;
  }
  HRESULT FSCommand(const wchar_t* command, const wchar_t* args) override {
    log.push_back(std::wstring(L"fscommand ") + command + L" " + args);
    return S_OK;
  }
  HRESULT FlashCall(const wchar_t* request) override {
    log.push_back(std::wstring(L"call ") + request);
    return S_OK;
  }
  std::vector<std::wstring> log;
  flash::CFlashPlayer* player = nullptr;
  bool startOnComplete = true;
};

// Installs the manual clock for its lifetime; declared before the player so
// that the player's timer runs on it.
struct CClockScope {
  explicit CClockScope(win32::IClock* clock) { win32::SetClock(clock); }
  ~CClockScope() { win32::SetClock(nullptr); }
};

class FlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_recorder.player = &m_player;
    m_player.SetEventHandler(&m_recorder);
  }
  void TearDown() override { flash::ClearMovieScripts(); }
  win32::ManualClock m_clock{5000};
  CClockScope m_clockScope{&m_clock};
  flash::CFlashPlayer m_player;
  CRecorder m_recorder;
};

const wchar_t kEnd[] =
    L"call <invoke name=\"FlashEnd\" returntype=\"xml\"><arguments></arguments></invoke>";

TEST_F(FlashTest, ReadyStatesThenTheEndCallAfterTheScriptedTime) {
  flash::TMovieScript script;
  script.playTime_ms = 2000;
  flash::SetMovieScript(L"gift.swf", script);
  const std::wstring movie = MakeMovie("gift.swf");
  ASSERT_EQ(m_player.LoadMovie(0, movie.c_str()), S_OK);
  EXPECT_TRUE(m_recorder.log.empty());  // events come on the next turn
  EXPECT_EQ(m_player.Pump(), 4);
  const std::vector<std::wstring> loaded = {L"ready 0", L"progress 100", L"ready 3", L"ready 4"};
  EXPECT_EQ(m_recorder.log, loaded);
  EXPECT_EQ(m_player.ReadyState(), flash::en_ReadyComplete);

  m_clock.Advance(1999);
  EXPECT_EQ(m_player.Pump(), 0);
  m_clock.Advance(1);
  EXPECT_EQ(m_player.Pump(), 1);
  EXPECT_EQ(m_recorder.log.back(), kEnd);
  m_clock.Advance(10000);
  EXPECT_EQ(m_player.Pump(), 0);  // the end call comes once per showing

  // The same movie shown again: "start" restarts its time.
  std::wstring answer;
  ASSERT_EQ(m_player.CallFunction(L"<invoke name=\"start\"></invoke>", &answer), S_OK);
  m_clock.Advance(1500);
  EXPECT_EQ(m_player.Pump(), 0);
  m_clock.Advance(500);
  EXPECT_EQ(m_player.Pump(), 1);
  EXPECT_EQ(m_recorder.log.back(), kEnd);
}

// A finished effect leaves the screen: a transparent movie past its end call
// draws nothing and lets clicks through, until it is started again. An
// opaque movie (the room's player) keeps what it shows.
TEST_F(FlashTest, AFinishedTransparentMovieDrawsNothing) {
  flash::TMovieScript script;
  script.playTime_ms = 1000;
  flash::SetMovieScript(L"fade.swf", script);
  const std::wstring movie = MakeMovie("fade.swf");
  const RECT bounds{0, 0, 80, 40};
  const POINT centre{40, 20};
  struct Case {
    const wchar_t* wmode;
    bool shownAfterEnd;
  } cases[] = {{L"transparent", false}, {L"window", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wmode, c.wmode + wcslen(c.wmode)));
    flash::CFlashPlayer player;
    CRecorder recorder;
    recorder.player = &player;
    player.SetEventHandler(&recorder);
    player.PutWMode(c.wmode);
    CDrawTarget target(80, 40);
    ASSERT_EQ(player.LoadMovie(0, movie.c_str()), S_OK);
    player.Pump();
    ASSERT_EQ(player.Draw(target.dc(), bounds), S_OK);
    EXPECT_EQ(target.at(40, 20), 0xFFFF8000u) << "playing: the block";
    EXPECT_TRUE(player.HitTest(bounds, centre));
    m_clock.Advance(1000);
    player.Pump();
    ASSERT_EQ(recorder.log.back(), kEnd);
    target.Fill(0u);
    ASSERT_EQ(player.Draw(target.dc(), bounds), S_OK);
    EXPECT_EQ(target.at(40, 20) == 0xFFFF8000u, c.shownAfterEnd) << "after the end";
    EXPECT_EQ(player.HitTest(bounds, centre), c.shownAfterEnd);
    // Shown again, it draws again.
    std::wstring answer;
    ASSERT_EQ(player.CallFunction(L"<invoke name=\"start\"></invoke>", &answer), S_OK);
    ASSERT_EQ(player.Draw(target.dc(), bounds), S_OK);
    EXPECT_EQ(target.at(40, 20), 0xFFFF8000u) << "restarted";
    EXPECT_TRUE(player.HitTest(bounds, centre));
    player.SetEventHandler(nullptr);
  }
}

TEST_F(FlashTest, TheThreadTimerDeliversInsideAMessageLoop) {
  const std::wstring movie = MakeMovie("loop.swf");
  flash::TMovieScript script;
  script.playTime_ms = 100;
  flash::SetMovieScript(L"loop.swf", script);
  ASSERT_EQ(m_player.LoadMovie(0, movie.c_str()), S_OK);
  MSG msg;
  for (int turn = 0; turn < 200 && (m_recorder.log.empty() || m_recorder.log.back() != kEnd);
       ++turn) {
    m_clock.Advance(10);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  ASSERT_FALSE(m_recorder.log.empty());
  EXPECT_EQ(m_recorder.log.front(), L"ready 0");
  EXPECT_EQ(m_recorder.log.back(), kEnd);
}

TEST_F(FlashTest, LoadMovieChecksTheFileAndPropertiesAreRecorded) {
  EXPECT_TRUE(FAILED(m_player.LoadMovie(0, L"/nonexistent/zavo/OrboPlayer.swf")));
  EXPECT_TRUE(FAILED(m_player.LoadMovie(0, nullptr)));
  EXPECT_EQ(m_player.Pump(), 0);
  std::wstring answer;
  EXPECT_EQ(m_player.CallFunction(L"<invoke name=\"play\"></invoke>", &answer),
            E_FAIL);  // nothing loaded

  const std::wstring movie = MakeMovie("OrboPlayer.swf");
  EXPECT_EQ(m_player.LoadMovie(0, (L"file://" + movie).c_str()), S_OK);
  EXPECT_EQ(m_player.FlashVersion() >> 16 & 0xFF, 11);
  m_player.PutWMode(L"transparent");
  m_player.PutScale(L"showAll");
  m_player.PutBackgroundColor(0);
  m_player.PutEmbedMovie(true);
  m_player.PutAllowScriptAccess(L"always");
  m_player.PutMenu(false);
  m_player.DisableLocalSecurity();
  std::vector<std::wstring> ops;
  for (const auto& c : m_player.Calls()) ops.push_back(c.op + L"=" + c.value);
  const std::vector<std::wstring> tail = {
      L"WMode=transparent",        L"Scale=showAll", L"BackgroundColor=0",    L"EmbedMovie=true",
      L"AllowScriptAccess=always", L"Menu=false",    L"DisableLocalSecurity="};
  ASSERT_GE(ops.size(), tail.size());
  EXPECT_EQ(std::vector<std::wstring>(ops.end() - tail.size(), ops.end()), tail);
  EXPECT_TRUE(m_player.IsTransparent());
  EXPECT_FALSE(m_player.GetMenu());
}

struct TCallCase {
  const char* name;
  const wchar_t* request;
  bool strict;
  HRESULT result;
  const wchar_t* answer;
};

TEST_F(FlashTest, CallFunctionAnswersAndRecords) {
  const TCallCase cases[] = {
      {"scripted answer",
       L"<invoke name=\"play\" returntype=\"xml\"><arguments><string>rtmp://a/b</string>"
       L"</arguments></invoke>",
       false, S_OK, L"<true/>"},
      {"unknown function",
       L"<invoke name=\"setmute\" returntype=\"xml\"><arguments></arguments></invoke>", false, S_OK,
       L"<undefined/>"},
      {"unknown function, strict movie",
       L"<invoke name=\"setmute\"><arguments></arguments></invoke>", true, E_FAIL, L""},
      {"not a request", L"play()", false, E_FAIL, L""},
      {"unterminated", L"<invoke name=\"play\"><arguments>", false, E_FAIL, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flash::TMovieScript script;
    script.answers[L"play"] = L"<true/>";
    script.strict = c.strict;
    flash::SetMovieScript(L"player.swf", script);
    const std::wstring movie = MakeMovie("player.swf");
    ASSERT_EQ(m_player.LoadMovie(0, movie.c_str()), S_OK);
    std::wstring answer;
    EXPECT_EQ(m_player.CallFunction(c.request, &answer), c.result);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(m_player.Calls().back().op, L"CallFunction");
    EXPECT_EQ(m_player.Calls().back().value, c.request);
    EXPECT_EQ(m_player.Calls().back().result, c.result);
  }
}

// A player kept for hours (the room's, whose stream reports its time every
// second) records only its recent calls and events: the lists stay within
// their count and their bytes, keep the newest last, and every event still
// reaches the handler.
TEST_F(FlashTest, RecordsStayBoundedOverALongPlay) {
  struct TCase {
    const char* name;
    size_t count;      // events delivered and functions called
    size_t textChars;  // length of each one's text
  };
  const TCase cases[] = {
      {"a stream's time reports", 2 * flash::CFlashPlayer::kMaxRecords + 3, 0},
      {"large requests", 80, 4 * 1024},
  };
  const std::wstring movie = MakeMovie("player.swf");
  ASSERT_EQ(m_player.LoadMovie(0, movie.c_str()), S_OK);
  m_player.Pump();
  auto bytes = [](const std::wstring& a, const std::wstring& b) {
    return (a.size() + b.size()) * sizeof(wchar_t);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_recorder.log.clear();
    std::wstring last, lastCall;
    for (size_t i = 0; i < c.count; ++i) {
      const std::wstring padding(c.textChars, L'x');
      last = flash::BuildInvoke(L"FlashPlayTime", {std::to_wstring(i), padding});
      m_player.FireFlashCall(last.c_str());
      lastCall = flash::BuildInvoke(L"setVolume", {std::to_wstring(i), padding});
      std::wstring answer;
      ASSERT_EQ(m_player.CallFunction(lastCall.c_str(), &answer), S_OK);
    }
    EXPECT_EQ(m_recorder.log.size(), c.count);
    const auto& events = m_player.Events();
    const auto& calls = m_player.Calls();
    ASSERT_FALSE(events.empty());
    ASSERT_FALSE(calls.empty());
    EXPECT_LE(events.size(), flash::CFlashPlayer::kMaxRecords);
    EXPECT_LE(calls.size(), flash::CFlashPlayer::kMaxRecords);
    size_t eventBytes = 0, callBytes = 0;
    for (const auto& e : events) eventBytes += bytes(e.kind, e.value);
    for (const auto& r : calls) callBytes += bytes(r.op, r.value);
    EXPECT_LE(eventBytes, flash::CFlashPlayer::kMaxRecordBytes);
    EXPECT_LE(callBytes, flash::CFlashPlayer::kMaxRecordBytes);
    EXPECT_EQ(events.back().kind, L"FlashCall");
    EXPECT_EQ(events.back().value, last);
    EXPECT_EQ(calls.back().value, lastCall);
    // What is kept is the most recent run of records, in order.
    EXPECT_GT(events.size(), 1u);
    auto indexOf = [](const std::wstring& request) {
      std::wstring name;
      std::vector<std::wstring> args;
      return flash::ParseInvoke(request, &name, &args) && !args.empty() ? std::stol(args[0]) : -1L;
    };
    size_t misplaced = 0;
    for (size_t i = 0; i < events.size(); ++i)
      misplaced += indexOf(events[i].value) != static_cast<long>(c.count - events.size() + i);
    for (size_t i = 0; i < calls.size(); ++i)
      misplaced += indexOf(calls[i].value) != static_cast<long>(c.count - calls.size() + i);
    EXPECT_EQ(misplaced, 0u);
  }
}

TEST(FlashXmlTest, EscapedArgumentsStayValues) {
  const std::vector<std::wstring> args = {L"<b>Ann</b> & \"Bo\"", L"it's", L"\x5C0F\x660E>", L""};
  const std::wstring request = flash::BuildInvoke(L"setData", args);
  EXPECT_EQ(request.find(L"<b>"), std::wstring::npos);
  EXPECT_EQ(flash::EscapeXml(L"a<b>&\"'"), L"a&lt;b&gt;&amp;&quot;&apos;");
  std::wstring name;
  std::vector<std::wstring> back;
  ASSERT_TRUE(flash::ParseInvoke(request, &name, &back));
  EXPECT_EQ(name, L"setData");
  EXPECT_EQ(back, args);
  // A name that tries to close the string early stays one argument.
  ASSERT_TRUE(flash::ParseInvoke(flash::BuildInvoke(L"f", {L"</string><string>x"}), &name, &back));
  EXPECT_EQ(back, std::vector<std::wstring>{L"</string><string>x"});
}

TEST_F(FlashTest, TestsDriveEveryEvent) {
  m_player.FireReadyStateChange(2);
  m_player.FireProgress(40);
  m_player.FireFSCommand(L"quit", L"now");
  m_player.FireFlashCall(L"<invoke name=\"FlashPlayOK\"></invoke>");
  const std::vector<std::wstring> expected = {L"ready 2", L"progress 40", L"fscommand quit now",
                                              L"call <invoke name=\"FlashPlayOK\"></invoke>"};
  EXPECT_EQ(m_recorder.log, expected);
  EXPECT_EQ(m_player.Events().size(), 4u);
}

// The gift window's draw: a transparent movie into a zeroed 32-bit DIB.
TEST_F(FlashTest, WindowlessDrawKeepsEmptyPixelsTransparent) {
  const std::wstring movie = MakeMovie("draw.swf");
  CDrawTarget target(80, 40);
  HDC dc = target.dc();
  const RECT bounds{0, 0, 80, 40};
  m_player.PutWMode(L"transparent");
  ASSERT_EQ(m_player.Draw(dc, bounds), S_OK);
  const auto* px = target.bits();
  EXPECT_EQ(px[40 * 20 + 40], 0u);  // nothing loaded, nothing drawn
  ASSERT_EQ(m_player.LoadMovie(0, movie.c_str()), S_OK);
  ASSERT_EQ(m_player.Draw(dc, bounds), S_OK);
  EXPECT_EQ(px[0] >> 24, 0u);                    // corner: empty
  EXPECT_EQ(px[80 * 20 + 40] >> 24, 0xFFu);      // centre: opaque
  const uint32_t frame = px[80 * 6 + 40] >> 24;  // the half-transparent frame
  EXPECT_GT(frame, 100u);
  EXPECT_LT(frame, 160u);
  EXPECT_FALSE(m_player.HitTest(bounds, POINT{1, 1}));
  EXPECT_TRUE(m_player.HitTest(bounds, POINT{40, 20}));
  EXPECT_TRUE(m_player.HitTest(bounds, POINT{40, 6}));

  // Not transparent: the background colour fills the area.
  m_player.PutWMode(L"window");
  m_player.PutBackgroundColor(0x102030);
  ASSERT_EQ(m_player.Draw(dc, bounds), S_OK);
  EXPECT_EQ(px[0], 0xFF102030u);
}

// Gift movies are named by web addresses the real control fetches itself:
// accepted unfetched, scripted by their file name.
TEST_F(FlashTest, WebAddressesLoadUnfetchedByFileName) {
  flash::TMovieScript script;
  script.playTime_ms = 700;
  flash::SetMovieScript(L"car.swf", script);
  struct Case {
    const wchar_t* url;
    bool ok;
  } cases[] = {
      {L"https://cdn.zavo.test/gifts/car.swf?v=3#x", true},
      {L"HTTP://cdn.zavo.test/car.swf", true},
      {L"https://cdn.zavo.test/", false},
      {L"https://", false},
      {L"ftp://cdn.zavo.test/car.swf", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SUCCEEDED(m_player.LoadMovie(0, c.url)), c.ok) << DuiLib::WideToUtf8(c.url);
  ASSERT_EQ(m_player.LoadMovie(0, L"https://cdn.zavo.test/gifts/car.swf?v=3"), S_OK);
  EXPECT_EQ(m_player.GetMovie(), L"https://cdn.zavo.test/gifts/car.swf?v=3");
  m_player.Pump();
  m_recorder.log.clear();
  m_clock.Advance(699);
  m_player.Pump();
  EXPECT_TRUE(m_recorder.log.empty());
  m_clock.Advance(1);
  m_player.Pump();
  EXPECT_EQ(m_recorder.log, std::vector<std::wstring>{kEnd}) << "the script of car.swf applies";
}

TEST(FlashSwitchTest, FailedCreationAndReportedVersion) {
  flash::FailNextPlayerCreation();
  EXPECT_EQ(flash::CreatePlayer(), nullptr);
  auto player = flash::CreatePlayer();
  ASSERT_NE(player, nullptr) << "only the next creation fails";
  EXPECT_EQ(player->FlashVersion(), flash::kFlashVersion);
  EXPECT_EQ(flash::LivePlayers().back(), player.get());

  flash::FailNextPlayerCreation();
  DuiLib::CFlashUI control;
  EXPECT_FALSE(control.CreateFlash());
  EXPECT_TRUE(control.CreateFlash());

  // A version-8 player draws over what the target holds and leaves it opaque.
  flash::SetReportedVersion(8);
  auto old = flash::CreatePlayer();
  flash::SetReportedVersion(0);
  EXPECT_EQ((old->FlashVersion() >> 16) & 0xFF, 8);
  EXPECT_EQ(flash::CreatePlayer()->FlashVersion(), flash::kFlashVersion);
  const std::wstring movie = MakeMovie("eight.swf");
  ASSERT_EQ(old->LoadMovie(0, movie.c_str()), S_OK);
  old->PutWMode(L"transparent");
  CDrawTarget target(80, 40);
  HDC dc = target.dc();
  ASSERT_EQ(old->Draw(dc, RECT{0, 0, 80, 40}), S_OK);
  const auto* px = target.bits();
  EXPECT_EQ(px[0], 0xFF000000u) << "empty pixels read as opaque black";
  EXPECT_EQ(px[80 * 20 + 40], 0xFFFF8000u);
}

TEST(FlashUITest, SkinsBuildTheControlAndItForwardsEvents) {
  DuiLib::CDialogBuilder builder;
  DuiLib::CControlUI* root =
      builder.Create(L"<VerticalLayout><Flash name=\"flashUI\"/></VerticalLayout>");
  ASSERT_NE(root, nullptr) << DuiLib::WideToUtf8(builder.GetLastErrorMessage().str());
  auto* container = static_cast<DuiLib::IContainerUI*>(root->GetInterface(L"IContainer"));
  auto* control = static_cast<DuiLib::CFlashUI*>(container->GetItemAt(0)->GetInterface(L"Flash"));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetFlash(), nullptr);
  CRecorder recorder;
  recorder.startOnComplete = false;
  control->SetFlashEventHandler(&recorder);
  ASSERT_TRUE(control->CreateFlash());
  ASSERT_NE(control->GetFlash(), nullptr);
  EXPECT_FALSE(control->GetFlash()->GetMenu());
  control->GetFlash()->FireFlashCall(L"<invoke name=\"FlashPlayRequest\"></invoke>");
  EXPECT_EQ(recorder.log,
            std::vector<std::wstring>{L"call <invoke name=\"FlashPlayRequest\"></invoke>"});
  delete root;
}

}  // namespace

// ---------------------------------------------------------------- stream --

// What the stream double was asked, and what it reports next.
struct TStreamLog {
  std::vector<std::string> played;
  std::vector<std::string> ops;
  std::vector<flash::TStreamEvent> pending;
  uint32_t colour = 0x00336699;  // the frame it draws
  bool frameDue = false;
  double time = -1;
  int renderedW = 0, renderedH = 0;  // size of the last frame drawn
};

class CStreamDouble : public flash::IStreamPlayer {
 public:
  explicit CStreamDouble(TStreamLog* log) : m_log(log) {}
  bool Play(const std::string& url) override {
    m_log->played.push_back(url);
    return true;
  }
  void Stop() override { m_log->ops.push_back("stop"); }
  void SetMute(bool mute) override { m_log->ops.push_back(mute ? "mute" : "unmute"); }
  void SetVolume(int percent) override {
    m_log->ops.push_back("volume " + std::to_string(percent));
  }
  std::vector<flash::TStreamEvent> TakeEvents() override {
    std::vector<flash::TStreamEvent> out;
    out.swap(m_log->pending);
    return out;
  }
  bool RenderFrame(int w, int h, int stride, void* pixels, bool force) override {
    if (!m_log->frameDue && !force) return false;
    m_log->frameDue = false;
    m_log->renderedW = w;
    m_log->renderedH = h;
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(pixels) + y * stride);
      for (int x = 0; x < w; ++x) row[x] = m_log->colour;
    }
    return true;
  }
  double TimePos() override { return m_log->time; }

 private:
  TStreamLog* m_log;
};

// The player movie on a display: its calls reach the stream player, what
// the stream does comes back as the movie's calls, and its frames are drawn.
class FlashStreamTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    flash::SetStreamFactory(
        [this] { return std::unique_ptr<flash::IStreamPlayer>(new CStreamDouble(&m_log)); });
    ASSERT_EQ(m_player.LoadMovie(0, MakeMovie("OrboPlayer.swf").c_str()), S_OK);
    m_player.Pump();
    m_recorder.log.clear();
  }
  void TearDown() override {
    flash::SetStreamFactory(nullptr);
    FlashTest::TearDown();
  }
  HRESULT Call(const std::wstring& name, const std::vector<std::wstring>& args = {}) {
    return m_player.CallFunction(flash::BuildInvoke(name, args).c_str(), nullptr);
  }
  TStreamLog m_log;
};

TEST(StreamAddressTest, OnlyNetworkAddressesOfThePlayersSchemes) {
  const struct {
    const char* url;
    bool allowed;
  } kCases[] = {
      {"rtmp://127.0.0.1:1935/live/room1", true},
      {"RTMP://pull.example.com/live/a?k=1&t=2", true},
      {"rtmps://pull.example.com/live/a", true},
      {"http://127.0.0.1/v/offline.flv", true},
      {"https://cdn.example.com/v/a.mp4", true},
      {"file:///etc/passwd", false},
      {"/home/user/video.flv", false},
      {"C:\\videos\\a.flv", false},
      {"ftp://127.0.0.1/a.flv", false},
      {"ytdl://something", false},
      {"memory://abc", false},
      {"rtmp:///local", false},
      {"http://", false},
      {"", false},
      {"http://host/a b", false},
      {"http://host/a\nloadfile", false},
      {"lavf://file:a.flv", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(flash::IsAllowedStreamAddress(c.url), c.allowed) << c.url;
}

TEST_F(FlashStreamTest, PlayCallsHandOnlyAllowedAddressesToTheStream) {
  EXPECT_EQ(Call(L"play", {L"rtmp://127.0.0.1:1935/live/room1?a=1&b=2"}), S_OK);
  EXPECT_EQ(Call(L"playVideo", {L"https://cdn.example.com/v/a.mp4"}), S_OK);
  for (const wchar_t* refused : {L"file:///etc/passwd", L"/tmp/a.flv", L"ftp://h/a", L""})
    EXPECT_EQ(Call(L"play", {refused}), E_INVALIDARG) << refused;
  EXPECT_EQ(Call(L"play"), E_INVALIDARG);  // no address at all
  const std::vector<std::string> played = {"rtmp://127.0.0.1:1935/live/room1?a=1&b=2",
                                           "https://cdn.example.com/v/a.mp4"};
  EXPECT_EQ(m_log.played, played);

  EXPECT_EQ(Call(L"setmute"), S_OK);
  EXPECT_EQ(Call(L"unsetmute"), S_OK);
  EXPECT_EQ(Call(L"setvolume", {L"40"}), S_OK);
  EXPECT_EQ(Call(L"stop"), S_OK);
  const std::vector<std::string> ops = {"mute", "unmute", "volume 40", "stop"};
  EXPECT_EQ(m_log.ops, ops);
  EXPECT_FALSE(m_player.IsStreaming());
}

// Whether the movie shows a stream's picture decides the placeholder the
// desktop draws over it: the first call that makes the stream player asks
// for a redraw, also when the address it was given is refused.
TEST_F(FlashStreamTest, TheFirstPlayRedrawsTheMovieEvenWhenItsAddressIsRefused) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "an allowed address" : "a refused address");
    flash::CFlashPlayer player;
    ASSERT_EQ(player.LoadMovie(0, MakeMovie("OrboPlayer.swf").c_str()), S_OK);
    player.Pump();
    int redraws = 0;
    player.SetRedraw([&] { ++redraws; });
    EXPECT_FALSE(player.ShowsStream());
    const std::wstring url = allowed ? L"rtmp://127.0.0.1/live/a" : L"file:///etc/passwd";
    EXPECT_EQ(player.CallFunction(flash::BuildInvoke(L"play", {url}).c_str(), nullptr),
              allowed ? S_OK : E_INVALIDARG);
    EXPECT_TRUE(player.ShowsStream());
    EXPECT_GT(redraws, 0);
  }
}

TEST_F(FlashStreamTest, WhatTheStreamDoesComesBackAsTheMoviesCalls) {
  ASSERT_EQ(Call(L"play", {L"rtmp://127.0.0.1/live/a"}), S_OK);
  m_log.pending = {{flash::TStreamEvent::kStarted, 0},
                   {flash::TStreamEvent::kTime, 1.0},
                   {flash::TStreamEvent::kBuffering, 1},
                   {flash::TStreamEvent::kBuffering, 0},
                   {flash::TStreamEvent::kTime, 2.5}};
  m_log.time = 2.5;
  EXPECT_EQ(m_player.Pump(), 4);
  const std::vector<std::wstring> calls = {
      L"call <invoke name=\"FlashPlayOK\" returntype=\"xml\"><arguments></arguments></invoke>",
      L"call <invoke name=\"FlashPlayTime\" "
      L"returntype=\"xml\"><arguments><number>1.0</number></arguments></invoke>",
      L"call <invoke name=\"FlashPlayPaused\" returntype=\"xml\"><arguments></arguments></invoke>",
      L"call <invoke name=\"FlashPlayTime\" "
      L"returntype=\"xml\"><arguments><number>2.5</number></arguments></invoke>"};
  EXPECT_EQ(m_recorder.log, calls);
  EXPECT_TRUE(m_player.IsStreaming());
  EXPECT_DOUBLE_EQ(m_player.StreamTime(), 2.5);

  // The script's time does not end a stream; the stream's own end does,
  // with the movie's end call, and a failure as a play failure.
  m_clock.Advance(60000);
  EXPECT_EQ(m_player.Pump(), 0);
  m_log.pending = {{flash::TStreamEvent::kEnded, 0}};
  EXPECT_EQ(m_player.Pump(), 1);
  EXPECT_EQ(m_recorder.log.back(), kEnd);
  EXPECT_FALSE(m_player.IsStreaming());
  ASSERT_EQ(Call(L"play", {L"rtmp://127.0.0.1/live/a"}), S_OK);
  m_log.pending = {{flash::TStreamEvent::kFailed, 0}};
  EXPECT_EQ(m_player.Pump(), 1);
  EXPECT_EQ(
      m_recorder.log.back(),
      L"call <invoke name=\"FlashPlayFailed\" returntype=\"xml\"><arguments></arguments></invoke>");
}

TEST_F(FlashStreamTest, FramesAreDrawnIntoTheMoviesArea) {
  CDrawTarget target(200, 150);
  HDC dc = target.dc();
  const RECT bounds{20, 10, 180, 130};
  auto pixel = [&](int x, int y) { return target.at(x, y) & 0xFFFFFF; };
  target.Fill(0xFFFFFFFFu);
  int redraws = 0;
  m_player.SetRedraw([&] { ++redraws; });
  ASSERT_EQ(Call(L"play", {L"rtmp://127.0.0.1/live/a"}), S_OK);
  // Not drawn yet (the player shows the movie once it plays): the frames
  // are taken all the same, so the stream does not wait for a drawing.
  m_log.frameDue = true;
  m_player.Pump();
  EXPECT_GT(m_log.renderedW, 0);
  EXPECT_GT(m_log.renderedH, 0);
  ASSERT_EQ(m_player.Draw(dc, bounds), S_OK);
  EXPECT_EQ(pixel(100, 70), 0x336699u) << "the frame, scaled to the area";
  ASSERT_EQ(Call(L"stop"), S_OK);
  ASSERT_EQ(Call(L"play", {L"rtmp://127.0.0.1/live/a"}), S_OK);
  ASSERT_EQ(m_player.Draw(dc, bounds), S_OK);  // black until a frame comes
  EXPECT_EQ(pixel(100, 70), 0u);
  EXPECT_EQ(pixel(5, 5), 0xFFFFFFu) << "nothing outside the movie's area";

  m_log.frameDue = true;
  const int before = redraws;
  m_player.Pump();
  EXPECT_GT(redraws, before);
  ASSERT_EQ(m_player.Draw(dc, bounds), S_OK);
  EXPECT_EQ(pixel(20, 10), 0x336699u);
  EXPECT_EQ(pixel(179, 129), 0x336699u);
  EXPECT_EQ(m_log.renderedW, 160);
  EXPECT_EQ(m_log.renderedH, 120);

  // Stopped, the area is black again.
  ASSERT_EQ(Call(L"stop"), S_OK);
  ASSERT_EQ(m_player.Draw(dc, bounds), S_OK);
  EXPECT_EQ(pixel(100, 70), 0u);
}

// No player here shows a gift movie: a picture beside it under its name is
// drawn in its place (scaled into the movie's area, centred), and the
// stand-in's block only where there is none.
TEST_F(FlashTest, AGiftsPictureBesideItsMovieIsDrawnInItsPlace) {
  cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 10);
  cairo_t* pcr = cairo_create(png);
  cairo_set_source_rgb(pcr, 0.0, 0.8, 0.2);
  cairo_paint(pcr);
  cairo_destroy(pcr);
  ASSERT_EQ(cairo_surface_write_to_png(png, (g_dir + "/rose.png").c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(png);
  const std::wstring rose = MakeMovie("rose.swf");
  const std::wstring other = MakeMovie("lolly.swf");

  CDrawTarget target(80, 40);
  HDC dc = target.dc();
  const auto* px = target.bits();
  const RECT bounds{0, 0, 80, 40};
  m_player.PutWMode(L"transparent");

  ASSERT_EQ(m_player.LoadMovie(0, rose.c_str()), S_OK);
  ASSERT_EQ(m_player.Draw(dc, bounds), S_OK);
  // The area is 70 x 30 from (5, 5): the 2:1 picture is 60 x 30 from (10, 5).
  EXPECT_EQ(px[80 * 20 + 40], 0xFF00CC33u);
  EXPECT_EQ(px[80 * 6 + 12], 0xFF00CC33u);
  EXPECT_EQ(px[80 * 20 + 6] >> 24, 0u) << "beside the picture";
  EXPECT_EQ(px[0] >> 24, 0u);

  // Another movie without a picture: the block again.
  target.Fill(0u);
  ASSERT_EQ(m_player.LoadMovie(0, other.c_str()), S_OK);
  ASSERT_EQ(m_player.Draw(dc, bounds), S_OK);
  EXPECT_EQ(px[80 * 20 + 40], 0xFFFF8000u);

  // A picture whose header declares a huge size is not decoded (it would
  // take seconds and gigabytes): the block, as without a picture.
  std::ifstream in(g_dir + "/rose.png", std::ios::binary);
  std::string huge((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(huge.size(), 24u);
  const char side[4] = {0x00, 0x00, char(0x9C), 0x40};  // 40000
  huge.replace(16, 4, side, 4);
  huge.replace(20, 4, side, 4);
  std::ofstream(g_dir + "/tulip.png", std::ios::binary) << huge;
  const std::wstring tulip = MakeMovie("tulip.swf");
  target.Fill(0u);
  ASSERT_EQ(m_player.LoadMovie(0, tulip.c_str()), S_OK);
  ASSERT_EQ(m_player.Draw(dc, bounds), S_OK);
  EXPECT_EQ(px[80 * 20 + 40], 0xFFFF8000u);
}
