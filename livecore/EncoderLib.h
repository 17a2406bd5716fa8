// The encoder library, loaded the first time a broadcast or a device list
// needs it: a viewer never maps the capture, encoding and OpenCV stacks
// (a few hundred shared libraries) that only a host uses.
#pragma once

#include "ObEncoder.h"

namespace LiveEncoder {

// The library's operations; nullptr (logged once per try) when it cannot be
// loaded. Loaded once and never unloaded: its reaper thread outlives a push.
const ObEncoderEntry* Entry();

// Whether the library is mapped into the process (for the log and tests).
bool Loaded();

// For tests: the file to load instead of the library's own (nullptr: its
// own). Forgets the operations found before, so the next Entry loads again.
void UseFileForTest(const char* fileName);

}  // namespace LiveEncoder
