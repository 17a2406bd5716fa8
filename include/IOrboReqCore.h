// The request core ("orbo_reqcore"): the UI plug-ins' road to the platform's
// HTTP API. A caller takes IOrboReqMethod from IOrboReqCore::GetReqMethod,
// calls an operation with its own ReqTaskContext and later receives the
// outcome on the UI thread as application-core event 901 (result) or 903
// (failure):
//   p1  task id (OrboCmd)
//   p2  payload: a result record or record array (OrboReqRecords.h), a
//       std::wstring*, a plain value, or null, per task
//   p3  count of records, or a value such as the server's "code"
//   p4  the request core's copy of the caller's ReqTaskContext, or null
// Everything in p2 and p4 belongs to the queued message and is freed after
// the handlers have run (text payloads included): handlers copy what they
// keep. A plain value in p2 is read as (int)(intptr_t)p2.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "IMsgQueue.h"

// Task ids of the request operations and the extra result ids.
enum OrboCmd : uint32_t {
  ORBOCMD_GET_MYSELF_INFO = 401,
  ORBOCMD_UPDATE_MYSELF_INFO = 402,
  ORBOCMD_MY_MEDAL_LIST = 403,  // extra: after 401
  ORBOCMD_PING_SESSION = 404,
  ORBOCMD_CHECK_UPDATE = 408,
  ORBOCMD_ACTION_REPORT = 412,
  ORBOCMD_UPLOAD_AVATAR_FILE = 414,
  ORBOCMD_UPDATE_AVATAR_URL = 415,
  ORBOCMD_GET_FOLLOW_MASTERS = 416,
  ORBOCMD_FOLLOW_PAGE_INFO = 417,  // extra: before 416
  ORBOCMD_ADD_FOLLOW_MASTER = 418,
  ORBOCMD_DELETE_FOLLOW_MASTER = 419,
  ORBOCMD_RECOMMEND_MASTERS = 420,
  ORBOCMD_RECOMMEND_ACTIVITY = 421,
  ORBOCMD_USERS_FEEDBACK = 422,
  ORBOCMD_KEEP_HEART = 423,
  ORBOCMD_GET_ONLINE_USERS = 424,
  ORBOCMD_INIT_LIVE_ROOM = 425,
  ORBOCMD_COME_INTO_ROOM = 426,
  ORBOCMD_GIFT_INTERFACE = 427,
  ORBOCMD_SEND_SPEAKER = 428,
  ORBOCMD_PROP_INTERFACE = 429,
  ORBOCMD_PROP_LIST = 430,   // extra: from a 429 reply
  ORBOCMD_STORE_LIST = 431,  // extra: from a 429 reply
  ORBOCMD_BUY_NUMBER = 432,
  ORBOCMD_SEND_GIFT = 433,
  ORBOCMD_VIEW_USER_INFO = 434,
  ORBOCMD_SINGLE_SET_TYPE = 435,
  ORBOCMD_SINGLE_DISPART = 436,
  ORBOCMD_SET_USER_HIDDEN = 437,
  ORBOCMD_SINGLE_SET_CHAT = 438,
  ORBOCMD_SINGLE_SET_MIKE = 439,
  ORBOCMD_SINGLE_SET_OFFLINE_VIDEO = 440,
  ORBOCMD_SINGLE_SET_NOTICE = 441,
  ORBOCMD_SINGLE_END_LIVE = 442,
  ORBOCMD_GET_MASTER_LIVE_STATUS = 443,
  ORBOCMD_SINGLE_DO_BAN_CHAT = 444,
  ORBOCMD_SINGLE_UN_BAN_CHAT = 445,
  ORBOCMD_SINGLE_DO_BAN_IP = 446,
  ORBOCMD_SINGLE_DO_KICK = 447,
  ORBOCMD_SINGLE_NAMING = 448,
  ORBOCMD_SINGLE_WEEK_STAR = 449,
  ORBOCMD_SINGLE_TRANSFER = 450,
  ORBOCMD_GET_FANS_NUMBER = 451,
  ORBOCMD_RECOMMEND_HOT_LIVING_ROOM = 452,
  ORBOCMD_GET_SPREAD = 453,
  ORBOCMD_GET_ADVERTISEMENT = 454,
  ORBOCMD_SET_TOGGLE_PRIVATE = 455,
  ORBOCMD_GET_GAME_URL = 456,
  ORBOCMD_SET_ROOM_ADMIN = 457,
  ORBOCMD_REMIND_LIST = 458,  // extra: from a 423 reply
  ORBOCMD_GET_MY_BALANCE = 459,
  ORBOCMD_REPORT_REMIND = 460,
  ORBOCMD_SEND_FLY_SCREEN = 461,
  ORBOCMD_GET_LUCKY_DRAW_INFO = 462,
  ORBOCMD_JOIN_GRAB_GIFT_LIST = 463,
  ORBOCMD_QUERY_SIGNIN_INFO = 464,
  ORBOCMD_MY_GIFTS = 465,
  ORBOCMD_OPEN_TREASURE_BOX = 466,
  ORBOCMD_QUERY_TREASURE_BOX_LIST = 467,
  ORBOCMD_QUERY_TREASURE_BOX_STATUS = 468,
  ORBOCMD_GET_GRAD_REDPACKET_INFO = 469,
  ORBOCMD_GRAD_REDPACKET = 470,
  ORBOCMD_GET_MEDAL_LIST = 471,
};

