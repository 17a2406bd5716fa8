// The chat-room connection's contract: the component "core_OrboChatRoom",
// its listeners, and every payload and request record of a chat event. The
// chat plug-in fills these records and the live room copies them, so both
// compile against this one definition.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

// Type of every chat event given to listeners and of every request given to
// IOrboChatRoom::SendMsg.
enum MESSAGE_TYPE {
  CHAT_MSG = 0,
  USER_LIST = 1,
  SYS_NOTICE = 2,
  CHATROOM_FAILED = 3,
  ERROR_MSG = 4,
  USER_ENTER = 5,
  USER_LEAVE = 6,
  SYS_PRESENT = 7,
  SYS_BROADCAST = 8,
  SYS_ROOM_NOTICE = 9,
  USER_COUNT = 10,
  GUEST_COUNT = 11,
  SYS_LIVE_START = 12,
  SYS_LIVE_STOP = 13,
  SYS_LIVE_FAIL = 14,
  SYS_LIVE_BREAK = 15,
  SYS_ROOM_ADMIN = 16,
  USER_OPERATE = 17,
  SYS_RANKING_LIST = 18,
  SYS_LUCKY_PRESENT = 19,
  SYS_LUCKY_PRESENT_WIN = 20,
  SYS_ATTENTION_UPDATE = 21,
  SYS_RUNWAY = 22,
  SYS_OFFLINE_VIDEO = 23,
  SYS_TURN_PUBLIC_CHAT = 24,
  SYS_TURN_MIC = 25,
  SYS_UPGRADE = 26,
  SYS_FIREWORKS = 27,
  SYS_MOVE_VIEWER = 28,
  SYS_BLOCK_IP = 29,
  RAW_MSG = 30,
  GAME_INFO = 31,
  SYS_USER_RENAME = 32,
  SYS_LUCKY_DRAW = 33,
  SYS_MASTER_EXP = 34,
  SYS_LUCKY_DRAW_RESULT = 35,
  SIGNIN = 36,
  SYS_SIGNIN_UPDATE_USER_COUNT = 37,
  SYS_SIGNIN_STATUS = 38,
  SYS_SIGNIN_AWARD_GIVE = 39,
  SYS_MY_GIFTS_NUMBER = 40,
  SYS_MY_GIFTS_ADD = 41,
  SYS_GRAD_RED_PACKET = 42,
  SYS_RED_PACKET_RESULT = 43,
  SYS_OPEN_TREASURE_BOX = 44,
  SYS_OPEN_TREASURE_BOX_LUCKY = 45,
  SYS_USER_MEDAL_UPDATE = 46,
  SYS_GAIN_MEDAL = 47,
};

// The int given with CHATROOM_FAILED.
enum CHATROOM_FAIL_REASON {
  FAIL_CONNECT = 1,            // resolving the host or the TCP connect failed
  FAIL_ENTER_TIMEOUT = 2,      // no enter acknowledgement in time
  FAIL_SEND_HEARTBEAT = 3,     // a heartbeat found the connection closed
  FAIL_HEARTBEAT_TIMEOUT = 4,  // more than three heartbeats unanswered in a row
};

// Built by the caller of IOrboChatRoom::EnterChatRoom, read during the call.
struct EnterChatRoomInfo {
  std::wstring host;
  uint16_t port = 0;
  std::wstring token;
  int64_t rid = 0;
  int64_t uid = 0;  // the enter acknowledgement is recognised by it
};

// ---------------------------------------------------------------------------
// Payload records. Numbers start at 0, bools false, strings and lists empty.

struct ChatRoomMedal {
  std::wstring desc;
  int medalId = 0;
  std::wstring medalName;
  std::wstring clientPic;
};

struct ChatRoomUserInfo {
  int hidden = 0;
  int masterLevel = 0;
  int agent = 0;
  int vipType = 0;
  int userType = 0;
  // The reader always overwrites all five flags.
  bool roomRole1 = false;
  bool roomRole2 = false;
  bool roomRole3 = false;
  bool roomRole4 = false;
  bool roomRole5 = true;
  int nextMasterLevel = 0;
  int fanLevel = 0;
  int nextFanLevel = 0;
  int privateChat = 0;
  int64_t voTime = 0;
  int64_t sortNum = 0;
  int64_t userId = 0;
  int64_t masterNo = 0;
  int64_t masterId = 0;
  std::string negap;
  std::string nepresent;
  std::string nfpresent;
  std::string nfgap;
  std::wstring masterNick;
  std::string icon;
  std::string ip;
  std::string enterEffectClientPath;
  std::string masterNoIcon;
  int enterEffectType = 0;
  std::list<ChatRoomMedal> medals;
};

