// libFuzzer target: the IPC envelope read from another process. A read that
// succeeds must write back to an envelope that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "IPCContent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  IPCContentImpl env;
  if (!env.fromString(text)) return 0;
  std::string again;
  env.toString(again);
  IPCContentImpl back;
  if (!back.fromString(again) || back.getType() != env.getType() ||
      back.getCotent() != env.getCotent())
    std::abort();  // what was read does not survive a round trip
  return 0;
}
