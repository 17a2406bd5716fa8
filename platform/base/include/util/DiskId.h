// Machine identification used by the login ("unique") and the payment page.
#pragma once

#include <string>

namespace Util {

class DiskId {
 public:
  // The MAC address of the first network adapter with a hardware address
  // (loopback excluded, adapters by name), as "AA-BB-CC-DD-EE-FF", into a
  // caller buffer of at least 18 bytes (callers pass 20). With no adapter
  // the buffer holds an empty text and the result is false.
  static bool GetMacAddressInfo(char* buffer, int bufferSize);
  // A text identifying this machine (the machine id and the MAC text),
  // owned by the library and valid for the life of the process.
  static const char* getDeviceInfo();
};

}  // namespace Util
