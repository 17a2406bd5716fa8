// Creation of the gift store: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IGiftStoreSlot* CreateGiftStore(CLiveRoomWnd*, HWND) { return nullptr; }
