// Plug-in entry points of OrboMainFrame.
#include "IAppCore.h"
#include "core/MainWndCore.h"

ZAVO_EXPORT int Dll_Startup(IAPP_interface::IAppCore* core) {
  // The result of Init goes back to the host: 0 on success, -1 on failure.
  return mainframe::CMainWndCore::Instance().Init(core);
}

ZAVO_EXPORT int Dll_Shutdown() {
  mainframe::CMainWndCore::Instance().Uninit();
  return 0;
}
