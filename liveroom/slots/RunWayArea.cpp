// Creation of the runway banner area.
#include "LiveRoomSlots.h"
#include "UI/Gifts/RunWayArea.h"

IRunWayAreaSlot* CreateRunWayArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm) {
  return new CRunWayArea(room, pm);
}
