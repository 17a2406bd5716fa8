// Creation of the game browser, a pop-up owned by the room window.
#include "LiveRoomSlots.h"
#include "LiveRoomWnd.h"
#include "UI/HostTools/GameWnds.h"

IGameBrowserSlot* CreateGameBrowser(CLiveRoomWnd* room) {
  auto* browser = new CGameBroswerWnd(room);
  if (!room ||
      !browser->Create(room->GetHWND(), L"GameBroswerWnd", WS_POPUP | WS_BORDER | WS_SYSMENU, 0)) {
    delete browser;
    return nullptr;
  }
  return browser;
}
