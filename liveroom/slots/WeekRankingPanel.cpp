// Creation of the week-star panel: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IWeekRankingPanelSlot* CreateWeekRankingPanel(CLiveRoomWnd*) { return nullptr; }
