// Loading shared libraries. Windows names map once here: "NAME.dll" loads
// "NAME.so" from the same folder. A relative name is resolved against the
// program folder, never through LD_LIBRARY_PATH or the current folder.
#pragma once

#include <string>

#include "win32/types.h"

#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// On failure: null, with ERROR_MOD_NOT_FOUND (no such file) or
// ERROR_BAD_EXE_FORMAT (the loader refused it; the loader's text goes to the
// debugger output).
HMODULE LoadLibraryW(LPCWSTR file_name);
HMODULE LoadLibraryExW(LPCWSTR file_name, HANDLE reserved, DWORD flags);
HMODULE LoadLibraryA(LPCSTR file_name);
BOOL FreeLibrary(HMODULE module);
// ERROR_PROC_NOT_FOUND when the symbol is missing.
FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name);
// Null: the program itself. Otherwise a module already loaded by
// LoadLibrary, matched by its file name (with or without folder, ".dll"
// mapped as above).
HMODULE GetModuleHandleW(LPCWSTR module_name);
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR module_name_or_address, HMODULE* module);
// Null module: the program (/proc/self/exe); else the loaded module's file.
// Truncates like Windows (ERROR_INSUFFICIENT_BUFFER, result = size).
DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size);

namespace win32 {

// The program's full path and its folder (no trailing separator).
std::wstring ProgramPath();
std::wstring ProgramFolder();

// The load address of the module (program or library) whose mapping holds
// the given address, or null.
const void* ModuleBaseOf(const void* address);
// The folder of the module whose mapping holds the given address (native
// path, no trailing separator); "." when it cannot be told.
std::string ModuleFolderOf(const void* address);

// Loads a module that lies beside the module holding anchor (the program
// folder), else wherever the loader finds it by name (a test program outside
// the program folder). keep_loaded: the code stays mapped after the last
// FreeLibrary, for modules whose threads may outlive their users. Null on
// failure; *error (when given) then receives the loader's text.
enum class ModuleLifetime { en_Unloadable = 1, en_KeepLoaded = 2 };
HMODULE LoadSiblingModule(const void* anchor, const char* file_name,
                          ModuleLifetime lifetime = ModuleLifetime::en_Unloadable,
                          std::string* error = nullptr);

}  // namespace win32

// Generic (Unicode) names.
#define LoadLibraryEx LoadLibraryExW
#define GetModuleHandle GetModuleHandleW
#define GetModuleHandleEx GetModuleHandleExW
#define GetModuleFileName GetModuleFileNameW
#define LoadLibrary LoadLibraryW
