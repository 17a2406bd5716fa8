/*
 * Keeps named components in a locked map and ties together the plug-in manager, the plug-in list
 * and the event manager, which it registers as components too. A query that misses the map looks
 * the name up in the plug-in list, loads that library and searches again. Registrations made while
 * a plug-in starts carry its owner id, so that its unload can take them back. Events about
 * registrations go out after the registry lock is released, so a handler may call back into the
 * registry.
 */
#include "AppCoreImpl.h"

namespace IAPP_interface {

namespace {
const wchar_t kPluginMagrName[] = L"core_pluginmagr";
const wchar_t kPluginLstName[] = L"core_pluginlst";
const wchar_t kEventMagrName[] = L"core_eventmagr";
}  // namespace

ComponentRegistry::~ComponentRegistry() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& entry : m_map) delete entry.second;
  m_map.clear();
}

ComponentRegistry::CookieCell* ComponentRegistry::Insert(const wchar_t* name, void* component,
                                                         int owner) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_map.find(name);
  if (it != m_map.end()) return nullptr;
  CookieCell* cell = new CookieCell{component, owner};
  m_map.emplace(name, cell);
  return cell;
}

// The caller's pointer is only compared with the stored cells, not dereferenced, so an unknown or
// null cookie just yields false.
bool ComponentRegistry::Remove(void* cookie, std::wstring* name) {
  std::lock_guard<std::mutex> lock(m_lock);
  // By cookie only, never by name.
  for (auto it = m_map.begin(); it != m_map.end(); ++it) {
    if (it->second == cookie) {
      *name = it->first;
      delete it->second;
      m_map.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::wstring> ComponentRegistry::RemoveOwnedBy(int owner) {
  std::vector<std::wstring> names;
  // Owner 0 marks registrations made outside a plug-in start; they must survive the unload of a
  // plug-in.
  if (owner == 0) return names;
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto it = m_map.begin(); it != m_map.end();) {
    if (it->second->owner == owner) {
      names.push_back(it->first);
      delete it->second;
      it = m_map.erase(it);
    } else {
      ++it;
    }
  }
  return names;
}

bool ComponentRegistry::Find(const wchar_t* name, void** out) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_map.find(name);
  if (it == m_map.end() || it->second->component == nullptr) return false;
  *out = it->second->component;
  return true;
}

// The event manager is created last, so the first two registrations announce nothing: SendEvent
// returns -1 while m_eventMagr is null. The casts to the interface types matter because the
// pointers travel as void*, which must be cast back to the very type it was made from.
CAppCoreImpl::CAppCoreImpl() {
  m_registry.reset(new ComponentRegistry(this));
  m_pluginMagr.reset(new CPluginMagr(this));
  m_pluginMagrCookie =
      RegisterComponent(kPluginMagrName, static_cast<IPluginMagr*>(m_pluginMagr.get()));
  m_pluginLst.reset(new CPluginLst(this));
  m_pluginLstCookie =
      RegisterComponent(kPluginLstName, static_cast<IPluginList*>(m_pluginLst.get()));
  m_eventMagr.reset(new CEventMagr(this));
  m_eventMagrCookie = RegisterComponent(kEventMagrName, static_cast<IEvent*>(m_eventMagr.get()));
}

CAppCoreImpl::~CAppCoreImpl() {
  // Event manager first (clears its handlers), then the list, then the
  // plug-in manager (unloads what is still loaded), the registry last. Each
  // leaves the registry (silently) before it dies, so a plug-in shut down
  // meanwhile cannot find a freed component.
  std::wstring name;
  m_registry->Remove(m_eventMagrCookie, &name);
  m_eventMagr.reset();
  m_registry->Remove(m_pluginLstCookie, &name);
  m_pluginLst.reset();
  m_registry->Remove(m_pluginMagrCookie, &name);
  // reset() nulls m_pluginMagr before the old object is destroyed, so QueryComponent loads no
  // plug-in while the last ones shut down. ForgetRegistrationsOf still needs the registry here.
  m_pluginMagr.reset();
  m_registry.reset();
}

void* CAppCoreImpl::RegisterComponent(const wchar_t* name, void* component) {
  if (name == nullptr || component == nullptr) return nullptr;
  int owner = 0;
  {
    std::lock_guard<std::mutex> lock(m_ownerLock);
    // A registration made by another thread during a start is not charged to the plug-in. With
    // nested starts the innermost one counts: a stack of 1, 2 gives owner 2.
    if (!m_ownerStack.empty() && std::this_thread::get_id() == m_startingThread)
      owner = m_ownerStack.back();
  }
  void* cookie = m_registry->Insert(name, component, owner);
  if (cookie == nullptr) return nullptr;
  SendEvent(E_EVENT_HCODE_COMPONENT_REGISTERED, nullptr, const_cast<wchar_t*>(name), nullptr,
            nullptr, EVENT_RANGE_ALL);
  return cookie;
}

void CAppCoreImpl::SendUnregistered(const std::wstring& name) {
  // The copy is valid only during the call.
  SendEvent(E_EVENT_HCODE_COMPONENT_UNREGISTERED, nullptr, const_cast<wchar_t*>(name.c_str()),
            nullptr, nullptr, EVENT_RANGE_ALL);
}

int CAppCoreImpl::UnregisterComponent(void* cookie) {
  if (cookie == nullptr) return -1;
  if (!m_registry) return 0;
  std::wstring name;
  if (m_registry->Remove(cookie, &name)) SendUnregistered(name);
  return 0;
}

// One name serves as component name and as plug-in name. The loaded plug-in must have registered a
// component under it, otherwise the result is -1 although the library stays loaded. *out is
// written only on success.
int CAppCoreImpl::QueryComponent(const wchar_t* name, void** out) {
  if (name == nullptr || out == nullptr) return -1;
  if (m_registry->Find(name, out)) return 0;
  if (m_pluginLst && m_pluginMagr) {
    PluginInfo info;
    if (m_pluginLst->GetPlugin(name, &info) == 0 &&
        m_pluginMagr->LoadPlugin(info.libraryPath) == 0 && m_registry->Find(name, out)) {
      return 0;
    }
  }
  return -1;
}

int CAppCoreImpl::SendEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                            unsigned long levelRange) {
  if (!m_eventMagr) return -1;
  return m_eventMagr->SendEvent(id, p1, p2, p3, p4, levelRange);
}

int CAppCoreImpl::PostEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                            unsigned long levelRange) {
  if (!m_eventMagr) return -1;
  return m_eventMagr->PostEvent(id, p1, p2, p3, p4, levelRange);
}

void CAppCoreImpl::Shutdown() {
  // Handlers go first, so that they receive event 0 while the plug-ins are still loaded.
  if (m_eventMagr) m_eventMagr->ClearHandlers();
  if (m_pluginMagr) m_pluginMagr->UnloadAll();
}

void CAppCoreImpl::BeginPluginStart(int owner) {
  std::lock_guard<std::mutex> lock(m_ownerLock);
  // A nested start keeps the thread recorded by the outermost one.
  if (m_ownerStack.empty()) m_startingThread = std::this_thread::get_id();
  m_ownerStack.push_back(owner);
}

void CAppCoreImpl::EndPluginStart() {
  std::lock_guard<std::mutex> lock(m_ownerLock);
  if (!m_ownerStack.empty()) m_ownerStack.pop_back();
}

void CAppCoreImpl::ForgetRegistrationsOf(int owner) {
  if (!m_registry) return;
  for (const std::wstring& name : m_registry->RemoveOwnedBy(owner)) SendUnregistered(name);
}

}  // namespace IAPP_interface
