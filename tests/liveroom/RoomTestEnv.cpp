#include "ComponentRegistry.h"
#include "KitPump.h"
#include "RoomTestEnv.h"
#include "FormFields.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "ModalBoxes.h"
#include "ProcessFolders.h"
#include "RcWait.h"
#include "TempFiles.h"
#include "IOrbocast.h"
#include "SDKManager.h"
#include "IPluginMagr.h"
#include "rc/IRcMgr.h"

using namespace DuiLib;

namespace roomtest {

namespace {

class CBoxWnd final : public CWindowWnd {
 public:
  const wchar_t* GetWindowClassName() const override { return L"OrboDuiMessageBox"; }
};

// The network plug-in's queue adapter, as the launcher's process has it.
class QueueAdapter final : public IAPP_msgqueue::IMsgCallBack {
 public:
  void OnMsg(const IAPP_msgqueue::TMSGDATA* msg) override {
    World& w = World::Get();
    IAPP_msgqueue::TMSGDATA copy = *msg;
    if (w.req && w.req->HandleMsg(&copy)) return;
    w.core->SendEvent(copy.id, copy.p1, copy.p2, copy.p3, copy.p4, copy.levelRange);
  }
};

IAPP_msgqueue::CMsgQueue* g_queue = nullptr;
// The queue itself: destroyed as what it is, not through a pointer that could
// name a base.
std::optional<IAPP_msgqueue::CMsgQueue> g_queueStore;
QueueAdapter g_adapter;
boost::shared_ptr<orbocast::IOrbocast> g_client;
orbocast::CSDKManager* g_sdk = nullptr;  // g_client, whose counters the idle wait reads

}  // namespace

int TestMainFrame::ShowMessageBox(HWND parent, int type, const wchar_t* caption,
                                  const wchar_t* text, const wchar_t* text2, const wchar_t* okText,
                                  const wchar_t* cancelText, int) {
  boxes.push_back({parent, type, caption, text, text2 ? text2 : L"", okText ? okText : L"",
                   cancelText ? cancelText : L""});
  CBoxWnd box;
  if (!box.Create(parent, caption, WS_POPUP | WS_VISIBLE, 0, 0, 0, 300, 150)) return 0;
  int answer = 1;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  std::function<void()> during = std::move(inBox);
  inBox = nullptr;
  const HWND h = box.GetHWND();
  const bool hold = holdBoxes;
  driver->RunWhenIdle([during, h, hold, answer, &box] {
    if (during) during();
    if (!hold && IsWindow(h)) box.Close(answer);
  });
  // The room's boxes are the test's business: recorded and answered here.
  zavo_test::ExpectModal expected;
  const UINT r = box.ShowModal();
  return static_cast<int>(r);
}

std::vector<std::wstring> TestMainFrame::Captions() const {
  std::vector<std::wstring> out;
  for (const Box& b : boxes) out.push_back(b.caption);
  return out;
}

World& World::Get() {
  static World world;
  return world;
}

bool World::Start() {
  // The process's own folders (the test main made them): windows are shared
  // with the user's other processes through the runtime folder, so parallel
  // runs see none of each other's.
  home = zavo_test::ProcessRoot();
  if (home.empty()) return false;
  setenv("ZAVO_WEB_HOST", "http://web.test", 1);
  // The Flash player the room checks for.
  const std::string sys = home + "/machine/Windows/System32";
  system(("mkdir -p '" + sys + "'").c_str());
  std::ofstream(sys + "/FlashPlayerApp.exe") << "x";

  CPaintManagerUI::SetResourcePath(Utf8ToWide(ZAVO_BIN_DIR).c_str());
  CPaintManagerUI::SetResourceZip(L"orbo.ui", false);

  server = new zavo_peer::PlatformServer();
  if (!server->start()) return false;
  orbocast::OrboSettings::setApiBase(server->baseUrl().c_str());
  orbocast::OrboSettings::setTimeouts(3000, 5);

  if (!m_app.Open()) return false;
  core = m_app.core();
  g_queue = &g_queueStore.emplace();
  queue = g_queue;
  core->RegisterComponent(L"core_msgqueue", static_cast<IAPP_msgqueue::IMsgQueue*>(g_queue));
  core->RegisterComponent(L"core_OrboMainFrame", static_cast<IOrboMainFrame*>(&mainFrame));
  core->RegisterComponent(L"core_network", static_cast<IAPP_interface::INetwork*>(&network));
  g_client = orbocast::OrboFactory::getOrbocast();
  if (g_client->start() != 0) return false;
  g_sdk = dynamic_cast<orbocast::CSDKManager*>(g_client.get());
  if (!g_sdk) return false;

  for (const char* name : {"OrboRcCore", "OrboRequestCore"}) {
    if (m_app.Load(name) != 0) return false;
  }
  req = m_app.Query<IOrboReqCore>(L"orbo_reqcore");
  if (!req) return false;
  g_queue->AddCallBack(&g_adapter);
  // The room's core, started like the plug-in.
  return CLiveRoomCore::Instance().Init(core) == 0;
}

void World::Stop() {
  CLiveRoomCore::Instance().ExitLiveRoom();
  if (g_queue) {
    while (g_queue->CallMsgQueue(16) > 0) {}
  }
  CLiveRoomCore::Instance().Uninit();
  if (core) {
    m_app.Destroy();
    core = nullptr;
  }
  if (g_queue) {
    g_queue->RemoveAll(false);
    g_queue->RemoveCallBack(&g_adapter);
    g_queueStore.reset();
    g_queue = nullptr;
  }
  g_sdk = nullptr;
  g_client.reset();
  if (server) {
    server->stop();
    delete server;
    server = nullptr;
  }
  orbocast::OrboSettings::setApiBase(nullptr);
  orbocast::OrboSettings::setTimeouts(0, 0);
}

namespace {

// Runs the idle pass of the launcher's loop once; true when it did any work.
bool IdlePass(World& w) {
  int handled = 0;
  for (int n; (n = w.queue->CallMsgQueue(16)) > 0;) handled += n;
  void* rc = nullptr;
  if (w.core->QueryComponent(L"call_orborccore", &rc) == 0 && rc)
    handled += static_cast<RcMgr::IRcMgr*>(rc)->OnIdle();
  return zavo_test::PumpMessages() || handled > 0;
}

}  // namespace

bool World::PumpUntil(const std::function<bool()>& done) {
  // Real time for the peers; the windows run on the manual clock.
  return zavo_test::WaitUntil(done, kWatchdogMs, [this] { IdlePass(*this); });
}

bool World::PumpWhileProgressing(const std::function<bool()>& done,
                                 const std::function<long long()>& progress) {
  return zavo_test::WaitWhileProgressing(done, progress, kWatchdogMs, 20 * kWatchdogMs,
                                         [this] { IdlePass(*this); });
}

bool World::PumpUntilIdle() {
  return zavo_test::WaitUntilIdle(
      [this] {
        const bool worked = IdlePass(*this);
        // A request stays active until its answer is on the queue. One the
        // client gave up on may still be on its way into the server: read
        // late, it would land in the next test's record.
        const bool requests =
            g_sdk->activeCount() > 0 || g_sdk->pendingCount() > 0 || !server->settled();
        return worked || requests || zavo_test::KitNotifying() ||
               CLiveRoomCore::Instance().PendingPictureCount() > 0;
      },
      kWatchdogMs);
}

bool World::PumpUntilFetched(const std::wstring& url) {
  void* rc = nullptr;
  if (core->QueryComponent(L"call_orborccore", &rc) != 0) return false;
  return zavo_test::WaitUntilFetched(
      static_cast<RcMgr::IRcMgr*>(rc), url, RcMgr::RC_KIND_PICTURE, [this] { IdlePass(*this); },
      kWatchdogMs);
}

std::map<std::string, std::string> World::Fields(const zavo_peer::RecordedRequest& r) {
  std::map<std::string, std::string> out;
  for (const zavo_peer::FormPart& p : r.parts) out[p.name] = p.data;
  return zavo_test::FormFields(r.body.empty() ? r.query : r.body, zavo_test::Plus::kSpace,
                               std::move(out));
}

std::vector<zavo_peer::RecordedRequest> World::Requests(const std::string& path) const {
  std::vector<zavo_peer::RecordedRequest> out;
  for (auto& r : server->requests())
    if (r.path == path) out.push_back(r);
  return out;
}

void World::Serve(const std::string& path, const std::string& body) {
  zavo_peer::Reply reply;
  reply.body = body;
  server->setReply(path, reply);
}

void World::ServeGiftIcon(const std::string& name) {
  zavo_peer::Reply icon;
  icon.contentType = "image/png";
  icon.body = zavo_test::ReadFile(std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/run/gifts_icon_" +
                                  name + ".png");
  server->setReply("/gifts/" + name + ".png", icon);
}

// --- fixture -------------------------------------------------------------------

class RoomTest::CMainWnd final : public CWindowWnd {
 public:
  const wchar_t* GetWindowClassName() const override { return L"ZavoTestMainWnd"; }
};

void RoomTest::SetUp() {
  m_driver.reset(new CUiTestDriver(true, true));
  TestMainFrame& m = mf();
  m = TestMainFrame();
  m.driver = m_driver.get();
  m_main = new CMainWnd;
  m.hwnd = m_main->Create(nullptr, L"Zavo", WS_POPUP | WS_VISIBLE, 0, 0, 0, 1200, 800);
  ASSERT_NE(nullptr, m.hwnd);
  w().network.sid = "sid-1";
  // Replies an earlier test set by path would answer this test's requests.
  w().server->clearReplies();
  w().server->setDefaultReply(zavo_peer::Reply());
  SetInitReply(RoomBody());
  // The bar under the player asks for the follower count of every room.
  zavo_peer::Reply fans;
  fans.body = "{\"code\":0,\"msg\":\"ok\",\"obj\":{\"masterFanNum\":3,\"subStatus\":0}}";
  w().server->setReply("/c/subFans.action", fans);
  w().server->clearRequests();
  CLiveRoomWnd::Makers() = CLiveRoomWnd::SlotMakers();
}

void RoomTest::TearDown() {
  core().ExitLiveRoom();
  // Answers still on their way go to no room.
  EXPECT_TRUE(w().PumpUntilIdle());
  CLiveRoomWnd::Makers() = CLiveRoomWnd::SlotMakers();
  if (IsWindow(m_main->GetHWND())) DestroyWindow(m_main->GetHWND());
  delete m_main;
  m_main = nullptr;
  mf().driver = nullptr;
  m_driver.reset();
}

bool RoomTest::Visible(const wchar_t* name) {
  CLiveRoomWnd* r = room();
  if (!r) return false;
  CControlUI* c = r->GetPaintManager()->FindControl(name);
  return c && c->IsVisible();
}

void RoomTest::SetInitReply(const std::string& body, int status) {
  zavo_peer::Reply reply;
  reply.status = status;
  reply.body = body;
  w().server->setReply("/c/single/init.action", reply);
}

std::string RoomTest::RoomBody(const std::string& extraRoomInfo, const std::string& extraLiveInfo) {
  return "{\"code\":0,\"msg\":\"ok\",\"obj\":{"
         "\"roomInfo\":{\"roomId\":9001,\"masterId\":5,\"masterNo\":88,\"nickName\":\"小明\","
         "\"name\":\"小明的房间\",\"link\":\"http://web.test/88\",\"registCounts\":3" +
         extraRoomInfo +
         "},"
         "\"liveInfo\":{\"limit\":0,\"publicChat\":1,\"token\":\"T\"" +
         extraLiveInfo +
         ",\"order\":{\"1\":{\"masterId\":5,\"liveId\":321,\"liveStatus\":1,\"isMute\":0}}},"
         "\"chatInfo\":{\"chatNodeIp\":\"127.0.0.1\",\"chatNodePort\":4000,\"address\":\"a1\"},"
         "\"userInfo\":{\"userId\":7,\"userType\":0,\"roomRole\":\"0\",\"registStatus\":false}}}";
}

void RoomTest::EnterAndWait(int64_t roomId) {
  ASSERT_TRUE(core().EnterLiveRoom(mf().hwnd, roomId, L""));
  const size_t boxes = mf().boxes.size();
  const size_t titles = mf().titles.size();
  const int hall = mf().hall;
  ASSERT_TRUE(w().PumpUntil([&] {
    return mf().titles.size() > titles || mf().boxes.size() > boxes || mf().hall > hall ||
           Visible(L"vLoadFailureScreen");
  }));
}

ChatHandOffLimits RoomTest::PatientHandOff() {
  ChatHandOffLimits limits;
  limits.waitMs = 4 * kWatchdogMs;
  return limits;
}

void RoomTest::Event(unsigned long id, uintptr_t p1, void* p2, uintptr_t p3, void* p4) {
  w().core->SendEvent(id, reinterpret_cast<void*>(p1), p2, reinterpret_cast<void*>(p3), p4,
                      IAPP_interface::EVENT_RANGE_ALL);
}

}  // namespace roomtest

