// libFuzzer target: a registry hive file (the current user's HKCU.reg) read
// through the registry functions: every key a few levels down, every value,
// then one write that must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include "FuzzUtil.h"

namespace {

// Visits a key's values, then its subkeys by recursion. The budget is one counter shared through
// the pointer by every level, so a wide hive ends after about 400 steps in total, where 32 subkeys
// a level over six levels could otherwise run almost without end.
void Walk(HKEY key, int depth, int* budget) {
  for (DWORD i = 0; i < 32 && --*budget > 0; ++i) {
    wchar_t name[256];
    DWORD nameSize = 256;
    DWORD type = 0;
    BYTE data[512];
    DWORD dataSize = sizeof data;
    // The call overwrites nameSize and dataSize, so both are set afresh on each pass. Any error
    // ends the loop, not just the end of the list.
    if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
      break;
    DWORD querySize = 0;
    RegQueryValueExW(key, name, nullptr, &type, nullptr, &querySize);
    // The spare byte gives the vector storage even when the size query reports zero or fails.
    std::vector<BYTE> value(querySize + 1);
    querySize = static_cast<DWORD>(value.size());
    RegQueryValueExW(key, name, nullptr, &type, value.data(), &querySize);
    // Claims one byte of room, so that longer values take the path where the data does not fit.
    DWORD tiny = 1;
    RegQueryValueExW(key, name, nullptr, &type, data, &tiny);
  }
  for (DWORD i = 0; i < 32 && depth < 6 && --*budget > 0; ++i) {
    wchar_t name[256];
    DWORD nameSize = 256;
    if (RegEnumKeyExW(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      Walk(sub, depth + 1, budget);
      RegCloseKey(sub);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& dir = fuzzutil::TempDir();
  // Set before the first input runs; TestOneInput writes its hive below the config folder named
  // here.
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("ZAVO_MACHINE_DIR", (dir + "/machine").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzutil::TempDir() + "/config/zavo/registry/HKCU.reg";
  fuzzutil::WriteFile(path, data, size);
  int budget = 400;
  Walk(HKEY_CURRENT_USER, 0, &budget);

  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return 0;  // a file that is not a hive is never overwritten
  const DWORD written = 0x12345678;
  if (RegSetValueExW(key, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&written),
                     sizeof written) == ERROR_SUCCESS) {
    DWORD back = 0, type = 0, backSize = sizeof back;
    if (RegQueryValueExW(key, L"v", nullptr, &type, reinterpret_cast<BYTE*>(&back), &backSize) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || back != written)
      std::abort();  // a value written does not read back
  }
  RegCloseKey(key);
  return 0;
}
