// Creation of the bar under the player (host info, follow, operations).
#include "LiveRoomSlots.h"
#include "UI/HostTools/UnderPlayerArea.h"

IUnderPlayerAreaSlot* CreateUnderPlayerArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm) {
  return new CUnderPlayerArea(room, pm);
}