namespace {

zavo_test::ComponentRegistry g_chatPluginCore;

class ChatPluginEnv final : public ::testing::Environment {
 public:
  void TearDown() override { roomtest::ChatPlugin::Get().Shutdown(); }
};
// Registered during static initialisation, before the world's environment
// (added in main), so it is torn down after the world.
::testing::Environment* const g_chatPluginEnv =
    ::testing::AddGlobalTestEnvironment(new ChatPluginEnv);

}  // namespace

namespace roomtest {

ChatPlugin& ChatPlugin::Get() {
  static ChatPlugin plugin;
  return plugin;
}

IOrboChatRoom* ChatPlugin::Chat() {
  if (m_chat) return m_chat;
  m_module = dlopen(ZAVO_BIN_DIR "/OrboChatRoom.so", RTLD_NOW | RTLD_LOCAL);
  if (!m_module) return nullptr;
  auto startup = reinterpret_cast<PFN_Dll_Startup>(dlsym(m_module, "Dll_Startup"));
  if (!startup || startup(&g_chatPluginCore) != 0) return nullptr;
  auto it = g_chatPluginCore.components.find(L"core_OrboChatRoom");
  m_chat =
      it == g_chatPluginCore.components.end() ? nullptr : static_cast<IOrboChatRoom*>(it->second);
  return m_chat;
}

void ChatPlugin::Shutdown() {
  if (!m_module) return;
  if (auto shutdown = reinterpret_cast<PFN_Dll_Shutdown>(dlsym(m_module, "Dll_Shutdown")))
    shutdown();
  // Left loaded: its log file and statics stay valid until the process ends.
  m_chat = nullptr;
}

}  // namespace roomtest
