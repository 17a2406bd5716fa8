// The follow and activities pages against the loopback platform server,
// through the real application core, request core and resource manager
// loaded from the program folder (the network plug-in is the fake: it only
// holds the session id).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "AppCoreLoader.h"
#include "RcWait.h"
#include "Wait.h"
#include "pages/AcountNavigatePage.h"
#include "pages/ActivitiesPage.h"
#include "pages/AttentionPage.h"
#include "Fakes.h"
#include "IAppCore.h"
#include "IMsgQueue.h"
#include "IOrboReqCore.h"
#include "IOrbocast.h"
#include "IPluginMagr.h"
#include "windows/MainWindow.h"
#include "core/MainWndCore.h"
#include "PlatformServer.h"
#include "TestEnv.h"
#include "core/Threads.h"
#include "pages/TileLayout.h"
#include "rc/IRcMgr.h"
#include "ui/UITestDriver.h"

using namespace mainframe;

namespace {

// Drives the main window's pages inside the test process and checks both what they show and what
// the server received. The suite set-up builds one world in static members, in dependency order,
// and sets s_ready as its last step; the tear-down takes it apart again. A test sets the replies,
// clicks, then pumps until a condition holds. Results travel from the queue through QueueToEvents
// to the request core or the application core, and IdlePass is what moves the queue, the resource
// manager and the windows forward.
zavo_peer::Reply Json(const std::string& body) {
  zavo_peer::Reply r;
  r.body = body;
  return r;
}

// Results of the request core reach the main frame as the launcher's
// process delivers them: through the queue to the application core's events.
class QueueToEvents : public IAPP_msgqueue::IMsgCallBack {
 public:
  void OnMsg(const IAPP_msgqueue::TMSGDATA* msg) override {
    // HandleMsg takes a pointer to a message it may change, while msg is const, so it gets a copy.
    // The request core comes first; what it doesn't handle goes on to the application core as an
    // event.
    IAPP_msgqueue::TMSGDATA copy = *msg;
    if (req && req->HandleMsg(&copy)) return;
    core->SendEvent(copy.id, copy.p1, copy.p2, copy.p3, copy.p4, copy.levelRange);
  }
  IAPP_interface::IAppCore* core = nullptr;
  IOrboReqCore* req = nullptr;
};

class PagesPeerTest : public ::testing::Test {
 protected:
  // One world for the suite: the application core and its plug-ins are
  // loaded once per process, as the launcher does.
  static void SetUpTestSuite() {
    mftest::ResetUserFiles();
    mainframe::SetThreadPeriodMs(3600 * 1000);
    s_server = new zavo_peer::PlatformServer;
    if (!s_server->start()) return;
    orbocast::OrboSettings::setApiBase(s_server->baseUrl().c_str());
    orbocast::OrboSettings::setTimeouts(3000, 5);
    s_app = new zavo_test::AppCoreLoader;
    if (!s_app->Open()) return;
    s_core = s_app->core();
    // emplace returns a reference to the queue inside the optional, so s_queue is valid until
    // s_queueStore is reset.
    s_queue = &s_queueStore.emplace();
    s_network = new mftest::FakeNetwork;
    s_network->sid = "SID-peer";
    // The core lives as long as the process and keeps what other suites
    // registered only while they run: ours must be the ones it holds.
    s_queueCookie = s_core->RegisterComponent(L"core_msgqueue",
                                              static_cast<IAPP_msgqueue::IMsgQueue*>(s_queue));
    s_networkCookie = s_core->RegisterComponent(L"core_network",
                                                static_cast<IAPP_interface::INetwork*>(s_network));
    if (!s_queueCookie || !s_networkCookie) return;
    s_client = orbocast::OrboFactory::getOrbocast();
    if (s_client->start() != 0) return;
    for (const char* name : {"OrboRcCore", "OrboRequestCore"}) {
      if (s_app->Load(name) != 0) return;
    }
    // Both pointers are filled before AddCallBack, because OnMsg uses core without a check.
    s_adapter.core = s_core;
    s_adapter.req = s_app->Query<IOrboReqCore>(L"orbo_reqcore");
    if (!s_adapter.req) return;
    s_queue->AddCallBack(&s_adapter);
    // The window is shown only if Init returned 0; both results decide s_ready.
    s_ready = Core().Init(s_core) == 0 && Core().ShowMainWindow();
    if (s_ready) ShowWindow(Core().GetHWND(), SW_SHOW);
  }
  static void TearDownTestSuite() {
    Core().Uninit();
    if (s_queue) {
      // Delivers what is still queued while s_adapter, the core and the plug-ins are in place; it
      // goes on until a call no longer returns a positive count.
      while (s_queue->CallMsgQueue(16) > 0) {}
    }
    if (s_core) {
      s_core->UnregisterComponent(s_queueCookie);
      s_core->UnregisterComponent(s_networkCookie);
      s_app->Destroy();
      s_core = nullptr;
    }
    if (s_queue) {
      s_queue->RemoveAll(false);
      // The queue holds a pointer to s_adapter and s_queue points into the store, so the callback
      // is removed first, the store reset next and the pointer cleared last.
      s_queue->RemoveCallBack(&s_adapter);
      s_queueStore.reset();
      s_queue = nullptr;
    }
    s_client.reset();
    if (s_server) {
      s_server->stop();
      delete s_server;
      s_server = nullptr;
    }
    delete s_network;
    s_network = nullptr;
    // These settings are static and outlast the suite, so the address of the stopped server must
    // not stay in them.
    orbocast::OrboSettings::setApiBase(nullptr);
    orbocast::OrboSettings::setTimeouts(0, 0);
    MSG msg;
    // A WM_QUIT left in this thread's queue would end the message loop of a later suite. The range
    // names that one message, so others stay queued.
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
  }
  // A fatal failure in SetUp keeps googletest from running the test body against a world that is
  // not complete.
  void SetUp() override { ASSERT_TRUE(s_ready) << "the real core and its plug-ins start"; }
  void TearDown() override { driver.Pump(); }
  static CMainWndCore& Core() { return CMainWndCore::Instance(); }
  CMainWindow* Window() { return Core().MainWindow(); }
  HWND Hwnd() { return Core().GetHWND(); }

