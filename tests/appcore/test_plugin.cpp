// A test plug-in, built several times under different names and behaviours:
//   TP_NAME           its name, also its component "test_<name>"
//   TP_STARTUP_RESULT what Dll_Startup returns
//   TP_LEAVE_BEHIND   1: Dll_Shutdown leaves its component and handler in place
//   TP_NO_STARTUP     1: the library exports no Dll_Startup
//   TP_CRASH          1: Dll_Startup crashes the process (crash-report tests)
//   TP_HANG_SHUTDOWN  1: Dll_Startup records whether its thread and a thread it
//                     starts have SIGINT and SIGTERM blocked; Dll_Shutdown
//                     then hangs for 20 s (signal tests)
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "IAppCore.h"
#include "TestRecorder.h"

#ifndef TP_STARTUP_RESULT
#define TP_STARTUP_RESULT 0
#endif
#ifndef TP_LEAVE_BEHIND
#define TP_LEAVE_BEHIND 0
#endif
#ifndef TP_HANG_SHUTDOWN
#define TP_HANG_SHUTDOWN 0
#endif

namespace {

IAPP_interface::IAppCore* g_core = nullptr;
ITestRecorder* g_recorder = nullptr;
void* g_cookie = nullptr;

void Record(const std::string& what) {
  const std::string line = what + ":" TP_NAME;
  if (g_recorder != nullptr) g_recorder->Record(line.c_str());
  if (const char* path = std::getenv("ZAVO_TEST_PLUGIN_LOG")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
}

class Handler : public IAPP_interface::IEventHandler {
 public:
  int OnEvent(unsigned long id, void*, void*, void*, void*) override {
    Record("event" + std::to_string(id));
    return 0;
  }
};
Handler g_handler;

IAPP_interface::IEvent* Events() {
  void* p = nullptr;
  if (g_core == nullptr || g_core->QueryComponent(L"core_eventmagr", &p) != 0) return nullptr;
  return static_cast<IAPP_interface::IEvent*>(p);
}

[[maybe_unused]] const wchar_t* ComponentName() {
  static std::wstring name = [] {
    std::wstring n = L"test_";
    for (const char* c = TP_NAME; *c; ++c) n.push_back(static_cast<wchar_t>(*c));
    return n;
  }();
  return name.c_str();
}

[[maybe_unused]] std::string SignalMaskText() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 ? "blocked" : "open";
}

}  // namespace

#if !defined(TP_NO_STARTUP) || !TP_NO_STARTUP
ZAVO_EXPORT int Dll_Startup(IAPP_interface::IAppCore* core) {
  g_core = core;
  void* recorder = nullptr;
  if (core->QueryComponent(L"test_recorder", &recorder) == 0)
    g_recorder = static_cast<ITestRecorder*>(recorder);
  Record("start");
#if TP_HANG_SHUTDOWN
  Record("mask-" + SignalMaskText());
  std::string other;
  std::thread([&other] { other = SignalMaskText(); }).join();
  Record("thread-mask-" + other);
#endif
#if defined(TP_CRASH) && TP_CRASH
  std::raise(SIGSEGV);
#endif
  g_cookie = core->RegisterComponent(ComponentName(), &g_handler);
  if (IAPP_interface::IEvent* events = Events()) events->AddHandler(4, &g_handler);
  return TP_STARTUP_RESULT;
}
#endif

ZAVO_EXPORT int Dll_Shutdown() {
  Record("shutdown");
  if (!TP_LEAVE_BEHIND && g_core != nullptr) {
    if (IAPP_interface::IEvent* events = Events()) events->RemoveHandler(&g_handler);
    g_core->UnregisterComponent(g_cookie);
  }
  g_cookie = nullptr;
#if TP_HANG_SHUTDOWN
  std::this_thread::sleep_for(std::chrono::seconds(20));
#endif
  return 0;
}
