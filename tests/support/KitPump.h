// Bounded waits on a thread with windows of the UI kit: besides the
// thread's messages, the kit's queued notifications are work still to do.
#pragma once

#include <functional>

#include "Pump.h"
#include "UIlib.h"

namespace zavo_test {

// True while a paint manager of the kit holds notifications not delivered
// yet (queued from another thread, say), or pictures from outside are still
// being decoded for the windows.
inline bool KitNotifying() {
  if (DuiLib::CPaintManagerUI::GetPictureStats().pending > 0) return true;
  for (DuiLib::CPaintManagerUI* m : DuiLib::CPaintManagerUI::GetAllManagers())
    if (m->PendingAsyncNotifyCount() > 0) return true;
  return false;
}

// PumpUntilIdle, counting the kit's queued notifications as work.
inline bool PumpKitUntilIdle(int timeout_ms, const std::function<bool()>& busy = nullptr) {
  return PumpUntilIdle(timeout_ms, [&busy] { return KitNotifying() || (busy && busy()); });
}

}  // namespace zavo_test
