/*
 * Turns the JSON reply of each request into messages for the observer, one parser per task id,
 * found through the table at the end. A parser first calls Frame, which checks the pointers, the
 * body and "code" and posts the error itself when the reply is bad. It then fetches a member such
 * as "obj", has a converter fill freshly allocated records, and posts them together with the
 * function that frees them. The helpers cover replies made of a text, a record or a list; parsers
 * that post several results do so in a fixed order, because the first post takes the wrapper's
 * context.
 */
#include "OrboParsingInform.h"

#include <cstdlib>
#include <string>

#include <boost/shared_ptr.hpp>

#include "IAppCore.h"
#include "RespConvert.h"
#include "util/Log.h"
#include "util/Redact.h"
#include "util/StringEncoding.h"

using orbocast::ParsingObject;
// Null when the wanted member does not exist, so each lookup is tested before use.
typedef boost::shared_ptr<ParsingObject> PObj;

#define PARSE_LOG(level) ORBO_LOG_SRC(level, REQCORE_LOG_MODULE, "OrboParsingInform")

namespace {

const unsigned kResult = IAPP_interface::E_EVENT_HCODE_ORBO_CMD_RESULT;
const unsigned kError = IAPP_interface::E_EVENT_HCODE_ORBO_CMD_ERROR;

// Which values of "code" count as success. Code 1 passes CODE_NOT_NEGATIVE and CODE_ONE but not
// CODE_ZERO; a reply without "code" reads as 0 and so passes the first two.
enum Success { CODE_NOT_NEGATIVE, CODE_ZERO, CODE_ONE };

unsigned TaskOf(const OrboReqTaskWrap* wrap) { return wrap ? wrap->taskId : 0; }

// Widens through the signed type so that a receiver casting back gets the same number: -1 becomes
// a word with all bits set and reads as -1 again.
uintptr_t CodeWord(int code) { return static_cast<uintptr_t>(static_cast<intptr_t>(code)); }

// Posts 901 for taskId; the first post of a run takes the caller's context.
void PostResult(IRespObserver* obs, OrboReqTaskWrap* wrap, unsigned taskId, void* payload,
                uintptr_t countOrValue, RespFreeFn freeFn) {
  // freeFn must match how the payload was made. It is null when the payload is null or is a number
  // stored in the pointer.
  obs->Post(kResult, taskId, payload, countOrValue, wrap ? wrap->TakeContext() : nullptr,
            ReleaseRespMsg, freeFn);
}

// The frame every parser shares. True when the reply passed the task's
// success test; *code is the low 32 bits of "code" (0 when absent).
bool Frame(const char* name, ParsingObject* body, OrboReqTaskWrap* wrap, IRespObserver* obs,
           Success test, int* code) {
  // With one of these missing there is nobody to answer, so this is the one failure that is logged
  // without an error post.
  if (!body || !obs || !wrap) {
    PARSE_LOG(Util::Log::LOG_ERROR) << name << "| Parsing internal errored!"
                                    << "| notify code: " << TaskOf(wrap);
    return false;
  }
  if (!body->isUseable()) {
    // A reply that is not JSON still ends the request for its caller.
    PARSE_LOG(Util::Log::LOG_ERROR) << name << "| Error " << ReplyTextForLog(body);
    OrboParsingInform::resultAsErrorInfo(body, wrap, obs);
    return false;
  }
  *code = Low32(body->getSubNumbericByKey("code"));
  // Stays false for a test value the switch does not know, so such a reply would be treated as
  // failed.
  bool ok = false;
  switch (test) {
    case CODE_NOT_NEGATIVE:
      ok = *code >= 0;
      break;
    case CODE_ZERO:
      ok = *code == 0;
      break;
    case CODE_ONE:
      ok = *code == 1;
      break;
  }
  // The error is posted here, so a caller that gets false must simply return; posting again would
  // answer the request twice.
  if (!ok) OrboParsingInform::resultAsErrorInfo(body, wrap, obs);
  return ok;
}

// Null when the string object cannot be allocated; PostText then sends a null payload without a
// free function, and the request is still answered.
std::wstring* NewText(const std::string& utf8) {
  return new (std::nothrow) std::wstring(Util::StringEncoding::utf8ToUnicode(utf8));
}

void PostText(IRespObserver* obs, OrboReqTaskWrap* wrap, unsigned taskId, const std::string& utf8,
              uintptr_t countOrValue) {
  std::wstring* text = NewText(utf8);
  PostResult(obs, wrap, taskId, text, countOrValue, text ? DeleteRespText : nullptr);
}

// A reply whose result is its "msg" (or another member read as text) and its code.
void MessageReply(const char* name, ParsingObject* body, OrboReqTaskWrap* wrap, IRespObserver* obs,
                  const char* key = "msg") {
  // Any code from 0 up is a success here and travels in the count, so the receiver can tell the
  // outcomes apart: code 3 with "msg" "full" is posted as a result with the text "full" and count
  // 3.
  int code = 0;
  if (!Frame(name, body, wrap, obs, CODE_NOT_NEGATIVE, &code)) return;
  PostText(obs, wrap, wrap->taskId, body->getSubStringByKey(key), CodeWord(code));
}

// Posts a list of records made from the elements of list (null: empty list).
template <class T>
void PostList(IRespObserver* obs, OrboReqTaskWrap* wrap, unsigned taskId, const PObj& list,
              bool (*convert)(const ParsingObject*, T*)) {
  // A null list is treated like an empty one. Whatever the allocation returns for 0 records,
  // exactly one post with count 0 follows, so the receiver hears of an empty list too.
  const unsigned n = list ? list->getSubCounts() : 0;
  T* records = NewRespArray<T>(n);
  if (!records) {
    PostResult(obs, wrap, taskId, nullptr, 0, nullptr);
    return;
  }
  // Record i always belongs to element i. Elements that fail to convert are not removed, so the
  // count equals the length of the list in the reply.
  for (unsigned i = 0; i < n; ++i) {
    PObj element = list->getSubObjectByIndex(static_cast<int>(i));
    convert(element.get(), &records[i]);  // an unusable element stays as the converter leaves it
  }
  PostResult(obs, wrap, taskId, records, n, DeleteRespArray<T>);
}

// What a list or record reply does when its source object is missing.
enum Missing { MISSING_NOTHING, MISSING_EMPTY, MISSING_ERROR };

// With a null listKey "obj" is itself the list and objMissing alone decides what its absence does.
// With a key there are two cases: RecommendActivity posts nothing when "obj" is missing, but an
// empty result when "obj" is there without "HDLIST". postEmpty concerns only a list that exists
// and has no elements.
template <class T>
void ListReply(const char* name, ParsingObject* body, OrboReqTaskWrap* wrap, IRespObserver* obs,
               Success test, const char* listKey, Missing objMissing, Missing listMissing,
               bool (*convert)(const ParsingObject*, T*), bool postEmpty = true) {
  int code = 0;
  if (!Frame(name, body, wrap, obs, test, &code)) return;
  PObj obj = body->getSubObjectByKey("obj");
  PObj list = obj;
  Missing missing = objMissing;
  // missing follows the object looked up last, so the check below applies the rule for the level
  // that was really absent.
  if (obj && listKey) {
    list = obj->getSubObjectByKey(listKey);
    missing = listMissing;
  }
  if (!list) {
    if (missing == MISSING_ERROR) OrboParsingInform::resultAsErrorInfo(body, wrap, obs);
    if (missing == MISSING_EMPTY) PostResult(obs, wrap, wrap->taskId, nullptr, 0, nullptr);
    return;
  }
  // Callers that pass postEmpty as false get no message for an empty list, so their receiver
  // cannot wait for one.
  if (list->getSubCounts() == 0 && !postEmpty) return;
  PostList<T>(obs, wrap, wrap->taskId, list, convert);
}

// A reply that becomes one record filled by convert from "obj" (or "data").
template <class T>
void RecordReply(const char* name, ParsingObject* body, OrboReqTaskWrap* wrap, IRespObserver* obs,
                 Success test, const char* sourceKey, Missing sourceMissing, Missing notAllocated,
                 bool (*convert)(const ParsingObject*, T*), bool countIsCode, uintptr_t count) {
  // The count of the post is either the reply's code or the fixed number given by the caller,
  // depending on countIsCode. A missing source knows only two outcomes, an error post for
  // MISSING_ERROR and silence for the other values; only a failed allocation can also post an
  // empty result.
  int code = 0;
  if (!Frame(name, body, wrap, obs, test, &code)) return;
  PObj source = body->getSubObjectByKey(sourceKey);
  const uintptr_t word = countIsCode ? CodeWord(code) : count;
  if (!source) {
    if (sourceMissing == MISSING_ERROR) OrboParsingInform::resultAsErrorInfo(body, wrap, obs);
    return;
  }
  T* record = NewRespArray<T>(1);
  if (!record) {
    if (notAllocated == MISSING_ERROR) OrboParsingInform::resultAsErrorInfo(body, wrap, obs);
    if (notAllocated == MISSING_EMPTY) PostResult(obs, wrap, wrap->taskId, nullptr, word, nullptr);
    return;
  }
  // The converter's return value is not looked at: the record is posted even if it was filled in
  // part.
  convert(source.get(), record);
  PostResult(obs, wrap, wrap->taskId, record, word, DeleteRespArray<T>);
}

}  // namespace

