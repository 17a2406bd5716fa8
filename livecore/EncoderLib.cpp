/*
 * Finds the encoder library next to this module on the first call, checks its table of operations
 * and caches it under one lock, while a failed try caches nothing and so leaves the next call free
 * to try again.
 */
#include "EncoderLib.h"

#include <mutex>
#include <string>

#include "LiveLog.h"
#include "win32/module.h"

namespace LiveEncoder {

namespace {

std::mutex g_lock;
const ObEncoderEntry* g_entry = nullptr;
const char kFileName[] = "ObEncoder.so";
std::string g_fileName = kFileName;

}  // namespace

const ObEncoderEntry* Entry() {
  std::lock_guard<std::mutex> lk(g_lock);
  if (g_entry) return g_entry;
  // The encoder's threads outlive the plug-in's shut-down: keep it mapped.
  std::string why;
  HMODULE lib = win32::LoadSiblingModule(reinterpret_cast<const void*>(&Entry), g_fileName.c_str(),
                                         win32::ModuleLifetime::en_KeepLoaded, &why);
  if (!lib) {
    LC_LOG(2, "LoadEncoder") << "encoder library not loaded: " << why;
    return nullptr;
  }
  auto entryPoints =
      reinterpret_cast<PFN_ObEncoderEntryPoints>(GetProcAddress(lib, "ObEncoderEntryPoints"));
  const ObEncoderEntry* entry = entryPoints ? entryPoints() : nullptr;
  // The table carries its own size, so a library built with a different layout is refused before
  // any of its entries is used.
  if (!entry || entry->size != static_cast<int>(sizeof(ObEncoderEntry))) {
    LC_LOG(2, "LoadEncoder") << "encoder library has no matching entry points";
    return nullptr;
  }
  // Cached only after both checks, so Loaded stays false after a failed try.
  g_entry = entry;
  return g_entry;
}

bool Loaded() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_entry != nullptr;
}

void UseFileForTest(const char* fileName) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_fileName = fileName ? fileName : kFileName;
  g_entry = nullptr;
}

}  // namespace LiveEncoder
