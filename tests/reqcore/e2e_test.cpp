// End to end through the real plug-ins: the application core (loaded through
// its exports), the message queue registered as "core_msgqueue", the request
// core plug-in loaded by the plug-in manager, and the shared server API
// client talking to the loopback platform server. The test thread plays the
// UI thread: it pumps the queue the way the idle pass does and an event
// handler at level 4 receives 901 and 903.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AppCoreLoader.h"
#include "FormFields.h"
#include "IAppCore.h"
#include "IMsgQueue.h"
#include "IOrboReqCore.h"
#include "IOrbocast.h"
#include "IPluginMagr.h"
#include "OrboReqRecords.h"
#include "PlatformServer.h"
#include "ReqTestUtil.h"
#include "win32/sync.h"
#include "TempFiles.h"
#include "Wait.h"

using namespace reqtest;
using IAPP_interface::IAppCore;

namespace {

// Runs table rows and single scenarios against canned HTTP replies and compares three results: the
// form the server recorded, the event that came out of the queue, and how often the caller's
// context was released. QueueAdapter offers a queued message to the request core and otherwise
// sends it on as an event, which Recorder turns into an Event that outlives the payload. Server,
// core, queue and recorders are static, built once for the suite in dependency order. A test sets
// the reply, makes the call, then pumps, because events reach the recorders through the pumped
// queue. Release counts are looked up by the key that travels in the context's param1.
struct Event {
  unsigned long id = 0;
  unsigned task = 0;
  // Kept as a bare number. For some tasks it is the value itself, such as 321 for task 424; for
  // others it is the address of a payload that is gone after delivery, so it must not be
  // dereferenced later.
  uintptr_t p2 = 0;
  // Meaning depends on the task: two dataList entries give 2 for task 416, while task 418 passes
  // on the reply's code, such as 3.
  uintptr_t p3 = 0;
  // Tells a null p4 apart from a context whose tag and param1 happen to be empty and zero.
  bool hasContext = false;
  std::string tag;
  // The key given to MakeContext, which ties the event to its entry in ReleaseCounter.
  uintptr_t param1 = 0;
  std::wstring text;     // copy of a text payload
  int64_t recordId = 0;  // an id read from a record payload
};

// Tasks whose 901 payload is a text.
const std::set<unsigned> kTextTasks = {402, 414, 418, 419, 422, 425, 426, 428, 432, 433,
                                       435, 436, 437, 438, 439, 440, 441, 442, 444, 445,
                                       446, 447, 450, 455, 457, 460, 461, 463, 466, 470};

// Stores 901 and 903 as Event objects and ignores other ids. With copyPayload false it keeps just
// the raw numbers and does not touch the payload, which is enough for the level 5 recorder, whose
// list is expected to stay empty.
class Recorder final : public IAPP_interface::IEventHandler {
 public:
  explicit Recorder(bool copyPayload) : m_copy(copyPayload) {}
  // p1 carries the task number and p4 the context. Both must be read before returning, so the tag
  // is copied into a std::string here instead of keeping the pointer.
  int OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) override {
    if (id != 901 && id != 903) return 0;
    Event e;
    e.id = id;
    // Goes through uintptr_t because a pointer cannot be cast directly to a narrower integer on a
    // 64-bit platform.
    e.task = static_cast<unsigned>(reinterpret_cast<uintptr_t>(p1));
    e.p2 = reinterpret_cast<uintptr_t>(p2);
    e.p3 = reinterpret_cast<uintptr_t>(p3);
    const ReqTaskContext* ctx = static_cast<const ReqTaskContext*>(p4);
    if (ctx) {
      e.hasContext = true;
      e.tag = ctx->tag;
      e.param1 = ctx->param1;
    }
    // p2 is a pointer only for certain 901 tasks. In a 903 it can be a small number, such as 2 for
    // an HTTP status failure, and following that as an address would crash.
    if (m_copy && id == 901 && p2) {
      // Handlers copy what they keep: the payload is freed after delivery.
      if (kTextTasks.count(e.task)) e.text = *static_cast<std::wstring*>(p2);
      if (e.task == 425) {
        if (e.p3 == 0) e.recordId = static_cast<RespInitRoomInfo*>(p2)->roomInfo.roomId;
      }
      // The gift payload is read as an array and its first element is enough, because the replies
      // used for task 427 hold exactly one gift, with id 77.
      if (e.task == 427) e.recordId = static_cast<RespGiftInfo*>(p2)[0].giftId;
      if (e.task == 434) e.recordId = static_cast<RespUserTabInfo*>(p2)->masterNo;
    }
    events.push_back(e);
    return 0;
  }
  // Grows in delivery order and has no lock: the tests rely on OnEvent running on the thread that
  // pumps the queue. Clearing or appending invalidates references into it.
  std::vector<Event> events;

 private:
  bool m_copy;
};

// The network plug-in's queue adapter, as the launcher's process has it.
class QueueAdapter final : public IAPP_msgqueue::IMsgCallBack {
 public:
  // Both pointers are borrowed. The adapter must not receive messages once the core is destroyed,
  // so teardown does its last pumping before that.
  QueueAdapter(IAppCore* core, IOrboReqCore* req) : m_core(core), m_req(req) {}
  void OnMsg(const IAPP_msgqueue::TMSGDATA* msg) override {
    // HandleMsg gets a private copy, so the queue's own record stays untouched whatever the
    // request core does with it. The event below is built from that same copy.
    IAPP_msgqueue::TMSGDATA copy = *msg;
    // True means the request core has consumed the message and nothing is forwarded. Messages with
    // id 901 or 903 must come back false, or the recorders would see nothing.
    if (m_req && m_req->HandleMsg(&copy)) return;
    // The level range comes from the message, so whoever queued it decides which handler levels
    // are reached; the adapter has no say.
    m_core->SendEvent(copy.id, copy.p1, copy.p2, copy.p3, copy.p4, copy.levelRange);
  }
  IAppCore* m_core;
  IOrboReqCore* m_req;
};

// Form fields of a recorded request, whichever way the engine sent them.
std::vector<std::pair<std::string, std::string>> Fields(const zavo_peer::RecordedRequest& r) {
  // Without multipart parts, the form is taken from the body, or from the query string when the
  // body is empty.
  if (r.parts.empty()) return zavo_test::FormPairs(r.body.empty() ? r.query : r.body);
  // A list of pairs and not a map, so order and repeated names survive. A second usid slipped in
  // by a value would show up as an additional entry.
  std::vector<std::pair<std::string, std::string>> out;
  for (const zavo_peer::FormPart& p : r.parts) out.push_back({p.name, p.data});
  return out;
}