// Ends a request as failed; OrboCallBack::onDelegateErrored uses it as well. The body serves only
// the log line, so the receiver gets the task id and context but neither text nor code. A null
// wrapper posts task id 0 without a context. Called after another post of the same reply, it finds
// the context already taken.
void OrboParsingInform::resultAsErrorInfo(ParsingObject* body, OrboReqTaskWrap* wrap,
                                          IRespObserver* observer) {
  if (!body || !observer) return;
  PARSE_LOG(Util::Log::LOG_STEP) << "OrboParsingInform::resultAsErrorInfo"
                                 << " | Error cmd code : " << TaskOf(wrap)
                                 << "| Error info : " << ReplyTextForLog(body);
  observer->Post(kError, TaskOf(wrap), nullptr, 0, wrap ? wrap->TakeContext() : nullptr,
                 ReleaseRespMsg, nullptr);
}

// Writes the head of a parser, so that each has the signature the table needs; a body follows it
// in braces. The header argument has no name because no parser reads it.
#define PARSER(Name)                                                              \
  void OrboParsingInform::genericResultAs##Name(const char*, ParsingObject* body, \
                                                OrboReqTaskWrap* wrap, IRespObserver* obs)
// Builds the log name at compile time by joining two string literals.
#define LOGNAME(Name) "OrboParsingInform::genericResultAs" #Name
#define MESSAGE_PARSER(Name) \
  PARSER(Name) { MessageReply(LOGNAME(Name), body, wrap, obs); }

