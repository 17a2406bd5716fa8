// Creation of the player window: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IPlayerSlot* CreatePlayer(CLiveRoomWnd*, HWND) { return nullptr; }
