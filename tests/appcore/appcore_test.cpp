// The application core: component registry, event manager, plug-in manager.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppCoreImpl.h"
#include "IPluginMagr.h"
#include "TestRecorder.h"

using namespace IAPP_interface;

namespace {

// Copies each byte into one wide character without decoding, so the text comes out right for ASCII
// only; a plug-in directory with UTF-8 characters in its path would be garbled.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Returns by value: the c_str() that the tests take from it is good only until the end of the
// statement that makes the call.
std::wstring PluginPath(const char* name) {
  return Widen(std::string(ZAVO_TEST_PLUGIN_DIR) + "/" + name + ".so");
}

// Records every event it hears, with the level it was added at.
struct RecordingHandler : IEventHandler {
  RecordingHandler(std::vector<std::string>* log, std::string tag)
      : log(log), tag(std::move(tag)) {}
  // Logs before it runs onEvent, so an event sent from inside onEvent appears after the one that
  // caused it. Of the four parameters only p2 is handed on, which carries the component name in
  // events 1 and 2.
  int OnEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) override {
    log->push_back(tag + ":" + std::to_string(id));
    if (onEvent) onEvent(id, p2);
    return 0;
  }
  // Not owned; several handlers write to the same log, which is how the tests compare the order of
  // calls between handlers.
  std::vector<std::string>* log;
  std::string tag;
  // May stay empty, in which case the handler only logs.
  std::function<void(unsigned long, void*)> onEvent;
};

