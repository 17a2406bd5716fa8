// Creation of the paid-room and password dialogs: none yet, so the room runs without it.
#include "LiveRoomSlots.h"

IEntryDialogSlot* CreateEntryDialog(CLiveRoomWnd*, int64_t, int, int) { return nullptr; }