// Each of these lines is a complete parser that posts "msg" and the code. A new one also needs its
// declaration in the class and a row in table(); without the row, OrboCallBack logs that no parser
// was found and the caller gets no answer.
MESSAGE_PARSER(UpdateMyInfo)
MESSAGE_PARSER(AddFollowMaster)
MESSAGE_PARSER(DeleteFollowMaster)
MESSAGE_PARSER(UsersFeedback)
MESSAGE_PARSER(ComeIntoRoom)
MESSAGE_PARSER(SendSpeaker)
MESSAGE_PARSER(BuyNumber)
MESSAGE_PARSER(SendGift)
MESSAGE_PARSER(Single_SetType)
MESSAGE_PARSER(Single_Dispart)
MESSAGE_PARSER(SetUserHidden)
MESSAGE_PARSER(Single_SetChat)
MESSAGE_PARSER(Single_SetMike)
MESSAGE_PARSER(Single_SetOfflineVideo)
MESSAGE_PARSER(Single_SetNotice)
MESSAGE_PARSER(Single_EndLive)
MESSAGE_PARSER(Single_DoBanChat)
MESSAGE_PARSER(Single_UnBanChat)
MESSAGE_PARSER(Single_DoBanIp)
MESSAGE_PARSER(Single_DoKick)
MESSAGE_PARSER(Single_Transfer)
MESSAGE_PARSER(SetTogglePrivate)
MESSAGE_PARSER(SetRoomAdmin)
MESSAGE_PARSER(ReportRemind)
MESSAGE_PARSER(SendFlyScreen)
MESSAGE_PARSER(JoinGrabGiftList)
MESSAGE_PARSER(GradRedpacket)

PARSER(OpenTreasureBox) { MessageReply(LOGNAME(OpenTreasureBox), body, wrap, obs, "obj"); }

// ---- Text, value and empty replies ---------------------------------------------

PARSER(PingSession) {
  // Frame is called for its error post alone, so its return value and the code are not used.
  int code = 0;
  Frame(LOGNAME(PingSession), body, wrap, obs, CODE_ZERO, &code);  // success posts nothing
}

// Here "obj" is a plain text and not an object, so it is read as a string and posted like a
// message, with count 0.
PARSER(UploadAvatarFile) {
  int code = 0;
  if (!Frame(LOGNAME(UploadAvatarFile), body, wrap, obs, CODE_ZERO, &code)) return;
  PostText(obs, wrap, wrap->taskId, body->getSubStringByKey("obj"), 0);
}

PARSER(UpdateAvatarUrl) {
  int code = 0;
  if (!Frame(LOGNAME(UpdateAvatarUrl), body, wrap, obs, CODE_ZERO, &code)) return;
  // The arrival of the post is the whole message; it carries no data.
  PostResult(obs, wrap, wrap->taskId, nullptr, 0, nullptr);
}

PARSER(GetOnlineUsers) {
  int code = 0;
  if (!Frame(LOGNAME(GetOnlineUsers), body, wrap, obs, CODE_NOT_NEGATIVE, &code)) return;
  // The number itself is stored in the payload pointer: 1200 users arrive as the pointer value
  // 1200. Nothing was allocated, hence no free function, and the receiver must never dereference
  // it.
  const intptr_t users = Low32(body->getSubNumbericByKey("obj"));
  PostResult(obs, wrap, wrap->taskId, reinterpret_cast<void*>(users), CodeWord(code), nullptr);
}

