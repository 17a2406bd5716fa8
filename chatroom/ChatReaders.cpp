/*
 * Copies the fields of parsed JSON messages into plain structs, one free function per kind of
 * message or list entry. A caller hands over a Json::Value and a struct to fill; the reader
 * assigns field by field through the typed getters, and text passes through W, E or Chat depending
 * on the decoding it needs. UserInfo is the part shared by the messages that embed a user, and
 * lists pass ArrayOf before ReadList runs an element reader. Nothing is kept between calls. Fields
 * are written straight into the caller's struct, so an exception midway leaves it partly filled.
 */
#include "ChatReaders.h"

#include "ChatText.h"
#include "JsonKinds.h"

using namespace chatjson;

namespace {

// For text that is only widened: entities in it are not decoded here and reach the struct as they
// were sent.
std::wstring W(const Json::Value& o, const char* key) { return Utf8ToWide(Text(o, key)); }
// For text that may carry entities, mainly names. Decoding and widening happen in one call, so the
// result must not be decoded again, or text that spells out an entity would change.
std::wstring E(const Json::Value& o, const char* key) { return DecodeEntitiesWide(Text(o, key)); }
// Chat decoding works on the narrow string and so has to come before the widening. Used for the
// body of a chat message and for both texts of an error.
std::wstring Chat(const Json::Value& o, const char* key) {
  return Utf8ToWide(DecodeChatText(Text(o, key)));
}

}  // namespace