// Owns the environment that the tests share. SetUp clears what was recorded but does not pump the
// queue, so a test must wait for the events of its own requests before it ends; otherwise they
// would be counted in the next test.
class RequestCoreE2E : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // The temporary directory takes the place of the user's home. It is put into the environment
    // before the core is opened, so that code reading these variables from then on finds the
    // test's directories.
    s_home = zavo_test::MakeTempDir("zavo-reqcore");
    ASSERT_FALSE(s_home.empty());
    setenv("HOME", s_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (s_home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (s_home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (s_home + "/cache").c_str(), 1);

    // The server comes first because its base URL is known only after it has started, and the
    // client settings need that URL before the client is started further down.
    s_server = new zavo_peer::PlatformServer();
    ASSERT_TRUE(s_server->start());
    orbocast::OrboSettings::setApiBase(s_server->baseUrl().c_str());
    orbocast::OrboSettings::setTimeouts(3000, 5);

    s_app = new zavo_test::AppCoreLoader;
    ASSERT_TRUE(s_app->Open()) << s_app->error();
    s_core = s_app->core();

    // Constructed here and not as a plain static, so that its lifetime runs from suite set-up to
    // the reset in teardown.
    s_queueStore.emplace();
    s_queue = &*s_queueStore;
    // Cast to the interface first, so that the registered address is that of the IMsgQueue part.
    // Components are handed out as void*, and a void* cannot be adjusted to another base class
    // afterwards. Registering comes before the request core plug-in is loaded, so a lookup during
    // loading would find the queue.
    s_queueCookie = s_core->RegisterComponent(L"core_msgqueue",
                                              static_cast<IAPP_msgqueue::IMsgQueue*>(s_queue));

    void* found = nullptr;
    ASSERT_EQ(0, s_core->QueryComponent(L"core_eventmagr", &found));
    s_events = static_cast<IAPP_interface::IEvent*>(found);
    // Level 4 copies payloads for the checks. Level 5 is there to prove that nothing gets past
    // level 4, so it has no need to look inside them.
    s_level4 = new Recorder(true);
    s_level5 = new Recorder(false);
    s_events->AddHandler(4, s_level4);
    s_events->AddHandler(5, s_level5);

    // The network plug-in starts the shared client in the product.
    s_client = orbocast::OrboFactory::getOrbocast();
    // Started after the API base and timeouts are set and before the plug-in is loaded, so the
    // client already runs when the first request is made.
    ASSERT_EQ(0, s_client->start());

    ASSERT_EQ(0, s_app->Load("OrboRequestCore"));
    // Can be asked for only after the plug-in has been loaded, and it yields the pointer that the
    // adapter needs. That is why the adapter is created and attached last.
    s_req = s_app->Query<IOrboReqCore>(L"orbo_reqcore");
    ASSERT_NE(nullptr, s_req);
    s_adapter = new QueueAdapter(s_core, s_req);
    s_queue->AddCallBack(s_adapter);
  }

  // The order matters: drain the queue while the core still exists, destroy the core, empty the
  // queue and detach the adapter, and only then delete the objects that the core and the queue
  // pointed to.
  static void TearDownTestSuite() {
    if (s_queue) {
      // The last test leaves its checked events behind. Dropping them first means that whatever
      // the drain below records is an event no test waited for.
      s_level4->events.clear();
      while (s_queue->CallMsgQueue(16) > 0) {}
      // Every request of the tests has been answered and counted.
      for (const Event& e : s_level4->events)
        ADD_FAILURE() << "event without a request: " << e.id << "/" << e.task << " " << e.tag;
    }
    if (s_core) {
      s_app->Destroy();  // shuts the request core down, which stops the shared client
      s_core = nullptr;
    }
    if (s_queue) {
      // Nothing may be delivered any more, because the adapter still points to the destroyed core.
      // The queue is therefore emptied and the callback removed before the queue object itself
      // goes.
      s_queue->RemoveAll(false);
      if (s_adapter) s_queue->RemoveCallBack(s_adapter);
      s_queueStore.reset();
      s_queue = nullptr;
    }
    // Drops the reference held by the tests; the client has already been stopped by the
    // destruction of the core.
    s_client.reset();
    // Deleted after RemoveCallBack, so the queue does not keep a pointer to a dead adapter.
    delete s_adapter;
    // The recorders were handed to the event manager as raw pointers and are not unregistered, so
    // they have to live until the core is destroyed.
    delete s_level4;
    delete s_level5;
    // Stopped after the client, so the client does not lose its server while it is still shutting
    // down.
    if (s_server) {
      s_server->stop();
      delete s_server;
      s_server = nullptr;
    }
    // The settings are changed through static calls and would otherwise outlive the suite,
    // pointing at a server that has stopped.
    orbocast::OrboSettings::setApiBase(nullptr);
    orbocast::OrboSettings::setTimeouts(0, 0);
    zavo_test::RemoveTree(s_home);
  }

 protected:
  void SetUp() override {
    // A failed assertion in SetUpTestSuite merely returns from that function. This check turns an
    // incomplete set-up into a clear failure instead of a call through a null pointer.
    ASSERT_NE(nullptr, s_req);
    m_method = s_req->GetReqMethod();
    ASSERT_NE(nullptr, m_method);
    s_level4->events.clear();
    s_level5->events.clear();
    s_server->clearRequests();
  }

  // Pumps the queue like the idle pass until n events arrived (watchdog 8 s).
  bool PumpUntil(size_t n) {
    // Counts what the level 4 recorder holds since its last clear, so old events must be cleared
    // before the call. It is satisfied by n or more; a test that needs an exact number has to
    // drain the queue and compare the size.
    return zavo_test::WaitUntil([n] { return s_level4->events.size() >= n; }, 8000,
                                [] {
                                  // The queue's event ends the wait as soon as something is pushed.
                                  WaitForSingleObject(s_queue->getHandle(), 50);
                                  // Runs whether the wait was signalled or timed out after 50 ms,
                                  // and repeats until a call reports nothing handled, so several
                                  // queued messages are delivered in one pass.
                                  while (s_queue->CallMsgQueue(16) > 0) {}
                                });
  }

  static std::string s_home;
  static zavo_peer::PlatformServer* s_server;
  static zavo_test::AppCoreLoader* s_app;
  // Belongs to the loader. It is set to null once the loader has destroyed the core, and a null
  // value makes teardown skip that step.
  static IAppCore* s_core;
  // Points into s_queueStore and is null whenever the store is empty, so it doubles as the flag
  // that tells teardown whether there is a queue to drain.
  static IAPP_msgqueue::CMsgQueue* s_queue;
  static std::optional<IAPP_msgqueue::CMsgQueue> s_queueStore;
  static void* s_queueCookie;
  static IAPP_interface::IEvent* s_events;
  // Holds the events that the tests check; PumpUntil counts these and no others.
  static Recorder* s_level4;
  static Recorder* s_level5;
  static IOrboReqCore* s_req;
  static boost::shared_ptr<orbocast::IOrbocast> s_client;
  static QueueAdapter* s_adapter;
  // Fetched again for each test but not owned; ComponentContract checks that repeated calls return
  // the same object.
  IOrboReqMethod* m_method = nullptr;
};

