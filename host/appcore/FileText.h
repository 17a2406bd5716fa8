// File reading and text conversion for the plug-in list reader.
#pragma once

#include <string>

namespace IAPP_interface {
namespace file_text {

// Reads the whole file as the settings are read: a regular file only, opened
// without waiting (a FIFO under the name cannot hold the start), refused
// when larger than maxBytes before anything is reserved for it. False with
// the reason in *why ("it does not exist", ...).
bool ReadWholeFile(const std::wstring& path, size_t maxBytes, std::string* out, std::string* why);
// The thread's ANSI code page to wide text.
std::wstring AnsiToWide(const char* text);

}  // namespace file_text
}  // namespace IAPP_interface
