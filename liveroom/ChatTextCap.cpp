#include "ChatTextCap.h"

namespace chattext {

void Cap(std::wstring& text, size_t maxChars) {
  if (maxChars == 0 || text.size() <= maxChars) return;
  text.resize(maxChars - 1);
  text += L'…';
}

namespace {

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
void CapRecord(UserEnterInfo& r) { Names(r.masterNick); }
void CapRecord(RoomAdminInfo& r) { Names(r.operatorUserName, r.targetUserName); }
void CapRecord(TurnPublicChatInfo& r) { Names(r.userName); }
void CapRecord(TurnMicInfo& r) { Names(r.masterNick, r.toMasterNick); }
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
void CapRecord(std::vector<LuckyPresentWin>& r) {
  for (LuckyPresentWin& w : r) Names(w.nickName, w.giftName);
}

}  // namespace chattext
