// The library's plug-in side and services: event-to-model dispatch through
// Dll_Startup's handler, CEventHandler, CLogSetting, CResHelper and the IPC
// envelope.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ComponentRegistry.h"
#include "TempFiles.h"
#include "BaseModel.h"
#include "IAppCore.h"
#include "ILogConfig.h"
#include "IPCContent.h"
#include "LogSetting.h"
#include "ResHelper.h"

// Each test drives one service of the library through small in-memory fakes. For dispatch, a fake
// event manager catches the handler that Dll_Startup registers, and the tests call OnEvent on it
// directly, so an event travels from handler to model manager to recording models, which write
// into one shared log. The log settings and the resource helper find their counterparts in a
// component registry that the test fills step by step, to show what is answered before and after a
// component appears. The envelope tests turn type and content into JSON and back, then feed broken
// text and check what is left unchanged.
extern "C" int Dll_Startup(IAPP_interface::IAppCore* core);
extern "C" int Dll_Shutdown();

namespace {

using IAPP_interface::IAppCore;
using IAPP_interface::IEvent;
using IAPP_interface::IEventHandler;

// Keeps each registered handler with its level, so that a test can pick up the handler and call
// it. Sending and posting do nothing here, since events are fed straight to OnEvent.
class CFakeEvents : public IEvent {
 public:
  int AddHandler(int level, IEventHandler* handler) override {
    m_handlers[handler] = level;
    return 0;
  }
  int RemoveHandler(IEventHandler* handler) override {
    m_handlers.erase(handler);
    return 0;
  }
  int SendEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return 0; }
  int PostEvent(unsigned long, void*, void*, void*, void*, unsigned long) override { return 0; }
  std::map<IEventHandler*, int> m_handlers;
};

// Writes one line per call into a log it does not own and answers with a fixed result. Models that
// share a log also show the order in which they were called.
class CRecordingModel : public IBaseModel {
 public:
  CRecordingModel(std::vector<std::string>* log, std::string name, int result)
      : m_log(log), m_name(std::move(name)), m_result(result) {}
  int OnOtherEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4) override {
    char line[128];
    // The pointers carry small numbers, so they are printed as integers: P(7) appears as 7.
    std::snprintf(line, sizeof line, "%s.other %lu %ju %ju %ju %ju", m_name.c_str(), id,
                  (uintmax_t)(uintptr_t)p1, (uintmax_t)(uintptr_t)p2, (uintmax_t)(uintptr_t)p3,
                  (uintmax_t)(uintptr_t)p4);
    m_log->push_back(line);
    return m_result;
  }
  int OnLoginEvent(ePARAM0_LogCode code, void* param) override {
    m_log->push_back(m_name + ".login " + std::to_string(code) + " " +
                     std::to_string(reinterpret_cast<uintptr_t>(param)));
    return m_result;
  }
  int OnSystemEvent(enSystemEventParam0 param) override {
    m_log->push_back(m_name + ".system " + std::to_string(param));
    return m_result;
  }
  int OnLogout() override { return Note("logout"); }
  int OnPreExit() override { return Note("preexit"); }
  int OnExit() override { return Note("exit"); }

 private:
  int Note(const char* what) {
    m_log->push_back(m_name + "." + what);
    return m_result;
  }
  std::vector<std::string>* m_log;
  std::string m_name;
  int m_result;
};

// Dresses a number up as a pointer argument; the result must not be dereferenced.
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(ModelDispatch, StartupWithNullCoreAddsNothing) {
  EXPECT_EQ(0, Dll_Startup(nullptr));
  Dll_Shutdown();  // holds no core: nothing to remove
}

