/*
 * Thin wrappers over the Win32 module calls that pass modules as void*, so that the header and its
 * users need no windows.h for them.
 */
#include "ModuleApi.h"

#include <windows.h>

namespace IAPP_interface {
namespace module_api {

void* Load(const wchar_t* path) { return reinterpret_cast<void*>(LoadLibraryW(path)); }

void* Symbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void Free(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

const void* BaseOf(const void* address) { return win32::ModuleBaseOf(address); }

}  // namespace module_api
}  // namespace IAPP_interface
