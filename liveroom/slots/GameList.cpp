// Creation of the game list, a pop-up owned by the room window.
#include "LiveRoomSlots.h"
#include "LiveRoomWnd.h"
#include "UI/HostTools/GameWnds.h"

IGameListSlot* CreateGameList(CLiveRoomWnd* room) {
  auto* list = new CGameListWnd(room);
  if (!room || !list->Create(room->GetHWND(), L"GameListWnd", WS_POPUP | WS_BORDER | WS_SYSMENU, 0)) {
    delete list;
    return nullptr;
  }
  list->Fill();
  return list;
}