TEST(ModelDispatch, EventsReachEveryModelTyped) {
  zavo_test::ComponentRegistry core;
  CFakeEvents events;
  core.RegisterComponent(L"core_eventmagr", &events);
  ASSERT_EQ(0, Dll_Startup(&core));
  ASSERT_EQ(1u, events.m_handlers.size());
  EXPECT_EQ(4, events.m_handlers.begin()->second);
  IEventHandler* handler = events.m_handlers.begin()->first;

  std::vector<std::string> log;
  // The results differ so that the value OnEvent returns tells which model it came from.
  CRecordingModel a(&log, "a", 11), b(&log, "b", 22);
  ModelManager* mgr = ModelManagerFactory::GetModelMgr();
  ASSERT_EQ(mgr, ModelManagerFactory::GetModelMgr());
  EXPECT_EQ(0, handler->OnEvent(901, P(1), P(2), P(3), P(4)));  // no model: 0
  EXPECT_EQ(0, mgr->AddModel(&a));
  EXPECT_EQ(0, mgr->AddModel(&b));
  // Adding a model twice, or a null one, also returns 0, so the result proves nothing. The proof
  // is in the loop below, where each event must leave exactly two log lines.
  EXPECT_EQ(0, mgr->AddModel(&a));  // once only
  EXPECT_EQ(0, mgr->AddModel(nullptr));

  // p2 to p4 are always 2, 3 and 4; only the id and p1 vary. Id 101 passes p1 and p2 on as code
  // and parameter, 104 passes p1 alone, and 100, 102 and 103 pass nothing. The other ids, 901 and
  // 0, arrive in OnOtherEvent with the id and all four values.
  struct Case {
    unsigned long id;
    uintptr_t p1;
    const char* a;
    const char* b;
  } cases[] = {
      {101, 205, "a.login 205 2", "b.login 205 2"},  // p3, p4 not passed on
      {104, 500, "a.system 500", "b.system 500"},
      {100, 0, "a.exit", "b.exit"},
      {102, 0, "a.logout", "b.logout"},
      {103, 0, "a.preexit", "b.preexit"},
      {901, 7, "a.other 901 7 2 3 4", "b.other 901 7 2 3 4"},
      {0, 7, "a.other 0 7 2 3 4", "b.other 0 7 2 3 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    log.clear();
    // The result is that of the model added last.
    EXPECT_EQ(22, handler->OnEvent(c.id, P(c.p1), P(2), P(3), P(4)));
    EXPECT_EQ((std::vector<std::string>{c.a, c.b}), log);
  }

  CRecordingModel never(&log, "never", 0);
  // Removing a model that was not added, or a null one, returns 0 and must leave b in place, which
  // the next event shows.
  EXPECT_EQ(0, mgr->RemoveModel(&never));
  EXPECT_EQ(0, mgr->RemoveModel(&a));
  EXPECT_EQ(0, mgr->RemoveModel(nullptr));
  log.clear();
  EXPECT_EQ(22, handler->OnEvent(102, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"b.logout"}), log);
  EXPECT_EQ(0, mgr->RemoveModel(&b));
  EXPECT_EQ(0, handler->OnEvent(102, nullptr, nullptr, nullptr, nullptr));

  // Must run while core and events still exist, because it takes the handler out of events again.
  Dll_Shutdown();
  EXPECT_TRUE(events.m_handlers.empty());
}

// OnA adds its first and last arguments, which shows that both arrive; the 77 of OnB would betray
// a replaced entry.
class CMyHandler : public CEventHandler {
 public:
  int OnA(void* p1, void*, void*, void* p4) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(p1) + reinterpret_cast<uintptr_t>(p4));
  }
  int OnB(void*, void*, void*, void*) { return 77; }
};

TEST(EventHandler, DispatchesById) {
  CMyHandler h;
  // -1000 is the answer for an id without an entry. An entry holding a null function answers -1
  // instead, as id 6 shows below.
  EXPECT_EQ(-1000, h.OnEvent(5, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, h.Add(5, static_cast<CEventHandler::EventFn>(&CMyHandler::OnA)));
  // 1 means that the id is already taken. Id 5 keeps OnA, so P(2) and P(3) give 5 and not 77.
  EXPECT_EQ(1, h.Add(5, static_cast<CEventHandler::EventFn>(&CMyHandler::OnB)));
  EXPECT_EQ(0, h.Add(6, nullptr));
  EXPECT_EQ(5, h.OnEvent(5, P(2), nullptr, nullptr, P(3)));  // the first function stays
  EXPECT_EQ(-1, h.OnEvent(6, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, h.Remove(5));
  EXPECT_EQ(-1000, h.OnEvent(5, nullptr, nullptr, nullptr, nullptr));
  // Clear drops the entry with the null function too, so the answer for id 6 changes from -1 to
  // -1000.
  h.Clear();
  EXPECT_EQ(-1000, h.OnEvent(6, nullptr, nullptr, nullptr, nullptr));
}

class CFakeLogConfig : public IAPP_interface::ILogConfig {
 public:
  IAPP_interface::LogConfigInfo GetLogConfig(std::wstring key) override {
    auto it = m_map.find(key);
    return it == m_map.end() ? IAPP_interface::LogConfigInfo() : it->second;
  }
  void SetLogConfig(std::wstring key, bool enabled, int level) override {
    // emplace leaves an existing key alone, so the first setting made for a key holds.
    m_map.emplace(key, IAPP_interface::LogConfigInfo{enabled, level});
  }
  std::map<std::wstring, IAPP_interface::LogConfigInfo> m_map;
};

// Points the user's folders at a private temporary folder.
class LogSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = zavo_test::MakeTempDir("zavo-comm");
    // Stops here on failure, since an empty m_dir would turn the paths below into "/HOME" and the
    // like.
    ASSERT_FALSE(m_dir.empty());
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      setenv(var, (m_dir + "/" + var).c_str(), 1);
  }
  void TearDown() override { zavo_test::RemoveTree(m_dir); }
  std::string m_dir;
};

