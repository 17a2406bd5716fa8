// Plug-in entry points of OrboLiveRoom.
#include "IAppCore.h"
#include "LiveRoomCore.h"

// Forwards plug-in startup and shutdown to the core singleton; startup returns the result of Init.
ZAVO_EXPORT int Dll_Startup(IAPP_interface::IAppCore* core) {
  return CLiveRoomCore::Instance().Init(core);
}

ZAVO_EXPORT int Dll_Shutdown() {
  CLiveRoomCore::Instance().Uninit();
  return 0;
}
