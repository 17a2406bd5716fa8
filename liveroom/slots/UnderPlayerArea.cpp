// Creation of the area under the player: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IUnderPlayerAreaSlot* CreateUnderPlayerArea(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) { return nullptr; }
