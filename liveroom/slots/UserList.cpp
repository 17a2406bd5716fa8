// Creation of the user list: the model and its list window inside the room
// window, placed on the room skin's "UserList" placeholder.
#include "LiveRoomSlots.h"
#include "LiveRoomWnd.h"
#include "UI/UserList/UserListLogic.h"

namespace {

// Each size change of the placeholder moves the list 100 ms later.
bool OnPlaceholderSize(void* param) {
  auto* placeholder = static_cast<DuiLib::CControlUI*>(param);
  DuiLib::CPaintManagerUI* pm = placeholder ? placeholder->GetManager() : nullptr;
  if (pm && pm->GetPaintWindow()) ::SetTimer(pm->GetPaintWindow(), TIMER_USERLIST_LAYOUT, 100, nullptr);
  return true;
}

}  // namespace

IUserListSlot* CreateUserList(CLiveRoomWnd* room) {
  if (!room) return nullptr;
  auto* model = new CUserListLogic(room, room->GetHWND(), room->GetRoomId());
  model->CreateUserListWnd(room->GetHWND());
  if (DuiLib::CControlUI* placeholder = room->GetPaintManager()->FindControl(L"UserList")) {
    placeholder->OnSize += DuiLib::MakeDelegate(&OnPlaceholderSize);
    const RECT rc = placeholder->GetPos();
    if (rc.right > rc.left && rc.bottom > rc.top) model->MoveUserListWnd(rc);
  }
  return model;
}
