// orbocast::IOrboMethod: the platform's HTTP API, one builder per request.
//
// A builder checks its required arguments, formats the request, copies the
// caller's task record (may be null) and queues the request; it returns an
// OrboResult at once and the reply comes back through IOrbocast's events.
// Texts are UTF-8 (null counts as empty where no check covers it); ids are
// signed 64-bit. Callers never delete this object; the manager owns it.
#pragma once

#include <cstdint>

#include "OrboDefine.h"

#ifndef ORBOSDK_API
// Used only when the build has not defined ORBOSDK_API already. Default visibility keeps the
// class's symbols exported even when the library is compiled with hidden visibility as its
// default.
#define ORBOSDK_API __attribute__((visibility("default")))
#endif

namespace orbocast {

// Pointer to const: a builder can read and copy the caller's record but cannot change it through
// this type.
typedef const UserTaskInfo* PTask;

// A pure interface: callers reach each builder through its virtual slot, so inserting, removing or
// reordering declarations shifts the later slots and breaks callers built against the old order.
// Caller and implementation must be compiled from the same declaration.
class ORBOSDK_API IOrboMethod {
 public:
  // Has to be spelled out because declaring the copy constructor below suppresses the implicit
  // default one, which derived classes need.
  IOrboMethod() {}
  // The class has no data members, so there is nothing to take from the source. A member added
  // later would be silently left out of copies unless it is handled here and in the assignment
  // operator.
  IOrboMethod(const IOrboMethod&) {}
  IOrboMethod& operator=(const IOrboMethod&) { return *this; }

