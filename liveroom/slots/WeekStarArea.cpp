// Creation of the week-star area: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IWeekStarAreaSlot* CreateWeekStarArea(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) { return nullptr; }
