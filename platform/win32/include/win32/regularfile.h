// Reading the program's own files without letting them hold the caller.
#pragma once

#include <cstddef>
#include <string>

namespace win32 {

// Reads a whole file of the program's own (settings, the plug-in list): only
// a regular file of at most max_bytes is read. The open never waits (a FIFO
// planted under the name cannot hold the caller) and a device or anything
// larger is refused before its bytes are kept. false with errno: ENOENT when
// missing, EINVAL for a file that is not regular, EFBIG over the bound.
bool ReadRegularFile(const std::string& native_path, size_t max_bytes, std::string* bytes);

}  // namespace win32