namespace chatread {

// Null passes, so a list sent as null is not an error. Any other kind throws: [] and null are
// accepted, while {}, "" and 0 are not. The `what` text goes into the exception to tell which list
// was wrong.
void RequireArray(const Json::Value& v, const char* what) {
  if (!v.isNull() && !v.isArray()) throw CJsonKindError(what);
}

// Checks the kind before the caller iterates, so ReadList is handed an array or null. The result
// is a reference, not a copy made here; use it while obj is alive, as the callers do by passing it
// straight on.
const Json::Value& ArrayOf(const Json::Value& obj, const char* key) {
  const Json::Value& v = Member(obj, key);
  RequireArray(v, key);
  return v;
}

// Fails in two ways. If extraInfo or hdMedals cannot be parsed it returns false, and whatever was
// read before that point stays in r. If medalList is neither an array nor null, ArrayOf throws
// instead. The plain fields come first so that they survive a bad extraInfo or hdMedals.
bool UserInfo(const Json::Value& v, ChatRoomUserInfo& r) {
  r.hidden = Number32(v, "hidden");
  r.masterLevel = Number32(v, "masterLevel");
  r.vipType = Number32(v, "vipType");
  r.userType = Number32(v, "userType");
  r.nextMasterLevel = Number32(v, "nextMasterLevel");
  r.fanLevel = Number32(v, "fanLevel");
  r.nextFanLevel = Number32(v, "nextFanLevel");
  r.privateChat = Number32(v, "privateChat");
  // The role is a text searched for single digits, so several flags can be set at once: "1,3" sets
  // roomRole1 and roomRole3, and "12" sets roomRole1 and roomRole2, not a twelfth role. Each flag
  // is assigned either way, so no old value remains in a reused struct.
  std::string role = Text(v, "roomRole");
  r.roomRole1 = role.find('1') != std::string::npos;
  r.roomRole2 = role.find('2') != std::string::npos;
  r.roomRole3 = role.find('3') != std::string::npos;
  r.roomRole4 = role.find('4') != std::string::npos;
  r.roomRole5 = role.find('5') != std::string::npos;
  r.voTime = Number64(v, "voTime");
  r.sortNum = Number64(v, "sortNum");
  r.negap = Text(v, "negap");
  r.nepresent = Text(v, "nepresent");
  r.nfpresent = Text(v, "nfpresent");
  r.nfgap = Text(v, "nfgap");
  // The getter is chosen per message, not per field name: userId is read with Digits64 here but
  // with Number64 in Present. Check the message concerned before copying a line from one reader to
  // another.
  r.agent = Digits32(v, "agent");
  r.userId = Digits64(v, "userId");
  r.masterNo = Digits64(v, "masterNo");
  r.masterId = Digits64(v, "masterId");
  r.masterNick = E(v, "masterNick");
  r.icon = Text(v, "icon");
  r.masterNoIcon = Text(v, "masterNoIcon");
  r.ip = Text(v, "ip");

  // extraInfo is a JSON document held as text inside the outer one, so it needs a parse of its own
  // before its members can be read.
  Json::Value extra;
  // Leaving here also skips the medals, even if hdMedals itself is well formed.
  if (!ParseText(v, "extraInfo", extra)) return false;
  r.enterEffectType = Number32(extra, "enterEffectType");
  r.enterEffectClientPath = Text(extra, "enterEffectClientPath");

  // Text holding JSON again, parsed after the enter effect is stored, so a failure here loses only
  // the medals.
  Json::Value medals;
  if (!ParseText(v, "hdMedals", medals)) return false;
  ReadList(ArrayOf(medals, "medalList"), r.medals, [](const Json::Value& m, ChatRoomMedal& x) {
    x.desc = W(m, "desc");
    x.medalId = Number32(m, "medalId");
    x.medalName = E(m, "medalName");
    x.clientPic = W(m, "clientPic");
  });
  return true;
}

void ChatMsg(const Json::Value& o, ChatMsgInfo& r) {
  r.action = Digits32(o, "action");
  r.userType = Number32(o, "userType");
  r.toUserType = Number32(o, "toUserType");
  r.isFirst = Number32(o, "isFirst");
  // The result is dropped on purpose of the flow: a user whose extraInfo or hdMedals does not
  // parse still yields a message with its text and names. An exception from a medalList of the
  // wrong kind is not caught, and then the fields below stay unread.
  UserInfo(Member(o, "userInfo"), r.userInfo);
  UserInfo(Member(o, "toUserInfo"), r.toUserInfo);
  r.ct = Chat(o, "ct");
  r.masterNo = Text(o, "masterNo");
  r.toMasterNo = Text(o, "toMasterNo");
  r.masterId = Digits64(o, "masterId");
  r.toMasterId = Digits64(o, "toMasterId");
  r.masterNick = E(o, "masterNick");
  r.toMasterNick = E(o, "toMasterNick");
  r.timestamp = Text(o, "timestamp");
}

void UserEnter(const Json::Value& o, UserEnterInfo& r) {
  // In this message "ct" holds the user object, whereas in ChatMsg and ErrorMsg the same key holds
  // text.
  UserInfo(Member(o, "ct"), r.user);
  // Kept as text here, while UserLeave reads masterId as a 64-bit number; matching an enter with a
  // leave needs a conversion.
  r.masterId = Text(o, "masterId");
  r.masterNick = E(o, "masterNick");
  r.timestamp = Text(o, "timestamp");
}

void UserLeave(const Json::Value& o, UserLeaveInfo& r) {
  r.masterId = Digits64(o, "masterId");
  r.masterNick = E(o, "masterNick");
  r.timestamp = Text(o, "timestamp");
}

// Laid out like ChatMsg, with the same two embedded users, whose parse results are ignored here
// too.
void UserOperate(const Json::Value& o, UserOperateInfo& r) {
  r.action = Digits32(o, "action");
  UserInfo(Member(o, "userInfo"), r.userInfo);
  UserInfo(Member(o, "toUserInfo"), r.toUserInfo);
  r.masterId = Digits64(o, "masterId");
  r.toMasterId = Digits64(o, "toMasterId");
  r.masterNick = E(o, "masterNick");
  r.toMasterNick = E(o, "toMasterNick");
  r.timestamp = Text(o, "timestamp");
}

void ErrorMsg(const Json::Value& o, ErrorMsgInfo& r) {
  r.retcode = Digits32(o, "retcode");
  r.ct = Chat(o, "ct");
  r.retmsg = Chat(o, "retmsg");
}

void Present(const Json::Value& o, PresentInfo& r) {
  r.giftCount = Number32(o, "giftCount");
  r.giftId = Number32(o, "giftId");
  r.showFlash = Number32(o, "showFlash");
  r.giftStyle = Number32(o, "giftStyle");
  r.giftGroup = Number32(o, "giftGroup");
  r.userAgent = Number32(o, "userAgent");
  r.userFanLevel = Number32(o, "userFanLevel");
  r.giftEffect = Number32(o, "giftEffect");
  r.giftType = Number32(o, "giftType");
  r.userType = Number32(o, "userType");
  r.roomId = Number64(o, "roomId");
  r.toUserNo = Number64(o, "toUserNo");
  r.userId = Number64(o, "userId");
  r.toUserId = Number64(o, "toUserId");
  r.giftPath = W(o, "giftPath");
  r.giftIcon = W(o, "giftIcon");
  r.userName = E(o, "userName");
  r.toUserName = E(o, "toUserName");
  r.giftName = W(o, "giftName");
  r.wDynamicEffect = W(o, "wDynamicEffect");
}

void Notice(const Json::Value& o, NoticeInfo& r) {
  r.broad = Number32(o, "broad");
  r.mes = W(o, "mes");
  r.links = W(o, "links");
}

void Broadcast(const Json::Value& o, BroadcastInfo& r) {
  r.userId = Number64(o, "userId");
  r.userNo = Number64(o, "userNo");
  r.roomId = Number64(o, "roomId");
  r.from = Number32(o, "from");
  r.userName = E(o, "userName");
  // Unlike userName, msg is not entity-decoded here, so whoever shows it gets any entities as
  // sent.
  r.msg = W(o, "msg");
  r.url = W(o, "url");
  r.msgType = E(o, "msgType");
  r.gameType = Number64(o, "gameType");
}

void RoomNotice(const Json::Value& o, RoomNoticeInfo& r) {
  r.text = W(o, "text");
  r.link = W(o, "link");
}

void LiveStart(const Json::Value& o, LiveStartInfo& r) {
  r.masterId = Number64(o, "masterId");
  r.masterLiveTime = W(o, "masterLiveTime");
  r.nickName = E(o, "nickName");
}

void LiveStop(const Json::Value& o, LiveStopInfo& r) {
  r.code = Number32(o, "code");
  r.roomType = Number32(o, "roomType");
  r.userNo = Number64(o, "userNo");
  r.masterNo = Number64(o, "masterNo");
  r.userId = Number64(o, "userId");
  r.masterId = Number64(o, "masterId");
  r.nickName = E(o, "nickName");
  r.userNickName = E(o, "userNickName");
  r.time = W(o, "time");
  r.endTime = W(o, "endTime");
}

void RoomAdmin(const Json::Value& o, RoomAdminInfo& r) {
  r.role = Number32(o, "role");
  r.type = Number32(o, "type");
  r.operatorUserId = Number64(o, "operatorUserId");
  r.targetUserId = Number64(o, "targetUserId");
  r.operatorUserName = E(o, "operatorUserName");
  r.targetUserName = E(o, "targetUserName");
}

void RankingEntry(const Json::Value& o, RankingItem& r) {
  r.liveId = Number64(o, "liveId");
  r.sum = Number64(o, "sum");
  r.fromUid = Number64(o, "fromUid");
  r.toUid = Number64(o, "toUid");
  r.fromNickname = E(o, "fromNickname");
}

void LuckyPresent(const Json::Value& o, LuckyPresentInfo& r) {
  r.totalSendGiftCount = Number32(o, "totalSendGiftCount");
  r.giftIcon = W(o, "giftIcon");
  r.nickName = E(o, "nickName");
  // hitResult is a real nested array, not JSON in a text like hdMedals. If it has the wrong kind,
  // the throw leaves the three fields above set and those below untouched.
  ReadList(ArrayOf(o, "hitResult"), r.hitResult, [](const Json::Value& h, LuckyHit& x) {
    x.count = Number32(h, "count");
    x.giftNum = Number32(h, "giftNum");
  });
  r.totalReturnGiftCount = Number32(o, "totalReturnGiftCount");
  r.userId = Number64(o, "userId");
  r.giftPrice = Number32(o, "giftPrice");
  r.giftName = W(o, "giftName");
  r.hitGiftCount = Number32(o, "hitGiftCount");
  r.giftDyEffect = W(o, "giftDyEffect");
}

void LuckyWin(const Json::Value& o, LuckyPresentWin& r) {
  r.count = Number32(o, "count");
  r.giftNum = Number32(o, "giftNum");
  r.giftPrice = Number32(o, "giftPrice");
  r.masterLevel = Number32(o, "masterLevel");
  r.fanLevel = Number32(o, "fanLevel");
  r.userId = Number64(o, "userId");
  r.giftEffectSwfKey = W(o, "giftEffectSwfKey");
  r.giftEffectUrl = W(o, "giftEffectUrl");
  r.giftIcon = W(o, "giftIcon");
  r.nickName = E(o, "nickName");
  r.giftName = W(o, "giftName");
  r.giftDyEffect = W(o, "giftDyEffect");
}

void AttentionUpdate(const Json::Value& o, AttentionUpdateInfo& r) {
  r.count = Number32(o, "count");
  r.masterId = Number64(o, "masterId");
}

void Runway(const Json::Value& o, RunwayInfo& r) {
  r.userFanLevel = Number32(o, "userFanLevel");
  r.giftCount = Number32(o, "giftCount");
  r.from = Number32(o, "from");
  r.type = Number32(o, "type");
  r.roomId = Number64(o, "roomId");
  r.userNo = Number64(o, "userNo");
  r.toUserNo = Number64(o, "toUserNo");
  r.time = W(o, "time");
  r.url = W(o, "url");
  r.giftIcon = W(o, "giftIcon");
  r.toUserName = E(o, "toUserName");
  r.roomName = E(o, "roomName");
  r.userName = E(o, "userName");
  r.giftName = W(o, "giftName");
}

void OfflineVideo(const Json::Value& o, OfflineVideoInfo& r) {
  r.masterId = Number64(o, "masterId");
  r.masterNo = Number64(o, "masterNo");
  r.masterNick = E(o, "masterNick");
  r.offline = W(o, "offline");
}

void TurnPublicChat(const Json::Value& o, TurnPublicChatInfo& r) {
  r.flag = Number32(o, "flag");
  r.roomId = Number64(o, "roomId");
  r.userId = Number64(o, "userId");
  r.userName = E(o, "userName");
}

void TurnMic(const Json::Value& o, TurnMicInfo& r) {
  r.toMasterId = Number64(o, "toMasterId");
  r.masterId = Number64(o, "masterId");
  r.masterNo = Number64(o, "masterNo");
  r.toMasterNo = Number64(o, "toMasterNo");
  r.masterNick = E(o, "masterNick");
  r.toMasterNick = E(o, "toMasterNick");
  r.isMute = Number32(o, "isMute");
  // Both users are read last, so the mic fields are already stored if a medal list inside one of
  // them throws.
  UserInfo(Member(o, "opUser"), r.opUser);
  UserInfo(Member(o, "toUser"), r.toUser);
}

void Upgrade(const Json::Value& o, UpgradeInfo& r) {
  r.oldLevel = Number32(o, "oldLevel");
  r.level = Number32(o, "level");
  r.type = Number32(o, "type");
  r.userId = Number64(o, "userId");
  r.sortNum = Number64(o, "sortNum");
  r.userName = E(o, "userName");
  UserInfo(Member(o, "userInfo"), r.userInfo);
}

void Fireworks(const Json::Value& o, FireworksInfo& r) {
  r.giftType = Number32(o, "giftType");
  r.toUserNo = Number64(o, "toUserNo");
  // Stays a narrow string, while Present and Runway widen their giftIcon.
  r.giftIcon = Text(o, "giftIcon");
  r.toUserName = E(o, "toUserName");
  r.toUserId = Number64(o, "toUserId");
  r.income = Number32(o, "income");
  r.userNo = Number64(o, "userNo");
  r.userId = Number64(o, "userId");
  r.giftCount = Number32(o, "giftCount");
  r.giftName = W(o, "giftName");
  r.userName = E(o, "userName");
  r.giftId = Number32(o, "giftId");
}

void MoveViewer(const Json::Value& o, MoveViewerInfo& r) {
  r.mno = Number64(o, "mno");
  r.no = Number64(o, "no");
  r.url = Text(o, "url");
}

void BlockIp(const Json::Value& o, BlockIpInfo& r) {
  r.currentUserId = Number64(o, "currentUserId");
  r.targetUserId = Number64(o, "targetUserId");
  r.currentNickname = E(o, "currentNickname");
  r.targetNickname = E(o, "targetNickname");
  r.ip = W(o, "ip");
  r.url = W(o, "url");
}

void UserRename(const Json::Value& o, UserRenameInfo& r) {
  r.userId = Number64(o, "userId");
  r.name = E(o, "name");
}

void LuckyDraw(const Json::Value& o, LuckyDrawInfo& r) {
  r.status = Number32(o, "status");
  r.hasOpenCount = Number32(o, "hasOpenCount");
  r.needCount = Number32(o, "needCount");
  r.remainTime = Number32(o, "remainTime");
}

void MasterExp(const Json::Value& o, MasterExpInfo& r) {
  r.masterId = Number64(o, "masterId");
  r.masterExp = Number64(o, "masterExp");
}

void LuckyDrawResult(const Json::Value& o, LuckyDrawResultInfo& r) {
  // A null result passes the check, so a draw without winners need not send an empty array.
  ReadList(ArrayOf(o, "result"), r.result, [](const Json::Value& w, LuckyDrawWinner& x) {
    x.masterId = Number64(w, "masterId");
    x.nickName = E(w, "nickName");
    x.prizeName = W(w, "prizeName");
  });
}

void SigninStatus(const Json::Value& o, SigninStatusInfo& r) {
  r.uid = Number64(o, "uid");
  r.status = Boolean(o, "status");
}

void SigninAward(const Json::Value& o, SigninAwardInfo& r) {
  r.name = W(o, "name");
  // The struct holds coin and rank as text, so the numbers are formatted here: 50 becomes L"50".
  r.coin = std::to_wstring(Number32(o, "coin"));
  r.rank = std::to_wstring(Number32(o, "rank"));
}

void MyGiftNumberEntry(const Json::Value& o, MyGiftNumber& r) {
  r.number = Number32(o, "number");
  r.giftId = Number32(o, "giftId");
}

void GiftItem(const Json::Value& o, GiftItemInfo& r) {
  r.giftId = Number32(o, "giftId");
  r.giftName = E(o, "giftName");
  r.price = Number32(o, "price");
  r.giftType = Number32(o, "giftType");
  r.displayType = Number32(o, "displayType");
  r.smallPic = E(o, "smallPic");
  r.bigPic = E(o, "bigPic");
  r.clientPic = E(o, "clientPic");
  r.maxMultiple = Number32(o, "maxMultiple");
  r.isLottery = Number32(o, "isLottery");
  r.incomeRatio = NumberReal(o, "incomeRatio");
  r.tips = E(o, "tips");
  r.inWeekStar = Number32(o, "inWeekStar");
  r.number = Number32(o, "number");
  // Income is derived, not sent, so price and incomeRatio must be read before this line. A ratio
  // of 0.5 and a price of 25 give 12.5, stored as 12.
  double income = r.incomeRatio * r.price;
  // Truncated toward zero; a ratio that overflows the field gives 0.
  r.income = (income > -2147483648.0 && income < 2147483648.0) ? static_cast<int>(income) : 0;
}

void RedPacketResult(const Json::Value& o, RedPacketResultInfo& r) {
  // Taken as sent and not compared with the number of players in the list below.
  r.totalCount = Number32(o, "totalCount");
  ReadList(ArrayOf(o, "redBagPlayersList"), r.redBagPlayersList,
           [](const Json::Value& p, RedPacketPlayer& x) {
             x.id = Number64(p, "id");
             x.createTime = Number64(p, "createTime");
             x.playerId = Number64(p, "playerId");
             x.money = Number32(p, "money");
             x.playerName = E(p, "playerName");
             x.redbagId = W(p, "redbagId");
           });
}

void TreasureBox(const Json::Value& o, TreasureBoxInfo& r) {
  r.status = Number32(o, "status");
  r.nextTime = W(o, "nextTime");
}

void TreasureBoxLucky(const Json::Value& o, TreasureBoxLuckyInfo& r) {
  r.nickName = W(o, "nickName");
  r.msgType = Number32(o, "msgType");
  r.msgText = W(o, "msgText");
  r.boxId = Number32(o, "boxId");
}

// Also serves as the element reader of UserMedalUpdate, so its parameters must keep the form
// ReadList calls. Here medalName is only widened, while the medals in UserInfo have theirs
// entity-decoded.
void Medal(const Json::Value& o, MedalInfo& r) {
  r.desc = W(o, "desc");
  r.weight = Number32(o, "weight");
  r.smallPic = W(o, "smallPic");
  r.bigPic = W(o, "bigPic");
  r.clientPic = W(o, "clientPic");
  r.price = Number32(o, "price");
  r.medalId = Number32(o, "medalId");
  r.medalName = W(o, "medalName");
  r.isUse = Number32(o, "isUse");
  r.remark = W(o, "remark");
  r.createtime = Number64(o, "createtime");
  r.levelreq = Number32(o, "levelreq");
  r.medalType = Number32(o, "medalType");
  r.hasOwn = Number32(o, "hasOwn");
  r.giftIds = W(o, "giftIds");
  r.giftNumber = Number32(o, "giftNumber");
  r.needAllGifts = Number32(o, "needAllGifts");
  r.needGift = Number32(o, "needGift");
  r.medalTypeName = W(o, "medalTypeName");
}

void UserMedalUpdate(const Json::Value& o, UserMedalUpdateInfo& r) {
  r.userId = Number64(o, "userId");
  // userId is already stored if medalList turns out to be of the wrong kind and ArrayOf throws.
  ReadList(ArrayOf(o, "medalList"), r.medalList, Medal);
}

void GainMedal(const Json::Value& o, GainMedalInfo& r) {
  r.userId = Number64(o, "userId");
  r.userName = E(o, "userName");
  r.msg = E(o, "msg");
  r.richLevel = Number32(o, "richLevel");
  r.flyId = Number32(o, "flyId");
}

}  // namespace chatread