std::string RequestCoreE2E::s_home;
// The null initial values are what SetUp and the teardown conditions rely on when set-up stops
// half way.
zavo_peer::PlatformServer* RequestCoreE2E::s_server = nullptr;
zavo_test::AppCoreLoader* RequestCoreE2E::s_app = nullptr;
IAppCore* RequestCoreE2E::s_core = nullptr;
IAPP_msgqueue::CMsgQueue* RequestCoreE2E::s_queue = nullptr;
std::optional<IAPP_msgqueue::CMsgQueue> RequestCoreE2E::s_queueStore;
void* RequestCoreE2E::s_queueCookie = nullptr;
IAPP_interface::IEvent* RequestCoreE2E::s_events = nullptr;
Recorder* RequestCoreE2E::s_level4 = nullptr;
Recorder* RequestCoreE2E::s_level5 = nullptr;
IOrboReqCore* RequestCoreE2E::s_req = nullptr;
boost::shared_ptr<orbocast::IOrbocast> RequestCoreE2E::s_client;
QueueAdapter* RequestCoreE2E::s_adapter = nullptr;

// Wraps one request method with its arguments filled in, leaving the object and the context to the
// test. The result is the immediate answer of the call: 0 for accepted, another value for refused.
typedef std::function<int(IOrboReqMethod*, const ReqTaskContext*)> Call;
// Compared as a whole, so a missing, surplus, repeated or reordered field fails the test.
typedef std::vector<std::pair<std::string, std::string>> FieldList;

// One request with its canned reply and the event it must produce.
struct E2ECase {
  // Used both as the trace label and as the context tag, so it must come back unchanged in the
  // event.
  const char* name;
  Call call;
  const char* path;
  // Values stand as the request is expected to carry them: the avatar URL is percent-encoded,
  // while the feedback text keeps its & and = characters.
  FieldList fields;  // exactly these form fields, in this order
  // Sent as the response body; the status stays at the Reply default.
  const char* reply;
  unsigned long eventId;
  unsigned task;
  // For text tasks this is the reply's code, as in 5 for send_gift. For lists it is the number of
  // entries, as in 3 for the three HDLIST items.
  uintptr_t p3;
  // Null means that the text is not compared, not that it must be empty.
  const wchar_t* text;  // expected text payload, or null
};

// For a row that expects a text, this reply means p3 is 0 and the text is "ok".
const char kOk[] = "{\"code\":0,\"msg\":\"ok\"}";

