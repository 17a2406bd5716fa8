// The plug-in manager ("core_pluginmagr") and the plug-in list ("core_pluginlst").
#pragma once

#include <map>
#include <string>
#include <vector>

#include "IAppCore.h"
#include "IPluginMagr.h"

namespace IAPP_interface {

class CAppCoreImpl;

class CPluginMagr : public IPluginMagr {
 public:
  explicit CPluginMagr(CAppCoreImpl* core);
  ~CPluginMagr();
  CPluginMagr(const CPluginMagr&) = delete;
  CPluginMagr& operator=(const CPluginMagr&) = delete;

  int LoadPlugin(const wchar_t* libraryPath) override;
  int UnloadPlugin(const wchar_t* libraryPath) override;

  // Shuts every plug-in down in the reverse order of their starts.
  void UnloadAll();

  // Paths in load order (tests, diagnostics).
  std::vector<std::wstring> LoadOrder() const { return m_loadOrder; }

 private:
  struct Module {
    void* handle = nullptr;      // HMODULE of the library
    int owner = 0;               // registration owner id given during Dll_Startup
    const void* base = nullptr;  // load address, to find handlers pointing into it
  };

  // Dll_Shutdown, then what the plug-in left behind, then the library.
  void ShutdownModule(const Module& module);

  CAppCoreImpl* m_core;
  std::map<std::wstring, Module> m_modules;
  std::vector<std::wstring> m_loadOrder;
  int m_nextOwner = 1;
};

class CPluginLst : public IPluginList {
 public:
  explicit CPluginLst(IAppCore* core) : m_core(core) {}
  int AddPlugin(const PluginInfo* info) override;
  int RemovePlugin(const wchar_t* name) override;
  int GetPlugin(const wchar_t* name, PluginInfo* out) override;

 private:
  IAppCore* m_core;
  std::map<std::wstring, PluginInfo> m_plugins;
};

}  // namespace IAPP_interface
