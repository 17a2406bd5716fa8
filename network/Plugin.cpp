// Entry points of the OrboNetwork plug-in.
#include <boost/make_shared.hpp>

#include "IAppCore.h"
#include "NetworkAdapter.h"

namespace {
// UI thread only.
IAPP_interface::IAppCore* g_core = nullptr;
boost::shared_ptr<NetworkAdapter> g_adapter;
}  // namespace

// A repeated call replaces the core pointer but keeps the running adapter, which was built with
// the earlier core.
ZAVO_EXPORT int Dll_Startup(IAPP_interface::IAppCore* core) {
  if (core == nullptr) return -1;
  g_core = core;
  if (!g_adapter) {
    g_adapter = boost::make_shared<NetworkAdapter>(core);
    g_adapter->Start();
  }
  return 0;
}

// Stops the adapter before dropping the reference; without an earlier start-up it just returns 0.
ZAVO_EXPORT int Dll_Shutdown() {
  if (g_core != nullptr && g_adapter) {
    g_adapter->Stop();
    g_adapter.reset();
  }
  g_core = nullptr;
  return 0;
}
