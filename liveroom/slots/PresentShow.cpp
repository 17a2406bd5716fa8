// Creation of the gift show manager: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IPresentShowSlot* CreatePresentShow(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) { return nullptr; }