// Builds the rows that one test runs in order. A path may appear twice, as sendgift does, because
// its reply is set again before each call. Positive codes still arrive as 901, for example 100002
// for come_into_room, whereas code -7 for send_gift ends in a 903. The followed id 8589934593 is
// 2^33 + 1, so a cut to 32 bits would send 1.
std::vector<E2ECase> Cases() {
  using M = IOrboReqMethod;
  return {
      {"get_myself_info",
       [](M* m, const ReqTaskContext* c) { return m->GetMyselfInfo("u1", c); },
       "/c/masterInfo.action",
       {{"platform", "2"}, {"usid", "u1"}},
       "{\"code\":0,\"obj\":{\"jinbi\":5}}",
       901,
       401,
       1,
       nullptr},
      {"update_myself_info",
       [](M* m, const ReqTaskContext* c) {
         // The numbers 1, 3, 11 and 12 are all different, so two swapped fields among sex,
         // constellation, province and city cannot go unnoticed.
         return m->UpdateMyselfInfo("u1", "Ann", 1, "2000-01-01", 3, 11, 12, "addr", c);
       },
       "/c/updateInfo.action",
       {{"platform", "2"},
        {"usid", "u1"},
        {"name", "Ann"},
        {"sex", "1"},
        {"birthday", "2000-01-01"},
        {"constellation", "3"},
        {"province", "11"},
        {"city", "12"},
        {"address", "addr"}},
       kOk,
       901,
       402,
       0,
       L"ok"},
      {"update_avatar_url",
       [](M* m, const ReqTaskContext* c) { return m->UpdateAvatarUrl("u1", "http://p/1.png", c); },
       "/c/upLoadPhoto.action",
       {{"platform", "2"}, {"usid", "u1"}, {"url", "http%3A%2F%2Fp%2F1.png"}},
       kOk,
       901,
       415,
       0,
       nullptr},
      {"get_follow_masters",
       [](M* m, const ReqTaskContext* c) { return m->GetFollowMasters("u1", 2, 20, c); },
       "/c/subInfo.action",
       {{"platform", "2"}, {"usid", "u1"}, {"pnum", "2"}, {"psize", "20"}},
       "{\"code\":0,\"obj\":{\"dataList\":[{},{}]}}",
       901,
       416,
       2,
       nullptr},
      {"add_follow",
       [](M* m, const ReqTaskContext* c) { return m->AddFollowMaster("u1", 8589934593LL, c); },
       "/c/dosub.action",
       {{"platform", "2"}, {"usid", "u1"}, {"subid", "8589934593"}},
       "{\"code\":3,\"msg\":\"already\"}",
       901,
       418,
       3,
       L"already"},
      {"delete_follow",
       [](M* m, const ReqTaskContext* c) { return m->DeleteFollowMaster("u1", 7, c); },
       "/c/unsub.action",
       {{"platform", "2"}, {"usid", "u1"}, {"subid", "7"}},
       kOk,
       901,
       419,
       0,
       L"ok"},
      {"recommend_masters",
       [](M* m, const ReqTaskContext* c) { return m->RecommendMasters(6, c); },
       "/c/recomendMaster.action",
       {{"platform", "2"}, {"psize", "6"}},
       "{\"code\":0,\"obj\":[{}]}",
       901,
       420,
       1,
       nullptr},
      {"recommend_activity",
       [](M* m, const ReqTaskContext* c) { return m->RecommendActivity(4, c); },
       "/c/clientActivity.action",
       {{"platform", "2"}, {"count", "4"}},
       "{\"code\":0,\"obj\":{\"HDLIST\":[{},{},{}]}}",
       901,
       421,
       3,
       nullptr},
      {"feedback_cannot_add_fields",
       [](M* m, const ReqTaskContext* c) {
         // The text looks like further form fields. It has to arrive as one info value; if it were
         // split, the recorded form would hold a second usid and an x, and the comparison would
         // fail.
         return m->UsersFeedback("u1", 2, "bad&usid=evil&x=1", c);
       },
       "/c/feedBack.action",
       {{"platform", "2"}, {"usid", "u1"}, {"type", "2"}, {"info", "bad&usid=evil&x=1"}},
       kOk,
       901,
       422,
       0,
       L"ok"},
      {"keep_heart",
       [](M* m, const ReqTaskContext* c) { return m->KeepHeart("u1", c); },
       "/c/heart.action",
       {{"platform", "2"}, {"usid", "u1"}},
       "{\"code\":0,\"obj\":{}}",
       901,
       423,
       0,
       nullptr},
      {"online_users",
       [](M* m, const ReqTaskContext* c) { return m->GetOnlineUsers(c); },
       "/c/uonline.action",
       {{"platform", "2"}},
       "{\"code\":0,\"obj\":321}",
       901,
       424,
       0,
       nullptr},
      {"init_live_room",
       [](M* m, const ReqTaskContext* c) { return m->InitLiveRoom("u1", 9001, c); },
       "/c/single/init.action",
       {{"platform", "2"}, {"roomId", "9001"}, {"usid", "u1"}},
       "{\"code\":0,\"obj\":{\"roomInfo\":{\"roomId\":9001},\"liveInfo\":{\"token\":\"T\"}}}",
       901,
       425,
       0,
       nullptr},
      {"gift_interface",
       [](M* m, const ReqTaskContext* c) { return m->GiftInterface(c); },
       "/c/gift.action",
       {{"platform", "2"}},
       "{\"code\":0,\"obj\":{\"gifts\":[{\"giftId\":77}]}}",
       901,
       427,
       1,
       nullptr},
      {"send_speaker",
       [](M* m, const ReqTaskContext* c) { return m->SendSpeaker("u1", 5, "hi all", c); },
       "/c/speaker.action",
       {{"platform", "2"}, {"usid", "u1"}, {"msg", "hi%20all"}, {"roomId", "5"}},
       kOk,
       901,
       428,
       0,
       L"ok"},
      {"prop_interface",
       [](M* m, const ReqTaskContext* c) { return m->PropInterface("u1", c); },
       "/c/prop.action",
       {{"platform", "2"}, {"usid", "u1"}},
       "{\"code\":0,\"obj\":{\"STORE\":[{}]}}",
       901,
       431,
       1,
       nullptr},
      {"buy_number",
       [](M* m, const ReqTaskContext* c) { return m->BuyNumber("u1", 666, c); },
       "/c/buyno.action",
       {{"platform", "2"}, {"usid", "u1"}, {"no", "666"}},
       kOk,
       901,
       432,
       0,
       L"ok"},
      {"send_gift",
       [](M* m, const ReqTaskContext* c) { return m->SendGift("u1", 3, 12, 0, 9001, true, c); },
       "/c/sendgift.action",
       {{"platform", "2"},
        {"usid", "u1"},
        {"count", "3"},
        {"giftId", "12"},
        {"receiverId", "0"},
        {"roomId", "9001"},
        {"isGift", "true"}},
       "{\"code\":5,\"msg\":\"sent\"}",
       901,
       433,
       5,
       L"sent"},
      {"view_user_info",
       [](M* m, const ReqTaskContext* c) { return m->ViewUserInfo(4242, 9001, c); },
       "/c/masterTabInfo.action",
       {{"platform", "2"}, {"masterNo", "4242"}, {"roomId", "9001"}},
       "{\"code\":0,\"obj\":{\"masterNo\":4242}}",
       901,
       434,
       1,
       nullptr},
      {"come_into_room",
       [](M* m, const ReqTaskContext* c) { return m->ComeIntoRoom("u1", 9001, 2, "pw", c); },
       "/c/single/comein.action",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "9001"}, {"type", "2"}, {"pwd", "pw"}},
       "{\"code\":100002,\"msg\":\"wrong\"}",
       901,
       426,
       100002,
       L"wrong"},
      {"set_type",
       [](M* m, const ReqTaskContext* c) { return m->Single_SetType("u1", 9001, 1, "pw1", c); },
       "/c/single/settype.action",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "9001"}, {"type", "1"}, {"pwd", "pw1"}},
       kOk,
       901,
       435,
       0,
       L"ok"},
      {"dispart",
       [](M* m, const ReqTaskContext* c) { return m->Single_Dispart("u1", c); },
       "/c/single/dispart.action",
       {{"platform", "2"}, {"usid", "u1"}},
       kOk,
       901,
       436,
       0,
       L"ok"},
      {"user_hidden",
       [](M* m, const ReqTaskContext* c) { return m->SetUserHidden("u1", 1, c); },
       "/c/uhidden.action",
       {{"platform", "2"}, {"usid", "u1"}, {"hideStatus", "1"}},
       kOk,
       901,
       437,
       0,
       L"ok"},
      {"set_chat",
       [](M* m, const ReqTaskContext* c) { return m->Single_SetChat("u1", 9001, 1, c); },
       "/c/single/setchat.action",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "9001"}, {"flag", "1"}},
       kOk,
       901,
       438,
       0,
       L"ok"},
      {"set_mike",
       [](M* m, const ReqTaskContext* c) { return m->Single_SetMike("u1", 9001, 44, c); },
       "/c/single/setmike.action",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "9001"}, {"masterId", "44"}},
       kOk,
       901,
       439,
       0,
       L"ok"},
      {"set_offline_video",
       [](M* m, const ReqTaskContext* c) {
         // The URL is expected percent-encoded, and ahead of roomId although the method takes the
         // room first. The field list follows the form's order, not the argument order.
         return m->Single_SetOfflineVideo("u1", 9001, "http://v/1.flv", c);
       },
       "/c/single/setvideo.action",
       {{"platform", "2"}, {"usid", "u1"}, {"url", "http%3A%2F%2Fv%2F1.flv"}, {"roomId", "9001"}},
       kOk,
       901,
       440,
       0,
       L"ok"},
      {"set_notice",
       [](M* m, const ReqTaskContext* c) {
         // The method takes text, type, link, but the form carries type before text. The distinct
         // values "n", 2 and "l" show which argument ended up where.
         return m->Single_SetNotice("u1", 9001, "n", 2, "l", c);
       },
       "/c/single/setnotice.action",
       {{"platform", "2"},
        {"usid", "u1"},
        {"roomId", "9001"},
        {"type", "2"},
        {"text", "n"},
        {"url", "l"}},
       kOk,
       901,
       441,
       0,
       L"ok"},
      {"end_live",
       [](M* m, const ReqTaskContext* c) { return m->Single_EndLive("u1", 31, 4, c); },
       "/c/single/endlive.action",
       {{"platform", "2"}, {"usid", "u1"}, {"liveId", "31"}, {"closeCode", "4"}},
       kOk,
       901,
       442,
       0,
       L"ok"},
      {"live_status",
       [](M* m, const ReqTaskContext* c) { return m->GetMasterLiveStatus(44, c); },
       "/c/liveStatus.action",
       {{"platform", "2"}, {"masterId", "44"}},
       "{\"code\":2,\"obj\":{\"liveStatus\":1}}",
       901,
       443,
       2,
       nullptr},
      {"ban_chat",
       [](M* m, const ReqTaskContext* c) { return m->Single_DoBanChat("u1", 9001, 55, c); },
       "/c/single/dobanchat.action",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "9001"}, {"targetUserId", "55"}},
       kOk,
       901,
       444,
       0,
       L"ok"},
      {"unban_chat",
       [](M* m, const ReqTaskContext* c) { return m->Single_UnBanChat("u1", 9001, 55, c); },
       "/c/single/unbanchat.action",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "9001"}, {"targetUserId", "55"}},
       kOk,
       901,
       445,
       0,
       L"ok"},
      {"ban_ip_cannot_add_fields",
       [](M* m, const ReqTaskContext* c) {
         // The same trap in the address argument: a split value would give the form a second
         // roomId of 1 next to 9001.
         return m->Single_DoBanIp("u1", 9001, 55, "1.2.3.4&roomId=1", c);
       },
       "/c/single/dobanip.action",
       {{"platform", "2"},
        {"usid", "u1"},
        {"roomId", "9001"},
        {"targetUserId", "55"},
        {"ip", "1.2.3.4&roomId=1"}},
       kOk,
       901,
       446,
       0,
       L"ok"},
      {"kick",
       [](M* m, const ReqTaskContext* c) { return m->Single_DoKick("u1", 9001, 55, c); },
       "/c/single/dokick.action",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "9001"}, {"targetUserId", "55"}},
       kOk,
       901,
       447,
       0,
       L"ok"},
      {"naming",
       [](M* m, const ReqTaskContext* c) { return m->Single_Naming(44, 31, c); },
       "/c/single/naming.action",
       {{"platform", "2"}, {"masterId", "44"}, {"liveId", "31"}},
       "{\"code\":0,\"obj\":{\"list\":[{},{}]}}",
       901,
       448,
       2,
       nullptr},
      {"week_star",
       [](M* m, const ReqTaskContext* c) { return m->Single_WeekStar(44, c); },
       "/c/weekStar.action",
       {{"platform", "2"}, {"masterId", "44"}, {"num", "5"}},
       "{\"code\":0,\"obj\":[{},{},{}]}",
       901,
       449,
       3,
       nullptr},
      {"transfer",
       [](M* m, const ReqTaskContext* c) { return m->Single_Transfer("u1", 9001, 66, c); },
       "/c/single/transfer.action",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "9001"}, {"tmasterNo", "66"}},
       kOk,
       901,
       450,
       0,
       L"ok"},
      {"fans",
       [](M* m, const ReqTaskContext* c) { return m->GetFansNumber("", 44, c); },
       "/c/subFans.action",
       {{"platform", "2"}, {"subid", "44"}},
       "{\"code\":0,\"obj\":{\"masterFanNum\":3}}",
       901,
       451,
       0,
       nullptr},
      {"hot_rooms",
       [](M* m, const ReqTaskContext* c) { return m->RecommendHotLivingRoom(c); },
       "/c/hotRoom.action",
       {{"platform", "2"}},
       "{\"code\":0,\"obj\":[{}]}",
       901,
       452,
       1,
       nullptr},
      {"spread",
       [](M* m, const ReqTaskContext* c) { return m->GetSpread(c); },
       "/c/spread.action",
       {{"platform", "2"}},
       "{\"code\":0,\"obj\":{}}",
       901,
       453,
       0,
       nullptr},
      {"advertisement",
       [](M* m, const ReqTaskContext* c) { return m->GetAdvertisement(c); },
       "/c/advert.action",
       {{"platform", "2"}},
       "{\"code\":0,\"obj\":{}}",
       901,
       454,
       0,
       nullptr},
      {"toggle_private",
       [](M* m, const ReqTaskContext* c) { return m->SetTogglePrivate("u1", 0, c); },
       "/c/single/toggleprivate.action",
       {{"platform", "2"}, {"usid", "u1"}, {"flag", "0"}},
       kOk,
       901,
       455,
       0,
       L"ok"},
      {"game_url",
       [](M* m, const ReqTaskContext* c) { return m->GetGameURL(c); },
       "/c/game.action",
       {{"platform", "2"}},
       "{\"code\":0,\"obj\":[{},{}]}",
       901,
       456,
       2,
       nullptr},
      {"room_admin",
       [](M* m, const ReqTaskContext* c) { return m->SetRoomAdmin("u1", 9001, 55, 1, c); },
       "/c/setadmin.action",
       {{"platform", "2"},
        {"usid", "u1"},
        {"roomId", "9001"},
        {"targetUserId", "55"},
        {"flag", "1"}},
       kOk,
       901,
       457,
       0,
       L"ok"},
      {"balance",
       [](M* m, const ReqTaskContext* c) { return m->GetMyBalance("u1", c); },
       "/c/balance.action",
       {{"platform", "2"}, {"usid", "u1"}},
       "{\"code\":0,\"obj\":{\"jinbi\":900}}",
       901,
       459,
       0,
       nullptr},
      {"report_remind",
       [](M* m, const ReqTaskContext* c) { return m->ReportRemind("u1", 44, c); },
       "/c/subread.action",
       {{"platform", "2"}, {"usid", "u1"}, {"subid", "44"}},
       kOk,
       901,
       460,
       0,
       L"ok"},
      {"fly_screen_cannot_add_fields",
       [](M* m, const ReqTaskContext* c) {
         // Here the receiver's name carries the extra usid, and it must stay part of receiverName.
         return m->SendFlyScreen("u1", 111, 9001, "hey", 7, "Bob&usid=evil", c);
       },
       "/c/flyScreen.action",
       {{"platform", "2"},
        {"usid", "u1"},
        {"flyId", "111"},
        {"roomId", "9001"},
        {"msg", "hey"},
        {"receiverId", "7"},
        {"receiverName", "Bob&usid=evil"}},
       "{\"code\":14,\"msg\":\"too long\"}",
       901,
       461,
       14,
       L"too long"},
      {"lucky_draw",
       [](M* m, const ReqTaskContext* c) { return m->GetLuckyDrawInfo("u1", 44, c); },
       "/c/getDrawStat.action",
       {{"platform", "2"}, {"masterId", "44"}, {"usid", "u1"}},
       "{\"code\":0,\"obj\":{}}",
       901,
       462,
       1,
       nullptr},
      {"join_grab",
       [](M* m, const ReqTaskContext* c) { return m->JoinGrabGiftList("u1", 44, c); },
       "/c/joinQueue.action",
       {{"platform", "2"}, {"usid", "u1"}, {"masterId", "44"}},
       kOk,
       901,
       463,
       0,
       L"ok"},
      {"redpacket_info",
       [](M* m, const ReqTaskContext* c) { return m->GetGradRedpacketInfo("", 9001, c); },
       "/c/redBagRoomInit.action",
       {{"platform", "2"}, {"roomId", "9001"}},
       "{\"code\":0,\"obj\":{\"hasJoin\":1}}",
       901,
       469,
       1,
       nullptr},
      {"grab_redpacket",
       [](M* m, const ReqTaskContext* c) { return m->GradRedpacket("u1", 9001, c); },
       "/c/grabRedBag.action",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "9001"}},
       "{\"code\":9,\"msg\":\"level\"}",
       901,
       470,
       9,
       L"level"},
      {"signin",
       [](M* m, const ReqTaskContext* c) { return m->QuerySigninInfo("u1", c); },
       "/c/query.action",
       {{"platform", "2"}, {"usid", "u1"}},
       "{\"code\":0,\"obj\":{\"index\":1}}",
       901,
       464,
       0,
       nullptr},
      {"my_gifts",
       [](M* m, const ReqTaskContext* c) { return m->MyGifts("u1", c); },
       "/c/myGifts.action",
       {{"platform", "2"}, {"usid", "u1"}},
       "{\"code\":0,\"obj\":[{},{}]}",
       901,
       465,
       2,
       nullptr},
      {"open_box",
       [](M* m, const ReqTaskContext* c) { return m->OpenTreasureBox("u1", 2, 9001, c); },
       "/c/boxDuang.action",
       {{"platform", "2"}, {"usid", "u1"}, {"roomId", "9001"}, {"box", "2"}},
       "{\"code\":0,\"obj\":\"100 coins\"}",
       901,
       466,
       0,
       L"100 coins"},
      {"box_list",
       [](M* m, const ReqTaskContext* c) { return m->QueryTreasureBoxList(c); },
       "/c/boxList.action",
       {{"platform", "2"}},
       "{\"code\":0,\"obj\":[{},{},{}]}",
       901,
       467,
       3,
       nullptr},
      {"box_status",
       [](M* m, const ReqTaskContext* c) { return m->QueryTreasureBoxStatus("", c); },
       "/c/boxStatus.action",
       {{"platform", "2"}},
       "{\"code\":0,\"obj\":{\"box\":[1,0,1]}}",
       901,
       468,
       1,
       nullptr},
      {"medal_list",
       [](M* m, const ReqTaskContext* c) { return m->GetMedalList(c); },
       "/c/hd_listAll.action",
       {{"platform", "2"}},
       "{\"code\":0,\"obj\":{\"medalList\":[{}]}}",
       901,
       471,
       1,
       nullptr},
      // Failures: success test, HTTP status, non-JSON body.
      {"gift_negative_code",
       [](M* m, const ReqTaskContext* c) { return m->SendGift("u2", 1, 1, 0, 1, false, c); },
       "/c/sendgift.action",
       {{"platform", "2"},
        {"usid", "u2"},
        {"count", "1"},
        {"giftId", "1"},
        {"receiverId", "0"},
        {"roomId", "1"},
        {"isGift", "false"}},
       "{\"code\":-7,\"msg\":\"no\"}",
       903,
       433,
       0,
       nullptr},
      {"masters_not_json",
       [](M* m, const ReqTaskContext* c) { return m->RecommendMasters(9, c); },
       "/c/recomendMaster.action",
       {{"platform", "2"}, {"psize", "9"}},
       "<html>gateway</html>",
       903,
       420,
       0,
       nullptr},
  };
}

