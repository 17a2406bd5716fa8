// Creation of the gift record area: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IGiftPresentListAreaSlot* CreateGiftPresentListArea(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) { return nullptr; }
