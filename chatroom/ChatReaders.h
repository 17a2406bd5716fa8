// Readers that fill the payload records from the server's JSON, every key
// read with its fixed kind (JsonKinds.h). A wrong kind throws CJsonKindError.
#pragma once

#include <json/json.h>

#include "IOrboChatRoom.h"

namespace chatread {

// The user object: false when "extraInfo" or "hdMedals" does not parse
// (what was read up to there stays).
bool UserInfo(const Json::Value& v, ChatRoomUserInfo& r);

void ChatMsg(const Json::Value& element, ChatMsgInfo& r);
void UserEnter(const Json::Value& element, UserEnterInfo& r);
void UserLeave(const Json::Value& element, UserLeaveInfo& r);
void UserOperate(const Json::Value& element, UserOperateInfo& r);
void ErrorMsg(const Json::Value& envelope, ErrorMsgInfo& r);

void Present(const Json::Value& ct, PresentInfo& r);
void Notice(const Json::Value& ct, NoticeInfo& r);
void Broadcast(const Json::Value& ct, BroadcastInfo& r);
void RoomNotice(const Json::Value& ct, RoomNoticeInfo& r);
void LiveStart(const Json::Value& ct, LiveStartInfo& r);
void LiveStop(const Json::Value& ct, LiveStopInfo& r);
void RoomAdmin(const Json::Value& ct, RoomAdminInfo& r);
void RankingEntry(const Json::Value& v, RankingItem& r);
void LuckyPresent(const Json::Value& ct, LuckyPresentInfo& r);
void LuckyWin(const Json::Value& v, LuckyPresentWin& r);
void AttentionUpdate(const Json::Value& ct, AttentionUpdateInfo& r);
void Runway(const Json::Value& ct, RunwayInfo& r);
void OfflineVideo(const Json::Value& ct, OfflineVideoInfo& r);
void TurnPublicChat(const Json::Value& ct, TurnPublicChatInfo& r);
void TurnMic(const Json::Value& ct, TurnMicInfo& r);
void Upgrade(const Json::Value& ct, UpgradeInfo& r);
void Fireworks(const Json::Value& ct, FireworksInfo& r);
void MoveViewer(const Json::Value& ct, MoveViewerInfo& r);
void BlockIp(const Json::Value& ct, BlockIpInfo& r);
void UserRename(const Json::Value& ct, UserRenameInfo& r);
void LuckyDraw(const Json::Value& ct, LuckyDrawInfo& r);
void MasterExp(const Json::Value& ct, MasterExpInfo& r);
void LuckyDrawResult(const Json::Value& ct, LuckyDrawResultInfo& r);
void SigninStatus(const Json::Value& ct, SigninStatusInfo& r);
void SigninAward(const Json::Value& ct, SigninAwardInfo& r);
void MyGiftNumberEntry(const Json::Value& v, MyGiftNumber& r);
void GiftItem(const Json::Value& v, GiftItemInfo& r);
void RedPacketResult(const Json::Value& ct, RedPacketResultInfo& r);
void TreasureBox(const Json::Value& ct, TreasureBoxInfo& r);
void TreasureBoxLucky(const Json::Value& ct, TreasureBoxLuckyInfo& r);
void Medal(const Json::Value& v, MedalInfo& r);
void UserMedalUpdate(const Json::Value& ct, UserMedalUpdateInfo& r);
void GainMedal(const Json::Value& ct, GainMedalInfo& r);

// Walks an array (a missing key or null gives no entries; another kind is a
// wrong kind).
const Json::Value& ArrayOf(const Json::Value& obj, const char* key);
void RequireArray(const Json::Value& v, const char* what);

// Reads every element of an array, in order, into a new item at the end of
// out.
template <class C, class F>
void ReadList(const Json::Value& array, C& out, F read) {
  for (Json::Value::ArrayIndex i = 0; i < array.size(); ++i) {
    typename C::value_type item;
    read(array[i], item);
    out.push_back(std::move(item));
  }
}

}  // namespace chatread