// Sends the rows one after another, waiting for the event of one before starting the next, so that
// the recorded request and event can belong only to the current row.
TEST_F(RequestCoreE2E, EveryRequestIsSentAndItsResultDeliveredOnTheUiThread) {
  for (const E2ECase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Cleared per row and not just per test, because PumpUntil(1) would otherwise succeed at once
    // on the previous row's event.
    s_level4->events.clear();
    s_server->clearRequests();
    zavo_peer::Reply reply;
    reply.body = c.reply;
    s_server->setReply(c.path, reply);
    // Each row gets its own key, so the release count read below is not mixed with that of another
    // row.
    const uintptr_t key = NextKey();
    {
      // The context lives only inside this block. A tag and key that come back correctly after it
      // must come from a copy made during the call.
      ReqTaskContext ctx = MakeContext(c.name, key);
      ASSERT_EQ(0, c.call(m_method, &ctx));
      std::memset(&ctx, 0, sizeof ctx);  // the caller may reuse its context at once
    }
    ASSERT_TRUE(PumpUntil(1)) << "no event";
    // Refers into the recorder's vector, so the queue must not be pumped and the list not cleared
    // while e is in use.
    const Event& e = s_level4->events.front();
    EXPECT_EQ(c.eventId, e.id);
    EXPECT_EQ(c.task, e.task);
    EXPECT_EQ(c.p3, e.p3);
    EXPECT_TRUE(e.hasContext);
    EXPECT_EQ(c.name, e.tag);
    EXPECT_EQ(key, e.param1);
    if (c.text) {
      EXPECT_EQ(std::wstring(c.text), e.text);
    }
    EXPECT_EQ(1, ReleaseCounter::Get().Count(key));  // released once, after delivery

    // Shows that the request was sent exactly once, and stops the test before front() is called on
    // an empty list.
    ASSERT_EQ(1u, s_server->requestCount());
    const zavo_peer::RecordedRequest r = s_server->requests().front();
    EXPECT_EQ(c.path, r.path);
    EXPECT_EQ(c.fields, Fields(r));
  }
  // This recorder is not cleared inside the loop, so the check covers all rows at once.
  EXPECT_TRUE(s_level5->events.empty());  // 901 and 903 stop at level 4
}