struct ChatMsgInfo {  // CHAT_MSG
  int action = 0;
  int userType = 0;
  int toUserType = 0;
  int isFirst = 0;
  ChatRoomUserInfo userInfo;
  ChatRoomUserInfo toUserInfo;
  std::wstring ct;
  std::string masterNo;
  std::string toMasterNo;
  int64_t masterId = 0;
  int64_t toMasterId = 0;
  std::wstring masterNick;
  std::wstring toMasterNick;
  std::string timestamp;
};

struct UserListInfo {  // USER_LIST
  int64_t ucount = 0;
  int nextflag = 0;
  int pno = 0;
  std::list<ChatRoomUserInfo> users;
};

struct NoticeInfo {  // SYS_NOTICE
  int broad = 0;
  std::wstring mes;
  std::wstring links;
};

struct ErrorMsgInfo {  // ERROR_MSG
  int retcode = 0;
  std::wstring ct;
  std::wstring retmsg;
};

struct UserEnterInfo {  // USER_ENTER
  ChatRoomUserInfo user;
  std::string masterId;
  std::wstring masterNick;
  std::string timestamp;
};

struct UserLeaveInfo {  // USER_LEAVE
  int64_t masterId = 0;
  std::wstring masterNick;
  std::string timestamp;
};

struct PresentInfo {  // SYS_PRESENT
  int giftCount = 0;
  int giftId = 0;
  int showFlash = 0;
  int giftStyle = 0;
  int giftGroup = 0;
  int userAgent = 0;
  int userFanLevel = 0;
  int giftEffect = 0;
  int giftType = 0;
  int userType = 0;
  int64_t roomId = 0;
  int64_t toUserNo = 0;
  int64_t userId = 0;
  int64_t toUserId = 0;
  std::wstring giftPath;
  std::wstring giftIcon;
  std::wstring userName;
  std::wstring toUserName;
  std::wstring giftName;
  std::wstring wDynamicEffect;
  int action = 0;
  std::string timestamp;
};

struct BroadcastInfo {  // SYS_BROADCAST
  int64_t userId = 0;
  int64_t userNo = 0;
  int64_t roomId = 0;
  int from = 0;
  std::wstring userName;
  std::wstring msg;
  std::wstring url;
  std::wstring timestamp;
  std::wstring msgType;
  int64_t gameType = 0;
};

struct RoomNoticeInfo {  // SYS_ROOM_NOTICE
  std::wstring text;
  std::wstring link;
  std::wstring timestamp;
};

struct LiveStartInfo {  // SYS_LIVE_START
  int64_t masterId = 0;
  std::wstring masterLiveTime;
  std::wstring nickName;
};

struct LiveStopInfo {  // SYS_LIVE_STOP
  int code = 0;
  int roomType = 0;
  int64_t userNo = 0;
  int64_t masterNo = 0;
  int64_t userId = 0;
  int64_t masterId = 0;
  std::wstring nickName;
  std::wstring userNickName;
  std::wstring time;
  std::wstring endTime;
};

struct RoomAdminInfo {  // SYS_ROOM_ADMIN
  int role = 0;
  int type = 0;
  int64_t operatorUserId = 0;
  int64_t targetUserId = 0;
  std::wstring operatorUserName;
  std::wstring targetUserName;
};

struct UserOperateInfo {  // USER_OPERATE
  int action = 0;
  ChatRoomUserInfo userInfo;
  ChatRoomUserInfo toUserInfo;
  int64_t masterId = 0;
  int64_t toMasterId = 0;
  std::wstring masterNick;
  std::wstring toMasterNick;
  std::string timestamp;
};

struct RankingItem {
  int64_t liveId = 0;
  int64_t sum = 0;
  int64_t fromUid = 0;
  int64_t toUid = 0;
  std::wstring fromNickname;
};

struct RankingListInfo {  // SYS_RANKING_LIST
  std::list<RankingItem> items;
};

struct LuckyHit {
  int count = 0;
  int giftNum = 0;
};

struct LuckyPresentInfo {  // SYS_LUCKY_PRESENT
  int totalSendGiftCount = 0;
  std::wstring giftIcon;
  std::wstring nickName;
  std::list<LuckyHit> hitResult;
  int totalReturnGiftCount = 0;
  int64_t userId = 0;
  int giftPrice = 0;
  std::wstring giftName;
  int hitGiftCount = 0;
  std::wstring giftDyEffect;
};