PARSER(GetMyBalance) {
  int code = 0;
  if (!Frame(LOGNAME(GetMyBalance), body, wrap, obs, CODE_NOT_NEGATIVE, &code)) return;
  PObj obj = body->getSubObjectByKey("obj");
  // As with the online users, the value travels in the pointer. A reply without "obj" is posted as
  // 0, not as an error.
  const intptr_t jinbi = obj ? Low32(obj->getSubNumbericByKey("jinbi")) : 0;
  PostResult(obs, wrap, wrap->taskId, reinterpret_cast<void*>(jinbi), CodeWord(code), nullptr);
}

// ---- One record --------------------------------------------------------------------

PARSER(CheckUpdate) {
  // Differs from the other record parsers in two ways: success is code 1, so a reply with code 0
  // ends as an error, and the record comes from "data" instead of "obj".
  RecordReply<RespUpdateInfo>(LOGNAME(CheckUpdate), body, wrap, obs, CODE_ONE, "data",
                              MISSING_ERROR, MISSING_ERROR, ConvertUpdateInfo, false, 1);
}

// One task id with two kinds of payload. A positive code posts a text with the code as count; code
// 0 posts a room record with count 0; a negative code has become an error in Frame. The receiver
// must look at the count before it casts the payload.
PARSER(InitLiveRoom) {
  int code = 0;
  if (!Frame(LOGNAME(InitLiveRoom), body, wrap, obs, CODE_NOT_NEGATIVE, &code)) return;
  if (code > 0) {
    PostText(obs, wrap, wrap->taskId, body->getSubStringByKey("msg"), CodeWord(code));
    return;
  }
  PObj obj = body->getSubObjectByKey("obj");
  // A missing "obj" and a failed allocation share the error path, since neither leaves a room
  // record to post.
  RespInitRoomInfo* record = obj ? NewRespArray<RespInitRoomInfo>(1) : nullptr;
  if (!record) {
    resultAsErrorInfo(body, wrap, obs);
    return;
  }
  ConvertInitRoomInfo(obj.get(), record);
  PostResult(obs, wrap, wrap->taskId, record, 0, DeleteRespArray<RespInitRoomInfo>);
}

PARSER(ViewUserInfo) {
  int code = 0;
  if (!Frame(LOGNAME(ViewUserInfo), body, wrap, obs, CODE_ZERO, &code)) return;
  RespUserTabInfo* record = NewRespArray<RespUserTabInfo>(1);
  // A failed allocation posts nothing here, neither a result nor an error.
  if (!record) return;
  ConvertUserTabInfo(body, record);  // reads "obj" itself; without it the record stays empty
  PostResult(obs, wrap, wrap->taskId, record, 1, DeleteRespArray<RespUserTabInfo>);
}

PARSER(GetMasterLiveStatus) {
  int code = 0;
  if (!Frame(LOGNAME(GetMasterLiveStatus), body, wrap, obs, CODE_NOT_NEGATIVE, &code)) return;
  // Allocated before "obj" is looked up, so a reply without "obj" still posts a record, with its
  // fields as allocated. A null payload therefore means only that memory ran out.
  RespLiveStatus* record = NewRespArray<RespLiveStatus>(1);
  if (!record) {
    PostResult(obs, wrap, wrap->taskId, nullptr, CodeWord(code), nullptr);
    return;
  }
  PObj obj = body->getSubObjectByKey("obj");
  if (obj) {
    record->liveStatus = Low32(obj->getSubNumbericByKey("liveStatus"));
    record->streamStatus = Low32(obj->getSubNumbericByKey("streamStatus"));
    // Unlike the two status fields, the id is not cut to its low 32 bits.
    record->liveId = obj->getSubNumbericByKey("liveId");
  }
  PostResult(obs, wrap, wrap->taskId, record, CodeWord(code), DeleteRespArray<RespLiveStatus>);
}

PARSER(GetFansNumber) {
  int code = 0;
  if (!Frame(LOGNAME(GetFansNumber), body, wrap, obs, CODE_NOT_NEGATIVE, &code)) return;
  PObj obj = body->getSubObjectByKey("obj");
  // Here a missing "obj" does give a null payload, the same as a failed allocation, and the count
  // still carries the code. The receiver has to test the payload before reading it.
  RespFansInfo* record = obj ? NewRespArray<RespFansInfo>(1) : nullptr;
  if (!record) {
    PostResult(obs, wrap, wrap->taskId, nullptr, CodeWord(code), nullptr);
    return;
  }
  record->masterFanNum = Low32(obj->getSubNumbericByKey("masterFanNum"));
  record->subStatus = Low32(obj->getSubNumbericByKey("subStatus"));
  PostResult(obs, wrap, wrap->taskId, record, CodeWord(code), DeleteRespArray<RespFansInfo>);
}

