// The plug-in's start and shut-down and the component's posting, against a
// small application core of the test's own.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

#include "ComponentRegistry.h"
#include "IAppCore.h"
#include "IMsgQueue.h"
#include "IOrboReqCore.h"
#include "ReqCoreImpl.h"
#include "ReqTestUtil.h"

using namespace reqtest;

namespace {

// Keeps each added handler with the level it asked for, so a test can look up the registration,
// call the handler back through the stored pointer and see it go away at shut-down. Sending and
// posting deliver nothing; a test that wants an event handled calls OnEvent itself.
class FakeEvents final : public IAPP_interface::IEvent {
 public:
  int AddHandler(int level, IAPP_interface::IEventHandler* h) override {
    // A refusal leaves the map untouched, so a test can tell a failed registration from a missing
    // event manager.
    if (refuse) return -1;
    handlers[h] = level;
    return 0;
  }
  int RemoveHandler(IAPP_interface::IEventHandler* h) override {
    handlers.erase(h);
    return 0;
  }
  int SendEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return 0; }
  int PostEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return 0; }
  std::map<IAPP_interface::IEventHandler*, int> handlers;
  bool refuse = false;
};

// Follows the queue's notice protocol: paramFn is called with true as a record goes in and with
// false as it is dropped. Only the Push with separate arguments stores anything, and Front and Pop
// hand nothing out, so a record stays until RemoveAll.
class FakeQueue final : public IAPP_msgqueue::IMsgQueue {
 public:
  int Push(IAPP_msgqueue::TMSGDATA*) override { return 0; }
  int Push(unsigned long id, void* p1, void* p2, void* p3, void* p4, IAPP_msgqueue::MsgParamFn fn,
           void* userData, unsigned long levelRange) override {
    // Returns before fn is called. A refused record gets no notice at all, so its payload and
    // context still belong to the poster, who has to release them.
    if (!accept) return 0;
    IAPP_msgqueue::TMSGDATA m;
    m.id = id;
    m.p1 = p1;
    m.p2 = p2;
    m.p3 = p3;
    m.p4 = p4;
    m.paramFn = fn;
    m.userData = userData;
    m.levelRange = levelRange;
    if (fn) fn(id, m.p1, m.p2, m.p3, m.p4, true, userData);
    records.push_back(m);
    return 1;
  }
  int Front(IAPP_msgqueue::TMSGDATA*) override { return 0; }
  int Front(unsigned long, void*, void*, void*, void*, IAPP_msgqueue::MsgParamFn, void*,
            unsigned long) override {
    return 0;
  }
  int Pop(IAPP_msgqueue::TMSGDATA*) override { return 0; }
  void RemoveAll(bool) override {
    for (IAPP_msgqueue::TMSGDATA& m : records)
      if (m.paramFn) m.paramFn(m.id, m.p1, m.p2, m.p3, m.p4, false, m.userData);
    // Has to follow the notices: the destructor runs RemoveAll again, and records left here would
    // be released a second time.
    records.clear();
  }
  void AddCallBack(IAPP_msgqueue::IMsgCallBack*) override {}
  void RemoveCallBack(IAPP_msgqueue::IMsgCallBack*) override {}
  int CallMsgQueue(int) override { return 0; }
  void Stop() override {}
  void Start() override {}
  void* getHandle() override { return nullptr; }
  // Drops what a test left queued, so that contexts still waiting for delivery are released too.
  ~FakeQueue() { RemoveAll(false); }

  bool accept = true;
  std::vector<IAPP_msgqueue::TMSGDATA> records;
};

// Counts registrations, so a second start that builds nothing shows.
class FakeCore final : public zavo_test::ComponentRegistry {
 public:
  void* RegisterComponent(const wchar_t* name, void* component) override {
    void* cookie = ComponentRegistry::RegisterComponent(name, component);
    // A null cookie means that nothing was registered, so it does not count.
    if (cookie) registrations += 1;
    return cookie;
  }

  int registrations = 0;
};

// Loads the built library and looks up its two entry points by name. When loading fails, the
// pointers stay null, which the tests assert on before the first call.
struct PluginLib {
  PluginLib() {
    const std::string path = std::string(ZAVO_BIN_DIR) + "/OrboRequestCore.so";
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call; RTLD_LOCAL keeps
    // the library's symbols from resolving references in libraries loaded later.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
      startup = reinterpret_cast<int (*)(IAPP_interface::IAppCore*)>(dlsym(handle, "Dll_Startup"));
      shutdown = reinterpret_cast<int (*)()>(dlsym(handle, "Dll_Shutdown"));
    }
  }
  ~PluginLib() {
    if (handle) dlclose(handle);
  }
  void* handle = nullptr;
  int (*startup)(IAPP_interface::IAppCore*) = nullptr;
  int (*shutdown)() = nullptr;
};