TEST_F(LogSettingTest, AnswersFromTheLogConfig) {
  CLogSetting noCore(nullptr);
  EXPECT_FALSE(noCore.ShowLog(L"Orbo"));

  zavo_test::ComponentRegistry core;
  // Built before any log config is registered, yet it finds one later: the lookup does not happen
  // only at construction.
  CLogSetting setting(&core);
  EXPECT_FALSE(setting.ShowLog(L"Orbo"));  // no "ILogConfig"

  CFakeLogConfig config;
  // Passes the address of the interface part, which could differ from that of the whole object if
  // the fake gained another base class.
  core.RegisterComponent(L"ILogConfig", static_cast<IAPP_interface::ILogConfig*>(&config));
  EXPECT_FALSE(setting.ShowLog(L"Orbo"));  // never enabled
  // Level 7 and an empty path are the answers until an enabled key has been asked for.
  EXPECT_EQ(7, setting.GetLogLevel());
  EXPECT_EQ(L"", setting.GetLogFilePath());

  config.SetLogConfig(L"Orbo", true, 3);
  config.SetLogConfig(L"Off", false, 1);
  EXPECT_TRUE(setting.ShowLog(L"Orbo"));
  EXPECT_EQ(3, setting.GetLogLevel());
  const std::wstring path = setting.GetLogFilePath();
  const std::wstring tail = L"(Orbo).log";
  // Guards the subtraction below, which would wrap around for a path shorter than the tail.
  ASSERT_GT(path.size(), tail.size());
  EXPECT_EQ(tail, path.substr(path.size() - tail.size()));
  EXPECT_NE(std::wstring::npos, path.find(L"/Log/"));

  // "Off" carries level 1, so taking over a disabled entry would show as 1 instead of 3.
  EXPECT_FALSE(setting.ShowLog(L"Off"));  // disabled: nothing changes
  EXPECT_EQ(3, setting.GetLogLevel());
  EXPECT_EQ(path, setting.GetLogFilePath());

  CLogSetting copy(setting);
  EXPECT_EQ(path, copy.GetLogFilePath());
}

TEST(ResHelper, HoldsTheResourceManagerOnlyWhileRegistered) {
  CResHelper helper;
  EXPECT_EQ(nullptr, helper.GetResManager());
  helper.InitResManager(nullptr);
  zavo_test::ComponentRegistry core;
  helper.InitResManager(&core);
  EXPECT_EQ(nullptr, helper.GetResManager());

  // Only the address matters: the helper hands it back and the test compares it, so a plain int
  // will do.
  int standIn = 0;
  core.RegisterComponent(L"call_orborccore", &standIn);
  helper.InitResManager(&core);
  EXPECT_EQ(static_cast<void*>(&standIn), static_cast<void*>(helper.GetResManager()));
  core.components.clear();
  helper.InitResManager(&core);  // not registered now: what was held stays
  EXPECT_EQ(static_cast<void*>(&standIn), static_cast<void*>(helper.GetResManager()));
  CResHelper copy(helper);
  EXPECT_EQ(helper.GetResManager(), copy.GetResManager());
  helper.UnInitResManager();
  EXPECT_EQ(nullptr, helper.GetResManager());
}

