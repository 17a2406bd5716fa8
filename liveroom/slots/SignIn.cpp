// Creation of the sign-in calendar and the sign-in award notice: pop-ups of
// the room window, centred and shown.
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
  wnd->CenterWindow();
  wnd->ShowWindow(true, true);
  return wnd;
}

ISignInResSlot* CreateSignInResultWnd(CLiveRoomWnd* room, const SigninAwardInfo& record) {
  if (!room || !IsWindow(room->GetHWND())) return nullptr;
  CSignInResWnd* wnd = new CSignInResWnd;
  if (!wnd->Create(room->GetHWND(), L"SignInResWnd", WS_POPUP | WS_BORDER | WS_SYSMENU, 0, 0, 0, 0, 0)) {
    delete wnd;
    return nullptr;
  }
  wnd->SetSignInResult(record.name, record.coin, record.rank);
  wnd->CenterWindow();
  wnd->ShowWindow(true, false);
  return wnd;
}
