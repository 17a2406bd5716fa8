// Creation of the game browser: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IGameBrowserSlot* CreateGameBrowser(CLiveRoomWnd*) { return nullptr; }
