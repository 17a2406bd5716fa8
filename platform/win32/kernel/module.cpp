// Shared-library loading on dlopen, with the ".dll" -> ".so" mapping and
// resolution against the program folder only.
#include "win32/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "internal.h"
#include "win32/debug.h"
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/codepage.h"

namespace {

// Asks Linux for the running executable's path. readlink adds no terminator, so the string is
// built from the returned length. Empty means the link could not be read, and callers have to
// handle that.
std::string SelfExe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string p(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  // Linux appends this suffix once the running file has been unlinked or replaced, so
  // "/opt/app/run (deleted)" becomes "/opt/app/run".
  if (p.size() > deleted.size() &&
      p.compare(p.size() - deleted.size(), deleted.size(), deleted) == 0) {
    p.resize(p.size() - deleted.size());
  }
  return p;
}

// Opened once and kept, so that other functions can recognise the main program by comparing
// handles.
HMODULE ProgramHandle() {
  static HMODULE h = reinterpret_cast<HMODULE>(dlopen(nullptr, RTLD_NOW));
  return h;
}

// The program's own link map entry has an empty name, so null and the program handle are answered
// from SelfExe instead. An empty result means failure, which the callers turn into
// ERROR_MOD_NOT_FOUND.
std::string ModulePath(HMODULE module) {
  if (!module || module == ProgramHandle()) return SelfExe();
  struct link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) {
    return std::string();
  }
  return map->l_name;
}

// The size counts characters including the terminator. "abcd" with size 4 stores "abc" and returns
// 4; with size 5 it stores everything and also returns 4. Only the last error tells the two apart,
// which is why success sets it too.
DWORD CopyOutTruncating(const std::wstring& text, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() >= size) {
    // Windows truncates, terminates and reports the buffer size.
    wmemcpy(buffer, text.c_str(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  wmemcpy(buffer, text.c_str(), text.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

}  // namespace

// The second and third arguments are ignored. Each successful call takes a loader reference, which
// FreeLibrary gives back.
HMODULE LoadLibraryExW(LPCWSTR file_name, HANDLE, DWORD) {
  if (!file_name || !*file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path = win32::ResolveSystemFile(file_name, true);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Always an absolute path, so the loader never searches LD_LIBRARY_PATH.
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  // RTLD_NOW makes an unresolved symbol fail here rather than at the first call; RTLD_LOCAL keeps
  // the library's symbols from resolving references in libraries loaded later.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    OutputDebugStringA((std::string("LoadLibrary: ") + (why ? why : path.c_str())).c_str());
    // Set after the debug output, so nothing done there can replace the code the caller reads.
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HMODULE>(h);
}

HMODULE LoadLibraryW(LPCWSTR file_name) { return LoadLibraryExW(file_name, nullptr, 0); }

HMODULE LoadLibraryA(LPCSTR file_name) {
  if (!file_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryW(win32::ToWide(file_name, CP_ACP).c_str());
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The program handle is shared through ProgramHandle, so its reference is never dropped.
  if (module == ProgramHandle()) return TRUE;
  if (dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (!module || !proc_name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(module, proc_name);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

// Finds a module only if it is already loaded, resolving the name just as LoadLibraryExW does. The
// caller gets no reference of its own.
HMODULE GetModuleHandleW(LPCWSTR module_name) {
  if (!module_name) return ProgramHandle();
  std::string path = win32::ResolveSystemFile(module_name, true);
  if (!path.empty()) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) {
      dlclose(h);  // NOLOAD took a reference; the handle stays valid while loaded
      return reinterpret_cast<HMODULE>(h);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name_or_address, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    *module = GetModuleHandleW(name_or_address);
    return *module ? TRUE : FALSE;
  }
  // With this flag the argument is an address inside some module, not a string.
  Dl_info info;
  if (!dladdr(reinterpret_cast<const void*>(name_or_address), &info) || !info.dli_fname) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  std::string self = SelfExe();
  // Gives the same handle as ProgramHandle, so later comparisons with it hold.
  if (self == info.dli_fname) {
    *module = ProgramHandle();
    return TRUE;
  }
  void* h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (!h) {
    // The main program reports its own name as dli_fname in some cases.
    *module = ProgramHandle();
    return TRUE;
  }
  // Otherwise the reference taken by dlopen passes to the caller, who releases it with
  // FreeLibrary.
  if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) dlclose(h);
  *module = reinterpret_cast<HMODULE>(h);
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  std::string p = ModulePath(module);
  if (p.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyOutTruncating(win32::FromNativePath(p), file_name, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size) {
  std::string p = ModulePath(module);
  if (p.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // Converted before measuring, because here size counts bytes and a character may need several.
  std::string a = win32::FromWide(win32::FromNativePath(p), CP_ACP);
  if (!file_name || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (a.size() >= size) {
    memcpy(file_name, a.data(), size - 1);
    file_name[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(file_name, a.c_str(), a.size() + 1);
  return static_cast<DWORD>(a.size());
}

namespace win32 {

std::wstring ProgramPath() { return FromNativePath(SelfExe()); }

std::wstring ProgramFolder() {
  std::string p = SelfExe();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return std::wstring();
  // "/opt/app/run" gives "/opt/app", while "/run" gives "/" rather than an empty string.
  return FromNativePath(slash == 0 ? std::string("/") : p.substr(0, slash));
}

const void* ModuleBaseOf(const void* address) {
  // The module's own mapping, as the dynamic loader reports it.
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

// The result has no trailing slash. A module at "/x.so" gives an empty string, which still forms a
// correct path once the caller adds "/" and a name.
std::string ModuleFolderOf(const void* address) {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (address && dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) {
    // The program's own entry has no name (the loader then reports argv[0],
    // which may be relative): its path is the program's.
    const std::string path = map && map->l_name && *map->l_name ? map->l_name : SelfExe();
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  return ".";
}

// Tries the folder of the module containing anchor first. A null or empty file name returns null
// and leaves error untouched.
HMODULE LoadSiblingModule(const void* anchor, const char* file_name, ModuleLifetime lifetime,
                          std::string* error) {
  if (!file_name || !*file_name) return nullptr;
  int flags = RTLD_NOW | RTLD_LOCAL;
  // Keeps the library mapped even after dlclose, so pointers into its code and data stay valid.
  if (lifetime == ModuleLifetime::en_KeepLoaded) flags |= RTLD_NODELETE;
  void* lib = dlopen((ModuleFolderOf(anchor) + "/" + file_name).c_str(), flags);
  // A name without a slash goes through the loader's own search. If this fails too, the error text
  // describes this second attempt.
  if (!lib) lib = dlopen(file_name, flags);
  if (!lib && error) {
    const char* why = dlerror();
    *error = why ? why : "";
  }
  return reinterpret_cast<HMODULE>(lib);
}

}  // namespace win32