// The plug-ins' end of the conversation: they find this object as "test_recorder" and keep a raw
// pointer to it. Each line is copied into a string, because the plug-in passes the buffer of a
// local variable.
struct Recorder : ITestRecorder {
  void Record(const char* line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() : core(new CAppCoreImpl) {}
  // Handlers outlive the core, whose destruction sends them event 0.
  RecordingHandler& H(const std::string& tag) {
    // Each handler is allocated on its own, so the references given out earlier stay valid when
    // the vector grows.
    handlers.emplace_back(new RecordingHandler(&log, tag));
    return *handlers.back();
  }
  // The query yields an untyped pointer, so the cast must name the very interface the component
  // was registered as. A failed query is reported but does not stop the test, and the result is
  // then null.
  IEvent* Events() {
    void* p = nullptr;
    EXPECT_EQ(0, core->QueryComponent(L"core_eventmagr", &p));
    return static_cast<IEvent*>(p);
  }
  IPluginMagr* Plugins() {
    void* p = nullptr;
    EXPECT_EQ(0, core->QueryComponent(L"core_pluginmagr", &p));
    return static_cast<IPluginMagr*>(p);
  }
  // Must run before the first LoadPlugin: a test plug-in looks the recorder up once, in its
  // Dll_Startup, and otherwise records nothing here. A failing ASSERT leaves only this helper, not
  // the calling test.
  void UseRecorder() { ASSERT_NE(nullptr, core->RegisterComponent(L"test_recorder", &recorder)); }
  std::vector<std::string> log;
  Recorder recorder;
  std::vector<std::unique_ptr<RecordingHandler>> handlers;
  // Declared last and so destroyed first: its destruction still calls the handlers, which write to
  // log, and shuts down loaded plug-ins, which write to recorder. Moving it above any of these
  // members would leave those calls with dead objects.
  std::unique_ptr<CAppCoreImpl> core;
};

// ---- registry --------------------------------------------------------------

TEST_F(CoreTest, OwnComponentsAreRegistered) {
  void* p = nullptr;
  EXPECT_EQ(0, core->QueryComponent(L"core_pluginmagr", &p));
  // The cast to the interface comes before the comparison with void*, since a base class may sit
  // at another address than the whole object, and callers cast the queried pointer straight back
  // to the interface.
  EXPECT_EQ(static_cast<IPluginMagr*>(core->PluginMagr()), p);
  EXPECT_EQ(0, core->QueryComponent(L"core_pluginlst", &p));
  EXPECT_EQ(static_cast<IPluginList*>(core->PluginList()), p);
  EXPECT_EQ(0, core->QueryComponent(L"core_eventmagr", &p));
  EXPECT_EQ(static_cast<IEvent*>(core->EventMagr()), p);
}

// The refused registration must also be silent: the single "h:1" belongs to the first object. The
// log is compared before "DUP" is registered, because that succeeds and sends another event 1.
TEST_F(CoreTest, DuplicateNameIsRefusedAndFirstWins) {
  RecordingHandler& h = H("h");
  Events()->AddHandler(0, &h);
  int a = 0, b = 0;
  void* cookie = core->RegisterComponent(L"dup", &a);
  ASSERT_NE(nullptr, cookie);
  EXPECT_EQ(nullptr, core->RegisterComponent(L"dup", &b));
  void* out = nullptr;
  ASSERT_EQ(0, core->QueryComponent(L"dup", &out));
  EXPECT_EQ(&a, out);
  EXPECT_EQ(std::vector<std::string>{"h:1"}, log);
  // Names are case-sensitive.
  EXPECT_NE(nullptr, core->RegisterComponent(L"DUP", &b));
}

TEST_F(CoreTest, RegisterSendsEventOneWithCallersNamePointer) {
  const wchar_t* name = L"with_name";
  void* seen = nullptr;
  RecordingHandler& h = H("h");
  h.onEvent = [&](unsigned long id, void* p2) {
    // The check of the id also protects the test's end: the fixture destroys the core after this
    // function has returned, and the event 0 sent then must not touch the local variables captured
    // by reference.
    if (id == 1) seen = p2;
  };
  Events()->AddHandler(5, &h);
  int obj = 0;
  core->RegisterComponent(name, &obj);
  // Compares addresses, not text: the event has to carry the caller's own pointer, so a copy with
  // equal characters would fail.
  EXPECT_EQ(static_cast<const void*>(name), seen);
}

// Unregistering is forgiving: a used cookie and a pointer that never was a cookie both give 0 and
// send no event. Only null gives -1.
TEST_F(CoreTest, UnregisterByCookieOnlyOnce) {
  std::wstring removedName;
  RecordingHandler& h = H("h");
  h.onEvent = [&](unsigned long id, void* p2) {
    if (id == 2) removedName = static_cast<const wchar_t*>(p2);
  };
  int obj = 0;
  void* cookie = core->RegisterComponent(L"gone", &obj);
  // Added after the registration, so the log holds no "h:1" and shows just the removal.
  Events()->AddHandler(3, &h);
  EXPECT_EQ(0, core->UnregisterComponent(cookie));
  EXPECT_EQ(0, core->UnregisterComponent(cookie));
  int notACookie = 0;
  EXPECT_EQ(0, core->UnregisterComponent(&notACookie));
  EXPECT_EQ(-1, core->UnregisterComponent(nullptr));
  EXPECT_EQ(std::vector<std::string>{"h:2"}, log);
  EXPECT_EQ(L"gone", removedName);
  // Starts as a non-null value, so that a failed query which cleared the output would be noticed.
  void* out = &obj;
  EXPECT_EQ(-1, core->QueryComponent(L"gone", &out));
  EXPECT_EQ(&obj, out) << "a failed query leaves the output untouched";
}

TEST_F(CoreTest, ReRegisterAfterUnregisterGetsNewEvent) {
  RecordingHandler& h = H("h");
  Events()->AddHandler(1, &h);
  int obj = 0;
  // The inner call runs first and its cookie goes straight to the removal, which gives "h:1" and
  // then "h:2"; the next registration of the freed name adds the last "h:1".
  core->UnregisterComponent(core->RegisterComponent(L"again", &obj));
  EXPECT_NE(nullptr, core->RegisterComponent(L"again", &obj));
  EXPECT_EQ((std::vector<std::string>{"h:1", "h:2", "h:1"}), log);
}

TEST_F(CoreTest, QueryArgumentsAreChecked) {
  int obj = 0;
  EXPECT_EQ(nullptr, core->RegisterComponent(nullptr, &obj));
  EXPECT_EQ(nullptr, core->RegisterComponent(L"null_component", nullptr));
  EXPECT_EQ(-1, core->QueryComponent(L"core_eventmagr", nullptr));
  void* out = nullptr;
  EXPECT_EQ(-1, core->QueryComponent(nullptr, &out));
}

// The component must be in the registry before event 1 goes out, and the sender must not hold a
// non-recursive lock meanwhile; otherwise this look-up would miss the object or hang.
TEST_F(CoreTest, HandlerMayCallRegistryFromRegistrationEvent) {
  int obj = 0;
  void* found = nullptr;
  RecordingHandler& h = H("h");
  h.onEvent = [&](unsigned long id, void* p2) {
    if (id == 1) core->QueryComponent(static_cast<const wchar_t*>(p2), &found);
  };
  Events()->AddHandler(2, &h);
  core->RegisterComponent(L"reentrant", &obj);
  EXPECT_EQ(&obj, found);
}

// The registry is used from any thread (results are looked up on the HTTP
// engine's thread): concurrent registrations and look-ups stay consistent.
TEST_F(CoreTest, RegistryIsSafeAcrossThreads) {
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run; by reference, two threads could build the same names and refuse each other's
    // registrations.
    threads.emplace_back([&, t] {
      int objects[200];
      for (int round = 0; round < 5; ++round) {
        std::vector<void*> cookies;
        for (int i = 0; i < 200; ++i) {
          const std::wstring name = L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i);
          cookies.push_back(core->RegisterComponent(name.c_str(), &objects[i]));
          void* out = nullptr;
          // The address shows whose object came back: each thread has its own array, so an entry
          // mixed up between threads counts as a mismatch. Together the threads make 4 * 5 * 200 =
          // 4000 such look-ups.
          if (core->QueryComponent(name.c_str(), &out) != 0 || out != &objects[i]) ++mismatches;
        }
        // Frees the names for the next round, which registers the same 200 again and would be
        // refused as duplicates otherwise.
        for (void* cookie : cookies) core->UnregisterComponent(cookie);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, mismatches.load());
  void* out = nullptr;
  EXPECT_EQ(-1, core->QueryComponent(L"t0_0", &out));
}

// ---- event manager ---------------------------------------------------------

struct RangeCase {
  // Two levels packed in one number: the upper 16 bits are where the walk starts, the lower 16
  // where it ends, both included. A plain 5 therefore means levels 0 to 5, and (3u << 16) | 1
  // starts at 3 and goes down to 1.
  unsigned long range;
  std::vector<std::string> expected;
};

class LevelRangeTest : public CoreTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(LevelRangeTest, VisitsLevelsInOrder) {
  for (int level = 0; level < 6; ++level) {
    ASSERT_EQ(0, Events()->AddHandler(level, &H("L" + std::to_string(level))));
  }
  EXPECT_EQ(0, Events()->SendEvent(42, nullptr, nullptr, nullptr, nullptr, GetParam().range));
  EXPECT_EQ(GetParam().expected, log);
}

// The direction follows from the two ends: start 4 and end 5 goes up, start 3 and end 1 goes down,
// equal ends visit one level. Start 8 and end 4 passes 8, 7 and 6 without effect and reaches 5 and
// 4; 7 to 9 reaches nobody.
INSTANTIATE_TEST_SUITE_P(
    Ranges, LevelRangeTest,
    ::testing::Values(RangeCase{5, {"L0:42", "L1:42", "L2:42", "L3:42", "L4:42", "L5:42"}},
                      RangeCase{4, {"L0:42", "L1:42", "L2:42", "L3:42", "L4:42"}},
                      RangeCase{(3u << 16) | 1, {"L3:42", "L2:42", "L1:42"}},
                      RangeCase{(2u << 16) | 2, {"L2:42"}},
                      RangeCase{(4u << 16) | 5, {"L4:42", "L5:42"}}, RangeCase{0, {"L0:42"}},
                      // Levels above 5 do not exist and are skipped.
                      RangeCase{9, {"L0:42", "L1:42", "L2:42", "L3:42", "L4:42", "L5:42"}},
                      RangeCase{(8u << 16) | 4, {"L5:42", "L4:42"}},
                      RangeCase{(7u << 16) | 9, {}}));

// A handler has at most one place in the whole manager. Adding it again at the same level changes
// nothing, and adding it at another level takes it out of the old one and puts it at the end of
// the new one.
TEST_F(CoreTest, AddHandlerKeepsOneEntryAndMovesBetweenLevels) {
  RecordingHandler& a = H("a");
  RecordingHandler& b = H("b");
  IEvent* ev = Events();
  EXPECT_EQ(0, ev->AddHandler(2, &a));
  EXPECT_EQ(0, ev->AddHandler(2, &a));
  EXPECT_EQ(1, core->EventMagr()->HandlerCount(2));
  EXPECT_EQ(0, ev->AddHandler(4, &b));
  EXPECT_EQ(0, ev->AddHandler(4, &a));  // moves: only at level 4, after b
  EXPECT_EQ(0, core->EventMagr()->HandlerCount(2));
  ev->SendEvent(7, nullptr, nullptr, nullptr, nullptr, 5);
  EXPECT_EQ((std::vector<std::string>{"b:7", "a:7"}), log);
  // Valid levels are 0 to 5, so 6 and -1 lie just outside either end.
  EXPECT_EQ(-1, ev->AddHandler(6, &a));
  EXPECT_EQ(-1, ev->AddHandler(-1, &a));
  EXPECT_EQ(-1, ev->AddHandler(0, nullptr));
  // The refused calls did not drop the handler, so this removal still finds it. A second removal
  // gives -1, unlike a used cookie in UnregisterComponent, which gives 0.
  EXPECT_EQ(0, ev->RemoveHandler(&a));
  EXPECT_EQ(-1, ev->RemoveHandler(&a));
}

// A send delivers waiting posted events before it returns, including those posted during its own
// walk, so event 11 needs no further send.
TEST_F(CoreTest, EventPostedInsideHandlerIsDeliveredBeforeSendReturns) {
  RecordingHandler& h = H("h");
  h.onEvent = [&](unsigned long id, void*) {
    if (id == 10) core->PostEvent(11, nullptr, nullptr, nullptr, nullptr, 5);
  };
  Events()->AddHandler(4, &h);
  core->SendEvent(10, nullptr, nullptr, nullptr, nullptr, 5);
  EXPECT_EQ((std::vector<std::string>{"h:10", "h:11"}), log);
}

// Posted events wait for a send and come after its own event, in the order they were posted: 22
// first, then 20 and 21.
TEST_F(CoreTest, PostAloneDeliversNothingUntilNextSend) {
  RecordingHandler& h = H("h");
  Events()->AddHandler(0, &h);
  core->PostEvent(20, nullptr, nullptr, nullptr, nullptr, 5);
  core->PostEvent(21, nullptr, nullptr, nullptr, nullptr, 5);
  EXPECT_TRUE(log.empty());
  core->SendEvent(22, nullptr, nullptr, nullptr, nullptr, 5);
  EXPECT_EQ((std::vector<std::string>{"h:22", "h:20", "h:21"}), log);
}

// Clearing goes up level by level, and a handler is still registered while it hears event 0: that
// is why "high" receives its own event 30 while "low" no longer does. Event 31 then finds no
// handlers.
TEST_F(CoreTest, ClearHandlersSendsEventZeroOnceThenNothing) {
  RecordingHandler& low = H("low");
  RecordingHandler& high = H("high");
  // The higher level hears event 0 after the lower levels are emptied: its
  // nested send no longer reaches the low handler.
  high.onEvent = [&](unsigned long id, void*) {
    if (id == 0) core->SendEvent(30, nullptr, nullptr, nullptr, nullptr, 5);
  };
  Events()->AddHandler(0, &low);
  Events()->AddHandler(3, &high);
  core->Shutdown();
  core->SendEvent(31, nullptr, nullptr, nullptr, nullptr, 5);
  core->Shutdown();  // a second call finds nothing
  EXPECT_EQ((std::vector<std::string>{"low:0", "high:0", "high:30"}), log);
  EXPECT_EQ(0, core->EventMagr()->HandlerCount(0));
  EXPECT_EQ(0, core->EventMagr()->HandlerCount(3));
}

// The walk follows the live list. A walk over a copy taken at the start would still call "second",
// which was removed before its turn, and would miss "added", which joined the end of the level
// being walked.
TEST_F(CoreTest, HandlersMayAddAndRemoveDuringTheWalk) {
  RecordingHandler& first = H("first");
  RecordingHandler& second = H("second");
  RecordingHandler& third = H("third");
  RecordingHandler& added = H("added");
  IEvent* ev = Events();
  // first removes itself and the handler after it, and adds a new one.
  first.onEvent = [&](unsigned long id, void*) {
    if (id != 40) return;
    ev->RemoveHandler(&first);
    ev->RemoveHandler(&second);
    ev->AddHandler(2, &added);
  };
  ev->AddHandler(2, &first);
  ev->AddHandler(2, &second);
  ev->AddHandler(2, &third);
  core->SendEvent(40, nullptr, nullptr, nullptr, nullptr, 5);
  EXPECT_EQ((std::vector<std::string>{"first:40", "third:40", "added:40"}), log);
  log.clear();
  core->SendEvent(41, nullptr, nullptr, nullptr, nullptr, 5);
  EXPECT_EQ((std::vector<std::string>{"third:41", "added:41"}), log);
  EXPECT_EQ(2, core->EventMagr()->HandlerCount(2));
}

// A nested send runs to its end before the outer walk goes on, so "other" hears 51 before 50.
// Handlers cannot count on hearing events in the order they were sent.
TEST_F(CoreTest, NestedSendInsideHandlerReachesEveryone) {
  RecordingHandler& outer = H("outer");
  RecordingHandler& other = H("other");
  outer.onEvent = [&](unsigned long id, void*) {
    if (id == 50) core->SendEvent(51, nullptr, nullptr, nullptr, nullptr, 5);
  };
  Events()->AddHandler(1, &outer);
  Events()->AddHandler(1, &other);
  core->SendEvent(50, nullptr, nullptr, nullptr, nullptr, 5);
  EXPECT_EQ((std::vector<std::string>{"outer:50", "outer:51", "other:51", "other:50"}), log);
}

// The clear empties the list that the outer walk is standing in. The walk has to notice this when
// the handler returns and end there, without going on to a removed entry.
TEST_F(CoreTest, ClearFromInsideAHandlerIsSafe) {
  RecordingHandler& a = H("a");
  RecordingHandler& b = H("b");
  a.onEvent = [&](unsigned long id, void*) {
    if (id == 60) core->Shutdown();
  };
  Events()->AddHandler(0, &a);
  Events()->AddHandler(0, &b);
  core->SendEvent(60, nullptr, nullptr, nullptr, nullptr, 5);
  // b heard event 0 during the clear but not the rest of event 60's walk.
  EXPECT_EQ((std::vector<std::string>{"a:60", "a:0", "b:0"}), log);
  EXPECT_EQ(0, core->EventMagr()->HandlerCount(0));
}

// ---- plug-in manager -------------------------------------------------------

TEST_F(CoreTest, PluginsStartInOrderAndStopInReverse) {
  // The expected lines rest on how a test plug-in starts: it registers its component first and
  // adds its handler after that, so it never hears its own event 1. When c starts, a and b hear
  // it, in the order they were added at level 4.
  UseRecorder();
  IPluginMagr* pm = Plugins();
  ASSERT_EQ(0, pm->LoadPlugin(PluginPath("tp_a").c_str()));
  ASSERT_EQ(0, pm->LoadPlugin(PluginPath("tp_b").c_str()));
  ASSERT_EQ(0, pm->LoadPlugin(PluginPath("tp_c").c_str()));
  EXPECT_EQ(0, pm->LoadPlugin(PluginPath("tp_a").c_str()));  // already loaded: not started again
  void* out = nullptr;
  EXPECT_EQ(0, core->QueryComponent(L"test_b", &out));
  // Handlers are cleared before the plug-ins are stopped: all three hear event 0 in loading order,
  // then shut down from last to first. No "event2" lines appear, because no handler is left when
  // the components are unregistered.
  core->Shutdown();
  // Earlier plug-ins hear event 1 of the later ones' registrations.
  EXPECT_EQ((std::vector<std::string>{"start:a", "start:b", "event1:a", "start:c", "event1:a",
                                      "event1:b", "event0:a", "event0:b", "event0:c", "shutdown:c",
                                      "shutdown:b", "shutdown:a"}),
            recorder.lines);
  EXPECT_TRUE(core->PluginMagr()->LoadOrder().empty());
  EXPECT_EQ(-1, core->QueryComponent(L"test_b", &out));
}

// Taking out the middle plug-in must leave a and c in their order. Unloading a path that is not
// loaded counts as success, while an empty or null path is an error.
TEST_F(CoreTest, UnloadOnePluginKeepsTheOthersInOrder) {
  UseRecorder();
  IPluginMagr* pm = Plugins();
  for (const char* n : {"tp_a", "tp_b", "tp_c"})
    ASSERT_EQ(0, pm->LoadPlugin(PluginPath(n).c_str()));
  EXPECT_EQ(0, pm->UnloadPlugin(PluginPath("tp_b").c_str()));
  EXPECT_EQ(0, pm->UnloadPlugin(PluginPath("tp_b").c_str()));  // not loaded any more
  EXPECT_EQ(-1, pm->UnloadPlugin(L""));
  EXPECT_EQ(-1, pm->UnloadPlugin(nullptr));
  recorder.lines.clear();
  // Unlike Shutdown, this does not clear the handlers first, so there is no event 0 and the
  // remaining plug-ins hear removals. c takes its handler out before its component, so only a
  // hears event 2.
  core->PluginMagr()->UnloadAll();
  // a still listens and hears c's component go away.
  EXPECT_EQ((std::vector<std::string>{"shutdown:c", "event2:a", "shutdown:a"}), recorder.lines);
}

// The plug-in has already registered its component and handler when it reports the failure, so
// Dll_Shutdown must still be called to take them back. LoadPlugin then gives -1 and the plug-in is
// not listed.
TEST_F(CoreTest, FailingStartupIsShutDownAndNotKept) {
  UseRecorder();
  EXPECT_EQ(-1, Plugins()->LoadPlugin(PluginPath("tp_fail").c_str()));
  EXPECT_EQ((std::vector<std::string>{"start:fail", "shutdown:fail"}), recorder.lines);
  EXPECT_TRUE(core->PluginMagr()->LoadOrder().empty());
  void* out = nullptr;
  EXPECT_EQ(-1, core->QueryComponent(L"test_fail", &out));
}

// A library that loads but has no entry point is refused just like one that cannot be found, and
// neither may leave an entry in the load order.
TEST_F(CoreTest, MissingLibraryOrEntryPointIsRefused) {
  IPluginMagr* pm = Plugins();
  EXPECT_EQ(-1, pm->LoadPlugin(PluginPath("tp_does_not_exist").c_str()));
  EXPECT_EQ(-1, pm->LoadPlugin(PluginPath("tp_noentry").c_str()));
  EXPECT_EQ(-1, pm->LoadPlugin(L""));
  EXPECT_EQ(-1, pm->LoadPlugin(nullptr));
  EXPECT_TRUE(core->PluginMagr()->LoadOrder().empty());
}

// A plug-in that leaves its component and handler behind at shut-down must
// not stay reachable once its code is gone.
TEST_F(CoreTest, UnloadRemovesWhatThePluginLeftBehind) {
  UseRecorder();
  std::wstring unregistered;
  RecordingHandler& watcher = H("w");
  watcher.onEvent = [&](unsigned long id, void* p2) {
    // The name is copied while the event is running; the test does not rely on the pointer once
    // the plug-in has been unloaded.
    if (id == 2) unregistered = static_cast<const wchar_t*>(p2);
  };
  Events()->AddHandler(0, &watcher);
  ASSERT_EQ(0, Plugins()->LoadPlugin(PluginPath("tp_leaky").c_str()));
  // Confirms that the plug-in did add its handler; without this, the count of 0 after unloading
  // would prove nothing.
  EXPECT_EQ(1, core->EventMagr()->HandlerCount(4));
  ASSERT_EQ(0, Plugins()->UnloadPlugin(PluginPath("tp_leaky").c_str()));
  EXPECT_EQ(L"test_leaky", unregistered);
  void* out = nullptr;
  EXPECT_EQ(-1, core->QueryComponent(L"test_leaky", &out));
  EXPECT_EQ(0, core->EventMagr()->HandlerCount(4));
  // Drops the start and shut-down lines, so any line that follows could only come from a handler
  // still being called.
  recorder.lines.clear();
  core->SendEvent(70, nullptr, nullptr, nullptr, nullptr, 5);  // would crash if still reachable
  EXPECT_TRUE(recorder.lines.empty());
  // The test's own handler and registrations stay.
  EXPECT_EQ(1, core->EventMagr()->HandlerCount(0));
  EXPECT_EQ(0, core->QueryComponent(L"test_recorder", &out));
}

// Unloading the library destroys the core with plug-ins still loaded: they
// are shut down after event 0 and must not reach the freed event manager.
TEST_F(CoreTest, DestroyingTheCoreShutsPluginsDownSafely) {
  UseRecorder();
  ASSERT_EQ(0, Plugins()->LoadPlugin(PluginPath("tp_a").c_str()));
  ASSERT_EQ(0, Plugins()->LoadPlugin(PluginPath("tp_b").c_str()));
  recorder.lines.clear();
  // Destroys the core early, while the recorder can still be read; the fixture then has nothing
  // left to destroy. During this call each plug-in's Dll_Shutdown still queries the core for the
  // event manager, so the core must be able to answer or refuse that.
  core.reset();
  EXPECT_EQ((std::vector<std::string>{"event0:a", "event0:b", "shutdown:b", "shutdown:a"}),
            recorder.lines);
}

TEST_F(CoreTest, PluginListStartsAPluginOnFirstQuery) {
  UseRecorder();
  PluginInfo info{};
  // The listed name is the component name, not the library's: tp_a registers "test_a", and the
  // query further down can succeed only because the two agree.
  std::wcsncpy(info.name, L"test_a", 64);
  std::wcsncpy(info.libraryPath, PluginPath("tp_a").c_str(), 1023);
  ASSERT_EQ(0, core->PluginList()->AddPlugin(&info));
  PluginInfo other{};
  std::wcsncpy(other.name, L"test_a", 64);
  std::wcsncpy(other.libraryPath, L"/elsewhere.so", 1023);
  // A name already listed gives 1, apart from the -1 for invalid input, and the first path stays,
  // as the comparison after GetPlugin shows.
  EXPECT_EQ(1, core->PluginList()->AddPlugin(&other));
  PluginInfo got{};
  ASSERT_EQ(0, core->PluginList()->GetPlugin(L"test_a", &got));
  EXPECT_EQ(0, std::wcscmp(info.libraryPath, got.libraryPath));
  PluginInfo empty{};
  EXPECT_EQ(-1, core->PluginList()->AddPlugin(&empty));
  EXPECT_EQ(-1, core->PluginList()->AddPlugin(nullptr));

  void* out = nullptr;
  // Nothing is registered under this name yet, so the core turns to the plug-in list, loads the
  // library and answers with the component registered during its start-up.
  ASSERT_EQ(0, core->QueryComponent(L"test_a", &out));
  EXPECT_EQ(std::vector<std::string>{"start:a"}, recorder.lines);
  EXPECT_EQ(0, core->PluginList()->RemovePlugin(L"test_a"));
  EXPECT_EQ(-1, core->PluginList()->GetPlugin(L"test_a", &got));
  EXPECT_EQ(-1, core->PluginList()->RemovePlugin(nullptr));
}

// ---- the deliverable's exports ---------------------------------------------

TEST(AppCoreLibrary, ExportsGiveOneCoreAndDestroyTwiceIsHarmless) {
  const std::string path = std::string(ZAVO_BIN_DIR) + "/OrboAppCore.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  auto create =
      reinterpret_cast<PFN_Instance_CreateIAppCore>(dlsym(lib, "Instance_CreateIAppCore"));
  auto destroy =
      reinterpret_cast<PFN_Instance_DestroyIAppCore>(dlsym(lib, "Instance_DestroyIAppCore"));
  ASSERT_NE(nullptr, create);
  ASSERT_NE(nullptr, destroy);
  IAppCore* core = create();
  ASSERT_NE(nullptr, core);
  // A second create returns the existing core rather than a new one, so all callers in the process
  // share one registry.
  EXPECT_EQ(core, create());
  std::vector<std::string> log;
  // Has to live until destroy has run, since the core keeps only its address and sends it event 0
  // then. The single "h:0" shows that the second destroy no longer finds it.
  RecordingHandler h(&log, "h");
  void* ev = nullptr;
  ASSERT_EQ(0, core->QueryComponent(L"core_eventmagr", &ev));
  static_cast<IEvent*>(ev)->AddHandler(5, &h);
  destroy();
  destroy();
  EXPECT_EQ(std::vector<std::string>{"h:0"}, log);
  void* pm = nullptr;
  EXPECT_EQ(0, core->QueryComponent(L"core_pluginmagr", &pm)) << "the core still answers queries";
  // Only the two exports leave the library.
  EXPECT_EQ(nullptr, dlsym(lib, "_ZN14IAPP_interface12CAppCoreImplC1Ev"));
  // The code behind core, ev and pm belongs to the library, so none of them may be used after this
  // call.
  dlclose(lib);
}

}  // namespace
