// libFuzzer target: an INI file read through the profile functions: section
// names, key names and every value (as text and as number), then one write
// that must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include "FuzzUtil.h"
#include "win32/codepage.h"

namespace {

// Splits a double-terminated list of names.
std::vector<std::wstring> Names(const wchar_t* list, DWORD length) {
  std::vector<std::wstring> out;
  for (DWORD i = 0; i < length && list[i];) {
    std::wstring name(list + i);
    i += static_cast<DWORD>(name.size()) + 1;
    out.push_back(name);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzutil::TempDir() + "/fuzz.ini";
  fuzzutil::WriteFile(path, data, size);
  const std::wstring file = win32::ToWide(path);
  std::vector<wchar_t> buffer(4096);
  wchar_t small[4];

  DWORD n = GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(buffer.size()),
                                           file.c_str());
  GetPrivateProfileSectionNamesW(small, 4, file.c_str());
  std::vector<std::wstring> sections = Names(buffer.data(), n);
  if (sections.size() > 16) sections.resize(16);
  for (const std::wstring& section : sections) {
    std::vector<wchar_t> keyList(4096);
    DWORD k = GetPrivateProfileStringW(section.c_str(), nullptr, L"", keyList.data(),
                                       static_cast<DWORD>(keyList.size()), file.c_str());
    std::vector<std::wstring> keys = Names(keyList.data(), k);
    if (keys.size() > 16) keys.resize(16);
    for (const std::wstring& key : keys) {
      GetPrivateProfileStringW(section.c_str(), key.c_str(), L"d", buffer.data(),
                               static_cast<DWORD>(buffer.size()), file.c_str());
      GetPrivateProfileStringW(section.c_str(), key.c_str(), L"d", small, 4, file.c_str());
      GetPrivateProfileIntW(section.c_str(), key.c_str(), -1, file.c_str());
    }
  }

  // A value written into what was read must read back.
  const wchar_t* section = sections.empty() ? L"fuzz" : sections.front().c_str();
  if (WritePrivateProfileStringW(section, L"fuzzkey", L"written", file.c_str())) {
    wchar_t back[16];
    GetPrivateProfileStringW(section, L"fuzzkey", L"", back, 16, file.c_str());
    if (std::wstring(back) != L"written") std::abort();
  }
  return 0;
}
