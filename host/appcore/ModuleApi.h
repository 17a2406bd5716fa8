// The three module calls of the plug-in manager, and the one question F6
// needs answered: does an object's code live inside a given module.
#pragma once

namespace IAPP_interface {
namespace module_api {

void* Load(const wchar_t* path);               // LoadLibraryW
void* Symbol(void* module, const char* name);  // GetProcAddress
void Free(void* module);                       // FreeLibrary
// Load address of the module that holds the given code address, or null.
const void* BaseOf(const void* address);

}  // namespace module_api
}  // namespace IAPP_interface
