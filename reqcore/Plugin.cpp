// Plug-in entry points of OrboRequestCore.
#include "IAppCore.h"
#include "ReqCoreImpl.h"

namespace {
CReqCoreImpl* g_instance = nullptr;  // UI thread only
IAPP_interface::IAppCore* g_core = nullptr;
}  // namespace

ZAVO_EXPORT int Dll_Startup(IAPP_interface::IAppCore* core) {
  if (!core) return -1;
  g_core = core;
  if (!g_instance) {
    g_instance = new CReqCoreImpl(core);
    g_instance->Start();  // its result is not passed on
  }
  return 0;
}

ZAVO_EXPORT int Dll_Shutdown() {
  if (g_instance) {
    g_instance->Stop();
    delete g_instance;
    g_instance = nullptr;
  }
  g_core = nullptr;
  return 0;
}
