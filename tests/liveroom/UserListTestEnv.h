// The user list in a real room: records come through the room's chat
// listener as the chat plug-in gives them, the detail and admin requests go
// to the loopback platform server through the real request core.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "RoomTestEnv.h"
#include "UI/UserList/UserCardWnd.h"
#include "UI/UserList/UserListLogic.h"
#include "UI/UserList/UserListWnd.h"

// Window rectangles compare and print as such in expectations.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline void PrintTo(const RECT& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace roomtest {

class UserListTest : public RoomTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs after the room's slot makers were reset, before the room is entered.
  virtual void BeforeEnter() {}

  // A user record as the chat plug-in reads it (no role digits).
  static ChatRoomUserInfo User(int64_t id, const std::wstring& nick, int64_t sortNum = 0);
  // Hands a record to the room's chat listener and runs what it posted.
  void Feed(MESSAGE_TYPE type, void* data);
  void Page(const std::vector<ChatRoomUserInfo>& users);
  void Enter(const ChatRoomUserInfo& user);
  // The masterIds of the listed users (rows, built or not), top to bottom.
  std::vector<int64_t> Rows() const;
  DuiLib::CControlUI* Row(int64_t id) const { return model->FindRow(id); }
  DuiLib::CControlUI* Sub(int64_t id, const wchar_t* name) const;
  HWND ListHwnd() const { return model->ListWnd()->GetHWND(); }
  // Moves the mouse onto a row (or anywhere in the list window).
  void MouseOnRow(int64_t id);
  void MouseAt(POINT client);
  bool HostAreaVisible() const;
  // Requests the platform server recorded at a path.
  size_t Sent(const char* path) { return w().Requests(path).size(); }

  CUserListLogic* model = nullptr;
  RespMyInfo me{};
  // The room's init reply, when a test wants another viewer role.
  std::string initBody;
};

}  // namespace roomtest
