// Receive dispatch: heartbeat acknowledgements, inflating bodies, the JSON
// envelope, routing of each element by msgtype and action, the handlers of
// the element-level messages and the parsers of the system messages.
#include <zlib.h>

#include "ChatReaders.h"
#include "ChatRoom.h"
#include "ChatText.h"
#include "JsonKinds.h"
#include "LogFile.h"

using namespace chatjson;

namespace {
const char kLogFile[] = ".\\ChatRoom";
// Output size tried first for each frame. Doubling from here gives 4096, 8192, 16384, 32768,
// 65536, 131072 and 262144 bytes, so a body gets at most seven tries.
const uLong kFirstInflateBytes = 4096;

// Applies the entity table to every string of a parsed document.
void DecodeStringValues(Json::Value& v) {
  // Strings are replaced in place and containers are walked depth first, so nested values are
  // reached too. Numbers, booleans and nulls stay as they are, and the member names of an object
  // are not decoded.
  if (v.isString()) {
    v = DecodeEntities8(v.asString());
  } else if (v.isArray() || v.isObject()) {
    for (Json::Value::iterator it = v.begin(); it != v.end(); ++it) DecodeStringValues(*it);
  }
}
}  // namespace

// Takes one whole frame: a four-byte big-endian type word, then a zlib body holding a JSON
// envelope. The type word yields msgtype and action for the entire frame, so all elements of its
// msg list go to the same handler. The handlers signal a wrong JSON kind by throwing, and the
// catch blocks at the end turn that into one dropped frame.
void CChatRoom::HandleRecvData(const uint8_t* frame, size_t length) {
  // A frame arriving during a leave, or one too short for its type word, is discarded without
  // touching any counter.
  if (m_leaving.load() || frame == nullptr || length < 4) return;
  const uint32_t typeWord = chatframe::ReadBE32(frame);
  const int msgtype = chatframe::MsgType(typeWord);
  const int action = chatframe::Action(typeWord);
  // A heartbeat acknowledgement is settled by its type word alone. It returns before the inflate
  // step because an empty body would otherwise be counted there as a dropped frame, and it is
  // accepted even before the room has been entered.
  if (msgtype == 0 && action == 3) {
    std::lock_guard<std::mutex> guard(m_countersLock);
    ++m_counters.heartbeatAcks;
    m_heartbeatAcked.Set();
    return;
  }
  const uint8_t* payload = frame + 4;
  // Cannot wrap, since shorter frames were turned away above; a frame of exactly four bytes gives
  // a payload length of 0.
  const uLong payloadLength = static_cast<uLong>(length - 4);

  // Inflate into a buffer that doubles up to 256 KiB; larger bodies are dropped.
  uLong size = kFirstInflateBytes;
  uLongf produced = 0;
  for (;;) {
    // The buffer is a member and grows but does not shrink here, so later frames reuse the memory.
    // Its contents may therefore include remains of an older frame beyond the bytes just produced.
    if (m_inflateBuffer.size() < size) m_inflateBuffer.resize(size);
    // uncompress reads this as the room available and overwrites it with the bytes written, so it
    // has to be set again before each try.
    produced = size;
    int rc = uncompress(m_inflateBuffer.data(), &produced, payload, payloadLength);
    if (rc == Z_OK) break;
    // More room cannot help in these cases: the data is corrupt, or there is no input at all.
    // Giving up here avoids going through all the larger sizes for nothing.
    if (rc == Z_DATA_ERROR || (rc == Z_BUF_ERROR && payloadLength == 0)) {
      CHATLOG(kLogFile) << "CChatRoom::HandleRecvData"
                        << " *** *** 错误： 数据无法解析，放弃该条数据，len = "
                        << static_cast<unsigned>(payloadLength) << " 数据未压缩";
      std::lock_guard<std::mutex> guard(m_countersLock);
      ++m_counters.framesDropped;
      return;
    }
    // Any other return code leads to another try with twice the room, starting again from the
    // first input byte. A body of 10000 bytes fails at 4096 and 8192 and succeeds at 16384. The
    // last doubling happens at 0x20000 (131072), so 262144 is the largest size tried.
    if (size <= 0x20000) {
      size *= 2;
      continue;
    }
    CHATLOG(kLogFile) << "CChatRoom::HandleRecvData"
                      << " *** *** 错误： 数据太长，放弃解析，len = "
                      << static_cast<unsigned>(payloadLength) << " uncompress() 返回值 = " << rc;
    std::lock_guard<std::mutex> guard(m_countersLock);
    ++m_counters.framesDropped;
    return;
  }

  // The inflated text has no terminating zero, so everything below must bound it by the produced
  // length and not treat it as a C string.
  const char* body = reinterpret_cast<const char*>(m_inflateBuffer.data());
  Json::Value envelope;
  if (!Parse(body, body + produced, envelope)) {
    std::lock_guard<std::mutex> guard(m_countersLock);
    ++m_counters.framesDropped;
    return;
  }

  try {
    // An error envelope skips the message list and is reported whether or not the room has been
    // entered. Such a frame is counted neither as dispatched nor as dropped.
    if (Text(envelope, "retcode") != "000000") {
      RecvErrorMsg(envelope);
      return;
    }
    const Json::Value& msg = Member(envelope, "msg");
    // Null is let through and counts as an empty list, so the frame ends as dispatched without any
    // event. A string, number or boolean has no elements to walk and drops the frame instead.
    if (!msg.isNull() && !msg.isArray() && !msg.isObject()) throw CJsonKindError("msg");
    if (!msg.empty()) {
      for (Json::Value::const_iterator it = msg.begin(); it != msg.end(); ++it) {
        // Checked again for each element, because a listener called for the previous one may have
        // started the leave. The rest of the frame is then abandoned uncounted.
        if (m_leaving.load()) return;
        const Json::Value& element = *it;
        if (!element.isObject()) throw CJsonKindError("msg element");
        // Until our own entry is acknowledged, only elements of msgtype 0 are handled. They have
        // to pass, since RecvOnlineMsg is what sets m_entered; blocking them too would keep the
        // session shut for good.
        if (!m_entered.load() && msgtype != 0) continue;
        switch (msgtype) {
          case 0:
            RecvOnlineMsg(action, element);
            break;
          case 1:
            RecvSystemMsg(action, element);
            break;
          case 2:
          case 100:
            RecvChatMsg(element);
            break;
          case 4:
            RecvUserOperateMsg(element);
            break;
          case 6:
            RecvUserListMsg(action, element);
            break;
          case 8:
            RecvSigninMsg(action, element);
            break;
          case 9:
            // Accepted without an event; the case keeps it from being logged as unhandled.
            break;
          case 11:
            RecvUserCountMsg(element, action);
            break;
          default:
            CHATLOG(kLogFile) << "CChatRoom::HandleRecvData"
                              << " msgtype = " << msgtype << " action =" << action << " 未处理";
            break;
        }
      }
      // For these types the listeners also get the complete inflated envelope, once per frame and
      // after the events of its elements. An element that throws, or a leave noticed in the loop,
      // means no raw copy is given.
      if (msgtype == 1 || msgtype == 2 || msgtype == 4 || msgtype == 100) {
        RawMsgInfo raw;
        raw.msgtype = msgtype;
        raw.action = action;
        raw.text.assign(body, produced);
        Give(RAW_MSG, &raw);
      }
    }
    std::lock_guard<std::mutex> guard(m_countersLock);
    // Reached only when no element threw. If the second of three elements is malformed, the first
    // has already been delivered, the third is not looked at, and the frame counts as dropped.
    ++m_counters.framesDispatched;
  } catch (const CJsonKindError& e) {
    // "member NAME", not "key = NAME": the log masker takes "key = ..." for a
    // stream key and would hide which member it was.
    CHATLOG(kLogFile) << "CChatRoom::HandleRecvData"
                      << " msgtype = " << msgtype << " action = " << action
                      << " 数据类型错误，放弃该条数据，成员 " << e.what();
    std::lock_guard<std::mutex> guard(m_countersLock);
    ++m_counters.framesDropped;
  } catch (...) {
    // Nothing a frame or a listener throws leaves the dispatch thread.
    std::lock_guard<std::mutex> guard(m_countersLock);
    ++m_counters.framesDropped;
  }
}

