// CSDKMethodImpl: the 63 request builders.
#pragma once

#include <mutex>
#include <string>

#include "IOrboMethod.h"
#include "OrboRequest.h"

namespace orbocast {

// The forward declaration is enough here because the class only passes and stores a pointer to the
// manager; code that calls into the manager needs its full definition.
class CSDKManager;

// Callers can hold this object as an IOrboMethod, and override makes the compiler reject any
// signature that drifts from that interface, so a parameter changed here has to change there too.
// OnLogout is the one request method without a PTask; the others take it as their last parameter.
// The std::mutex member makes the class neither copyable nor assignable, so it has to be shared by
// pointer or reference.
class CSDKMethodImpl : public IOrboMethod {
 public:
  // Being explicit, the constructor keeps a bare manager pointer from silently converting into a
  // request object.
  explicit CSDKMethodImpl(CSDKManager* manager);
  virtual ~CSDKMethodImpl();

  int OnLoginGetToken(const char* passport, const char* password, PTask task) override;
  // The same login as above with two more strings. Four const char* values stand in a row here, so
  // a swapped pair still compiles and only the order passport, password, validCode, sid tells them
  // apart.
  int OnLoginGetTokenWithCode(const char* passport, const char* password, const char* validCode,
                              const char* sid, PTask task) override;
  int OnLoginVerifyToken(const char* ppinf, const char* vid, PTask task) override;
  // With no PTask parameter, the caller has only the int return value to go by.
  int OnLogout() override;
  int OnGetMyselfInfo(const char* usid, PTask task) override;
  // Constellation, province and city are adjacent ints, so the compiler cannot catch a call that
  // mixes them up; sex stands apart from them, before the birthday.
  int OnUpdateMyselfInfo(const char* usid, const char* name, int sex, const char* birthday,
                         int constellation, int province, int city, const char* address,
                         PTask task) override;
  int OnActionReport(const char* name, const char* type, const char* param1, const char* param2,
                     const char* param3, const char* sid, PTask task) override;
  // The first argument keeps its place only by position, as its name says; the address to ask
  // comes from url.
  int OnCheckUpdate(int ignored, const char* url, PTask task) override;
  int OnPingSession(const char* sid, PTask task) override;
  int OnUploadAvatarFile(const char* filePath, PTask task) override;
  int OnUpdateAvatarUrl(const char* usid, const char* url, PTask task) override;
  // Both paging values are plain ints, the page number first and the page size second.
  int OnGetFollowMasters(const char* usid, int pnum, int psize, PTask task) override;
  int OnAddFollowMaster(const char* usid, int64_t subid, PTask task) override;
  int OnDeleteFollowMaster(const char* usid, int64_t subid, PTask task) override;
  int OnRecommendMasters(int psize, PTask task) override;
  int OnRecommendActivity(int count, PTask task) override;
  int OnUsersFeedback(const char* usid, int type, const char* info, PTask task) override;
  int OnKeepHeart(const char* usid, PTask task) override;
  int OnGetOnlineUsers(PTask task) override;
  int OnInitLiveRoom(const char* usid, int64_t roomId, PTask task) override;
  int OnGiftInterface(PTask task) override;
  int OnSendSpeaker(const char* usid, int64_t roomId, const char* msg, PTask task) override;
  int OnPropInterface(const char* usid, PTask task) override;
  int OnBuyNumber(const char* usid, int64_t no, PTask task) override;
  // The order is count, gift, receiver, room. The receiver comes before the room here, while
  // OnSingle_SetMike and the ban methods take the room first, and both ids are int64_t, so a swap
  // goes unnoticed.
  int OnSendGift(const char* usid, int count, int32_t giftId, int64_t receiverId, int64_t roomId,
                 bool isGift, PTask task) override;
  // The master comes before the room, and no usid is taken, unlike in most of the room calls.
  int OnViewUserInfo(int64_t masterNo, int64_t roomId, PTask task) override;
  int OnComeIntoRoom(const char* usid, int64_t roomId, int type, const char* pwd,
                     PTask task) override;
  // The parameter list equals that of OnComeIntoRoom, so only the method name separates the two
  // requests.
  int OnSingle_SetType(const char* usid, int64_t roomId, int type, const char* pwd,
                       PTask task) override;
  int OnSingle_Dispart(const char* usid, PTask task) override;
  int OnSetUserHidden(const char* usid, bool hideStatus, PTask task) override;
  int OnSingle_SetChat(const char* usid, int64_t roomId, bool flag, PTask task) override;
  int OnSingle_SetMike(const char* usid, int64_t roomId, int64_t masterId, PTask task) override;
  int OnSingle_SetOfflineVideo(const char* usid, int64_t roomId, const char* url,
                               PTask task) override;
  int OnSingle_SetNotice(const char* usid, int64_t roomId, const char* text, int type,
                         const char* url, PTask task) override;
  int OnSingle_EndLive(const char* usid, int64_t liveId, int closeCode, PTask task) override;
  int OnGetMasterLiveStatus(int64_t masterId, PTask task) override;
  int OnSingle_DoBanChat(const char* usid, int64_t roomId, int64_t targetUserId,
                         PTask task) override;
  // The ban and its removal are two methods with the same parameters, whereas OnSetRoomAdmin
  // covers both states with a bool.
  int OnSingle_UnBanChat(const char* usid, int64_t roomId, int64_t targetUserId,
                         PTask task) override;
  int OnSingle_DoBanIp(const char* usid, int64_t roomId, int64_t targetUserId, const char* ip,
                       PTask task) override;
  int OnSingle_DoKick(const char* usid, int64_t roomId, int64_t targetUserId, PTask task) override;
  int OnSingle_Naming(int64_t masterId, int64_t liveId, PTask task) override;
  int OnSingle_WeekStar(int64_t masterId, PTask task) override;
  int OnSingle_Transfer(const char* usid, int64_t roomId, int64_t tmasterNo, PTask task) override;
  int OnGetFansNumber(const char* usid, int64_t subid, PTask task) override;
  int OnRecommendHotLivingRoom(PTask task) override;
  int OnGetSpread(PTask task) override;
  int OnGetAdvertisement(PTask task) override;
  int OnSetTogglePrivate(const char* usid, bool flag, PTask task) override;
  int OnGetGameURL(PTask task) override;
  int OnSetRoomAdmin(const char* usid, int64_t roomId, int64_t targetUserId, bool flag,
                     PTask task) override;
  int OnGetMyBalance(const char* usid, PTask task) override;
  int OnReportRemind(const char* usid, int64_t subid, PTask task) override;
  // flyId is an int and roomId an int64_t; exchanging them compiles, and the room id would then be
  // narrowed to int.
  int OnSendFlyScreen(const char* usid, int flyId, int64_t roomId, const char* msg,
                      int64_t receiverId, const char* receiverName, PTask task) override;
  int OnGetLuckyDrawInfo(const char* usid, int64_t masterId, PTask task) override;
  int OnJoinGrabGiftList(const char* usid, int64_t masterId, PTask task) override;
  int OnGetGradRedpacketInfo(const char* usid, int64_t roomId, PTask task) override;
  int OnGradRedpacket(const char* usid, int64_t roomId, PTask task) override;
  int OnQuerySigninInfo(const char* usid, PTask task) override;
  int OnMyGifts(const char* usid, PTask task) override;
  int OnOpenTreasureBox(const char* usid, int box, int64_t roomId, PTask task) override;
  int OnQueryTreasureBoxList(PTask task) override;
  int OnQueryTreasureBoxStatus(const char* usid, PTask task) override;
  int OnGetMedalList(PTask task) override;

 private:
  // Queues a form request of the given parts (in order) to base + path.
  int form(uint32_t option, const char* path, FormParts parts, PTask task);
  // Queues a request with a ready address and body.
  int send(uint32_t option, httpengine::HttpMethod method, const std::string& url,
           const std::string& body, PTask task);
  // Takes an already built request, whereas form starts from parts and send from a finished
  // address and body.
  int submit(const OrboRequestPtr& request, PTask task);

  // A raw pointer, so it does nothing to keep the manager alive; the manager has to outlive every
  // use made of it here.
  CSDKManager* m_manager;
  std::mutex m_ppinfLock;  // m_ppinf is written and read on the UI thread; guarded all the same
  // Hold m_ppinfLock for each read or write, and copy the text out before releasing it. The mutex
  // is not recursive, so code that holds it must not call a method that locks it again.
  std::string m_ppinf;
};

}  // namespace orbocast
