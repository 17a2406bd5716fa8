// Creation of the gift show manager.
#include "LiveRoomSlots.h"
#include "UI/Gifts/PresentShowManager.h"

IPresentShowSlot* CreatePresentShow(CLiveRoomWnd*, DuiLib::CPaintManagerUI* pm) {
  CPresentShowManager* manager = new CPresentShowManager;
  manager->SetPaintManager(pm);
  return manager;
}
