// COrboReqMethod: the request operations. Each copies the caller's context
// into a task wrapper that travels with the request and forwards its
// arguments unchanged to one builder of the server API client.
#pragma once

#include <boost/shared_ptr.hpp>

#include "IOrboReqCore.h"
#include "IOrbocast.h"

// Carries requests from callers to the server API client. CReqCoreImpl creates one object, keeps
// ownership and lends it out as a raw pointer through GetReqMethod, so a caller must not delete it
// or use it after the component is destroyed. The same client is also given to OrboCallBack, which
// CReqCoreImpl subscribes to the client's completion and error events: a request leaves here and
// its outcome arrives there. The private template Forward is the shared path for operations whose
// builders take different arguments.
class COrboReqMethod : public IOrboReqMethod {
 public:
  // Takes the pointer by reference and stores a copy in m_client, which keeps the client alive as
  // long as this object. CReqCoreImpl passes its pointer on before testing it for null, so a null
  // client can arrive here.
  explicit COrboReqMethod(const boost::shared_ptr<orbocast::IOrbocast>& client);
  // Runs when CReqCoreImpl resets m_method, after the callback has been unsubscribed from the
  // client.
  virtual ~COrboReqMethod();

  // With override on each operation, a signature that differs from IOrboReqMethod does not
  // compile, so both have to be changed together.
  int ActionReport(const char* name, const char* type, const char* param1, const char* param2,
                   const char* param3, const char* sid, PCtx ctx) override;
  int CheckUpdate(int reserved, const char* url, PCtx ctx) override;
  int GetMyselfInfo(const char* usid, PCtx ctx) override;
  int UpdateMyselfInfo(const char* usid, const char* name, int sex, const char* birthday,
                       int constellation, int province, int city, const char* address,
                       PCtx ctx) override;
  int PingSession(const char* sid, PCtx ctx) override;
  int UploadAvatarFile(const char* filePath, PCtx ctx) override;
  int UpdateAvatarUrl(const char* usid, const char* url, PCtx ctx) override;
  int GetFollowMasters(const char* usid, int pnum, int psize, PCtx ctx) override;
  int AddFollowMaster(const char* usid, int64_t subid, PCtx ctx) override;
  int DeleteFollowMaster(const char* usid, int64_t subid, PCtx ctx) override;
  int RecommendMasters(int psize, PCtx ctx) override;
  int RecommendActivity(int count, PCtx ctx) override;
  int UsersFeedback(const char* usid, int type, const char* info, PCtx ctx) override;
  int KeepHeart(const char* usid, PCtx ctx) override;
  int GetOnlineUsers(PCtx ctx) override;
  // roomId is int64_t in each operation that takes it, as in the records the converters fill.
  // Passing it through an int would cut larger values.
  int InitLiveRoom(const char* usid, int64_t roomId, PCtx ctx) override;
  int GiftInterface(PCtx ctx) override;
  int SendSpeaker(const char* usid, int64_t roomId, const char* msg, PCtx ctx) override;
  int PropInterface(const char* usid, PCtx ctx) override;
  int BuyNumber(const char* usid, int64_t no, PCtx ctx) override;
  // count stands before giftId and receiverId before roomId. Each pair has one type, so swapped
  // arguments still compile. SendFlyScreen has the opposite order, roomId before receiverId.
  int SendGift(const char* usid, int count, int giftId, int64_t receiverId, int64_t roomId,
               bool isGift, PCtx ctx) override;
  int ViewUserInfo(int64_t masterNo, int64_t roomId, PCtx ctx) override;
  int ComeIntoRoom(const char* usid, int64_t roomId, int type, const char* pwd, PCtx ctx) override;
  int Single_SetType(const char* usid, int64_t roomId, int type, const char* pwd,
                     PCtx ctx) override;
  int Single_Dispart(const char* usid, PCtx ctx) override;
  int SetUserHidden(const char* usid, int hideStatus, PCtx ctx) override;
  int Single_SetChat(const char* usid, int64_t roomId, int flag, PCtx ctx) override;
  int Single_SetMike(const char* usid, int64_t roomId, int64_t masterId, PCtx ctx) override;
  int Single_SetOfflineVideo(const char* usid, int64_t roomId, const char* url, PCtx ctx) override;
  int Single_SetNotice(const char* usid, int64_t roomId, const char* text, int type,
                       const char* url, PCtx ctx) override;
  int Single_EndLive(const char* usid, int64_t liveId, int closeCode, PCtx ctx) override;
  int GetMasterLiveStatus(int64_t masterId, PCtx ctx) override;
  // Takes the same parameters as Single_UnBanChat and Single_DoKick: the room first, then the
  // target user, both int64_t.
  int Single_DoBanChat(const char* usid, int64_t roomId, int64_t targetUserId, PCtx ctx) override;
  int Single_UnBanChat(const char* usid, int64_t roomId, int64_t targetUserId, PCtx ctx) override;
  int Single_DoBanIp(const char* usid, int64_t roomId, int64_t targetUserId, const char* ip,
                     PCtx ctx) override;
  int Single_DoKick(const char* usid, int64_t roomId, int64_t targetUserId, PCtx ctx) override;
  int Single_Naming(int64_t masterId, int64_t liveId, PCtx ctx) override;
  int Single_WeekStar(int64_t masterId, PCtx ctx) override;
  int Single_Transfer(const char* usid, int64_t roomId, int64_t tmasterNo, PCtx ctx) override;
  int GetFansNumber(const char* usid, int64_t subid, PCtx ctx) override;
  int RecommendHotLivingRoom(PCtx ctx) override;
  int GetSpread(PCtx ctx) override;
  int GetAdvertisement(PCtx ctx) override;
  int SetTogglePrivate(const char* usid, int flag, PCtx ctx) override;
  int GetGameURL(PCtx ctx) override;
  int SetRoomAdmin(const char* usid, int64_t roomId, int64_t targetUserId, int flag,
                   PCtx ctx) override;
  int GetMyBalance(const char* usid, PCtx ctx) override;
  int ReportRemind(const char* usid, int64_t subid, PCtx ctx) override;
  int SendFlyScreen(const char* usid, int flyId, int64_t roomId, const char* msg,
                    int64_t receiverId, const char* receiverName, PCtx ctx) override;
  int GetLuckyDrawInfo(const char* usid, int64_t masterId, PCtx ctx) override;
  int JoinGrabGiftList(const char* usid, int64_t masterId, PCtx ctx) override;
  int GetGradRedpacketInfo(const char* usid, int64_t roomId, PCtx ctx) override;
  int GradRedpacket(const char* usid, int64_t roomId, PCtx ctx) override;
  int QuerySigninInfo(const char* usid, PCtx ctx) override;
  int MyGifts(const char* usid, PCtx ctx) override;
  int OpenTreasureBox(const char* usid, int box, int64_t roomId, PCtx ctx) override;
  int QueryTreasureBoxList(PCtx ctx) override;
  int QueryTreasureBoxStatus(const char* usid, PCtx ctx) override;
  int GetMedalList(PCtx ctx) override;

 private:
  // Builder is deduced from call, so each operation can pass its own callable type. The body is
  // not in the class, so its definition must be visible where the operations instantiate it.
  template <class Builder>
  int Forward(const char* name, unsigned taskId, PCtx ctx, Builder call);

  // One reference of its own: the client outlives this object even if other holders release theirs
  // first.
  boost::shared_ptr<orbocast::IOrbocast> m_client;  // shared, read only
};
