// Creation of the week-star panel: opened at once beside the room's button.
#include "LiveRoomSlots.h"
#include "UI/Ranks/GiftWeekRanking.h"

IWeekRankingPanelSlot* CreateWeekRankingPanel(CLiveRoomWnd* room) {
  CGiftWeekRankingWnd* panel = new CGiftWeekRankingWnd(room);
  if (!panel->Open()) {
    delete panel;
    return nullptr;
  }
  return panel;
}
