/*
 * Turns each public request call into a task handed to the client's method interface. The request
 * methods share one path: the FORWARD macro wraps the matching On... call in a lambda, and Forward
 * builds the task, attaches a private copy of the caller's context and runs the lambda. A zero
 * result means the request was accepted and the wrapper now belongs to the receiving side. On any
 * other result the context has been released before the call returns, so callers must not release
 * it again.
 */
#include "OrboReqMethod.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "ReqCommon.h"
#include "util/Log.h"

using orbocast::IOrboMethod;
using orbocast::PTask;
using orbocast::UserTaskInfo;

// Fixes the log module and source name, so the lines from this class differ only in level and
// text.
#define METHOD_LOG(level) ORBO_LOG_SRC(level, REQCORE_LOG_MODULE, "OrboReqMethod")

// Keeps its own reference to the client, so the client lives at least as long as this object. A
// null pointer is accepted here and makes each later request return ORBO_FAILED.
COrboReqMethod::COrboReqMethod(const boost::shared_ptr<orbocast::IOrbocast>& client)
    : m_client(client) {}

COrboReqMethod::~COrboReqMethod() {}

// Common body of the request methods. It is a template so that each lambda is called directly with
// its own captured arguments. ctx is only read during the call, so the caller may keep it on the
// stack, but responsibility for what it refers to passes to this function whatever the result.
template <class Builder>
int COrboReqMethod::Forward(const char* name, unsigned taskId, PCtx ctx, Builder call) {
  // Logged before anything can fail, so this line records the attempt and not that a request was
  // sent.
  METHOD_LOG(Util::Log::LOG_DEBUG) << "COrboReqMethod::" << name << " | request";
  // The task lives on the stack and its address is passed to the client, so the pointer is valid
  // only until the call returns. The wrapper is on the heap because it has to outlive this
  // function.
  UserTaskInfo task;  // zero-filled by its initialisers
  // The nothrow form gives null on failure instead of throwing, which lets the code below still
  // release the caller's context.
  OrboReqTaskWrap* wrap = new (std::nothrow) OrboReqTaskWrap(taskId);
  // A null ctx is a valid request without context: the copy is skipped and the failure test below
  // does not count it as an allocation error.
  if (wrap && ctx) {
    wrap->context = static_cast<ReqTaskContext*>(std::malloc(sizeof(ReqTaskContext)));
    if (wrap->context) {
      // Copies the structure byte by byte, so anything it points to is shared with the caller's
      // original, not duplicated. That is why release may run for only one of the two.
      std::memcpy(wrap->context, ctx, sizeof(ReqTaskContext));
      // Forces a terminator into the last byte, so tag can be read as a string even if the caller
      // filled the whole array; in that case its last character is lost. The sizeof works only
      // while tag is an array, not a pointer.
      wrap->context->tag[sizeof(wrap->context->tag) - 1] = '\0';
    }
  }
  // Covers both failures: no wrapper at all, or a wrapper whose context could not be copied.
  // Deleting a null wrapper does nothing, and a wrapper deleted here holds no context, so the
  // release below is not a second one.
  if (!wrap || (ctx && !wrap->context)) {
    // Out of memory: nothing is sent, and the caller's data is still
    // released exactly once, as for any refusal.
    delete wrap;
    // With no heap copy to own the data, release is called on a stack copy. The callback gets the
    // addresses of param1 and param2 within that copy, so what it writes there leaves the caller's
    // structure unchanged. A context without a release function needs no call.
    if (ctx) {
      ReqTaskContext copy;
      std::memcpy(&copy, ctx, sizeof copy);
      if (copy.release) copy.release(&copy, &copy.param1, &copy.param2);
    }
    return orbocast::ORBO_FAILED;
  }
  // Each request carries the same task name; what tells them apart is the task id stored in the
  // wrapper.
  orbocast::SetTaskName(task, "request_task");
  task.taskWrap = wrap;
  // Fetched anew for each request. A missing client and a client without a method interface both
  // lead to the same ORBO_FAILED result.
  IOrboMethod* method = m_client ? m_client->getMethod() : nullptr;
  // Runs the lambda at once, before Forward returns. This is the point where ownership may move:
  // after a zero result the wrapper must not be touched here, since the receiving side may already
  // have finished with it.
  const int result = method ? call(method, &task) : orbocast::ORBO_FAILED;
  // Any non-zero result counts as a refusal, so an On... method that returns one must not have
  // kept or deleted the wrapper. This also covers a missing interface, which relies on ORBO_FAILED
  // being non-zero.
  if (result != 0) {
    METHOD_LOG(Util::Log::LOG_STEP) << "COrboReqMethod::" << name << " | error=" << result;
    delete wrap;  // releases and frees the context copy
  }
  return result;
}

