// Creation of the player window, a child of the room window.
#include "LiveRoomSlots.h"
#include "UI/PlayerWnd.h"

IPlayerSlot* CreatePlayer(CLiveRoomWnd*, HWND parent) {
  auto* player = new CPlayerWnd();
  if (!player->Create(parent, L"PlayerWnd", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0)) {
    delete player;
    return nullptr;
  }
  return player;
}
