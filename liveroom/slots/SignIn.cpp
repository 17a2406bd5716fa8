// Creation of the sign-in window and the sign-in award notice: none yet, so
// the room skips them.
#include "LiveRoomSlots.h"

ISignInSlot* CreateSignInWnd(CLiveRoomWnd*, const RespSigninInfo*) { return nullptr; }
ISignInResSlot* CreateSignInResWnd(CLiveRoomWnd*) { return nullptr; }