PARSER(GetSpread) {
  // The fixed count is 0 although one record is posted, so the receiver must go by the payload and
  // not by the count. A missing "obj" posts nothing.
  RecordReply<RespSpreadInfo>(LOGNAME(GetSpread), body, wrap, obs, CODE_ZERO, "obj",
                              MISSING_NOTHING, MISSING_NOTHING, ConvertSpreadInfo, false, 0);
}

PARSER(GetAdvertisement) {
  // Same rules as GetSpread: count 0 with a record, and silence when there is none.
  RecordReply<RespAdvertInfo>(LOGNAME(GetAdvertisement), body, wrap, obs, CODE_ZERO, "obj",
                              MISSING_NOTHING, MISSING_NOTHING, ConvertAdvertInfo, false, 0);
}

PARSER(GetLuckyDrawInfo) {
  // The request is always answered: a missing "obj" or a failed allocation becomes an error post,
  // and a good reply has count 1.
  RecordReply<RespLuckyDrawInfo>(LOGNAME(GetLuckyDrawInfo), body, wrap, obs, CODE_ZERO, "obj",
                                 MISSING_ERROR, MISSING_ERROR, ConvertLuckyDrawInfo, false, 1);
}

PARSER(QuerySigninInfo) {
  // The count is the reply's code because countIsCode is true; the 0 at the end is then unused.
  RecordReply<RespSigninInfo>(LOGNAME(QuerySigninInfo), body, wrap, obs, CODE_NOT_NEGATIVE, "obj",
                              MISSING_ERROR, MISSING_ERROR, ConvertSigninInfo, true, 0);
}

PARSER(QueryTreasureBoxStatus) {
  // Any code from 0 up is accepted but does not reach the receiver, as the count is fixed at 1.
  // Without "obj" nothing is posted.
  RecordReply<RespTreasureBoxStatus>(LOGNAME(QueryTreasureBoxStatus), body, wrap, obs,
                                     CODE_NOT_NEGATIVE, "obj", MISSING_NOTHING, MISSING_NOTHING,
                                     ConvertTreasureBoxStatus, false, 1);
}

PARSER(GetGradRedpacketInfo) {
  RecordReply<RespRedpacketInfo>(LOGNAME(GetGradRedpacketInfo), body, wrap, obs, CODE_ZERO, "obj",
                                 MISSING_ERROR, MISSING_ERROR, ConvertRedpacketInfo, false, 1);
}

// ---- One list -------------------------------------------------------------------------

PARSER(RecommendMasters) {
  // "obj" is the list itself, so the second MISSING_NOTHING has no effect.
  ListReply<RespMasterInfo>(LOGNAME(RecommendMasters), body, wrap, obs, CODE_ZERO, nullptr,
                            MISSING_NOTHING, MISSING_NOTHING, ConvertMasterInfo);
}

PARSER(RecommendActivity) {
  ListReply<RespActivityInfo>(LOGNAME(RecommendActivity), body, wrap, obs, CODE_ZERO, "HDLIST",
                              MISSING_NOTHING, MISSING_EMPTY, ConvertActivityInfo);
}

PARSER(GiftInterface) {
  // Either level missing is an error, but a "gifts" list that is present and empty is a normal
  // result with count 0.
  ListReply<RespGiftInfo>(LOGNAME(GiftInterface), body, wrap, obs, CODE_ZERO, "gifts",
                          MISSING_ERROR, MISSING_ERROR, ConvertGiftInfo);
}

PARSER(Single_Naming) {
  int code = 0;
  if (!Frame(LOGNAME(Single_Naming), body, wrap, obs, CODE_ZERO, &code)) return;
  PObj obj = body->getSubObjectByKey("obj");
  // Only a missing "obj" ends without a post. An "obj" that has no members, or whose first member
  // cannot be read as an object, leaves list null and is posted as an empty list.
  if (!obj) return;
  // The list stands under whatever name the first member of "obj" has.
  PObj list;
  if (obj->getSubCounts() > 0) list = obj->getSubObjectByKey(obj->getKeyName(0).c_str());
  PostList<RespNamingInfo>(obs, wrap, wrap->taskId, list, ConvertNamingInfo);
}

PARSER(Single_WeekStar) {
  // A missing "obj" is posted as a null payload with count 0, so the receiver always hears of a
  // reply with code 0.
  ListReply<RespWeekStarInfo>(LOGNAME(Single_WeekStar), body, wrap, obs, CODE_ZERO, nullptr,
                              MISSING_EMPTY, MISSING_EMPTY, ConvertWeekStarInfo);
}

PARSER(RecommendHotLivingRoom) {
  ListReply<RespHotRoomInfo>(LOGNAME(RecommendHotLivingRoom), body, wrap, obs, CODE_ZERO, nullptr,
                             MISSING_EMPTY, MISSING_EMPTY, ConvertHotRoomInfo);
}

