#include "ShowIds.h"

#include <mutex>

namespace _gift2014 {

namespace {
std::mutex g_lock;
GUID g_ring[kShowIdSlots];  // guarded by g_lock
size_t g_next = 0;          // guarded by g_lock
}  // namespace

const GUID* KeepShowId(const GUID& id) {
  std::lock_guard<std::mutex> lock(g_lock);
  GUID* slot = &g_ring[g_next];
  g_next = (g_next + 1) % kShowIdSlots;
  *slot = id;
  return slot;
}

}  // namespace _gift2014
