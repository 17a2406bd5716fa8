// Creation of the gift store: a child of the room window, kept on the room's
// "GiftStore" placeholder.
#include "LiveRoomSlots.h"
#include "LiveRoomWnd.h"
#include "UI/Gifts/GiftStoreWnd.h"

IGiftStoreSlot* CreateGiftStore(CLiveRoomWnd* room, HWND parent) {
  auto* store = new CGiftStoreWnd(room);
  if (!store->Create(parent, L"GiftStoreWnd", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0)) {
    delete store;
    return nullptr;
  }
  if (room) store->FollowPlaceholder(room->GetPaintManager());
  return store;
}
