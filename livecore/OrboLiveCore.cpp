// Plug-in entry points: start-up registers the broadcast core as
// "core_OrboLiveCore". Unloading destroys the instance, which runs Detach.
#include "VideoLive.h"

ZAVO_EXPORT int Dll_Startup(IAPP_interface::IAppCore* core) {
  return CVideoLive::Instance().Init(core);
}

ZAVO_EXPORT int Dll_Shutdown() { return CVideoLive::Instance().Uninit(); }
