// Creation of the broadcast strip, a visible child of the room window laid
// over its "broadcast" placeholder.
#include "LiveRoomSlots.h"
#include "UI/HostTools/BroadcastWnd.h"

IBroadcastSlot* CreateBroadcast(CLiveRoomWnd* room, HWND parent) {
  auto* strip = new CBroadCastWnd(room);
  if (!strip->Create(parent, L"BroadCastWnd", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                     0)) {
    delete strip;
    return nullptr;
  }
  strip->Attach();
  return strip;
}
