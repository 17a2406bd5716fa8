// The library's two exports and its one process-wide core, which exists from
// the moment the library is loaded until it is unloaded.
#include "AppCoreImpl.h"

namespace {
IAPP_interface::CAppCoreImpl& Core() {
  static IAPP_interface::CAppCoreImpl core;
  return core;
}
// Construct at load time, not at the first call.
struct CoreAtLoad {
  CoreAtLoad() { Core(); }
} g_coreAtLoad;
}  // namespace

ZAVO_EXPORT IAPP_interface::IAppCore* Instance_CreateIAppCore() { return &Core(); }

ZAVO_EXPORT void Instance_DestroyIAppCore() { Core().Shutdown(); }