// Expands to a complete return statement. FORWARD(PingSession, ORBOCMD_PING_SESSION, sid, task)
// passes the text "PingSession" for the log and a lambda that calls m->OnPingSession(sid, task).
// The task in the argument list is the lambda's own parameter, so it must be spelled exactly so,
// and the enclosing method must have a parameter named ctx. Capturing by reference is enough
// because the lambda runs before the method returns.
#define FORWARD(Name, Task, ...)   \
  return Forward(#Name, Task, ctx, \
                 [&](IOrboMethod* m, PTask task) { return m->On##Name(__VA_ARGS__); })

// Strings are forwarded as bare pointers, here and in the methods below, with no check for null
// and no copy made at this level.
int COrboReqMethod::ActionReport(const char* name, const char* type, const char* param1,
                                 const char* param2, const char* param3, const char* sid,
                                 PCtx ctx) {
  FORWARD(ActionReport, ORBOCMD_ACTION_REPORT, name, type, param1, param2, param3, sid, task);
}
int COrboReqMethod::CheckUpdate(int reserved, const char* url, PCtx ctx) {
  FORWARD(CheckUpdate, ORBOCMD_CHECK_UPDATE, reserved, url, task);
}
int COrboReqMethod::GetMyselfInfo(const char* usid, PCtx ctx) {
  FORWARD(GetMyselfInfo, ORBOCMD_GET_MYSELF_INFO, usid, task);
}
int COrboReqMethod::UpdateMyselfInfo(const char* usid, const char* name, int sex,
                                     const char* birthday, int constellation, int province,
                                     int city, const char* address, PCtx ctx) {
  FORWARD(UpdateMyselfInfo, ORBOCMD_UPDATE_MYSELF_INFO, usid, name, sex, birthday, constellation,
          province, city, address, task);
}
int COrboReqMethod::PingSession(const char* sid, PCtx ctx) {
  FORWARD(PingSession, ORBOCMD_PING_SESSION, sid, task);
}
int COrboReqMethod::UploadAvatarFile(const char* filePath, PCtx ctx) {
  FORWARD(UploadAvatarFile, ORBOCMD_UPLOAD_AVATAR_FILE, filePath, task);
}
int COrboReqMethod::UpdateAvatarUrl(const char* usid, const char* url, PCtx ctx) {
  FORWARD(UpdateAvatarUrl, ORBOCMD_UPDATE_AVATAR_URL, usid, url, task);
}
int COrboReqMethod::GetFollowMasters(const char* usid, int pnum, int psize, PCtx ctx) {
  FORWARD(GetFollowMasters, ORBOCMD_GET_FOLLOW_MASTERS, usid, pnum, psize, task);
}
int COrboReqMethod::AddFollowMaster(const char* usid, int64_t subid, PCtx ctx) {
  FORWARD(AddFollowMaster, ORBOCMD_ADD_FOLLOW_MASTER, usid, subid, task);
}
int COrboReqMethod::DeleteFollowMaster(const char* usid, int64_t subid, PCtx ctx) {
  FORWARD(DeleteFollowMaster, ORBOCMD_DELETE_FOLLOW_MASTER, usid, subid, task);
}
int COrboReqMethod::RecommendMasters(int psize, PCtx ctx) {
  FORWARD(RecommendMasters, ORBOCMD_RECOMMEND_MASTERS, psize, task);
}
int COrboReqMethod::RecommendActivity(int count, PCtx ctx) {
  FORWARD(RecommendActivity, ORBOCMD_RECOMMEND_ACTIVITY, count, task);
}
int COrboReqMethod::UsersFeedback(const char* usid, int type, const char* info, PCtx ctx) {
  FORWARD(UsersFeedback, ORBOCMD_USERS_FEEDBACK, usid, type, info, task);
}
int COrboReqMethod::KeepHeart(const char* usid, PCtx ctx) {
  FORWARD(KeepHeart, ORBOCMD_KEEP_HEART, usid, task);
}
// With no arguments of its own, the request passes just the task, so the macro's variable part is
// never empty.
int COrboReqMethod::GetOnlineUsers(PCtx ctx) {
  FORWARD(GetOnlineUsers, ORBOCMD_GET_ONLINE_USERS, task);
}
int COrboReqMethod::InitLiveRoom(const char* usid, int64_t roomId, PCtx ctx) {
  FORWARD(InitLiveRoom, ORBOCMD_INIT_LIVE_ROOM, usid, roomId, task);
}
int COrboReqMethod::GiftInterface(PCtx ctx) {
  FORWARD(GiftInterface, ORBOCMD_GIFT_INTERFACE, task);
}
int COrboReqMethod::SendSpeaker(const char* usid, int64_t roomId, const char* msg, PCtx ctx) {
  FORWARD(SendSpeaker, ORBOCMD_SEND_SPEAKER, usid, roomId, msg, task);
}
int COrboReqMethod::PropInterface(const char* usid, PCtx ctx) {
  FORWARD(PropInterface, ORBOCMD_PROP_INTERFACE, usid, task);
}
int COrboReqMethod::BuyNumber(const char* usid, int64_t no, PCtx ctx) {
  FORWARD(BuyNumber, ORBOCMD_BUY_NUMBER, usid, no, task);
}
// count comes before giftId and both are int, so swapping them would compile without complaint.
int COrboReqMethod::SendGift(const char* usid, int count, int giftId, int64_t receiverId,
                             int64_t roomId, bool isGift, PCtx ctx) {
  FORWARD(SendGift, ORBOCMD_SEND_GIFT, usid, count, giftId, receiverId, roomId, isGift, task);
}
int COrboReqMethod::ViewUserInfo(int64_t masterNo, int64_t roomId, PCtx ctx) {
  FORWARD(ViewUserInfo, ORBOCMD_VIEW_USER_INFO, masterNo, roomId, task);
}
int COrboReqMethod::ComeIntoRoom(const char* usid, int64_t roomId, int type, const char* pwd,
                                 PCtx ctx) {
  FORWARD(ComeIntoRoom, ORBOCMD_COME_INTO_ROOM, usid, roomId, type, pwd, task);
}
int COrboReqMethod::Single_SetType(const char* usid, int64_t roomId, int type, const char* pwd,
                                   PCtx ctx) {
  FORWARD(Single_SetType, ORBOCMD_SINGLE_SET_TYPE, usid, roomId, type, pwd, task);
}
int COrboReqMethod::Single_Dispart(const char* usid, PCtx ctx) {
  FORWARD(Single_Dispart, ORBOCMD_SINGLE_DISPART, usid, task);
}
// The flag is narrowed to a bool: 0 gives false, and any other value, such as 2 or -1, gives true.
// Single_SetChat, SetTogglePrivate and SetRoomAdmin do the same.
int COrboReqMethod::SetUserHidden(const char* usid, int hideStatus, PCtx ctx) {
  FORWARD(SetUserHidden, ORBOCMD_SET_USER_HIDDEN, usid, hideStatus != 0, task);
}
int COrboReqMethod::Single_SetChat(const char* usid, int64_t roomId, int flag, PCtx ctx) {
  FORWARD(Single_SetChat, ORBOCMD_SINGLE_SET_CHAT, usid, roomId, flag != 0, task);
}
int COrboReqMethod::Single_SetMike(const char* usid, int64_t roomId, int64_t masterId, PCtx ctx) {
  FORWARD(Single_SetMike, ORBOCMD_SINGLE_SET_MIKE, usid, roomId, masterId, task);
}
int COrboReqMethod::Single_SetOfflineVideo(const char* usid, int64_t roomId, const char* url,
                                           PCtx ctx) {
  FORWARD(Single_SetOfflineVideo, ORBOCMD_SINGLE_SET_OFFLINE_VIDEO, usid, roomId, url, task);
}
int COrboReqMethod::Single_SetNotice(const char* usid, int64_t roomId, const char* text, int type,
                                     const char* url, PCtx ctx) {
  FORWARD(Single_SetNotice, ORBOCMD_SINGLE_SET_NOTICE, usid, roomId, text, type, url, task);
}
// Takes a live id where the neighbouring calls take a room id. Both are int64_t, so the compiler
// cannot catch a mix-up.
int COrboReqMethod::Single_EndLive(const char* usid, int64_t liveId, int closeCode, PCtx ctx) {
  FORWARD(Single_EndLive, ORBOCMD_SINGLE_END_LIVE, usid, liveId, closeCode, task);
}
int COrboReqMethod::GetMasterLiveStatus(int64_t masterId, PCtx ctx) {
  FORWARD(GetMasterLiveStatus, ORBOCMD_GET_MASTER_LIVE_STATUS, masterId, task);
}
int COrboReqMethod::Single_DoBanChat(const char* usid, int64_t roomId, int64_t targetUserId,
                                     PCtx ctx) {
  FORWARD(Single_DoBanChat, ORBOCMD_SINGLE_DO_BAN_CHAT, usid, roomId, targetUserId, task);
}
int COrboReqMethod::Single_UnBanChat(const char* usid, int64_t roomId, int64_t targetUserId,
                                     PCtx ctx) {
  FORWARD(Single_UnBanChat, ORBOCMD_SINGLE_UN_BAN_CHAT, usid, roomId, targetUserId, task);
}
int COrboReqMethod::Single_DoBanIp(const char* usid, int64_t roomId, int64_t targetUserId,
                                   const char* ip, PCtx ctx) {
  FORWARD(Single_DoBanIp, ORBOCMD_SINGLE_DO_BAN_IP, usid, roomId, targetUserId, ip, task);
}
int COrboReqMethod::Single_DoKick(const char* usid, int64_t roomId, int64_t targetUserId,
                                  PCtx ctx) {
  FORWARD(Single_DoKick, ORBOCMD_SINGLE_DO_KICK, usid, roomId, targetUserId, task);
}
int COrboReqMethod::Single_Naming(int64_t masterId, int64_t liveId, PCtx ctx) {
  FORWARD(Single_Naming, ORBOCMD_SINGLE_NAMING, masterId, liveId, task);
}
int COrboReqMethod::Single_WeekStar(int64_t masterId, PCtx ctx) {
  FORWARD(Single_WeekStar, ORBOCMD_SINGLE_WEEK_STAR, masterId, task);
}
int COrboReqMethod::Single_Transfer(const char* usid, int64_t roomId, int64_t tmasterNo, PCtx ctx) {
  FORWARD(Single_Transfer, ORBOCMD_SINGLE_TRANSFER, usid, roomId, tmasterNo, task);
}
int COrboReqMethod::GetFansNumber(const char* usid, int64_t subid, PCtx ctx) {
  FORWARD(GetFansNumber, ORBOCMD_GET_FANS_NUMBER, usid, subid, task);
}
int COrboReqMethod::RecommendHotLivingRoom(PCtx ctx) {
  FORWARD(RecommendHotLivingRoom, ORBOCMD_RECOMMEND_HOT_LIVING_ROOM, task);
}
int COrboReqMethod::GetSpread(PCtx ctx) { FORWARD(GetSpread, ORBOCMD_GET_SPREAD, task); }
int COrboReqMethod::GetAdvertisement(PCtx ctx) {
  FORWARD(GetAdvertisement, ORBOCMD_GET_ADVERTISEMENT, task);
}
int COrboReqMethod::SetTogglePrivate(const char* usid, int flag, PCtx ctx) {
  FORWARD(SetTogglePrivate, ORBOCMD_SET_TOGGLE_PRIVATE, usid, flag != 0, task);
}
int COrboReqMethod::GetGameURL(PCtx ctx) { FORWARD(GetGameURL, ORBOCMD_GET_GAME_URL, task); }
int COrboReqMethod::SetRoomAdmin(const char* usid, int64_t roomId, int64_t targetUserId, int flag,
                                 PCtx ctx) {
  FORWARD(SetRoomAdmin, ORBOCMD_SET_ROOM_ADMIN, usid, roomId, targetUserId, flag != 0, task);
}
int COrboReqMethod::GetMyBalance(const char* usid, PCtx ctx) {
  FORWARD(GetMyBalance, ORBOCMD_GET_MY_BALANCE, usid, task);
}
int COrboReqMethod::ReportRemind(const char* usid, int64_t subid, PCtx ctx) {
  FORWARD(ReportRemind, ORBOCMD_REPORT_REMIND, usid, subid, task);
}
// roomId and receiverId are both int64_t but are separated by msg, so the order has to match
// OnSendFlyScreen exactly.
int COrboReqMethod::SendFlyScreen(const char* usid, int flyId, int64_t roomId, const char* msg,
                                  int64_t receiverId, const char* receiverName, PCtx ctx) {
  FORWARD(SendFlyScreen, ORBOCMD_SEND_FLY_SCREEN, usid, flyId, roomId, msg, receiverId,
          receiverName, task);
}
int COrboReqMethod::GetLuckyDrawInfo(const char* usid, int64_t masterId, PCtx ctx) {
  FORWARD(GetLuckyDrawInfo, ORBOCMD_GET_LUCKY_DRAW_INFO, usid, masterId, task);
}
int COrboReqMethod::JoinGrabGiftList(const char* usid, int64_t masterId, PCtx ctx) {
  FORWARD(JoinGrabGiftList, ORBOCMD_JOIN_GRAB_GIFT_LIST, usid, masterId, task);
}
int COrboReqMethod::GetGradRedpacketInfo(const char* usid, int64_t roomId, PCtx ctx) {
  FORWARD(GetGradRedpacketInfo, ORBOCMD_GET_GRAD_REDPACKET_INFO, usid, roomId, task);
}
int COrboReqMethod::GradRedpacket(const char* usid, int64_t roomId, PCtx ctx) {
  FORWARD(GradRedpacket, ORBOCMD_GRAD_REDPACKET, usid, roomId, task);
}
int COrboReqMethod::QuerySigninInfo(const char* usid, PCtx ctx) {
  FORWARD(QuerySigninInfo, ORBOCMD_QUERY_SIGNIN_INFO, usid, task);
}
int COrboReqMethod::MyGifts(const char* usid, PCtx ctx) {
  FORWARD(MyGifts, ORBOCMD_MY_GIFTS, usid, task);
}
int COrboReqMethod::OpenTreasureBox(const char* usid, int box, int64_t roomId, PCtx ctx) {
  FORWARD(OpenTreasureBox, ORBOCMD_OPEN_TREASURE_BOX, usid, box, roomId, task);
}
int COrboReqMethod::QueryTreasureBoxList(PCtx ctx) {
  FORWARD(QueryTreasureBoxList, ORBOCMD_QUERY_TREASURE_BOX_LIST, task);
}
int COrboReqMethod::QueryTreasureBoxStatus(const char* usid, PCtx ctx) {
  FORWARD(QueryTreasureBoxStatus, ORBOCMD_QUERY_TREASURE_BOX_STATUS, usid, task);
}
int COrboReqMethod::GetMedalList(PCtx ctx) { FORWARD(GetMedalList, ORBOCMD_GET_MEDAL_LIST, task); }
