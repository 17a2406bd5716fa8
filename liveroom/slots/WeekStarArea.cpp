// Creation of the week-star area behind "btnGiftWeekRanking".
#include "LiveRoomSlots.h"
#include "UI/Ranks/GiftWeekRanking.h"

IWeekStarAreaSlot* CreateWeekStarArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm) {
  return new CGiftWeekRanking(room, pm);
}