// The record lives on this stack, as in the other handlers that pass one to Give, so the pointer
// is good only until Give returns. Whoever needs the data later has to copy it.
void CChatRoom::RecvErrorMsg(const Json::Value& envelope) {
  ErrorMsgInfo info;
  chatread::ErrorMsg(envelope, info);
  CHATLOG(kLogFile) << "CChatRoom::RecvErrorMsg"
                    << " error_code = " << info.retcode;
  Give(ERROR_MSG, &info);
}

void CChatRoom::RecvOnlineMsg(int action, const Json::Value& element) {
  if (action == 0) {
    // Action 0 matters only when it names our own user id; the same notice about anyone else is
    // ignored here.
    if (Digits64(element, "masterId") == m_uid.load()) {
      m_enterAcked.Set();
      // Opens the gate in HandleRecvData for all other message types, so it is set before the user
      // list is requested.
      m_entered = true;
      // Asks for page 1 with 100 users per page as soon as the entry is confirmed.
      UserListRequest first;
      first.pno = 1;
      first.rpp = 100;
      SendUserList(first);
    }
  } else if (action == 1) {
    UserLeaveInfo info;
    chatread::UserLeave(element, info);
    Give(USER_LEAVE, &info);
  }
}

void CChatRoom::RecvChatMsg(const Json::Value& element) {
  // The element carries its own msgtype and action, which decide here in place of those from the
  // frame's type word. 0 with 0 is a user entering and 2 is a chat line; any other pair is passed
  // over without an event or a log line.
  int kind = Digits32(element, "msgtype");
  int action = Digits32(element, "action");
  if (kind == 0 && action == 0) {
    UserEnterInfo info;
    chatread::UserEnter(element, info);
    Give(USER_ENTER, &info);
  } else if (kind == 2) {
    ChatMsgInfo info;
    chatread::ChatMsg(element, info);
    Give(CHAT_MSG, &info);
  }
}