PARSER(GetGameURL) {
  // Uses the same record type and converter as GetAdvertisement, but for a list, with the real
  // number of records as count.
  ListReply<RespAdvertInfo>(LOGNAME(GetGameURL), body, wrap, obs, CODE_ZERO, nullptr, MISSING_EMPTY,
                            MISSING_EMPTY, ConvertAdvertInfo);
}

PARSER(MyGifts) {
  // Fills the same records as GiftInterface, but "obj" is the list itself here.
  ListReply<RespGiftInfo>(LOGNAME(MyGifts), body, wrap, obs, CODE_ZERO, nullptr, MISSING_ERROR,
                          MISSING_ERROR, ConvertGiftInfo);
}

PARSER(QueryTreasureBoxList) {
  ListReply<RespTreasureBoxInfo>(LOGNAME(QueryTreasureBoxList), body, wrap, obs, CODE_NOT_NEGATIVE,
                                 nullptr, MISSING_NOTHING, MISSING_NOTHING, ConvertTreasureBoxInfo);
}

PARSER(GetMedalList) {
  // postEmpty is false, so a user without medals causes no message, just as if "medalList" were
  // missing.
  ListReply<RespMedalInfo>(LOGNAME(GetMedalList), body, wrap, obs, CODE_NOT_NEGATIVE, "medalList",
                           MISSING_NOTHING, MISSING_NOTHING, ConvertMedalInfo, false);
}

// ---- Several results ----------------------------------------------------------------------

PARSER(MyInfo) {
  // Up to two posts, each under its own task id and not under the wrapper's. The record normally
  // goes first and takes the context; if it cannot be allocated, the medal list takes it instead.
  int code = 0;
  if (!Frame(LOGNAME(MyInfo), body, wrap, obs, CODE_ZERO, &code)) return;
  RespMyInfo* info = NewRespArray<RespMyInfo>(1);
  if (info) {
    // The converter gets the whole body, not "obj".
    ConvertMyInfo(body, info);
    PostResult(obs, wrap, ORBOCMD_GET_MYSELF_INFO, info, 1, DeleteRespArray<RespMyInfo>);
  }
  PObj obj = body->getSubObjectByKey("obj");
  PObj medals = obj ? obj->getSubObjectByKey("medalList") : PObj();
  // Only a missing list is skipped; an empty one is posted with count 0.
  if (!medals) return;
  PostList<RespMedalInfo>(obs, wrap, ORBOCMD_MY_MEDAL_LIST, medals, ConvertMedalInfo);
}

PARSER(GetFollowMasters) {
  int code = 0;
  if (!Frame(LOGNAME(GetFollowMasters), body, wrap, obs, CODE_ZERO, &code)) return;
  PObj obj = body->getSubObjectByKey("obj");
  if (!obj) return;
  PObj subInfo = obj->getSubObjectByKey("subInfo");
  // An absent "subTotal" reads as 0 and still gives a page record; only a negative total
  // suppresses it.
  if (subInfo && Low32(subInfo->getSubNumbericByKey("subTotal")) >= 0) {
    RespFollowPage* page = NewRespArray<RespFollowPage>(1);
    if (page) {
      page->subTotal = Low32(subInfo->getSubNumbericByKey("subTotal"));
      page->pNum = Low32(obj->getSubNumbericByKey("pNum"));
      // Sent before the list, so this post takes the context when there is page information, and
      // the list below goes out without one. Swapping the two would move the context to the list.
      PostResult(obs, wrap, ORBOCMD_FOLLOW_PAGE_INFO, page, 0, DeleteRespArray<RespFollowPage>);
    }
  }
  PObj list = obj->getSubObjectByKey("dataList");
  if (!list) return;
  PostList<RespMasterInfo>(obs, wrap, ORBOCMD_GET_FOLLOW_MASTERS, list, ConvertMasterInfo);
}

