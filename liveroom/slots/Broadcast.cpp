// Creation of the broadcast strip: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IBroadcastSlot* CreateBroadcast(CLiveRoomWnd*, HWND) { return nullptr; }
