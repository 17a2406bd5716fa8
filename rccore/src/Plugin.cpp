// The resource manager as a plug-in: registers "call_orborccore" at start-up
// and withdraws it, then stops its transfer thread, at shut-down.
#include "IAppCore.h"
#include "rc/RcManager.h"
#include "util/FilePathUtil.h"

namespace {
IAPP_interface::IAppCore* g_core = nullptr;
RcMgr::CRcManager* g_manager = nullptr;
void* g_cookie = nullptr;
}  // namespace

ZAVO_EXPORT int Dll_Startup(IAPP_interface::IAppCore* core) {
  if (!core || g_manager) return 0;
  const std::wstring cacheDir = Util::FilePathUtil::GetPictureCachePath();
  if (cacheDir.empty()) return -1;  // no user data folder: nothing to cache into
  g_manager = new RcMgr::CRcManager(cacheDir);
  g_core = core;
  g_cookie = core->RegisterComponent(L"call_orborccore", static_cast<RcMgr::IRcMgr*>(g_manager));
  return 0;
}

ZAVO_EXPORT int Dll_Shutdown() {
  if (!g_manager) return 0;
  if (g_core && g_cookie) g_core->UnregisterComponent(g_cookie);
  delete g_manager;  // joins the transfer thread
  g_manager = nullptr;
  g_core = nullptr;
  g_cookie = nullptr;
  return 0;
}
