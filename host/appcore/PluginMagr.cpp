/*
 * Loads plug-in libraries, starts and stops them, and keeps a list that maps plug-in names to
 * library paths. A start runs between BeginPluginStart and EndPluginStart, and a successful one
 * enters the module in m_modules and m_loadOrder. Unloading and a failed start share
 * ShutdownModule. A module leaves m_modules before its shutdown runs, so a nested unload of the
 * same path finds nothing to do.
 */
#include "PluginMagr.h"

#include <algorithm>
#include <cwchar>

#include "AppCoreImpl.h"
#include "ModuleApi.h"

namespace IAPP_interface {

namespace {

// Dll_Shutdown returns an int that every caller ignores.
typedef int (*DllShutdownFn)();

struct ModuleMatch {
  const void* base;
};

// A handler whose virtual table lies in the unloaded module would call into
// code that is about to disappear.
bool HandlerInModule(IEventHandler* handler, void* context) {
  const void* base = static_cast<ModuleMatch*>(context)->base;
  const void* vtable = *reinterpret_cast<void* const*>(handler);
  // A null base matches nothing; otherwise two failed lookups would compare equal and remove
  // unrelated handlers.
  return base != nullptr && module_api::BaseOf(vtable) == base;
}

}  // namespace

CPluginMagr::CPluginMagr(CAppCoreImpl* core) : m_core(core) {}

CPluginMagr::~CPluginMagr() { UnloadAll(); }

int CPluginMagr::LoadPlugin(const wchar_t* libraryPath) {
  if (libraryPath == nullptr || libraryPath[0] == L'\0') return -1;
  const std::wstring path(libraryPath);
  if (m_modules.count(path) != 0) return 0;

  void* handle = module_api::Load(libraryPath);
  if (handle == nullptr) return -1;
  auto startup = reinterpret_cast<PFN_Dll_Startup>(module_api::Symbol(handle, "Dll_Startup"));
  if (startup == nullptr) {
    module_api::Free(handle);
    return -1;
  }

  Module module;
  module.handle = handle;
  module.owner = m_nextOwner++;
  module.base = module_api::BaseOf(reinterpret_cast<const void*>(startup));

  m_core->BeginPluginStart(module.owner);
  const int result = startup(m_core);
  m_core->EndPluginStart();

  if (result == 0) {
    m_modules.emplace(path, module);
    // Entered only after the start has returned: if A loads B during its start, the order is B, A,
    // and UnloadAll stops A before the B it asked for.
    m_loadOrder.push_back(path);
    return 0;
  }
  // Dll_Shutdown must cope with a partial start.
  ShutdownModule(module);
  return -1;
}

void CPluginMagr::ShutdownModule(const Module& module) {
  auto shutdown =
      reinterpret_cast<DllShutdownFn>(module_api::Symbol(module.handle, "Dll_Shutdown"));
  // The library must stay mapped until the end: Dll_Shutdown runs in it, and the unregister events
  // may still reach its handlers.
  if (shutdown != nullptr) shutdown();
  // What the plug-in left behind must not outlive its code.
  m_core->ForgetRegistrationsOf(module.owner);
  if (CEventMagr* events = m_core->EventMagr()) {
    ModuleMatch match{module.base};
    events->RemoveHandlersIf(&HandlerInModule, &match);
  }
  module_api::Free(module.handle);
}

int CPluginMagr::UnloadPlugin(const wchar_t* libraryPath) {
  if (libraryPath == nullptr || libraryPath[0] == L'\0') return -1;
  auto it = m_modules.find(libraryPath);
  if (it == m_modules.end()) return 0;
  // Copied, because the erase destroys the entry while the shutdown still needs its data.
  const Module module = it->second;
  const std::wstring path = it->first;
  m_modules.erase(it);
  ShutdownModule(module);
  // Searched only now, because a nested unload during the shutdown may have changed m_loadOrder.
  auto pos = std::find(m_loadOrder.begin(), m_loadOrder.end(), path);
  if (pos != m_loadOrder.end()) m_loadOrder.erase(pos);
  return 0;
}

void CPluginMagr::UnloadAll() {
  // A Dll_Shutdown may unload another plug-in, so re-check the map each step.
  std::vector<std::wstring> order;
  // With the list taken away, a nested UnloadPlugin cannot disturb this loop.
  order.swap(m_loadOrder);
  for (auto rit = order.rbegin(); rit != order.rend(); ++rit) {
    auto it = m_modules.find(*rit);
    if (it == m_modules.end()) continue;
    const Module module = it->second;
    m_modules.erase(it);
    ShutdownModule(module);
  }
  m_loadOrder.clear();
}

int CPluginLst::AddPlugin(const PluginInfo* info) {
  if (info == nullptr) return -1;
  // wcsnlen stops at the end of the array, so a name without a terminator is not read past it. A
  // name already listed returns 1 and keeps its first entry.
  const std::wstring name(info->name, wcsnlen(info->name, sizeof(info->name) / sizeof(wchar_t)));
  if (name.empty()) return -1;
  if (m_plugins.count(name) != 0) return 1;
  PluginInfo copy = *info;
  copy.name[64] = L'\0';
  copy.libraryPath[1023] = L'\0';
  m_plugins.emplace(name, copy);
  return 0;
}

int CPluginLst::RemovePlugin(const wchar_t* name) {
  if (name == nullptr) return -1;
  // An unknown name also counts as success, and a loaded library is not unloaded.
  m_plugins.erase(name);
  return 0;
}

int CPluginLst::GetPlugin(const wchar_t* name, PluginInfo* out) {
  if (name == nullptr || out == nullptr) return -1;
  auto it = m_plugins.find(name);
  if (it == m_plugins.end()) return -1;
  *out = it->second;
  return 0;
}

}  // namespace IAPP_interface
