#include "FileText.h"

#include <cstring>

#include <windows.h>

namespace IAPP_interface {
namespace file_text {

bool ReadWholeFile(const std::wstring& path, size_t maxBytes, std::string* out) {
  // Others may read the list meanwhile, but nobody may write it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
            static_cast<unsigned long long>(size.QuadPart) <= maxBytes;
  if (ok) {
    out->assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    ok = out->empty() ||
         (ReadFile(file, &(*out)[0], static_cast<DWORD>(out->size()), &read, nullptr) &&
          read == out->size());
  }
  CloseHandle(file);
  return ok;
}

std::wstring AnsiToWide(const char* text) {
  if (text == nullptr || text[0] == '\0') return std::wstring();
  const int len = static_cast<int>(std::strlen(text));
  const int n = MultiByteToWideChar(CP_ACP, 0, text, len, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring result(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, len, &result[0], n);
  return result;
}

}  // namespace file_text
}  // namespace IAPP_interface
