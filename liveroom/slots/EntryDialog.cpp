// Creation of the paid-room and password dialogs.
#include "LiveRoomSlots.h"
#include "UI/EntryDialogs.h"

IEntryDialogSlot* CreateEntryDialog(CLiveRoomWnd*, int64_t roomId, int limit, int price) {
  if (limit == 1) return new CChargeRoomRemindDlg(roomId, limit, price);
  if (limit == 2) return new CRoomPswInputDlg(roomId, limit);
  return nullptr;
}
