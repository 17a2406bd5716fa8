#include "ModuleApi.h"

#include <dlfcn.h>

#include <windows.h>

namespace IAPP_interface {
namespace module_api {

void* Load(const wchar_t* path) { return reinterpret_cast<void*>(LoadLibraryW(path)); }

void* Symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void Free(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

const void* BaseOf(const void* address) {
  // The module's own mapping, as the dynamic loader reports it.
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace module_api
}  // namespace IAPP_interface