// Looks at the content of p2, which the table test leaves out, and makes its calls without a
// context.
TEST_F(RequestCoreE2E, RecordPayloadsAndValuesArriveWhole) {
  struct Case {
    Call call;
    const char* path;
    const char* reply;
    unsigned task;
    // Zero means no comparison, because for record payloads p2 is an address that cannot be known
    // beforehand.
    uintptr_t p2;      // value payloads
    int64_t recordId;  // record payloads
  } cases[] = {
      {[](IOrboReqMethod* m, const ReqTaskContext* c) { return m->GetOnlineUsers(c); },
       "/c/uonline.action", "{\"code\":0,\"obj\":321}", 424, 321, 0},
      {[](IOrboReqMethod* m, const ReqTaskContext* c) { return m->GetMyBalance("u3", c); },
       "/c/balance.action", "{\"code\":0,\"obj\":{\"jinbi\":900}}", 459, 900, 0},
      {[](IOrboReqMethod* m, const ReqTaskContext* c) {
         // The room id is 2^33 + 5. A cut to 32 bits on the way out or back would turn it into 5.
         return m->InitLiveRoom("u3", 8589934597LL, c);
       },
       "/c/single/init.action", "{\"code\":0,\"obj\":{\"roomInfo\":{\"roomId\":8589934597}}}", 425,
       0, 8589934597LL},
      {[](IOrboReqMethod* m, const ReqTaskContext* c) { return m->GiftInterface(c); },
       "/c/gift.action", "{\"code\":0,\"obj\":{\"gifts\":[{\"giftId\":77}]}}", 427, 0, 77},
      {[](IOrboReqMethod* m, const ReqTaskContext* c) { return m->ViewUserInfo(4242, 1, c); },
       "/c/masterTabInfo.action", "{\"code\":0,\"obj\":{\"masterNo\":4242}}", 434, 0, 4242},
  };
  for (const Case& c : cases) {
    s_level4->events.clear();
    zavo_peer::Reply reply;
    reply.body = c.reply;
    s_server->setReply(c.path, reply);
    ASSERT_EQ(0, c.call(m_method, nullptr));
    ASSERT_TRUE(PumpUntil(1)) << c.task;
    const Event& e = s_level4->events.front();
    EXPECT_EQ(c.task, e.task);
    EXPECT_FALSE(e.hasContext);  // a null context travels as a null p4
    if (c.p2) {
      EXPECT_EQ(c.p2, e.p2);
    }
    if (c.recordId) {
      EXPECT_EQ(c.recordId, e.recordId);
    }
  }
}

