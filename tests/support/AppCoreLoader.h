// The application core as the launcher loads it: OrboAppCore from the program
// folder, the process's one core, and the plug-ins a test chooses, loaded by
// the core's plug-in manager. Suites that use it add host/appcore/include.
#pragma once

#include <dlfcn.h>

#include <string>

#include "IAppCore.h"
#include "IPluginMagr.h"

namespace zavo_test {

class AppCoreLoader {
 public:
  // Opens the library and takes the core; false with error() saying why.
  bool Open() {
    if (m_core) return true;
    const std::string path = std::string(ZAVO_BIN_DIR) + "/OrboAppCore.so";
    m_lib = m_lib ? m_lib : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_lib) return Fail(dlerror());
    auto create =
        reinterpret_cast<PFN_Instance_CreateIAppCore>(dlsym(m_lib, "Instance_CreateIAppCore"));
    m_destroy =
        reinterpret_cast<PFN_Instance_DestroyIAppCore>(dlsym(m_lib, "Instance_DestroyIAppCore"));
    if (!create || !m_destroy) return Fail("OrboAppCore.so lacks its exports");
    m_core = create();
    if (!m_core) return Fail("no core");
    void* found = nullptr;
    if (m_core->QueryComponent(L"core_pluginmagr", &found) != 0 || !found)
      return Fail("no core_pluginmagr");
    m_plugins = static_cast<IAPP_interface::IPluginMagr*>(found);
    return true;
  }

  IAPP_interface::IAppCore* core() const { return m_core; }
  IAPP_interface::IPluginMagr* plugins() const { return m_plugins; }
  void* library() const { return m_lib; }
  const std::string& error() const { return m_error; }

  // The path of a plug-in of the program folder by its name ("OrboRequestCore").
  static std::wstring PluginPath(const std::string& name) {
    const std::string path = std::string(ZAVO_BIN_DIR) + "/" + name + ".so";
    return std::wstring(path.begin(), path.end());
  }
  // The plug-in manager's result (0 when loaded and started); -1 before Open.
  int Load(const std::string& name) {
    return m_plugins ? m_plugins->LoadPlugin(PluginPath(name).c_str()) : -1;
  }
  int Unload(const std::string& name) {
    return m_plugins ? m_plugins->UnloadPlugin(PluginPath(name).c_str()) : -1;
  }

  // A component by name, null when none is registered.
  template <class T>
  T* Query(const wchar_t* name) const {
    void* found = nullptr;
    if (!m_core || m_core->QueryComponent(name, &found) != 0) return nullptr;
    return static_cast<T*>(found);
  }

  // Instance_DestroyIAppCore: handlers hear event 0 and go, plug-ins shut
  // down in reverse order. The library stays loaded, as its core lives as
  // long as the process.
  void Destroy() {
    if (m_core && m_destroy) m_destroy();
    m_core = nullptr;
    m_plugins = nullptr;
  }

 private:
  bool Fail(const char* why) {
    m_error = why ? why : "unknown";
    return false;
  }

  void* m_lib = nullptr;
  PFN_Instance_DestroyIAppCore m_destroy = nullptr;
  IAPP_interface::IAppCore* m_core = nullptr;
  IAPP_interface::IPluginMagr* m_plugins = nullptr;
  std::string m_error;
};

}  // namespace zavo_test
