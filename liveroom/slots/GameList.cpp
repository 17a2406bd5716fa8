// Creation of the game list: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IGameListSlot* CreateGameList(CLiveRoomWnd*) { return nullptr; }
