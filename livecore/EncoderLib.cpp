#include "EncoderLib.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "LiveLog.h"

namespace LiveEncoder {

namespace {

std::mutex g_lock;
const ObEncoderEntry* g_entry = nullptr;

std::string ModuleDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Entry), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  return ".";
}

}  // namespace

const ObEncoderEntry* Entry() {
  std::lock_guard<std::mutex> lk(g_lock);
  if (g_entry) return g_entry;
  // Beside this module (the program folder), else where the module's run
  // path finds it (a test program outside the program folder).
  const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
  void* lib = dlopen((ModuleDir() + "/ObEncoder.so").c_str(), flags);
  if (!lib) lib = dlopen("ObEncoder.so", flags);
  if (!lib) {
    const char* why = dlerror();
    LC_LOG(2, "LoadEncoder") << "encoder library not loaded: " << (why ? why : "");
    return nullptr;
  }
  auto entryPoints = reinterpret_cast<PFN_ObEncoderEntryPoints>(dlsym(lib, "ObEncoderEntryPoints"));
  const ObEncoderEntry* entry = entryPoints ? entryPoints() : nullptr;
  if (!entry || entry->size != static_cast<int>(sizeof(ObEncoderEntry))) {
    LC_LOG(2, "LoadEncoder") << "encoder library has no matching entry points";
    return nullptr;
  }
  g_entry = entry;
  return g_entry;
}

bool Loaded() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_entry != nullptr;
}

}  // namespace LiveEncoder