// Two requests of different kinds meet the same HTTP 500. Both must fail with a single 903, but
// with different details in p2 and p3.
TEST_F(RequestCoreE2E, TransportFailuresEndInOne903) {
  zavo_peer::Reply status500;
  status500.status = 500;
  status500.body = "oops";
  s_server->setReply("/c/single/init.action", status500);
  s_server->setReply("/c/sendgift.action", status500);
  const uintptr_t initKey = NextKey();
  const uintptr_t giftKey = NextKey();
  ReqTaskContext init = MakeContext("init_live_room", initKey);
  ReqTaskContext gift = MakeContext("Send_Gift", giftKey);
  // Both requests are started before any pumping, so their events may arrive in either order. The
  // loop below therefore tells them apart by task and not by position.
  ASSERT_EQ(0, m_method->InitLiveRoom("u4", 77, &init));
  ASSERT_EQ(0, m_method->SendGift("u4", 1, 2, 0, 77, false, &gift));
  ASSERT_TRUE(PumpUntil(2));
  // Give a stray third event a chance to show up before checking.
  while (s_queue->CallMsgQueue(16) > 0) {}
  // PumpUntil(2) accepts more than two events, so the exact number is checked separately after the
  // drain.
  ASSERT_EQ(2u, s_level4->events.size());
  for (const Event& e : s_level4->events) {
    EXPECT_EQ(903u, e.id);
    // The room request reports the kind of failure and the status, 2 and 500. The gift request
    // gets zeros in both places for the same response.
    if (e.task == 425) {
      EXPECT_EQ(2u, e.p2);    // HTTP status failure
      EXPECT_EQ(500u, e.p3);  // the status
      EXPECT_EQ(initKey, e.param1);
    } else {
      EXPECT_EQ(433u, e.task);
      EXPECT_EQ(0u, e.p2);
      EXPECT_EQ(0u, e.p3);
      EXPECT_EQ(giftKey, e.param1);
    }
  }
  EXPECT_EQ(1, ReleaseCounter::Get().Count(initKey));
  EXPECT_EQ(1, ReleaseCounter::Get().Count(giftKey));
}

