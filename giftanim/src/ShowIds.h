// Show ids handed out with the Flash gift messages.
#pragma once

#include <windows.h>

namespace _gift2014 {

// Copies the id into storage of the library that lives as long as the
// process and returns it: the lParam of WM_GIFT_FLASH_START/END. A slot is
// reused only after kShowIdSlots later ids, long after any message that
// names it was handled, so a receiver never reads freed memory, even when
// the gift object that posted the message is gone.
const GUID* KeepShowId(const GUID& id);
const size_t kShowIdSlots = 256;

}  // namespace _gift2014
