// Creation of the contribution ranking area.
#include "LiveRoomSlots.h"
#include "UI/Ranks/RankingListsArea.h"

IRankingAreaSlot* CreateRankingArea(CLiveRoomWnd* room, DuiLib::CPaintManagerUI* pm) {
  return new CRankingListsArea(room, pm);
}