// "obj" may hold reminders under "2" and notices under "1". Reminders that all convert end the
// reply there, and the notices are not read. If there are none, if one fails or if their memory
// cannot be had, the notices are handled as well, so one reply can give two posts.
PARSER(KeepHeart) {
  int code = 0;
  if (!Frame(LOGNAME(KeepHeart), body, wrap, obs, CODE_NOT_NEGATIVE, &code)) return;
  PObj obj = body->getSubObjectByKey("obj");
  if (!obj) return;
  PObj reminders = obj->getSubCounts() > 0 ? obj->getSubObjectByKey("2") : PObj();
  const unsigned m = reminders ? reminders->getSubCounts() : 0;
  if (m > 0) {
    RespRemindInfo* records = NewRespArray<RespRemindInfo>(m);
    bool all = false;
    if (records) {
      unsigned i = 0;
      for (; i < m; ++i) {
        PObj element = reminders->getSubObjectByIndex(static_cast<int>(i));
        if (!ConvertRemindInfo(element.get(), &records[i])) {
          records[i] = RespRemindInfo();  // the failing entry and all after it stay zero
          break;
        }
      }
      // True only when the loop was not left early. With three reminders of which the second
      // fails, i stops at 1: the first record is filled, the other two are zero, the count is
      // still 3, and the notices follow.
      all = i == m;
      PostResult(obs, wrap, ORBOCMD_REMIND_LIST, records, m, DeleteRespArray<RespRemindInfo>);
    } else {
      PostResult(obs, wrap, ORBOCMD_REMIND_LIST, nullptr, 0, nullptr);
    }
    if (all) return;
  }
  PObj notices = obj->getSubObjectByKey("1");
  if (!notices) {
    PostResult(obs, wrap, ORBOCMD_KEEP_HEART, nullptr, 0, nullptr);
    return;
  }
  const unsigned k = notices->getSubCounts();
  // At least one record is allocated, because an empty "1" is posted as a single item that carries
  // just the code.
  RespHeartItem* items = NewRespArray<RespHeartItem>(k > 0 ? k : 1);
  if (!items) {
    PostResult(obs, wrap, ORBOCMD_KEEP_HEART, nullptr, 0, nullptr);
    return;
  }
  if (k == 0) {
    items[0].code = code;
    PostResult(obs, wrap, ORBOCMD_KEEP_HEART, items, 1, DeleteRespArray<RespHeartItem>);
    return;
  }
  for (unsigned i = 0; i < k; ++i) {
    // The notices are members of an object, not elements of an array, and each member name is the
    // number of its notice. {"7":"a","9":"b"} gives two items with keys 7 and 9; a name that does
    // not start with a number gives key 0.
    const std::string name = notices->getKeyName(static_cast<int>(i));
    items[i].code = code;
    items[i].key = static_cast<int>(std::atol(name.c_str()));
    CopyUtf8ToWide(notices->getSubStringByKey(name.c_str()), items[i].text);
  }
  PostResult(obs, wrap, ORBOCMD_KEEP_HEART, items, k, DeleteRespArray<RespHeartItem>);
}

// The prop list is optional and the store list is required. If "PROP" is there and "STORE" is not,
// the receiver gets a result and then an error for the same request, and the context went with the
// result.
PARSER(PropInterface) {
  int code = 0;
  if (!Frame(LOGNAME(PropInterface), body, wrap, obs, CODE_NOT_NEGATIVE, &code)) return;
  PObj obj = body->getSubObjectByKey("obj");
  if (!obj) {
    resultAsErrorInfo(body, wrap, obs);
    return;
  }
  PObj props = obj->getSubObjectByKey("PROP");
  if (props) PostList<RespPropInfo>(obs, wrap, ORBOCMD_PROP_LIST, props, ConvertPropInfo);
  PObj store = obj->getSubObjectByKey("STORE");
  if (!store) {
    resultAsErrorInfo(body, wrap, obs);
    return;
  }
  PostList<RespStoreInfo>(obs, wrap, ORBOCMD_STORE_LIST, store, ConvertStoreInfo);
}

// ---- The table ---------------------------------------------------------------------------------

