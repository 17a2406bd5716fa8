// A request core whose methods only record that they were called, for
// tests of the windows that do not need the platform's answer.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "IOrboReqCore.h"

namespace mftest {

// Accepts every request with 0 and never answers. Most methods leave just their name in calls, in
// the order they came; arguments and context are dropped. The vector has no lock, so these methods
// must run on the thread that reads it. KeepHeart and GetOnlineUsers count in atomics instead, and
// ReportRemind also keeps its arguments.
class RecordingReqMethod : public IOrboReqMethod {
 public:
  int ActionReport(const char*, const char*, const char*, const char*, const char*, const char*,
                   PCtx) override {
    calls.push_back("ActionReport");
    return 0;
  }
  int CheckUpdate(int, const char*, PCtx) override {
    calls.push_back("CheckUpdate");
    return 0;
  }
  // No reply follows, so a window that waits for the profile keeps waiting until the test feeds
  // one itself, in the way CoreFixture::Login does with task 401.
  int GetMyselfInfo(const char*, PCtx) override {
    calls.push_back("GetMyselfInfo");
    return 0;
  }
  // A test can tell that the profile was sent, but not which values it carried; to check those,
  // the entry would have to be extended as in ReportRemind.
  int UpdateMyselfInfo(const char*, const char*, int, const char*, int, int, int, const char*,
                       PCtx) override {
    calls.push_back("UpdateMyselfInfo");
    return 0;
  }
  // Unlike KeepHeart, this goes into the plain vector and therefore belongs to the test's thread.
  int PingSession(const char*, PCtx) override {
    calls.push_back("PingSession");
    return 0;
  }
  // The path is not opened, so the file need not exist. As no upload result comes back, an
  // UpdateAvatarUrl that depends on one will not follow by itself.
  int UploadAvatarFile(const char*, PCtx) override {
    calls.push_back("UploadAvatarFile");
    return 0;
  }
  int UpdateAvatarUrl(const char*, const char*, PCtx) override {
    calls.push_back("UpdateAvatarUrl");
    return 0;
  }
  int GetFollowMasters(const char*, int, int, PCtx) override {
    calls.push_back("GetFollowMasters");
    return 0;
  }
  // The master's id is not in the entry: following 5 and then 6 gives two equal lines, and only
  // their number tells them apart.
  int AddFollowMaster(const char*, int64_t, PCtx) override {
    calls.push_back("AddFollowMaster");
    return 0;
  }
  int DeleteFollowMaster(const char*, int64_t, PCtx) override {
    calls.push_back("DeleteFollowMaster");
    return 0;
  }
  int RecommendMasters(int, PCtx) override {
    calls.push_back("RecommendMasters");
    return 0;
  }
  int RecommendActivity(int, PCtx) override {
    calls.push_back("RecommendActivity");
    return 0;
  }
  int UsersFeedback(const char*, int, const char*, PCtx) override {
    calls.push_back("UsersFeedback");
    return 0;
  }
  // The hall's online-users and heartbeat threads call these at their start,
  // while the test's thread reads and clears `calls`: counted apart.
  int KeepHeart(const char*, PCtx) override {
    // Atomic because the heartbeat thread may add while the test reads. The count says nothing
    // about the order relative to the entries in calls.
    ++keepHeartCalls;
    return 0;
  }
  int GetOnlineUsers(PCtx) override {
    ++onlineUsersCalls;
    return 0;
  }
  // Records the request only; the room's data never arrives from here.
  int InitLiveRoom(const char*, int64_t, PCtx) override {
    calls.push_back("InitLiveRoom");
    return 0;
  }
  int GiftInterface(PCtx) override {
    calls.push_back("GiftInterface");
    return 0;
  }
  int SendSpeaker(const char*, int64_t, const char*, PCtx) override {
    calls.push_back("SendSpeaker");
    return 0;
  }
  int PropInterface(const char*, PCtx) override {
    calls.push_back("PropInterface");
    return 0;
  }
  int BuyNumber(const char*, int64_t, PCtx) override {
    calls.push_back("BuyNumber");
    return 0;
  }
  // Neither the receiver nor the amount is kept, and no balance changes, so any number of gifts is
  // accepted.
  int SendGift(const char*, int, int, int64_t, int64_t, bool, PCtx) override {
    calls.push_back("SendGift");
    return 0;
  }
  int ViewUserInfo(int64_t, int64_t, PCtx) override {
    calls.push_back("ViewUserInfo");
    return 0;
  }
  int ComeIntoRoom(const char*, int64_t, int, const char*, PCtx) override {
    calls.push_back("ComeIntoRoom");
    return 0;
  }
  int Single_SetType(const char*, int64_t, int, const char*, PCtx) override {
    calls.push_back("Single_SetType");
    return 0;
  }
  int Single_Dispart(const char*, PCtx) override {
    calls.push_back("Single_Dispart");
    return 0;
  }
  // Hiding and showing leave the same entry, since the int argument is dropped.
  int SetUserHidden(const char*, int, PCtx) override {
    calls.push_back("SetUserHidden");
    return 0;
  }
  int Single_SetChat(const char*, int64_t, int, PCtx) override {
    calls.push_back("Single_SetChat");
    return 0;
  }
  int Single_SetMike(const char*, int64_t, int64_t, PCtx) override {
    calls.push_back("Single_SetMike");
    return 0;
  }
  int Single_SetOfflineVideo(const char*, int64_t, const char*, PCtx) override {
    calls.push_back("Single_SetOfflineVideo");
    return 0;
  }
  int Single_SetNotice(const char*, int64_t, const char*, int, const char*, PCtx) override {
    calls.push_back("Single_SetNotice");
    return 0;
  }
  int Single_EndLive(const char*, int64_t, int, PCtx) override {
    calls.push_back("Single_EndLive");
    return 0;
  }
  int GetMasterLiveStatus(int64_t, PCtx) override {
    calls.push_back("GetMasterLiveStatus");
    return 0;
  }
  // No ban is remembered: banning one user twice gives two entries, and Single_UnBanChat succeeds
  // without a ban before it.
  int Single_DoBanChat(const char*, int64_t, int64_t, PCtx) override {
    calls.push_back("Single_DoBanChat");
    return 0;
  }
  int Single_UnBanChat(const char*, int64_t, int64_t, PCtx) override {
    calls.push_back("Single_UnBanChat");
    return 0;
  }
  int Single_DoBanIp(const char*, int64_t, int64_t, const char*, PCtx) override {
    calls.push_back("Single_DoBanIp");
    return 0;
  }
  int Single_DoKick(const char*, int64_t, int64_t, PCtx) override {
    calls.push_back("Single_DoKick");
    return 0;
  }
  int Single_Naming(int64_t, int64_t, PCtx) override {
    calls.push_back("Single_Naming");
    return 0;
  }
  int Single_WeekStar(int64_t, PCtx) override {
    calls.push_back("Single_WeekStar");
    return 0;
  }
  int Single_Transfer(const char*, int64_t, int64_t, PCtx) override {
    calls.push_back("Single_Transfer");
    return 0;
  }
  int GetFansNumber(const char*, int64_t, PCtx) override {
    calls.push_back("GetFansNumber");
    return 0;
  }
  int RecommendHotLivingRoom(PCtx) override {
    calls.push_back("RecommendHotLivingRoom");
    return 0;
  }
  int GetSpread(PCtx) override {
    calls.push_back("GetSpread");
    return 0;
  }
  int GetAdvertisement(PCtx) override {
    calls.push_back("GetAdvertisement");
    return 0;
  }
  int SetTogglePrivate(const char*, int, PCtx) override {
    calls.push_back("SetTogglePrivate");
    return 0;
  }
  int GetGameURL(PCtx) override {
    calls.push_back("GetGameURL");
    return 0;
  }
  // Calls that differ only in the user or in the int argument look alike here, so a test of which
  // change was asked for needs more than this entry.
  int SetRoomAdmin(const char*, int64_t, int64_t, int, PCtx) override {
    calls.push_back("SetRoomAdmin");
    return 0;
  }
  int GetMyBalance(const char*, PCtx) override {
    calls.push_back("GetMyBalance");
    return 0;
  }
  int ReportRemind(const char* usid, int64_t subid, PCtx ctx) override {
    // The one entry with arguments, joined by single spaces: usid "s1", subid 42 and tag "t" give
    // "ReportRemind s1 42 t". A null usid counts as empty, which leaves two spaces before the
    // number, and a null context leaves a space at the end; expected strings must contain these
    // spaces.
    calls.push_back("ReportRemind " + std::string(usid ? usid : "") + " " + std::to_string(subid) +
                    " " + (ctx ? ctx->tag : ""));
    return 0;
  }
  // The message text is dropped along with the ids, so a test sees that something was sent and not
  // what.
  int SendFlyScreen(const char*, int, int64_t, const char*, int64_t, const char*, PCtx) override {
    calls.push_back("SendFlyScreen");
    return 0;
  }
  int GetLuckyDrawInfo(const char*, int64_t, PCtx) override {
    calls.push_back("GetLuckyDrawInfo");
    return 0;
  }
  int JoinGrabGiftList(const char*, int64_t, PCtx) override {
    calls.push_back("JoinGrabGiftList");
    return 0;
  }
  int GetGradRedpacketInfo(const char*, int64_t, PCtx) override {
    calls.push_back("GetGradRedpacketInfo");
    return 0;
  }
  int GradRedpacket(const char*, int64_t, PCtx) override {
    calls.push_back("GradRedpacket");
    return 0;
  }
  int QuerySigninInfo(const char*, PCtx) override {
    calls.push_back("QuerySigninInfo");
    return 0;
  }
  int MyGifts(const char*, PCtx) override {
    calls.push_back("MyGifts");
    return 0;
  }
  // Returns success without a prize; what a window shows after opening a box has to be fed
  // separately.
  int OpenTreasureBox(const char*, int, int64_t, PCtx) override {
    calls.push_back("OpenTreasureBox");
    return 0;
  }
  int QueryTreasureBoxList(PCtx) override {
    calls.push_back("QueryTreasureBoxList");
    return 0;
  }
  int QueryTreasureBoxStatus(const char*, PCtx) override {
    calls.push_back("QueryTreasureBoxStatus");
    return 0;
  }
  int GetMedalList(PCtx) override {
    calls.push_back("GetMedalList");
    return 0;
  }
  // Public and unguarded: tests read it and clear it between steps, so that a later check sees
  // only the calls made since.
  std::vector<std::string> calls;
  // Both counters start at 0 and are not reset by clearing calls; a test that checks for new calls
  // compares with the earlier count.
  std::atomic<int> onlineUsersCalls{0};
  std::atomic<int> keepHeartCalls{0};
};

// Hands out one recorder for its whole life, so calls made through any GetReqMethod pointer end up
// in the same lists.
class RecordingReqCore : public IOrboReqCore {
 public:
  // Points into this object, so the core must outlive the windows that use the pointer.
  IOrboReqMethod* GetReqMethod() override { return &method; }
  void Reserved() override {}
  // False for any message, null included, as the argument is never looked at; the caller's loop
  // has to deal with the message itself.
  bool HandleMsg(const IAPP_msgqueue::TMSGDATA*) override { return false; }
  RecordingReqMethod method;
};

}  // namespace mftest
