/*
 * Shortens the texts of chat records in place. Overload resolution picks the CapRecord for a
 * record's type, which sends name-like fields through Names with kMaxNameChars and longer messages
 * or descriptions through Cap with kMaxTextChars. Records that hold users, medals or other lists
 * go through each element as well, so those nested texts are bounded too.
 */
#include "ChatTextCap.h"

namespace chattext {

// The ellipsis counts toward the limit: with maxChars 5, a text of 8 characters keeps 4 and gains
// the ellipsis, while one of exactly 5 is untouched. A limit of 0 leaves the text as it is, which
// also keeps maxChars - 1 from wrapping around.
void Cap(std::wstring& text, size_t maxChars) {
  if (maxChars == 0 || text.size() <= maxChars) return;
  text.resize(maxChars - 1);
  text += L'…';
}

namespace {

// The fold over the comma operator calls Cap once per argument, so a record can list any number of
// name fields.
template <class... S>
void Names(S&... s) {
  (Cap(s, kMaxNameChars), ...);
}

}  // namespace

void CapRecord(PresentInfo& r) { Names(r.userName, r.toUserName, r.giftName); }
void CapRecord(RunwayInfo& r) { Names(r.userName, r.toUserName, r.giftName, r.roomName); }
void CapRecord(BroadcastInfo& r) {
  Names(r.userName);
  Cap(r.msg, kMaxTextChars);
}
void CapRecord(RoomNoticeInfo& r) { Cap(r.text, kMaxTextChars); }
void CapRecord(ChatRoomUserInfo& r) {
  Names(r.masterNick);
  for (ChatRoomMedal& m : r.medals) {
    Names(m.medalName);
    Cap(m.desc, kMaxTextChars);
  }
}
void CapRecord(UserListInfo& r) {
  for (ChatRoomUserInfo& u : r.users) CapRecord(u);
}
void CapRecord(UserEnterInfo& r) {
  CapRecord(r.user);
  Names(r.masterNick);
}
void CapRecord(UserLeaveInfo& r) { Names(r.masterNick); }
void CapRecord(LiveStartInfo& r) { Names(r.nickName); }
void CapRecord(OfflineVideoInfo& r) { Names(r.masterNick); }
void CapRecord(RoomAdminInfo& r) { Names(r.operatorUserName, r.targetUserName); }
void CapRecord(TurnPublicChatInfo& r) { Names(r.userName); }
// Both embedded users go through the ChatRoomUserInfo overload, which also caps their medals.
void CapRecord(TurnMicInfo& r) {
  Names(r.masterNick, r.toMasterNick);
  CapRecord(r.opUser);
  CapRecord(r.toUser);
}
void CapRecord(UserRenameInfo& r) { Names(r.name); }
void CapRecord(LuckyDrawResultInfo& r) {
  for (LuckyDrawWinner& w : r.result) Names(w.nickName, w.prizeName);
}
void CapRecord(RedPacketResultInfo& r) {
  for (RedPacketPlayer& p : r.redBagPlayersList) Names(p.playerName);
}
void CapRecord(TreasureBoxLuckyInfo& r) {
  Names(r.nickName);
  Cap(r.msgText, kMaxTextChars);
}
void CapRecord(SigninAwardInfo& r) { Names(r.name); }
void CapRecord(LiveStopInfo& r) { Names(r.nickName, r.userNickName); }
void CapRecord(ErrorMsgInfo& r) { Cap(r.retmsg, kMaxTextChars); }
void CapRecord(RankingListInfo& r) {
  for (RankingItem& i : r.items) Names(i.fromNickname);
}
void CapRecord(MyGiftsAddInfo& r) {
  for (GiftItemInfo& g : r.gifts) {
    Names(g.giftName);
    Cap(g.tips, kMaxTextChars);
  }
}
void CapRecord(UserMedalUpdateInfo& r) {
  for (MedalInfo& m : r.medalList) {
    Names(m.medalName, m.medalTypeName);
    Cap(m.desc, kMaxTextChars);
    Cap(m.remark, kMaxTextChars);
  }
}
void CapRecord(GainMedalInfo& r) {
  Names(r.userName);
  Cap(r.msg, kMaxTextChars);
}
void CapRecord(std::vector<LuckyPresentWin>& r) {
  for (LuckyPresentWin& w : r) Names(w.nickName, w.giftName);
}

}  // namespace chattext
