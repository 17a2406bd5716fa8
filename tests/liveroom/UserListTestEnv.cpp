/*
 * Brings a test into a live room with its user list on screen, then drives that list. Users go in
 * as chat messages through the room's own handler and mouse moves go to the list's window, both
 * pumped before the test reads the result. The checks use the model that SetUp takes from the
 * room.
 */
#include "UserListTestEnv.h"

namespace roomtest {

void UserListTest::SetUp() {
  // The base fixture resets the main frame and the init reply, so both are changed after it and
  // before the room is entered.
  RoomTest::SetUp();
  me.masterId = 7;
  mf().userInfo = &me;
  if (!initBody.empty()) SetInitReply(initBody);
  BeforeEnter();
  // A fatal failure inside EnterAndWait returns only from there; the wrapper makes it end SetUp
  // too.
  ASSERT_NO_FATAL_FAILURE(EnterAndWait());
  ASSERT_NE(nullptr, room());
  model = dynamic_cast<CUserListLogic*>(room()->UserList());
  ASSERT_NE(nullptr, model);
  ASSERT_NE(nullptr, model->ListWnd());
  // The room places the list on its placeholder after 100 ms.
  m_driver->AdvanceClock(150);
  ASSERT_TRUE(IsWindowVisible(ListHwnd()));
}

void UserListTest::TearDown() {
  model = nullptr;
  RoomTest::TearDown();
}

ChatRoomUserInfo UserListTest::User(int64_t id, const std::wstring& nick, int64_t sortNum) {
  ChatRoomUserInfo u;
  u.masterId = id;
  u.userId = id;
  u.masterNo = 10000 + id;
  u.masterNick = nick;
  u.sortNum = sortNum;
  u.roomRole5 = false;
  return u;
}

void UserListTest::Feed(MESSAGE_TYPE type, void* data) {
  room()->OnChatRoomMsg(type, data);
  m_driver->Pump();
}

void UserListTest::Page(const std::vector<ChatRoomUserInfo>& users) {
  UserListInfo page;
  page.users.assign(users.begin(), users.end());
  Feed(USER_LIST, &page);
}

void UserListTest::Enter(const ChatRoomUserInfo& user) {
  UserEnterInfo enter;
  enter.user = user;
  Feed(USER_ENTER, &enter);
}

std::vector<int64_t> UserListTest::Rows() const {
  // Rows are built only in view: the list's order is the model's.
  return model->ListedUsers();
}

DuiLib::CControlUI* UserListTest::Sub(int64_t id, const wchar_t* name) const {
  DuiLib::CControlUI* row = Row(id);
  return row ? row->GetManager()->FindSubControlByName(row, name) : nullptr;
}

void UserListTest::MouseAt(POINT pt) {
  // The pointer is where the move says before the move is handled, as the
  // desktop sets it.
  POINT screen = pt;
  // Only the copy is converted: the cursor needs screen coordinates, the message client ones.
  ClientToScreen(ListHwnd(), &screen);
  SetCursorPos(screen.x, screen.y);
  SendMessageW(ListHwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
  m_driver->Pump();
}

void UserListTest::MouseOnRow(int64_t id) {
  // Painting first applies pending layout, so the position is current. The row must be in view,
  // since Row's result is used unchecked.
  model->ListWnd()->GetPaintManager()->Paint();
  const RECT rc = Row(id)->GetPos();
  MouseAt(POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
}

bool UserListTest::HostAreaVisible() const {
  DuiLib::CControlUI* c = model->ListWnd()->GetPaintManager()->FindControl(L"artiste_layout");
  return c && c->IsVisible();
}

}  // namespace roomtest