const ParsingEntry* OrboParsingInform::table(size_t* count) {
  // The static array lives as long as the program, so callers may keep the pointer. OrboCallBack
  // copies the rows into a map, which makes their order irrelevant but requires each task id to
  // appear only once.
  static const ParsingEntry kTable[] = {
      {ORBOCMD_GET_MYSELF_INFO, &genericResultAsMyInfo},
      {ORBOCMD_UPDATE_MYSELF_INFO, &genericResultAsUpdateMyInfo},
      {ORBOCMD_PING_SESSION, &genericResultAsPingSession},
      {ORBOCMD_CHECK_UPDATE, &genericResultAsCheckUpdate},
      {ORBOCMD_UPLOAD_AVATAR_FILE, &genericResultAsUploadAvatarFile},
      {ORBOCMD_UPDATE_AVATAR_URL, &genericResultAsUpdateAvatarUrl},
      {ORBOCMD_GET_FOLLOW_MASTERS, &genericResultAsGetFollowMasters},
      {ORBOCMD_ADD_FOLLOW_MASTER, &genericResultAsAddFollowMaster},
      {ORBOCMD_DELETE_FOLLOW_MASTER, &genericResultAsDeleteFollowMaster},
      {ORBOCMD_RECOMMEND_MASTERS, &genericResultAsRecommendMasters},
      {ORBOCMD_RECOMMEND_ACTIVITY, &genericResultAsRecommendActivity},
      {ORBOCMD_USERS_FEEDBACK, &genericResultAsUsersFeedback},
      {ORBOCMD_KEEP_HEART, &genericResultAsKeepHeart},
      {ORBOCMD_GET_ONLINE_USERS, &genericResultAsGetOnlineUsers},
      {ORBOCMD_INIT_LIVE_ROOM, &genericResultAsInitLiveRoom},
      {ORBOCMD_COME_INTO_ROOM, &genericResultAsComeIntoRoom},
      {ORBOCMD_GIFT_INTERFACE, &genericResultAsGiftInterface},
      {ORBOCMD_SEND_SPEAKER, &genericResultAsSendSpeaker},
      {ORBOCMD_PROP_INTERFACE, &genericResultAsPropInterface},
      {ORBOCMD_BUY_NUMBER, &genericResultAsBuyNumber},
      {ORBOCMD_SEND_GIFT, &genericResultAsSendGift},
      {ORBOCMD_VIEW_USER_INFO, &genericResultAsViewUserInfo},
      {ORBOCMD_SINGLE_SET_TYPE, &genericResultAsSingle_SetType},
      {ORBOCMD_SINGLE_DISPART, &genericResultAsSingle_Dispart},
      {ORBOCMD_SET_USER_HIDDEN, &genericResultAsSetUserHidden},
      {ORBOCMD_SINGLE_SET_CHAT, &genericResultAsSingle_SetChat},
      {ORBOCMD_SINGLE_SET_MIKE, &genericResultAsSingle_SetMike},
      {ORBOCMD_SINGLE_SET_OFFLINE_VIDEO, &genericResultAsSingle_SetOfflineVideo},
      {ORBOCMD_SINGLE_SET_NOTICE, &genericResultAsSingle_SetNotice},
      {ORBOCMD_SINGLE_END_LIVE, &genericResultAsSingle_EndLive},
      {ORBOCMD_GET_MASTER_LIVE_STATUS, &genericResultAsGetMasterLiveStatus},
      {ORBOCMD_SINGLE_DO_BAN_CHAT, &genericResultAsSingle_DoBanChat},
      {ORBOCMD_SINGLE_UN_BAN_CHAT, &genericResultAsSingle_UnBanChat},
      {ORBOCMD_SINGLE_DO_BAN_IP, &genericResultAsSingle_DoBanIp},
      {ORBOCMD_SINGLE_DO_KICK, &genericResultAsSingle_DoKick},
      {ORBOCMD_SINGLE_NAMING, &genericResultAsSingle_Naming},
      {ORBOCMD_SINGLE_WEEK_STAR, &genericResultAsSingle_WeekStar},
      {ORBOCMD_SINGLE_TRANSFER, &genericResultAsSingle_Transfer},
      {ORBOCMD_GET_FANS_NUMBER, &genericResultAsGetFansNumber},
      {ORBOCMD_RECOMMEND_HOT_LIVING_ROOM, &genericResultAsRecommendHotLivingRoom},
      {ORBOCMD_GET_SPREAD, &genericResultAsGetSpread},
      {ORBOCMD_GET_ADVERTISEMENT, &genericResultAsGetAdvertisement},
      {ORBOCMD_SET_TOGGLE_PRIVATE, &genericResultAsSetTogglePrivate},
      {ORBOCMD_GET_GAME_URL, &genericResultAsGetGameURL},
      {ORBOCMD_SET_ROOM_ADMIN, &genericResultAsSetRoomAdmin},
      {ORBOCMD_GET_MY_BALANCE, &genericResultAsGetMyBalance},
      {ORBOCMD_REPORT_REMIND, &genericResultAsReportRemind},
      {ORBOCMD_SEND_FLY_SCREEN, &genericResultAsSendFlyScreen},
      {ORBOCMD_GET_LUCKY_DRAW_INFO, &genericResultAsGetLuckyDrawInfo},
      {ORBOCMD_JOIN_GRAB_GIFT_LIST, &genericResultAsJoinGrabGiftList},
      {ORBOCMD_QUERY_SIGNIN_INFO, &genericResultAsQuerySigninInfo},
      {ORBOCMD_MY_GIFTS, &genericResultAsMyGifts},
      {ORBOCMD_OPEN_TREASURE_BOX, &genericResultAsOpenTreasureBox},
      {ORBOCMD_QUERY_TREASURE_BOX_LIST, &genericResultAsQueryTreasureBoxList},
      {ORBOCMD_QUERY_TREASURE_BOX_STATUS, &genericResultAsQueryTreasureBoxStatus},
      {ORBOCMD_GET_GRAD_REDPACKET_INFO, &genericResultAsGetGradRedpacketInfo},
      {ORBOCMD_GRAD_REDPACKET, &genericResultAsGradRedpacket},
      {ORBOCMD_GET_MEDAL_LIST, &genericResultAsGetMedalList},
  };
  // Worked out from the array, so a new row needs no other change here. A null count is allowed.
  if (count) *count = sizeof(kTable) / sizeof(kTable[0]);
  return kTable;
}