void CChatRoom::RecvUserOperateMsg(const Json::Value& element) {
  UserOperateInfo info;
  chatread::UserOperate(element, info);
  Give(USER_OPERATE, &info);
}

void CChatRoom::RecvUserListMsg(int action, const Json::Value& element) {
  if (action != 0) {
    CHATLOG(kLogFile) << "CChatRoom::RecvUserListMsg"
                      << " msgtype = 6 action = " << action << " action未处理";
    return;
  }
  const Json::Value& ct = Member(element, "ct");
  // Null falls through to the size check below and is logged as bad data, while a scalar throws
  // and costs the whole frame.
  if (!ct.isNull() && !ct.isArray() && !ct.isObject()) throw CJsonKindError("ct");
  if (ct.size() < 2) {
    CHATLOG(kLogFile) << "CChatRoom::RecvUserListMsg"
                      << " json数据异常，无法解析后面的用户列表信息";
    return;
  }
  // The content is a pair: the first entry holds the totals and paging fields, the second holds
  // the ulist array. Iterators are used because ct may also be an object, which cannot be indexed
  // by position. The size check above makes both steps valid.
  Json::Value::const_iterator it = ct.begin();
  const Json::Value& head = *it;
  ++it;
  const Json::Value& page = *it;
  UserListInfo info;
  info.ucount = Number64(head, "ucount");
  info.nextflag = Number32(head, "nextflag");
  info.pno = Number32(head, "pno");
  const Json::Value& list = chatread::ArrayOf(page, "ulist");
  for (Json::Value::ArrayIndex i = 0; i < list.size(); ++i) {
    if (!list[i].isObject()) continue;  // every object of the array
    ChatRoomUserInfo user;
    chatread::UserInfo(list[i], user);
    info.users.push_back(std::move(user));
  }
  Give(USER_LIST, &info);
}

void CChatRoom::RecvSigninMsg(int action, const Json::Value& element) {
  std::string decoded = DecodeContent(Text(element, "ct"));
  if (decoded.empty()) {
    CHATLOG(kLogFile) << "CChatRoom::RecvSigninMsg"
                      << " 开奖结果消息内容为空";
    return;
  }
  // The decoded text is handed on without being parsed as JSON. HandleRecvData gives no raw copy
  // for msgtype 8, so this is the one RAW_MSG for the element, and it holds the content rather
  // than the envelope.
  RawMsgInfo raw;
  raw.msgtype = 8;
  raw.action = action;
  raw.text = decoded;
  Give(RAW_MSG, &raw);
}

