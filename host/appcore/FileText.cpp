/*
 * Reads a size-limited file, turning a failure into message text, and converts ANSI text to wide
 * strings.
 */
#include "FileText.h"

#include <cerrno>
#include <cstring>

#include <windows.h>

#include "win32/regularfile.h"

namespace IAPP_interface {
namespace file_text {

bool ReadWholeFile(const std::wstring& path, size_t maxBytes, std::string* out, std::string* why) {
  if (win32::ReadRegularFile(win32::ToNativePath(path), maxBytes, out)) return true;
  // Saved at once, because building the message strings may change errno.
  const int e = errno;
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      *why = "it does not exist";
      break;
    case EINVAL:
      *why = "it is not a regular file";
      break;
    case EFBIG:
      *why = "it is larger than " + std::to_string(maxBytes) + " bytes";
      break;
    default:
      *why = std::string("it cannot be read: ") + std::strerror(e);
      break;
  }
  return false;
}

std::wstring AnsiToWide(const char* text) {
  if (text == nullptr || text[0] == '\0') return std::wstring();
  const int len = static_cast<int>(std::strlen(text));
  // The first call only measures. len leaves out the terminator, so n does too: "abc" gives n = 3
  // and a string of exactly three characters.
  const int n = MultiByteToWideChar(CP_ACP, 0, text, len, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring result(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, len, &result[0], n);
  return result;
}

}  // namespace file_text
}  // namespace IAPP_interface