struct ReqTaskContext;

// Releases the caller data of a context; the request core frees the record.
typedef void (*ReqTaskReleaseFn)(ReqTaskContext* context, uintptr_t* param1, uintptr_t* param2);

// The caller's context of one request. The two numbers are pointer-sized so
// that they can carry a heap pointer.
struct ReqTaskContext {
  char tag[64];  // NUL-terminated, e.g. "Send_Gift"
  uintptr_t param1;
  uintptr_t param2;
  ReqTaskReleaseFn release;  // may be null; called once when the copy is released
};

// Puts `tag` into a context, cut to fit and always terminated.
inline void SetReqTaskTag(ReqTaskContext* context, const char* tag) {
  std::strncpy(context->tag, tag ? tag : "", sizeof context->tag - 1);
  context->tag[sizeof context->tag - 1] = 0;
}

// A context with `tag`, the two numbers and the release routine.
inline ReqTaskContext MakeReqTaskContext(const char* tag, uintptr_t param1 = 0,
                                         uintptr_t param2 = 0, ReqTaskReleaseFn release = nullptr) {
  ReqTaskContext context{};
  SetReqTaskTag(&context, tag);
  context.param1 = param1;
  context.param2 = param2;
  context.release = release;
  return context;
}

// Whether a context (a request's p4, or a picture request's user data)
// carries `tag`; false for null.
inline bool ReqTaskTagIs(const void* context, const char* tag) {
  const ReqTaskContext* ctx = static_cast<const ReqTaskContext*>(context);
  return ctx && tag && std::strncmp(ctx->tag, tag, sizeof ctx->tag) == 0;
}

// One request in flight: its task id and the request core's copy of the
// caller's context (malloc'd). Whoever takes the context out (reads it and
// sets the field to null) owns it; a context still inside is released here.
struct OrboReqTaskWrap {
  explicit OrboReqTaskWrap(uint32_t id) : taskId(id) {}
  OrboReqTaskWrap(const OrboReqTaskWrap&) = delete;
  OrboReqTaskWrap& operator=(const OrboReqTaskWrap&) = delete;
  virtual ~OrboReqTaskWrap() {
    if (context) {
      if (context->release) context->release(context, &context->param1, &context->param2);
      std::free(context);
      context = nullptr;
    }
  }
  // Takes the context out; the caller owns it afterwards.
  ReqTaskContext* TakeContext() {
    ReqTaskContext* out = context;
    context = nullptr;
    return out;
  }

  uint32_t taskId = 0;
  ReqTaskContext* context = nullptr;
};

// The request operations. Every operation copies the context (may be null),
// forwards its arguments unchanged to the server API client and returns its
// result: 0 queued, else nothing was sent, no event follows, and the
// context's release routine has already run once. Texts are UTF-8. Callable
// from any thread. Callers never delete this object.
class IOrboReqMethod {
 public:
  typedef const ReqTaskContext* PCtx;

