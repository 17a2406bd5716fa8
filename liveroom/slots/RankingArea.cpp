// Creation of the ranking lists area: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IRankingAreaSlot* CreateRankingArea(CLiveRoomWnd*, DuiLib::CPaintManagerUI*) { return nullptr; }
