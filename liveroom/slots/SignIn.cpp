// Creation of the sign-in calendar and the sign-in award notice: pop-ups
// owned by the room window, made hidden; the room centres and shows them.
#include "LiveRoomSlots.h"
#include "LiveRoomWnd.h"
#include "UI/Ranks/SignInWnd.h"

ISignInSlot* CreateSignInWnd(CLiveRoomWnd* room, const RespSigninInfo* kept) {
  if (!room || !IsWindow(room->GetHWND())) return nullptr;
  CSignInWnd* wnd = new CSignInWnd(kept);
  if (!wnd->Create(room->GetHWND(), L"SignInWnd", WS_POPUP | WS_BORDER | WS_SYSMENU, 0, 0, 0, 0, 0)) {
    delete wnd;
    return nullptr;
  }
  return wnd;
}

ISignInResSlot* CreateSignInResWnd(CLiveRoomWnd* room) {
  if (!room || !IsWindow(room->GetHWND())) return nullptr;
  CSignInResWnd* wnd = new CSignInResWnd;
  if (!wnd->Create(room->GetHWND(), L"SignInResWnd", WS_POPUP | WS_BORDER | WS_SYSMENU, 0, 0, 0, 0, 0)) {
    delete wnd;
    return nullptr;
  }
  return wnd;
}