  // Account.
  virtual int OnLoginGetToken(const char* passport, const char* password, PTask task) = 0;
  virtual int OnLoginGetTokenWithCode(const char* passport, const char* password,
                                      const char* validCode, const char* sid, PTask task) = 0;
  virtual int OnLoginVerifyToken(const char* ppinf, const char* vid, PTask task) = 0;
  // The one builder without a task record, so a caller cannot attach its own context to this
  // request.
  virtual int OnLogout() = 0;
  virtual int OnGetMyselfInfo(const char* usid, PTask task) = 0;
  virtual int OnUpdateMyselfInfo(const char* usid, const char* name, int sex, const char* birthday,
                                 int constellation, int province, int city, const char* address,
                                 PTask task) = 0;
  virtual int OnActionReport(const char* name, const char* type, const char* param1,
                             const char* param2, const char* param3, const char* sid,
                             PTask task) = 0;
  virtual int OnCheckUpdate(int ignored, const char* url, PTask task) = 0;
  virtual int OnPingSession(const char* sid, PTask task) = 0;
  // Takes a local path and no usid; storing an avatar address for a user is the separate request
  // below, with its own reply.
  virtual int OnUploadAvatarFile(const char* filePath, PTask task) = 0;
  virtual int OnUpdateAvatarUrl(const char* usid, const char* url, PTask task) = 0;
  // Following and recommendations.
  virtual int OnGetFollowMasters(const char* usid, int pnum, int psize, PTask task) = 0;
  virtual int OnAddFollowMaster(const char* usid, int64_t subid, PTask task) = 0;
  virtual int OnDeleteFollowMaster(const char* usid, int64_t subid, PTask task) = 0;
  virtual int OnRecommendMasters(int psize, PTask task) = 0;
  virtual int OnRecommendActivity(int count, PTask task) = 0;
  virtual int OnUsersFeedback(const char* usid, int type, const char* info, PTask task) = 0;
  // One reply can produce two results in the request core: ORBOCMD_KEEP_HEART and the extra
  // ORBOCMD_REMIND_LIST.
  virtual int OnKeepHeart(const char* usid, PTask task) = 0;
  virtual int OnGetOnlineUsers(PTask task) = 0;
  // Rooms, gifts, props.
  virtual int OnInitLiveRoom(const char* usid, int64_t roomId, PTask task) = 0;
  virtual int OnGiftInterface(PTask task) = 0;
  virtual int OnSendSpeaker(const char* usid, int64_t roomId, const char* msg, PTask task) = 0;
  // The request core also derives ORBOCMD_PROP_LIST and ORBOCMD_STORE_LIST from this reply.
  virtual int OnPropInterface(const char* usid, PTask task) = 0;
  virtual int OnBuyNumber(const char* usid, int64_t no, PTask task) = 0;
  // The receiver comes before the room here, while OnSendFlyScreen takes the room first. Both are
  // int64_t, so swapped arguments still compile.
  virtual int OnSendGift(const char* usid, int count, int32_t giftId, int64_t receiverId,
                         int64_t roomId, bool isGift, PTask task) = 0;
  virtual int OnViewUserInfo(int64_t masterNo, int64_t roomId, PTask task) = 0;
  virtual int OnComeIntoRoom(const char* usid, int64_t roomId, int type, const char* pwd,
                             PTask task) = 0;
  virtual int OnSingle_SetType(const char* usid, int64_t roomId, int type, const char* pwd,
                               PTask task) = 0;
  virtual int OnSingle_Dispart(const char* usid, PTask task) = 0;
  // The flag is a bool, while IOrboReqMethod::SetUserHidden takes an int. The conversion keeps
  // only zero or non-zero: 0 becomes false, and 1 and 2 both become true.
  virtual int OnSetUserHidden(const char* usid, bool hideStatus, PTask task) = 0;
  virtual int OnSingle_SetChat(const char* usid, int64_t roomId, bool flag, PTask task) = 0;
  virtual int OnSingle_SetMike(const char* usid, int64_t roomId, int64_t masterId, PTask task) = 0;
  virtual int OnSingle_SetOfflineVideo(const char* usid, int64_t roomId, const char* url,
                                       PTask task) = 0;
  virtual int OnSingle_SetNotice(const char* usid, int64_t roomId, const char* text, int type,
                                 const char* url, PTask task) = 0;
  // Keyed by the live id, not the room id that most neighbouring calls take; the compiler cannot
  // tell the two apart.
  virtual int OnSingle_EndLive(const char* usid, int64_t liveId, int closeCode, PTask task) = 0;
  virtual int OnGetMasterLiveStatus(int64_t masterId, PTask task) = 0;
  virtual int OnSingle_DoBanChat(const char* usid, int64_t roomId, int64_t targetUserId,
                                 PTask task) = 0;
  // Lifting a ban is a request of its own with the same arguments as the ban, not a flag as in
  // OnSingle_SetChat.
  virtual int OnSingle_UnBanChat(const char* usid, int64_t roomId, int64_t targetUserId,
                                 PTask task) = 0;
  virtual int OnSingle_DoBanIp(const char* usid, int64_t roomId, int64_t targetUserId,
                               const char* ip, PTask task) = 0;
  virtual int OnSingle_DoKick(const char* usid, int64_t roomId, int64_t targetUserId,
                              PTask task) = 0;
  virtual int OnSingle_Naming(int64_t masterId, int64_t liveId, PTask task) = 0;
  virtual int OnSingle_WeekStar(int64_t masterId, PTask task) = 0;
  virtual int OnSingle_Transfer(const char* usid, int64_t roomId, int64_t tmasterNo,
                                PTask task) = 0;
  virtual int OnGetFansNumber(const char* usid, int64_t subid, PTask task) = 0;
  virtual int OnRecommendHotLivingRoom(PTask task) = 0;
  virtual int OnGetSpread(PTask task) = 0;
  virtual int OnGetAdvertisement(PTask task) = 0;
  virtual int OnSetTogglePrivate(const char* usid, bool flag, PTask task) = 0;
  virtual int OnGetGameURL(PTask task) = 0;
  // The flag chooses between the two directions of one request, so both share the task id
  // ORBOCMD_SET_ROOM_ADMIN.
  virtual int OnSetRoomAdmin(const char* usid, int64_t roomId, int64_t targetUserId, bool flag,
                             PTask task) = 0;
  virtual int OnGetMyBalance(const char* usid, PTask task) = 0;
  virtual int OnReportRemind(const char* usid, int64_t subid, PTask task) = 0;
  virtual int OnSendFlyScreen(const char* usid, int flyId, int64_t roomId, const char* msg,
                              int64_t receiverId, const char* receiverName, PTask task) = 0;
  // Activities.
  virtual int OnGetLuckyDrawInfo(const char* usid, int64_t masterId, PTask task) = 0;
  virtual int OnJoinGrabGiftList(const char* usid, int64_t masterId, PTask task) = 0;
  // This call and OnGradRedpacket take a room id, whereas the two activity calls above take a
  // master id of the same type.
  virtual int OnGetGradRedpacketInfo(const char* usid, int64_t roomId, PTask task) = 0;
  virtual int OnGradRedpacket(const char* usid, int64_t roomId, PTask task) = 0;
  virtual int OnQuerySigninInfo(const char* usid, PTask task) = 0;
  virtual int OnMyGifts(const char* usid, PTask task) = 0;
  virtual int OnOpenTreasureBox(const char* usid, int box, int64_t roomId, PTask task) = 0;
  virtual int OnQueryTreasureBoxList(PTask task) = 0;
  virtual int OnQueryTreasureBoxStatus(const char* usid, PTask task) = 0;
  // Needs no usid, and its result id differs from ORBOCMD_MY_MEDAL_LIST, which follows the user's
  // own record.
  virtual int OnGetMedalList(PTask task) = 0;

 protected:
  // Protected, so deleting through an IOrboMethod pointer does not compile. It is also not
  // virtual, so it takes no slot in the table; making it virtual would change the layout callers
  // rely on.
  ~IOrboMethod() {}
};

}  // namespace orbocast
