// What a thread's message queue holds, for a report on a thread that does not
// answer (a test driver's time-out): the posted messages (the oldest one's
// age, the commonest kinds), the sent ones, the windows waiting for a paint
// and the timers due.
#pragma once

#include <string>

#include "win32/types.h"

namespace win32 {

std::string DescribeQueue(DWORD threadId);

}  // namespace win32