struct LuckyPresentWin {  // element of SYS_LUCKY_PRESENT_WIN's vector
  int count = 0;
  int giftNum = 0;
  int giftPrice = 0;
  int masterLevel = 0;
  int fanLevel = 0;
  int64_t userId = 0;
  std::wstring giftEffectSwfKey;
  std::wstring giftEffectUrl;
  std::wstring giftIcon;
  std::wstring nickName;
  std::wstring giftName;
  std::wstring giftDyEffect;
};

struct AttentionUpdateInfo {  // SYS_ATTENTION_UPDATE
  int count = 0;
  int64_t masterId = 0;
};

struct RunwayInfo {  // SYS_RUNWAY
  int userFanLevel = 0;
  int giftCount = 0;
  int from = 0;
  int type = 0;
  int64_t roomId = 0;
  int64_t userNo = 0;
  int64_t toUserNo = 0;
  std::wstring time;
  std::wstring url;
  std::wstring giftIcon;
  std::wstring toUserName;
  std::wstring roomName;
  std::wstring userName;
  std::wstring giftName;
};

struct OfflineVideoInfo {  // SYS_OFFLINE_VIDEO
  int64_t masterId = 0;
  int64_t masterNo = 0;
  std::wstring masterNick;
  std::wstring offline;
};

struct TurnPublicChatInfo {  // SYS_TURN_PUBLIC_CHAT
  int flag = 0;
  int64_t roomId = 0;
  int64_t userId = 0;
  std::wstring userName;
  std::wstring timestamp;
};

struct TurnMicInfo {  // SYS_TURN_MIC
  int64_t toMasterId = 0;
  int64_t masterId = 0;
  int64_t masterNo = 0;
  int64_t toMasterNo = 0;
  std::wstring masterNick;
  std::wstring toMasterNick;
  int isMute = 0;
  ChatRoomUserInfo opUser;
  ChatRoomUserInfo toUser;
};

struct UpgradeInfo {  // SYS_UPGRADE
  int oldLevel = 0;
  int level = 0;
  int type = 0;
  int64_t userId = 0;
  int64_t sortNum = 0;
  std::wstring userName;
  ChatRoomUserInfo userInfo;
};

struct FireworksInfo {  // SYS_FIREWORKS
  int giftType = 0;
  int64_t toUserNo = 0;
  std::string giftIcon;
  std::wstring toUserName;
  int64_t toUserId = 0;
  int income = 0;
  int64_t userNo = 0;
  int64_t userId = 0;
  int giftCount = 0;
  std::wstring giftName;
  std::wstring userName;
  int giftId = 0;
};

struct MoveViewerInfo {  // SYS_MOVE_VIEWER
  int64_t mno = 0;
  int64_t no = 0;
  std::string url;
};

struct BlockIpInfo {  // SYS_BLOCK_IP
  int64_t currentUserId = 0;
  int64_t targetUserId = 0;
  std::wstring currentNickname;
  std::wstring targetNickname;
  std::wstring ip;
  std::wstring url;
};

struct RawMsgInfo {  // RAW_MSG
  int msgtype = 0;
  int action = 0;
  std::string text;
};

struct UserRenameInfo {  // SYS_USER_RENAME
  int64_t userId = 0;
  std::wstring name;
};

struct LuckyDrawInfo {  // SYS_LUCKY_DRAW
  int status = 0;
  int hasOpenCount = 0;
  int needCount = 0;
  int remainTime = 0;
};

struct MasterExpInfo {  // SYS_MASTER_EXP
  int64_t masterId = 0;
  int64_t masterExp = 0;
};

struct LuckyDrawWinner {
  int64_t masterId = 0;
  std::wstring nickName;
  std::wstring prizeName;
};

struct LuckyDrawResultInfo {  // SYS_LUCKY_DRAW_RESULT
  std::list<LuckyDrawWinner> result;
};

struct SigninStatusInfo {  // SYS_SIGNIN_STATUS
  int64_t uid = 0;
  bool status = false;
};

struct SigninAwardInfo {  // SYS_SIGNIN_AWARD_GIVE
  std::wstring name;
  std::wstring coin;
  std::wstring rank;
};

struct MyGiftNumber {
  int number = 0;
  int giftId = 0;
};

