// Creation of the runway banner area: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IRunWayAreaSlot* CreateRunWayArea(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) { return nullptr; }