void CChatRoom::RecvUserCountMsg(const Json::Value& element, int action) {
  if (action == 0 || action == 1) {
    // Both events carry a plain int, and the action alone tells users (0) from guests (1).
    int count = Digits32(element, "ct");
    Give(action == 0 ? USER_COUNT : GUEST_COUNT, &count);
  } else {
    CHATLOG(kLogFile) << "CChatRoom::RecvUserCountMsg"
                      << " msgtype = 11 action = " << action << " action未处理";
  }
}

// Routes by the action of the frame's type word, not by a field of the element. A parser that
// finds no usable content returns without an event, and one that meets a wrong kind throws out to
// HandleRecvData, which drops the rest of the frame.
void CChatRoom::RecvSystemMsg(int action, const Json::Value& element) {
  switch (action) {
    case 3:
      RecvPresentMsg(element);
      break;
    case 5:
      RecvRoomNoticeMsg(element);
      break;
    case 11:
      RecvTurnPublicChatMsg(element);
      break;
    case 12:
      RecvRunwayMsg(element);
      break;
    case 13:
      RecvRoomAdminMsg(element);
      break;
    case 15:
      RecvLiveStartMsg(element);
      break;
    case 18:
      RecvLiveStopMsg(element);
      break;
    case 19:
      RecvMoveViewerMsg(element);
      break;
    case 20:
      RecvUpgradeMsg(element);
      break;
    case 24:
      RecvNoticeMsg(element);
      break;
    case 25:
      RecvTurnMicMsg(element);
      break;
    case 30:
      CHATLOG(kLogFile) << "CChatRoom::RecvSystemMsg"
                        << " 直播中断";
      // The event has no content: ct is not read and listeners receive a null payload, which they
      // must not dereference. The same holds for SYS_LIVE_FAIL below.
      Give(SYS_LIVE_BREAK, nullptr);
      break;
    case 31:
      RecvBroadcastMsg(element);
      break;
    case 34:
      CHATLOG(kLogFile) << "CChatRoom::RecvSystemMsg"
                        << " 推流失败";
      Give(SYS_LIVE_FAIL, nullptr);
      break;
    case 60:
      RecvOfflineVideoMsg(element);
      break;
    case 61:
      RecvUserRenameMsg(element);
      break;
    case 63:
      RecvBlockIpMsg(element);
      break;
    case 64:
      RecvRankingListMsg(element);
      break;
    case 66:
      RecvAttentionUpdateMsg(element);
      break;
    case 69:
      RecvLuckyPresentMsg(element);
      break;
    case 70:
      RecvLuckyPresentWinMsg(element);
      break;
    case 75:
      RecvFireworksMsg(element);
      break;
    case 81:
      RecvLuckyDrawMsg(element);
      break;
    case 82:
      RecvMasterExpMsg(element);
      break;
    case 83:
      RecvLuckyDrawResultMsg(element);
      break;
    case 84:
      RecvSigninUpdateUserCountMsg(element);
      break;
    case 85:
      RecvSigninStatusMsg(element);
      break;
    case 86:
      RecvSigninAwardGiveMsg(element);
      break;
    case 89:
      RecvMyGiftsNumberMsg(element);
      break;
    case 90:
      RecvGradRedPacketMsg(element);
      break;
    case 91:
      RecvRedPacketResultMsg(element);
      break;
    case 93:
      RecvOpenTreasureBoxMsg(element);
      break;
    case 94:
      RecvOpenTreasureBoxLuckyMsg(element);
      break;
    case 95:
      RecvUserMedalUpdateMsg(element);
      break;
    case 96:
      RecvGainMedalMsg(element);
      break;
    case 99:
      RecvMyGiftsAddMsg(element);
      break;
    // Listed so that these actions do not fill the log through the default case.
    case 28:
    case 42:
    case 43:
    case 44:
    case 48:
    case 62:
    case 65:
    case 67:
    case 68:
    case 71:
    case 72:
    case 73:
    case 74:
      break;  // known and ignored
    default:
      CHATLOG(kLogFile) << "CChatRoom::RecvSystemMsg"
                        << " msgtype = 1 action = " << action << " action未处理";
      break;
  }
}

