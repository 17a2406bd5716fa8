// Plug-in entry points: start-up registers the manager as "core_OrboChatRoom".
#include "ChatRoomMgr.h"

ZAVO_EXPORT int Dll_Startup(IAPP_interface::IAppCore* core) {
  return CChatRoomMgr::Instance().Init(core);
}

ZAVO_EXPORT int Dll_Shutdown() { return CChatRoomMgr::Instance().Uninit(); }