struct MyGiftsNumberInfo {  // SYS_MY_GIFTS_NUMBER
  std::list<MyGiftNumber> gifts;
};

struct GiftItemInfo {
  int giftId = 0;
  std::wstring giftName;
  int price = 0;
  int giftType = 0;
  int displayType = 0;
  std::wstring smallPic;
  std::wstring bigPic;
  std::wstring clientPic;
  int income = 0;  // incomeRatio times price, truncated toward zero
  int maxMultiple = 0;
  int isLottery = 0;
  double incomeRatio = 0.0;
  std::wstring tips;
  int inWeekStar = 0;
  int number = 0;
};

struct MyGiftsAddInfo {  // SYS_MY_GIFTS_ADD
  std::list<GiftItemInfo> gifts;
};

struct RedPacketPlayer {
  int64_t id = 0;  // a record id: may exceed 32 bits
  int64_t createTime = 0;
  int64_t playerId = 0;
  int money = 0;
  std::wstring playerName;
  std::wstring redbagId;
};

struct RedPacketResultInfo {  // SYS_RED_PACKET_RESULT
  int totalCount = 0;
  std::list<RedPacketPlayer> redBagPlayersList;
};

struct TreasureBoxInfo {  // SYS_OPEN_TREASURE_BOX
  int status = 0;
  std::wstring nextTime;
};

struct TreasureBoxLuckyInfo {  // SYS_OPEN_TREASURE_BOX_LUCKY
  std::wstring nickName;
  int msgType = 0;
  std::wstring msgText;
  int boxId = 0;
};

struct MedalInfo {
  std::wstring desc;
  int weight = 0;
  std::wstring smallPic;
  std::wstring bigPic;
  std::wstring clientPic;
  int price = 0;
  int medalId = 0;
  std::wstring medalName;
  int isUse = 0;
  std::wstring remark;
  int64_t createtime = 0;  // a time: may exceed 32 bits
  int levelreq = 0;
  int medalType = 0;
  int hasOwn = 0;
  std::wstring giftIds;
  int giftNumber = 0;
  int needAllGifts = 0;
  int needGift = 0;
  std::wstring medalTypeName;
};

struct UserMedalUpdateInfo {  // SYS_USER_MEDAL_UPDATE
  int64_t userId = 0;
  std::list<MedalInfo> medalList;
};

struct GainMedalInfo {  // SYS_GAIN_MEDAL
  int64_t userId = 0;
  std::wstring userName;
  std::wstring msg;
  int richLevel = 0;
  int flyId = 0;
};

// ---------------------------------------------------------------------------
// Request records, built by the caller of IOrboChatRoom::SendMsg.

struct ChatSendInfo {  // CHAT_MSG
  int msgKind = 0;     // 0 public, 1 to one user in public, 2 private, other: no method
  std::wstring text;
  int64_t toMasterId = 0;
  std::wstring toMasterNick;
};

struct UserListRequest {  // USER_LIST
  int pno = 0;
  int rpp = 0;
};

struct SigninRequest {  // SIGNIN
  int64_t mid = 0;
  int64_t uid = 0;
  int64_t rid = 0;
  std::wstring ip;
};

// ---------------------------------------------------------------------------

// A listener of chat events. Called on a thread of the chat plug-in, without
// any of its locks held: copy what you keep and return quickly (a slow
// listener holds back the events behind it). IOrboChatRoom operations may be
// called from inside OnChatRoomMsg; RemoveCallback returns once no call of the
// listener runs on another thread, and a LeaveChatRoom from inside a session's
// event is completed by the plug-in's own thread.
class IChatRoomCallback {
 public:
  // The payload is valid only during the call; null for SYS_LIVE_FAIL and
  // SYS_LIVE_BREAK.
  virtual bool OnChatRoomMsg(MESSAGE_TYPE type, void* payload) = 0;
  virtual ~IChatRoomCallback() {}
};

// Component "core_OrboChatRoom". Never deleted by callers.
class IOrboChatRoom {
 public:
  virtual bool EnterChatRoom(const EnterChatRoomInfo* info) = 0;
  virtual bool LeaveChatRoom() = 0;
  virtual bool SendMsg(MESSAGE_TYPE type, void* request) = 0;
  virtual bool AddCallback(IChatRoomCallback* callback) = 0;
  virtual bool RemoveCallback(IChatRoomCallback* callback) = 0;

 protected:
  ~IOrboChatRoom() {}
};
