// Creation of the gift record area.
#include "LiveRoomSlots.h"
#include "UI/Gifts/GiftPresentListArea.h"

IGiftPresentListAreaSlot* CreateGiftPresentListArea(CLiveRoomWnd*, DuiLib::CPaintManagerUI* pm) {
  return new CGiftPresentListArea(pm);
}