TEST(IpcEnvelope, RoundTrip) {
  IPCContentImpl env;
  env.setType(static_cast<E_IPC_TYPE>(3));
  env.setCotent(L"ab");
  std::string text;
  EXPECT_TRUE(env.toString(text));
  EXPECT_EQ(
      "{\"IPC_CONTENT_CONTENT\":\"ab\",\"IPC_CONTENT_SUB_TYPE\":3,"
      "\"IPC_CONTENT_TYPE\":\"IPC_CONTENT_TYPE\"}",
      text);

  IPCContentImpl back;
  EXPECT_TRUE(back.fromString(text));
  EXPECT_EQ(3, back.getType());
  EXPECT_EQ(L"ab", back.getCotent());

  IPCContentImpl zh;
  zh.setType(static_cast<E_IPC_TYPE>(-2));
  // The quote, the line break and the backslash need escaping in JSON, and the two Chinese
  // characters need UTF-8.
  zh.setCotent(L"\u4E2D\u6587 \"q\"\n\\");
  ASSERT_TRUE(zh.toString(text));
  EXPECT_NE(std::string::npos, text.find("\xE4\xB8\xAD"));  // UTF-8 inside the string
  // back still holds 3 and "ab" from the first envelope, so this also shows that a second parse
  // replaces both.
  EXPECT_TRUE(back.fromString(text));
  EXPECT_EQ(-2, back.getType());
  EXPECT_EQ(zh.getCotent(), back.getCotent());

  EXPECT_EQ(&IPCContentImpl::GetInstance(), &IPCContentImpl::GetInstance());
}

TEST(IpcEnvelope, MalformedInputIsRefused) {
  // Text that is not a complete JSON object leaves the type at 1, even when a valid sub type comes
  // before the missing brace. A wrong marker or a sub type that is a string, a fraction or too
  // large does the same. Only missing or non-string content is noticed after the type was taken,
  // hence 5 and 6.
  struct Case {
    std::string text;
    int typeAfter;  // the type is taken once it has been read
  } cases[] = {
      {"", 1},
      {"not json", 1},
      {"[1,2]", 1},
      {"{\"IPC_CONTENT_TYPE\":\"OTHER\",\"IPC_CONTENT_SUB_TYPE\":5,\"IPC_CONTENT_CONTENT\":\"x\"}",
       1},
      {"{\"IPC_CONTENT_TYPE\":7,\"IPC_CONTENT_SUB_TYPE\":5,\"IPC_CONTENT_CONTENT\":\"x\"}", 1},
      {"{\"IPC_CONTENT_TYPE\":\"IPC_CONTENT_TYPE\",\"IPC_CONTENT_SUB_TYPE\":\"5\",\"IPC_CONTENT_"
       "CONTENT\":\"x\"}",
       1},
      {"{\"IPC_CONTENT_TYPE\":\"IPC_CONTENT_TYPE\",\"IPC_CONTENT_SUB_TYPE\":5.5,\"IPC_CONTENT_"
       "CONTENT\":\"x\"}",
       1},
      {"{\"IPC_CONTENT_TYPE\":\"IPC_CONTENT_TYPE\",\"IPC_CONTENT_SUB_TYPE\":99999999999,\"IPC_"
       "CONTENT_CONTENT\":\"x\"}",
       1},
      {"{\"IPC_CONTENT_TYPE\":\"IPC_CONTENT_TYPE\",\"IPC_CONTENT_SUB_TYPE\":5}", 5},
      {"{\"IPC_CONTENT_TYPE\":\"IPC_CONTENT_TYPE\",\"IPC_CONTENT_SUB_TYPE\":6,\"IPC_CONTENT_"
       "CONTENT\":[]}",
       6},
      {"{\"IPC_CONTENT_TYPE\":\"IPC_CONTENT_TYPE\",\"IPC_CONTENT_SUB_TYPE\":5,\"IPC_CONTENT_"
       "CONTENT\":\"x\"",
       1},
      {std::string(100000, '[') + std::string(100000, ']'), 1},  // deep nesting
      {std::string(IPCContentImpl::kMaxEnvelopeBytes + 1, ' '), 1},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters because the last two texts are huge.
    SCOPED_TRACE(c.text.substr(0, 80));
    IPCContentImpl env;
    env.setType(static_cast<E_IPC_TYPE>(1));
    // Content must survive every refusal, even where the type has already changed.
    env.setCotent(L"kept");
    EXPECT_FALSE(env.fromString(c.text));
    EXPECT_EQ(c.typeAfter, env.getType());
    EXPECT_EQ(L"kept", env.getCotent());
  }
}

TEST(IpcEnvelope, FactoryWithoutCreatorsGivesEmpty) {
  EXPECT_EQ(&ipc::CmdWorkerFactory::instace(), &ipc::CmdWorkerFactory::instace());
  EXPECT_FALSE(ipc::CmdWorkerFactory::instace().createCmd("anything"));
  EXPECT_FALSE(ipc::CmdWorkerFactory::instace().createCmd(""));
}

}  // namespace