  virtual int ActionReport(const char* name, const char* type, const char* param1,
                           const char* param2, const char* param3, const char* sid, PCtx ctx) = 0;
  virtual int CheckUpdate(int reserved, const char* url, PCtx ctx) = 0;
  virtual int GetMyselfInfo(const char* usid, PCtx ctx) = 0;
  virtual int UpdateMyselfInfo(const char* usid, const char* name, int sex, const char* birthday,
                               int constellation, int province, int city, const char* address,
                               PCtx ctx) = 0;
  virtual int PingSession(const char* sid, PCtx ctx) = 0;
  virtual int UploadAvatarFile(const char* filePath, PCtx ctx) = 0;
  virtual int UpdateAvatarUrl(const char* usid, const char* url, PCtx ctx) = 0;
  virtual int GetFollowMasters(const char* usid, int pnum, int psize, PCtx ctx) = 0;
  virtual int AddFollowMaster(const char* usid, int64_t subid, PCtx ctx) = 0;
  virtual int DeleteFollowMaster(const char* usid, int64_t subid, PCtx ctx) = 0;
  virtual int RecommendMasters(int psize, PCtx ctx) = 0;
  virtual int RecommendActivity(int count, PCtx ctx) = 0;
  virtual int UsersFeedback(const char* usid, int type, const char* info, PCtx ctx) = 0;
  virtual int KeepHeart(const char* usid, PCtx ctx) = 0;
  virtual int GetOnlineUsers(PCtx ctx) = 0;
  virtual int InitLiveRoom(const char* usid, int64_t roomId, PCtx ctx) = 0;
  virtual int GiftInterface(PCtx ctx) = 0;
  virtual int SendSpeaker(const char* usid, int64_t roomId, const char* msg, PCtx ctx) = 0;
  virtual int PropInterface(const char* usid, PCtx ctx) = 0;
  virtual int BuyNumber(const char* usid, int64_t no, PCtx ctx) = 0;
  virtual int SendGift(const char* usid, int count, int giftId, int64_t receiverId, int64_t roomId,
                       bool isGift, PCtx ctx) = 0;
  virtual int ViewUserInfo(int64_t masterNo, int64_t roomId, PCtx ctx) = 0;
  virtual int ComeIntoRoom(const char* usid, int64_t roomId, int type, const char* pwd,
                           PCtx ctx) = 0;
  virtual int Single_SetType(const char* usid, int64_t roomId, int type, const char* pwd,
                             PCtx ctx) = 0;
  virtual int Single_Dispart(const char* usid, PCtx ctx) = 0;
  virtual int SetUserHidden(const char* usid, int hideStatus, PCtx ctx) = 0;
  virtual int Single_SetChat(const char* usid, int64_t roomId, int flag, PCtx ctx) = 0;
  virtual int Single_SetMike(const char* usid, int64_t roomId, int64_t masterId, PCtx ctx) = 0;
  virtual int Single_SetOfflineVideo(const char* usid, int64_t roomId, const char* url,
                                     PCtx ctx) = 0;
  virtual int Single_SetNotice(const char* usid, int64_t roomId, const char* text, int type,
                               const char* url, PCtx ctx) = 0;
  virtual int Single_EndLive(const char* usid, int64_t liveId, int closeCode, PCtx ctx) = 0;
  virtual int GetMasterLiveStatus(int64_t masterId, PCtx ctx) = 0;
  virtual int Single_DoBanChat(const char* usid, int64_t roomId, int64_t targetUserId,
                               PCtx ctx) = 0;
  virtual int Single_UnBanChat(const char* usid, int64_t roomId, int64_t targetUserId,
                               PCtx ctx) = 0;
  virtual int Single_DoBanIp(const char* usid, int64_t roomId, int64_t targetUserId, const char* ip,
                             PCtx ctx) = 0;
  virtual int Single_DoKick(const char* usid, int64_t roomId, int64_t targetUserId, PCtx ctx) = 0;
  virtual int Single_Naming(int64_t masterId, int64_t liveId, PCtx ctx) = 0;
  virtual int Single_WeekStar(int64_t masterId, PCtx ctx) = 0;
  virtual int Single_Transfer(const char* usid, int64_t roomId, int64_t tmasterNo, PCtx ctx) = 0;
  virtual int GetFansNumber(const char* usid, int64_t subid, PCtx ctx) = 0;
  virtual int RecommendHotLivingRoom(PCtx ctx) = 0;
  virtual int GetSpread(PCtx ctx) = 0;
  virtual int GetAdvertisement(PCtx ctx) = 0;
  virtual int SetTogglePrivate(const char* usid, int flag, PCtx ctx) = 0;
  virtual int GetGameURL(PCtx ctx) = 0;
  virtual int SetRoomAdmin(const char* usid, int64_t roomId, int64_t targetUserId, int flag,
                           PCtx ctx) = 0;
  virtual int GetMyBalance(const char* usid, PCtx ctx) = 0;
  virtual int ReportRemind(const char* usid, int64_t subid, PCtx ctx) = 0;
  virtual int SendFlyScreen(const char* usid, int flyId, int64_t roomId, const char* msg,
                            int64_t receiverId, const char* receiverName, PCtx ctx) = 0;
  virtual int GetLuckyDrawInfo(const char* usid, int64_t masterId, PCtx ctx) = 0;
  virtual int JoinGrabGiftList(const char* usid, int64_t masterId, PCtx ctx) = 0;
  virtual int GetGradRedpacketInfo(const char* usid, int64_t roomId, PCtx ctx) = 0;
  virtual int GradRedpacket(const char* usid, int64_t roomId, PCtx ctx) = 0;
  virtual int QuerySigninInfo(const char* usid, PCtx ctx) = 0;
  virtual int MyGifts(const char* usid, PCtx ctx) = 0;
  virtual int OpenTreasureBox(const char* usid, int box, int64_t roomId, PCtx ctx) = 0;
  virtual int QueryTreasureBoxList(PCtx ctx) = 0;
  virtual int QueryTreasureBoxStatus(const char* usid, PCtx ctx) = 0;
  virtual int GetMedalList(PCtx ctx) = 0;

 protected:
  ~IOrboReqMethod() = default;
};

// The component registered as "orbo_reqcore".
class IOrboReqCore {
 public:
  virtual ~IOrboReqCore() = default;
  // The request-method object; the same for the component's whole life.
  virtual IOrboReqMethod* GetReqMethod() = 0;
  virtual void Reserved() = 0;
  // Offered every queued message before it becomes an event; takes none.
  virtual bool HandleMsg(const IAPP_msgqueue::TMSGDATA* msg) = 0;
};