TEST(ReqCorePlugin, StartsOnceAndShutsDownCleanly) {
  // Declared before the core and the events, so it is destroyed after them and the library's code
  // stays loaded while they go away.
  PluginLib lib;
  ASSERT_NE(nullptr, lib.startup) << dlerror();
  EXPECT_EQ(-1, lib.startup(nullptr));
  EXPECT_EQ(0, lib.shutdown());  // no instance yet

  FakeCore core;
  FakeEvents events;
  // The registry holds untyped pointers. The address is converted to the interface first, because
  // whoever reads it back casts to that interface.
  core.components[L"core_eventmagr"] = static_cast<IAPP_interface::IEvent*>(&events);
  ASSERT_EQ(0, lib.startup(&core));
  ASSERT_EQ(1u, core.components.count(L"orbo_reqcore"));
  ASSERT_EQ(1u, events.handlers.size());
  EXPECT_EQ(2, events.handlers.begin()->second);
  IOrboReqCore* req = static_cast<IOrboReqCore*>(core.components[L"orbo_reqcore"]);
  IOrboReqMethod* method = req->GetReqMethod();
  ASSERT_NE(nullptr, method);
  // Goes through the pointer the plug-in registered; an event with four null parameters must be
  // accepted.
  EXPECT_EQ(0, events.handlers.begin()->first->OnEvent(901, nullptr, nullptr, nullptr, nullptr));

  EXPECT_EQ(0, lib.startup(&core));  // a second start builds nothing
  EXPECT_EQ(1, core.registrations);
  EXPECT_EQ(method, req->GetReqMethod());

  EXPECT_EQ(0, lib.shutdown());
  EXPECT_EQ(0u, core.components.count(L"orbo_reqcore"));
  EXPECT_TRUE(events.handlers.empty());
  // Shutting down again is harmless and gives 0, as it did before the first start.
  EXPECT_EQ(0, lib.shutdown());
}

TEST(ReqCorePlugin, WithoutEventManagerTheComponentIsStillRegistered) {
  PluginLib lib;
  ASSERT_NE(nullptr, lib.startup);
  FakeCore core;
  EXPECT_EQ(0, lib.startup(&core));
  EXPECT_EQ(1u, core.components.count(L"orbo_reqcore"));
  EXPECT_EQ(0, lib.shutdown());

  // Starts the same library again after its shut-down, now with a manager whose AddHandler returns
  // -1. The start still has to report 0.
  FakeEvents refusing;
  refusing.refuse = true;
  core.components[L"core_eventmagr"] = static_cast<IAPP_interface::IEvent*>(&refusing);
  EXPECT_EQ(0, lib.startup(&core));
  EXPECT_EQ(1u, core.components.count(L"orbo_reqcore"));
  EXPECT_EQ(0, lib.shutdown());
}

TEST(ReqCorePost, QueuedForLevelsUpToFourOrReleasedAtOnce) {
  FakeCore core;
  CReqCoreImpl impl(&core);
  IRespObserver* observer = &impl;

  // No queue: payload and context are released before Post returns.
  uintptr_t key = NextKey();
  // Count(key) becomes 1 when this context is released. Each stage takes a new key, so a release
  // from an earlier stage cannot satisfy a later check.
  ReqTaskContext* ctx = NewCountedContext("t", key);
  EXPECT_EQ(
      0, observer->Post(901, 433, new std::wstring(L"m"), 5, ctx, ReleaseRespMsg, DeleteRespText));
  EXPECT_EQ(1, ReleaseCounter::Get().Count(key));

  // A stopped queue refuses: the same.
  FakeQueue queue;
  core.components[L"core_msgqueue"] = static_cast<IAPP_msgqueue::IMsgQueue*>(&queue);
  queue.accept = false;
  key = NextKey();
  ctx = NewCountedContext("t", key);
  // Holds the arguments of Post in the same order: message, task, payload, count, context, release
  // routine, payload routine.
  RespPostArgs args{903, 425, nullptr, 0, ctx, ReleaseRespMsg, nullptr};
  EXPECT_EQ(0, observer->PostRecord(&args));
  EXPECT_EQ(1, ReleaseCounter::Get().Count(key));
  EXPECT_TRUE(queue.records.empty());

  // An accepting queue gets the record; the context waits for delivery.
  queue.accept = true;
  key = NextKey();
  ctx = NewCountedContext("t", key);
  EXPECT_EQ(0,
            observer->Post(901, 459, reinterpret_cast<void*>(77), 3, ctx, ReleaseRespMsg, nullptr));
  ASSERT_EQ(1u, queue.records.size());
  const IAPP_msgqueue::TMSGDATA& m = queue.records[0];
  EXPECT_EQ(901u, m.id);
  // Layout of a queued record: p1 is the task id, p2 the payload, p3 the count and p4 the context.
  // The payload here is the number 77 itself, not an address, which is why it was posted without a
  // routine to free it.
  EXPECT_EQ(459u, reinterpret_cast<uintptr_t>(m.p1));
  EXPECT_EQ(77u, reinterpret_cast<uintptr_t>(m.p2));
  EXPECT_EQ(3u, reinterpret_cast<uintptr_t>(m.p3));
  EXPECT_EQ(ctx, m.p4);
  EXPECT_EQ(4u, m.levelRange);
  // Push has already called the release routine with true, and that call must leave the context
  // alone. Only the false notice from RemoveAll releases it.
  EXPECT_EQ(0, ReleaseCounter::Get().Count(key));
  queue.RemoveAll(false);
  EXPECT_EQ(1, ReleaseCounter::Get().Count(key));
  EXPECT_FALSE(impl.HandleMsg(&m));
}

}  // namespace
