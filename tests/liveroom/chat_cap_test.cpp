// The room's copies of chat records: every text shown from them is capped,
// including the user records nested in an entry, a user-list page and a
// microphone turn; texts of normal length stay as they are.
#include <gtest/gtest.h>

#include <string>

#include "ChatTextCap.h"

namespace {

const std::wstring kLong(20000, L'n');
// The ellipsis counts towards the limit: one character fewer is kept, so the capped text is
// exactly as long as the maximum.
const std::wstring kCappedName = std::wstring(chattext::kMaxNameChars - 1, L'n') + L"…";
const std::wstring kCappedText = std::wstring(chattext::kMaxTextChars - 1, L'n') + L"…";

// Fills the nick and both medal texts beyond their limits, so a copy that skips any of them fails
// in ExpectCappedUser.
ChatRoomUserInfo LongUser() {
  ChatRoomUserInfo u;
  u.masterNick = kLong;
  u.icon = std::string(300, 'i');  // addresses are not shown text: kept
  ChatRoomMedal medal;
  medal.medalName = kLong;
  medal.desc = kLong;
  u.medals.push_back(medal);
  return u;
}

void ExpectCappedUser(const ChatRoomUserInfo& u) {
  EXPECT_EQ(u.masterNick, kCappedName);
  EXPECT_EQ(u.icon.size(), 300u);
  // The fatal check returns from this helper before front() could be called on an empty list. The
  // medal's name takes the name limit, its description the longer text's own limit.
  ASSERT_EQ(u.medals.size(), 1u);
  EXPECT_EQ(u.medals.front().medalName, kCappedName);
  EXPECT_EQ(u.medals.front().desc, kCappedText);
}

}  // namespace

// Runs each record type through CappedCopy, because every type has its own set of texts to cap.
// Types that carry users must have the cap reach into those as well, down to the medals.
TEST(ChatTextCap, NestedUserRecordsAreCapped) {
  UserEnterInfo enter;
  enter.user = LongUser();
  enter.masterNick = kLong;
  auto enterCopy = chattext::CappedCopy<UserEnterInfo>(&enter);
  EXPECT_EQ(enterCopy->masterNick, kCappedName);
  ExpectCappedUser(enterCopy->user);
  EXPECT_EQ(enter.user.masterNick, kLong);  // the chat module's record is left alone

  UserListInfo page;
  // Three users show that the whole page is capped, not just its first entry.
  for (int i = 0; i < 3; ++i) page.users.push_back(LongUser());
  auto pageCopy = chattext::CappedCopy<UserListInfo>(&page);
  ASSERT_EQ(pageCopy->users.size(), 3u);
  for (const ChatRoomUserInfo& u : pageCopy->users) ExpectCappedUser(u);

  TurnMicInfo mic;
  mic.opUser = LongUser();
  mic.toUser = LongUser();
  auto micCopy = chattext::CappedCopy<TurnMicInfo>(&mic);
  ExpectCappedUser(micCopy->opUser);
  ExpectCappedUser(micCopy->toUser);

  UserLeaveInfo leave;
  leave.masterNick = kLong;
  // The returned copy is a temporary that lives until the end of the full expression, long enough
  // for the comparison.
  EXPECT_EQ(chattext::CappedCopy<UserLeaveInfo>(&leave)->masterNick, kCappedName);
  LiveStartInfo start;
  start.nickName = kLong;
  EXPECT_EQ(chattext::CappedCopy<LiveStartInfo>(&start)->nickName, kCappedName);
  OfflineVideoInfo offline;
  offline.masterNick = kLong;
  EXPECT_EQ(chattext::CappedCopy<OfflineVideoInfo>(&offline)->masterNick, kCappedName);
  GainMedalInfo gain;
  gain.userName = kLong;
  gain.msg = kLong;
  auto gainCopy = chattext::CappedCopy<GainMedalInfo>(&gain);
  EXPECT_EQ(gainCopy->userName, kCappedName);
  // The message is held to the text limit, while the user name beside it takes the name limit.
  EXPECT_EQ(gainCopy->msg, kCappedText);
}

// Guards against cutting too early. The last name is exactly kMaxNameChars long and must come back
// without an ellipsis, which fixes the limit as inclusive; the empty name must stay empty. Each
// name is checked both directly in a record and in a nested user.
TEST(ChatTextCap, NormalTextsStayWhole) {
  const std::wstring names[] = {L"", L"小明", L"viewer_2048",
                                std::wstring(chattext::kMaxNameChars, L'x')};
  for (const std::wstring& name : names) {
    UserListInfo page;
    ChatRoomUserInfo u;
    u.masterNick = name;
    page.users.push_back(u);
    UserEnterInfo enter;
    enter.user = u;
    enter.masterNick = name;
    EXPECT_EQ(chattext::CappedCopy<UserListInfo>(&page)->users.front().masterNick, name);
    auto copy = chattext::CappedCopy<UserEnterInfo>(&enter);
    EXPECT_EQ(copy->masterNick, name);
    EXPECT_EQ(copy->user.masterNick, name);
  }
}
