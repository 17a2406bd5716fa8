// File reading and text conversion for the plug-in list reader.
#pragma once

#include <string>

namespace IAPP_interface {
namespace file_text {

// Reads the whole file; false when it cannot be opened or read, or is larger
// than maxBytes (refused before anything is reserved for it).
bool ReadWholeFile(const std::wstring& path, size_t maxBytes, std::string* out);
// The thread's ANSI code page to wide text.
std::wstring AnsiToWide(const char* text);

}  // namespace file_text
}  // namespace IAPP_interface