// Turns the ct member, a string that itself holds JSON, into a parsed value. False means the
// caller should return without an event. True says only that the JSON was valid, not which kind it
// is, so callers that need an array must still check for it.
bool CChatRoom::ParseCt(const Json::Value& element, const char* parser, const char* emptyText,
                        Json::Value& ct, bool logParseFailure) {
  const std::string text = Text(element, "ct");
  const std::string decoded = DecodeContent(text);
  if (decoded.empty()) {
    // A null emptyText means empty content is dropped without a log line.
    if (emptyText) CHATLOG(kLogFile) << parser << emptyText;
    return false;
  }
  if (Parse(decoded, ct)) return true;
  // Decoding entities in the whole text first breaks the JSON when a name
  // holds an encoded quotation mark; parse the text as sent and decode each
  // string value instead, so the message is not lost.
  if (Parse(DecodeContentForJson(text), ct)) {
    // Runs only after the structure is fixed. For a name written as A, encoded quotation mark, B,
    // decoding first would end the JSON string after A; decoding now just puts the mark into the
    // finished value.
    DecodeStringValues(ct);
    return true;
  }
  if (logParseFailure) CHATLOG(kLogFile) << parser << " ct 解析失败";
  return false;
}

// The parsers of object-shaped contents share one form.
#define CHAT_OBJECT_PARSER(Method, Reader, Record, Type, EmptyText)      \
  void CChatRoom::Method(const Json::Value& element) {                   \
    Json::Value ct;                                                      \
    if (!ParseCt(element, "CChatRoom::" #Method, EmptyText, ct)) return; \
    Record record;                                                       \
    chatread::Reader(ct, record);                                        \
    Give(Type, &record);                                                 \
  }

// Each entry defines one complete method, and the method name is also the prefix of its log lines.
// A new message of this shape needs an entry here, a declaration in the class and a case in
// RecvSystemMsg. Passing nullptr as the last argument makes empty content go unlogged.
CHAT_OBJECT_PARSER(RecvRunwayMsg, Runway, RunwayInfo, SYS_RUNWAY, nullptr)
CHAT_OBJECT_PARSER(RecvRoomAdminMsg, RoomAdmin, RoomAdminInfo, SYS_ROOM_ADMIN, nullptr)
CHAT_OBJECT_PARSER(RecvLiveStartMsg, LiveStart, LiveStartInfo, SYS_LIVE_START, nullptr)
CHAT_OBJECT_PARSER(RecvLiveStopMsg, LiveStop, LiveStopInfo, SYS_LIVE_STOP, nullptr)
CHAT_OBJECT_PARSER(RecvMoveViewerMsg, MoveViewer, MoveViewerInfo, SYS_MOVE_VIEWER, nullptr)
CHAT_OBJECT_PARSER(RecvUpgradeMsg, Upgrade, UpgradeInfo, SYS_UPGRADE, nullptr)
CHAT_OBJECT_PARSER(RecvTurnMicMsg, TurnMic, TurnMicInfo, SYS_TURN_MIC, nullptr)
CHAT_OBJECT_PARSER(RecvOfflineVideoMsg, OfflineVideo, OfflineVideoInfo, SYS_OFFLINE_VIDEO, nullptr)
CHAT_OBJECT_PARSER(RecvUserRenameMsg, UserRename, UserRenameInfo, SYS_USER_RENAME, nullptr)
CHAT_OBJECT_PARSER(RecvBlockIpMsg, BlockIp, BlockIpInfo, SYS_BLOCK_IP, nullptr)
CHAT_OBJECT_PARSER(RecvAttentionUpdateMsg, AttentionUpdate, AttentionUpdateInfo,
                   SYS_ATTENTION_UPDATE, nullptr)
CHAT_OBJECT_PARSER(RecvFireworksMsg, Fireworks, FireworksInfo, SYS_FIREWORKS, nullptr)
CHAT_OBJECT_PARSER(RecvLuckyDrawMsg, LuckyDraw, LuckyDrawInfo, SYS_LUCKY_DRAW,
                   " 开奖活动消息内容为空")
CHAT_OBJECT_PARSER(RecvMasterExpMsg, MasterExp, MasterExpInfo, SYS_MASTER_EXP,
                   " 经验值消息内容为空")
CHAT_OBJECT_PARSER(RecvLuckyDrawResultMsg, LuckyDrawResult, LuckyDrawResultInfo,
                   SYS_LUCKY_DRAW_RESULT, " 开奖结果消息内容为空")
CHAT_OBJECT_PARSER(RecvSigninStatusMsg, SigninStatus, SigninStatusInfo, SYS_SIGNIN_STATUS,
                   " 开奖结果消息内容为空")
CHAT_OBJECT_PARSER(RecvSigninAwardGiveMsg, SigninAward, SigninAwardInfo, SYS_SIGNIN_AWARD_GIVE,
                   " 开奖结果消息内容为空")
CHAT_OBJECT_PARSER(RecvRedPacketResultMsg, RedPacketResult, RedPacketResultInfo,
                   SYS_RED_PACKET_RESULT, " 开奖结果消息内容为空")
CHAT_OBJECT_PARSER(RecvOpenTreasureBoxMsg, TreasureBox, TreasureBoxInfo, SYS_OPEN_TREASURE_BOX,
                   " 开宝箱消息内容为空")
CHAT_OBJECT_PARSER(RecvOpenTreasureBoxLuckyMsg, TreasureBoxLucky, TreasureBoxLuckyInfo,
                   SYS_OPEN_TREASURE_BOX_LUCKY, " 开宝箱消息内容为空")
CHAT_OBJECT_PARSER(RecvUserMedalUpdateMsg, UserMedalUpdate, UserMedalUpdateInfo,
                   SYS_USER_MEDAL_UPDATE, " 用户勋章变化消息内容为空")
CHAT_OBJECT_PARSER(RecvGainMedalMsg, GainMedal, GainMedalInfo, SYS_GAIN_MEDAL,
                   " 开宝箱消息内容为空")

// These carry the frame's time stamp beside their content.
#define CHAT_STAMPED_PARSER(Method, Reader, Record, Type)              \
  void CChatRoom::Method(const Json::Value& element) {                 \
    Json::Value ct;                                                    \
    if (!ParseCt(element, "CChatRoom::" #Method, nullptr, ct)) return; \
    Record record;                                                     \
    record.timestamp = Utf8ToWide(Text(element, "timestamp"));         \
    chatread::Reader(ct, record);                                      \
    Give(Type, &record);                                               \
  }

CHAT_STAMPED_PARSER(RecvRoomNoticeMsg, RoomNotice, RoomNoticeInfo, SYS_ROOM_NOTICE)
CHAT_STAMPED_PARSER(RecvTurnPublicChatMsg, TurnPublicChat, TurnPublicChatInfo, SYS_TURN_PUBLIC_CHAT)
CHAT_STAMPED_PARSER(RecvBroadcastMsg, Broadcast, BroadcastInfo, SYS_BROADCAST)

#undef CHAT_OBJECT_PARSER
#undef CHAT_STAMPED_PARSER

void CChatRoom::RecvPresentMsg(const Json::Value& element) {
  Json::Value ct;
  if (!ParseCt(element, "CChatRoom::RecvPresentMsg", " 礼物消息内容为空", ct)) return;
  PresentInfo info;
  // Time stamp and action stand beside ct in the element, not inside it, so they are read from
  // there. Unlike in the stamped parsers above, the time stamp is kept as Text returns it, without
  // widening.
  info.timestamp = Text(element, "timestamp");
  info.action = Digits32(element, "action");
  chatread::Present(ct, info);
  Give(SYS_PRESENT, &info);
}

void CChatRoom::RecvNoticeMsg(const Json::Value& element) {
  Json::Value ct;
  if (!ParseCt(element, "CChatRoom::RecvNoticeMsg", nullptr, ct)) return;
  // A notice whose client field is 0 is dropped before the rest is read, so listeners do not hear
  // of it.
  if (Number32(ct, "client") == 0) return;
  NoticeInfo info;
  chatread::Notice(ct, info);
  Give(SYS_NOTICE, &info);
}

void CChatRoom::RecvRankingListMsg(const Json::Value& element) {
  Json::Value ct;
  if (!ParseCt(element, "CChatRoom::RecvRankingListMsg", nullptr, ct)) return;
  // Guards the step into the first entry below, which a scalar does not have. Null is refused here
  // as well, unlike for msg in HandleRecvData.
  if (!ct.isArray() && !ct.isObject()) throw CJsonKindError("ct");
  if (ct.empty()) return;  // no entry at all: no event
  // The ranking is nested one level deep: a ct of [[a, b]] with two objects gives two items. [[]]
  // still gives an event, with no items, whereas [] gave none above. Entries after the first are
  // not read.
  const Json::Value& first = *ct.begin();
  chatread::RequireArray(first, "ct[0]");
  RankingListInfo info;
  for (Json::Value::ArrayIndex i = 0; i < first.size(); ++i) {
    if (!first[i].isObject()) continue;  // one item per object of the array
    RankingItem item;
    chatread::RankingEntry(first[i], item);
    info.items.push_back(std::move(item));
  }
  Give(SYS_RANKING_LIST, &info);
}

void CChatRoom::RecvLuckyPresentMsg(const Json::Value& element) {
  Json::Value ct;
  // Passing true makes content that fails both parse attempts leave a log line.
  if (!ParseCt(element, "CChatRoom::RecvLuckyPresentMsg", nullptr, ct, true)) return;
  LuckyPresentInfo info;
  chatread::LuckyPresent(ct, info);
  Give(SYS_LUCKY_PRESENT, &info);
}

void CChatRoom::RecvLuckyPresentWinMsg(const Json::Value& element) {
  Json::Value ct;
  if (!ParseCt(element, "CChatRoom::RecvLuckyPresentWinMsg", nullptr, ct)) return;
  chatread::RequireArray(ct, "ct");
  std::vector<LuckyPresentWin> wins;
  chatread::ReadList(ct, wins, chatread::LuckyWin);
  // The payload is the vector itself, not a record wrapped around it as in the two gift-list
  // messages below.
  Give(SYS_LUCKY_PRESENT_WIN, &wins);
}

void CChatRoom::RecvSigninUpdateUserCountMsg(const Json::Value& element) {
  Json::Value ct;
  if (!ParseCt(element, "CChatRoom::RecvSigninUpdateUserCountMsg", " 开奖结果消息内容为空", ct))
    return;
  // The payload is a 64-bit integer, while RecvUserCountMsg passes an int. A listener has to cast
  // by event type, or it reads the wrong width.
  int64_t count = Number64(ct, "usercount");
  Give(SYS_SIGNIN_UPDATE_USER_COUNT, &count);
}

void CChatRoom::RecvMyGiftsNumberMsg(const Json::Value& element) {
  Json::Value ct;
  if (!ParseCt(element, "CChatRoom::RecvMyGiftsNumberMsg", " 库存结果消息内容为空", ct)) return;
  // Valid JSON may still be an object or a scalar, so the kind is checked before the entries are
  // read one by one into the list.
  chatread::RequireArray(ct, "ct");
  MyGiftsNumberInfo info;
  chatread::ReadList(ct, info.gifts, chatread::MyGiftNumberEntry);
  Give(SYS_MY_GIFTS_NUMBER, &info);
}

void CChatRoom::RecvGradRedPacketMsg(const Json::Value& element) {
  Json::Value ct;
  if (!ParseCt(element, "CChatRoom::RecvGradRedPacketMsg", " 开奖结果消息内容为空", ct)) return;
  // The call is kept for its check: a roomId of the wrong kind throws, so no event is given for
  // the message.
  Number64(ct, "roomId");  // read for its kind, not kept
  int leaveTime = Number32(ct, "leaveTime");
  // Listeners get just the leaveTime value as an int, not a record.
  Give(SYS_GRAD_RED_PACKET, &leaveTime);
}

void CChatRoom::RecvMyGiftsAddMsg(const Json::Value& element) {
  Json::Value ct;
  if (!ParseCt(element, "CChatRoom::RecvMyGiftsAddMsg", " 库存新增消息内容为空", ct)) return;
  chatread::RequireArray(ct, "ct");
  MyGiftsAddInfo info;
  chatread::ReadList(ct, info.gifts, chatread::GiftItem);
  Give(SYS_MY_GIFTS_ADD, &info);
}
