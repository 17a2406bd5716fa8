// Creation of the user list: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IUserListSlot* CreateUserList(CLiveRoomWnd*) { return nullptr; }
