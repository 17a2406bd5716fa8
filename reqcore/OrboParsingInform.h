// Reply parsers: one per task id that has a result. Each runs on the HTTP
// engine thread, reads the reply's "code", applies the task's success test
// and posts event 901 (or 903 through resultAsErrorInfo).
#pragma once

#include <cstddef>
#include <cstdint>

#include "IOrboReqCore.h"
#include "ParsingObject.h"
#include "ReqCommon.h"

// Signature shared by the parsers, so that a reply can be dispatched through a plain pointer
// without knowing which request it answers. The parsers are static members, so they convert to
// this type with no object behind them. The task id and the caller's context are reached through
// wrap, and the outcome goes to observer.
typedef void (*ParsingFunc)(const char* header, orbocast::ParsingObject* body,
                            OrboReqTaskWrap* wrap, IRespObserver* observer);

// Pairs a task id with the parser for its reply. A task id without an entry, such as 412, has no
// parser to look up.
struct ParsingEntry {
  uint32_t taskId;
  ParsingFunc parser;
};

// Holds static functions only and keeps no state of its own, so what a parser needs must arrive
// through its arguments.
class OrboParsingInform {
 public:
  // Posts 903 for the wrapper's task with p2 = p3 = 0 and the wrapper's context.
  static void resultAsErrorInfo(orbocast::ParsingObject* body, OrboReqTaskWrap* wrap,
                                IRespObserver* observer);

  // The parser table: one entry per task id with a result (412 has none).
  static const ParsingEntry* table(size_t* count);

// Pastes the name onto a fixed prefix: MyInfo declares genericResultAsMyInfo. The macro supplies
// the closing semicolon, so the uses below carry none.
#define ORBO_PARSER_DECL(Name)                                                         \
  static void genericResultAs##Name(const char* header, orbocast::ParsingObject* body, \
                                    OrboReqTaskWrap* wrap, IRespObserver* observer);
  // Most names match a COrboReqMethod call, but MyInfo and UpdateMyInfo stand for GetMyselfInfo
  // and UpdateMyselfInfo. ActionReport has no parser in this list. A new parser needs a line here,
  // a definition and a table entry.
  ORBO_PARSER_DECL(MyInfo)
  ORBO_PARSER_DECL(UpdateMyInfo)
  ORBO_PARSER_DECL(PingSession)
  ORBO_PARSER_DECL(CheckUpdate)
  ORBO_PARSER_DECL(UploadAvatarFile)
  ORBO_PARSER_DECL(UpdateAvatarUrl)
  ORBO_PARSER_DECL(GetFollowMasters)
  ORBO_PARSER_DECL(AddFollowMaster)
  ORBO_PARSER_DECL(DeleteFollowMaster)
  ORBO_PARSER_DECL(RecommendMasters)
  ORBO_PARSER_DECL(RecommendActivity)
  ORBO_PARSER_DECL(UsersFeedback)
  ORBO_PARSER_DECL(KeepHeart)
  ORBO_PARSER_DECL(GetOnlineUsers)
  ORBO_PARSER_DECL(InitLiveRoom)
  ORBO_PARSER_DECL(ComeIntoRoom)
  ORBO_PARSER_DECL(GiftInterface)
  ORBO_PARSER_DECL(SendSpeaker)
  ORBO_PARSER_DECL(PropInterface)
  ORBO_PARSER_DECL(BuyNumber)
  ORBO_PARSER_DECL(SendGift)
  ORBO_PARSER_DECL(ViewUserInfo)
  ORBO_PARSER_DECL(Single_SetType)
  ORBO_PARSER_DECL(Single_Dispart)
  ORBO_PARSER_DECL(SetUserHidden)
  ORBO_PARSER_DECL(Single_SetChat)
  ORBO_PARSER_DECL(Single_SetMike)
  ORBO_PARSER_DECL(Single_SetOfflineVideo)
  ORBO_PARSER_DECL(Single_SetNotice)
  ORBO_PARSER_DECL(Single_EndLive)
  ORBO_PARSER_DECL(GetMasterLiveStatus)
  ORBO_PARSER_DECL(Single_DoBanChat)
  ORBO_PARSER_DECL(Single_UnBanChat)
  ORBO_PARSER_DECL(Single_DoBanIp)
  ORBO_PARSER_DECL(Single_DoKick)
  ORBO_PARSER_DECL(Single_Naming)
  ORBO_PARSER_DECL(Single_WeekStar)
  ORBO_PARSER_DECL(Single_Transfer)
  ORBO_PARSER_DECL(GetFansNumber)
  ORBO_PARSER_DECL(RecommendHotLivingRoom)
  ORBO_PARSER_DECL(GetSpread)
  ORBO_PARSER_DECL(GetAdvertisement)
  ORBO_PARSER_DECL(SetTogglePrivate)
  ORBO_PARSER_DECL(GetGameURL)
  ORBO_PARSER_DECL(SetRoomAdmin)
  ORBO_PARSER_DECL(GetMyBalance)
  ORBO_PARSER_DECL(ReportRemind)
  ORBO_PARSER_DECL(SendFlyScreen)
  ORBO_PARSER_DECL(GetLuckyDrawInfo)
  ORBO_PARSER_DECL(JoinGrabGiftList)
  ORBO_PARSER_DECL(QuerySigninInfo)
  ORBO_PARSER_DECL(MyGifts)
  ORBO_PARSER_DECL(OpenTreasureBox)
  ORBO_PARSER_DECL(QueryTreasureBoxList)
  ORBO_PARSER_DECL(QueryTreasureBoxStatus)
  ORBO_PARSER_DECL(GetGradRedpacketInfo)
  ORBO_PARSER_DECL(GradRedpacket)
  ORBO_PARSER_DECL(GetMedalList)
#undef ORBO_PARSER_DECL
};
