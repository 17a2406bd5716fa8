// The process-wide application core: component registry, plug-in manager,
// plug-in list and event manager.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EventMagr.h"
#include "IAppCore.h"
#include "PluginMagr.h"

namespace IAPP_interface {

class CAppCoreImpl;

// Name -> cookie cell. The cell's address is the opaque cookie.
class ComponentRegistry {
 public:
  struct CookieCell {
    void* component;
    int owner;  // plug-in that registered it during its start, 0 otherwise
  };

  explicit ComponentRegistry(CAppCoreImpl* core) : m_core(core) {}
  ~ComponentRegistry();
  ComponentRegistry(const ComponentRegistry&) = delete;
  ComponentRegistry& operator=(const ComponentRegistry&) = delete;

  // Null when the name is taken (the first registration wins).
  CookieCell* Insert(const wchar_t* name, void* component, int owner);
  // True and the name when the cookie was found and removed.
  bool Remove(void* cookie, std::wstring* name);
  // Removes every entry of an owner; returns the names removed, in name order.
  std::vector<std::wstring> RemoveOwnedBy(int owner);
  bool Find(const wchar_t* name, void** out);

 private:
  CAppCoreImpl* m_core;
  std::mutex m_lock;  // guards m_map
  std::map<std::wstring, CookieCell*> m_map;
};

class CAppCoreImpl : public IAppCore {
 public:
  CAppCoreImpl();
  ~CAppCoreImpl() override;
  CAppCoreImpl(const CAppCoreImpl&) = delete;
  CAppCoreImpl& operator=(const CAppCoreImpl&) = delete;

  void* RegisterComponent(const wchar_t* name, void* component) override;
  int UnregisterComponent(void* cookie) override;
  int QueryComponent(const wchar_t* name, void** out) override;
  int SendEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                unsigned long levelRange) override;
  int PostEvent(unsigned long id, void* p1, void* p2, void* p3, void* p4,
                unsigned long levelRange) override;

  // Instance_DestroyIAppCore: handlers get event 0 and are dropped, then the
  // plug-ins are shut down in reverse load order.
  void Shutdown();

  CPluginMagr* PluginMagr() { return m_pluginMagr.get(); }
  CPluginLst* PluginList() { return m_pluginLst.get(); }
  CEventMagr* EventMagr() { return m_eventMagr.get(); }

  // Registrations made on the starting thread between these two calls belong
  // to the plug-in being started, so that its unload can remove them.
  void BeginPluginStart(int owner);
  void EndPluginStart();
  // Removes (with event 2) every registration that the plug-in made at start
  // and has not removed itself.
  void ForgetRegistrationsOf(int owner);

 private:
  void SendUnregistered(const std::wstring& name);

  std::unique_ptr<ComponentRegistry> m_registry;
  void* m_pluginMagrCookie = nullptr;
  std::unique_ptr<CPluginMagr> m_pluginMagr;
  void* m_pluginLstCookie = nullptr;
  std::unique_ptr<CPluginLst> m_pluginLst;
  void* m_eventMagrCookie = nullptr;
  std::unique_ptr<CEventMagr> m_eventMagr;

  // Owners of nested plug-in starts (a start may load another plug-in lazily).
  std::mutex m_ownerLock;
  std::vector<int> m_ownerStack;
  std::thread::id m_startingThread;
};

}  // namespace IAPP_interface