  // The launcher's idle pass, once.
  void IdlePass() {
    // Repeats so that messages posted by a callback are delivered in the same pass.
    while (queue.CallMsgQueue(16) > 0) {}
    void* rc = nullptr;
    // The manager is looked up on each pass and left out while it is not registered.
    if (core->QueryComponent(L"call_orborccore", &rc) == 0 && rc)
      static_cast<RcMgr::IRcMgr*>(rc)->OnIdle();
    // The windows come last, so they handle what the queue and the manager have just brought.
    driver.Pump();
  }
  // Real time for the peers, bounded; the windows run on the manual clock.
  bool PumpUntil(const std::function<bool()>& done) {
    // IdlePass has to run between the checks: queued results are delivered by this thread, so a
    // plain sleep would wait out the full 10000 ms and return false.
    return zavo_test::WaitUntil(done, 10000, [this] { IdlePass(); });
  }
  // Pumps until the resource manager's fetch of a picture ended and its
  // completions ran.
  bool PumpUntilFetched(const std::string& url) {
    void* rc = nullptr;
    if (core->QueryComponent(L"call_orborccore", &rc) != 0) return false;
    return zavo_test::WaitUntilFetched(
        static_cast<RcMgr::IRcMgr*>(rc), DuiLib::Utf8ToWide(url), RcMgr::RC_KIND_PICTURE,
        [this] { IdlePass(); }, 10000);
  }
  std::vector<zavo_peer::RecordedRequest> Requests(const std::string& path) {
    std::vector<zavo_peer::RecordedRequest> out;
    for (const auto& r : server.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  static std::string Field(const zavo_peer::RecordedRequest& r, const char* name) {
    const zavo_peer::FormPart* p = r.part(name);
    return p ? p->data : "<none>";
  }
  // Hands the user record straight to the main window core, without a request to the server. info
  // and ctx are locals, so the pointers hold just for this call.
  void Login() {
    RespMyInfo info;
    wcsncpy(info.masterNick, L"小明", 63);
    info.masterId = 777001;
    ReqTaskContext ctx = MakeReqTaskContext("get_myselfinfo");
    Core().OnEvent(901, reinterpret_cast<void*>(401), &info, nullptr, &ctx);
  }
  std::string Png() {
    return mftest::ReadFile(std::string(ZAVO_SOURCE_DIR) + "/skins/MainWindow/logo.png");
  }

  zavo_peer::PlatformServer& server = *s_server;
  IAPP_interface::IAppCore* core = s_core;
  IAPP_msgqueue::CMsgQueue& queue = *s_queue;
  DuiLib::CUiTestDriver driver;

  static zavo_peer::PlatformServer* s_server;
  static IAPP_interface::IAppCore* s_core;
  static IAPP_msgqueue::CMsgQueue* s_queue;
  // The queue itself: destroyed as what it is, not deleted through a pointer.
  static std::optional<IAPP_msgqueue::CMsgQueue> s_queueStore;
  static QueueToEvents s_adapter;
  static mftest::FakeNetwork* s_network;
  static boost::shared_ptr<orbocast::IOrbocast> s_client;
  static zavo_test::AppCoreLoader* s_app;
  static void* s_queueCookie;
  static void* s_networkCookie;
  static bool s_ready;
};

zavo_peer::PlatformServer* PagesPeerTest::s_server = nullptr;
IAPP_interface::IAppCore* PagesPeerTest::s_core = nullptr;
IAPP_msgqueue::CMsgQueue* PagesPeerTest::s_queue = nullptr;
std::optional<IAPP_msgqueue::CMsgQueue> PagesPeerTest::s_queueStore;
QueueToEvents PagesPeerTest::s_adapter;
mftest::FakeNetwork* PagesPeerTest::s_network = nullptr;
boost::shared_ptr<orbocast::IOrbocast> PagesPeerTest::s_client;
zavo_test::AppCoreLoader* PagesPeerTest::s_app = nullptr;
void* PagesPeerTest::s_queueCookie = nullptr;
void* PagesPeerTest::s_networkCookie = nullptr;
bool PagesPeerTest::s_ready = false;

TEST_F(PagesPeerTest, NobodyFollowedBringsRecommendedHostsWithAvatarsAndFollowReachesThePlatform) {
  const std::string base = server.baseUrl();
  // An empty follow list is what makes the page ask for recommended hosts, checked further down.
  server.setReply(
      "/c/subInfo.action",
      Json("{\"code\":0,\"obj\":{\"pNum\":1,\"subInfo\":{\"subTotal\":0},\"dataList\":[]}}"));
  // The host id 8589934611 is 2 * 4294967296 + 19, so cutting it to 32 bits would send 19. The
  // second host has no picture and is not live.
  server.setReply(
      "/c/recomendMaster.action",
      Json(
          "{\"code\":0,\"obj\":[{\"nickname\":\"晚风\",\"isLive\":\"1\",\"masterId\":8589934611,"
          "\"liveRoomId\":8589934612,\"liveUrl\":\"rtmp://live/a\",\"userImg\":\"" +
          base +
          "/pics/a.png\"},{\"nickname\":\"小林\",\"isLive\":\"0\",\"masterId\":22,\"liveUrl\":\"\","
          "\"userImg\":\"\"}]}"));
  zavo_peer::Reply png;
  png.body = Png();
  png.contentType = "image/png";
  server.setReply("/pics/a.png", png);
  server.setReply("/c/dosub.action", Json("{\"code\":0,\"msg\":\"ok\"}"));
  Login();
  driver.Click(Hwnd(), L"person_opt");
  driver.Pump();
  CAcountNavigatePage* centre = Window()->NavigationPage();
  ASSERT_TRUE(centre && centre->AttentionPage());
  CAttentionPage* page = centre->AttentionPage();
  ASSERT_TRUE(PumpUntil([&] { return page->List()->GetCount() == 2; }));
  const auto lists = Requests("/c/subInfo.action");
  ASSERT_EQ(1u, lists.size());
  EXPECT_EQ("SID-peer", Field(lists[0], "usid"));
  EXPECT_EQ("1", Field(lists[0], "pnum"));
  EXPECT_EQ("10000", Field(lists[0], "psize"));
  const auto recommended = Requests("/c/recomendMaster.action");
  ASSERT_EQ(1u, recommended.size());
  EXPECT_EQ("12", Field(recommended[0], "psize"));
  EXPECT_TRUE(driver.IsVisible(page->GetHWND(), L"noattention"));
  // The avatar comes from the server through the resource manager.
  DuiLib::CControlUI* avatar = ChildPath(ChildAt(page->List()->GetItemAt(0), 0), {0, 0, 1});
  // The background image is empty until the fetch ends; then it names a local file whose bytes
  // must equal those served.
  ASSERT_TRUE(PumpUntil([&] { return avatar->GetBkImage()[0] != L'\0'; }));
  EXPECT_EQ(Png(), mftest::ReadFile(DuiLib::WideToUtf8(avatar->GetBkImage())));
  // Follow: the platform hears the whole host id.
  DuiLib::CControlUI* follow = ChildPath(ChildAt(page->List()->GetItemAt(0), 0), {0, 3, 0});
  ASSERT_TRUE(driver.Click(follow));
  // Read right after the click, before any wait for the platform to hear of it.
  EXPECT_EQ(L"已关注", follow->GetText().str());
  ASSERT_TRUE(PumpUntil([&] { return !Requests("/c/dosub.action").empty(); }));
  EXPECT_EQ("8589934611", Field(Requests("/c/dosub.action")[0], "subid"));
  EXPECT_EQ("SID-peer", Field(Requests("/c/dosub.action")[0], "usid"));
}

TEST_F(PagesPeerTest, ActivitiesArriveFromThePlatformWithTheirPictures) {
  const std::string base = server.baseUrl();
  server.setReply(
      "/c/clientActivity.action",
      Json("{\"code\":0,\"obj\":{\"HDLIST\":[{\"id\":1,\"title\":\"冬日\",\"clientPic\":\"" + base +
           "/pics/act.png\",\"url\":\"https://web.test/act/1\"},{\"id\":2,\"title\":\"新人\","
           "\"clientPic\":\"" +
           base + "/pics/missing.png\",\"url\":\"https://web.test/act/2\"}]}}"));
  zavo_peer::Reply png;
  png.body = Png();
  png.contentType = "image/png";
  server.setReply("/pics/act.png", png);
  zavo_peer::Reply missing;
  missing.status = 404;
  server.setReply("/pics/missing.png", missing);
  driver.Click(Hwnd(), L"activity_opt");
  CActivitiesPage* page = Window()->ActivitiesPage();
  ASSERT_TRUE(PumpUntil([&] { return page->List()->GetCount() == 2; }));
  EXPECT_EQ("8", Field(Requests("/c/clientActivity.action").at(0), "count"));
  auto* first = static_cast<DuiLib::CButtonUI*>(page->List()->GetItemAt(0));
  auto* second = static_cast<DuiLib::CButtonUI*>(page->List()->GetItemAt(1));
  // The default picture stands there until the fetch ends, so the wait is for a different name.
  ASSERT_TRUE(
      PumpUntil([&] { return CActivitiesPage::DefaultPicture() != first->GetNormalImage(); }));
  EXPECT_EQ(Png(), mftest::ReadFile(DuiLib::WideToUtf8(first->GetNormalImage())));
  // The default picture is there from the start, so checking at once would prove nothing: first
  // the request must arrive, then the fetch must end with its 404.
  ASSERT_TRUE(PumpUntil([&] { return Requests("/pics/missing.png").size() == 1; }));
  ASSERT_TRUE(PumpUntilFetched(
      base + "/pics/missing.png"));  // a failed fetch changes nothing, also once ended
  EXPECT_EQ(CActivitiesPage::DefaultPicture(), second->GetNormalImage())
      << "a picture that fails keeps the default";
}

}  // namespace