// A reply nested deeper than the JSON library allows used to throw on the
// engine's thread and end the process. It is now a failure of its request,
// on the completion and on the failure path, and the client carries on.
TEST_F(RequestCoreE2E, AReplyNestedTooDeepFailsItsRequestAndTheClientLivesOn) {
  zavo_peer::Reply deep;
  // A body of 1001 opening brackets, which makes arrays nested 1001 levels deep.
  deep.body = std::string(1001, '[');
  s_server->setReply("/c/recomendMaster.action", deep);
  // Changes the object after it was passed for the first path. This counts on setReply keeping its
  // own copy, so that just the gift request sees status 500.
  deep.status = 500;
  s_server->setReply("/c/sendgift.action", deep);
  const uintptr_t mastersKey = NextKey();
  const uintptr_t giftKey = NextKey();
  ReqTaskContext masters = MakeContext("masters_deep", mastersKey);
  ReqTaskContext gift = MakeContext("gift_deep", giftKey);
  ASSERT_EQ(0, m_method->RecommendMasters(9, &masters));
  ASSERT_EQ(0, m_method->SendGift("u5", 1, 2, 0, 78, false, &gift));
  ASSERT_TRUE(PumpUntil(2));
  for (const Event& e : s_level4->events) {
    EXPECT_EQ(903u, e.id) << e.task;
    // The arrival order is open, so the task selects the expected key: 420 is the masters request,
    // the other one is the gift.
    EXPECT_EQ(e.task == 420 ? mastersKey : giftKey, e.param1);
  }
  EXPECT_EQ(1, ReleaseCounter::Get().Count(mastersKey));
  EXPECT_EQ(1, ReleaseCounter::Get().Count(giftKey));

  // Without this the two 903 events would satisfy PumpUntil(1) at once, and the follow-up request
  // would go unchecked.
  s_level4->events.clear();
  zavo_peer::Reply fine;
  fine.body = "{\"code\":0,\"obj\":55}";
  s_server->setReply("/c/uonline.action", fine);
  ASSERT_EQ(0, m_method->GetOnlineUsers(nullptr));
  ASSERT_TRUE(PumpUntil(1));
  EXPECT_EQ(901u, s_level4->events.front().id);
  // The number of online users is carried in p2 itself; there is no payload to read.
  EXPECT_EQ(55u, s_level4->events.front().p2);
}

// A refused call produces no event, so no later delivery could release its context. The release
// has to happen inside the call, and the count is therefore checked before any pumping.
TEST_F(RequestCoreE2E, RefusedCallsReleaseTheContextAtOnceAndSendNothing) {
  struct Case {
    Call call;
    // The refusal code depends on what is wrong: 3 for an empty user id, -1 for room 0, 1 for an
    // empty speaker text.
    int result;
  } cases[] = {
      {[](IOrboReqMethod* m, const ReqTaskContext* c) { return m->GetMyselfInfo("", c); }, 3},
      {[](IOrboReqMethod* m, const ReqTaskContext* c) { return m->InitLiveRoom("u5", 0, c); }, -1},
      {[](IOrboReqMethod* m, const ReqTaskContext* c) { return m->SendSpeaker("u5", 1, "", c); },
       1},
  };
  for (const Case& c : cases) {
    const uintptr_t key = NextKey();
    ReqTaskContext ctx = MakeContext("refused", key);
    EXPECT_EQ(c.result, c.call(m_method, &ctx));
    EXPECT_EQ(1, ReleaseCounter::Get().Count(key));
    // The release must be given the caller's context with its tag intact, not just a matching key.
    EXPECT_EQ("refused", ReleaseCounter::Get().Tag(key));
  }
  EXPECT_EQ(3, m_method->GetMyselfInfo("", nullptr));  // a null context is fine too
  // Pumped so that an event queued by mistake would be recorded before the list is checked for
  // being empty.
  while (s_queue->CallMsgQueue(16) > 0) {}
  EXPECT_TRUE(s_level4->events.empty());
  EXPECT_EQ(0u, s_server->requestCount());
}

TEST_F(RequestCoreE2E, ADuplicateWhileTheFirstIsInFlightIsRefusedAndReleased) {
  zavo_peer::Reply slow;
  slow.body = "{\"code\":0,\"obj\":{}}";
  // Holds the first reply back for 300 ms, so the second call is made while the first is still
  // unanswered. Without the delay the first could be finished, and the second would not count as a
  // duplicate.
  slow.delayMs = 300;
  s_server->setReply("/c/heart.action", slow);
  const uintptr_t first = NextKey();
  const uintptr_t second = NextKey();
  ReqTaskContext a = MakeContext("heart_a", first);
  ReqTaskContext b = MakeContext("heart_b", second);
  ASSERT_EQ(0, m_method->KeepHeart("u6", &a));
  // Same method and same user id, with just the context differing, so a different context does not
  // make it a new request. The refusal code is 15.
  EXPECT_EQ(15, m_method->KeepHeart("u6", &b));
  EXPECT_EQ(1, ReleaseCounter::Get().Count(second));  // at once, before the call returned
  // The refusal must not release the context of the request that is still running; its event needs
  // the tag and key later.
  EXPECT_EQ(0, ReleaseCounter::Get().Count(first));
  ASSERT_TRUE(PumpUntil(1));
  // Drains the queue so that an event for the refused call would be seen before the count of one
  // is checked.
  while (s_queue->CallMsgQueue(16) > 0) {}
  ASSERT_EQ(1u, s_level4->events.size());
  EXPECT_EQ(423u, s_level4->events[0].task);
  EXPECT_EQ("heart_a", s_level4->events[0].tag);
  EXPECT_EQ(1, ReleaseCounter::Get().Count(first));
}

// Covers the parts of the interface that the request tests use without checking.
TEST_F(RequestCoreE2E, ComponentContract) {
  EXPECT_EQ(m_method, s_req->GetReqMethod());
  IAPP_msgqueue::TMSGDATA msg;
  for (unsigned long id : {901ul, 903ul, 100ul}) {
    msg.id = id;
    // These ids must be left to the adapter, which then sends them on as events. A true result for
    // 901 or 903 would swallow the results before they reach a handler.
    EXPECT_FALSE(s_req->HandleMsg(&msg));
  }
  // Checks no result; the test merely requires that the call returns.
  s_req->Reserved();
}

}  // namespace
