// The application core's plug-in manager ("core_pluginmagr") and plug-in
// list ("core_pluginlst"). Callers reach both through IAppCore::QueryComponent.
#pragma once

#include <cstdint>

namespace IAPP_interface {

// No virtual destructor: the core deletes CPluginMagr by its concrete type.
class IPluginMagr {
 public:
  // 0 when loaded and started (or already loaded), -1 otherwise.
  virtual int LoadPlugin(const wchar_t* libraryPath) = 0;
  // 0 when done or not loaded, -1 for a null or empty path.
  virtual int UnloadPlugin(const wchar_t* libraryPath) = 0;

 protected:
  ~IPluginMagr() = default;
};

// A fixed-size record copied whole. The leading block and the trailing value
// are carried but read by no operation.
struct PluginInfo {
  unsigned char leading[34];
  wchar_t name[65];
  wchar_t libraryPath[1024];
  uint32_t trailing;
};

class IPluginList {
 public:
  // 0 stored, 1 a record of that name exists (unchanged), -1 null record or empty name.
  virtual int AddPlugin(const PluginInfo* info) = 0;
  // 0, or -1 for a null name.
  virtual int RemovePlugin(const wchar_t* name) = 0;
  // 0 with the whole record copied to out, -1 for a null or absent name.
  virtual int GetPlugin(const wchar_t* name, PluginInfo* out) = 0;

 protected:
  ~IPluginList() = default;
};

}  // namespace IAPP_interface
